#include "develop/UDevelopLook.h"

#include <algorithm>
#include <cmath>
#include <limits>


#include "core/UEditParams.h"
#include "develop/UFilterGain.h"
#include "develop/UGrain.h"
#include "develop/UPerceptualWide.h"

namespace orvid {
namespace {

// Rows are processed in chunks small enough to stay in the first-level cache between steps.
constexpr std::int64_t kChunk = 256;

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

// The tone and channel-curve steps over a run of pixels: eight at a time where the processor
// allows (bit for bit as ToneStep and ChannelStep), the rest one by one.
#if defined(ORVID_HAS_X86_LEVELS)
using namespace wide;

ORVID_AVX2 inline __m256 LutLookup8(const TLut& lut, __m256 v) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 low = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NGT_UQ);  // also NaN
  const __m256 top = _mm256_cmp_ps(v, one, _CMP_GE_OQ);
  const __m256 inside = _mm256_andnot_ps(_mm256_or_ps(low, top), _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
  const __m256 f = _mm256_mul_ps(_mm256_and_ps(v, inside), _mm256_set1_ps(static_cast<float>(LutSteps)));
  const __m256i i = _mm256_cvttps_epi32(f);
  __m256 lo, hi;
  GatherPairs8(lut.data(), i, lo, hi);
  const __m256 mid = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(hi, lo), _mm256_sub_ps(f, _mm256_cvtepi32_ps(i))));
  const __m256 above = _mm256_add_ps(_mm256_set1_ps(lut[LutSteps]), _mm256_sub_ps(v, one));
  return _mm256_blendv_ps(_mm256_blendv_ps(mid, above, top), _mm256_set1_ps(lut[0]), low);
}

// ChannelStep: max(v, 0) as std::max computes it keeps NaN, which the encoding turns into 0.
ORVID_AVX2 inline __m256 Channel8(const TLut& lut, __m256 v, const TPerceptualLuts& pl) {
  return FromPerceptual8(pl.DecodePairs, LutLookup8(lut, ToPerceptual8(pl.EncodePairs, _mm256_max_ps(_mm256_setzero_ps(), v))));
}

ORVID_AVX2 void ChannelRowAvx2(const std::array<TLut, 3>& luts, float* rgb, std::int64_t count,
                               const TPerceptualLuts& pl) {
  for (std::int64_t n = 0; n + 8 <= count; n += 8, rgb += 24) {
    __m256 r, g, b;
    Load8(rgb, r, g, b);
    Store8(rgb, Channel8(luts[0], r, pl), Channel8(luts[1], g, pl), Channel8(luts[2], b, pl));
  }
}

// ToneStep for eight pixels in registers; black is the table's black level, decoded.
ORVID_AVX2 inline void Tone8(const TLut& lut, const TPerceptualLuts& pl, __m256 black, __m256& r, __m256& g,
                             __m256& b) {
  const __m256 l = Luminance8(r, g, b);
  const __m256 lit = _mm256_cmp_ps(l, _mm256_set1_ps(1e-6f), _CMP_GT_OQ);
  const __m256 yLit = FromPerceptual8(pl.DecodePairs, LutLookup8(lut, ToPerceptual8(pl.EncodePairs, l)));
  // min(q, 64) as std::min computes it: (64 < q) ? 64 : q.
  const __m256 kLit = _mm256_min_ps(_mm256_set1_ps(64.0f), _mm256_div_ps(yLit, l));
  const __m256 y = _mm256_blendv_ps(black, yLit, lit);
  const __m256 k = _mm256_and_ps(kLit, lit);
  const __m256 d = _mm256_sub_ps(y, _mm256_mul_ps(l, k));
  r = _mm256_add_ps(_mm256_mul_ps(r, k), d);
  g = _mm256_add_ps(_mm256_mul_ps(g, k), d);
  b = _mm256_add_ps(_mm256_mul_ps(b, k), d);
}

