#include "develop/UColorGrade.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/UClamp.h"
#include "develop/UPerceptualWide.h"

namespace orvid {
namespace {

constexpr std::array<std::string_view, GradeZoneCount> kZoneNames = {"Shadows", "Midtones", "Highlights", "Global"};
constexpr std::array<std::string_view, GradeZoneCount> kZoneLowerNames = {"shadows", "midtones", "highlights",
                                                                          "global"};
constexpr std::array<std::string_view, MixerBandCount> kBandNames = {"Red",  "Orange", "Yellow", "Green",
                                                                     "Aqua", "Blue",   "Purple", "Magenta"};

// Saturations (HSV on the perceptual sRGB scale) that steer the mixer, for the one-pixel step and
// the wide one alike: below kMixerMinSat a pixel is left alone; the hue and luminance shifts fade
// in from kMixerFadeLo and act fully from kMixerFadeHi.
constexpr double kMixerMinSat = 0.01;
constexpr double kMixerFadeLo = 0.02;
constexpr double kMixerFadeHi = 0.25;
constexpr double kMixerFadeSpan = kMixerFadeHi - kMixerFadeLo;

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


#if defined(ORVID_HAS_X86_LEVELS)
using namespace wide;

// The grading step, eight pixels at a time where the processor allows, bit for bit as
// TGradeStage's one-pixel step: the stage's values widened to double as that step widens them.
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

// Four pixels: lv their perceptual luminance, pc their perceptual channels; the new perceptual
// channels come back in e.
template <int Terms>
ORVID_AVX2 inline void Grade4(const TGradeWide& w, __m128 lv4, const __m128 pc[3], __m128 e[3]) {
  const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
  const __m256d lv = _mm256_cvtps_pd(lv4);
  const __m256d lo0 = _mm256_set1_pd(w.lo0), lo1 = _mm256_set1_pd(w.lo1);
  const __m256d hi0 = _mm256_set1_pd(w.hi0), hi1 = _mm256_set1_pd(w.hi1);
  // Each division only where some lane needs it: the divisions are the slow part.
  const __m256d shNone = _mm256_cmp_pd(lv, lo1, _CMP_GE_OQ), shAll = _mm256_cmp_pd(lv, lo0, _CMP_LE_OQ);
  __m256d sh = zero;
  if (_mm256_movemask_pd(_mm256_or_pd(shNone, shAll)) != 0xF)
    sh = _mm256_sub_pd(one, SmoothStep01x4(_mm256_div_pd(_mm256_sub_pd(lv, lo0), _mm256_sub_pd(lo1, lo0))));
  sh = _mm256_blendv_pd(sh, zero, shNone);
  sh = _mm256_blendv_pd(sh, one, shAll);
  const __m256d hiAll = _mm256_cmp_pd(lv, hi1, _CMP_GE_OQ), hiNone = _mm256_cmp_pd(lv, hi0, _CMP_LE_OQ);
  __m256d hi = zero;
  if (_mm256_movemask_pd(_mm256_or_pd(hiAll, hiNone)) != 0xF)
    hi = SmoothStep01x4(_mm256_div_pd(_mm256_sub_pd(lv, hi0), _mm256_sub_pd(hi1, hi0)));
  hi = _mm256_blendv_pd(hi, one, hiAll);
  hi = _mm256_blendv_pd(hi, zero, hiNone);
  const __m256d sum = _mm256_add_pd(sh, hi);
  const __m256d over = _mm256_cmp_pd(sum, one, _CMP_GT_OQ);
  constexpr bool withLum = (Terms & kGradeLum) != 0, withMid = (Terms & kGradeMidTint) != 0;
  __m256d mi = zero;
  if constexpr (withLum || withMid) mi = _mm256_blendv_pd(_mm256_sub_pd(_mm256_sub_pd(one, sh), hi), zero, over);
  if (_mm256_movemask_pd(over) != 0) {
    sh = _mm256_blendv_pd(sh, _mm256_div_pd(sh, sum), over);
    hi = _mm256_blendv_pd(hi, _mm256_div_pd(hi, sum), over);
  }
  constexpr int S = 0, M = 1, H = 2, G = 3;
  __m256d shift = zero;
  if constexpr (withLum)
    shift = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(sh, _mm256_set1_pd(w.lum[S])), _mm256_mul_pd(mi, _mm256_set1_pd(w.lum[M]))),
                      _mm256_mul_pd(hi, _mm256_set1_pd(w.lum[H]))),
        _mm256_set1_pd(w.lum[G]));
  for (int c = 0; c < 3; ++c) {
    __m256d v = _mm256_cvtps_pd(pc[c]);
    if constexpr (withLum) v = _mm256_add_pd(v, shift);
    v = _mm256_add_pd(v, _mm256_mul_pd(sh, _mm256_set1_pd(w.tint[S][c])));
    if constexpr (withMid) v = _mm256_add_pd(v, _mm256_mul_pd(mi, _mm256_set1_pd(w.tint[M][c])));
    v = _mm256_add_pd(v, _mm256_mul_pd(hi, _mm256_set1_pd(w.tint[H][c])));
    if constexpr ((Terms & kGradeGlobalTint) != 0) v = _mm256_add_pd(v, _mm256_set1_pd(w.tint[G][c]));
    e[c] = _mm256_cvtpd_ps(v);
  }
}

