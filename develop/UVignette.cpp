#include "develop/UVignette.h"

#include <algorithm>
#include <cmath>

#include "core/UEditParams.h"

namespace orvid {

TVignetteSettings ReadVignetteSettings(const IEditState& state, std::span<const std::string> disabled) {
  TVignetteSettings s;
  if (!state) return s;
  if (std::find(disabled.begin(), disabled.end(), "vignette") != disabled.end()) return s;
  float* fields[] = {&s.Amount, &s.Midpoint, &s.Roundness, &s.Feather, &s.Highlights};
  static_assert(std::size(fields) == kVignetteParams.size());
  for (std::size_t i = 0; i < kVignetteParams.size(); ++i) {
    const TEditParamDef& def = kVignetteParams[i];
    const double v = state->Num(ParamKey(kGlobalScope, def.Name), def.Default);
    *fields[i] = static_cast<float>(std::clamp(v, def.Min, def.Max) / 100.0);
  }
  return s;
}

float VignetteGain(const TVignetteSettings& s, float u, float v, float aspect, float lum) {
  if (!s.Active()) return 1.0f;
  double x = std::fabs((u - 0.5) * 2.0);
  double y = std::fabs((v - 0.5) * 2.0);
  if (s.Roundness > 0.0f && aspect > 0.0f) {
    if (aspect >= 1.0f)
      x *= (aspect - 1.0) * s.Roundness + 1.0;
    else
      y *= (1.0 / aspect - 1.0) * s.Roundness + 1.0;
  }
  double d;
  if (s.Roundness < 0.0f) {
    const double p = 2.0 - 6.0 * s.Roundness;
    d = std::pow(std::pow(x, p) + std::pow(y, p), 1.0 / p);
  } else {
    d = std::sqrt(x * x + y * y);
  }
  const double c0 = 0.5 + 0.9 * s.Midpoint;
  const double w = 0.05 + s.Feather;
  const float lo = static_cast<float>(c0 - w / 2.0);
  const float hi = static_cast<float>(c0 + w / 2.0);
  double t;
  if (!(lo < hi)) {
    t = d < lo ? 0.0 : 1.0;
  } else if (d <= lo) {
    t = 0.0;
  } else if (d >= hi) {
    t = 1.0;
  } else {
    const double q = (d - lo) / (static_cast<double>(hi) - lo);
    t = q * q * (3.0 - 2.0 * q);
  }
  if (s.Amount < 0.0f && s.Highlights > 0.0f) {
    double q = std::clamp((lum - 0.5) / 0.5, 0.0, 1.0);
    q = q * q * (3.0 - 2.0 * q);
    t *= 1.0 - s.Highlights * q;
  }
  return static_cast<float>(std::exp2(2.0 * s.Amount * t));
}

}  // namespace orvid
