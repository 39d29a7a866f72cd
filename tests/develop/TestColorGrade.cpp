#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/UCpuLevels.h"
#include "develop/UColorGrade.h"

namespace orvid {
namespace {

// The working-space pixel that shows as (r, g, b) on the perceptual sRGB scale.
std::array<float, 3> FromPerceptualSrgb(double r, double g, double b) {
  const TVector3 lin{PerceptualDecode(r), PerceptualDecode(g), PerceptualDecode(b)};
  const TVector3 w = MatApply(SrgbToWorking(), lin);
  return {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
}

std::array<float, 3> Grey(double perceptual) {
  const float v = static_cast<float>(PerceptualDecode(perceptual));
  return {v, v, v};
}

TEST(ColorGrade, KeysAndNames) {
  EXPECT_EQ(GradeKey(TGradeZone::gzShadows, "Hue"), "gradeShadowsHue");
  EXPECT_EQ(GradeKey(TGradeZone::gzGlobal, "Lum"), "gradeGlobalLum");
  EXPECT_EQ(MixerKey(TMixerBand::mbAqua, "Sat"), "mixAquaSat");
  EXPECT_EQ(MixerKey(TMixerBand::mbMagenta, "Hue"), "mixMagentaHue");
  EXPECT_EQ(GradeZoneLowerName(TGradeZone::gzHighlights), "highlights");
}

TEST(ColorGrade, RgbToHsvTable) {
  struct TCase {
    double r, g, b, h, s, v;
  };
  const TCase cases[] = {
      {1, 0, 0, 0, 1, 1},       {0, 1, 0, 120, 1, 1},   {0, 0, 1, 240, 1, 1},
      {1, 0, 1, 300, 1, 1},     {1, 0, 0.5, 330, 1, 1}, {0.5, 0.5, 0.5, 0, 0, 0.5},
      {0, 0, 0, 0, 0, 0},       {1, 0.5, 0, 30, 1, 1},  {-0.2, -0.1, -0.3, 90, 0, -0.1},
  };
  for (const TCase& c : cases) {
    const THsv hsv = RgbToHsv(c.r, c.g, c.b);
    EXPECT_NEAR(hsv.H, c.h, 1e-9) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(hsv.S, c.s, 1e-9) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(hsv.V, c.v, 1e-9) << c.r << "," << c.g << "," << c.b;
  }
}

// A hue a hair below 0 reduces to exactly 360: that is red, not magenta.
TEST(ColorGrade, HsvToRgbWrapsEveryHueIntoItsSector) {
  struct TCase {
    double h, r, g, b;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TCase cases[] = {
      {0, 1, 0, 0},     {-1e-15, 1, 0, 0}, {-1e-300, 1, 0, 0}, {360, 1, 0, 0},  {120, 0, 1, 0},
      {240, 0, 0, 1},   {780, 1, 1, 0},    {-60, 1, 0, 1},     {300, 1, 0, 1},  {nan, 1, 0, 0},
      {1e300, 1, 0, 0}, {30, 1, 0.5, 0},
  };
  for (const TCase& c : cases) {
    const TVector3 rgb = HsvToRgb(c.h, 1.0, 1.0);
    EXPECT_NEAR(rgb[0], c.r, 1e-9) << c.h;
    EXPECT_NEAR(rgb[1], c.g, 1e-9) << c.h;
    EXPECT_NEAR(rgb[2], c.b, 1e-9) << c.h;
  }
  const TVector3 grey = HsvToRgb(200, 0, 0.25);
  EXPECT_EQ(grey, (TVector3{0.25, 0.25, 0.25}));
}

TEST(ColorGrade, SwatchAndTint) {
  EXPECT_EQ(HueSatToRgb(0, 250), (TVector3{1, 0, 0}));  // saturation clamped to 100
  EXPECT_EQ(HueSatToRgb(120, -5), (TVector3{1, 1, 1}));
  EXPECT_EQ(GradeTint(77, 0), (TVector3{0, 0, 0}));
  // The tint of a wheel changes colour, not the sRGB brightness.
  const TVector3 w = GradeTint(0, 100);
  const TVector3 s = MatApply(WorkingToSrgb(), w);
  EXPECT_NEAR(0.2126 * s[0] + 0.7152 * s[1] + 0.0722 * s[2], 0.0, 1e-9);
  EXPECT_NEAR(s[0], (1 - 0.2126) * 0.16, 1e-9);
  EXPECT_NEAR(s[1], -0.2126 * 0.16, 1e-9);
}

TEST(ColorGrade, PackedZoneEdges) {
  struct TCase {
    double blend, balance, lo0, lo1, hi0, hi1;
  };
  const TCase cases[] = {
      {50, 0, 0.11, 0.49, 0.51, 0.89},
      {0, 100, 0.01, 0.09, 0.41, 0.49},
      {100, -100, 0.21, 0.89, 0.61, 1.29},
      {500, 0, -0.04, 0.64, 0.36, 1.04},  // out of range: clamped when packed
  };
  for (const TCase& c : cases) {
    TGradeSettings s;
    s.Blend = c.blend;
    s.Balance = c.balance;
    const TGradePack p = PackGradeSettings(s);
    EXPECT_NEAR(p[0], c.lo0, 1e-6) << c.blend << " " << c.balance;
    EXPECT_NEAR(p[1], c.lo1, 1e-6);
    EXPECT_NEAR(p[2], c.hi0, 1e-6);
    EXPECT_NEAR(p[3], c.hi1, 1e-6);
  }
  TGradeSettings s;
  s.Wheels[1] = {180, 50, -100};
  const TGradePack p = PackGradeSettings(s);
  EXPECT_FLOAT_EQ(p[5], -0.22f);
  const TVector3 tint = GradeTint(180, 50);
  EXPECT_FLOAT_EQ(p[11], static_cast<float>(tint[0]));
  EXPECT_FLOAT_EQ(p[13], static_cast<float>(tint[2]));
}

TEST(ColorGrade, NeutralSettingsBuildNoStage) {
  TGradeSettings g;
  EXPECT_EQ(CreateGradeStage(g), nullptr);
  g.Wheels[0].Hue = 200;
  g.Blend = 10;
  g.Balance = -40;
  EXPECT_EQ(CreateGradeStage(g), nullptr);
  g.Wheels[3].Lum = 1;
  EXPECT_NE(CreateGradeStage(g), nullptr);

  TMixerSettings m;
  EXPECT_EQ(CreateMixerStage(m), nullptr);
  m.Lum[5] = -3;
  EXPECT_NE(CreateMixerStage(m), nullptr);
}

// Each case brightens one zone by a full wheel (+0.22 on the perceptual scale) and checks how much
// of it a grey pixel receives: its weight in that zone.
TEST(ColorGrade, ZoneWeightsOfGreyPixels) {
  struct TCase {
    TGradeZone zone;
    double blend, balance, grey, weight;
  };
  const TCase cases[] = {
      {TGradeZone::gzShadows, 50, 0, 0.3, 0.5},   {TGradeZone::gzMidtones, 50, 0, 0.3, 0.5},
      {TGradeZone::gzHighlights, 50, 0, 0.3, 0.0}, {TGradeZone::gzGlobal, 50, 0, 0.3, 1.0},
      {TGradeZone::gzShadows, 50, 0, 0.05, 1.0},  {TGradeZone::gzMidtones, 50, 0, 0.05, 0.0},
      {TGradeZone::gzMidtones, 50, 0, 0.5, 1.0},  {TGradeZone::gzHighlights, 50, 0, 0.95, 1.0},
      {TGradeZone::gzHighlights, 50, 0, 0.7, 0.5}, {TGradeZone::gzShadows, 50, 0, 0.0, 1.0},
      // A positive balance moves both zones down: 0.3 is now above the shadows.
      {TGradeZone::gzShadows, 0, 100, 0.3, 0.0},  {TGradeZone::gzHighlights, 0, 100, 0.45, 0.5},
  };
  for (const TCase& c : cases) {
    TGradeSettings s;
    s.Blend = c.blend;
    s.Balance = c.balance;
    s.Wheels[static_cast<std::size_t>(c.zone)].Lum = 100;
    const IColorStageRef stage = CreateGradeStage(s);
    ASSERT_NE(stage, nullptr);
    std::array<float, 3> px = Grey(c.grey);
    stage->Process(px[0], px[1], px[2]);
    EXPECT_NEAR(px[0], px[1], 1e-7);
    EXPECT_NEAR(px[1], px[2], 1e-7);
    EXPECT_NEAR(ToPerceptual(px[1]) - c.grey, 0.22 * c.weight, 2e-4)
        << GradeZoneName(c.zone) << " at " << c.grey << " blend " << c.blend << " balance " << c.balance;
  }
}

TEST(ColorGrade, TintColoursGreyAndDarkeningStopsAtBlack) {
  TGradeSettings s;
  s.Wheels[static_cast<int>(TGradeZone::gzGlobal)] = {0, 100, 0};
  std::array<float, 3> px = Grey(0.5);
  CreateGradeStage(s)->Process(px[0], px[1], px[2]);
  const THueSat hs = PixelHueSat(px[0], px[1], px[2]);
  EXPECT_GT(hs.Sat, 0.05);
  EXPECT_TRUE(hs.Hue < 15 || hs.Hue > 345) << hs.Hue;

  TGradeSettings dark;
  dark.Wheels[static_cast<int>(TGradeZone::gzGlobal)].Lum = -100;
  std::array<float, 3> black = {0.001f, -0.5f, 0.0f};
  CreateGradeStage(dark)->Process(black[0], black[1], black[2]);
  EXPECT_EQ(black, (std::array<float, 3>{0, 0, 0}));
}

struct TMixerCase {
  const char* name;
  std::array<double, 3> pixel;  // perceptual sRGB
  TMixerBand band;
  double hue, sat, lum;  // slider values of that band
  // expected hue and saturation after the mixer, and whether the pixel is left as it is
  double wantHue, wantSat;
  bool unchanged;
};

TEST(ColorGrade, MixerTable) {
  const TMixerCase cases[] = {
      {"grey ignores every band", {0.5, 0.5, 0.5}, TMixerBand::mbRed, 100, 100, 100, 0, 0, true},
      {"red turns 30 degrees", {1, 0, 0}, TMixerBand::mbRed, 100, 0, 0, 30, 1, false},
      {"red turns back", {1, 0, 0}, TMixerBand::mbRed, -100, 0, 0, 330, 1, false},
      {"nearly grey is not turned", {1, 0.985, 0.985}, TMixerBand::mbRed, 100, 0, 0, 0, 0.015, false},
      {"between magenta and red", {1, 0, 1.0 / 3}, TMixerBand::mbMagenta, 100, 0, 0, 355, 1, false},
      {"other bands leave it alone", {1, 0, 0}, TMixerBand::mbGreen, 100, 100, 100, 0, 1, true},
      {"desaturate yellow", {1, 1, 0}, TMixerBand::mbYellow, 0, -50, 0, 60, 0.5, false},
      {"halfway between aqua and blue", {0, 0.5, 1}, TMixerBand::mbAqua, 0, -100, 0, 210, 0.5, false},
  };
  for (const TMixerCase& c : cases) {
    TMixerSettings s;
    const auto i = static_cast<std::size_t>(c.band);
    s.Hue[i] = c.hue;
    s.Sat[i] = c.sat;
    s.Lum[i] = c.lum;
    const IColorStageRef stage = CreateMixerStage(s);
    ASSERT_NE(stage, nullptr);
    const std::array<float, 3> in = FromPerceptualSrgb(c.pixel[0], c.pixel[1], c.pixel[2]);
    std::array<float, 3> out = in;
    stage->Process(out[0], out[1], out[2]);
    if (c.unchanged) {
      EXPECT_EQ(out, in) << c.name;
      continue;
    }
    const THueSat hs = PixelHueSat(out[0], out[1], out[2]);
    double dh = std::fabs(hs.Hue - c.wantHue);
    dh = std::min(dh, 360 - dh);
    EXPECT_LT(dh, 0.2) << c.name << ": hue " << hs.Hue;
    EXPECT_NEAR(hs.Sat, c.wantSat, 2e-3) << c.name;
  }
}

TEST(ColorGrade, MixerBrightnessFollowsTheFactor) {
  TMixerSettings s;
  s.Lum[static_cast<std::size_t>(TMixerBand::mbBlue)] = 100;  // factor 0.6
  std::array<float, 3> px = FromPerceptualSrgb(0, 0, 0.5);
  CreateMixerStage(s)->Process(px[0], px[1], px[2]);
  const TVector3 srgb = MatApply(WorkingToSrgb(), TVector3{px[0], px[1], px[2]});
  EXPECT_NEAR(PerceptualEncode(srgb[2]), 0.8, 1e-3);
  EXPECT_NEAR(srgb[0], 0.0, 1e-4);
}

// Pixels of every kind the grading and the mixer treat apart.
std::vector<float> StagePixels() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-0.1f, 1.6f);
  std::vector<float> px(3 * 500);
  for (float& v : px) v = dist(rng);
  // A run of nearly grey pixels, where the mixer fades in with the saturation.
  std::uniform_real_distribution<float> tint(0.97f, 1.0f);
  for (std::size_t i = 300; i < 400; ++i)
    for (int c = 0; c < 3; ++c) px[3 * i + static_cast<std::size_t>(c)] *= c == 0 ? 1.0f : tint(rng);
  // Pure hues on band centres and edges, greys, nearly grey, black and invalid values.
  const std::array<double, 3> specials[] = {{1, 0, 0},   {1, 1, 0},     {0, 1, 0},       {0, 1, 1},  {0, 0, 1},
                                            {1, 0, 1},   {0.5, 0.5, 0.5}, {1, 0.99, 0.99}, {1, 0.98, 0.98},
                                            {1, 0.75, 0.75}, {0, 0, 0},  {1, 0, 1e-9}};
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    const std::array<float, 3> w = FromPerceptualSrgb(specials[k][0], specials[k][1], specials[k][2]);
    for (int c = 0; c < 3; ++c) px[3 * (7 * k) + c] = w[static_cast<std::size_t>(c)];
  }
  px[3 * 90] = std::numeric_limits<float>::quiet_NaN();
  px[3 * 91 + 1] = std::numeric_limits<float>::infinity();
  return px;
}

// Gradings of every set of terms (a brightness shift, a midtones tint, a global tint: each there
// or not), and a mixer.
std::vector<IColorStageRef> TestStages() {
  TGradeSettings g;
  g.Wheels[0] = {210, 60, 30};
  g.Wheels[1] = {40, 20, -10};
  g.Wheels[2] = {90, 80, 50};
  g.Wheels[3] = {300, 10, 5};
  g.Balance = 30;
  TMixerSettings m;
  for (std::size_t i = 0; i < MixerBandCount; ++i) {
    m.Hue[i] = 25.0 * static_cast<double>(i) - 90;
    m.Sat[i] = 80 - 20.0 * static_cast<double>(i);
    m.Lum[i] = (i % 2 ? 1 : -1) * 45.0;
  }
  // Most gradings tint one or two wheels and brighten none: their zero terms are left out.
  TGradeSettings two;
  two.Wheels[0] = {210, 25, 0};
  two.Wheels[2] = {45, 20, 0};
  TGradeSettings lit;
  lit.Wheels[1] = {0, 0, 40};
  // A tint of the midtones alone, and a global tint with darker shadows.
  TGradeSettings mid;
  mid.Wheels[1] = {120, 30, 0};
  TGradeSettings global;
  global.Wheels[3] = {300, 15, 0};
  global.Wheels[0] = {0, 0, -20};
  // The other three sets: a brightened midtones tint, a global tint alone, and both tints.
  TGradeSettings litMid;
  litMid.Wheels[1] = {120, 30, 20};
  TGradeSettings globalOnly;
  globalOnly.Wheels[3] = {300, 15, 0};
  TGradeSettings midGlobal;
  midGlobal.Wheels[1] = {120, 30, 0};
  midGlobal.Wheels[3] = {300, 15, 0};
  return {CreateGradeStage(g),       CreateGradeStage(two),        CreateGradeStage(lit),
          CreateGradeStage(mid),     CreateGradeStage(global),     CreateGradeStage(litMid),
          CreateGradeStage(globalOnly), CreateGradeStage(midGlobal), CreateMixerStage(m)};
}

// Rows and runs of separate R, G and B values give the one-pixel step's bits at every target.
TEST(ColorGrade, RowsAndPlanesEqualPixelsAtEveryTarget) {
  const std::vector<float> px = StagePixels();
  const std::vector<IColorStageRef> stages = TestStages();
  ForEachCpuTarget([&](const char* target) {
    SCOPED_TRACE(target);
    for (const IColorStageRef& stage : stages) {
      std::vector<float> row = px;
      stage->ProcessRow(row.data(), 500);
      // The same pixels as separate R, G and B runs.
      std::vector<float> planes[3];
      for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 500; ++i) planes[c].push_back(px[3 * i + static_cast<std::size_t>(c)]);
      stage->ProcessPlanes(planes[0].data(), planes[1].data(), planes[2].data(), 500);
      for (std::size_t i = 0; i < 500; ++i) {
        float r = px[3 * i], gg = px[3 * i + 1], b = px[3 * i + 2];
        stage->Process(r, gg, b);
        const float got[3] = {r, gg, b};
        for (int c = 0; c < 3; ++c) {
          const float want[2] = {row[3 * i + static_cast<std::size_t>(c)], planes[c][i]};
          for (float w : want)
            ASSERT_TRUE(std::memcmp(&got[c], &w, 4) == 0 || (std::isnan(got[c]) && std::isnan(w)))
                << i << " " << c << ": " << got[c] << " " << w;
        }
      }
    }
  });
}