// The grading of N groups of eight pixels held in registers (channel c of group j in ch[3 j + c]),
// their table lookups taken together.
template <int Terms, int N>
ORVID_AVX2 inline void GradeN(const TGradeWide& w, const TPerceptualLuts& pl, __m256 (&ch)[3 * N]) {
  const __m256 zero = _mm256_setzero_ps();
  // max(c, 0) as std::max computes it: (c < 0) ? 0 : c.
  for (int c = 0; c < 3 * N; ++c) ch[c] = _mm256_max_ps(zero, ch[c]);
  // The luminance and the three channels of each group on the perceptual scale.
  __m256 p[4 * N];
  for (int j = 0; j < N; ++j) {
    p[4 * j] = Luminance8(ch[3 * j], ch[3 * j + 1], ch[3 * j + 2]);
    for (int c = 0; c < 3; ++c) p[4 * j + 1 + c] = ch[3 * j + c];
  }
  ToPerceptualN<4 * N>(pl.EncodePairs, p);
  for (int j = 0; j < N; ++j) {
    const __m256 lv = p[4 * j];
    __m128 lo[3], hi[3], eLo[3], eHi[3];
    for (int c = 0; c < 3; ++c) {
      lo[c] = _mm256_castps256_ps128(p[4 * j + 1 + c]);
      hi[c] = _mm256_extractf128_ps(p[4 * j + 1 + c], 1);
    }
    Grade4<Terms>(w, _mm256_castps256_ps128(lv), lo, eLo);
    Grade4<Terms>(w, _mm256_extractf128_ps(lv, 1), hi, eHi);
    for (int c = 0; c < 3; ++c) ch[3 * j + c] = _mm256_insertf128_ps(_mm256_castps128_ps256(eLo[c]), eHi[c], 1);
  }
  // A value at or below 0 decodes to 0, as the one-pixel step gives.
  FromPerceptualN<3 * N>(pl.DecodePairs, ch);
}

template <int Terms>
ORVID_AVX2 void GradeRowTerms(const TGradeWide& w, float* rgb, std::int64_t count, const TPerceptualLuts& pl) {
  for (std::int64_t n = 0; n + 8 <= count; n += 8, rgb += 24) {
    __m256 ch[3];
    Load8(rgb, ch[0], ch[1], ch[2]);
    GradeN<Terms, 1>(w, pl, ch);
    Store8(rgb, ch[0], ch[1], ch[2]);
  }
}

// N groups of eight from the runs at r, g, b.
template <int Terms, int N>
ORVID_AVX2 inline void GradePlanesGroup(const TGradeWide& w, const TPerceptualLuts& pl, float* r, float* g, float* b) {
  float* const runs[3] = {r, g, b};
  __m256 ch[3 * N];
  for (int j = 0; j < N; ++j)
    for (int c = 0; c < 3; ++c) ch[3 * j + c] = _mm256_loadu_ps(runs[c] + 8 * j);
  GradeN<Terms, N>(w, pl, ch);
  for (int j = 0; j < N; ++j)
    for (int c = 0; c < 3; ++c) _mm256_storeu_ps(runs[c] + 8 * j, ch[3 * j + c]);
}

template <int Terms>
ORVID_AVX2 void GradePlanesTerms(const TGradeWide& w, float* r, float* g, float* b, std::int64_t count,
                                 const TPerceptualLuts& pl) {
  std::int64_t n = 0;
  for (; n + 16 <= count; n += 16) GradePlanesGroup<Terms, 2>(w, pl, r + n, g + n, b + n);
  if (n + 8 <= count) GradePlanesGroup<Terms, 1>(w, pl, r + n, g + n, b + n);
}

