// The develop look: its settings, read from an edit, and its steps. The row kernels of the steps
// before the colour stages are written once over Highway's vectors and compiled for each target
// (core/UCpuLevels.h): this unit includes itself once a target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/UDevelopLook.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "develop/UPerceptualWide-inl.h"

#ifndef ORVID_DEVELOP_LOOK_SHARED
#define ORVID_DEVELOP_LOOK_SHARED
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/UEditParams.h"
#include "develop/UDevelopLook.h"
#include "develop/UFilterGain.h"
#include "develop/UGrain.h"

namespace orvid {
namespace {

// The steps of the look before the colour stages, over runs of separate R, G and B values; the
// black levels are the tables' first entries, decoded.
// Rows are processed in chunks small enough to stay in the first-level cache between steps; the
// runs of a chunk hold room for one vector more (64 floats: 256-byte vectors at most), so that the
// kernels take the last pixels in a whole vector.
constexpr std::int64_t kChunk = 256;
constexpr std::int64_t kChunkRoom = kChunk + 64;

struct TLookPlanes {
  bool Gains, Tone, Color, LumaCurve, ChannelCurves;
  float GainR, GainG, GainB, Saturation, Vibrance, ToneBlack, LumaBlack;
  const TLut* ToneLut;
  const TLut* LumaLut;
  const std::array<TLut, 3>* ChannelLuts;
};

}  // namespace
}  // namespace orvid
#endif  // ORVID_DEVELOP_LOOK_SHARED

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace {

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;

// LutLookup of every lane.
HWY_INLINE VF LutLanes(const TLut& lut, VF v) {
  const DF d;
  const hn::RebindToSigned<DF> di;
  const VF one = hn::Set(d, 1.0f);
  const auto low = hn::Not(hn::Gt(v, hn::Zero(d)));  // also NaN
  const auto top = hn::Ge(v, one);
  const VF f = hn::Mul(hn::IfThenElseZero(hn::Not(hn::Or(low, top)), v), hn::Set(d, static_cast<float>(LutSteps)));
  hn::Vec<decltype(di)> i;
  VF frac, lo, hi;
  WholeAndFraction(d, f, i, frac);
  TablePairLanes(d, lut.data(), i, lo, hi);
  const VF mid = hn::Add(lo, hn::Mul(hn::Sub(hi, lo), frac));
  const VF above = hn::Add(hn::Set(d, lut[LutSteps]), hn::Sub(v, one));
  return hn::IfThenElse(low, hn::Set(d, lut[0]), hn::IfThenElse(top, above, mid));
}

// ColorStep of every lane; onePlusSat is 1 + sat as ColorStep adds it.
HWY_INLINE void ColorLanes(VF onePlusSat, VF vib, VF& r, VF& g, VF& b) {
  const DF d;
  const VF l = LuminanceLanes(d, r, g, b);
  // std::max({r, g, b}) keeps the running value unless the next is larger, std::min likewise.
  const VF mx0 = hn::IfThenElse(hn::Lt(r, g), g, r);
  const VF mx = hn::IfThenElse(hn::Lt(mx0, b), b, mx0);
  const VF mn0 = hn::IfThenElse(hn::Lt(g, r), g, r);
  const VF mn = hn::IfThenElse(hn::Lt(b, mn0), b, mn0);
  const VF s = hn::IfThenElseZero(hn::Gt(mx, hn::Set(d, 1e-6f)), hn::Div(hn::Sub(mx, mn), mx));
  // std::max(x, 0): (x < 0) ? 0 : x.
  const VF x = hn::Add(onePlusSat, hn::Mul(vib, hn::Sub(hn::Set(d, 1.0f), s)));
  const VF k = hn::IfThenElse(hn::Lt(x, hn::Zero(d)), hn::Zero(d), x);
  r = hn::Add(l, hn::Mul(hn::Sub(r, l), k));
  g = hn::Add(l, hn::Mul(hn::Sub(g, l), k));
  b = hn::Add(l, hn::Mul(hn::Sub(b, l), k));
}

// step(r, g, b, n) over the pixels of the runs, a vector at a time from pixel n; `whole` is a
// multiple of the lanes.
template <class TStep>
HWY_INLINE void EachVector(float* pr, float* pg, float* pb, std::int64_t whole, const TStep& step) {
  const DF d;
  for (std::int64_t n = 0; n < whole; n += static_cast<std::int64_t>(hn::Lanes(d))) {
    VF r = hn::Load(d, pr + n), g = hn::Load(d, pg + n), b = hn::Load(d, pb + n);
    step(r, g, b, n);
    hn::Store(r, d, pr + n);
    hn::Store(g, d, pg + n);
    hn::Store(b, d, pb + n);
  }
}

// v = f(v) over a run, a vector at a time.
template <class F>
HWY_INLINE void EachInRun(float* v, std::int64_t whole, const F& f) {
  const DF d;
  for (std::int64_t n = 0; n < whole; n += static_cast<std::int64_t>(hn::Lanes(d)))
    hn::Store(f(hn::Load(d, v + n)), d, v + n);
}

// ToneStep over the runs, in passes with small loop bodies: the luminance and its perceptual
// value, the table, the decoding, then the scale; each pass's table reads of neighbouring vectors
// overlap. black is the table's black level, decoded.
void ToneRuns(const TLut& lut, const double* HWY_RESTRICT encode, const double* HWY_RESTRICT decode, float black,
              bool withGains, VF gainR, VF gainG, VF gainB, float* pr, float* pg, float* pb, std::int64_t whole) {
  const DF d;
  HWY_ALIGN float lum[kChunkRoom], y[kChunkRoom];
  EachVector(pr, pg, pb, whole, [&](VF& r, VF& g, VF& b, std::int64_t n) HWY_ATTR {
    if (withGains) {
      r = hn::Mul(r, gainR);
      g = hn::Mul(g, gainG);
      b = hn::Mul(b, gainB);
    }
    const VF l = LuminanceLanes(d, r, g, b);
    hn::Store(l, d, lum + n);
    hn::Store(ToPerceptualLanes(d, encode, l), d, y + n);
  });
  EachInRun(y, whole, [&](VF v) HWY_ATTR { return LutLanes(lut, v); });
  EachInRun(y, whole, [&](VF v) HWY_ATTR { return FromPerceptualLanes(d, decode, v); });
  const VF blackLevel = hn::Set(d, black);
  EachVector(pr, pg, pb, whole, [&](VF& r, VF& g, VF& b, std::int64_t n) HWY_ATTR {
    const VF l = hn::Load(d, lum + n), yLit = hn::Load(d, y + n);
    const auto lit = hn::Gt(l, hn::Set(d, 1e-6f));
    // std::min(q, 64): (64 < q) ? 64 : q.
    const VF q = hn::Div(yLit, l), cap = hn::Set(d, 64.0f);
    const VF k = hn::IfThenElseZero(lit, hn::IfThenElse(hn::Lt(cap, q), cap, q));
    const VF offset = hn::Sub(hn::IfThenElse(lit, yLit, blackLevel), hn::Mul(l, k));
    r = hn::Add(hn::Mul(r, k), offset);
    g = hn::Add(hn::Mul(g, k), offset);
    b = hn::Add(hn::Mul(b, k), offset);
  });
}

}  // namespace

