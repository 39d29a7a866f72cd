// The colour tab's wheel: building its disc at scale 2 (360 x 360 pixels), and one drag step of
// the grading wheel (the pick, the gesture's update through the session and the binding's
// refresh, and the wheel's repaint from its cached disc). Widgets paint into images on Qt's
// offscreen platform.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "bench/BenchQtMain.h"
#include "controls/UColorWheel.h"
#include "core/UEditSession.h"
#include "panels/UColorBinding.h"
#include "panels/UDevelopPanel.h"

namespace {

void BM_BuildDisc360(benchmark::State& state) {
  for (auto _ : state) {
    QImage disc = orvid::BuildColorDisc(360);
    benchmark::DoNotOptimize(disc.constBits());
  }
}
BENCHMARK(BM_BuildDisc360)->Unit(benchmark::kMillisecond);

void BM_WheelDragStep(benchmark::State& state) {
  orvid::TDevelopPanel panel;
  panel.SetBounds(0, 0, 330, 1000);
  panel.SetTab(orvid::TDevelopTab::dtColor);
  orvid::TEditSession session(orvid::EmptyEditState(), 200);
  orvid::TColorBinding binding(&panel);
  binding.SetSession(&session);
  orvid::TColorWheel* wheel = binding.Wheel();
  // Painted at scale 2 into an image, as on a HiDPI screen; the first paint builds the disc.
  QImage frame(wheel->width() * 2, wheel->height() * 2, QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(2);
  wheel->render(&frame);
  wheel->OnBeginDrag();
  const QPointF c = wheel->Center();
  int step = 0;
  for (auto _ : state) {
    ++step;
    wheel->PickAt(c + QPointF(20 + step % 40, -10 - step % 30), {});
    wheel->render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
  wheel->OnEndDrag();
  binding.SetSession(nullptr);
}
BENCHMARK(BM_WheelDragStep)->Unit(benchmark::kMicrosecond);


}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
