#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "bench/BenchImages.h"
#include "core/UParallel.h"
#include "develop/ULinearImage.h"
#include "develop/UPixelBufferPool.h"

namespace {

using orvid::bench::SyntheticImage;

// A 24 MP photo halved on one thread; items are output pixels.
void BM_ShrinkByTwo(benchmark::State& state) {
  const orvid::ILinearImage src = SyntheticImage(6000, 4000);
  orvid::TParallelLimit limit(static_cast<int>(state.range(0)));
  std::int64_t pixels = 0;
  for (auto _ : state) {
    orvid::ILinearImage half = orvid::ShrinkByTwo(src);
    benchmark::DoNotOptimize(half->Pixels());
    pixels += static_cast<std::int64_t>(half->Width()) * half->Height();
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_ShrinkByTwo)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the buffer pool emptied before each halving: the first halving of its size, into
// fresh pages.
void BM_ShrinkByTwoFreshBuffer(benchmark::State& state) {
  const orvid::ILinearImage src = SyntheticImage(6000, 4000);
  orvid::TParallelLimit limit(1);
  std::int64_t pixels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    orvid::PixelBufferPool().Clear();
    state.ResumeTiming();
    orvid::ILinearImage half = orvid::ShrinkByTwo(src);
    benchmark::DoNotOptimize(half->Pixels());
    pixels += static_cast<std::int64_t>(half->Width()) * half->Height();
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_ShrinkByTwoFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The row kernel alone, into an image that already exists: what the halving costs without the
// first touch of a fresh 36 MB buffer.
void BM_ShrinkRowByTwo(benchmark::State& state) {
  const orvid::ILinearImage src = SyntheticImage(6000, 4000);
  auto dst = orvid::TLinearImage::Create(3000, 2000, 6000, 4000);
  std::fill(dst->Pixels(), dst->Pixels() + 3000 * 2000 * 3, std::uint16_t(0));
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (int y = 0; y < 2000; ++y) orvid::ShrinkRowByTwo(src->Row(2 * y), src->Row(2 * y + 1), 6000, dst->Row(y));
    benchmark::DoNotOptimize(dst->Pixels());
    pixels += 3000 * 2000;
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_ShrinkRowByTwo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
