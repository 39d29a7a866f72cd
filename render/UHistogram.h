#pragma once
#include <array>
#include <cstdint>

namespace orvid {

// Counts of sampled pixels per 8-bit value of red, green, blue and luminance.
struct THistogram {
  std::array<std::uint32_t, 256> R{};
  std::array<std::uint32_t, 256> G{};
  std::array<std::uint32_t, 256> B{};
  std::array<std::uint32_t, 256> L{};
  std::uint32_t Samples = 0;
  void Clear() { *this = THistogram(); }
};

// The sample limit of a picture's histogram.
inline constexpr std::int64_t kHistogramSamples = 800000;

// Clears the histogram and counts a regular grid of 32-bit pixels, rows `stride` bytes apart:
// every pixel while width × height is at most maxSamples (or maxSamples is 0 or less), else every
// step-th pixel of every step-th row, step = ceil(sqrt(width × height / maxSamples)). With
// redFirst bytes 0, 1, 2 of a pixel are red, green, blue, else blue, green, red; the fourth is
// not read. Luminance is (54 R + 183 G + 19 B + 128) >> 8. No pixels, a size below 1 or a stride
// shorter than a row leave the histogram empty.
void ComputeHistogram(const std::uint8_t* pixels, int width, int height, std::int64_t stride, bool redFirst,
                      THistogram& histogram, std::int64_t maxSamples);

// The display heights (0..1) of the channels R, G, B and L of a histogram: each bin smoothed
// with the weights 1 2 3 2 1 (edge bins counted again), then divided by the largest smoothed
// value over bins 2 to 253 of all channels (clipped shadows and highlights do not set the scale;
// the largest of all bins when those are empty) and capped at 1. All zero for no samples.
using THistogramCurves = std::array<std::array<float, 256>, 4>;
THistogramCurves HistogramCurves(const THistogram& histogram);

}  // namespace orvid
