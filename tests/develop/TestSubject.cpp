#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "develop/USubject.h"

namespace orvid {
namespace {

struct TRgb16 {
  std::uint16_t R, G, B;
};

// A w x h image whose pixel colours come from `paint` (pixel centres in 0..w, 0..h).
std::shared_ptr<TLinearImage> Paint(int w, int h, const std::function<TRgb16(double, double)>& paint) {
  auto img = TLinearImage::Create(w, h, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRgb16 c = paint(x + 0.5, y + 0.5);
      std::uint16_t* p = img->Row(y) + 3 * x;
      p[0] = c.R;
      p[1] = c.G;
      p[2] = c.B;
    }
  return img;
}

constexpr TRgb16 kDark{2500, 2600, 2400};
constexpr TRgb16 kBright{42000, 30000, 18000};

bool InDisc(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

std::uint8_t CoverageAt(const TSubjectResult& r, double fx, double fy) {
  const int x = std::min(r.W - 1, static_cast<int>(fx * r.W));
  const int y = std::min(r.H - 1, static_cast<int>(fy * r.H));
  return r.Coverage[static_cast<std::size_t>(y) * r.W + x];
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
}

TEST(Subject, GridSize) {
  struct TCase {
    int w, h, gw, gh;
  } cases[] = {{6000, 4000, 320, 213}, {400, 100, 320, 80}, {100, 20, 100, 20},
               {16, 16, 16, 16},       {20, 1000, 16, 320}, {4000, 6000, 213, 320}};
  for (const TCase& c : cases) {
    int gw = 0, gh = 0;
    SubjectGridSize(c.w, c.h, gw, gh);
    EXPECT_EQ(gw, c.gw) << c.w << "x" << c.h;
    EXPECT_EQ(gh, c.gh) << c.w << "x" << c.h;
  }
}

TEST(Subject, LabGridAveragesCells) {
  // 4 x 2 pixels onto a 2 x 1 grid: the left cell is the mean of black and white, the right one grey.
  auto img = Paint(4, 2, [](double x, double y) -> TRgb16 {
    if (x < 2) return (x < 1) == (y < 1) ? TRgb16{0, 0, 0} : TRgb16{65535, 65535, 65535};
    return {32768, 32767, 32768};
  });
  std::vector<float> l, a, b;
  ImageToLabGrid(*img, 2, 1, l, a, b);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NEAR(l[0], l[1], 0.01f);
  EXPECT_NEAR(l[0], 76.07f, 0.05f);  // linear 0.5
  EXPECT_NEAR(a[0], 0.0f, 0.05f);
  EXPECT_NEAR(b[0], 0.0f, 0.05f);
  // White is L 100, black 0.
  auto white = Paint(16, 16, [](double, double) { return TRgb16{65535, 65535, 65535}; });
  ImageToLabGrid(*white, 16, 16, l, a, b);
  EXPECT_NEAR(l[5], 100.0f, 0.01f);
  EXPECT_NEAR(a[5], 0.0f, 0.05f);
  EXPECT_NEAR(b[5], 0.0f, 0.05f);
}

TEST(Subject, BoxBlurRepeatsTheEdges) {
  std::vector<float> p = {3, 0, 0, 3, 0, 0};
  BoxBlur(p, 6, 1, 1);
  ExpectNear(p, {2, 1, 1, 1, 1, 0});
  std::vector<float> q = {0, 0, 9, 0, 0, 0, 0, 0, 0};  // 3 x 3
  BoxBlur(q, 3, 3, 1);
  ExpectNear(q, {0, 2, 4, 0, 1, 2, 0, 0, 0});
  std::vector<float> same = q;
  BoxBlur(same, 3, 3, 0);
  EXPECT_EQ(same, q);
}

TEST(Subject, SamplingAndClusters) {
  std::vector<float> l = {0, 10, 20, 30, 40, 50, 60}, a(7, 0.0f), b(7, 0.0f);
  const TGridMask mask = {1, 0, 1, 1, 1, 1, 1};
  std::vector<float> taken;
  for (const TLabColor& c : SampleColors(mask, l, a, b, 2)) taken.push_back(c.L);
  EXPECT_EQ(taken, (std::vector<float>{0, 40}));  // k = 6 div 2 = 3: the 1st and 4th selected
  EXPECT_EQ(SampleColors(mask, l, a, b, 100).size(), 6u);
  EXPECT_TRUE(SampleColors(TGridMask(7, 0), l, a, b, 10).empty());

  // Three samples at 0, one at 50: the first centre is the sample nearest the mean, the second
  // the farthest from it.
  const std::vector<TLabColor> samples = {{0, 0, 0}, {0, 0, 0}, {50, 0, 0}, {0, 0, 0}};
  const std::vector<TCluster> two = ClusterColors(samples, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].L, 0.0f);
  EXPECT_EQ(two[1].L, 50.0f);
  EXPECT_EQ(two[0].Sigma, 4.0f);
  EXPECT_FLOAT_EQ(two[0].LogW, std::log(0.75f));
  EXPECT_FLOAT_EQ(two[1].LogNorm, std::log(0.25f) - 3 * std::log(4.0f));
  EXPECT_FLOAT_EQ(two[1].InvSigma2, 1.0f / 16);
  // More centres than distinct colours: the empty ones are dropped.
  const std::vector<TCluster> one = ClusterColors(std::vector<TLabColor>(5, {20, 5, 5}), 5);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].LogW, 0.0f);
  EXPECT_TRUE(ClusterColors({}, 3).empty());
  // A wide cluster gets its spread.
  const std::vector<TCluster> wide = ClusterColors(std::vector<TLabColor>{{0, -30, 0}, {0, 30, 0}}, 1);
  EXPECT_FLOAT_EQ(wide[0].Sigma, std::sqrt(1800.0f / 6));