// The look's steps before the colour stages over `count` (at most kChunk) pixels held as separate
// runs with room for kChunkRoom; the lanes past count are worked on too and hold nothing of use.
void LookPlanes(const TLookPlanes& w, float* pr, float* pg, float* pb, std::int64_t count) {
  const DF d;
  static_assert(hn::MaxLanes(DF()) <= kChunkRoom - kChunk);
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const std::int64_t whole = (count + lanes - 1) / lanes * lanes;
  const double* const encode = PerceptualEncodePairs();
  const double* const decode = PerceptualDecodePairs();
  const VF gainR = hn::Set(d, w.GainR), gainG = hn::Set(d, w.GainG), gainB = hn::Set(d, w.GainB);
  // With the tone step the gains are taken in its first pass: one trip through the runs fewer.
  if (w.Gains && !w.Tone)
    EachVector(pr, pg, pb, whole, [&](VF& r, VF& g, VF& b, std::int64_t) HWY_ATTR {
      r = hn::Mul(r, gainR);
      g = hn::Mul(g, gainG);
      b = hn::Mul(b, gainB);
    });
  if (w.Tone) ToneRuns(*w.ToneLut, encode, decode, w.ToneBlack, w.Gains, gainR, gainG, gainB, pr, pg, pb, whole);
  if (w.Color) {
    const VF onePlusSat = hn::Set(d, 1.0f + w.Saturation), vib = hn::Set(d, w.Vibrance);
    EachVector(pr, pg, pb, whole,
               [&](VF& r, VF& g, VF& b, std::int64_t) HWY_ATTR { ColorLanes(onePlusSat, vib, r, g, b); });
  }
  if (w.LumaCurve) ToneRuns(*w.LumaLut, encode, decode, w.LumaBlack, false, gainR, gainG, gainB, pr, pg, pb, whole);
  if (w.ChannelCurves) {
    // ChannelStep: max(v, 0) as std::max computes it keeps NaN, which the encoding turns into 0.
    float* const runs[3] = {pr, pg, pb};
    for (int c = 0; c < 3; ++c) {
      const TLut& lut = (*w.ChannelLuts)[static_cast<std::size_t>(c)];
      EachInRun(runs[c], whole, [&](VF v) HWY_ATTR {
        return ToPerceptualLanes(d, encode, hn::IfThenElse(hn::Lt(v, hn::Zero(d)), hn::Zero(d), v));
      });
      EachInRun(runs[c], whole, [&](VF v) HWY_ATTR { return LutLanes(lut, v); });
      EachInRun(runs[c], whole, [&](VF v) HWY_ATTR { return FromPerceptualLanes(d, decode, v); });
    }
  }
}

