/*
 * Encodes small gradient pictures to WebP and checks the result with outside readers: libwebp
 * decodes the pixels and webpinfo judges the container. Encode gathers one file in memory, while
 * Decode and WebpInfo read it back. Encoders resolves the system library first and the cwebp
 * program second, so a test either loops over both or takes element 0 for the library. The machine
 * must therefore have libwebp.so.7, with cwebp and webpinfo on PATH.
 */
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/UErrors.h"
#include "export/ExportPictures.h"
#include "export/UByteSink.h"
#include "export/UExifWriter.h"
#include "export/UWebpWriter.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using test::GradientPicture;
using test::TTempDir;

// Reads a little-endian number, as RIFF stores them: 0A 00 00 00 gives 10. Indexing is unchecked,
// so the caller must know that at + 3 is inside the file. The top byte is cast first because it
// would otherwise be shifted as a signed int, into the sign bit from 0x80 up.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<std::uint8_t> Encode(const TWebpEncoder& encoder, const TExportBitmap& picture, const TEncodeInfo& info,
                                 int quality, bool lossless) {
  TMemorySink sink;
  EncodeWebp(encoder, picture, info, quality, lossless, sink);
  return sink.Take();
}

// libwebp's own reading of the file: the RGB pixels, empty when it refuses.
std::vector<std::uint8_t> Decode(const std::vector<std::uint8_t>& file, int& width, int& height) {
  std::uint8_t* rgb = WebPDecodeRGB(file.data(), file.size(), &width, &height);
  if (rgb == nullptr) return {};
  // Rows come tightly packed at three bytes a pixel, so 37 x 21 gives 2331 bytes. The copy is
  // needed because libwebp owns the buffer until WebPFree.
  std::vector<std::uint8_t> out(rgb, rgb + static_cast<std::size_t>(width) * height * 3);
  WebPFree(rgb);
  return out;
}

// webpinfo's verdict on a file: its output, empty of complaints for a sound file.
std::string WebpInfo(const std::vector<std::uint8_t>& file, int& code) {
  TTempDir dir;
  const std::string path = dir.File("x.webp");
  test::WriteFile(path, std::string(file.begin(), file.end()));
  const test::TProgramRun run = test::RunProgram({"webpinfo", path});
  code = run.ExitCode;
  return run.Output;
}

// The system library, and the cwebp program with no library (the fallback).
std::vector<TWebpEncoder> Encoders() {
  const char* path = std::getenv("PATH");
  // The order matters: tests that need the library take element 0. The null check is there because
  // a std::string must not be built from a null pointer.
  return {ResolveWebpEncoder({}, "libwebp.so.7", ""), ResolveWebpEncoder({}, "", path != nullptr ? path : "")};
}

TEST(WebpWriter, TheProcessTakesTheLibrary) {
  std::string message;
  EXPECT_TRUE(WebpEncoderStatus(message)) << message;
  EXPECT_TRUE(message.empty());
  EXPECT_NE(LoadWebpEncoder().EncodeRgb, nullptr);
  // Equal addresses show that both calls return one shared object, not two equal ones.
  EXPECT_EQ(&LoadWebpEncoder(), &LoadWebpEncoder());
}

TEST(WebpWriter, LosslessComesBackExactlyFromBothEncoders) {
  // A row of 37 pixels is 111 bytes, no multiple of 4, so any row padding left in by mistake would
  // shift the pixels and fail the comparison.
  const TExportBitmap picture = GradientPicture(37, 21, 8);
  for (const TWebpEncoder& encoder : Encoders()) {
    ASSERT_TRUE(encoder.Found()) << encoder.Message;
    // The low quality of 5 must not cost any pixel accuracy when lossless is set.
    const std::vector<std::uint8_t> file = Encode(encoder, picture, {}, 5, true);
    int w = 0, h = 0;
    EXPECT_EQ(Decode(file, w, h), picture.Pixels) << encoder.Library << encoder.Program;
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 21);
  }
}

