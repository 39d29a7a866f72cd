/*
 * Encodes generated pictures as TIFF and checks the result from several sides: libtiff reads it
 * back as an outside judge, the project's own walker shows the raw directory and strip lists, and
 * zlib and exiftool check compressed data and metadata. Encode builds the file in memory, and
 * tests that need libtiff or exiftool write it to a temporary directory first. Messages from
 * libtiff land in one global string, so a test that looks at that string has to hold a
 * TTiffMessages while it reads. The size limit is tested on the planned layout alone, without
 * picture data.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "core/UErrors.h"
#include "core/UParallel.h"
#include "decode/URasterSource.h"
#include "decode/UTiffWalker.h"
#include "export/ExifFacts.h"
#include "export/ExportPictures.h"
#include "export/UByteSink.h"
#include "export/UColorOut.h"
#include "export/UTiffWriter.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::GradientPicture;

// Runs the writer against a memory sink, so a test can compare or parse the raw bytes without a
// file on disk.
std::vector<std::uint8_t> Encode(const TExportBitmap& b, const TEncodeInfo& info, TTiffCompression c) {
  TMemorySink sink;
  EncodeTiff(b, info, c, sink);
  return sink.Take();
}

// libtiff's complaints while a test reads, as text; every one is a fault of the file.
std::string gTiffComplaints;
// A handler of this kind gets no user pointer, which is why the text goes to a global. vsnprintf
// cuts a message to 511 characters and a terminator, and a null module becomes an empty prefix
// because a std::string must not be built from null.
extern "C" void CollectTiffMessage(const char* module, const char* format, va_list args) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, format, args);
  gTiffComplaints += std::string(module ? module : "") + ": " + buf + "\n";
}

// Collects errors and warnings for as long as the object lives. The handlers are process-wide, so
// without the destructor later tests would go on writing into gTiffComplaints.
class TTiffMessages {
 public:
  // Both setters return the handler they replace, so installing and saving are one step. The
  // string is cleared so that text left by an earlier test is not counted against this one.
  TTiffMessages()
      : error_(TIFFSetErrorHandler(CollectTiffMessage)), warning_(TIFFSetWarningHandler(CollectTiffMessage)) {
    gTiffComplaints.clear();
  }
  ~TTiffMessages() {
    TIFFSetErrorHandler(error_);
    TIFFSetWarningHandler(warning_);
  }

 private:
  TIFFErrorHandler error_;
  TIFFErrorHandler warning_;
};

// What libtiff reads from a file.
struct TTiffRead {
  // The zeros matter: TIFFGetField leaves its output alone when it finds no value, so Predictor
  // still at 0 after reading shows that the tag is absent.
  std::uint32_t Width = 0, Height = 0, RowsPerStrip = 0;
  std::uint16_t Bits = 0, Samples = 0, Compression = 0, Predictor = 0, Photometric = 0, Planar = 0,
                Orientation = 0, ResUnit = 0;
  float XRes = 0, YRes = 0;
  std::uint32_t Strips = 0;
  std::vector<std::uint8_t> Icc;
  std::vector<std::uint8_t> Pixels;  // the scanlines in file order
};

// Reads tags, profile and decoded rows of the first directory. A file that does not open or a row
// that fails is recorded as a test failure, and the partly filled result still goes back to the
// caller.
TTiffRead ReadWithLibtiff(const std::string& path) {
  TTiffRead r;
  TIFF* tif = TIFFOpen(path.c_str(), "rc");  // strips as written, not chopped
  if (tif == nullptr) {
    ADD_FAILURE() << "libtiff cannot open " << path;
    return r;
  }
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.Width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.Height);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &r.RowsPerStrip);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &r.Bits);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &r.Samples);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &r.Compression);
  TIFFGetField(tif, TIFFTAG_PREDICTOR, &r.Predictor);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &r.Photometric);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &r.Planar);
  TIFFGetField(tif, TIFFTAG_ORIENTATION, &r.Orientation);
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &r.ResUnit);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &r.XRes);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &r.YRes);
  r.Strips = TIFFNumberOfStrips(tif);
  std::uint32_t iccLen = 0;
  void* icc = nullptr;
  // The profile bytes belong to libtiff and go away with TIFFClose, so they are copied here.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &icc))
    r.Icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccLen);
  // The size of one decoded row, so Pixels has the same layout as a bitmap without row padding and
  // can be compared with it directly.
  const tmsize_t lineBytes = TIFFScanlineSize(tif);
  r.Pixels.resize(static_cast<std::size_t>(lineBytes) * r.Height);
  for (std::uint32_t y = 0; y < r.Height; ++y)
    if (TIFFReadScanline(tif, r.Pixels.data() + static_cast<std::size_t>(lineBytes) * y, y, 0) < 0) {
      ADD_FAILURE() << "row " << y;
      break;
    }
  // This call moves on to the next directory, so it has to come after the tags and rows have been
  // read; 0 means there was none to move to.
  EXPECT_EQ(TIFFReadDirectory(tif), 0);  // the only image directory
  TIFFClose(tif);
  return r;
}

// IFD0 and the strips as our own reader of TIFF structures sees them.
struct TStructure {
  // Entries keep the order they have in the file, which lets a test check the order of the tags
  // too.
  std::vector<TTiffEntry> Ifd0;
  std::vector<std::uint32_t> Offsets, Counts;
  // Starts at 1 so that a test expecting 0, the end of the directory chain, fails if the walker
  // never sets it.
  std::uint32_t Next = 1;
};
// Also checks what holds for any file of this writer: little-endian, magic 42, first directory
// right behind the 8-byte header. These are EXPECTs because gtest's ASSERT macros cannot be used
// in a function that returns a value.
TStructure ReadStructure(const std::vector<std::uint8_t>& file) {
  TStructure s;
  TMemoryMetaStream stream(file);
  TTiffWalker walker(stream, 0, file.size(), {});
  std::uint16_t magic = 0;
  std::uint32_t first = 0;
  EXPECT_TRUE(walker.ReadHeader(magic, first));
  EXPECT_FALSE(walker.BigEndian());
  EXPECT_EQ(magic, 42);
  EXPECT_EQ(first, 8u);
  EXPECT_TRUE(walker.ReadDirectory(first, 0, s.Ifd0, &s.Next));
  for (const TTiffEntry& e : s.Ifd0) {
    // 273 is StripOffsets and 279 StripByteCounts. The walker returns doubles, which hold 32-bit
    // values exactly, so the cast back loses nothing.
    if (e.Tag != 273 && e.Tag != 279) continue;
    std::vector<std::uint32_t>& into = e.Tag == 273 ? s.Offsets : s.Counts;
    for (const double v : walker.Numbers(e, 1 << 20, 1 << 24)) into.push_back(static_cast<std::uint32_t>(v));
  }
  return s;
}

std::vector<std::uint16_t> TagsOf(const std::vector<TTiffEntry>& entries) {
  std::vector<std::uint16_t> tags;
  for (const TTiffEntry& e : entries) tags.push_back(e.Tag);
  return tags;
}

// Runs sizes with one strip and with several through both bit depths and both compressions, and
// expects libtiff to return the very bytes that went in.
TEST(TiffWriter, LibtiffReadsTheSameScanlines) {
  struct TSize {
    int w, h;
    std::uint32_t rows8, rows16;  // rows a strip
  };
  // The row counts are 524288 divided by the bytes of a row, rounded down: 6000 pixels at 8 bits
  // take 18000 bytes, which gives 29 rows, and 14 at 16 bits. The tag keeps this number even when
  // the picture is shorter, as with 174762 rows for a height of 1.
  const TSize sizes[] = {{1, 1, 174762, 87381}, {7, 5, 24966, 12483}, {6000, 31, 29, 14}, {150, 1200, 1165, 582}};
  test::TTempDir dir;
  TTiffMessages messages;
  for (const int bits : {8, 16})
    for (const TTiffCompression c : {tcNone, tcZip})
      for (const TSize& s : sizes) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << (c == tcZip ? "zip" : "none") << ", " << s.w << "x"
                                        << s.h);
        const TExportBitmap b = GradientPicture(s.w, s.h, bits, static_cast<std::uint32_t>(s.w));
        const std::vector<std::uint8_t> file = Encode(b, {}, c);
        const std::string path = dir.File("p.tif");
        test::WriteFile(path, std::string(file.begin(), file.end()));
        const TTiffRead r = ReadWithLibtiff(path);
        EXPECT_EQ(gTiffComplaints, "");
        // Cleared after the check so that a complaint about one case does not fail the following
        // ones as well.
        gTiffComplaints.clear();
        EXPECT_EQ(r.Width, static_cast<std::uint32_t>(s.w));
        EXPECT_EQ(r.Height, static_cast<std::uint32_t>(s.h));
        EXPECT_EQ(r.Bits, bits);
        EXPECT_EQ(r.Samples, 3);
        EXPECT_EQ(r.Compression, c == tcZip ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
        EXPECT_EQ(r.Predictor, c == tcZip ? PREDICTOR_HORIZONTAL : 0);  // 0: no tag
        EXPECT_EQ(r.Photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(r.Planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(r.Orientation, ORIENTATION_TOPLEFT);
        const std::uint32_t rows = bits == 8 ? s.rows8 : s.rows16;
        EXPECT_EQ(r.RowsPerStrip, rows);
        // Division rounded up, since the last strip may be short: 31 rows at 29 a strip give (31 +
        // 28) / 29 = 2 strips.
        EXPECT_EQ(r.Strips, (static_cast<std::uint32_t>(s.h) + rows - 1) / rows);
        EXPECT_TRUE(r.Pixels == b.Pixels);
        EXPECT_TRUE(r.Icc.empty());
      }
}

// Pins the complete tag list of a file without profile, resolution or metadata. The lists ascend,
// as TIFF requires, and differ in 317, the Predictor, which goes with compression. Tags 282, 283
// and 296 for resolution and 34675 for the profile must not appear.
TEST(TiffWriter, DirectoryOfAPlainFile) {
  struct TCase {
    TTiffCompression c;
    std::vector<std::uint16_t> tags;
  };
  const TCase cases[] = {
      {tcZip, {256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 284, 317}},
      {tcNone, {256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 284}},
  };
  for (const TCase& c : cases) {
    TEncodeInfo info;
    info.ExifData = test::SampleExifFacts();  // xmNone: none of it goes in
    const TStructure s = ReadStructure(Encode(GradientPicture(5, 4, 8), info, c.c));
    EXPECT_EQ(TagsOf(s.Ifd0), c.tags);
    EXPECT_EQ(s.Next, 0u);
  }
}

// Sends profile, resolution and camera facts through one file and reads them back with libtiff,
// the walker, the project's metadata reader and exiftool, so that a mistake shared by writer and
// reader does not go unnoticed.
TEST(TiffWriter, InfoGoesIntoTheDirectories) {
  test::TTempDir dir;
  TTiffMessages messages;
  TEncodeInfo info;
  info.IccProfile = BuildIccProfile(osDisplayP3);
  info.Dpi = 300;
  info.ExifData = test::SampleExifFacts();
  info.Metadata = xmCamera;
  const TExportBitmap b = GradientPicture(64, 48, 16, 5);
  const std::vector<std::uint8_t> file = Encode(b, info, tcZip);
  const std::string path = dir.File("photo.tif");
  test::WriteFile(path, std::string(file.begin(), file.end()));

  const TTiffRead r = ReadWithLibtiff(path);
  EXPECT_EQ(gTiffComplaints, "");
  EXPECT_TRUE(r.Icc == info.IccProfile);
  EXPECT_EQ(r.XRes, 300.0f);
  EXPECT_EQ(r.YRes, 300.0f);
  EXPECT_EQ(r.ResUnit, RESUNIT_INCH);
  EXPECT_TRUE(r.Pixels == b.Pixels);

  // Camera facts next to the writer's own tags; Orientation once, still 1.
  const TStructure s = ReadStructure(file);
  // Comparing the whole list also proves that no tag is doubled and that the metadata tags are
  // merged in ascending order. 34665 points to the Exif directory and 34675 holds the ICC profile.
  EXPECT_EQ(TagsOf(s.Ifd0), (std::vector<std::uint16_t>{256, 257, 258, 259, 262, 271, 272, 273, 274, 277, 278, 279,
                                                        282, 283, 284, 296, 305, 306, 315, 317, 33432, 34665, 34675}));
  for (const TTiffEntry& e : s.Ifd0) {
    if (e.Tag == 274) {
      EXPECT_EQ(e.Word, 1u);
    }
  }

  // The metadata reader takes the photo's facts back from the exported file.
  TRasterInfo raster;
  raster.Width = b.Width;
  raster.Height = b.Height;
  const TRawMetadata facts = RasterMetadataSummary(path, raster);
  test::ExpectSampleFactsRead(facts);

  // With -s3 exiftool prints bare values, one a line, and leaves out tags it does not find. Six
  // names are asked for and five lines expected, so a written ExifImageWidth would show up as a
  // sixth.
  const test::TProgramRun tags = test::RunProgram(
      {"exiftool", "-s3", "-Artist", "-Copyright", "-DateTimeOriginal", "-ColorSpace", "-FlashpixVersion",
       "-ExifImageWidth", path});
  // A TIFF holds its size in its own directory, never in the Exif one.
  EXPECT_EQ(tags.Output, "Zoë Ångström\n(c) 2024 Zoë\n2024:05:06 12:00:00\nsRGB\n0100\n");
  // The validator knows EXIF's rules for TIFF files, which list baseline compressions only:
  // Deflate stays its one remark. Anything else it says is a fault of ours.
  const test::TProgramRun check = test::RunProgram({"exiftool", "-validate", "-warning", "-a", path});
  std::istringstream lines(check.Output);
  std::string line;
  std::getline(lines, line);
  // The count in this line also rules out further warnings, because the loop below reads no more
  // lines than it expects.
  EXPECT_EQ(line, "Validate                        : 1 Warning");
  for (const char* expected : {"Invalid value for IFD0 tag 0x0103 Compression"}) {
    std::getline(lines, line);
    EXPECT_EQ(line, std::string("Warning                         : ") + expected);
  }
}

// Strips start at even offsets: an odd one is followed by a zero byte its count leaves out.
TEST(TiffWriter, OddStripsArePadded) {
  for (const TTiffCompression c : {tcZip, tcNone}) {
    // Uncompressed: 3015 bytes a row, 173 rows a strip, so every strip is odd.
    const TExportBitmap b = c == tcZip ? GradientPicture(6000, 300, 8, 11) : GradientPicture(1005, 2 * 173 + 5, 8, 2);
    // The uncompressed picture has strips of 3015 x 173 = 521595 bytes and a last one of 5 rows,
    // 15075 bytes. The lengths of the zip strips depend on the data, so their parity is not known
    // beforehand.
    const std::vector<std::uint8_t> file = Encode(b, {}, c);
    const TStructure s = ReadStructure(file);
    // Both lists are indexed together below, so their lengths have to agree before the loop
    // starts.
    ASSERT_EQ(s.Offsets.size(), s.Counts.size());
    ASSERT_GE(s.Offsets.size(), 3u);
    int odd = 0;
    for (std::size_t i = 0; i < s.Offsets.size(); ++i) {
      EXPECT_EQ(s.Offsets[i] % 2, 0u) << i;
      const std::uint64_t end = std::uint64_t(s.Offsets[i]) + s.Counts[i];
      if (s.Counts[i] % 2 == 1) {
        ++odd;
        // An ASSERT, because the next line reads the byte at this index.
        ASSERT_LT(end, file.size());
        EXPECT_EQ(file[end], 0) << i;
      }
      // The strips must follow one another with no gap but the padding, and the last one ends the
      // file. A strip of 521595 bytes puts the next offset 521596 further on.
      const std::uint64_t next = i + 1 < s.Offsets.size() ? s.Offsets[i + 1] : file.size();
      EXPECT_EQ(next, end + s.Counts[i] % 2) << i;
    }
    // Without this a run in which all lengths came out even would pass without having tested the
    // padding.
    EXPECT_GT(odd, 0) << "the case shows no odd strip";
  }
}

// Every compressed strip is a whole zlib stream that zlib itself inflates (header and checksum
// checked) to the strip's rows.
TEST(TiffWriter, StripsAreZlibStreams) {
  for (const int bits : {8, 16}) {
    const TExportBitmap b = GradientPicture(3000, 120, bits, 7);
    const std::vector<std::uint8_t> file = Encode(b, {}, tcZip);
    const TStructure s = ReadStructure(file);
    const std::size_t rowBytes = b.RowBytes();
    const std::int64_t rowsPerStrip = TiffRowsPerStrip(rowBytes);
    ASSERT_GE(s.Offsets.size(), 2u);
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i < s.Offsets.size(); ++i) {
      // The last strip holds what is left: at 16 bits a row takes 18000 bytes and a strip 29 rows,
      // so four strips cover 116 of the 120 rows and the fifth holds 4 rows, 72000 bytes.
      const std::uint64_t expected =
          std::min<std::uint64_t>(rowsPerStrip, static_cast<std::uint64_t>(b.Height) - rows) * rowBytes;
      // One spare byte makes a stream that is too long visible: it either reports a larger size or
      // fails for lack of room.
      std::vector<std::uint8_t> out(expected + 1);
      uLongf size = static_cast<uLongf>(out.size());
      ASSERT_EQ(::uncompress(out.data(), &size, file.data() + s.Offsets[i], s.Counts[i]), Z_OK) << bits << " " << i;
      // The inflated rows are still differenced by the predictor, so lengths are compared here and
      // not pixels.
      EXPECT_EQ(size, expected) << bits << " " << i;
      rows += static_cast<std::uint64_t>(rowsPerStrip);
    }
  }
}

// 9 pixels of 6 bytes in 7 rows are 378 bytes, one strip. It must equal the bitmap's memory byte
// for byte, which pins the low byte first in 16-bit samples.
TEST(TiffWriter, UncompressedSamplesStayAsInMemory) {
  const TExportBitmap b = GradientPicture(9, 7, 16, 4);
  const std::vector<std::uint8_t> file = Encode(b, {}, tcNone);
  const TStructure s = ReadStructure(file);
  ASSERT_EQ(s.Offsets.size(), 1u);
  ASSERT_EQ(s.Counts[0], b.Pixels.size());
  EXPECT_TRUE(std::equal(b.Pixels.begin(), b.Pixels.end(), file.begin() + s.Offsets[0]));
}

TEST(TiffWriter, SameBytesForAnyThreadCount) {
  const TExportBitmap b = GradientPicture(3000, 200, 16, 8);  // 12 rows a strip, 17 strips
  std::vector<std::uint8_t> one;
  {
    // The limit lasts as long as the object, so the braces end it before the loop sets another.
    // The file made with one thread is the reference for the others.
    TParallelLimit limit(1);
    one = Encode(b, {}, tcZip);
  }
  for (const int threads : {2, 8}) {
    TParallelLimit limit(threads);
    EXPECT_TRUE(Encode(b, {}, tcZip) == one) << threads;
  }
}

// PlanTiff works from dimensions and strip sizes, so pictures of gigabytes can be tested without
// allocating them.
TEST(TiffWriter, LayoutPastFourGiBIsRefused) {
  struct TCase {
    int w, h, bits;
    bool fits;
  };
  // At 65536 pixels a row takes 196608 bytes. 21845 rows stay 65536 bytes below 4 GiB, but with 2
  // rows a strip the two lists have 10923 entries of 4 bytes each, 87384 bytes together. One row
  // less leaves 262144 bytes, which is enough.
  const TCase cases[] = {{40000, 20000, 16, false}, {30000, 20000, 16, true},
                         // The directory's strip lists tip the last rows over the limit.
                         {65536, 21845, 8, false}, {65536, 21844, 8, true}};
  for (const TCase& c : cases) {
    // The ull constant makes the product 64-bit from the start.
    const std::uint64_t rowBytes = 3ull * c.w * (c.bits / 8);
    const std::int64_t rows = TiffRowsPerStrip(rowBytes);
    std::vector<std::uint64_t> counts;
    for (std::int64_t y = 0; y < c.h; y += rows) counts.push_back(std::min<std::int64_t>(rows, c.h - y) * rowBytes);
    if (c.fits) {
      const TTiffLayout l = PlanTiff(c.w, c.h, c.bits, {}, tcNone, counts);
      EXPECT_EQ(l.StripOffsets.size(), counts.size());
      // Strip data comes last, so the file ends with the last strip and its padding byte, if it
      // has one.
      EXPECT_EQ(l.FileSize, l.StripOffsets.back() + counts.back() + counts.back() % 2);
    } else {
      // Caught by hand so that the message can be compared too; a plan that returns normally is
      // recorded as a failure.
      try {
        PlanTiff(c.w, c.h, c.bits, {}, tcNone, counts);
        ADD_FAILURE() << c.w << "x" << c.h;
      } catch (const EOrvidError& e) {
        EXPECT_STREQ(e.what(), "TIFF: the picture is too large for the format");
      }
    }
  }
  // A single strip past 32 bits.
  const std::vector<std::uint64_t> huge = {std::uint64_t(1) << 32};
  EXPECT_THROW(PlanTiff(1, 1, 8, {}, tcZip, huge), EOrvidError);
}

TEST(TiffWriter, NoPictureIsRefusedBeforeWriting) {
  for (const TTiffCompression c : {tcNone, tcZip})
    test::ExpectNoPictureRefused([c](const TExportBitmap& b, TByteSink& sink) { EncodeTiff(b, {}, c, sink); },
                                 "TIFF: no picture");
}

}  // namespace
}  // namespace orvid
