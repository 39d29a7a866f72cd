#pragma once
#include <array>

namespace orvid {

// The working space is linear RGB with the ProPhoto primaries and a D50 white; channel values are
// floats with 1.0 = full scale.

// Luminance weights (the Y row of ProPhotoToXyzD50, rounded).
inline constexpr double LumR = 0.288;
inline constexpr double LumG = 0.7119;
inline constexpr double LumB = 0.0001;

// Y of a working-space pixel, computed in double and rounded to float.
inline float Luminance(float r, float g, float b) {
  return static_cast<float>(LumR * static_cast<double>(r) + LumG * static_cast<double>(g) +
                            LumB * static_cast<double>(b));
}

// Perceptual scale: the sRGB transfer curve, continued as a straight line of this slope above 1.
inline constexpr double TopSlope = 0.44;
inline constexpr int PerceptualSteps = 16384;
inline constexpr int PerceptualTableSize = PerceptualSteps + 1;

// The exact curve in double (the tables are built from it).
double PerceptualEncode(double y);
double PerceptualDecode(double v);

// Process-wide tables, entry i at i / 16384; built once, read-only afterwards.
const float* PerceptualEncodeTable();
const float* PerceptualDecodeTable();

// Linear to perceptual through the table. Negative values and NaN give 0.
float ToPerceptual(float y);
// Perceptual to linear through the table. Values <= 0 and NaN give 0.
float FromPerceptual(float v);

using TMatrix3 = std::array<std::array<double, 3>, 3>;
using TVector3 = std::array<double, 3>;

inline constexpr TMatrix3 ProPhotoToXyzD50 = {{{0.7976749, 0.1351917, 0.0313534},
                                              {0.2880402, 0.7118741, 0.0000857},
                                              {0.0, 0.0, 0.82521}}};
// XYZ with a D50 white to linear sRGB, Bradford-adapted.
inline constexpr TMatrix3 XyzD50ToSrgb = {{{3.1338561, -1.6168667, -0.4906146},
                                          {-0.9787684, 1.9161415, 0.0334540},
                                          {0.0719453, -0.2289914, 1.4052427}}};

// Working RGB to linear sRGB and back; built once.
const TMatrix3& WorkingToSrgb();
const TMatrix3& SrgbToWorking();

TMatrix3 MatMul(const TMatrix3& a, const TMatrix3& b);
TVector3 MatApply(const TMatrix3& m, const TVector3& v);
// Transposed cofactors of m (the adjugate) and the determinant.
TMatrix3 Adjugate(const TMatrix3& m);
double Determinant(const TMatrix3& m);
// The inverse from the cofactors; a singular matrix gives all zeros.
TMatrix3 MatInverse(const TMatrix3& m);
// Solves m x = v by Cramer's rule with the cofactors of m; a singular matrix gives zeros.
TVector3 MatSolve(const TMatrix3& m, const TVector3& v);

}  // namespace orvid