// The kernel of each set of terms, indexed by GradeTerms.
template <int... T>
constexpr auto GradeRowKernels(std::integer_sequence<int, T...>) {
  return std::array{&GradeRowTerms<T>...};
}
template <int... T>
constexpr auto GradePlanesKernels(std::integer_sequence<int, T...>) {
  return std::array{&GradePlanesTerms<T>...};
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Grade4 of eight pixels, masks where it blends.
template <int Terms>
ORVID_AVX512_INLINE void Grade8(const TGradeWide& w, __m256 lv8, const __m256 pc[3], __m256 e[3]) {
  const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
  const __m512d lv = _mm512_cvtps_pd(lv8);
  const __m512d lo0 = _mm512_set1_pd(w.lo0), lo1 = _mm512_set1_pd(w.lo1);
  const __m512d hi0 = _mm512_set1_pd(w.hi0), hi1 = _mm512_set1_pd(w.hi1);
  const __mmask8 shNone = _mm512_cmp_pd_mask(lv, lo1, _CMP_GE_OQ), shAll = _mm512_cmp_pd_mask(lv, lo0, _CMP_LE_OQ);
  __m512d sh = zero;
  if (static_cast<__mmask8>(shNone | shAll) != 0xFF)
    sh = _mm512_sub_pd(one, SmoothStep01x8d(_mm512_div_pd(_mm512_sub_pd(lv, lo0), _mm512_sub_pd(lo1, lo0))));
  sh = _mm512_mask_blend_pd(shNone, sh, zero);
  sh = _mm512_mask_blend_pd(shAll, sh, one);
  const __mmask8 hiAll = _mm512_cmp_pd_mask(lv, hi1, _CMP_GE_OQ), hiNone = _mm512_cmp_pd_mask(lv, hi0, _CMP_LE_OQ);
  __m512d hi = zero;
  if (static_cast<__mmask8>(hiAll | hiNone) != 0xFF)
    hi = SmoothStep01x8d(_mm512_div_pd(_mm512_sub_pd(lv, hi0), _mm512_sub_pd(hi1, hi0)));
  hi = _mm512_mask_blend_pd(hiAll, hi, one);
  hi = _mm512_mask_blend_pd(hiNone, hi, zero);
  const __m512d sum = _mm512_add_pd(sh, hi);
  const __mmask8 over = _mm512_cmp_pd_mask(sum, one, _CMP_GT_OQ);
  constexpr bool withLum = (Terms & kGradeLum) != 0, withMid = (Terms & kGradeMidTint) != 0;
  __m512d mi = zero;
  if constexpr (withLum || withMid) mi = _mm512_mask_blend_pd(over, _mm512_sub_pd(_mm512_sub_pd(one, sh), hi), zero);
  if (over != 0) {
    sh = _mm512_mask_blend_pd(over, sh, _mm512_div_pd(sh, sum));
    hi = _mm512_mask_blend_pd(over, hi, _mm512_div_pd(hi, sum));
  }
  constexpr int S = 0, M = 1, H = 2, G = 3;
  __m512d shift = zero;
  if constexpr (withLum)
    shift = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(sh, _mm512_set1_pd(w.lum[S])),
                                                      _mm512_mul_pd(mi, _mm512_set1_pd(w.lum[M]))),
                                        _mm512_mul_pd(hi, _mm512_set1_pd(w.lum[H]))),
                          _mm512_set1_pd(w.lum[G]));
  for (int c = 0; c < 3; ++c) {
    __m512d v = _mm512_cvtps_pd(pc[c]);
    if constexpr (withLum) v = _mm512_add_pd(v, shift);
    v = _mm512_add_pd(v, _mm512_mul_pd(sh, _mm512_set1_pd(w.tint[S][c])));
    if constexpr (withMid) v = _mm512_add_pd(v, _mm512_mul_pd(mi, _mm512_set1_pd(w.tint[M][c])));
    v = _mm512_add_pd(v, _mm512_mul_pd(hi, _mm512_set1_pd(w.tint[H][c])));
    if constexpr ((Terms & kGradeGlobalTint) != 0) v = _mm512_add_pd(v, _mm512_set1_pd(w.tint[G][c]));
    e[c] = _mm512_cvtpd_ps(v);
  }
}

// GradeN for N groups of sixteen pixels.
template <int Terms, int N>
ORVID_AVX512_INLINE void Grade16N(const TGradeWide& w, const TPerceptualLuts& pl, __m512 (&ch)[3 * N]) {
  for (int c = 0; c < 3 * N; ++c) ch[c] = _mm512_max_ps(_mm512_setzero_ps(), ch[c]);
  __m512 p[4 * N];
  for (int j = 0; j < N; ++j) {
    p[4 * j] = Luminance16(ch[3 * j], ch[3 * j + 1], ch[3 * j + 2]);
    for (int c = 0; c < 3; ++c) p[4 * j + 1 + c] = ch[3 * j + c];
  }
  Perceptual16N<false, 4 * N>(pl.EncodePairs, p);
  for (int j = 0; j < N; ++j) {
    __m256 lo[3], hi[3], eLo[3], eHi[3];
    for (int c = 0; c < 3; ++c) {
      lo[c] = Low8(p[4 * j + 1 + c]);
      hi[c] = High8(p[4 * j + 1 + c]);
    }
    Grade8<Terms>(w, Low8(p[4 * j]), lo, eLo);
    Grade8<Terms>(w, High8(p[4 * j]), hi, eHi);
    for (int c = 0; c < 3; ++c) ch[3 * j + c] = Join16(eLo[c], eHi[c]);
  }
  Perceptual16N<true, 3 * N>(pl.DecodePairs, ch);
}

