#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "develop/USpotHeal.h"

namespace orvid {
namespace {

// Each pixel's R, G, B from f(x, y) as fractions of full scale.
ILinearImage MakeImage(int w, int h, int nw, int nh, const std::function<std::array<double, 3>(int, int)>& f) {
  auto image = TLinearImage::Create(w, h, nw, nh);
  for (int y = 0; y < h; ++y) {
    std::uint16_t* row = image->Row(y);
    for (int x = 0; x < w; ++x) {
      const auto c = f(x, y);
      for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<std::uint16_t>(std::lround(c[k] * 65535));
    }
  }
  return image;
}

ILinearImage Grey(int w, int h, double v, int nw = -1, int nh = -1) {
  return MakeImage(w, h, nw < 0 ? w : nw, nh < 0 ? h : nh, [v](int, int) { return std::array<double, 3>{v, v, v}; });
}

TEST(SpotHeal, SampleLinearRgb) {
  // A 4 x 2 level of an 8 x 4 photo; red = column, green = row, blue = 1.
  const ILinearImage level = MakeImage(4, 2, 8, 4, [](int x, int y) {
    return std::array<double, 3>{x / 4.0, y / 2.0, 1};
  });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    double x, y, r, g;
  } cases[] = {
      {1, 1, 0, 0},         // the centre of the level's first pixel
      {2, 1, 0.125, 0},     // half-way to the next column
      {3, 3, 0.25, 0.5},    // the centre of pixel (1, 1)
      {-100, 1, 0, 0},      // clamped to the edge
      {100, 100, 0.75, 0.5},
      {nan, 1, 0, 0},       // not a number reads the edge, not garbage
  };
  for (const TCase& c : cases) {
    double r, g, b;
    SampleLinearRgb(level, c.x, c.y, r, g, b);
    EXPECT_NEAR(r, c.r, 1e-4) << c.x << "," << c.y;
    EXPECT_NEAR(g, c.g, 1e-4) << c.x << "," << c.y;
    EXPECT_EQ(b, 1.0) << c.x << "," << c.y;
  }

  // An image without a native size stands for itself.
  const ILinearImage own = MakeImage(4, 2, 0, 0, [](int x, int) { return std::array<double, 3>{x / 4.0, 0, 0}; });
  double r, g, b;
  SampleLinearRgb(own, 1.5, 0.5, r, g, b);
  EXPECT_NEAR(r, 0.25, 1e-4);

  SampleLinearRgb(nullptr, 1, 1, r, g, b);
  EXPECT_EQ(r + g + b, 0);
}

TEST(SpotHeal, FitPlane) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    std::vector<double> u, v, z;
    double a, b, c;
  } cases[] = {
      // z = 2 + 0.5u - 0.25v, exactly.
      {{0, 1, 0, 1}, {0, 0, 1, 1}, {2, 2.5, 1.75, 2.25}, 2, 0.5, -0.25},
      // Too few points: the mean.
      {{0, 1}, {0, 1}, {1, 3}, 2, 0, 0},
      // All on one line: the mean.
      {{0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3, 6}, 3, 0, 0},
      {{}, {}, {}, 1, 0, 0},
      // Positions that are not numbers make no plane.
      {{0, 1, nan}, {0, 0, 1}, {1, 2, 3}, 2, 0, 0},
  };
  for (const TCase& c : cases) {
    double a, b, cc;
    FitPlane(c.u, c.v, c.z, a, b, cc);
    EXPECT_NEAR(a, c.a, 1e-12) << c.z.size();
    EXPECT_NEAR(b, c.b, 1e-12) << c.z.size();
    EXPECT_NEAR(cc, c.c, 1e-12) << c.z.size();
  }
}

