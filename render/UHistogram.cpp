/*
 * Counts sampled pixels into 256 bins per channel and turns such counts into curves for display.
 * ComputeHistogram clears its output before it checks the input, so refused input leaves Samples
 * at 0, which HistogramCurves answers with flat zero curves. The curves of all four channels share
 * one scale, so their heights can be compared.
 */
#include "render/UHistogram.h"

#include <algorithm>
#include <cmath>

namespace orvid {

void ComputeHistogram(const std::uint8_t* pixels, int width, int height, std::int64_t stride, bool redFirst,
                      THistogram& histogram, std::int64_t maxSamples) {
  histogram.Clear();
  if (pixels == nullptr || width <= 0 || height <= 0) return;
  // A row shorter than its pixels would be read past its end.
  if (stride < 4 * static_cast<std::int64_t>(width)) return;
  const std::int64_t count = static_cast<std::int64_t>(width) * height;
  // No limit (0 or less) still keeps the counts within 32 bits.
  constexpr std::int64_t kMostSamples = 0xFFFFFFFF;
  const std::int64_t limit = maxSamples > 0 ? std::min(maxSamples, kMostSamples) : kMostSamples;
  std::int64_t step = 1;
  // Both axes are thinned by the same step, hence the square root: 6000 x 4000 pixels at a limit
  // of 800000 give sqrt(30), about 5.48, so step 6 and 1000 x 667 samples.
  if (count > limit)
    step = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(count) / limit))));
  const int r = redFirst ? 0 : 2, b = redFirst ? 2 : 0;
  std::uint32_t samples = 0;
  for (std::int64_t y = 0; y < height; y += step) {
    const std::uint8_t* row = pixels + y * stride;
    for (std::int64_t x = 0; x < width; x += step) {
      const std::uint8_t* p = row + 4 * x;
      const unsigned red = p[r], green = p[1], blue = p[b];
      ++histogram.R[red];
      ++histogram.G[green];
      ++histogram.B[blue];
      // The weights add up to 256, so white gives (256 * 255 + 128) >> 8 = 255 and the index stays
      // within the table.
      ++histogram.L[(183 * green + 54 * red + 19 * blue + 128) >> 8];
      ++samples;
    }
  }
  histogram.Samples = samples;
}

THistogramCurves HistogramCurves(const THistogram& histogram) {
  THistogramCurves curves{};
  if (histogram.Samples == 0) return curves;
  const std::array<const std::array<std::uint32_t, 256>*, 4> channels{&histogram.R, &histogram.G, &histogram.B,
                                                                       &histogram.L};
  std::array<std::array<double, 256>, 4> smooth{};
  static constexpr double kWeights[5] = {1, 2, 3, 2, 1};
  for (int c = 0; c < 4; ++c) {
    const auto& h = *channels[c];
    for (int j = 0; j < 256; ++j) {
      double sum = 0;
      // The weights add up to 9, so a flat stretch keeps its height. At j = 0 the clamp gives bin
      // 0 the weight 1 + 2 + 3 = 6.
      for (int k = -2; k <= 2; ++k) sum += kWeights[k + 2] * h[std::clamp(j + k, 0, 255)];
      smooth[c][j] = sum / 9;
    }
  }
  double scale = 0;
  for (const auto& s : smooth) scale = std::max(scale, *std::max_element(s.begin() + 2, s.begin() + 254));
  if (scale <= 0)
    for (const auto& s : smooth) scale = std::max(scale, *std::max_element(s.begin(), s.end()));
  if (scale <= 0) scale = 1;
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < 256; ++j) curves[c][j] = static_cast<float>(std::min(smooth[c][j] / scale, 1.0));
  return curves;
}

}  // namespace orvid
