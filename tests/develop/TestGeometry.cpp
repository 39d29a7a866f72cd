/*
 * Checks the geometry of the develop pipeline: reading and writing its settings, the mapping
 * between source and output pixels, and the crop tools built on it. The forward order that the
 * tests pin down is quarter turn, mirrors, straightening and perspective, then the crop; the way
 * back from output to source undoes these and applies the lens last. CreateGeometry returns null
 * when there is nothing to do, so callers have to test its result. The same mapping exists by
 * point, by row and as a GPU record, and the tests hold the three together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/UEditState.h"
#include "develop/UGeometry.h"
#include "develop/USpots.h"

namespace orvid {
namespace {

// Applies the changes to the empty state, so keys that a test does not name are absent and read as
// their defaults.
IEditState StateOf(const std::vector<TEditChange>& changes) { return EmptyEditState()->Apply(changes); }

// A lens with distortion, a red colour-shift table and an off-centre axis. Blue shift and
// vignetting are left unset so that the tests also meet missing tables. The size given here has to
// match the source of the geometry that uses it.
ILensCorrection SomeLens(int w, int h) {
  TLensModel m;
  m.Dist = SampleLensTable([](double r) { return 1.0 - 0.05 * r * r; });
  m.TcaR = SampleLensTable([](double) { return 1.001; });
  m.CenterX = 0.03;
  m.CenterY = -0.02;
  return CreateLensCorrection(m, w, h);
}

TEST(Geometry, ReadingClampsAndRangeChecks) {
  // Turns are rounded and then wrapped into 0 .. 3, so -1 gives 3 and -7 gives 1, whereas aspect
  // and angles are clamped: aspect 9 becomes 5 and angle 60 becomes 45. A turn of 1e300 or one
  // stored as text reads as 0, and 4294967297 reads as 1, the remainder that clamping to 32 bits
  // would lose.
  struct TCase {
    std::vector<TEditChange> changes;
    // Disabling "perspective" clears both perspective values but leaves the straightening angle
    // alone.
    std::vector<std::string> disabled;
    int rot90;
    int aspect;
    double angle, perspV, perspH;
    bool flipH;
  } cases[] = {
      {{}, {}, 0, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.rot90", -1)}, {}, 3, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.rot90", 5)}, {}, 1, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.rot90", 2.5)}, {}, 2, 0, 0, 0, 0, false},  // halves to even
      {{TEditChange::Number("g.rot90", 1.6)}, {}, 2, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.rot90", -7)}, {}, 1, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.rot90", 1e300)}, {}, 0, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.rot90", 4294967297.0)}, {}, 1, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.rot90", -2)}, {}, 2, 0, 0, 0, 0, false},
      {{TEditChange::Text("g.rot90", "1")}, {}, 0, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.cropAspect", 9)}, {}, 0, 5, 0, 0, 0, false},
      {{TEditChange::Number("g.cropAspect", -3)}, {}, 0, 0, 0, 0, 0, false},
      {{TEditChange::Number("g.cropAspect", 2.6)}, {}, 0, 3, 0, 0, 0, false},
      {{TEditChange::Number("g.cropAspect", 1e200)}, {}, 0, 5, 0, 0, 0, false},
      {{TEditChange::Number("g.angle", 60), TEditChange::Number("g.perspV", -150), TEditChange::Number("g.perspH", 30)},
       {},
       0,
       0,
       45,
       -100,
       30,
       false},
      {{TEditChange::Number("g.angle", -3), TEditChange::Number("g.perspV", 20), TEditChange::Number("g.perspH", 30)},
       {"lens", "perspective"},
       0,
       0,
       -3,
       0,
       0,
       false},
      {{TEditChange::Number("g.flipH", 0.25)}, {}, 0, 0, 0, 0, 0, true},
  };
  for (const TCase& c : cases) {
    const TGeometrySettings s = ReadGeometrySettings(StateOf(c.changes), c.disabled);
    // Names only the first changed key, which is enough here since the cases with several keys
    // start with the angle.
    const std::string what = c.changes.empty() ? "empty" : c.changes.front().Key;
    EXPECT_EQ(s.Rot90, c.rot90) << what;
    EXPECT_EQ(s.Aspect, c.aspect) << what;
    EXPECT_EQ(s.Angle, c.angle) << what;
    EXPECT_EQ(s.PerspV, c.perspV) << what;
    EXPECT_EQ(s.PerspH, c.perspH) << what;
    EXPECT_EQ(s.FlipH, c.flipH) << what;
    EXPECT_FALSE(s.FlipV) << what;
    EXPECT_FALSE(s.HasCrop) << what;
  }

  const TGeometrySettings none = ReadGeometrySettings(nullptr);
  EXPECT_EQ(none.Rot90, 0);
  EXPECT_FALSE(none.HasCrop);
  EXPECT_FALSE(none.Lens);
}

TEST(Geometry, ReadingTheCrop) {
  // One key makes a crop; the missing ones read as the full frame; values are not clamped here.
  TGeometrySettings s = ReadGeometrySettings(StateOf({TEditChange::Number("g.cropT", 0.2)}));
  EXPECT_TRUE(s.HasCrop);
  EXPECT_EQ(s.Crop.L, 0);
  EXPECT_EQ(s.Crop.T, 0.2);
  EXPECT_EQ(s.Crop.R, 1);
  EXPECT_EQ(s.Crop.B, 1);
  // Values beyond the frame pass through as stored; CanvasCropRect does the clamping, as its own
  // test shows.
  s = ReadGeometrySettings(StateOf({TEditChange::Number("g.cropR", 1.5), TEditChange::Number("g.cropL", -0.5)}));
  EXPECT_EQ(s.Crop.L, -0.5);
  EXPECT_EQ(s.Crop.R, 1.5);
  EXPECT_EQ(s.Crop.B, 1);
}

TEST(Geometry, ChangesWriteOnlyWhatDiffersFromDefaults) {
  TGeometrySettings s;
  s.Rot90 = 3;
  s.FlipV = true;
  s.Angle = -2.5;
  s.PerspH = 40;
  s.Aspect = 3;
  s.HasCrop = true;
  s.Crop = {0.1, 0, 0.9, 1};
  const std::vector<TEditChange> changes = GeometryChanges(s);
  // The list has these eleven keys whatever the settings are: values at their default come as
  // removals instead of being left out, so that applying it also clears what an earlier edit
  // stored. Here flipH, cropT = 0 and cropB = 1 are such removals.
  const std::vector<std::string> order = {"g.rot90", "g.flipH", "g.flipV", "g.angle", "g.perspV", "g.perspH",
                                          "g.cropAspect", "g.cropL", "g.cropT", "g.cropR", "g.cropB"};
  ASSERT_EQ(changes.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(changes[i].Key, order[i]);
  EXPECT_TRUE(changes[1].Remove);
  EXPECT_FALSE(changes[2].Remove);
  EXPECT_EQ(changes[2].Value.Num, 1);
  EXPECT_TRUE(changes[8].Remove);
  EXPECT_TRUE(changes[10].Remove);

  // Reading the written changes back must restore the settings; the removed keys return as
  // defaults.
  const TGeometrySettings back = ReadGeometrySettings(StateOf(changes));
  EXPECT_EQ(back.Rot90, 3);
  EXPECT_TRUE(back.FlipV);
  EXPECT_EQ(back.Angle, -2.5);
  EXPECT_EQ(back.PerspH, 40);
  EXPECT_EQ(back.Aspect, 3);
  EXPECT_TRUE(back.HasCrop);
  EXPECT_EQ(back.Crop.L, 0.1);
  EXPECT_EQ(back.Crop.R, 0.9);
  EXPECT_EQ(back.Crop.B, 1);

  // A full-frame crop (or none) is four deletes: a stored crop disappears.
  const IEditState cropped = StateOf(changes);
  TGeometrySettings full = back;
  // Edges within about a millionth of the frame count as the full frame, so tiny leftovers of a
  // drag do not store a crop.
  full.Crop = {1e-7, 0, 0.9999995, 1};
  const IEditState cleared = cropped->Apply(GeometryChanges(full));
  for (const char* key : {"g.cropL", "g.cropT", "g.cropR", "g.cropB"}) EXPECT_FALSE(cleared->Has(key)) << key;
  EXPECT_FALSE(ReadGeometrySettings(cleared).HasCrop);
  TGeometrySettings noCrop = back;
  noCrop.HasCrop = false;
  EXPECT_FALSE(cropped->Apply(GeometryChanges(noCrop))->Has("g.cropL"));
  // Default settings applied to an empty state leave it empty, so merely writing them does not
  // mark a photo as edited.
  EXPECT_TRUE(EmptyEditState()->Apply(GeometryChanges(TGeometrySettings{}))->IsEmpty());
}

TEST(Geometry, IdentityAndWholeCanvas) {
  TGeometrySettings s;
  // Default settings change nothing, and the null result lets a caller skip the mapping.
  EXPECT_FALSE(CreateGeometry(600, 400, s, false));
  // The aspect only guides crop tools and moves no pixel, so by itself it still gives no geometry.
  s.Aspect = 2;
  EXPECT_FALSE(CreateGeometry(600, 400, s, false));
  // Four quarter turns are a full turn, even though the stored number is not 0.
  s.Rot90 = 4;
  EXPECT_TRUE(GeometryIsIdentity(s));

  s.Lens = SomeLens(600, 400);
  const IGeometry g = CreateGeometry(600, 400, s, false);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->OutputWidth(), 600);
  EXPECT_EQ(g->OutputHeight(), 400);
  EXPECT_EQ(g->CropPx().L, 0);
  EXPECT_EQ(g->CropPx().B, 400);
  EXPECT_EQ(g->Lens(), s.Lens);
  EXPECT_FALSE(g->Spots());
  // With a lens alone the output maps straight through the lens.
  double sx, sy, rx, ry;
  g->OutputToSource(123.5, 77.5, sx, sy);
  s.Lens->CorrectedToRaw(123.5, 77.5, rx, ry);
  EXPECT_NEAR(sx, rx, 1e-9);
  EXPECT_NEAR(sy, ry, 1e-9);

  // A source without pixels gives no geometry rather than divisions by zero.
  TGeometrySettings turned;
  turned.Rot90 = 1;
  EXPECT_FALSE(CreateGeometry(0, 400, turned, false));
  EXPECT_FALSE(CreateGeometry(600, -1, turned, false));
}

TEST(Geometry, QuarterTurnsMoveCorners) {
  // Where the source corner (0, 0) lands on the canvas for each turn and mirror.
  struct TCase {
    // Mirrors act after the turn. With one right turn the source corner lands at (4000, 0), and
    // the horizontal mirror then takes it to (0, 0); mirroring first would have put it at (4000,
    // 6000). A turn of -1 behaves like 3.
    int rot90;
    bool flipH, flipV;
    int ow, oh;
    double x, y;
  } cases[] = {
      {1, false, false, 4000, 6000, 4000, 0}, {2, false, false, 6000, 4000, 6000, 4000},
      {3, false, false, 4000, 6000, 0, 6000}, {0, true, false, 6000, 4000, 6000, 0},
      {0, false, true, 6000, 4000, 0, 4000},  {1, true, false, 4000, 6000, 0, 0},
      {-1, false, false, 4000, 6000, 0, 6000},
  };
  for (const TCase& c : cases) {
    TGeometrySettings s;
    s.Rot90 = c.rot90;
    s.FlipH = c.flipH;
    s.FlipV = c.flipV;
    const IGeometry g = CreateGeometry(6000, 4000, s, false);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->SourceWidth(), 6000);
    EXPECT_EQ(g->CanvasWidth(), c.ow) << c.rot90;
    EXPECT_EQ(g->CanvasHeight(), c.oh) << c.rot90;
    EXPECT_EQ(g->OutputWidth(), c.ow) << c.rot90;
    double x, y;
    g->SourceToOutput(0, 0, x, y);
    // Compared exactly: turns and mirrors of whole pixels need no rounding.
    EXPECT_EQ(x, c.x) << c.rot90 << c.flipH << c.flipV;
    EXPECT_EQ(y, c.y) << c.rot90 << c.flipH << c.flipV;
  }
}

TEST(Geometry, RoundTripsEveryTurnMirrorAngleAndPerspective) {
  const int sw = 600, sh = 400;
  struct TTilt {
    double angle, perspV, perspH;
  } tilts[] = {{0, 0, 0}, {7.5, 0, 0}, {-30, 0, 0}, {0, 40, -25}, {12, -100, 100}};
  // Two lens states, four turns, four mirror combinations and five tilts make 160 geometries,
  // since a wrong order or sign may show only in combination.
  for (bool lens : {false, true})
    for (int rot = 0; rot < 4; ++rot)
      for (int flips = 0; flips < 4; ++flips)
        for (const TTilt& t : tilts) {
          TGeometrySettings s;
          s.Rot90 = rot;
          // The two low bits of flips stand for the two mirrors, so 0 .. 3 covers none, either one
          // and both.
          s.FlipH = flips & 1;
          s.FlipV = flips & 2;
          s.Angle = t.angle;
          s.PerspV = t.perspV;
          s.PerspH = t.perspH;
          s.HasCrop = true;
          s.Crop = {0.1, 0.15, 0.8, 0.9};
          if (lens) s.Lens = SomeLens(sw, sh);
          const IGeometry g = CreateGeometry(sw, sh, s, false);
          ASSERT_TRUE(g);
          const std::string what = std::to_string(rot) + " " + std::to_string(flips) + " " + std::to_string(t.angle) +
                                   " " + std::to_string(t.perspV) + (lens ? " lens" : "");
          for (double fx : {0.0, 0.3, 0.71, 1.0})
            for (double fy : {0.0, 0.45, 1.0}) {
              const double x = fx * g->OutputWidth(), y = fy * g->OutputHeight();
              double sx, sy, bx, by;
              g->OutputToSource(x, y, sx, sy);
              g->SourceToOutput(sx, sy, bx, by);
              EXPECT_NEAR(bx, x, 1e-6) << what;
              EXPECT_NEAR(by, y, 1e-6) << what;
              // Source -> output -> source as well.
              const double px = fx * sw, py = fy * sh;
              // These points may lie outside the crop, and thus outside the output. The mapping
              // must still be reversible there, as it is not cut off at the output's edge.
              g->SourceToOutput(px, py, bx, by);
              g->OutputToSource(bx, by, sx, sy);
              EXPECT_NEAR(sx, px, 1e-6) << what;
              EXPECT_NEAR(sy, py, 1e-6) << what;
            }
        }
}

TEST(Geometry, RowMappingEqualsPointMapping) {
  TLensModel vigOnly;
  // A lens that only changes brightness: present in the settings, yet with no distortion table to
  // bend positions.
  vigOnly.Vig = SampleLensTable([](double r) { return 1.0 + r; });
  const ILensCorrection lenses[] = {nullptr, SomeLens(640, 480), CreateLensCorrection(vigOnly, 640, 480)};
  for (int rot : {0, 3})
    for (const ILensCorrection& lens : lenses) {
      TGeometrySettings s;
      s.Rot90 = rot;
      s.FlipH = rot != 0;
      s.Angle = 4;
      s.PerspV = 15;
      s.Lens = lens;
      const IGeometry g = CreateGeometry(640, 480, s, false);
      const int w = g->OutputWidth();
      ASSERT_GT(w, 256);  // more than one chunk of the lens's row loop
      std::vector<double> sx(w), sy(w);
      for (int y : {0, 17, g->OutputHeight() - 1}) {
        // Pixel centres sit at half coordinates, so the row starts at 0.5 and takes whole steps
        // from there.
        g->OutputRowToSource(0.5, y + 0.5, w, sx.data(), sy.data());
        for (int x = 0; x < w; ++x) {
          double px, py;
          g->OutputToSource(x + 0.5, y + 0.5, px, py);
          // Exact equality on purpose: a row and a single point must give the same source
          // position, or results would depend on which path a renderer takes.
          ASSERT_EQ(sx[x], px) << x << "," << y << " rot " << rot << (lens ? " lens" : "");
          ASSERT_EQ(sy[x], py) << x << "," << y << " rot " << rot << (lens ? " lens" : "");
        }
      }
    }
}

// Only a crop or spots leave the mapping a shift by the crop's corner; anything that turns, mirrors,
// tilts or bends it does not.
TEST(Geometry, OnlyShiftsWithoutTurnsTiltsOrLens) {
  // The settings change is a plain function pointer, which the lambdas convert to because they
  // capture nothing.
  struct TCase {
    const char* Name;
    void (*Set)(TGeometrySettings&);
    bool Shifts;
  };
  const TCase cases[] = {
      {"crop", [](TGeometrySettings&) {}, true},
      {"spots", [](TGeometrySettings& s) { s.Spots = {MakeSpot(0.5, 0.5, 0.6, 0.5, 0.02, 0.5, TSpotMode::smHeal)}; },
       true},
      {"angle", [](TGeometrySettings& s) { s.Angle = 0.5; }, false},
      {"quarter turn", [](TGeometrySettings& s) { s.Rot90 = 2; }, false},
      {"mirror", [](TGeometrySettings& s) { s.FlipH = true; }, false},
      {"upside down", [](TGeometrySettings& s) { s.FlipV = true; }, false},
      {"vertical perspective", [](TGeometrySettings& s) { s.PerspV = 10; }, false},
      {"horizontal perspective", [](TGeometrySettings& s) { s.PerspH = -10; }, false},
      {"lens", [](TGeometrySettings& s) { s.Lens = SomeLens(600, 400); }, false},
  };
  for (const TCase& c : cases) {
    TGeometrySettings s;
    s.HasCrop = true;
    s.Crop = {0.25, 0.2, 0.75, 0.9};
    // Applied on top of the crop, so a false result is caused by the one added setting and not by
    // the crop.
    c.Set(s);
    const IGeometry g = CreateGeometry(600, 400, s, false);
    ASSERT_TRUE(g) << c.Name;
    EXPECT_EQ(g->OnlyShifts(), c.Shifts) << c.Name;
    if (!c.Shifts) continue;
    for (const double x : {0.5, 77.25, 299.5})
      for (const double y : {0.5, 140.75}) {
        double sx, sy;
        g->OutputToSource(x, y, sx, sy);
        // The crop starts at 0.25 * 600 = 150 and 0.2 * 400 = 80, so output (0.5, 0.5) reads
        // source (150.5, 80.5).
        EXPECT_NEAR(sx, x + g->CropPx().L, 1e-9) << c.Name;
        EXPECT_NEAR(sy, y + g->CropPx().T, 1e-9) << c.Name;
      }
  }
}

TEST(Geometry, StraightenedPhotoIsCroppedInsideThePicture) {
  TGeometrySettings s;
  s.Angle = 10;
  const IGeometry g = CreateGeometry(6000, 4000, s, false);
  ASSERT_TRUE(g);
  const TRectD c = g->CropPx();
  // No crop was stored, yet the turned picture no longer covers the canvas corners, so the full
  // frame is shrunk around its centre with its 3:2 shape kept.
  EXPECT_LT(c.Width(), 6000);
  EXPECT_GT(c.Width(), 4000);
  EXPECT_NEAR((c.L + c.R) / 2, 3000, 1e-6);
  EXPECT_NEAR((c.T + c.B) / 2, 2000, 1e-6);
  EXPECT_NEAR(c.Width() / c.Height(), 1.5, 1e-9);
  const TOutline outline = ImageOutline(InitChain(6000, 4000, s));
  EXPECT_TRUE(RectInsideImage(outline, 6000, 4000, c));
  // Every output corner comes from inside the source.
  for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{1.0 * g->OutputWidth(), 1.0 * g->OutputHeight()}}) {
    double sx, sy;
    g->OutputToSource(x, y, sx, sy);
    EXPECT_GE(sx, -1e-3);
    EXPECT_LE(sx, 6000 + 1e-3);
    EXPECT_GE(sy, -1e-3);
    EXPECT_LE(sy, 4000 + 1e-3);
  }
  // While the crop is edited the whole canvas is shown.
  const IGeometry whole = CreateGeometry(6000, 4000, s, true);
  // The last argument set to true skips the crop, while the straightening still applies.
  EXPECT_EQ(whole->OutputWidth(), 6000);
  EXPECT_EQ(whole->OutputHeight(), 4000);
}

TEST(Geometry, CanvasCropRect) {
  TGeometrySettings s;
  s.HasCrop = true;
  // Crops are fractions of the canvas. One that is reversed or only a few pixels wide or high is
  // dropped for the whole canvas: 0.002 * 6000 is 12 px and 0.0035 * 4000 is 14 px.
  struct TCase {
    TRectD crop;
    TRectD expected;
  } cases[] = {
      {{0.25, 0.5, 0.75, 1.0}, {1500, 2000, 4500, 4000}},
      {{-0.5, -1, 2, 3}, {0, 0, 6000, 4000}},             // clamped to the frame
      {{0.5, 0.1, 0.502, 0.9}, {0, 0, 6000, 4000}},       // 12 px wide: the whole canvas
      {{0.1, 0.5, 0.9, 0.5035}, {0, 0, 6000, 4000}},      // 14 px high
      {{0.9, 0.1, 0.1, 0.9}, {0, 0, 6000, 4000}},         // reversed
  };
  for (const TCase& c : cases) {
    s.Crop = c.crop;
    const TRectD r = CanvasCropRect(6000, 4000, s);
    EXPECT_NEAR(r.L, c.expected.L, 1e-9) << c.crop.L;
    EXPECT_NEAR(r.T, c.expected.T, 1e-9) << c.crop.L;
    EXPECT_NEAR(r.R, c.expected.R, 1e-9) << c.crop.L;
    EXPECT_NEAR(r.B, c.expected.B, 1e-9) << c.crop.L;
  }
  // A tiny crop on a straightened photo becomes the whole canvas, then fitted into the picture.
  s.Angle = 5;
  s.Crop = {0.5, 0.5, 0.501, 0.501};
  const TRectD fitted = CanvasCropRect(6000, 4000, s);
  // The crop was 6 x 4 px. A width over 4000 shows that it was replaced by the canvas before the
  // fitting and not merely moved inside.
  EXPECT_GT(fitted.Width(), 4000);
  EXPECT_NEAR(fitted.Width() / fitted.Height(), 1.5, 1e-9);
  EXPECT_TRUE(RectInsideImage(ImageOutline(InitChain(6000, 4000, s)), 6000, 4000, fitted));
}

TEST(Geometry, OutlineAndFitting) {
  TGeometrySettings s;
  s.Angle = 20;
  const TOutline o = ImageOutline(InitChain(600, 400, s));
  EXPECT_TRUE(PointInOutline(o, 300, 200));
  EXPECT_FALSE(PointInOutline(o, 1, 1));  // a corner of the frame is cut off by the turn
  EXPECT_TRUE(PointInOutline(o, o[1].X, o[1].Y));  // on the outline counts as inside

  const TRectD inside{250, 150, 350, 250};
  // A rectangle that already fits must come back unchanged, hence the exact comparison.
  const TRectD same = FitRectInImage(o, 600, 400, inside);
  EXPECT_EQ(same.L, inside.L);
  EXPECT_EQ(same.B, inside.B);

  // Centre inside: kept, rectangle shrunk around it.
  const TRectD big = FitRectInImage(o, 600, 400, {200, 100, 500, 350});
  // The centre of the requested rectangle is (350, 225); shrinking around it keeps the user's
  // subject in the middle.
  EXPECT_NEAR((big.L + big.R) / 2, 350, 1e-9);
  EXPECT_NEAR((big.T + big.B) / 2, 225, 1e-9);
  EXPECT_TRUE(RectInsideImage(o, 600, 400, big));
  EXPECT_GT(big.Width(), 50);

  // Centre outside the picture: the canvas centre is used.
  const TRectD moved = FitRectInImage(o, 600, 400, {-20, -20, 20, 20});
  EXPECT_NEAR((moved.L + moved.R) / 2, 300, 1e-9);
  EXPECT_NEAR((moved.T + moved.B) / 2, 200, 1e-9);
  // The rectangle is 40 wide and fits at the canvas centre, so it is moved there without being
  // shrunk.
  EXPECT_NEAR(moved.Width(), 40, 1e-9);

  // Nothing fits a reversed rectangle: zero size at its centre.
  const TRectD none = FitRectInImage(o, 600, 400, {350, 250, 250, 150});
  // Exact zero size at ((350 + 250) / 2, (250 + 150) / 2) = (300, 200); a caller gets a valid
  // rectangle and no negative width.
  EXPECT_EQ(none.Width(), 0);
  EXPECT_EQ(none.L, 300);
  EXPECT_EQ(none.T, 200);
}

TEST(Geometry, ExtremePerspectiveStaysFinite) {
  // The denominator is kept away from 0, so even a far canvas point maps to a number.
  TGeometrySettings s;
  s.PerspV = 100;
  s.PerspH = 100;
  const TChain c = InitChain(600, 400, s);
  // Full horizontal perspective has the factor 0.35, so the first point has u = 1 / 0.35 and v =
  // 0, and the denominator 1 - 0.35 * u is zero there. The other two lie far outside the canvas.
  for (auto [x, y] : {std::pair{300 + 300 / 0.35, 200.0}, std::pair{1e6, 1e6}, std::pair{-1e6, 3.0}}) {
    double ox = x, oy = y;
    // Changes the point in place, so it works on copies and the message can still show the
    // original.
    ChainCanvasToOriented(c, ox, oy);
    EXPECT_TRUE(std::isfinite(ox)) << x;
    EXPECT_TRUE(std::isfinite(oy)) << y;
  }
  const IGeometry g = CreateGeometry(600, 400, s, false);
  EXPECT_GE(g->OutputWidth(), 1);
  EXPECT_TRUE(RectInsideImage(ImageOutline(c), 600, 400, g->CropPx()));
}

// The shader's mapping, written from the GPU record alone, in float.
void ShaderOutputToSource(const TGpuGeometryCfg& g, const std::vector<float>& luts, float x, float y, float& sx,
                          float& sy) {
  // Reads a 1025-entry table with 640 steps per unit of radius, so it reaches to 1.6 and r = 0.5
  // falls on entry 320. A negative offset means that there is no table and the factor is 1. The
  // end check comes before the interpolation, which reads entry i + 1.
  auto lookup = [&](int offset, float r) {
    if (offset < 0) return 1.0f;
    const float t = r * 640.0f;
    if (t <= 0) return luts[offset];
    const int i = static_cast<int>(t);
    if (i >= 1024) return luts[offset + 1024];
    return luts[offset + i] + (luts[offset + i + 1] - luts[offset + i]) * (t - i);
  };
  // Canvas position relative to the centre in half sizes, so the canvas edges lie at -1 and 1.
  const float u = (x + g.CropL - g.HW) / g.HW, v = (y + g.CropT - g.HH) / g.HH;
  float f = 1 - g.B * u - g.A * v;
  // Small values of either sign become +1e-6, which keeps the divisions below finite.
  if (std::fabs(f) < 1e-6f) f = 1e-6f;
  const float up = u / f * g.HW, vp = v / f * g.HH;
  float ox = up * g.Cos + vp * g.Sin + g.HW, oy = -up * g.Sin + vp * g.Cos + g.HH;
  // Mirrors are undone before the quarter turn, the reverse of the order in which they were
  // applied.
  if (g.FlipH) ox = g.OW - ox;
  if (g.FlipV) oy = g.OH - oy;
  float px = ox, py = oy;
  // The comma keeps both assignments under the if. They read ox and oy, which stay unchanged, so
  // px and py can be set in either order.
  if (g.Rot90 == 1) px = oy, py = g.SH - ox;
  if (g.Rot90 == 2) px = g.SW - ox, py = g.SH - oy;
  if (g.Rot90 == 3) px = g.SW - oy, py = ox;
  if (g.LensOn) {
    // The offset from the lens centre is divided by the zoom once, and this reduced offset is used
    // both for the radius and for the final position.
    const float dx = (px - g.LensCX) / g.LensZoom, dy = (py - g.LensCY) / g.LensZoom;
    const float k = lookup(g.LensDist, std::sqrt(dx * dx + dy * dy) / g.LensNorm);
    px = g.LensCX + dx * k;
    py = g.LensCY + dy * k;
  }
  sx = px;
  sy = py;
}

TEST(Geometry, GpuDescription) {
  TGeometrySettings s;
  s.Rot90 = 1;
  s.FlipV = true;
  s.Angle = -6;
  s.PerspH = 30;
  s.HasCrop = true;
  s.Crop = {0.2, 0.1, 0.9, 0.8};
  TGpuLookDesc desc;
  TGpuGeometryCfg cfg;
  CreateGeometry(600, 400, s, false)->GpuDescribe(desc, cfg);
  EXPECT_EQ(cfg.LensOn, 0);
  // -1 marks a missing table, because 0 is a valid offset.
  EXPECT_EQ(cfg.LensDist, -1);
  EXPECT_EQ(cfg.LensTcaR, -1);
  EXPECT_EQ(cfg.LensTcaB, -1);
  EXPECT_EQ(cfg.LensVig, -1);
  EXPECT_EQ(cfg.LensZoom, 0.0f);
  EXPECT_EQ(cfg.SpotCount, 0);
  EXPECT_TRUE(desc.Luts.empty());
  EXPECT_EQ(cfg.Rot90, 1);
  EXPECT_EQ(cfg.FlipH, 0);
  EXPECT_EQ(cfg.FlipV, 1);
  // The oriented size is that of the picture after the quarter turn, so width and height of the
  // 600 x 400 source are swapped.
  EXPECT_EQ(cfg.OW, 400.0f);
  EXPECT_EQ(cfg.OH, 600.0f);

  for (bool lens : {false, true}) {
    if (lens) s.Lens = SomeLens(600, 400);
    // The record is reused over both rounds, so GpuDescribe has to overwrite what the former round
    // left in it.
    const IGeometry g = CreateGeometry(600, 400, s, false);
    TGpuLookDesc d;
    d.Luts.assign(5, 0.0f);  // whatever the looks put there first
    g->GpuDescribe(d, cfg);
    EXPECT_EQ(cfg.OutW, g->OutputWidth());
    EXPECT_EQ(cfg.OutH, g->OutputHeight());
    EXPECT_EQ(cfg.CropL, static_cast<float>(g->CropPx().L));
    EXPECT_EQ(cfg.LensOn, lens ? 1 : 0);
    if (lens) {
      // Offsets count from the start of the shared list, so they begin after the 5 floats already
      // there. Distortion and red shift take 1025 floats each; the missing blue table takes no
      // room.
      EXPECT_EQ(cfg.LensDist, 5);
      EXPECT_EQ(cfg.LensTcaR, 5 + 1025);
      EXPECT_EQ(cfg.LensTcaB, -1);
      EXPECT_EQ(d.Luts.size(), 5u + 2 * 1025u);
      EXPECT_EQ(cfg.LensZoom, static_cast<float>(s.Lens->Zoom()));
    }
    for (double fx : {0.0, 0.5, 1.0})
      for (double fy : {0.0, 0.3, 1.0}) {
        const double x = fx * g->OutputWidth(), y = fy * g->OutputHeight();
        double sx, sy;
        float gx, gy;
        g->OutputToSource(x, y, sx, sy);
        ShaderOutputToSource(cfg, d.Luts, static_cast<float>(x), static_cast<float>(y), gx, gy);
        // The shader computes in float and the reference in double, so a fiftieth of a pixel is
        // allowed.
        EXPECT_NEAR(gx, sx, 0.02) << fx << "," << fy << (lens ? " lens" : "");
        EXPECT_NEAR(gy, sy, 0.02) << fx << "," << fy << (lens ? " lens" : "");
      }
  }
}

// A ratio follows the canvas's orientation: 3:2 becomes 2:3 on a tall one. Aspect 0 is the
// canvas's own shape, where a height of 0 counts as 1, and 5 or an index outside the list gives 0,
// meaning no fixed ratio.
TEST(CropTools, AspectRatios) {
  struct TCase {
    int aspect;
    double w, h, expected;
  } cases[] = {
      {3, 4000, 6000, 1 / 1.5}, {3, 6000, 4000, 1.5},  {0, 4000, 6000, 4000.0 / 6000}, {0, 600, 0, 600},
      {1, 4000, 6000, 1},       {2, 6000, 4000, 1.25}, {4, 6000, 4000, 16.0 / 9},     {4, 10, 20, 9.0 / 16},
      {5, 6000, 4000, 0},       {9, 6000, 4000, 0},    {-1, 6000, 4000, 0},
  };
  for (const TCase& c : cases) EXPECT_DOUBLE_EQ(AspectRatioOf(c.aspect, c.w, c.h), c.expected) << c.aspect;
  EXPECT_EQ(kCropAspects[kFreeAspect].CaptionKey, "develop.aspect.free");
}

// The source area a crop shows: the bounding box of its output corners mapped back.
TRectD SourceBox(int sw, int sh, const TGeometrySettings& s) {
  const IGeometry g = CreateGeometry(sw, sh, s, false);
  // Starts inside out, so the first corner replaces all four sides.
  TRectD box{1e300, 1e300, -1e300, -1e300};
  for (auto [fx, fy] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
    double x, y;
    g->OutputToSource(fx * g->OutputWidth(), fy * g->OutputHeight(), x, y);
    // The old sides are all read before the new box is assigned. As a bounding box it is the same
    // whatever way the picture is turned or mirrored, which the comparison of turned crops relies
    // on.
    box = {std::min(box.L, x), std::min(box.T, y), std::max(box.R, x), std::max(box.B, y)};
  }
  return box;
}

void ExpectSameRect(const TRectD& a, const TRectD& b, double tol, const std::string& what) {
  EXPECT_NEAR(a.L, b.L, tol) << what;
  EXPECT_NEAR(a.T, b.T, tol) << what;
  EXPECT_NEAR(a.R, b.R, tol) << what;
  EXPECT_NEAR(a.B, b.B, tol) << what;
}

TEST(CropTools, CropForAspect) {
  TGeometrySettings s;
  // The result is the largest shape of the ratio that fits the canvas, centred on the current crop
  // and pushed back inside. For the crop {0, 0, 0.2, 1} the centre is x = 600, so a 4000 px square
  // would start at -1400 and is moved to 0. For ratio 2 the size is 6000 x 3000 around y = 2000,
  // hence 500 to 3500.
  struct TCase {
    bool hasCrop;
    TRectD crop;
    double ratio;
    TRectD expected;
  } cases[] = {
      {false, {}, 1, {1000, 0, 5000, 4000}},
      {true, {0, 0, 0.2, 1}, 1, {0, 0, 4000, 4000}},           // centre too near the left side
      {true, {0.9, 0, 1, 1}, 1, {2000, 0, 6000, 4000}},        // and the right one
      {true, {0.2, 0.25, 0.6, 0.75}, 1.5, {0, 0, 6000, 4000}},
      {true, {0.2, 0.25, 0.6, 0.75}, 2, {0, 500, 6000, 3500}},
      {true, {0.2, 0.25, 0.6, 0.75}, 0, {1200, 1000, 3600, 3000}},  // no ratio: the current crop
  };
  for (const TCase& c : cases) {
    s.HasCrop = c.hasCrop;
    s.Crop = c.crop;
    ExpectSameRect(CropForAspect(6000, 4000, s, c.ratio), c.expected, 1e-9, std::to_string(c.ratio));
  }
  // On a straightened photo the shape keeps its ratio and lies inside the picture.
  s.HasCrop = false;
  s.Angle = 8;
  const TRectD r = CropForAspect(6000, 4000, s, 1);
  EXPECT_NEAR(r.Width(), r.Height(), 1e-9);
  EXPECT_TRUE(RectInsideImage(ImageOutline(InitChain(6000, 4000, s)), 6000, 4000, r));
  // Guards against a result that satisfies the checks above merely by being tiny.
  EXPECT_GT(r.Width(), 3000);
}

TEST(CropTools, DraggingHandles) {
  const TGeometrySettings s;
  const TRectD start{1000, 1000, 2500, 2000};  // 3:2 on a 6000 x 4000 canvas
  using enum TCropHandle;
  // With a ratio, a corner drag follows the side that asks for more: dx 100 and dy 10 ask for 1600
  // or 1010 * 1.5 = 1515 px of width, so 1600 wins. An edge drag spreads the other side evenly
  // about its middle. The short side stops at 16 px, which makes the smallest 3:2 crop 24 x 16,
  // and the sides opposite the handle stay where they were.
  struct TCase {
    const char* name;
    TCropHandle handle;
    double dx, dy, ratio;
    TRectD expected;
  } cases[] = {
      {"grow 3:2", chBottomRight, 100, 10, 1.5, {1000, 1000, 2600, 1000 + 1600 / 1.5}},
      {"grow 3:2 by height", chBottomRight, 10, 100, 1.5, {1000, 1000, 2650, 2100}},
      {"shrink 3:2", chBottomRight, -5000, -5000, 1.5, {1000, 1000, 1024, 1016}},
      {"shrink 3:2 top left", chTopLeft, 5000, 5000, 1.5, {2476, 1984, 2500, 2000}},
      {"shrink square", chTopRight, -5000, 5000, 1, {1000, 1984, 1016, 2000}},
      {"shrink free left", chLeft, 3000, 0, 0, {2484, 1000, 2500, 2000}},
      {"shrink free top", chTop, 0, 3000, 0, {1000, 1984, 2500, 2000}},
      {"shrink free corner", chBottomLeft, 2000, -2000, 0, {2484, 1000, 2500, 1016}},
      {"right 3:2", chRight, 150, 0, 1.5, {1000, 1500 - 1650 / 3.0, 2650, 1500 + 1650 / 3.0}},
      {"left 3:2 inward", chLeft, 3000, 0, 1.5, {2476, 1492, 2500, 1508}},
      {"bottom 3:2", chBottom, 0, 200, 1.5, {1750 - 900, 1000, 1750 + 900, 2200}},
      {"top 3:2 inward", chTop, 0, 3000, 1.5, {1738, 1984, 1762, 2000}},
      {"free move", chMove, 300, -200, 0, {1300, 800, 2800, 1800}},
      {"move keeps size with a ratio", chMove, 10, 10, 1.5, {1010, 1010, 2510, 2010}},
      {"none", chNone, 300, 300, 0, start},
      {"rotate", chRotate, 300, 300, 1.5, start},
  };
  for (const TCase& c : cases)
    ExpectSameRect(DragCropHandle(6000, 4000, s, start, c.handle, c.dx, c.dy, c.ratio), c.expected, 1e-9, c.name);
}

TEST(CropTools, DragsStopAtThePicture) {
  const TRectD start{1000, 1000, 2500, 2000};
  TGeometrySettings s;
  // A move against the left edge stops there instead of being refused.
  TRectD r = DragCropHandle(6000, 4000, s, start, TCropHandle::chMove, -3000, 50, 0);
  EXPECT_NEAR(r.L, 0, 1e-6);
  EXPECT_NEAR(r.Width(), 1500, 1e-9);
  // Only 1000 of the 3000 px to the left are available, a third of the way, so the vertical part
  // of the drag is cut to a third as well.
  EXPECT_NEAR(r.T, 1000 + 50 / 3.0, 1e-6);  // on the straight way there
  // A ratio drag past the bottom edge stops on it with the ratio kept.
  r = DragCropHandle(6000, 4000, s, start, TCropHandle::chBottomRight, 5000, 5000, 1.5);
  // From y = 1000 to the bottom there are 3000 px, which need 4500 px of width and end at x =
  // 5500, so the bottom edge is met before the right one.
  EXPECT_NEAR(r.B, 4000, 1e-6);
  EXPECT_NEAR(r.Width() / r.Height(), 1.5, 1e-9);
  EXPECT_EQ(r.L, 1000);

  // On a straightened picture the result always lies inside the turned outline.
  s.Angle = 12;
  const TOutline o = ImageOutline(InitChain(6000, 4000, s));
  const TRectD mid{2500, 1500, 3500, 2500};
  for (TCropHandle h : {TCropHandle::chMove, TCropHandle::chTopLeft, TCropHandle::chRight, TCropHandle::chBottom}) {
    r = DragCropHandle(6000, 4000, s, mid, h, -4000, -4000, 0);
    EXPECT_TRUE(RectInsideImage(o, 6000, 4000, r)) << static_cast<int>(h);
    // A result equal to the start would lie inside the outline too, so this proves that the drag
    // had an effect.
    EXPECT_NE(r.L + r.T + r.R + r.B, mid.L + mid.T + mid.R + mid.B) << static_cast<int>(h);
  }
  // A start that does not fit and a drag that cannot help: the start comes back.
  const TRectD outside{-100, -100, 200, 200};
  r = DragCropHandle(6000, 4000, s, outside, TCropHandle::chMove, -10, -10, 0);
  // Tolerance 0: the start has to come back exactly, not refitted.
  ExpectSameRect(r, outside, 0, "outside");
}

TEST(CropTools, StraightenAngle) {
  // Draws a 500 px line at the given angle; acos(-1) is pi. Coordinates grow downwards, so a
  // positive angle slopes down to the right.
  auto line = [](double degrees) {
    const double a = degrees * std::acos(-1.0) / 180;
    return std::pair{TPointD{1000, 1000}, TPointD{1000 + 500 * std::cos(a), 1000 + 500 * std::sin(a)}};
  };
  TGeometrySettings s;
  // The line's deviation from the nearest axis, horizontal or vertical, is subtracted from the
  // current angle. A line at 88 degrees is 2 short of vertical and gives +2, one at -60 is 30 away
  // from -90 and gives -30, and a line at 10 with the angle at 5 gives -5.
  struct TCase {
    double lineDegrees, current;
    int rot90;
    double expected;
  } cases[] = {
      {3, 0, 0, -3},   {88, 0, 0, 2},  {45, 0, 0, -45}, {-92, 0, 0, 2}, {0, 0, 0, 0},   {180 - 3, 0, 0, 3},
      {3, 0, 1, -3},   {0, 5, 0, 5},   {10, 5, 0, -5},  {-60, 0, 0, -30},
  };
  for (const TCase& c : cases) {
    s.Angle = c.current;
    s.Rot90 = c.rot90;
    const auto [from, to] = line(c.lineDegrees);
    EXPECT_NEAR(StraightenAngle(6000, 4000, s, from, to), c.expected, 1e-9) << c.lineDegrees << " " << c.current;
  }
  // Too short a line, or no picture: the angle stays.
  s.Angle = 7;
  s.Rot90 = 0;
  // The points are about 0.7 px apart, too close to give a direction, so a mere click does not
  // turn the photo.
  EXPECT_EQ(StraightenAngle(6000, 4000, s, {10, 10}, {10.5, 10.5}), 7);
  EXPECT_EQ(StraightenAngle(0, 4000, s, {10, 10}, {500, 60}), 7);
  // Far outside the canvas under full perspective the angle is still a number in range.
  s.PerspV = 100;
  const double a = StraightenAngle(6000, 4000, s, {-1e7, -1e7}, {1e7, -1e7 + 5});
  EXPECT_GE(a, -45);
  EXPECT_LE(a, 45);
}

TEST(CropTools, QuarterTurnsAndMirrors) {
  TGeometrySettings s;
  s.Angle = 4;
  s.PerspV = 10;
  s.PerspH = -20;
  s.HasCrop = true;
  s.Crop = {0.1, 0.2, 0.5, 0.6};

  const TGeometrySettings r = RotateQuarterRight(s);
  EXPECT_EQ(r.Rot90, 1);
  // A right turn takes {L, T, R, B} to {1 - B, L, 1 - T, R}, so the top edge of the crop becomes
  // its right edge.
  ExpectSameRect(r.Crop, {0.4, 0.1, 0.8, 0.5}, 1e-15, "right");
  EXPECT_EQ(r.Angle, 4);
  EXPECT_EQ(r.PerspV, 10);
  const TGeometrySettings back = RotateQuarterLeft(r);
  EXPECT_EQ(back.Rot90, 0);
  ExpectSameRect(back.Crop, s.Crop, 1e-15, "back");
  EXPECT_EQ(RotateQuarterLeft(s).Rot90, 3);

  // Under a single mirror a right turn lowers the stored turn; under both it does not.
  TGeometrySettings m = s;
  m.FlipH = true;
  // Because the mirror follows the turn, it reverses the sense of rotation on screen: turning
  // right means going from 0 to -1, stored as 3. Two mirrors equal a half turn and leave the sense
  // as it is.
  EXPECT_EQ(RotateQuarterRight(m).Rot90, 3);
  m.FlipV = true;
  EXPECT_EQ(RotateQuarterRight(m).Rot90, 1);
  // Whatever a caller stored, the turn stays in 0..3.
  m.Rot90 = 2147483647;
  // The largest int is 3 modulo 4, so one more turn gives 0. It has to be wrapped before the
  // addition, which would overflow otherwise; the same holds for the smallest int and the left
  // turn below.
  EXPECT_EQ(RotateQuarterRight(m).Rot90, 0);
  m.Rot90 = -2147483647 - 1;
  EXPECT_EQ(RotateQuarterLeft(m).Rot90, 3);

  const TGeometrySettings h = MirrorHorizontal(s);
  EXPECT_TRUE(h.FlipH);
  // A mirror reverses the sense of the straightening angle and of the perspective along its own
  // axis, while the perspective across it stays.
  EXPECT_EQ(h.Angle, -4);
  EXPECT_EQ(h.PerspH, 20);
  EXPECT_EQ(h.PerspV, 10);
  // Left and right change places as 1 - 0.5 and 1 - 0.1; top and bottom are untouched.
  ExpectSameRect(h.Crop, {0.5, 0.2, 0.9, 0.6}, 1e-15, "mirror h");
  const TGeometrySettings v = MirrorVertical(s);
  EXPECT_TRUE(v.FlipV);
  EXPECT_EQ(v.Angle, -4);
  EXPECT_EQ(v.PerspV, -10);
  EXPECT_EQ(v.PerspH, -20);
  ExpectSameRect(v.Crop, {0.1, 0.4, 0.5, 0.8}, 1e-15, "mirror v");
  EXPECT_FALSE(MirrorHorizontal(h).FlipH);
}

TEST(CropTools, TurnsAndMirrorsKeepTheCroppedArea) {
  // The crop follows the picture: the same part of the photo stays in the frame.
  TGeometrySettings s;
  s.HasCrop = true;
  s.Crop = {0.1, 0.2, 0.5, 0.7};
  // The crop covers source pixels 60 to 300 by 80 to 280, whole numbers, so the integer output
  // size adds no rounding error to the comparison.
  const TRectD before = SourceBox(600, 400, s);
  struct TStep {
    const char* name;
    TGeometrySettings (*op)(const TGeometrySettings&);
  } steps[] = {{"right", RotateQuarterRight},
               {"left", RotateQuarterLeft},
               {"mirror h", MirrorHorizontal},
               {"mirror v", MirrorVertical}};
  // The steps build on one another, so later rounds also turn a picture that is already mirrored,
  // where the turn direction depends on the mirrors.
  TGeometrySettings cur = s;
  for (int round = 0; round < 3; ++round)
    for (const TStep& step : steps) {
      cur = step.op(cur);
      ExpectSameRect(SourceBox(600, 400, cur), before, 1e-6, std::string(step.name) + " " + std::to_string(round));
    }
}

TEST(Geometry, SpotsAreCarriedAlong) {
  const TSpots spots = {MakeSpot(0.25, 0.5, 0.75, 0.5, 0.05, 0.2, TSpotMode::smClone),
                        MakeSpot(0.6, 0.3, 0.6, 0.7, 0.02, 0.5, TSpotMode::smHeal)};
  // The spots go through their JSON form as a stored edit would, which is why the position is
  // later compared with a tolerance.
  const IEditState state = StateOf({TEditChange::Json("spots", SpotsToJson(spots))});
  TGeometrySettings s = ReadGeometrySettings(state);
  ASSERT_EQ(s.Spots.size(), 2u);
  EXPECT_EQ(s.Spots[0].Mode, TSpotMode::smClone);
  EXPECT_NEAR(s.Spots[1].SY, 0.7, 1e-9);
  // Disabling "spots" drops them on reading although the state still holds them.
  EXPECT_TRUE(ReadGeometrySettings(state, {"spots"}).Spots.empty());
  EXPECT_FALSE(GeometryIsIdentity(s));

  // Spots alone: a geometry over the whole canvas whose stage works in source pixels.
  const IGeometry g = CreateGeometry(600, 400, s, false);
  ASSERT_TRUE(g);
  ASSERT_TRUE(g->Spots());
  EXPECT_EQ(g->OutputWidth(), 600);
  EXPECT_EQ(g->OutputHeight(), 400);
  double cx, cy;
  float w, gr, gg, gb;
  // (150, 200) is the centre of the first spot, 0.25 * 600 by 0.5 * 400, so the pixel is copied
  // from that spot's source centre at 0.75 * 600 = 450.
  ASSERT_TRUE(g->Spots()->Sample(150, 200, cx, cy, w, gr, gg, gb));
  EXPECT_NEAR(cx, 450, 1e-9);
  EXPECT_NEAR(cy, 200, 1e-9);
  // Outside both spots Sample returns false, which tells the caller to keep the pixel as it is.
  EXPECT_FALSE(g->Spots()->Sample(10, 10, cx, cy, w, gr, gg, gb));

  // GPU: the lens tables first, then the spot blocks.
  s.Lens = SomeLens(600, 400);
  TGpuLookDesc desc;
  TGpuGeometryCfg cfg;
  CreateGeometry(600, 400, s, false)->GpuDescribe(desc, cfg);
  EXPECT_EQ(cfg.LensDist, 0);
  // The lens brings two tables, distortion and red shift, so the spot data starts after 2 * 1025
  // floats.
  EXPECT_EQ(cfg.SpotOffset, 2 * 1025);
  EXPECT_EQ(cfg.SpotCount, 2);
  // A lower bound only: the two spots take at least 24 floats apiece after the lens tables.
  EXPECT_GE(desc.Luts.size(), 2u * 1025u + 2u * 24u);
}

}  // namespace
}  // namespace orvid
