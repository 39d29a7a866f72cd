// A long session in the main window: 300 photo switches in the library module, then 300 in the
// develop module, over a folder of 24-megapixel DNGs (half of them with edits) and 12-megapixel
// JPEGs, with the default photo cache. After every switch (once the photo is ready) the resident
// memory is read; the plateau is the median of the last 100 readings of each module. The window
// lives in a temporary application folder on Qt's offscreen platform and starts as the program
// does (with its huge-page restart). At the end of each module it tells where the memory is: the
// photo cache, the pixel-buffer pool, and what the allocator holds in use, holds free and has
// mapped for large blocks.
//
//   build-bench/bench/orvid_bench_SessionMemory [--switches=300] [--pause-ms=0]
//
// --pause-ms adds a look at each photo before the next switch (the kernel's huge-page collapse
// works in the background, on a time scale of seconds).
#include <malloc.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/UFormMain.h"
#include "bench/BenchAppHome.h"
#include "bench/BenchImages.h"
#include "bench/BenchQtMain.h"
#include "core/UCatalogManager.h"
#include "core/UDopFile.h"
#include "core/UFolderIndex.h"
#include "core/UHugePages.h"
#include "core/UMachine.h"
#include "core/UPreferences.h"
#include "core/USettings.h"
#include "develop/UPixelBufferPool.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TiffBuilder.h"
#include "render/UPhotoCache.h"

namespace {

namespace fs = std::filesystem;

// A 24 MP Bayer DNG with a 1600 x 1067 JPEG preview, texture and noise in its sensor data.
std::string Dng24() {
  orvid::test::TDngOptions o;
  o.width = 6000;
  o.height = 4000;
  o.blackLevel = 256;
  o.whiteLevel = 16383;
  o.previews = {{true, 1600, 1067}};
  o.pixels.resize(static_cast<std::size_t>(o.width) * o.height);
  std::uint32_t state = 5;
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) {
      state = state * 1664525u + 1013904223u;
      const double s = 0.2 + 0.5 * x / o.width * (1 - 0.5 * y / o.height) + (static_cast<double>(state >> 20) / 4096.0 - 0.5) * 0.02;
      o.pixels[static_cast<std::size_t>(y) * o.width + x] = static_cast<std::uint16_t>(256 + std::clamp(s, 0.0, 1.0) * 16000);
    }
  return orvid::test::BuildDng(o);
}

std::string Jpeg12(int variant) {
  orvid::test::TJpegSpec spec;
  spec.width = 4000;
  spec.height = 3000;
  spec.quality = 90;
  spec.halfChroma = true;
  spec.samples.resize(static_cast<std::size_t>(spec.width) * spec.height * 3);
  for (int y = 0; y < spec.height; ++y)
    for (int x = 0; x < spec.width; ++x) {
      std::uint8_t* p = &spec.samples[(static_cast<std::size_t>(y) * spec.width + x) * 3];
      p[0] = static_cast<std::uint8_t>((x * 255 / spec.width + 40 * variant) % 256);
      p[1] = static_cast<std::uint8_t>(y * 255 / spec.height);
      p[2] = static_cast<std::uint8_t>(((x / 50 + y / 50) % 2) * 120 + 30);
    }
  return orvid::test::BuildJpeg(spec);
}

struct TRig : orvid::bench::TBenchAppHome {
  std::vector<std::string> Photos;

  TRig() {
    const fs::path folder = Home / "photos";
    fs::create_directories(folder);
    // One DNG written, the others links to it: distinct photos to the program, little disk.
    const fs::path first = folder / "DSC_0000.dng";
    std::ofstream(first, std::ios::binary) << Dng24();
    for (int i = 0; i < 16; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "DSC_%04d.dng", i);
      const fs::path path = folder / name;
      if (i > 0) fs::create_hard_link(first, path);
      Photos.push_back(path.string());
      // Half of them edited: the library draws those with their look.
      if (i % 2 == 1) orvid::WriteDopEdit(path.string(), orvid::bench::TypicalEditState());
    }
    for (int i = 0; i < 4; ++i) {
      const fs::path path = folder / ("IMG_" + std::to_string(i) + ".jpg");
      std::ofstream(path, std::ios::binary) << Jpeg12(i);
      Photos.push_back(path.string());
    }
    std::sort(Photos.begin(), Photos.end());
    orvid::TCatalogManager manager(orvid::TCatalogManager::DefaultFolder());
    manager.Refresh();
    manager.CreateCatalog("Session");
    auto index = manager.OpenCatalog("Session");
    index->Add(folder.string());
    index->SetLastFolder(folder.string());
    index->Save();
    orvid::AppSettings().SetCatalogName("Session");
    orvid::AppSettings().Save();
  }
};

