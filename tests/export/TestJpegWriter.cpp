#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UErrors.h"
#include "core/UParallel.h"
#include "decode/URasterSource.h"
#include "export/ExifFacts.h"
#include "export/ExportPictures.h"
#include "export/JpegOracle.h"
#include "export/UByteSink.h"
#include "export/UColorOut.h"
#include "export/UExifWriter.h"
#include "export/UExportImage.h"
#include "export/UJpegWriter.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using Bytes = std::vector<std::uint8_t>;

TExportBitmap Picture(int w, int h, std::uint32_t seed = 7) { return test::GradientPicture(w, h, 8, seed); }

Bytes Encode(const TExportBitmap& b, int q, TJpegChroma chroma, unsigned options, const TEncodeInfo& info = {}) {
  TMemorySink sink;
  EncodeJpeg(b, info, q, chroma, sink, options);
  return sink.Take();
}

// The same picture handed to the encoder a few rows at a time by a row source.
Bytes EncodeRows(const TExportBitmap& b, int q, TJpegChroma chroma, unsigned options) {
  TMemorySink sink;
  const std::size_t rowBytes = b.RowBytes();
  EncodeJpegRows(
      b.Width, b.Height,
      [&b, rowBytes](int first, int count, std::uint8_t* out) {
        std::memcpy(out, b.Row(first), rowBytes * static_cast<std::size_t>(count));
      },
      {}, q, chroma, sink, options);
  return sink.Take();
}

// The same picture made a band of `bandRows` rows at a time, as the export's detail filters make
// it: a row asked for outside the band made last, or a band out of turn, fails the test.
Bytes EncodeBands(const TExportBitmap& b, int q, TJpegChroma chroma, unsigned options, int bandRows) {
  TMemorySink sink;
  const std::size_t rowBytes = b.RowBytes();
  int bandFirst = 0, bandEnd = 0;
  const TJpegBands bands{bandRows, [&](int first, int count) {
                           EXPECT_EQ(first, bandEnd) << "a band out of turn";
                           bandFirst = first;
                           bandEnd = first + count;
                         }};
  EncodeJpegRows(
      b.Width, b.Height,
      [&](int first, int count, std::uint8_t* out) {
        EXPECT_TRUE(first >= bandFirst && first + count <= bandEnd) << "rows outside the band";
        std::memcpy(out, b.Row(first), rowBytes * static_cast<std::size_t>(count));
      },
      {}, q, chroma, sink, options, bands);
  EXPECT_EQ(bandEnd, b.Height);
  return sink.Take();
}

// ---- libjpeg-turbo as the oracle ----

using test::JpegSegments;
using test::ReadJpegWithLibjpeg;
using TSegment = test::TJpegSegment;

// libjpeg-turbo's own file of the picture at the same settings, one restart a row of MCUs.
Bytes ReferenceEncode(const TExportBitmap& b, int q, TJpegChroma chroma, unsigned options) {
  test::TJpegSpec spec;
  spec.width = b.Width;
  spec.height = b.Height;
  spec.samples.assign(b.Pixels.begin(), b.Pixels.end());
  spec.quality = q;
  spec.halfChroma = chroma == jcHalf;
  spec.floatDct = true;
  spec.restartRows = 1;
  spec.optimize = (options & JpegOptionOptimize) != 0;
  spec.progressive = (options & JpegOptionProgressive) != 0;
  const std::string file = test::BuildJpeg(spec);
  return Bytes(file.begin(), file.end());
}

// The header of a file as libjpeg-turbo reads it (with the APP2 segments kept).
class THeader {
 public:
  explicit THeader(Bytes file) : file_(std::move(file)) {
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file_.data(), static_cast<unsigned long>(file_.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
  }
  ~THeader() { jpeg_destroy_decompress(&info); }
  THeader(const THeader&) = delete;
  THeader& operator=(const THeader&) = delete;

  jpeg_decompress_struct info;

 private:
  Bytes file_;  // the source reads from it
  jpeg_error_mgr err;
};

// What libjpeg-turbo's encoder sets up by default at a quality: its tables.
class TReferenceSetup {
 public:
  explicit TReferenceSetup(int quality) {
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
  }
  ~TReferenceSetup() { jpeg_destroy_compress(&info); }
  TReferenceSetup(const TReferenceSetup&) = delete;
  TReferenceSetup& operator=(const TReferenceSetup&) = delete;

  jpeg_compress_struct info;

