#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/UDevelopTypes.h"
#include "core/UEditState.h"

namespace orvid {

// One slider parameter of the develop panel. A missing key means Default.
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
using T = TDevelopTab;
inline constexpr std::uint32_t kBlue = 0xFF4A90D9u;
inline constexpr std::uint32_t kAmber = 0xFFF2A93Bu;
inline constexpr std::uint32_t kGreen = 0xFF4FB26Bu;
inline constexpr std::uint32_t kMagenta = 0xFFC251B8u;
}  // namespace edit_params_detail

// The order of rows within each array is the order of the sliders in their sections. Readers map
// rows to settings fields by name (`TParamField`), never by position.
inline constexpr std::array<TEditParamDef, 16> kBaseParams = {{
    {"temperature", TDevelopTab::dtBase, "wb", -100, 100, 0, 1, 0, edit_params_detail::kBlue, edit_params_detail::kAmber},
    {"tint", TDevelopTab::dtBase, "wb", -100, 100, 0, 1, 0, edit_params_detail::kGreen, edit_params_detail::kMagenta},
    {"exposure", TDevelopTab::dtBase, "tone", -5, 5, 0, 0.01, 2, 0, 0},
    {"contrast", TDevelopTab::dtBase, "tone", -100, 100, 0, 1, 0, 0, 0},
    {"highlights", TDevelopTab::dtBase, "tone", -100, 100, 0, 1, 0, 0, 0},
    {"shadows", TDevelopTab::dtBase, "tone", -100, 100, 0, 1, 0, 0, 0},
    {"whites", TDevelopTab::dtBase, "tone", -100, 100, 0, 1, 0, 0, 0},
    {"blacks", TDevelopTab::dtBase, "tone", -100, 100, 0, 1, 0, 0, 0},
    {"vibrance", TDevelopTab::dtBase, "color", -100, 100, 0, 1, 0, 0, 0},
    {"saturation", TDevelopTab::dtBase, "color", -100, 100, 0, 1, 0, 0, 0},
    {"filterMired", TDevelopTab::dtBase, "filter", -150, 150, 0, 1, 0, edit_params_detail::kBlue, edit_params_detail::kAmber},
    {"filterHue", TDevelopTab::dtBase, "filter", 0, 360, 0, 1, 0, 0, 0},
    {"filterDensity", TDevelopTab::dtBase, "filter", 0, 100, 0, 1, 0, 0, 0},
    {"filterNd", TDevelopTab::dtBase, "filter", 0, 3, 0, 0.1, 1, 0, 0},
    {"grainAmount", TDevelopTab::dtBase, "grain", 0, 100, 0, 1, 0, 0, 0},
    {"grainSize", TDevelopTab::dtBase, "grain", 0, 100, 25, 1, 0, 0, 0},
}};

inline constexpr std::array<TEditParamDef, 3> kGeometryParams = {{
    {"angle", TDevelopTab::dtGeometry, "crop", -45, 45, 0, 0.1, 1, 0, 0},
    {"perspV", TDevelopTab::dtGeometry, "perspective", -100, 100, 0, 1, 0, 0, 0},
    {"perspH", TDevelopTab::dtGeometry, "perspective", -100, 100, 0, 1, 0, 0, 0},
}};

inline constexpr std::array<TEditParamDef, 5> kVignetteParams = {{
    {"vigAmount", TDevelopTab::dtBase, "vignette", -100, 100, 0, 1, 0, 0, 0},
    {"vigMidpoint", TDevelopTab::dtBase, "vignette", 0, 100, 50, 1, 0, 0, 0},
    {"vigRoundness", TDevelopTab::dtBase, "vignette", -100, 100, 0, 1, 0, 0, 0},
    {"vigFeather", TDevelopTab::dtBase, "vignette", 0, 100, 50, 1, 0, 0, 0},
    {"vigHighlights", TDevelopTab::dtBase, "vignette", 0, 100, 0, 1, 0, 0, 0},
}};

// Each lens parameter also has a hint under its label key + ".hint".
inline constexpr std::array<TEditParamDef, 8> kLensParams = {{
    {"lensDist", TDevelopTab::dtGeometry, "lens", 0, 200, 100, 1, 0, 0, 0},
    {"lensVig", TDevelopTab::dtGeometry, "lens", 0, 200, 100, 1, 0, 0, 0},
    {"lensCa", TDevelopTab::dtGeometry, "lens", 0, 200, 100, 1, 0, 0, 0},
    {"lensManDist", TDevelopTab::dtGeometry, "lens", -100, 100, 0, 1, 0, 0, 0},
    {"lensManVig", TDevelopTab::dtGeometry, "lens", -100, 100, 0, 1, 0, 0, 0},
    {"lensManCaR", TDevelopTab::dtGeometry, "lens", -100, 100, 0, 1, 0, 0, 0},
    {"lensManCaB", TDevelopTab::dtGeometry, "lens", -100, 100, 0, 1, 0, 0, 0},
    {"lensFocal", TDevelopTab::dtGeometry, "lens", 0, 800, 0, 1, 0, 0, 0},
}};

inline constexpr std::array<TEditParamDef, 5> kDetailParams = {{
    {"sharpAmount", TDevelopTab::dtDetail, "sharpen", 0, 150, 0, 1, 0, 0, 0},
    {"sharpRadius", TDevelopTab::dtDetail, "sharpen", 0.5, 3, 1, 0.1, 1, 0, 0},
    {"sharpMasking", TDevelopTab::dtDetail, "sharpen", 0, 100, 0, 1, 0, 0, 0},
    {"noiseLum", TDevelopTab::dtDetail, "noise", 0, 100, 0, 1, 0, 0, 0},
    {"noiseColor", TDevelopTab::dtDetail, "noise", 0, 100, 0, 1, 0, 0, 0},
}};

inline constexpr std::array<TEditParamDef, 3> kPresenceParams = {{
    {"texture", TDevelopTab::dtBase, "presence", -100, 100, 0, 1, 0, 0, 0},
    {"clarity", TDevelopTab::dtBase, "presence", -100, 100, 0, 1, 0, 0, 0},
    {"dehaze", TDevelopTab::dtBase, "presence", -100, 100, 0, 1, 0, 0, 0},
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

}  // namespace orvid