long StatusKiB(const char* key) {
  const std::string status = orvid::ReadSmallFile("/proc/self/status");
  double bytes = 0;
  return orvid::MemInfoBytes(status, key, bytes) ? static_cast<long>(bytes / 1024) : 0;
}

long Threads() { return std::strtol(std::string(orvid::ProcValue(orvid::ReadSmallFile("/proc/self/status"), "Threads")).c_str(), nullptr, 10); }

struct TPhase {
  std::vector<double> MiB;
  long MaxThreads = 0;
  int Failed = 0;
  double Seconds = 0;
  double SlowestMs = 0;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The next photo: mostly a step to a neighbour, now and then a jump, as a user goes through a
// folder and back (fixed sequence, so every run switches the same way).
std::size_t NextPhoto(std::size_t current, std::size_t count, std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  const std::uint32_t r = state >> 24;
  if (r < 150) return (current + 1) % count;
  if (r < 200) return (current + count - 1) % count;
  return (state >> 8) % count;
}

TPhase RunSwitches(orvid::TFormMain& form, const std::vector<std::string>& photos, int switches, int pauseMs) {
  TPhase phase;
  std::uint32_t state = 12345;
  std::size_t current = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < switches; ++i) {
    current = NextPhoto(current, photos.size(), state);
    const auto t0 = std::chrono::steady_clock::now();
    form.ShowPhoto(photos[current], false);
    const bool done = orvid::bench::PumpUntil(
        [&] {
          const orvid::TPhotoState s = form.Shown().State();
          return s == orvid::phReady || s == orvid::phFailed || s == orvid::phNoPreview;
        },
        60000);
    if (!done || form.Shown().State() == orvid::phFailed) ++phase.Failed;
    phase.SlowestMs = std::max(phase.SlowestMs,
                               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // What a user's look at the photo lets finish (stores of developed images, thumbnails).
    orvid::bench::PumpFor(30 + pauseMs);
    phase.MiB.push_back(static_cast<double>(StatusKiB("VmRSS")) / 1024.0);
    phase.MaxThreads = std::max(phase.MaxThreads, Threads());
  }
  phase.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return phase;
}

// Where the memory is now.
void PrintHeld(orvid::TFormMain& form) {
  const struct mallinfo2 m = mallinfo2();
  constexpr double MiB = 1048576.0;
  std::printf("         photo cache %.0f MiB, pixel-buffer pool %.0f MiB; allocator: %.0f MiB in use, %.0f MiB free "
              "in its heaps, %.0f MiB in %zu large blocks of their own\n",
              static_cast<double>(form.PhotoCache()->Bytes()) / MiB,
              static_cast<double>(orvid::PixelBufferPool().KeptBytes()) / MiB, static_cast<double>(m.uordblks) / MiB,
              static_cast<double>(m.fordblks) / MiB, static_cast<double>(m.hblkhd) / MiB, m.hblks);
}

void Print(const char* name, const TPhase& p) {
  const std::size_t n = p.MiB.size();
  const std::vector<double> tail(p.MiB.begin() + static_cast<std::ptrdiff_t>(n > 100 ? n - 100 : 0), p.MiB.end());
  std::printf("%-8s %3zu switches in %5.1f s (slowest %.0f ms, %d failed): plateau %.0f MiB (median of the last %zu), "
              "highest %.0f MiB, threads at most %ld\n",
              name, n, p.Seconds, p.SlowestMs, p.Failed, Median(tail), tail.size(),
              n ? *std::max_element(p.MiB.begin(), p.MiB.end()) : 0.0, p.MaxThreads);
}

}  // namespace

int main(int argc, char** argv) {
  orvid::StartWithMallocTunables(argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int switches = 300, pauseMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--switches=", 11) == 0) switches = std::max(1, std::atoi(argv[i] + 11));
    if (std::strncmp(argv[i], "--pause-ms=", 11) == 0) pauseMs = std::max(0, std::atoi(argv[i] + 11));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TRig rig;
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("SessionMemory: %zu photos, %d cores, load %.1f; start %.0f MiB\n", rig.Photos.size(), orvid::UsableCores(),
              load[0], static_cast<double>(StatusKiB("VmRSS")) / 1024.0);
  TPhase library, develop;
  std::int64_t budget = 0;
  {
    orvid::TFormMain form;
    form.show();
    orvid::bench::PumpFor(200);
    budget = form.PhotoCache()->Budget();
    std::printf("photo cache budget %.0f MiB\n", static_cast<double>(budget) / 1048576.0);
    library = RunSwitches(form, rig.Photos, switches, pauseMs);
    Print("library", library);
    PrintHeld(form);
    form.SelectModule(orvid::TAppModule::amDevelop);
    develop = RunSwitches(form, rig.Photos, switches, pauseMs);
    Print("develop", develop);
    PrintHeld(form);
  }
  return library.Failed + develop.Failed == 0 ? 0 : 1;
}
