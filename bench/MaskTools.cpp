// The masks tab's tools on the viewer: one brush move on a mask that already holds 40 strokes of
// 3,000 points (the list copied, written to JSON, the gesture updated, the tab refreshed from
// the new state), and a subject click on a 3000 x 2000 photo up to the committed mask (it runs
// on the UI thread). Widgets live on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/BenchQtMain.h"
#include "controls/UChipBar.h"
#include "core/UEditParams.h"
#include "develop/UMasks.h"
#include "panels/UDevelopPanel.h"
#include "panels/UMaskBinding.h"
#include "render/ui/UImageViewer.h"

namespace {

using namespace orvid;

ILinearImage FlatPhoto(int w, int h, int nw, int nh) {
  auto img = TLinearImage::Create(w, h, nw, nh);
  for (std::int64_t i = 0; i < std::int64_t{w} * h * 3; ++i) img->Pixels()[i] = 9000;
  return img;
}

ILinearImage DiscPhoto(int w, int h) {
  auto img = TLinearImage::Create(w, h, w, h);
  const double r = std::sqrt(0.1 * w * h / 3.14159265358979323846);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = x + 0.5 - w / 2.0, dy = y + 0.5 - h / 2.0;
      const bool in = dx * dx + dy * dy <= r * r;
      std::uint16_t* p = img->Row(y) + 3 * x;
      p[0] = in ? 42000 : 2500;
      p[1] = in ? 30000 : 2600;
      p[2] = in ? 18000 : 2400;
    }
  return img;
}

struct TRig {
  TDevelopPanel Panel;
  TImageViewer Viewer;
  TEditSession Session;
  TMaskBinding Binding{&Panel};
  explicit TRig(IEditState state, ILinearImage photo) : Session(std::move(state), 200) {
    Panel.SetBounds(0, 0, 330, 1000);
    Panel.SetTab(TDevelopTab::dtMasks);
    Viewer.SetBounds(0, 0, 1200, 800);
    Viewer.SetLinear(std::move(photo), false);
    Binding.SetSession(&Session);
    Binding.SetViewer(&Viewer);
  }
  ~TRig() {
    Binding.SetViewer(nullptr);
    Binding.SetSession(nullptr);
  }
  bool Mouse(TOverlayMouseKind kind, double x, double y) {
    bool taken = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    Binding.ViewerMouse(kind, x, y, taken, cursor);
    return taken;
  }
};

void BM_BrushMoveOnABigMask(benchmark::State& state) {
  TBrushStroke stroke = MakeBrushStroke(TBrushShape::bsCircle, 0.02, 0.5, false, 0.1, 0.1);
  stroke.Points.clear();
  for (int i = 0; i < 3000; ++i) {
    stroke.Points.push_back(0.1 + 0.8 * i / 3000.0);
    stroke.Points.push_back(0.3 + 0.1 * std::sin(i * 0.01));
  }
  TMaskComponent brush = MakeBrushComponent(stroke, TMaskOp::moAdd);
  brush.Strokes.assign(40, stroke);
  TRig rig(EmptyEditState()->Apply({TMaskBinding::MasksChange({MakeMask(1, brush)})}), FlatPhoto(600, 400, 6000, 4000));
  rig.Panel.SetTarget("m1");
  rig.Binding.TreePickComponent(0, 0);
  rig.Binding.Modes()->OnPick(1);
  rig.Binding.ToolPicked(TMaskBinding::kToolBrush);
  double x = 100;
  int moves = 0;
  rig.Mouse(TOverlayMouseKind::omDown, x, 300);
  for (auto _ : state) {
    x = (moves / 200) % 2 == 0 ? x + 3 : x - 3;
    rig.Mouse(TOverlayMouseKind::omMove, x, 300);
    if (++moves == 2000) {
      // A fresh stroke, so that every measured move adds a point.
      state.PauseTiming();
      rig.Mouse(TOverlayMouseKind::omUp, x, 300);
      rig.Session.Undo();
      rig.Mouse(TOverlayMouseKind::omDown, x, 300);
      moves = 0;
      state.ResumeTiming();
    }
  }
  rig.Mouse(TOverlayMouseKind::omUp, x, 300);
}
BENCHMARK(BM_BrushMoveOnABigMask)->Unit(benchmark::kMillisecond);

void BM_SubjectClickToCommittedMask(benchmark::State& state) {
  TRig rig(EmptyEditState(), DiscPhoto(3000, 2000));
  for (auto _ : state) {
    rig.Binding.ToolPicked(TMaskBinding::kToolSubject);
    state.PauseTiming();
    if (rig.Binding.Masks().size() != 1) state.SkipWithError("no subject mask");
    rig.Session.Undo();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SubjectClickToCommittedMask)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