// `count` interleaved pixels split into separate R, G and B runs (with room for a whole vector
// past count), and back.
void SplitPixels(const float* rgb, std::int64_t count, float* r, float* g, float* b) {
  const DF d;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  std::int64_t n = 0;
  for (; n + lanes <= count; n += lanes) {
    VF vr, vg, vb;
    hn::LoadInterleaved3(d, rgb + 3 * n, vr, vg, vb);
    hn::StoreU(vr, d, r + n);
    hn::StoreU(vg, d, g + n);
    hn::StoreU(vb, d, b + n);
  }
  for (; n < count; ++n) {
    r[n] = rgb[3 * n];
    g[n] = rgb[3 * n + 1];
    b[n] = rgb[3 * n + 2];
  }
  // The rest of the last vector, which the kernels work on too.
  for (; n % lanes != 0; ++n) r[n] = g[n] = b[n] = 0.0f;
}

// `count` interleaved pixels times the gains, in place: three vectors of values a step, each
// times the gains repeated in the order of its lanes.
void GainPixels(float* rgb, std::int64_t count, float gainR, float gainG, float gainB) {
  const DF d;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const float gains[3] = {gainR, gainG, gainB};
  HWY_ALIGN float pattern[3 * hn::MaxLanes(d)];
  for (std::int64_t k = 0; k < 3 * lanes; ++k) pattern[k] = gains[k % 3];
  const VF p0 = hn::Load(d, pattern), p1 = hn::Load(d, pattern + lanes), p2 = hn::Load(d, pattern + 2 * lanes);
  float* const end = rgb + 3 * count;
  float* p = rgb;
  for (; p + 3 * lanes <= end; p += 3 * lanes) {
    hn::StoreU(hn::Mul(hn::LoadU(d, p), p0), d, p);
    hn::StoreU(hn::Mul(hn::LoadU(d, p + lanes), p1), d, p + lanes);
    hn::StoreU(hn::Mul(hn::LoadU(d, p + 2 * lanes), p2), d, p + 2 * lanes);
  }
  for (; p < end; p += 3) {
    p[0] *= gainR;
    p[1] *= gainG;
    p[2] *= gainB;
  }
}