  EXPECT_EQ(DropLightClusters(two, 0.3f).size(), 1u);
  EXPECT_EQ(DropLightClusters(two, 0.9f).size(), 2u);  // none is heavy enough: all kept

  EXPECT_FLOAT_EQ(NearestClusterDistance(two, {40, 0, 0}), 0.6f * 10 / 4);
  EXPECT_EQ(NearestClusterDistance({}, {40, 0, 0}), std::numeric_limits<float>::max());
  EXPECT_FLOAT_EQ(BestClusterScore(two, {0, 0, 0}), two[0].LogNorm);
  EXPECT_EQ(BestClusterScore({}, {0, 0, 0}), std::numeric_limits<float>::lowest());
}

TEST(Subject, BackgroundClustersHoldTheBorder) {
  // 12 x 12 grid, border 2 (80 cells). Colour A along some edges, B elsewhere.
  const int gw = 12, gh = 12;
  const std::vector<TCluster> clusters = {{0, 0, 0, 4, 0, 0, 0}, {80, 0, 0, 4, 0, 0, 0}};
  auto run = [&](const std::function<bool(int, int)>& isA) {
    std::vector<float> l(gw * gh), a(gw * gh, 0.0f), b(gw * gh, 0.0f);
    for (int y = 0; y < gh; ++y)
      for (int x = 0; x < gw; ++x) l[y * gw + x] = isA(x, y) ? 0.0f : 80.0f;
    std::vector<float> kept;
    for (const TCluster& c : BackgroundClusters(clusters, l, a, b, gw, gh, 2)) kept.push_back(c.L);
    return kept;
  };
  // Only the top row: one side, 12 of 80 cells: not background.
  EXPECT_EQ(run([](int, int y) { return y == 0; }), (std::vector<float>{80}));
  // Top and bottom rows: a twelfth of two sides.
  EXPECT_EQ(run([](int, int y) { return y == 0 || y == gh - 1; }), (std::vector<float>{0, 80}));
  // Everything A: B holds nothing, A is kept.
  EXPECT_EQ(run([](int, int) { return true; }), (std::vector<float>{0}));
}

TEST(Subject, OtsuThreshold) {
  struct TCase {
    std::vector<float> values;
    float t;
  } cases[] = {
      {{}, 33.0f / 64},
      {{0.2f, 0.2f, 0.2f}, 33.0f / 64},
      {{0, 0, 1, 1}, 1.0f / 64},
      {{0.1f, 0.12f, 0.11f, 0.8f, 0.82f, 0.9f}, 8.0f / 64},
      {{-5.0f, 0.5f, 2.0f}, 1.0f / 64},
  };
  for (const TCase& c : cases) EXPECT_EQ(OtsuThreshold(c.values), c.t) << c.values.size();
}

TEST(Subject, CleanKeepsMainRegionsAndFillsHoles) {
  // 20 x 20 grid (N div 150 = 2 cells).
  const int gw = 20, gh = 20;
  TGridMask mask(gw * gh, 0);
  std::vector<float> prob(gw * gh, 0.0f);
  auto set = [&](int x, int y, float p) {
    mask[y * gw + x] = 1;
    prob[y * gw + x] = p;
  };
  // Main region: a ring 3..9 with a hole 5..7.
  for (int y = 3; y <= 9; ++y)
    for (int x = 3; x <= 9; ++x)
      if (!(x >= 5 && x <= 7 && y >= 5 && y <= 7)) set(x, y, 1.0f);
  // A region of similar mass: a U open to the edge (not a hole).
  for (int y = 0; y <= 8; ++y)
    for (int x = 12; x <= 18; ++x)
      if (!(x >= 14 && x <= 16 && y <= 6)) set(x, y, 1.0f);
  set(1, 15, 1.0f);  // a speck of one cell
  for (int x = 5; x <= 14; ++x) set(x, 17, 0.1f);  // long but light
  CleanSubjectMask(mask, prob, gw, gh);
  auto at = [&](int x, int y) { return mask[y * gw + x]; };
  EXPECT_EQ(at(6, 6), 1);   // hole filled
  EXPECT_EQ(at(3, 3), 1);
  EXPECT_EQ(at(15, 3), 0);  // open to the edge: stays background
  EXPECT_EQ(at(12, 0), 1);  // second region kept
  EXPECT_EQ(at(1, 15), 0);  // speck dropped
  EXPECT_EQ(at(8, 17), 0);  // light region dropped
}

