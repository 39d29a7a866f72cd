// The develop column in a drag: one drag step through the session, the binding's listener and
// the look builder; the histogram render of the panel from the 24 MP photo with the typical
// look, on 2 threads; and a drag step up to a repainted 1920 x 1080 viewer showing a draft.
// Widgets paint into images on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdint>

#include "bench/BenchImages.h"
#include "bench/BenchQtMain.h"
#include "controls/UOrvidSlider.h"
#include "core/UParallel.h"
#include "develop/ULookAssembly.h"
#include "develop/UWhiteBalance.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "render/ui/UImageViewer.h"

namespace {

constexpr int kW = orvid::bench::kPhotoW;
constexpr int kH = orvid::bench::kPhotoH;

// A panel and its base binding on a session of the typical edit, with Exposure being dragged.
struct TDragRig {
  orvid::TDevelopPanel Panel;
  orvid::TEditSession Session{orvid::bench::TypicalEditState(), 200};
  orvid::TDevelopBinding Binding{&Panel};
  orvid::TOrvidSlider* Exposure = nullptr;
  orvid::IDevelopLookRef Look;
  int Step = 0;
  orvid::TConnection Building;

  TDragRig() {
    Panel.SetBounds(0, 0, 330, 1000);
    Binding.SetSession(&Session);
    Building = Binding.OnLookChanged.Connect([this] { Look = Binding.BuildLook(kW, kH, 0); });
    Exposure = Binding.Sliders()[2];
    Exposure->OnBeginDrag();
  }
  ~TDragRig() {
    Exposure->OnEndDrag();
    Binding.SetSession(nullptr);
  }
  // One move of the thumb: a new value every time.
  void Move() { Exposure->SetValue(0.35 + 0.01 * (++Step % 200)); }
};

void BM_DragStep(benchmark::State& state) {
  TDragRig rig;
  for (auto _ : state) {
    rig.Move();
    benchmark::DoNotOptimize(rig.Look.get());
  }
}
BENCHMARK(BM_DragStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The histogram render. Arg 0: from the full photo; 1: from the pyramid level a 480-wide view picks.
void BM_ShowImage(benchmark::State& state) {
  orvid::TParallelLimit limit(2);
  orvid::TDevelopPanel panel;
  panel.SetBounds(0, 0, 330, 1000);
  const orvid::IDevelopLookRef look =
      orvid::BuildDevelopLook(orvid::bench::TypicalEditState(), {}, kW, kH, orvid::NeutralWhiteBalance(), 0);
  orvid::TLinearPyramid pyramid(orvid::bench::Photo24MP());
  const orvid::ILinearImage image = state.range(0) != 0 ? pyramid.PickLevel(480.0 / kW) : orvid::bench::Photo24MP();
  for (auto _ : state) panel.ShowImage(image, look, nullptr);
}
BENCHMARK(BM_ShowImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole step the user waits for: the drag step, the look to the viewer and the histogram,
// and the viewer's paint of a draft at 1920 x 1080.
void BM_DragStepToViewer(benchmark::State& state) {
  TDragRig rig;
  orvid::TImageViewer viewer;
  QImage target(1920, 1080, QImage::Format_RGB32);
  viewer.SetBounds(0, 0, 1920, 1080);
  viewer.SetLinear(orvid::bench::Photo24MP(), false);
  double fake = 0;
  viewer.SetClock([&fake] { return fake += 100; });  // every full render looks slow: drafts follow
  viewer.SetLook(rig.Look);
  viewer.RefineTimerTick();
  viewer.render(&target);
  const orvid::ILinearImage photo = orvid::bench::Photo24MP();
  // After the rig's own handler built the look; declared after the viewer, so it ends first.
  const orvid::TConnection showing = rig.Binding.OnLookChanged.Connect([&] {
    viewer.SetLook(rig.Look);
    rig.Panel.ShowImage(photo, rig.Look, nullptr);
  });
  for (auto _ : state) {
    rig.Move();
    viewer.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_DragStepToViewer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