void JoinPixels(const float* r, const float* g, const float* b, std::int64_t count, float* rgb) {
  const DF d;
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(d));
  std::int64_t n = 0;
  for (; n + lanes <= count; n += lanes)
    hn::StoreInterleaved3(hn::LoadU(d, r + n), hn::LoadU(d, g + n), hn::LoadU(d, b + n), d, rgb + 3 * n);
  for (; n < count; ++n) {
    rgb[3 * n] = r[n];
    rgb[3 * n + 1] = g[n];
    rgb[3 * n + 2] = b[n];
  }
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

HWY_EXPORT(LookPlanes);
HWY_EXPORT(SplitPixels);
HWY_EXPORT(JoinPixels);
HWY_EXPORT(GainPixels);

namespace {

bool IsDisabled(std::span<const std::string> disabled, std::string_view section) {
  return std::find(disabled.begin(), disabled.end(), section) != disabled.end();
}

bool IsUnitGain(const TVector3& g) { return g[0] == 0.0 || (g[0] == 1.0 && g[1] == 1.0 && g[2] == 1.0); }

inline void ColorStep(float sat, float vib, float& r, float& g, float& b) {
  const float l = Luminance(r, g, b);
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float s = mx > 1e-6f ? (mx - mn) / mx : 0.0f;
  const float k = std::max(1.0f + sat + vib * (1.0f - s), 0.0f);
  r = l + (r - l) * k;
  g = l + (g - l) * k;
  b = l + (b - l) * k;
}

inline float ChannelStep(const TLut& lut, float v, const TPerceptualLuts& pl) {
  return pl.From(LutLookup(lut, pl.To(std::max(v, 0.0f))));
}

inline void ToneStep(const TLut& lut, float& r, float& g, float& b, const TPerceptualLuts& pl) {
  const float l = Luminance(r, g, b);
  float y, k;
  if (l > 1e-6f) {
    y = pl.From(LutLookup(lut, pl.To(l)));
    k = std::min(y / l, 64.0f);
  } else {
    y = pl.From(lut[0]);
    k = 0.0f;
  }
  const float d = y - l * k;
  r = r * k + d;
  g = g * k + d;
  b = b * k + d;
}

void BuildToneLut(const TLookSettings& s, TLut& lut) {
  const double c = s.Contrast / 100.0, h = s.Highlights / 100.0, sh = s.Shadows / 100.0, w = s.Whites / 100.0,
               bl = s.Blacks / 100.0;
  // Perceptual 0.4614 is mid grey; the contrast S-curve pivots on it.
  const double gamma = std::log(0.5) / std::log(0.4614);
  double prev = 0.0;
  for (int i = 0; i <= LutSteps; ++i) {
    const double x = static_cast<double>(i) / LutSteps;
    double t = std::pow(x, gamma);
    t = t + c * 1.8 * t * (1.0 - t) * (2.0 * t - 1.0);
    // A strong S-curve overshoots at both ends; white stays white as black stays black.
    t = std::clamp(t, 0.0, 1.0);
    double y = std::pow(t, 1.0 / gamma);
    const double ix = 1.0 - x;
    y = y + bl * 0.15 * ix * ix * ix + w * 0.15 * x * x * x + sh * 3.05 * x * ix * ix * ix * ix +
        h * 3.05 * x * x * x * x * ix;
    y = std::clamp(y, 0.0, 1.6);
    // The table never falls, and NaN settings give a flat table rather than a poisoned one.
    if (i > 0 && !(y >= prev)) y = prev;
    if (!(y >= 0.0)) y = 0.0;
    prev = y;
    lut[static_cast<std::size_t>(i)] = static_cast<float>(y);
  }
}

void CurveLut(const TCurve& points, TLut& lut) { CurveToLut(points, std::span<float>(lut), LutSteps); }

void AppendLut(std::vector<float>& pool, const TLut& lut) { pool.insert(pool.end(), lut.begin(), lut.end()); }

}  // namespace

