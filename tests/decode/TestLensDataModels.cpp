/*
 * Checks how the numbers a camera stores become the lookup tables of a TLensModel: distortion, red
 * and blue colour factors, and vignetting gain. Helpers fill a TEmbeddedLens in the layout of one
 * maker, that maker's builder or EmbeddedLensModel turns it into a model, and the tests compare
 * single table entries with values worked out separately. Entry i of a table stands for radius i /
 * 640, so 320 is 0.5, 640 is 1 and 1024 is 1.6. Identity corrections mostly leave their table
 * empty, and a number that is not finite empties the whole model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "decode/MetadataBytes.h"
#include "decode/ULensData.h"
#include "fixtures/TiffBuilder.h"

// Lens models built from the correction values stored in RAW files.
namespace orvid {
namespace {

using test::B;
using test::Be32;
using test::TTiffBuilder;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Which tables a model should hold. One flag covers red and blue, since the tests expect both or
// neither.
struct THas {
  bool dist, tca, vig;
};

void ExpectTables(const TLensModel& m, THas has) {
  EXPECT_EQ(!m.Dist.empty(), has.dist);
  EXPECT_EQ(!m.TcaR.empty(), has.tca);
  EXPECT_EQ(!m.TcaB.empty(), has.tca);
  EXPECT_EQ(!m.Vig.empty(), has.vig);
  for (const auto* t : {&m.Dist, &m.TcaR, &m.TcaB, &m.Vig}) {
    if (!t->empty()) {
      EXPECT_EQ(t->size(), std::size_t(kLensTableSize));
    }
  }
}

TEmbeddedLens Lens(TEmbeddedLensKind kind, std::vector<double> dist, std::vector<double> ca = {},
                   std::vector<double> vig = {}) {
  TEmbeddedLens e;
  e.Kind = kind;
  e.Dist = std::move(dist);
  e.Ca = std::move(ca);
  e.Vig = std::move(vig);
  return e;
}

// The first slot is set apart because Sony arrays begin with a count: Filled(18, 100, 17) is a
// count of 17 and 17 values. A length of 0 gives an empty array.
std::vector<double> Filled(std::size_t n, double v, double first = 0) {
  std::vector<double> out(n, v);
  if (n > 0) out[0] = first;
  return out;
}

// ---- shared operations ----

TEST(LensModels, TableFromPointsSortsClampsAndInterpolates) {
  // Unsorted points, with a longer Y that is cut to the X.
  const std::vector<float> t = TableFromPoints({1.0, 0.5, 1.5}, {3.0, 2.0, 5.0, 99.0});
  // Sorted, the points are (0.5, 2), (1, 3) and (1.5, 5), each X keeping its own Y. Radius 0.75
  // lies midway in the first segment and gives 2.5, radius 1.25 midway in the second and gives 4.
  // Outside the points the nearest value holds.
  ASSERT_EQ(t.size(), std::size_t(kLensTableSize));
  EXPECT_FLOAT_EQ(t[0], 2.0f);     // below the first point
  EXPECT_FLOAT_EQ(t[320], 2.0f);   // r = 0.5
  EXPECT_FLOAT_EQ(t[480], 2.5f);   // r = 0.75
  EXPECT_FLOAT_EQ(t[800], 4.0f);   // r = 1.25
  EXPECT_FLOAT_EQ(t[1024], 5.0f);  // beyond the last point

  // Equal X keep their order (stable sort): below them the first of the pair bounds the segment.
  const std::vector<float> step = TableFromPoints({1.0, 0.0, 1.0}, {1.0, 1.0, 2.0});
  // The segment from 0 to 1 ends at the first pair (1, 1), so it is flat; had the sort swapped the
  // equal pairs, radius 0.75 would give 1.75. From radius 1 on the second value, 2, holds.
  EXPECT_FLOAT_EQ(step[480], 1.0f);
  EXPECT_FLOAT_EQ(step[640], 2.0f);
  EXPECT_FLOAT_EQ(step[700], 2.0f);

  EXPECT_TRUE(TableFromPoints({}, {1.0}).empty());
  const std::vector<float> one = TableFromPoints({0.3}, {1.25});
  EXPECT_FLOAT_EQ(one[0], 1.25f);
  EXPECT_FLOAT_EQ(one[1024], 1.25f);

  EXPECT_TRUE(IsIdentityTable({}));
  EXPECT_TRUE(IsIdentityTable({1.0, 1.0 + 1e-6, 1.0 - 9e-7}));
  EXPECT_FALSE(IsIdentityTable({1.0, 1.0 + 2e-6}));
}

TEST(LensModels, KindPicksTheBuilder) {
  const std::vector<double> olympus = {0.05, 0, 0, 1};
  EXPECT_FALSE(EmbeddedLensModel(Lens(elkOlympus, olympus), 100, 100).IsEmpty());
  EXPECT_TRUE(EmbeddedLensModel(Lens(elkNone, olympus, {1, 2}, {3}), 100, 100).IsEmpty());
  EXPECT_TRUE(EmbeddedLensModel(Lens(elkFuji, olympus), 100, 100).IsEmpty());
  EXPECT_TRUE(EmbeddedLensModel(TEmbeddedLens(), 100, 100).IsEmpty());
}

// ---- Sony ----

TEST(LensModels, SonyLengthGates) {
  // Slot 0 holds the count n, and distortion values are in units of 1 / 16384: 1638.4 means 1.1
  // and 3276.8 means 1.2. The colour array has a count of 2n, then n red and n blue values in
  // units of 1 / 2097152, so 2097.152 means 1.001.
  const std::vector<double> dist2 = {2, 1638.4, 3276.8};
  const std::vector<double> ca2 = {4, 2097.152, 0, -2097.152, 0};
  const std::vector<double> vig2 = {2, 8192, 8192};
  struct TCase {
    const char* name;
    std::vector<double> dist, ca, vig;
    THas has;
  };
  // Counts round half to even and must lie from 2 to 16, with at least n values behind them. The
  // 17 case has enough values, so the count itself is refused. Failing the distortion gate drops
  // the colour and vignetting data too, while an identity distortion passes it and leaves no table
  // of its own.
  const std::vector<TCase> cases = {
      {"all three", dist2, ca2, vig2, {true, true, true}},
      {"count 2.5 rounds to 2", {2.5, 1638.4, 3276.8}, {}, {}, {true, false, false}},
      {"count 3.5 rounds to 4, too few values", {3.5, 1, 2, 3}, ca2, vig2, {false, false, false}},
      {"count 1", {1, 100}, {}, {1, 8192}, {false, false, false}},
      {"count 17", Filled(18, 100, 17), {}, Filled(18, 8192, 17), {false, false, false}},
      {"one value", {2}, ca2, vig2, {false, false, false}},
      {"count 16 with 17 values", Filled(17, 100, 16), {}, {}, {true, false, false}},
      {"count 16 with 16 values", Filled(16, 100, 16), {}, {}, {false, false, false}},
      {"CA count not 2n", dist2, {5, 2097.152, 0, -2097.152, 0}, {}, {true, false, false}},
      {"CA too short", dist2, {4, 2097.152, 0, -2097.152}, {}, {true, false, false}},
      {"CA all zero", dist2, {4, 0, 0, 0, 0}, {}, {true, false, false}},
      {"identity distortion keeps CA", {2, 0, 0}, ca2, {}, {false, true, false}},
      {"vignetting count not n", dist2, {}, {3, 8192, 8192, 8192}, {true, false, false}},
      {"vignetting zero is gain 1", dist2, {}, {2, 0, 0}, {true, false, false}},
      {"only vignetting", {2, 0, 0}, {}, vig2, {false, false, true}},
      {"nothing but identities", {2, 0, 0}, {4, 0, 0, 0, 0}, {2, 0, 0}, {false, false, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTables(SonyModel(Lens(elkSony, c.dist, c.ca, c.vig)), c.has);
  }
}

TEST(LensModels, SonyKnotsAndValues) {
  // n = 2: knots at 0.5 and 1.5, distortion 1.1 and 1.2.
  const TLensModel m = SonyModel(Lens(elkSony, {2, 1638.4, 3276.8}, {4, 2097.152, 0, -2097.152, 0}, {2, 8192, 16384}));
  // Knot j sits at (j + 0.5) / (n - 1), which puts entries 320 and 960 on the two knots and 640
  // midway, at 1.15. Outside the knots the end values hold.
  EXPECT_NEAR(m.Dist[0], 1.1, 1e-6);
  EXPECT_NEAR(m.Dist[320], 1.1, 1e-6);
  EXPECT_NEAR(m.Dist[640], 1.15, 1e-6);
  EXPECT_NEAR(m.Dist[960], 1.2, 1e-6);
  EXPECT_NEAR(m.Dist[1024], 1.2, 1e-6);
  // Colour knots at the raw radii 0.5 * 1.1 and 1.5 * 1.2.
  EXPECT_NEAR(m.TcaR[352], 1.001, 1e-6);
  // Radius 1.6 lies between the colour knots 0.55 and 1.8, 1.05 into a span of 1.25. Red falls
  // there from 1.001 to 1, so the value is 1.001 - 0.00084 = 1.00016.
  EXPECT_NEAR(m.TcaR[1024], 1.001 - 0.001 * (1.6 - 0.55) / 1.25, 1e-6);
  EXPECT_NEAR(m.TcaB[352], 0.999, 1e-6);
  // Stored 8192 gives the square root of 2, 16384 gives 2^1.5.
  EXPECT_NEAR(m.Vig[320], std::sqrt(2.0), 1e-6);
  // The exponent does not grow in step with the stored number: 0 gives 2^0, 8192 gives 2^0.5 and
  // 16384 gives 2^1.5.
  EXPECT_NEAR(m.Vig[960], std::pow(2.0, 1.5), 1e-5);
  EXPECT_EQ(m.CenterX, 0);
  EXPECT_EQ(m.CenterY, 0);

  // Without distortion the colour knots are the plain knots.
  const TLensModel c = SonyModel(Lens(elkSony, {2, 0, 0}, {4, 2097.152, 0, -2097.152, 0}));
  EXPECT_NEAR(c.TcaR[320], 1.001, 1e-6);
  EXPECT_NEAR(c.TcaB[320], 0.999, 1e-6);

  // n = 16: knots at 0.5/15 .. 15.5/15; distortion rising by 0.01 per knot.
  std::vector<double> dist(17);
  dist[0] = 16;
  for (int j = 0; j < 16; ++j) dist[j + 1] = 163.84 * j;
  const TLensModel s = SonyModel(Lens(elkSony, dist));
  EXPECT_NEAR(s.Dist[21], 1.0, 1e-6);    // r = 0.0328, below the first knot at 0.0333
  EXPECT_GT(s.Dist[22], 1.0f);           // r = 0.0344, past it
  EXPECT_NEAR(s.Dist[320], 1.07, 1e-6);  // r = 0.5 = knot 7
  // Entry 661 is radius 1.0328, just short of the last knot at 1.0333. The slope is 0.01 per 1 /
  // 15 of radius, so the expected value is about 1.14992 and shows that the last segment is still
  // interpolated.
  EXPECT_NEAR(s.Dist[661], 1.15 - 0.01 * (15.5 / 15 - 661 / 640.0) * 15, 1e-6);
  EXPECT_NEAR(s.Dist[662], 1.15, 1e-6);  // beyond the last knot at 1.0333
}

// ---- Fujifilm ----

// Knot radii 0.1 .. n / 10, distortion values rising by one percent per knot.
std::vector<double> FujiDist(std::size_t n) {
  // Slot 0 is the count, slots 1 to n the radii, slots n + 1 to 2n the percentages. That makes 19
  // numbers for n = 9 and 23 for n = 11, the two lengths the gates below let through.
  std::vector<double> d(2 * n + 1, 0);
  d[0] = static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    d[i + 1] = 0.1 * double(i + 1);
    d[n + 1 + i] = double(i);
  }
  return d;
}

TEST(LensModels, FujiLengthGates) {
  // The distortion length picks the layout and with it the lengths of the rest: 19 values go with
  // 29 colour and 19 vignetting values, 23 with 31 and 23. A mismatch drops that table alone, but
  // a wrong distortion length drops everything.
  const std::vector<double> old = FujiDist(9), neu = FujiDist(11);
  const std::vector<double> ca29 = Filled(29, 0.002), ca31 = Filled(31, 0.002);
  struct TCase {
    const char* name;
    std::vector<double> dist, ca, vig;
    THas has;
  };
  std::vector<double> dist20 = old;
  dist20.push_back(0);
  const std::vector<TCase> cases = {
      {"older layout", old, ca29, Filled(19, 50), {true, true, true}},
      {"newer layout", neu, ca31, Filled(23, 50), {true, true, true}},
      {"20 values", dist20, ca29, Filled(20, 50), {false, false, false}},
      {"older with 31 CA values", old, ca31, {}, {true, false, false}},
      {"newer with 29 CA values", neu, ca29, {}, {true, false, false}},
      {"vignetting of another length", old, {}, Filled(23, 50), {true, false, false}},
      {"vignetting 100 is gain 1", old, {}, Filled(19, 100), {true, false, false}},
      {"identity distortion keeps CA", Filled(19, 0), ca29, {}, {false, true, false}},
      {"CA all zero", old, Filled(29, 0), {}, {true, false, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTables(FujiModel(Lens(elkFuji, c.dist, c.ca, c.vig)), c.has);
  }
}

TEST(LensModels, FujiKnotsAndValues) {
  std::vector<double> ca(29, 0);
  // Red values sit in slots 10 to 18 and blue ones in 19 to 27, as offsets from 1: the fifth knot,
  // at radius 0.5, gets red 1 + 0.005.
  for (int i = 0; i < 9; ++i) {
    ca[i + 10] = 0.001 * (i + 1);
    ca[i + 19] = -0.001;
  }
  std::vector<double> vig(19, 50);
  vig[18] = 0;  // floored to 1: gain 100
  const TLensModel m = FujiModel(Lens(elkFuji, FujiDist(9), ca, vig));
  // Distortion at the corrected radii K / D.
  EXPECT_NEAR(m.Dist[0], 1.0, 1e-6);
  EXPECT_NEAR(m.Dist[1024], 1.08, 1e-6);
  // Fifth knot: K = 0.5, D = 1.04, hence radius 0.481. That falls between two entries, so the
  // tolerance is wider.
  EXPECT_NEAR(LensTableAt(m.Dist, 0.5 / 1.04), 1.04, 1e-4);
  // Colour and vignetting at the stored radii.
  EXPECT_NEAR(m.TcaR[0], 1.001, 1e-6);
  EXPECT_NEAR(m.TcaR[320], 1.005, 1e-6);
  EXPECT_NEAR(m.TcaB[320], 0.999, 1e-6);
  EXPECT_NEAR(m.Vig[320], 2.0, 1e-6);
  EXPECT_NEAR(m.Vig[1024], 100.0, 1e-4);

  // Newer layout: the first colour factor is 1 whatever is stored before the values.
  std::vector<double> ca31(31, 0.5);
  // Ten values per colour serve knots 2 to 11: red in slots 11 to 20, blue in 21 to 30. The 0.5
  // left in the other slots would show as a factor of 1.5 if the first knot took one of them.
  for (int i = 1; i <= 10; ++i) {
    ca31[i + 10] = 0.003;
    ca31[i + 20] = -0.003;
  }
  const TLensModel n = FujiModel(Lens(elkFuji, FujiDist(11), ca31));
  EXPECT_NEAR(n.TcaR[0], 1.0, 1e-6);
  EXPECT_NEAR(n.TcaB[0], 1.0, 1e-6);
  EXPECT_NEAR(n.TcaR[128], 1.003, 1e-6);  // r = 0.2, the second knot
  EXPECT_NEAR(n.TcaB[1024], 0.997, 1e-6);
}

// ---- Olympus ----

TEST(LensModels, OlympusPolynomialAndScale) {
  struct TCase {
    double k2, k4, k6, s;
    double used;  // the scale applied
  };
  // Scales of 1, 2 and 10 apply as stored, while 0, 0.1, -3 and 11 are replaced by 1 and the
  // coefficients still count.
  const std::vector<TCase> cases = {
      {0.05, 0.01, -0.002, 1, 1}, {0.05, 0, 0, 2, 2},     {0.05, 0, 0, 0, 1},    {-0.1, 0, 0.01, 11, 1},
      {0.05, 0, 0, 0.1, 1},       {0.05, 0, 0, 10, 10},   {0, 0, 0.02, -3, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.k2 << " " << c.k4 << " " << c.k6 << " s=" << c.s);
    const TLensModel m = OlympusModel(Lens(elkOlympus, {c.k2, c.k4, c.k6, c.s}));
    ASSERT_EQ(m.Dist.size(), std::size_t(kLensTableSize));
    EXPECT_TRUE(m.TcaR.empty() && m.Vig.empty());
    for (int i : {0, 320, 1024}) {
      const double r = i / 640.0;
      // The scale acts twice, on the radius inside the polynomial and on the result. With k2 =
      // 0.05, s = 2 and r = 0.5, u is 1 and the entry is 2 * 1.05 = 2.1.
      const double u = (c.used * r) * (c.used * r);
      EXPECT_FLOAT_EQ(m.Dist[i], float(c.used * (1 + c.k2 * u + c.k4 * u * u + c.k6 * u * u * u))) << i;
    }
  }
  for (const std::vector<double>& bad : std::vector<std::vector<double>>{{0, 0, 0, 1}, {0.05, 0, 0}, {0.05, 0, 0, 1, 0}, {}})
    EXPECT_TRUE(OlympusModel(Lens(elkOlympus, bad, {1, 2, 3})).IsEmpty()) << bad.size();
}

// ---- Panasonic ----

std::vector<std::uint8_t> PanasonicBlock(std::int16_t w4, std::int16_t w5, std::int16_t w7, std::int16_t w8,
                                         std::int16_t w11) {
  std::vector<std::int16_t> w(16, 0);
  w[4] = w4;
  w[5] = w5;
  w[7] = w7;
  w[8] = w8;
  w[11] = w11;
  w[0] = 0x1234;  // words that play no part
  std::vector<std::uint8_t> out;
  for (std::int16_t v : w) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    // The cast to unsigned comes before the shift so that the sign bit is not copied down. Low
    // byte first: -655 is FD71 and is stored as 71 FD.
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xFF));
  }
  return out;
}

TEST(LensModels, PanasonicInvertsThePolynomial) {
  TEmbeddedLens e;
  e.Kind = elkPanasonic;
  // In order: b, the scale word, the switch word, a and c of the polynomial below. Low bits of 1
  // in 0x21 turn the correction on, and the higher bit set there does not matter.
  e.Panasonic = PanasonicBlock(-655, 3277, 0x21, 1638, 100);
  const TLensModel m = PanasonicModel(e);
  ASSERT_EQ(m.Dist.size(), std::size_t(kLensTableSize));
  EXPECT_EQ(m.Dist[0], 1.0f);
  const double s = 1 / (3277 / 32768.0 + 1), a = 1638 / 32768.0, b = -655 / 32768.0, c = 100 / 32768.0;
  for (int i : {1, 200, 640, 1024}) {
    const double r = i / 640.0;
    // The table stores t / r, where t solves F(t) = r. Multiplying by r gives t back, and putting
    // it into F must return r, which checks the inversion without repeating its method. The
    // tolerance leaves room for float rounding.
    const double t = r * m.Dist[i];
    const double f = t * (1 + s * t * t * (a + b * t * t + c * t * t * t * t));
    EXPECT_NEAR(f, r, 2e-7 * (1 + r)) << i;
  }
  EXPECT_LT(m.Dist[1024], 1.0f);  // F(t) > t here, so the raw radius is the smaller

  struct TCase {
    const char* name;
    std::vector<std::uint8_t> block;
  };
  std::vector<std::uint8_t> shortBlock = PanasonicBlock(0, 0, 1, 1638, 0);
  shortBlock.pop_back();
  // A scale word of -32768 makes the divisor -1 + 1 = 0, hence the infinite scale.
  const std::vector<TCase> empty = {
      {"w7 low bits 2", PanasonicBlock(0, 0, 2, 1638, 0)},
      {"w7 low bits 0", PanasonicBlock(0, 0, 0x10, 1638, 0)},
      {"no coefficients", PanasonicBlock(0, 100, 1, 0, 0)},
      {"infinite scale", PanasonicBlock(0, -32768, 1, 1638, 0)},
      {"31 bytes", shortBlock},
      {"no bytes", {}},
  };
  for (const TCase& c : empty) {
    e.Panasonic = c.block;
    EXPECT_TRUE(PanasonicModel(e).IsEmpty()) << c.name;
  }
}

// ---- DNG ----

std::string BeDouble(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  return Be32(static_cast<std::uint32_t>(u >> 32)) + Be32(static_cast<std::uint32_t>(u));
}

struct TOpcode {
  std::uint32_t id;
  std::string params;
};

std::vector<std::uint8_t> OpcodeList(const std::vector<TOpcode>& ops, std::uint32_t count = UINT32_MAX) {
  std::string out = Be32(count == UINT32_MAX ? static_cast<std::uint32_t>(ops.size()) : count);
  for (const TOpcode& op : ops)
    out += Be32(op.id) + Be32(0x01030000) + Be32(1) + Be32(static_cast<std::uint32_t>(op.params.size())) + op.params;
  return B(out);
}

// WarpRectilinear with the radial coefficients of each plane (the tangential ones 0).
std::string WarpParams(const std::vector<std::vector<double>>& planes, double cx, double cy) {
  // A plane takes six doubles, four radial and two tangential, so one plane makes 4 + 48 + 16 = 68
  // bytes and three make 164.
  std::string p = Be32(static_cast<std::uint32_t>(planes.size()));
  for (const auto& kr : planes) {
    for (double k : kr) p += BeDouble(k);
    p += BeDouble(0) + BeDouble(0);
  }
  return p + BeDouble(cx) + BeDouble(cy);
}

std::string VignetteParams(const std::vector<double>& k, double cx, double cy) {
  // Five coefficients and the centre are seven doubles, 56 bytes, the least the builder takes.
  std::string p;
  for (double v : k) p += BeDouble(v);
  return p + BeDouble(cx) + BeDouble(cy);
}

TEmbeddedLens DngLens(std::vector<std::uint8_t> list3, std::vector<std::uint8_t> list2 = {}) {
  TEmbeddedLens e;
  e.Kind = elkDng;
  e.OpList3 = std::move(list3);
  e.OpList2 = std::move(list2);
  return e;
}

constexpr int kW = 6000, kH = 4000;
// Half the diagonal, about 3605.55 pixels: the distance from the middle to a corner, which is
// radius 1.
const double kHd = std::hypot(6000.0, 4000.0) / 2;

TEST(LensModels, DngWarpRectilinear) {
  const std::vector<double> g = {1, 0.1, 0, 0};
  // One plane: distortion only.
  const TLensModel one = DngModel(DngLens(OpcodeList({{1, WarpParams({g}, 0.5, 0.5)}})), kW, kH);
  ExpectTables(one, {true, false, false});
  EXPECT_NEAR(one.Dist[0], 1.0, 1e-6);
  EXPECT_NEAR(one.Dist[640], 1.1, 1e-6);  // r = 1 is a knot: x = r when the centre is the middle
  EXPECT_NEAR(one.Dist[1024], 1 + 0.1 * 1.6 * 1.6, 1e-6);
  EXPECT_EQ(one.CenterX, 0);
  EXPECT_EQ(one.CenterY, 0);

  // Three equal planes: R and B are identities.
  ExpectTables(DngModel(DngLens(OpcodeList({{1, WarpParams({g, g, g}, 0.5, 0.5)}})), kW, kH), {true, false, false});

  // Three planes: red and blue relative to green, at the raw radii.
  const TLensModel three = DngModel(
      DngLens(OpcodeList({{1, WarpParams({{1.002, 0.1, 0, 0}, g, {0.998, 0.1, 0, 0}}, 0.5, 0.5)}})), kW, kH);
  ExpectTables(three, {true, true, false});
  EXPECT_NEAR(three.TcaR[0], 1.002, 1e-6);
  EXPECT_NEAR(three.TcaB[0], 0.998, 1e-6);
  EXPECT_NEAR(LensTableAt(three.TcaR, 1.1), 1.102 / 1.1, 1e-6);  // green radius 1 lies at raw radius 1.1

  // An off-centre optical centre: offset in half diagonals, radii over the farthest corner.
  const TLensModel off = DngModel(DngLens(OpcodeList({{1, WarpParams({g}, 0.25, 0.5)}})), kW, kH);
  EXPECT_NEAR(off.CenterX, -1500 / kHd, 1e-12);
  EXPECT_NEAR(off.CenterY, 0, 1e-12);
  // The warp measures radii against the farthest corner, 4500 by 2000 pixels away, and the table
  // against the half diagonal. This factor converts: x is about 0.732 at table radius 1, giving
  // 1.0536.
  const double x = kHd / std::hypot(4500.0, 2000.0);
  EXPECT_NEAR(off.Dist[640], 1 + 0.1 * x * x, 1e-6);

  // Plane counts other than 1 and 3, or parameters too short, give nothing.
  EXPECT_TRUE(DngModel(DngLens(OpcodeList({{1, WarpParams({g, g}, 0.5, 0.5)}})), kW, kH).IsEmpty());
  std::string cut = WarpParams({g}, 0.5, 0.5);
  cut.pop_back();
  EXPECT_TRUE(DngModel(DngLens(OpcodeList({{1, cut}})), kW, kH).IsEmpty());
  // Identity coefficients: no table.
  EXPECT_TRUE(DngModel(DngLens(OpcodeList({{1, WarpParams({{1, 0, 0, 0}}, 0.5, 0.5)}})), kW, kH).IsEmpty());
  // Warp in list 2 is not looked for.
  EXPECT_TRUE(DngModel(DngLens({}, OpcodeList({{1, WarpParams({g}, 0.5, 0.5)}})), kW, kH).IsEmpty());
  // The size must be positive.
  const TEmbeddedLens good = DngLens(OpcodeList({{1, WarpParams({g}, 0.5, 0.5)}}));
  EXPECT_TRUE(DngModel(good, 0, kH).IsEmpty());
  EXPECT_TRUE(DngModel(good, kW, -1).IsEmpty());
  EXPECT_FALSE(EmbeddedLensModel(good, kW, kH).IsEmpty());
}

TEST(LensModels, DngFixVignetteRadialAndCentre) {
  const std::string vig = VignetteParams({-0.2, 0, 0, 0, 0}, 0.25, 0.75);
  const TLensModel only = DngModel(DngLens({}, OpcodeList({{3, vig}})), kW, kH);
  ExpectTables(only, {false, false, true});
  EXPECT_NEAR(only.CenterX, -1500 / kHd, 1e-12);
  EXPECT_NEAR(only.CenterY, 1000 / kHd, 1e-12);
  // Same conversion for the vignetting centre, whose farthest corner is 4500 by 3000 pixels away:
  // x * x = 0.444 and the gain is 0.911.
  const double x = kHd / std::hypot(4500.0, 3000.0);
  EXPECT_FLOAT_EQ(only.Vig[640], float(1 - 0.2 * x * x));
  EXPECT_FLOAT_EQ(only.Vig[0], 1.0f);

  // All five powers.
  const TLensModel full = DngModel(DngLens({}, OpcodeList({{3, VignetteParams({0.1, 0.2, 0.3, 0.4, 0.5}, 0.5, 0.5)}})), kW, kH);
  EXPECT_FLOAT_EQ(full.Vig[640], float(1 + 0.1 + 0.2 + 0.3 + 0.4 + 0.5));  // u = 1 at r = 1

  // An identity vignetting is still set.
  const TLensModel flat = DngModel(DngLens({}, OpcodeList({{3, VignetteParams({0, 0, 0, 0, 0}, 0.5, 0.5)}})), kW, kH);
  ExpectTables(flat, {false, false, true});
  EXPECT_FLOAT_EQ(flat.Vig[1024], 1.0f);

  // With a distortion table the centre stays the warp's.
  const TLensModel both = DngModel(
      DngLens(OpcodeList({{1, WarpParams({{1, 0.1, 0, 0}}, 0.5, 0.5)}}), OpcodeList({{3, vig}})), kW, kH);
  ExpectTables(both, {true, false, true});
  EXPECT_EQ(both.CenterX, 0);
  EXPECT_EQ(both.CenterY, 0);
  // A warp that gives colour tables only leaves the centre to the vignetting.
  const TLensModel colour = DngModel(
      DngLens(OpcodeList({{1, WarpParams({{1.01, 0, 0, 0}, {1, 0, 0, 0}, {0.99, 0, 0, 0}}, 0.5, 0.5)}}),
              OpcodeList({{3, vig}})),
      kW, kH);
  // Green is an identity here, so no distortion table claims the centre.
  ExpectTables(colour, {false, true, true});
  EXPECT_NEAR(colour.CenterX, -1500 / kHd, 1e-12);

  // 55 bytes of parameters are too few.
  EXPECT_TRUE(DngModel(DngLens({}, OpcodeList({{3, vig.substr(0, 55)}})), kW, kH).IsEmpty());
}

TEST(LensModels, DngOpcodeSearch) {
  const std::string warp = WarpParams({{1, 0.1, 0, 0}}, 0.5, 0.5);
  struct TCase {
    const char* name;
    std::vector<std::uint8_t> list;
    bool found;
  };
  // The search covers 64 opcodes: 63 fillers leave room for the warp, 64 do not.
  std::vector<TOpcode> sixtyFour(63, {9, "abcd"});
  sixtyFour.push_back({1, warp});
  std::vector<TOpcode> sixtyFive(64, {9, ""});
  sixtyFive.push_back({1, warp});
  std::vector<std::uint8_t> overrun = OpcodeList({{9, "abcdefgh"}, {1, warp}});
  // Past the 4-byte count, the size is the fourth word of the opcode header, at offset 12; + 3
  // hits its low byte, turning 8 into 200.
  overrun[4 + 12 + 3] = 200;  // the first opcode claims more bytes than the list has
  std::vector<std::uint8_t> cutHeader = OpcodeList({{9, ""}});
  cutHeader.resize(4 + 15);
  // In the pair of warps the second is an identity, so a table appears only if the first one wins.
  // A count that is too large still works when the warp is found before the end of the list.
  const std::vector<TCase> cases = {
      {"after another opcode", OpcodeList({{3, "xyz"}, {1, warp}}), true},
      {"the first of two", OpcodeList({{1, warp}, {1, WarpParams({{1, 0, 0, 0}}, 0.5, 0.5)}}), true},
      {"64th opcode", OpcodeList(sixtyFour), true},
      {"65th opcode", OpcodeList(sixtyFive), false},
      {"count smaller than the list", OpcodeList({{3, "xyz"}, {1, warp}}, 1), false},
      {"count larger than the list", OpcodeList({{1, warp}}, 1000), true},
      {"an earlier opcode runs past the end", overrun, false},
      {"a cut header", cutHeader, false},
      {"three bytes", {0, 0, 1}, false},
      {"empty", {}, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(!DngModel(DngLens(c.list), kW, kH).Dist.empty(), c.found) << c.name;
}

TEST(LensModels, DngFilesWithOneOrThreePlanes) {
  const std::vector<double> g = {1, -0.05, 0.01, 0};
  for (int planes : {1, 3}) {
    SCOPED_TRACE(planes);
    const std::vector<std::vector<double>> kr =
        planes == 1 ? std::vector<std::vector<double>>{g}
                    : std::vector<std::vector<double>>{{1.001, -0.05, 0.01, 0}, g, {0.999, -0.05, 0.01, 0}};
    const std::vector<std::uint8_t> list3 = OpcodeList({{1, WarpParams(kr, 0.5, 0.5)}});
    const std::vector<std::uint8_t> list2 = OpcodeList({{3, VignetteParams({0.3, 0, 0, 0, 0}, 0.5, 0.5)}});
    TTiffBuilder tb(true);
    tb.AddIfd()
        .Byte(0xC612, {1, 4, 0, 0})
        .Ascii(0x010F, "Leica")
        .Undefined(0xC741, std::string(list2.begin(), list2.end()))
        .Undefined(0xC74E, std::string(list3.begin(), list3.end()));
    // The opcode lists now come wrapped in a TIFF file, so tags, reader and builder are tested as
    // one path.
    TMemoryMetaStream stream(B(tb.Build()));
    const TEmbeddedLens e = TLensReader(stream).Read();
    ASSERT_EQ(e.Kind, elkDng);
    const TLensModel m = EmbeddedLensModel(e, kW, kH);
    ExpectTables(m, {true, planes == 3, true});
    EXPECT_NEAR(m.Dist[640], 0.96, 1e-6);
    EXPECT_NEAR(m.Vig[640], 1.3, 1e-6);
  }
}

// ---- numbers that are not finite ----

TEST(LensModels, NonFiniteNumbersGiveTheEmptyModel) {
  const std::vector<double> dist2 = {2, 1638.4, 3276.8};
  const std::vector<double> g = {1, 0.1, 0, 0};
  auto dng = [](std::vector<std::uint8_t> l3, std::vector<std::uint8_t> l2) { return DngLens(std::move(l3), std::move(l2)); };
  struct TCase {
    const char* name;
    TEmbeddedLens lens;
  };
  std::vector<double> fujiInf = FujiDist(9);
  // With n = 9 the values start at slot 10, so slot 12 is the third distortion value.
  fujiInf[12] = kInf;
  std::vector<double> fujiVig(19, 50);
  fujiVig[3] = kNan;
  // 1e300 is finite as a double but not as a float, so the check has to hold for the finished
  // tables too. The unused Sony colour array has a length that would merely drop the colour
  // tables, yet its NaN empties the model. A bad DNG vignetting value takes the good warp with it.
  const std::vector<TCase> cases = {
      {"Sony count", Lens(elkSony, {kNan, 1, 2})},
      {"Sony distortion", Lens(elkSony, {2, kNan, 3276.8})},
      {"Sony distortion too large for a float", Lens(elkSony, {2, 1e300, 3276.8})},
      {"Sony CA", Lens(elkSony, dist2, {4, 1, kInf, 1, 1})},
      {"Sony CA not used", Lens(elkSony, dist2, {5, kNan})},
      {"Sony vignetting", Lens(elkSony, dist2, {}, {2, -kInf, 0})},
      {"Fujifilm distortion", Lens(elkFuji, fujiInf)},
      {"Fujifilm vignetting", Lens(elkFuji, FujiDist(9), {}, fujiVig)},
      {"Fujifilm knot", Lens(elkFuji, [] { auto d = FujiDist(9); d[1] = kNan; return d; }())},
      {"Olympus scale", Lens(elkOlympus, {0.05, 0, 0, kNan})},
      {"Olympus coefficient", Lens(elkOlympus, {kInf, 0, 0, 1})},
      {"Olympus too large for a float", Lens(elkOlympus, {1e300, 0, 0, 1})},
      {"DNG warp coefficient", dng(OpcodeList({{1, WarpParams({{1, kNan, 0, 0}}, 0.5, 0.5)}}), {})},
      {"DNG warp centre", dng(OpcodeList({{1, WarpParams({g}, kInf, 0.5)}}), {})},
      {"DNG warp overflow", dng(OpcodeList({{1, WarpParams({{1, 0, 0, 1e300}}, 0.5, 0.5)}}), {})},
      {"DNG vignetting coefficient", dng(OpcodeList({{1, WarpParams({g}, 0.5, 0.5)}}),
                                         OpcodeList({{3, VignetteParams({0, 0, kNan, 0, 0}, 0.5, 0.5)}}))},
      {"DNG vignetting centre", dng({}, OpcodeList({{3, VignetteParams({0.1, 0, 0, 0, 0}, 0.5, -kInf)}}))},
  };
  for (const TCase& c : cases) {
    const TLensModel m = EmbeddedLensModel(c.lens, kW, kH);
    EXPECT_TRUE(m.IsEmpty()) << c.name;
    EXPECT_EQ(m.CenterX, 0) << c.name;
  }

  // From a file: a NaN in a DOUBLE tag.
  TTiffBuilder tb;
  tb.AddIfd().Double(0x150A, {0.05, 0, 0, kNan});
  TMemoryMetaStream stream(B(tb.Build()));
  const TEmbeddedLens e = TLensReader(stream).Read();
  // The reader keeps a NaN as stored and sets the kind; refusing it is left to the model builder.
  EXPECT_EQ(e.Kind, elkOlympus);
  EXPECT_TRUE(EmbeddedLensModel(e, kW, kH).IsEmpty());
}

}  // namespace
}  // namespace orvid