// N groups of sixteen from the runs at r, g, b; the lanes of `lanes` only (the others read as 0
// and are not written).
template <int Terms, int N>
ORVID_AVX512_INLINE void GradePlanesGroup16(const TGradeWide& w, const TPerceptualLuts& pl, float* r, float* g,
                                            float* b, __mmask16 lanes = 0xFFFF) {
  float* const runs[3] = {r, g, b};
  __m512 ch[3 * N];
  for (int j = 0; j < N; ++j)
    for (int c = 0; c < 3; ++c) ch[3 * j + c] = _mm512_maskz_loadu_ps(lanes, runs[c] + 16 * j);
  Grade16N<Terms, N>(w, pl, ch);
  for (int j = 0; j < N; ++j)
    for (int c = 0; c < 3; ++c) _mm512_mask_storeu_ps(runs[c] + 16 * j, lanes, ch[3 * j + c]);
}

// Sixteen pixels a step, the last eight (count is a multiple of 8) in the lower half of one.
template <int Terms>
ORVID_AVX512 void GradePlanesTerms16(const TGradeWide& w, float* r, float* g, float* b, std::int64_t count,
                                     const TPerceptualLuts& pl) {
  std::int64_t n = 0;
  for (; n + 64 <= count; n += 64) GradePlanesGroup16<Terms, 4>(w, pl, r + n, g + n, b + n);
  for (; n + 32 <= count; n += 32) GradePlanesGroup16<Terms, 2>(w, pl, r + n, g + n, b + n);
  for (; n + 16 <= count; n += 16) GradePlanesGroup16<Terms, 1>(w, pl, r + n, g + n, b + n);
  if (n + 8 <= count) GradePlanesGroup16<Terms, 1>(w, pl, r + n, g + n, b + n, 0x00FF);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <int... T>
constexpr auto GradePlanesKernels16(std::integer_sequence<int, T...>) {
  return std::array{&GradePlanesTerms16<T>...};
}

void GradeRowAvx2(const TGradeWide& w, float* rgb, std::int64_t count, const TPerceptualLuts& pl) {
  static constexpr auto kernels = GradeRowKernels(std::make_integer_sequence<int, kGradeTermSets>{});
  kernels[static_cast<std::size_t>(GradeTerms(w))](w, rgb, count, pl);
}

void GradePlanesAvx2(const TGradeWide& w, float* r, float* g, float* b, std::int64_t count,
                     const TPerceptualLuts& pl) {
  if (HasAvx512()) {
    static constexpr auto kernels = GradePlanesKernels16(std::make_integer_sequence<int, kGradeTermSets>{});
    kernels[static_cast<std::size_t>(GradeTerms(w))](w, r, g, b, count, pl);
    return;
  }
  static constexpr auto kernels = GradePlanesKernels(std::make_integer_sequence<int, kGradeTermSets>{});
  kernels[static_cast<std::size_t>(GradeTerms(w))](w, r, g, b, count, pl);
}
#endif

#if defined(ORVID_HAS_X86_LEVELS)

// The mixer step, eight pixels at a time where the processor allows, bit for bit as
// TMixerStage's one-pixel step (four double lanes at a time, as that step computes in double).
struct TMixerWide {
  // Band by band, as floats (each widens to double exactly): the band's start and end hue and its
  // settings.
  alignas(32) float start[MixerBandCount], end[MixerBandCount];
  alignas(32) float hue[MixerBandCount], sat[MixerBandCount], lum[MixerBandCount];
  TMatrix3 toSrgb, toWorking;
};

inline TMixerWide MakeMixerWide(const float (&hue)[MixerBandCount], const float (&sat)[MixerBandCount],
                                const float (&lum)[MixerBandCount]) {
  TMixerWide w{{}, {}, {}, {}, {}, WorkingToSrgb(), SrgbToWorking()};
  for (int i = 0; i < MixerBandCount; ++i) {
    w.start[i] = static_cast<float>(BandHue[static_cast<std::size_t>(i)]);
    w.end[i] = i + 1 < MixerBandCount ? static_cast<float>(BandHue[static_cast<std::size_t>(i) + 1]) : 360.0f;
    w.hue[i] = hue[i];
    w.sat[i] = sat[i];
    w.lum[i] = lum[i];
  }
  return w;
}

ORVID_AVX2 inline __m256d Sel(__m256d a, __m256d b, __m256d mask) { return _mm256_blendv_pd(a, b, mask); }

ORVID_AVX2 inline __m256d Halves(__m256 v, int half) {
  return _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1));
}