TEST(WebpWriter, LossyFollowsTheQuality) {
  const TExportBitmap picture = GradientPicture(64, 48, 8);
  for (const TWebpEncoder& encoder : Encoders()) {
    const std::vector<std::uint8_t> low = Encode(encoder, picture, {}, 10, false);
    const std::vector<std::uint8_t> high = Encode(encoder, picture, {}, 95, false);
    EXPECT_LT(low.size(), high.size());
    int w = 0, h = 0;
    const std::vector<std::uint8_t> pixels = Decode(high, w, h);
    // Stops here if the decode was refused or the size is wrong, since the loop indexes both
    // buffers by one count and the mean divides by it.
    ASSERT_EQ(pixels.size(), picture.Pixels.size());
    double error = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) error += std::abs(pixels[i] - picture.Pixels[i]);
    // The mean difference per colour sample: for 64 x 48 there are 9216 samples, so the sum must
    // stay below 110592.
    EXPECT_LT(error / pixels.size(), 12.0) << encoder.Program;
  }
}

TEST(WebpWriter, WithoutProfileAndExifTheEncodersFileIsWritten) {
  const TExportBitmap picture = GradientPicture(9, 7, 8);
  std::uint8_t* raw = nullptr;
  // The stride is 27 bytes, 9 pixels of 3. This call takes no quality, so the equality below also
  // requires that the 80 given to Encode leaves lossless output unchanged.
  const std::size_t size = WebPEncodeLosslessRGB(picture.Pixels.data(), 9, 7, 27, &raw);
  const std::vector<std::uint8_t> direct(raw, raw + size);
  WebPFree(raw);
  EXPECT_EQ(Encode(Encoders()[0], picture, {}, 80, true), direct);
}

// Flags, chunk order, padding and lengths of the extended container, read back by libwebp and
// webpinfo.
TEST(WebpWriter, ProfileAndExifGoIntoAnExtendedContainer) {
  const TExportBitmap picture = GradientPicture(30, 20, 8);
  std::vector<std::uint8_t> icc = test::TIccBuilder::SrgbLike("odd", 2.2).Build();
  if (icc.size() % 2 == 0) icc.push_back(0);  // an odd-length profile needs a pad byte
  TExifData facts;
  facts.Make = "Nikon";
  facts.Copyright = "me";
  const std::vector<std::uint8_t> exif = BuildExifBlock(facts, xmCamera, esRgb);
  struct TCase {
    bool withIcc, withExif;
    std::uint8_t flags;
  };
  // The flag bits add up: 0x20 for the profile and 0x08 for Exif make 0x28 for both.
  for (const TCase& c : {TCase{false, true, 0x08}, TCase{true, false, 0x20}, TCase{true, true, 0x28}}) {
    for (const bool lossless : {false, true}) {
      TEncodeInfo info;
      if (c.withIcc) info.IccProfile = icc;
      if (c.withExif) info.Exif = exif;
      const std::vector<std::uint8_t> file = Encode(Encoders()[0], picture, info, 80, lossless);
      ASSERT_GT(file.size(), 40u);
      EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
      // The RIFF length leaves out its own tag and length field, 8 bytes together.
      EXPECT_EQ(U32(file, 4), file.size() - 8);
      EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8X");
      EXPECT_EQ(U32(file, 16), 10u);
      EXPECT_EQ(file[20], c.flags);
      // The canvas sides are 24-bit values stored less one, so 30 x 20 reads as 29 and 19. The
      // mask drops the fourth byte U32 reads, which belongs to the next field or chunk.
      EXPECT_EQ(U32(file, 24) & 0xFFFFFF, 29u);
      EXPECT_EQ(U32(file, 27) & 0xFFFFFF, 19u);
      // The 12-byte RIFF header, the 8-byte chunk header and the 10-byte VP8X payload end here.
      std::size_t at = 30;
      if (c.withIcc) {
        EXPECT_EQ(std::string(file.begin() + 30, file.begin() + 34), "ICCP");
        EXPECT_EQ(U32(file, 34), icc.size());
        EXPECT_TRUE(std::equal(icc.begin(), icc.end(), file.begin() + 38));
        at = 38 + icc.size();
        EXPECT_EQ(file[at], 0);  // the pad byte, outside the chunk's length
        ++at;
      }
      EXPECT_EQ(std::string(file.begin() + at, file.begin() + at + 4), lossless ? "VP8L" : "VP8 ");
      if (c.withExif) {
        // Exif is the last chunk, so it is found from the end: a block of 101 bytes would start
        // 110 bytes before it, counting one pad byte and the 8-byte header.
        const std::size_t exifAt = file.size() - exif.size() - (exif.size() % 2) - 8;
        EXPECT_EQ(std::string(file.begin() + exifAt, file.begin() + exifAt + 4), "EXIF");
        EXPECT_TRUE(std::equal(exif.begin(), exif.end(), file.begin() + exifAt + 8));
      }
      int w = 0, h = 0;
      EXPECT_FALSE(Decode(file, w, h).empty());
      WebPBitstreamFeatures features;
      ASSERT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
      EXPECT_EQ(features.width, 30);
      int code = -1;
      const std::string report = WebpInfo(file, code);
      EXPECT_EQ(code, 0) << report;
      EXPECT_NE(report.find("No error detected."), std::string::npos) << report;
      // Leaving out the first letter matches both "Warning" and "warning".
      EXPECT_EQ(report.find("arning"), std::string::npos) << report;
    }
  }
}

