// Colour grading and the colour mixer. Their row kernels are written once over Highway's vectors
// and compiled for each target (core/UCpuLevels.h): this unit includes itself once a target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/UColorGrade.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "core/UVectorOps-inl.h"
#include "develop/UPerceptualWide-inl.h"

#ifndef ORVID_DEVELOP_COLOR_GRADE_SHARED
#define ORVID_DEVELOP_COLOR_GRADE_SHARED
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/UClamp.h"
#include "develop/UColorGrade.h"

namespace orvid {
namespace {

// Saturations (HSV on the perceptual sRGB scale) that steer the mixer, for the one-pixel step and
// the vector one alike: below kMixerMinSat a pixel is left alone; the hue and luminance shifts
// fade in from kMixerFadeLo and act fully from kMixerFadeHi.
constexpr double kMixerMinSat = 0.01;
constexpr double kMixerFadeLo = 0.02;
constexpr double kMixerFadeHi = 0.25;
constexpr double kMixerFadeSpan = kMixerFadeHi - kMixerFadeLo;

// The grading's values widened to double as the one-pixel step widens them.
struct TGradeWide {
  double lo0, lo1, hi0, hi1;
  double lum[GradeZoneCount];
  double tint[GradeZoneCount][3];
};

inline TGradeWide MakeGradeWide(float lo0, float lo1, float hi0, float hi1, const float (&lum)[GradeZoneCount],
                                const float (&tint)[GradeZoneCount][3]) {
  TGradeWide w{lo0, lo1, hi0, hi1, {}, {}};
  for (int z = 0; z < GradeZoneCount; ++z) {
    w.lum[z] = lum[z];
    for (int c = 0; c < 3; ++c) w.tint[z][c] = tint[z][c];
  }
  return w;
}

// Which terms of the grading a kernel computes, fixed when it is compiled: a term whose factors are
// all 0 adds zeros, which leave a sum that is not -0 as it is, and the sums start from a perceptual
// value, never -0. So the brightness shift, the midtones' tint and the global tint are left out
// where they are 0 (most gradings tint the shadows and highlights and brighten nothing).
enum : int { kGradeLum = 1, kGradeMidTint = 2, kGradeGlobalTint = 4, kGradeTermSets = 8 };

int GradeTerms(const TGradeWide& w) {
  int terms = 0;
  for (int z = 0; z < GradeZoneCount; ++z)
    if (w.lum[z] != 0.0) terms |= kGradeLum;
  constexpr int M = 1, G = 3;
  for (int c = 0; c < 3; ++c) {
    if (w.tint[M][c] != 0.0) terms |= kGradeMidTint;
    if (w.tint[G][c] != 0.0) terms |= kGradeGlobalTint;
  }
  return terms;
}

// The mixer's bands as the one-pixel step reads them: each band's start and end hue and its
// settings widened to double, and the matrices to linear sRGB and back.
struct TMixerWide {
  double start[MixerBandCount], end[MixerBandCount];
  double hue[MixerBandCount], sat[MixerBandCount], lum[MixerBandCount];
  TMatrix3 toSrgb, toWorking;
};

inline TMixerWide MakeMixerWide(const float (&hue)[MixerBandCount], const float (&sat)[MixerBandCount],
                                const float (&lum)[MixerBandCount]) {
  TMixerWide w{{}, {}, {}, {}, {}, WorkingToSrgb(), SrgbToWorking()};
  for (int i = 0; i < MixerBandCount; ++i) {
    w.start[i] = BandHue[static_cast<std::size_t>(i)];
    w.end[i] = i + 1 < MixerBandCount ? BandHue[static_cast<std::size_t>(i) + 1] : 360.0;
    w.hue[i] = hue[i];
    w.sat[i] = sat[i];
    w.lum[i] = lum[i];
  }
  return w;
}

// The mixer works on runs of at most this many pixels, in three passes with small loop bodies
// rather than one long chain per pixel, so that the processor overlaps neighbouring pixels' work.
constexpr std::int64_t kMixRun = 256;

}  // namespace
}  // namespace orvid
#endif  // ORVID_DEVELOP_COLOR_GRADE_SHARED

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace {

// The kernels take as many pixels a step as a vector of doubles holds: every step but the table
// reads is in double.
using DD = hn::ScalableTag<double>;
using DF = hn::Rebind<float, DD>;
using VD = hn::Vec<DD>;
using VF = hn::Vec<DF>;
// Whole float vectors, for the passes of table reads alone.
using DW = hn::ScalableTag<float>;
using VW = hn::Vec<DW>;

// f(d, n) at each vector of a run of `count` floats (a multiple of DF's lanes): whole vectors
// first, then vectors of DF.
template <class F>
HWY_INLINE void EachStep(std::int64_t count, const F& f) {
  const DW dw;
  const DF df;
  const std::int64_t wide = static_cast<std::int64_t>(hn::Lanes(dw));
  std::int64_t n = 0;
  // Two vectors a step: their chains of table reads run side by side.
  for (; n + 2 * wide <= count; n += 2 * wide) {
    f(dw, n);
    f(dw, n + wide);
  }
  for (; n + wide <= count; n += wide) f(dw, n);
  for (; n < count; n += static_cast<std::int64_t>(hn::Lanes(df))) f(df, n);
}

// max(c, 0) as std::max computes it: (c < 0) ? 0 : c (NaN stays).
template <class D>
HWY_INLINE hn::Vec<D> AtLeastZero(D d, hn::Vec<D> c) {
  return hn::IfThenElse(hn::Lt(c, hn::Zero(d)), hn::Zero(d), c);
}

// The grading's weights and sums of pixels given on the perceptual scale: lv their luminance, r, g,
// b their channels, which come back as the graded perceptual values (TGradeStage::Pixel lane by
// lane, before the decoding).
template <int Terms>
HWY_INLINE void GradeLanes(const TGradeWide& w, VF lvf, VF& r, VF& g, VF& b) {
  const DF df;
  const DD dd;
  const VD lv = hn::PromoteTo(dd, lvf);
  const VD one = hn::Set(dd, 1.0), zero = hn::Zero(dd);
  const VD lo0 = hn::Set(dd, w.lo0), lo1 = hn::Set(dd, w.lo1);
  const VD hi0 = hn::Set(dd, w.hi0), hi1 = hn::Set(dd, w.hi1);
  // Each division only where some lane needs it: the divisions are the slow part.
  const auto shNone = hn::Ge(lv, lo1), shAll = hn::Le(lv, lo0);
  VD sh = zero;
  if (!hn::AllTrue(dd, hn::Or(shNone, shAll)))
    sh = hn::Sub(one, SmoothStep01Lanes(dd, hn::Div(hn::Sub(lv, lo0), hn::Sub(lo1, lo0))));
  sh = hn::IfThenElse(shAll, one, hn::IfThenElse(shNone, zero, sh));
  const auto hiAll = hn::Ge(lv, hi1), hiNone = hn::Le(lv, hi0);
  VD hi = zero;
  if (!hn::AllTrue(dd, hn::Or(hiAll, hiNone))) hi = SmoothStep01Lanes(dd, hn::Div(hn::Sub(lv, hi0), hn::Sub(hi1, hi0)));
  hi = hn::IfThenElse(hiNone, zero, hn::IfThenElse(hiAll, one, hi));
  const VD sum = hn::Add(sh, hi);
  const auto over = hn::Gt(sum, one);
  constexpr bool withLum = (Terms & kGradeLum) != 0, withMid = (Terms & kGradeMidTint) != 0;
  VD mi = zero;
  if constexpr (withLum || withMid) mi = hn::IfThenElse(over, zero, hn::Sub(hn::Sub(one, sh), hi));
  if (!hn::AllFalse(dd, over)) {
    sh = hn::IfThenElse(over, hn::Div(sh, sum), sh);
    hi = hn::IfThenElse(over, hn::Div(hi, sum), hi);
  }
  constexpr int S = 0, M = 1, H = 2, G = 3;
  VD shift = zero;
  if constexpr (withLum)
    shift = hn::Add(hn::Add(hn::Add(hn::Mul(sh, hn::Set(dd, w.lum[S])), hn::Mul(mi, hn::Set(dd, w.lum[M]))),
                            hn::Mul(hi, hn::Set(dd, w.lum[H]))),
                    hn::Set(dd, w.lum[G]));
  VF* const channels[3] = {&r, &g, &b};
  for (int c = 0; c < 3; ++c) {
    VD v = hn::PromoteTo(dd, *channels[c]);
    if constexpr (withLum) v = hn::Add(v, shift);
    v = hn::Add(v, hn::Mul(sh, hn::Set(dd, w.tint[S][c])));
    if constexpr (withMid) v = hn::Add(v, hn::Mul(mi, hn::Set(dd, w.tint[M][c])));
    v = hn::Add(v, hn::Mul(hi, hn::Set(dd, w.tint[H][c])));
    if constexpr ((Terms & kGradeGlobalTint) != 0) v = hn::Add(v, hn::Set(dd, w.tint[G][c]));
    *channels[c] = DemoteToFloat(df, v);
  }
}

// The grading of runs of at most kMixRun pixels, a multiple of the lanes, in passes with small
// loop bodies (each pass's table reads of neighbouring vectors overlap): the pixels clamped below
// at 0 and their luminance encoded, the channels encoded, the sums, the decoding (a value at or
// below 0 decodes to 0, as the one-pixel step gives).
template <int Terms>
void GradeRun(const TGradeWide& w, float* r, float* g, float* b, std::int64_t count) {
  const DF df;
  const std::int64_t step = static_cast<std::int64_t>(hn::Lanes(df));
  const double* const encode = PerceptualEncodePairs();
  const double* const decode = PerceptualDecodePairs();
  HWY_ALIGN float lum[kMixRun];
  EachStep(count, [&](auto d, std::int64_t n) HWY_ATTR {
    const auto vr = AtLeastZero(d, hn::LoadU(d, r + n)), vg = AtLeastZero(d, hn::LoadU(d, g + n)),
               vb = AtLeastZero(d, hn::LoadU(d, b + n));
    hn::StoreU(vr, d, r + n);
    hn::StoreU(vg, d, g + n);
    hn::StoreU(vb, d, b + n);
    hn::Store(ToPerceptualLanes(d, encode, LuminanceLanes(d, vr, vg, vb)), d, lum + n);
  });
  float* const runs[3] = {r, g, b};
  for (float* run : runs)
    EachStep(count, [&](auto d, std::int64_t n) HWY_ATTR {
      hn::StoreU(ToPerceptualLanes(d, encode, hn::LoadU(d, run + n)), d, run + n);
    });
  for (std::int64_t n = 0; n < count; n += step) {
    VF vr = hn::LoadU(df, r + n), vg = hn::LoadU(df, g + n), vb = hn::LoadU(df, b + n);
    GradeLanes<Terms>(w, hn::Load(df, lum + n), vr, vg, vb);
    hn::StoreU(vr, df, r + n);
    hn::StoreU(vg, df, g + n);
    hn::StoreU(vb, df, b + n);
  }
  for (float* run : runs)
    EachStep(count, [&](auto d, std::int64_t n) HWY_ATTR {
      hn::StoreU(FromPerceptualLanes(d, decode, hn::LoadU(d, run + n)), d, run + n);
    });
}

template <int Terms>
void GradePlanesTerms(const TGradeWide& w, float* r, float* g, float* b, std::int64_t count) {
  for (std::int64_t i = 0; i < count; i += kMixRun)
    GradeRun<Terms>(w, r + i, g + i, b + i, std::min(kMixRun, count - i));
}

// run(r, g, b, n) over `count` interleaved pixels (a multiple of DF's lanes) split into runs of at
// most kMixRun, which are joined back afterwards.
template <class TRun>
void InRuns(float* rgb, std::int64_t count, const TRun& run) {
  const DF df;
  const std::int64_t step = static_cast<std::int64_t>(hn::Lanes(df));
  HWY_ALIGN float r[kMixRun], g[kMixRun], b[kMixRun];
  for (std::int64_t i = 0; i < count; i += kMixRun) {
    const std::int64_t n = std::min(kMixRun, count - i);
    float* const at = rgb + 3 * i;
    for (std::int64_t k = 0; k < n; k += step) {
      VF vr, vg, vb;
      hn::LoadInterleaved3(df, at + 3 * k, vr, vg, vb);
      hn::Store(vr, df, r + k);
      hn::Store(vg, df, g + k);
      hn::Store(vb, df, b + k);
    }
    run(r, g, b, n);
    for (std::int64_t k = 0; k < n; k += step)
      hn::StoreInterleaved3(hn::Load(df, r + k), hn::Load(df, g + k), hn::Load(df, b + k), df, at + 3 * k);
  }
}

template <int Terms>
void GradeRowTerms(const TGradeWide& w, float* rgb, std::int64_t count) {
  InRuns(rgb, count, [&](float* r, float* g, float* b, std::int64_t n) HWY_ATTR { GradeRun<Terms>(w, r, g, b, n); });
}

template <int... T>
constexpr auto GradePlanesKernels(std::integer_sequence<int, T...>) {
  return std::array{&GradePlanesTerms<T>...};
}
template <int... T>
constexpr auto GradeRowKernels(std::integer_sequence<int, T...>) {
  return std::array{&GradeRowTerms<T>...};
}

// Row i of a matrix times (r, g, b), in double, as the one-pixel step computes it.
HWY_INLINE VD MatRow(const TMatrix3& m, int i, VD r, VD g, VD b) {
  const DD dd;
  return hn::Add(hn::Add(hn::Mul(hn::Set(dd, m[i][0]), r), hn::Mul(hn::Set(dd, m[i][1]), g)),
                 hn::Mul(hn::Set(dd, m[i][2]), b));
}

// band[k] in each lane (k in 0 .. MixerBandCount - 1) of a table of the bands: the table read as
// whole vectors and each lane picked from them in the registers.
HWY_INLINE VD BandLanes(const double* HWY_RESTRICT band, hn::Vec<hn::RebindToSigned<DD>> k) {
  const DD dd;
  constexpr std::int64_t lanes = static_cast<std::int64_t>(hn::MaxLanes(DD()));
  if constexpr (HWY_HAVE_SCALABLE || MixerBandCount % lanes != 0) {
    return TableLanes(dd, band, k);
  } else {
    const hn::RebindToSigned<DD> di;
    const auto at = hn::IndicesFromVec(dd, hn::And(k, hn::Set(di, lanes - 1)));
    VD out = hn::TableLookupLanes(hn::LoadU(dd, band), at);
    for (std::int64_t j = lanes; j < MixerBandCount; j += lanes)
      out = hn::IfThenElse(hn::RebindMask(dd, hn::Gt(k, hn::Set(di, j - 1))),
                           hn::TableLookupLanes(hn::LoadU(dd, band + j), at), out);
    return out;
  }
}

// The mixer's HSV step of pixels given on the perceptual sRGB scale (never NaN, never -0, so
// Max and Min pick as std::max and std::min do); true when it changes any of them, whose new
// perceptual sRGB values come back in out and are marked in change (the others are left as 0).
HWY_INLINE bool MixHsvLanes(const TMixerWide& w, VD r, VD g, VD b, VD& out0, VD& out1, VD& out2, VD& change) {
  const DD dd;
  const hn::RebindToSigned<DD> di;
  const VD zero = hn::Zero(dd), one = hn::Set(dd, 1.0);
  out0 = out1 = out2 = change = zero;
  const VD mx = hn::Max(hn::Max(r, g), b);
  const VD mn = hn::Min(hn::Min(r, g), b);
  const VD d = hn::Sub(mx, mn);
  const VD s = hn::IfThenElse(hn::Le(mx, zero), zero, hn::Div(d, mx));
  const VD v = mx;
  // One division for the branch each lane takes: (g - b) / d, 2 + (b - r) / d or 4 + (r - g) / d.
  const auto isR = hn::Eq(mx, r), isG = hn::Eq(mx, g);
  const VD num = hn::IfThenElse(isR, hn::Sub(g, b), hn::IfThenElse(isG, hn::Sub(b, r), hn::Sub(r, g)));
  const VD quot = hn::Div(num, d);
  VD h = hn::IfThenElse(isR, quot,
                        hn::IfThenElse(isG, hn::Add(hn::Set(dd, 2.0), quot), hn::Add(hn::Set(dd, 4.0), quot)));
  h = hn::Mul(h, hn::Set(dd, 60.0));
  h = hn::IfThenElse(hn::Lt(h, zero), hn::Add(h, hn::Set(dd, 360.0)), h);
  h = hn::IfThenElse(hn::Le(d, hn::Set(dd, 1e-12)), zero, h);
  auto mixed = hn::Not(hn::Or(hn::Lt(s, hn::Set(dd, kMixerMinSat)), hn::Le(v, zero)));
  if (hn::AllFalse(dd, mixed)) return false;

  // The band: how many of the band centres above the first lie at or below the hue (each true
  // comparison is -1 as an integer).
  auto k = hn::Zero(di);
  for (int c = 1; c < MixerBandCount; ++c)
    k = hn::Sub(k, hn::BitCast(di, hn::VecFromMask(dd, hn::Le(hn::Set(dd, BandHue[static_cast<std::size_t>(c)]), h))));
  const auto k2 = hn::And(hn::Add(k, hn::Set(di, 1)), hn::Set(di, MixerBandCount - 1));
  const VD lo = BandLanes(w.start, k);
  const VD next = BandLanes(w.end, k);
  const VD t = SmoothStep01Lanes(dd, hn::Div(hn::Sub(h, lo), hn::Sub(next, lo)));
  const VD ot = hn::Sub(one, t);
  const VD dh = hn::Add(hn::Mul(ot, BandLanes(w.hue, k)), hn::Mul(t, BandLanes(w.hue, k2)));
  const VD ds = hn::Add(hn::Mul(ot, BandLanes(w.sat, k)), hn::Mul(t, BandLanes(w.sat, k2)));
  const VD dl = hn::Add(hn::Mul(ot, BandLanes(w.lum, k)), hn::Mul(t, BandLanes(w.lum, k2)));
  const auto none = hn::And(hn::And(hn::Eq(dh, zero), hn::Eq(ds, zero)), hn::Eq(dl, zero));
  mixed = hn::AndNot(none, mixed);
  if (hn::AllFalse(dd, mixed)) return false;

  const auto full = hn::Ge(s, hn::Set(dd, kMixerFadeHi));
  const auto faint = hn::Le(s, hn::Set(dd, kMixerFadeLo));
  // The ramp only where a lane is on it: the division is the slow part.
  VD fade = one;
  if (!hn::AllTrue(dd, hn::Or(full, faint)))
    fade = hn::IfThenElse(
        full, one, SmoothStep01Lanes(dd, hn::Div(hn::Sub(s, hn::Set(dd, kMixerFadeLo)), hn::Set(dd, kMixerFadeSpan))));
  fade = hn::IfThenElse(faint, zero, fade);
  const VD h2 = hn::Add(h, hn::Mul(dh, fade));
  const VD sRaw = hn::Mul(s, hn::Add(one, ds));
  // std::clamp(x, 0, 1): (x < 0) ? 0 : (1 < x) ? 1 : x.
  const VD s2 = hn::IfThenElse(hn::Lt(sRaw, zero), zero, hn::IfThenElse(hn::Lt(one, sRaw), one, sRaw));
  const VD v2 = hn::Mul(v, hn::Add(one, hn::Mul(dl, fade)));

  // HsvToRgb. h2 - 360 floor(h2 / 360) is h2 itself when every lane lies strictly inside (0, 360).
  const VD c360 = hn::Set(dd, 360.0);
  VD hh = h2;
  if (!hn::AllTrue(dd, hn::And(hn::Gt(h2, zero), hn::Lt(h2, c360))))
    hh = hn::Sub(h2, hn::Mul(c360, hn::Floor(hn::Div(h2, c360))));
  hh = hn::IfThenElseZero(hn::And(hn::Ge(hh, zero), hn::Le(hh, c360)), hh);
  hh = hn::Div(hh, hn::Set(dd, 60.0));
  // The sector, hh truncated (0 .. 6).
  const VD id = hn::Trunc(hh);
  const VD f = hn::Sub(hh, id);
  const VD p = hn::Mul(v2, hn::Sub(one, s2));
  const VD q = hn::Mul(v2, hn::Sub(one, hn::Mul(s2, f)));
  const VD tt = hn::Mul(v2, hn::Sub(one, hn::Mul(s2, hn::Sub(one, f))));
  const VD sec = hn::IfThenElse(hn::Eq(id, hn::Set(dd, 6.0)), zero, id);
  const auto is0 = hn::Eq(sec, zero), is1 = hn::Eq(sec, one), is2 = hn::Eq(sec, hn::Set(dd, 2.0)),
             is3 = hn::Eq(sec, hn::Set(dd, 3.0)), is4 = hn::Eq(sec, hn::Set(dd, 4.0));
  // Sectors 0..5: r = v q p p t v, g = t v v q p p, b = p p t v v q.
  out0 = hn::IfThenElse(is4, tt, hn::IfThenElse(is3, p, hn::IfThenElse(is2, p, hn::IfThenElse(is1, q, v2))));
  out1 = hn::IfThenElse(
      is4, p, hn::IfThenElse(is3, q, hn::IfThenElse(is2, v2, hn::IfThenElse(is1, v2, hn::IfThenElse(is0, tt, p)))));
  out2 = hn::IfThenElse(
      is4, v2, hn::IfThenElse(is3, v2, hn::IfThenElse(is2, tt, hn::IfThenElse(is1, p, hn::IfThenElse(is0, p, q)))));
  change = hn::IfThenElseZero(mixed, one);
  return true;
}

// The mixer over a run of at most kMixRun pixels held as separate R, G and B runs; the first
// count / lanes * lanes of them.
void MixerRun(const TMixerWide& w, float* r, float* g, float* b, std::int64_t count) {
  const DF df;
  const DD dd;
  const std::int64_t step = static_cast<std::int64_t>(hn::Lanes(df));
  HWY_ALIGN float pc[3][kMixRun], hsv[3][kMixRun], change[kMixRun];
  const double* const encode = PerceptualEncodePairs();
  const double* const decode = PerceptualDecodePairs();
  const std::int64_t end = count / step * step;
  // The pixels as perceptual sRGB: linear sRGB, clamped below at 0.
  for (std::int64_t n = 0; n < end; n += step) {
    const VD vr = hn::PromoteTo(dd, hn::LoadU(df, r + n)), vg = hn::PromoteTo(dd, hn::LoadU(df, g + n)),
             vb = hn::PromoteTo(dd, hn::LoadU(df, b + n));
    for (int i = 0; i < 3; ++i)
      hn::Store(ToPerceptualLanes(df, encode, DemoteToFloat(df, AtLeastZero(dd, MatRow(w.toSrgb, i, vr, vg, vb)))), df,
                pc[i] + n);
  }
  // The HSV step.
  bool any = false;
  for (std::int64_t n = 0; n < end; n += step) {
    VD out0, out1, out2, ch;
    any = MixHsvLanes(w, hn::PromoteTo(dd, hn::Load(df, pc[0] + n)), hn::PromoteTo(dd, hn::Load(df, pc[1] + n)),
                      hn::PromoteTo(dd, hn::Load(df, pc[2] + n)), out0, out1, out2, ch) ||
          any;
    hn::Store(DemoteToFloat(df, out0), df, hsv[0] + n);
    hn::Store(DemoteToFloat(df, out1), df, hsv[1] + n);
    hn::Store(DemoteToFloat(df, out2), df, hsv[2] + n);
    hn::Store(DemoteToFloat(df, ch), df, change + n);
  }
  if (!any) return;
  // Back to the working space where the mixer changed a pixel.
  float* const runs[3] = {r, g, b};
  for (std::int64_t n = 0; n < end; n += step) {
    const auto mixed = hn::Ne(hn::Load(df, change + n), hn::Zero(df));
    if (hn::AllFalse(df, mixed)) continue;
    const VD lr = hn::PromoteTo(dd, FromPerceptualLanes(df, decode, hn::Load(df, hsv[0] + n)));
    const VD lg = hn::PromoteTo(dd, FromPerceptualLanes(df, decode, hn::Load(df, hsv[1] + n)));
    const VD lb = hn::PromoteTo(dd, FromPerceptualLanes(df, decode, hn::Load(df, hsv[2] + n)));
    for (int i = 0; i < 3; ++i) {
      float* const dst = runs[i] + n;
      const VF mixedValue = DemoteToFloat(df, MatRow(w.toWorking, i, lr, lg, lb));
      hn::StoreU(hn::IfThenElse(mixed, mixedValue, hn::LoadU(df, dst)), df, dst);
    }
  }
}

}  // namespace

