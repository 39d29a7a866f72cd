/*
 * Exercises the PNG export by encoding small pictures in memory and handing the bytes to
 * independent readers. Pictures mostly go through Encode, and the file is then decoded with
 * libpng, split into chunks or inflated to its filtered rows, so a fault shared by writer and
 * reader would not go unseen. Further tests drive the layers beneath directly: DeflatePieces,
 * through Joined, and TPngIdatWriter. Comparisons are exact, on pixels, chunk order or the bytes
 * of the stream. One test runs the exiftool program and needs it installed.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <set>

#include <zlib.h>

#include "core/UErrors.h"
#include "core/UParallel.h"
#include "decode/UMetadata.h"
#include "decode/URasterSource.h"
#include "export/ExifFacts.h"
#include "export/ExportPictures.h"
#include "export/PngOracle.h"
#include "export/UByteSink.h"
#include "export/UColorOut.h"
#include "export/UDeflate.h"
#include "export/UExifWriter.h"
#include "export/UPngWriter.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::GradientPicture;
using test::PngChunks;
using test::ReadPngWithLibpng;

// Runs the whole encoder into a memory sink and takes the bytes out once EncodePng has returned,
// so callers see a finished file.
std::vector<std::uint8_t> Encode(const TExportBitmap& b, const TEncodeInfo& info, int level) {
  TMemorySink sink;
  EncodePng(b, info, level, sink);
  return sink.Take();
}

// The stream DeflatePieces hands on, joined; `inFlight` 0: every piece at once.
std::vector<std::uint8_t> Joined(std::size_t count, const TDeflatePiece& piece, int level, bool filtered = false,
                                 std::size_t inFlight = 0) {
  std::vector<std::uint8_t> out;
  // With inFlight 0 the limit becomes count, so an empty job passes 0 for both. Bytes are appended
  // in the order the callback receives them, so pieces handed on out of order would show up as a
  // broken stream.
  DeflatePieces(count, piece, level, "PNG", filtered, inFlight == 0 ? count : inFlight,
                [&out](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
  return out;
}

std::vector<std::string> ChunkTypes(const std::vector<std::uint8_t>& file) {
  std::vector<std::string> types;
  for (const test::TPngChunk& c : PngChunks(file)) types.push_back(c.Type);
  return types;
}

TEST(PngWriter, LibpngDecodesTheSamePixels) {
  struct TSize {
    int w, h;
  };
  // Two depths, five levels and four sizes make 40 files. The 1x1 picture has neither a left nor
  // an upper neighbour for the filters to use.
  for (const int bits : {8, 16})
    for (const int level : {1, 2, 3, 6, 9})
      for (const TSize s : {TSize{1, 1}, TSize{2, 3}, TSize{33, 17}, TSize{257, 9}}) {
        const TExportBitmap b = GradientPicture(s.w, s.h, bits, static_cast<std::uint32_t>(level));
        const std::vector<std::uint8_t> file = Encode(b, {}, level);
        const test::TPngRead r = ReadPngWithLibpng(file);
        SCOPED_TRACE(testing::Message() << bits << " bits, level " << level << ", " << s.w << "x" << s.h);
        // Stops at a failed read, since the fields compared below mean nothing then; the trace
        // above names the combination.
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(r.Warnings, 0) << r.Error;
        EXPECT_EQ(r.Width, static_cast<std::uint32_t>(s.w));
        EXPECT_EQ(r.Height, static_cast<std::uint32_t>(s.h));
        EXPECT_EQ(r.Depth, bits);
        EXPECT_EQ(r.ColorType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(r.Interlace, 0);
        EXPECT_TRUE(r.Pixels == b.Pixels);
        // The empty TEncodeInfo asks for no profile, density or metadata, so none may turn up in
        // the file.
        EXPECT_FALSE(r.HasIcc || r.HasPhys || r.HasExif);
      }
}

// libpng trying every filter picks by the same rule (smallest sum of signed bytes, lower type on
// a tie): its rows after inflating must equal ours byte for byte.
TEST(PngWriter, FilterChoiceAgreesWithLibpng) {
  for (const int bits : {8, 16}) {
    const TExportBitmap b = GradientPicture(61, 40, bits, 7);
    const std::vector<std::uint8_t> ours = test::PngFilteredRows(Encode(b, {}, 6));
    const std::vector<std::uint8_t> theirs = test::PngFilteredRows(test::WritePngWithLibpng(b, 6));
    // Each PNG row is one filter type byte followed by its samples: at 8 bits 61 * 3 + 1 = 184
    // bytes, times 40 rows is 7360. Asserting the size first keeps the indexing below in bounds.
    ASSERT_EQ(ours.size(), (b.RowBytes() + 1) * 40);
    EXPECT_TRUE(ours == theirs) << bits;
    // The picture makes several filters win (8 bits: all but None).
    std::set<int> used;
    // Collects the filter type byte that starts each row. Without the variety checked next,
    // agreement with libpng could come from one filter winning everywhere.
    for (int y = 0; y < 40; ++y) used.insert(ours[y * (b.RowBytes() + 1)]);
    EXPECT_GE(used.size(), bits == 8 ? 4u : 2u) << bits;
  }
}

TEST(PngWriter, FilterTypesOfRows) {
  struct TCase {
    int level;
    bool flat;
    std::vector<std::uint8_t> types;  // of the first rows; the rest as the last
  };
  const TCase cases[] = {
      {1, false, {1}},     // levels 1 and 2: Sub everywhere
      {2, false, {1}},
      {9, true, {1, 2}},   // flat grey: Sub ties Paeth on the first row, Up ties Paeth after
      {3, true, {1, 2}},
  };
  for (const TCase& c : cases) {
    TExportBitmap b = GradientPicture(20, 6, 8, 3);
    // With every sample 128, Sub and Paeth on the first row both leave 128 in the first pixel's
    // three bytes and zeros after, a sum of 384, and the lower type 1 wins. On later rows Up and
    // Paeth both give all zeros, so type 2 wins.
    if (c.flat) std::fill(b.Pixels.begin(), b.Pixels.end(), 128);
    const std::vector<std::uint8_t> rows = test::PngFilteredRows(Encode(b, {}, c.level));
    // A row is 20 pixels of 3 bytes plus the filter type byte, 61 in all.
    ASSERT_EQ(rows.size(), 61u * 6);
    for (int y = 0; y < 6; ++y) {
      // The index is clamped to the last entry: with types {1, 2}, row 0 wants 1 and rows 1 to 5
      // want 2.
      const std::uint8_t want = c.types[std::min<std::size_t>(y, c.types.size() - 1)];
      EXPECT_EQ(rows[y * 61], want) << "level " << c.level << " row " << y;
    }
  }
}

TEST(PngWriter, SixteenBitSamplesAreBigEndian) {
  TExportBitmap b;
  InitExportBitmap(b, 1, 1, 16);
  // The bitmap holds 16-bit samples low byte first, so 0x34, 0x12 is 0x1234. At level 1 the row
  // gets Sub, type byte 1, and as its single pixel has no left neighbour the samples come through
  // unchanged but for the byte order.
  b.Pixels = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  const std::vector<std::uint8_t> rows = test::PngFilteredRows(Encode(b, {}, 1));
  EXPECT_EQ(rows, (std::vector<std::uint8_t>{1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  const std::vector<test::TPngChunk> chunks = PngChunks(Encode(b, {}, 1));
  ASSERT_FALSE(chunks.empty());
  // IHDR starts with width and height at four bytes each, which puts the depth at index 8.
  EXPECT_EQ(chunks[0].Data[8], 16);  // bit depth
}

TEST(PngWriter, ChunksCarryTheInfo) {
  TExportBitmap b;
  InitExportBitmap(b, 1, 1, 8);
  EXPECT_EQ(ChunkTypes(Encode(b, {}, 6)), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  const std::vector<std::uint8_t> file = Encode(b, {}, 6);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));

  TEncodeInfo info;
  info.IccProfile = BuildIccProfile(osDisplayP3);
  info.Dpi = 300;
  info.Metadata = xmCamera;
  info.ExifData = test::SampleExifFacts();
  // The block is built from ExifData, so the facts must be filled in before this call.
  info.Exif = BuildExifBlock(info.ExifData, xmCamera, esRgb);
  const TExportBitmap picture = GradientPicture(40, 30, 16);
  const std::vector<std::uint8_t> full = Encode(picture, info, 6);
  EXPECT_EQ(ChunkTypes(full), (std::vector<std::string>{"IHDR", "iCCP", "pHYs", "eXIf", "IDAT", "IEND"}));
  const test::TPngRead r = ReadPngWithLibpng(full);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Warnings, 0) << r.Error;
  EXPECT_TRUE(r.HasIcc);
  EXPECT_EQ(r.IccName, "Orvid");
  EXPECT_TRUE(r.Icc == info.IccProfile);
  EXPECT_TRUE(r.HasPhys);
  // pHYs counts pixels per metre: 300 / 0.0254 is 11811.02, stored as 11811.
  EXPECT_EQ(r.ResX, 11811u);
  EXPECT_EQ(r.ResY, 11811u);
  EXPECT_EQ(r.ResUnit, PNG_RESOLUTION_METER);
  EXPECT_TRUE(r.HasExif);
  EXPECT_TRUE(r.Exif == info.Exif);
  EXPECT_TRUE(r.Pixels == picture.Pixels);

  // Densities round to the nearest, halves to even.
  struct TDpi {
    int dpi;
    std::uint32_t perMetre;
  };
  // Unrounded these are 2834.65, 3779.53, 39.37 and 94488.19, so the first two go up and the last
  // two go down.
  for (const TDpi d : {TDpi{72, 2835}, TDpi{96, 3780}, TDpi{1, 39}, TDpi{2400, 94488}}) {
    TEncodeInfo only;
    only.Dpi = d.dpi;
    const test::TPngRead p = ReadPngWithLibpng(Encode(b, only, 6));
    EXPECT_EQ(p.ResX, d.perMetre) << d.dpi;
  }
}

// The reader of photo metadata finds the facts in the eXIf chunk, so an exported PNG comes back
// with its camera facts.
TEST(PngWriter, MetadataReaderFindsTheFacts) {
  TEncodeInfo info;
  info.ExifData = test::SampleExifFacts();
  info.Metadata = xmCamera;
  info.Exif = BuildExifBlock(info.ExifData, xmCamera, esRgb);
  const test::TPngRead r = ReadPngWithLibpng(Encode(GradientPicture(8, 8, 8), info, 6));
  ASSERT_TRUE(r.HasExif);
  // Reads the block libpng took from the file, not info.Exif, so the facts have really passed
  // through the chunk.
  TMemoryMetaStream stream(r.Exif);
  const TPhotoMetadata metadata = ReadMetadataStream(stream);
  const TMetaSection* exif = metadata.Find(mkExif);
  ASSERT_NE(exif, nullptr);
  TRawMetadata facts;
  SummariseExifRows(exif->Items(), facts);
  test::ExpectSampleFactsRead(facts);
}

TEST(PngWriter, ExiftoolReadsTheFile) {
  test::TTempDir dir;
  TEncodeInfo info;
  info.Dpi = 300;
  info.ExifData = test::SampleExifFacts();
  info.Metadata = xmCamera;
  info.Exif = BuildExifBlock(info.ExifData, xmCamera, esRgb);
  const std::vector<std::uint8_t> file = Encode(GradientPicture(16, 9, 8), info, 6);
  const std::string path = dir.File("photo.png");
  test::WriteFile(path, std::string(file.begin(), file.end()));
  // With -s3 exiftool prints bare values, one to a line, in the order the tags are asked for.
  // ImageWidth is the picture's own 16.
  const test::TProgramRun tags =
      test::RunProgram({"exiftool", "-s3", "-Make", "-LensModel", "-ExposureTime", "-ISO", "-ImageWidth", path});
  EXPECT_EQ(tags.Output, "Nikon\nNIKKOR Z 50mm f/1.8 S\n1/250\n65535\n16\n");
  // The whole output is compared, so a single warning printed beside the verdict fails the test.
  const test::TProgramRun check = test::RunProgram({"exiftool", "-validate", "-warning", "-a", path});
  EXPECT_EQ(check.Output, "Validate                        : OK\n");
}

TEST(PngWriter, IdatChunksHoldAtMostOneMebibyte) {
  struct TCase {
    std::size_t bytes;
    std::vector<std::size_t> chunks;
  };
  // An exact multiple must not leave an empty chunk behind, and one byte more must open a second
  // chunk.
  const TCase cases[] = {
      {1, {1}},
      {kPngIdatBytes, {kPngIdatBytes}},
      {kPngIdatBytes + 1, {kPngIdatBytes, 1}},
      {2 * kPngIdatBytes + 5, {kPngIdatBytes, kPngIdatBytes, 5}},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> stream(c.bytes);
    // The factor 7 steps through all 256 byte values before repeating, so neighbouring bytes
    // differ and a dropped or swapped one shows in the joined data.
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 7);
    // Whole, and as it comes: in pieces of all sizes, none of them on a chunk's bounds.
    for (const std::size_t piece : {c.bytes, std::size_t{1000}, std::size_t{65537}}) {
      TMemorySink sink;
      // The chunk writer is used without EncodePng, so the file signature is put in by hand for
      // PngChunks. It contains no zero byte, so string_view takes in all eight.
      sink.Write(std::string_view("\x89PNG\r\n\x1a\n"));
      TPngIdatWriter idat(sink);
      for (std::size_t at = 0; at < stream.size(); at += piece)
        idat.Write(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
      // Writes out what is still held back, such as the last 5 bytes of the largest case, so the
      // sink may be read only after it.
      idat.Finish();
      std::vector<std::size_t> sizes;
      std::vector<std::uint8_t> joined;
      for (const test::TPngChunk& chunk : PngChunks(sink.Bytes())) {
        EXPECT_EQ(chunk.Type, "IDAT");
        sizes.push_back(chunk.Data.size());
        joined.insert(joined.end(), chunk.Data.begin(), chunk.Data.end());
      }
      EXPECT_EQ(sizes, c.chunks) << c.bytes << " in pieces of " << piece;
      EXPECT_TRUE(joined == stream);
    }
  }
  // A picture whose stream passes a chunk still decodes.
  const TExportBitmap big = GradientPicture(700, 600, 16, 9);
  const std::vector<std::uint8_t> file = Encode(big, {}, 1);
  int idats = 0;
  for (const std::string& t : ChunkTypes(file)) idats += t == "IDAT";
  // Makes sure the picture really crosses a chunk boundary: its rows take 600 * (700 * 6 + 1) =
  // 2520600 bytes before compression.
  EXPECT_GE(idats, 2);
  const test::TPngRead r = ReadPngWithLibpng(file);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_TRUE(r.Pixels == big.Pixels);
}

TEST(PngWriter, PiecesCompressedApartMakeOneStream) {
  // Pieces of different sizes, none among them, joined: zlib reads back their concatenation.
  const std::vector<std::size_t> sizes = {70000, 0, 1, 300000, 4095};
  std::vector<std::uint8_t> whole;
  std::vector<std::vector<std::uint8_t>> parts;
  std::uint32_t state = 9;
  for (const std::size_t n : sizes) {
    std::vector<std::uint8_t> part(n);
    for (std::uint8_t& v : part) {
      // A linear congruential generator that relies on unsigned wraparound. The next line takes
      // its top byte because the low bits of such a generator repeat after short periods. Keeping
      // 4 bits leaves 16 possible values, which gives deflate something to gain.
      state = state * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>((state >> 24) & 0x0F);  // compressible, not trivially
    }
    whole.insert(whole.end(), part.begin(), part.end());
    parts.push_back(std::move(part));
  }
  // Copies the part and leaves parts untouched, because the same callback serves every level and
  // several runs within each.
  const auto piece = [&parts](std::size_t i, std::vector<std::uint8_t>& bytes) { bytes = parts[i]; };
  // In zlib -1 stands for the default level. Level 1 also turns on the filtered flag below, so
  // both of its settings are covered.
  for (const int level : {1, 6, 9, -1}) {
    const std::vector<std::uint8_t> stream = Joined(parts.size(), piece, level, level == 1);
    // One byte more than expected, so a stream that inflates to one byte too many shows in size
    // instead of passing unnoticed.
    std::vector<std::uint8_t> back(whole.size() + 1);
    uLongf size = static_cast<uLongf>(back.size());
    // uncompress also verifies the Adler-32 at the end, so the checksum must be right for all the
    // pieces together.
    ASSERT_EQ(uncompress(back.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK) << level;
    back.resize(size);
    EXPECT_TRUE(back == whole) << level;
    // One piece is what the one stream would be, header and checksum included.
    const std::vector<std::uint8_t> one =
        Joined(1, [&whole](std::size_t, std::vector<std::uint8_t>& bytes) { bytes = whole; }, level);
    EXPECT_TRUE(one == DeflateBytes(whole, level, "PNG")) << level;
    // Neither the pieces in flight nor the threads show in the bytes.
    for (const std::size_t inFlight : {1, 2, 4})
      EXPECT_TRUE(Joined(parts.size(), piece, level, level == 1, inFlight) == stream) << level << ", " << inFlight;
    // Created after stream was made, so a run without this limit is compared with one held to a
    // single thread. It ends with the loop body, before the next level.
    TParallelLimit limit(1);
    EXPECT_TRUE(Joined(parts.size(), piece, level, level == 1) == stream) << level;
  }
  // No piece at all: an empty stream.
  const std::vector<std::uint8_t> none = Joined(0, [](std::size_t, std::vector<std::uint8_t>&) {}, 6);
  std::uint8_t out[4];
  uLongf size = sizeof out;
  // The output buffer has room to spare, so Z_OK with size 0 shows a complete zlib stream with no
  // content, not a lack of space.
  EXPECT_EQ(uncompress(out, &size, none.data(), static_cast<uLong>(none.size())), Z_OK);
  EXPECT_EQ(size, 0u);
  // A piece that fails reaches the caller.
  EXPECT_THROW(Joined(
                   3,
                   [](std::size_t i, std::vector<std::uint8_t>&) {
                     // The middle of three pieces fails, so there is work both before and after it
                     // when the exception has to come through DeflatePieces.
                     if (i == 1) throw EOrvidError("PNG: compression failed");
                   },
                   1),
               EOrvidError);
}

TEST(PngWriter, PicturesOfManyPiecesDecodeAndIgnoreTheThreadCount) {
  // 1500 x 700 at 16 bits is over 6 MB of rows: several pieces, each starting from the last row of
  // the one before for the filters that look up.
  for (const int level : {1, 6}) {
    const TExportBitmap big = GradientPicture(1500, 700, 16, 3);
    const std::vector<std::uint8_t> file = Encode(big, {}, level);
    const test::TPngRead r = ReadPngWithLibpng(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_TRUE(r.Pixels == big.Pixels) << level;
    // The file above was encoded before this limit existed, so equality means the split into
    // pieces does not depend on the thread count.
    TParallelLimit limit(1);
    EXPECT_TRUE(Encode(big, {}, level) == file) << level;
  }
}

TEST(PngWriter, NoPictureIsRefusedBeforeWriting) {
  test::ExpectNoPictureRefused([](const TExportBitmap& b, TByteSink& sink) { EncodePng(b, {}, 6, sink); },
                               "PNG: no picture");
}

}  // namespace
}  // namespace orvid
