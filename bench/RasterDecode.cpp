#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/UParallel.h"
#include "decode/URasterSource.h"

// A 24 MP JPEG decoded to a linear image at full size and at a quarter of its size, next to the
// codec's own decode of the same file (in process, and through its command-line decoder) so that
// the overhead of the conversion can be read off in one run.

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like JPEG: smooth gradients with fine texture, quality 90, 4:2:0, written once.
const std::string& BenchJpeg() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "orvid_bench_24mp.jpg").string();
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) std::abort();
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(kWidth) * 3);
    std::uint32_t state = 7;
    while (cinfo.next_scanline < cinfo.image_height) {
      const int y = static_cast<int>(cinfo.next_scanline);
      for (int x = 0; x < kWidth; ++x) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>(state >> 28) - 8;
        row[3 * x] = static_cast<JSAMPLE>(std::clamp(x * 255 / kWidth + noise, 0, 255));
        row[3 * x + 1] = static_cast<JSAMPLE>(std::clamp(y * 255 / kHeight + noise, 0, 255));
        row[3 * x + 2] = static_cast<JSAMPLE>(std::clamp(((x / 40 + y / 40) % 2) * 120 + 60 + noise, 0, 255));
      }
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_LoadRasterLinear(benchmark::State& state) {
  const std::string& path = BenchJpeg();
  const int maxSide = static_cast<int>(state.range(0));
  for (auto _ : state) {
    orvid::TRasterInfo info;
    orvid::ILinearImage image = orvid::LoadRasterLinearFile(path, maxSide, info);
    if (!image) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.get());
  }
}
// 0: full size; 1500: a quarter of each side.
BENCHMARK(BM_LoadRasterLinear)->Arg(0)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadRasterLinearOneThread(benchmark::State& state) {
  orvid::TParallelLimit limit(1);
  BM_LoadRasterLinear(state);
}
BENCHMARK(BM_LoadRasterLinearOneThread)->Arg(0)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The codec alone, in process: RGB rows into one reused row buffer, scaled by n / 8.
void BM_CodecDecode(benchmark::State& state) {
  const std::string& path = BenchJpeg();
  const unsigned scaleNum = static_cast<unsigned>(state.range(0));
  std::vector<JSAMPLE> row(static_cast<std::size_t>(kWidth) * 3);
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = scaleNum;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    benchmark::DoNotOptimize(row.data());
  }
}
BENCHMARK(BM_CodecDecode)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The codec's command-line decoder (process start included), when it is installed.
void BM_Djpeg(benchmark::State& state) {
  const std::string& path = BenchJpeg();
  const std::string scale = state.range(0) == 8 ? "" : " -scale 1/4";
  const std::string command = "djpeg" + scale + " -outfile /dev/null " + path + " 2>/dev/null";
  if (std::system("command -v djpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("djpeg is not installed");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg failed");
  }
}
BENCHMARK(BM_Djpeg)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
