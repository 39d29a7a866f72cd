/*
 * Checks the lens correction from its radius tables up to the finished lens object. Models are
 * filled with sampled tables of 1025 factors over radius 0 to 1.6, then scaled, combined or handed
 * to CreateLensCorrection together with a picture size. Radius 1 is half the picture's diagonal,
 * measured from the optical centre. The point mappings, colour shifts, gain, zoom and packed GPU
 * tables are compared with values worked out by hand, and the row forms must match the point forms
 * to the bit on each CPU target that ForEachCpuTarget visits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/UCpuLevels.h"
#include "develop/ULensCorrection.h"

namespace orvid {
namespace {

// A flat table gives the same factor at any radius, so a test can work out its expected value
// without a lookup.
std::vector<float> Constant(double v) {
  return SampleLensTable([v](double) { return v; });
}

// Barrel-like: the raw radius shrinks toward the corners.
std::vector<float> Barrel() {
  // The factor falls from 1 at the centre to 0.98 at radius 0.5 and 0.92 at the corner, radius 1.
  return SampleLensTable([](double r) { return 1.0 - 0.08 * r * r; });
}

TEST(LensCorrection, TableSamplingAndLookup) {
  // The step is 1.6 / 1024 = 0.0015625, so entry 640 lies at radius 1 and gives 2.0, and entry
  // 1024 lies at 1.6 and gives 2.6.
  const std::vector<float> t = SampleLensTable([](double r) { return 1.0 + r; });
  ASSERT_EQ(t.size(), 1025u);
  EXPECT_EQ(t[0], 1.0f);
  EXPECT_EQ(t[640], 2.0f);
  EXPECT_EQ(t[1024], 2.6f);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Radii below 0 and NaN take the first entry, and radii from 1.6 up take the last. Between
  // entries the lookup is linear: radius 0.5 is entry 320, and a quarter step further adds a
  // quarter of the difference to entry 321.
  struct TCase {
    double r;
    double expected;
  } cases[] = {
      {0, t[0]},          {-0.5, t[0]},     {nan, t[0]},
      {2.0, t[1024]},     {1.6, t[1024]},   {inf, t[1024]},
      {0.5, 1.5},         // on an entry
      {0.5 + kLensTableStep / 4, static_cast<double>(t[320]) + (static_cast<double>(t[321]) - t[320]) * 0.25},
  };
  for (const TCase& c : cases) EXPECT_NEAR(LensTableAt(t, c.r), c.expected, 1e-12) << c.r;
  // An empty table means a neutral factor of 1, so callers need no special case for a missing
  // correction.
  EXPECT_EQ(LensTableAt({}, 0.7), 1.0);
}

TEST(LensCorrection, TablesOfAnotherLengthCountAsNone) {
  // A short table from damaged lens data must never be read past its end.
  const std::vector<float> shortTable(10, 2.0f);
  EXPECT_EQ(LensTableAt(shortTable, 1.0), 1.0);

  TLensModel m;
  m.Dist = shortTable;
  // Too long is refused like too short: a table must have exactly 1025 entries to count.
  m.Vig = std::vector<float>(2000, 3.0f);
  const ILensCorrection lens = CreateLensCorrection(m, 300, 200);
  ASSERT_TRUE(lens);
  // The lens still exists, but with both tables ignored it has no colour part, a zoom of 1 and a
  // mapping that leaves positions alone.
  EXPECT_FALSE(lens->HasColor());
  EXPECT_EQ(lens->Zoom(), 1.0);
  double rx = 0, ry = 0;
  lens->CorrectedToRaw(10, 20, rx, ry);
  EXPECT_EQ(rx, 10);
  EXPECT_EQ(ry, 20);
  std::vector<float> luts;
  int d = 0, r = 0, b = 0, v = 0;
  float cx, cy, norm, zoom;
  lens->GpuData(luts, d, r, b, v, cx, cy, norm, zoom);
  EXPECT_TRUE(luts.empty());
  EXPECT_EQ(d, -1);
  EXPECT_EQ(v, -1);

  // Scaling drops the tables of the wrong length even at strength 1, where good tables pass
  // through unchanged.
  const TLensModel scaled = ScaleLensModel(m, 1, 1, 1);
  EXPECT_TRUE(scaled.IsEmpty());
  TLensModel good;
  good.Vig = Constant(0.5);
  // The bad distortion table of the first model is dropped, while the second model's vignetting is
  // taken over as it is.
  const TLensModel combined = CombinedLensModel(m, good);
  EXPECT_TRUE(combined.Dist.empty());
  EXPECT_EQ(combined.Vig, good.Vig);
}

TEST(LensCorrection, Scaling) {
  TLensModel m;
  m.Dist = Barrel();
  m.TcaR = Constant(1.002);
  m.TcaB = Constant(0.998);
  m.Vig = SampleLensTable([](double r) { return 1.0 + r; });
  m.CenterX = 0.01;
  m.CenterY = -0.02;

  // Strength 1 must return the entries exactly, hence EXPECT_EQ on whole tables and not a
  // tolerance.
  const TLensModel same = ScaleLensModel(m, 1, 1, 1);
  EXPECT_EQ(same.Dist, m.Dist);
  EXPECT_EQ(same.TcaR, m.TcaR);
  EXPECT_EQ(same.TcaB, m.TcaB);
  EXPECT_EQ(same.Vig, m.Vig);
  EXPECT_EQ(same.CenterX, m.CenterX);
  EXPECT_EQ(same.CenterY, m.CenterY);

  // The strengths are for distortion, colour fringes and vignetting, in that order. A strength of
  // 0 leaves the table empty instead of filling it with ones, so IsEmpty holds once all three are
  // off; tiny strengths of either sign count as 0.
  const TLensModel noDist = ScaleLensModel(m, 0, 1, 1);
  EXPECT_TRUE(noDist.Dist.empty());
  EXPECT_FALSE(noDist.TcaR.empty());
  EXPECT_TRUE(ScaleLensModel(m, 0, 0, 0).IsEmpty());
  EXPECT_TRUE(ScaleLensModel(m, 1e-10, -1e-10, 0).IsEmpty());

  // Distortion and fringe factors scale by their distance from 1. The barrel's last entry is 1 -
  // 0.08 * 1.6 * 1.6 = 0.7952, so strength 2 gives 0.5904.
  const TLensModel doubled = ScaleLensModel(m, 2, 2, 1);
  for (int i : {0, 300, 1024}) {
    EXPECT_FLOAT_EQ(doubled.Dist[i], static_cast<float>((m.Dist[i] - 1.0) * 2 + 1));
    EXPECT_FLOAT_EQ(doubled.TcaR[i], static_cast<float>((m.TcaR[i] - 1.0) * 2 + 1));
  }

  // Gains below 1e-4 count as 1e-4 before the power.
  m.Vig = SampleLensTable([](double r) { return r < 0.5 ? 0.00001 : 1.0 + r; });
  // Vignetting scales as a power, so strength 0.5 is the square root of the gain.
  const TLensModel half = ScaleLensModel(m, 1, 1, 0.5);
  // Entries 319 and 320 lie on either side of the jump at radius 0.5: the first is raised to 1e-4
  // and gives 0.01, the second gives the root of 1.5.
  for (int i : {0, 319, 320, 700, 1024}) {
    const double v = std::max(static_cast<double>(m.Vig[i]), 1e-4);
    EXPECT_FLOAT_EQ(half.Vig[i], static_cast<float>(std::sqrt(v))) << i;
  }
  EXPECT_FLOAT_EQ(half.Vig[0], 0.01f);
}

TEST(LensCorrection, Combining) {
  TLensModel a;
  a.Dist = SampleLensTable([](double r) { return 1.0 + 0.1 * r; });
  a.Vig = Constant(1.5);
  a.CenterX = 0.05;
  TLensModel b;
  b.Dist = Constant(1.1);
  b.Vig = Constant(2.0);
  b.TcaB = Constant(1.01);
  b.CenterY = 0.3;

  TLensModel empty;
  // A table present in one model alone is copied unchanged, whichever side it comes from.
  const TLensModel withEmpty = CombinedLensModel(a, empty);
  EXPECT_EQ(withEmpty.Dist, a.Dist);
  EXPECT_EQ(withEmpty.Vig, a.Vig);
  EXPECT_TRUE(withEmpty.TcaR.empty());
  const TLensModel emptyWith = CombinedLensModel(empty, b);
  EXPECT_EQ(emptyWith.Dist, b.Dist);
  EXPECT_EQ(emptyWith.TcaB, b.TcaB);
  EXPECT_EQ(emptyWith.CenterY, 0.0);  // the centre is always the first model's

  // The order of the arguments matters: the centre comes from the first model, and its distortion
  // is looked up at the radius the second one produces.
  const TLensModel ab = CombinedLensModel(a, b);
  EXPECT_EQ(ab.CenterX, 0.05);
  EXPECT_EQ(ab.CenterY, 0.0);
  // Corrected radius r goes through B (x 1.1), then A at that radius.
  for (int i : {0, 100, 640, 1024}) {
    // At entry 640 the radius is 1, the second model makes it 1.1, the first gives 1.11 there, and
    // the product is 1.221. At entry 1024 the radius 1.76 lies past the table, so the last factor,
    // 1.16, is used.
    const double r = i * kLensTableStep;
    // The table holds floats, so the expected value must start from 1.1 rounded to float, not from
    // the double.
    const double kb = static_cast<double>(1.1f);
    const double expected = kb * LensTableAt(a.Dist, r * kb);
    EXPECT_FLOAT_EQ(ab.Dist[i], static_cast<float>(expected)) << i;
  }
  // Gains multiply: 1.5 * 2.0 = 3.0.
  EXPECT_FLOAT_EQ(ab.Vig[500], 3.0f);
  EXPECT_EQ(ab.TcaB, b.TcaB);
}

TEST(LensCorrection, CreationAndColourOnlyModels) {
  TLensModel empty;
  // An empty model or a side that is not positive gives a null lens, which callers have to test
  // for before use.
  EXPECT_FALSE(CreateLensCorrection(empty, 100, 100));
  TLensModel vig;
  vig.Vig = SampleLensTable([](double r) { return 1.0 + r; });
  EXPECT_FALSE(CreateLensCorrection(vig, 0, 100));
  EXPECT_FALSE(CreateLensCorrection(vig, 100, -1));

  const ILensCorrection lens = CreateLensCorrection(vig, 3000, 2000);
  ASSERT_TRUE(lens);
  EXPECT_EQ(lens->SourceWidth(), 3000);
  EXPECT_EQ(lens->SourceHeight(), 2000);
  EXPECT_TRUE(lens->HasColor());
  EXPECT_EQ(lens->Zoom(), 1.0);
  // Without distortion the mapping must return its input exactly, with no rounding from a trip
  // through the radius.
  for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{1234.5, 17.25}, std::pair{3000.0, 2000.0}}) {
    double rx = 0, ry = 0;
    lens->CorrectedToRaw(x, y, rx, ry);
    EXPECT_EQ(rx, x);
    EXPECT_EQ(ry, y);
  }
  // Without colour tables both positions are green's; the gain follows the table (corner: r = 1).
  double xr, yr, xb, yb;
  float gain;
  // The corner is half a diagonal from the centre, so the table 1 + r gives a gain of 2.
  lens->ColorAt(3000, 2000, xr, yr, xb, yb, gain);
  EXPECT_EQ(xr, 3000);
  EXPECT_EQ(yb, 2000);
  EXPECT_NEAR(gain, 2.0f, 1e-6);

  TLensModel distOnly;
  distOnly.Dist = Barrel();
  const ILensCorrection d = CreateLensCorrection(distOnly, 3000, 2000);
  EXPECT_FALSE(d->HasColor());
  // ColorAt may be called on a lens without colour tables: it returns the given position for red
  // and blue and a gain of 1.
  d->ColorAt(10, 20, xr, yr, xb, yb, gain);
  EXPECT_EQ(xr, 10);
  EXPECT_EQ(yr, 20);
  EXPECT_EQ(xb, 10);
  EXPECT_EQ(yb, 20);
  EXPECT_EQ(gain, 1.0f);
}

TEST(LensCorrection, ColourFringes) {
  TLensModel m;
  m.TcaR = Constant(1.01);
  m.TcaB = Constant(0.99);
  const ILensCorrection lens = CreateLensCorrection(m, 200, 100);
  double xr, yr, xb, yb;
  float gain;
  // The corner is 100 and 50 pixels from the centre, so red lands at 201, 100.5 and blue at 199,
  // 99.5. The tolerance covers 1.01 and 0.99 being stored as floats.
  lens->ColorAt(200, 100, xr, yr, xb, yb, gain);
  EXPECT_NEAR(xr, 100 + 100 * 1.01, 1e-4);
  EXPECT_NEAR(yr, 50 + 50 * 1.01, 1e-4);
  EXPECT_NEAR(xb, 100 + 100 * 0.99, 1e-4);
  EXPECT_NEAR(yb, 50 + 50 * 0.99, 1e-4);
  EXPECT_EQ(gain, 1.0f);
}

TEST(LensCorrection, OpticalCentre) {
  TLensModel m;
  m.Vig = Constant(1.2);
  m.CenterX = 0.1;
  m.CenterY = -0.05;
  const ILensCorrection lens = CreateLensCorrection(m, 3000, 2000);
  // The centre's offset is given in half diagonals, not in parts of the width or height. Here half
  // a diagonal is 1802.78 pixels, so the centre is at 1500 + 180.28 and 1000 - 90.14.
  const double norm = std::hypot(3000.0, 2000.0) / 2;
  std::vector<float> luts;
  int d, r, b, v;
  float cx, cy, n, z;
  lens->GpuData(luts, d, r, b, v, cx, cy, n, z);
  EXPECT_FLOAT_EQ(n, static_cast<float>(norm));
  EXPECT_FLOAT_EQ(cx, static_cast<float>(1500 + 0.1 * norm));
  EXPECT_NEAR(1500 + 0.1 * norm, 1680.28, 0.01);
  EXPECT_FLOAT_EQ(cy, static_cast<float>(1000 - 0.05 * norm));
  // Vignetting is measured from the optical centre: there the gain is the first entry.
  double xr, yr, xb, yb;
  float gain;
  lens->ColorAt(1500 + 0.1 * norm, 1000 - 0.05 * norm, xr, yr, xb, yb, gain);
  EXPECT_FLOAT_EQ(gain, 1.2f);

  // A tiny image still gets a normaliser of at least 1.
  const ILensCorrection tiny = CreateLensCorrection(m, 1, 1);
  // GpuData appends to the vector, so it is emptied before it is used again.
  luts.clear();
  tiny->GpuData(luts, d, r, b, v, cx, cy, n, z);
  // Half the diagonal of one pixel is about 0.71, which is raised to 1.
  EXPECT_EQ(n, 1.0f);
}

TEST(LensCorrection, RoundTripAndCentre) {
  struct TCase {
    const char* name;
    std::vector<float> dist;
    double cx, cy;
  } cases[] = {
      {"barrel", Barrel(), 0, 0},
      {"pincushion", SampleLensTable([](double r) { return 1.0 + 0.06 * r * r; }), 0, 0},
      {"off-centre wave", SampleLensTable([](double r) { return 1.0 - 0.03 * r + 0.05 * r * r * r; }), 0.07, -0.04},
  };
  for (const TCase& c : cases) {
    TLensModel m;
    m.Dist = c.dist;
    m.CenterX = c.cx;
    m.CenterY = c.cy;
    const ILensCorrection lens = CreateLensCorrection(m, 6000, 4000);
    ASSERT_TRUE(lens) << c.name;
    // A zoom other than 1 makes the round trip cover the zoom too: both directions have to apply
    // it, each the inverse of the other.
    EXPECT_NE(lens->Zoom(), 1.0) << c.name;
    const double norm = std::hypot(6000.0, 4000.0) / 2;
    const double ocx = 3000 + c.cx * norm, ocy = 2000 + c.cy * norm;
    double x = 0, y = 0, rx = 0, ry = 0;
    // The optical centre maps to itself exactly in both directions, so the zoom scales about that
    // point and not about the middle of the picture. At radius 0 there is no direction to scale
    // along, which makes it a case of its own.
    lens->RawToCorrected(ocx, ocy, x, y);
    EXPECT_EQ(x, ocx) << c.name;
    EXPECT_EQ(y, ocy) << c.name;
    lens->CorrectedToRaw(ocx, ocy, rx, ry);
    EXPECT_EQ(rx, ocx) << c.name;
    EXPECT_EQ(ry, ocy) << c.name;
    // The grid runs over the whole picture, and its last points lie just outside it. The inverse
    // has to come back within 1e-9 pixels for all three curves.
    for (double px = 0; px <= 6000; px += 750)
      for (double py = 0; py <= 4000; py += 500) {
        lens->CorrectedToRaw(px + 0.3, py + 0.7, rx, ry);
        lens->RawToCorrected(rx, ry, x, y);
        EXPECT_NEAR(x, px + 0.3, 1e-9) << c.name << " " << px << "," << py;
        EXPECT_NEAR(y, py + 0.7, 1e-9) << c.name << " " << px << "," << py;
      }
  }
}

TEST(LensCorrection, AutomaticZoom) {
  const int w = 3000, h = 2000;
  // Tells whether the picture's border, shown at the given zoom, still takes its pixels from
  // inside the raw picture, give or take 0.01 pixel.
  auto borderInside = [&](const TLensCorrection& lens, double zoom) {
    // The same border walk the zoom search does, through the public mapping scaled to `zoom`.
    const double cx = w / 2.0, cy = h / 2.0;
    bool all = true;
    // The 65 steps include both ends of each side, so the corners are tested as well.
    for (int i = 0; i <= 64; ++i) {
      const double a = i / 64.0;
      const double pts[4][2] = {{a * w, 0}, {a * w, h}, {0, a * h}, {w, a * h}};
      for (const auto& p : pts) {
        // Corrected position at `zoom` = the position at the lens's zoom scaled about the centre.
        const double s = lens.Zoom() / zoom;
        double rx = 0, ry = 0;
        lens.CorrectedToRaw(cx + (p[0] - cx) * s, cy + (p[1] - cy) * s, rx, ry);
        all = all && rx >= -0.01 && rx <= w + 0.01 && ry >= -0.01 && ry <= h + 0.01;
      }
    }
    return all;
  };
  // With a flat factor k the border moves to k / zoom of its distance from the centre, so the
  // smallest zoom that fits is k itself. The search may end slightly below it, by less than one
  // part in 100000.
  for (double k : {0.95, 1.05}) {
    TLensModel m;
    m.Dist = Constant(k);
    const ILensCorrection lens = CreateLensCorrection(m, w, h);
    const double z = lens->Zoom();
    const double kf = static_cast<float>(k);
    EXPECT_LE(z, kf) << k;
    EXPECT_GT(z, kf * (1 - 1e-5)) << k;
    EXPECT_TRUE(borderInside(*lens, z)) << k;
    // One percent less zoom puts the border about 15 pixels outside at the left and right, far
    // more than the slack of 0.01.
    EXPECT_FALSE(borderInside(*lens, z * 0.99)) << k;
  }
  // Too strong for a zoom of 5, or weak enough that 0.2 already fits: no zoom.
  for (double k : {10.0, 0.1}) {
    TLensModel m;
    m.Dist = Constant(k);
    EXPECT_EQ(CreateLensCorrection(m, w, h)->Zoom(), 1.0) << k;
  }
}

TEST(LensCorrection, GpuTables) {
  TLensModel m;
  m.Dist = Constant(1.01);
  m.TcaR = Constant(1.001);
  m.TcaB = Constant(0.999);
  m.Vig = Constant(1.3);
  // A 400 x 300 picture has a diagonal of 500, so the normaliser comes out as exactly 250.
  const ILensCorrection lens = CreateLensCorrection(m, 400, 300);
  std::vector<float> luts;
  int d, r, b, v;
  float cx, cy, norm, zoom;
  // The tables are packed in the order distortion, red, blue, vignetting, and each offset is the
  // index of a table's first entry in the vector.
  lens->GpuData(luts, d, r, b, v, cx, cy, norm, zoom);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(r, 1025);
  EXPECT_EQ(b, 2050);
  EXPECT_EQ(v, 3075);
  EXPECT_EQ(luts.size(), 4100u);
  EXPECT_EQ(luts[1025], m.TcaR[0]);
  EXPECT_EQ(luts[4099], m.Vig[1024]);
  EXPECT_EQ(cx, 200.0f);
  EXPECT_EQ(cy, 150.0f);
  EXPECT_EQ(norm, 250.0f);
  EXPECT_EQ(zoom, static_cast<float>(lens->Zoom()));

  // Appended after what is already in the pool; missing tables give -1.
  TLensModel onlyVig;
  onlyVig.Vig = Constant(1.1);
  std::vector<float> pool(7, 0.0f);
  // The offset counts from the start of the pool, so the 7 floats already there put the table at
  // 7, not 0.
  CreateLensCorrection(onlyVig, 400, 300)->GpuData(pool, d, r, b, v, cx, cy, norm, zoom);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(pool.size(), 7u + 1025u);
}

// Bit for bit: -0 is not 0, and any NaN is the same as any other.
bool SameBits(double a, double b) {
  // A plain == would take -0 for 0 and would call two NaNs different.
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool SameBits(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Points inside, on the edge and far outside a 3000 x 2000 picture, one that is not a number and
// more than one chunk of the row loops.
void RowPoints(std::vector<double>& xs, std::vector<double>& ys) {
  // The second point is the exact centre, radius 0, and the first and fourth are opposite corners,
  // radius 1. The point 1e6, -1e6 lies far past the table's end.
  xs = {0, 1500, 2999.5, 3000, 17.25, -400, 1e6, 733.3, std::numeric_limits<double>::quiet_NaN(), 1500};
  ys = {0, 1000, 1999.5, 2000, 1999, 2500, -1e6, 1.1, 10, 1000.5};
  // These 600 points run from 100 pixels left of the picture to beyond its lower right corner,
  // which brings the row to 610.
  for (int i = 0; i < 600; ++i) {
    xs.push_back(i * 5.37 - 100);
    ys.push_back(1000 + i * 1.91);
  }
}

// A table whose end entries a lookup must give as they are: -0 at the centre, infinity from 1.6 on.
std::vector<float> OddEnds(std::vector<float> table) {
  // Interpolating with a weight of 0 would turn -0 into 0, and infinity times 0 would give NaN, so
  // a row loop that does not hand back the end entries themselves shows up here.
  table.front() = -0.0f;
  table.back() = std::numeric_limits<float>::infinity();
  return table;
}

// The row form gives ColorAt's numbers to the bit, at every target, with colour tables
// and without one of them or with vignetting alone, and with end entries that are -0 and infinite;
// the gain row gives ColorAt's gain.
TEST(LensCorrection, ColorRowIsColorAt) {
  TLensModel m;
  m.TcaR = SampleLensTable([](double r) { return 1.0 + 0.002 * r * r; });
  m.TcaB = SampleLensTable([](double r) { return 1.0 - 0.0015 * r; });
  m.Vig = SampleLensTable([](double r) { return 1.0 - 0.3 * r * r; });
  TLensModel noBlue = m;
  noBlue.TcaB.clear();
  TLensModel vigOnly;
  vigOnly.Vig = m.Vig;
  TLensModel redOnly;
  redOnly.TcaR = m.TcaR;
  TLensModel oddEnds;
  oddEnds.TcaR = OddEnds(m.TcaR);
  oddEnds.TcaB = OddEnds(m.TcaB);
  oddEnds.Vig = OddEnds(m.Vig);
  std::vector<double> xs, ys;
  RowPoints(xs, ys);
  const int n = static_cast<int>(xs.size());
  ForEachCpuTarget([&](const char* target) {
    for (const TLensModel& model : {m, noBlue, vigOnly, redOnly, oddEnds}) {
      const ILensCorrection lens = CreateLensCorrection(model, 3000, 2000);
      ASSERT_TRUE(lens);
      // Vignetting alone does not count as shifting colour, although HasColor is true for it.
      EXPECT_EQ(lens->ShiftsColor(), !model.TcaR.empty() || !model.TcaB.empty());
      std::vector<double> xr(n), yr(n), xb(n), yb(n);
      std::vector<float> gain(n), gainOnly(n);
      lens->ColorRow(n, xs.data(), ys.data(), xr.data(), yr.data(), xb.data(), yb.data(), gain.data());
      // GainRow gets no position arrays, so its gain has to agree with ColorRow's without them.
      lens->GainRow(n, xs.data(), ys.data(), gainOnly.data());
      for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << target << ", point " << i);
        EXPECT_TRUE(SameBits(gainOnly[i], gain[i])) << gainOnly[i] << " " << gain[i];
        double axr, ayr, axb, ayb;
        float again;
        lens->ColorAt(xs[i], ys[i], axr, ayr, axb, ayb, again);
        EXPECT_TRUE(SameBits(xr[i], axr)) << xr[i] << " " << axr;
        EXPECT_TRUE(SameBits(yr[i], ayr)) << yr[i] << " " << ayr;
        EXPECT_TRUE(SameBits(xb[i], axb)) << xb[i] << " " << axb;
        EXPECT_TRUE(SameBits(yb[i], ayb)) << yb[i] << " " << ayb;
        EXPECT_TRUE(SameBits(gain[i], again)) << gain[i] << " " << again;
      }
    }
  });
}

// The distortion's row form gives CorrectedToRaw's positions to the bit at every target,
// ordinary end entries or not.
TEST(LensCorrection, CorrectedToRawRowIsCorrectedToRaw) {
  TLensModel barrel;
  barrel.Dist = Barrel();
  TLensModel oddEnds;
  oddEnds.Dist = OddEnds(Barrel());
  std::vector<double> xs, ys;
  RowPoints(xs, ys);
  const int n = static_cast<int>(xs.size());
  ForEachCpuTarget([&](const char* target) {
    for (const TLensModel& model : {barrel, oddEnds}) {
      const ILensCorrection lens = CreateLensCorrection(model, 3000, 2000);
      ASSERT_TRUE(lens);
      // CorrectedToRawRow works in place, so it gets copies and the original positions stay for
      // the point by point comparison.
      std::vector<double> rx = xs, ry = ys;
      lens->CorrectedToRawRow(n, rx.data(), ry.data());
      for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(testing::Message() << target << ", point " << i);
        double px, py;
        lens->CorrectedToRaw(xs[i], ys[i], px, py);
        EXPECT_TRUE(SameBits(rx[i], px)) << rx[i] << " " << px;
        EXPECT_TRUE(SameBits(ry[i], py)) << ry[i] << " " << py;
      }
    }
  });
}

}  // namespace
}  // namespace orvid
