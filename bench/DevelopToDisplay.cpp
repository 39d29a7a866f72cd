#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "decode/ULibRaw.h"
#include "develop/UBgraPicture.h"
#include "develop/ULookAssembly.h"
#include "fixtures/TiffBuilder.h"
#include "render/UViewRender.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 24 MP Bayer DNG (the size of the benchmark photo), written once and removed at exit.
struct TDngFile {
  std::string Path;
  TDngFile() {
    orvid::test::TDngOptions o;
    o.width = orvid::bench::kPhotoW;
    o.height = orvid::bench::kPhotoH;
    o.previews = {{true, 160, 120}};
    Path = (std::filesystem::temp_directory_path() / ("orvid-bench-" + std::to_string(getpid()) + ".dng")).string();
    std::ofstream(Path, std::ios::binary) << orvid::test::BuildDng(o);
  }
  ~TDngFile() {
    std::error_code ec;
    std::filesystem::remove(Path, ec);
  }
};

const std::string& DngPath() {
  static const TDngFile file;
  return file.Path;
}

struct TUsage {
  double Wall = 0;  // seconds
  double User = 0;
  double System = 0;
  long Faults = 0;
};

TUsage Now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  TUsage t;
  t.Wall = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  t.User = u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6;
  t.System = u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
  t.Faults = u.ru_minflt + u.ru_majflt;
  return t;
}

// From the DNG on disk to the display bytes of the whole photo at 100 %, as the viewer gets there:
// LibRaw's develop as the photo loader asks for it (16-bit linear ProPhoto, AHD), the image
// wrapped without a copy, then the typical edit's look and a full-size render into a new BGRA
// picture, on all cores. Counters per run: wall and processor time (all threads) of LibRaw (open
// and develop) and of our part (look, render, buffer), the processor time the kernel spent for
// the process (almost all of it first-touch page faults) and the number of page faults. On a busy
// machine the processor times are the steadier figures.
void BM_DevelopToDisplay24MP(benchmark::State& state) {
  const std::string& path = DngPath();
  double libraw = 0, ours = 0, librawCpu = 0, oursCpu = 0, system = 0, faults = 0;
  for (auto _ : state) {
    const TUsage t0 = Now();
    orvid::TRawFile file(path, nullptr);
    orvid::TRawDevelopOptions options = orvid::TRawDevelopOptions::Default();
    options.Bits = 16;
    options.Linear = true;
    options.OutputColor = 4;
    orvid::TRawPicture picture = file.Develop(options);
    const TUsage t1 = Now();
    const int w = picture->Width(), h = picture->Height();
    const orvid::ILinearImage image = orvid::RawLinearImage(std::move(picture), w, h);
    const orvid::IDevelopLookRef look = orvid::BuildDevelopLook(orvid::bench::TypicalEditState(), {}, w, h,
                                                                orvid::NeutralWhiteBalance(), 0);
    const auto out = orvid::TBgraPicture::Create(w, h);
    orvid::RenderLinearView(image, 1, 0, 0, out->Bits(), out->Pitch(), w, h, 0xFF000000u, look);
    benchmark::DoNotOptimize(out->Bits());
    const TUsage t2 = Now();
    libraw += t1.Wall - t0.Wall;
    ours += t2.Wall - t1.Wall;
    librawCpu += t1.User + t1.System - t0.User - t0.System;
    oursCpu += t2.User + t2.System - t1.User - t1.System;
    system += t2.System - t0.System;
    faults += static_cast<double>(t2.Faults - t0.Faults);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["LibRaw_ms"] = libraw / n * 1e3;
  state.counters["Ours_ms"] = ours / n * 1e3;
  state.counters["LibRawCpu_ms"] = librawCpu / n * 1e3;
  state.counters["OursCpu_ms"] = oursCpu / n * 1e3;
  state.counters["KernelCpu_ms"] = system / n * 1e3;
  state.counters["Faults"] = faults / n;
}
BENCHMARK(BM_DevelopToDisplay24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
