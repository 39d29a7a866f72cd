/*
 * Checks the GIF writer against giflib and against the project's own quantiser. Single pictures
 * and animations are encoded into memory, read back through giflib, and compared with the palette
 * and indices that QuantizeToPalette gives for the same input, which works only because quantising
 * is repeatable. The LZW coder is compared with giflib's directly, byte for byte. Other tests
 * cover small palettes, the effect of dithering on mean brightness, frame delays, and refusals
 * that must leave the sink as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/UErrors.h"
#include "export/ExportPictures.h"
#include "export/GifOracle.h"
#include "export/UByteSink.h"
#include "export/UExportImage.h"
#include "export/UGifWriter.h"
#include "fixtures/RasterBuilder.h"

namespace orvid {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Gif(const TExportBitmap& b, int colors, TGifDither dither) {
  TMemorySink sink;
  EncodeGif(b, colors, dither, sink);
  return sink.Take();
}

// Steps through the pixel array in threes, which relies on 8 bit samples and on rows that follow
// each other without padding.
TExportBitmap Flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  TExportBitmap p;
  InitExportBitmap(p, w, h, 8);
  for (std::size_t i = 0; i < p.Pixels.size(); i += 3) {
    p.Pixels[i] = r;
    p.Pixels[i + 1] = g;
    p.Pixels[i + 2] = b;
  }
  return p;
}

// giflib reads back the palette and the very indices the quantiser chose, with and without dither.
TEST(GifWriter, GiflibReadsPaletteAndIndices) {
  const TExportBitmap picture = test::GradientPicture(61, 37, 8, 3);
  for (const TGifDither dither : {gdNone, gdFloydSteinberg})
    for (const int colors : {2, 16, 256}) {
      Bytes palette, indices;
      int count = 0;
      // Gives the expected palette and indices directly; the encoded file has to carry the same
      // ones.
      QuantizeToPalette(picture, colors, dither, palette, count, indices);
      ASSERT_LE(count, colors);
      const test::TGifRead r = test::ReadGifWithGiflib(Gif(picture, colors, dither));
      ASSERT_TRUE(r.Ok) << r.Error;
      EXPECT_EQ(r.Width, 61);
      EXPECT_EQ(r.Height, 37);
      ASSERT_EQ(r.Frames.size(), 1u);
      // No table of its own: a single picture uses the global one.
      EXPECT_TRUE(r.Frames[0].Palette.empty());
      EXPECT_EQ(r.Frames[0].Indices, indices) << colors << " dither " << dither;
      // The table holds a power of two of entries: the palette, then black.
      int bits = 1;
      while ((1 << bits) < count) ++bits;
      // Three bytes per entry: 5 colours need bits = 3, so the table has 8 entries or 24 bytes, 15
      // from the palette and 9 zeros. bits starts at 1 because the smallest table has two entries.
      Bytes table = palette;
      table.resize(static_cast<std::size_t>(3) << bits, 0);
      EXPECT_EQ(r.Palette, table);
      // The black filler entries exist only in the table; no pixel may point to them.
      EXPECT_LT(*std::max_element(indices.begin(), indices.end()), count);
    }
}

// Our LZW data are giflib's EGifPutLine data for the same indices: small and full palettes, runs
// that fill the table past code 4095 (clear codes), a single pixel.
TEST(GifWriter, LzwEqualsGiflib) {
  struct TCase {
    int w, h, colours;
    int kind;  // 0 random, 1 runs, 2 flat
  };
  const TCase cases[] = {{1, 1, 2, 2}, {97, 31, 2, 0}, {64, 64, 4, 1}, {300, 200, 16, 0},
                         {256, 300, 256, 0}, {517, 3, 256, 1}, {40, 40, 8, 2}};
  // A fixed seed, so a mismatch can be reproduced with the same indices.
  std::mt19937 rng(5);
  for (const TCase& c : cases) {
    test::TGifSpec spec;
    spec.width = c.w;
    spec.height = c.h;
    spec.palette.assign(static_cast<std::size_t>(c.colours) * 3, 0);
    // The colours are arbitrary, as only the index data are compared.
    for (std::size_t i = 0; i < spec.palette.size(); ++i) spec.palette[i] = static_cast<std::uint8_t>(i * 7);
    spec.indices.resize(static_cast<std::size_t>(c.w) * c.h);
    for (std::size_t i = 0; i < spec.indices.size(); ++i) {
      if (c.kind == 0) spec.indices[i] = static_cast<std::uint8_t>(rng() % c.colours);
      // The divisor cycles from 1 to 13, which mixes long and short runs: i = 0..12 all give 0,
      // then from i = 13 on come 13, 7, 5, 4, 3, 3, 2, each taken modulo the number of colours.
      if (c.kind == 1) spec.indices[i] = static_cast<std::uint8_t>((i / (1 + i % 13)) % c.colours);
      if (c.kind == 2) spec.indices[i] = static_cast<std::uint8_t>(c.colours - 1);
    }
    const std::string file = test::BuildGif(spec);
    int minCode = 0;
    const Bytes theirs = test::GifFirstImageLzw(Bytes(file.begin(), file.end()), minCode);
    int bits = 1;
    while ((1 << bits) < c.colours) ++bits;
    // The minimum code size is the number of bits per index, but at least 2 as GIF requires: 2
    // colours give 2, 16 give 4. ASSERT, because the coder below is set up with this value.
    ASSERT_EQ(minCode, std::max(bits, 2)) << c.w << "x" << c.h;
    TLzw lzw(minCode, 0);
    lzw.Encode(spec.indices.data(), spec.indices.size());
    EXPECT_EQ(lzw.Out(), theirs) << c.w << "x" << c.h << " colours " << c.colours;
  }
}

TEST(GifWriter, PaletteEdgeCases) {
  // One colour: a palette of one, a table of two (the second black), minimum code size 2.
  const Bytes one = Gif(Flat(9, 5, 200, 100, 50), 256, gdFloydSteinberg);
  // Offset 10 follows the 6 byte signature and two 16 bit sizes. The top bit of 0xF0 announces a
  // global table, and the low three bits, here 0, give its size as 2^(0+1).
  EXPECT_EQ(one[10], 0xF0);  // global table of 2^1 entries
  // The code size byte comes after 13 header bytes, 2 * 3 table bytes and a 10 byte image
  // descriptor.
  EXPECT_EQ(one[13 + 6 + 10], 2);
  const test::TGifRead r = test::ReadGifWithGiflib(one);
  ASSERT_TRUE(r.Ok) << r.Error;
  // Palette colours keep only 5 bits per channel, so 200, 100, 50 become 25, 12, 6 and are
  // expanded again. Dithering must not add a second colour.
  EXPECT_EQ(r.Palette, (Bytes{GifExpand5(200 >> 3), GifExpand5(100 >> 3), GifExpand5(50 >> 3), 0, 0, 0}));

  // Fewer colours than the limit: exactly one entry per colour, each the colour's 5-bit expansion.
  TExportBitmap few;
  InitExportBitmap(few, 12, 10, 8);
  // 5 bit channel values. The picture is filled with their expansions, so quantising loses
  // nothing.
  const int keys[5][3] = {{0, 0, 0}, {31, 0, 0}, {0, 31, 0}, {0, 0, 31}, {16, 8, 4}};
  for (int i = 0; i < 120; ++i)
    for (int c = 0; c < 3; ++c) few.Pixels[3 * i + c] = static_cast<std::uint8_t>(GifExpand5(keys[i % 5][c]));
  Bytes palette, indices;
  int count = 0;
  MakePalette(few, 256, palette, count);
  EXPECT_EQ(count, 5);
  // Sets, because the order of the palette entries is not part of what is checked.
  std::set<std::vector<int>> got, want;
  for (int i = 0; i < count; ++i) got.insert({palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
  for (const auto& k : keys) want.insert({GifExpand5(k[0]), GifExpand5(k[1]), GifExpand5(k[2])});
  EXPECT_EQ(got, want);
  // Since each colour has its own exact entry, mapping without dither must reproduce every pixel.
  QuantizeToPalette(few, 256, gdNone, palette, count, indices);
  for (int i = 0; i < 120; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(palette[3 * indices[i] + c], few.Pixels[3 * i + c]) << i;

  // Limits: 300 colours act as 256, 1 as 2.
  const TExportBitmap picture = test::GradientPicture(80, 60, 8, 9);
  EXPECT_EQ(Gif(picture, 300, gdNone), Gif(picture, 256, gdNone));
  EXPECT_EQ(Gif(picture, 1, gdNone), Gif(picture, 2, gdNone));
  MakePalette(picture, 2, palette, count);
  EXPECT_EQ(count, 2);
}

// Diffusion keeps a region's mean where plain mapping cannot; rows are independent of the row
// before only through the diffused error, and the same picture always gives the same file.
TEST(GifWriter, FloydSteinbergKeepsTheMean) {
  // A grey ramp from 0 to 255 across the columns, the same in all 16 rows, so a column's number is
  // also its grey value.
  TExportBitmap ramp;
  InitExportBitmap(ramp, 256, 16, 8);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c) ramp.Row(y)[3 * x + c] = static_cast<std::uint8_t>(x);
  for (const TGifDither dither : {gdNone, gdFloydSteinberg}) {
    Bytes palette, indices;
    int count = 0;
    QuantizeToPalette(ramp, 2, dither, palette, count, indices);
    ASSERT_EQ(count, 2);
    // Mean of the 32-column bands between the two palette greys against the ramp's.
    double worst = 0;
    // Bands 2 to 5 cover columns 64 to 191. The ends of the ramp are left out, since greys beyond
    // the two palette entries cannot be mixed from them.
    for (int band = 2; band < 6; ++band) {
      double sum = 0, want = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = band * 32; x < band * 32 + 32; ++x) {
          sum += palette[3 * indices[static_cast<std::size_t>(y) * 256 + x]];
          want += x;
        }
      // Turns the two sums into a difference of means over the band's 16 * 32 = 512 pixels. Band
      // 2, for example, should average 79.5, while plain mapping can only offer the palette's
      // greys.
      worst = std::max(worst, std::abs(sum - want) / (16 * 32));
    }
    if (dither == gdFloydSteinberg)
      EXPECT_LT(worst, 3.0);
    else
      EXPECT_GT(worst, 10.0);
  }
  EXPECT_EQ(Gif(ramp, 4, gdFloydSteinberg), Gif(ramp, 4, gdFloydSteinberg));
}

TEST(GifWriter, AnimationBlocks) {
  const TExportBitmap a = test::GradientPicture(30, 20, 8, 1), b = test::GradientPicture(30, 20, 8, 2);
  for (const bool loop : {true, false}) {
    TMemorySink sink;
    TGifAnimationWriter w(sink, 30, 20, loop);
    // Milliseconds, stored as hundredths of a second. 25 and 35 lie halfway and go to the even
    // neighbour, 2 and 4. 1000000 would be 100000 and is capped at 65535, the most a 16 bit field
    // holds, and 0 is raised to 2.
    const int delays[] = {20, 25, 35, 1000000, 0};
    for (int i = 0; i < 5; ++i) w.AddFrame(i % 2 ? b : a, 64, gdFloydSteinberg, delays[i]);
    w.Finish();
    const std::uint64_t size = sink.Size();
    w.Finish();  // once only
    EXPECT_EQ(sink.Size(), size);
    try {
      w.AddFrame(a, 64, gdNone, 100);
      ADD_FAILURE() << "a frame after the trailer";
    } catch (const EOrvidError& e) {
      EXPECT_STREQ(e.what(), "GIF: the file is already finished");
    }
    // The frame refused after Finish is not counted.
    EXPECT_EQ(w.Frames(), 5);
    const Bytes file = sink.Take();
    // The top bit is clear, so each frame has to bring its own table, as checked below.
    EXPECT_EQ(file[10], 0x70);  // no global table
    EXPECT_EQ(file.back(), 0x3B);
    const test::TGifRead r = test::ReadGifWithGiflib(file);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_TRUE(r.Palette.empty());
    EXPECT_EQ(r.Loops, loop);
    if (loop) {
      // A loop count of 0 means repeat without end.
      EXPECT_EQ(r.LoopCount, 0);
    }
    ASSERT_EQ(r.Frames.size(), 5u);
    const int want[] = {2, 2, 4, 65535, 2};
    for (int i = 0; i < 5; ++i) {
      const test::TGifFrameRead& f = r.Frames[static_cast<std::size_t>(i)];
      EXPECT_EQ(f.DelayCs, want[i]) << i;
      EXPECT_EQ(f.Disposal, 1) << i;  // leave the frame in place
      EXPECT_EQ(f.Transparent, -1) << i;
      EXPECT_FALSE(f.Palette.empty()) << i;
      Bytes palette, indices;
      int count = 0;
      // Each frame must equal the picture quantised by itself, so no palette or diffused error may
      // carry over from the frame before.
      QuantizeToPalette(i % 2 ? b : a, 64, gdFloydSteinberg, palette, count, indices);
      EXPECT_EQ(f.Indices, indices) << i;
    }
  }
}

TEST(GifWriter, Refusals) {
  test::ExpectNoPictureRefused([](const TExportBitmap& p, TByteSink& s) { EncodeGif(p, 256, gdNone, s); },
                               "GIF: needs an 8 bit picture");
  TExportBitmap wide;
  // One more than 65535, the largest size a 16 bit GIF field can hold. A height of 1 keeps the
  // picture small in memory.
  InitExportBitmap(wide, 65536, 1, 8);
  TMemorySink sink;
  try {
    EncodeGif(wide, 256, gdNone, sink);
    ADD_FAILURE() << "accepted";
  } catch (const EOrvidError& e) {
    EXPECT_STREQ(e.what(), "GIF: the picture is too large for the format");
  }
  // The size has to be checked before the header goes out, or the caller would be left with the
  // start of a broken file.
  EXPECT_EQ(sink.Size(), 0u);
  for (const auto& size : {std::pair{0, 5}, std::pair{5, 0}, std::pair{65536, 5}, std::pair{5, 65536}}) {
    TMemorySink s;
    try {
      TGifAnimationWriter w(s, size.first, size.second, true);
      ADD_FAILURE() << size.first << "x" << size.second;
    } catch (const EOrvidError& e) {
      EXPECT_STREQ(e.what(), "GIF: the picture is too large for the format");
    }
    EXPECT_EQ(s.Size(), 0u);
  }
  TMemorySink s;
  TGifAnimationWriter w(s, 10, 10, false);
  // The constructor already writes the header, so the refused frame is measured against this size
  // and not against zero.
  const std::uint64_t header = s.Size();
  try {
    w.AddFrame(Flat(10, 11, 1, 2, 3), 16, gdNone, 100);
    ADD_FAILURE() << "accepted";
  } catch (const EOrvidError& e) {
    EXPECT_STREQ(e.what(), "GIF: every frame must have the size of the animation");
  }
  EXPECT_EQ(s.Size(), header);
}

}  // namespace
}  // namespace orvid
