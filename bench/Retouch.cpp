// The retouch tab's tools on the viewer, on a 3000 x 2000 photo: one drag step of a selected
// brushed heal spot of 400 points (the spot moved, its heal gains refitted, the list written to
// JSON, the gesture updated, the tab refreshed from the new state), and a red-eye click with the
// pupil search up to the committed step. Both run on the UI thread. Widgets live on Qt's
// offscreen platform.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "bench/BenchQtMain.h"
#include "core/UEditParams.h"
#include "develop/URedEye.h"
#include "develop/USpots.h"
#include "panels/UDevelopPanel.h"
#include "panels/URetouchBinding.h"
#include "panels/URetouchRouting.h"
#include "panels/USpotBinding.h"
#include "render/ui/UImageViewer.h"

namespace {

using namespace orvid;

constexpr int kW = 3000, kH = 2000;

// Soft texture with a red pupil at (2250, 500).
ILinearImage Photo() {
  auto img = TLinearImage::Create(kW, kH, kW, kH);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-600, 600);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint16_t* p = img->Row(y) + 3 * x;
      const int base = 14000 + 2 * x + y + noise(rng);
      p[0] = p[1] = p[2] = static_cast<std::uint16_t>(base);
      if (std::hypot(x - 2250.0, y - 500.0) <= 14) {
        p[0] = 32000;
        p[1] = p[2] = 5000;
      }
    }
  return img;
}

// 400 points wandering along a fifth of the width.
TSpot BrushedSpot() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> pts;
  double x = 0.2, y = 0.5;
  for (int i = 0; i < kMaxSpotPathPoints; ++i) {
    x += 0.0005 + 0.0003 * u(rng);
    y += 0.002 * u(rng);
    pts.push_back(x);
    pts.push_back(y);
  }
  return MakeStrokeSpot(pts, 0, 0.15, 0.01, 0.5, TSpotMode::smHeal);
}

struct TRig {
  TDevelopPanel Panel;
  TImageViewer Viewer;
  TEditSession Session;
  TSpotBinding Spots{&Panel};
  TRetouchBinding RedEye{&Panel};
  TRetouchRouter Router{Spots, RedEye};
  explicit TRig(IEditState state) : Session(std::move(state), 200) {
    Panel.SetBounds(0, 0, 330, 1000);
    Panel.SetTab(TDevelopTab::dtRetouch);
    Viewer.SetBounds(0, 0, 1200, 800);
    Viewer.SetLinear(Photo(), false);
    Spots.SetSession(&Session);
    RedEye.SetSession(&Session);
    Spots.SetViewer(&Viewer);
    RedEye.SetViewer(&Viewer);
  }
  ~TRig() {
    Spots.SetViewer(nullptr);
    RedEye.SetViewer(nullptr);
    Spots.SetSession(nullptr);
    RedEye.SetSession(nullptr);
  }
  bool Mouse(TOverlayMouseKind kind, double x, double y) {
    bool taken = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    Router.Mouse(kind, x, y, taken, cursor);
    return taken;
  }
};

void BM_SpotDragStepWithHealRefit(benchmark::State& state) {
  const TSpot spot = BrushedSpot();
  TRig rig(EmptyEditState()->Apply({TSpotBinding::SpotsChange({spot})}));
  // The viewer shows 2.5 source pixels a unit; press on the stroke's first point.
  const double x0 = spot.Points[0] * kW / 2.5, y0 = spot.Points[1] * kH / 2.5;
  if (!rig.Mouse(TOverlayMouseKind::omDown, x0, y0) || rig.Spots.DragKind() != TSpotDragKind::sdMove) {
    state.SkipWithError("the spot was not hit");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    ++step;
    rig.Mouse(TOverlayMouseKind::omMove, x0 + 10 + step % 40, y0 + 10);
  }
  rig.Mouse(TOverlayMouseKind::omUp, x0, y0);
  if (rig.Spots.Spots().empty() || rig.Spots.Spots()[0].Gain == kIdentitySpotGain)
    state.SkipWithError("no heal gains");
}
BENCHMARK(BM_SpotDragStepWithHealRefit)->Unit(benchmark::kMillisecond);

void BM_RedEyeClickWithDetection(benchmark::State& state) {
  TRig rig(EmptyEditState());
  rig.RedEye.ToolPicked();
  const double x = 2250 / 2.5, y = 500 / 2.5;
  for (auto _ : state) {
    rig.Mouse(TOverlayMouseKind::omDown, x, y);
    rig.Mouse(TOverlayMouseKind::omUp, x, y);
    state.PauseTiming();
    if (rig.RedEye.Spots().size() != 1 || rig.RedEye.Spots()[0].Radius == TRetouchBinding::kDefaultRadius)
      state.SkipWithError("no pupil found");
    rig.Session.Undo();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RedEyeClickWithDetection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
