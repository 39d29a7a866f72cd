// The main window in the develop module showing the next photo of a folder of 24-megapixel DNGs
// (each with a 1600 x 1067 JPEG preview): the time until its preview is on screen and until its
// developed picture is. The window lives in a temporary application folder on Qt's offscreen
// platform; the loader's own wait before a develop is part of the second figure. The plain
// half-size develop of the same file is measured beside it.
// And the library: a folder of 1,000 photos opened again in the folder tree while their
// thumbnails are in the disk cache, up to the strip's paint with every visible thumbnail.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/UFormMain.h"
#include "bench/BenchAppHome.h"
#include "bench/BenchProfile.h"
#include "bench/BenchQtMain.h"
#include "controls/UFilmstrip.h"
#include "controls/foundation/UQtMainQueue.h"
#include "core/UCatalogManager.h"
#include "core/UFolderIndex.h"
#include "core/UMainQueue.h"
#include "core/USettings.h"
#include "decode/ULibRaw.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TiffBuilder.h"
#include "panels/UFolderTreeBinder.h"
#include "render/UPhotoCache.h"
#include "render/UPhotoLoader.h"
#include "render/ui/UImageViewer.h"

namespace {

namespace fs = std::filesystem;
using orvid::bench::PumpUntil;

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

// Argument: the loader's wait before a develop (the program's own, and none to split it off).
void BM_NextPhotoInDevelop(benchmark::State& state) {
  TRig rig;
  orvid::TFormMain form;
  form.Loader()->SetDevelopDelayMs(static_cast<int>(state.range(0)));
  form.SelectModule(orvid::TAppModule::amDevelop);
  const orvid::TImageViewer& viewer = *form.findChild<orvid::TImageViewer*>("Viewer");
  double previewMs = 0, developedMs = 0;
  int n = 0;
  for (auto _ : state) {
    // Another photo each time, never in the photo cache.
    state.PauseTiming();
    form.PhotoCache()->Clear();
    const std::string& path = rig.Photos[static_cast<std::size_t>(n % rig.Photos.size())];
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    form.ShowPhoto(path, false);
    PumpUntil([&] { return viewer.HasImage() || form.Shown().State() == orvid::phFailed; });
    const auto preview = std::chrono::steady_clock::now();
    PumpUntil([&] { return form.Shown().State() == orvid::phReady || form.Shown().State() == orvid::phFailed; });
    const auto developed = std::chrono::steady_clock::now();
    if (form.Shown().State() == orvid::phFailed) state.SkipWithError("the photo failed to load");
    previewMs += std::chrono::duration<double, std::milli>(preview - start).count();
    developedMs += std::chrono::duration<double, std::milli>(developed - start).count();
    ++n;
  }
  state.counters["preview_ms"] = previewMs / std::max(n, 1);
  state.counters["developed_ms"] = developedMs / std::max(n, 1);
}
BENCHMARK(BM_NextPhotoInDevelop)
    ->Arg(orvid::TPhotoLoader::DefaultDevelopDelayMs)
    ->Arg(0)
    ->ArgName("wait_ms")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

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

// A 640 x 427 camera-like JPEG: gradients, a tint of its own and fine noise.
std::string SmallPhoto(int variant) {
  orvid::test::TJpegSpec spec;
  spec.width = 640;
  spec.height = 427;
  spec.quality = 90;
  spec.halfChroma = true;
  spec.samples.resize(static_cast<std::size_t>(spec.width) * spec.height * 3);
  std::uint32_t noise = 17u + static_cast<std::uint32_t>(variant);
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28) - 8;
      std::uint8_t* p = &spec.samples[(static_cast<std::size_t>(y) * spec.width + x) * 3];
      p[0] = static_cast<std::uint8_t>(std::clamp(x * 200 / spec.width + 20 * (variant % 3) + n, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(y * 220 / spec.height + n, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(((x / 64 + y / 64) % 2) * 90 + 25 * (variant % 5) + n, 0, 255));
    }
  return orvid::test::BuildJpeg(spec);
}

// A catalogue with a folder of 1,000 small JPEGs and a folder of one, which is shown first.
struct TFolderRig {
  orvid::bench::TBenchProfile Profile;
  fs::path Home{Profile.Path};
  std::string Photos, Other;
  orvid::TQtMainQueue Queue;