// The grading of the first count / lanes * lanes pixels of the runs (lanes of a double vector);
// the number done.
std::int64_t GradePlanesLanes(const TGradeWide& w, float* r, float* g, float* b, std::int64_t count) {
  static constexpr auto kernels = GradePlanesKernels(std::make_integer_sequence<int, kGradeTermSets>{});
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(DF()));
  const std::int64_t done = count / lanes * lanes;
  kernels[static_cast<std::size_t>(GradeTerms(w))](w, r, g, b, done);
  return done;
}

// The same of interleaved pixels.
std::int64_t GradeRowLanes(const TGradeWide& w, float* rgb, std::int64_t count) {
  static constexpr auto kernels = GradeRowKernels(std::make_integer_sequence<int, kGradeTermSets>{});
  const std::int64_t lanes = static_cast<std::int64_t>(hn::Lanes(DF()));
  const std::int64_t done = count / lanes * lanes;
  kernels[static_cast<std::size_t>(GradeTerms(w))](w, rgb, done);
  return done;
}

// The mixer of the first count / lanes * lanes pixels of the runs; the number done.
std::int64_t MixerPlanesLanes(const TMixerWide& w, float* r, float* g, float* b, std::int64_t count) {
  for (std::int64_t i = 0; i < count; i += kMixRun) MixerRun(w, r + i, g + i, b + i, std::min(kMixRun, count - i));
  const std::int64_t step = static_cast<std::int64_t>(hn::Lanes(DF()));
  const std::int64_t last = count % kMixRun;
  return count - last + last / step * step;
}

