/*
 * Holds decisions and texts behind the preset commands: titles and name checks, the edit changes a
 * preset brings, file patterns, and which source the left tab calls for. Two members carry state
 * between the calls here: whether a preview is on, and the amount record, which is compared with
 * the photo and session at hand.
 */
#include "app/UPresetCommands.h"

#include "app/UEditCarry.h"
#include "core/UAppFolder.h"
#include "core/UEditSession.h"
#include "core/ULocalizer.h"
#include "core/UText.h"
#include "presets/UEditTransfer.h"

namespace orvid {
namespace {

// The patterns as given come first, then the same ones in upper case, so two patterns give four. A
// mixed-case ending fits neither form where matching is case-sensitive.
std::vector<std::string> BothCases(std::initializer_list<const char*> patterns) {
  std::vector<std::string> out;
  for (const char* p : patterns) out.emplace_back(p);
  for (const char* p : patterns) out.push_back(UpperAZ(p));
  return out;
}

}  // namespace

std::string TPresetCommands::Title(const TPreset& preset) {
  return preset.NameKey.empty() ? preset.Name : LocText(preset.NameKey);
}

std::string TPresetCommands::NameProblem(const std::string& text, const std::string& exceptId) {
  // Trimmed before both tests, so blanks alone count as empty and outer blanks do not make a name
  // new.
  const std::string name = Trim(text);
  if (name.empty()) return LocText("preset.name.empty");
  if (PresetNameExists(name, exceptId)) return LocText("preset.name.exists");
  return {};
}

std::vector<TEditChange> TPresetCommands::Changes(const TPreset& preset, const IEditState& state, bool additive,
                                                  TEditKind kind) {
  return PresetChangesFor(preset, state, additive, TEditTarget::OfKind(kind), Title(preset));
}

std::string TPresetCommands::ResultText(const std::string& key, const std::string& title, TEditGroups leftOut) {
  const std::string said = LocFormat(key, title);
  // The finished sentence becomes the first argument of the longer one, followed by the names of
  // the groups left out.
  return leftOut.IsEmpty() ? said : LocFormat("preset.leftOut", said, TEditCarry::GroupNames(leftOut));
}

TPresetCommands::TSource TPresetCommands::SourceFor(bool ready, int leftTab) {
  // Tab 2 has no source; any tab other than 1 and 2 counts as presets.
  if (!ready || leftTab == 2) return TSource::None;
  return leftTab == 1 ? TSource::Filters : TSource::Presets;
}

std::vector<std::string> TPresetCommands::ImportPatterns() {
  return BothCases({"*.ovpresets", "*.ovpreset", "*.zip", "*.xmp", "*.lrtemplate", "*.onpreset", "*.onp",
                    "*.costylepack", "*.costyle"});
}

std::vector<std::string> TPresetCommands::ExportPatterns() { return BothCases({"*.ovpresets"}); }

std::string TPresetCommands::ExportFileName(const std::string& packName) {
  return CleanFileName(packName, "presets") + ".ovpresets";
}

bool TPresetCommands::AmountTargetGone(const std::string& shown, const std::string& bound,
                                       const TEditSession* session) const {
  const std::string& id = amount_.Photo();
  // While amount_ is busy or holds no photo, nothing counts as gone. Below, the null test has to
  // stay first, as StillLast is given the dereferenced session.
  if (amount_.Busy() || id.empty()) return false;
  // Photo ids are paths: compared exactly.
  return session == nullptr || id != shown || id != bound || !amount_.StillLast(*session);
}

bool TPresetCommands::EndPreview() {
  // Read before the reset, so a second call in a row answers false.
  const bool was = previewing_;
  previewing_ = false;
  return was;
}

bool TPresetCommands::StartApply(const std::string& shown) {
  if (shown.empty()) return false;
  // Reached only with a shown photo; without one a running preview stays on.
  EndPreview();
  return true;
}

}  // namespace orvid