TEST(SpotHeal, RingAndInnerPoints) {
  TShape round;
  round.CX = 50;
  round.CY = 40;
  round.R = 10;
  const std::vector<TPt> ring = RingPoints(round, 1.15);
  ASSERT_EQ(ring.size(), 32u);
  EXPECT_DOUBLE_EQ(ring[0].X, 61.5);
  EXPECT_DOUBLE_EQ(ring[0].Y, 40);
  for (const TPt& p : ring) EXPECT_NEAR(std::hypot(p.X - 50, p.Y - 40), 11.5, 1e-9);

  const std::vector<TPt> inner = InnerPoints(round);
  ASSERT_EQ(inner.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_NEAR(std::hypot(inner[i].X - 50, inner[i].Y - 40), 10 * (0.3 + 0.3 * (i % 3)), 1e-9) << i;
    EXPECT_NEAR(std::atan2(inner[i].Y - 40, inner[i].X - 50),
                std::remainder(2 * std::numbers::pi * i / 32 + 0.3, 2 * std::numbers::pi), 1e-9) << i;
  }

  // A one-point path rings its point, not the centre.
  TShape dot = round;
  dot.Pts = {10, 10};
  EXPECT_NEAR(RingPoints(dot, 1.1)[8].Y, 21, 1e-9);
  EXPECT_NEAR(InnerPoints(dot)[0].X, 10 + 3 * std::cos(0.3), 1e-9);

  // A straight path of length 100: 20 divisions of step 5, two points each; of each end's 16 circle
  // points only the 9 facing away from the path lie far enough from it.
  TShape line = round;
  line.Pts = {0, 0, 100, 0};
  const std::vector<TPt> lineRing = RingPoints(line, 1.15);
  EXPECT_EQ(lineRing.size(), 40u + 18u);
  for (const TPt& p : lineRing) EXPECT_GE(ShapeDistance(line, p.X, p.Y), 11);
  // 12.5 / 5 = 2.5 divisions round to 2 (halves to even).
  line.Pts = {0, 0, 12.5, 0};
  EXPECT_EQ(RingPoints(line, 1.15).size(), 4u + 18u);

  std::vector<double> path;
  for (int i = 0; i < 100; ++i) {
    path.push_back(i);
    path.push_back(2 * i);
  }
  line.Pts = path;
  const std::vector<TPt> every2 = InnerPoints(line);
  ASSERT_EQ(every2.size(), 50u);
  EXPECT_EQ(every2[1], (TPt{2, 4}));
  line.Pts.resize(96);
  EXPECT_EQ(InnerPoints(line).size(), 48u);
}

TEST(SpotHeal, FindSourceOnFlatPhotoTakesFirstCandidate) {
  const ILinearImage flat = Grey(600, 400, 0.3);
  // Radius 12 px: box 24 px; direction 0 at 1.1 times the extent moves 26.4 px to the right.
  TSpot spot = MakeSpot(0.3, 0.5, 0.9, 0.9, 0.02, 0.5, TSpotMode::smHeal);
  double sx, sy;
  ASSERT_TRUE(FindSpotSource(flat, spot, sx, sy));
  EXPECT_NEAR(sx, 0.3 + 26.4 / 600, 1e-12);
  EXPECT_NEAR(sy, 0.5, 1e-12);

  // Near the right edge the first candidate that stays inside (direction 3) wins.
  spot.X = 0.95;
  ASSERT_TRUE(FindSpotSource(flat, spot, sx, sy));
  const double theta = 2 * std::numbers::pi * 3 / 16;
  const double e = (std::cos(theta) + std::sin(theta)) * 24;
  EXPECT_NEAR(sx, 0.95 + std::cos(theta) * e * 1.1 / 600, 1e-12);
  EXPECT_NEAR(sy, 0.5 + std::sin(theta) * e * 1.1 / 400, 1e-12);

  // A level of the photo without a native size gives the same answer as the photo.
  const ILinearImage own = Grey(600, 400, 0.3, 0, 0);
  double sx2, sy2;
  ASSERT_TRUE(FindSpotSource(own, spot, sx2, sy2));
  EXPECT_EQ(sx2, sx);
  EXPECT_EQ(sy2, sy);
}

