/*
 * Checks how slider values become look settings and how a look built from them changes pixels,
 * rows and GPU data. Edit values go into an edit state keyed by scope and slider name, are read
 * into clamped settings, and a look is then built and run on linear RGB values. The single-pixel
 * calls serve as the reference: the row tests demand the same bits from them at several lengths
 * and CPU targets. The GPU tests compare the packed tables and offsets with the look's own tables
 * and settings. Shared helpers build the states, settings and pixels, so the tests keep no state
 * between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UEditParams.h"
#include "core/UEditState.h"
#include "develop/UDevelopLook.h"
#include "develop/UFilterGain.h"
#include "develop/UGrain.h"

namespace orvid {
namespace {

using TNums = std::vector<std::pair<std::string, double>>;
using TTexts = std::vector<std::pair<std::string, std::string>>;

// Keys carry their scope, as in "g.exposure" or "m2.tint". Texts are written after numbers, so a
// key given in both lists ends up as the JSON value.
IEditState State(const TNums& nums, const TTexts& texts = {}) {
  TEditState::TMap map;
  for (const auto& [k, v] : nums) map[k] = TEditValue{TEditValueKind::evNumber, v, {}};
  for (const auto& [k, t] : texts) map[k] = TEditValue{TEditValueKind::evJson, 0, t};
  return TEditState::Make(std::move(map));
}

// A camera-balanced photo shot at 4300 K.
TWhiteBalanceInfo Shot() { return {true, false, 4300.0, 7.0}; }

// Reads with the fixed 4300 K, tint 7 shot, so an expected white balance gain has to be worked out
// from that same shot. The default scope is the global one, "g".
TLookSettings Read(const IEditState& st, std::vector<std::string> disabled = {}, std::string_view scope = "g") {
  return ReadLookSettings(st, scope, disabled, Shot());
}

// Builds the look directly, without the null result CreateDevelopLook gives for identity settings.
// Tests can therefore look at the tables of a look that changes nothing.
std::shared_ptr<const TDevelopLook> Make(const TLookSettings& s) { return std::make_shared<const TDevelopLook>(s); }

// Each case must count as identity and also yield a null look, so a caller can skip the develop
// step on null. The cases cover values that are present but have no effect alone, such as a hue
// without saturation or a grain size without an amount.
TEST(DevelopLook, NothingToDoBuildsNoLook) {
  const TTexts identityCurve = {{"g.curveLuma", "[[0,0],[1,1]]"}, {"g.curveR", "[[0,0],[1,1]]"}};
  struct TCase {
    const char* name;
    IEditState state;
    std::vector<std::string> disabled;
  };
  const TCase cases[] = {
      {"no state", nullptr, {}},
      {"empty state", EmptyEditState(), {}},
      {"other keys only", State({{"g.sharpAmount", 40}, {"m1.exposure", 1}, {"g.vigAmount", -30}}), {}},
      {"white balance at the shot values", State({{"g.wbKelvin", 4300}, {"g.wbTint", 7}}), {}},
      {"grading hue, blend and balance", State({{"g.gradeShadowsHue", 200}, {"g.gradeBlend", 10}, {"g.gradeBalance", 5}}), {}},
      {"identity curves", State({}, identityCurve), {}},
      {"grain size only", State({{"g.grainSize", 80}}), {}},
      {"filter colour without density", State({{"g.filterHue", 120}}), {}},
      {"switched-off sections", State({{"g.exposure", 1}, {"g.temperature", 20}, {"g.wbKelvin", 6000}}), {"tone", "wb"}},
  };
  for (const TCase& c : cases) {
    const TLookSettings s = Read(c.state, c.disabled);
    EXPECT_TRUE(IsIdentityLook(s)) << c.name;
    EXPECT_EQ(CreateDevelopLook(s), nullptr) << c.name;
  }
  // A photo shot outside the sliders' range keeps its look until the white balance is edited.
  const TWhiteBalanceInfo outside{true, false, 1800.0, -170.0};
  // With no white balance key, the 1800 K shot is left as it is. If the shot values were clamped
  // to the slider range and compared with the shot, an unedited photo would get a look; one edited
  // key is enough to build one.
  EXPECT_EQ(CreateDevelopLook(ReadLookSettings(EmptyEditState(), "g", {}, outside)), nullptr);
  EXPECT_NE(CreateDevelopLook(ReadLookSettings(State({{"g.wbKelvin", 2500}}), "g", {}, outside)), nullptr);

  // NaN must not pass as neutral. An identity test written as "differs from zero by more than a
  // limit" would be false for NaN and would drop the look without a sign.
  TLookSettings nan;
  nan.Contrast = std::nan("");
  EXPECT_FALSE(IsIdentityLook(nan));
}

// Values lie past both ends of their ranges, so a missing clamp shows up as a wrong number. The m2
// keys in the same state also prove that a read takes only its own scope.
TEST(DevelopLook, ReadsTheScopeClampedWithSections) {
  const IEditState st = State({{"g.exposure", 9},
                               {"g.contrast", -250},
                               {"g.vibrance", 30},
                               {"g.filterNd", 1.5},
                               {"g.grainAmount", 40},
                               {"g.mixAquaSat", 300},
                               {"g.mixBlueHue", -120},
                               {"g.gradeMidtonesLum", -20},
                               {"g.gradeShadowsHue", 400},
                               {"g.gradeHighlightsSat", -5},
                               {"g.gradeBalance", 101},
                               {"m2.temperature", 15},
                               {"m2.wbKelvin", 9000},
                               {"m2.exposure", -1}},
                              {{"g.curveRgb", "[[0,0.1],[1,0.9]]"}});
  const TLookSettings g = Read(st);
  // The order shows in the number: 9 clamps to 5 and the filter leaves 3.5, while subtracting
  // first would give 7.5, which clamps to 5.
  EXPECT_EQ(g.Exposure, 5 - 1.5);  // clamped, then the ND filter subtracted
  EXPECT_EQ(g.Contrast, -100);
  EXPECT_EQ(g.Vibrance, 30);
  EXPECT_EQ(g.GrainAmount, 40);
  // The state has no grain size key, so this is the slider's default. Grade.Blend below comes out
  // as 50 for the same reason.
  EXPECT_EQ(g.GrainSize, 25);
  // The mixer and the grading within their rows too.
  EXPECT_EQ(g.Mixer.Sat[static_cast<int>(TMixerBand::mbAqua)], 100);
  EXPECT_EQ(g.Mixer.Hue[static_cast<int>(TMixerBand::mbBlue)], -100);
  // The wheels are indexed 0 for shadows, 1 for midtones and 2 for highlights. The hue of 400
  // stops at 360 and does not wrap round to 40.
  EXPECT_EQ(g.Grade.Wheels[1].Lum, -20);
  EXPECT_EQ(g.Grade.Wheels[0].Hue, 360);
  EXPECT_EQ(g.Grade.Wheels[2].Sat, 0);
  EXPECT_EQ(g.Grade.Blend, 50);
  EXPECT_EQ(g.Grade.Balance, 100);
  EXPECT_TRUE(IsActiveCurve(g.Curves[ccRgb]));
  // An all-zero vector means that no absolute gain is set; it is not a gain of zero. The m2
  // temperature and Kelvin values must not leak into this scope.
  EXPECT_EQ(g.KelvinGain, (TVector3{0, 0, 0}));
  EXPECT_EQ(g.Temperature, 0);

  // The tone section stays on, so exposure is still read. With the filter section off nothing is
  // subtracted and the clamped 5 remains.
  const std::vector<std::string> off = {"filter", "curve", "mixer", "grading", "grain"};
  const TLookSettings gOff = Read(st, off);
  EXPECT_EQ(gOff.Exposure, 5);
  EXPECT_EQ(gOff.GrainAmount, 0);
  EXPECT_TRUE(IsNeutralMixer(gOff.Mixer));
  EXPECT_TRUE(IsNeutralGrade(gOff.Grade));
  EXPECT_FALSE(IsActiveCurve(gOff.Curves[ccRgb]));

  // A mask scope never reads the absolute white balance.
  const TLookSettings m2 = Read(st, {}, "m2");
  EXPECT_EQ(m2.Temperature, 15);
  EXPECT_EQ(m2.Exposure, -1);
  EXPECT_EQ(m2.KelvinGain, (TVector3{0, 0, 0}));
  // A mask with only absolute white balance keys has nothing to apply, so its local look is null,
  // as for an empty scope.
  EXPECT_EQ(ReadLocalLook(State({{"m2.wbKelvin", 9000}, {"m2.wbTint", 40}}), "m2", {}), nullptr);
  EXPECT_NE(ReadLocalLook(st, "m2", {}), nullptr);
}

// Each base slider, set alone, lands in its own setting and in no other; the colour filter's
// sliders fold into the gains and exposure instead.
TEST(DevelopLook, EachBaseSliderReachesItsOwnSetting) {
  using TField = double TLookSettings::*;
  // Pointers to members let one loop compare every setting against the one expected to move. A
  // slider wired to the wrong field then fails twice: its own field stays neutral and another one
  // changes.
  const std::pair<std::string_view, TField> own[] = {
      {"temperature", &TLookSettings::Temperature}, {"tint", &TLookSettings::Tint},
      {"exposure", &TLookSettings::Exposure},       {"contrast", &TLookSettings::Contrast},
      {"highlights", &TLookSettings::Highlights},   {"shadows", &TLookSettings::Shadows},
      {"whites", &TLookSettings::Whites},           {"blacks", &TLookSettings::Blacks},
      {"vibrance", &TLookSettings::Vibrance},       {"saturation", &TLookSettings::Saturation},
      {"grainAmount", &TLookSettings::GrainAmount}, {"grainSize", &TLookSettings::GrainSize},
  };
  const std::string_view folded[] = {"filterMired", "filterHue", "filterDensity", "filterNd"};
  const TLookSettings neutral;
  // A value of the slider's range that is not its default.
  auto valueOf = [](std::string_view name) {
    // Halfway between default and maximum lies inside the range, so clamping leaves it alone and
    // the result can be compared exactly. An unknown name gives 0, but the callers assert that the
    // row exists before they use the value.
    const TEditParamDef* def = FindParamRow(kBaseParams, name);
    return def ? (def->Default + def->Max) / 2 : 0.0;
  };
  // Walks all the listed fields: the chosen one must equal the wanted value and the others must
  // equal a default-built settings object. The Kelvin gain is checked apart because it is a vector
  // and not in the list.
  auto expectOnly = [&](const TLookSettings& s, std::string_view set, TField field, double want) {
    for (const auto& [name, other] : own)
      EXPECT_EQ(s.*other, other == field ? want : neutral.*other) << set << " reached " << name;
    EXPECT_EQ(s.KelvinGain, neutral.KelvinGain) << set;
  };

  std::size_t covered = 0;
  for (std::string_view name : folded) {
    ASSERT_NE(FindParamRow(kBaseParams, name), nullptr) << name;
    ++covered;
  }
  for (const auto& [name, field] : own) {
    ASSERT_NE(FindParamRow(kBaseParams, name), nullptr) << name;
    ++covered;
    const double v = valueOf(name);
    expectOnly(Read(State({{"g." + std::string(name), v}})), name, field, v);
  }
  // The ND filter has no field of its own. It arrives as negative exposure, here the slider value
  // subtracted from an exposure of 0.
  expectOnly(Read(State({{"g.filterNd", valueOf("filterNd")}})), "filterNd", &TLookSettings::Exposure,
             -valueOf("filterNd"));
  // Mired, hue and density together: the filter's gains and nothing else.
  TVector3 filter;
  ASSERT_TRUE(FilterGains(valueOf("filterMired"), valueOf("filterHue"), valueOf("filterDensity"), filter));
  const TLookSettings f = Read(State({{"g.filterMired", valueOf("filterMired")},
                                      {"g.filterHue", valueOf("filterHue")},
                                      {"g.filterDensity", valueOf("filterDensity")}}));
  EXPECT_EQ(f.KelvinGain, filter);
  for (const auto& [name, other] : own) EXPECT_EQ(f.*other, neutral.*other) << "the filter reached " << name;
  // Every row of the table is checked here: a new slider needs its line above.
  EXPECT_EQ(covered, kBaseParams.size());
}

// Absolute white balance and the colour filter share one gain vector, so the test checks each
// alone and then both as a product per channel.
TEST(DevelopLook, AbsoluteWhiteBalanceAndFilterFoldIntoTheGains) {
  const TLookSettings wb = Read(State({{"g.wbKelvin", 6500}, {"g.wbTint", -10}}));
  const TVector3 want = WhiteBalanceGains(Shot(), 6500, -10);
  EXPECT_EQ(wb.KelvinGain, want);

  // Out of range targets are clamped first.
  EXPECT_EQ(Read(State({{"g.wbKelvin", 90000}})).KelvinGain, WhiteBalanceGains(Shot(), 25000, 7));

  // No camera white balance: only the relative sliders apply.
  TWhiteBalanceInfo relative = Shot();
  // With the relative flag set, a Kelvin value has no absolute reference to start from, so the key
  // is ignored and the gain vector stays at zero.
  relative.Relative = true;
  EXPECT_EQ(ReadLookSettings(State({{"g.wbKelvin", 6500}}), "g", {}, relative).KelvinGain, (TVector3{0, 0, 0}));

  TVector3 filter;
  ASSERT_TRUE(FilterGains(30, 200, 40, filter));
  const TLookSettings both = Read(State({{"g.wbKelvin", 6500}, {"g.wbTint", -10}, {"g.filterMired", 30},
                                         {"g.filterHue", 200}, {"g.filterDensity", 40}}));
  // The product may differ in its last bits with the order of multiplication, so this allows a few
  // units in the last place. The filter alone involves no such product and is compared exactly.
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(both.KelvinGain[c], want[c] * filter[c]);
  const TLookSettings onlyFilter = Read(State({{"g.filterDensity", 40}, {"g.filterHue", 200}, {"g.filterMired", 30}}));
  EXPECT_EQ(onlyFilter.KelvinGain, filter);
}

// One stop is a gain of exactly 2, and doubling a float of this size loses no bits, so exact
// comparison is right. The values 3.0 and -0.25 also show that the gain step does not clamp.
TEST(DevelopLook, ExposureDoublesExactly) {
  TLookSettings s;
  s.Exposure = 1;
  const auto look = Make(s);
  EXPECT_TRUE(look->HasGains());
  EXPECT_FALSE(look->HasTone());
  EXPECT_FALSE(look->HasColor());
  for (float v : {0.0f, 0.001f, 0.18f, 0.5f, 0.9f, 3.0f, -0.25f}) {
    float r = v, g = v * 0.5f, b = v * 0.25f;
    look->Process(r, g, b);
    EXPECT_EQ(r, 2 * v);
    EXPECT_EQ(g, v);
    EXPECT_EQ(b, v * 0.5f);
  }
}

// White-balance changes move the colour of grey, never its brightness.
TEST(DevelopLook, WhiteBalanceKeepsTheLuminanceOfGrey) {
  // A kelvin of 0 marks a case without absolute white balance: the keys are then left out of the
  // state altogether, and kTint is not used.
  struct TCase {
    double temperature, tint, kelvin, kTint;
  };
  const TCase cases[] = {{100, 0, 0, 0},   {-100, 0, 0, 0},  {0, 100, 0, 0},   {0, -100, 0, 0},
                         {60, -40, 0, 0},  {0, 0, 2000, 0},  {0, 0, 25000, 150}, {30, 20, 3000, -60}};
  for (const TCase& c : cases) {
    TNums nums = {{"g.temperature", c.temperature}, {"g.tint", c.tint}};
    if (c.kelvin > 0) {
      nums.push_back({"g.wbKelvin", c.kelvin});
      nums.push_back({"g.wbTint", c.kTint});
    }
    const IDevelopLookRef look = CreateDevelopLook(Read(State(nums)));
    ASSERT_NE(look, nullptr);
    for (float v : {0.02f, 0.18f, 0.7f}) {
      float r = v, g = v, b = v;
      look->Process(r, g, b);
      // The tolerance grows with the value, at about 2e-6 of it. For 0.18 that is 3.6e-7, which
      // leaves room for float rounding only.
      EXPECT_NEAR(Luminance(r, g, b), v, 2e-7f * v * 10) << c.temperature << " " << c.tint << " " << c.kelvin;
    }
  }
  TLookSettings warm;
  warm.Temperature = 100;
  const auto gains = Make(warm)->Gains();
  // Full temperature sets red over blue to 2 to the power 0.9, about 1.87. Ratios are checked
  // because the luminance correction scales all three channels together and cancels out.
  EXPECT_NEAR(gains[0] / gains[2], std::exp2(0.9), 1e-6);
  EXPECT_NEAR(gains[1] * gains[1], gains[0] * gains[2], 1e-6);  // green in the middle, untouched by tint
}

// Tries five values on each of the five tone sliders. A falling table entry would make a brighter
// pixel come out darker than its neighbour, so each entry must be at least the one before it, even
// with opposing sliders at their ends.
TEST(DevelopLook, ToneTableNeverFallsForAnySliders) {
  const double values[] = {-100, -35, 0, 60, 100};
  int built = 0;
  for (double c : values)
    for (double h : values)
      for (double s : values)
        for (double w : values)
          for (double b : values) {
            TLookSettings set;
            set.Contrast = c;
            set.Highlights = h;
            set.Shadows = s;
            set.Whites = w;
            set.Blacks = b;
            const auto look = Make(set);
            const TLut& lut = look->ToneLut();
            for (int i = 1; i < LutSize; ++i)
              ASSERT_GE(lut[i], lut[i - 1]) << c << " " << h << " " << s << " " << w << " " << b << " at " << i;
            ASSERT_GE(lut[0], 0.0f);
            // The top of the table may go above 1, so code that uses the table must not assume
            // that its output ends at white.
            ASSERT_LE(lut[LutSteps], 1.6f);
            ++built;
          }
  // 5 to the power 5 is 3125. The count proves that the nested loops ran through every
  // combination.
  EXPECT_EQ(built, 3125);
}

TEST(DevelopLook, ToneTableReferencePoints) {
  TLookSettings none;
  // Entry 2048 of 4096 steps stands for input 0.5, so an identity table holds 0.5 there.
  EXPECT_NEAR(Make(none)->ToneLut()[2048], 0.5f, 1e-6f);  // built even without tone sliders

  TLookSettings contrast;
  contrast.Contrast = 100;
  const auto lc = Make(contrast);
  EXPECT_TRUE(lc->HasTone());
  EXPECT_EQ(lc->ToneLut()[0], 0.0f);
  EXPECT_NEAR(lc->ToneLut()[LutSteps], 1.0f, 1e-6f);  // the S-curve does not overshoot white
  // The contrast curve turns about this point: inputs below it get darker and inputs above it get
  // lighter, as the two checks that follow show.
  EXPECT_NEAR(LutLookup(lc->ToneLut(), 0.4614f), 0.4614f, 2e-4f);  // mid grey stays
  EXPECT_LT(LutLookup(lc->ToneLut(), 0.25f), 0.25f);
  EXPECT_GT(LutLookup(lc->ToneLut(), 0.75f), 0.75f);

  TLookSettings lift;
  lift.Blacks = 100;
  EXPECT_NEAR(Make(lift)->ToneLut()[0], 0.15f, 1e-7f);
  // Lowering blacks cannot push the first entry below 0; it stops exactly there.
  lift.Blacks = -100;
  EXPECT_EQ(Make(lift)->ToneLut()[0], 0.0f);
}

// The tone step moves luminance through the table and scales the three channels by the same
// factor. That factor is capped, and what is missing is added equally to each channel, which turns
// very dark colours towards grey instead of magnifying their noise.
TEST(DevelopLook, ToneStepKeepsColourAndCapsTheScale) {
  TLookSettings lift;
  lift.Blacks = 100;
  const auto look = Make(lift);

  // Black becomes the grey of the table's black level.
  float r = 0, g = 0, b = 0;
  look->Process(r, g, b);
  // The table works in perceptual values, so its black level of 0.15 has to be converted back to
  // linear light. A black pixel has no ratio to scale by, so the whole amount is added as grey.
  const float black = FromPerceptual(0.15f);
  EXPECT_EQ(r, black);
  EXPECT_EQ(g, black);
  EXPECT_EQ(b, black);

  // A very dark colour would need far more than 64 times its luminance: 64 times, the rest grey.
  float cr = 2e-5f, cg = 1e-5f, cb = 0.0f;
  const float l = Luminance(cr, cg, cb);
  const float y = FromPerceptual(LutLookup(look->ToneLut(), ToPerceptual(l)));
  // Makes sure the pixel really reaches the cap; without this the formula below would test the
  // wrong branch.
  ASSERT_GT(y / l, 64.0f);
  look->Process(cr, cg, cb);
  // The part of the target luminance that 64 times the pixel does not reach. Blue starts at 0, so
  // scaling gives it nothing and it ends at exactly this amount.
  const float d = y - l * 64.0f;
  EXPECT_EQ(cr, 2e-5f * 64.0f + d);
  EXPECT_EQ(cb, d);

  // A mid-tone colour keeps its ratios.
  TLookSettings bright;
  // The channels start at 4:2:1 and must keep those ratios, which holds only while the scale stays
  // under the cap and no grey is added.
  bright.Shadows = 80;
  float mr = 0.08f, mg = 0.04f, mb = 0.02f;
  Make(bright)->Process(mr, mg, mb);
  EXPECT_GT(mg, 0.04f);
  EXPECT_NEAR(mr / mg, 2.0f, 1e-5f);
  EXPECT_NEAR(mb / mg, 0.5f, 1e-5f);
}

TEST(DevelopLook, SaturationAndVibrance) {
  struct TCase {
    double sat, vib;
    float k;  // the expected factor on the distance from luminance
  };
  const float r0 = 0.5f, g0 = 0.25f, b0 = 0.1f;
  // The pixel's saturation is (0.5 - 0.1) / 0.5 = 0.8. Vibrance is weighted by the remaining 0.2,
  // so it acts less on colours that are already strong.
  const float satOf = (r0 - b0) / r0;
  // The two sliders add up: -30 and 40 give 0.7 + 0.4 * 0.2 = 0.78, where multiplying them would
  // give 0.756. With both at -100 the sum would be -0.2, but the factor stops at 0, since a
  // negative one would flip colours to their opposites.
  const TCase cases[] = {{-100, 0, 0.0f}, {-100, -100, 0.0f}, {50, 0, 1.5f}, {0, 100, 1.0f + (1 - satOf)},
                         {-30, 40, 0.7f + 0.4f * (1 - satOf)}};
  for (const TCase& c : cases) {
    TLookSettings s;
    s.Saturation = c.sat;
    s.Vibrance = c.vib;
    float r = r0, g = g0, b = b0;
    Make(s)->Process(r, g, b);
    const float l = Luminance(r0, g0, b0);
    EXPECT_NEAR(r, l + (r0 - l) * c.k, 1e-6f) << c.sat << " " << c.vib;
    EXPECT_NEAR(b, l + (b0 - l) * c.k, 1e-6f) << c.sat << " " << c.vib;
  }
}

TEST(DevelopLook, CurvesFoldRgbThenChannel) {
  const IDevelopLookRef identity = CreateDevelopLook(Read(State({}, {{"g.curveLuma", "[[0,0],[1,1]]"}})));
  EXPECT_EQ(identity, nullptr);

  const auto onlyRed =
      Make(Read(State({}, {{"g.curveR", "[[0,0],[0.5,0.7],[1,1]]"}})));
  // One channel curve turns on all three channel tables, so the tables for green and blue must be
  // filled with the identity.
  EXPECT_TRUE(onlyRed->HasChannelCurves());
  EXPECT_FALSE(onlyRed->HasLumaCurve());
  for (int i = 0; i < LutSize; i += 97) {
    EXPECT_NEAR(onlyRed->ChannelLut(1)[i], i / 4096.0f, 1e-6f);
    EXPECT_NEAR(onlyRed->ChannelLut(2)[i], i / 4096.0f, 1e-6f);
  }
  float r = 0.2f, g = 0.2f, b = 0.7f;
  onlyRed->Process(r, g, b);
  EXPECT_GT(r, 0.25f);
  // The untouched channels still go through the perceptual conversion and a table lookup, so they
  // return close to their input and not bit for bit.
  EXPECT_NEAR(g, 0.2f, 2e-5f);
  EXPECT_NEAR(b, 0.7f, 2e-5f);

  // The RGB curve first, then the channel's own: red through both, green through RGB only.
  const TCurve rgbCurve = CurveFromJson("[[0,0.2],[1,1]]");
  const TCurve redCurve = CurveFromJson("[[0,0],[1,0.5]]");
  TLookSettings s;
  s.Curves[ccRgb] = rgbCurve;
  s.Curves[ccRed] = redCurve;
  const auto both = Make(s);
  // The last entry tells the order apart: RGB keeps 1 and red makes it 0.5, while the other way
  // round red gives 0.5 first and a straight RGB line lifts it to 0.6.
  for (int i : {0, 1229, 3154, 4096}) {
    const double x = i / 4096.0;
    EXPECT_NEAR(both->ChannelLut(0)[i], EvalCurve(redCurve, EvalCurve(rgbCurve, x)), 1e-5) << x;
    EXPECT_NEAR(both->ChannelLut(1)[i], EvalCurve(rgbCurve, x), 1e-6) << x;
  }

  TLookSettings luma;
  luma.Curves[ccLuma] = CurveFromJson("[[0,0],[0.5,0.6],[1,1]]");
  const auto ll = Make(luma);
  EXPECT_TRUE(ll->HasLumaCurve());
  EXPECT_FALSE(ll->HasChannelCurves());
}

// With only these two stages active, running the mixer and then the grading by hand must give the
// same bits as the look. Swapping the stages, or any extra step between them, would break the
// equality.
TEST(DevelopLook, MixerAndGradingAreTheColourStages) {
  const auto look = Make(Read(State({{"g.mixRedHue", 50}, {"g.gradeGlobalLum", 30}})));
  ASSERT_NE(look->Mixer(), nullptr);
  ASSERT_NE(look->Grade(), nullptr);
  float r = 0.4f, g = 0.1f, b = 0.05f;
  float er = r, eg = g, eb = b;
  look->Process(r, g, b);
  look->Mixer()->Process(er, eg, eb);
  look->Grade()->Process(er, eg, eb);
  EXPECT_EQ(r, er);
  EXPECT_EQ(g, eg);
  EXPECT_EQ(b, eb);
}

TEST(DevelopLook, GrainNeedsThePositionAndTheRendersZoom) {
  TLookSettings s;
  s.GrainAmount = 50;
  s.GrainSize = 100;
  const auto look = Make(s);
  float r = 0.2f, g = 0.2f, b = 0.2f;
  look->Process(r, g, b);
  EXPECT_EQ(g, 0.2f);  // no position, no grain
  float ar = 0.2f, ag = 0.2f, ab = 0.2f;
  look->ProcessAt(13.5f, 7.25f, ar, ag, ab, 0.1f);
  float er = 0.2f, eg = 0.2f, eb = 0.2f;
  // The arguments follow from the sliders: amount 50 gives 0.5 * 0.22 = 0.11 and size 100 gives 1
  // * 3 + 1 = 4. The final 0.1 is the value handed to ProcessAt, passed on unchanged.
  AddGrain(er, eg, eb, 13.5f, 7.25f, 0.11f, 4.0f, 0.1f);
  EXPECT_EQ(ag, eg);
  EXPECT_NE(ag, 0.2f);
}

// The settings of a look with every step active.
TLookSettings FullLook() {
  TLookSettings s = Read(State({{"g.temperature", 25},     {"g.tint", -10},           {"g.exposure", 0.4},
                                {"g.contrast", 30},        {"g.highlights", -40},     {"g.shadows", 35},
                                {"g.whites", 10},          {"g.blacks", -15},         {"g.vibrance", 25},
                                {"g.saturation", -10},     {"g.mixOrangeHue", -20},   {"g.mixBlueSat", 30},
                                {"g.mixGreenLum", -25},    {"g.gradeShadowsHue", 220}, {"g.gradeShadowsSat", 40},
                                {"g.gradeHighlightsHue", 45}, {"g.gradeHighlightsSat", 30}, {"g.gradeGlobalLum", 5},
                                {"g.grainAmount", 30},     {"g.grainSize", 40},       {"g.wbKelvin", 5200},
                                {"g.filterDensity", 10},   {"g.filterHue", 30}},
                               {{"g.curveLuma", "[[0,0.02],[0.5,0.55],[1,0.97]]"},
                                {"g.curveRgb", "[[0,0],[0.3,0.25],[1,1]]"},
                                {"g.curveB", "[[0,0.05],[1,1]]"}}));
  return s;
}

// The same bits, or both not a number.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Looks of each set of steps the rows take apart.
std::vector<std::pair<const char*, TLookSettings>> RowLooks() {
  TLookSettings exposure;
  exposure.Exposure = -0.7;
  // Gains alone that differ by channel: scaled in place, each value by its own channel's gain.
  TLookSettings balance;
  // Differing gains per channel expose a row loop that pairs a value with its neighbour's gain,
  // which an exposure alone would hide because its three gains are equal.
  balance.Temperature = 25;
  balance.Tint = -15;
  TLookSettings tone;
  tone.Contrast = 40;
  tone.Shadows = -30;
  tone.Blacks = 20;  // black maps above 0, so the dark-pixel rule shows
  // The base tab's steps alone: the gains taken in the tone step's pass.
  TLookSettings base = tone;
  base.Temperature = 20;
  base.Exposure = 0.4;
  // Gains and colour without the tone step: the gains take a pass of their own.
  TLookSettings colour;
  colour.Exposure = 0.3;
  colour.Saturation = 20;
  colour.Vibrance = -15;
  return {{"exposure", exposure}, {"balance", balance}, {"tone", tone},
          {"base", base},         {"colour", colour},   {"full", FullLook()}};
}

// Random pixels with black, near-black, negative, huge and invalid ones among them.
std::vector<float> RowPixels(int n) {
  // The fixed seed gives the same pixels on every run and for every look, so a failure can be
  // repeated.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-0.05f, 1.4f);
  std::vector<float> px(3 * static_cast<std::size_t>(n));
  for (float& v : px) v = dist(rng);
  // Black, near-black around the tone step's luminance threshold, negative, huge and invalid values.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[][3] = {{0, 0, 0},      {1e-6f, 1e-6f, 1e-6f}, {3.6e-6f, 0, 0}, {-0.3f, 0.2f, 0.1f},
                               {-1, -1, -1},   {1, 1, 1},             {40, 2, 0.5f},  {inf, 0.5f, 0.5f},
                               {nan, 0.5f, 1}, {0.5f, nan, 0},        {1e-30f, 0, 0}, {0.999999f, 1, 1.0001f}};
  // Special pixels go to every fifth place, from pixel 0 to pixel 55 for the twelve of them, so n
  // must be at least 56. The odd spacing puts them in different vector lanes.
  for (std::size_t k = 0; k < std::size(specials); ++k)
    for (int c = 0; c < 3; ++c) px[3 * (5 * k) + c] = specials[k][c];
  return px;
}

TEST(DevelopLook, RowsGiveExactlyThePixelValues) {
  constexpr int n = 700;  // not a whole number of chunks
  const std::vector<float> px = RowPixels(n);
  std::vector<float> xs(n), ys(n);
  const auto looks = RowLooks();
  for (int i = 0; i < n; ++i) {
    // Fractional steps make the positions differ from pixel to pixel, so a row form that reused
    // one position for its neighbours would give different grain.
    xs[i] = 1000.5f + i * 1.7f;
    ys[i] = 333.25f + i * 0.3f;
  }
  for (const auto& [name, settings] : looks) {
    const auto look = Make(settings);
    if (std::string(name) == "full") {
      // Guards the comparison itself: if a slider in the full look stopped switching its step on,
      // the row code of that step would go untested while the test still passed.
      ASSERT_TRUE(look->HasGains() && look->HasTone() && look->HasColor() && look->HasLumaCurve() &&
                  look->HasChannelCurves() && look->HasGrain() && look->Mixer() && look->Grade());
    }
    std::vector<float> row = px, rowAt = px;
    look->ProcessRow(row.data(), n);
    look->ProcessRowAt(xs.data(), ys.data(), rowAt.data(), n, 0.37f);
    for (int i = 0; i < n; ++i) {
      float p[3] = {px[3 * i], px[3 * i + 1], px[3 * i + 2]};
      float q[3] = {p[0], p[1], p[2]};
      look->Process(p[0], p[1], p[2]);
      look->ProcessAt(xs[i], ys[i], q[0], q[1], q[2], 0.37f);
      for (int c = 0; c < 3; ++c) {
        // Compares bits, so even 0 and -0 count as different. NaN is the exception, since its
        // payload may vary with the instructions used.
        ASSERT_TRUE(SameFloat(p[c], row[3 * i + c])) << name << " pixel " << i << ": " << p[c] << " " << row[3 * i + c];
        ASSERT_TRUE(SameFloat(q[c], rowAt[3 * i + c])) << name << " pixel " << i;
      }
    }
  }
}

// Runs of every length around the vector forms' steps (4 to 16 pixels, and their tails), from
// several places of the pixels, at every vector target the machine runs: each pixel is the
// one-pixel step's, so no lane is dropped or moved in the steps or their tails, and nothing past
// the run is written.
TEST(DevelopLook, RowsOfEveryLengthGiveThePixelValuesAtEveryTarget) {
  constexpr int n = 300;
  const std::vector<float> px = RowPixels(n);
  const auto looks = RowLooks();
  // An ASSERT inside this lambda returns from the lambda only, so a failure ends the current
  // target's checks and not the test function itself.
  ForEachCpuTarget([&](const char* level) {
    for (const auto& [name, settings] : looks) {
      const auto look = Make(settings);
      for (int from : {0, 1, 37})
        for (int count = 1; count <= 90; ++count) {
          // Copies just the pixels of the run, so the marker value pushed next sits directly
          // behind the last one. The furthest read is pixel 126, well inside the 300.
          std::vector<float> row(px.begin() + 3 * from, px.begin() + 3 * (from + count));
          row.push_back(-7.0f);
          look->ProcessRow(row.data(), count);
          for (int i = 0; i < count; ++i) {
            float p[3] = {px[3 * (from + i)], px[3 * (from + i) + 1], px[3 * (from + i) + 2]};
            look->Process(p[0], p[1], p[2]);
            for (int c = 0; c < 3; ++c)
              ASSERT_TRUE(SameFloat(p[c], row[3 * i + c]))
                  << name << " level " << level << " pixel " << i << " of " << count << " from " << from << ": "
                  << p[c] << " " << row[3 * i + c];
          }
          ASSERT_EQ(row[3 * count], -7.0f) << name << " written past " << count;
        }
    }
  });
}

// ---- GPU description ----

TEST(DevelopLook, GpuDescriptionOfAnExposure) {
  TLookSettings s;
  s.Exposure = 1;
  TGpuLookDesc d;
  // The description starts with leftover tables and an error reason. GpuDescribe has to clear
  // both, or the offsets of the new look would point into old data.
  d.Luts.assign(10, 1.0f);
  d.Why = TGpuReason::grError;
  ASSERT_TRUE(Make(s)->GpuDescribe(d));
  ASSERT_EQ(d.Looks.size(), 1u);
  EXPECT_EQ(d.GlobalLook, 0);
  EXPECT_TRUE(d.Luts.empty());
  EXPECT_EQ(d.Why, TGpuReason::grNone);
  const TGpuLookCfg& c = d.Looks[0];
  EXPECT_EQ(c.Flags, GpuLookGains);
  // An offset of -1 marks a block the look does not have. Offset 0 cannot serve for that, because
  // it is the valid place of the first table.
  EXPECT_EQ(c.ToneOffset, -1);
  EXPECT_EQ(c.LumaOffset, -1);
  EXPECT_EQ(c.ChannelOffset, -1);
  EXPECT_EQ(c.GainR, 2.0f);
  EXPECT_EQ(c.GainB, 2.0f);
}

TEST(DevelopLook, GpuDescriptionPlacesEveryBlock) {
  TLookSettings toneAndChannels;
  toneAndChannels.Contrast = 20;
  toneAndChannels.Curves[ccGreen] = CurveFromJson("[[0,0.1],[1,1]]");
  TGpuLookDesc d;
  const auto tc = Make(toneAndChannels);
  ASSERT_TRUE(tc->GpuDescribe(d));
  EXPECT_EQ(d.Looks[0].Flags, GpuLookTone | GpuLookChannelCurves);
  EXPECT_EQ(d.Looks[0].ToneOffset, 0);
  // A table holds 4097 entries, one for each end of its 4096 steps. The tone table comes first and
  // the three channel tables follow, all of them written although only green has a curve, which
  // makes four in total.
  EXPECT_EQ(d.Looks[0].ChannelOffset, 4097);
  ASSERT_EQ(d.Luts.size(), 4u * 4097u);
  EXPECT_EQ(d.Luts[100], tc->ToneLut()[100]);
  EXPECT_EQ(d.Luts[4097 * 2 + 100], tc->ChannelLut(1)[100]);

  // A second look is appended after the first, with every block in order.
  const TLookSettings full = FullLook();
  const auto look = Make(full);
  std::int32_t index = -1;
  // Adding, unlike describing, keeps what is there: the first look's tables stay in place, the
  // global look index is unchanged, and the new offsets count from the end of the existing data.
  ASSERT_TRUE(look->GpuAddLook(d, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(d.GlobalLook, 0);
  const TGpuLookCfg& c = d.Looks[1];
  EXPECT_EQ(c.Flags, 0xFF);
  // The first look fills 16388 entries. From there luma starts at 20485, the channels at 24582,
  // the mixer at 36873, the grading at 36897 and the grain at 36917, so the array ends at 36919.
  const int base = 4 * 4097;
  EXPECT_EQ(c.ToneOffset, base);
  EXPECT_EQ(c.LumaOffset, base + 4097);
  EXPECT_EQ(c.ChannelOffset, base + 2 * 4097);
  EXPECT_EQ(c.MixerOffset, base + 5 * 4097);
  EXPECT_EQ(c.GradeOffset, c.MixerOffset + 24);
  EXPECT_EQ(c.GrainOffset, c.GradeOffset + 20);
  ASSERT_EQ(d.Luts.size(), static_cast<std::size_t>(c.GrainOffset + 2));
  const TMixerPack mix = PackMixerSettings(full.Mixer);
  const TGradePack grade = PackGradeSettings(full.Grade);
  EXPECT_TRUE(std::equal(mix.begin(), mix.end(), d.Luts.begin() + c.MixerOffset));
  EXPECT_TRUE(std::equal(grade.begin(), grade.end(), d.Luts.begin() + c.GradeOffset));
  // Grain is packed as final strength and size, not as slider values: 30 gives 0.3 * 0.22 = 0.066
  // and 40 gives 0.4 * 3 + 1 = 2.2, the same formulas as on the CPU side.
  EXPECT_FLOAT_EQ(d.Luts[static_cast<std::size_t>(c.GrainOffset)], 0.3f * 0.22f);
  EXPECT_FLOAT_EQ(d.Luts[static_cast<std::size_t>(c.GrainOffset) + 1], 0.4f * 3 + 1);
  EXPECT_FLOAT_EQ(c.Saturation, -0.1f);
  EXPECT_FLOAT_EQ(c.Vibrance, 0.25f);
  const auto gains = look->Gains();
  EXPECT_EQ(c.GainG, gains[1]);
}

}  // namespace
}  // namespace orvid
