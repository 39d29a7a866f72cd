#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/UParallel.h"
#include "decode/UDngLosslessRaw.h"
#include "decode/ULibRaw.h"
#include "fixtures/TiffBuilder.h"

// The unpack of a 24 MP tiled lossless-JPEG DNG (6000 x 4000 of noisy photo-like 16-bit data, 384
// tiles of 256): our decoder on 1 and 4 threads against the RAW library's libraw_unpack; and our
// decoder on the export bench's photo (14 bits with a black level, its edges and noise). Run it
// pinned: taskset -c 0-3. The layout is found, as the library's file is opened, outside the
// timing.

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

std::string WriteDng(const char* name, const orvid::test::TDngOptions& o) {
  const std::string p = (std::filesystem::temp_directory_path() /
                         ("orvid-bench-unpack-" + std::string(name) + "-" + std::to_string(::getpid()) + ".dng"))
                            .string();
  const std::string bytes = orvid::test::BuildDng(o);
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

const std::string& Dng24() {
  static const std::string path = WriteDng("gradient", orvid::test::LosslessDngOptions(kWidth, kHeight, 256));
  // Registered once the path is whole, so that the removal runs before the path's destructor.
  static const bool removedAtExit = std::atexit([] { std::filesystem::remove(Dng24()); }) == 0;
  (void)removedAtExit;
  return path;
}

// The export bench's photo in its lossless form.
const std::string& Photo24() {
  static const std::string path = [] {
    orvid::test::TDngOptions o = orvid::test::NoisyDngOptions(kWidth, kHeight);
    o.losslessJpeg = true;
    o.jpegTile = 256;
    o.jpegBits = 14;
    return WriteDng("photo", o);
  }();
  static const bool removedAtExit = std::atexit([] { std::filesystem::remove(Photo24()); }) == 0;
  (void)removedAtExit;
  return path;
}

// Into fresh memory each time (as the library's unpack takes), or into memory already in use (a
// pooled buffer): the kernel's clearing of fresh pages costs about as much as the decode.
void BM_OurUnpack(benchmark::State& state) {
  const std::string& path = state.range(2) != 0 ? Photo24() : Dng24();
  const orvid::TParallelLimit limit(static_cast<int>(state.range(0)));
  const bool fresh = state.range(1) != 0;
  const std::optional<orvid::TDngLosslessRaw> raw = orvid::FindDngLosslessRaw(path, kWidth, kHeight);
  if (!raw) std::abort();
  const std::size_t values = std::size_t(kWidth) * kHeight;
  std::unique_ptr<std::uint16_t[]> kept(new std::uint16_t[values]());
  for (auto _ : state) {
    std::unique_ptr<std::uint16_t[]> mosaic = fresh ? std::unique_ptr<std::uint16_t[]>(new std::uint16_t[values])
                                                    : std::move(kept);
    if (orvid::DecodeDngLosslessRaw(*raw, path, mosaic.get(), kWidth, {}) != orvid::TDecodeEnd::Done) std::abort();
    benchmark::DoNotOptimize(mosaic[12345]);
    if (!fresh) kept = std::move(mosaic);
  }
  state.counters["tiles"] = double(raw->Parts.size());
}
BENCHMARK(BM_OurUnpack)
    ->ArgsProduct({{1, 4}, {1, 0}, {0, 1}})
    ->ArgNames({"threads", "fresh", "photo"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LibRawUnpack(benchmark::State& state) {
  const std::string& path = Dng24();
  const orvid::TLibRawApi& api = orvid::LibRawApi();
  for (auto _ : state) {
    state.PauseTiming();
    libraw_data_t* h = api.init(0);
    if (api.open_file(h, path.c_str()) != 0) std::abort();
    state.ResumeTiming();
    if (api.unpack(h) != 0) std::abort();
    state.PauseTiming();
    benchmark::DoNotOptimize(h->rawdata.raw_image[12345]);
    api.close(h);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LibRawUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

// What finding the layout adds to the open: the directories only.
void BM_FindLayout(benchmark::State& state) {
  const std::string& path = Dng24();
  for (auto _ : state) benchmark::DoNotOptimize(orvid::FindDngLosslessRaw(path, kWidth, kHeight));
}
BENCHMARK(BM_FindLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
