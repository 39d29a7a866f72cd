#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "export/UWatermark.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

// InitExportBitmap has to run first, because it sizes the pixel buffer that is filled here. The
// same value goes into all channels.
TExportBitmap Grey(int w, int h, int bits, std::uint16_t value) {
  TExportBitmap b;
  InitExportBitmap(b, w, h, bits);
  if (bits == 8) {
    std::fill(b.Pixels.begin(), b.Pixels.end(), static_cast<std::uint8_t>(value));
  } else {
    // 16-bit samples are stored low byte first: 1000 is 0x03E8 and becomes E8 03.
    for (std::size_t i = 0; i < b.Pixels.size(); i += 2) {
      b.Pixels[i] = static_cast<std::uint8_t>(value & 0xFF);
      b.Pixels[i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
  }
  return b;
}

// Returns one sample at the picture's own depth, 0 to 255 or 0 to 65535. At 16 bits channel 2 is
// made of bytes 4 and 5 of the pixel. Coordinates are not checked.
int At(const TExportBitmap& b, int x, int y, int c) {
  const std::uint8_t* p = b.Row(y) + static_cast<std::size_t>(x) * b.BytesPerPixel();
  return b.Bits == 8 ? p[c] : p[2 * c] | (p[2 * c + 1] << 8);
}

// A rasterizer that draws a solid block of w x h and remembers what it was asked.
struct TBlockText {
  TBlockText(int width, int height) : w(width), h(height) {}
  int w = 0, h = 0;
  // Counts up over the life of the object, while size and family hold the last request. A test
  // that stamps twice can therefore tell whether the second stamp asked for text at all.
  int calls = 0;
  std::int32_t size = 0;
  std::string family;
  // The returned function keeps a pointer to this object, so the object must outlive it and must
  // not be moved in between.
  TTextRasterizer Fn() {
    return [this](const std::string&, const std::string& fam, bool, bool, std::int32_t z, std::int32_t& ow,
                  std::int32_t& oh) {
      ++calls;
      size = z;
      family = fam;
      ow = w;
      oh = h;
      return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 255);
    };
  }
};

// Full opacity and no shadow make a covered pixel take exactly the mark's colour. 0xFF8000 has a
// different value in each channel (255, 128, 0), so swapped channels would show. Size, margin and
// place keep their defaults.
TWatermarkSettings TextMark() {
  TWatermarkSettings m;
  m.Enabled = true;
  m.Text = "(c) Orvid";
  m.Opacity = 100;
  m.Shadow = false;
  m.ColorRgb = 0xFF8000;
  return m;
}

TEST(Watermark, DefaultsOnALargePictureSizeAndPlace) {
  TExportBitmap b = Grey(6000, 4000, 8, 10);
  TBlockText text{300, 180};
  TWatermarkSettings m = TextMark();
  // The pixel positions below follow from these defaults, so a changed default stops the test here
  // with a clear reason.
  ASSERT_EQ(m.SizePct, 4.0);
  ASSERT_EQ(m.MarginPct, 3.0);
  ApplyWatermark(b, m, text.Fn());
  EXPECT_EQ(text.calls, 1);
  // 4 percent of the shorter side: 4000 x 0.04 = 160. The margin is measured the same way, 4000 x
  // 0.03 = 120.
  EXPECT_EQ(text.size, 160);
  EXPECT_EQ(text.family, "DejaVu Sans");
  // 120 pixels from the right and bottom edges.
  const int x0 = 6000 - 300 - 120, y0 = 4000 - 180 - 120;
  EXPECT_EQ(At(b, x0, y0, 0), 255);
  EXPECT_EQ(At(b, x0, y0, 1), 128);
  EXPECT_EQ(At(b, x0, y0, 2), 0);
  // The last covered pixel: 6000 - 120 = 5880 is the first free column and 4000 - 120 = 3880 the
  // first free row. The checks after it look one pixel outside the block on three sides.
  EXPECT_EQ(At(b, 5879, 3879, 0), 255);
  EXPECT_EQ(At(b, x0 - 1, y0, 0), 10);
  EXPECT_EQ(At(b, 5880, 3879, 0), 10);
  EXPECT_EQ(At(b, 5879, 3880, 0), 10);
}

TEST(Watermark, SmallPictures) {
  TBlockText text{4, 4};
  TExportBitmap eight = Grey(8, 8, 8, 0);
  ApplyWatermark(eight, TextMark(), text.Fn());
  EXPECT_EQ(text.calls, 1);
  // 4 percent of 8 would be 0.32, so the lower bound of 8 applies.
  EXPECT_EQ(text.size, 8);
  TExportBitmap thin = Grey(7, 100, 8, 0);
  const auto before = thin.Pixels;
  ApplyWatermark(thin, TextMark(), text.Fn());
  // Still 1: a picture with a side below 8 is left alone before the rasterizer is asked.
  EXPECT_EQ(text.calls, 1);
  EXPECT_EQ(thin.Pixels, before);
  EXPECT_EQ(WatermarkSize(6000, 4000, 4), 160);
  EXPECT_EQ(WatermarkSize(100, 50, 40), 20);
  EXPECT_EQ(WatermarkSize(100, 50, 0.5), 8);
}

// Settings that give no mark must leave the picture byte for byte as it was, including a picture
// file that does not exist and an empty rasterizer.
TEST(Watermark, NothingToStamp) {
  TBlockText text{10, 10};
  struct TCase {
    const char* what;
    TWatermarkSettings m;
    bool rasterizer;
  };
  TWatermarkSettings off = TextMark();
  off.Enabled = false;
  TWatermarkSettings blank = TextMark();
  blank.Text = "  \t ";
  TWatermarkSettings clear = TextMark();
  clear.Opacity = 0;
  TWatermarkSettings picture = TextMark();
  picture.Kind = wkImage;
  picture.ImagePath = "/nonexistent/mark.png";
  const TCase cases[] = {{"off", off, true},
                         {"blank", blank, true},
                         {"no rasterizer", TextMark(), false},
                         {"opacity 0", clear, true},
                         {"missing picture", picture, true}};
  for (const TCase& c : cases) {
    TExportBitmap b = Grey(50, 50, 8, 90);
    const auto before = b.Pixels;
    ApplyWatermark(b, c.m, c.rasterizer ? text.Fn() : TTextRasterizer());
    EXPECT_EQ(b.Pixels, before) << c.what;
  }
}

TEST(Watermark, FailuresLeaveThePictureUnmarked) {
  // The rasterizer comes from outside, so its answer has to be checked before use. The second one
  // claims 100 x 100 but returns 10 bytes, and blending it unchecked would read far past the end.
  // The third pairs a width of 0 with a mask that is not empty.
  const TTextRasterizer failing[] = {
      [](const std::string&, const std::string&, bool, bool, std::int32_t, std::int32_t&,
         std::int32_t&) -> std::vector<std::uint8_t> { throw std::bad_alloc(); },
      [](const std::string&, const std::string&, bool, bool, std::int32_t, std::int32_t& w, std::int32_t& h) {
        w = 100;  // a mask shorter than its size
        h = 100;
        return std::vector<std::uint8_t>(10, 255);
      },
      [](const std::string&, const std::string&, bool, bool, std::int32_t, std::int32_t& w, std::int32_t& h) {
        w = 0;
        h = 5;
        return std::vector<std::uint8_t>(10, 255);
      },
  };
  for (const TTextRasterizer& r : failing) {
    TExportBitmap b = Grey(60, 60, 16, 1000);
    const auto before = b.Pixels;
    TWatermarkSettings m = TextMark();
    // With the shadow on, the comparison also shows that no shadow was drawn before the failure
    // was noticed.
    m.Shadow = true;
    EXPECT_NO_THROW(ApplyWatermark(b, m, r));
    EXPECT_EQ(b.Pixels, before);
  }
}

TEST(Watermark, TilesStepAndStopAtSixHundred) {
  const auto tiles = TileOffsets(400, 200, 100, 20);
  ASSERT_GE(tiles.size(), 8u);
  // Steps 150 across and 45 down; odd rows start 75 further left.
  EXPECT_EQ(tiles[0], std::make_pair(-50, -10));
  EXPECT_EQ(tiles[1], std::make_pair(100, -10));
  EXPECT_EQ(tiles[2], std::make_pair(250, -10));
  EXPECT_EQ(tiles[3], std::make_pair(-125, 35));
  EXPECT_EQ(tiles[4], std::make_pair(25, 35));
  // Rows start at -10, 35, 80, 125 and 170; the next would be at 215, below a picture 200 high.
  EXPECT_EQ(tiles.back().second, 170);
  for (const auto& [x, y] : tiles) {
    EXPECT_LT(x, 400);
    EXPECT_LT(y, 200);
  }

  EXPECT_EQ(TileOffsets(20000, 20000, 8, 8).size(), 600u);

  // Stamped: the copies run out long before the bottom of the picture.
  TExportBitmap b = Grey(1000, 1000, 8, 0);
  TBlockText text{8, 8};
  TWatermarkSettings m = TextMark();
  m.Tiled = true;
  m.SizePct = 0.8;
  ApplyWatermark(b, m, text.Fn());
  EXPECT_EQ(text.size, 8);
  // A marked corner proves that stamping took place, so the empty lower half checked next is due
  // to the limit and not to a mark that was never drawn.
  EXPECT_EQ(At(b, 0, 0, 0), 255);
  int marked = 0;
  for (int y = 500; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x) marked += At(b, x, y, 0) != 0;
  EXPECT_EQ(marked, 0);
}

TEST(Watermark, TurnedMasks) {
  // Three corners with different values tell a quarter turn from a mirrored one or a turn the
  // other way.
  std::vector<std::uint8_t> mask(200 * 40, 0);
  mask[0] = 11;               // column 0, row 0
  mask[199] = 22;             // column 199, row 0
  mask[39 * 200 + 199] = 33;  // column 199, row 39
  int w = 0, h = 0;
  // A source pixel at column x, row y lands at column y, row 199 - x, and the returned sizes swap.
  // The text then reads from bottom to top.
  const auto up = RotateMask(mask, 200, 40, DirectionAngle(wdVertical), w, h);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(up[199 * 40 + 0], 11);  // column i = 0, row w - 1 - j = 199
  EXPECT_EQ(up[0 * 40 + 0], 22);
  EXPECT_EQ(up[0 * 40 + 39], 33);

  const std::vector<std::uint8_t> solid(200 * 40, 255);
  for (const TWatermarkDirection d : {wdDiagonalUp, wdDiagonalDown}) {
    const auto turned = RotateMask(solid, 200, 40, DirectionAngle(d), w, h);
    // The slanted box spans (200 + 40) / sqrt(2), about 169.7 pixels, in both directions, and 171
    // holds it with a middle pixel at 85.
    EXPECT_EQ(w, 171);
    EXPECT_EQ(h, 171);
    EXPECT_EQ(turned[85 * 171 + 85], 255);
    EXPECT_EQ(turned[0], 0);
    // Up to the right: the top-right corner is covered, the top-left is not.
    const bool up45 = d == wdDiagonalUp;
    // (150, 20) lies 65 right of the middle and 65 above it, about 92 along the rising diagonal.
    // That is inside the half length of 100, but on the falling diagonal it is far outside the
    // half height of 20. (20, 20) is the mirrored case.
    EXPECT_EQ(turned[20 * 171 + 150] > 0, up45);
    EXPECT_EQ(turned[20 * 171 + 20] > 0, !up45);
  }
  const auto same = RotateMask(mask, 200, 40, 0, w, h);
  EXPECT_EQ(same, mask);
  // Shows that w is set again even when nothing is turned; it still held 171 from the loop.
  EXPECT_EQ(w, 200);
  EXPECT_EQ(DirectionAngle(wdHorizontal), 0);
}

TEST(Watermark, ShadowBlurAndPlaces) {
  std::vector<std::uint8_t> dot(5 * 5, 0);
  // Index 12 is the middle of the 5 x 5 mask. 6 is its diagonal neighbour, which radius 1 still
  // reaches, and 0 is two steps away.
  dot[12] = 255;
  const auto blurred = ShadowBlur(dot, 5, 5, 1);
  EXPECT_EQ(blurred[12], 68);  // 255 / 9 x 2.4
  EXPECT_EQ(blurred[6], 68);
  EXPECT_EQ(blurred[0], 0);
  const std::vector<std::uint8_t> flat(3 * 3, 100);
  const auto edge = ShadowBlur(flat, 3, 3, 1);
  EXPECT_EQ(edge[0], 107);  // 100 x 2/3 x 2/3 x 2.4: outside taps fade the corner
  EXPECT_EQ(edge[4], 240);
  // Radius 0 returns the mask as it is, without the gain of 2.4.
  EXPECT_EQ(ShadowBlur(flat, 3, 3, 0), flat);

  struct TCase {
    TWatermarkPlace place;
    int x, y;
  };
  const TCase cases[] = {{wpTopLeft, 5, 5},     {wpTop, 40, 5},     {wpTopRight, 75, 5},
                         {wpLeft, 5, 35},       {wpCenter, 40, 35}, {wpRight, 75, 35},
                         {wpBottomLeft, 5, 65}, {wpBottom, 40, 65}, {wpBottomRight, 75, 65}};
  for (const TCase& c : cases) {
    // Starting at -1, which is no expected value, so an output that is not set fails the
    // comparison.
    int x = -1, y = -1;
    // Across, the three positions are 5, (100 - 20) / 2 = 40 and 100 - 20 - 5 = 75; down, they are
    // 5, 35 and 65.
    PlaceOffset(c.place, 100, 80, 20, 10, 5, x, y);
    EXPECT_EQ(x, c.x) << int(c.place);
    EXPECT_EQ(y, c.y) << int(c.place);
  }
}

TEST(Watermark, ShadowIsAHaloAtThreeQuartersOfTheOpacity) {
  // A text mask with an empty border: only the middle is ink.
  auto rasterizer = [](const std::string&, const std::string&, bool, bool, std::int32_t, std::int32_t& w,
                       std::int32_t& h) {
    w = h = 24;
    std::vector<std::uint8_t> m(24 * 24, 0);
    for (int y = 8; y < 16; ++y)
      for (int x = 8; x < 16; ++x) m[static_cast<std::size_t>(y) * 24 + x] = 255;
    return m;
  };
  TExportBitmap b = Grey(200, 200, 8, 200);
  TWatermarkSettings m = TextMark();
  m.Shadow = true;
  m.Opacity = 80;
  m.SizePct = 16;  // size 32: shadow radius 2
  // Top left without margin makes mask coordinates equal picture coordinates, so the blurred mask
  // can be looked up at the same x and y.
  m.Place = wpTopLeft;
  m.MarginPct = 0;
  ApplyWatermark(b, m, rasterizer);
  std::vector<std::uint8_t> ink(24 * 24, 0);
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) ink[static_cast<std::size_t>(y) * 24 + x] = 255;
  const auto shadow = ShadowBlur(ink, 24, 24, 2);
  // Beside the ink, only the shadow darkens the picture.
  const double a = shadow[12 * 24 + 6] / 255.0 * 0.75 * 0.8;
  // With an alpha of 0 the next check would pass even if no shadow were drawn.
  ASSERT_GT(a, 0);
  EXPECT_EQ(At(b, 6, 12, 0), std::lrint(200 - 200 * a));
  EXPECT_EQ(At(b, 0, 0, 0), 200);
}