 private:
  jpeg_error_mgr err;
};

// Each scan of a file: its header, its entropy-coded data and the tables defined since the scan
// before (in ascending order: files may define them in different orders).
struct TScanBytes {
  Bytes header;
  Bytes data;
  std::vector<Bytes> tables;
  bool operator==(const TScanBytes&) const = default;
};

std::vector<TScanBytes> Scans(const Bytes& file) {
  std::vector<TScanBytes> out;
  std::vector<Bytes> tables;
  for (TSegment& s : JpegSegments(file)) {
    if (s.code == 0xC4) tables.push_back(s.payload);
    if (s.code != 0xDA) continue;
    // Shorter first, then by content: any one order serves (comparing the bytes alone, GCC 12
    // warns of a read past the largest object, which cannot happen).
    std::sort(tables.begin(), tables.end(), [](const Bytes& a, const Bytes& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    out.push_back({s.payload, s.data, tables});
    tables.clear();
  }
  return out;
}

std::string Label(TJpegChroma chroma, unsigned options, int w, int h, int q) {
  std::ostringstream s;
  s << (chroma == jcHalf ? "4:2:0" : "4:4:4") << " options " << options << " " << w << "x" << h << " q" << q;
  return s.str();
}

constexpr unsigned kModes[] = {0, JpegOptionOptimize, JpegOptionProgressive};
constexpr TJpegChroma kChromas[] = {jcFull, jcHalf};

// ---- Tests ----

TEST(JpegWriter, DecodesCleanlyAndKeepsTheReferenceCodecsQuality) {
  const int sizes[][2] = {{1, 1}, {17, 9}, {65, 33}, {1003, 7}};
  for (const TJpegChroma chroma : kChromas)
    for (const unsigned options : kModes)
      for (const auto& size : sizes) {
        const TExportBitmap picture = Picture(size[0], size[1]);
        for (const int q : {1, 50, 90, 100}) {
          const std::string label = Label(chroma, options, size[0], size[1], q);
          const test::TJpegRead ours = ReadJpegWithLibjpeg(Encode(picture, q, chroma, options));
          ASSERT_TRUE(ours.Ok) << label << ": " << ours.Error;
          EXPECT_EQ(ours.Warnings, 0) << label;
          ASSERT_EQ(ours.Width, size[0]) << label;
          ASSERT_EQ(ours.Height, size[1]) << label;
          if (q < 50) continue;
          const test::TJpegRead ref = ReadJpegWithLibjpeg(ReferenceEncode(picture, q, chroma, options));
          ASSERT_TRUE(ref.Ok) << label;
          // Not worse than 0.1 dB; below a thousand pixels one level of rounding moves the figure by
          // more than that. Ours may come out a little better (its colours are not rounded before the
          // transform), but not by much: far better means the comparison itself is wrong.
          const double tolerance = size[0] * size[1] >= 1000 ? 0.1 : 0.25;
          const double oursDb = test::PsnrDb(ours.Pixels, picture.Pixels), refDb = test::PsnrDb(ref.Pixels, picture.Pixels);
          EXPECT_GE(oursDb, refDb - tolerance) << label;
          if (size[0] * size[1] >= 1000) {
            EXPECT_LE(oursDb, refDb + 0.5) << label;
          }
        }
      }
}

// Progressive and refinement coding both rebuild the very coefficients of the baseline file.
TEST(JpegWriter, BaselineOptimisedAndProgressiveHoldTheSameCoefficients) {
  for (const TJpegChroma chroma : kChromas)
    for (const int q : {20, 75, 95}) {
      const TExportBitmap picture = Picture(203, 77, static_cast<std::uint32_t>(q));
      const auto baseline = test::JpegCoefficients(Encode(picture, q, chroma, 0));
      ASSERT_EQ(baseline.size(), 3u);
      EXPECT_EQ(test::JpegCoefficients(Encode(picture, q, chroma, JpegOptionOptimize)), baseline) << Label(chroma, 1, 203, 77, q);
      EXPECT_EQ(test::JpegCoefficients(Encode(picture, q, chroma, JpegOptionProgressive)), baseline)
          << Label(chroma, 2, 203, 77, q);
    }
}

// Grey blocks that are each the same sum of twenty cosine patterns of amplitude 2, so at quality
// 100 every block has twenty coefficients of 8 and next to nothing elsewhere: in the refinement
// scan of the luma's second bit each block only adds twenty held-back correction bits to the
// end-of-band run, which must be written once they pass 937.
TExportBitmap CosineTexture(int w, int h) {
  static const int kFreq[20][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 3}, {3, 1}, {2, 3}, {3, 2}, {3, 3}, {1, 4},
                                   {4, 1}, {2, 4}, {4, 2}, {3, 4}, {4, 3}, {4, 4}, {5, 1}, {1, 5}, {5, 5}, {6, 2}};
  TExportBitmap b;
  InitExportBitmap(b, w, h, 8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 128;
      for (const auto& f : kFreq)
        v += 2 * std::cos((2 * (x % 8) + 1) * f[0] * M_PI / 16) * std::cos((2 * (y % 8) + 1) * f[1] * M_PI / 16);
      const auto p = static_cast<std::uint8_t>(std::lround(v));
      std::uint8_t* px = b.Row(y) + 3 * x;
      px[0] = px[1] = px[2] = p;
    }
  return b;
}

// Given the very coefficients libjpeg-turbo has, every scan is its scan byte for byte: the same
// tables built by the same rule, the same end-of-band runs and correction bits, the same restarts.
TEST(JpegWriter, SameCoefficientsGiveTheReferenceCodecsScans) {
  struct TCase {
    TExportBitmap picture;
    int quality;
  };
  // Whole MCUs only: libjpeg-turbo codes the blocks an MCU has past the picture as flat copies of
  // their neighbour's DC, where ours transforms the repeated edge pixels.
  const TCase cases[] = {{CosineTexture(1024, 48), 100}, {CosineTexture(208, 32), 90}};
  for (const TCase& c : cases)
    for (const TJpegChroma chroma : kChromas)
      for (const unsigned options : kModes) {
        const std::string label = Label(chroma, options, c.picture.Width, c.picture.Height, c.quality);
        const Bytes ours = Encode(c.picture, c.quality, chroma, options);
        const Bytes ref = ReferenceEncode(c.picture, c.quality, chroma, options);
        ASSERT_EQ(test::JpegCoefficients(ours), test::JpegCoefficients(ref)) << label;
        const std::vector<TScanBytes> mine = Scans(ours), theirs = Scans(ref);
        ASSERT_EQ(mine.size(), theirs.size()) << label;
        for (std::size_t i = 0; i < mine.size(); ++i) {
          // The headers may differ in the table selector a progressive scan does not use.
          Bytes a = mine[i].header, b = theirs[i].header;
          ASSERT_EQ(a.size(), b.size()) << label << " scan " << i + 1;
          for (std::size_t k = 2; k + 3 < a.size(); k += 2) a[k] = b[k] = 0;
          EXPECT_EQ(a, b) << label << " scan " << i + 1;
          EXPECT_EQ(mine[i].tables, theirs[i].tables) << label << " scan " << i + 1;
          EXPECT_EQ(mine[i].data, theirs[i].data) << label << " scan " << i + 1;
        }
      }
}

TEST(JpegWriter, SameBytesForOneThreadAndMany) {
  const TExportBitmap picture = Picture(300, 170);
  for (const TJpegChroma chroma : kChromas)
    for (const unsigned options : kModes) {
      const Bytes many = Encode(picture, 85, chroma, options);
      Bytes one;
      {
        TParallelLimit limit(1);
        one = Encode(picture, 85, chroma, options);
      }
      EXPECT_EQ(one, many) << Label(chroma, options, 300, 170, 85);
    }
}

// FNV-1a over a file's bytes.
std::uint64_t FileDigest(const Bytes& file) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::uint8_t b : file) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The files of a table of sizes, chroma forms and options, held to the digests the writer gave
// when it still kept the coefficients of the whole picture: how the work is split into passes and
// row tasks must never change a byte, whatever the number of threads. Widths past one chunk of
// eight MCUs and odd sizes make partial chunks, MCUs and blocks at the right and bottom edges.
TEST(JpegWriter, FilesKeepTheirBytesForAnyWorkSplit) {
  struct TCase {
    int w, h;
    TJpegChroma chroma;
    unsigned options;
    int quality;
    std::size_t size;
    std::uint64_t digest;
  };
  const TCase cases[] = {
      {1, 1, jcFull, JpegOptionOptimize, 90, 285, 0x3581dbd074c8c549ull},
      {1, 1, jcHalf, JpegOptionOptimize, 90, 287, 0x233bf19c0642a88dull},
      {7, 9, jcHalf, JpegOptionOptimize, 50, 341, 0xdb0785dd7a9038a3ull},
      {17, 15, jcFull, JpegOptionOptimize, 100, 931, 0x8a777ad5ad1944b0ull},
      {300, 170, jcFull, JpegOptionOptimize, 85, 15428, 0xf776d99ee93f29b0ull},
      {300, 170, jcHalf, JpegOptionOptimize, 85, 9396, 0x47a1ee87125e88d0ull},
      {1031, 83, jcFull, JpegOptionOptimize, 95, 55088, 0x57c07876d2238861ull},
      {1031, 83, jcHalf, JpegOptionOptimize, 95, 32253, 0x14ec629bf7013b63ull},
      {129, 257, jcHalf, JpegOptionOptimize, 30, 2819, 0x522828c02f5249adull},
      {2000, 40, jcFull, JpegOptionOptimize, 10, 4084, 0x92d12f8649904efbull},
      {300, 170, jcHalf, 0, 85, 11070, 0x3ecdc62e0dd64adfull},
      {300, 170, jcHalf, JpegOptionProgressive, 85, 9963, 0xcd31c5e0a848a62full},
  };
  for (const TCase& c : cases) {
    const TExportBitmap picture = Picture(c.w, c.h, static_cast<std::uint32_t>(c.w + c.h));
    const std::string label = Label(c.chroma, c.options, c.w, c.h, c.quality);
    for (const int threads : {0, 1, 3}) {
      std::unique_ptr<TParallelLimit> limit;
      if (threads > 0) limit = std::make_unique<TParallelLimit>(threads);
      const Bytes file = Encode(picture, c.quality, c.chroma, c.options);
      EXPECT_EQ(file.size(), c.size) << label << ", " << threads << " threads";
      EXPECT_EQ(FileDigest(file), c.digest) << label << ", " << threads << " threads";
      // The same picture given a row of MCUs at a time, as the export renders it.
      const Bytes fromRows = EncodeRows(picture, c.quality, c.chroma, c.options);
      EXPECT_EQ(fromRows.size(), c.size) << label << ", from rows, " << threads << " threads";
      EXPECT_EQ(FileDigest(fromRows), c.digest) << label << ", from rows, " << threads << " threads";
      // A band at a time: the row tasks' buffers and coders pass from band to band.
      const Bytes fromBands = EncodeBands(picture, c.quality, c.chroma, c.options, 32);
      EXPECT_EQ(FileDigest(fromBands), c.digest) << label << ", from bands, " << threads << " threads";
    }
  }
}

// Full-range noise: at high quality nearly every coefficient is kept at its largest, the built
// tables reach their longest codes, and the coded data is full of 0xFF bytes to stuff.
TExportBitmap NoisePicture(int w, int h, std::uint32_t seed) {
  TExportBitmap b;
  InitExportBitmap(b, w, h, 8);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& p : b.Pixels) {
    state = state * 1664525u + 1013904223u;
    p = static_cast<std::uint8_t>(state >> 24);
  }
  return b;
}

