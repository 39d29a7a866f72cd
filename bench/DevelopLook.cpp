#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "develop/UDevelopLook.h"

namespace {

using namespace orvid;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;  // 24 MP
constexpr int kSourceRows = 16;

// A few rows of a photo-like picture: smooth colour gradients with some highlights above 1 and a
// little noise, cycled through as the image's rows. (Uniform random pixels would make every
// branch of the kernels unpredictable, which no photo does.)
std::vector<float> SourceRows() {
  std::vector<float> rows(static_cast<std::size_t>(kSourceRows) * kWidth * 3);
  std::uint32_t state = 12345;
  for (int y = 0; y < kSourceRows; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        const float noise = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.02f;
        const float base = 0.55f + 0.5f * std::sin(x / (700.0f + 150.0f * c) + y * 0.3f + c);
        rows[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] = std::max(0.0f, base * base + noise);
      }
  return rows;
}

// One 24 MP image through the look on one thread, row by row as a renderer does: each row is
// filled from its source and then processed. Items are pixels.
void RunLook(benchmark::State& state, const TLookSettings& settings, bool withPositions) {
  const auto look = std::make_shared<const TDevelopLook>(settings);
  const std::vector<float> source = SourceRows();
  std::vector<float> row(static_cast<std::size_t>(kWidth) * 3);
  std::vector<float> xs(kWidth), ys(kWidth);
  for (int x = 0; x < kWidth; ++x) xs[static_cast<std::size_t>(x)] = x + 0.5f;
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(row.data(), source.data() + static_cast<std::size_t>(y % kSourceRows) * kWidth * 3,
                  row.size() * sizeof(float));
      if (withPositions) {
        std::fill(ys.begin(), ys.end(), y + 0.5f);
        look->ProcessRowAt(xs.data(), ys.data(), row.data(), kWidth, 0.5f);
      } else {
        look->ProcessRow(row.data(), kWidth);
      }
      benchmark::DoNotOptimize(row.data());
    }
    pixels += static_cast<std::int64_t>(kWidth) * kHeight;
  }
  state.SetItemsProcessed(pixels);
}

void BM_LookExposure(benchmark::State& state) {
  TLookSettings s;
  s.Exposure = 0.7;
  RunLook(state, s, false);
}
BENCHMARK(BM_LookExposure)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookTone(benchmark::State& state) {
  TLookSettings s;
  s.Contrast = 30;
  s.Highlights = -40;
  s.Shadows = 25;
  RunLook(state, s, false);
}
BENCHMARK(BM_LookTone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every section active: gains, tone, colour, luma and channel curves, mixer, grading and grain.
void BM_LookFull(benchmark::State& state) {
  TLookSettings s;
  s.Temperature = 20;
  s.Tint = -10;
  s.Exposure = 0.3;
  s.KelvinGain = {1.02, 1.0, 0.97};
  s.Contrast = 30;
  s.Highlights = -40;
  s.Shadows = 25;
  s.Whites = 10;
  s.Blacks = -10;
  s.Vibrance = 20;
  s.Saturation = -5;
  s.Curves[ccLuma] = CurveFromJson("[[0,0.02],[0.5,0.55],[1,0.97]]");
  s.Curves[ccRgb] = CurveFromJson("[[0,0],[0.3,0.25],[1,1]]");
  s.Curves[ccBlue] = CurveFromJson("[[0,0.05],[1,1]]");
  s.Mixer.Hue[1] = -20;
  s.Mixer.Sat[5] = 30;
  s.Mixer.Lum[3] = -25;
  s.Grade.Wheels[0] = {220, 40, 0};
  s.Grade.Wheels[2] = {45, 30, 0};
  s.Grade.Wheels[3] = {0, 0, 5};
  s.GrainAmount = 30;
  s.GrainSize = 40;
  RunLook(state, s, true);
}
BENCHMARK(BM_LookFull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
