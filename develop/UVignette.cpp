/*
 * Darkens or brightens an image towards its edges by a gain that depends on the distance from the
 * centre. The distance passes through a smooth transition to t in 0..1, and the gain is 2 to the
 * power 2 x Amount x t. VignetteGain computes this in double precision straight from the settings.
 * For whole images PrepareVignette first reduces settings and aspect to a TVignetteFrame, which
 * VignetteGainAt and ApplyVignetteRow then use in float. A change to the formula has to be made on
 * both paths.
 */
#include "develop/UVignette.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "core/UEditParams.h"
#include "develop/UPerceptual.h"

namespace orvid {
namespace {

using TVignetteField = TParamField<TVignetteSettings, float>;
// Links each parameter name to the member it fills. The static_assert checks it against
// kVignetteParams, so the two lists have to change together.
constexpr TVignetteField kVignetteFields[] = {
    {"vigAmount", &TVignetteSettings::Amount},       {"vigMidpoint", &TVignetteSettings::Midpoint},
    {"vigRoundness", &TVignetteSettings::Roundness}, {"vigFeather", &TVignetteSettings::Feather},
    {"vigHighlights", &TVignetteSettings::Highlights},
};
static_assert(MapsEveryRowOnce({kVignetteParams}, kVignetteFields));

}  // namespace

TVignetteSettings ReadVignetteSettings(const IEditState& state, std::span<const std::string> disabled) {
  TVignetteSettings s;
  if (!state) return s;
  if (std::find(disabled.begin(), disabled.end(), "vignette") != disabled.end()) return s;
  for (const TVignetteField& f : kVignetteFields) {
    // Stored values are in hundredths: 50 becomes 0.5.
    s.*f.Member = static_cast<float>(KeyNum(state, kGlobalScope, f.Name) / 100.0);
  }
  return s;
}

float VignetteGain(const TVignetteSettings& s, float u, float v, float aspect, float lum) {
  if (!s.Active()) return 1.0f;
  double x = std::fabs((u - 0.5) * 2.0);
  double y = std::fabs((v - 0.5) * 2.0);
  // Positive roundness stretches the longer side, moving the outline from an ellipse towards a
  // circle. At aspect 1.5 and roundness 0.5, x is multiplied by 1.25.
  if (s.Roundness > 0.0f && aspect > 0.0f) {
    if (aspect >= 1.0f)
      x *= (aspect - 1.0) * s.Roundness + 1.0;
    else
      y *= (1.0 / aspect - 1.0) * s.Roundness + 1.0;
  }
  double d;
  if (s.Roundness < 0.0f) {
    // Negative roundness squares the outline off by raising the exponent: -0.5 gives 5, -1 gives
    // 8. Near 0 it tends to 2, the plain distance, so the shape does not jump.
    const double p = 2.0 - 6.0 * s.Roundness;
    d = std::pow(std::pow(x, p) + std::pow(y, p), 1.0 / p);
  } else {
    d = std::sqrt(x * x + y * y);
  }
  // Midpoint 0.5 and Feather 0.5 give a centre of 0.95 and a width of 0.55, so the transition runs
  // from 0.675 to 1.225. The corners lie at about 1.414 when roundness is 0.
  const double c0 = 0.5 + 0.9 * s.Midpoint;
  const double w = 0.05 + s.Feather;
  const float lo = static_cast<float>(c0 - w / 2.0);
  const float hi = static_cast<float>(c0 + w / 2.0);
  double t = SmoothStep<double>(lo, hi, d);
  // Bright pixels are spared only when darkening. With Highlights 1 and lum 0.75 the smooth step
  // is 0.5, so t is halved.
  if (s.Amount < 0.0f && s.Highlights > 0.0f) t *= 1.0 - s.Highlights * SmoothStep01((lum - 0.5) / 0.5);
  return static_cast<float>(std::exp2(2.0 * s.Amount * t));
}

TVignetteFrame PrepareVignette(const TVignetteSettings& s, float aspect) {
  TVignetteFrame f;
  if (s.Roundness > 0.0f && aspect > 0.0f) {
    if (aspect >= 1.0f)
      f.ScaleX = static_cast<float>((aspect - 1.0) * s.Roundness + 1.0);
    else
      f.ScaleY = static_cast<float>((1.0 / aspect - 1.0) * s.Roundness + 1.0);
  }
  if (s.Roundness < 0.0f) f.Power = static_cast<float>(2.0 - 6.0 * s.Roundness);
  // The same constants as in VignetteGain; if they differ, the two paths draw different outlines.
  const double c0 = 0.5 + 0.9 * s.Midpoint;
  const double w = 0.05 + s.Feather;
  const float lo = static_cast<float>(c0 - w / 2.0);
  const float hi = static_cast<float>(c0 + w / 2.0);
  f.Lo = lo;
  // Without width the transition is a step: 0 up to lo (where 0 x infinity gives NaN, which the
  // smooth step takes as 0), 1 above.
  f.InvWidth = hi > lo ? 1.0f / (hi - lo) : std::numeric_limits<float>::infinity();
  // Set only when darkening, so the later code can test Spare alone and skip the luminance
  // otherwise.
  if (s.Amount < 0.0f && s.Highlights > 0.0f) f.Spare = s.Highlights;
  // exp2(2 x Amount x t) = exp(4 x Rate x t).
  if (s.Active()) f.Rate = static_cast<float>(s.Amount * std::numbers::ln2 / 2.0);
  return f;
}

namespace {

// The pieces of the gain, without branches, so that the row loops vectorise; VignetteGainAt puts
// the same pieces together for one pixel.
inline float RoundDistance(float sx, float sy, float u, float v) {
  const float x = std::fabs((u - 0.5f) * 2.0f) * sx;
  const float y = std::fabs((v - 0.5f) * 2.0f) * sy;
  return std::sqrt(x * x + y * y);
}

inline float SquaredDistance(float sx, float sy, float power, float u, float v) {
  const float x = std::fabs((u - 0.5f) * 2.0f) * sx;
  const float y = std::fabs((v - 0.5f) * 2.0f) * sy;
  return std::pow(std::pow(x, power) + std::pow(y, power), 1.0f / power);
}

inline float Transition(float lo, float invWidth, float d) { return SmoothStep01((d - lo) * invWidth); }

inline float Spared(float t, float spare, float lum) { return t * (1.0f - spare * SmoothStep01((lum - 0.5f) * 2.0f)); }

// exp(4h) for h = rate x t, |h| <= ln 2 / 2, as the fourth power of a short series for exp(h):
// within a few units in the last place, and exactly 1 where t is 0.
inline float Gain(float rate, float t) {
  // The series is evaluated from its highest term inwards, and two squarings give the fourth
  // power. At rate = -ln 2 / 2 and t = 1, exp(h) is 0.7071, then 0.5, then 0.25, which is 2 to the
  // power -2.
  const float h = rate * t;
  float e = 1.0f / 720 + h * (1.0f / 5040);
  e = 1.0f / 120 + h * e;
  e = 1.0f / 24 + h * e;
  e = 1.0f / 6 + h * e;
  e = 1.0f / 2 + h * e;
  e = 1.0f + h * e;
  e = 1.0f + h * e;
  e = e * e;
  return e * e;
}

}  // namespace

float VignetteGainAt(const TVignetteFrame& f, float u, float v, float lum) {
  // Power above 0 selects the squared shape, as in VignetteRowBody; the two must choose alike.
  const float d = f.Power > 0.0f ? SquaredDistance(f.ScaleX, f.ScaleY, f.Power, u, v)
                                 : RoundDistance(f.ScaleX, f.ScaleY, u, v);
  float t = Transition(f.Lo, f.InvWidth, d);
  if (f.Spare > 0.0f) t = Spared(t, f.Spare, lum);
  return Gain(f.Rate, t);
}

namespace {

constexpr int kVignetteChunk = 256;

// Per chunk: the luminances where bright pixels are spared (one by one: a table read), the gains
// (vectorised where the shape is round), then the products.
ORVID_LEVEL_BODY void VignetteRowBody(const TVignetteFrame& frame, const float* us, const float* vs, float* rgb,
                                      std::int64_t count) {
  const float sx = frame.ScaleX, sy = frame.ScaleY, power = frame.Power, lo = frame.Lo, inv = frame.InvWidth,
              spare = frame.Spare, rate = frame.Rate;
  // Sized for one chunk, so n must never exceed kVignetteChunk.
  alignas(32) float lum[kVignetteChunk], gain[kVignetteChunk];
  const TPerceptualLuts pl;
  // A row of 600 pixels runs as 256, 256 and 88; a count of 0 or less does nothing.
  for (std::int64_t base = 0; base < count; base += kVignetteChunk) {
    const int n = static_cast<int>(std::min<std::int64_t>(kVignetteChunk, count - base));
    const float* __restrict u = us + base;
    const float* __restrict v = vs + base;
    // rgb is interleaved, three floats per pixel, and changed in place. __restrict promises that
    // it does not overlap us or vs.
    float* __restrict p = rgb + 3 * base;
    if (spare > 0.0f)
      for (int i = 0; i < n; ++i) lum[i] = pl.To(std::max(Luminance(p[3 * i], p[3 * i + 1], p[3 * i + 2]), 0.0f));
    // The shape is chosen once per chunk, outside the loops, to keep their bodies free of
    // branches. Here gain holds the transition t, not yet a factor.
    if (power > 0.0f) {
      for (int i = 0; i < n; ++i) gain[i] = Transition(lo, inv, SquaredDistance(sx, sy, power, u[i], v[i]));
    } else {
      for (int i = 0; i < n; ++i) gain[i] = Transition(lo, inv, RoundDistance(sx, sy, u[i], v[i]));
    }
    if (spare > 0.0f)
      for (int i = 0; i < n; ++i) gain[i] = Spared(gain[i], spare, lum[i]);
    // Only now does t become a factor, after the sparing, which has to act on t.
    for (int i = 0; i < n; ++i) gain[i] = Gain(rate, gain[i]);
    for (int i = 0; i < n; ++i) {
      p[3 * i] *= gain[i];
      p[3 * i + 1] *= gain[i];
      p[3 * i + 2] *= gain[i];
    }
  }
}

ORVID_LEVELS(void, VignetteRow,
             (const TVignetteFrame& f, const float* us, const float* vs, float* rgb, std::int64_t count),
             (f, us, vs, rgb, count))

}  // namespace

void ApplyVignetteRow(const TVignetteFrame& f, const float* us, const float* vs, float* rgb, std::int64_t count) {
  VignetteRow(f, us, vs, rgb, count);
}

}  // namespace orvid