// Runs of every length around the vector forms' steps (8, 16 and 32 pixels), from several places
// of the pixels, at every vector target the machine runs: each pixel is the one-pixel step's, so no lane
// is dropped or moved in the steps or their tails, and nothing past the run is written.
TEST(ColorGrade, PlanesOfEveryLengthEqualPixelsAtEveryTarget) {
  const std::vector<float> px = StagePixels();
  const std::vector<IColorStageRef> stages = TestStages();
  ForEachCpuTarget([&](const char* level) {
    for (const IColorStageRef& stage : stages)
      for (std::size_t from : {std::size_t{0}, std::size_t{77}, std::size_t{301}})
        for (std::size_t count = 1; count <= 72; ++count) {
          std::vector<float> planes[3];
          for (int c = 0; c < 3; ++c) {
            for (std::size_t i = 0; i < count; ++i) planes[c].push_back(px[3 * (from + i) + static_cast<std::size_t>(c)]);
            planes[c].push_back(-7.0f);
          }
          stage->ProcessPlanes(planes[0].data(), planes[1].data(), planes[2].data(), static_cast<std::int64_t>(count));
          for (std::size_t i = 0; i < count; ++i) {
            float p[3] = {px[3 * (from + i)], px[3 * (from + i) + 1], px[3 * (from + i) + 2]};
            stage->Process(p[0], p[1], p[2]);
            for (int c = 0; c < 3; ++c)
              ASSERT_TRUE(std::memcmp(&p[c], &planes[c][i], 4) == 0 || (std::isnan(p[c]) && std::isnan(planes[c][i])))
                  << "level " << level << " pixel " << i << " of " << count << " from " << from << " channel " << c
                  << ": " << p[c] << " " << planes[c][i];
          }
          for (int c = 0; c < 3; ++c) ASSERT_EQ(planes[c][count], -7.0f) << "written past " << count;
        }
  });
}

