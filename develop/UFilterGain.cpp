#include "develop/UFilterGain.h"

#include <algorithm>
#include <cmath>

#include "core/UEditKeys.h"
#include "develop/UDisplayTransform.h"
#include "develop/UWhiteBalance.h"

namespace orvid {
namespace {

// The mired value of 5500 K, the light the filter is judged against.
constexpr double kMired5500 = 181.8181818181818;
constexpr const TEditKeyDef& kDensity = EditKey("filterDensity");

double Frac(double v) { return v - std::floor(v); }

}  // namespace

bool FilterGains(double mired, double hue, double density, TVector3& gains) {
  gains = {1.0, 1.0, 1.0};
  bool any = false;
  if (std::fabs(mired) > 5e-4) {
    const double k = std::clamp(1000000.0 / std::max(kMired5500 - mired, 20.0), WbKelvinMin, WbKelvinMax);
    gains = WhiteBalanceGains(NeutralWhiteBalance(), k, 0.0);
    any = true;
  }
  // Full density on the slider passes 8 % of the light the filter stops.
  const double d = (std::clamp(density, kDensity.Min, kDensity.Max) - kDensity.Min) / (kDensity.Max - kDensity.Min) * 0.92;
  if (d > 5e-4) {
    const TVector3 f = FilterColor(hue);
    for (int c = 0; c < 3; ++c) gains[c] *= 1.0 - d * (1.0 - f[c]);
    any = true;
  }
  return any;
}

TVector3 FilterColor(double hue) {
  double h = Frac(hue / 360.0) * 6.0;
  if (h < 0.0) h += 6.0;
  // Not finite, or a hue so large that the fraction left the range.
  if (!(h >= 0.0 && h < 6.0)) h = 0.0;
  const double x = 1.0 - std::fabs(Frac(h / 2.0) * 2.0 - 1.0);
  TVector3 c;
  switch (static_cast<int>(h)) {
    case 0: c = {1, x, 0}; break;
    case 1: c = {x, 1, 0}; break;
    case 2: c = {0, 1, x}; break;
    case 3: c = {0, x, 1}; break;
    case 4: c = {x, 0, 1}; break;
    default: c = {1, 0, x}; break;
  }
  for (double& v : c) v = SrgbToLinear(v);
  return c;
}

}  // namespace orvid