void ApplyToneLut(const TLut& lut, float& r, float& g, float& b) { ToneStep(lut, r, g, b, TPerceptualLuts{}); }

bool IsActiveCurve(const TCurve& points) { return points.size() >= 2 && !IsIdentityCurve(points); }

// ---- Reading ----

namespace {

// The look's settings plus the colour filter's sliders, which are folded into the gains once read;
// returning it as a TLookSettings leaves them behind.
struct TBaseReadout : TLookSettings {
  double FilterMired = 0.0;
  double FilterHue = 0.0;
  double FilterDensity = 0.0;
  double FilterNd = 0.0;
};

using TBaseField = TParamField<TBaseReadout, double>;
constexpr TBaseField kBaseFields[] = {
    {"temperature", &TBaseReadout::Temperature}, {"tint", &TBaseReadout::Tint},
    {"exposure", &TBaseReadout::Exposure},       {"contrast", &TBaseReadout::Contrast},
    {"highlights", &TBaseReadout::Highlights},   {"shadows", &TBaseReadout::Shadows},
    {"whites", &TBaseReadout::Whites},           {"blacks", &TBaseReadout::Blacks},
    {"vibrance", &TBaseReadout::Vibrance},       {"saturation", &TBaseReadout::Saturation},
    {"filterMired", &TBaseReadout::FilterMired}, {"filterHue", &TBaseReadout::FilterHue},
    {"filterDensity", &TBaseReadout::FilterDensity}, {"filterNd", &TBaseReadout::FilterNd},
    {"grainAmount", &TBaseReadout::GrainAmount}, {"grainSize", &TBaseReadout::GrainSize},
};
static_assert(MapsEveryRowOnce({kBaseParams}, kBaseFields));

constexpr const TEditKeyDef& kGradeBlend = EditKey("gradeBlend");
constexpr const TEditKeyDef& kGradeBalance = EditKey("gradeBalance");

}  // namespace

TLookSettings ReadLookSettings(const IEditState& state, std::string_view scope, std::span<const std::string> disabled,
                               const TWhiteBalanceInfo& info) {
  TBaseReadout s;
  if (!state) return s;
  const bool wbOn = !IsDisabled(disabled, "wb");

  // The absolute white balance, unless the photo's kind ignores it (its rows say a raster does).
  const std::string kelvinKey = ParamKey(kGlobalScope, kWbKelvinName);
  const std::string tintKey = ParamKey(kGlobalScope, kWbTintName);
  const TEditKind kind = EditKindOf(info);
  if (scope == kGlobalScope && wbOn && !EditKindIgnoresKey(kind, kelvinKey) && !EditKindIgnoresKey(kind, tintKey)) {
    const double k = std::clamp(state->Num(kelvinKey, info.ShotKelvin), WbKelvinMin, WbKelvinMax);
    const double t = std::clamp(state->Num(tintKey, info.ShotTint), WbTintMin, WbTintMax);
    if (std::fabs(k - info.ShotKelvin) > 1e-6 || std::fabs(t - info.ShotTint) > 1e-6)
      s.KelvinGain = WhiteBalanceGains(info, k, t);
  }

  if (!IsDisabled(disabled, "grading")) {
    for (TGradeZone z : kGradeZones) {
      TGradeWheel& w = s.Grade.Wheels[static_cast<std::size_t>(z)];
      w.Hue = KeyNum(state, scope, GradeKey(z, "Hue"));
      w.Sat = KeyNum(state, scope, GradeKey(z, "Sat"));
      w.Lum = KeyNum(state, scope, GradeKey(z, "Lum"));
    }
    s.Grade.Blend = KeyNum(state, scope, kGradeBlend);
    s.Grade.Balance = KeyNum(state, scope, kGradeBalance);
  }

  if (!IsDisabled(disabled, "mixer")) {
    for (int i = 0; i < MixerBandCount; ++i) {
      const auto band = static_cast<TMixerBand>(i);
      const auto k = static_cast<std::size_t>(i);
      s.Mixer.Hue[k] = KeyNum(state, scope, MixerKey(band, "Hue"));
      s.Mixer.Sat[k] = KeyNum(state, scope, MixerKey(band, "Sat"));
      s.Mixer.Lum[k] = KeyNum(state, scope, MixerKey(band, "Lum"));
    }
  }

  if (!IsDisabled(disabled, "curve"))
    for (int ch = 0; ch < CurveChannelCount; ++ch)
      s.Curves[static_cast<std::size_t>(ch)] = ReadCurve(state, scope, static_cast<TCurveChannel>(ch));

  for (const TBaseField& f : kBaseFields) {
    const TEditParamDef& def = *FindParamRow(kBaseParams, f.Name);
    if (IsDisabled(disabled, def.SectionId)) continue;
    s.*f.Member = KeyNum(state, scope, def.Name);
  }

  TVector3 filter;
  if (FilterGains(s.FilterMired, s.FilterHue, s.FilterDensity, filter)) {
    if (s.KelvinGain[0] == 0.0) s.KelvinGain = {1.0, 1.0, 1.0};
    for (int c = 0; c < 3; ++c) s.KelvinGain[static_cast<std::size_t>(c)] *= filter[static_cast<std::size_t>(c)];
  }
  s.Exposure -= s.FilterNd;
  return s;
}

