#pragma once
#include <cstdint>

namespace orvid {

// The noise value of a grain hash: its low 24 bits / 8388607.5 - 1, in -1 .. 1.
float GrainNoise(std::uint32_t hash);

// A fixed noise value in -1..1 for a grain cell.
float GrainHash(std::int32_t ix, std::int32_t iy);

// Adds film grain to a pixel at (x, y) in full-resolution photo pixels: amplitude `amp`, cells of
// `cell` photo pixels, `zoom` output pixels per photo pixel (grain smaller than an output pixel
// fades). Changes brightness only, most in the midtones.
void AddGrain(float& r, float& g, float& b, float x, float y, float amp, float cell, float zoom);

// The same for `count` interleaved R, G, B pixels at the positions xs, ys.
void AddGrainRow(const float* xs, const float* ys, float* rgb, std::int64_t count, float amp, float cell, float zoom);
// The same for pixels held as separate R, G and B runs.
void AddGrainPlanes(const float* xs, const float* ys, float* r, float* g, float* b, std::int64_t count, float amp,
                    float cell, float zoom);

}  // namespace orvid
