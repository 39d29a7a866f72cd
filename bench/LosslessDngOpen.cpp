#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decode/ULibRaw.h"
#include "decode/ULosslessJpegCheck.h"
#include "fixtures/TiffBuilder.h"

// What the check of lossless-JPEG picture data costs on a 24 MP DNG (6000 x 4000, 384 tiles of
// 256, a 1620 x 1080 embedded JPEG): the header check that every open runs (thumbnails too) next
// to the whole open, and the read check that follows each decode next to a half-size develop.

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
    std::atexit([] { std::filesystem::remove(Dng24()); });
    return p;
  }();
  return path;
}

void BM_HeaderCheck(benchmark::State& state) {
  const std::string& path = Dng24();
  orvid::TJpegParts parts;
  for (auto _ : state) {
    if (!orvid::LosslessJpegHeadersSound(path, "lossless_dng_load_raw()", 6000, 4000, parts)) std::abort();
    benchmark::DoNotOptimize(parts);
  }
  state.counters["tiles"] = double(parts.Parts.size());
}
BENCHMARK(BM_HeaderCheck)->Unit(benchmark::kMillisecond);

void BM_OpenWithCheck(benchmark::State& state) {
  const std::string& path = Dng24();
  for (auto _ : state) {
    orvid::TRawFile file(path, nullptr);
    benchmark::DoNotOptimize(file.Metadata().Width);
  }
}
BENCHMARK(BM_OpenWithCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// The thumbnail path: the open and the embedded JPEG.
void BM_OpenAndEmbeddedPicture(benchmark::State& state) {
  const std::string& path = Dng24();
  for (auto _ : state) {
    orvid::TRawFile file(path, nullptr);
    benchmark::DoNotOptimize(file.ExtractThumbnail(256));
  }
}
BENCHMARK(BM_OpenAndEmbeddedPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read check over what a decoder reads of each tile.
void BM_ReadCheck(benchmark::State& state) {
  const std::string& path = Dng24();
  orvid::TJpegParts parts;
  orvid::LosslessJpegHeadersSound(path, "lossless_dng_load_raw()", 6000, 4000, parts);
  std::vector<orvid::TReadSpan> spans;
  for (const orvid::TJpegPart& p : parts.Parts) spans.push_back({p.Offset, p.End});
  for (auto _ : state)
    if (!orvid::LosslessJpegPartsReadWhole(path, parts, spans)) std::abort();
}
BENCHMARK(BM_ReadCheck)->Unit(benchmark::kMicrosecond);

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
