// The presets browser: one preview tile, a panel of 200 tiles drawn through its timer, and a
// reload of 5,000 presets with their titles fitted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchImages.h"
#include "BenchProfile.h"
#include "BenchQtMain.h"
#include "develop/UWhiteBalance.h"
#include "presets/UBuiltInPresets.h"
#include "presets/UColorFilter.h"
#include "presets/UPresets.h"
#include "presets/ui/UPresetGrid.h"
#include "presets/ui/UPresetPanel.h"
#include "presets/ui/UPresetPreviewWorker.h"

namespace {

using namespace orvid;
namespace fs = std::filesystem;

using bench::TBenchProfile;

// Cycles through the built-in presets, so the settings repeat once i reaches kBuiltInPresetCount,
// while the index in Name and FileName keeps the saved presets distinct. With collections at 0 the
// files go straight into the category folder; otherwise i % collections picks the folder, so with
// 50 collections preset 123 lands in Pack 23.
void SavePresets(TPresetCategory category, int count, int collections) {
  for (int i = 0; i < count; ++i) {
    TPreset p = BuiltInPreset(i % kBuiltInPresetCount);
    p.Category = category;
    p.NameKey.clear();
    p.Name = "A rather long preset name number " + std::to_string(i);
    const std::string folder = collections > 0 ? "/Pack " + std::to_string(i % collections) : "";
    p.FileName = PresetCategoryFolder(category) + folder + "/Look " + std::to_string(i) + ".ovpreset";
    SavePreset(p);
  }
}

void BM_OneTile(benchmark::State& state) {
  TPreviewJob job;
  job.Small = bench::SyntheticImage(400, 267);
  const IEditState base = bench::TypicalEditState();
  // The changes are worked out against the same base they are applied to, before the loop, so only
  // the rendering is timed.
  job.State = base->Apply(PresetChanges(BuiltInPreset(0), base, "Vivid"));
  job.WhiteBalance = NeutralWhiteBalance();
  job.LongSide = 96;
  for (auto _ : state) {
    IBgraPicture picture;
    if (!RenderPresetTile(job, picture)) state.SkipWithError("render failed");
    benchmark::DoNotOptimize(picture.get());
  }
}
BENCHMARK(BM_OneTile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoHundredTilesThroughTheTimer(benchmark::State& state) {
  // Declared before the panel, so it is destroyed after it.
  TBenchProfile profile;
  SavePresets(TPresetCategory::pcCustom, 200, 0);
  TPresetPanel panel;
  panel.resize(320, 800);
  panel.Reload();
  const ILinearImage photo = bench::SyntheticImage(400, 267);
  for (auto _ : state) {
    panel.SetSource(photo, bench::TypicalEditState(), NeutralWhiteBalance());
    // Called directly rather than left to the event loop, so the pass does not wait for a timer to
    // run out.
    panel.SourceTimerFired();
    while (!panel.Queue().empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 15);
    panel.SettlePreviews();
  }
}
// Wall time includes the waits inside processEvents, which CPU time would leave out.
BENCHMARK(BM_TwoHundredTilesThroughTheTimer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Reload5000(benchmark::State& state) {
  TBenchProfile profile;
  SavePresets(TPresetCategory::pcImported, 5000, 50);
  TPresetPanel panel;
  panel.resize(320, 800);
  // No Reload comes before the loop, so the first one is timed as well.
  for (auto _ : state) panel.Reload();
}
BENCHMARK(BM_Reload5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitHugeTitle(benchmark::State& state) {
  // An imported name of 100,000 characters: a few measurements, not one per character.
  const QString title(100000, QLatin1Char('x'));
  // The size depends on the fitted text, so passing it to DoNotOptimize keeps the call from being
  // dropped.
  for (auto _ : state) benchmark::DoNotOptimize(FitPresetTitle(title, 78).size());
}
BENCHMARK(BM_FitHugeTitle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
