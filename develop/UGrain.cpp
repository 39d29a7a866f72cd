#include "develop/UGrain.h"

#include <algorithm>
#include <cmath>

#include "core/UClamp.h"
#include "develop/UPerceptual.h"
#include "develop/UPerceptualWide.h"

namespace orvid {
namespace {

// Grain coordinates far outside any photo (or NaN) are taken as 0, so the cell index cannot
// overflow its conversion and the pixel keeps a defined value.
inline float SafeCoord(float g) { return g > -1e9f && g < 1e9f ? g : 0.0f; }

// The noise is the hash's low 24 bits / 8388607.5 - 1. Multiplying by the reciprocal in double gives,
// once rounded to float, exactly the same value for every one of the 2^24 inputs (a test checks them
// all), and is far cheaper than dividing in the row kernel.
constexpr double kHashScale = 1.0 / 8388607.5;

}  // namespace

float GrainNoise(std::uint32_t hash) {
  return static_cast<float>(static_cast<double>(hash & 0xFFFFFFu) * kHashScale - 1.0);
}

namespace {

inline float Hash(std::int32_t ix, std::int32_t iy) {
  // Unsigned arithmetic: the products wrap around, which signed integers may not do.
  std::uint32_t h = static_cast<std::uint32_t>(ix) * 374761393u + static_cast<std::uint32_t>(iy) * 668265263u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return GrainNoise(h);
}

inline void GrainPixel(float& r, float& g, float& b, float x, float y, float amp, float cell, float zoom,
                       const TPerceptualLuts& pl) {
  const float y0 = Luminance(r, g, b);
  if (!(y0 > 1e-5f) || !(amp > 0.0f) || !(cell > 0.0f)) return;
  const float scale = std::min(1.0f, cell * zoom);
  const float gx = SafeCoord(x / cell);
  const float gy = SafeCoord(y / cell);
  const float fgx = std::floor(gx);
  const float fgy = std::floor(gy);
  const std::int32_t ix = static_cast<std::int32_t>(fgx);
  const std::int32_t iy = static_cast<std::int32_t>(fgy);
  const float fx = SmoothStep01(gx - fgx);
  const float fy = SmoothStep01(gy - fgy);
  const std::int32_t ix1 = ix + 1;
  const std::int32_t iy1 = iy + 1;
  const float n = (Hash(ix, iy) * (1.0f - fx) + Hash(ix1, iy) * fx) * (1.0f - fy) +
                  (Hash(ix, iy1) * (1.0f - fx) + Hash(ix1, iy1) * fx) * fy;
  const float v = pl.To(y0);
  const float v2 = std::max(v + amp * scale * n * (0.3f + 2.8f * v * (1.0f - v)), 0.0f);
  const float k = pl.From(v2) / y0;
  r *= k;
  g *= k;
  b *= k;
}


#if defined(ORVID_HAS_X86_LEVELS)
using namespace wide;

// Eight grain hashes, as Hash computes them.
ORVID_AVX2 inline __m256 Hash8(__m256i ix, __m256i iy) {
  __m256i h = _mm256_add_epi32(_mm256_mullo_epi32(ix, _mm256_set1_epi32(374761393)),
                               _mm256_mullo_epi32(iy, _mm256_set1_epi32(668265263)));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 13));
  h = _mm256_mullo_epi32(h, _mm256_set1_epi32(1274126177));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
  h = _mm256_and_si256(h, _mm256_set1_epi32(0xFFFFFF));
  const __m256d scale = _mm256_set1_pd(kHashScale), one = _mm256_set1_pd(1.0);
  const __m128 lo = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(h)), scale), one));
  const __m128 hi =
      _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(h, 1)), scale), one));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// SafeCoord of eight coordinates.
ORVID_AVX2 inline __m256 SafeCoord8(__m256 g) {
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(g, _mm256_set1_ps(-1e9f), _CMP_GT_OQ),
                                      _mm256_cmp_ps(g, _mm256_set1_ps(1e9f), _CMP_LT_OQ));
  return _mm256_and_ps(g, inside);
}

