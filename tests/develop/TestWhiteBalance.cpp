/*
 * Checks the conversion between colour temperature with tint and chromaticity, the gains that move
 * a picture from its shot light to a target, and the reading of the shot light from camera
 * multipliers. CameraFor runs the camera calculation backwards, building multipliers from a known
 * light so that CameraWhiteBalance can be asked to find that light again. The gains are tested
 * mainly by direction, range and exact ones where nothing was changed, not against stored numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "develop/UWhiteBalance.h"

namespace orvid {
namespace {

// Camera data that says "the light was (x, y)": a camera that already sees sRGB, unit daylight
// multipliers, and camera multipliers that make that light's sRGB white neutral.
struct TCameraData {
  std::vector<float> camMul, preMul, rgbCam;
};

TCameraData CameraFor(TXy xy) {
  // The chromaticity scaled to Y = 1: X = x/y and Z = (1 - x - y)/y.
  const TVector3 xyz{xy.x / xy.y, 1.0, (1.0 - xy.x - xy.y) / xy.y};
  // Solves SrgbToXyzD65 * w = xyz, which gives the light in linear sRGB. Multiplying by 1/w then
  // turns it into equal channels.
  const TVector3 w = MatSolve(SrgbToXyzD65, xyz);
  return {{static_cast<float>(1.0 / w[0]), static_cast<float>(1.0 / w[1]), static_cast<float>(1.0 / w[2])},
          {1.0f, 1.0f, 1.0f},
          {1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

TWhiteBalanceInfo FromCamera(const TCameraData& d) { return CameraWhiteBalance(d.camMul, d.preMul, d.rgbCam); }

TEST(WhiteBalance, KelvinAndTintRoundTrip) {
  // Steps of 7 percent keep the samples evenly spread in proportion, where fixed steps would crowd
  // the cool end.
  for (double k = 2000; k <= 25000; k *= 1.07)
    for (double tint = -150; tint <= 150; tint += 25) {
      const TXy xy = KelvinTintToXy(k, tint);
      const TKelvinTint back = KelvinTintFromXy(xy.x, xy.y);
      EXPECT_NEAR(back.Kelvin, k, 2.0) << k << " " << tint;
      EXPECT_NEAR(back.Tint, tint, 0.1) << k << " " << tint;
    }
}

TEST(WhiteBalance, LocusGeometry) {
  // Temperatures outside 1500..40000 K are clamped.
  const TXy lo = KelvinTintToXy(1000, 0), lo2 = KelvinTintToXy(1500, 0);
  EXPECT_EQ(lo.x, lo2.x);
  EXPECT_EQ(lo.y, lo2.y);
  const TXy hi = KelvinTintToXy(50000, 0), hi2 = KelvinTintToXy(40000, 0);
  EXPECT_EQ(hi.x, hi2.x);
  EXPECT_EQ(hi.y, hi2.y);
  for (double t : {1500.0, 3000.0, 6500.0, 20000.0, 40000.0}) {
    const TUv n = LocusNormal(t);
    EXPECT_NEAR(n.u * n.u + n.v * n.v, 1.0, 1e-12);
    // The normal must keep pointing towards positive v; if its sign flipped along the locus, green
    // and magenta would swap at that temperature.
    EXPECT_GE(n.v, 0.0);
    // Tint 16.5 lies on the locus itself.
    const TUv on = XyToUv(KelvinTintToXy(t, 16.5));
    const TUv p = PlanckianUv(t);
    EXPECT_NEAR(on.u, p.u, 1e-12);
    EXPECT_NEAR(on.v, p.v, 1e-12);
  }
  const TXy d50{0.3457, 0.3585};
  const TXy back = UvToXy(XyToUv(d50));
  EXPECT_NEAR(back.x, d50.x, 1e-15);
  EXPECT_NEAR(back.y, d50.y, 1e-15);
  // The working white of D50 is (1, 1, 1).
  const TVector3 w = WhiteRgb(0.34567, 0.35850);
  for (double c : w) EXPECT_NEAR(c, 1.0, 2e-3);
}

TEST(WhiteBalance, GainsAreOneAtTheShotAndFollowTheTarget) {
  const TWhiteBalanceInfo info{true, false, 4300, 12};
  const TVector3 same = WhiteBalanceGains(info, 4300, 12);
  EXPECT_EQ(same[0], 1.0);
  EXPECT_EQ(same[1], 1.0);
  EXPECT_EQ(same[2], 1.0);
  const TVector3 near = WhiteBalanceGains(info, 4300 + 5e-7, 12 - 5e-7);
  // Differences as small as 5e-7 count as no change, so slider values with rounding noise still
  // give exactly 1.
  EXPECT_EQ(near[0], 1.0);
  // A warmer target than the shot light cools the picture, a cooler one warms it.
  const TVector3 warmer = WhiteBalanceGains(info, 3000, 12);
  EXPECT_LT(warmer[0], warmer[2]);
  const TVector3 cooler = WhiteBalanceGains(info, 7000, 12);
  EXPECT_GT(cooler[0], cooler[2]);
  // A more magenta target asks for more green.
  const TVector3 magenta = WhiteBalanceGains(info, 4300, 60);
  EXPECT_GT(magenta[1], magenta[0]);
  EXPECT_GT(magenta[1], magenta[2]);
}

TEST(WhiteBalance, GainsStayFiniteAndPositiveOverTheSliderRange) {
  // The list includes a shot at 1800 K and tint -200, outside the slider range, since cameras can
  // report such lights.
  const TWhiteBalanceInfo shots[] = {NeutralWhiteBalance(), {true, false, 2000, -150}, {true, false, 25000, 150},
                                     {true, false, 1800, -200}, {true, false, 2600, -120}};
  for (const TWhiteBalanceInfo& info : shots)
    for (double k = WbKelvinMin; k <= WbKelvinMax; k *= 1.03)
      for (double tint = WbTintMin; tint <= WbTintMax; tint += 10) {
        const TVector3 g = WhiteBalanceGains(info, k, tint);
        for (double c : g) {
          // Infinity would pass the test for being positive, so finiteness is checked separately.
          ASSERT_TRUE(std::isfinite(c)) << info.ShotKelvin << " " << k << " " << tint;
          ASSERT_GT(c, 0.0) << info.ShotKelvin << " " << k << " " << tint;
        }
      }
  // Non-numbers give no change rather than a broken picture.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TVector3 g = WhiteBalanceGains(NeutralWhiteBalance(), nan, 0);
  EXPECT_EQ(g[0], 1.0);
  EXPECT_EQ(g[2], 1.0);
}

TEST(WhiteBalance, ShotOutsideTheSliderRangeIsUnchangedUntilEdited) {
  // The sliders start at the clamped shot; leaving them there must not shift the colour.
  const TWhiteBalanceInfo info{true, false, 1900, -170};
  EXPECT_EQ(SliderShotKelvin(info), 2000);
  EXPECT_EQ(SliderShotTint(info), -150);
  const TVector3 unedited = WhiteBalanceGains(info, 2000, -150);
  for (double c : unedited) EXPECT_EQ(c, 1.0);
  // A small move of the slider is a small change, not a jump.
  const TVector3 moved = WhiteBalanceGains(info, 2010, -150);
  // The move is measured from the clamped start of 2000 K and -150. Measured from the real shot at
  // 1900 K and -170, a 10 K step would also bring in the whole clamped difference.
  for (double c : moved) EXPECT_NEAR(c, 1.0, 0.05);
  const TWhiteBalanceInfo hot{true, false, 28000, 190};
  const TVector3 none = WhiteBalanceGains(hot, 25000, 150);
  for (double c : none) EXPECT_EQ(c, 1.0);
}

TEST(WhiteBalance, CameraData) {
  const TCameraData tungsten = CameraFor(KelvinTintToXy(3200, 10));
  const TWhiteBalanceInfo info = FromCamera(tungsten);
  EXPECT_TRUE(info.FromCamera);
  EXPECT_FALSE(info.Relative);
  // The multipliers were narrowed to float on the way, so exact equality relies on the reported
  // temperature and tint being rounded.
  EXPECT_EQ(info.ShotKelvin, 3200);
  EXPECT_EQ(info.ShotTint, 10);

  const TWhiteBalanceInfo cool = FromCamera(CameraFor(KelvinTintToXy(9000, -30)));
  EXPECT_EQ(cool.ShotKelvin, 9000);
  EXPECT_EQ(cool.ShotTint, -30);

  struct TCase {
    const char* name;
    TCameraData data;
  };
  // Each variant copies the good tungsten data and spoils one thing, so a refusal can only come
  // from that.
  TCameraData zeroMul = tungsten;
  zeroMul.camMul[1] = 0;
  TCameraData negativePre = tungsten;
  negativePre.preMul[2] = -1;
  TCameraData nanMul = tungsten;
  nanMul.camMul[0] = std::numeric_limits<float>::quiet_NaN();
  TCameraData shortMul = tungsten;
  shortMul.camMul.resize(2);
  TCameraData shortMatrix = tungsten;
  shortMatrix.rgbCam.resize(8);
  TCameraData negativeWhite = tungsten;
  // Sizes and values are all acceptable here; only the white computed from them turns negative in
  // green.
  negativeWhite.rgbCam = {1, 0, 0, 0, -1, 0, 0, 0, 1};
  // 1700 K and 32000 K lie inside the 1500..40000 K that KelvinTintToXy keeps, so the data truly
  // describes those lights and it is CameraWhiteBalance that turns them down.
  const TCase cases[] = {
      {"zero multiplier", zeroMul},
      {"negative daylight multiplier", negativePre},
      {"multiplier not a number", nanMul},
      {"too few multipliers", shortMul},
      {"too few matrix entries", shortMatrix},
      {"white with a negative channel", negativeWhite},
      {"too warm", CameraFor(KelvinTintToXy(1700, 0))},
      {"too cold", CameraFor(KelvinTintToXy(32000, 0))},
      {"too magenta", CameraFor(KelvinTintToXy(5000, 250))},
      {"too green", CameraFor(KelvinTintToXy(5000, -250))},
  };
  for (const TCase& t : cases) {
    const TWhiteBalanceInfo n = FromCamera(t.data);
    EXPECT_FALSE(n.FromCamera) << t.name;
    EXPECT_FALSE(n.Relative) << t.name;
    // Refused data falls back as a whole to 5500 K and tint 0, with no part of the camera's answer
    // kept.
    EXPECT_EQ(n.ShotKelvin, 5500) << t.name;
    EXPECT_EQ(n.ShotTint, 0) << t.name;
  }
  const TWhiteBalanceInfo rel = RelativeWhiteBalance();
  EXPECT_TRUE(rel.Relative);
  EXPECT_EQ(rel.ShotKelvin, 5500);
}

}  // namespace
}  // namespace orvid
