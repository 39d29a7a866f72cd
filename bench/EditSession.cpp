// The main window in the develop module with a 24 MP photo and the typical edit: one step of an
// exposure drag, from the slider's value change through the session, the window's queued look
// rebuild (look, detail, geometry, the develop panel's histogram) to a repainted 2560 x 1440
// viewer. Each run is a 60-step drag; the counters give its median and worst frame. Arg 0 draws
// on the CPU (all cores), arg 1 on the GPU renderer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/UFormMain.h"
#include "bench/BenchAppHome.h"
#include "bench/BenchGpu.h"
#include "bench/BenchImages.h"
#include "bench/BenchQtMain.h"
#include "controls/UOrvidSlider.h"
#include "core/UDopFile.h"
#include "core/UEditParams.h"
#include "panels/UDevelopBinding.h"
#include "render/UPhotoLoader.h"
#include "render/gpu/UGpuRenderer.h"
#include "render/ui/UImageViewer.h"

namespace {

namespace fs = std::filesystem;

orvid::TOrvidSlider* ExposureSlider(const orvid::TFormMain& form) {
  for (std::size_t i = 0; i < orvid::kBaseParams.size(); ++i)
    if (orvid::kBaseParams[i].Name == "exposure") return form.Edit().DevelopBinding()->Sliders()[i];
  return nullptr;
}

void BM_SliderToViewer(benchmark::State& state) {
  const bool gpu = state.range(0) != 0;
  orvid::bench::TBenchAppHome rig;
  // The photo: a file for the session's sidecar, the picture handed to the viewer directly.
  const fs::path photo = rig.Home / "photo.dng";
  { std::ofstream(photo) << "x"; }
  orvid::WriteDopEdit(photo.string(), orvid::bench::TypicalEditState());
  orvid::TFormMain form;
  form.resize(2560 + 260 + 300, 1440 + 40 + 212 + 22);
  form.show();
  QApplication::processEvents();
  orvid::TImageViewer& viewer = *form.findChild<orvid::TImageViewer*>("Viewer");
  // The viewer exactly 2560 x 1440, whatever the panels around it take.
  form.resize(form.width() - (viewer.width() - 2560), form.height() - (viewer.height() - 1440));
  form.SelectModule(orvid::TAppModule::amDevelop);
  form.ShowPhoto(photo.string(), false);
  form.Loader()->Cancel();
  viewer.SetLinear(orvid::bench::Photo24MP(), false);
  form.UpdatePhotoInfo();
  std::shared_ptr<orvid::TGpuRenderer> renderer;
  if (gpu) {
    renderer = std::make_shared<orvid::TGpuRenderer>();
    if (!orvid::bench::InitGpu(*renderer)) {
      state.SkipWithError(("no GPU renderer: " + renderer->LastError()).c_str());
      return;
    }
    viewer.SetGpu(renderer);
  }
  QApplication::processEvents();
  QImage target(viewer.width(), viewer.height(), QImage::Format_RGB32);
  viewer.render(&target);
  orvid::TOrvidSlider* exposure = ExposureSlider(form);
  exposure->OnBeginDrag();
  std::vector<double> frames;
  int step = 0;
  for (auto _ : state) {
    frames.clear();
    for (int i = 0; i < 60; ++i) {
      const auto start = std::chrono::steady_clock::now();
      exposure->SetValue(0.35 + 0.02 * (++step % 100));
      while (form.Edit().LookQueued()) QApplication::processEvents();
      viewer.render(&target);
      benchmark::DoNotOptimize(target.constBits());
      frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  exposure->OnEndDrag();
  std::sort(frames.begin(), frames.end());
  state.counters["median_ms"] = frames[frames.size() / 2];
  state.counters["worst_ms"] = frames.back();
  state.counters["viewer_w"] = viewer.width();
  state.counters["viewer_h"] = viewer.height();
  viewer.SetGpu(nullptr);
}
BENCHMARK(BM_SliderToViewer)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