// ToneStep for N groups of eight pixels, their table lookups taken together.
template <int N>
ORVID_AVX2 inline void ToneN(const TLut& lut, const TPerceptualLuts& pl, __m256 black, __m256 (&r)[N],
                             __m256 (&g)[N], __m256 (&b)[N]) {
  __m256 l[N], y[N];
  for (int j = 0; j < N; ++j) y[j] = l[j] = Luminance8(r[j], g[j], b[j]);
  ToPerceptualN<N>(pl.EncodePairs, y);
  for (int j = 0; j < N; ++j) y[j] = LutLookup8(lut, y[j]);
  FromPerceptualN<N>(pl.DecodePairs, y);
  for (int j = 0; j < N; ++j) {
    const __m256 lit = _mm256_cmp_ps(l[j], _mm256_set1_ps(1e-6f), _CMP_GT_OQ);
    // min(q, 64) as std::min computes it: (64 < q) ? 64 : q.
    const __m256 kLit = _mm256_min_ps(_mm256_set1_ps(64.0f), _mm256_div_ps(y[j], l[j]));
    const __m256 yy = _mm256_blendv_ps(black, y[j], lit);
    const __m256 k = _mm256_and_ps(kLit, lit);
    const __m256 d = _mm256_sub_ps(yy, _mm256_mul_ps(l[j], k));
    r[j] = _mm256_add_ps(_mm256_mul_ps(r[j], k), d);
    g[j] = _mm256_add_ps(_mm256_mul_ps(g[j], k), d);
    b[j] = _mm256_add_ps(_mm256_mul_ps(b[j], k), d);
  }
}

ORVID_AVX2 void ToneRowAvx2(const TLut& lut, float* rgb, std::int64_t count, const TPerceptualLuts& pl) {
  const __m256 black = _mm256_set1_ps(pl.From(lut[0]));
  for (std::int64_t n = 0; n + 8 <= count; n += 8, rgb += 24) {
    __m256 r, g, b;
    Load8(rgb, r, g, b);
    Tone8(lut, pl, black, r, g, b);
    Store8(rgb, r, g, b);
  }
}

// ColorStep for eight pixels; onePlusSat is 1 + sat as ColorStep adds it.
ORVID_AVX2 inline void Color8(__m256 onePlusSat, __m256 vib, __m256& r, __m256& g, __m256& b) {
  const __m256 l = Luminance8(r, g, b);
  // std::max({r, g, b}) keeps the running value unless the next is larger, std::min likewise.
  const __m256 mx = _mm256_max_ps(b, _mm256_max_ps(g, r));
  const __m256 mn = _mm256_min_ps(b, _mm256_min_ps(g, r));
  const __m256 s = _mm256_and_ps(_mm256_div_ps(_mm256_sub_ps(mx, mn), mx),
                                 _mm256_cmp_ps(mx, _mm256_set1_ps(1e-6f), _CMP_GT_OQ));
  // max(x, 0) as std::max computes it: (x < 0) ? 0 : x.
  const __m256 k = _mm256_max_ps(
      _mm256_setzero_ps(),
      _mm256_add_ps(onePlusSat, _mm256_mul_ps(vib, _mm256_sub_ps(_mm256_set1_ps(1.0f), s))));
  r = _mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(r, l), k));
  g = _mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(g, l), k));
  b = _mm256_add_ps(l, _mm256_mul_ps(_mm256_sub_ps(b, l), k));
}

// The steps of the look before the colour stages, over runs of separate R, G and B values.
struct TLookPlanes {
  bool Gains, Tone, Color, LumaCurve, ChannelCurves;
  float GainR, GainG, GainB, Saturation, Vibrance;
  const TLut* ToneLut;
  const TLut* LumaLut;
  const std::array<TLut, 3>* ChannelLuts;
};

// Applies step(r, g, b) to eight pixels at a time. Each step runs over the whole chunk before the
// next, so the processor overlaps the long chains of neighbouring groups.
template <class TStep>
ORVID_AVX2 inline void Planes8(float* pr, float* pg, float* pb, std::int64_t count, TStep step) {
  for (std::int64_t n = 0; n + 8 <= count; n += 8) {
    __m256 r = _mm256_load_ps(pr + n), g = _mm256_load_ps(pg + n), b = _mm256_load_ps(pb + n);
    step(r, g, b);
    _mm256_store_ps(pr + n, r);
    _mm256_store_ps(pg + n, g);
    _mm256_store_ps(pb + n, b);
  }
}

// The same `Groups` groups of eight at a time (the last ones alone): step(r, g, b) takes arrays of
// one or `Groups` vectors. Steps that are one long chain of lookups per pixel gain most from more
// groups.
template <int N, class TStep>
ORVID_AVX2 inline void PlanesGroup(float* pr, float* pg, float* pb, TStep& step) {
  __m256 r[N], g[N], b[N];
  for (int j = 0; j < N; ++j) {
    r[j] = _mm256_load_ps(pr + 8 * j);
    g[j] = _mm256_load_ps(pg + 8 * j);
    b[j] = _mm256_load_ps(pb + 8 * j);
  }
  step(r, g, b);
  for (int j = 0; j < N; ++j) {
    _mm256_store_ps(pr + 8 * j, r[j]);
    _mm256_store_ps(pg + 8 * j, g[j]);
    _mm256_store_ps(pb + 8 * j, b[j]);
  }
}

