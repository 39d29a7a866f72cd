#pragma once
#include <span>

#include "core/UEditKeys.h"
#include "develop/UPerceptual.h"

namespace orvid {

// The light of a photo as shot, in Kelvin and tint (higher tint lies towards magenta).
struct TWhiteBalanceInfo {
  bool FromCamera = false;  // the shot values come from the camera metadata
  bool Relative = false;    // no camera white balance: only the relative sliders apply
  double ShotKelvin = EditKey(kWbKelvinName).Default;  // without the camera's: the sliders' start
  double ShotTint = EditKey(kWbTintName).Default;
};

TWhiteBalanceInfo NeutralWhiteBalance();
TWhiteBalanceInfo RelativeWhiteBalance();
// The kind of photo whose white balance this is, for carrying edits: relative, a JPEG's, PNG's or
// TIFF's; absolute, a RAW's.
inline TEditKind EditKindOf(const TWhiteBalanceInfo& info) {
  return info.Relative ? TEditKind::ekRaster : TEditKind::ekRaw;
}

// Range of the absolute white balance: its keys' rows.
inline constexpr double WbKelvinMin = EditKey(kWbKelvinName).Min;
inline constexpr double WbKelvinMax = EditKey(kWbKelvinName).Max;
inline constexpr double WbTintMin = EditKey(kWbTintName).Min;
inline constexpr double WbTintMax = EditKey(kWbTintName).Max;

// The shot values as the sliders can show them. An edit that leaves the sliders where they start
// compares equal to these, so a photo shot outside the range keeps its look until it is edited.
double SliderShotKelvin(const TWhiteBalanceInfo& info);
double SliderShotTint(const TWhiteBalanceInfo& info);

// Linear sRGB to XYZ with a D65 white.
inline constexpr TMatrix3 SrgbToXyzD65 = {{{0.4124564, 0.3575761, 0.1804375},
                                          {0.2126729, 0.7151522, 0.0721750},
                                          {0.0193339, 0.1191920, 0.9503041}}};

struct TXy {
  double x = 0.0;
  double y = 0.0;
};
// CIE 1960 UCS coordinates.
struct TUv {
  double u = 0.0;
  double v = 0.0;
};
struct TKelvinTint {
  double Kelvin = 0.0;
  double Tint = 0.0;
};

TUv XyToUv(TXy xy);
TXy UvToXy(TUv uv);
// Planckian locus at temperature t (Krystek's rational approximation).
TUv PlanckianUv(double t);
// Unit normal of the locus at t, pointing towards higher v.
TUv LocusNormal(double t);

// Temperature (clamped to 1500..40000 K) and tint to a chromaticity.
TXy KelvinTintToXy(double kelvin, double tint);
// The temperature and tint whose chromaticity is (x, y).
TKelvinTint KelvinTintFromXy(double x, double y);

// The as-shot light from the decoder's camera multipliers, daylight multipliers and its
// camera-to-sRGB matrix (row-major); neutral when the data is missing or implausible.
TWhiteBalanceInfo CameraWhiteBalance(std::span<const float> camMul, std::span<const float> preMul,
                                     std::span<const float> rgbCam);

// Working RGB of the white of chromaticity (x, y) with Y = 1.
TVector3 WhiteRgb(double x, double y);

// Channel gains that turn the shot light into the wanted one (not normalised for luminance).
// Always finite and positive.
TVector3 WhiteBalanceGains(const TWhiteBalanceInfo& info, double kelvin, double tint);

}  // namespace orvid
