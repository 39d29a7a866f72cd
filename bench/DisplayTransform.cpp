/*
 * Times two conversions to display bytes on one thread and reports megapixels per second: float
 * working RGB through the sRGB display, and sRGB bytes through a display built from a hand-made
 * ICC profile. Both prepare their input before the timed loop, so only the conversion counts.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "core/UParallel.h"
#include "develop/UDisplayTransform.h"

namespace {

// Working RGB to display bytes for a 24 MP picture (6000 x 4000), one thread.
void BM_WorkingToDisplay24MP(benchmark::State& state) {
  orvid::TParallelLimit limit(1);
  const auto display = orvid::SrgbDisplay();
  const int width = 6000;
  const int height = 4000;
  std::vector<float> row(static_cast<std::size_t>(width) * 3);
  // 7919 is odd, so the 18,000 samples are all different and spread over 0 to 1.
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>((i * 7919) % 65536) / 65535.0f;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * 4);
  for (auto _ : state) {
    for (int y = 0; y < height; ++y) display->ToDisplayRow(row.data(), out.data(), width);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(width) * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WorkingToDisplay24MP)->Unit(benchmark::kMillisecond);

// sRGB bitmap to a gamma 2.2 display, in place, 24 MP, one thread.
void BM_ConvertSrgb24MP(benchmark::State& state) {
  orvid::TParallelLimit limit(1);
  orvid::TIccDisplayProfile p;
  p.Description = "g22";
  // The rows sum to about 0.964, 1 and 0.825, the D50 white.
  p.RgbToXyz = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786, 0.0606169, 0.0139322, 0.0971045, 0.7141733};
  for (auto& c : p.Curves) {
    c.Kind = orvid::icGamma;
    c.Gamma = 2.2;
  }
  const auto display = orvid::DisplayFromProfile(p, "k|1|1");
  const std::int64_t count = 6000 * 4000;
  std::vector<std::uint8_t> px(static_cast<std::size_t>(count) * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 31);
  for (auto _ : state) {
    // Works in place, so each iteration after the first converts the previous one's output, not
    // the starting pattern.
    display->ConvertSrgb(px.data(), count);
    benchmark::DoNotOptimize(px.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(count) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ConvertSrgb24MP)->Unit(benchmark::kMillisecond);

}  // namespace
