#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "decode/ULibRaw.h"
#include "decode/URawOpenChild.h"
#include "fixtures/TiffBuilder.h"
#include "render/UThumbnailLoader.h"

// What a RAW file's first open in the helper process costs a photo of a format the checks do not
// know (the Kodak RAW of the tests, 1216 x 912, no embedded picture, which the library knows by its
// size): the first open, the thumbnail (a quick develop) and the half-size develop with the helper
// (argument 1) against the same without it (argument 0, the open in a thread of the process
// alone); and the child's open alone of that file and of a 24 MP lossless-JPEG DNG. Warm files.

namespace {

const std::string& Dng24() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("orvid-bench-rawopen-" + std::to_string(::getpid()) + ".dng"))
                              .string();
    orvid::test::TDngOptions o = orvid::test::LosslessDngOptions(6000, 4000, 256);
    o.previews = {{true, 1620, 1080}};
    const std::string bytes = orvid::test::BuildDng(o);
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  static const bool removedAtExit = std::atexit([] { std::filesystem::remove(Dng24()); }) == 0;
  (void)removedAtExit;
  return path;
}

// A new modification time: to the program the file is one it has not opened.
void Renew(const std::string& path) {
  static long long tick = 0;
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + ++tick, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

void UseHelper(bool on) { orvid::SetRawOpenHelper(on ? ORVID_RAWOPEN_HELPER : "/nonexistent/orvid-rawopen"); }

// A copy of the Kodak RAW whose modification time Renew changes.
const std::string& Kodak() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("orvid-bench-rawopen-" + std::to_string(::getpid()) + ".raw"))
                              .string();
    std::filesystem::copy_file(ORVID_TEST_DATA "/KODAK_C330.raw", p);
    return p;
  }();
  static const bool removedAtExit = std::atexit([] { std::filesystem::remove(Kodak()); }) == 0;
  (void)removedAtExit;
  return path;
}

void BM_ChildOpen(benchmark::State& state) {
  const std::string& path = state.range(0) == 0 ? Kodak() : Dng24();
  UseHelper(true);
  for (auto _ : state)
    if (orvid::OpenInChild(path, std::chrono::seconds(30), nullptr) != orvid::TChildOpen::coReturned) std::abort();
}
BENCHMARK(BM_ChildOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstOpen(benchmark::State& state) {
  const std::string& path = Kodak();
  UseHelper(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    Renew(path);
    state.ResumeTiming();
    orvid::TRawFile file(path, nullptr);
    benchmark::DoNotOptimize(file.Metadata().Width);
  }
}
BENCHMARK(BM_FirstOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstThumbnail(benchmark::State& state) {
  const std::string& path = Kodak();
  UseHelper(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    Renew(path);
    state.ResumeTiming();
    benchmark::DoNotOptimize(orvid::MakeThumbnail(path, 256, false, nullptr));
  }
}
BENCHMARK(BM_FirstThumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstHalfSizeDevelop(benchmark::State& state) {
  const std::string& path = Kodak();
  UseHelper(state.range(0) != 0);
  orvid::TRawDevelopOptions o = orvid::TRawDevelopOptions::Default();
  o.HalfSize = true;
  o.Linear = true;
  o.OutputColor = 4;
  for (auto _ : state) {
    state.PauseTiming();
    Renew(path);
    state.ResumeTiming();
    orvid::TRawFile file(path, nullptr);
    benchmark::DoNotOptimize(file.Develop(o));
  }
}
BENCHMARK(BM_FirstHalfSizeDevelop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