TEST(Watermark, PictureBlendsPremultipliedInEightAndSixteenBits) {
  test::TTempDir dir;
  // 8 x 8 (the smallest mark: no resampling), one row of different pixels.
  test::TPngSpec s = test::PngSpec(8, 8, 8, 4, {});
  // The row mixes opaque, half transparent and fully transparent pixels. The last has alpha 1, so
  // its premultiplied colour rounds to 0 and it does nothing but dim the background slightly.
  const int row0[8][4] = {{255, 0, 0, 255},     {0, 0, 255, 128}, {200, 100, 50, 64}, {10, 10, 10, 0},
                          {255, 255, 255, 255}, {0, 0, 0, 255},   {90, 180, 30, 200}, {40, 80, 120, 1}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int c = 0; c < 4; ++c) s.samples.push_back(static_cast<std::uint16_t>(y == 0 ? row0[x][c] : 0));
  test::WriteFile(dir.File("mark.png"), test::BuildPng(s));

  for (const int bits : {8, 16}) {
    // The 77 makes the 16-bit background a value that is no multiple of 257, so a detour through 8
    // bits would change the result.
    const std::uint16_t back = bits == 8 ? 100 : 100 * 257 + 77;
    TExportBitmap b = Grey(100, 100, bits, back);
    TWatermarkSettings m;
    m.Enabled = true;
    m.Kind = wkImage;
    m.ImagePath = dir.File("mark.png");
    m.SizePct = 8;
    m.Opacity = 70;
    m.Shadow = false;
    m.Place = wpTopLeft;
    m.MarginPct = 0;
    ApplyWatermark(b, m, nullptr);
    for (int x = 0; x < 8; ++x) {
      const double alpha = row0[x][3] / 255.0;
      const double g = alpha * 0.7;
      for (int c = 0; c < 3; ++c) {
        // The colour is premultiplied and rounded to 8 bits before the opacity is applied, and the
        // expected value has to round at the same point. Blue of pixel 1 at 8 bits: 255 x 128 /
        // 255 = 128, then 128 x 0.7 + 100 x (1 - 0.351) = 154.5, stored as 154.
        const double pre = std::nearbyint(row0[x][c] * alpha);
        const double expected = bits == 8 ? pre * 0.7 + back * (1 - g) : pre * 0.7 * 257 + back * (1 - g);
        EXPECT_EQ(At(b, x, 0, c), g > 0 ? std::lrint(expected) : back) << bits << " bits, x " << x << " c " << c;
      }
    }
    EXPECT_EQ(At(b, 3, 4, 0), back);  // transparent rows leave it
    EXPECT_EQ(At(b, 8, 0, 0), back);  // beside the mark
  }
}

