/*
 * Times encoding one picture into memory with the project's own writers and with the standard
 * libraries, and reports the output size next to the time, so speed can be weighed against
 * compression. The picture is fetched before the timed loop and a fresh output buffer is built
 * inside it, so buffer growth counts for both sides. The libraries reach their buffers through C
 * callbacks that receive an opaque pointer to a local struct. A plain copy of the pixels gives the
 * lower limit for the uncompressed case.
 */
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchExportImages.h"
#include "core/UParallel.h"
#include "export/UByteSink.h"
#include "export/UPngWriter.h"
#include "export/UTiffWriter.h"

// Our PNG and TIFF writers against libpng and libtiff in the same process, on the same 24 MP
// photo-like picture, memory to memory.

namespace {

using orvid::bench::PhotoLikeBitmap;

// Decimal megabytes, not MiB: 24,000,000 bytes show as 24. The callers pass the size left by their
// last iteration.
void SetSize(benchmark::State& state, std::size_t bytes) {
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// ---- PNG ----------------------------------------------------------------------------------------

void BM_PngOurs(benchmark::State& state) {
  const orvid::TExportBitmap& b = PhotoLikeBitmap(static_cast<int>(state.range(0)));
  // Declared outside the loop because the sink is destroyed at the end of every iteration.
  std::size_t size = 0;
  for (auto _ : state) {
    orvid::TMemorySink sink;
    orvid::EncodePng(b, {}, static_cast<int>(state.range(1)), sink);
    size = sink.Bytes().size();
  }
  SetSize(state, size);
}
BENCHMARK(BM_PngOurs)->ArgNames({"bits", "level"})->Args({8, 6})->Args({16, 6})->Args({8, 1})->Unit(benchmark::kMillisecond);

struct TPngSink {
  std::vector<std::uint8_t> Bytes;
};
// libpng hands over its output in pieces, so each call appends. The sink comes back through the
// pointer given to png_set_write_fn.
extern "C" void BenchPngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<TPngSink*>(png_get_io_ptr(png));
  s->Bytes.insert(s->Bytes.end(), data, data + n);
}
// Must exist even though it does nothing: given a null flush function, libpng falls back to its
// default, which treats the io pointer as a FILE*.
extern "C" void BenchPngFlush(png_structp) {}

// libpng trying all five filters on each row, at zlib level 6 with its own defaults otherwise.
bool LibpngWrite(const orvid::TExportBitmap& b, TPngSink* sink, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> row(b.RowBytes());
  std::uint8_t* rowData = row.data();
  bool ok = false;
  // A libpng error jumps back here with a non-zero value, skips the block and leaves ok false. The
  // row buffer is created before this point, so its destructor still runs on the normal return.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, sink, BenchPngWrite, BenchPngFlush);
    png_set_IHDR(png, info, b.Width, b.Height, b.Bits, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first; the swap tells libpng that the rows come low byte
    // first, so 34 12 in memory is written as 12 34.
    if (b.Bits == 16) png_set_swap(png);
    for (int y = 0; y < b.Height; ++y) {
      std::memcpy(rowData, b.Row(y), b.RowBytes());
      png_write_row(png, rowData);
    }
    png_write_end(png, info);
    ok = true;
  }
  // Reached on success and after an error jump alike, so both structs are freed either way.
  png_destroy_write_struct(&png, &info);
  return ok;
}

void BM_PngLibpng(benchmark::State& state) {
  const orvid::TExportBitmap& b = PhotoLikeBitmap(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    TPngSink sink;
    if (!LibpngWrite(b, &sink, static_cast<int>(state.range(1)))) state.SkipWithError("libpng failed");
    size = sink.Bytes.size();
  }
  SetSize(state, size);
}
BENCHMARK(BM_PngLibpng)->ArgNames({"bits", "level"})->Args({8, 6})->Args({16, 6})->Unit(benchmark::kMillisecond);

// ---- TIFF ---------------------------------------------------------------------------------------

int AllCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void BM_TiffOurs(benchmark::State& state) {
  const orvid::TExportBitmap& b = PhotoLikeBitmap(static_cast<int>(state.range(0)));
  const auto compression = static_cast<orvid::TTiffCompression>(state.range(1));
  // hardware_concurrency may return 0 when the count is unknown; AllCores then yields 1.
  const int threads = state.range(2) == 0 ? AllCores() : static_cast<int>(state.range(2));
  orvid::TParallelLimit limit(threads);
  std::size_t size = 0;
  for (auto _ : state) {
    orvid::TMemorySink sink;
    orvid::EncodeTiff(b, {}, compression, sink);
    size = sink.Bytes().size();
  }
  SetSize(state, size);
  // Reports the resolved number, since the argument itself shows only 0 for all cores.
  state.counters["threads"] = threads;
}
// threads 0: all cores.
BENCHMARK(BM_TiffOurs)
    ->ArgNames({"bits", "zip", "threads"})
    ->Args({8, orvid::tcZip, 1})
    ->Args({8, orvid::tcZip, 0})
    ->Args({16, orvid::tcZip, 1})
    ->Args({16, orvid::tcZip, 0})
    ->Args({16, orvid::tcNone, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A growing file in memory for libtiff.
struct TMemFile {
  std::vector<std::uint8_t> Bytes;
  // Offset of the next write, which can lie before the end when libtiff goes back to patch earlier
  // bytes.
  std::uint64_t Pos = 0;
};
extern "C" tmsize_t MemRead(thandle_t, void*, tmsize_t) { return 0; }
// Overwrites in place and grows only past the end: with 100 bytes held, 4 bytes at Pos 4 leave the
// size alone, while 50 bytes at Pos 100 make it 150.
extern "C" tmsize_t MemWrite(thandle_t h, void* data, tmsize_t n) {
  auto* f = static_cast<TMemFile*>(h);
  const std::uint64_t end = f->Pos + static_cast<std::uint64_t>(n);
  if (end > f->Bytes.size()) f->Bytes.resize(end);
  std::memcpy(f->Bytes.data() + f->Pos, data, static_cast<std::size_t>(n));
  f->Pos = end;
  return n;
}
// Moves the position without growing the buffer. toff_t is unsigned, so a negative offset works by
// wrapping: 100 bytes and an offset of -10 from the end give 90.
extern "C" toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<TMemFile*>(h);
  if (whence == SEEK_SET) f->Pos = off;
  if (whence == SEEK_CUR) f->Pos += off;
  if (whence == SEEK_END) f->Pos = f->Bytes.size() + off;
  return f->Pos;
}
// Nothing to release: the TMemFile belongs to the benchmark loop, which still reads its size after
// closing.
extern "C" int MemClose(thandle_t) { return 0; }
extern "C" toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->Bytes.size(); }

// libtiff with the same strips (rows a strip, predictor 2, default level), one strip a call;
// subcodec 0 forces zlib, 1 libtiff's own choice (libdeflate where it was built with it).
void BM_TiffLibtiff(benchmark::State& state) {
  const orvid::TExportBitmap& b = PhotoLikeBitmap(static_cast<int>(state.range(0)));
  const std::int64_t rows = orvid::TiffRowsPerStrip(b.RowBytes());
  std::size_t size = 0;
  for (auto _ : state) {
    TMemFile file;
    TIFF* tif = TIFFClientOpen("bench", "w", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, nullptr, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, b.Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, b.Height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, b.Bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));
    // Has to come before the predictor and subcodec tags, which libtiff knows only once this codec
    // is set.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (state.range(1) == 0) TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    // libtiff's predictor works in place: hand it a copy of each strip, as a caller would.
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(rows) * b.RowBytes());
    for (std::int64_t y = 0, s = 0; y < b.Height; y += rows, ++s) {
      // The last strip may be shorter: with 4000 rows at 64 a strip, strip 62 starts at row 3968
      // and holds 32.
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(rows, b.Height - y)) * b.RowBytes();
      std::memcpy(strip.data(), b.Row(static_cast<int>(y)), n);
      TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(s), strip.data(), static_cast<tmsize_t>(n));
    }
    // Closing writes the pending directory, so the size is complete only after this call.
    TIFFClose(tif);
    size = file.Bytes.size();
  }
  SetSize(state, size);
}
// Wall-clock time, as for BM_TiffOurs, so the two results can be compared directly.
BENCHMARK(BM_TiffLibtiff)
    ->ArgNames({"bits", "subcodec"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor for an uncompressed file: copying the picture's bytes into fresh memory.
void BM_CopyPictureBytes(benchmark::State& state) {
  const orvid::TExportBitmap& b = PhotoLikeBitmap(16);
  for (auto _ : state) {
    // Allocated anew in every iteration, so the cost of fresh memory is included.
    std::vector<std::uint8_t> copy(b.Pixels.begin(), b.Pixels.end());
    benchmark::DoNotOptimize(copy.data());
  }
  SetSize(state, b.Pixels.size());
}
BENCHMARK(BM_CopyPictureBytes)->Unit(benchmark::kMillisecond);

}  // namespace
