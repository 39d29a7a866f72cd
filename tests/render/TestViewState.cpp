/*
 * Checks the zoom and pan arithmetic of TViewState with plain numbers, without a window or an
 * image. Most cases build a state from a native picture size and a view size, change it by
 * zooming, panning or a link, then read back the zoom, the origin and the fit flag. The origin is
 * the view position of the picture's top left corner, so a view coordinate maps to native pixels
 * as (x - origin) / zoom.
 */
#include <gtest/gtest.h>

#include <limits>

#include "render/UViewState.h"

namespace orvid {
namespace {

TViewState Make(double nw, double nh, double vw, double vh) {
  TViewState v;
  v.SetView(vw, vh);
  v.SetNative(nw, nh);
  return v;
}

TEST(ViewState, StartsInFitModeAndCentresThePicture) {
  TViewState v;
  EXPECT_TRUE(v.IsFit());
  EXPECT_DOUBLE_EQ(v.Zoom(), 1);  // no sizes yet
  v = Make(4000, 3000, 1000, 1000);
  EXPECT_TRUE(v.IsFit());
  // The tighter axis decides: 1000 / 4000 is 0.25 and 1000 / 3000 about 0.33. At 0.25 the picture
  // is 750 high, which leaves 125 above and below.
  EXPECT_DOUBLE_EQ(v.FitZoom(), 0.25);
  EXPECT_DOUBLE_EQ(v.OriginX(), 0);
  EXPECT_DOUBLE_EQ(v.OriginY(), 125);
  EXPECT_DOUBLE_EQ(v.NativeX(500), 2000);
  EXPECT_DOUBLE_EQ(v.NativeY(125), 0);
  EXPECT_FALSE(v.CanPan());
}

TEST(ViewState, ZoomLimitsAndSnapping) {
  struct TCase {
    const char* name;
    double nw, nh;
    double zoom;  // ZoomTo about the view centre
    bool fit;
    double expected;
  } cases[] = {
      {"below fit, within 1 % after clamping: fit", 4000, 3000, 0.2, true, 0.25},
      {"just outside 1 % of fit", 4000, 3000, 0.253, false, 0.253},
      {"large zoom stops at 8", 4000, 3000, 20, false, 8},
      {"small picture never below 100 %", 500, 400, 0.5, false, 1},
      {"small picture at its fit size", 500, 400, 2, true, 2},
  };
  // Fit zoom is 0.25 for the large picture and 2 for the small one, since fit also enlarges. The
  // lower limit is the lesser of fit and 1, so 0.2 rises to 0.25 and counts as fit, while 0.5 on
  // the small picture rises to 1 and stays manual.
  for (const TCase& c : cases) {
    TViewState v = Make(c.nw, c.nh, 1000, 1000);
    v.ZoomTo(c.zoom, 500, 500);
    EXPECT_EQ(v.IsFit(), c.fit) << c.name;
    EXPECT_DOUBLE_EQ(v.Zoom(), c.expected) << c.name;
  }
}

TEST(ViewState, ZoomByStopsAtOneHundredPercent) {
  struct TCase {
    double from, factor, expected;
  } cases[] = {{0.9, 1.25, 1}, {1, 1.25, 1.25}, {1.1, 0.8, 1}, {2, 2, 4}, {1, 0.5, 0.5}};
  // A step that would cross 1 lands on it: 0.9 x 1.25 is 1.125 and 1.1 x 0.8 is 0.88, and both
  // give 1. A step that starts at 1 moves on freely.
  for (const TCase& c : cases) {
    TViewState v = Make(4000, 3000, 1000, 1000);
    v.ZoomTo(c.from, 500, 500);
    v.ZoomBy(c.factor, 500, 500);
    EXPECT_DOUBLE_EQ(v.Zoom(), c.expected) << c.from << " x " << c.factor;
  }
}

TEST(ViewState, ZoomKeepsThePointUnderTheCursor) {
  TViewState v = Make(4000, 3000, 1000, 1000);
  // The point must lie far enough inside for the edge limits not to shift it. The origin is
  // (-1800, -700) at zoom 1 and (-4200, -1800) at zoom 2, both short of the far edges.
  v.ZoomTo(1, 600, 400);
  const double px = v.NativeX(600), py = v.NativeY(400);
  v.ZoomTo(2, 600, 400);
  EXPECT_NEAR(v.NativeX(600), px, 1e-9);
  EXPECT_NEAR(v.NativeY(400), py, 1e-9);
}

TEST(ViewState, Toggle100) {
  // Fit zoom within 0.001 of 1: nothing happens.
  TViewState almost = Make(1000.5, 500, 1000, 1000);
  almost.Toggle100(10, 10);
  EXPECT_TRUE(almost.IsFit());

  // From fit at 0.5 to 100 % about the point, then back to fit.
  TViewState v = Make(2000, 1000, 1000, 1000);
  const double px = v.NativeX(300);
  v.Toggle100(300, 500);
  EXPECT_FALSE(v.IsFit());
  EXPECT_DOUBLE_EQ(v.Zoom(), 1);
  EXPECT_NEAR(v.NativeX(300), px, 1e-9);
  v.Toggle100(300, 500);
  EXPECT_TRUE(v.IsFit());

  // 0.998 goes to 100 %; 0.999 counts as 100 % and returns to fit.
  TViewState w = Make(4000, 3000, 1000, 1000);
  w.ZoomTo(0.998, 500, 500);
  w.Toggle100(500, 500);
  EXPECT_DOUBLE_EQ(w.Zoom(), 1);
  w.ZoomTo(0.999, 500, 500);
  w.Toggle100(500, 500);
  EXPECT_TRUE(w.IsFit());
}

TEST(ViewState, LargerRenditionKeepsTheSamePartInView) {
  TViewState v = Make(1024, 768, 400, 200);
  // Links carry the centre as a fraction of the picture. At zoom 2 the view shows 200 x 100 native
  // pixels, so (100, 50) is the centre nearest the corner that the edge limits allow.
  v.SetLink(false, 2, 100.0 / 1024, 50.0 / 768);
  bool fit;
  double zoom, cx, cy;
  v.GetLink(fit, zoom, cx, cy);
  ASSERT_FALSE(fit);
  ASSERT_DOUBLE_EQ(zoom, 2);
  ASSERT_DOUBLE_EQ(cx * 1024, 100);
  ASSERT_DOUBLE_EQ(cy * 768, 50);
  // Four times the pixels at a quarter of the zoom: the picture stays 2048 wide on screen and its
  // centre keeps the same fractions.
  v.SetNative(4096, 3072);
  v.GetLink(fit, zoom, cx, cy);
  EXPECT_DOUBLE_EQ(zoom, 0.5);
  EXPECT_DOUBLE_EQ(cx * 4096, 400);
  EXPECT_DOUBLE_EQ(cy * 3072, 200);
}

TEST(ViewState, PanningStopsAtTheEdgesAndNotInFit) {
  TViewState v = Make(4000, 3000, 1000, 1000);
  v.PanBy(100, 100);
  EXPECT_TRUE(v.IsFit());
  v.ZoomTo(1, 500, 500);
  EXPECT_TRUE(v.CanPan());
  v.PanBy(1e6, -1e6);  // right and up as far as it goes
  EXPECT_DOUBLE_EQ(v.OriginX(), 0);
  EXPECT_DOUBLE_EQ(v.OriginY(), 1000 - 3000);
  // A picture narrower than the view stays centred on that axis.
  TViewState tall = Make(500, 4000, 1000, 1000);
  tall.ZoomTo(1, 500, 500);
  tall.PanBy(300, 0);
  EXPECT_DOUBLE_EQ(tall.OriginX(), 250);
}

TEST(ViewState, LinkWithoutPictureAndFitLink) {
  TViewState none;
  bool fit;
  double zoom, cx, cy;
  none.GetLink(fit, zoom, cx, cy);
  EXPECT_TRUE(fit);
  EXPECT_DOUBLE_EQ(cx, 0.5);
  EXPECT_DOUBLE_EQ(cy, 0.5);
  TViewState v = Make(4000, 3000, 1000, 1000);
  v.SetLink(false, 1, 0.25, 0.5);
  EXPECT_FALSE(v.IsFit());
  v.SetLink(true, 3, 0.1, 0.1);
  EXPECT_TRUE(v.IsFit());
  // No picture: shown as fit; a new picture starts in fit mode.
  v.SetNative(0, 100);
  EXPECT_TRUE(v.IsFit());
  EXPECT_DOUBLE_EQ(v.NativeW(), 0);
}

TEST(ViewState, NumbersThatAreNotFiniteChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  TViewState v = Make(4000, 3000, 1000, 1000);
  v.ZoomTo(2, 500, 500);
  // NaN compares false with every number, so a plain range check would let it through; it would
  // then show in the zoom or the origin.
  const double ox = v.OriginX(), oy = v.OriginY();
  v.ZoomTo(nan, 500, 500);
  v.ZoomTo(inf, 500, 500);
  v.ZoomTo(2, nan, 500);
  v.ZoomBy(nan, 500, 500);
  v.PanBy(nan, 0);
  v.PanBy(0, -inf);
  v.SetLink(false, nan, 0.5, 0.5);
  v.SetLink(false, 2, nan, 0.5);
  EXPECT_FALSE(v.IsFit());
  EXPECT_DOUBLE_EQ(v.Zoom(), 2);
  EXPECT_DOUBLE_EQ(v.OriginX(), ox);
  EXPECT_DOUBLE_EQ(v.OriginY(), oy);
  // Sizes that are not numbers count as none.
  v.SetView(nan, 1000);
  EXPECT_DOUBLE_EQ(v.ViewW(), 0);
  v.SetNative(inf, 3000);
  EXPECT_TRUE(v.IsFit());
  EXPECT_DOUBLE_EQ(v.NativeW(), 0);
}

}  // namespace
}  // namespace orvid
