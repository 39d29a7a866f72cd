// The detail filters on the card beside ApplyDetail on the CPU, in the same run: a 1920 x 1080 view
// of the 24 MP photo (argument 0) and the 24 MP photo at full size (argument 1), with the typical
// edit's look and all five filters. The GPU figures here are Mesa's software rasteriser, not a card's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchGpu.h"
#include "bench/BenchImages.h"
#include "develop/UDetailFilter.h"
#include "develop/ULinearImage.h"
#include "develop/ULookAssembly.h"
#include "develop/UWhiteBalance.h"
#include "render/UViewRender.h"
#include "render/gpu/UGpuRenderer.h"

namespace {

using orvid::bench::kPhotoH;
using orvid::bench::kPhotoW;
constexpr std::uint32_t kBack = 0xFF202020u;

struct TScene {
  orvid::ILinearImage Level;
  orvid::IDevelopLookRef Look;
  double Zoom = 1, OX = 0, OY = 0;
  int W = 0, H = 0;
};

// Argument 0: the photo fitted into a 1920 x 1080 view from the pyramid level a viewer would pick;
// argument 1: the whole photo at zoom 1.
TScene MakeScene(bool full) {
  TScene s;
  s.Look = orvid::BuildDevelopLook(orvid::bench::TypicalEditState(), {}, kPhotoW, kPhotoH,
                                   orvid::NeutralWhiteBalance(), 0);
  if (full) {
    s.W = kPhotoW;
    s.H = kPhotoH;
    s.Level = orvid::bench::Photo24MP();
    return s;
  }
  s.W = 1920;
  s.H = 1080;
  s.Zoom = std::min(double(s.W) / kPhotoW, double(s.H) / kPhotoH);
  orvid::TLinearPyramid pyramid(orvid::bench::Photo24MP());
  s.Level = pyramid.PickLevel(s.Zoom);
  s.OX = (s.W - kPhotoW * s.Zoom) / 2;
  s.OY = (s.H - kPhotoH * s.Zoom) / 2;
  return s;
}

const TScene& Scene(std::int64_t which) {
  if (which == 0) {
    static const TScene view = MakeScene(false);
    return view;
  }
  static const TScene full = MakeScene(true);
  return full;
}

// All five filters, both noise reductions and masked sharpening.
const orvid::TDetailSettings& Detail() {
  static const orvid::TDetailSettings s = [] {
    orvid::TDetailSettings d = orvid::DefaultDetailSettings();
    d.SharpAmount = 60;
    d.SharpMasking = 20;
    d.NoiseLum = 40;
    d.NoiseColor = 30;
    d.Texture = 20;
    d.Clarity = 25;
    d.Dehaze = 20;
    return d;
  }();
  return s;
}

orvid::TGpuRenderer& Gpu() { return orvid::bench::SharedGpu(); }

bool GpuFrame(const TScene& s, std::vector<std::uint8_t>& view, const orvid::TDetailSettings* detail) {
  return Gpu().Render(s.Level, s.Zoom, s.OX, s.OY, view.data(), std::int64_t{s.W} * 4, s.W, s.H, kBack, s.Look,
                      nullptr, detail);
}

// The GPU frame with the detail passes, read back. "PassMs" is the frame's time less that of the
// same frame without detail, timed just before: the passes' own share.
void BM_GpuFrameWithDetail(benchmark::State& state) {
  const TScene& s = Scene(state.range(0));
  std::vector<std::uint8_t> view(std::size_t(s.W) * s.H * 4);
  if (!GpuFrame(s, view, nullptr) || !GpuFrame(s, view, &Detail())) {
    state.SkipWithError("the GPU renderer refused the frame");
    return;
  }
  double plain = 0;
  constexpr int kPlainRuns = 3;
  for (int i = 0; i < kPlainRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    GpuFrame(s, view, nullptr);
    plain += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  plain /= kPlainRuns;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    GpuFrame(s, view, &Detail());
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(view.data());
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["FrameMs"] = plain;
  state.counters["PassMs"] = mean - plain;
  state.SetLabel(Gpu().AdapterName());
  state.SetItemsProcessed(state.iterations() * std::int64_t{s.W} * s.H);
}
BENCHMARK(BM_GpuFrameWithDetail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// ApplyDetail on the CPU (all cores) over the same frame as the CPU renderer draws it.
void BM_CpuDetail(benchmark::State& state) {
  const TScene& s = Scene(state.range(0));
  std::vector<std::uint8_t> frame(std::size_t(s.W) * s.H * 4), view(frame.size());
  orvid::RenderLinearView(s.Level, s.Zoom, s.OX, s.OY, frame.data(), std::int64_t{s.W} * 4, s.W, s.H, kBack, s.Look);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(view.data(), frame.data(), frame.size());
    state.ResumeTiming();
    orvid::ApplyDetail(view.data(), std::int64_t{s.W} * 4, s.W, s.H, Detail(), s.Zoom);
    benchmark::DoNotOptimize(view.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{s.W} * s.H);
}
BENCHMARK(BM_CpuDetail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole CPU frame with the filters, as the viewer draws it without a card.
void BM_CpuFrameWithDetail(benchmark::State& state) {
  const TScene& s = Scene(state.range(0));
  std::vector<std::uint8_t> view(std::size_t(s.W) * s.H * 4);
  for (auto _ : state) {
    orvid::RenderLinearView(s.Level, s.Zoom, s.OX, s.OY, view.data(), std::int64_t{s.W} * 4, s.W, s.H, kBack,
                            s.Look);
    orvid::ApplyDetail(view.data(), std::int64_t{s.W} * 4, s.W, s.H, Detail(), s.Zoom);
    benchmark::DoNotOptimize(view.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{s.W} * s.H);
}
BENCHMARK(BM_CpuFrameWithDetail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
