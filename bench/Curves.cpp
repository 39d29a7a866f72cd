// Named curves and the curve editor: listing a folder of 500 ".ovcurve" files (done at every
// opening of the named-curves menu, on the UI thread; goal 50 ms) and one repaint of the editor
// in the middle of a drag (goal 1 ms). The editor paints into an image on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <filesystem>
#include <string>

#include "bench/BenchProfile.h"
#include "bench/BenchQtMain.h"
#include "controls/UCurveEditor.h"
#include "core/UFileUtil.h"
#include "develop/UNamedCurves.h"
#include "fixtures/Names.h"

namespace {

// A fresh application folder holding 500 curve files with three channels each.
struct TCurveFolder {
  orvid::bench::TBenchProfile Profile;
  TCurveFolder() {
    std::filesystem::create_directories(orvid::CurvesFolder());
    for (int i = 0; i < 500; ++i) {
      orvid::TNamedCurve c;
      c.Name = "Curve " + std::to_string(500 - i);
      const double k = i / 1000.0;
      c.Curves[orvid::ccLuma] = orvid::CurveToJson({{0, 0}, {0.25, 0.2 + k}, {0.5, 0.5}, {0.75, 0.8 - k}, {1, 1}});
      c.Curves[orvid::ccRed] = orvid::CurveToJson({{0, 0.05}, {0.5, 0.55}, {1, 1}});
      c.Curves[orvid::ccBlue] = orvid::CurveToJson({{0, 0}, {0.6, 0.5 + k}, {1, 0.95}});
      c.FileName = orvid::JoinPath(orvid::CurvesFolder(), orvid::test::Numbered("c", i, ".ovcurve"));
      orvid::WriteNamedCurve(c);
    }
  }
};

void BM_LoadNamedCurves500(benchmark::State& state) {
  const TCurveFolder folder;
  for (auto _ : state) {
    auto list = orvid::LoadNamedCurves();
    if (list.size() != 500) state.SkipWithError("not all curves listed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_LoadNamedCurves500)->Unit(benchmark::kMillisecond);

void BM_CurveEditorRepaintDuringDrag(benchmark::State& state) {
  orvid::TCurveEditor editor;
  editor.SetPoints({{0, 0}, {0.2, 0.15}, {0.4, 0.42}, {0.6, 0.65}, {0.8, 0.86}, {1, 1}});
  editor.SetProbe(0.4);
  QImage image(editor.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  int i = 0;
  for (auto _ : state) {
    // What a mouse move does: the dragged point moves, then the control paints.
    const orvid::TCurve moved = orvid::MoveCurvePoint(editor.Points(), 2, 0.4, 0.3 + 0.001 * (i++ % 200));
    editor.SetPoints(moved);
    editor.render(&image);
  }
}
BENCHMARK(BM_CurveEditorRepaintDuringDrag)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
