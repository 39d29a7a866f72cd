/*
 * Holds the choices and wording around copying, pasting and syncing edits, without doing any of
 * those itself. The constructor starts each mode from DefaultGroups, and the Chosen calls replace
 * those values. The result texts turn the outcome of a paste or a sync into one localized
 * sentence, with GroupNames supplying the list of groups that were left out.
 */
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
  // Both sides of the comparison go through PathKey, so they are compared in the same form; the
  // shown photo's key is taken once for the loop.
  const std::string shownKey = TFolderIndex::PathKey(shown);
  for (const std::string& id : strip)
    if (TFolderIndex::PathKey(id) != shownKey) candidates.push_back(id);
  return candidates;
}

std::string TEditCarry::GroupNames(TEditGroups groups) {
  std::string names;
  // g serves both as the enum value and as the index into EditGroupIds, so the enum and that table
  // must keep the same order.
  for (int g = 0; g < kEditGroupCount; ++g) {
    if (!groups.Has(static_cast<TEditGroup>(g))) continue;
    if (!names.empty()) names += ", ";
    // The label the edit-groups dialog shows for the group.
    const std::string key = "edit.group." + std::string(EditGroupIds[static_cast<std::size_t>(g)]);
    names += LocText(key);
  }
  return names;
}

std::string TEditCarry::PasteResultText(bool changed, TEditGroups leftOut, TEditGroups pasted) {
  if (leftOut.IsEmpty()) return LocText(changed ? "edit.pasted" : "edit.pasteSame");
  const std::string names = GroupNames(leftOut);
  if (changed) return LocFormat("edit.pastedExcept", names);
  // Nothing else was there to paste: none of what was copied carries to the photo.
  if (leftOut == pasted) return LocFormat("edit.pasteUnused", names);
  return LocFormat("edit.pasteSameExcept", names);
}

std::string TEditCarry::SyncResultText(const TSyncTally& t) {
  // Nothing changed only because every photo had these edits: that is the whole answer.
  if (t.Changed == 0 && t.Locked == 0 && t.Undevelopable == 0 && t.LeftOut == 0 && t.Same > 0)
    return LocPlural("edit.syncSame", t.Same, t.Same);
  // Built for a count of zero too: with Changed 0 and Locked 2 the sentence still opens with the
  // zero count and then gives the one reason. With Changed 3, Same 2 and Locked 1 the two reasons
  // are joined by ", ".
  const std::string applied = LocPlural("edit.synced", t.Changed, t.Changed);
  std::string reasons;
  auto add = [&reasons](const std::string& reason) { reasons += (reasons.empty() ? "" : ", ") + reason; };
  if (t.Same > 0) add(LocPlural("edit.syncAlready", t.Same, t.Same));
  if (t.Locked > 0) add(LocPlural("edit.syncLocked", t.Locked, t.Locked));
  if (t.Undevelopable > 0) add(LocPlural("edit.syncBlind", t.Undevelopable, t.Undevelopable));
  if (t.LeftOut > 0) add(LocPlural("edit.syncUnused", t.LeftOut, t.LeftOut, GroupNames(t.LeftOutGroups)));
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