bool IsIdentityLook(const TLookSettings& s) {
  for (double v : {s.Temperature, s.Tint, s.Exposure, s.Contrast, s.Highlights, s.Shadows, s.Whites, s.Blacks,
                   s.Vibrance, s.Saturation, s.GrainAmount})
    if (!(v == 0.0)) return false;
  for (const TCurve& c : s.Curves)
    if (IsActiveCurve(c)) return false;
  return IsNeutralMixer(s.Mixer) && IsNeutralGrade(s.Grade) && IsUnitGain(s.KelvinGain);
}

IDevelopLookRef CreateDevelopLook(const TLookSettings& settings) {
  if (IsIdentityLook(settings)) return nullptr;
  return std::make_shared<const TDevelopLook>(settings);
}

IDevelopLookRef ReadLocalLook(const IEditState& state, std::string_view maskScope,
                              std::span<const std::string> disabled) {
  return CreateDevelopLook(ReadLookSettings(state, maskScope, disabled, NeutralWhiteBalance()));
}

// ---- Building ----

TDevelopLook::TDevelopLook(const TLookSettings& s) {
  FGrain = s.GrainAmount > 0.0;
  FGrainAmp = static_cast<float>(s.GrainAmount / 100.0 * 0.22);
  FGrainCell = static_cast<float>(s.GrainSize / 100.0 * 3.0 + 1.0);

  const double t = s.Temperature / 100.0, n = s.Tint / 100.0;
  double g[3] = {std::exp2(0.45 * t), std::exp2(-0.3 * n), std::exp2(-0.45 * t)};
  if (s.KelvinGain[0] != 0.0)
    for (int c = 0; c < 3; ++c) g[c] *= s.KelvinGain[static_cast<std::size_t>(c)];
  // Normalised so that the white balance never changes the luminance of grey; only exposure does.
  const double y = LumR * g[0] + LumG * g[1] + LumB * g[2];
  const double e = std::exp2(s.Exposure);
  FGainR = static_cast<float>(g[0] / y * e);
  FGainG = static_cast<float>(g[1] / y * e);
  FGainB = static_cast<float>(g[2] / y * e);
  FGains = !(s.Temperature == 0.0 && s.Tint == 0.0 && s.Exposure == 0.0 && IsUnitGain(s.KelvinGain));

  FTone = s.Contrast != 0.0 || s.Highlights != 0.0 || s.Shadows != 0.0 || s.Whites != 0.0 || s.Blacks != 0.0;
  BuildToneLut(s, FLut);

  FSaturation = static_cast<float>(s.Saturation / 100.0);
  FVibrance = static_cast<float>(s.Vibrance / 100.0);
  FColor = s.Saturation != 0.0 || s.Vibrance != 0.0;

  const TCurve& luma = s.Curves[ccLuma];
  FLumaCurve = IsActiveCurve(luma);
  if (FLumaCurve) CurveLut(luma, FLumaLut);

  FChannelCurves = IsActiveCurve(s.Curves[ccRgb]) || IsActiveCurve(s.Curves[ccRed]) ||
                   IsActiveCurve(s.Curves[ccGreen]) || IsActiveCurve(s.Curves[ccBlue]);
  if (FChannelCurves) {
    // The RGB curve first, then the channel's own curve, folded into one table per channel.
    TLut rgb, own;
    CurveLut(s.Curves[ccRgb], rgb);
    const TCurveChannel own3[3] = {ccRed, ccGreen, ccBlue};
    for (int ch = 0; ch < 3; ++ch) {
      const TCurve& c = s.Curves[static_cast<std::size_t>(own3[ch])];
      CurveLut(IsActiveCurve(c) ? c : IdentityCurve(), own);
      TLut& out = FChannelLut[static_cast<std::size_t>(ch)];
      for (int i = 0; i <= LutSteps; ++i) {
        const double v = static_cast<double>(rgb[static_cast<std::size_t>(i)]) * LutSteps;
        const int k = std::clamp(static_cast<int>(v), 0, LutSteps - 1);
        const double lo = own[static_cast<std::size_t>(k)];
        const double hi = own[static_cast<std::size_t>(k) + 1];
        out[static_cast<std::size_t>(i)] = static_cast<float>(lo + (hi - lo) * (v - k));
      }
    }
  }

  FMixer = CreateMixerStage(s.Mixer);
  FGrade = CreateGradeStage(s.Grade);
  FMixerSettings = s.Mixer;
  FGradeSettings = s.Grade;
}

