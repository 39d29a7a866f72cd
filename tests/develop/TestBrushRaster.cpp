#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "develop/UMaskBrush.h"
#include "fixtures/Names.h"
#include "BrushStrokes.h"

namespace orvid {
namespace {

using test::Stroke;

float At(const TBrushMap& m, int x, int y) { return m.Data[static_cast<std::size_t>(y) * m.W + x]; }

// A few strokes of every tip on a non-square photo, one of them erasing, some points outside.
std::vector<TBrushStroke> Painting() {
  return {
      Stroke(TBrushShape::bsCircle, 0.05, 0.5, false, {0.1, 0.1, 0.5, 0.2, 0.5, 0.2, 0.9, 0.6}),
      Stroke(TBrushShape::bsSquare, 0.02, 0.0, false, {0.2, 0.8, 0.25, 0.7, -3.0, 0.5}),
      Stroke(TBrushShape::bsCircle, 0.03, 0.3, true, {0.3, 0.1, 0.6, 0.4}),
      Stroke(TBrushShape::bsTriangle, 0.04, 0.6, false,
             {0.7, 0.9, 0.72, 0.85, 0.75, 0.8, 0.75, 0.8, 0.8, 0.7, 0.85, 0.72, 1.2, 0.75, 0.9, 0.3}),
  };
}

// Every state the painting passes through while the user paints it point by point.
std::vector<std::vector<TBrushStroke>> PaintingSteps(const std::vector<TBrushStroke>& all) {
  std::vector<std::vector<TBrushStroke>> steps;
  for (std::size_t s = 0; s < all.size(); ++s) {
    for (std::size_t n = 2; n <= all[s].Points.size(); n += 2) {
      std::vector<TBrushStroke> state(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(s));
      TBrushStroke growing = all[s];
      growing.Points.resize(n);
      state.push_back(growing);
      steps.push_back(state);
    }
  }
  return steps;
}

TEST(BrushRaster, MapSize) {
  struct TCase {
    double sw, sh;
    int w, h;
  } cases[] = {{6000, 4000, 1280, 854}, {4000, 6000, 854, 1280}, {800, 600, 800, 600},
               {1280, 1280, 1280, 1280}, {0.4, 0.4, 1, 1},       {0, -5, 1, 1}};
  for (const TCase& c : cases) {
    std::int32_t w = 0, h = 0;
    BrushMapSize(c.sw, c.sh, w, h);
    EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh;
    EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh;
    for (const char* key : {"", "m1.0"}) {
      const TBrushMap m = BrushMapFor({}, c.sw, c.sh, key);
      EXPECT_EQ(m.W, c.w);
      EXPECT_EQ(m.H, c.h);
      ASSERT_EQ(m.Data.size(), static_cast<std::size_t>(c.w) * c.h);
      for (float v : m.Data) ASSERT_EQ(v, 0.0f);
    }
  }
}

TEST(BrushRaster, TipsAndStamps) {
  // 100 x 100 map: a radius of 0.1 is 10 map pixels; the centre lies on a pixel corner.
  const double r = 10;
  const auto one = BrushMapFor({{Stroke(TBrushShape::bsCircle, 0.1, 0, false, {0.5, 0.5})}}, 100, 100, "");
  const auto two = BrushMapFor({{Stroke(TBrushShape::bsCircle, 0.1, 0, false, {0.5, 0.5, 0.5, 0.5})}}, 100, 100, "");
  EXPECT_EQ(one.Data, two.Data) << "a repeated point adds no stamp";
  int covered = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const double d = std::hypot(x + 0.5 - 50, y + 0.5 - 50) / r;
      if (d <= 0.998) {
        ASSERT_EQ(At(one, x, y), 1.0f) << x << "," << y;
      }
      if (d >= 1) {
        ASSERT_EQ(At(one, x, y), 0.0f) << x << "," << y;
      }
      covered += At(one, x, y) > 0;
    }
  EXPECT_GT(covered, 300);

