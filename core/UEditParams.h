#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/UDevelopTypes.h"
#include "core/UEditKeys.h"
#include "core/UEditState.h"

namespace orvid {

// One slider parameter of the develop panel. A missing key means Default. Its range, default and
// step are its key's row (core/UEditKeys.h); the rest is how the panel shows it.
struct TEditParamDef {
  std::string_view Name;  // used in keys and in the label key
  TDevelopTab Tab;
  std::string_view SectionId;
  double Min;
  double Max;
  double Default;
  double Step;
  std::int32_t Decimals;  // digits shown after the point
  std::uint32_t TrackFrom;  // ARGB; both 0 means a plain track
  std::uint32_t TrackTo;
};

namespace edit_params_detail {
// A slider of the key's row: its range, default, step and track colours are the row's.
consteval TEditParamDef Slider(std::string_view name, TDevelopTab tab, std::string_view section,
                               std::int32_t decimals) {
  const TEditKeyDef& key = EditKey(name);
  return {key.Name, tab, section, key.Min, key.Max, key.Default, key.Step, decimals, key.TrackFrom, key.TrackTo};
}
}  // namespace edit_params_detail

// The order of rows within each array is the order of the sliders in their sections. Readers map
// rows to settings fields by name (`TParamField`), never by position.
inline constexpr std::array<TEditParamDef, 16> kBaseParams = {{
    edit_params_detail::Slider("temperature", TDevelopTab::dtBase, "wb", 0),
    edit_params_detail::Slider("tint", TDevelopTab::dtBase, "wb", 0),
    edit_params_detail::Slider("exposure", TDevelopTab::dtBase, "tone", 2),
    edit_params_detail::Slider("contrast", TDevelopTab::dtBase, "tone", 0),
    edit_params_detail::Slider("highlights", TDevelopTab::dtBase, "tone", 0),
    edit_params_detail::Slider("shadows", TDevelopTab::dtBase, "tone", 0),
    edit_params_detail::Slider("whites", TDevelopTab::dtBase, "tone", 0),
    edit_params_detail::Slider("blacks", TDevelopTab::dtBase, "tone", 0),
    edit_params_detail::Slider("vibrance", TDevelopTab::dtBase, "color", 0),
    edit_params_detail::Slider("saturation", TDevelopTab::dtBase, "color", 0),
    edit_params_detail::Slider("filterMired", TDevelopTab::dtBase, "filter", 0),
    edit_params_detail::Slider("filterHue", TDevelopTab::dtBase, "filter", 0),
    edit_params_detail::Slider("filterDensity", TDevelopTab::dtBase, "filter", 0),
    edit_params_detail::Slider("filterNd", TDevelopTab::dtBase, "filter", 1),
    edit_params_detail::Slider("grainAmount", TDevelopTab::dtBase, "grain", 0),
    edit_params_detail::Slider("grainSize", TDevelopTab::dtBase, "grain", 0),
}};

inline constexpr std::array<TEditParamDef, 3> kGeometryParams = {{
    edit_params_detail::Slider("angle", TDevelopTab::dtGeometry, "crop", 1),
    edit_params_detail::Slider("perspV", TDevelopTab::dtGeometry, "perspective", 0),
    edit_params_detail::Slider("perspH", TDevelopTab::dtGeometry, "perspective", 0),
}};

inline constexpr std::array<TEditParamDef, 5> kVignetteParams = {{
    edit_params_detail::Slider("vigAmount", TDevelopTab::dtBase, "vignette", 0),
    edit_params_detail::Slider("vigMidpoint", TDevelopTab::dtBase, "vignette", 0),
    edit_params_detail::Slider("vigRoundness", TDevelopTab::dtBase, "vignette", 0),
    edit_params_detail::Slider("vigFeather", TDevelopTab::dtBase, "vignette", 0),
    edit_params_detail::Slider("vigHighlights", TDevelopTab::dtBase, "vignette", 0),
}};

// Each lens parameter also has a hint under its label key + ".hint".
inline constexpr std::array<TEditParamDef, 8> kLensParams = {{
    edit_params_detail::Slider("lensDist", TDevelopTab::dtGeometry, "lens", 0),
    edit_params_detail::Slider("lensVig", TDevelopTab::dtGeometry, "lens", 0),
    edit_params_detail::Slider("lensCa", TDevelopTab::dtGeometry, "lens", 0),
    edit_params_detail::Slider("lensManDist", TDevelopTab::dtGeometry, "lens", 0),
    edit_params_detail::Slider("lensManVig", TDevelopTab::dtGeometry, "lens", 0),
    edit_params_detail::Slider("lensManCaR", TDevelopTab::dtGeometry, "lens", 0),
    edit_params_detail::Slider("lensManCaB", TDevelopTab::dtGeometry, "lens", 0),
    edit_params_detail::Slider("lensFocal", TDevelopTab::dtGeometry, "lens", 0),
}};

inline constexpr std::array<TEditParamDef, 5> kDetailParams = {{
    edit_params_detail::Slider("sharpAmount", TDevelopTab::dtDetail, "sharpen", 0),
    edit_params_detail::Slider("sharpRadius", TDevelopTab::dtDetail, "sharpen", 1),
    edit_params_detail::Slider("sharpMasking", TDevelopTab::dtDetail, "sharpen", 0),
    edit_params_detail::Slider("noiseLum", TDevelopTab::dtDetail, "noise", 0),
    edit_params_detail::Slider("noiseColor", TDevelopTab::dtDetail, "noise", 0),
}};

inline constexpr std::array<TEditParamDef, 3> kPresenceParams = {{
    edit_params_detail::Slider("texture", TDevelopTab::dtBase, "presence", 0),
    edit_params_detail::Slider("clarity", TDevelopTab::dtBase, "presence", 0),
    edit_params_detail::Slider("dehaze", TDevelopTab::dtBase, "presence", 0),
}};

// The six arrays in their stored order: base, geometry, vignette, lens, detail, presence.
inline constexpr std::array<std::span<const TEditParamDef>, 6> kEditParamArrays = {
    std::span<const TEditParamDef>(kBaseParams),     std::span<const TEditParamDef>(kGeometryParams),
    std::span<const TEditParamDef>(kVignetteParams), std::span<const TEditParamDef>(kLensParams),
    std::span<const TEditParamDef>(kDetailParams),   std::span<const TEditParamDef>(kPresenceParams),
};

// A field of a settings record that holds the parameter named `Name`. A table of these maps rows to
// fields by name, so no reordering of either table can load one slider into another's field.
template <class S, class V>
struct TParamField {
  std::string_view Name;
  V S::*Member;
};

// The row named exactly `name` in `rows`, or nullptr.
constexpr const TEditParamDef* FindParamRow(std::span<const TEditParamDef> rows, std::string_view name) {
  for (const TEditParamDef& row : rows)
    if (row.Name == name) return &row;
  return nullptr;
}

// True when every row of `tables` is named by exactly one field and every field names a row of them:
// checked at compile time beside each field table, so a row added, dropped or misspelt on either
// side stops the build.
template <class S, class V, std::size_t N>
constexpr bool MapsEveryRowOnce(std::initializer_list<std::span<const TEditParamDef>> tables,
                                const TParamField<S, V> (&fields)[N]) {
  std::size_t rows = 0;
  for (std::span<const TEditParamDef> table : tables) {
    for (const TEditParamDef& row : table) {
      ++rows;
      std::size_t named = 0;
      for (const TParamField<S, V>& f : fields)
        if (f.Name == row.Name) ++named;
      if (named != 1) return false;
    }
  }
  // Every row named once and as many fields as rows: no field names something else.
  return rows == N;
}

// The scope of the whole photo.
inline constexpr std::string_view kGlobalScope = "g";
// Keys without a scope.
inline constexpr std::string_view kMasksKey = "masks";
inline constexpr std::string_view kSpotsKey = "spots";
inline constexpr std::string_view kRedEyeKey = "redeye";

// "g" when the tab edits the whole photo only or the target is empty; else the target as it is.
std::string ScopeForTab(TDevelopTab tab, std::string_view target);
// "m" and the id in decimal (mask 2: "m2").
std::string MaskScope(std::int32_t id);
// True for "m" followed by decimal digits only that fit a 32-bit integer ("m7" gives 7);
// "g", "M7", "m", "mx", "m 7", "m0x7" and "m-7" give false with id 0.
bool TryParseMaskScope(std::string_view scope, std::int32_t& id);
// scope + "." + name.
std::string ParamKey(std::string_view scope, std::string_view name);
// "develop.param." + name.
std::string ParamLabelKey(std::string_view name);
// The unit a parameter's value is named with in its history step: the degree sign for an angle
// ("Straighten +2.5°"), none for the rest.
std::string_view ParamUnit(std::string_view name);

// The change a control writes for a value: a delete when the value is its default (within the
// edit-state tolerance), so states never store defaults.
TEditChange ParamValueChange(std::string key, double value, double defaultValue);

// The row of a parameter name in any of the six arrays, or nullptr.
const TEditParamDef* FindEditParam(std::string_view name);

// The row of a parameter name made while running ("gradeShadowsHue"); a name without a row is a
// fault of the caller and throws std::logic_error.
const TEditKeyDef& KeyRow(std::string_view name);
// The number held under scope + "." + the row's name, kept within the row's range; the row's
// default when the state is null or the key is absent or holds no number.
double KeyNum(const IEditState& state, std::string_view scope, const TEditKeyDef& row);
double KeyNum(const IEditState& state, std::string_view scope, std::string_view name);

}  // namespace orvid
