#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bench/BenchImages.h"
#include "develop/UPixelBufferPool.h"

namespace {

// A new block of a 24 MP linear image (144 MB) from an empty pool, written once through as a
// decode or a shrink fills it, and handed back to the system: what the first touch of fresh pages
// costs. Arg: 1 with the pool's transparent huge pages, 0 without.
void BM_FreshBlockFirstTouch(benchmark::State& state) {
  const std::size_t bytes = std::size_t(orvid::bench::kPhotoW) * orvid::bench::kPhotoH * 3 * 2;
  orvid::TPixelBufferPool pool(std::size_t(256) << 20, std::size_t(1) << 20, state.range(0) != 0);
  for (auto _ : state) {
    void* block = pool.Take(bytes);
    std::memset(block, 0x5A, bytes);
    benchmark::DoNotOptimize(block);
    pool.Give(block, bytes);
    pool.Clear();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FreshBlockFirstTouch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