template <int Groups, class TStep>
ORVID_AVX2 inline void PlanesGroups(float* pr, float* pg, float* pb, std::int64_t count, TStep step) {
  std::int64_t n = 0;
  for (; n + 8 * Groups <= count; n += 8 * Groups) PlanesGroup<Groups>(pr + n, pg + n, pb + n, step);
  for (; n + 8 <= count; n += 8) PlanesGroup<1>(pr + n, pg + n, pb + n, step);
}

ORVID_AVX2 void LookPlanesAvx2(const TLookPlanes& w, float* pr, float* pg, float* pb, std::int64_t count,
                               const TPerceptualLuts& pl) {
  const __m256 gr = _mm256_set1_ps(w.GainR), gg = _mm256_set1_ps(w.GainG), gb = _mm256_set1_ps(w.GainB);
  // With the tone step the gains are taken in its pass: one trip through the runs fewer.
  if (w.Gains && !w.Tone)
    Planes8(pr, pg, pb, count, [&](__m256& r, __m256& g, __m256& b) ORVID_AVX2 {
      r = _mm256_mul_ps(r, gr);
      g = _mm256_mul_ps(g, gg);
      b = _mm256_mul_ps(b, gb);
    });
  if (w.Tone) {
    const __m256 black = _mm256_set1_ps(pl.From((*w.ToneLut)[0]));
    const bool gains = w.Gains;
    PlanesGroups<4>(pr, pg, pb, count, [&](auto& r, auto& g, auto& b) ORVID_AVX2 {
      constexpr int N = static_cast<int>(sizeof(r) / sizeof(__m256));
      if (gains)
        for (int j = 0; j < N; ++j) {
          r[j] = _mm256_mul_ps(r[j], gr);
          g[j] = _mm256_mul_ps(g[j], gg);
          b[j] = _mm256_mul_ps(b[j], gb);
        }
      ToneN(*w.ToneLut, pl, black, r, g, b);
    });
  }
  if (w.Color) {
    const __m256 onePlusSat = _mm256_set1_ps(1.0f + w.Saturation), vib = _mm256_set1_ps(w.Vibrance);
    Planes8(pr, pg, pb, count,
            [&](__m256& r, __m256& g, __m256& b) ORVID_AVX2 { Color8(onePlusSat, vib, r, g, b); });
  }
  if (w.LumaCurve) {
    const __m256 black = _mm256_set1_ps(pl.From((*w.LumaLut)[0]));
    PlanesGroups<4>(pr, pg, pb, count, [&](auto& r, auto& g, auto& b) ORVID_AVX2 { ToneN(*w.LumaLut, pl, black, r, g, b); });
  }
  if (w.ChannelCurves) {
    const std::array<TLut, 3>& luts = *w.ChannelLuts;
    const __m256 zero = _mm256_setzero_ps();
    PlanesGroups<2>(pr, pg, pb, count, [&](auto& r, auto& g, auto& b) ORVID_AVX2 {
      constexpr int N = static_cast<int>(sizeof(r) / sizeof(__m256));
      // ChannelStep: max(v, 0) as std::max computes it keeps NaN, which the encoding turns into 0.
      __m256 v[3 * N];
      for (int j = 0; j < N; ++j) {
        v[3 * j] = _mm256_max_ps(zero, r[j]);
        v[3 * j + 1] = _mm256_max_ps(zero, g[j]);
        v[3 * j + 2] = _mm256_max_ps(zero, b[j]);
      }
      ToPerceptualN<3 * N>(pl.EncodePairs, v);
      for (int k = 0; k < 3 * N; ++k) v[k] = LutLookup8(luts[static_cast<std::size_t>(k % 3)], v[k]);
      FromPerceptualN<3 * N>(pl.DecodePairs, v);
      for (int j = 0; j < N; ++j) {
        r[j] = v[3 * j];
        g[j] = v[3 * j + 1];
        b[j] = v[3 * j + 2];
      }
    });  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same steps sixteen pixels at a time, by the same operations: masks where the eight-lane
// forms blend, and each half's table pairs read as those forms read them.
ORVID_AVX512 inline __m512 LutLookup16(const TLut& lut, __m512 v) {
  const __mmask16 low = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_NGT_UQ);  // also NaN
  const __mmask16 top = _mm512_cmp_ps_mask(v, _mm512_set1_ps(1.0f), _CMP_GE_OQ);
  const __m512 f = _mm512_mul_ps(_mm512_maskz_mov_ps(static_cast<__mmask16>(~(low | top)), v),
                                 _mm512_set1_ps(static_cast<float>(LutSteps)));
  const __m512i i = _mm512_cvttps_epi32(f);
  __m256 lo[2], hi[2];
  GatherPairs8(lut.data(), _mm512_castsi512_si256(i), lo[0], hi[0]);
  GatherPairs8(lut.data(), _mm512_extracti64x4_epi64(i, 1), lo[1], hi[1]);
  const __m512 l = Join16(lo[0], lo[1]), h = Join16(hi[0], hi[1]);
  const __m512 mid = _mm512_add_ps(l, _mm512_mul_ps(_mm512_sub_ps(h, l), _mm512_sub_ps(f, _mm512_cvtepi32_ps(i))));
  const __m512 above = _mm512_add_ps(_mm512_set1_ps(lut[LutSteps]), _mm512_sub_ps(v, _mm512_set1_ps(1.0f)));
  return _mm512_mask_blend_ps(low, _mm512_mask_blend_ps(top, mid, above), _mm512_set1_ps(lut[0]));
}

template <int N>
ORVID_AVX512 inline void Tone16N(const TLut& lut, const TPerceptualLuts& pl, __m512 black, __m512 (&r)[N],
                                 __m512 (&g)[N], __m512 (&b)[N]) {
  __m512 l[N], y[N];
  for (int j = 0; j < N; ++j) y[j] = l[j] = Luminance16(r[j], g[j], b[j]);
  Perceptual16N<false, N>(pl.EncodePairs, y);
  for (int j = 0; j < N; ++j) y[j] = LutLookup16(lut, y[j]);
  Perceptual16N<true, N>(pl.DecodePairs, y);
  for (int j = 0; j < N; ++j) {
    const __mmask16 lit = _mm512_cmp_ps_mask(l[j], _mm512_set1_ps(1e-6f), _CMP_GT_OQ);
    const __m512 kLit = _mm512_min_ps(_mm512_set1_ps(64.0f), _mm512_div_ps(y[j], l[j]));
    const __m512 yy = _mm512_mask_blend_ps(lit, black, y[j]);
    const __m512 k = _mm512_maskz_mov_ps(lit, kLit);
    const __m512 d = _mm512_sub_ps(yy, _mm512_mul_ps(l[j], k));
    r[j] = _mm512_add_ps(_mm512_mul_ps(r[j], k), d);
    g[j] = _mm512_add_ps(_mm512_mul_ps(g[j], k), d);
    b[j] = _mm512_add_ps(_mm512_mul_ps(b[j], k), d);
  }
}

ORVID_AVX512 inline void Color16(__m512 onePlusSat, __m512 vib, __m512& r, __m512& g, __m512& b) {
  const __m512 l = Luminance16(r, g, b);
  const __m512 mx = _mm512_max_ps(b, _mm512_max_ps(g, r));
  const __m512 mn = _mm512_min_ps(b, _mm512_min_ps(g, r));
  const __m512 s = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(mx, _mm512_set1_ps(1e-6f), _CMP_GT_OQ),
                                       _mm512_div_ps(_mm512_sub_ps(mx, mn), mx));
  const __m512 k = _mm512_max_ps(
      _mm512_setzero_ps(), _mm512_add_ps(onePlusSat, _mm512_mul_ps(vib, _mm512_sub_ps(_mm512_set1_ps(1.0f), s))));
  r = _mm512_add_ps(l, _mm512_mul_ps(_mm512_sub_ps(r, l), k));
  g = _mm512_add_ps(l, _mm512_mul_ps(_mm512_sub_ps(g, l), k));
  b = _mm512_add_ps(l, _mm512_mul_ps(_mm512_sub_ps(b, l), k));
}