// ---- Per pixel and per row ----

void TDevelopLook::Process(float& r, float& g, float& b) const {
  const TPerceptualLuts pl;
  if (FGains) {
    r *= FGainR;
    g *= FGainG;
    b *= FGainB;
  }
  if (FTone) ToneStep(FLut, r, g, b, pl);
  if (FColor) ColorStep(FSaturation, FVibrance, r, g, b);
  if (FLumaCurve) ToneStep(FLumaLut, r, g, b, pl);
  if (FChannelCurves) {
    r = ChannelStep(FChannelLut[0], r, pl);
    g = ChannelStep(FChannelLut[1], g, pl);
    b = ChannelStep(FChannelLut[2], b, pl);
  }
  if (FMixer) FMixer->Process(r, g, b);
  if (FGrade) FGrade->Process(r, g, b);
}

void TDevelopLook::ProcessAt(float x, float y, float& r, float& g, float& b, float viewZoom) const {
  Process(r, g, b);
  if (FGrain) AddGrain(r, g, b, x, y, FGrainAmp, FGrainCell, viewZoom);
}

// One chunk of at most kChunk pixels; grain only with positions. The pixels are split into
// separate R, G and B runs once and stay so through every step; every step is the same arithmetic
// as in Process, so the values agree bit for bit.
void TDevelopLook::RowSteps(const float* xs, const float* ys, float* rgb, std::int64_t count, float viewZoom) const {
  // Gains alone run fastest in place; splitting the pixels pays off once any other step runs.
  const bool split = FTone || FColor || FLumaCurve || FChannelCurves || FMixer || FGrade || (xs && FGrain);
  if (!split) {
    if (FGains) HWY_DYNAMIC_DISPATCH(GainPixels)(rgb, count, FGainR, FGainG, FGainB);
    return;
  }
  alignas(64) float r[kChunkRoom], g[kChunkRoom], b[kChunkRoom];
  HWY_DYNAMIC_DISPATCH(SplitPixels)(rgb, count, r, g, b);
  if (FGains || FTone || FColor || FLumaCurve || FChannelCurves) {
    const TPerceptualLuts pl;
    const float toneBlack = FTone ? pl.From(FLut[0]) : 0.0f;
    const float lumaBlack = FLumaCurve ? pl.From(FLumaLut[0]) : 0.0f;
    const TLookPlanes w{FGains,      FTone,     FColor,    FLumaCurve, FChannelCurves, FGainR,
                        FGainG,      FGainB,    FSaturation, FVibrance, toneBlack,     lumaBlack,
                        &FLut,       &FLumaLut, &FChannelLut};
    HWY_DYNAMIC_DISPATCH(LookPlanes)(w, r, g, b, count);
  }
  if (FMixer) FMixer->ProcessPlanes(r, g, b, count);
  if (FGrade) FGrade->ProcessPlanes(r, g, b, count);
  if (xs && FGrain) AddGrainPlanes(xs, ys, r, g, b, count, FGrainAmp, FGrainCell, viewZoom);
  HWY_DYNAMIC_DISPATCH(JoinPixels)(r, g, b, count, rgb);
}