TEST(Watermark, ResizeAndBlendRules) {
  // Shrinking averages blocks of premultiplied values.
  const std::vector<std::uint8_t> four = {200, 100, 50, 128, 0, 0, 0, 0, 100, 100, 100, 255, 100, 100, 100, 255};
  const auto half = ResizeRgba(four, 4, 1, 2, 1);
  // The input has straight alpha and the output is premultiplied: 200 x 128 / 255 is about 100,
  // and averaged with the empty pixel beside it 50. Alpha goes from 128 to 64 in the same way.
  EXPECT_EQ(half, (std::vector<std::uint8_t>{50, 25, 13, 64, 100, 100, 100, 255}));
  const auto big = ResizeRgba({200, 100, 50, 128}, 1, 1, 3, 2);
  ASSERT_EQ(big.size(), 3u * 2 * 4);
  for (std::size_t i = 0; i < big.size(); i += 4)
    EXPECT_EQ((std::vector<std::uint8_t>(big.begin() + i, big.begin() + i + 4)),
              (std::vector<std::uint8_t>{100, 50, 25, 128}));

  TExportBitmap b = Grey(4, 4, 8, 100);
  // The mask is 2 x 2 but starts at the last pixel, so its first value alone lands in the picture
  // and the other three are dropped.
  BlendMask(b, {255, 128, 0, 255}, 2, 2, 3, 3, 255, 0, 0, 0.5);  // cut at the picture's edge
  EXPECT_EQ(At(b, 3, 3, 0), 178);                                // 100 + 155 x 0.5, halves to even
  EXPECT_EQ(At(b, 3, 3, 1), 50);
  EXPECT_EQ(At(b, 2, 2, 0), 100);
  TExportBitmap d = Grey(2, 2, 16, 1000);
  // At 16 bits the 8-bit colour is scaled by 257, which takes 255 to exactly 65535 and 128 to
  // 32896.
  BlendMask(d, {255, 255, 255, 255}, 2, 2, 0, 0, 255, 0, 128, 1.0);
  EXPECT_EQ(At(d, 1, 1, 0), 65535);
  EXPECT_EQ(At(d, 1, 1, 2), 128 * 257);
  // Black at opacity 0 must leave the full value from the stamp before.
  BlendMask(d, {255, 255, 255, 255}, 2, 2, 0, 0, 0, 0, 0, 0.0);
  EXPECT_EQ(At(d, 0, 0, 0), 65535);
}

}  // namespace
}  // namespace orvid