// Long planes, which the vector forms take in runs of a few hundred pixels: lengths around one,
// two and three runs, at every target; every pixel is the one-pixel step's and nothing past the
// planes is written.
TEST(ColorGrade, LongPlanesEqualPixelsAtEveryTarget) {
  const std::vector<float> px = StagePixels();
  const std::size_t have = px.size() / 3;
  const std::vector<IColorStageRef> stages = TestStages();
  ForEachCpuTarget([&](const char* level) {
    for (const IColorStageRef& stage : stages)
      for (std::size_t count : {248, 255, 256, 257, 264, 271, 504, 512, 513, 520, 777, 800}) {
        std::vector<float> planes[3];
        for (int c = 0; c < 3; ++c) {
          for (std::size_t i = 0; i < count; ++i) planes[c].push_back(px[3 * ((i * 7) % have) + static_cast<std::size_t>(c)]);
          planes[c].push_back(-7.0f);
        }
        stage->ProcessPlanes(planes[0].data(), planes[1].data(), planes[2].data(), static_cast<std::int64_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t k = (i * 7) % have;
          float p[3] = {px[3 * k], px[3 * k + 1], px[3 * k + 2]};
          stage->Process(p[0], p[1], p[2]);
          for (int c = 0; c < 3; ++c)
            ASSERT_TRUE(std::memcmp(&p[c], &planes[c][i], 4) == 0 || (std::isnan(p[c]) && std::isnan(planes[c][i])))
                << "level " << level << " pixel " << i << " of " << count << " channel " << c << ": " << p[c] << " "
                << planes[c][i];
        }
        for (int c = 0; c < 3; ++c) ASSERT_EQ(planes[c][count], -7.0f) << "written past " << count;
      }
  });
}