void TDevelopLook::ProcessRow(float* rgb, std::int64_t count) const {
  for (std::int64_t i = 0; i < count; i += kChunk) RowSteps(nullptr, nullptr, rgb + 3 * i, std::min(kChunk, count - i), 0.0f);
}

void TDevelopLook::ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count,
                                float viewZoom) const {
  for (std::int64_t i = 0; i < count; i += kChunk)
    RowSteps(xs + i, ys + i, rgb + 3 * i, std::min(kChunk, count - i), viewZoom);
}

// ---- GPU description ----

bool TDevelopLook::GpuAddLook(TGpuLookDesc& desc, std::int32_t& index) const {
  index = -1;
  // Offsets are 32-bit on the card.
  const std::size_t most = 5u * LutSize + GpuMixerBlockLength + GpuGradeBlockLength + GpuGrainBlockLength;
  if (desc.Luts.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - most ||
      desc.Looks.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    desc.Why = TGpuReason::grTooMuch;
    return false;
  }
  auto here = [&desc] { return static_cast<std::int32_t>(desc.Luts.size()); };
  TGpuLookCfg cfg;
  cfg.GainR = FGainR;
  cfg.GainG = FGainG;
  cfg.GainB = FGainB;
  cfg.Saturation = FSaturation;
  cfg.Vibrance = FVibrance;
  if (FGains) cfg.Flags |= GpuLookGains;
  if (FTone) {
    cfg.Flags |= GpuLookTone;
    cfg.ToneOffset = here();
    AppendLut(desc.Luts, FLut);
  }
  if (FColor) cfg.Flags |= GpuLookColor;
  if (FLumaCurve) {
    cfg.Flags |= GpuLookLumaCurve;
    cfg.LumaOffset = here();
    AppendLut(desc.Luts, FLumaLut);
  }
  if (FChannelCurves) {
    cfg.Flags |= GpuLookChannelCurves;
    cfg.ChannelOffset = here();
    for (const TLut& lut : FChannelLut) AppendLut(desc.Luts, lut);
  }
  if (FMixer) {
    cfg.Flags |= GpuLookMixer;
    cfg.MixerOffset = here();
    const TMixerPack p = PackMixerSettings(FMixerSettings);
    desc.Luts.insert(desc.Luts.end(), p.begin(), p.end());
  }
  if (FGrade) {
    cfg.Flags |= GpuLookGrading;
    cfg.GradeOffset = here();
    const TGradePack p = PackGradeSettings(FGradeSettings);
    desc.Luts.insert(desc.Luts.end(), p.begin(), p.end());
  }
  if (FGrain) {
    cfg.Flags |= GpuLookGrain;
    cfg.GrainOffset = here();
    desc.Luts.push_back(FGrainAmp);
    desc.Luts.push_back(FGrainCell);
  }
  index = static_cast<std::int32_t>(desc.Looks.size());
  desc.Looks.push_back(cfg);
  return true;
}

bool TDevelopLook::GpuDescribe(TGpuLookDesc& desc) const {
  ClearGpuLookDesc(desc);
  std::int32_t index = -1;
  if (!GpuAddLook(desc, index)) return false;
  desc.GlobalLook = index;
  return true;
}

}  // namespace orvid
#endif  // HWY_ONCE