// Sizes that end chunks, MCUs and blocks part-way, both chroma forms, every option, qualities from
// the coarsest to the finest, on noise and on flat grey (nothing but DC and end-of-block codes).
struct THarshCase {
  int w, h;
  TJpegChroma chroma;
  unsigned options;
  int quality;
  bool grey;
  std::size_t size;
  std::uint64_t digest;
};
constexpr THarshCase kHarshCases[] = {
    {1, 1, jcFull, 0, 100, false, 635, 0xa1cce88d791604acull},
    {9, 17, jcHalf, 0, 1, false, 649, 0x2143204d6040e058ull},
    {17, 15, jcFull, 0, 100, false, 1813, 0x66447dd6355cc296ull},
    {129, 33, jcHalf, 0, 90, false, 5188, 0x76e3ec38b9d34e98ull},
    {131, 19, jcFull, JpegOptionOptimize, 100, false, 9768, 0x283a20728d92480full},
    {257, 40, jcHalf, JpegOptionOptimize, 100, false, 16448, 0xeac2c8fabd81e654ull},
    {200, 31, jcFull, JpegOptionOptimize, 50, false, 5342, 0xd75a9dc26d803c94ull},
    {63, 65, jcHalf, JpegOptionOptimize, 1, false, 441, 0x99ea49836f546386ull},
    {140, 23, jcFull, JpegOptionProgressive, 100, false, 10839, 0x8decca755c349d83ull},
    {97, 50, jcHalf, JpegOptionProgressive, 90, false, 5427, 0x9905ee0a9114c4baull},
    {300, 17, jcFull, JpegOptionProgressive, 1, false, 1199, 0x629af76884557212ull},
    {145, 24, jcFull, JpegOptionOptimize, 90, true, 336, 0xa42b4797bbac12cbull},
    {145, 24, jcHalf, 0, 90, true, 713, 0x29e2fa7d51baaa3full},
    {145, 24, jcHalf, JpegOptionProgressive, 90, true, 646, 0xb51a60abe5d0453eull},
};

