/*
 * Times two JPEG encoders, the program's own and libjpeg-turbo, on one RGB picture held in memory.
 * Both take their settings from the same case table, and each reports the size of its last file as
 * "bytes", so speed can be read against size.
 */
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/BenchExportImages.h"
#include "core/UParallel.h"
#include "export/UByteSink.h"
#include "export/UExportImage.h"
#include "export/UJpegWriter.h"

namespace {

// The 24 MP photo-like picture of the export benchmarks.
const orvid::TExportBitmap& Picture() { return orvid::bench::PhotoLikeBitmap(8); }

struct TCase {
  orvid::TJpegChroma Chroma;
  unsigned Options;
};
// 0 baseline 4:4:4, 1 baseline 4:2:0, 2 optimised 4:4:4, 3 progressive 4:2:0; all at quality 90.
constexpr TCase kCases[] = {{orvid::jcFull, 0},
                            {orvid::jcHalf, 0},
                            {orvid::jcFull, orvid::JpegOptionOptimize},
                            {orvid::jcHalf, orvid::JpegOptionProgressive}};

// Our writer; arg 1 = threads (0: every core).
void BM_Orvid(benchmark::State& state) {
  const TCase c = kCases[state.range(0)];
  const orvid::TExportBitmap& picture = Picture();
  // Stays null for argument 0, which leaves the thread count alone; otherwise the limit lives
  // until the function returns and so covers the whole loop.
  std::unique_ptr<orvid::TParallelLimit> limit;
  if (state.range(1) > 0) limit = std::make_unique<orvid::TParallelLimit>(static_cast<int>(state.range(1)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new sink for each pass, so every encode starts with no earlier output and its memory
    // growth is timed too.
    orvid::TMemorySink sink;
    orvid::EncodeJpeg(picture, {}, 90, c.Chroma, sink, c.Options);
    bytes = sink.Size();
    benchmark::DoNotOptimize(sink.Bytes().data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Orvid)
    ->ArgNames({"case", "threads"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->MinTime(3.0)
    ->UseRealTime();

// libjpeg-turbo in the same process on the same picture, memory to memory, float DCT, one
// restart a row of MCUs so both files have the same structure.
void BM_LibjpegTurbo(benchmark::State& state) {
  const TCase c = kCases[state.range(0)];
  const orvid::TExportBitmap& picture = Picture();
  unsigned long bytes = 0;
  for (auto _ : state) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    // A null buffer makes the library allocate and grow its own, which the caller must release
    // with free.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &mem, &size);
    info.image_width = static_cast<JDIMENSION>(picture.Width);
    info.image_height = static_cast<JDIMENSION>(picture.Height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it is set first; the settings below then override
    // them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.dct_method = JDCT_FLOAT;
    info.restart_in_rows = 1;
    // Chroma factors stay at 1 from the defaults, so a luma factor of 2 both ways gives 4:2:0 and
    // 1 gives 4:4:4.
    const int f = c.Chroma == orvid::jcHalf ? 2 : 1;
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = f;
    info.optimize_coding = (c.Options & orvid::JpegOptionOptimize) != 0 ? TRUE : FALSE;
    // Progressive files get optimised Huffman tables from libjpeg even though optimize_coding is
    // FALSE for that case.
    if ((c.Options & orvid::JpegOptionProgressive) != 0) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<std::uint8_t*>(picture.Row(static_cast<int>(info.next_scanline)));
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The size is final only after jpeg_finish_compress has flushed the output.
    bytes = size;
    std::free(mem);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LibjpegTurbo)
    ->ArgName("case")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.5)
    ->MinTime(3.0)
    ->UseRealTime();

}  // namespace
