#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <libraw/libraw.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/ULibRaw.h"
#include "fixtures/TiffBuilder.h"

// Opening a 24 MP lossless-JPEG DNG (6000 x 4000, 384 tiles of 256, a 1620 x 1080 embedded JPEG)
// from a cold disk, ours against the RAW library's own open (argument 1: warm, the file in the
// page cache); the open with the embedded picture a thumbnail takes; and a half-size develop.

namespace {

const std::string& Dng24() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("orvid-bench-lossless-" + std::to_string(::getpid()) + ".dng"))
                              .string();
    orvid::test::TDngOptions o = orvid::test::LosslessDngOptions(6000, 4000, 256);
    o.previews = {{true, 1620, 1080}};
    const std::string bytes = orvid::test::BuildDng(o);
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }();
  // Registered once the path is whole, so that the removal runs before the path's destructor.
  static const bool removedAtExit = std::atexit([] { std::filesystem::remove(Dng24()); }) == 0;
  (void)removedAtExit;
  return path;
}

// Drops the file from the page cache, so that the next open reads it from the disk.
void Cool(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void BM_Open(benchmark::State& state) {
  const std::string& path = Dng24();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      state.PauseTiming();
      Cool(path);
      state.ResumeTiming();
    }
    orvid::TRawFile file(path, nullptr);
    benchmark::DoNotOptimize(file.Metadata().Width);
  }
}
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibRawOpen(benchmark::State& state) {
  const std::string& path = Dng24();
  const orvid::TLibRawApi& api = orvid::LibRawApi();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      state.PauseTiming();
      Cool(path);
      state.ResumeTiming();
    }
    libraw_data_t* h = api.init(0);
    if (api.open_file(h, path.c_str()) != 0) std::abort();
    benchmark::DoNotOptimize(h->sizes.width);
    api.close(h);
  }
}
BENCHMARK(BM_LibRawOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The thumbnail path: the open and the embedded JPEG.
void BM_OpenAndEmbeddedPicture(benchmark::State& state) {
  const std::string& path = Dng24();
  for (auto _ : state) {
    orvid::TRawFile file(path, nullptr);
    benchmark::DoNotOptimize(file.ExtractThumbnail(256));
  }
}
BENCHMARK(BM_OpenAndEmbeddedPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HalfSizeDevelop(benchmark::State& state) {
  const std::string& path = Dng24();
  orvid::TRawDevelopOptions o = orvid::TRawDevelopOptions::Default();
  o.HalfSize = true;
  o.Linear = true;
  o.OutputColor = 4;
  for (auto _ : state) {
    orvid::TRawFile file(path, nullptr);
    benchmark::DoNotOptimize(file.Develop(o));
  }
}
BENCHMARK(BM_HalfSizeDevelop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
