/*
 * Decodes small files whose pixels are known beforehand and compares the RGBA that comes back.
 * Cases builds one list of PNG, JPEG, GIF, WebP and BMP files that two tests share: one checks the
 * pixels, the other cuts the same files short and expects nothing. The BMP files are put together
 * byte by byte here, while the other formats come from fixture builders. Bytes in memory, files on
 * disk and the cached path are each tried, and in all three a failure shows as an empty picture,
 * not as an exception.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/UImageDecode.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::BuildBlankPng;
using test::BuildGif;
using test::BuildJpeg;
using test::BuildPng;
using test::BuildWebp;

// A view without a copy, so the string must outlive its use. A temporary passed inside a call
// lasts until that whole expression ends, which is long enough for the decoder.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Little-endian pieces of hand-made BMP files.
void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A BMP with a 40-byte header (or a longer one padded with zeros after the masks), `extra`
// between header and pixels (masks of the short header, the palette), and rows as given.
std::string Bmp(int w, int h, int bpp, std::uint32_t compression, const std::string& extra, const std::string& rows,
                std::uint32_t headerSize = 40, const std::vector<std::uint32_t>& headerMasks = {}) {
  std::string dib;
  Put32(dib, headerSize);
  Put32(dib, static_cast<std::uint32_t>(w));
  // A negative height marks rows stored top-down; -1 goes into the file as 0xFFFFFFFF.
  Put32(dib, static_cast<std::uint32_t>(h));
  Put16(dib, 1);
  Put16(dib, static_cast<unsigned>(bpp));
  Put32(dib, compression);
  Put32(dib, static_cast<std::uint32_t>(rows.size()));
  Put32(dib, 2835);
  Put32(dib, 2835);
  // The colours-used field, 32 bytes into the header. Zero stands for the full palette of the bit
  // depth; the 8-bit case overwrites it.
  Put32(dib, 0);
  Put32(dib, 0);
  for (std::uint32_t m : headerMasks) Put32(dib, m);
  // Fills a long header up to its stated size: 40 bytes and four masks make 56, and a 124-byte
  // header gets 68 zeros more.
  dib.resize(headerSize, '\0');
  std::string file = "BM";
  // The pixels start after the 14-byte file header, the picture header and extra. With three masks
  // after a short header that is 14 + 40 + 12 = 66.
  const std::uint32_t offset = 14 + headerSize + static_cast<std::uint32_t>(extra.size());
  Put32(file, offset + static_cast<std::uint32_t>(rows.size()));
  Put32(file, 0);
  Put32(file, offset);
  return file + dib + extra + rows;
}

struct TPx {
  int r, g, b, a;
  bool operator==(const TPx&) const = default;
};

// There is no bounds check, so x and y must lie inside the picture. In a picture 3 wide, pixel (1,
// 1) starts at byte (3 + 1) * 4 = 16.
TPx PixelAt(const TRgbaPicture& p, int x, int y) {
  const std::uint8_t* q = p.Pixels.data() + (static_cast<std::size_t>(y) * p.Width + x) * 4;
  return {q[0], q[1], q[2], q[3]};
}

// GoogleTest finds this by its name and argument type and uses it to print pixels in failure
// messages.
void PrintTo(const TPx& p, std::ostream* os) { *os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")"; }

struct TCase {
  std::string name;
  std::string bytes;
  int w, h;
  std::vector<TPx> pixels;  // row by row; empty to check only the size
  // Applies to red, green and blue; alpha has to match exactly.
  int tolerance = 0;
  bool colourUnderZeroAlpha = true;  // whether RGB of fully transparent pixels is fixed
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  {
    // The third pixel is blue at alpha 0. The closing false leaves its colour open, so a decoder
    // may keep the blue or clear it.
    test::TPngSpec s = test::PngSpec(
        3, 2, 8, 4, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 200, 100, 50, 255, 7, 7, 7, 1});
    cases.push_back(
        {"png rgba",
         BuildPng(s),
         3,
         2,
         {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 0, 0}, {10, 20, 30, 40}, {200, 100, 50, 255}, {7, 7, 7, 1}},
         0,
         false});
  }
  {
    // 257 * v puts v in both bytes of a sample, 10 becoming 0x0A0A, so it comes down to v whether
    // the low byte is dropped or the value is divided by 257.
    test::TPngSpec s = test::PngSpec(2, 1, 16, 3, {257 * 10, 257 * 200, 65535, 0, 257 * 128, 257 * 77});
    cases.push_back({"png 16-bit", BuildPng(s), 2, 1, {{10, 200, 255, 255}, {0, 128, 77, 255}}});
  }
  {
    test::TPngSpec s = test::PngSpec(2, 1, 8, 2, {90, 255, 180, 60});
    cases.push_back({"png grey alpha", BuildPng(s), 2, 1, {{90, 90, 90, 255}, {180, 180, 180, 60}}});
  }
  {
    test::TPngSpec s = test::PngSpec(3, 1, 4, 1, {2, 0, 1});
    s.palette = {255, 0, 0, 0, 255, 0, 10, 20, 30};
    cases.push_back({"png palette", BuildPng(s), 3, 1, {{10, 20, 30, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}}});
  }
  {
    // One flat colour leaves no detail to lose, so a tolerance of 3 covers the rounding of the
    // lossy coding.
    test::TJpegSpec s;
    s.width = 16;
    s.height = 8;
    for (int i = 0; i < 16 * 8; ++i) s.samples.insert(s.samples.end(), {200, 60, 30});
    cases.push_back({"jpeg", BuildJpeg(s), 16, 8, std::vector<TPx>(16 * 8, TPx{200, 60, 30, 255}), 3});
  }
  {
    test::TGifSpec s{5, 9, {}, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}, 3, true};
    std::vector<TPx> px;
    const TPx colours[4] = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 0, 0}};
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 5; ++x) {
        // Row 0 reads 0 1 2 3 0 and row 1 reads 2 3 0 1 2, so rows left in their interlaced order
        // would give wrong pixels. Index 3 is the transparent one and must come out as four zeros
        // although its palette entry is blue.
        const int i = (x + 2 * y) % 4;
        s.indices.push_back(static_cast<std::uint8_t>(i));
        px.push_back(colours[i]);
      }
    cases.push_back({"gif interlaced with transparency", BuildGif(s), 5, 9, px});
  }
  {
    // The pixel 1, 2, 3, 4 must survive exactly. Multiplying its colour by so low an alpha would
    // round it to zero, so this also shows that alpha stays straight.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 1, 2, 3, 4, 0, 0, 0, 0, 9, 200, 90, 128};
    cases.push_back({"webp",
                     BuildWebp(2, 2, rgba),
                     2,
                     2,
                     {{255, 0, 0, 255}, {1, 2, 3, 4}, {0, 0, 0, 0}, {9, 200, 90, 128}},
                     0,
                     false});
  }
  {
    // 24 bits, bottom-up, rows padded to 4 bytes: 3 pixels take 9 bytes and 3 of padding.
    std::string rows;
    // The bottom row comes first in the file, so its bytes 01 02 03 are expected as the fourth
    // pixel, {3, 2, 1}. The explicit length keeps the zero bytes, at which the string would
    // otherwise end.
    rows += std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\0\0\0", 12);  // bottom row: BGR
    rows += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\0\0\0", 12);  // top row
    cases.push_back(
        {"bmp 24-bit",
         Bmp(3, 2, 24, 0, "", rows),
         3,
         2,
         {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}}});
  }
  {
    // 32 bits with bit fields and alpha in a V5 header, top-down.
    std::string rows;
    Put32(rows, 0x80FF0000);  // A R G B
    // Here the colour under alpha 0 is checked: the green must be kept.
    Put32(rows, 0x0000FF00);
    cases.push_back({"bmp 32-bit alpha",
                     Bmp(2, -1, 32, 3, "", rows, 124, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}),
                     2,
                     1,
                     {{255, 0, 0, 128}, {0, 255, 0, 0}},
                     0,
                     true});
  }
  {
    // 16 bits 5-6-5 through masks after the short header.
    std::string masks;
    Put32(masks, 0xF800);
    Put32(masks, 0x07E0);
    Put32(masks, 0x001F);
    std::string rows;
    Put16(rows, 0xF800);
    // Green has all six bits set and gives 255; blue is 16 of 31, and 16 * 255 / 31 = 131.6 rounds
    // to 132.
    Put16(rows, 0x07E0 | 0x0010);
    cases.push_back({"bmp 16-bit 565", Bmp(2, 1, 16, 3, masks, rows), 2, 1, {{255, 0, 0, 255}, {0, 255, 132, 255}}});
  }
  {
    // 16 bits without masks: 5-5-5.
    std::string rows;
    // Read as 5-6-5 this would be red 15 and green 32, so full red proves that the 5-5-5 layout
    // was taken.
    Put16(rows, 0x7C00);
    Put16(rows, 0x001F);
    cases.push_back({"bmp 16-bit 555", Bmp(2, 1, 16, 0, "", rows), 2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}}});
  }
  {
    // 8-bit palette of two used colours; an index past them reads black.
    std::string palette = std::string("\x10\x20\x30\0\xF0\xE0\xD0\0", 8);
    std::string rows = std::string("\x01\x00\x07\0", 4);
    std::string file = Bmp(3, 1, 8, 0, palette, rows);
    // Bmp wrote zero here, which would promise 256 palette entries where the file has two. Setting
    // the low byte is enough because the other three are zero.
    file[14 + 32] = 2;  // colours used
    cases.push_back({"bmp 8-bit", file, 3, 1, {{0xD0, 0xE0, 0xF0, 255}, {0x30, 0x20, 0x10, 255}, {0, 0, 0, 255}}});
  }
  {
    std::string palette = std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    // Nine pixels need two bytes, padded to four; the ninth is the top bit of 0x80.
    std::string rows = std::string("\xA5\x80\0\0", 4);  // 1010 0101 1
    std::vector<TPx> px;
    for (int b : {1, 0, 1, 0, 0, 1, 0, 1, 1}) px.push_back(b ? TPx{255, 255, 255, 255} : TPx{0, 0, 0, 255});
    cases.push_back({"bmp 1-bit", Bmp(9, 1, 1, 0, palette, rows), 9, 1, px});
  }
  {
    // The old 12-byte header.
    std::string file = "BM";
    // This header holds width and height in 16 bits each, so Bmp cannot write it. The pixels start
    // at 14 + 12 = 26, and the one pixel takes three bytes and one of padding.
    Put32(file, 14 + 12 + 4);
    Put32(file, 0);
    Put32(file, 26);
    Put32(file, 12);
    Put16(file, 1);
    Put16(file, 1);
    Put16(file, 1);
    Put16(file, 24);
    file += std::string("\x0A\x0B\x0C\0", 4);
    cases.push_back({"bmp core header", file, 1, 1, {{0x0C, 0x0B, 0x0A, 255}}});
  }
  return cases;
}

TEST(ImageDecode, EachFormatGivesItsPixels) {
  for (const TCase& c : Cases()) {
    const TRgbaPicture p = DecodeImageBytes(Bytes(c.bytes));
    ASSERT_FALSE(p.IsEmpty()) << c.name;
    EXPECT_EQ(p.Width, c.w) << c.name;
    EXPECT_EQ(p.Height, c.h) << c.name;
    ASSERT_EQ(p.Pixels.size(), static_cast<std::size_t>(c.w) * c.h * 4) << c.name;
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
      // Turns the list position into a place in the picture: at width 3, entry 4 is column 1 of
      // row 1.
      const TPx got = PixelAt(p, static_cast<int>(i) % c.w, static_cast<int>(i) / c.w);
      const TPx& want = c.pixels[i];
      EXPECT_EQ(got.a, want.a) << c.name << " pixel " << i;
      if (want.a == 0 && !c.colourUnderZeroAlpha) continue;
      EXPECT_NEAR(got.r, want.r, c.tolerance) << c.name << " pixel " << i;
      EXPECT_NEAR(got.g, want.g, c.tolerance) << c.name << " pixel " << i;
      EXPECT_NEAR(got.b, want.b, c.tolerance) << c.name << " pixel " << i;
    }
  }
}

TEST(ImageDecode, TiffWithStraightAlpha) {
  test::TTempDir dir;
  test::TTiffSpec s;
  s.width = 2;
  s.height = 1;
  s.spp = 4;
  s.samples = {200, 100, 50, 255, 200, 100, 50, 128};
  test::WriteTiffFile(dir.File("a.tif"), s);
  const TRgbaPicture p = DecodeImageFile(dir.File("a.tif"));
  ASSERT_EQ(p.Width, 2);
  EXPECT_EQ(PixelAt(p, 0, 0), (TPx{200, 100, 50, 255}));
  // The tolerance leaves room for a trip through premultiplied values and back. Taking the stored
  // colour as already premultiplied would turn green 100 into about 199 and fail.
  const TPx half = PixelAt(p, 1, 0);
  EXPECT_EQ(half.a, 128);
  EXPECT_NEAR(half.r, 200, 2);
  EXPECT_NEAR(half.g, 100, 2);
  EXPECT_NEAR(half.b, 50, 2);

  test::TTiffSpec deep;
  deep.width = 1;
  deep.height = 1;
  deep.bits = 16;
  // Three samples and no alpha, so the pixel must come out opaque.
  deep.samples = {257 * 9, 257 * 99, 65535};
  deep.bigEndian = true;
  test::WriteTiffFile(dir.File("b.tif"), deep);
  EXPECT_EQ(PixelAt(DecodeImageFile(dir.File("b.tif")), 0, 0), (TPx{9, 99, 255, 255}));
}

TEST(ImageDecode, DamagedOrUnknownBytesGiveNothing) {
  for (const TCase& c : Cases()) {
    for (const std::size_t keep : {c.bytes.size() / 2, std::size_t{20}, std::size_t{4}}) {
      // The min makes sure at least one byte is missing. The 30-byte core header file, for
      // instance, is cut to 15, 20 and 4 bytes, each ending before its pixels at 26. A cut file
      // must give nothing, not the rows that were still readable.
      const std::string cut = c.bytes.substr(0, std::min(keep, c.bytes.size() - 1));
      EXPECT_TRUE(DecodeImageBytes(Bytes(cut)).IsEmpty()) << c.name << " cut to " << cut.size();
    }
  }
  EXPECT_TRUE(DecodeImageBytes({}).IsEmpty());
  EXPECT_TRUE(DecodeImageBytes(Bytes("not a picture at all")).IsEmpty());
  // Headers that lie about their sizes.
  EXPECT_TRUE(DecodeImageBytes(Bytes(Bmp(0, 1, 24, 0, "", std::string(4, '\0')))).IsEmpty());
  EXPECT_TRUE(DecodeImageBytes(Bytes(Bmp(2, 1, 24, 1, "", std::string(8, '\0'))))  // run-length
                  .IsEmpty());
  // The lowest 32-bit height has no positive counterpart, so a decoder cannot simply flip its sign
  // to get the row count.
  EXPECT_TRUE(
      DecodeImageBytes(Bytes(Bmp(1, static_cast<int>(0x80000000u), 24, 0, "", std::string(4, '\0')))).IsEmpty());
  // Zero colours used promises 256 entries, but the pixels follow the header directly.
  EXPECT_TRUE(DecodeImageBytes(Bytes(Bmp(2, 1, 8, 0, "", std::string(4, '\0')))).IsEmpty());  // no palette
}

TEST(ImageDecode, PicturesOverTheLimitAreRefused) {
  // Real, complete files: only their size keeps them out.
  EXPECT_TRUE(DecodeImageBytes(Bytes(BuildBlankPng(8193, 8192))).IsEmpty());
  // An ordinary size from the same builder does decode, so the refusal above is not the builder's
  // doing.
  const TRgbaPicture small = DecodeImageBytes(Bytes(BuildBlankPng(64, 40)));
  ASSERT_EQ(small.Width, 64);
  EXPECT_EQ(PixelAt(small, 63, 39), (TPx{0, 0, 0, 255}));

  const std::string palette = std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
  // A row of 8193 one-bit pixels takes 1025 bytes, padded to 1028: (8193 + 31) / 32 is 257 words
  // of 4 bytes.
  const std::string rows(static_cast<std::size_t>((8193 + 31) / 32 * 4) * 8192, '\0');
  EXPECT_TRUE(DecodeImageBytes(Bytes(Bmp(8193, 8192, 1, 0, palette, rows))).IsEmpty());
  const std::string few(static_cast<std::size_t>((8193 + 31) / 32 * 4) * 2, '\0');
  // The same width with two rows is accepted, so the width alone is not what refuses the tall one.
  EXPECT_FALSE(DecodeImageBytes(Bytes(Bmp(8193, 2, 1, 0, palette, few))).IsEmpty());
}

TEST(ImageDecode, FilesAndTheCache) {
  test::TTempDir dir;
  const std::string path = dir.File("mark.png");
  test::TPngSpec red = test::PngSpec(1, 1, 8, 4, {255, 0, 0, 255});
  test::WriteFile(path, BuildPng(red));
  EXPECT_EQ(PixelAt(DecodeImageFile(path), 0, 0), (TPx{255, 0, 0, 255}));
  EXPECT_EQ(PixelAt(DecodeImageCached(path), 0, 0), (TPx{255, 0, 0, 255}));

  // Same size, new content and a later time: a new key, so the new picture.
  test::TPngSpec green = test::PngSpec(1, 1, 8, 4, {0, 255, 0, 255});
  test::WriteFile(path, BuildPng(green));
  // Both writes may fall within one tick of the file clock, so the time is moved on by hand;
  // otherwise the key could stay the same and the red picture come back.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  EXPECT_EQ(PixelAt(DecodeImageCached(path), 0, 0), (TPx{0, 255, 0, 255}));

  EXPECT_TRUE(DecodeImageCached("").IsEmpty());
  EXPECT_TRUE(DecodeImageCached(dir.File("missing.png")).IsEmpty());
  EXPECT_TRUE(DecodeImageCached(dir.Path()).IsEmpty());  // a folder
  EXPECT_TRUE(DecodeImageFile(dir.Path()).IsEmpty());
  std::filesystem::remove(path);
  // The green picture was cached a moment ago, yet a deleted file must give nothing, so the cache
  // may not answer from the path alone.
  EXPECT_TRUE(DecodeImageCached(path).IsEmpty());
}

}  // namespace
}  // namespace orvid
