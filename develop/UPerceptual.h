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
// The same as pairs for eight-wide kernels: entry 2i is table[i] and 2i + 1 is table[i + 1] - table[i],
// both in double as the interpolation computes them.
const double* PerceptualEncodePairs();
const double* PerceptualDecodePairs();

// Linear to perceptual through the table. Negative values and NaN give 0.
float ToPerceptual(float y);
// Perceptual to linear through the table. Values <= 0 and NaN give 0.
float FromPerceptual(float v);

// The same two with the tables passed in, inline, for row kernels that fetch the tables once.
namespace perceptual_detail {
// Linear interpolation in a table over [0, 1); v must lie in [0, 1).
inline float Lookup(const float* table, float v) {
  const float f = v * static_cast<float>(PerceptualSteps);
  const int i = static_cast<int>(f);
  const double lo = table[i];
  const double hi = table[i + 1];
  return static_cast<float>(lo + (hi - lo) * (static_cast<double>(f) - i));
}
}  // namespace perceptual_detail

inline float ToPerceptualIn(const float* encodeTable, float y) {
  if (y >= 1.0f) return static_cast<float>(1.0 + (static_cast<double>(y) - 1.0) * TopSlope);
  // Also catches NaN, which must never reach the table index.
  if (!(y >= 0.0f)) return 0.0f;
  return perceptual_detail::Lookup(encodeTable, y);
}

inline float FromPerceptualIn(const float* decodeTable, float v) {
  if (!(v > 0.0f)) return 0.0f;
  if (v >= 1.0f) return static_cast<float>(1.0 + (static_cast<double>(v) - 1.0) / TopSlope);
  return perceptual_detail::Lookup(decodeTable, v);
}

// Both tables, fetched once; To and From equal ToPerceptual and FromPerceptual.
struct TPerceptualLuts {
  const float* Encode = PerceptualEncodeTable();
  const float* Decode = PerceptualDecodeTable();
  const double* EncodePairs = PerceptualEncodePairs();
  const double* DecodePairs = PerceptualDecodePairs();
  float To(float y) const { return ToPerceptualIn(Encode, y); }
  float From(float v) const { return FromPerceptualIn(Decode, v); }
};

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
