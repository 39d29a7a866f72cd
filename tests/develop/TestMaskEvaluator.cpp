/*
 * Checks how a mask's components turn a position, luminance, hue and saturation into a coverage
 * from 0 to 1. The first tests take one kind of component at a time with numbers that can be
 * worked out by hand; later ones combine components, invert the result and scale it by the
 * density. Spans of pixels are then compared with single pixels at each CPU target. The last tests
 * check the records written for the GPU, which are appended to a shared description, so offsets
 * depend on what is already there and a refused mask must leave it as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/UCpuLevels.h"
#include "develop/UMaskBrush.h"
#include "develop/UMaskEval.h"

namespace orvid {
namespace {

TMask One(const TMaskComponent& c) { return MakeMask(1, c); }

// The range spans the whole scale, so this part gives 1 at each luminance and works as a neutral
// operand when components are combined.
TMaskComponent Everything(TMaskOp op) { return MakeLuminosityComponent(0, 1, 0.4, op); }

TEST(MaskEvaluator, LinearGradient) {
  // On a height of 200 the gradient runs from y = 60 to y = 140: 1 before it, 0 after it and 0.5
  // at y = 100. The horizontal position has no effect.
  const TMaskEvaluator e(One(MakeLinearComponent(0.5, 0.3, 0.5, 0.7, TMaskOp::moAdd)), 100, 200, "");
  EXPECT_EQ(e.Value(50, 10), 1.0f);
  EXPECT_EQ(e.Value(3, 60), 1.0f);
  EXPECT_EQ(e.Value(50, 100), 0.5f);
  EXPECT_EQ(e.Value(50, 140), 0.0f);
  EXPECT_EQ(e.Value(99, 199), 0.0f);
  EXPECT_GT(e.Value(50, 80), e.Value(50, 90));
  // Coinciding points, or points closer than 0.001 px, give nothing anywhere.
  for (double gap : {0.0, 0.000005}) {
    // On a width of 100 the second gap is 0.000005 * 100 = 0.0005 pixels, below the limit. The
    // inverse length is then stored as 0, which avoids dividing by almost nothing.
    const TMaskEvaluator flat(One(MakeLinearComponent(0.5, 0.5, 0.5 + gap, 0.5, TMaskOp::moAdd)), 100, 100, "");
    EXPECT_EQ(flat.Parts()[0].InvLen2, 0.0);
    EXPECT_EQ(flat.Value(10, 10), 0.0f);
    EXPECT_EQ(flat.Value(90, 90), 0.0f);
  }
}

TEST(MaskEvaluator, RadialGradient) {
  // 400 x 200 photo: half-axes are fractions of the width, so RX = RY is a circle of 40 px.
  TMaskComponent c = MakeRadialComponent(0.5, 0.5, 0.1, 0.1, TMaskOp::moAdd);
  c.Feather = 0;
  const TMaskEvaluator hard(One(c), 400, 200, "");
  // Even without a feather the last 0.002 of the radius is a fade. At 39.8 pixels the distance is
  // 0.995 of the radius and still inside; 39.96 gives 0.999, within the fade.
  EXPECT_EQ(hard.Parts()[0].Inner, 1 - 0.002);
  EXPECT_EQ(hard.Value(200, 100), 1.0f);
  EXPECT_EQ(hard.Value(200 + 39.8f, 100), 1.0f);
  EXPECT_EQ(hard.Value(200, 100 + 39.8f), 1.0f);
  const float edge = hard.Value(200 + 39.96f, 100);
  EXPECT_GT(edge, 0.0f);
  EXPECT_LT(edge, 1.0f);
  EXPECT_EQ(hard.Value(200 + 40.0f, 100), 0.0f);
  EXPECT_EQ(hard.Value(200, 100 + 40.0f), 0.0f);

  // With a full feather the fade starts at the centre, so 20 of 40 pixels is exactly halfway.
  c.Feather = 1;
  const TMaskEvaluator soft(One(c), 400, 200, "");
  EXPECT_EQ(soft.Value(200, 100), 1.0f);
  EXPECT_EQ(soft.Value(220, 100), 0.5f);
  EXPECT_GT(soft.Value(210, 100), soft.Value(230, 100));

  // Rotated by 90 degrees the long half-axis runs along y.
  TMaskComponent r = MakeRadialComponent(0.5, 0.5, 0.2, 0.05, TMaskOp::moAdd);
  // The half-axes are 80 and 20 pixels. After the turn, 70 pixels along y lies inside the long
  // one, while 30 pixels along x is beyond the short one.
  r.Angle = 90;
  r.Feather = 0;
  const TMaskEvaluator turned(One(r), 400, 200, "");
  EXPECT_EQ(turned.Value(200, 100 + 70), 1.0f);
  EXPECT_EQ(turned.Value(200 + 30, 100), 0.0f);
}

TEST(MaskEvaluator, LuminosityRange) {
  const TMaskEvaluator all(One(MakeLuminosityComponent(0, 1, 0.4, TMaskOp::moAdd)), 10, 10, "");
  // A luminance above 1 still counts as inside when the range reaches 1, so highlights beyond
  // white are not lost from the mask.
  for (float lum : {0.0f, 0.3f, 1.0f, 1.4f}) EXPECT_EQ(all.ValueLum(1, 1, lum), 1.0f) << lum;
  EXPECT_TRUE(all.NeedsLum());
  EXPECT_FALSE(all.NeedsColor());

  // A range of a single value with no smoothness keeps a fall of 0.02 on either side: 0.49 is
  // halfway down and 0.48 is already 0.
  const TMaskEvaluator narrow(One(MakeLuminosityComponent(0.5, 0.5, 0, TMaskOp::moAdd)), 10, 10, "");
  struct TCase {
    float lum, expected;
  } cases[] = {{0.5f, 1}, {0.48f, 0}, {0.52f, 0}, {0.4f, 0}, {0.49f, 0.5f}, {0.51f, 0.5f}};
  for (const TCase& t : cases) EXPECT_NEAR(narrow.ValueLum(1, 1, t.lum), t.expected, 1e-5) << t.lum;
  // Value() passes a luminance of 0.5.
  EXPECT_EQ(narrow.Value(1, 1), 1.0f);
}

TEST(MaskEvaluator, ColourRange) {
  const TMaskEvaluator e(One(MakeColorComponent(350, 20, 0.2, 0.5, TMaskOp::moAdd)), 10, 10, "");
  EXPECT_TRUE(e.NeedsColor());
  EXPECT_FALSE(e.NeedsLum());
  // The band reaches 20 degrees to either side of 350, from 330 across 0 to 10, and then falls
  // over 20 * 0.5 + 4 = 14 degrees.
  const double fall = 20 * 0.5 + 4;
  EXPECT_EQ(e.Parts()[0].ColFall, fall);
  // Hue distance is measured around the circle: 17 is 27 degrees from 350, so 7 past the edge and
  // halfway through the fall of 14. Saturation rises from 0 at the minimum of 0.2 to 1 at 0.3.
  struct TCase {
    float hue, sat, expected;
  } cases[] = {
      {5, 0.5f, 1},            // across 0 degrees
      {350, 0.5f, 1},          //
      {330, 0.5f, 1},          // the band's edge
      {10, 0.5f, 1},           //
      {17, 0.5f, 0.5f},        // halfway through the fall
      {350 - 27, 0.5f, 0.5f},  //
      {24, 0.5f, 0},           // past the fall
      {180, 0.5f, 0},          //
      {0, 0.2f, 0},            // at the minimum saturation
      {0, 0.1f, 0},            // below it
      {0, 0.25f, 0.5f},        // halfway up the rise
      {0, 0.3f, 1},            //
  };
  for (const TCase& t : cases)
    EXPECT_NEAR(e.ValuePixel(1, 1, 0.5f, t.hue, t.sat), t.expected, 1e-5) << t.hue << " " << t.sat;
  // Without a minimum saturation grey pixels count too.
  const TMaskEvaluator any(One(MakeColorComponent(0, 20, 0, 0.5, TMaskOp::moAdd)), 10, 10, "");
  EXPECT_EQ(any.ValuePixel(1, 1, 0.5f, 0, 0), 1.0f);
}

TEST(MaskEvaluator, SubjectMapEdgesAndCentres) {
  // 4 x 2 map on an 8 x 4 image: two image pixels per map pixel.
  const std::vector<std::uint8_t> cov = {0, 51, 102, 255, 255, 255, 0, 0};
  const TMaskEvaluator e(One(MakeSubjectComponent(4, 2, cov, TMaskOp::moAdd)), 8, 4, "");
  ASSERT_EQ(e.Parts()[0].MapW, 4);
  // The scale converts image pixels to map pixels: 4 / 8 = 0.5.
  EXPECT_EQ(e.Parts()[0].MapSX, 0.5);
  // Map centres fall on image positions 1, 3, 5 and 7, and values between them are interpolated: x
  // = 2 lies midway between 0 and 0.2. Outside the image the edge value holds for half a map
  // pixel, here one image pixel, so 8 still reads it and 9.1 gives 0.
  struct TCase {
    float x, y, expected;
  } cases[] = {
      {1, 1, 0.0f},     {3, 1, 0.2f},    {5, 1, 0.4f},    {7, 1, 1.0f},   // map centres, top row
      {1, 3, 1.0f},     {7, 3, 0.0f},                                     // bottom row
      {2, 1, 0.1f},                                                       // between two centres
      {8, 1, 1.0f},     {7.9f, 0, 1.0f},                                  // within half a map pixel: edge value
      {-0.9f, 3, 1.0f}, {3, 4.9f, 1.0f},
      {9.1f, 1, 0.0f},  {-1.1f, 1, 0.0f}, {3, -1.1f, 0.0f}, {3, 5.1f, 0.0f},  // farther out
  };
  for (const TCase& t : cases) EXPECT_NEAR(e.Value(t.x, t.y), t.expected, 1e-6) << t.x << "," << t.y;
}

TEST(MaskEvaluator, CombiningInvertDensity) {
  const TMaskComponent half = MakeLinearComponent(0.5, 0.3, 0.5, 0.7, TMaskOp::moAdd);  // 0.5 at y = 50
  TMask m = One(half);
  // The second part is 1 everywhere, so each op shows plainly against the first part's 0.5: adding
  // gives 1, subtracting gives 0 and intersecting leaves 0.5.
  m.Components.push_back(Everything(TMaskOp::moAdd));
  EXPECT_EQ(TMaskEvaluator(m, 100, 100, "").Value(50, 50), 1.0f);
  m.Components[1].Op = TMaskOp::moSubtract;
  EXPECT_EQ(TMaskEvaluator(m, 100, 100, "").Value(50, 50), 0.0f);
  m.Components[1].Op = TMaskOp::moIntersect;
  EXPECT_EQ(TMaskEvaluator(m, 100, 100, "").Value(50, 50), 0.5f);
  // Inversion comes before the density. At y = 50 the result is (1 - 0.5) * 0.5 = 0.25, and at y =
  // 20 the full coverage inverts to 0.
  m.Invert = true;
  m.Density = 0.5;
  EXPECT_EQ(TMaskEvaluator(m, 100, 100, "").Value(50, 20), 0.0f);
  EXPECT_EQ(TMaskEvaluator(m, 100, 100, "").Value(50, 50), 0.25f);
  // The first component's op is ignored.
  TMask sub = One(Everything(TMaskOp::moSubtract));
  EXPECT_EQ(TMaskEvaluator(sub, 10, 10, "").Value(1, 1), 1.0f);

  TMask none;
  none.Id = 1;
  none.Density = 0.7;
  EXPECT_EQ(TMaskEvaluator(none, 10, 10, "").Value(1, 1), 0.0f);
  // No components means a coverage of 0, which inverts to 1 and is then scaled by the density.
  none.Invert = true;
  EXPECT_EQ(TMaskEvaluator(none, 10, 10, "").Value(1, 1), 0.7f);
  // A density above 1 is limited, so the coverage does not exceed 1.
  none.Density = 3;
  EXPECT_EQ(TMaskEvaluator(none, 10, 10, "").Value(1, 1), 1.0f);
}

TEST(MaskEvaluator, SubjectThatDoesNotDecodeAddsNothingButKeepsItsOp) {
  TMaskComponent broken = MakeSubjectComponent(2, 2, std::vector<std::uint8_t>{255, 255, 255, 255}, TMaskOp::moAdd);
  broken.Data = "not a map";
  TMask m = One(Everything(TMaskOp::moAdd));
  m.Components.push_back(broken);
  const TMaskEvaluator added(m, 10, 10, "");
  // The unreadable part stays in the list as a linear part that gives 0. It is not dropped: adding
  // it changes nothing, but intersecting with it empties the whole mask, as the second half
  // checks.
  EXPECT_EQ(added.Parts()[1].Kind, TMaskKind::mkLinear);
  EXPECT_EQ(added.Value(5, 5), 1.0f);
  m.Components[1].Op = TMaskOp::moIntersect;
  const TMaskEvaluator intersected(m, 10, 10, "");
  EXPECT_EQ(intersected.Parts()[1].Op, TMaskOp::moIntersect);
  EXPECT_EQ(intersected.Value(5, 5), 0.0f);
}

TEST(MaskEvaluator, BrushPartsReadTheirMapThroughTheCache) {
  // The cache is shared by the whole process, so the count below is meaningful only after entries
  // from other tests are gone.
  ClearBrushCache();
  TBrushStroke s = MakeBrushStroke(TBrushShape::bsCircle, 0.1, 0.5, false, 0.25, 0.5);
  // Points are a flat list of x, y pairs. This adds a second point, making a horizontal stroke
  // from x = 0.25 to 0.75 at half the height.
  s.Points.insert(s.Points.end(), {0.75, 0.5});
  TMask m = MakeMask(3, MakeBrushComponent(s, TMaskOp::moAdd));
  const TMaskEvaluator cached(m, 3000, 2000, "m3");
  const TMaskEvaluator plain(m, 3000, 2000, "");
  // Only one entry is left after two evaluators, yet both must hold the same map data.
  EXPECT_EQ(BrushCacheCount(), 1u);
  const TBrushMap expect = BrushMapFor(m.Components[0].Strokes, 3000, 2000, "");
  const auto& p = cached.Parts()[0];
  // The map is smaller than the photo: 3000 pixels shrink to 1280, and 2000 * 1280 / 3000 = 853.3
  // is rounded up to 854.
  EXPECT_EQ(p.MapW, 1280);
  EXPECT_EQ(p.MapH, 854);
  EXPECT_EQ(p.MapSX, 1280.0 / 3000);
  EXPECT_EQ(p.Map, expect.Data);
  EXPECT_EQ(plain.Parts()[0].Map, expect.Data);
  EXPECT_EQ(cached.Value(1500, 1000), 1.0f);
  EXPECT_EQ(cached.Value(1500, 100), 0.0f);
}

TEST(MaskEvaluator, SpanEqualsPixelByPixel) {
  // Every kind and op, inverted with a density, over positions inside and around the photo.
  TMask m = One(MakeRadialComponent(0.4, 0.5, 0.3, 0.2, TMaskOp::moAdd));
  m.Components[0].Angle = 30;
  m.Components.push_back(MakeLinearComponent(0.1, 0.1, 0.9, 0.8, TMaskOp::moIntersect));
  m.Components.push_back(MakeLuminosityComponent(0.2, 0.6, 0.3, TMaskOp::moAdd));
  m.Components.push_back(MakeColorComponent(120, 30, 0.1, 0.4, TMaskOp::moSubtract));
  std::vector<std::uint8_t> cov(16 * 9);
  // The products wrap around at 256, which scatters the 144 coverage bytes over the whole range.
  for (std::size_t i = 0; i < cov.size(); ++i) cov[i] = static_cast<std::uint8_t>(i * 37);
  m.Components.push_back(MakeSubjectComponent(16, 9, cov, TMaskOp::moAdd));
  TBrushStroke s = MakeBrushStroke(TBrushShape::bsSquare, 0.05, 0.5, false, 0.2, 0.2);
  s.Points.insert(s.Points.end(), {0.8, 0.7});
  m.Components.push_back(MakeBrushComponent(s, TMaskOp::moSubtract));
  m.Invert = true;
  m.Density = 0.9;
  const TMaskEvaluator e(m, 640, 360, "");

  // A count that leaves a tail at every level, and positions that are not finite among the first.
  const int n = 1003;
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(7);
  // Positions reach 20 pixels beyond the photo on every side, and luminance and saturation go past
  // 1, so the spans also meet values outside the usual range.
  std::uniform_real_distribution<float> ux(-20, 660), uy(-20, 380), u01(0, 1.2f), uh(0, 360);
  std::vector<float> X(n), Y(n), L(n), H(n), S(n), out(n), bare(n);
  for (int i = 0; i < n; ++i) {
    X[i] = ux(rng);
    Y[i] = uy(rng);
    L[i] = u01(rng);
    H[i] = uh(rng);
    S[i] = u01(rng);
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  X[0] = nan;
  Y[1] = nan;
  X[2] = inf;
  Y[3] = -inf;
  X[4] = -inf;
  Y[5] = inf;
  // The spans run at every target the processor has: each gives the pixel's values.
  ForEachCpuTarget([&](const char* target) {
    e.ValueSpan(X.data(), Y.data(), L.data(), H.data(), S.data(), out.data(), n);
    e.ValueSpan(X.data(), Y.data(), nullptr, nullptr, nullptr, bare.data(), n);
    int between = 0;
    for (int i = 0; i < n; ++i) {
      // NaN never equals NaN, so this also demands an ordinary number for the positions that are
      // not finite. A failed ASSERT leaves only this lambda, and the other targets may still run.
      ASSERT_EQ(out[i], e.ValuePixel(X[i], Y[i], L[i], H[i], S[i])) << i << " at " << target;
      ASSERT_EQ(bare[i], e.Value(X[i], Y[i])) << i << " at " << target;
      between += out[i] > 0 && out[i] < 0.9f;
    }
    // The density caps the result at 0.9, so the count covers partial coverage only. Without this
    // check the comparison could pass on a mask that is merely 0 or full everywhere.
    EXPECT_GT(between, n / 10);
  });
}

TEST(MaskEvaluator, GpuDescriptionRecords) {
  TMask m = One(MakeLinearComponent(0.5, 0.5, 0.5, 0.5, TMaskOp::moAdd));  // degenerate: 0 everywhere
  m.Components.push_back(MakeRadialComponent(0.5, 0.25, 0.1, 0.2, TMaskOp::moSubtract));
  m.Components.push_back(MakeSubjectComponent(2, 1, std::vector<std::uint8_t>{0, 255}, TMaskOp::moIntersect));
  m.Components.push_back(MakeLuminosityComponent(0.1, 0.8, 0.5, TMaskOp::moAdd));
  m.Components.push_back(MakeColorComponent(40, 10, 0.2, 0.5, TMaskOp::moAdd));
  m.Components.push_back(MakeSubjectComponent(1, 3, std::vector<std::uint8_t>{51, 51, 51}, TMaskOp::moAdd));
  m.Invert = true;
  m.Density = 0.25;
  const TMaskEvaluator e(m, 200, 100, "");

  TGpuLookDesc d;
  ClearGpuLookDesc(d);
  // Two components and five map values are already present, so the new records must start at
  // component 2 and map offset 5 rather than at 0.
  d.Comps.resize(2);
  d.MapData.assign(5, 9.0f);
  d.NeedsLum = false;
  ASSERT_TRUE(e.GpuDescribe(d, 4, true));
  EXPECT_EQ(d.Why, TGpuReason::grNone);
  ASSERT_EQ(d.Masks.size(), 1u);
  const TGpuMaskCfg& mc = d.Masks[0];
  EXPECT_EQ(mc.CompFirst, 2);
  EXPECT_EQ(mc.CompCount, 6);
  EXPECT_EQ(mc.LookIndex, 4);
  // The mask is both shown and inverted, and the two flags together make 3.
  EXPECT_EQ(mc.Flags, 3);
  EXPECT_EQ(mc.Density, 0.25f);
  EXPECT_EQ(mc.Pad1 + mc.Pad2 + mc.Pad3, 0.0f);
  ASSERT_EQ(d.Comps.size(), 8u);
  const auto& parts = e.Parts();
  // Lengths are worked out for 200 x 100 pixels. The radial part has its centre at 100, 25, an
  // unturned axis as 1, 0, and inverse half-axes of 1/20 and 1/40. A subject part has its map
  // scale, 2 / 200 and 1 / 100 for the first, then its size and the offset of its data. The second
  // map starts at 7, after the five old values and the two of the first.
  struct TExpect {
    int kind, op;
    std::vector<double> p;
  } expect[] = {
      {0, 0, {100, 50, 0, 0, 0}},
      {1, 1, {100, 25, 1, 0, 1 / 20.0, 1 / 40.0, 0.5}},
      {3, 2, {0.01, 0.01, 2, 1, 5}},
      {2, 0, {0.1, 0.8, 0.17}},
      {4, 0, {40, 10, 9, 0.2}},
      {3, 0, {0.005, 0.03, 1, 3, 7}},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const TGpuCompCfg& c = d.Comps[2 + i];
    EXPECT_EQ(c.Kind, expect[i].kind);
    EXPECT_EQ(c.Op, expect[i].op);
    EXPECT_EQ(c.Pad1 + c.Pad2, 0);
    // All 12 parameters are compared, so those a kind does not use must be written as 0.
    for (std::size_t k = 0; k < 12; ++k) {
      const float want = k < expect[i].p.size() ? static_cast<float>(expect[i].p[k]) : 0.0f;
      EXPECT_NEAR(c.P[k], want, 1e-6) << k;
    }
  }
  EXPECT_EQ(d.Comps[2 + 1].P[6], static_cast<float>(parts[1].Inner));
  // The five old values stay in front, followed by both maps in component order, with 51 read as
  // 0.2.
  EXPECT_EQ(d.MapData, (std::vector<float>{9, 9, 9, 9, 9, 0, 1, 0.2f, 0.2f, 0.2f}));
  EXPECT_TRUE(d.NeedsLum);
  EXPECT_TRUE(d.NeedsColor);

  // A mask without luminosity or colour parts never clears the flags.
  const TMaskEvaluator plain(One(MakeLinearComponent(0, 0, 1, 1, TMaskOp::moAdd)), 200, 100, "");
  // The second mask goes into the same description, so its first component is number 8, after the
  // two old ones and the six of the first mask.
  ASSERT_TRUE(plain.GpuDescribe(d, -1, false));
  EXPECT_TRUE(d.NeedsLum);
  EXPECT_EQ(d.Masks[1].Flags, 0);
  EXPECT_EQ(d.Masks[1].LookIndex, -1);
  EXPECT_EQ(d.Masks[1].CompFirst, 8);
}

TEST(MaskEvaluator, GpuDescriptionBounds) {
  const TMaskEvaluator small(One(MakeSubjectComponent(2, 2, std::vector<std::uint8_t>{1, 2, 3, 4}, TMaskOp::moAdd)),
                             10, 10, "");
  TGpuLookDesc d;
  ClearGpuLookDesc(d);
  // Each call adds one mask, one component and four map values, which gives 32, 32 and 128 at the
  // limit.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(small.GpuDescribe(d, -1, false)) << i;
  EXPECT_FALSE(small.GpuDescribe(d, -1, false)) << "a 33rd mask";
  EXPECT_EQ(d.Why, TGpuReason::grTooMuch);
  // The refused mask must leave no records behind, so all three sizes stay as they were.
  EXPECT_EQ(d.Masks.size(), 32u);
  EXPECT_EQ(d.Comps.size(), 32u);
  EXPECT_EQ(d.MapData.size(), 128u);

  ClearGpuLookDesc(d);
  // Exactly four values of room are left, just what the 2 x 2 map needs: the bound itself is still
  // allowed.
  d.MapData.resize(kMaxGpuMapValues - 4);
  ASSERT_TRUE(small.GpuDescribe(d, -1, false)) << "exactly at the bound";
  EXPECT_EQ(d.Comps[0].P[4], static_cast<float>(kMaxGpuMapValues - 4));
  // The data was full, so removing one value leaves room for one while four are needed. The
  // unchanged sizes below show that nothing is written in part.
  d.MapData.pop_back();
  EXPECT_FALSE(small.GpuDescribe(d, -1, false));
  EXPECT_EQ(d.Why, TGpuReason::grTooMuch);
  EXPECT_EQ(d.Masks.size(), 1u);
  EXPECT_EQ(d.MapData.size(), kMaxGpuMapValues - 1);
}

}  // namespace
}  // namespace orvid
