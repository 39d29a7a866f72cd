#include "develop/UGrain.h"

#include <algorithm>
#include <cmath>

#include "develop/UPerceptual.h"

namespace orvid {
namespace {

inline float Smooth(float f) { return f * f * (3.0f - 2.0f * f); }

// The cell index of a grain coordinate; positions far outside any photo (or NaN) fall into cell 0
// instead of overflowing the conversion.
inline std::int32_t CellIndex(float g) {
  if (!(g > -1e9f && g < 1e9f)) return 0;
  return static_cast<std::int32_t>(std::floor(g));
}

}  // namespace

float GrainHash(std::int32_t ix, std::int32_t iy) {
  // Unsigned arithmetic: the products wrap around, which signed integers may not do.
  std::uint32_t h = static_cast<std::uint32_t>(ix) * 374761393u + static_cast<std::uint32_t>(iy) * 668265263u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return static_cast<float>(static_cast<double>(h & 0xFFFFFFu) / 8388607.5 - 1.0);
}

void AddGrain(float& r, float& g, float& b, float x, float y, float amp, float cell, float zoom) {
  const float y0 = Luminance(r, g, b);
  if (!(y0 > 1e-5f) || !(amp > 0.0f) || !(cell > 0.0f)) return;
  const float scale = std::min(1.0f, cell * zoom);
  const float gx = x / cell;
  const float gy = y / cell;
  const std::int32_t ix = CellIndex(gx);
  const std::int32_t iy = CellIndex(gy);
  const float fx = Smooth(gx - static_cast<float>(ix));
  const float fy = Smooth(gy - static_cast<float>(iy));
  const std::int32_t ix1 = ix + 1;
  const std::int32_t iy1 = iy + 1;
  const float n = (GrainHash(ix, iy) * (1.0f - fx) + GrainHash(ix1, iy) * fx) * (1.0f - fy) +
                  (GrainHash(ix, iy1) * (1.0f - fx) + GrainHash(ix1, iy1) * fx) * fy;
  const float v = ToPerceptual(y0);
  const float v2 = std::max(v + amp * scale * n * (0.3f + 2.8f * v * (1.0f - v)), 0.0f);
  const float k = FromPerceptual(v2) / y0;
  r *= k;
  g *= k;
  b *= k;
}

}  // namespace orvid
