#include "develop/UGrain.h"

#include <algorithm>
#include <cmath>

#include "core/UClamp.h"
#include "develop/UPerceptual.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/UGrain.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "develop/UPerceptualWide-inl.h"

#ifndef ORVID_DEVELOP_GRAIN_ONCE
#define ORVID_DEVELOP_GRAIN_ONCE
namespace orvid {
// The noise is the hash's low 24 bits / 8388607.5 - 1. Multiplying by the reciprocal in double gives,
// once rounded to float, exactly the same value for every one of the 2^24 inputs (a test checks them
// all), and is far cheaper than dividing in the row kernel.
constexpr double kHashScale = 1.0 / 8388607.5;
}  // namespace orvid
#endif

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DGrain = hn::ScalableTag<float>;
using VGrain = hn::Vec<DGrain>;

// The grain hashes of the cells (ix, iy), as Hash below computes them.
HWY_INLINE VGrain HashLanes(hn::Vec<hn::RebindToSigned<DGrain>> ix, hn::Vec<hn::RebindToSigned<DGrain>> iy) {
  const DGrain d;
  const hn::RebindToUnsigned<DGrain> du;
  auto h = hn::Add(hn::Mul(hn::BitCast(du, ix), hn::Set(du, 374761393u)),
                   hn::Mul(hn::BitCast(du, iy), hn::Set(du, 668265263u)));
  h = hn::Xor(h, hn::ShiftRight<13>(h));
  h = hn::Mul(h, hn::Set(du, 1274126177u));
  h = hn::Xor(h, hn::ShiftRight<16>(h));
  // 24 bits: exact in float, and so in double.
  const auto low = hn::ConvertTo(d, hn::BitCast(hn::RebindToSigned<DGrain>(), hn::And(h, hn::Set(du, 0xFFFFFFu))));
  return InDouble(d, low, [](auto dd, auto v) { return hn::Sub(hn::Mul(v, hn::Set(dd, kHashScale)), hn::Set(dd, 1.0)); });
}

// SafeCoord (below) of every lane.
HWY_INLINE VGrain SafeCoordLanes(VGrain g) {
  const DGrain d;
  return hn::IfThenElseZero(hn::And(hn::Gt(g, hn::Set(d, -1e9f)), hn::Lt(g, hn::Set(d, 1e9f))), g);
}

// GrainPixel (below) of a vector of pixels at the places x, y, by its arithmetic in its order; amp
// and cell are known to be positive, ampScale is amp times the zoom's scale. False when none of
// them is lit, which leaves them as they are.
HWY_INLINE bool GrainLanes(const double* HWY_RESTRICT encode, const double* HWY_RESTRICT decode, VGrain cell,
                           VGrain ampScale, VGrain x, VGrain y, VGrain& r, VGrain& g, VGrain& b) {
  const DGrain d;
  const hn::RebindToSigned<DGrain> di;
  const auto one = hn::Set(d, 1.0f), zero = hn::Zero(d);
  const auto y0 = LuminanceLanes(d, r, g, b);
  const auto lit = hn::Gt(y0, hn::Set(d, 1e-5f));
  if (hn::AllFalse(d, lit)) return false;
  const auto v = ToPerceptualLanes(d, encode, y0);
  const auto gx = SafeCoordLanes(hn::Div(x, cell)), gy = SafeCoordLanes(hn::Div(y, cell));
  const auto fgx = hn::Floor(gx), fgy = hn::Floor(gy);
  const auto ix = hn::ConvertTo(di, fgx), iy = hn::ConvertTo(di, fgy);
  const auto ix1 = hn::Add(ix, hn::Set(di, 1)), iy1 = hn::Add(iy, hn::Set(di, 1));
  const auto fx = SmoothStep01Lanes(d, hn::Sub(gx, fgx)), fy = SmoothStep01Lanes(d, hn::Sub(gy, fgy));
  const auto ox = hn::Sub(one, fx), oy = hn::Sub(one, fy);
  const auto top = hn::Add(hn::Mul(HashLanes(ix, iy), ox), hn::Mul(HashLanes(ix1, iy), fx));
  const auto bottom = hn::Add(hn::Mul(HashLanes(ix, iy1), ox), hn::Mul(HashLanes(ix1, iy1), fx));
  const auto noise = hn::Add(hn::Mul(top, oy), hn::Mul(bottom, fy));
  const auto weight = hn::Add(hn::Set(d, 0.3f), hn::Mul(hn::Mul(hn::Set(d, 2.8f), v), hn::Sub(one, v)));
  auto v2 = hn::Add(v, hn::Mul(hn::Mul(ampScale, noise), weight));
  // std::max(v2, 0): v2 < 0 ? 0 : v2.
  v2 = hn::IfThenElse(hn::Lt(v2, zero), zero, v2);
  const auto k = hn::Div(FromPerceptualLanes(d, decode, v2), y0);
  // Unlit pixels keep their values exactly.
  r = hn::IfThenElse(lit, hn::Mul(r, k), r);
  g = hn::IfThenElse(lit, hn::Mul(g, k), g);
  b = hn::IfThenElse(lit, hn::Mul(b, k), b);
  return true;
}

