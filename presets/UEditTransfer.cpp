/*
 * Works out the changes that carry a snapshot or preset to other photos. The target's kind decides
 * which groups it can take, and the remainder is reported as left out. SyncEdits does this for
 * each id, hands the changes to a hook and counts the outcomes.
 */
#include "presets/UEditTransfer.h"

#include "presets/UColorFilter.h"
#include "presets/UPresetBlend.h"
#include "render/UPhotoIntake.h"

namespace orvid {

TEditTarget TEditTarget::Of(const std::string& id) {
  TEditTarget target;
  target.Id = id;
  target.Develops = TPhotoIntake::Develops(id);
  target.Kind = TPhotoIntake::KindOf(id);
  return target;
}

TEditTarget TEditTarget::OfKind(TEditKind kind) {
  TEditTarget target;
  target.Kind = kind;
  return target;
}

TEditTake TEditTake::Of(const TEditSnapshot& snapshot, const TEditTarget& target) {
  TEditTake take;
  take.Kind = target.Kind;
  take.Snapshot = EditSnapshotFor(snapshot, target.Kind, &take.LeftOut);
  return take;
}

std::vector<TEditChange> TEditTake::Changes(const IEditState& state) const {
  // What was taken is taken again whole: the rule gives the same on its own result.
  return EditSnapshotChanges(state, Snapshot, Kind, nullptr);
}

std::vector<TEditChange> PresetChangesFor(const TPreset& preset, const IEditState& state, bool additive,
                                          const TEditTarget& target, std::string_view maskName,
                                          TEditGroups* leftOut) {
  // A filter is not subject to the kind rule or to `additive`; `leftOut` is cleared so that it
  // holds no older result.
  if (!preset.FilterId.empty()) {
    if (leftOut != nullptr) *leftOut = TEditGroups{};
    return ColorFilterChanges(preset.FilterId, state, maskName);
  }
  const TEditTake take = TEditTake::Of(preset.Snapshot, target);
  if (leftOut != nullptr) *leftOut = take.LeftOut;
  return BlendPreset(state, take.Snapshot, 1.0, additive);
}

TSyncTally SyncEdits(const TEditSnapshot& snapshot, const std::vector<std::string>& targets, const TSyncHooks& hooks) {
  TSyncTally tally;
  for (const std::string& id : targets) {
    const TEditTarget target = hooks.TargetOf(id);
    if (!target.Develops) {
      ++tally.Undevelopable;
      continue;
    }
    const TEditTake take = TEditTake::Of(snapshot, target);
    // ReadOnly is asked after Apply has returned false, to tell a locked photo from one with
    // nothing to change.
    if (hooks.Apply(id, take.Changes(hooks.StateOf(id)))) {
      ++tally.Changed;
    } else if (hooks.ReadOnly(id)) {
      ++tally.Locked;
      // Skips the count below, so a locked photo does not add to LeftOut.
      continue;
    } else if (take.LeftOut != snapshot.Groups) {
      // It had the rest already (a photo that uses none of it had nothing).
      ++tally.Same;
    }
    // A changed photo can be counted here too, so the tallies may add up to more than the number
    // of targets.
    if (!take.LeftOut.IsEmpty()) {
      ++tally.LeftOut;
      tally.LeftOutGroups.Bits = static_cast<std::uint16_t>(tally.LeftOutGroups.Bits | take.LeftOut.Bits);
    }
  }
  return tally;
}

}  // namespace orvid
