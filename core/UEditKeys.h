#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "core/UEditGroups.h"

namespace orvid {

// Every edit key the program knows, one row each: the one place that says what a key's value
// ranges over, where it starts, which group carries it, whether it belongs to one kind of photo and
// how a preset blends it. The sliders, the look, the groups, the preset blend, the carry and the
// preset readers all read these rows.

// How a number moves part of the way towards a preset's value.
enum class TKeyBlend : std::uint8_t {
  kbNone,    // not blended: takes the target's value at any amount
  kbLinear,  // a + amount * (b - a)
  kbMired,   // evenly in 1e6 / value, as the eye sees a colour temperature
  kbCurve,   // a point list (JSON text), blended point by point
};

struct TEditKeyDef {
  std::string_view Name;  // the parameter name: after "g." or "m<n>.", or the whole key when Unscoped
  TEditGroup Group;
  double Min = 0;
  double Max = 0;
  double Default = 0;
  double Step = 0;
  bool Unscoped = false;     // "masks", "spots", "redeye": a key of its own, no scope
  bool KindBound = false;    // carried only between photos of one kind (RAW or raster)
  bool RasterIgnores = false;  // a JPEG, PNG or TIFF file's develop takes no notice of it
  TKeyBlend Blend = TKeyBlend::kbNone;
  bool HalfWay = false;   // a value on one side only switches at half way instead of blending from Default
  bool Additive = false;  // a preset in add mode adds its offset from Default
  std::uint32_t TrackFrom = 0;  // ARGB gradient of its slider's track; both 0 means a plain track
  std::uint32_t TrackTo = 0;
};

namespace edit_keys_detail {
using G = TEditGroup;
using B = TKeyBlend;
// The track colours of the warm/cool and the green/magenta sliders.
inline constexpr std::uint32_t kBlue = 0xFF4A90D9u;
inline constexpr std::uint32_t kAmber = 0xFFF2A93Bu;
inline constexpr std::uint32_t kGreen = 0xFF4FB26Bu;
inline constexpr std::uint32_t kMagenta = 0xFFC251B8u;
// A slider that presets blend linearly and add to.
constexpr TEditKeyDef Num(std::string_view name, G group, double lo, double hi, double def, double step,
                          bool additive = true, std::uint32_t from = 0, std::uint32_t to = 0) {
  return {name, group, lo, hi, def, step, false, false, false, B::kbLinear, false, additive, from, to};
}
// A value with no range: a text, a JSON value or a switch; a preset sets it.
constexpr TEditKeyDef Set(std::string_view name, G group, bool unscoped = false) {
  return {name, group, 0, 0, 0, 0, unscoped, false, false, B::kbNone, false, false};
}
// A number a preset sets, read within lo..hi with `def` when absent (a crop edge).
constexpr TEditKeyDef Edge(std::string_view name, G group, double lo, double hi, double def) {
  return {name, group, lo, hi, def, 0, false, false, false, B::kbNone, false, false};
}
// A tone curve's point list.
constexpr TEditKeyDef Curve(std::string_view name) {
  return {name, G::egCurve, 0, 0, 0, 0, false, false, false, B::kbCurve, false, false};
}
}  // namespace edit_keys_detail

inline constexpr auto kEditKeys = [] {
  using namespace edit_keys_detail;
  return std::array{
      // White balance. The absolute pair is a RAW's (Kelvin and tint from the camera's as shot); a
      // raster's develop reads only the relative pair. Both pairs mean nothing on the other kind.
      TEditKeyDef{"wbKelvin", G::egWhiteBalance, 2000, 25000, 5500, 1, false, true, true, B::kbMired, true, false,
                  kBlue, kAmber},
      TEditKeyDef{"wbTint", G::egWhiteBalance, -150, 150, 0, 1, false, true, true, B::kbLinear, true, false, kGreen,
                  kMagenta},
      TEditKeyDef{"temperature", G::egWhiteBalance, -100, 100, 0, 1, false, true, false, B::kbLinear, false, true,
                  kBlue, kAmber},
      TEditKeyDef{"tint", G::egWhiteBalance, -100, 100, 0, 1, false, true, false, B::kbLinear, false, true, kGreen,
                  kMagenta},
      // Tone, presence, colour.
      Num("exposure", G::egTone, -5, 5, 0, 0.01),
      Num("contrast", G::egTone, -100, 100, 0, 1),
      Num("highlights", G::egTone, -100, 100, 0, 1),
      Num("shadows", G::egTone, -100, 100, 0, 1),
      Num("whites", G::egTone, -100, 100, 0, 1),
      Num("blacks", G::egTone, -100, 100, 0, 1),
      Num("texture", G::egPresence, -100, 100, 0, 1),
      Num("clarity", G::egPresence, -100, 100, 0, 1),
      Num("dehaze", G::egPresence, -100, 100, 0, 1),
      Num("vibrance", G::egColor, -100, 100, 0, 1),
      Num("saturation", G::egColor, -100, 100, 0, 1),
      // Coloured filter and grain. A hue is an angle: adding one to another means nothing.
      Num("filterMired", G::egFilter, -150, 150, 0, 1, true, kBlue, kAmber),
      Num("filterHue", G::egFilter, 0, 360, 0, 1, false),
      Num("filterDensity", G::egFilter, 0, 100, 0, 1),
      Num("filterNd", G::egFilter, 0, 3, 0, 0.1),
      Num("grainAmount", G::egGrain, 0, 100, 0, 1),
      Num("grainSize", G::egGrain, 0, 100, 25, 1),
      // Curves: point lists, blended point by point.
      Curve("curveLuma"),
      Curve("curveRgb"),
      Curve("curveR"),
      Curve("curveG"),
      Curve("curveB"),
      // Colour grading: a wheel's hue and saturation blend as one vector.
      Num("gradeShadowsHue", G::egGrading, 0, 360, 0, 1, false),
      Num("gradeShadowsSat", G::egGrading, 0, 100, 0, 1),
      Num("gradeShadowsLum", G::egGrading, -100, 100, 0, 1),
      Num("gradeMidtonesHue", G::egGrading, 0, 360, 0, 1, false),
      Num("gradeMidtonesSat", G::egGrading, 0, 100, 0, 1),
      Num("gradeMidtonesLum", G::egGrading, -100, 100, 0, 1),
      Num("gradeHighlightsHue", G::egGrading, 0, 360, 0, 1, false),
      Num("gradeHighlightsSat", G::egGrading, 0, 100, 0, 1),
      Num("gradeHighlightsLum", G::egGrading, -100, 100, 0, 1),
      Num("gradeGlobalHue", G::egGrading, 0, 360, 0, 1, false),
      Num("gradeGlobalSat", G::egGrading, 0, 100, 0, 1),
      Num("gradeGlobalLum", G::egGrading, -100, 100, 0, 1),
      Num("gradeBlend", G::egGrading, 0, 100, 50, 1),
      Num("gradeBalance", G::egGrading, -100, 100, 0, 1),
      // Colour mixer: eight bands, each a hue, saturation and luminance shift.
      Num("mixRedHue", G::egMixer, -100, 100, 0, 1), Num("mixRedSat", G::egMixer, -100, 100, 0, 1),
      Num("mixRedLum", G::egMixer, -100, 100, 0, 1), Num("mixOrangeHue", G::egMixer, -100, 100, 0, 1),
      Num("mixOrangeSat", G::egMixer, -100, 100, 0, 1), Num("mixOrangeLum", G::egMixer, -100, 100, 0, 1),
      Num("mixYellowHue", G::egMixer, -100, 100, 0, 1), Num("mixYellowSat", G::egMixer, -100, 100, 0, 1),
      Num("mixYellowLum", G::egMixer, -100, 100, 0, 1), Num("mixGreenHue", G::egMixer, -100, 100, 0, 1),
      Num("mixGreenSat", G::egMixer, -100, 100, 0, 1), Num("mixGreenLum", G::egMixer, -100, 100, 0, 1),
      Num("mixAquaHue", G::egMixer, -100, 100, 0, 1), Num("mixAquaSat", G::egMixer, -100, 100, 0, 1),
      Num("mixAquaLum", G::egMixer, -100, 100, 0, 1), Num("mixBlueHue", G::egMixer, -100, 100, 0, 1),
      Num("mixBlueSat", G::egMixer, -100, 100, 0, 1), Num("mixBlueLum", G::egMixer, -100, 100, 0, 1),
      Num("mixPurpleHue", G::egMixer, -100, 100, 0, 1), Num("mixPurpleSat", G::egMixer, -100, 100, 0, 1),
      Num("mixPurpleLum", G::egMixer, -100, 100, 0, 1), Num("mixMagentaHue", G::egMixer, -100, 100, 0, 1),
      Num("mixMagentaSat", G::egMixer, -100, 100, 0, 1), Num("mixMagentaLum", G::egMixer, -100, 100, 0, 1),
      // Detail. A radius is a size, not an offset.
      Num("sharpAmount", G::egDetail, 0, 150, 0, 1),
      Num("sharpRadius", G::egDetail, 0.5, 3, 1, 0.1, false),
      Num("sharpMasking", G::egDetail, 0, 100, 0, 1),
      Num("noiseLum", G::egDetail, 0, 100, 0, 1),
      Num("noiseColor", G::egDetail, 0, 100, 0, 1),
      // Geometry: the straightening and perspective sliders blend; turns, flips and the crop switch. The
      // crop's edges are fractions of the turned picture, the whole of it without a crop.
      Set("rot90", G::egGeometry),
      Set("flipH", G::egGeometry),
      Set("flipV", G::egGeometry),
      Num("angle", G::egGeometry, -45, 45, 0, 0.1),
      Num("perspV", G::egGeometry, -100, 100, 0, 1),
      Num("perspH", G::egGeometry, -100, 100, 0, 1),
      Edge("cropL", G::egGeometry, 0, 1, 0),
      Edge("cropT", G::egGeometry, 0, 1, 0),
      Edge("cropR", G::egGeometry, 0, 1, 1),
      Edge("cropB", G::egGeometry, 0, 1, 1),
      Set("cropAspect", G::egGeometry),
      // Vignette.
      Num("vigAmount", G::egVignette, -100, 100, 0, 1),
      Num("vigMidpoint", G::egVignette, 0, 100, 50, 1),
      Num("vigRoundness", G::egVignette, -100, 100, 0, 1),
      Num("vigFeather", G::egVignette, 0, 100, 50, 1),
      Num("vigHighlights", G::egVignette, 0, 100, 0, 1),
      // Lens correction. A focal length is the lens's, not an offset.
      Num("lensDist", G::egLens, 0, 200, 100, 1),
      Num("lensVig", G::egLens, 0, 200, 100, 1),
      Num("lensCa", G::egLens, 0, 200, 100, 1),
      Num("lensManDist", G::egLens, -100, 100, 0, 1),
      Num("lensManVig", G::egLens, -100, 100, 0, 1),
      Num("lensManCaR", G::egLens, -100, 100, 0, 1),
      Num("lensManCaB", G::egLens, -100, 100, 0, 1),
      Num("lensFocal", G::egLens, 0, 800, 0, 1, false),
      Set("lensProfile", G::egLens),
      // Keys of their own.
      Set("masks", G::egMasks, true),
      Set("redeye", G::egRedEye, true),
      Set("spots", G::egSpots, true),
  };
}();

// Names of the scope "g" that no row lists belong to a group still when they begin with one of
// these (a key of a newer version, say): they are copied, synced and kept in presets with it.
struct TEditKeyFamily {
  std::string_view Prefix;
  TEditGroup Group;
};
inline constexpr std::array<TEditKeyFamily, 9> kEditKeyFamilies = {{
    {"curve", TEditGroup::egCurve},
    {"grade", TEditGroup::egGrading},
    {"mix", TEditGroup::egMixer},
    {"filter", TEditGroup::egFilter},
    {"grain", TEditGroup::egGrain},
    {"sharp", TEditGroup::egDetail},
    {"noise", TEditGroup::egDetail},
    {"vig", TEditGroup::egVignette},
    {"lens", TEditGroup::egLens},
}};

// The absolute white balance, which the develop and its sliders read by name.
inline constexpr std::string_view kWbKelvinName = "wbKelvin";
inline constexpr std::string_view kWbTintName = "wbTint";

// The row of a parameter name (or of an unscoped key when `unscoped`), or nullptr.
constexpr const TEditKeyDef* FindEditKey(std::string_view name, bool unscoped = false) {
  for (const TEditKeyDef& row : kEditKeys)
    if (row.Name == name && row.Unscoped == unscoped) return &row;
  return nullptr;
}

// The row of a name known when compiling; a name without a row stops the build.
consteval const TEditKeyDef& EditKey(std::string_view name) {
  const TEditKeyDef* row = FindEditKey(name);
  if (row == nullptr) throw "no edit key of this name";
  return *row;
}

// The row of a whole edit key: the parameter name of "g." and "m<n>." keys, or an unscoped key;
// nullptr for anything else. A mask's key has the row of its name ("m2.exposure": "exposure").
const TEditKeyDef* EditKeyRow(std::string_view key);

// The family prefix a name begins with, or nullptr.
constexpr const TEditKeyFamily* FindEditKeyFamily(std::string_view name) {
  for (const TEditKeyFamily& f : kEditKeyFamilies)
    if (name.substr(0, f.Prefix.size()) == f.Prefix) return &f;
  return nullptr;
}

namespace edit_keys_detail {
constexpr bool RowsSane() {
  for (std::size_t i = 0; i < kEditKeys.size(); ++i) {
    const TEditKeyDef& r = kEditKeys[i];
    if (r.Name.empty() || r.Group >= TEditGroup::egCount) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kEditKeys[j].Name == r.Name) return false;  // one row per key
    if (r.Blend == TKeyBlend::kbLinear || r.Blend == TKeyBlend::kbMired) {
      if (!(r.Min < r.Max) || r.Default < r.Min || r.Default > r.Max || !(r.Step > 0)) return false;
      if (r.Blend == TKeyBlend::kbMired && !(r.Min > 0)) return false;  // 1e6 / value needs a value above 0
    } else if (r.Additive || r.HalfWay) {
      return false;  // nothing to add or blend
    } else if (r.Default < r.Min || r.Default > r.Max) {
      return false;  // a switch's range holds its default too
    }
    // A value a raster ignores belongs to one kind of photo, and its whole group with it.
    if (r.RasterIgnores && !r.KindBound) return false;
    for (const TEditKeyDef& o : kEditKeys)
      if (o.Group == r.Group && o.KindBound != r.KindBound) return false;
    // A row's name and its family agree on the group, both ways.
    if (!r.Unscoped) {
      const TEditKeyFamily* f = FindEditKeyFamily(r.Name);
      if (f != nullptr && f->Group != r.Group) return false;
      for (const TEditKeyFamily& o : kEditKeyFamilies)
        if (o.Group == r.Group && f == nullptr) return false;
    }
  }
  return true;
}
}  // namespace edit_keys_detail
static_assert(edit_keys_detail::RowsSane(),
              "edit keys: one row per name, ranges holding their defaults, groups agreeing with their families "
              "and kinds");

// Whether the group's values are carried only between photos of one kind.
constexpr bool GroupIsKindBound(TEditGroup group) {
  for (const TEditKeyDef& r : kEditKeys)
    if (r.Group == group) return r.KindBound;
  return false;
}

}  // namespace orvid
