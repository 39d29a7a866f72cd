#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "core/UParallel.h"
#include "develop/ULookAssembly.h"
#include "export/UExportRender.h"
#include "render/UViewRender.h"

namespace {

constexpr int kW = orvid::bench::kPhotoW;
constexpr int kH = orvid::bench::kPhotoH;

std::unique_ptr<orvid::TParallelLimit> Limit(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  return threads > 0 ? std::make_unique<orvid::TParallelLimit>(threads) : nullptr;
}

orvid::TExportSettings JpegFullSize() {
  orvid::TExportSettings s;
  s.Format = orvid::efJpeg;
  return s;
}

// Resident memory in KiB from /proc/self/status ("VmRSS" now, "VmHWM" the peak).
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

// Starts a new peak: from here VmHWM counts only what comes.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Renders the export once per iteration; reports the memory the render added at its peak (the
// finished picture included) as extra_MiB.
void RunExport(benchmark::State& state, const orvid::IEditState& edit, const orvid::TExportSettings& settings,
               const orvid::TStripLimits& limits) {
  const auto limit = Limit(state);
  long extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    orvid::ILinearImage image = orvid::bench::Photo24MP();
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    state.ResumeTiming();
    orvid::TExportBitmap b =
        orvid::RenderExport(image, edit, orvid::NeutralWhiteBalance(), settings, nullptr, nullptr, "", limits);
    benchmark::DoNotOptimize(b.Pixels.data());
    state.PauseTiming();
    extra = std::max(extra, StatusKiB("VmHWM") - before);
    state.ResumeTiming();
  }
  state.counters["extra_MiB"] = static_cast<double>(extra) / 1024.0;
  state.SetItemsProcessed(state.iterations() * std::int64_t{kW} * kH);
}

// The rows alone (the typical edit has no detail filter): full size, 8 bits, sRGB.
// Arg: threads (0 = all cores).
void BM_ExportRows(benchmark::State& state) {
  RunExport(state, orvid::bench::TypicalEditState(), JpegFullSize(), orvid::ExportStripLimits());
}
BENCHMARK(BM_ExportRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The view renderer drawing the same photo at 100 % with the same look, for comparison.
void BM_ViewRowsAtZoomOne(benchmark::State& state) {
  const auto limit = Limit(state);
  const orvid::IDevelopLookRef look =
      orvid::BuildDevelopLook(orvid::bench::TypicalEditState(), {}, kW, kH, orvid::NeutralWhiteBalance(), 0);
  std::vector<std::uint8_t> out(std::size_t(kW) * kH * 4);
  for (auto _ : state) {
    orvid::RenderLinearView(orvid::bench::Photo24MP(), 1, 0, 0, out.data(), kW * 4, kW, kH, 0xFF000000u, look);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kW} * kH);
}
BENCHMARK(BM_ViewRowsAtZoomOne)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// What every export pays before its first row: the finished 8-bit picture's memory, zeroed and
// faulted in (the view benchmark draws into a buffer it keeps).
void BM_PictureAllocation(benchmark::State& state) {
  for (auto _ : state) {
    orvid::TExportBitmap b;
    orvid::InitExportBitmap(b, kW, kH, 8);
    benchmark::DoNotOptimize(b.Pixels.data());
  }
}
BENCHMARK(BM_PictureAllocation)->Unit(benchmark::kMillisecond)->UseRealTime();

// The typical export: the edit with sharpening and colour noise reduction, screen output
// sharpening, in the strips exports use. Arg: threads.
void BM_ExportTypical(benchmark::State& state) {
  orvid::TExportSettings s = JpegFullSize();
  s.Sharpen = orvid::shScreen;
  RunExport(state, orvid::bench::ExportEditState(), s, orvid::ExportStripLimits());
}
BENCHMARK(BM_ExportTypical)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same in one piece, whatever its size.
void BM_ExportTypicalOnePiece(benchmark::State& state) {
  orvid::TExportSettings s = JpegFullSize();
  s.Sharpen = orvid::shScreen;
  RunExport(state, orvid::bench::ExportEditState(), s, {std::numeric_limits<std::int64_t>::max(), 0});
}
BENCHMARK(BM_ExportTypicalOnePiece)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Detail filters alone on the finished 24 MP picture: arg 0 threads, arg 1 the edit (0 typical,
// 1 with clarity and dehaze, whose margins are the widest), arg 2 the strip budget in MiB (-1 the
// one exports use, 0 one piece).
void BM_DetailStrips(benchmark::State& state) {
  const auto limit = Limit(state);
  static const orvid::TExportBitmap picture = [] {
    orvid::ILinearImage image = orvid::bench::Photo24MP();
    return orvid::RenderExport(image, orvid::bench::TypicalEditState(), orvid::NeutralWhiteBalance(), JpegFullSize(),
                               nullptr, nullptr, "");
  }();
  orvid::TDetailSettings d = orvid::ReadDetailSettings(orvid::bench::ExportEditState());
  if (state.range(1) == 1) {
    d.Clarity = 30;
    d.Dehaze = 20;
  }
  orvid::TStripLimits limits = orvid::ExportStripLimits();
  if (state.range(2) == 0) limits = {std::numeric_limits<std::int64_t>::max(), 0};
  if (state.range(2) > 0) limits = {0, state.range(2) << 20};
  long extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    orvid::TExportBitmap b = picture;
    ResetPeak();
    const long before = StatusKiB("VmRSS");
    state.ResumeTiming();
    orvid::ApplyDetailInStrips(b, d, 1, nullptr, limits);
    benchmark::DoNotOptimize(b.Pixels.data());
    state.PauseTiming();
    extra = std::max(extra, StatusKiB("VmHWM") - before);
    state.ResumeTiming();
  }
  const orvid::TStripPlan plan = orvid::PlanDetailStrips(kW, kH, d, 1, limits);
  state.counters["extra_MiB"] = static_cast<double>(extra) / 1024.0;
  state.counters["strip_rows"] = plan.Whole ? kH : plan.Rows;
  state.counters["margin"] = plan.Margin;
}
BENCHMARK(BM_DetailStrips)
    ->ArgsProduct({{1}, {0, 1}, {0, -1, 128, 256, 384, 512, 768}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Long side 2048 from the 24 MP photo: the rows sample a halved level made for the call.
void BM_ExportLongSide2048(benchmark::State& state) {
  orvid::TExportSettings s = JpegFullSize();
  s.Resize = true;
  s.ResizeMode = orvid::rmLongSide;
  s.LongSide = 2048;
  s.Sharpen = orvid::shScreen;
  RunExport(state, orvid::bench::ExportEditState(), s, orvid::ExportStripLimits());
  state.SetItemsProcessed(state.iterations() * std::int64_t{2048} * 1365);
}
BENCHMARK(BM_ExportLongSide2048)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
