// The main window in the develop module showing the next photo of a folder of 24-megapixel DNGs
// (each with a 1600 x 1067 JPEG preview): the time until its preview is on screen and until its
// developed picture is. The window lives in a temporary application folder on Qt's offscreen
// platform; the loader's own wait before a develop is part of the second figure. The plain
// half-size develop of the same file is measured beside it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/UFormMain.h"
#include "bench/BenchAppHome.h"
#include "bench/BenchQtMain.h"
#include "controls/foundation/UQtMainQueue.h"
#include "core/UMainQueue.h"
#include "core/USettings.h"
#include "decode/ULibRaw.h"
#include "fixtures/TiffBuilder.h"
#include "render/UPhotoCache.h"

namespace {

namespace fs = std::filesystem;

struct TRig : orvid::bench::TBenchAppHome {
  std::vector<std::string> Photos;

  TRig() {
    orvid::test::TDngOptions options;
    options.width = 6000;
    options.height = 4000;
    options.previews = {{true, 1600, 1067}};
    const std::string bytes = orvid::test::BuildDng(options);
    fs::create_directories(Home / "photos");
    for (int i = 0; i < 3; ++i) {
      Photos.push_back((Home / "photos" / ("DSC_" + std::to_string(i) + ".dng")).string());
      std::ofstream(Photos.back(), std::ios::binary) << bytes;
    }
  }
};

template <class TDone>
void PumpUntil(TDone done) {
  while (!done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void BM_NextPhotoInDevelop(benchmark::State& state) {
  TRig rig;
  orvid::TFormMain form;
  form.SelectModule(orvid::TAppModule::amDevelop);
  double previewMs = 0, developedMs = 0;
  int n = 0;
  for (auto _ : state) {
    // Another photo each time, never in the photo cache.
    state.PauseTiming();
    form.Cache()->Clear();
    const std::string& path = rig.Photos[static_cast<std::size_t>(n % rig.Photos.size())];
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    form.ShowPhoto(path, false);
    PumpUntil([&] { return form.Viewer()->HasImage() || form.PhotoState() == orvid::phFailed; });
    const auto preview = std::chrono::steady_clock::now();
    PumpUntil([&] { return form.PhotoState() == orvid::phReady || form.PhotoState() == orvid::phFailed; });
    const auto developed = std::chrono::steady_clock::now();
    if (form.PhotoState() == orvid::phFailed) state.SkipWithError("the photo failed to load");
    previewMs += std::chrono::duration<double, std::milli>(preview - start).count();
    developedMs += std::chrono::duration<double, std::milli>(developed - start).count();
    ++n;
  }
  state.counters["preview_ms"] = previewMs / std::max(n, 1);
  state.counters["developed_ms"] = developedMs / std::max(n, 1);
}
BENCHMARK(BM_NextPhotoInDevelop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// What the loader's develop costs by itself: the same half-size linear develop without the window.
void BM_LibRawHalfDevelop(benchmark::State& state) {
  TRig rig;
  for (auto _ : state) {
    orvid::TRawFile raw(rig.Photos.front(), nullptr);
    orvid::TRawDevelopOptions options = orvid::TRawDevelopOptions::Default();
    options.Bits = 16;
    options.Linear = true;
    options.OutputColor = 4;
    options.HalfSize = true;
    orvid::TRawPicture picture = raw.Develop(options);
    if (!picture) state.SkipWithError("LibRaw did not develop the photo");
  }
}
BENCHMARK(BM_LibRawHalfDevelop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