TEST(SpotHeal, FindSourceFailsAndKeepsSource) {
  const TSpot spot = MakeSpot(0.5, 0.5, 0.7, 0.2, 0.15, 0.5, TSpotMode::smHeal);
  struct TCase {
    const char* what;
    ILinearImage image;
  } cases[] = {
      {"no image", nullptr},
      {"empty image", Grey(0, 0, 0.5, 100, 100)},
      {"taller than half the photo", Grey(400, 200, 0.5)},     // box 120 px of 200
      {"no candidate inside", Grey(60, 60, 0.5)},              // every offset passes an edge
  };
  for (const TCase& c : cases) {
    double sx = 0, sy = 0;
    EXPECT_FALSE(FindSpotSource(c.image, spot, sx, sy)) << c.what;
    EXPECT_EQ(sx, 0.7) << c.what;
    EXPECT_EQ(sy, 0.2) << c.what;
  }
  // A brushed spot wider than half the photo.
  const TSpot wide = MakeStrokeSpot({0.1, 0.5, 0.7, 0.5}, 0, 0.1, 0.01, 0.5, TSpotMode::smHeal);
  double sx, sy;
  EXPECT_FALSE(FindSpotSource(Grey(600, 400, 0.5), wide, sx, sy));
  EXPECT_EQ(sx, wide.SX);
}

TEST(SpotHeal, FindSourceStaysInTheDarkHalf) {
  // Dark left half, bright right half; the spot lies 18 px from the border, so the first candidate
  // (to the right) would reach into the bright half.
  const ILinearImage halves = MakeImage(600, 400, 600, 400, [](int x, int) {
    const double v = x < 300 ? 0.05 : 0.8;
    return std::array<double, 3>{v, v, v};
  });
  const TSpot spot = MakeSpot(0.45, 0.5, 0.45, 0.5, 0.02, 0.5, TSpotMode::smHeal);
  double sx, sy;
  ASSERT_TRUE(FindSpotSource(halves, spot, sx, sy));
  EXPECT_LT(sx * 600 + 12 * 1.15, 300);
  EXPECT_TRUE(sx != spot.X || sy != spot.Y);
}

TEST(SpotHeal, FitGains) {
  TSpot spot = MakeSpot(0.25, 0.5, 0.75, 0.5, 0.05, 0.5, TSpotMode::smHeal);
  spot.Gain[0] = 7;
  FitSpotGains(nullptr, spot);
  EXPECT_EQ(spot.Gain, kIdentitySpotGain);

  // Target on the left, source on the right: per case the right half's colour.
  struct TCase {
    const char* what;
    std::array<double, 3> left, right;
    std::array<double, 3> gain;
    double tolerance;
  } cases[] = {
      {"flat", {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, {1, 1, 1}, 1e-6},
      {"source half as bright", {0.4, 0.2, 0.6}, {0.2, 0.1, 0.3}, {2, 2, 2}, 2e-3},
      {"ratios beyond 4 and below 0.25 are clamped", {0.5, 0.01, 0.2}, {0.05, 0.5, 0.2}, {4, 0.25, 1}, 1e-6},
  };
  for (const TCase& c : cases) {
    const ILinearImage image = MakeImage(400, 200, 800, 400, [&c](int x, int) { return x < 200 ? c.left : c.right; });
    FitSpotGains(image, spot);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(spot.Gain[3 * ch], c.gain[ch], c.tolerance) << c.what << " " << ch;
      EXPECT_NEAR(spot.Gain[3 * ch + 1], 0, 1e-5) << c.what << " " << ch;
      EXPECT_NEAR(spot.Gain[3 * ch + 2], 0, 1e-5) << c.what << " " << ch;
    }
  }

  // A source that darkens to the right: the gain rises to the right, as a plane in u.
  const ILinearImage ramp = MakeImage(800, 400, 800, 400, [](int x, int) {
    const double v = x < 400 ? 0.4 : 0.4 / (1 + (x - 600) / 400.0);
    return std::array<double, 3>{v, v, v};
  });
  FitSpotGains(ramp, spot);
  EXPECT_GT(spot.Gain[1], 0.02);
  EXPECT_NEAR(spot.Gain[2], 0, 1e-3);
}

}  // namespace
}  // namespace orvid
