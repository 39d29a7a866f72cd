#include "app/UEditCarry.h"

#include "core/UFolderIndex.h"
#include "core/ULocalizer.h"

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

std::string TEditCarry::SyncResultText(std::int64_t changed, std::int64_t same, std::int64_t locked) {
  // Nothing changed only because every photo had these edits: that is the whole answer.
  if (changed == 0 && locked == 0 && same > 0) return LocPlural("edit.syncSame", same, same);
  const std::string applied = LocPlural("edit.synced", changed, changed);
  std::string reasons;
  auto add = [&reasons](const std::string& reason) { reasons += (reasons.empty() ? "" : ", ") + reason; };
  if (same > 0) add(LocPlural("edit.syncAlready", same, same));
  if (locked > 0) add(LocPlural("edit.syncLocked", locked, locked));
  return reasons.empty() ? applied : LocFormat("edit.syncedPart", applied, reasons);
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