// The same of interleaved pixels, split into runs and joined back.
std::int64_t MixerRowLanes(const TMixerWide& w, float* rgb, std::int64_t count) {
  const std::int64_t step = static_cast<std::int64_t>(hn::Lanes(DF()));
  const std::int64_t end = count / step * step;
  InRuns(rgb, end, [&](float* r, float* g, float* b, std::int64_t n) HWY_ATTR { MixerRun(w, r, g, b, n); });
  return end;
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

HWY_EXPORT(GradePlanesLanes);
HWY_EXPORT(GradeRowLanes);
HWY_EXPORT(MixerPlanesLanes);
HWY_EXPORT(MixerRowLanes);

namespace {

constexpr std::array<std::string_view, GradeZoneCount> kZoneNames = {"Shadows", "Midtones", "Highlights", "Global"};
constexpr std::array<std::string_view, GradeZoneCount> kZoneLowerNames = {"shadows", "midtones", "highlights",
                                                                          "global"};
constexpr std::array<std::string_view, MixerBandCount> kBandNames = {"Red",  "Orange", "Yellow", "Green",
                                                                     "Aqua", "Blue",   "Purple", "Magenta"};


// A working-space pixel in linear sRGB, clamped below at 0, on the perceptual scale.
inline std::array<float, 3> PerceptualSrgb(float r, float g, float b, const TMatrix3& toSrgb,
                                           const TPerceptualLuts& pl) {
  std::array<float, 3> out;
  for (int i = 0; i < 3; ++i) {
    const double v = toSrgb[i][0] * r + toSrgb[i][1] * g + toSrgb[i][2] * b;
    out[i] = pl.To(static_cast<float>(std::max(v, 0.0)));
  }
  return out;
}

inline TVector3 HsvToRgbInline(double h, double s, double v) {
  h = h - 360.0 * std::floor(h / 360.0);
  // Not finite, or too large for the reduction to land in range.
  if (!(h >= 0.0 && h <= 360.0)) h = 0.0;
  h /= 60.0;
  const int i = static_cast<int>(h);
  const double f = h - i;
  const double p = v * (1.0 - s);
  const double q = v * (1.0 - s * f);
  const double t = v * (1.0 - s * (1.0 - f));
  // A tiny negative hue reduces to exactly 360, sector 6, which is sector 0 (red), not magenta.
  switch (i % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

}  // namespace

std::string_view GradeZoneName(TGradeZone zone) { return kZoneNames[static_cast<std::size_t>(zone)]; }
std::string_view GradeZoneLowerName(TGradeZone zone) { return kZoneLowerNames[static_cast<std::size_t>(zone)]; }
std::string_view MixerBandName(TMixerBand band) { return kBandNames[static_cast<std::size_t>(band)]; }

std::string GradeKey(TGradeZone zone, std::string_view component) {
  std::string key = "grade";
  key += GradeZoneName(zone);
  key += component;
  return key;
}

std::string MixerKey(TMixerBand band, std::string_view component) {
  std::string key = "mix";
  key += MixerBandName(band);
  key += component;
  return key;
}

// ---- Colour helpers ----

THsv RgbToHsv(double r, double g, double b) {
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  THsv out;
  out.V = mx;
  out.S = mx <= 0.0 ? 0.0 : (mx - mn) / mx;
  const double d = mx - mn;
  if (d <= 1e-12) return out;
  double h;
  if (mx == r)
    h = (g - b) / d;
  else if (mx == g)
    h = 2.0 + (b - r) / d;
  else
    h = 4.0 + (r - g) / d;
  h *= 60.0;
  if (h < 0.0) h += 360.0;
  out.H = h;
  return out;
}

TVector3 HsvToRgb(double h, double s, double v) { return HsvToRgbInline(h, s, v); }

THueSat PixelHueSat(float r, float g, float b) {
  const std::array<float, 3> p = PerceptualSrgb(r, g, b, WorkingToSrgb(), TPerceptualLuts{});
  const THsv hsv = RgbToHsv(p[0], p[1], p[2]);
  return {hsv.H, hsv.S};
}

TVector3 HueSatToRgb(double hue, double sat) { return HsvToRgb(hue, Clamp(sat, 0.0, 100.0) / 100.0, 1.0); }

TVector3 GradeTint(double hue, double sat) {
  const TVector3 c = HsvToRgb(hue, 1.0, 1.0);
  const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  const double k = Clamp(sat, 0.0, 100.0) / 100.0 * 0.16;
  return MatApply(SrgbToWorking(), TVector3{(c[0] - y) * k, (c[1] - y) * k, (c[2] - y) * k});
}

// ---- Colour grading ----

bool IsNeutralGrade(const TGradeSettings& settings) {
  for (const TGradeWheel& w : settings.Wheels)
    if (w.Sat != 0.0 || w.Lum != 0.0) return false;
  return true;
}

TGradePack PackGradeSettings(const TGradeSettings& settings) {
  const double a = Clamp(settings.Balance, -100.0, 100.0) * -0.25 / 100.0;
  const double w = Clamp(settings.Blend, 0.0, 100.0) * 0.3 / 100.0 + 0.04;
  TGradePack p{};
  p[0] = static_cast<float>(0.3 + a - w);
  p[1] = static_cast<float>(0.3 + a + w);
  p[2] = static_cast<float>(0.7 + a - w);
  p[3] = static_cast<float>(0.7 + a + w);
  for (int z = 0; z < GradeZoneCount; ++z) {
    const TGradeWheel& wheel = settings.Wheels[static_cast<std::size_t>(z)];
    p[static_cast<std::size_t>(4 + z)] = static_cast<float>(Clamp(wheel.Lum, -100.0, 100.0) / 100.0 * 0.22);
    const TVector3 tint = GradeTint(wheel.Hue, wheel.Sat);
    for (int c = 0; c < 3; ++c) p[static_cast<std::size_t>(8 + 3 * z + c)] = static_cast<float>(tint[c]);
  }
  return p;
}

TGradeStage::TGradeStage(const TGradeSettings& settings) {
  const TGradePack p = PackGradeSettings(settings);
  FLo0 = p[0];
  FLo1 = p[1];
  FHi0 = p[2];
  FHi1 = p[3];
  for (int z = 0; z < GradeZoneCount; ++z) {
    FLum[z] = p[static_cast<std::size_t>(4 + z)];
    for (int c = 0; c < 3; ++c) FTint[z][c] = p[static_cast<std::size_t>(8 + 3 * z + c)];
  }
}

inline void TGradeStage::Pixel(float& r, float& g, float& b, const TPerceptualLuts& pl) const {
  float ch[3] = {std::max(r, 0.0f), std::max(g, 0.0f), std::max(b, 0.0f)};
  const double lv = pl.To(Luminance(ch[0], ch[1], ch[2]));
  double sh;
  if (lv <= FLo0)
    sh = 1.0;
  else if (lv >= FLo1)
    sh = 0.0;
  else
    sh = 1.0 - SmoothStep01((lv - FLo0) / (static_cast<double>(FLo1) - FLo0));
  double hi;
  if (lv <= FHi0)
    hi = 0.0;
  else if (lv >= FHi1)
    hi = 1.0;
  else
    hi = SmoothStep01((lv - FHi0) / (static_cast<double>(FHi1) - FHi0));
  double mi;
  if (sh + hi > 1.0) {
    const double sum = sh + hi;
    sh /= sum;
    hi /= sum;
    mi = 0.0;
  } else {
    mi = 1.0 - sh - hi;
  }
  const int S = static_cast<int>(TGradeZone::gzShadows), M = static_cast<int>(TGradeZone::gzMidtones),
            H = static_cast<int>(TGradeZone::gzHighlights), G = static_cast<int>(TGradeZone::gzGlobal);
  const double shift = sh * FLum[S] + mi * FLum[M] + hi * FLum[H] + FLum[G];
  for (int c = 0; c < 3; ++c) {
    const double e = pl.To(ch[c]) + shift + sh * FTint[S][c] + mi * FTint[M][c] + hi * FTint[H][c] + FTint[G][c];
    ch[c] = e <= 0.0 ? 0.0f : pl.From(static_cast<float>(e));
  }
  r = ch[0];
  g = ch[1];
  b = ch[2];
}

void TGradeStage::Process(float& r, float& g, float& b) const { Pixel(r, g, b, TPerceptualLuts{}); }

void TGradeStage::ProcessRow(float* rgb, std::int64_t count) const {
  const TPerceptualLuts pl;
  std::int64_t done =
      HWY_DYNAMIC_DISPATCH(GradeRowLanes)(MakeGradeWide(FLo0, FLo1, FHi0, FHi1, FLum, FTint), rgb, count);
  for (rgb += 3 * done; done < count; ++done, rgb += 3) Pixel(rgb[0], rgb[1], rgb[2], pl);
}

void TGradeStage::ProcessPlanes(float* r, float* g, float* b, std::int64_t count) const {
  const TPerceptualLuts pl;
  std::int64_t done =
      HWY_DYNAMIC_DISPATCH(GradePlanesLanes)(MakeGradeWide(FLo0, FLo1, FHi0, FHi1, FLum, FTint), r, g, b, count);
  for (; done < count; ++done) Pixel(r[done], g[done], b[done], pl);
}

IColorStageRef CreateGradeStage(const TGradeSettings& settings) {
  if (IsNeutralGrade(settings)) return nullptr;
  return std::make_shared<const TGradeStage>(settings);
}

// ---- Colour mixer ----

bool IsNeutralMixer(const TMixerSettings& settings) {
  for (int i = 0; i < MixerBandCount; ++i)
    if (settings.Hue[static_cast<std::size_t>(i)] != 0.0 || settings.Sat[static_cast<std::size_t>(i)] != 0.0 ||
        settings.Lum[static_cast<std::size_t>(i)] != 0.0)
      return false;
  return true;
}

TMixerPack PackMixerSettings(const TMixerSettings& settings) {
  TMixerPack p{};
  for (std::size_t i = 0; i < MixerBandCount; ++i) {
    p[3 * i] = static_cast<float>(Clamp(settings.Hue[i], -100.0, 100.0) / 100.0 * 30.0);
    p[3 * i + 1] = static_cast<float>(Clamp(settings.Sat[i], -100.0, 100.0) / 100.0);
    p[3 * i + 2] = static_cast<float>(Clamp(settings.Lum[i], -100.0, 100.0) / 100.0 * 0.6);
  }
  return p;
}

TMixerStage::TMixerStage(const TMixerSettings& settings) {
  const TMixerPack p = PackMixerSettings(settings);
  for (std::size_t i = 0; i < MixerBandCount; ++i) {
    FHue[i] = p[3 * i];
    FSat[i] = p[3 * i + 1];
    FLum[i] = p[3 * i + 2];
  }
}

inline void TMixerStage::Pixel(float& r, float& g, float& b, const TMatrix3& toSrgb, const TMatrix3& toWorking,
                               const TPerceptualLuts& pl) const {
  const std::array<float, 3> pc = PerceptualSrgb(r, g, b, toSrgb, pl);
  THsv hsv = RgbToHsv(pc[0], pc[1], pc[2]);
  if (hsv.S < kMixerMinSat || hsv.V <= 0.0) return;

  int k = MixerBandCount - 1;
  while (k > 0 && BandHue[static_cast<std::size_t>(k)] > hsv.H) --k;
  const int k2 = (k + 1) % MixerBandCount;
  const double lo = BandHue[static_cast<std::size_t>(k)];
  const double next = k == MixerBandCount - 1 ? 360.0 : BandHue[static_cast<std::size_t>(k + 1)];
  const double t = SmoothStep01((hsv.H - lo) / (next - lo));
  const double dh = (1.0 - t) * FHue[k] + t * FHue[k2];
  const double ds = (1.0 - t) * FSat[k] + t * FSat[k2];
  const double dl = (1.0 - t) * FLum[k] + t * FLum[k2];
  if (dh == 0.0 && ds == 0.0 && dl == 0.0) return;

  double fade;
  if (hsv.S <= kMixerFadeLo)
    fade = 0.0;
  else if (hsv.S >= kMixerFadeHi)
    fade = 1.0;
  else
    fade = SmoothStep01((hsv.S - kMixerFadeLo) / kMixerFadeSpan);
  const double h = hsv.H + dh * fade;
  const double s = std::clamp(hsv.S * (1.0 + ds), 0.0, 1.0);
  const double v = hsv.V * (1.0 + dl * fade);

  const TVector3 c = HsvToRgbInline(h, s, v);
  const double lr = pl.From(static_cast<float>(c[0]));
  const double lg = pl.From(static_cast<float>(c[1]));
  const double lb = pl.From(static_cast<float>(c[2]));
  r = static_cast<float>(toWorking[0][0] * lr + toWorking[0][1] * lg + toWorking[0][2] * lb);
  g = static_cast<float>(toWorking[1][0] * lr + toWorking[1][1] * lg + toWorking[1][2] * lb);
  b = static_cast<float>(toWorking[2][0] * lr + toWorking[2][1] * lg + toWorking[2][2] * lb);
}

void TMixerStage::Process(float& r, float& g, float& b) const {
  Pixel(r, g, b, WorkingToSrgb(), SrgbToWorking(), TPerceptualLuts{});
}

void TMixerStage::ProcessRow(float* rgb, std::int64_t count) const {
  const TMatrix3& toSrgb = WorkingToSrgb();
  const TMatrix3& toWorking = SrgbToWorking();
  const TPerceptualLuts pl;
  std::int64_t done = HWY_DYNAMIC_DISPATCH(MixerRowLanes)(MakeMixerWide(FHue, FSat, FLum), rgb, count);
  for (rgb += 3 * done; done < count; ++done, rgb += 3) Pixel(rgb[0], rgb[1], rgb[2], toSrgb, toWorking, pl);
}

void TMixerStage::ProcessPlanes(float* r, float* g, float* b, std::int64_t count) const {
  const TMatrix3& toSrgb = WorkingToSrgb();
  const TMatrix3& toWorking = SrgbToWorking();
  const TPerceptualLuts pl;
  std::int64_t done = HWY_DYNAMIC_DISPATCH(MixerPlanesLanes)(MakeMixerWide(FHue, FSat, FLum), r, g, b, count);
  for (; done < count; ++done) Pixel(r[done], g[done], b[done], toSrgb, toWorking, pl);
}

IColorStageRef CreateMixerStage(const TMixerSettings& settings) {
  if (IsNeutralMixer(settings)) return nullptr;
  return std::make_shared<const TMixerStage>(settings);
}

}  // namespace orvid
#endif  // HWY_ONCE
