#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchImages.h"
#include "core/UParallel.h"
#include "develop/ULookAssembly.h"
#include "develop/ULinearImage.h"
#include "render/UViewRender.h"

namespace {

constexpr int kW = orvid::bench::kPhotoW;
constexpr int kH = orvid::bench::kPhotoH;
constexpr int kScreenW = 2560;
constexpr int kScreenH = 1440;

const orvid::ILinearImage& Source() { return orvid::bench::Photo24MP(); }

// The shared typical edit as the look assembly builds it (the vignette as the output stage).
orvid::IDevelopLookRef TypicalLook() {
  return orvid::BuildDevelopLook(orvid::bench::TypicalEditState(), {}, kW, kH, orvid::NeutralWhiteBalance(), 0);
}

// Fit to a 2560 x 1440 screen. Arg 0: threads (0 = all cores); arg 1: 1 draws from the pyramid
// level a viewer would pick, 0 straight from the 24 MP image. Items are screen pixels.
void BM_FitToScreen(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool fromLevel = state.range(1) != 0;
  const double zoom = std::min(double(kScreenW) / kW, double(kScreenH) / kH);
  orvid::TLinearPyramid pyramid(Source());
  const orvid::ILinearImage source = fromLevel ? pyramid.PickLevel(zoom) : Source();
  const orvid::IDevelopLookRef look = TypicalLook();
  const double ox = (kScreenW - kW * zoom) / 2, oy = (kScreenH - kH * zoom) / 2;
  std::vector<std::uint8_t> screen(std::size_t(kScreenW) * kScreenH * 4);
  std::unique_ptr<orvid::TParallelLimit> limit;
  if (threads > 0) limit = std::make_unique<orvid::TParallelLimit>(threads);
  for (auto _ : state) {
    orvid::RenderLinearView(source, zoom, ox, oy, screen.data(), kScreenW * 4, kScreenW, kScreenH, 0xFF202020u,
                            look);
    benchmark::DoNotOptimize(screen.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kScreenW} * kScreenH);
}
BENCHMARK(BM_FitToScreen)->Args({1, 1})->Args({0, 1})->Args({1, 0})->Args({0, 0})->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole 24 MP photo at 100 % with the same edit. Arg: threads (0 = all cores); with one thread
// the rate is pixels per second per core.
void BM_FullSize(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const orvid::IDevelopLookRef look = TypicalLook();
  std::vector<std::uint8_t> out(std::size_t(kW) * kH * 4);
  std::unique_ptr<orvid::TParallelLimit> limit;
  if (threads > 0) limit = std::make_unique<orvid::TParallelLimit>(threads);
  for (auto _ : state) {
    orvid::RenderLinearView(Source(), 1, 0, 0, out.data(), kW * 4, kW, kH, 0xFF000000u, look);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kW} * kH);
}
BENCHMARK(BM_FullSize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