TEST(WebpWriter, WrapRefusesWhatIsNoWebp) {
  const std::vector<std::uint8_t> notWebp(40, 'x');
  const std::vector<std::uint8_t> exif{1, 2, 3};
  EXPECT_THROW(WrapWebpChunks(notWebp, 1, 1, {}, exif), EOrvidError);
  // With nothing to add, the input comes back as it is, even though it is no WebP file.
  EXPECT_EQ(WrapWebpChunks(notWebp, 1, 1, {}, {}), notWebp);
  // The tag is right but the file ends before the length and the "WEBP" mark.
  EXPECT_THROW(WrapWebpChunks(std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}, 1, 1, exif, {}), EOrvidError);
}

TEST(WebpWriter, SizesAndDepths) {
  const TWebpEncoder library = Encoders()[0];
  TMemorySink sink;
  EXPECT_NO_THROW(EncodeWebp(library, GradientPicture(16383, 1, 8), {}, 50, false, sink));
  // Each side goes one past the limit alone, so checking only the width or only the height would
  // fail.
  for (const auto& [w, h] : {std::pair{16384, 1}, std::pair{1, 16384}}) {
    try {
      EncodeWebp(library, GradientPicture(w, h, 8), {}, 50, false, sink);
      ADD_FAILURE();
    } catch (const EOrvidError& e) {
      EXPECT_STREQ(e.what(), "WebP: the picture is too large for the format (16383 pixels a side)");
    }
  }
  // Fixes everything but the picture and the sink, the two arguments the shared check supplies.
  const auto encode = [&](const TExportBitmap& b, TByteSink& out) { EncodeWebp(library, b, {}, 50, false, out); };
  test::ExpectNoPictureRefused(encode, "WebP: needs an 8 bit picture");
  EXPECT_THROW(encode(GradientPicture(4, 4, 16), sink), EOrvidError);
}

// A library file in an encoder folder comes first; one without the entry points is passed over.
TEST(WebpWriter, LibraryFilesInTheFolders) {
  TTempDir dir;
  const char* system = "/usr/lib/x86_64-linux-gnu/libwebp.so.7";
  const char* other = "/usr/lib/x86_64-linux-gnu/libz.so.1";
  ASSERT_TRUE(fs::exists(system) && fs::exists(other));
  fs::create_directories(dir.File("good"));
  fs::create_directories(dir.File("wrong"));
  fs::copy_file(system, dir.File("good/libwebp.so.7"));
  // A real library that loads but has no WebP functions, under the name the search looks for.
  fs::copy_file(other, dir.File("wrong/libwebp.so.7"));
  // The wrong folder comes first, so success shows that the search goes on past it.
  const TWebpEncoder fromFolder = ResolveWebpEncoder({dir.File("wrong"), dir.File("good")}, "libwebp.so.7", "");
  EXPECT_EQ(fromFolder.Library, fs::canonical(dir.File("good/libwebp.so.7")).string());
  EXPECT_NE(fromFolder.EncodeLosslessRgb, nullptr);
  const TWebpEncoder fromSystem = ResolveWebpEncoder({dir.File("wrong")}, "libwebp.so.7", "");
  EXPECT_EQ(fromSystem.Library, "libwebp.so.7");
  const TExportBitmap picture = GradientPicture(5, 4, 8);
  int w = 0, h = 0;
  // Encoding shows that the functions taken from the copied library work, beyond being non-null.
  EXPECT_EQ(Decode(Encode(fromFolder, picture, {}, 0, true), w, h), picture.Pixels);
}

}  // namespace
}  // namespace orvid
