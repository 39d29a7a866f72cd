#pragma once
#include <string>
#include <vector>

#include "core/UEditState.h"
#include "presets/UPresetAmount.h"
#include "presets/UPresets.h"

namespace orvid {

class TEditSession;

// What the presets and colour-filters panels' commands keep and decide apart from the panels and
// dialogs: the amount slider's target, whether the viewer shows a passing preview instead of the
// photo's look, and the rules the commands share. Main thread only.
class TPresetCommands {
 public:
  // Which panel takes the shown photo as the source of its tiles.
  enum class TSource { None, Presets, Filters };

  // The translation of the preset's name key when it has one, else its name.
  static std::string Title(const TPreset& preset);
  // Why a name cannot be a custom preset's (the message in the user's language), empty when it
  // can; `exceptId` is the preset being renamed, which may keep its name.
  static std::string NameProblem(const std::string& text, const std::string& exceptId);
  // The changes the preset makes to the state of a photo of the kind at full amount
  // (PresetChangesFor): a colour filter's own changes (its mask named after it, whatever the mode),
  // else what a photo of the kind takes of the preset's values, replacing or added.
  static std::vector<TEditChange> Changes(const TPreset& preset, const IEditState& state, bool additive,
                                          TEditKind kind);
  // What applying the preset did, in the current language: `key` ("preset.applied",
  // "preset.appliedAdd", "preset.noChange") with its title, and the groups it left out because they
  // do not carry to the photo's kind.
  static std::string ResultText(const std::string& key, const std::string& title, TEditGroups leftOut);
  // `ready`: the develop module shows a bound photo's linear image. The left column's tabs are
  // presets, filters and history.
  static TSource SourceFor(bool ready, int leftTab);
  // The import chooser's patterns; names are case-sensitive here, so each in both cases.
  static std::vector<std::string> ImportPatterns();
  static std::vector<std::string> ExportPatterns();
  // The file name the export proposes for a pack.
  static std::string ExportFileName(const std::string& packName);

  // The preset the panel's amount slider acts on.
  TPresetAmount& Amount() { return amount_; }
  const TPresetAmount& Amount() const { return amount_; }
  // Whether the amount target no longer holds and is to be dropped: its photo is no longer the
  // shown and bound one, or something else was done to its session since. A change the preset
  // itself is making, or no target, never drops it.
  bool AmountTargetGone(const std::string& shown, const std::string& bound, const TEditSession* session) const;

  // The viewer shows a preview (a preset, a filter, a history step or a snapshot) instead of the
  // photo's look.
  bool Previewing() const { return previewing_; }
  void PreviewShown() { previewing_ = true; }
  // Ends a preview; true when one was shown (the photo's look is to be shown again).
  bool EndPreview();
  // The left column's tab as last picked: 0 presets, 1 filters, 2 history.
  int LeftTab() const { return leftTab_; }
  void PickLeftTab(int tab) { leftTab_ = tab; }

  // A preset or filter is to be applied to the shown photo: false without one; otherwise a
  // preview running ends (the apply shows the photo's look anew).
  bool StartApply(const std::string& shown);

 private:
  TPresetAmount amount_;
  bool previewing_ = false;
  int leftTab_ = 0;
};

}  // namespace orvid
