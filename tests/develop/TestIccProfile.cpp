#include <gtest/gtest.h>

#include <cmath>

#include "develop/UIccProfile.h"
#include "fixtures/IccBuilder.h"

namespace orvid {
using test::TIccBuilder;

namespace {
bool Parse(const TIccBuilder& b, TIccDisplayProfile& p) {
  const auto bytes = b.Build();
  return ParseDisplayProfile(bytes, p);
}
double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
}  // namespace

TEST(IccProfile, MatrixTrcProfileParsesWhateverElseItCarries) {
  TIccDisplayProfile p;
  auto b = TIccBuilder::SrgbLike("Studio monitor", 2.2);
  b.Tag("wtpt", {'X', 'Y', 'Z', ' ', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  b.Tag("A2B0", {'m', 'f', 't', '2', 0, 0, 0, 0});
  ASSERT_TRUE(Parse(b, p));
  EXPECT_EQ(p.Description, "Studio monitor");
  EXPECT_NEAR(p.RgbToXyz[0], 0.4360747, 1e-4);  // X of red
  EXPECT_NEAR(p.RgbToXyz[4], 0.7168786, 1e-4);  // Y of green
  EXPECT_NEAR(p.RgbToXyz[8], 0.7141733, 1e-4);  // Z of blue
  for (const auto& c : p.Curves) EXPECT_EQ(c.Kind, icGamma);
}

TEST(IccProfile, RefusedProfiles) {
  TIccDisplayProfile p;
  // Tables only, no colourants or curves.
  TIccBuilder lut;
  lut.Tag("A2B0", {'m', 'f', 't', '2', 0, 0, 0, 0, 3, 3, 0, 0}).Desc("LUT");
  EXPECT_FALSE(Parse(lut, p));
  // Linearly dependent colourants.
  TIccBuilder flat;
  flat.Colourants({{{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, {0.1, 0.2, 0.3}}}).AllCurvesGamma(2.2);
  EXPECT_FALSE(Parse(flat, p));
  // Not an RGB profile.
  auto grey = TIccBuilder("GRAY");
  grey.Colourants({{{0.4, 0.2, 0.0}, {0.4, 0.7, 0.1}, {0.1, 0.1, 0.7}}}).AllCurvesGamma(2.2);
  EXPECT_FALSE(Parse(grey, p));
  // A colourant tag of the wrong type is fatal.
  auto wrong = TIccBuilder::SrgbLike("x", 2.2);
  wrong.Tag("rXYZ", {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(Parse(wrong, p));
  // A curve with a gamma of zero is fatal.
  auto zero = TIccBuilder::SrgbLike("x", 2.2);
  zero.Gamma("gTRC", 0);
  EXPECT_FALSE(Parse(zero, p));
}

TEST(IccProfile, TruncatedAndLyingTablesNeverCrash) {
  const auto good = TIccBuilder::SrgbLike("Good", 2.2).Build();
  TIccDisplayProfile p;
  ASSERT_TRUE(ParseDisplayProfile(good, p));
  for (std::size_t n = 0; n + 1 < good.size(); n += 7) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(ParseDisplayProfile(cut, p)) << n;
  }
  // A tag count larger than the data holds.
  auto lying = good;
  lying[128] = 0x10;
  EXPECT_FALSE(ParseDisplayProfile(lying, p));
  // A negative tag count.
  lying = good;
  lying[128] = 0x80;
  EXPECT_FALSE(ParseDisplayProfile(lying, p));
}

TEST(IccProfile, DamagedOptionalDescriptionStillLoads) {
  auto bytes = TIccBuilder::SrgbLike("Lost", 2.2).Build();
  // Point the description tag (the first one) far outside the data: it is skipped.
  bytes[132 + 4] = 0x7F;
  TIccDisplayProfile p;
  EXPECT_TRUE(ParseDisplayProfile(bytes, p));
  EXPECT_EQ(p.Description, "");
}

TEST(IccProfile, DescriptionTexts) {
  TIccDisplayProfile p;
  auto padded = TIccBuilder::SrgbLike("x", 2.2);
  padded.Desc("  Wide Gamut   ", 0);
  ASSERT_TRUE(Parse(padded, p));
  EXPECT_EQ(p.Description, "Wide Gamut");
  auto wide = TIccBuilder::SrgbLike("x", 2.2);
  wide.Mluc(u"Moniteur \u00e9talonn\u00e9");
  ASSERT_TRUE(Parse(wide, p));
  EXPECT_EQ(p.Description, "Moniteur \xC3\xA9talonn\xC3\xA9");
  // A zero byte ends the text; stray bytes after it are ignored.
  std::vector<std::uint8_t> body = {'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 9, 'A', 'B', ' ', 0, 'z', 'z', 'z', 'z', 0};
  EXPECT_EQ(ReadIccDescription(body, 0, static_cast<std::int64_t>(body.size())), "AB");
}

TEST(IccProfile, CurveReferenceValues) {
  // curv with one entry 0x0233: gamma 2.19921875.
  std::vector<std::uint8_t> g = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x33};
  TIccCurve c;
  ASSERT_TRUE(ReadIccCurve(g, 0, static_cast<std::int64_t>(g.size()), c));
  EXPECT_EQ(c.Kind, icGamma);
  EXPECT_DOUBLE_EQ(c.Gamma, 2.19921875);
  EXPECT_NEAR(c.Eval(0.5), 0.2178, 1e-4);

  // curv with two entries 0 and 65535 is the identity, clamped outside 0..1.
  std::vector<std::uint8_t> t = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0xFF, 0xFF};
  ASSERT_TRUE(ReadIccCurve(t, 0, static_cast<std::int64_t>(t.size()), c));
  EXPECT_EQ(c.Kind, icTable);
  EXPECT_DOUBLE_EQ(c.Eval(0.3), 0.3);
  EXPECT_EQ(c.Eval(-0.5), 0);
  EXPECT_EQ(c.Eval(2), 1);
  EXPECT_EQ(c.Eval(std::nan("")), 0);

  // para type 3 with the sRGB parameters, rounded to s15Fixed16.
  auto b = TIccBuilder::SrgbLike("s", 0);
  TIccDisplayProfile p;
  ASSERT_TRUE(Parse(b, p));
  ASSERT_EQ(p.Curves[0].Kind, icParametric);
  for (int i = 0; i <= 100; ++i) EXPECT_NEAR(p.Curves[0].Eval(i / 100.0), SrgbDecode(i / 100.0), 1e-4) << i;

  // A count that claims more entries than the tag holds.
  std::vector<std::uint8_t> lying = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ReadIccCurve(lying, 0, static_cast<std::int64_t>(lying.size()), c));
  // para of an unknown type, or too short for its parameters.
  std::vector<std::uint8_t> para5 = {'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0};
  EXPECT_FALSE(ReadIccCurve(para5, 0, 16, c));
  std::vector<std::uint8_t> para4 = {'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0};
  EXPECT_FALSE(ReadIccCurve(para4, 0, 16, c));
}

TEST(IccProfile, ParametricTypesTable) {
  struct Case {
    int type;
    std::array<double, 7> p;
    double x;
    double expect;
  } cases[] = {
      {0, {2.0}, 0.5, 0.25},
      {1, {1.0, 2.0, -0.5}, 0.2, 0.0},  // below -b/a
      {1, {1.0, 2.0, -0.5}, 0.5, 0.5},
      {2, {1.0, 2.0, -0.5, 0.1}, 0.2, 0.1},
      {2, {1.0, 2.0, -0.5, 0.1}, 0.5, 0.6},
      {3, {1.0, 1.0, 0.0, 0.5, 0.5}, 0.25, 0.125},
      {4, {1.0, 1.0, 0.0, 0.5, 0.5, 0.1, 0.05}, 0.25, 0.175},
      {4, {1.0, 1.0, 0.0, 0.5, 0.5, 0.1, 0.05}, 0.75, 0.85},
      {0, {1.0}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    TIccCurve curve;
    curve.Kind = icParametric;
    curve.ParamType = c.type;
    curve.P = c.p;
    EXPECT_NEAR(curve.Eval(c.x), c.expect, 1e-12) << c.type << " " << c.x;
  }
}

}  // namespace orvid
