// Speed of the detail filters on a 24 MP picture (6000 x 4000), one thread, in pixels per second.
// Run one case at a time (--benchmark_filter) to read its peak memory from the "peak_MB" counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/UParallel.h"
#include "develop/UDetailFilter.h"

using namespace orvid;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Four bytes a pixel, from a fixed seed, so that runs work on the same data.
std::vector<std::uint8_t> MakePicture() {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 4);
  std::uint32_t s = 1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* q = p.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      for (int c = 0; c < 3; ++c) {
        s = s * 1664525u + 1013904223u;
        // Checkerboard cells of 40 x 30 give 0 or 80, the ramp 0 to 119 and the top four random
        // bits 0 to 15. The sum is at most 214, so the cast doesn't wrap. The ramp's slope differs
        // by channel, since c multiplies y.
        q[c] = static_cast<std::uint8_t>(((x / 40 + y / 30) % 2) * 80 + (x + y * c) % 120 + (s >> 28));
      }
      q[3] = 255;
    }
  return p;
}

// Linux gives ru_maxrss in kilobytes. It is the high-water mark of the whole process and doesn't
// fall again, so a case run after a hungrier one shows the earlier peak.
double PeakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The benchmark's Arg arrives as state.range(0) and sets the thread limit. A bandRows of 0 filters
// the picture in one call. The picture is made once, outside the timed loop, and each pass works
// on the same buffer.
void Run(benchmark::State& state, const TDetailSettings& s, int bandRows = 0) {
  TParallelLimit limit(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> picture = MakePicture();
  for (auto _ : state) {
    if (bandRows > 0)
      ApplyDetailInBands(picture.data(), kWidth * 4, kWidth, kHeight, s, 1.0, bandRows);
    else
      ApplyDetail(picture.data(), kWidth * 4, kWidth, kHeight, s, 1.0);
    benchmark::DoNotOptimize(picture.data());
  }
  // Counts 24,000,000 items per iteration, which makes the library's items per second read as
  // pixels per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight);
  state.counters["peak_MB"] = PeakMegabytes();
}

// Starts from the defaults so that a case names just the fields it changes. The parameter is a
// plain function pointer, so the lambdas passed in can't capture anything.
TDetailSettings Settings(void (*set)(TDetailSettings&)) {
  TDetailSettings s = DefaultDetailSettings();
  set(s);
  return s;
}

void BM_Sharpen(benchmark::State& st) { Run(st, Settings([](TDetailSettings& s) { s.SharpAmount = 80; })); }
void BM_SharpenMasked(benchmark::State& st) {
  Run(st, Settings([](TDetailSettings& s) { s.SharpAmount = 80; s.SharpMasking = 50; }));
}
void BM_NoiseLumRadius2(benchmark::State& st) { Run(st, Settings([](TDetailSettings& s) { s.NoiseLum = 40; })); }
void BM_NoiseLumRadius3(benchmark::State& st) { Run(st, Settings([](TDetailSettings& s) { s.NoiseLum = 80; })); }
void BM_NoiseColor(benchmark::State& st) { Run(st, Settings([](TDetailSettings& s) { s.NoiseColor = 50; })); }
void BM_Texture(benchmark::State& st) { Run(st, Settings([](TDetailSettings& s) { s.Texture = 40; })); }
void BM_Clarity(benchmark::State& st) { Run(st, Settings([](TDetailSettings& s) { s.Clarity = 40; })); }
void BM_Dehaze(benchmark::State& st) { Run(st, Settings([](TDetailSettings& s) { s.Dehaze = 40; })); }

// Shared by BM_All and BM_AllInBands, so at one thread their figures differ only by the work in
// bands.
TDetailSettings All() {
  return Settings([](TDetailSettings& s) {
    s.SharpAmount = 80; s.SharpMasking = 30; s.NoiseLum = 80; s.NoiseColor = 50;
    s.Texture = 30; s.Clarity = 30; s.Dehaze = 30;
  });
}
void BM_All(benchmark::State& st) { Run(st, All()); }
void BM_AllInBands(benchmark::State& st) { Run(st, All(), 1000); }
// The detail tab's edit of the export benchmark as the export filters it: bands of 224 rows with 7
// rows of margin on either side, in place, through one kept workspace, each band keeping its own rows.
void BM_DetailTabAsExported(benchmark::State& state) {
  TParallelLimit limit(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> picture = MakePicture();
  const TDetailSettings s = Settings([](TDetailSettings& d) { d.SharpAmount = 60; d.NoiseLum = 20; });
  // Lives outside the loop, so its setup is not timed and it carries over from band to band and
  // from pass to pass.
  TDetailWorkspace workspace;
  constexpr int kRows = 224, kMargin = 7;
  for (auto _ : state) {
    for (int first = 0; first < kHeight; first += kRows) {
      // The band at 224 reads rows 217 to 454, 238 in all, and keeps rows 7 up to 231 of those,
      // which are 224 to 447 of the picture. The margins are clamped at the picture's edges: the
      // first band starts at row 0, and the last, at 3808, ends at 4000 with 192 rows of its own.
      const int top = std::max(0, first - kMargin), bottom = std::min(kHeight, first + kRows + kMargin);
      ApplyDetail(picture.data() + static_cast<std::size_t>(top) * kWidth * 4, kWidth * 4, kWidth, bottom - top, s,
                  1.0, workspace, first - top, std::min(kHeight, first + kRows) - top);
    }
    benchmark::DoNotOptimize(picture.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth) * kHeight);
}

}  // namespace

// UseRealTime bases the rates on wall time; the main thread's CPU time alone would miss work done
// on other threads.
BENCHMARK(BM_Sharpen)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SharpenMasked)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseLumRadius2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseLumRadius3)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoiseColor)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Texture)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Clarity)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dehaze)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Run at one and at four threads to show how the filters scale.
BENCHMARK(BM_All)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AllInBands)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetailTabAsExported)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
