/*
 * Runs the clamping and smooth-step helpers over tables of named cases and compares each result
 * with a value worked out by hand. The Clamp and SmoothStep tables go through a double call and
 * then a float call with the same numbers cast down, so one row covers both widths. NaN,
 * infinities and ranges of no width sit among the ordinary rows, because their results are part of
 * the contract: NaN ends at the low side instead of passing through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/UClamp.h"

namespace orvid {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Clamp, NaNGoesLowInEveryMember) {
  struct TCase {
    const char* name;
    double v, lo, hi, want;
  };
  const TCase cases[] = {
      {"inside", 0.3, 0, 1, 0.3},
      {"below", -2, 0, 1, 0},
      {"above", 7, 0, 1, 1},
      {"at low", -5, -5, 5, -5},
      {"at high", 5, -5, 5, 5},
      {"NaN", kNaN, -3, 4, -3},
      {"negative NaN", -kNaN, -3, 4, -3},
      {"+inf", kInf, -3, 4, 4},
      {"-inf", -kInf, -3, 4, -3},
      {"empty range", 9, 2, 2, 2},
      {"denormal", 5e-324, 0, 1, 5e-324},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Clamp(c.v, c.lo, c.hi), c.want) << c.name;
    // The casts can change a value, so the expected result is cast too: 5e-324 is far below the
    // smallest float and becomes 0 on both sides.
    const float f = Clamp(static_cast<float>(c.v), static_cast<float>(c.lo), static_cast<float>(c.hi));
    EXPECT_EQ(f, static_cast<float>(c.want)) << c.name << " (float)";
  }
  // -0 becomes +0 at a low bound of 0 (texts never show "-0").
  EXPECT_FALSE(std::signbit(Clamp01(-0.0)));
  EXPECT_FALSE(std::signbit(Clamp01(-0.0f)));
  EXPECT_EQ(Clamp01(kNaN), 0.0);
  EXPECT_EQ(Clamp01(kInf), 1.0);
  EXPECT_EQ(Clamp01(0.25f), 0.25f);
}

TEST(Clamp, ToIntNeverOverflowsTheConversion) {
  struct TCase {
    const char* name;
    double v;
    int lo, hi, want;
  };
  const TCase cases[] = {
      {"truncates", 2.9, 0, 10, 2},
      {"truncates toward zero", -2.9, -10, 10, -2},
      {"NaN", kNaN, -1, 9, -1},
      {"huge", 1e20, 0, 100, 100},
      {"-huge", -1e20, 0, 100, 0},
      {"+inf", kInf, 3, 8, 8},
      {"-inf", -kInf, 3, 8, 3},
      {"int range", 1e300, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
       std::numeric_limits<int>::max()},
      {"int range low", -1e300, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
       std::numeric_limits<int>::min()},
  };
  // Converting a double outside the range of int is undefined behaviour in C++, so the bounds have
  // to apply before the conversion: 1e20 with bounds 0 and 100 gives 100.
  for (const TCase& c : cases) EXPECT_EQ(ClampToInt(c.v, c.lo, c.hi), c.want) << c.name;
}

TEST(Clamp, SmoothStepEndsAndMiddle) {
  struct TCase {
    const char* name;
    double a, b, v, want;
  };
  // The curve is 3t² - 2t³ with t as the share of the way from a to b. In the "quarter" row t is
  // 1/4, which gives 0.1875 - 0.03125 = 0.15625. With equal edges there is no width to divide by,
  // and the result is a step: 0 up to and at the edge, 1 above it.
  const TCase cases[] = {
      {"below", 1, 2, 0.5, 0},
      {"at a", 1, 2, 1, 0},
      {"middle", 1, 2, 1.5, 0.5},
      {"quarter", 0, 4, 1, 0.15625},
      {"at b", 1, 2, 2, 1},
      {"above", 1, 2, 3, 1},
      {"NaN", 1, 2, kNaN, 0},
      {"+inf", 1, 2, kInf, 1},
      {"-inf", 1, 2, -kInf, 0},
      {"no width, at the edge", 1, 1, 1, 0},
      {"no width, above", 1, 1, 1.0000001, 1},
      {"no width, below", 1, 1, 0.9, 0},
      {"reversed edges", 2, 1, 1.5, 0},
      {"no width, NaN", 1, 1, kNaN, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_DOUBLE_EQ(SmoothStep(c.a, c.b, c.v), c.want) << c.name;
    // 1.0000001 rounds to the next float above 1, not to 1 itself, so the "no width, above" row
    // stays above the edge here.
    const float f = SmoothStep(static_cast<float>(c.a), static_cast<float>(c.b), static_cast<float>(c.v));
    EXPECT_FLOAT_EQ(f, static_cast<float>(c.want)) << c.name << " (float)";
  }
  const double t01[][2] = {{-1, 0}, {0, 0}, {0.5, 0.5}, {0.25, 0.15625}, {1, 1}, {2, 1}, {kNaN, 0}, {-kInf, 0},
                           {kInf, 1}};
  for (const auto& c : t01) EXPECT_DOUBLE_EQ(SmoothStep01(c[0]), c[1]) << c[0];
  // Symmetric about the middle, rising throughout.
  for (int i = 0; i <= 100; ++i) {
    const double t = i / 100.0;
    // 1 - t and the two curve values are rounded, so their sum may miss 1 by a few last bits.
    EXPECT_NEAR(SmoothStep01(t) + SmoothStep01(1 - t), 1.0, 1e-15) << t;
    if (i > 0) {
      EXPECT_GT(SmoothStep01(t), SmoothStep01(t - 0.01)) << t;
    }
  }
}

}  // namespace
}  // namespace orvid