// The constants of a grain run.
struct TGrainWide {
  __m256 cell, ampScale;
};

// GrainPixel for N groups of eight pixels in registers at the positions x, y, their table lookups
// taken together; amp and cell are known to be positive. False when none of them is lit, which
// leaves them as they are.
template <int N>
ORVID_AVX2 inline bool GrainN(const TGrainWide& w, const TPerceptualLuts& pl, const __m256 (&x)[N],
                              const __m256 (&y)[N], __m256 (&r)[N], __m256 (&g)[N], __m256 (&b)[N]) {
  const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
  const __m256i oneI = _mm256_set1_epi32(1);
  __m256 y0[N], lit[N], v[N], noise[N];
  int anyLit = 0;
  for (int j = 0; j < N; ++j) {
    v[j] = y0[j] = Luminance8(r[j], g[j], b[j]);
    lit[j] = _mm256_cmp_ps(y0[j], _mm256_set1_ps(1e-5f), _CMP_GT_OQ);
    anyLit |= _mm256_movemask_ps(lit[j]);
  }
  if (anyLit == 0) return false;
  ToPerceptualN<N>(pl.EncodePairs, v);
  for (int j = 0; j < N; ++j) {
    const __m256 gx = SafeCoord8(_mm256_div_ps(x[j], w.cell));
    const __m256 gy = SafeCoord8(_mm256_div_ps(y[j], w.cell));
    const __m256 fgx = _mm256_floor_ps(gx), fgy = _mm256_floor_ps(gy);
    const __m256i ix = _mm256_cvttps_epi32(fgx), iy = _mm256_cvttps_epi32(fgy);
    const __m256i ix1 = _mm256_add_epi32(ix, oneI), iy1 = _mm256_add_epi32(iy, oneI);
    const __m256 fx = SmoothStep01x8(_mm256_sub_ps(gx, fgx)), fy = SmoothStep01x8(_mm256_sub_ps(gy, fgy));
    const __m256 ox = _mm256_sub_ps(one, fx), oy = _mm256_sub_ps(one, fy);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(Hash8(ix, iy), ox), _mm256_mul_ps(Hash8(ix1, iy), fx));
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(Hash8(ix, iy1), ox), _mm256_mul_ps(Hash8(ix1, iy1), fx));
    noise[j] = _mm256_add_ps(_mm256_mul_ps(top, oy), _mm256_mul_ps(bottom, fy));
  }
  __m256 v2[N];
  for (int j = 0; j < N; ++j) {
    const __m256 weight = _mm256_add_ps(_mm256_set1_ps(0.3f),
                                        _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.8f), v[j]), _mm256_sub_ps(one, v[j])));
    // max(x, 0) as std::max computes it: (x < 0) ? 0 : x.
    v2[j] = _mm256_max_ps(zero, _mm256_add_ps(v[j], _mm256_mul_ps(_mm256_mul_ps(w.ampScale, noise[j]), weight)));
  }
  FromPerceptualN<N>(pl.DecodePairs, v2);
  for (int j = 0; j < N; ++j) {
    const __m256 k = _mm256_blendv_ps(one, _mm256_div_ps(v2[j], y0[j]), lit[j]);
    // Unlit pixels keep their values exactly: k = 1 is no change.
    r[j] = _mm256_blendv_ps(r[j], _mm256_mul_ps(r[j], k), lit[j]);
    g[j] = _mm256_blendv_ps(g[j], _mm256_mul_ps(g[j], k), lit[j]);
    b[j] = _mm256_blendv_ps(b[j], _mm256_mul_ps(b[j], k), lit[j]);
  }
  return true;
}

