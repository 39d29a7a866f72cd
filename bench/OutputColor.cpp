#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "export/UColorOut.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRows = 64;  // distinct rows, cycled over the picture's height

// Colours spread over the whole working cube, the same on every run: many lie outside the
// smaller output spaces, so the gamut compression works on most pixels.
std::vector<float> WorkingRows() {
  std::vector<float> px(static_cast<std::size_t>(kWidth) * 3 * kRows);
  std::uint32_t state = 12345;
  for (float& v : px) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / 16777216.0f;
  }
  return px;
}

// 24 MP through ConvertRow, one thread; arg 0 = space, arg 1 = intent.
void BM_ConvertRows24MP(benchmark::State& state) {
  const orvid::TOutputTransform t(static_cast<orvid::TOutputSpace>(state.range(0)),
                                  static_cast<orvid::TRenderIntent>(state.range(1)));
  const std::vector<float> rows = WorkingRows();
  std::vector<std::uint16_t> out(static_cast<std::size_t>(kWidth) * 3);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      t.ConvertRow(rows.data() + static_cast<std::size_t>(y % kRows) * kWidth * 3, out.data(), kWidth);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConvertRows24MP)
    ->ArgNames({"space", "intent"})
    ->Args({orvid::osSrgb, orvid::riRelative})
    ->Args({orvid::osSrgb, orvid::riPerceptual})
    ->Args({orvid::osAdobeRgb, orvid::riPerceptual})
    ->Args({orvid::osProPhoto, orvid::riRelative})
    ->Unit(benchmark::kMillisecond);

// The same picture pixel by pixel through Convert, for comparison.
void BM_ConvertPixels24MP(benchmark::State& state) {
  const orvid::TOutputTransform t(orvid::osSrgb, static_cast<orvid::TRenderIntent>(state.range(0)));
  const std::vector<float> rows = WorkingRows();
  std::vector<std::uint16_t> out(static_cast<std::size_t>(kWidth) * 3);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      const float* in = rows.data() + static_cast<std::size_t>(y % kRows) * kWidth * 3;
      for (int x = 0; x < kWidth; ++x, in += 3)
        t.Convert(in[0], in[1], in[2], out[3 * x], out[3 * x + 1], out[3 * x + 2]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConvertPixels24MP)
    ->ArgName("intent")
    ->Arg(orvid::riRelative)
    ->Arg(orvid::riPerceptual)
    ->Unit(benchmark::kMillisecond);

}  // namespace
