#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/UEditGroups.h"
#include "core/UPhotoFilter.h"

namespace orvid {

// What the copy, sync and new-preset commands remember between one use and the next, for the
// program's run: the groups last chosen in each mode of the edit-groups dialog and the sync's
// filter. Main thread only.
class TEditCarry {
 public:
  // The groups every mode starts with: the look's groups, not geometry, masks, red eye, lens or
  // spots.
  static TEditGroups DefaultGroups();
  // The strip's photos less the shown one, in strip order. Photo ids are paths: only the shown
  // photo itself is left out, compared exactly (another letter case is another photo).
  static std::vector<std::string> SyncCandidates(const std::vector<std::string>& strip, const std::string& shown);
  // What a sync did, in the current language: how many photos it changed and, for the others,
  // why not (they had these edits already, or their edits are read-only).
  static std::string SyncResultText(std::int64_t changed, std::int64_t same, std::int64_t locked);

  TEditCarry();

  const TEditGroups& CopyGroups() const { return copyGroups_; }
  const TEditGroups& SyncGroups() const { return syncGroups_; }
  // A preset leaves white balance out unless chosen: it belongs to the photo, not to a look.
  const TEditGroups& PresetGroups() const { return presetGroups_; }
  const TPhotoFilter& SyncFilter() const { return syncFilter_; }

  void CopyChosen(const TEditGroups& groups) { copyGroups_ = groups; }
  void SyncChosen(const TEditGroups& groups, const TPhotoFilter& filter);
  void PresetChosen(const TEditGroups& groups) { presetGroups_ = groups; }

 private:
  TEditGroups copyGroups_;
  TEditGroups syncGroups_;
  TEditGroups presetGroups_;
  TPhotoFilter syncFilter_;
};

}  // namespace orvid
