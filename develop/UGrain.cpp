#include "develop/UGrain.h"

#include <algorithm>
#include <cmath>

#include "develop/UPerceptual.h"

namespace orvid {
namespace {

inline float Smooth(float f) { return f * f * (3.0f - 2.0f * f); }

// Grain coordinates far outside any photo (or NaN) are taken as 0, so the cell index cannot
// overflow its conversion and the pixel keeps a defined value.
inline float SafeCoord(float g) { return g > -1e9f && g < 1e9f ? g : 0.0f; }

inline float Hash(std::int32_t ix, std::int32_t iy) {
  // Unsigned arithmetic: the products wrap around, which signed integers may not do.
  std::uint32_t h = static_cast<std::uint32_t>(ix) * 374761393u + static_cast<std::uint32_t>(iy) * 668265263u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return static_cast<float>(static_cast<double>(h & 0xFFFFFFu) / 8388607.5 - 1.0);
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
  const float fx = Smooth(gx - fgx);
  const float fy = Smooth(gy - fgy);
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
  const TPerceptualLuts pl;
  for (std::int64_t i = 0; i < count; ++i, rgb += 3) GrainPixel(rgb[0], rgb[1], rgb[2], xs[i], ys[i], amp, cell, zoom, pl);
}

}  // namespace orvid