ORVID_AVX2 inline __m256 Join(__m256d lo, __m256d hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}

// Row i of a matrix times (r, g, b), in double, as MatApply-style code in the one-pixel step.
ORVID_AVX2 inline __m256d Row4(const TMatrix3& m, int i, __m256d r, __m256d g, __m256d b) {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(m[i][0]), r), _mm256_mul_pd(_mm256_set1_pd(m[i][1]), g)),
                       _mm256_mul_pd(_mm256_set1_pd(m[i][2]), b));
}

// table[k] for four band numbers k in 0..7, widened to double.
ORVID_AVX2 inline __m256d Pick4(const float* table, __m128i k) {
  return _mm256_cvtps_pd(_mm256_castps256_ps128(_mm256_permutevar8x32_ps(_mm256_load_ps(table), _mm256_castsi128_si256(k))));
}

// The HSV step of N groups of four pixels given on the perceptual sRGB scale, each step taken for
// all groups together; `change` marks the lanes the mixer alters, the others keep their pixel (and
// may be left unset in out).
template <int N>
ORVID_AVX2 inline void MixHsvN(const TMixerWide& w, const __m256d (&r)[N], const __m256d (&g)[N],
                               const __m256d (&b)[N], __m256d (&out)[N][3], __m256d (&change)[N]) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  __m256d s[N], v[N], h[N];
  int any = 0;
  for (int j = 0; j < N; ++j) {
    const __m256d mx = _mm256_max_pd(_mm256_max_pd(r[j], g[j]), b[j]);
    const __m256d mn = _mm256_min_pd(_mm256_min_pd(r[j], g[j]), b[j]);
    const __m256d d = _mm256_sub_pd(mx, mn);
    s[j] = Sel(_mm256_div_pd(d, mx), zero, _mm256_cmp_pd(mx, zero, _CMP_LE_OQ));
    v[j] = mx;
    // One division for the branch each lane takes: (g - b) / d, 2 + (b - r) / d or 4 + (r - g) / d.
    const __m256d isR = _mm256_cmp_pd(mx, r[j], _CMP_EQ_OQ), isG = _mm256_cmp_pd(mx, g[j], _CMP_EQ_OQ);
    const __m256d num =
        Sel(Sel(_mm256_sub_pd(r[j], g[j]), _mm256_sub_pd(b[j], r[j]), isG), _mm256_sub_pd(g[j], b[j]), isR);
    const __m256d quot = _mm256_div_pd(num, d);
    __m256d hj =
        Sel(Sel(_mm256_add_pd(_mm256_set1_pd(4.0), quot), _mm256_add_pd(_mm256_set1_pd(2.0), quot), isG), quot, isR);
    hj = _mm256_mul_pd(hj, _mm256_set1_pd(60.0));
    hj = Sel(hj, _mm256_add_pd(hj, _mm256_set1_pd(360.0)), _mm256_cmp_pd(hj, zero, _CMP_LT_OQ));
    h[j] = Sel(hj, zero, _mm256_cmp_pd(d, _mm256_set1_pd(1e-12), _CMP_LE_OQ));
    change[j] = _mm256_andnot_pd(_mm256_or_pd(_mm256_cmp_pd(s[j], _mm256_set1_pd(kMixerMinSat), _CMP_LT_OQ),
                                              _mm256_cmp_pd(v[j], zero, _CMP_LE_OQ)),
                                 _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
    any |= _mm256_movemask_pd(change[j]);
  }
  if (any == 0) return;

  __m256d dh[N], ds[N], dl[N];
  any = 0;
  for (int j = 0; j < N; ++j) {
    // The band: how many of the band centres above the first lie at or below the hue.
    // Each true comparison is -1 as a 64-bit integer; the count is taken from the low halves.
    __m256i kq = _mm256_setzero_si256();
    for (int c = 1; c < MixerBandCount; ++c)
      kq = _mm256_sub_epi64(kq, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_set1_pd(BandHue[static_cast<std::size_t>(c)]),
                                                                  h[j], _CMP_LE_OQ)));
    const __m128i k =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(kq, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const __m128i k2 = _mm_and_si128(_mm_add_epi32(k, _mm_set1_epi32(1)), _mm_set1_epi32(MixerBandCount - 1));
    const __m256d lo = Pick4(w.start, k);
    const __m256d next = Pick4(w.end, k);
    const __m256d t = SmoothStep01x4(_mm256_div_pd(_mm256_sub_pd(h[j], lo), _mm256_sub_pd(next, lo)));
    const __m256d ot = _mm256_sub_pd(one, t);
    dh[j] = _mm256_add_pd(_mm256_mul_pd(ot, Pick4(w.hue, k)), _mm256_mul_pd(t, Pick4(w.hue, k2)));
    ds[j] = _mm256_add_pd(_mm256_mul_pd(ot, Pick4(w.sat, k)), _mm256_mul_pd(t, Pick4(w.sat, k2)));
    dl[j] = _mm256_add_pd(_mm256_mul_pd(ot, Pick4(w.lum, k)), _mm256_mul_pd(t, Pick4(w.lum, k2)));
    const __m256d none = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(dh[j], zero, _CMP_EQ_OQ), _mm256_cmp_pd(ds[j], zero, _CMP_EQ_OQ)),
        _mm256_cmp_pd(dl[j], zero, _CMP_EQ_OQ));
    change[j] = _mm256_andnot_pd(none, change[j]);
    any |= _mm256_movemask_pd(change[j]);
  }
  if (any == 0) return;

  const __m256d c360 = _mm256_set1_pd(360.0);
  for (int j = 0; j < N; ++j) {
    const __m256d full = _mm256_cmp_pd(s[j], _mm256_set1_pd(kMixerFadeHi), _CMP_GE_OQ);
    const __m256d faint = _mm256_cmp_pd(s[j], _mm256_set1_pd(kMixerFadeLo), _CMP_LE_OQ);
    // The ramp only where a lane is on it: the division is the slow part.
    __m256d fade = one;
    if (_mm256_movemask_pd(_mm256_or_pd(full, faint)) != 0xF)
      fade = Sel(SmoothStep01x4(_mm256_div_pd(_mm256_sub_pd(s[j], _mm256_set1_pd(kMixerFadeLo)),
                                              _mm256_set1_pd(kMixerFadeSpan))),
                 one, full);
    fade = Sel(fade, zero, faint);
    const __m256d h2 = _mm256_add_pd(h[j], _mm256_mul_pd(dh[j], fade));
    const __m256d sRaw = _mm256_mul_pd(s[j], _mm256_add_pd(one, ds[j]));
    // std::clamp(x, 0, 1): (x < 0) ? 0 : (1 < x) ? 1 : x.
    const __m256d s2 =
        Sel(Sel(sRaw, one, _mm256_cmp_pd(one, sRaw, _CMP_LT_OQ)), zero, _mm256_cmp_pd(sRaw, zero, _CMP_LT_OQ));
    const __m256d v2 = _mm256_mul_pd(v[j], _mm256_add_pd(one, _mm256_mul_pd(dl[j], fade)));

    // HsvToRgb. h2 - 360 floor(h2 / 360) is h2 itself when every lane lies strictly inside (0, 360).
    const __m256d inTurn = _mm256_and_pd(_mm256_cmp_pd(h2, zero, _CMP_GT_OQ), _mm256_cmp_pd(h2, c360, _CMP_LT_OQ));
    __m256d hh = h2;
    if (_mm256_movemask_pd(inTurn) != 0xF)
      hh = _mm256_sub_pd(h2, _mm256_mul_pd(c360, _mm256_floor_pd(_mm256_div_pd(h2, c360))));
    hh = _mm256_and_pd(hh, _mm256_and_pd(_mm256_cmp_pd(hh, zero, _CMP_GE_OQ), _mm256_cmp_pd(hh, c360, _CMP_LE_OQ)));
    hh = _mm256_div_pd(hh, _mm256_set1_pd(60.0));
    const __m256d id = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(hh));
    const __m256d f = _mm256_sub_pd(hh, id);
    const __m256d p = _mm256_mul_pd(v2, _mm256_sub_pd(one, s2));
    const __m256d q = _mm256_mul_pd(v2, _mm256_sub_pd(one, _mm256_mul_pd(s2, f)));
    const __m256d tt = _mm256_mul_pd(v2, _mm256_sub_pd(one, _mm256_mul_pd(s2, _mm256_sub_pd(one, f))));
    const __m256d sec = Sel(id, zero, _mm256_cmp_pd(id, _mm256_set1_pd(6.0), _CMP_EQ_OQ));
    __m256d is[5];
    for (int c = 0; c < 5; ++c) is[c] = _mm256_cmp_pd(sec, _mm256_set1_pd(c), _CMP_EQ_OQ);
    // Sectors 0..5: r = v q p p t v, g = t v v q p p, b = p p t v v q.
    out[j][0] = Sel(Sel(Sel(Sel(v2, q, is[1]), p, is[2]), p, is[3]), tt, is[4]);
    out[j][1] = Sel(Sel(Sel(Sel(Sel(p, tt, is[0]), v2, is[1]), v2, is[2]), q, is[3]), p, is[4]);
    out[j][2] = Sel(Sel(Sel(Sel(Sel(q, p, is[0]), p, is[1]), tt, is[2]), v2, is[3]), v2, is[4]);
  }
}

