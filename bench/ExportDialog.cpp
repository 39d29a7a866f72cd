// The export dialog: one update after a change with a text watermark on the preview, and the
// first narrowing filter by marks over 5,000 photos with sidecars (the marks are read then).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchProfile.h"
#include "BenchQtMain.h"
#include "controls/UStarRating.h"
#include "core/UPhotoMarksStore.h"
#include "export/ui/UFormExport.h"

namespace {

using namespace orvid;
namespace fs = std::filesystem;

// A request for a single photo with a synthetic 320 x 213 preview. The buffer must match the
// stated size at 4 bytes a pixel, here 272,640 bytes.
TExportRequest ThumbnailRequest() {
  TExportRequest r;
  r.CurrentPath = "/photos/DSC_0001.nef";
  r.FolderPaths = {r.CurrentPath};
  r.PreviewWidth = 320;
  r.PreviewHeight = 213;
  r.PreviewBgra.resize(320 * 213 * 4);
  for (std::size_t i = 0; i < r.PreviewBgra.size(); ++i) r.PreviewBgra[i] = static_cast<std::uint8_t>(i * 7);
  return r;
}

// The form is built once, outside the loop, so only UpdateUI is timed. The profile is declared
// first and therefore outlives the form.
void UpdateWithWatermark(benchmark::State& state, bool tiled) {
  bench::TBenchProfile profile;
  TExportSettings s = DefaultExportSettings();
  s.Watermark.Enabled = true;
  s.Watermark.Text = "© Orvid 2026";
  s.Watermark.Tiled = tiled;
  s.Watermark.Direction = tiled ? wdDiagonalUp : wdHorizontal;
  TFormExport form(nullptr, ThumbnailRequest(), s);
  for (auto _ : state) form.UpdateUI();
}

void BM_UpdateUiTextWatermark(benchmark::State& state) { UpdateWithWatermark(state, false); }
BENCHMARK(BM_UpdateUiTextWatermark)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateUiTiledTextWatermark(benchmark::State& state) { UpdateWithWatermark(state, true); }
BENCHMARK(BM_UpdateUiTiledTextWatermark)->Unit(benchmark::kMillisecond)->UseRealTime();

// 5,000 photos, every fourth without marks, the rest with a rating from 1 to 5.
void BM_FirstNarrowingFilter5000(benchmark::State& state) {
  bench::TBenchProfile profile;
  const fs::path folder = fs::path(profile.Path) / "photos";
  fs::create_directories(folder);
  TExportRequest r;
  for (int i = 0; i < 5000; ++i) {
    const std::string key = (folder / ("IMG_" + std::to_string(i) + ".jpg")).string();
    std::ofstream(key) << "x";
    if (i % 4 != 0) {
      TPhotoMarks m;
      // Photo 7 gets 1 + 7 % 5 = 3 stars, while photo 8 gets no marks. Of the 3,750 rated photos,
      // 2,250 have 3 stars or more.
      m.Rating = 1 + i % 5;
      bool xmp = false;
      SavePhotoMarks(key, m, xmp);
    }
    r.FolderPaths.push_back(key);
  }
  std::size_t chosen = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new dialog for every iteration, because a dialog that has already filtered would no longer
    // show the cost of the first filter.
    auto form = std::make_unique<TFormExport>(nullptr, r, DefaultExportSettings());
    form->FFilterRating->SetValue(3);
    state.ResumeTiming();
    form->FilterChange();
    chosen = form->ChosenPaths().size();
    state.PauseTiming();
    // Destroyed here while the timer is stopped; left to the end of the scope, its destruction
    // would be timed.
    form.reset();
    state.ResumeTiming();
  }
  state.counters["chosen"] = static_cast<double>(chosen);
}
// The fixed count also keeps the library from calling the function repeatedly to find one, which
// would write the 5,000 photos again each time.
BENCHMARK(BM_FirstNarrowingFilter5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