  TFolderRig() {
    orvid::FreeAppSettings();
    orvid::SetMainQueue(&Queue);
    Photos = (Home / "photos").string();
    Other = (Home / "other").string();
    fs::create_directories(Photos);
    fs::create_directories(Other);
    std::vector<std::string> variants;
    for (int v = 0; v < 8; ++v) variants.push_back(SmallPhoto(v));
    for (int i = 0; i < 1000; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "/IMG_%04d.jpg", i);
      std::ofstream(Photos + name, std::ios::binary) << variants[static_cast<std::size_t>(i) % variants.size()];
    }
    std::ofstream(Other + "/IMG_0001.jpg", std::ios::binary) << variants[0];
    orvid::TCatalogManager manager(orvid::TCatalogManager::DefaultFolder());
    manager.Refresh();
    manager.CreateCatalog("Bench");
    auto index = manager.OpenCatalog("Bench");
    index->Add(Photos);
    index->Add(Other);
    index->SetLastFolder(Other);
    index->Save();
    orvid::AppSettings().SetCatalogName("Bench");
  }
  ~TFolderRig() {
    orvid::SetMainQueue(nullptr);
    orvid::FreeAppSettings();
  }
};

// Notes the strip's paints that happen while every visible thumbnail is ready.
class TPaintWatch : public QObject {
 public:
  explicit TPaintWatch(orvid::TFilmstrip* strip) : strip_(strip) { strip->installEventFilter(this); }
  ~TPaintWatch() override { strip_->removeEventFilter(this); }
  bool Painted() const { return painted_; }
  void Reset() { painted_ = false; }
  // Every thumbnail in view has arrived (a failed one would also stop the wait).
  bool VisibleReady() const {
    int first = 0, last = -1;
    strip_->VisibleRange(first, last);
    if (last < first) return false;
    for (int i = first; i <= last; ++i)
      if (strip_->ThumbState(i) == orvid::tsNone) return false;
    return true;
  }
  int VisibleCount() const {
    int first = 0, last = -1;
    strip_->VisibleRange(first, last);
    return last - first + 1;
  }

 protected:
  // The paint event comes before the strip paints: when processEvents returns, it has painted.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == strip_ && event->type() == QEvent::Paint && VisibleReady()) painted_ = true;
    return false;
  }

 private:
  orvid::TFilmstrip* strip_;
  bool painted_ = false;
};

void BM_OpenFolderOfCachedThumbnails(benchmark::State& state) {
  TFolderRig rig;
  orvid::TFormMain form;
  form.resize(1920, 1080);
  form.show();
  QApplication::processEvents();
  orvid::TFilmstrip& strip = *form.findChild<orvid::TFilmstrip*>("Filmstrip");
  TPaintWatch watch(&strip);
  auto open = [&](const std::string& folder) {
    watch.Reset();
    if (!form.Binder()->SelectPath(folder)) state.SkipWithError("the folder is not in the tree");
    form.FolderSelected();
    PumpUntil([&] { return watch.Painted(); });
  };
  // The first opening makes the thumbnails from the photos and fills the disk cache.
  const auto start = std::chrono::steady_clock::now();
  open(rig.Photos);
  state.counters["first_open_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (strip.Count() != 1000) state.SkipWithError("the folder does not show 1,000 photos");
  for (auto _ : state) {
    state.PauseTiming();
    open(rig.Other);
    state.ResumeTiming();
    open(rig.Photos);
  }
  for (int i = 0; i < watch.VisibleCount(); ++i)
    if (strip.ThumbState(i) != orvid::tsReady) state.SkipWithError("a thumbnail failed");
  state.counters["visible"] = watch.VisibleCount();
}
BENCHMARK(BM_OpenFolderOfCachedThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