TExportBitmap HarshPicture(const THarshCase& c) {
  TExportBitmap b = NoisePicture(c.w, c.h, static_cast<std::uint32_t>(c.w * 31 + c.h));
  if (c.grey) std::fill(b.Pixels.begin(), b.Pixels.end(), std::uint8_t{77});
  return b;
}

// Each file is held to the digest it had, whole and from rows, and libjpeg-turbo reads it without
// a warning at the right size.
TEST(JpegWriter, HarshPicturesKeepTheirBytes) {
  for (const THarshCase& c : kHarshCases) {
    const TExportBitmap picture = HarshPicture(c);
    const std::string label = Label(c.chroma, c.options, c.w, c.h, c.quality) + (c.grey ? " grey" : " noise");
    const Bytes file = Encode(picture, c.quality, c.chroma, c.options);
    EXPECT_EQ(file.size(), c.size) << label;
    EXPECT_EQ(FileDigest(file), c.digest) << label;
    EXPECT_EQ(EncodeRows(picture, c.quality, c.chroma, c.options), file) << label << ", from rows";
    EXPECT_EQ(EncodeBands(picture, c.quality, c.chroma, c.options, 16), file) << label << ", from bands";
    const test::TJpegRead read = ReadJpegWithLibjpeg(file);
    ASSERT_TRUE(read.Ok) << label << ": " << read.Error;
    EXPECT_EQ(read.Warnings, 0) << label;
    EXPECT_EQ(read.Width, c.w) << label;
    EXPECT_EQ(read.Height, c.h) << label;
  }
}