// The mixer over a run of at most kMixRun pixels (a multiple of 8) held as separate R, G and B
// runs. Three passes with small loop bodies rather than one long chain per pixel, so that the
// processor overlaps the work of neighbouring pixels.
constexpr std::int64_t kMixRun = 256;
constexpr int MixGroups = 4;

// N groups of eight pixels from r, g, b into the perceptual sRGB runs pc at offset n.
template <int N>
ORVID_AVX2 inline void MixToPerceptual(const TMixerWide& w, const TPerceptualLuts& pl, const float* r, const float* g,
                                       const float* b, float (&pc)[3][kMixRun], std::int64_t n) {
  const __m256d zero = _mm256_setzero_pd();
  __m256 srgb[3 * N];
  for (int j = 0; j < N; ++j) {
    const __m256 vr = _mm256_loadu_ps(r + 8 * j), vg = _mm256_loadu_ps(g + 8 * j), vb = _mm256_loadu_ps(b + 8 * j);
    for (int i = 0; i < 3; ++i) {
      __m256d half[2];
      for (int hlf = 0; hlf < 2; ++hlf) {
        const __m256d v = Row4(w.toSrgb, i, Halves(vr, hlf), Halves(vg, hlf), Halves(vb, hlf));
        // std::max(v, 0.0): (v < 0) ? 0 : v.
        half[hlf] = _mm256_max_pd(zero, v);
      }
      srgb[3 * j + i] = Join(half[0], half[1]);
    }
  }
  ToPerceptualN<3 * N>(pl.EncodePairs, srgb);
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < 3; ++i) _mm256_store_ps(pc[i] + n + 8 * j, srgb[3 * j + i]);
}