// PlanesGroups of sixteen pixels: `Groups` groups a step, then single ones; count is a multiple
// of 16.
template <int N, class TStep>
ORVID_AVX512 inline void PlanesGroup16(float* pr, float* pg, float* pb, TStep& step) {
  __m512 r[N], g[N], b[N];
  for (int j = 0; j < N; ++j) {
    r[j] = _mm512_loadu_ps(pr + 16 * j);
    g[j] = _mm512_loadu_ps(pg + 16 * j);
    b[j] = _mm512_loadu_ps(pb + 16 * j);
  }
  step(r, g, b);
  for (int j = 0; j < N; ++j) {
    _mm512_storeu_ps(pr + 16 * j, r[j]);
    _mm512_storeu_ps(pg + 16 * j, g[j]);
    _mm512_storeu_ps(pb + 16 * j, b[j]);
  }
}

template <int Groups, class TStep>
ORVID_AVX512 inline void PlanesGroups16(float* pr, float* pg, float* pb, std::int64_t count, TStep step) {
  std::int64_t n = 0;
  for (; n + 16 * Groups <= count; n += 16 * Groups) PlanesGroup16<Groups>(pr + n, pg + n, pb + n, step);
  for (; n + 16 <= count; n += 16) PlanesGroup16<1>(pr + n, pg + n, pb + n, step);
}

