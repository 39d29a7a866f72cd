/*
 * Checks the scalar perceptual encode and decode, the luminance weights and the 3x3 colour
 * matrices. The fast float functions are held to reference values, then to their tables, and the
 * tables to the exact double-precision curve, so a failure shows which layer drifted. Bit-exact
 * comparisons are used where a value must be hit precisely, tolerances where interpolation or
 * rounding enters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "develop/UPerceptual.h"

namespace orvid {
namespace {

TEST(Perceptual, ReferenceValues) {
  EXPECT_EQ(ToPerceptual(0.0f), 0.0f);
  EXPECT_EQ(ToPerceptual(1.0f), 1.0f);
  EXPECT_EQ(ToPerceptual(2.0f), static_cast<float>(1.44));
  EXPECT_NEAR(ToPerceptual(0.18f), 0.46136, 2e-5);
  EXPECT_EQ(FromPerceptual(0.0f), 0.0f);
  EXPECT_EQ(FromPerceptual(1.0f), 1.0f);
  EXPECT_NEAR(FromPerceptual(1.44f), 2.0f, 1e-6);
  EXPECT_NEAR(FromPerceptual(0.4614f), 0.18, 1e-4);
  EXPECT_FLOAT_EQ(Luminance(1.0f, 1.0f, 1.0f), 1.0f);
  // Unequal channels expose swapped weights; the sum is formed in double and rounded to float
  // once: 0.144 + 0.177975 + 0.0002 = 0.322175.
  EXPECT_EQ(Luminance(0.5f, 0.25f, 2.0f), static_cast<float>(0.288 * 0.5 + 0.7119 * 0.25 + 0.0001 * 2.0));
}

TEST(Perceptual, OutOfRangeInputsNeverReachTheTables) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct TCase {
    float in, encoded, decoded;
  };
  // NaN must come out as 0, although it fails every ordered comparison. EXPECT_EQ treats -0 and +0
  // as equal, so the sign of a zero result is not checked.
  const TCase cases[] = {{-0.1f, 0.0f, 0.0f}, {-inf, 0.0f, 0.0f}, {nan, 0.0f, 0.0f}, {-0.0f, 0.0f, 0.0f}};
  for (const TCase& t : cases) {
    EXPECT_EQ(ToPerceptual(t.in), t.encoded) << t.in;
    EXPECT_EQ(FromPerceptual(t.in), t.decoded) << t.in;
  }
  EXPECT_EQ(ToPerceptual(inf), inf);
  EXPECT_EQ(FromPerceptual(inf), inf);
  // The largest float below 1 still interpolates inside the table.
  const float below1 = std::nextafter(1.0f, 0.0f);
  EXPECT_NEAR(ToPerceptual(below1), 1.0f, 1e-6);
  EXPECT_NEAR(FromPerceptual(below1), 1.0f, 1e-6);
}

TEST(Perceptual, TablesFollowTheCurveAndRoundTrip) {
  const float* enc = PerceptualEncodeTable();
  const float* dec = PerceptualDecodeTable();
  for (int i : {0, 1, 51, 52, 663, 8192, 16383, 16384}) {
    const double x = i / 16384.0;
    EXPECT_EQ(enc[i], static_cast<float>(PerceptualEncode(x))) << i;
    EXPECT_EQ(dec[i], static_cast<float>(PerceptualDecode(x))) << i;
    // A grid point reads its own entry.
    if (i < 16384) {
      // Dividing by 16384, a power of two, is exact in float, so no interpolation error can excuse
      // a mismatch. Index 16384 is left out because its x is 1, the end of the table.
      EXPECT_EQ(ToPerceptual(static_cast<float>(x)), enc[i]) << i;
      EXPECT_EQ(FromPerceptual(static_cast<float>(x)), dec[i]) << i;
    }
  }
  // Interpolated values stay close to the exact curve, and decoding undoes encoding.
  for (int k = 0; k <= 4000; ++k) {
    const float y = k / 1000.0f;
    const float v = ToPerceptual(y);
    EXPECT_NEAR(v, PerceptualEncode(y), 1e-4) << y;
    // The allowance grows with y: 2e-4 at 0, but 6e-4 at 4.
    EXPECT_NEAR(FromPerceptual(v), y, 2e-4 + 1e-4 * y) << y;
  }
  // Both pieces meet at 1.
  EXPECT_DOUBLE_EQ(PerceptualEncode(1.0), 1.0);
  EXPECT_NEAR(PerceptualEncode(std::nextafter(1.0, 0.0)), 1.0, 1e-12);
  EXPECT_NEAR(PerceptualDecode(std::nextafter(1.0, 0.0)), 1.0, 1e-12);
}

TEST(Perceptual, ColourMatrices) {
  const TMatrix3 id = MatMul(WorkingToSrgb(), SrgbToWorking());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(id[i][j], i == j ? 1.0 : 0.0, 1e-12) << i << j;
  const TVector3 white = MatApply(WorkingToSrgb(), {1.0, 1.0, 1.0});
  for (double c : white) EXPECT_NEAR(c, 1.0, 1e-6);
  const TVector3 back = MatApply(SrgbToWorking(), {1.0, 1.0, 1.0});
  for (double c : back) EXPECT_NEAR(c, 1.0, 1e-6);
  // Product in the stated order: XYZ to sRGB after ProPhoto to XYZ.
  EXPECT_NEAR(WorkingToSrgb()[0][0],
              3.1338561 * 0.7976749 + -1.6168667 * 0.2880402 + -0.4906146 * 0.0, 1e-15);
  // Cramer's rule solves the system; a singular matrix gives zeros rather than infinities.
  const TVector3 xyz = MatApply(ProPhotoToXyzD50, {0.2, 0.5, 0.9});
  const TVector3 rgb = MatSolve(ProPhotoToXyzD50, xyz);
  EXPECT_NEAR(rgb[0], 0.2, 1e-12);
  EXPECT_NEAR(rgb[1], 0.5, 1e-12);
  EXPECT_NEAR(rgb[2], 0.9, 1e-12);
  // The second row is twice the first, so the determinant is exactly 4 - 4 + 0 = 0.
  const TMatrix3 singular = {{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}};
  for (double c : MatSolve(singular, {1, 1, 1})) EXPECT_EQ(c, 0.0);
  for (const auto& row : MatInverse(singular))
    for (double c : row) EXPECT_EQ(c, 0.0);
}

}  // namespace
}  // namespace orvid
