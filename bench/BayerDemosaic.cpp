// Speed of the Bayer demosaic on a 24 MP mosaic (6000 x 4000) of a natural-looking scene, on one
// thread and on four. Pin it to four cores so that the four threads have them to themselves:
//   taskset -c 0-3 build-bench/bench/orvid_bench_BayerDemosaic
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/UParallel.h"
#include "decode/UBayerDemosaic.h"
#include "fixtures/BayerScenes.h"

using namespace orvid;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr std::uint8_t kCell[2][2] = {{0, 1}, {1, 2}};  // RGGB

// The scene's camera colours taken as linear sRGB.
constexpr float kSrgbToXyz[3][3] = {
    {0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9505f}};

const std::vector<float>& Mosaic() {
  static const std::vector<float> mosaic = [] {
    std::vector<float> m(static_cast<std::size_t>(kWidth) * kHeight);
    ParallelRows(kHeight, [&m](std::int64_t begin, std::int64_t end) {
      float rgb[3];
      for (auto y = static_cast<int>(begin); y < end; ++y)
        for (int x = 0; x < kWidth; ++x) {
          test::NaturalScenePixel(x, y, kWidth, kHeight, rgb);
          m[static_cast<std::size_t>(y) * kWidth + x] = rgb[kCell[y & 1][x & 1]];
        }
    });
    return m;
  }();
  return mosaic;
}

void Demosaic24Mp(benchmark::State& state) {
  const std::vector<float>& mosaic = Mosaic();
  TParallelLimit limit(static_cast<int>(state.range(0)));
  const TBayerDemosaic demosaic(TBayerCell{{{kCell[0][0], kCell[0][1]}, {kCell[1][0], kCell[1][1]}}}, kSrgbToXyz);
  std::vector<float> out(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (auto _ : state) {
    DemosaicPicture(demosaic, mosaic.data(), kWidth, kWidth, kHeight, out.data(), 3 * kWidth);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight);
}
// The CPU column is the whole process's (all threads): on a loaded machine, a quarter of the four
// threads' figure tells what the wall time would be on four free cores.
BENCHMARK(Demosaic24Mp)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