// N groups of eight mixed pixels at offset n of the runs hsv back to the working space in r, g, b,
// where change marks them.
template <int N>
ORVID_AVX2 inline void MixBack(const TMixerWide& w, const TPerceptualLuts& pl, float* r, float* g, float* b,
                               const float (&hsv)[3][kMixRun], const float (&change)[kMixRun], std::int64_t n) {
  __m256 mask[N];
  int any = 0;
  for (int j = 0; j < N; ++j) {
    mask[j] = _mm256_cmp_ps(_mm256_load_ps(change + n + 8 * j), _mm256_setzero_ps(), _CMP_NEQ_OQ);
    any |= _mm256_movemask_ps(mask[j]);
  }
  if (any == 0) return;
  __m256 lin[3 * N];
  for (int j = 0; j < N; ++j)
    for (int c = 0; c < 3; ++c) lin[3 * j + c] = _mm256_load_ps(hsv[c] + n + 8 * j);
  FromPerceptualN<3 * N>(pl.DecodePairs, lin);
  float* const runs[3] = {r, g, b};
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < 3; ++i) {
      __m256d half[2];
      for (int hlf = 0; hlf < 2; ++hlf)
        half[hlf] = Row4(w.toWorking, i, Halves(lin[3 * j], hlf), Halves(lin[3 * j + 1], hlf),
                         Halves(lin[3 * j + 2], hlf));
      float* const dst = runs[i] + 8 * j;
      _mm256_storeu_ps(dst, _mm256_blendv_ps(_mm256_loadu_ps(dst), Join(half[0], half[1]), mask[j]));
    }
}

// The HSV step of N groups of four pixels at offset n of the perceptual runs pc; true when it
// changes any of them.
template <int N>
ORVID_AVX2 inline bool MixHsvRun(const TMixerWide& w, const float (&pc)[3][kMixRun], float (&hsv)[3][kMixRun],
                                 float (&change)[kMixRun], std::int64_t n) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  __m256d in[3][N], out[N][3], ch[N];
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < N; ++j) in[c][j] = _mm256_cvtps_pd(_mm_load_ps(pc[c] + n + 4 * j));
  for (int j = 0; j < N; ++j) out[j][0] = out[j][1] = out[j][2] = zero;
  MixHsvN<N>(w, in[0], in[1], in[2], out, ch);
  bool any = false;
  for (int j = 0; j < N; ++j) {
    for (int c = 0; c < 3; ++c) _mm_store_ps(hsv[c] + n + 4 * j, _mm256_cvtpd_ps(out[j][c]));
    _mm_store_ps(change + n + 4 * j, _mm256_cvtpd_ps(_mm256_and_pd(ch[j], one)));
    any = any || _mm256_movemask_pd(ch[j]) != 0;
  }
  return any;
}

