/*
 * Converts between linear light and the perceptual scale, and supplies the 3x3 matrix arithmetic
 * behind the conversions between working space and sRGB. The exact curves fill the float tables,
 * and the double pairs are derived from those rounded floats, so single-pixel and vector lookups
 * start from the same values. Tables and matrices live in function-local statics that are built on
 * first use and only read afterwards.
 */
#include "develop/UPerceptual.h"

#include <cmath>
#include <vector>

namespace orvid {
namespace {

// Entry i of a table and the step to the next, both as the interpolation widens them to double.
std::vector<double> PairsOf(const std::vector<float>& table) {
  std::vector<double> pairs(2 * table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double lo = table[i];
    // The last entry has no successor and gets step 0: {0, 0.5, 1} becomes 0, 0.5, 0.5, 0.5, 1, 0.
    const double hi = i + 1 < table.size() ? table[i + 1] : lo;
    pairs[2 * i] = lo;
    pairs[2 * i + 1] = hi - lo;
  }
  return pairs;
}

struct TPerceptualTables {
  std::vector<float> encode;
  std::vector<float> decode;
  std::vector<double> encodePairs;
  std::vector<double> decodePairs;
  TPerceptualTables() : encode(PerceptualTableSize), decode(PerceptualTableSize) {
    // The end is included, because a lookup just below 1 reads entry 16383 and the one after it.
    for (int i = 0; i <= PerceptualSteps; ++i) {
      const double x = static_cast<double>(i) / PerceptualSteps;
      encode[i] = static_cast<float>(PerceptualEncode(x));
      decode[i] = static_cast<float>(PerceptualDecode(x));
    }
    // Has to follow the loop, as the pairs are computed from the filled tables.
    encodePairs = PairsOf(encode);
    decodePairs = PairsOf(decode);
  }
};

const TPerceptualTables& Tables() {
  static const TPerceptualTables tables;
  return tables;
}

// Members are initialised in the order of declaration, and srgbToWorking inverts workingToSrgb;
// swapping the two declarations would invert a matrix not yet set.
struct TColorMatrices {
  TMatrix3 workingToSrgb;
  TMatrix3 srgbToWorking;
  TColorMatrices()
      : workingToSrgb(MatMul(XyzD50ToSrgb, ProPhotoToXyzD50)), srgbToWorking(MatInverse(workingToSrgb)) {}
};

const TColorMatrices& Matrices() {
  static const TColorMatrices matrices;
  return matrices;
}

// Built at start-up so that no render pays for it; the accessors stay safe for callers that run
// during static initialisation.
[[maybe_unused]] const bool builtAtStart = (Tables(), Matrices(), true);

}  // namespace

// Above 1 the curve goes on as a line, so 2.0 gives 1 + 1 * 0.44 = 1.44.
double PerceptualEncode(double y) {
  if (y >= 1.0) return 1.0 + (y - 1.0) * TopSlope;
  // Written as a negation so that NaN, which fails every comparison, gives 0 as negative values
  // do.
  if (!(y >= 0.0)) return 0.0;
  if (y <= 0.0031308) return 12.92 * y;
  return 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}

// Undoes PerceptualEncode branch by branch: 1.44 gives 1 + 0.44 / 0.44 = 2. The linear part ends
// at 0.04045, which is 12.92 * 0.0031308 rounded.
double PerceptualDecode(double v) {
  if (!(v > 0.0)) return 0.0;
  if (v >= 1.0) return 1.0 + (v - 1.0) / TopSlope;
  if (v <= 0.04045) return v / 12.92;
  return std::pow((v + 0.055) / 1.055, 2.4);
}

const float* PerceptualEncodeTable() { return Tables().encode.data(); }
const float* PerceptualDecodeTable() { return Tables().decode.data(); }
const double* PerceptualEncodePairs() { return Tables().encodePairs.data(); }
const double* PerceptualDecodePairs() { return Tables().decodePairs.data(); }

float ToPerceptual(float y) { return ToPerceptualIn(Tables().encode.data(), y); }

float FromPerceptual(float v) { return FromPerceptualIn(Tables().decode.data(), v); }

const TMatrix3& WorkingToSrgb() { return Matrices().workingToSrgb; }
const TMatrix3& SrgbToWorking() { return Matrices().srgbToWorking; }

// The product applies b first, then a, which is why workingToSrgb has ProPhotoToXyzD50 on the
// right.
TMatrix3 MatMul(const TMatrix3& a, const TMatrix3& b) {
  TMatrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
      r[i][j] = s;
    }
  return r;
}

TVector3 MatApply(const TMatrix3& m, const TVector3& v) {
  TVector3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

double Determinant(const TMatrix3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Entry [i][j] is the cofactor of m[j][i], its sign already worked into the order of the products.
// Nothing is divided here: m times the result is the determinant times the identity.
TMatrix3 Adjugate(const TMatrix3& m) {
  TMatrix3 a{};
  a[0][0] = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  a[0][1] = m[0][2] * m[2][1] - m[0][1] * m[2][2];
  a[0][2] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  a[1][0] = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  a[1][1] = m[0][0] * m[2][2] - m[0][2] * m[2][0];
  a[1][2] = m[0][2] * m[1][0] - m[0][0] * m[1][2];
  a[2][0] = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  a[2][1] = m[0][1] * m[2][0] - m[0][0] * m[2][1];
  a[2][2] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  return a;
}

TMatrix3 MatInverse(const TMatrix3& m) {
  const double det = Determinant(m);
  TMatrix3 r{};
  // Only a determinant of exactly 0, or one that is not finite, counts as singular; a tiny one is
  // still divided by.
  if (det == 0.0 || !std::isfinite(det)) return r;
  const TMatrix3 adj = Adjugate(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = adj[i][j] / det;
  return r;
}

// Equals MatInverse followed by MatApply apart from rounding, as it divides once per component,
// after the sum. For the diagonal matrix 2, 4, 5 and v = (2, 8, 5) the determinant is 40, the
// adjugate's diagonal 20, 10, 8, and the result (1, 2, 1).
TVector3 MatSolve(const TMatrix3& m, const TVector3& v) {
  const double det = Determinant(m);
  TVector3 r{};
  if (det == 0.0 || !std::isfinite(det)) return r;
  const TMatrix3 adj = Adjugate(m);
  for (int i = 0; i < 3; ++i) r[i] = (adj[i][0] * v[0] + adj[i][1] * v[1] + adj[i][2] * v[2]) / det;
  return r;
}

}  // namespace orvid