TEST(Subject, NothingToFind) {
  TSubjectResult r;
  struct TCase {
    const char* name;
    ILinearImage image;
  } cases[] = {
      {"no image", nullptr},
      {"too narrow", Paint(15, 100, [](double, double) { return kBright; })},
      {"one flat colour", Paint(300, 200, [](double, double) { return TRgb16{20000, 15000, 9000}; })},
      {"subject too small",
       Paint(480, 320, [](double x, double y) { return InDisc(x, y, 240, 160, 20) ? kBright : kDark; })},
      {"subject fills the frame",
       Paint(480, 320, [](double x, double y) { return x > 4 && y > 4 && x < 476 && y < 316 ? kBright : kDark; })},
  };
  for (const TCase& c : cases) {
    r.W = 3;
    r.Coverage = {1, 2, 3};
    r.Area = 0.5;
    EXPECT_FALSE(DetectSubject(c.image, r)) << c.name;
    EXPECT_EQ(r.W, 0) << c.name;
    EXPECT_EQ(r.H, 0) << c.name;
    EXPECT_TRUE(r.Coverage.empty()) << c.name;
    EXPECT_EQ(r.Area, 0.0) << c.name;
  }
  // The smallest image that is looked at.
  EXPECT_FALSE(DetectSubject(Paint(16, 16, [](double, double) { return kDark; }), r));
}

TEST(Subject, FindsADiscOnAnEvenBackground) {
  // About a tenth of the frame, in the middle.
  const double radius = std::sqrt(0.1 * 480 * 320 / std::numbers::pi);
  auto img = Paint(480, 320, [&](double x, double y) { return InDisc(x, y, 240, 160, radius) ? kBright : kDark; });
  TSubjectResult r;
  ASSERT_TRUE(DetectSubject(img, r));
  EXPECT_EQ(r.W, 320);
  EXPECT_EQ(r.H, 213);
  ASSERT_EQ(r.Coverage.size(), 320u * 213u);
  EXPECT_NEAR(r.Area, 0.1, 0.01);

  // Inside 255, well outside 0, soft only within about two cells of the border (two blurs of
  // radius 1 on a stepped outline).
  const double cr = radius * 320 / 480;  // radius in cells
  for (int y = 0; y < r.H; ++y)
    for (int x = 0; x < r.W; ++x) {
      const double d = std::hypot(x + 0.5 - 160, (y + 0.5) - 160.0 * 213 / 320) - cr;
      const std::uint8_t c = r.Coverage[static_cast<std::size_t>(y) * r.W + x];
      if (d < -4) {
        EXPECT_EQ(c, 255) << x << "," << y;
      } else if (d > 4) {
        EXPECT_EQ(c, 0) << x << "," << y;
      } else if (std::fabs(d) < 0.5) {
        EXPECT_GT(c, 0) << x << "," << y;
        EXPECT_LT(c, 255) << x << "," << y;
      }
    }

  TSubjectResult again;
  ASSERT_TRUE(DetectSubject(img, again));
  EXPECT_EQ(again.Coverage, r.Coverage);
  EXPECT_EQ(again.Area, r.Area);
}

TEST(Subject, KeepsTwoBlobsAndDropsASpeck) {
  auto img = Paint(480, 320, [](double x, double y) {
    return InDisc(x, y, 160, 160, 55) || InDisc(x, y, 330, 150, 52) || InDisc(x, y, 250, 270, 6) ? kBright : kDark;
  });
  TSubjectResult r;
  ASSERT_TRUE(DetectSubject(img, r));
  EXPECT_EQ(CoverageAt(r, 160.0 / 480, 160.0 / 320), 255);
  EXPECT_EQ(CoverageAt(r, 330.0 / 480, 150.0 / 320), 255);
  EXPECT_EQ(CoverageAt(r, 250.0 / 480, 270.0 / 320), 0);
  EXPECT_EQ(CoverageAt(r, 0.5, 0.05), 0);
}

TEST(Subject, RingComesBackFilled) {
  auto img = Paint(480, 320, [](double x, double y) {
    return InDisc(x, y, 240, 160, 80) && !InDisc(x, y, 240, 160, 35) ? kBright : kDark;
  });
  TSubjectResult r;
  ASSERT_TRUE(DetectSubject(img, r));
  EXPECT_EQ(CoverageAt(r, 0.5, 0.5), 255);
  EXPECT_NEAR(r.Area, std::numbers::pi * 80 * 80 / (480.0 * 320), 0.015);
}

}  // namespace
}  // namespace orvid
