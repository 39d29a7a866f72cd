/*
 * Checks EncodeJpeg, DecodeJpeg and ReduceBgra on small generated pictures. Gradient pictures go
 * through the encoder and back through the decoder, with ReadHeader asking libjpeg directly what
 * the encoder wrote, while Flat specs passed to BuildJpeg supply grey, progressive and CMYK input.
 * DecodeJpeg reports refused input as an empty picture, whereas ReduceBgra throws when asked to
 * enlarge.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "decode/UJpegCodec.h"
#include "develop/UBgraPicture.h"
#include "fixtures/RasterBuilder.h"

namespace orvid {
namespace {

test::TJpegSpec Flat(int w, int h, int comps, std::uint8_t value) {
  test::TJpegSpec flat;
  flat.width = w;
  flat.height = h;
  // The cast comes first so that the product is computed in size_t, not int. One component means
  // grey, four mean CMYK, and three leave both flags off.
  flat.samples.assign(static_cast<std::size_t>(w) * h * comps, value);
  flat.grey = comps == 1;
  flat.cmyk = comps == 4;
  return flat;
}

// A picture of smooth gradients (JPEG keeps them close), alpha 0 on purpose.
std::shared_ptr<TBgraPicture> Gradient(int w, int h) {
  auto p = TBgraPicture::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p->Row(y) + 4 * x;
      // Pixels are stored blue, green, red, alpha. With w = 64 blue runs from 40 to 40 + 160 * 63
      // / 64 = 197, so it stays clear of the ends of the byte range.
      px[0] = static_cast<std::uint8_t>(40 + 160 * x / w);
      px[1] = static_cast<std::uint8_t>(200 - 150 * y / h);
      px[2] = static_cast<std::uint8_t>(90 + 60 * (x + y) / (w + h));
      px[3] = 0;
    }
  return p;
}

// A view without a copy: the string must outlive it. A temporary passed inside the same call
// expression lives long enough.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What the system's codec reads from a JPEG header: frame size, sampling of the first
// component, and the first luminance quantisation value.
struct THeader {
  int W = 0, H = 0, HSamp = 0, VSamp = 0, Comps = 0, Q0 = 0;
};

THeader ReadHeader(const std::vector<std::uint8_t>& jpeg) {
  THeader h;
  jpeg_decompress_struct info;
  jpeg_error_mgr err;
  // The error handler must be in place before the decompressor is created. The standard one exits
  // the process on a fatal error, so this helper needs well-formed JPEG data.
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  h.W = static_cast<int>(info.image_width);
  h.H = static_cast<int>(info.image_height);
  h.Comps = info.num_components;
  h.HSamp = info.comp_info[0].h_samp_factor;
  h.VSamp = info.comp_info[0].v_samp_factor;
  // The table belongs to info and must be read before the destroy call.
  h.Q0 = info.quant_tbl_ptrs[0]->quantval[0];
  jpeg_destroy_decompress(&info);
  return h;
}

TEST(JpegCodec, EncodesAtTheQualityWith420ChromaAndDecodesBack) {
  const auto picture = Gradient(64, 48);
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(*picture, 88);
  ASSERT_FALSE(jpeg.empty());
  const THeader h = ReadHeader(jpeg);
  EXPECT_EQ(h.W, 64);
  EXPECT_EQ(h.H, 48);
  EXPECT_EQ(h.Comps, 3);
  EXPECT_EQ(h.HSamp, 2);
  EXPECT_EQ(h.VSamp, 2);
  // Quality 88 scales the standard luminance table by 24 %: its first entry 16 becomes 4.
  EXPECT_EQ(h.Q0, 4);
  // At 100 the table scale is 0 and libjpeg raises the entries to 1.
  EXPECT_EQ(ReadHeader(EncodeJpeg(*picture, 500)).Q0, 1) << "quality is limited to 100";

  const IBgraPicture back = DecodeJpeg(jpeg);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Width(), 64);
  ASSERT_EQ(back->Height(), 48);
  int worst = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // Alpha stays out of the comparison: it goes in as 0 and has to come back as 255.
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(back->Row(y)[4 * x + c]) - int(picture->Row(y)[4 * x + c])));
      ASSERT_EQ(back->Row(y)[4 * x + 3], 255);
    }
  EXPECT_LE(worst, 6) << "blue, green and red stay in their places";
}

TEST(JpegCodec, OnePixelPictureRoundTrips) {
  auto one = TBgraPicture::Create(1, 1);
  one->Row(0)[0] = 10;
  one->Row(0)[1] = 120;
  one->Row(0)[2] = 240;
  const IBgraPicture back = DecodeJpeg(EncodeJpeg(*one, 95));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Width(), 1);
  EXPECT_NEAR(back->Row(0)[2], 240, 4);
}

// The long side fits maxSide (sides rounded, halves to even, at least 1) whatever the DCT scale.
TEST(JpegCodec, DecodeFitsTheLongSide) {
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(*Gradient(400, 300), 95);
  struct Case {
    int maxSide, w, h;
  };
  // Height is 300 * maxSide / 400: 150 gives 112.5 and rounds to the even 112, 333 gives 249.75
  // and 250, 1 gives 0.75 and 1. A limit of 0 or above the long side leaves the size alone.
  const Case cases[] = {{0, 400, 300},   {400, 400, 300}, {1000, 400, 300}, {200, 200, 150},
                        {100, 100, 75},  {150, 150, 112}, {333, 333, 250},  {7, 7, 5},
                        {1, 1, 1}};
  for (const Case& c : cases) {
    const IBgraPicture p = DecodeJpeg(jpeg, c.maxSide);
    ASSERT_TRUE(p) << c.maxSide;
    EXPECT_EQ(p->Width(), c.w) << c.maxSide;
    EXPECT_EQ(p->Height(), c.h) << c.maxSide;
    // The gradient's top left keeps its colour while the picture is not much reduced.
    if (c.maxSide == 0 || c.maxSide >= 100) {
      EXPECT_NEAR(p->Row(0)[1], 200, 8) << c.maxSide;
    }
    EXPECT_EQ(p->Row(p->Height() - 1)[4 * (p->Width() - 1) + 3], 255) << c.maxSide;
  }
}

TEST(JpegCodec, AreaAverageUsesExactOverlaps) {
  // Three pixels to two: each output covers one and a half source pixels.
  auto row = TBgraPicture::Create(3, 2);
  const std::uint8_t values[3] = {0, 90, 180};
  // Both rows are equal, so halving the height changes nothing. Alpha is filled with the same
  // values, yet the results must carry FF.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) row->Row(y)[4 * x + c] = values[x];
  const IBgraPicture out = ReduceBgra(*row, 2, 1);
  EXPECT_EQ(out->PixelAt(0, 0), 0xFF1E1E1Eu);  // (0 + 90 / 2) / 1.5 = 30
  EXPECT_EQ(out->PixelAt(1, 0), 0xFF969696u);  // (90 / 2 + 180) / 1.5 = 150
  EXPECT_THROW(ReduceBgra(*row, 4, 1), std::invalid_argument);
}

TEST(JpegCodec, GreyAndProgressivePicturesDecode) {
  const test::TJpegSpec grey = Flat(16, 8, 1, 77);
  const IBgraPicture g = DecodeJpeg(Bytes(test::BuildJpeg(grey)));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->PixelAt(3, 3), 0xFF4D4D4Du);

  test::TJpegSpec prog = Flat(32, 16, 3, 150);
  prog.progressive = true;
  const IBgraPicture p = DecodeJpeg(Bytes(test::BuildJpeg(prog)), 16);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Width(), 16);
  EXPECT_EQ(p->Height(), 8);
  EXPECT_NEAR(p->Row(4)[4 * 4], 150, 2);
}

TEST(JpegCodec, RefusesDamagedForeignAndOversizedInput) {
  const std::vector<std::uint8_t> good = EncodeJpeg(*Gradient(40, 30), 90);
  // The refusals below mean something only if the uncut data decode.
  ASSERT_TRUE(DecodeJpeg(good));

  const std::vector<std::uint8_t> half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  const std::string garbage = "not a picture at all, just words";
  const test::TJpegSpec cmyk = Flat(8, 8, 4, 100);
  const std::string cmykJpeg = test::BuildJpeg(cmyk);

  EXPECT_FALSE(DecodeJpeg({})) << "empty";
  EXPECT_FALSE(DecodeJpeg(Bytes(garbage))) << "garbage";
  EXPECT_FALSE(DecodeJpeg(half)) << "truncated";
  EXPECT_FALSE(DecodeJpeg(std::span(good).first(2))) << "only the start marker";
  EXPECT_FALSE(DecodeJpeg(Bytes(cmykJpeg))) << "CMYK";

  TJpegLimits fewBytes;
  fewBytes.MaxBytes = good.size() - 1;
  EXPECT_FALSE(DecodeJpeg(good, 0, fewBytes)) << "more bytes than allowed";
  TJpegLimits fewPixels;
  fewPixels.MaxPixels = 40 * 30 - 1;
  EXPECT_FALSE(DecodeJpeg(good, 0, fewPixels)) << "a larger frame than allowed, even when scaled down";
  // The limit applies to the stored 1200 pixels, not to the 10-pixel result; a limit of exactly
  // 1200 passes.
  EXPECT_FALSE(DecodeJpeg(good, 10, fewPixels));
  fewPixels.MaxPixels = 40 * 30;
  EXPECT_TRUE(DecodeJpeg(good, 0, fewPixels));
}

}  // namespace
}  // namespace orvid
