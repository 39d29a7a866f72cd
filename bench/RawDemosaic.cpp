// The whole full-size develop of a 24 MP DNG to the 16-bit linear picture, ours and the RAW
// library's, and ours at half size; and our develop stage alone from sensor values in memory, of
// a photo whose file states no white, so that the white is judged from its values.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "core/UParallel.h"
#include "decode/UBayerDevelop.h"
#include "decode/ULibRaw.h"
#include "fixtures/TiffBuilder.h"

namespace {

namespace fs = std::filesystem;
using orvid::bench::kPhotoH;
using orvid::bench::kPhotoW;

// Sensor values with edges and noise.
std::vector<std::uint16_t> BayerValues() {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(kPhotoW) * kPhotoH);
  std::uint32_t seed = 5;
  for (int y = 0; y < kPhotoH; ++y)
    for (int x = 0; x < kPhotoW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int base = ((x / 300 + y / 300) % 2 == 0 ? 9000 : 15000) + ((x * 7 + y * 3) % 2000);
      v[static_cast<std::size_t>(y) * kPhotoW + x] = static_cast<std::uint16_t>(base + (seed >> 22));
    }
  return v;
}

// A 16-bit linear develop of a 24 MP DNG: argument 0 ours, 1 the library's, 2 ours at half size.
void BM_DevelopDng(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("orvid-demosaic-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  orvid::test::TDngOptions o;
  o.width = kPhotoW;
  o.height = kPhotoH;
  o.blackLevel = 256;
  o.whiteLevel = 16383;
  o.pixels = BayerValues();
  for (auto& v : o.pixels) v = static_cast<std::uint16_t>(v / 4);
  const std::string path = (dir / "photo.dng").string();
  {
    const std::string bytes = orvid::test::BuildDng(o);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  orvid::TRawDevelopOptions options = orvid::TRawDevelopOptions::Default();
  options.Linear = true;
  options.OutputColor = 4;
  options.LibraryDevelop = state.range(0) == 1;
  options.HalfSize = state.range(0) == 2;
  for (auto _ : state) {
    orvid::TRawFile file(path, nullptr);
    orvid::ILinearImage image = file.DevelopLinear(options, nullptr);
    benchmark::DoNotOptimize(image->Pixels());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_DevelopDng)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 24 MP of 14-bit sensor values, the white the camera kind's, with a blown sky across the top
// fifth that clips below it.
const orvid::TBayerSource& ClippedSource() {
  static const std::vector<std::uint16_t> values = [] {
    std::vector<std::uint16_t> v = BayerValues();
    for (auto& x : v) x = static_cast<std::uint16_t>(x * 4 / 5);
    for (int y = 0; y < kPhotoH / 5; ++y)
      for (int x = 0; x < kPhotoW; ++x) v[static_cast<std::size_t>(y) * kPhotoW + x] = 15800 + (x * 13 + y * 7) % 5;
    return v;
  }();
  static const orvid::TBayerSource source = [] {
    orvid::TBayerSource s;
    s.Values = values.data();
    s.Pitch = kPhotoW;
    s.RawWidth = s.Width = kPhotoW;
    s.RawHeight = s.Height = kPhotoH;
    s.Black = 256;
    s.White = 16383;
    s.Multipliers[0] = 2.1f;
    s.Multipliers[2] = 1.5f;
    return s;
  }();
  return source;
}

// Our develop stage alone, into a picture of its own: argument 0 the white's judgement only, 1 the
// whole full-size develop.
void BM_DevelopBayerValues(benchmark::State& state) {
  const orvid::TBayerSource& s = ClippedSource();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kPhotoW) * kPhotoH * 6);
  for (auto _ : state) {
    if (state.range(0) == 0)
      benchmark::DoNotOptimize(orvid::BayerWhiteRange(s));
    else
      benchmark::DoNotOptimize(orvid::DevelopBayer(s, {}, out.data(), std::ptrdiff_t{kPhotoW} * 6, nullptr));
  }
}
BENCHMARK(BM_DevelopBayerValues)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
