#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/UEditGroups.h"
#include "core/UPhotoFilter.h"
#include "presets/UEditTransfer.h"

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
  // The names of the groups in the current language, in group order, joined by ", ".
  static std::string GroupNames(TEditGroups groups);

  // What a paste did, in the current language: whether it changed the photo, and the groups of the
  // snapshot it left out because they do not carry to a photo of its kind.
  static std::string PasteResultText(bool changed, TEditGroups leftOut, TEditGroups pasted);

  // What a sync did to its targets (counted by SyncEdits).
  using TSyncTally = orvid::TSyncTally;
  // In the current language: how many photos it changed and, for the others, why not; and which
  // groups it left out where they do not carry to a photo's kind.
  static std::string SyncResultText(const TSyncTally& tally);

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
