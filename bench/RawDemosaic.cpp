// The whole full-size develop of a 24 MP DNG to the 16-bit linear picture, ours and the RAW
// library's, and ours at half size.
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

}  // namespace
