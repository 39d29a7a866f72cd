// The demosaic of a 24 MP Bayer photo: ours alone on one thread and on all, and the whole full-size
// develop of a 24 MP DNG with the library's demosaic and with ours.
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
#include "decode/URawSteps.h"
#include "fixtures/TiffBuilder.h"

namespace {

namespace fs = std::filesystem;
using orvid::bench::kPhotoH;
using orvid::bench::kPhotoW;

// Sensor values with edges and noise, RGGB, each pixel's own colour in its word (greens in 1).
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

void BM_RawAhd(benchmark::State& state) {
  const std::vector<std::uint16_t> values = BayerValues();
  std::vector<std::uint16_t> image(values.size() * 4);
  const unsigned rggb = 0x94949494;  // the library's RGGB pattern, greens folded into colour 1
  const auto fill = [&] {
    for (int y = 0; y < kPhotoH; ++y)
      for (int x = 0; x < kPhotoW; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * kPhotoW + x;
        const int c = orvid::FilterColour(rggb, y, x);
        image[i * 4 + c] = values[i];
      }
  };
  orvid::TBayerPicture picture;
  picture.Pixels = reinterpret_cast<std::uint16_t(*)[4]>(image.data());
  picture.Width = kPhotoW;
  picture.Height = kPhotoH;
  picture.Filters = rggb;
  const float m[3][4] = {{1.6f, -0.5f, -0.1f, 0}, {-0.2f, 1.5f, -0.3f, 0}, {0.0f, -0.6f, 1.6f, 0}};
  std::memcpy(picture.CameraToRgb, m, sizeof m);
  const int threads = static_cast<int>(state.range(0));
  std::unique_ptr<orvid::TParallelLimit> limit;
  if (threads > 0) limit = std::make_unique<orvid::TParallelLimit>(threads);
  for (auto _ : state) {
    state.PauseTiming();
    fill();
    state.ResumeTiming();
    orvid::InterpolateAhd(picture);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * kPhotoW * kPhotoH);
}
BENCHMARK(BM_RawAhd)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full-size 16-bit linear develop of a 24 MP DNG (argument 1: the library's demosaic).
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
  options.LibrarySteps = state.range(0) != 0;
  for (auto _ : state) {
    orvid::TRawFile file(path, nullptr);
    orvid::ILinearImage image = file.DevelopLinear(options, nullptr);
    benchmark::DoNotOptimize(image->Pixels());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_DevelopDng)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
