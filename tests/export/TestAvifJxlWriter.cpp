/*
 * Encodes generated gradients to AVIF and JPEG XL, saves them in the fixture's temporary directory
 * and lets command-line tools report on them or decode them to PNG, which libpng then reads.
 * Lossless files must give back each sample; lossy ones are checked for depth, chroma format,
 * profile, size or mean colour. The tests need avifdec, djxl, jxlinfo and exiftool to be runnable.
 * The last test works on AddJxlExifBox in memory and starts no program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/UErrors.h"
#include "export/ExifFacts.h"
#include "export/ExportPictures.h"
#include "export/PngOracle.h"
#include "export/UAvifJxlWriter.h"
#include "export/UByteSink.h"
#include "export/UColorOut.h"
#include "export/UExifWriter.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::GradientPicture;
using test::ReadFile;
using test::RunProgram;
using test::TTempDir;

// The real avifenc and cjxl write the files; their decoders read them back.
class AvifJxlWriter : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so files with the same name in two tests do not
  // meet. Within one test a repeated name is written over.
  TTempDir dir;

  std::string Write(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    const std::string path = dir.File(name);
    test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
  // The decoder's PNG of the file.
  test::TPngRead DecodeToPng(const char* decoder, const std::string& file, std::vector<std::string> extra = {}) {
    // Each call writes the same file, which is why the result is read into memory before
    // returning. Extra options go before the two file names.
    const std::string png = dir.File("decoded.png");
    std::vector<std::string> argv{decoder};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file);
    argv.push_back(png);
    const test::TProgramRun run = RunProgram(argv);
    // Not fatal, so the test goes on after a failed run; the tool's own output is printed to
    // explain it.
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const std::string bytes = ReadFile(png);
    return test::ReadPngWithLibpng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
};

TEST_F(AvifJxlWriter, LosslessAvifDecodesExactly) {
  const TExportBitmap picture = GradientPicture(33, 17, 8);
  TMemorySink out;
  // Depth 12 and half chroma are asked for on purpose. Lossless has to override both, because
  // halved chroma could not bring the pixels back, so the report must say 8 bits and YUV444.
  EncodeAvif(picture, {}, 50, true, 8, 12, jcHalf, out);
  const std::string file = Write(out.Bytes(), "x.avif");
  const std::string info = RunProgram({"avifdec", "--info", file}).Output;
  // The text is matched with the tool's column padding, so the spaces before the colon matter.
  EXPECT_NE(info.find("Bit Depth      : 8"), std::string::npos) << info;
  EXPECT_NE(info.find("Format         : YUV444"), std::string::npos) << info;
  const test::TPngRead png = DecodeToPng("avifdec", file);
  ASSERT_TRUE(png.Ok) << png.Error;
  EXPECT_EQ(png.Width, 33u);
  EXPECT_EQ(png.Height, 17u);
  EXPECT_EQ(png.Depth, 8);
  EXPECT_EQ(png.Pixels, picture.Pixels);
}

TEST_F(AvifJxlWriter, LossyAvifCarriesDepthChromaAndProfile) {
  const std::vector<std::uint8_t> icc = BuildIccProfile(osDisplayP3);
  struct TCase {
    int depth;
    TJpegChroma chroma;
    const char* depthLine;
    const char* formatLine;
  };
  // The source has 8 bits throughout, so depths 10 and 12 show that the file follows the requested
  // depth and not that of the picture.
  for (const TCase& c : {TCase{10, jcHalf, "Bit Depth      : 10", "Format         : YUV420"},
                         TCase{12, jcFull, "Bit Depth      : 12", "Format         : YUV444"},
                         TCase{8, jcFull, "Bit Depth      : 8", "Format         : YUV444"}}) {
    TEncodeInfo info;
    info.IccProfile = icc;
    TMemorySink out;
    EncodeAvif(GradientPicture(40, 30, 8), info, 70, false, 9, c.depth, c.chroma, out);
    const std::string file = Write(out.Bytes(), "x.avif");
    const std::string text = RunProgram({"avifdec", "--info", file}).Output;
    EXPECT_NE(text.find(c.depthLine), std::string::npos) << text;
    EXPECT_NE(text.find(c.formatLine), std::string::npos) << text;
    EXPECT_NE(text.find("ICC Profile    : Present (" + std::to_string(icc.size()) + " bytes)"), std::string::npos)
        << text;
    // Asks for an 8-bit PNG whatever the depth of the file. The coding is lossy, so the size is
    // compared and not the pixels.
    const test::TPngRead png = DecodeToPng("avifdec", file, {"--depth", "8"});
    EXPECT_EQ(png.Width, 40u);
  }
}

TEST_F(AvifJxlWriter, LosslessJpegXlDecodesExactlyAtBothDepths) {
  for (const int bits : {8, 16}) {
    const TExportBitmap picture = GradientPicture(29, 13, bits);
    TMemorySink out;
    // Quality 0 together with the lossless flag: the flag must win and each sample come back.
    EncodeJxl(picture, {}, 0, true, 0, out);
    const test::TPngRead png = DecodeToPng("djxl", Write(out.Bytes(), "x.jxl"));
    ASSERT_TRUE(png.Ok) << png.Error;
    EXPECT_EQ(png.Depth, bits);
    // The byte comparison also holds at 16 bits because ReadPngWithLibpng swaps the samples to the
    // little-endian order of the picture.
    EXPECT_EQ(png.Pixels, picture.Pixels) << bits;
  }
}

TEST_F(AvifJxlWriter, LossyJpegXlKeepsTheProfile) {
  TEncodeInfo info;
  info.IccProfile = BuildIccProfile(osProPhoto);
  TMemorySink out;
  EncodeJxl(GradientPicture(30, 20, 8), info, 3, false, 3, out);
  const std::string file = Write(out.Bytes(), "x.jxl");
  const std::string text = RunProgram({"jxlinfo", file}).Output;
  EXPECT_NE(text.find("ICC"), std::string::npos) << text;
  const test::TPngRead png = DecodeToPng("djxl", file);
  EXPECT_EQ(png.Width, 30u);
}

// The EXIF block reaches the JPEG XL file (which cjxl alone would drop), and the pixels stay as
// they were.
TEST_F(AvifJxlWriter, JpegXlCarriesTheExifBlock) {
  TEncodeInfo info;
  TExifData facts = test::SampleExifFacts();
  facts.Copyright = "(c) 2024 Orvid Test";
  info.Exif = BuildExifBlock(facts, xmCamera, esRgb);
  for (const bool lossless : {true, false}) {
    const TExportBitmap picture = GradientPicture(29, 13, 8);
    // The second encoding differs only in having no EXIF. It is the reference for the lossy case,
    // where the picture itself cannot be matched byte for byte.
    TMemorySink out, plain;
    EncodeJxl(picture, info, 90, lossless, 3, out);
    EncodeJxl(picture, {}, 90, lossless, 3, plain);
    const std::string file = Write(out.Bytes(), lossless ? "lossless.jxl" : "lossy.jxl");
    const test::TProgramRun tags = RunProgram({"exiftool", "-s3", "-Copyright", "-Model", file});
    EXPECT_EQ(tags.Output, "(c) 2024 Orvid Test\nZ 8\n") << lossless;
    const test::TPngRead png = DecodeToPng("djxl", file);
    ASSERT_TRUE(png.Ok) << png.Error;
    // The block changes no pixel: the file decodes as the one without it does.
    const test::TPngRead without = DecodeToPng("djxl", Write(plain.Bytes(), "plain.jxl"));
    ASSERT_TRUE(without.Ok) << without.Error;
    EXPECT_EQ(png.Pixels, without.Pixels) << lossless;
    if (lossless) {
      EXPECT_EQ(png.Pixels, picture.Pixels);
    } else {
      // Lossy coding moves single pixels, not the colour: each channel's mean within 2 levels.
      double sum[3] = {0, 0, 0};
      // The differences are added with their sign, so scattered errors cancel and only a shift of
      // the whole channel remains. With 29 x 13 = 377 pixels, a limit of 2 levels allows a sum of
      // 754.
      for (std::size_t i = 0; i < picture.Pixels.size(); ++i)
        sum[i % 3] += int(png.Pixels[i]) - int(picture.Pixels[i]);
      for (const double s : sum) EXPECT_LE(std::abs(s) / (29 * 13), 2.0);
    }
  }
}

TEST_F(AvifJxlWriter, ExifBoxInAContainer) {
  // The smallest little-endian TIFF block: byte order, 42, the directory at offset 8, and no
  // entries in it.
  const std::vector<std::uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  // FF 0A opens a bare JPEG XL code stream, as opposed to a container of boxes.
  const std::vector<std::uint8_t> bare = {0xFF, 0x0A, 1, 2, 3};
  const std::vector<std::uint8_t> boxed = AddJxlExifBox(bare, exif);
  // Signature, file type, the block after its 4-byte offset, then the code stream.
  ASSERT_EQ(boxed.size(), 12u + 20u + (8u + 4u + exif.size()) + (8u + bare.size()));
  // The Exif box starts at 12 + 20 = 32 with a 4-byte size, so its type is at 36. At the end, the
  // 5 stream bytes follow the 4 letters of the last box's type.
  EXPECT_EQ(std::string(boxed.begin() + 36, boxed.begin() + 40), "Exif");
  EXPECT_EQ(std::string(boxed.end() - 9, boxed.end() - 5), "jxlc");
  // A container again: one "Exif" box, the new block.
  const std::vector<std::uint8_t> other = {'M', 'M', 0, 42, 0, 0, 0, 8};
  const std::vector<std::uint8_t> again = AddJxlExifBox(boxed, other);
  const std::string text(again.begin(), again.end());
  // The first and last hit coincide only when the old box was replaced and not joined by a second
  // one; the next check shows that the block is really there.
  EXPECT_EQ(text.find("Exif"), text.rfind("Exif"));
  EXPECT_NE(text.find(std::string(other.begin(), other.end())), std::string::npos);
  // An empty block leaves the bytes as they are and does not wrap them in a container.
  EXPECT_EQ(AddJxlExifBox(bare, {}), bare);
  // Bytes that are neither a code stream nor a container are refused.
  EXPECT_THROW(AddJxlExifBox({1, 2, 3, 4}, exif), EOrvidError);
  // The last box has 8 + 5 = 13 bytes, of which 10 are left after the cut.
  std::vector<std::uint8_t> cut = boxed;
  cut.resize(cut.size() - 3);  // the last box runs past the end
  EXPECT_THROW(AddJxlExifBox(cut, exif), EOrvidError);
}

}  // namespace
}  // namespace orvid
