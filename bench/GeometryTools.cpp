// The geometry tab's interactive paths: one step of a crop-handle drag (the handle maths, the
// gesture update through the session and the binding's listener, and the whole-canvas geometry
// with a lens profile the viewer gets) on a 6000 x 4000 source, and one keystroke in the lens
// picker over every lens of the lensfun data, with the list refilled.
#include <benchmark/benchmark.h>

#include <QLineEdit>

#include "bench/BenchQtMain.h"
#include "decode/ULensfun.h"
#include "panels/UDevelopPanel.h"
#include "panels/UFormLensPicker.h"
#include "panels/UGeometryBinding.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// The first rectilinear lens of the database with a distortion calibration, as a profile text,
// and the focal length of that calibration.
std::string LensProfileText(double& focal) {
  const orvid::TLensfunDb* db = orvid::LensfunDatabase();
  if (db == nullptr) return {};
  for (const orvid::TLfLens* lens : db->LensesFor(orvid::TLfCamera{}, false)) {
    if (lens->LensType != "rectilinear") continue;
    for (const orvid::TLfCalib& c : lens->Calibs)
      if (c.Kind == orvid::lckDist && c.Focal > 0 && c.Model != "none") {
        focal = c.Focal;
        return "lf:" + lens->Id();
      }
  }
  return {};
}

void BM_CropHandleDragStep(benchmark::State& state) {
  double focal = 0;
  const std::string profile = LensProfileText(focal);
  if (profile.empty()) {
    state.SkipWithError("no lensfun data");
    return;
  }
  orvid::TDevelopPanel panel;
  panel.SetBounds(0, 0, 330, 1000);
  orvid::IEditState start = orvid::EmptyEditState()->Apply(
      {orvid::TEditChange::Text("g.lensProfile", profile), orvid::TEditChange::Number("g.lensFocal", focal),
       orvid::TEditChange::Number("g.angle", 1.5), orvid::TEditChange::Number("g.cropAspect", 3)});
  orvid::TEditSession session(start, 200);
  orvid::TGeometryBinding binding(&panel);
  binding.SetSession(&session);
  binding.SetSourceSize(kW, kH);
  binding.SetPhotoPath("/bench/photo.dng");
  orvid::IGeometry shown;
  const orvid::TConnection showing = binding.OnChanged.Connect([&] { shown = binding.BuildGeometry(true); });
  if (!binding.BuildGeometry(true) || !binding.BuildGeometry(true)->Lens()) {
    state.SkipWithError("no lens correction");
    return;
  }
  binding.CropBegin(orvid::TCropHandle::chBottomRight);
  int step = 0;
  for (auto _ : state) {
    const double d = -10.0 * (++step % 200);
    binding.CropDrag(orvid::TCropHandle::chBottomRight, d, d * 0.5);
    shown = binding.BuildGeometry(true);
    benchmark::DoNotOptimize(shown.get());
  }
  binding.CropEnd();
  binding.SetSession(nullptr);
}
BENCHMARK(BM_CropHandleDragStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LensPickerKeystroke(benchmark::State& state) {
  const orvid::TLensfunDb* db = orvid::LensfunDatabase();
  if (db == nullptr) {
    state.SkipWithError("no lensfun data");
    return;
  }
  orvid::TFormLensPicker form(*db, orvid::TLfCamera{}, false, "");
  form.FillList("");
  state.counters["lenses"] = static_cast<double>(form.FLenses.size());
  const QString texts[] = {"3", "35", "35 ", "35 f", "35 f/", "35 f/2", "35 f/", "35 f", "35 ", "35"};
  std::size_t i = 0;
  for (auto _ : state) {
    form.FSearch->setText(texts[i++ % std::size(texts)]);  // one keystroke: refilter and refill
    benchmark::DoNotOptimize(form.FLenses.size());
  }
}
BENCHMARK(BM_LensPickerKeystroke)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
