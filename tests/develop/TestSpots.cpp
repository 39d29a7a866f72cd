#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "develop/USpots.h"

namespace orvid {
namespace {

TSpotGain Gains(std::initializer_list<float> v) {
  TSpotGain g{};
  std::copy(v.begin(), v.end(), g.begin());
  return g;
}

TEST(Spots, JsonReadClampsAndDefaults) {
  const TSpotGain id = kIdentitySpotGain;
  struct TCase {
    const char* text;
    double x, radius, feather, opacity;
    TSpotMode mode;
    TSpotGain gain;
    std::vector<double> points;
  } cases[] = {
      {R"([{}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {}},
      {R"([{"x":-3,"r":0.5}])", -3, 0.15, 0.5, 1, TSpotMode::smHeal, id, {}},
      {R"([{"r":0,"f":2}])", 0.5, 0.002, 1, 1, TSpotMode::smHeal, id, {}},
      {R"([{"f":-1,"o":-1}])", 0.5, 0.015, 0, 0, TSpotMode::smHeal, id, {}},
      {R"([{"o":3}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {}},
      // Non-numbers take the default; a boolean is not a number.
      {R"([{"x":"0.2","r":true,"f":null}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {}},
      {R"([{"m":"c"}])", 0.5, 0.015, 0.5, 1, TSpotMode::smClone, id, {}},
      {R"([{"m":"C"}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {}},
      {R"([{"m":["c"]}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {}},
      {R"([{"g":[1,2,3,4,5,6,7,8]}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {}},
      {R"([{"g":[2,"a",0.5,null,1,1,1,1,1e300]}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal,
       Gains({2, 0, 0.5f, 1, 1, 1, 1, 1, 0}), {}},
      // Clone spots keep whatever gains they were given.
      {R"([{"m":"c","g":[3,0,0,1,0,0,1,0,0]}])", 0.5, 0.015, 0.5, 1, TSpotMode::smClone,
       Gains({3, 0, 0, 1, 0, 0, 1, 0, 0}), {}},
      {R"([{"p":[0.2]}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {}},
      {R"([{"p":[0.1,0.2,0.3]}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {0.1, 0.2}},
      {R"([{"p":[0.1,"a",0.3,0.4]}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {0.1, 0, 0.3, 0.4}},
      {R"([{"p":{"a":1}}])", 0.5, 0.015, 0.5, 1, TSpotMode::smHeal, id, {}},
  };
  for (const TCase& c : cases) {
    const TSpots s = SpotsFromJson(c.text);
    ASSERT_EQ(s.size(), 1u) << c.text;
    EXPECT_EQ(s[0].X, c.x) << c.text;
    EXPECT_EQ(s[0].Y, 0.5) << c.text;
    EXPECT_EQ(s[0].Radius, c.radius) << c.text;
    EXPECT_EQ(s[0].Feather, c.feather) << c.text;
    EXPECT_EQ(s[0].Opacity, c.opacity) << c.text;
    EXPECT_EQ(s[0].Mode, c.mode) << c.text;
    EXPECT_EQ(s[0].Gain, c.gain) << c.text;
    EXPECT_EQ(s[0].Points, c.points) << c.text;
  }
}

TEST(Spots, JsonReadListLimits) {
  for (const char* text : {"", "[]", "{}", "not json", "[1,\"a\",null]", "[{\"x\":0.1}"})
    EXPECT_TRUE(SpotsFromJson(text).empty()) << text;

  // Non-objects are skipped without using up a place; the 201st spot is dropped.
  std::string text = "[1";
  for (int i = 0; i < 201; ++i) text += ",{\"x\":" + std::to_string(i) + "}";
  text += "]";
  const TSpots many = SpotsFromJson(text);
  ASSERT_EQ(many.size(), 200u);
  EXPECT_EQ(many.front().X, 0);
  EXPECT_EQ(many.back().X, 199);

  // A path of 801 numbers keeps its first 400 points.
  std::string path = "[{\"p\":[";
  for (int i = 0; i < 801; ++i) path.append(i ? "," : "").append(std::to_string(i));
  path += "]}]";
  const TSpots long_ = SpotsFromJson(path);
  ASSERT_EQ(long_.size(), 1u);
  ASSERT_EQ(long_[0].Points.size(), 800u);
  EXPECT_EQ(long_[0].Points.back(), 799);
  // The centre is not recomputed from the path.
  EXPECT_EQ(long_[0].X, 0.5);
}

TEST(Spots, JsonWriteFormat) {
  EXPECT_EQ(SpotsToJson({}), "");

  TSpot clone = MakeSpot(0.25, 0.4, 0.3, 0.45, 0.02, 0.5, TSpotMode::smClone);
  clone.Gain = Gains({3, 0, 0, 1, 0, 0, 1, 0, 0});  // not written for a clone spot
  TSpot heal = MakeSpot(0.1234567, -0.000001, 2, 1.5, 0.1, 0, TSpotMode::smHeal);
  heal.Opacity = 0.5;
  heal.Gain = Gains({1.25f, -0.5f, 0, 1, 0, 0, 1, 0, 0.125f});
  heal.Points = {0.1, 0.2, 0.3, 0.4};
  TSpot nearlyOpaque = MakeSpot(0.5, 0.5, 0.5, 0.5, 0.015, 0.5, TSpotMode::smClone);
  nearlyOpaque.Opacity = 1 - 1e-7;
  nearlyOpaque.Points = {0.5};  // one number is no path

  EXPECT_EQ(SpotsToJson({clone, heal, nearlyOpaque}),
            R"([{"x":0.25,"y":0.4,"sx":0.3,"sy":0.45,"r":0.02,"f":0.5,"m":"c"},)"
            R"({"x":0.12346,"y":0,"sx":2,"sy":1.5,"r":0.1,"f":0,"o":0.5,"m":"h","g":[1.25,-0.5,0,1,0,0,1,0,0.125],)"
            R"("p":[0.1,0.2,0.3,0.4]},)"
            R"({"x":0.5,"y":0.5,"sx":0.5,"sy":0.5,"r":0.015,"f":0.5,"m":"c"}])");
}

TEST(Spots, JsonRoundTrip) {
  TSpot a = MakeSpot(0.12345, 0.9, 0.2, 0.8, 0.05, 0.25, TSpotMode::smHeal);
  a.Gain = Gains({1.5f, 0.25f, -0.125f, 0.75f, 0, 0, 2, 0.5f, 0.5f});
  a.Opacity = 0.3;
  TSpot b = MakeStrokeSpot({0.1, 0.1, 0.2, 0.3, 0.4, 0.35}, 0.05, 0, 0.01, 1, TSpotMode::smClone);
  b.Gain = Gains({2, 0, 0, 2, 0, 0, 2, 0, 0});
  const TSpots back = SpotsFromJson(SpotsToJson({a, b}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], a);
  TSpot expectedB = b;
  expectedB.Gain = kIdentitySpotGain;  // a clone spot's gains are not written
  EXPECT_NEAR(back[1].X, b.X, 5e-6);
  EXPECT_NEAR(back[1].SX, b.SX, 5e-6);
  expectedB.X = back[1].X;
  expectedB.SX = back[1].SX;
  expectedB.Y = back[1].Y;
  expectedB.SY = back[1].SY;
  EXPECT_EQ(back[1], expectedB);
}

TEST(Spots, Constructors) {
  const TSpot s = MakeSpot(0.1, 0.2, 0.3, 0.4, 0.5, -2, TSpotMode::smClone);
  EXPECT_EQ(s.Radius, 0.15);
  EXPECT_EQ(s.Feather, 0);
  EXPECT_EQ(s.Opacity, 1);
  EXPECT_EQ(s.Gain, kIdentitySpotGain);
  EXPECT_TRUE(s.Points.empty());

  // Centred on the path's box; the source keeps its offset (dx, dy) from the target.
  const TSpot k = MakeStrokeSpot({0.1, 0.2, 0.3, 0.6, 0.2, 0.5}, 0.05, -0.1, 0.01, 0.5, TSpotMode::smHeal);
  EXPECT_DOUBLE_EQ(k.X, 0.2);
  EXPECT_DOUBLE_EQ(k.Y, 0.4);
  EXPECT_DOUBLE_EQ(k.SX - k.X, 0.05);
  EXPECT_DOUBLE_EQ(k.SY - k.Y, -0.1);
  EXPECT_EQ(k.Points, (std::vector<double>{0.1, 0.2, 0.3, 0.6, 0.2, 0.5}));

  const TSpot none = MakeStrokeSpot({0.7}, 0.1, 0.1, 0.01, 0.5, TSpotMode::smHeal);
  EXPECT_EQ(none.X, 0.5);
  EXPECT_EQ(none.SX, 0.5);
  EXPECT_TRUE(none.Points.empty());

  std::vector<double> longPath;
  for (int i = 0; i < 1001; ++i) longPath.push_back(i * 1e-3);
  EXPECT_EQ(MakeStrokeSpot(longPath, 0, 0, 0.01, 0.5, TSpotMode::smHeal).Points.size(), 800u);

  TSpot moved = k;
  OffsetSpot(moved, 0.1, -0.1);
  EXPECT_DOUBLE_EQ(moved.X, k.X + 0.1);
  EXPECT_DOUBLE_EQ(moved.Y, k.Y - 0.1);
  EXPECT_EQ(moved.SX, k.SX);
  EXPECT_EQ(moved.SY, k.SY);
  EXPECT_DOUBLE_EQ(moved.Points[2], 0.4);
  EXPECT_DOUBLE_EQ(moved.Points[3], 0.5);
}

TEST(Spots, ShapeAndDistance) {
  const TSpot round = MakeSpot(0.5, 0.25, 0.5, 0.5, 0.1, 0.5, TSpotMode::smHeal);
  const TShape r = SpotShape(round, 200, 100);
  EXPECT_EQ(r.CX, 100);
  EXPECT_EQ(r.CY, 25);
  EXPECT_EQ(r.R, 20);
  EXPECT_EQ(r.Reach, 20);
  EXPECT_EQ(r.MinX, 80);
  EXPECT_EQ(r.MaxY, 45);
  EXPECT_DOUBLE_EQ(ShapeDistance(r, 103, 29), 5);
  // The radius never drops below half a pixel.
  EXPECT_EQ(SpotShape(round, 2, 2).R, 0.5);

  TSpot path = round;
  path.Points = {0.25, 0.5, 0.75, 0.5, 0.75, 0.5, 0.75, 0.9};  // a repeated point makes a zero-length segment
  const TShape p = SpotShape(path, 200, 100);
  EXPECT_EQ(p.Pts, (std::vector<double>{50, 50, 150, 50, 150, 50, 150, 90}));
  EXPECT_DOUBLE_EQ(p.Reach, 0.5 * std::sqrt(100.0 * 100 + 40 * 40));
  EXPECT_EQ(p.MinX, 30);
  EXPECT_EQ(p.MaxX, 170);
  EXPECT_EQ(p.MinY, 30);
  EXPECT_EQ(p.MaxY, 110);
  struct TCase {
    double x, y, d;
  } cases[] = {
      {100, 60, 10},            // above the first segment
      {40, 50, 10},             // beyond its start
      {150, 50, 0},             // on a joint
      {160, 95, std::sqrt(125)},  // beyond the end of the last segment
      {140, 70, 10},            // nearer to the last segment than to the first
  };
  for (const TCase& c : cases) EXPECT_DOUBLE_EQ(ShapeDistance(p, c.x, c.y), c.d) << c.x << "," << c.y;
  EXPECT_DOUBLE_EQ(SpotDistance(path, 100, 60, 200, 100), 10);

  // A one-point path measures from that point, not from the centre.
  TSpot one = round;
  one.Points = {0.1, 0.1};
  EXPECT_DOUBLE_EQ(SpotDistance(one, 20, 10, 200, 100), 0);
}

TEST(Spots, StageCreation) {
  const TSpots one = {MakeSpot(0.5, 0.5, 0.6, 0.5, 0.1, 0.5, TSpotMode::smHeal)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(CreateSpotStage({}, 100, 100), nullptr);
  EXPECT_EQ(CreateSpotStage(one, 0, 100), nullptr);
  EXPECT_EQ(CreateSpotStage(one, 100, -1), nullptr);
  EXPECT_EQ(CreateSpotStage(one, nan, 100), nullptr);

  TSpots list = one;
  list.push_back(one[0]);
  list.back().Opacity = 0;
  list.push_back(one[0]);
  list.back().Opacity = 2;
  list.back().Feather = 3;
  list.back().Mode = TSpotMode::smClone;
  const ISpotStage s = CreateSpotStage(list, 200, 100);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Spots().size(), 2u);  // the invisible spot is left out
  const TPxSpot& p = s->Spots()[1];
  EXPECT_EQ(p.Opacity, 1.0f);
  EXPECT_EQ(p.Inner, 0);
  EXPECT_FALSE(p.Heal);
  EXPECT_DOUBLE_EQ(p.DX, 20);
  EXPECT_EQ(p.DY, 0);
}

struct TSampleOut {
  bool Hit = false;
  double CX = 0, CY = 0;
  float W = 0, GR = 0, GG = 0, GB = 0;
  bool operator==(const TSampleOut&) const = default;
};

TSampleOut SampleAt(const TSpotStage& s, double x, double y) {
  TSampleOut o;
  o.Hit = s.Sample(x, y, o.CX, o.CY, o.W, o.GR, o.GG, o.GB);
  return o;
}

TEST(Spots, SampleCoverWeightAndOrder) {
  // 80 x 80 pixels, radius 10 pixels around (40, 40).
  const auto stage = [](double feather, double opacity = 1) {
    TSpot s = MakeSpot(0.5, 0.5, 0.25, 0.75, 0.125, feather, TSpotMode::smClone);
    s.Opacity = opacity;
    return CreateSpotStage({s}, 80, 80);
  };
  const ISpotStage hard = stage(0);
  const ISpotStage soft = stage(1);
  const ISpotStage half = stage(0.5, 0.5);

  const TSampleOut miss = SampleAt(*hard, 50, 40);  // exactly at the radius
  EXPECT_EQ(miss, (TSampleOut{false, 50, 40, 0, 1, 1, 1}));
  const TSampleOut edge = SampleAt(*hard, 49.999, 40);
  EXPECT_TRUE(edge.Hit);
  EXPECT_EQ(edge.W, 1.0f);
  EXPECT_DOUBLE_EQ(edge.CX, 49.999 - 20);
  EXPECT_DOUBLE_EQ(edge.CY, 40 + 20);
  EXPECT_EQ(edge.GR, 1.0f);

  struct TCase {
    const TSpotStage* s;
    double x;
    float w;
  } cases[] = {
      {soft.get(), 40, 1},       // full weight only on the middle line
      {soft.get(), 45, 0.5f},    // d = 0.5: 1 - 0.25 * 2
      {soft.get(), 49.999, 0},   // fades to nothing at the edge
      {half.get(), 44, 0.5f},    // inside the inner half: full weight times the opacity
      {half.get(), 47.5, 0.25f}, // t = 0.5 -> 0.5, times the opacity
  };
  for (const TCase& c : cases) EXPECT_NEAR(SampleAt(*c.s, c.x, 40).W, c.w, 1e-5) << c.x;

  // Where two spots overlap only the later one acts.
  const TSpot first = MakeSpot(0.4, 0.5, 0.1, 0.5, 0.125, 0, TSpotMode::smClone);
  const TSpot second = MakeSpot(0.6, 0.5, 0.9, 0.5, 0.125, 0, TSpotMode::smClone);
  const ISpotStage both = CreateSpotStage({first, second}, 80, 80);
  EXPECT_DOUBLE_EQ(SampleAt(*both, 40, 40).CX, 40 + 24);
  EXPECT_DOUBLE_EQ(SampleAt(*both, 30, 40).CX, 30 - 24);
  const ISpotStage swapped = CreateSpotStage({second, first}, 80, 80);
  EXPECT_DOUBLE_EQ(SampleAt(*swapped, 40, 40).CX, 40 - 24);

  // A one-point path covers the round area around that point, whatever the centre says.
  TSpot dot = MakeSpot(0.1, 0.1, 0.2, 0.1, 0.05, 0, TSpotMode::smClone);
  dot.Points = {0.75, 0.75};
  const ISpotStage d = CreateSpotStage({dot}, 80, 80);
  EXPECT_TRUE(SampleAt(*d, 60, 60).Hit);
  EXPECT_FALSE(SampleAt(*d, 8, 8).Hit);
}

TEST(Spots, HealGainsAreClamped) {
  // 200 x 200, centre (100, 100), radius 20 pixels: u = (x - 100) / 20.
  TSpot s = MakeSpot(0.5, 0.5, 0.2, 0.5, 0.1, 0, TSpotMode::smHeal);
  s.Gain = Gains({5, 10, 0, 0.5f, -1, 0, 1, 0.5f, 2});
  const ISpotStage heal = CreateSpotStage({s}, 200, 200);
  struct TCase {
    double x, y;
    float gr, gg, gb;
  } cases[] = {
      {100, 100, 5, 0.5f, 1},
      {105, 100, 7.5f, 0.25f, 1.125f},
      {110, 95, 10, 0.1f, 0.75f},      // R above 10, G at 0
      {85, 105, 0.1f, 1.25f, 1.125f},  // R negative
  };
  for (const TCase& c : cases) {
    const TSampleOut o = SampleAt(*heal, c.x, c.y);
    ASSERT_TRUE(o.Hit);
    EXPECT_NEAR(o.GR, c.gr, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(o.GG, c.gg, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(o.GB, c.gb, 1e-6) << c.x << "," << c.y;
  }
  s.Mode = TSpotMode::smClone;
  const TSampleOut clone = SampleAt(*CreateSpotStage({s}, 200, 200), 110, 95);
  EXPECT_EQ(clone.GR, 1.0f);
  EXPECT_EQ(clone.GG, 1.0f);
  EXPECT_EQ(clone.GB, 1.0f);
}

// The stage's answer for every spot tried in turn, the last first, without any index.
TSampleOut PlainSample(const std::vector<TPxSpot>& spots, double x, double y) {
  for (std::size_t i = spots.size(); i > 0; --i) {
    const TPxSpot& p = spots[i - 1];
    const TShape& sh = p.Shape;
    if (!(x >= sh.MinX && x <= sh.MaxX && y >= sh.MinY && y <= sh.MaxY)) continue;
    const double d = ShapeDistance(sh, x, y) / sh.R;
    if (!(d < 1)) continue;
    double w = 1;
    if (d > p.Inner) {
      const double t = (d - p.Inner) / (1 - p.Inner);
      w = 1 - t * t * (3 - 2 * t);
    }
    TSampleOut o{true, x + p.DX, y + p.DY, static_cast<float>(w * p.Opacity), 1, 1, 1};
    if (p.Heal) {
      const double u = (x - sh.CX) / sh.Reach;
      const double v = (y - sh.CY) / sh.Reach;
      o.GR = static_cast<float>(std::clamp(p.Gain[0] + p.Gain[1] * u + p.Gain[2] * v, 0.1, 10.0));
      o.GG = static_cast<float>(std::clamp(p.Gain[3] + p.Gain[4] * u + p.Gain[5] * v, 0.1, 10.0));
      o.GB = static_cast<float>(std::clamp(p.Gain[6] + p.Gain[7] * u + p.Gain[8] * v, 0.1, 10.0));
    }
    return o;
  }
  return TSampleOut{false, x, y, 0, 1, 1, 1};
}

TEST(Spots, IndexedSampleEqualsTryingEverySpot) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u01(0, 1);
  TSpots spots;
  for (int i = 0; i < 150; ++i) {
    TSpot s = MakeSpot(u01(rng), u01(rng), u01(rng), u01(rng), 0.002 + 0.05 * u01(rng), u01(rng),
                       i % 3 ? TSpotMode::smHeal : TSpotMode::smClone);
    s.Opacity = 0.2 + 0.8 * u01(rng);
    s.Gain = Gains({1.2f, 0.3f, -0.2f, 0.9f, 0.1f, 0.1f, 1, -0.5f, 0});
    spots.push_back(s);
  }
  // Long brushed strokes, one reaching far beyond the photo, and a wild one.
  for (int k = 0; k < 4; ++k) {
    std::vector<double> pts;
    double x = u01(rng), y = u01(rng);
    for (int i = 0; i < 400; ++i) {
      x += (u01(rng) - 0.5) * (k == 3 ? 0.2 : 0.03);
      y += (u01(rng) - 0.5) * (k == 3 ? 0.2 : 0.03);
      pts.push_back(x);
      pts.push_back(y);
    }
    spots.push_back(MakeStrokeSpot(pts, 0.1, 0.05, 0.01 + 0.02 * k, 0.5, TSpotMode::smHeal));
  }
  TSpot wild = MakeSpot(0.5, 0.5, 0.4, 0.4, 0.05, 0.5, TSpotMode::smHeal);
  wild.Points = {0.2, 0.2, 1e300, 0.3, 0.4, 0.4};
  spots.push_back(wild);
  for (int i = 0; i < 10; ++i) wild.Points.insert(wild.Points.end(), {0.3 + 0.01 * i, 0.6 - 0.02 * i});
  spots.push_back(wild);
  spots.push_back(MakeSpot(40, 40, 40.1, 40, 0.1, 0.5, TSpotMode::smClone));  // far outside the photo

  const double w = 600, h = 400;
  const ISpotStage stage = CreateSpotStage(spots, w, h);
  ASSERT_NE(stage, nullptr);
  int hits = 0;
  for (double y = -50.25; y < h + 50; y += 1.5)
    for (double x = -50.25; x < w + 50; x += 1.5) {
      const TSampleOut a = SampleAt(*stage, x, y);
      ASSERT_EQ(a, PlainSample(stage->Spots(), x, y)) << x << "," << y;
      hits += a.Hit;
    }
  EXPECT_GT(hits, 10000);
  // Outside the window around the photo every spot is tried.
  for (double x : {-2000.0, 24000.0, 24060.0, 1e9})
    EXPECT_EQ(SampleAt(*stage, x, 16000), PlainSample(stage->Spots(), x, 16000)) << x;
  EXPECT_TRUE(SampleAt(*stage, 24000, 16000).Hit);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(SampleAt(*stage, nan, 10).Hit);
}

TEST(Spots, GpuData) {
  TSpot round = MakeSpot(0.5, 0.25, 0.6, 0.25, 0.1, 0.25, TSpotMode::smHeal);
  round.Gain = Gains({1, 2, 3, 4, 5, 6, 7, 8, 9});
  round.Opacity = 0.5;
  TSpot brushed = MakeStrokeSpot({0.1, 0.2, 0.3, 0.4}, 0, 0.1, 0.05, 0, TSpotMode::smClone);
  const ISpotStage s = CreateSpotStage({round, brushed}, 200, 100);
  std::vector<float> luts(5, -7.0f);
  std::int32_t offset = -1, count = -1;
  s->GpuData(luts, offset, count);
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(luts.size(), 5u + 48 + 4);
  const float* a = luts.data() + 5;
  const std::vector<float> expectA = {0, 53, 100, 25, 20, 20, 20, 0, 0.75f, 0.5f, 1, 80, 5, 120, 45,
                                      1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(std::vector<float>(a, a + 24), expectA);
  const float* b = luts.data() + 29;
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 53);
  EXPECT_EQ(b[4], 10);
  EXPECT_FLOAT_EQ(b[5], static_cast<float>(0.5 * std::sqrt(40.0 * 40 + 20 * 20)));
  EXPECT_EQ(b[7], 10);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(b[10], 0);
  EXPECT_EQ(b[11], 10);
  EXPECT_EQ(b[14], 50);
  EXPECT_EQ(b[15], 1);
  EXPECT_EQ(std::vector<float>(luts.begin() + 53, luts.end()), (std::vector<float>{20, 20, 60, 40}));
}

// A box MayCover rules out has no point a spot covers, and in a box it lets through no point left
// or right of the range it gives is covered: a grid of points over boxes around, beside, between and
// far from the spots, round and brushed.
TEST(Spots, BoxesNoSpotCanCover) {
  TSpots list = {MakeSpot(0.3, 0.4, 0.35, 0.4, 0.05, 0.5, TSpotMode::smHeal)};
  list.push_back(MakeStrokeSpot({0.6, 0.6, 0.7, 0.65, 0.8, 0.6}, 0.0, -0.1, 0.02, 0.5, TSpotMode::smClone));
  const ISpotStage s = CreateSpotStage(list, 1000, 800);
  ASSERT_NE(s, nullptr);
  struct TBox {
    double X0, Y0, X1, Y1;
    bool May;
  };
  const TBox boxes[] = {
      {0, 0, 999, 10, false},        // a row far above both
      {0, 310, 999, 312, true},      // a row through the round spot
      {860, 0, 999, 799, false},     // a column right of both
      {-5000, 0, 999, 10, true},     // past the window: every spot is tried
      {250, 300, 350, 340, true},    // inside the round spot's box
      {500, 700, 700, 799, false},   // below the brushed spot
      {400, 380, 560, 450, false},   // between the two, inside the box around both
      {0, 500, 999, 502, true},      // a row through the brushed spot only
  };
  for (const TBox& b : boxes) {
    SCOPED_TRACE(b.X0);
    double from = 0, to = 0;
    EXPECT_EQ(s->MayCover(b.X0, b.Y0, b.X1, b.Y1), b.May);
    EXPECT_EQ(s->MayCover(b.X0, b.Y0, b.X1, b.Y1, from, to), b.May);
    int outside = 0;
    for (double y = b.Y0; y <= b.Y1; y += (b.Y1 - b.Y0) / 8)
      for (double x = b.X0; x <= b.X1; x += (b.X1 - b.X0) / 64) {
        if (b.May && x >= from && x <= to) continue;
        ++outside;
        EXPECT_FALSE(SampleAt(*s, x, y).Hit) << x << "," << y;
      }
    if (b.May && b.X0 == 0) {
      EXPECT_GT(outside, 0) << "a row through one spot is tried on its box only";
    }
  }
}

}  // namespace
}  // namespace orvid