// The transform and the coefficients' masks run as kernels of each vector target: every target
// gives the bytes of the scalar one (the last), for the harsh pictures and a smooth one.
TEST(JpegWriter, EveryTargetGivesTheSameBytes) {
  if (CpuTargets().size() < 2) GTEST_SKIP() << "this build or processor runs one target only";
  std::vector<std::pair<std::string, std::vector<Bytes>>> made;
  ForEachCpuTarget([&](const char* target) {
    std::vector<Bytes> out;
    for (const THarshCase& c : kHarshCases) out.push_back(Encode(HarshPicture(c), c.quality, c.chroma, c.options));
    for (const TJpegChroma chroma : kChromas)
      for (const unsigned options : kModes) out.push_back(Encode(Picture(300, 170), 90, chroma, options));
    made.emplace_back(target, std::move(out));
  });
  const std::vector<Bytes>& scalar = made.back().second;
  for (const auto& [target, out] : made) {
    ASSERT_EQ(out.size(), scalar.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(out[i] == scalar[i]) << target << ", file " << i;
  }
}

// The row source is asked for every row once, a row of MCUs or the picture's last rows at a
// time; what it raises reaches the caller before a byte is written.
TEST(JpegWriter, RowSourceIsAskedOnceARowAndItsErrorsPassThrough) {
  for (const TJpegChroma chroma : kChromas)
    for (const unsigned options : kModes) {
      const std::string label = Label(chroma, options, 70, 37, 90);
      std::vector<std::atomic<int>> asked(37);
      std::atomic<bool> badCount{false};
      const int mcuH = chroma == jcHalf ? 16 : 8;
      const TJpegRows rows = [&](int first, int count, std::uint8_t* out) {
        if (first % mcuH != 0 || count != std::min(mcuH, 37 - first)) badCount = true;
        std::memset(out, 128, static_cast<std::size_t>(count) * 70 * 3);
        for (int i = 0; i < count; ++i) ++asked[static_cast<std::size_t>(first + i)];
      };
      TMemorySink sink;
      EncodeJpegRows(70, 37, rows, {}, 90, chroma, sink, options);
      EXPECT_GT(sink.Size(), 0u) << label;
      EXPECT_FALSE(badCount) << label;
      for (std::size_t y = 0; y < asked.size(); ++y) EXPECT_EQ(asked[y].load(), 1) << label << ", row " << y;

      TMemorySink failed;
      const TJpegRows raising = [](int first, int, std::uint8_t*) {
        if (first >= 16) throw EOrvidError("the rows failed");
      };
      try {
        EncodeJpegRows(70, 37, raising, {}, 90, chroma, failed, options);
        ADD_FAILURE() << label << ": no error";
      } catch (const EOrvidError& e) {
        EXPECT_STREQ(e.what(), "the rows failed") << label;
      }
      EXPECT_EQ(failed.Size(), 0u) << label;
    }
  TMemorySink sink;
  EXPECT_THROW(EncodeJpegRows(65501, 1, [](int, int, std::uint8_t*) {}, {}, 90, jcFull, sink, 0), EOrvidError);
  EXPECT_THROW(EncodeJpegRows(0, 1, [](int, int, std::uint8_t*) {}, {}, 90, jcFull, sink, 0), EOrvidError);
  EXPECT_EQ(sink.Size(), 0u);
}

TEST(JpegWriter, QuantisersMatchTheReferenceCodec) {
  const TExportBitmap picture = Picture(16, 16);
  for (const int q : {1, 50, 90, 100}) {
    const TReferenceSetup ref(q);
    const THeader ours(Encode(picture, q, jcFull, 0));
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < 64; ++i)
        EXPECT_EQ(ours.info.quant_tbl_ptrs[t]->quantval[i], ref.info.quant_tbl_ptrs[t]->quantval[i])
            << "q" << q << " table " << t << " #" << i;
    if (q == 100) {
      for (int i = 0; i < 64; ++i) EXPECT_EQ(ours.info.quant_tbl_ptrs[0]->quantval[i], 1);
    }
  }
  EXPECT_EQ(Encode(picture, 0, jcFull, 0), Encode(picture, 1, jcFull, 0));
  EXPECT_EQ(Encode(picture, -40, jcFull, 0), Encode(picture, 1, jcFull, 0));
  EXPECT_EQ(Encode(picture, 101, jcFull, 0), Encode(picture, 100, jcFull, 0));
}

// A standard-table file carries exactly the tables of the JPEG standard's Annex K.
TEST(JpegWriter, StandardTablesAreTheReferenceCodecsTables) {
  const TReferenceSetup ref(90);
  const THeader ours(Encode(Picture(8, 8), 90, jcFull, 0));
  const JHUFF_TBL* mine[4] = {ours.info.dc_huff_tbl_ptrs[0], ours.info.dc_huff_tbl_ptrs[1],
                              ours.info.ac_huff_tbl_ptrs[0], ours.info.ac_huff_tbl_ptrs[1]};
  const JHUFF_TBL* theirs[4] = {ref.info.dc_huff_tbl_ptrs[0], ref.info.dc_huff_tbl_ptrs[1],
                                ref.info.ac_huff_tbl_ptrs[0], ref.info.ac_huff_tbl_ptrs[1]};
  for (int t = 0; t < 4; ++t) {
    ASSERT_NE(mine[t], nullptr) << t;
    int count = 0;
    for (int l = 1; l <= 16; ++l) {
      EXPECT_EQ(mine[t]->bits[l], theirs[t]->bits[l]) << "table " << t << " length " << l;
      count += theirs[t]->bits[l];
    }
    for (int i = 0; i < count; ++i) EXPECT_EQ(mine[t]->huffval[i], theirs[t]->huffval[i]) << "table " << t << " #" << i;
  }
}

std::vector<int> Codes(const std::vector<TSegment>& segs) {
  std::vector<int> out;
  for (const TSegment& s : segs) out.push_back(s.code);
  return out;
}

