/*
 * Checks colour output in three layers: transfer curves and matrices against formulas and known
 * values, ICC profiles byte by byte and through two readers, and the pixel transform against a
 * double-precision model. Later layers lean on earlier ones, since the profile tests and
 * TReference take their expected values from DecodeTransfer, EncodeTransfer and the matrix
 * functions. A wrong curve or matrix should therefore be looked for in the first tests. The
 * vector, single-pixel and scalar forms must agree to the bit, while the model is matched within a
 * tolerance. Random pixels come from fixed seeds, so failures repeat.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "core/UCpuLevels.h"
#include "develop/UIccProfile.h"
#include "develop/UPerceptual.h"
#include "export/UColorOut.h"

namespace orvid {
namespace {

constexpr TOutputSpace kSpaces[] = {osSrgb, osDisplayP3, osAdobeRgb, osProPhoto};

// ICC numbers are stored high byte first: 02 10 00 00 reads as 0x02100000. The caller must keep at
// + 3 inside the vector.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint16_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::string TextAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
// Signed 16.16 fixed point: 0x0000F6D6 is 63190 / 65536, about 0.9642. The cast to a signed type
// is what keeps negative values negative.
double S15At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(U32At(b, at)) / 65536.0;
}

// ---- Transfer curves and matrices ---------------------------------------------------------------

TEST(ColorOut, TransferCurves) {
  struct TCase {
    TOutputSpace space;
    double linear, encoded;
  };
  // The value 0.002 lies on the straight part of the sRGB curve near black, where the code is
  // 12.92 times the light, here 0.02584. The others lie on the power part.
  const TCase cases[] = {
      {osSrgb, 0.5, 1.055 * std::pow(0.5, 1 / 2.4) - 0.055},
      {osSrgb, 0.002, 0.002 * 12.92},
      {osDisplayP3, 0.18, 1.055 * std::pow(0.18, 1 / 2.4) - 0.055},
      {osAdobeRgb, 0.5, std::pow(0.5, 256.0 / 563.0)},
      {osProPhoto, 0.5, std::pow(0.5, 256.0 / 461.0)},
  };
  for (const TCase& c : cases) {
    EXPECT_NEAR(EncodeTransfer(c.space, c.linear), c.encoded, 1e-12) << int(c.space);
    EXPECT_NEAR(DecodeTransfer(c.space, c.encoded), c.linear, 1e-12) << int(c.space);
  }
  // Compared exactly: negative input and NaN must give a true 0, not something close to it.
  for (const TOutputSpace s : kSpaces)
    for (const double x : {-1.0, 0.0, std::nan("")}) {
      EXPECT_EQ(EncodeTransfer(s, x), 0.0);
      EXPECT_EQ(DecodeTransfer(s, x), 0.0);
    }
  // Light above 1 is cut to 1 in both directions, so an overbright value cannot leave the range of
  // the output words.
  for (const TOutputSpace s : kSpaces) {
    EXPECT_EQ(EncodeTransfer(s, 1.0), 1.0);
    EXPECT_EQ(EncodeTransfer(s, 7.0), 1.0);
    EXPECT_EQ(DecodeTransfer(s, 1.5), 1.0);
  }
  // These names also end up in the profiles, where their length decides the size of the
  // description tag.
  EXPECT_EQ(SpaceName(osSrgb), "sRGB");
  EXPECT_EQ(SpaceName(osDisplayP3), "Display P3");
  EXPECT_EQ(SpaceName(osAdobeRgb), "Adobe RGB (1998)");
  EXPECT_EQ(SpaceName(osProPhoto), "ProPhoto RGB");
}

TEST(ColorOut, MatricesLeadEveryWhiteToTheProfileWhite) {
  // The columns are the XYZ values of the red, green and blue primaries, so [0][0], [1][0] and
  // [2][0] belong to red.
  const TMatrix3 srgb = RgbToXyzD50(osSrgb);
  EXPECT_NEAR(srgb[0][0], 0.4361, 1e-4);
  EXPECT_NEAR(srgb[1][0], 0.2225, 1e-4);
  EXPECT_NEAR(srgb[2][0], 0.0139, 1e-4);
  // Display P3 red has a slightly negative Z, so the value has to stay signed all the way into the
  // profile.
  EXPECT_NEAR(RgbToXyzD50(osDisplayP3)[2][0], -0.00105, 2e-5);
  for (const TOutputSpace s : kSpaces) {
    // Applying a matrix to {1, 1, 1} adds up each row, which gives the XYZ of the space's white.
    // Greys keep their neutral colour only if this is the profile white.
    const TVector3 white = MatApply(RgbToXyzD50(s), {1, 1, 1});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(white[i], IccD50[i], 1e-12) << int(s);
    const TVector3 out = MatApply(WorkingToOutputMatrix(s), {1, 1, 1});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], 1.0, 1e-12) << int(s);
    // RgbToXyz ends on the space's own white with Y = 1.
    EXPECT_NEAR(MatApply(RgbToXyz(s), {1, 1, 1})[1], 1.0, 1e-12);
  }
  // Compared exactly and not within a tolerance: the conversion to ProPhoto must leave the working
  // values untouched, without rounding.
  const TMatrix3 identity = WorkingToOutputMatrix(osProPhoto);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(identity[i][j], i == j ? 1.0 : 0.0);
  // The viewer's own working-to-sRGB matrix is made from rounded published constants; the two
  // must describe the same conversion.
  const TMatrix3 viewer = WorkingToSrgb();
  const TMatrix3 ours = WorkingToOutputMatrix(osSrgb);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(ours[i][j], viewer[i][j], 2e-3) << i << j;
}

// ---- ICC profiles -------------------------------------------------------------------------------

TEST(ColorOut, ProfileSizesAndLayout) {
  struct TCase {
    TOutputSpace space;
    std::uint32_t size, descSize, trcSize;
  };
  const TCase cases[] = {
      {osSrgb, 2512, 95, 2060}, {osDisplayP3, 2520, 101, 2060}, {osAdobeRgb, 480, 107, 14}, {osProPhoto, 476, 103, 14}};
  for (const TCase& c : cases) {
    const std::vector<std::uint8_t> p = BuildIccProfile(c.space);
    ASSERT_EQ(p.size(), c.size) << int(c.space);
    // Building twice must give the same bytes, so nothing in a profile may depend on the clock or
    // on earlier calls.
    EXPECT_EQ(BuildIccProfile(c.space), p);
    EXPECT_EQ(U32At(p, 0), c.size);
    EXPECT_EQ(U32At(p, 4), 0u);
    EXPECT_EQ(U32At(p, 8), 0x02100000u);
    EXPECT_EQ(TextAt(p, 12, 12), "mntrRGB XYZ ");
    const std::uint16_t date[] = {2026, 11, 10, 0, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(U16At(p, 24 + 2 * i), date[i]);
    EXPECT_EQ(TextAt(p, 36, 4), "acsp");
    for (std::size_t i = 40; i < 68; ++i) EXPECT_EQ(p[i], 0) << i;
    EXPECT_EQ(U32At(p, 68), 0x0000F6D6u);
    EXPECT_EQ(U32At(p, 72), 0x00010000u);
    EXPECT_EQ(U32At(p, 76), 0x0000D32Du);
    EXPECT_EQ(TextAt(p, 80, 4), "Orvd");
    for (std::size_t i = 84; i < 128; ++i) EXPECT_EQ(p[i], 0) << i;

    // Tag table: the first seven tags one after the other from 240, each padded to 4 bytes;
    // the green and blue curves point at the red one.
    ASSERT_EQ(U32At(p, 128), 9u);
    const char* sigs[] = {"desc", "cprt", "wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
    const std::uint32_t sizes[] = {c.descSize, 35, 20, 20, 20, 20, c.trcSize, c.trcSize, c.trcSize};
    std::uint32_t offset = 240;
    for (int i = 0; i < 9; ++i) {
      // An entry has 12 bytes: signature, offset and size. The first follows the tag count at 132.
      const std::size_t e = 132 + 12 * static_cast<std::size_t>(i);
      EXPECT_EQ(TextAt(p, e, 4), sigs[i]);
      EXPECT_EQ(U32At(p, e + 8), sizes[i]) << sigs[i];
      if (i < 7) {
        EXPECT_EQ(U32At(p, e + 4), offset) << sigs[i];
        // Rounds up to a multiple of 4, so 95 becomes 96. The step is left out for the red curve,
        // so after the loop `offset` still points at its start for the size check below.
        if (i < 6) offset += (sizes[i] + 3) & ~3u;
      } else {
        EXPECT_EQ(U32At(p, e + 4), U32At(p, 132 + 12 * 6 + 4)) << sigs[i];
      }
    }
    // The one stored curve is the last thing in the file: 452 + 2060 = 2512 for sRGB.
    EXPECT_EQ(offset + ((c.trcSize + 3) & ~3u), c.size);

    const std::string name(SpaceName(c.space));
    EXPECT_EQ(TextAt(p, 240, 4), "desc");
    // The count at byte 8 of the tag includes the closing zero, so it is one more than the name's
    // length.
    EXPECT_EQ(U32At(p, 248), name.size() + 1);
    EXPECT_EQ(TextAt(p, 252, name.size()), name);
    // The 35 bytes are 8 of tag header, 26 of printable ASCII and the closing zero at 34.
    const std::uint32_t cprt = U32At(p, 132 + 12 + 4);
    EXPECT_EQ(TextAt(p, cprt, 4), "text");
    EXPECT_EQ(p[cprt + 34], 0);
    for (std::size_t i = cprt + 8; i < cprt + 34; ++i) EXPECT_TRUE(p[i] >= 32 && p[i] < 127) << i;
    const std::uint32_t wtpt = U32At(p, 132 + 24 + 4);
    EXPECT_EQ(TextAt(p, wtpt, 4), "XYZ ");
    EXPECT_EQ(U32At(p, wtpt + 8), 0x0000F6D6u);
    EXPECT_EQ(U32At(p, wtpt + 12), 0x00010000u);
    EXPECT_EQ(U32At(p, wtpt + 16), 0x0000D32Du);
  }
  // sRGB: every offset as listed; Display P3's red Z is negative.
  const std::vector<std::uint8_t> srgb = BuildIccProfile(osSrgb);
  const std::uint32_t offsets[] = {240, 336, 372, 392, 412, 432, 452, 452, 452};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(U32At(srgb, 132 + 12 * static_cast<std::size_t>(i) + 4), offsets[i]);
  const std::vector<std::uint8_t> p3 = BuildIccProfile(osDisplayP3);
  // The red primary is the fourth entry, 36 bytes into the table. Its Z is at 16, after the 8-byte
  // tag header, X and Y.
  const std::uint32_t rXYZ = U32At(p3, 132 + 36 + 4);
  EXPECT_LT(static_cast<std::int32_t>(U32At(p3, rXYZ + 16)), 0);
  EXPECT_NEAR(S15At(p3, rXYZ + 16), -0.00105, 3e-5);
  // Pure-power curves: 563 and 461 as u8Fixed8.
  const std::vector<std::uint8_t> adobe = BuildIccProfile(osAdobeRgb);
  // The red curve is the seventh entry, at 6 x 12 = 72. A count of 1 means that the single value
  // is a gamma in 256ths: 563 / 256 = 2.19921875.
  const std::uint32_t trc = U32At(adobe, 132 + 72 + 4);
  EXPECT_EQ(TextAt(adobe, trc, 4), "curv");
  EXPECT_EQ(U32At(adobe, trc + 8), 1u);
  EXPECT_EQ(U16At(adobe, trc + 12), 563);
  // In the ProPhoto profile the curve starts at 240 + 104 + 36 + 80 = 460, with its value 12 bytes
  // on. 461 / 256 is about 1.8008.
  EXPECT_EQ(U16At(BuildIccProfile(osProPhoto), 460 + 12), 461);
}

// Closes the handle on each way out of a test, including the early return of a failed ASSERT. It
// must not be copied, or the handle would be closed twice.
struct TLcmsProfile {
  cmsHPROFILE h;
  explicit TLcmsProfile(cmsHPROFILE p) : h(p) {}
  ~TLcmsProfile() {
    if (h) cmsCloseProfile(h);
  }
};

// The profile LittleCMS makes of the same primaries and white.
cmsHPROFILE LcmsProfileOf(TOutputSpace space) {
  struct TDef {
    double rx, ry, gx, gy, bx, by, wx, wy;
  };
  // Indexed by the enum value, so the rows have to stay in the order of TOutputSpace.
  const TDef defs[] = {{0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329},
                       {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329},
                       {0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.329},
                       {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 0.3457, 0.3585}};
  const TDef& d = defs[space];
  const cmsCIExyY white{d.wx, d.wy, 1.0};
  const cmsCIExyYTRIPLE primaries{{d.rx, d.ry, 1.0}, {d.gx, d.gy, 1.0}, {d.bx, d.by, 1.0}};
  // The gamma is only there because the call needs curves; the test compares nothing but the
  // primaries. One curve serves all three channels and is therefore freed once.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  return h;
}

TEST(ColorOut, LittleCmsReadsEveryProfileAsWeMeantIt) {
  for (const TOutputSpace s : kSpaces) {
    const std::vector<std::uint8_t> bytes = BuildIccProfile(s);
    TLcmsProfile ours(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    ASSERT_NE(ours.h, nullptr) << int(s);
    EXPECT_EQ(cmsGetColorSpace(ours.h), cmsSigRgbData);
    EXPECT_EQ(cmsGetDeviceClass(ours.h), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetPCS(ours.h), cmsSigXYZData);
    EXPECT_NEAR(cmsGetProfileVersion(ours.h), 2.1, 1e-9);
    EXPECT_TRUE(cmsIsMatrixShaper(ours.h));
    char text[128] = {};
    cmsGetProfileInfoASCII(ours.h, cmsInfoDescription, "en", "US", text, sizeof text);
    EXPECT_EQ(std::string(text), SpaceName(s));
    cmsGetProfileInfoASCII(ours.h, cmsInfoCopyright, "en", "US", text, sizeof text);
    // The same 26 characters as in the layout test: 35 bytes less the tag header and the zero.
    EXPECT_EQ(std::strlen(text), 26u) << text;

    TLcmsProfile theirs(LcmsProfileOf(s));
    const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (const cmsTagSignature t : tags) {
      // Both pointers belong to their profiles and must not be freed or used after those are
      // closed.
      const auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(ours.h, t));
      const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(theirs.h, t));
      ASSERT_TRUE(a && b);
      // The tolerance leaves room for fixed-point rounding, whose step is 1 / 65536 or about
      // 0.000015, and for the library's own arithmetic.
      EXPECT_NEAR(a->X, b->X, 1e-4) << int(s) << " " << t;
      EXPECT_NEAR(a->Y, b->Y, 1e-4) << int(s) << " " << t;
      EXPECT_NEAR(a->Z, b->Z, 1e-4) << int(s) << " " << t;
    }
    // The curves LittleCMS reads back are our decode curves.
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(ours.h, cmsSigGreenTRCTag));
    ASSERT_NE(curve, nullptr);
    for (const double x : {0.01, 0.04, 0.2, 0.5, 0.9})
      EXPECT_NEAR(cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(x)), DecodeTransfer(s, x), 2e-4)
          << int(s) << " " << x;
  }
}

TEST(ColorOut, EightBitColoursThroughOurSrgbProfileComeBackWithinOneStep) {
  const std::vector<std::uint8_t> bytes = BuildIccProfile(osSrgb);
  TLcmsProfile ours(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  TLcmsProfile srgb(cmsCreate_sRGBProfile());
  ASSERT_TRUE(ours.h && srgb.h);
  // With optimisation off, LittleCMS evaluates the curves and matrices themselves and does not
  // replace them by a precomputed shortcut whose error would be measured too.
  cmsHTRANSFORM t = cmsCreateTransform(ours.h, TYPE_RGB_8, srgb.h, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  ASSERT_NE(t, nullptr);
  std::vector<std::uint8_t> in;
  // Steps of 15 from 0 to 255 give 18 levels per channel, so 5832 colours. The 256 greys added
  // after them cover each neutral level.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) in.insert(in.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
  for (int v = 0; v < 256; ++v) in.insert(in.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
  std::vector<std::uint8_t> out(in.size());
  // The last argument counts pixels, not bytes.
  cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 3));
  cmsDeleteTransform(t);
  int worst = 0;
  for (std::size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::abs(int(in[i]) - int(out[i])));
  EXPECT_LE(worst, 1);
}

TEST(ColorOut, DisplayProfileReaderAcceptsEveryProfile) {
  for (const TOutputSpace s : kSpaces) {
    const std::vector<std::uint8_t> bytes = BuildIccProfile(s);
    TIccDisplayProfile p;
    ASSERT_TRUE(ParseDisplayProfile(bytes, p)) << int(s);
    EXPECT_EQ(p.Description, SpaceName(s));
    const TMatrix3 m = RgbToXyzD50(s);
    // The reader keeps its matrix as nine values row by row. The tolerance is one step of the
    // fixed-point format in which the profile stores them.
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(p.RgbToXyz[row * 3 + col], m[row][col], 1.0 / 65536);
    for (const TIccCurve& c : p.Curves)
      for (const double x : {0.02, 0.3, 0.75}) EXPECT_NEAR(c.Eval(x), DecodeTransfer(s, x), 2e-4) << int(s);
  }
}

// ---- The pixel transform ------------------------------------------------------------------------

// The compression and encoding in double precision, straight from their definitions; the
// limits are measured here again, independently of the transform.
struct TReference {
  TOutputSpace space;
  bool compress;
  TMatrix3 m;
  std::array<double, 3> limit{}, scale{1, 1, 1};

  // Relative intent and ProPhoto skip the measuring and leave the limits at 0, which the transform
  // must report as well.
  TReference(TOutputSpace s, TRenderIntent intent)
      : space(s), compress(intent == riPerceptual && s != osProPhoto), m(WorkingToOutputMatrix(s)) {
    if (!compress) return;
    // Samples the six faces of the working cube on a 33 x 33 grid. Scaling a colour does not
    // change its distances, so the surface stands for the whole cube. Face 4, for example, holds
    // green at 1 while i moves blue and j moves red.
    for (int face = 0; face < 6; ++face)
      for (int i = 0; i <= 32; ++i)
        for (int j = 0; j <= 32; ++j) {
          TVector3 p{};
          p[face % 3] = face < 3 ? 0 : 1;
          p[(face % 3 + 1) % 3] = i / 32.0;
          p[(face % 3 + 2) % 3] = j / 32.0;
          const TVector3 t = MatApply(m, p);
          const double a = std::max({t[0], t[1], t[2]});
          // Skips black, where the division by the largest channel has no meaning.
          if (a > 1e-6)
            for (int c = 0; c < 3; ++c) limit[c] = std::max(limit[c], (a - t[c]) / a);
        }
    for (int c = 0; c < 3; ++c) {
      // One percent of margin, so colours between the grid points stay below the limit.
      limit[c] *= 1.01;
      const double l = limit[c];
      // Chosen so that a distance equal to the limit lands exactly on 1, the edge of the gamut.
      // For l = 1.2 the scale is about 0.322, so x is about 1.242, the divisor is 2, and the
      // result is 0.8 + 0.4 / 2 = 1.
      if (l > 1.0001) scale[c] = (l - 0.8) / std::pow(std::pow(0.2 / (l - 0.8), -1.2) - 1, 1 / 1.2);
    }
  }

  TVector3 Linear(double r, double g, double b) const {
    TVector3 t = MatApply(m, {r, g, b});
    const double a = std::max({t[0], t[1], t[2]});
    if (!compress || a <= 1e-7) return t;
    for (int c = 0; c < 3; ++c) {
      // The distance is 0 for the largest channel, 1 for a channel at zero and above 1 for a
      // negative one. With a = 0.9 and t = -0.3 it is about 1.33.
      double d = (a - t[c]) / a;
      if (d > 0.8 && limit[c] > 1.0001) {
        const double x = (d - 0.8) / scale[c];
        d = 0.8 + scale[c] * x / std::pow(1 + std::pow(x, 1.2), 1 / 1.2);
        t[c] = a - d * a;
      }
    }
    return t;
  }

  std::array<int, 3> Encoded(double r, double g, double b) const {
    const TVector3 t = Linear(r, g, b);
    std::array<int, 3> out{};
    // EncodeTransfer cuts to 0..1 first, so values left outside the range become 0 or 65535.
    for (int c = 0; c < 3; ++c) out[c] = static_cast<int>(std::lround(65535 * EncodeTransfer(space, t[c])));
    return out;
  }
};

std::vector<float> RandomWorkingPixels(std::size_t count, float lo, float hi) {
  // The fixed seed gives the same pixels in each run, so a reported index can be looked up again.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> px(count * 3);
  for (float& v : px) v = dist(rng);
  return px;
}

TEST(ColorOut, EncodeReadsTheTable) {
  const TOutputTransform srgb(osSrgb, riRelative);
  // The sRGB curve gives about 0.735357 for 0.5, and 65535 times that is 48191.6, rounded to
  // 48192.
  EXPECT_EQ(srgb.Encode(0.5f), 48192);
  EXPECT_EQ(srgb.Encode(1.0f), 65535);
  EXPECT_EQ(srgb.Encode(1e30f), 65535);
  EXPECT_EQ(srgb.Encode(0.0f), 0);
  EXPECT_EQ(srgb.Encode(-0.5f), 0);
  EXPECT_EQ(srgb.Encode(std::nanf("")), 0);
  EXPECT_EQ(srgb.Encode(std::numeric_limits<float>::infinity()), 65535);
  EXPECT_EQ(srgb.Encode(-std::numeric_limits<float>::infinity()), 0);
  // Just below 1 reads the repeated last entry.
  EXPECT_EQ(srgb.Encode(std::nextafter(1.0f, 0.0f)), 65535);
  for (const TOutputSpace s : kSpaces) {
    const TOutputTransform t(s, riRelative);
    for (int i = 0; i <= TOutputTransform::TableSteps; i += 7) {
      // A multiple of 1 / 16384 is exact in a float, so each lookup falls on a table entry and can
      // be compared without a tolerance. The divisor here and the 16384 below must stay equal.
      const float v = static_cast<float>(i) / TOutputTransform::TableSteps;
      EXPECT_EQ(t.Encode(v), std::nearbyint(65535 * EncodeTransfer(s, static_cast<double>(i) / 16384))) << i;
    }
  }
}

TEST(ColorOut, ConvertFollowsTheDoublePrecisionReferenceAndEveryFormMatchesIt) {
  // The range reaches below 0 and above 1, so clipping at both ends is exercised along with
  // compression.
  const std::vector<float> px = RandomWorkingPixels(20000, -0.25f, 1.3f);
  for (const TOutputSpace s : kSpaces)
    for (const TRenderIntent intent : {riRelative, riPerceptual}) {
      const TOutputTransform t(s, intent);
      const TReference ref(s, intent);
      EXPECT_EQ(t.Compresses(), ref.compress);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.Limit(c), ref.limit[c], 1e-6);
      std::vector<std::uint16_t> row(px.size());
      t.ConvertRow(px.data(), row.data(), static_cast<std::int64_t>(px.size() / 3));
      int worst = 0;
      for (std::size_t i = 0; i < px.size(); i += 3) {
        std::uint16_t o[3], plain[3];
        t.Convert(px[i], px[i + 1], px[i + 2], o[0], o[1], o[2]);
        t.ConvertScalar(px[i], px[i + 1], px[i + 2], plain);
        const auto e = ref.Encoded(px[i], px[i + 1], px[i + 2]);
        for (int c = 0; c < 3; ++c) {
          // The three forms must agree to the bit, or a pixel's colour would depend on the path
          // that handled it.
          ASSERT_EQ(row[i + c], o[c]) << "row and pixel differ at " << i;
          ASSERT_EQ(plain[c], o[c]) << "vector and scalar code differ at " << i;
          worst = std::max(worst, std::abs(int(o[c]) - e[c]));
        }
      }
      // 257 of 65535 is one step of an 8-bit value, since 65535 / 255 = 257.
      EXPECT_LE(worst, 257) << int(s) << " intent " << int(intent);
    }
}

TEST(ColorOut, RowsPixelsAndScalarCodeAgreeOnHostileValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Eight pixels, read in threes. Besides NaN, infinities and huge values they hold black, pixels
  // whose channels are almost zero, where dividing by the largest is delicate, and a grey above 1.
  const std::vector<float> px = {nan,   0.5f, 0.5f, inf, 0.2f, 0.1f, -inf,   1,       1,     1e30f, -1e30f, 0,
                                 1e-8f, 0,    0,    0,   0,    0,    1e-30f, -1e-30f, 5e-8f, 2,     2,      2};
  for (const TOutputSpace s : kSpaces) {
    const TOutputTransform t(s, riPerceptual);
    std::vector<std::uint16_t> row(px.size());
    t.ConvertRow(px.data(), row.data(), static_cast<std::int64_t>(px.size() / 3));
    for (std::size_t i = 0; i < px.size(); i += 3) {
      std::uint16_t o[3], plain[3];
      t.Convert(px[i], px[i + 1], px[i + 2], o[0], o[1], o[2]);
      t.ConvertScalar(px[i], px[i + 1], px[i + 2], plain);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(row[i + c], o[c]);
        EXPECT_EQ(plain[c], o[c]);
      }
    }
    // An overbright grey must become plain white and black must stay black, also with compression
    // on.
    std::uint16_t o[3];
    t.Convert(2, 2, 2, o[0], o[1], o[2]);
    EXPECT_EQ(o[0], 65535);
    t.Convert(0, 0, 0, o[0], o[1], o[2]);
    EXPECT_EQ(o[1], 0);
  }
}

// A run of greys with one saturated pixel, at each place of the vector form's groups of eight:
// the groups with a compressed channel and those without must both match the scalar code.
TEST(ColorOut, RowsWithOneSaturatedPixelMatchTheScalarCode) {
  struct TCase {
    float Grey;
    float Saturated[3];
  };
  const TCase cases[] = {{0.4f, {0.9f, 0.02f, 0.05f}}, {0.7f, {0.01f, 0.8f, 0.01f}}, {0.05f, {0.3f, 0.3f, -0.1f}}};
  for (const TOutputSpace s : kSpaces)
    for (const TRenderIntent intent : {riRelative, riPerceptual}) {
      const TOutputTransform t(s, intent);
      for (const TCase& c : cases)
        for (int at = 0; at < 19; ++at) {
          // Nineteen pixels make two groups of eight and a tail of three, so `at` takes the
          // saturated pixel through each place of both groups and through the tail.
          std::vector<float> px(19 * 3, c.Grey);
          std::copy(c.Saturated, c.Saturated + 3, px.begin() + 3 * at);
          std::vector<std::uint16_t> row(px.size());
          t.ConvertRow(px.data(), row.data(), 19);
          for (int i = 0; i < 19; ++i) {
            std::uint16_t plain[3];
            t.ConvertScalar(px[3 * i], px[3 * i + 1], px[3 * i + 2], plain);
            for (int k = 0; k < 3; ++k)
              ASSERT_EQ(row[3 * i + k], plain[k]) << int(s) << " intent " << int(intent) << " pixel " << i << " of " << at;
          }
        }
    }
}

// Rows of every length around the vector steps (4, 8 and 16 pixels), at every target: each pixel's
// words are the scalar code's, so no lane is dropped, moved or left to another pixel, in the steps
// and in the tails after them; values that are not finite and signed zeros among them.
TEST(ColorOut, RowsOfEveryLengthMatchTheScalarCodeAtEveryTarget) {
  std::vector<float> px = RandomWorkingPixels(64, -0.1f, 1.2f);
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.0f,
                       -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 1e-40f};
  // The step of 23 is not a multiple of 3, so the odd values fall on different channels in turn: 5
  // is the blue of pixel 1, 28 the green of pixel 9, 51 the red of pixel 17. The last index, 143,
  // is well within the 192 values.
  for (std::size_t k = 0; k < std::size(odd); ++k) px[5 + 23 * k] = odd[k];
  // A failed ASSERT inside the callback returns from the callback only, so it ends the work for
  // that target and not the whole test.
  ForEachCpuTarget([&](const char* target) {
    for (const TOutputSpace s : kSpaces)
      for (const TRenderIntent intent : {riRelative, riPerceptual}) {
        const TOutputTransform t(s, intent);
        for (int count = 1; count <= 64; ++count) {
          // One extra pixel filled with a marker value follows the row. If a vector step stores
          // more than the row holds, the check after the loop finds the marker changed.
          std::vector<std::uint16_t> row(3 * static_cast<std::size_t>(count) + 3, 0xBEEF);
          t.ConvertRow(px.data(), row.data(), count);
          for (int i = 0; i < count; ++i) {
            std::uint16_t plain[3];
            t.ConvertScalar(px[3 * i], px[3 * i + 1], px[3 * i + 2], plain);
            for (int k = 0; k < 3; ++k)
              ASSERT_EQ(row[3 * i + k], plain[k])
                  << target << " space " << int(s) << " intent " << int(intent) << " pixel " << i << " of " << count;
          }
          for (int k = 0; k < 3; ++k) ASSERT_EQ(row[3 * count + k], 0xBEEF) << "written past the row of " << count;
        }
      }
  });
}

TEST(ColorOut, CompressionPullsTowardsGreyAndKeepsTheBrightestChannel) {
  const TOutputTransform relative(osSrgb, riRelative);
  const TOutputTransform perceptual(osSrgb, riPerceptual);
  EXPECT_FALSE(relative.Compresses());
  EXPECT_TRUE(perceptual.Compresses());
  EXPECT_FALSE(TOutputTransform(osProPhoto, riPerceptual).Compresses());
  // A limit above 1 means that the working cube holds colours with a negative value in that
  // channel, so all three channels need compression for sRGB.
  for (int c = 0; c < 3; ++c) EXPECT_GT(perceptual.Limit(c), 1.0001f) << c;

  // Relative: nothing happens.
  float r = 0.9f, g = -0.3f, b = 0.1f;
  relative.Compress(r, g, b);
  EXPECT_EQ(g, -0.3f);

  for (int c = 0; c < 3; ++c) {
    const float a = 0.6f;
    // Puts channel c at the given distance below two channels of 0.6: distance 1 gives 0 and
    // anything larger a negative value.
    auto compressed = [&](float distance) {
      float v[3] = {a, a, a};
      v[c] = a - distance * a;
      perceptual.Compress(v[0], v[1], v[2]);
      for (int k = 0; k < 3; ++k)
        if (k != c) {
          EXPECT_EQ(v[k], a);  // the largest channel never changes
        }
      return v[c];
    };
    // Up to a distance of 0.8 the value must come back exactly, so colours well inside the gamut
    // are not altered even by rounding.
    EXPECT_EQ(compressed(0.5f), a - 0.5f * a);  // within the knee: untouched
    EXPECT_EQ(compressed(0.8f), a - 0.8f * a);
    EXPECT_NEAR(compressed(perceptual.Limit(c)), 0.0f, 2e-6f) << c;  // the limit lands on the edge
    float last = compressed(0.8f);
    // Past the limit the curve keeps rising slowly beyond 1, so the value may drop below zero
    // there. The edge is therefore checked only up to the limit, while the order is checked over
    // the whole range.
    for (float d = 0.85f; d < 4.0f; d += 0.05f) {  // monotonic, and never below the edge
      const float v = compressed(d);
      EXPECT_LE(v, last) << d;
      if (d <= perceptual.Limit(c)) {
        EXPECT_GE(v, -1e-6f) << d;
      }
      last = v;
    }
    EXPECT_TRUE(std::isfinite(compressed(1e30f)));
  }

  // Every colour of the working cube ends inside sRGB.
  const std::vector<float> px = RandomWorkingPixels(20000, 0.0f, 1.0f);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < px.size(); i += 3) {
    float v[3] = {px[i], px[i + 1], px[i + 2]};
    // Sets one random channel to 0 or 1, which moves the colour to the surface of the cube, where
    // the distances are largest.
    v[rng() % 3] = static_cast<float>(rng() % 2);  // on a face of the cube
    const auto& m = perceptual.Matrix();
    float t[3];
    // Compress expects linear values of the output space, so the matrix, stored row by row, is
    // applied here first.
    for (int k = 0; k < 3; ++k) t[k] = m[3 * k] * v[0] + m[3 * k + 1] * v[1] + m[3 * k + 2] * v[2];
    const float top = std::max({t[0], t[1], t[2]});
    perceptual.Compress(t[0], t[1], t[2]);
    // Exact, because the largest channel is the reference for the distances and must not move.
    EXPECT_EQ(std::max({t[0], t[1], t[2]}), top);
    for (int k = 0; k < 3; ++k) EXPECT_GE(t[k], -1e-4f * std::max(top, 1.0f)) << v[0] << " " << v[1] << " " << v[2];
  }
}

TEST(ColorOut, OutOfGamutTable) {
  struct TCase {
    TOutputSpace space;
    float r, g, b;
    bool out;
  };
  // Only colour counts, not brightness: a grey of 2 is inside, while pure green is outside all but
  // ProPhoto. Slightly negative values are tolerated, so -0.001 passes and -0.01 is reported.
  const TCase cases[] = {
      {osSrgb, 0.5f, 0.5f, 0.5f, false},
      {osSrgb, 1, 1, 1, false},
      {osSrgb, 2, 2, 2, false},
      {osSrgb, 0, 1, 0, true},
      {osSrgb, 0, 0, 1, true},
      {osSrgb, 0.2f, 0.18f, 0.17f, false},
      {osDisplayP3, 0, 1, 0, true},
      {osAdobeRgb, 0, 1, 0, true},
      {osProPhoto, 0, 1, 0, false},
      {osProPhoto, 1, 1, 1, false},
      {osProPhoto, -0.01f, 0.5f, 0.5f, true},
      {osProPhoto, -0.001f, 0.5f, 0.5f, false},
      {osProPhoto, 1.01f, 0.5f, 0.5f, false},  // bright: not reported
      {osProPhoto, 1.01f, 0.5f, 0.5f, false},
      {osProPhoto, 1.001f, 0.9f, 0.9f, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TOutputTransform(c.space, riRelative).OutOfGamut(c.r, c.g, c.b), c.out)
        << int(c.space) << " " << c.r << " " << c.g << " " << c.b;
  // A colour just beyond 1 in one channel while the working colour stays within 1.
  const TOutputTransform srgb(osSrgb, riRelative);
  // Goes backwards from a chosen sRGB colour to the working colour that produces it, so the excess
  // of 0.01 in red is known exactly.
  const TMatrix3 inv = MatInverse(WorkingToOutputMatrix(osSrgb));
  const TVector3 w = MatApply(inv, {1.01, 0.9, 0.9});
  // The case only counts while the working colour itself is within 1. Otherwise it would be merely
  // bright, like the ProPhoto rows with 1.01 above, which are not reported.
  ASSERT_LE(std::max({w[0], w[1], w[2]}), 1.0);
  EXPECT_TRUE(srgb.OutOfGamut(float(w[0]), float(w[1]), float(w[2])));
}

}  // namespace
}  // namespace orvid