ORVID_AVX2 void GrainRowAvx2(const float* xs, const float* ys, float* rgb, std::int64_t count, float amp, float cell,
                             float scale, const TPerceptualLuts& pl) {
  const TGrainWide w{_mm256_set1_ps(cell), _mm256_set1_ps(amp * scale)};
  for (std::int64_t n = 0; n + 8 <= count; n += 8, rgb += 24) {
    __m256 r[1], g[1], b[1];
    Load8(rgb, r[0], g[0], b[0]);
    const __m256 x[1] = {_mm256_loadu_ps(xs + n)}, y[1] = {_mm256_loadu_ps(ys + n)};
    if (GrainN<1>(w, pl, x, y, r, g, b)) Store8(rgb, r[0], g[0], b[0]);
  }
}

// N groups of eight from the runs at offset n.
template <int N>
ORVID_AVX2 inline void GrainPlanesGroup(const TGrainWide& w, const TPerceptualLuts& pl, const float* xs,
                                        const float* ys, float* pr, float* pg, float* pb) {
  __m256 x[N], y[N], r[N], g[N], b[N];
  for (int j = 0; j < N; ++j) {
    x[j] = _mm256_loadu_ps(xs + 8 * j);
    y[j] = _mm256_loadu_ps(ys + 8 * j);
    r[j] = _mm256_loadu_ps(pr + 8 * j);
    g[j] = _mm256_loadu_ps(pg + 8 * j);
    b[j] = _mm256_loadu_ps(pb + 8 * j);
  }
  if (!GrainN<N>(w, pl, x, y, r, g, b)) return;
  for (int j = 0; j < N; ++j) {
    _mm256_storeu_ps(pr + 8 * j, r[j]);
    _mm256_storeu_ps(pg + 8 * j, g[j]);
    _mm256_storeu_ps(pb + 8 * j, b[j]);
  }
}

ORVID_AVX2 void GrainPlanesAvx2(const float* xs, const float* ys, float* r, float* g, float* b, std::int64_t count,
                                float amp, float cell, float scale, const TPerceptualLuts& pl) {
  const TGrainWide w{_mm256_set1_ps(cell), _mm256_set1_ps(amp * scale)};
  std::int64_t n = 0;
  for (; n + 16 <= count; n += 16) GrainPlanesGroup<2>(w, pl, xs + n, ys + n, r + n, g + n, b + n);
  if (n + 8 <= count) GrainPlanesGroup<1>(w, pl, xs + n, ys + n, r + n, g + n, b + n);
}
#endif
}  // namespace

float GrainHash(std::int32_t ix, std::int32_t iy) { return Hash(ix, iy); }

void AddGrain(float& r, float& g, float& b, float x, float y, float amp, float cell, float zoom) {
  GrainPixel(r, g, b, x, y, amp, cell, zoom, TPerceptualLuts{});
}

void AddGrainRow(const float* xs, const float* ys, float* rgb, std::int64_t count, float amp, float cell, float zoom) {
  if (!(amp > 0.0f) || !(cell > 0.0f)) return;
  const TPerceptualLuts pl;
  std::int64_t i = wide::WidePixels(count);
#if defined(ORVID_HAS_X86_LEVELS)
  if (i > 0) GrainRowAvx2(xs, ys, rgb, i, amp, cell, std::min(1.0f, cell * zoom), pl);
#endif
  for (rgb += 3 * i; i < count; ++i, rgb += 3) GrainPixel(rgb[0], rgb[1], rgb[2], xs[i], ys[i], amp, cell, zoom, pl);
}

void AddGrainPlanes(const float* xs, const float* ys, float* r, float* g, float* b, std::int64_t count, float amp,
                    float cell, float zoom) {
  if (!(amp > 0.0f) || !(cell > 0.0f)) return;
  const TPerceptualLuts pl;
  std::int64_t i = wide::WidePixels(count);
#if defined(ORVID_HAS_X86_LEVELS)
  if (i > 0) GrainPlanesAvx2(xs, ys, r, g, b, i, amp, cell, std::min(1.0f, cell * zoom), pl);
#endif
  for (; i < count; ++i) GrainPixel(r[i], g[i], b[i], xs[i], ys[i], amp, cell, zoom, pl);
}

}  // namespace orvid