// A hue on a band's edge (180 lies between green and aqua) belongs to either band alike: the
// blend of the two bands ends on the next band's own values, so neighbouring hues, and the
// one-pixel and row steps, give nearly the same colour even when the two bands pull apart.
TEST(ColorGrade, MixerIsContinuousAcrossBandEdges) {
  TMixerSettings s;
  for (std::size_t i = 0; i < MixerBandCount; ++i) {
    s.Hue[i] = i % 2 ? 100 : -100;
    s.Sat[i] = i % 2 ? -80 : 60;
    s.Lum[i] = i % 2 ? 90 : -90;
  }
  const IColorStageRef stage = CreateMixerStage(s);
  for (double edge : BandHue) {
    std::vector<float> row;
    std::vector<std::array<float, 3>> one;
    for (double dh : {-1e-4, -1e-9, 0.0, 1e-9, 1e-4}) {
      const TVector3 c = HsvToRgb(edge + dh, 0.8, 0.7);
      std::array<float, 3> px = FromPerceptualSrgb(c[0], c[1], c[2]);
      row.insert(row.end(), px.begin(), px.end());
      stage->Process(px[0], px[1], px[2]);
      one.push_back(px);
    }
    stage->ProcessRow(row.data(), 5);
    for (std::size_t k = 0; k < one.size(); ++k)
      for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(row[3 * k + c], one[k][c]) << edge << " " << k;
        EXPECT_NEAR(one[k][c], one[2][c], 1e-4) << "hue " << edge << " step " << k << " channel " << c;
      }
  }
}

}  // namespace
}  // namespace orvid