ORVID_AVX2 void MixerRunAvx2(const TMixerWide& w, float* r, float* g, float* b, std::int64_t count,
                             const TPerceptualLuts& pl) {
  alignas(32) float pc[3][kMixRun], hsv[3][kMixRun], change[kMixRun];
  // The pixels as perceptual sRGB, two groups of eight at a time (the last alone).
  std::int64_t n = 0;
  for (; n + 16 <= count; n += 16) MixToPerceptual<2>(w, pl, r + n, g + n, b + n, pc, n);
  if (n + 8 <= count) MixToPerceptual<1>(w, pl, r + n, g + n, b + n, pc, n);
  // The HSV step, MixGroups groups of four at a time (the last ones alone); lanes left alone carry 0.
  bool any = false;
  std::int64_t m = 0;
  for (; m + 4 * MixGroups <= count; m += 4 * MixGroups) any = MixHsvRun<MixGroups>(w, pc, hsv, change, m) || any;
  for (; m + 4 <= count; m += 4) any = MixHsvRun<1>(w, pc, hsv, change, m) || any;
  if (!any) return;
  // Back to the working space where the mixer changed a pixel.
  for (n = 0; n + 16 <= count; n += 16) MixBack<2>(w, pl, r + n, g + n, b + n, hsv, change, n);
  if (n + 8 <= count) MixBack<1>(w, pl, r + n, g + n, b + n, hsv, change, n);
}

ORVID_AVX2 void MixerPlanesAvx2(const TMixerWide& w, float* r, float* g, float* b, std::int64_t count,
                                const TPerceptualLuts& pl) {
  for (std::int64_t i = 0; i < count; i += kMixRun)
    MixerRunAvx2(w, r + i, g + i, b + i, std::min(kMixRun, count - i), pl);
}

ORVID_AVX2 void MixerRowAvx2(const TMixerWide& w, float* rgb, std::int64_t count, const TPerceptualLuts& pl) {
  alignas(32) float r[kMixRun], g[kMixRun], b[kMixRun];
  for (std::int64_t i = 0; i < count; i += kMixRun, rgb += 3 * kMixRun) {
    const std::int64_t n = std::min(kMixRun, count - i);
    SplitRun(rgb, n, r, g, b);
    MixerRunAvx2(w, r, g, b, n, pl);
    JoinRun(r, g, b, n, rgb);
  }
}
#endif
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
  std::int64_t done = wide::WidePixels(count);
#if defined(ORVID_HAS_X86_LEVELS)
  if (done > 0) GradeRowAvx2(MakeGradeWide(FLo0, FLo1, FHi0, FHi1, FLum, FTint), rgb, done, pl);
#endif
  for (rgb += 3 * done; done < count; ++done, rgb += 3) Pixel(rgb[0], rgb[1], rgb[2], pl);
}

void TGradeStage::ProcessPlanes(float* r, float* g, float* b, std::int64_t count) const {
  const TPerceptualLuts pl;
  std::int64_t done = wide::WidePixels(count);
#if defined(ORVID_HAS_X86_LEVELS)
  if (done > 0) GradePlanesAvx2(MakeGradeWide(FLo0, FLo1, FHi0, FHi1, FLum, FTint), r, g, b, done, pl);
#endif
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
  std::int64_t done = wide::WidePixels(count);
#if defined(ORVID_HAS_X86_LEVELS)
  if (done > 0) MixerRowAvx2(MakeMixerWide(FHue, FSat, FLum), rgb, done, pl);
#endif
  for (rgb += 3 * done; done < count; ++done, rgb += 3) Pixel(rgb[0], rgb[1], rgb[2], toSrgb, toWorking, pl);
}

void TMixerStage::ProcessPlanes(float* r, float* g, float* b, std::int64_t count) const {
  const TMatrix3& toSrgb = WorkingToSrgb();
  const TMatrix3& toWorking = SrgbToWorking();
  const TPerceptualLuts pl;
  std::int64_t done = wide::WidePixels(count);
#if defined(ORVID_HAS_X86_LEVELS)
  if (done > 0) MixerPlanesAvx2(MakeMixerWide(FHue, FSat, FLum), r, g, b, done, pl);
#endif
  for (; done < count; ++done) Pixel(r[done], g[done], b[done], toSrgb, toWorking, pl);
}

IColorStageRef CreateMixerStage(const TMixerSettings& settings) {
  if (IsNeutralMixer(settings)) return nullptr;
  return std::make_shared<const TMixerStage>(settings);
}

}  // namespace orvid