// Interleaved pixels, a vector of them a step; returns the pixels done.
std::int64_t GrainRowLanes(const float* HWY_RESTRICT xs, const float* HWY_RESTRICT ys, float* HWY_RESTRICT rgb,
                           std::int64_t count, float amp, float cell, float scale, const double* encode,
                           const double* decode) {
  const DGrain d;
  const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const auto cellV = hn::Set(d, cell), ampScale = hn::Set(d, amp * scale);
  std::int64_t n = 0;
  for (; n + lanes <= count; n += lanes) {
    VGrain r, g, b;
    hn::LoadInterleaved3(d, rgb + 3 * n, r, g, b);
    if (GrainLanes(encode, decode, cellV, ampScale, hn::LoadU(d, xs + n), hn::LoadU(d, ys + n), r, g, b))
      hn::StoreInterleaved3(r, g, b, d, rgb + 3 * n);
  }
  return n;
}

// Separate runs of R, G and B, likewise.
std::int64_t GrainPlanesLanes(const float* HWY_RESTRICT xs, const float* HWY_RESTRICT ys, float* HWY_RESTRICT pr,
                              float* HWY_RESTRICT pg, float* HWY_RESTRICT pb, std::int64_t count, float amp,
                              float cell, float scale, const double* encode, const double* decode) {
  const DGrain d;
  const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const auto cellV = hn::Set(d, cell), ampScale = hn::Set(d, amp * scale);
  std::int64_t n = 0;
  for (; n + lanes <= count; n += lanes) {
    VGrain r = hn::LoadU(d, pr + n), g = hn::LoadU(d, pg + n), b = hn::LoadU(d, pb + n);
    if (!GrainLanes(encode, decode, cellV, ampScale, hn::LoadU(d, xs + n), hn::LoadU(d, ys + n), r, g, b)) continue;
    hn::StoreU(r, d, pr + n);
    hn::StoreU(g, d, pg + n);
    hn::StoreU(b, d, pb + n);
  }
  return n;
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

HWY_EXPORT(GrainRowLanes);
HWY_EXPORT(GrainPlanesLanes);

namespace {

// Grain coordinates far outside any photo (or NaN) are taken as 0, so the cell index cannot
// overflow its conversion and the pixel keeps a defined value.
inline float SafeCoord(float g) { return g > -1e9f && g < 1e9f ? g : 0.0f; }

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


}  // namespace

float GrainHash(std::int32_t ix, std::int32_t iy) { return Hash(ix, iy); }

void AddGrain(float& r, float& g, float& b, float x, float y, float amp, float cell, float zoom) {
  GrainPixel(r, g, b, x, y, amp, cell, zoom, TPerceptualLuts{});
}

void AddGrainRow(const float* xs, const float* ys, float* rgb, std::int64_t count, float amp, float cell, float zoom) {
  if (!(amp > 0.0f) || !(cell > 0.0f)) return;
  const TPerceptualLuts pl;
  std::int64_t i = HWY_DYNAMIC_DISPATCH(GrainRowLanes)(xs, ys, rgb, count, amp, cell, std::min(1.0f, cell * zoom),
                                                       pl.EncodePairs, pl.DecodePairs);
  for (rgb += 3 * i; i < count; ++i, rgb += 3) GrainPixel(rgb[0], rgb[1], rgb[2], xs[i], ys[i], amp, cell, zoom, pl);
}

void AddGrainPlanes(const float* xs, const float* ys, float* r, float* g, float* b, std::int64_t count, float amp,
                    float cell, float zoom) {
  if (!(amp > 0.0f) || !(cell > 0.0f)) return;
  const TPerceptualLuts pl;
  std::int64_t i = HWY_DYNAMIC_DISPATCH(GrainPlanesLanes)(xs, ys, r, g, b, count, amp, cell,
                                                          std::min(1.0f, cell * zoom), pl.EncodePairs, pl.DecodePairs);
  for (; i < count; ++i) GrainPixel(r[i], g[i], b[i], xs[i], ys[i], amp, cell, zoom, pl);
}

}  // namespace orvid
#endif  // HWY_ONCE
