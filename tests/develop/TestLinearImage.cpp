/*
 * Checks the 16-bit linear image, its halving and the pyramid of halvings built on it. Images hold
 * three words a pixel, own their memory or borrow it along with an owner, and remember a native
 * size that halving leaves alone. ShrinkByTwo is compared with a plain reference for different
 * sizes and thread counts, and its row step on each CPU target that ForEachCpuTarget visits.
 * TLinearPyramid then has to pick the right level for a zoom, keep the levels it has made and
 * predict their bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UParallel.h"
#include "develop/ULinearImage.h"

namespace orvid {
namespace {

// A native side of 0 stands for the image's own side. The seed is fixed by the caller, so a
// failing picture can be made again.
std::shared_ptr<TLinearImage> RandomImage(int w, int h, unsigned seed, int nativeW = 0, int nativeH = 0) {
  auto img = TLinearImage::Create(w, h, nativeW ? nativeW : w, nativeH ? nativeH : h);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(0, 65535);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(w) * h * 3; ++i)
    img->Pixels()[i] = static_cast<std::uint16_t>(dist(rng));
  return img;
}

// Rows follow each other without padding, three words a pixel. The index is widened to 64 bits
// before the multiplication, so large images do not overflow it.
std::uint16_t Word(const TLinearImage& img, int x, int y, int c) {
  return img.Pixels()[(static_cast<std::int64_t>(y) * img.Width() + x) * 3 + c];
}

// The halving written out pixel by pixel, straight from its definition.
std::uint16_t ReferenceHalf(const TLinearImage& s, int x, int y, int c) {
  // The second row and column are held at the last one, so an odd edge is averaged with itself: at
  // height 3, output row 1 reads source row 2 twice.
  const int r0 = 2 * y, r1 = std::min(2 * y + 1, s.Height() - 1);
  const int c0 = 2 * x, c1 = std::min(2 * x + 1, s.Width() - 1);
  // Four words of 65535 add up to far more than 16 bits hold, so the sum is made in 32. Adding 2
  // before the shift rounds to nearest, with halves going up.
  const std::uint32_t sum = std::uint32_t(Word(s, c0, r0, c)) + Word(s, c1, r0, c) + Word(s, c0, r1, c) +
                            Word(s, c1, r1, c) + 2;
  return static_cast<std::uint16_t>(sum >> 2);
}

TEST(LinearImage, SizesScaleAndLayout) {
  auto img = TLinearImage::Create(3000, 2, 6000, 4000);
  EXPECT_EQ(img->Bytes(), 3000 * 2 * 6);
  // The scale is taken from the widths: 3000 / 6000. The heights, 2 and 4000, would give a very
  // different number.
  EXPECT_DOUBLE_EQ(img->Scale(), 0.5);
  EXPECT_TRUE(img->OwnsMemory());
  // One row is 3000 * 3 = 9000 words.
  EXPECT_EQ(img->Row(1), img->Pixels() + 9000);
  // Native sizes that are zero or negative give no ratio, so the scale falls back to 1.
  EXPECT_DOUBLE_EQ(TLinearImage::Create(10, 10, 0, 0)->Scale(), 1.0);
  EXPECT_DOUBLE_EQ(TLinearImage::Create(10, 10, -5, 3)->Scale(), 1.0);
  EXPECT_EQ(TLinearImage::Create(0, 0, 0, 0)->Bytes(), 0);
}

TEST(LinearImage, RefusesImpossibleSizes) {
  EXPECT_THROW(TLinearImage::Create(-1, 10, 10, 10), std::invalid_argument);
  EXPECT_THROW(TLinearImage::Create(10, -1, 10, 10), std::invalid_argument);
  // One word is enough for these calls: they are refused, or asked for their byte count alone
  // without touching a pixel.
  std::uint16_t word = 0;
  EXPECT_THROW(TLinearImage::CreateExternal(-2, 2, 2, 2, &word, nullptr), std::invalid_argument);
  EXPECT_THROW(TLinearImage::CreateExternal(2, 2, 2, 2, nullptr, nullptr), std::invalid_argument);
  // The byte count of the largest sizes does not fit 64 bits.
  EXPECT_THROW(TLinearImage::Create(2147483647, 2147483647, 1, 1), std::bad_alloc);
  // The 64-bit product is far larger than 32-bit sizes suggest; it must not wrap.
  EXPECT_EQ(TLinearImage::CreateExternal(100000, 100000, 1, 1, &word, nullptr)->Bytes(), 60000000000LL);
}

TEST(LinearImage, ExternalBufferLivesWithItsOwner) {
  // The destructor reports through the flag, which shows exactly when the image lets go of the
  // memory it borrowed.
  struct TBuffer {
    std::vector<std::uint16_t> words;
    bool* freed;
    ~TBuffer() { *freed = true; }
  };
  bool freed = false;
  auto buffer = std::make_unique<TBuffer>(TBuffer{std::vector<std::uint16_t>(2 * 2 * 3, 7), &freed});
  freed = false;  // the temporary above was destroyed too
  // The address is taken before the buffer is moved into the owner. It stays valid, since moving
  // the unique_ptr does not move the words.
  std::uint16_t* words = buffer->words.data();
  ILinearImage img = TLinearImage::CreateExternal(2, 2, 4, 4, words, MakeImageOwner(std::move(buffer)));
  EXPECT_FALSE(img->OwnsMemory());
  EXPECT_EQ(img->Pixels(), words);
  // A second handle to the same image keeps the owner alive, so the words may go when the last
  // handle does and not before.
  ILinearImage copy = img;
  img.reset();
  EXPECT_FALSE(freed);
  // Index 11 is the last of the 2 * 2 * 3 words.
  EXPECT_EQ(copy->Pixels()[11], 7);
  copy.reset();
  EXPECT_TRUE(freed);
}

TEST(LinearImage, ShrinkAveragesBlocksAndOddEdges) {
  // 5 x 3: the last column and the last row are averaged with themselves.
  auto src = TLinearImage::Create(5, 3, 50, 30);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c)
        src->Pixels()[(y * 5 + x) * 3 + c] = static_cast<std::uint16_t>(1000 * y + 100 * x + c);
  ILinearImage half = ShrinkByTwo(src);
  ASSERT_EQ(half->Width(), 3);
  ASSERT_EQ(half->Height(), 2);
  // Halving keeps the native size, so the scale of the result still relates it to the full
  // picture.
  EXPECT_EQ(half->NativeWidth(), 50);
  EXPECT_EQ(half->NativeHeight(), 30);
  EXPECT_EQ(Word(*half, 0, 0, 0), (0 + 100 + 1000 + 1100 + 2) / 4);
  EXPECT_EQ(Word(*half, 2, 0, 1), (401 + 401 + 1401 + 1401 + 2) / 4);  // column 4 with itself
  EXPECT_EQ(Word(*half, 1, 1, 2), (2202 + 2302 + 2202 + 2302 + 2) / 4);  // row 2 with itself
  // The corner pixel has neither a right nor a lower neighbour, so it is four times the word 2000
  // + 400.
  EXPECT_EQ(Word(*half, 2, 1, 0), 2400);

  struct TCase {
    std::uint16_t a, b, c, d, expected;
  };
  // The cases sit around the rounding limit: a sum of 1 gives 3 >> 2 = 0, a sum of 2 gives 4 >> 2
  // = 1, and 1 + 2 + 3 + 4 gives 12 >> 2 = 3.
  const TCase cases[] = {{0, 0, 0, 1, 0}, {0, 0, 1, 1, 1}, {0, 1, 1, 1, 1}, {65535, 65535, 65535, 65535, 65535},
                         {65535, 65535, 65535, 65534, 65535}, {1, 2, 3, 4, 3}};
  for (const TCase& t : cases) {
    auto block = TLinearImage::Create(2, 2, 2, 2);
    const std::uint16_t v[4] = {t.a, t.b, t.c, t.d};
    for (int p = 0; p < 4; ++p)
      for (int c = 0; c < 3; ++c) block->Pixels()[p * 3 + c] = v[p];
    ILinearImage one = ShrinkByTwo(block);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(one->Pixels()[c], t.expected) << t.a << " " << t.b << " " << t.c << " " << t.d;
  }

  auto single = TLinearImage::Create(1, 1, 1, 1);
  single->Pixels()[0] = 1;
  single->Pixels()[1] = 65535;
  single->Pixels()[2] = 12345;
  // A single pixel halves to itself, so halving never reaches size 0 from a real image, and a loop
  // that halves needs a stop of its own.
  ILinearImage same = ShrinkByTwo(single);
  ASSERT_EQ(same->Width(), 1);
  ASSERT_EQ(same->Height(), 1);
  EXPECT_EQ(same->Pixels()[0], 1);
  EXPECT_EQ(same->Pixels()[1], 65535);
  EXPECT_EQ(same->Pixels()[2], 12345);

  // An empty side stays 0, while the other is rounded up from 7 / 2 to 4.
  EXPECT_EQ(ShrinkByTwo(TLinearImage::Create(0, 7, 0, 0))->Height(), 4);
  EXPECT_THROW(ShrinkByTwo(nullptr), std::invalid_argument);
}

// Every target's vector steps against the formula a word at a time, over widths that leave each
// number of pixels to the column loop, odd ones included, and words at both ends of their range.
TEST(LinearImage, ShrinkRowIsTheSameAtEveryTarget) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(0, 65535);
  constexpr int kWidest = 261;
  std::vector<std::uint16_t> row0(3 * kWidest), row1(3 * kWidest);
  for (std::size_t i = 0; i < row0.size(); ++i) {
    // Every seventh word here and every fifth in the other row is at the maximum, so a vector step
    // that adds in 16 bits would overflow and differ.
    row0[i] = static_cast<std::uint16_t>(i % 7 == 0 ? 65535 : dist(rng));
    row1[i] = static_cast<std::uint16_t>(i % 5 == 0 ? 65535 : dist(rng));
  }
  ForEachCpuTarget([&](const char* target) {
    // Takes each width from 1 to 70, then goes on in steps of 19 to reach longer rows without
    // testing them all.
    for (int width = 1; width <= kWidest; width += width < 70 ? 1 : 19) {
      const int half = HalfSide(width);
      // One word past the row, which no step may write.
      std::vector<std::uint16_t> got(3 * half + 1, 0xBEEF);
      ShrinkRowByTwo(row0.data(), row1.data(), width, got.data());
      for (int x = 0; x < half; ++x)
        for (int c = 0; c < 3; ++c) {
          const int l = 3 * 2 * x + c;
          // At an odd width the last pixel has no right neighbour and counts twice: for width 5
          // and x = 2, both l and r are 12 + c.
          const int r = 2 * x + 1 < width ? l + 3 : l;
          const std::uint32_t sum = std::uint32_t{row0[l]} + row0[r] + row1[l] + row1[r] + 2u;
          ASSERT_EQ(got[3 * x + c], sum >> 2) << target << " width " << width << " pixel " << x << " channel " << c;
        }
      ASSERT_EQ(got.back(), 0xBEEF) << target << " width " << width;
    }
  });
}

TEST(LinearImage, HalvedUntilItsLongSideFits) {
  struct TCase {
    int W, H, Side, ExpectW, ExpectH;
  };
  // Sides are rounded up at each halving: 5000 x 30 goes through 2500 x 15 and 1250 x 8 to 625 x
  // 4, since 1250 is still over 1200. The height counts as well, as 8 x 2402 shows.
  const TCase cases[] = {{4800, 8, 1200, 1200, 2}, {5000, 30, 1200, 625, 4}, {2400, 16, 1200, 1200, 8},
                         {1200, 900, 1200, 1200, 900}, {8, 2402, 1200, 2, 601}, {3, 1, 1, 1, 1}};
  for (const TCase& c : cases) {
    const ILinearImage image = TLinearImage::Create(c.W, c.H, c.W, c.H);
    const ILinearImage fitted = HalvedToFit(image, c.Side);
    EXPECT_EQ(fitted->Width(), c.ExpectW) << c.W << "x" << c.H;
    EXPECT_EQ(fitted->Height(), c.ExpectH) << c.W << "x" << c.H;
    EXPECT_EQ(fitted->NativeWidth(), c.W) << "the native size stays";
    if (c.W <= c.Side && c.H <= c.Side) {
      EXPECT_EQ(fitted, image) << "passed unchanged";
    }
  }
  // A null image passes through as null, but a side of 0 could not be reached by halving and is
  // refused.
  EXPECT_EQ(HalvedToFit(nullptr, 1200), nullptr);
  EXPECT_THROW(HalvedToFit(TLinearImage::Create(4, 4, 4, 4), 0), std::invalid_argument);
}

TEST(LinearImage, ShrinkMatchesReferenceForAnyThreadCount) {
  // Besides even and odd sizes, the list has one image a single column wide and one a single row
  // high.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{37, 29}, {64, 48}, {1, 9}, {9, 1}, {258, 131}}) {
    ILinearImage src = RandomImage(w, h, static_cast<unsigned>(w * 1000 + h));
    ILinearImage many = ShrinkByTwo(src);
    ILinearImage one;
    {
      // The limit lasts as long as this scope, so the halving before it runs without the limit.
      TParallelLimit limit(1);
      one = ShrinkByTwo(src);
    }
    // The sizes must agree first, because memcmp reads the same number of bytes from both images.
    ASSERT_EQ(many->Bytes(), one->Bytes());
    EXPECT_EQ(0, std::memcmp(many->Pixels(), one->Pixels(), static_cast<std::size_t>(many->Bytes())));
    for (int y = 0; y < many->Height(); ++y)
      for (int x = 0; x < many->Width(); ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(Word(*many, x, y, c), ReferenceHalf(*src, x, y, c)) << w << "x" << h << " at " << x << "," << y;
  }
}

TEST(LinearImage, ReusedBuffersGiveTheSameHalvings) {
  // Halves of 2.25 MB: the second one is made in the buffer the first one left.
  ILinearImage first = RandomImage(1500, 1000, 11);
  ILinearImage second = RandomImage(1500, 1000, 12);
  ILinearImage half = ShrinkByTwo(first);
  // Kept for comparing addresses; it is not read through after the image is gone.
  const std::uint16_t* oldBuffer = half->Pixels();
  EXPECT_TRUE(half->OwnsMemory());
  // The first half has to be released before the second is made, otherwise its buffer is still in
  // use and cannot be handed out again.
  half.reset();
  half = ShrinkByTwo(second);
  EXPECT_EQ(half->Pixels(), oldBuffer);
  EXPECT_TRUE(half->OwnsMemory());
  // Every word is compared, so anything left over from the first picture would be found.
  for (int y = 0; y < half->Height(); ++y)
    for (int x = 0; x < half->Width(); ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(Word(*half, x, y, c), ReferenceHalf(*second, x, y, c)) << x << "," << y;
}

TEST(LinearPyramid, PicksTheSmallestLevelStillAtLeastTheZoom) {
  struct TCase {
    double zoom;
    int width, height;
  };
  // A level's scale may equal the zoom but not fall below it: 0.25 takes 100 x 75, while 0.26
  // needs 200 x 150. Zooms above 1 get the base.
  const TCase cases[] = {{1.0, 400, 300}, {0.6, 400, 300}, {0.5, 200, 150}, {0.2, 100, 75},
                         {0.26, 200, 150}, {0.25, 100, 75}, {2.0, 400, 300}};
  ILinearImage base = RandomImage(400, 300, 1);
  TLinearPyramid pyramid(base);
  EXPECT_EQ(pyramid.Base(), base);
  for (const TCase& t : cases) {
    ILinearImage level = pyramid.PickLevel(t.zoom);
    EXPECT_EQ(level->Width(), t.width) << t.zoom;
    EXPECT_EQ(level->Height(), t.height) << t.zoom;
    EXPECT_EQ(level->NativeWidth(), 400);
  }
  // The base counts as a level, next to 200 x 150 and 100 x 75. The picks that follow must return
  // these same objects and add none.
  EXPECT_EQ(pyramid.LevelCount(), 3);
  ILinearImage again = pyramid.PickLevel(0.5);
  EXPECT_EQ(again, pyramid.PickLevel(0.3));
  EXPECT_EQ(pyramid.LevelCount(), 3);
  EXPECT_EQ(pyramid.PickLevel(1.0), base);
}

TEST(LinearPyramid, StopsAtSixteenPixels) {
  // The shorter side decides: at 16 it is not halved any more, although the other side is 100.
  TLinearPyramid small(RandomImage(16, 100, 2));
  EXPECT_EQ(small.PickLevel(0.001)->Width(), 16);
  EXPECT_EQ(small.LevelCount(), 1);

  TLinearPyramid thin(RandomImage(40, 30, 3));
  // No level is as small as a zoom of 0, so the size limit alone ends the halving. A side of 30 is
  // still above 16 and may be halved to 15, and there it stops.
  ILinearImage level = thin.PickLevel(0.0);
  EXPECT_EQ(level->Width(), 20);
  EXPECT_EQ(level->Height(), 15);
  EXPECT_EQ(thin.LevelCount(), 2);

  // A zoom that is not a number never halves.
  TLinearPyramid any(RandomImage(64, 64, 4));
  EXPECT_EQ(any.PickLevel(std::numeric_limits<double>::quiet_NaN())->Width(), 64);
  EXPECT_THROW(TLinearPyramid(nullptr), std::invalid_argument);
}

// What a zoom's halvings take, as an export counts them before it renders: the bytes of the levels
// the pyramid makes for it and keeps beside the base.
TEST(LinearPyramid, TheHalvingsOfAZoomTakeTheirBytes) {
  struct TCase {
    int width, height;
    double zoom;
  };
  // The odd size checks the rounding up: 401 x 301 becomes 201 x 151 and then 101 x 76, whose
  // scale of about 0.25 is still enough for 0.24.
  const TCase cases[] = {{400, 300, 0.2},  {401, 301, 0.24}, {400, 300, 1.0}, {400, 300, 2.0},
                         {16, 100, 0.001}, {40, 30, 0.0},   {64, 64, std::numeric_limits<double>::quiet_NaN()}};
  for (const TCase& c : cases) {
    TLinearPyramid pyramid(RandomImage(c.width, c.height, 5));
    // Makes the levels first; the picks in the loop below ask for scales that already exist, so
    // the level count does not grow while it runs.
    pyramid.PickLevel(c.zoom);
    std::uint64_t made = 0;
    // Level i is the one picked for a zoom of its own nominal scale.
    for (int i = 1; i < pyramid.LevelCount(); ++i) {
      const ILinearImage level = pyramid.PickLevel(std::ldexp(1.0, -i));
      made += TLinearImage::BufferBytes(level->Width(), level->Height());
    }
    EXPECT_EQ(TLinearPyramid::HalvingBytes(c.width, c.height, 1.0, c.zoom), made)
        << c.width << " x " << c.height << " at " << c.zoom;
  }
  // The base's own scale counts: a base at half the native size is halved once less.
  EXPECT_EQ(TLinearPyramid::HalvingBytes(200, 150, 0.5, 0.2), TLinearImage::BufferBytes(100, 75));
}

}  // namespace
}  // namespace orvid