TEST(JpegWriter, BaselineLayoutAndRestartMarkers) {
  // 4:4:4, 37 rows of MCUs: 36 restart markers cycling D0..D7, none after the last row.
  const TExportBitmap tall = Picture(20, 290);
  for (const unsigned options : {0u, JpegOptionOptimize}) {
    const std::vector<TSegment> segs = JpegSegments(Encode(tall, 80, jcFull, options));
    const std::vector<int> expectHead = {0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDD, 0xDA};
    const std::vector<int> codes = Codes(segs);
    ASSERT_GT(codes.size(), expectHead.size());
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 10), expectHead);
    const int classes[4] = {0x00, 0x01, 0x10, 0x11};
    for (int t = 0; t < 4; ++t) EXPECT_EQ(segs[4 + t].payload.at(0), classes[t]) << t;
    EXPECT_EQ(segs[8].payload, (Bytes{0, 3}));  // DRI: the MCUs of a row
    ASSERT_EQ(segs.size(), 10u + 36u + 1u);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(segs[10 + i].code, 0xD0 + i % 8) << i;
    EXPECT_EQ(segs.back().code, 0xD9);
    // The frame: 8-bit, height, width, three components with their sampling and tables.
    EXPECT_EQ(segs[3].payload, (Bytes{8, 0x01, 0x22, 0, 20, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
  }
  // 4:2:0: Y samples 2 x 2; one MCU gives no restart marker at all.
  const std::vector<TSegment> one = JpegSegments(Encode(Picture(1, 1), 80, jcHalf, 0));
  EXPECT_EQ(Codes(one), (std::vector<int>{0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDD, 0xDA, 0xD9}));
  EXPECT_EQ(one[3].payload, (Bytes{8, 0, 1, 0, 1, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
}

TEST(JpegWriter, ProgressiveLayout) {
  // 4:2:0, 100 x 50: 7 x 4 MCUs; Y 13 x 7 blocks, chroma 7 x 4.
  const std::vector<TSegment> segs = JpegSegments(Encode(Picture(100, 50), 75, jcHalf, JpegOptionProgressive));
  EXPECT_EQ(segs[3].code, 0xC2);
  struct TScanWant {
    std::vector<int> tables;  // DHT class/number bytes before the scan
    int units;                // DRI
    int rows;                 // restart intervals
    Bytes header;             // SOS payload
  };
  const TScanWant want[10] = {
      {{0x00, 0x01}, 7, 4, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0, 0x01}},
      {{0x10}, 13, 7, {1, 1, 0x00, 1, 5, 0x02}},
      {{0x11}, 7, 4, {1, 3, 0x11, 1, 63, 0x01}},
      {{0x11}, 7, 4, {1, 2, 0x11, 1, 63, 0x01}},
      {{0x10}, 13, 7, {1, 1, 0x00, 6, 63, 0x02}},
      {{0x10}, 13, 7, {1, 1, 0x00, 1, 63, 0x21}},
      {{}, 7, 4, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0, 0x10}},
      {{0x11}, 7, 4, {1, 3, 0x11, 1, 63, 0x10}},
      {{0x11}, 7, 4, {1, 2, 0x11, 1, 63, 0x10}},
      {{0x10}, 13, 7, {1, 1, 0x00, 1, 63, 0x10}},
  };
  std::size_t i = 4;  // after SOI, APP0, DQT, SOF2
  for (int s = 0; s < 10; ++s) {
    std::vector<int> tables;
    while (i < segs.size() && segs[i].code == 0xC4) tables.push_back(segs[i++].payload.at(0));
    EXPECT_EQ(tables, want[s].tables) << "scan " << s + 1;
    ASSERT_LT(i + 1, segs.size());
    ASSERT_EQ(segs[i].code, 0xDD) << "scan " << s + 1;
    EXPECT_EQ(segs[i].payload, (Bytes{0, static_cast<std::uint8_t>(want[s].units)})) << "scan " << s + 1;
    ASSERT_EQ(segs[i + 1].code, 0xDA) << "scan " << s + 1;
    EXPECT_EQ(segs[i + 1].payload, want[s].header) << "scan " << s + 1;
    i += 2;
    for (int r = 0; r + 1 < want[s].rows; ++r, ++i) {
      ASSERT_LT(i, segs.size());
      EXPECT_EQ(segs[i].code, 0xD0 + r % 8) << "scan " << s + 1 << " row " << r;
    }
  }
  ASSERT_EQ(i + 1, segs.size());
  EXPECT_EQ(segs[i].code, 0xD9);
}

// An ICC profile in chunks of 65,519 bytes, numbered; libjpeg-turbo puts them back together.
TEST(JpegWriter, IccProfileChunks) {
  const TExportBitmap picture = Picture(9, 9);
  for (const std::size_t size : {std::size_t{300}, std::size_t{65519}, std::size_t{65520}, std::size_t{140000}}) {
    TEncodeInfo info;
    info.IccProfile.resize(size);
    for (std::size_t i = 0; i < size; ++i) info.IccProfile[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const Bytes file = Encode(picture, 80, jcFull, 0, info);
    std::vector<std::size_t> chunks;
    for (const TSegment& s : JpegSegments(file))
      if (s.code == 0xE2) {
        ASSERT_GE(s.payload.size(), 14u);
        EXPECT_EQ(std::string(s.payload.begin(), s.payload.begin() + 12), std::string("ICC_PROFILE\0", 12));
        EXPECT_EQ(s.payload[12], chunks.size() + 1);
        chunks.push_back(s.payload.size() - 14);
      }
    const std::size_t n = (size + 65518) / 65519;
    ASSERT_EQ(chunks.size(), n) << size;
    EXPECT_EQ(chunks.back(), size - (n - 1) * 65519) << size;

    THeader header(file);
    JOCTET* icc = nullptr;
    unsigned int len = 0;
    ASSERT_TRUE(jpeg_read_icc_profile(&header.info, &icc, &len)) << size;
    EXPECT_EQ(Bytes(icc, icc + len), info.IccProfile) << size;
    std::free(icc);
  }
  TEncodeInfo tooLarge;
  tooLarge.IccProfile.resize(255 * 65519 + 1);
  TMemorySink sink;
  EXPECT_THROW(EncodeJpeg(picture, tooLarge, 80, jcFull, sink, 0), EOrvidError);
  EXPECT_EQ(sink.Size(), 0u);
}

TEST(JpegWriter, ExifBlockUpToOneSegment) {
  const TExportBitmap picture = Picture(9, 9);
  const std::string block = test::BuildExifBlock(6, 1);
  for (const std::size_t size : {block.size(), std::size_t{65527}, std::size_t{65528}}) {
    TEncodeInfo info;
    info.Exif.assign(block.begin(), block.end());
    info.Exif.resize(size, 0);
    const Bytes file = Encode(picture, 80, jcFull, 0, info);
    int app1 = 0;
    for (const TSegment& s : JpegSegments(file))
      if (s.code == 0xE1) {
        ++app1;
        EXPECT_EQ(std::string(s.payload.begin(), s.payload.begin() + 6), std::string("Exif\0\0", 6));
        EXPECT_EQ(Bytes(s.payload.begin() + 6, s.payload.end()), info.Exif);
      }
    EXPECT_EQ(app1, size <= 65527 ? 1 : 0) << size;
    EXPECT_TRUE(ReadJpegWithLibjpeg(file).Ok);
  }
}

TEST(JpegWriter, ExiftoolReadsTheSegments) {
  test::TTempDir dir;
  const TExportBitmap picture = Picture(40, 30);
  const std::vector<std::uint8_t> icc = test::TIccBuilder::SrgbLike("Orvid test profile", 2.2).Build();
  const std::string block = test::BuildExifBlock(6, 1);
  struct TCase {
    std::size_t exifSize;
    int dpi;
    bool orientationSeen;
    std::string resolution;
  };
  const TCase cases[] = {{block.size(), 300, true, "300"}, {65527, 70000, true, "65535"}, {65528, 0, false, "1"}};
  for (const TCase& c : cases) {
    TEncodeInfo info;
    info.Exif.assign(block.begin(), block.end());
    info.Exif.resize(c.exifSize, 0);
    info.Dpi = c.dpi;
    info.IccProfile = icc;
    for (const unsigned options : kModes) {
      const std::string path = dir.File("x.jpg");
      const Bytes file = Encode(picture, 80, jcHalf, options, info);
      test::WriteFile(path, std::string(file.begin(), file.end()));
      const test::TProgramRun run =
          test::RunProgram({"exiftool", "-s", "-s", "-s", "-n", "-JFIF:XResolution", "-JFIF:ResolutionUnit",
                            "-IFD0:Orientation", "-ICC_Profile:ProfileDescription", "-m", path});
      ASSERT_EQ(run.ExitCode, 0) << run.Output;
      const std::string& out = run.Output;
      const std::string want = c.resolution + "\n" + (c.dpi > 0 ? "1" : "0") + "\n" + (c.orientationSeen ? "6\n" : "") +
                               "Orvid test profile\n";
      EXPECT_EQ(out, want) << c.exifSize << " options " << options;
      // The hand-made block lacks tags a camera file has; anything else is a fault of the file.
      std::istringstream warnings(
          test::RunProgram({"exiftool", "-validate", "-warning", "-a", "-s", "-s", "-s", path}).Output);
      for (std::string line; std::getline(warnings, line);)
        if (line != "OK" && line.find("Missing required") == std::string::npos &&
            line.find("Warnings") == std::string::npos)
          ADD_FAILURE() << line;
    }
  }
}

// The block the export builds from a photo's facts: the metadata reader and exiftool find them in
// the file, and the file opens again as a photo with its profile.
TEST(JpegWriter, CarriesTheExportsExifBlock) {
  test::TTempDir dir;
  TEncodeInfo info;
  info.ExifData = test::SampleExifFacts();
  info.Metadata = xmCamera;
  info.Exif = BuildExifBlock(info.ExifData, info.Metadata, esYCbCr);
  info.IccProfile = BuildIccProfile(osAdobeRgb);
  ASSERT_FALSE(info.Exif.empty());
  const std::string path = dir.File("shot.jpg");
  const Bytes file = Encode(Picture(37, 23), 90, jcHalf, JpegOptionProgressive, info);
  test::WriteFile(path, std::string(file.begin(), file.end()));

  TRasterInfo raster;
  const ILinearImage image = LoadRasterLinearFile(path, 0, raster);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(raster.Width, 37);
  EXPECT_EQ(raster.Height, 23);
  EXPECT_EQ(raster.Profile, "Adobe RGB (1998)");
  test::ExpectSampleFactsRead(RasterMetadataSummary(path, raster));

  const test::TProgramRun run =
      test::RunProgram({"exiftool", "-s", "-s", "-s", "-IFD0:Artist", "-ExifIFD:LensModel", path});
  EXPECT_EQ(run.Output, "Zoë Ångström\nNIKKOR Z 50mm f/1.8 S\n");
}

TEST(JpegWriter, JfifDensity) {
  const TExportBitmap picture = Picture(5, 5);
  struct TCase {
    int dpi, unit, density;
  };
  for (const TCase c : {TCase{0, 0, 1}, TCase{-5, 0, 1}, TCase{1, 1, 1}, TCase{300, 1, 300}, TCase{65535, 1, 65535},
                        TCase{70000, 1, 65535}}) {
    TEncodeInfo info;
    info.Dpi = c.dpi;
    const THeader h(Encode(picture, 80, jcFull, 0, info));
    EXPECT_TRUE(h.info.saw_JFIF_marker);
    EXPECT_EQ(h.info.density_unit, c.unit) << c.dpi;
    EXPECT_EQ(h.info.X_density, c.density) << c.dpi;
    EXPECT_EQ(h.info.Y_density, c.density) << c.dpi;
  }
}

TEST(JpegWriter, SizeAndDepthLimits) {
  for (const TJpegChroma chroma : kChromas) {
    const TExportBitmap wide = Picture(65500, 1);
    const test::TJpegRead d = ReadJpegWithLibjpeg(Encode(wide, 90, chroma, JpegOptionProgressive));
    ASSERT_TRUE(d.Ok) << d.Error;
    EXPECT_EQ(d.Warnings, 0);
    EXPECT_EQ(d.Width, 65500);
  }
  struct TCase {
    int w, h, bits;
    const char* message;
  };
  const TCase cases[] = {{65501, 1, 8, "JPEG: the picture is too large for the format"},
                         {1, 65501, 8, "JPEG: the picture is too large for the format"},
                         {4, 4, 16, "JPEG: needs an 8 bit picture"},
                         {0, 4, 8, "JPEG: needs an 8 bit picture"},
                         {4, 0, 8, "JPEG: needs an 8 bit picture"}};
  for (const TCase& c : cases) {
    TExportBitmap b;
    InitExportBitmap(b, c.w, c.h, c.bits);
    TMemorySink sink;
    try {
      EncodeJpeg(b, {}, 90, jcFull, sink, 0);
      ADD_FAILURE() << c.w << "x" << c.h << " accepted";
    } catch (const EOrvidError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(sink.Size(), 0u);
  }
  test::ExpectNoPictureRefused(
      [](const TExportBitmap& picture, TByteSink& sink) { EncodeJpeg(picture, {}, 90, jcFull, sink, 0); },
      "JPEG: needs an 8 bit picture");
}

TEST(JpegWriter, StreamErrorsReachTheCaller) {
  const TExportBitmap picture = Picture(64, 64);
  for (const unsigned options : kModes) {
    test::TFullSink sink;
    EXPECT_THROW(EncodeJpeg(picture, {}, 90, jcHalf, sink, options), EFileError);
  }
}

// Checks a table the way a decoder does: canonical codes never run out of bits, and the all-ones
// code of the longest length stays unused.
void ExpectDecodable(const THuffSpec& spec, std::size_t symbols) {
  std::size_t count = 0;
  std::uint32_t code = 0;
  int longest = 0;
  for (int len = 1; len <= 16; ++len) {
    code += spec.Bits[len - 1];
    count += spec.Bits[len - 1];
    EXPECT_LT(code, 1u << len) << "length " << len;
    if (spec.Bits[len - 1] > 0) longest = len;
    code <<= 1;
  }
  EXPECT_EQ(count, symbols);
  EXPECT_EQ(spec.Values.size(), symbols);
  EXPECT_LE(longest, 16);
}

TEST(JpegWriter, OptimalTables) {
  // Two symbols seen once: the reserved symbol takes the longer all-ones code and is dropped.
  std::array<std::uint64_t, 257> counts{};
  counts[0] = 1;
  counts[1] = 1;
  THuffSpec s = OptimalHuffSpec(counts);
  EXPECT_EQ(s.Bits[0], 1);
  EXPECT_EQ(s.Bits[1], 1);
  EXPECT_EQ(s.Values, (std::vector<std::uint8_t>{0, 1}));

  // Equal counts: the larger symbol merges first and ends up with the longer code (the other
  // way round, 2 would come before 1).
  counts = {};
  counts[1] = 2;
  counts[2] = 2;
  counts[3] = 4;
  s = OptimalHuffSpec(counts);
  EXPECT_EQ(s.Values, (std::vector<std::uint8_t>{3, 1, 2}));
  EXPECT_EQ(s.Bits[0], 1);
  EXPECT_EQ(s.Bits[1], 1);
  EXPECT_EQ(s.Bits[2], 1);

  // Counts growing like the Fibonacci numbers give codes up to the number of symbols long: they
  // fold into 16 bits and still decode, with every counted symbol kept.
  for (const int n : {17, 40, 90, 200}) {
    counts = {};
    std::uint64_t a = 1, b = 1;
    for (int i = 0; i < n; ++i) {
      counts[static_cast<std::size_t>(i)] = a;
      const std::uint64_t next = a + b;
      a = b;
      b = next;
      if (a > (std::uint64_t{1} << 50)) a = b = std::uint64_t{1} << 50;  // the sum stays far from overflow
    }
    s = OptimalHuffSpec(counts);
    ExpectDecodable(s, static_cast<std::size_t>(n));
  }
  // All 256 symbols once each: a full table still fits.
  counts.fill(1);
  s = OptimalHuffSpec(counts);
  ExpectDecodable(s, 256);
}

}  // namespace
}  // namespace orvid
