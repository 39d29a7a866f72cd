/*
 * Checks three colour effects of the develop pipeline: the colour filter's channel gains, film
 * grain and the vignette. The filter cases compare gains with white-balance gains or with values
 * worked out by hand. For grain and vignette the one-pixel functions are the reference, and the
 * row and plane versions have to follow them, exactly for grain and within a small tolerance for
 * the vignette. Grain is also run through ForEachCpuTarget, so a change to the single-pixel
 * arithmetic has to be made in the other kernels too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UEditState.h"
#include "develop/UDisplayTransform.h"
#include "develop/UFilterGain.h"
#include "develop/UGrain.h"
#include "develop/UPerceptual.h"
#include "develop/UVignette.h"
#include "develop/UWhiteBalance.h"

namespace orvid {
namespace {

// The text and the channel number go into the message because the callers loop over cases, where a
// bare line number would not tell which one failed.
void ExpectVec(const TVector3& a, const TVector3& b, double tol, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " channel " << i;
}

// Builds an edit state of numbers only. A key listed twice keeps its last value, since the entries
// are assigned into a map.
IEditState State(std::vector<std::pair<std::string, double>> nums) {
  TEditState::TMap map;
  for (auto& [k, v] : nums) map[k] = TEditValue{TEditValueKind::evNumber, v, {}};
  return TEditState::Make(std::move(map));
}

// ---- Colour filter ----

TEST(ColorFilter, MiredShiftTargetsAKelvinAgainst5500) {
  TVector3 gains;
  ASSERT_TRUE(FilterGains(-150, 0, 0, gains));
  // 5500 K is 181.818 mired. The shift is subtracted, so -150 gives 331.818 mired, and 1e6 divided
  // by that is the temperature whose white-balance gains are expected.
  const double warmK = 1e6 / (181.8181818181818 + 150);  // about 3014 K
  EXPECT_NEAR(warmK, 3014, 1);
  ExpectVec(gains, WhiteBalanceGains(NeutralWhiteBalance(), warmK, 0), 1e-12, "-150");
  EXPECT_GT(gains[2], gains[0]);  // a negative shift cools

  ASSERT_TRUE(FilterGains(150, 0, 0, gains));  // 31429 K, clamped to 25000 K
  ExpectVec(gains, WhiteBalanceGains(NeutralWhiteBalance(), 25000, 0), 1e-12, "+150");

  // 181.8 - 1000 would be negative and give a meaningless temperature. Held at 20 mired it becomes
  // 50000 K, which the upper limit then brings down to 25000 K.
  ASSERT_TRUE(FilterGains(1000, 0, 0, gains));  // the denominator stops at 20 mired
  ExpectVec(gains, WhiteBalanceGains(NeutralWhiteBalance(), 25000, 0), 1e-12, "+1000");
}

TEST(ColorFilter, NoFilterLeavesGainsAtOne) {
  struct TCase {
    double mired, hue, density;
  };
  // A hue without density does nothing, a negative density counts as none, and a shift of 0.0004
  // or a density of 0.05 is too small to count.
  for (const TCase& c : {TCase{0, 0, 0}, TCase{0, 200, 0}, TCase{0.0004, 0, 0}, TCase{-0.0004, 90, 0.05},
                         TCase{0, 0, -50}}) {
    // Starts at 5 to prove that the gains are written even when the function returns false, so a
    // caller may multiply by them without looking at the result.
    TVector3 gains{5, 5, 5};
    EXPECT_FALSE(FilterGains(c.mired, c.hue, c.density, gains)) << c.mired << " " << c.density;
    EXPECT_EQ(gains, (TVector3{1, 1, 1}));
  }
}

TEST(ColorFilter, ColouredFilterPassesItsOwnColour) {
  TVector3 gains;
  ASSERT_TRUE(FilterGains(0, 0, 100, gains));
  // At full density the channels that the filter blocks still pass 0.08, so no channel is lost
  // completely.
  ExpectVec(gains, {1, 0.08, 0.08}, 1e-12, "full red");
  ASSERT_TRUE(FilterGains(0, 0, 250, gains));  // density clamped to 100
  ExpectVec(gains, {1, 0.08, 0.08}, 1e-12, "over-full red");
  ASSERT_TRUE(FilterGains(0, 120, 50, gains));
  // Density 50 lies halfway between no filter and the full one: 1 - 0.5 * 0.92 = 0.54 for red and
  // blue, while green passes whole.
  ExpectVec(gains, {0.54, 1, 0.54}, 1e-12, "half green");
}

TEST(ColorFilter, FilterColourWrapsHues) {
  // The hue wheel works on encoded values and the result is linear, so a channel halfway up, such
  // as green at 30 degrees, is the linear value of 0.5 and not 0.5 itself.
  const double half = SrgbToLinear(0.5);
  struct TCase {
    double hue;
    TVector3 rgb;
  };
  // Hues are brought into one turn first: 420 - 360 and -300 + 360 are both 60, and -30 becomes
  // 330. NaN falls back to hue 0.
  const TCase cases[] = {
      {0, {1, 0, 0}},   {60, {1, 1, 0}},     {420, {1, 1, 0}},  {-300, {1, 1, 0}},
      {120, {0, 1, 0}}, {30, {1, half, 0}},  {270, {half, 0, 1}}, {330, {1, 0, half}},
      {-30, {1, 0, half}}, {std::numeric_limits<double>::quiet_NaN(), {1, 0, 0}},
  };
  for (const TCase& c : cases) ExpectVec(FilterColor(c.hue), c.rgb, 1e-12, std::to_string(c.hue));
}

// ---- Grain ----

TEST(Grain, HashValuesWrapInUnsignedArithmetic) {
  struct TCase {
    std::int32_t ix, iy;
    double value;
  };
  // The largest and smallest int32 values are included because a signed product of them would
  // overflow, which is undefined in C++; unsigned arithmetic wraps to the same value everywhere.
  const TCase cases[] = {
      {0, 0, -1.0},
      {1, 0, -0.8402759933636185},
      {0, 1, 0.35657187441419813},
      {123, 456, -0.08611268318371079},
      {2147483647, 2147483647, 0.1619855858078949},
      {-2147483647 - 1, 5, -0.17333526452393921},
  };
  for (const TCase& c : cases) EXPECT_FLOAT_EQ(GrainHash(c.ix, c.iy), static_cast<float>(c.value)) << c.ix;
  // Strides through cells on both sides of zero. The largest product is about 5.2 million, so the
  // test's own int arithmetic does not overflow.
  for (int i = -50; i < 50; ++i) {
    const float v = GrainHash(i * 7919, i * 104729);
    EXPECT_GE(v, -1.0f);
    EXPECT_LE(v, 1.0f);
  }
}

// The grain noise scales the hash's low 24 bits by a reciprocal instead of dividing; rounded to
// float the two agree for every input.
TEST(Grain, NoiseScaleAgreesWithTheDivisionForEveryHash) {
  // The bits above the low 24 do not count.
  std::uint32_t mismatches = 0;
  for (std::uint32_t h = 0; h < (1u << 24); ++h) {
    // 8388607.5 is half of the largest 24-bit value, so 0 maps to -1 and 0xFFFFFF to exactly 1.
    // The division is done in double and rounded to float once at the end.
    const float want = static_cast<float>(static_cast<double>(h) / 8388607.5 - 1.0);
    // Mismatches are counted instead of checked one by one, which keeps more than 16 million
    // comparisons quick and a failure down to one message.
    mismatches += GrainNoise(h) != want;
    mismatches += GrainNoise(h | 0xAB000000u) != want;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(GrainNoise(0), -1.0f);
  EXPECT_EQ(GrainNoise(0xFFFFFFu), 1.0f);
}

// Brightness on the perceptual scale, so that the grain's effect can be measured as a difference
// there.
float PerceptualOf(float r, float g, float b) { return ToPerceptual(Luminance(r, g, b)); }

TEST(Grain, ChangesBrightnessOnlyAndStaysWithThePhoto) {
  // A colour pixel keeps its channel ratios.
  float r = 0.3f, g = 0.2f, b = 0.1f;
  AddGrain(r, g, b, 10.3f, 20.7f, 0.22f, 1.0f, 1.0f);
  // Without this check a function that changed nothing would pass the two ratio checks below.
  EXPECT_NE(g, 0.2f);
  EXPECT_NEAR(r / g, 1.5f, 1e-5f);
  EXPECT_NEAR(b / g, 0.5f, 1e-5f);

  // Black stays black; no amplitude, no change.
  float k[3] = {0, 0, 0};
  AddGrain(k[0], k[1], k[2], 3, 4, 0.22f, 2, 1);
  EXPECT_EQ(k[1], 0.0f);
  float m[3] = {0.2f, 0.2f, 0.2f};
  AddGrain(m[0], m[1], m[2], 3, 4, 0.0f, 2, 1);
  EXPECT_EQ(m[1], 0.2f);

  // The same photo pixel gets the same grain in every render; only the strength follows the zoom.
  const float grey = FromPerceptual(0.5f);
  // The starting brightness is taken from the same round trip as the later values, so its rounding
  // cancels in the differences.
  const float v0 = PerceptualOf(grey, grey, grey);
  float full[3] = {grey, grey, grey}, again[3] = {grey, grey, grey}, small[3] = {grey, grey, grey};
  AddGrain(full[0], full[1], full[2], 101.5f, 57.25f, 0.22f, 4, 1.0f);
  AddGrain(again[0], again[1], again[2], 101.5f, 57.25f, 0.22f, 4, 1.0f);
  AddGrain(small[0], small[1], small[2], 101.5f, 57.25f, 0.22f, 4, 0.1f);
  EXPECT_EQ(full[1], again[1]);
  const float dFull = PerceptualOf(full[0], full[1], full[2]) - v0;
  const float dSmall = PerceptualOf(small[0], small[1], small[2]) - v0;
  // The ratio below divides by this difference, so it has to be clearly away from zero first.
  ASSERT_GT(std::fabs(dFull), 1e-3f);
  // With the same 4 as sixth argument, zoom 0.1 leaves 0.4 of the full-size step, which matches 4
  // * 0.1.
  EXPECT_NEAR(dSmall / dFull, 0.4f, 2e-3f);
}

TEST(Grain, PositionsFarOutsideThePhotoAreHarmless) {
  // GrainHash takes 32-bit cell numbers, and NaN, infinity or 1e30 has no such number. The pixel
  // still has to come out finite and brighter than black.
  for (float x : {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    float p[3] = {0.2f, 0.2f, 0.2f};
    AddGrain(p[0], p[1], p[2], x, x, 0.22f, 1, 1);
    EXPECT_TRUE(std::isfinite(p[1])) << x;
    EXPECT_GT(p[1], 0.0f) << x;
  }
}

// The row and plane kernels at every target give each pixel's own grain, in the vector steps and
// in the tails after them.
TEST(Grain, RowEqualsPixelsAtEveryTarget) {
  // 37 leaves a remainder after steps of 4, 8 or 16 (for example 2 * 16 + 5), so both the vector
  // loop and its tail get work.
  constexpr int n = 37;
  std::vector<float> xs(n), ys(n), px(3 * n);
  for (int i = 0; i < n; ++i) {
    // Both coordinates cross zero within the run, where rounding down and cutting off the fraction
    // give different cells.
    xs[i] = -20.3f + 3.7f * i;
    ys[i] = 5.5f - 1.3f * i;
    px[3 * i] = 0.02f * i;
    px[3 * i + 1] = 0.5f - 0.01f * i;
    px[3 * i + 2] = i % 3 ? 0.3f : 1.5f;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The odd cases sit at neighbouring pixels 3 to 6, so ordinary and extreme values share a vector
  // step and must not disturb each other.
  xs[3] = 1e30f;
  ys[4] = nan;
  px[15] = px[16] = px[17] = 0.0f;  // black
  px[18] = nan;
  ForEachCpuTarget([&](const char* target) {
    for (float zoom : {1.0f, 0.05f}) {
      // A fresh copy for each target and zoom, because the row is changed in place.
      std::vector<float> row = px;
      AddGrainRow(xs.data(), ys.data(), row.data(), n, 0.2f, 2.5f, zoom);
      // The same pixels as separate R, G and B runs.
      std::vector<float> planes[3];
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i) planes[c].push_back(px[3 * i + c]);
      // Takes the three channels from separate arrays; the grain must not depend on how the pixels
      // are laid out.
      AddGrainPlanes(xs.data(), ys.data(), planes[0].data(), planes[1].data(), planes[2].data(), n, 0.2f, 2.5f, zoom);
      for (int i = 0; i < n; ++i) {
        float p[3] = {px[3 * i], px[3 * i + 1], px[3 * i + 2]};
        AddGrain(p[0], p[1], p[2], xs[i], ys[i], 0.2f, 2.5f, zoom);
        for (int c = 0; c < 3; ++c) {
          // Equality is exact, with no tolerance between targets. NaN does not equal itself, so
          // two NaN results are accepted separately.
          EXPECT_TRUE(p[c] == row[3 * i + c] || (std::isnan(p[c]) && std::isnan(row[3 * i + c]))) << target << " " << i << " " << c;
          EXPECT_TRUE(p[c] == planes[c][i] || (std::isnan(p[c]) && std::isnan(planes[c][i]))) << target << " " << i << " " << c;
        }
      }
    }
  });
}

// ---- Vignette ----

TEST(Vignette, ReadsScopeGClampedAndScaled) {
  // Without an edit state the defaults apply: no amount, with midpoint and feather in the middle
  // of their range.
  const TVignetteSettings def = ReadVignetteSettings(nullptr);
  EXPECT_EQ(def.Amount, 0.0f);
  EXPECT_EQ(def.Midpoint, 0.5f);
  EXPECT_EQ(def.Feather, 0.5f);
  EXPECT_FALSE(def.Active());

  const IEditState st = State({{"g.vigAmount", -150}, {"g.vigMidpoint", 20}, {"g.vigRoundness", 40},
                               {"g.vigFeather", 100}, {"g.vigHighlights", 30}, {"m1.vigAmount", 50}});
  // Stored values run to 100 and are divided by it: -150 is clamped to -100 and read as -1. The m1
  // entry has to be ignored; taking it would give an amount of 0.5.
  const TVignetteSettings s = ReadVignetteSettings(st);
  EXPECT_FLOAT_EQ(s.Amount, -1.0f);
  EXPECT_FLOAT_EQ(s.Midpoint, 0.2f);
  EXPECT_FLOAT_EQ(s.Roundness, 0.4f);
  EXPECT_FLOAT_EQ(s.Feather, 1.0f);
  EXPECT_FLOAT_EQ(s.Highlights, 0.3f);
  EXPECT_TRUE(s.Active());

  // Listing "vignette" as disabled gives the defaults back although the state holds values for it.
  const std::vector<std::string> off = {"grain", "vignette"};
  const TVignetteSettings d = ReadVignetteSettings(st, off);
  EXPECT_EQ(d.Amount, 0.0f);
  EXPECT_EQ(d.Midpoint, 0.5f);

  // 0.005 is an amount of 0.00005 after scaling and counts as none, while 0.02, or 0.0002, is
  // already active.
  EXPECT_FALSE(ReadVignetteSettings(State({{"g.vigAmount", 0.005}})).Active());
  EXPECT_TRUE(ReadVignetteSettings(State({{"g.vigAmount", 0.02}})).Active());
}

// At full effect the gain is 4 to the power of the amount: 0.25 for -1 and 4 for +1. The falloff
// scales that exponent rather than the gain, so halfway through the transition the gain is 0.5 and
// not 0.625.
TEST(Vignette, ReferenceGains) {
  TVignetteSettings dark;
  dark.Amount = -1;
  TVignetteSettings squared = dark;
  squared.Roundness = -1;
  TVignetteSettings round = dark;
  round.Roundness = 1;
  TVignetteSettings spare = dark;
  spare.Highlights = 1;
  TVignetteSettings bright = dark;
  bright.Amount = 1;
  TVignetteSettings tiny = dark;
  tiny.Amount = 0.00005f;
  struct TCase {
    const char* name;
    const TVignetteSettings& s;
    float u, v, aspect, lum, gain;
  };
  // With roundness 0, u = 0.5 + r / 2 lies at distance r from the centre; the transition runs from
  // 0.675 to 1.225 with its middle at 0.95. Roundness 1 measures in units of the shorter side: on
  // a frame of aspect 2, 0.475 of the half width is 0.95 again.
  const TCase cases[] = {
      {"centre", dark, 0.5f, 0.5f, 1.5f, 0.5f, 1.0f},
      {"corner", dark, 0.0f, 1.0f, 1.5f, 0.5f, 0.25f},
      {"transition starts", dark, 0.5f + 0.675f / 2, 0.5f, 1.5f, 0.5f, 1.0f},
      {"transition midway", dark, 0.5f, 0.5f - 0.95f / 2, 1.5f, 0.5f, 0.5f},
      {"transition ends", dark, 0.5f + 1.225f / 2, 0.5f, 1.5f, 0.5f, 0.25f},
      {"brightens", bright, 1.0f, 1.0f, 1.5f, 0.5f, 4.0f},
      {"inactive", tiny, 0.0f, 0.0f, 1.5f, 0.5f, 1.0f},
      {"bright pixel spared", spare, 0.0f, 0.0f, 1.5f, 1.0f, 1.0f},
      {"midtone pixel not spared", spare, 0.0f, 0.0f, 1.5f, 0.5f, 0.25f},
      {"squared corner", squared, 1.0f, 1.0f, 1.0f, 0.5f, 0.30784712710311796f},
      {"round follows a wide frame", round, 0.5f + 0.475f / 2, 0.5f, 2.0f, 0.5f, 0.5f},
      {"round follows a tall frame", round, 0.5f, 0.5f + 0.475f / 2, 0.5f, 0.5f, 0.5f},
      {"round, square frame", round, 0.5f + 0.95f / 2, 0.5f, 1.0f, 0.5f, 0.5f},
  };
  for (const TCase& c : cases) {
    EXPECT_NEAR(VignetteGain(c.s, c.u, c.v, c.aspect, c.lum), c.gain, 1e-4) << c.name;
    // The renderers' way: settings and aspect are folded into a frame once, then read per pixel.
    // It has to agree with the direct function.
    const TVignetteFrame f = PrepareVignette(c.s, c.aspect);
    EXPECT_NEAR(VignetteGainAt(f, c.u, c.v, c.lum), c.gain, 1e-4) << c.name << " (frame)";
  }
  // The 1e-4 tolerance above could not tell an inactive vignette from a very weak one, as 4 to the
  // power of 0.00005 is only about 1.00007. Here the gain must be exactly 1.
  EXPECT_EQ(VignetteGain(tiny, 0, 0, 1, 0), 1.0f);
}

// The renderers' single-precision vignette against the double reference, over a grid of settings,
// frame places and colours: the gains agree to 4e-5 of their size, and after the display
// conversion no byte differs by more than 1 (the largest difference there is).
TEST(Vignette, RowKeepsTheReferenceWithinOneDisplayByte) {
  const auto display = SrgbDisplay();
  constexpr int kSide = 33;
  double worstGain = 0;
  int worstByte = 0;
  std::int64_t bytes = 0, differing = 0;
  for (float amount : {-1.0f, -0.3f, 0.45f, 1.0f})
    for (float midpoint : {0.0f, 0.5f, 1.0f})
      for (float roundness : {-1.0f, -0.4f, 0.0f, 0.6f, 1.0f})
        for (float feather : {0.0f, 0.3f, 1.0f})
          for (float highlights : {0.0f, 0.7f})
            for (float aspect : {1.5f, 0.6f}) {
              const TVignetteSettings s{amount, midpoint, roundness, feather, highlights};
              std::vector<float> us, vs, rgb;
              for (int j = 0; j < kSide; ++j)
                for (int i = 0; i < kSide; ++i) {
                  us.push_back(i / (kSide - 1.0f));
                  // The slight slant keeps rows from sharing a single v and takes some points up
                  // to 0.032 below the frame.
                  vs.push_back(j / (kSide - 1.0f) + 0.001f * i);
                  const float k = static_cast<float>((i * 7 + j * 3) % 17) / 16.0f;
                  // Green stays between 0.3 and 0.7, so the division by it further down cannot hit
                  // zero.
                  rgb.insert(rgb.end(), {0.05f + 0.9f * k, 0.4f * (1 - k) + 0.3f, 0.6f * k * k + 0.02f});
                }
              const std::int64_t n = static_cast<std::int64_t>(us.size());
              std::vector<float> row = rgb;
              ApplyVignetteRow(PrepareVignette(s, aspect), us.data(), vs.data(), row.data(), n);
              std::vector<float> ref = rgb;
              for (std::int64_t i = 0; i < n; ++i) {
                float* p = ref.data() + 3 * i;
                // Brightness is taken from the pixel before the gain is applied, and negative
                // luminance is raised to 0 before the perceptual conversion.
                const float lum = ToPerceptual(std::max(Luminance(p[0], p[1], p[2]), 0.0f));
                const float g = VignetteGain(s, us[i], vs[i], aspect, lum);
                // Has to come before the loop that multiplies p by g, because it needs the
                // unchanged green value to recover the gain the row code used.
                worstGain = std::max(worstGain, std::fabs(row[3 * i + 1] / p[1] / g - 1.0));
                for (int c = 0; c < 3; ++c) p[c] *= g;
              }
              std::vector<std::uint8_t> a(4 * n), b(4 * n);
              display->ToDisplayRowReference(ref.data(), a.data(), n);
              display->ToDisplayRow(row.data(), b.data(), n);
              for (std::size_t i = 0; i < a.size(); ++i) {
                const int d = std::abs(int(a[i]) - int(b[i]));
                worstByte = std::max(worstByte, d);
                differing += d != 0;
                ++bytes;
              }
            }
  EXPECT_LT(worstGain, 4e-5);
  EXPECT_LE(worstByte, 1);
  // 720 setting combinations of 1089 pixels give 3136320 bytes, so fewer than 3136 of them may
  // differ. The alpha bytes are part of that total.
  EXPECT_LT(differing, bytes / 1000) << differing << " of " << bytes;
  RecordProperty("DifferingBytes", std::to_string(differing) + " of " + std::to_string(bytes));
  RecordProperty("LargestGainDifference", std::to_string(worstGain));
}

}  // namespace
}  // namespace orvid
