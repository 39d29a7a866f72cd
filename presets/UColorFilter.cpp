/*
 * Turns a photographic filter from a fixed table into a list of edit changes, and decides whether
 * a preset is applied as such a filter or as a snapshot. A solid filter writes its values into the
 * photo's global scope. A graduated one adds a gradient mask to the photo's list and writes its
 * values into that mask's scope. Nothing is applied here: the functions read the state and return
 * changes, in which the new mask list comes before the values of the new mask. The table is also
 * offered as preset records, whose FilterId leads back to the row.
 */
#include "presets/UColorFilter.h"

#include <array>
#include <cmath>

#include "core/UEditGroups.h"
#include "core/UEditParams.h"
#include "core/UNumText.h"
#include "core/UText.h"
#include "develop/UMasks.h"

namespace orvid {
namespace {

// clang-format off
constexpr std::array<TColorFilterDef, kColorFilterCount> kFilters = {{
    {"w81a", "warm", TColorFilterKind::cfSolid, 18, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"w81b", "warm", TColorFilterKind::cfSolid, 27, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"w81c", "warm", TColorFilterKind::cfSolid, 35, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"w85", "warm", TColorFilterKind::cfSolid, 112, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"w85b", "warm", TColorFilterKind::cfSolid, 131, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"c82a", "cool", TColorFilterKind::cfSolid, -18, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"c82b", "cool", TColorFilterKind::cfSolid, -32, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"c82c", "cool", TColorFilterKind::cfSolid, -45, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"c80c", "cool", TColorFilterKind::cfSolid, -81, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"c80b", "cool", TColorFilterKind::cfSolid, -112, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"c80a", "cool", TColorFilterKind::cfSolid, -131, 0, 0, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"skylight", "special", TColorFilterKind::cfSolid, 0, 350, 12, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"flD", "special", TColorFilterKind::cfSolid, 0, 315, 25, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"flW", "special", TColorFilterKind::cfSolid, 0, 320, 15, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"skyLight", "sky", TColorFilterKind::cfSolid, 0, 0, 0, 0, TFilterTransition::ftSoft, "mixBlueLum=-22;mixAquaLum=-16;mixBlueSat=12;mixAquaSat=8", TFilterPlacement::fpTop},
    {"skyMedium", "sky", TColorFilterKind::cfSolid, 0, 0, 0, 0, TFilterTransition::ftSoft, "mixBlueLum=-40;mixAquaLum=-30;mixBlueSat=24;mixAquaSat=16", TFilterPlacement::fpTop},
    {"skyStrong", "sky", TColorFilterKind::cfSolid, 0, 0, 0, 0, TFilterTransition::ftSoft, "mixBlueLum=-60;mixAquaLum=-45;mixBlueSat=34;mixAquaSat=24", TFilterPlacement::fpTop},
    {"skyGrad", "sky", TColorFilterKind::cfGraduated, 0, 0, 0, 0, TFilterTransition::ftSoft, "mixBlueLum=-40;mixAquaLum=-30;mixBlueSat=24;mixAquaSat=16", TFilterPlacement::fpTop},
    {"nd03", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 1, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"nd06", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 2, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"nd09", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 3, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"nd06hard", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 2, TFilterTransition::ftHard, "", TFilterPlacement::fpTop},
    {"nd09hard", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 3, TFilterTransition::ftHard, "", TFilterPlacement::fpTop},
    {"nd06rev", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 2, TFilterTransition::ftHard, "", TFilterPlacement::fpHorizon},
    {"nd09rev", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 3, TFilterTransition::ftHard, "", TFilterPlacement::fpHorizon},
    {"nd06bottom", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 2, TFilterTransition::ftSoft, "", TFilterPlacement::fpBottom},
    {"nd09bottom", "nd", TColorFilterKind::cfGraduated, 0, 0, 0, 3, TFilterTransition::ftSoft, "", TFilterPlacement::fpBottom},
    {"blueGrad", "color", TColorFilterKind::cfGraduated, 0, 215, 45, 0, TFilterTransition::ftMedium, "", TFilterPlacement::fpTop},
    {"tobacco06", "color", TColorFilterKind::cfGraduated, 0, 28, 45, 1.3, TFilterTransition::ftMedium, "", TFilterPlacement::fpTop},
    {"tobacco09", "color", TColorFilterKind::cfGraduated, 0, 28, 62, 2, TFilterTransition::ftMedium, "", TFilterPlacement::fpTop},
    {"sunset", "color", TColorFilterKind::cfGraduated, 0, 24, 55, 0, TFilterTransition::ftSoft, "", TFilterPlacement::fpTop},
    {"yellowGrad", "color", TColorFilterKind::cfGraduated, 0, 55, 40, 0, TFilterTransition::ftMedium, "", TFilterPlacement::fpTop},
    {"redGrad", "color", TColorFilterKind::cfGraduated, 0, 0, 40, 0, TFilterTransition::ftMedium, "", TFilterPlacement::fpTop},
    {"magentaGrad", "color", TColorFilterKind::cfGraduated, 0, 310, 40, 0, TFilterTransition::ftMedium, "", TFilterPlacement::fpTop},
    {"greenGrad", "color", TColorFilterKind::cfGraduated, 0, 125, 35, 0, TFilterTransition::ftMedium, "", TFilterPlacement::fpTop},
    {"purpleGrad", "color", TColorFilterKind::cfGraduated, 0, 275, 40, 0, TFilterTransition::ftMedium, "", TFilterPlacement::fpTop},
    {"sunsetRev", "color", TColorFilterKind::cfGraduated, 0, 24, 55, 0, TFilterTransition::ftHard, "", TFilterPlacement::fpHorizon},
    {"blueBottom", "color", TColorFilterKind::cfGraduated, 0, 215, 45, 0, TFilterTransition::ftMedium, "", TFilterPlacement::fpBottom},
}};
// clang-format on

struct TGradient {
  // These fit a filter placed at the top. One at the bottom mirrors them as 1 - Start and 1 - End,
  // and a horizon filter does not use them.
  double Start, End;  // fractions of the picture height from the top
};

TGradient GradientOf(TFilterTransition t) {
  switch (t) {
    case TFilterTransition::ftSoft: return {0.18, 0.68};
    case TFilterTransition::ftMedium: return {0.30, 0.56};
    case TFilterTransition::ftHard: return {0.42, 0.50};
  }
  return {0.18, 0.68};
}

// A filter always resets the filter parameters it does not use.
void AppendFilterValues(const TColorFilterDef& f, std::string_view scope, std::vector<TEditChange>& out) {
  const std::pair<std::string_view, double> params[] = {
      {"filterMired", f.Mired}, {"filterHue", f.Hue}, {"filterDensity", f.Density}, {"filterNd", f.Nd}};
  for (const auto& [name, value] : params) {
    std::string key = ParamKey(scope, name);
    // fabs keeps negative values, which the cool filters have. "c82a" yields filterMired = -18 and
    // three deletions, so hue, density or stops of an earlier filter in the same scope do not
    // linger. A zero that belongs to the filter is deleted as well: "redGrad" has hue 0 and writes
    // no filterHue.
    out.push_back(std::fabs(value) > 0.0005 ? TEditChange::Number(std::move(key), value)
                                            : TEditChange::Delete(std::move(key)));
  }
  // Extra parameters are set but not reset, so a filter without them leaves those keys as they
  // are. "skyLight" gives four deletions above and then four numbers below, the first being
  // mixBlueLum = -22.
  if (f.Extra.empty()) return;
  for (const std::string& item : SplitText(f.Extra, ';')) {
    const std::size_t eq = item.find('=');
    // A malformed item is skipped silently and the rest of the filter still applies, whereas the
    // built-in preset parser raises.
    if (eq == std::string::npos || eq == 0) continue;
    const std::optional<double> v = ParseDouble(std::string_view(item).substr(eq + 1));
    if (!v || !std::isfinite(*v)) continue;
    out.push_back(TEditChange::Number(ParamKey(scope, std::string_view(item).substr(0, eq)), *v));
  }
}

}  // namespace

bool FindColorFilter(std::string_view id, TColorFilterDef& out) {
  for (const TColorFilterDef& f : kFilters) {
    // Case matters: "skylight" and "skyLight" are two different filters.
    if (f.Id == id) {
      out = f;
      return true;
    }
  }
  // Clears what the caller had in `out`, so an earlier definition cannot be taken for the result.
  out = TColorFilterDef{};
  return false;
}

std::vector<TPreset> ColorFilterPresets() {
  std::vector<TPreset> out;
  out.reserve(kFilters.size());
  for (std::size_t i = 0; i < kFilters.size(); ++i) {
    TPreset p;
    p.Id = std::string(kFilters[i].Id);
    p.Name = p.Id;
    p.NameKey = "filter." + p.Id;
    p.Category = TPresetCategory::pcBuiltIn;
    p.Collection = std::string(kFilters[i].Group);
    // This is what makes PresetChanges treat the record as a filter; the snapshot is not filled.
    p.FilterId = p.Id;
    p.Order = static_cast<std::int32_t>(i + 1);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<TEditChange> ColorFilterChanges(std::string_view filterId, const IEditState& state,
                                            std::string_view maskName) {
  std::vector<TEditChange> out;
  TColorFilterDef f;
  if (!FindColorFilter(filterId, f)) return out;
  if (f.Kind == TColorFilterKind::cfSolid) {
    // A second solid filter takes over the same four global keys and so replaces the first, while
    // a second graduated filter adds another mask.
    AppendFilterValues(f, kGlobalScope, out);
    return out;
  }
  // A null state counts as a photo without masks. The list is read in full because the change
  // below writes it back whole, and a mask missing from it would be lost.
  TMaskList masks = state ? MasksFromJson(state->Text(kMasksKey)) : TMaskList{};
  if (masks.size() >= static_cast<std::size_t>(kMaxMasks)) return out;
  // Taken from the list before the new mask joins it. The id ties the mask to its values, whose
  // keys are built from MaskScope(id) below.
  const std::int32_t id = NextMaskId(masks);
  const TGradient g = GradientOf(f.Transition);
  TMaskComponent first;
  switch (f.Placement) {
    case TFilterPlacement::fpTop: first = MakeLinearComponent(0.5, g.Start, 0.5, g.End, TMaskOp::moAdd); break;
    // The same gradient upside down: soft goes from 0.82 to 0.32 instead of from 0.18 to 0.68.
    case TFilterPlacement::fpBottom:
      first = MakeLinearComponent(0.5, 1 - g.Start, 0.5, 1 - g.End, TMaskOp::moAdd);
      break;
    // Runs from the middle of the picture up to its top edge, whatever the filter's Transition
    // says.
    case TFilterPlacement::fpHorizon: first = MakeLinearComponent(0.5, 0.5, 0.5, 0.0, TMaskOp::moAdd); break;
  }
  TMask mask = MakeMask(id, first);
  // The second gradient starts at the same middle line but runs down over just 0.03 of the height.
  // It is added as an intersection, so it limits the first gradient and does not extend it.
  if (f.Placement == TFilterPlacement::fpHorizon)
    mask.Components.push_back(MakeLinearComponent(0.5, 0.5, 0.5, 0.53, TMaskOp::moIntersect));
  mask.Name = std::string(maskName);
  masks.push_back(std::move(mask));
  out.push_back(TEditChange::Json(std::string(kMasksKey), MasksToJson(masks)));
  AppendFilterValues(f, MaskScope(id), out);
  return out;
}

std::vector<TEditChange> PresetChanges(const TPreset& preset, const IEditState& state, std::string_view maskName,
                                       TEditKind kind) {
  // The filter path ignores the snapshot and `kind`, so a filter gives the same changes whatever
  // the kind of photo.
  if (!preset.FilterId.empty()) return ColorFilterChanges(preset.FilterId, state, maskName);
  return EditSnapshotChanges(state, preset.Snapshot, kind, nullptr);
}

}  // namespace orvid
