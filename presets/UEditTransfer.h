#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditGroups.h"
#include "core/UEditState.h"
#include "presets/UPresets.h"

namespace orvid {

// Carrying edits from one photo, or from a preset, to another: what a photo takes of them and
// what a sync of many photos did. Paste, sync, applying a preset, its hover preview and the preset
// tiles all decide here; the window only asks and shows. Plain C++, main thread (the photo intake
// it asks is any thread).

// A photo edits are carried to.
struct TEditTarget {
  std::string Id;  // empty for a photo known by its kind only
  bool Develops = true;
  TEditKind Kind = TEditKind::ekAny;

  // Asks the photo intake whether the photo's file, as it is now, can be developed (a stat, and a
  // look at a file new or changed since it was judged) and what kind it is.
  static TEditTarget Of(const std::string& id);
  // A photo known by its kind only: the preset tiles know the white balance they draw with.
  static TEditTarget OfKind(TEditKind kind);
};

// What a target takes of a snapshot or a preset's values.
struct TEditTake {
  // The groups and values taken: on a photo of the other kind a kind-bound group (white balance)
  // is left out whole, neither its values nor its deletes, so the photo keeps its own; values a
  // photo of its kind ignores go too.
  TEditSnapshot Snapshot;
  // The groups left out because they do not carry to the target's kind.
  TEditGroups LeftOut;
  TEditKind Kind = TEditKind::ekAny;  // the target's

  static TEditTake Of(const TEditSnapshot& snapshot, const TEditTarget& target);
  // The changes that make the state take over the groups taken: deletes of its keys in them that
  // the snapshot lacks (not of a key the target ignores), then the values.
  std::vector<TEditChange> Changes(const IEditState& state) const;
};

// The changes a preset makes at full amount to the state of the target: a colour filter's own
// (a new mask named `maskName`, whatever the mode), else what the target takes of the preset's
// values, replacing its groups or added to its sliders (BlendPreset). `leftOut` (when given) gets
// the groups left out.
std::vector<TEditChange> PresetChangesFor(const TPreset& preset, const IEditState& state, bool additive,
                                          const TEditTarget& target, std::string_view maskName,
                                          TEditGroups* leftOut = nullptr);

// What a sync did to its targets.
struct TSyncTally {
  std::int64_t Changed = 0;
  std::int64_t Same = 0;           // had these edits already (those they use)
  std::int64_t Locked = 0;         // their edits are read-only
  std::int64_t Undevelopable = 0;  // known not to develop here: left alone
  std::int64_t LeftOut = 0;        // left out groups that do not carry to their kind (changed or not)
  TEditGroups LeftOutGroups;       // those groups, over all of them
};

// What a sync needs of the one who holds the photos' edits.
struct TSyncHooks {
  std::function<IEditState(const std::string& id)> StateOf;
  // Whether the photo's edits are read-only (a sidecar of a newer version).
  std::function<bool(const std::string& id)> ReadOnly;
  // Applies the changes to the photo as one step; true when they changed it.
  std::function<bool(const std::string& id, const std::vector<TEditChange>& changes)> Apply;
  std::function<TEditTarget(const std::string& id)> TargetOf = TEditTarget::Of;
};

// Carries the snapshot to each target in order, one step each, and counts what became of them: a
// photo known not to develop is left alone (nothing of it would be seen).
TSyncTally SyncEdits(const TEditSnapshot& snapshot, const std::vector<std::string>& targets, const TSyncHooks& hooks);

}  // namespace orvid