  const auto square = BrushMapFor({{Stroke(TBrushShape::bsSquare, 0.1, 0, false, {0.5, 0.5})}}, 100, 100, "");
  const auto triangle = BrushMapFor({{Stroke(TBrushShape::bsTriangle, 0.1, 0, false, {0.5, 0.5})}}, 100, 100, "");
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const double dx = x + 0.5 - 50, dy = y + 0.5 - 50;
      const bool inside = std::fabs(dx) < r && std::fabs(dy) < r;
      ASSERT_EQ(At(square, x, y), inside ? 1.0f : 0.0f) << x << "," << y;
      if (dy > r / 2) {
        ASSERT_EQ(At(triangle, x, y), 0.0f) << "below the base " << x << "," << y;
      }
      if (dy < -r) {
        ASSERT_EQ(At(triangle, x, y), 0.0f) << "above the apex " << x << "," << y;
      }
    }
  EXPECT_EQ(At(triangle, 50, 50), 1.0f);
  EXPECT_GT(At(triangle, 50, 41), 0.0f);
  EXPECT_EQ(At(triangle, 50, 40), 0.0f) << "the apex is r above the centre";
  EXPECT_GT(At(triangle, 50, 52), 0.0f);

  // A radius below half a map pixel is drawn with half a map pixel.
  const auto tiny = BrushMapFor({{Stroke(TBrushShape::bsCircle, 0.0001, 0, false, {0.505, 0.505})}}, 100, 100, "");
  const auto half = BrushMapFor({{Stroke(TBrushShape::bsCircle, 0.005, 0, false, {0.505, 0.505})}}, 100, 100, "");
  EXPECT_EQ(tiny.Data, half.Data);
  EXPECT_EQ(At(tiny, 50, 50), 1.0f);
  EXPECT_EQ(At(tiny, 51, 50), 0.0f);
}

TEST(BrushRaster, EraseScalesCoverage) {
  const TBrushStroke soft = Stroke(TBrushShape::bsCircle, 0.2, 0.7, false, {0.5, 0.5});
  TBrushStroke eraser = soft;
  eraser.Erase = true;
  const TBrushStroke fill = Stroke(TBrushShape::bsSquare, 1.0, 0, false, {0.5, 0.5});

  const auto erasedNothing = BrushMapFor({{eraser}}, 64, 48, "");
  for (float v : erasedNothing.Data) ASSERT_EQ(v, 0.0f);
  const auto g = BrushMapFor({{soft}}, 64, 48, "");
  const auto erased = BrushMapFor({{fill, eraser}}, 64, 48, "");
  const auto full = BrushMapFor({{fill}}, 64, 48, "");
  for (float v : full.Data) ASSERT_EQ(v, 1.0f);
  bool partly = false;
  for (std::size_t i = 0; i < g.Data.size(); ++i) {
    ASSERT_NEAR(erased.Data[i], 1.0f - g.Data[i], 1e-6);
    if (g.Data[i] == 1.0f) {
      ASSERT_EQ(erased.Data[i], 0.0f);
    }
    partly |= g.Data[i] > 0 && g.Data[i] < 1;
  }
  EXPECT_TRUE(partly);
}

TEST(BrushRaster, PaintingPointByPointEqualsPaintingWhole) {
  const auto all = Painting();
  for (const auto& [sw, sh] : {std::pair{640.0, 427.0}, std::pair{6000.0, 4000.0}}) {
    SCOPED_TRACE(sw);
    ClearBrushCache();
    for (const auto& state : PaintingSteps(all)) {
      const TBrushMap whole = BrushMapFor(state, sw, sh, "");
      const TBrushMap cached = BrushMapFor(state, sw, sh, "m1.0");
      ASSERT_EQ(cached.W, whole.W);
      ASSERT_EQ(cached.Data, whole.Data) << state.size() << " strokes, last " << state.back().Points.size();
    }
    // The finished painting asked again, and after an undo of the last stroke.
    EXPECT_EQ(BrushMapFor(all, sw, sh, "m1.0").Data, BrushMapFor(all, sw, sh, "").Data);
    const std::vector<TBrushStroke> undone(all.begin(), all.end() - 1);
    EXPECT_EQ(BrushMapFor(undone, sw, sh, "m1.0").Data, BrushMapFor(undone, sw, sh, "").Data);
    // A changed earlier stroke is not taken from the cache.
    auto moved = all;
    moved[0].Points[0] = 0.3;
    EXPECT_EQ(BrushMapFor(moved, sw, sh, "m1.0").Data, BrushMapFor(moved, sw, sh, "").Data);
  }
  // The same key at another image size.
  EXPECT_EQ(BrushMapFor(all, 300, 200, "m1.0").Data, BrushMapFor(all, 300, 200, "").Data);
}

