#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "develop/UPerceptual.h"
#include "develop/URedEye.h"
#include "fixtures/ScreenColour.h"

namespace orvid {
namespace {

// A pixel corrected with strength k: all three channels go to the mean of its linear-sRGB green
// and blue, then lose half of k of their brightness.
std::vector<float> Corrected(float k, float r, float g, float b) {
  const TVector3 s = MatApply(WorkingToSrgb(), {r, g, b});
  const double grey = std::max((s[1] + s[2]) / 2, 0.0);
  const double f = 1 - 0.5 * k;
  return {static_cast<float>((r + (grey - r) * k) * f), static_cast<float>((g + (grey - g) * k) * f),
          static_cast<float>((b + (grey - b) * k) * f)};
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < got.size(); ++c) EXPECT_NEAR(got[c], want[c], 1e-6f) << "channel " << c;
}

using test::ScreenColour;
using test::WorkingWords;

// A w x h image of one colour (16-bit words).
std::shared_ptr<TLinearImage> Flat(int w, int h, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  auto img = TLinearImage::Create(w, h, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint16_t* p = img->Row(y) + 3 * x;
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  return img;
}

void FillDisc(TLinearImage& img, int cx, int cy, int radius, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  for (int y = cy - radius; y <= cy + radius; ++y)
    for (int x = cx - radius; x <= cx + radius; ++x) {
      if (x < 0 || y < 0 || x >= img.Width() || y >= img.Height()) continue;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      std::uint16_t* p = img.Row(y) + 3 * x;
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
}

void FillRect(TLinearImage& img, int x0, int y0, int x1, int y1, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      std::uint16_t* p = img.Row(y) + 3 * x;
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
}

TEST(RedEye, JsonReadsLenientlyAndClamps) {
  struct TCase {
    const char* text;
    std::vector<TRedEyeSpot> spots;
  } cases[] = {
      {R"([{"x":0.25,"y":0.4,"r":0.02}])", {{0.25, 0.4, 0.02, 1}}},
      {R"([{"x":0.25,"y":0.4,"r":0.02,"a":0.5}])", {{0.25, 0.4, 0.02, 0.5}}},
      {R"([{"r":0.5,"a":2}])", {{0.5, 0.5, 0.2, 1}}},
      {R"([{"r":0,"a":-1,"x":-3,"y":7}])", {{-3, 7, 0.001, 0}}},
      // Not numbers: the defaults.
      {R"([{"x":"0.3","y":null,"r":true,"a":[1]}])", {{0.5, 0.5, 0.012, 1}}},
      // Other elements are skipped without stopping the read.
      {R"([3,{"x":0.1},"s",[],{"x":0.2}])", {{0.1, 0.5, 0.012, 1}, {0.2, 0.5, 0.012, 1}}},
      {"", {}},
      {"[]", {}},
      {"not json", {}},
      {R"({"x":0.1})", {}},
      {R"([{"x":0.1})", {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(RedEyeFromJson(c.text), c.spots) << c.text;

  std::string seventeen = "[";
  for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + R"({"x":0.)" + std::to_string(i + 10) + "}";
  seventeen += "]";
  const std::vector<TRedEyeSpot> read = RedEyeFromJson(seventeen);
  ASSERT_EQ(read.size(), 16u);
  EXPECT_DOUBLE_EQ(read.back().X, 0.25);
}

TEST(RedEye, JsonWritesCompactFiveDecimalText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    std::vector<TRedEyeSpot> spots;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{{0.25, 0.4, 0.02, 1}}, R"([{"x":0.25,"y":0.4,"r":0.02}])"},
      {{{0.25, 0.4, 0.02, 0.5}}, R"([{"x":0.25,"y":0.4,"r":0.02,"a":0.5}])"},
      {{{1, 0.000001, 1.0 / 30, 1 - 5e-7}, {-0.000001, 0.123456, 0.2, 0}},
       R"([{"x":1,"y":0,"r":0.03333},{"x":0,"y":0.12346,"r":0.2,"a":0}])"},
      // A value without a number form is written as the reader's default, never as a broken text.
      {{{nan, 0.5, nan, nan}}, R"([{"x":0.5,"y":0.5,"r":0.012}])"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RedEyeToJson(c.spots), c.text);
    EXPECT_EQ(RedEyeToJson(RedEyeFromJson(c.text)), c.text);
  }
  const std::vector<TRedEyeSpot> many(20, TRedEyeSpot{0.5, 0.5, 0.01, 1});
  EXPECT_EQ(RedEyeFromJson(RedEyeToJson(many)).size(), 16u);
}

TEST(RedEye, StageIsNilWithoutSpotsOrSize) {
  const std::vector<TRedEyeSpot> one = {{0.5, 0.5, 0.01, 1}};
  EXPECT_EQ(CreateRedEyeStage({}, 100, 100), nullptr);
  EXPECT_EQ(CreateRedEyeStage(one, 0, 100), nullptr);
  EXPECT_EQ(CreateRedEyeStage(one, 100, -1), nullptr);
  const IRedEyeStage s = CreateRedEyeStage(std::vector<TRedEyeSpot>{{0.25, 0.5, 0.01, 0.75}, {0.5, 0.5, 0.0001, 1}},
                                           400, 200);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Parts().size(), 2u);
  EXPECT_DOUBLE_EQ(s->Parts()[0].CX, 100);
  EXPECT_DOUBLE_EQ(s->Parts()[0].CY, 100);
  EXPECT_DOUBLE_EQ(s->Parts()[0].InvR, 1.0 / 4);
  EXPECT_DOUBLE_EQ(s->Parts()[1].InvR, 2.0);  // the radius is at least half a pixel
  std::vector<float> data = {7};
  s->GpuData(data);
  EXPECT_EQ(data, (std::vector<float>{7, 100, 100, 0.25f, 0.75f, 200, 100, 2, 1}));
}

TEST(RedEye, CorrectionByDistanceAndRedness) {
  // Spot of 10 pixels' radius centred on (500, 500).
  const IRedEyeStage s = CreateRedEyeStage(std::vector<TRedEyeSpot>{{0.5, 0.5, 0.01, 1}}, 1000, 1000);
  ASSERT_NE(s, nullptr);
  auto run = [&](float x, float r, float g, float b) {
    s->ProcessAt(x, 500.0f, r, g, b);
    return std::vector<float>{r, g, b};
  };
  // A fully red pupil at the centre loses its red cast and half its brightness.
  ExpectNear(run(500, 0.5f, 0.01f, 0.01f), Corrected(1.0f, 0.5f, 0.01f, 0.01f));
  // At d = 1.2 the edge weight is one half; at 1.4 and beyond nothing changes.
  ExpectNear(run(512, 0.5f, 0.01f, 0.01f), Corrected(0.5f, 0.5f, 0.01f, 0.01f));
  EXPECT_EQ(run(514, 0.5f, 0.01f, 0.01f), (std::vector<float>{0.5f, 0.01f, 0.01f}));
  EXPECT_EQ(run(530, 0.5f, 0.01f, 0.01f), (std::vector<float>{0.5f, 0.01f, 0.01f}));
  // Neutral, barely red and very dark pixels are left alone.
  EXPECT_EQ(run(500, 0.3f, 0.3f, 0.3f), (std::vector<float>{0.3f, 0.3f, 0.3f}));
  EXPECT_EQ(run(500, 0.3f, 0.25f, 0.1f), (std::vector<float>{0.3f, 0.25f, 0.1f}));
  EXPECT_EQ(run(500, 0.001f, 0.0f, 0.0f), (std::vector<float>{0.001f, 0.0f, 0.0f}));

  // After a strong look green and blue can be negative: the result stays a number.
  for (const auto& px : std::vector<std::vector<float>>{
           {0.0f, -1e-5f, -1e-5f}, {0.3f, -1e-5f, -2e-5f}, {0.3f, -0.2f, -0.1f}, {-0.1f, -0.2f, 0.0f}}) {
    const std::vector<float> out = run(500, px[0], px[1], px[2]);
    for (float v : out) EXPECT_TRUE(std::isfinite(v)) << px[0] << " " << px[1] << " " << px[2];
  }
  EXPECT_EQ(run(500, 0.0f, -1e-5f, -1e-5f), (std::vector<float>{0.0f, -1e-5f, -1e-5f}));
  ExpectNear(run(500, 0.3f, -0.2f, -0.1f), Corrected(1.0f, 0.3f, -0.2f, -0.1f));
}

TEST(RedEye, AmountAndOverlapsAndRowsMatchPixels) {
  const IRedEyeStage s =
      CreateRedEyeStage(std::vector<TRedEyeSpot>{{0.5, 0.5, 0.01, 0.5}, {0.505, 0.5, 0.01, 1}}, 1000, 1000);
  std::vector<float> xs, ys, rgb, ref;
  for (int i = 0; i < 40; ++i) {
    xs.push_back(485.0f + i);
    ys.push_back(499.5f + (i % 3));
    const float px[3] = {0.4f + 0.01f * (i % 7), 0.02f * (i % 5), 0.05f};
    for (float v : px) rgb.push_back(v);
  }
  ref = rgb;
  for (int i = 0; i < 40; ++i) s->ProcessAt(xs[i], ys[i], ref[3 * i], ref[3 * i + 1], ref[3 * i + 2]);
  s->ProcessRowAt(xs.data(), ys.data(), rgb.data(), 40);
  EXPECT_EQ(rgb, ref);

  // Half the amount at the centre of the first spot, then the second spot on top.
  float r = 0.5f, g = 0.01f, b = 0.01f;
  s->ProcessAt(500, 500, r, g, b);
  const std::vector<float> first = Corrected(0.5f, 0.5f, 0.01f, 0.01f);
  ExpectNear({r, g, b}, Corrected(1.0f, first[0], first[1], first[2]));
}

// Pupils of every kind of red end as one dark grey on screen; the iris and the skin around them,
// and everything past the spot's edge, keep their colours.
TEST(RedEye, PupilsOfEveryRedEndDarkAndNeutral) {
  struct TCase {
    const char* name;
    int r, g, b;
  } reds[] = {{"pure red", 255, 16, 16}, {"orange-red", 255, 80, 40}, {"pink-red", 230, 40, 90},
              {"deep red", 180, 20, 20}};
  constexpr int kW = 200, kH = 150, kCx = 80, kCy = 60, kPupil = 7, kIris = 14;
  const std::array<std::uint16_t, 3> skin = WorkingWords(214, 170, 150), iris = WorkingWords(90, 110, 120);
  for (const TCase& c : reds) {
    const std::array<std::uint16_t, 3> pupil = WorkingWords(c.r, c.g, c.b);
    auto img = Flat(kW, kH, skin[0], skin[1], skin[2]);
    FillDisc(*img, kCx, kCy, kIris, iris[0], iris[1], iris[2]);
    FillDisc(*img, kCx, kCy, kPupil, pupil[0], pupil[1], pupil[2]);
    TRedEyeSpot spot;
    ASSERT_TRUE(DetectRedEye(img, (kCx + 2.0) / kW, (kCy - 1.0) / kH, spot)) << c.name;
    const IRedEyeStage stage = CreateRedEyeStage(std::vector<TRedEyeSpot>{spot}, kW, kH);
    ASSERT_NE(stage, nullptr);
    const double cx = spot.X * kW, cy = spot.Y * kH, radius = spot.Radius * kW;
    int pupils = 0, outside = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::uint16_t* p = img->Row(y) + 3 * x;
        const float in[3] = {p[0] / 65535.0f, p[1] / 65535.0f, p[2] / 65535.0f};
        float r = in[0], g = in[1], b = in[2];
        const float px = x + 0.5f, py = y + 0.5f;
        stage->ProcessAt(px, py, r, g, b);
        const bool inPupil = (x - kCx) * (x - kCx) + (y - kCy) * (y - kCy) <= kPupil * kPupil;
        if (inPupil) {
          ++pupils;
          const std::array<int, 3> seen = ScreenColour(r, g, b);
          const int spread = *std::max_element(seen.begin(), seen.end()) - *std::min_element(seen.begin(), seen.end());
          EXPECT_LE(spread, 2) << c.name << " at " << x << "," << y << ": " << seen[0] << " " << seen[1] << " " << seen[2];
          EXPECT_LE(seen[0], 64) << c.name << " at " << x << "," << y;
        } else if (std::hypot(px - cx, py - cy) >= 1.4 * radius || p[0] != pupil[0]) {
          // Past the spot's edge, and every pixel that is not red inside it, stay exactly.
          ++outside;
          EXPECT_EQ(r, in[0]) << c.name << " at " << x << "," << y;
          EXPECT_EQ(g, in[1]) << c.name << " at " << x << "," << y;
          EXPECT_EQ(b, in[2]) << c.name << " at " << x << "," << y;
        }
      }
    EXPECT_GT(pupils, 100) << c.name;
    EXPECT_GT(outside, kW * kH - 4 * pupils) << c.name;
  }
}

TEST(RedEye, DetectsASyntheticPupil) {
  auto img = Flat(200, 150, 12000, 11000, 10000);
  FillDisc(*img, 60, 40, 5, 30000, 4000, 3000);
  TRedEyeSpot spot;
  ASSERT_TRUE(DetectRedEye(img, 62.0 / 200, 42.0 / 150, spot));
  EXPECT_DOUBLE_EQ(spot.X, 60.5 / 200);
  EXPECT_DOUBLE_EQ(spot.Y, 40.5 / 150);
  // 81 pixels, 11 wide: the box wins over sqrt(81 / pi).
  EXPECT_DOUBLE_EQ(spot.Radius, 5.5 * 1.2 / 200);
  EXPECT_EQ(spot.Amount, 1.0);

  struct TCase {
    const char* name;
    ILinearImage image;
    double x, y;
  } misses[] = {
      {"no image", nullptr, 0.5, 0.5},
      {"too small", Flat(7, 100, 30000, 1000, 1000), 0.5, 0.5},
      {"not a number", img, std::nan(""), 0.5},
      {"nothing red near the click", img, 0.8, 0.8},
      {"red too far from the click", img, 75.0 / 200, 40.0 / 150},
      {"red area wider than a tenth of the width", Flat(200, 150, 30000, 4000, 3000), 0.5, 0.5},
      {"too dark to count as red", Flat(200, 150, 1400, 100, 100), 0.5, 0.5},
  };
  for (const TCase& c : misses) {
    spot = {0.1, 0.1, 0.1, 0.1};
    EXPECT_FALSE(DetectRedEye(c.image, c.x, c.y, spot)) << c.name;
    EXPECT_EQ(spot, TRedEyeSpot{}) << c.name;
  }

  // Three red pixels are not a pupil; four are.
  auto dots = Flat(100, 100, 12000, 11000, 10000);
  FillRect(*dots, 50, 50, 52, 50, 30000, 4000, 3000);
  EXPECT_FALSE(DetectRedEye(dots, 0.5, 0.5, spot));
  FillRect(*dots, 50, 51, 50, 51, 30000, 4000, 3000);
  EXPECT_TRUE(DetectRedEye(dots, 0.5, 0.5, spot));
  // A click outside the image is clamped to its edge.
  auto corner = Flat(100, 100, 12000, 11000, 10000);
  FillDisc(*corner, 2, 2, 3, 30000, 4000, 3000);
  EXPECT_TRUE(DetectRedEye(corner, -5.0, -5.0, spot));
}

TEST(RedEye, DetectionWindowsScaleWithTheWidth) {
  // 2000 pixels wide: r = 60, the seed within 31 pixels of the click, the region within 120.
  auto near = Flat(2000, 300, 12000, 11000, 10000);
  FillDisc(*near, 1030, 150, 3, 30000, 4000, 3000);
  TRedEyeSpot spot;
  EXPECT_TRUE(DetectRedEye(near, 1000.0 / 2000, 150.0 / 300, spot));
  auto far = Flat(2000, 300, 12000, 11000, 10000);
  FillDisc(*far, 1035, 150, 3, 30000, 4000, 3000);
  EXPECT_FALSE(DetectRedEye(far, 1000.0 / 2000, 150.0 / 300, spot));

  // A red bar from 60 pixels left of the click to 300 right of it: the fill stops 120 pixels out,
  // so the region found is 181 pixels wide (within the tenth of the width) rather than 361.
  auto bar = Flat(2000, 300, 12000, 11000, 10000);
  FillRect(*bar, 940, 148, 1300, 151, 30000, 4000, 3000);
  ASSERT_TRUE(DetectRedEye(bar, 1000.0 / 2000, 150.0 / 300, spot));
  EXPECT_DOUBLE_EQ(spot.X, ((940 + 1120) / 2.0 + 0.5) / 2000);
  EXPECT_DOUBLE_EQ(spot.Radius, (180 / 2.0 + 0.5) * 1.2 / 2000);
}

}  // namespace
}  // namespace orvid
