#include "app/UEditCarry.h"

#include "core/UFolderIndex.h"

namespace orvid {

TEditGroups TEditCarry::DefaultGroups() {
  return MakeEditGroups({TEditGroup::egWhiteBalance, TEditGroup::egTone, TEditGroup::egPresence, TEditGroup::egColor,
                         TEditGroup::egCurve, TEditGroup::egGrading, TEditGroup::egMixer, TEditGroup::egFilter,
                         TEditGroup::egGrain, TEditGroup::egDetail, TEditGroup::egVignette});
}

std::vector<std::string> TEditCarry::SyncCandidates(const std::vector<std::string>& strip, const std::string& shown) {
  std::vector<std::string> candidates;
  const std::string shownKey = TFolderIndex::PathKey(shown);
  for (const std::string& id : strip)
    if (TFolderIndex::PathKey(id) != shownKey) candidates.push_back(id);
  return candidates;
}

TEditCarry::TEditCarry()
    : copyGroups_(DefaultGroups()),
      syncGroups_(DefaultGroups()),
      presetGroups_(DefaultGroups().Exclude(TEditGroup::egWhiteBalance)),
      syncFilter_(DefaultPhotoFilter()) {}

void TEditCarry::SyncChosen(const TEditGroups& groups, const TPhotoFilter& filter) {
  syncGroups_ = groups;
  syncFilter_ = filter;
}

}  // namespace orvid
