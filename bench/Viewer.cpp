// The image viewer's repaints on a 2560 x 1440 view of the 24 MP photo with the typical edit:
// a full repaint after a look change, on the CPU path, with the GPU renderer as the program sets
// it up when the graphics card is switched on, and with the GPU renderer asked for whatever the
// device, against the bare renderer of the same frame in the same run; a draft; and a repaint
// with nothing to render. The widget paints into an image on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdint>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "bench/BenchGpu.h"
#include "bench/BenchImages.h"
#include "bench/BenchQtMain.h"
#include "develop/UDetailFilter.h"
#include "develop/ULookAssembly.h"
#include "develop/UWhiteBalance.h"
#include "render/UViewRender.h"
#include "render/gpu/UGpuRenderer.h"
#include "render/ui/UImageViewer.h"

namespace {

constexpr int kW = orvid::bench::kPhotoW;
constexpr int kH = orvid::bench::kPhotoH;
constexpr int kViewW = 2560;
constexpr int kViewH = 1440;

orvid::IDevelopLookRef TypicalLook() {
  static const orvid::IDevelopLookRef look =
      orvid::BuildDevelopLook(orvid::bench::TypicalEditState(), {}, kW, kH, orvid::NeutralWhiteBalance(), 0);
  return look;
}

// The typical edit's detail as exported (sharpening and colour noise reduction).
orvid::TDetailSettings TypicalDetail() { return orvid::ReadDetailSettings(orvid::bench::ExportEditState()); }

// Which renderer draws the viewer's frames.
enum TRenderer : int {
  rCpu,      // no GPU renderer: the CPU path
  rProgram,  // the GPU renderer when the program would attach it (switched on, nothing else asked)
  rGpu,      // the GPU renderer whatever the device, a software rasteriser included
};

// The GPU renderer for a rig, attached to the viewer only when it is ready, as the main window
// does; none for the CPU path.
std::shared_ptr<orvid::TGpuRenderer> MakeGpu(TRenderer renderer) {
  if (renderer == rCpu) return nullptr;
  auto gpu = std::make_shared<orvid::TGpuRenderer>();
  orvid::bench::InitGpu(*gpu, renderer == rGpu);
  return gpu;
}

// A fitted viewer of the view's size showing the photo, with its first frame drawn.
struct TViewerRig {
  orvid::TImageViewer Viewer;
  QImage Target{kViewW, kViewH, QImage::Format_RGB32};
  std::shared_ptr<orvid::TGpuRenderer> Gpu;

  explicit TViewerRig(bool detail, TRenderer renderer = rCpu) : Gpu(MakeGpu(renderer)) {
    if (Gpu && Gpu->Ready()) Viewer.SetGpu(Gpu);
    Viewer.SetBounds(0, 0, kViewW, kViewH);
    Viewer.SetLinear(orvid::bench::Photo24MP(), false);
    Viewer.SetLook(TypicalLook());
    if (detail) Viewer.SetDetail(TypicalDetail());
    Viewer.RefineTimerTick();
    Paint();
  }
  void Paint() { Viewer.render(&Target); }
};

// A look change, then the paint, in full (no draft). Args: 1 with the detail filters; the
// renderer (TRenderer).
void BM_FullRepaintAfterLook(benchmark::State& state) {
  TViewerRig rig(state.range(0) != 0, static_cast<TRenderer>(state.range(1)));
  if (state.range(1) == rGpu && !rig.Viewer.Gpu()) {
    state.SkipWithError(("no GPU renderer: " + rig.Gpu->LastError()).c_str());
    return;
  }
  state.SetLabel(rig.Viewer.Gpu() ? "GPU renderer on " + rig.Gpu->AdapterName() : std::string("CPU path"));
  for (auto _ : state) {
    rig.Viewer.SetLook(TypicalLook());
    rig.Viewer.RefineTimerTick();  // what lets the paint render in full
    rig.Paint();
    benchmark::DoNotOptimize(rig.Target.constBits());
  }
  state.counters["lastFullMs"] = rig.Viewer.LastFullMs();
  state.SetItemsProcessed(state.iterations() * std::int64_t{kViewW} * kViewH);
}
BENCHMARK(BM_FullRepaintAfterLook)
    ->ArgNames({"detail", "renderer"})
    ->ArgsProduct({{0, 1}, {rCpu, rProgram, rGpu}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frame straight from the renderer (and the detail filters) into a buffer, from the
// pyramid level the viewer picks.
void BM_BareRender(benchmark::State& state) {
  const bool detail = state.range(0) != 0;
  orvid::TLinearPyramid pyramid(orvid::bench::Photo24MP());
  const double zoom = std::min(double(kViewW) / kW, double(kViewH) / kH);
  const double ox = (kViewW - kW * zoom) / 2, oy = (kViewH - kH * zoom) / 2;
  const orvid::ILinearImage level = pyramid.PickLevel(zoom);
  const orvid::TDetailSettings settings = TypicalDetail();
  std::vector<std::uint8_t> frame(std::size_t(kViewW) * kViewH * 4);
  for (auto _ : state) {
    orvid::RenderLinearView(level, zoom, ox, oy, frame.data(), kViewW * 4, kViewW, kViewH,
                            orvid::TImageViewer::DefaultBackColor, TypicalLook());
    if (detail) orvid::ApplyDetail(frame.data(), kViewW * 4, kViewW, kViewH, settings, zoom);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kViewW} * kViewH);
}
BENCHMARK(BM_BareRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A look change during a drag: the half-size draft, scaled over the view. The viewer's clock
// makes every full render look slow, so that the paint drafts.
void BM_DraftRepaintAfterLook(benchmark::State& state) {
  TViewerRig rig(state.range(0) != 0);
  double fake = 0;
  rig.Viewer.SetClock([&fake] { return fake += 100; });
  rig.Viewer.SetLook(TypicalLook());
  rig.Viewer.RefineTimerTick();
  rig.Paint();  // a full frame, timed by that clock as slow
  for (auto _ : state) {
    rig.Viewer.SetLook(TypicalLook());
    rig.Paint();
    benchmark::DoNotOptimize(rig.Target.constBits());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kViewW} * kViewH);
}
BENCHMARK(BM_DraftRepaintAfterLook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing changed: the paint only copies the kept frame.
void BM_CleanRepaint(benchmark::State& state) {
  TViewerRig rig(true);
  for (auto _ : state) {
    rig.Paint();
    benchmark::DoNotOptimize(rig.Target.constBits());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kViewW} * kViewH);
}
BENCHMARK(BM_CleanRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the clean repaint is measured against: copying the frame's bytes once.
void BM_CopyFrame(benchmark::State& state) {
  std::vector<std::uint8_t> from(std::size_t(kViewW) * kViewH * 4, 7), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{kViewW} * kViewH);
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