// LookPlanesAvx2 over the first count / 16 * 16 pixels; it takes the eight left over.
ORVID_AVX512 void LookPlanesAvx512(const TLookPlanes& w, float* pr, float* pg, float* pb, std::int64_t count,
                                   const TPerceptualLuts& pl) {
  const __m512 gr = _mm512_set1_ps(w.GainR), gg = _mm512_set1_ps(w.GainG), gb = _mm512_set1_ps(w.GainB);
  if (w.Gains && !w.Tone)
    PlanesGroups16<1>(pr, pg, pb, count, [&](auto& r, auto& g, auto& b) ORVID_AVX512 {
      r[0] = _mm512_mul_ps(r[0], gr);
      g[0] = _mm512_mul_ps(g[0], gg);
      b[0] = _mm512_mul_ps(b[0], gb);
    });
  if (w.Tone) {
    const __m512 black = _mm512_set1_ps(pl.From((*w.ToneLut)[0]));
    const bool gains = w.Gains;
    PlanesGroups16<4>(pr, pg, pb, count, [&](auto& r, auto& g, auto& b) ORVID_AVX512 {
      constexpr int N = static_cast<int>(sizeof(r) / sizeof(__m512));
      if (gains)
        for (int j = 0; j < N; ++j) {
          r[j] = _mm512_mul_ps(r[j], gr);
          g[j] = _mm512_mul_ps(g[j], gg);
          b[j] = _mm512_mul_ps(b[j], gb);
        }
      Tone16N(*w.ToneLut, pl, black, r, g, b);
    });
  }
  if (w.Color) {
    const __m512 onePlusSat = _mm512_set1_ps(1.0f + w.Saturation), vib = _mm512_set1_ps(w.Vibrance);
    PlanesGroups16<1>(pr, pg, pb, count,
                      [&](auto& r, auto& g, auto& b) ORVID_AVX512 { Color16(onePlusSat, vib, r[0], g[0], b[0]); });
  }
  if (w.LumaCurve) {
    const __m512 black = _mm512_set1_ps(pl.From((*w.LumaLut)[0]));
    PlanesGroups16<4>(pr, pg, pb, count,
                      [&](auto& r, auto& g, auto& b) ORVID_AVX512 { Tone16N(*w.LumaLut, pl, black, r, g, b); });
  }
  if (w.ChannelCurves) {
    const std::array<TLut, 3>& luts = *w.ChannelLuts;
    PlanesGroups16<2>(pr, pg, pb, count, [&](auto& r, auto& g, auto& b) ORVID_AVX512 {
      constexpr int N = static_cast<int>(sizeof(r) / sizeof(__m512));
      __m512 v[3 * N];
      for (int j = 0; j < N; ++j) {
        v[3 * j] = _mm512_max_ps(_mm512_setzero_ps(), r[j]);
        v[3 * j + 1] = _mm512_max_ps(_mm512_setzero_ps(), g[j]);
        v[3 * j + 2] = _mm512_max_ps(_mm512_setzero_ps(), b[j]);
      }
      Perceptual16N<false, 3 * N>(pl.EncodePairs, v);
      for (int k = 0; k < 3 * N; ++k) v[k] = LutLookup16(luts[static_cast<std::size_t>(k % 3)], v[k]);
      Perceptual16N<true, 3 * N>(pl.DecodePairs, v);
      for (int j = 0; j < N; ++j) {
        r[j] = v[3 * j];
        g[j] = v[3 * j + 1];
        b[j] = v[3 * j + 2];
      }
    });
  }
  const std::int64_t done = count / 16 * 16;
  if (done < count) LookPlanesAvx2(w, pr + done, pg + done, pb + done, count - done, pl);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

void ToneRow(const TLut& lut, float* rgb, std::int64_t count, const TPerceptualLuts& pl) {
  std::int64_t done = wide::WidePixels(count);
#if defined(ORVID_HAS_X86_LEVELS)
  if (done > 0) ToneRowAvx2(lut, rgb, done, pl);
#endif
  for (float* p = rgb + 3 * done; done < count; ++done, p += 3) ToneStep(lut, p[0], p[1], p[2], pl);
}

void ChannelRow(const std::array<TLut, 3>& luts, float* rgb, std::int64_t count, const TPerceptualLuts& pl) {
  std::int64_t done = wide::WidePixels(count);
#if defined(ORVID_HAS_X86_LEVELS)
  if (done > 0) ChannelRowAvx2(luts, rgb, done, pl);
#endif
  for (float* p = rgb + 3 * done; done < count; ++done, p += 3) {
    p[0] = ChannelStep(luts[0], p[0], pl);
    p[1] = ChannelStep(luts[1], p[1], pl);
    p[2] = ChannelStep(luts[2], p[2], pl);
  }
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

// Each step runs over the whole chunk before the next; every step is the same arithmetic as in
// Process, so the values agree bit for bit.
void TDevelopLook::InterleavedSteps(float* rgb, std::int64_t count) const {
  float* const end = rgb + 3 * count;
  const TPerceptualLuts pl;
  if (FGains) {
    const float gr = FGainR, gg = FGainG, gb = FGainB;
    for (float* p = rgb; p < end; p += 3) {
      p[0] *= gr;
      p[1] *= gg;
      p[2] *= gb;
    }
  }
  if (FTone)
    ToneRow(FLut, rgb, count, pl);
  if (FColor)
    for (float* p = rgb; p < end; p += 3) ColorStep(FSaturation, FVibrance, p[0], p[1], p[2]);
  if (FLumaCurve)
    ToneRow(FLumaLut, rgb, count, pl);
  if (FChannelCurves) ChannelRow(FChannelLut, rgb, count, pl);
  if (FMixer) FMixer->ProcessRow(rgb, count);
  if (FGrade) FGrade->ProcessRow(rgb, count);
}

// One chunk of at most kChunk pixels; grain only with positions. The wide part is split into
// separate R, G and B runs once and stays so through every step.
void TDevelopLook::RowSteps(const float* xs, const float* ys, float* rgb, std::int64_t count, float viewZoom) const {
  std::int64_t done = 0;
#if defined(ORVID_HAS_X86_LEVELS)
  // Gains alone run fastest in place; splitting the pixels pays off once any other step runs.
  const bool split = FTone || FColor || FLumaCurve || FChannelCurves || FMixer || FGrade || (xs && FGrain);
  done = split ? wide::WidePixels(count) : 0;
  if (done > 0) {
    alignas(32) float r[kChunk], g[kChunk], b[kChunk];
    wide::SplitRun(rgb, done, r, g, b);
    if (FGains || FTone || FColor || FLumaCurve || FChannelCurves) {
      const TLookPlanes w{FGains,     FTone,  FColor,      FLumaCurve, FChannelCurves, FGainR,
                          FGainG,     FGainB, FSaturation, FVibrance,  &FLut,          &FLumaLut,
                          &FChannelLut};
      if (wide::HasAvx512())
        LookPlanesAvx512(w, r, g, b, done, TPerceptualLuts{});
      else
        LookPlanesAvx2(w, r, g, b, done, TPerceptualLuts{});
    }
    if (FMixer) FMixer->ProcessPlanes(r, g, b, done);
    if (FGrade) FGrade->ProcessPlanes(r, g, b, done);
    if (xs && FGrain) AddGrainPlanes(xs, ys, r, g, b, done, FGrainAmp, FGrainCell, viewZoom);
    wide::JoinRun(r, g, b, done, rgb);
  }
#endif
  if (done == count) return;
  float* rest = rgb + 3 * done;
  InterleavedSteps(rest, count - done);
  if (xs && FGrain) AddGrainRow(xs + done, ys + done, rest, count - done, FGrainAmp, FGrainCell, viewZoom);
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