TEST(BrushRaster, CallersOwnTheirMaps) {
  ClearBrushCache();
  const auto all = Painting();
  const TBrushMap expect = BrushMapFor(all, 320, 200, "");
  for (const std::vector<TBrushStroke>& strokes : {all, std::vector<TBrushStroke>{}}) {
    for (int round = 0; round < 2; ++round) {
      TBrushMap mine = BrushMapFor(strokes, 320, 200, "m5.0");
      std::fill(mine.Data.begin(), mine.Data.end(), 0.5f);
    }
    const TBrushMap again = BrushMapFor(strokes, 320, 200, "m5.0");
    if (strokes.empty()) {
      for (float v : again.Data) ASSERT_EQ(v, 0.0f);
    } else {
      EXPECT_EQ(again.Data, expect.Data);
    }
  }
}

TEST(BrushRaster, CacheHoldsAtMostNineEntries) {
  ClearBrushCache();
  const auto all = Painting();
  for (int i = 0; i < 10; ++i) {
    BrushMapFor(all, 320, 200, test::Numbered("m", i, ".0"));
    EXPECT_LE(BrushCacheCount(), 9u);
  }
  EXPECT_GE(BrushCacheCount(), 1u);
}

TEST(BrushRaster, ThreadsSharingAKeyEachGetTheirOwnStrokes) {
  ClearBrushCache();
  const auto a = Painting();
  auto b = Painting();
  for (auto& s : b)
    for (std::size_t i = 0; i < s.Points.size(); i += 2) s.Points[i] = 1 - s.Points[i];
  const auto stepsA = PaintingSteps(a);
  const auto stepsB = PaintingSteps(b);
  std::vector<TBrushMap> expectA, expectB;
  for (const auto& s : stepsA) expectA.push_back(BrushMapFor(s, 320, 200, ""));
  for (const auto& s : stepsB) expectB.push_back(BrushMapFor(s, 320, 200, ""));

  // Two photos painting under the same key, and two threads asking for the same raster.
  auto paint = [](const std::vector<std::vector<TBrushStroke>>* steps, const std::vector<TBrushMap>* expect,
                  int* failures) {
    for (int round = 0; round < 3; ++round)
      for (std::size_t i = 0; i < steps->size(); ++i)
        if (BrushMapFor((*steps)[i], 320, 200, "m1.0").Data != (*expect)[i].Data) ++*failures;
  };
  int failures[4] = {0, 0, 0, 0};
  std::thread t1(paint, &stepsA, &expectA, &failures[0]);
  std::thread t2(paint, &stepsB, &expectB, &failures[1]);
  std::thread t3(paint, &stepsA, &expectA, &failures[2]);
  std::thread t4(paint, &stepsA, &expectA, &failures[3]);
  t1.join();
  t2.join();
  t3.join();
  t4.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(BrushRaster, HostileStrokesAreCutAtTheWorkBound) {
  // Zig-zags across the photo and far beyond it with the smallest tip.
  std::vector<TBrushStroke> strokes;
  for (int s = 0; s < 4; ++s) {
    std::vector<double> p;
    for (int k = 0; k < 12; ++k) {
      p.push_back(k % 2 ? 1e6 : -0.5);
      p.push_back((k * 7 % 12) / 12.0);
    }
    strokes.push_back(Stroke(TBrushShape::bsCircle, 0.0005, 0.5, s == 2, p));
  }
  std::int64_t big = std::int64_t(1) << 40;
  const TBrushMap first = BrushMapFor({&strokes[0], 1}, 640, 480, "", big);
  const std::int64_t perStroke = (std::int64_t(1) << 40) - big;
  ASSERT_GT(perStroke, 0);

  // The budget ends inside the second stroke: the first stays whole, the rest is cut.
  const std::int64_t bound = perStroke + perStroke / 2;
  std::int64_t budget = bound;
  const TBrushMap cut = BrushMapFor(strokes, 640, 480, "", budget);
  EXPECT_EQ(budget, 0);
  std::vector<TBrushStroke> prefix = {strokes[0], strokes[1]};
  std::int64_t unbounded = std::int64_t(1) << 40;
  EXPECT_NE(cut.Data, first.Data);
  EXPECT_NE(cut.Data, BrushMapFor(prefix, 640, 480, "", unbounded).Data);

  // Painting point by point is cut at the same place as the finished strokes.
  ClearBrushCache();
  for (const auto& state : PaintingSteps(strokes)) {
    std::int64_t b1 = bound, b2 = bound;
    ASSERT_EQ(BrushMapFor(state, 640, 480, "m2.0", b1).Data, BrushMapFor(state, 640, 480, "", b2).Data);
    ASSERT_EQ(b1, b2);
  }
  std::int64_t b3 = bound;
  EXPECT_EQ(BrushMapFor(strokes, 640, 480, "m2.0", b3).Data, cut.Data);
}

// Strokes across the photo as the brush tool paints them slowly (a point every 0.15 of the tip's
// radius), `widths` photo-widths in all, back and forth over the upper part of the picture.
std::vector<TBrushStroke> PaintedAcross(double radius, int widths) {
  std::vector<TBrushStroke> strokes;
  const double spacing = 0.15 * radius;
  for (int w = 0; w < widths; ++w) {
    std::vector<double> p;
    const double y = 0.05 + 0.3 * (w % 7) / 6.0;
    for (double x = 0; x <= 1 + 1e-9; x += spacing) {
      p.push_back(w % 2 ? 1 - x : x);
      p.push_back(y);
    }
    strokes.push_back(Stroke(TBrushShape::bsCircle, radius, 0.5, false, p));
  }
  return strokes;
}

// The bound leaves room for a whole sky painted with the largest tip (40 % of the photo's width
// across, a radius of 0.2), gone over a hundred times, and for far more with the default tip.
TEST(BrushRaster, TheWorkBoundHoldsASkyPaintedWithTheLargestTip) {
  EXPECT_GE(BrushWorkLeft(PaintedAcross(0.2, 100), 6000, 4000, BrushWorkBound(6000, 4000)), 0);
  EXPECT_GE(BrushWorkLeft(PaintedAcross(0.03, 600), 6000, 4000, BrushWorkBound(6000, 4000)), 0);
  // What passes it is found before drawing, as the drawing would cut it.
  const std::vector<TBrushStroke> tooMuch = PaintedAcross(0.2, 150);
  EXPECT_EQ(BrushWorkLeft(tooMuch, 6000, 4000, BrushWorkBound(6000, 4000)), -1);
  std::int64_t taken = BrushWorkBound(6000, 4000);
  std::size_t whole = 0;
  while (TakeBrushWork(tooMuch[whole], 0, 6000, 4000, taken)) ++whole;
  EXPECT_GT(whole, 100u);
  EXPECT_LT(whole, 150u);
  const std::int64_t left = taken;
  EXPECT_FALSE(TakeBrushWork(tooMuch[whole], 0, 6000, 4000, taken));
  EXPECT_EQ(taken, left) << "a refused stroke takes nothing";
  std::vector<TBrushStroke> fitting(tooMuch.begin(), tooMuch.begin() + static_cast<std::ptrdiff_t>(whole));
  EXPECT_EQ(BrushWorkLeft(fitting, 6000, 4000, BrushWorkBound(6000, 4000)), left);
  // Continuing a stroke counts only its new segments.
  std::int64_t all = BrushWorkBound(6000, 4000), part = BrushWorkBound(6000, 4000);
  ASSERT_TRUE(TakeBrushWork(tooMuch[0], 0, 6000, 4000, all));
  TBrushStroke first = tooMuch[0];
  first.Points.resize(20);
  ASSERT_TRUE(TakeBrushWork(first, 0, 6000, 4000, part));
  ASSERT_TRUE(TakeBrushWork(tooMuch[0], 10, 6000, 4000, part));
  EXPECT_EQ(part, all);

  // A mask's brush components share the bound.
  TMask mask = MakeMask(1, MakeBrushComponent(tooMuch[0], TMaskOp::moAdd));
  mask.Components[0].Strokes.assign(tooMuch.begin(), tooMuch.begin() + 70);
  EXPECT_GE(BrushWorkLeft(mask, 6000, 4000), 0);
  mask.Components.push_back(mask.Components[0]);
  EXPECT_EQ(BrushWorkLeft(mask, 6000, 4000), -1);
}

}  // namespace
}  // namespace orvid
