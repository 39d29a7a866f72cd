#include "develop/UWhiteBalance.h"

#include <algorithm>
#include <cmath>

namespace orvid {
namespace {

constexpr double KelvinMin = 1500.0;
constexpr double KelvinMax = 40000.0;
constexpr double LocusOffset = 0.0033;
constexpr double TintStep = 0.0002;
constexpr int CoarseSteps = 120;

double Dist(TUv p, double t) {
  const TUv q = PlanckianUv(t);
  return (p.u - q.u) * (p.u - q.u) + (p.v - q.v) * (p.v - q.v);
}

// Warm targets far towards green lie outside the working gamut: their white has a blue component
// at or below zero, and dividing by it would give infinite or negative gains (a black or broken
// picture). Each component is kept at a small share of the largest one, which keeps the gains
// finite, positive and continuous across the gamut edge.
constexpr double MinWhiteShare = 0.01;

TVector3 BoundedWhite(TVector3 w) {
  const double top = std::max({w[0], w[1], w[2]});
  for (double& c : w) c = std::max(c, top * MinWhiteShare);
  return w;
}

}  // namespace

TWhiteBalanceInfo NeutralWhiteBalance() { return {}; }

TWhiteBalanceInfo RelativeWhiteBalance() {
  TWhiteBalanceInfo info;
  info.Relative = true;
  return info;
}

double SliderShotKelvin(const TWhiteBalanceInfo& info) {
  return std::clamp(info.ShotKelvin, WbKelvinMin, WbKelvinMax);
}
double SliderShotTint(const TWhiteBalanceInfo& info) { return std::clamp(info.ShotTint, WbTintMin, WbTintMax); }

TUv XyToUv(TXy xy) {
  const double c = -2.0 * xy.x + 12.0 * xy.y + 3.0;
  return {4.0 * xy.x / c, 6.0 * xy.y / c};
}

TXy UvToXy(TUv uv) {
  const double c = 2.0 * uv.u - 8.0 * uv.v + 4.0;
  return {3.0 * uv.u / c, 2.0 * uv.v / c};
}

TUv PlanckianUv(double t) {
  const double t2 = t * t;
  const double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t2) / (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t2);
  const double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t2) / (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t2);
  return {u, v};
}

TUv LocusNormal(double t) {
  const TUv a = PlanckianUv(0.99 * t);
  const TUv b = PlanckianUv(1.01 * t);
  const double du = b.u - a.u;
  const double dv = b.v - a.v;
  const double len = std::sqrt(du * du + dv * dv);
  TUv n{-dv / len, du / len};
  if (n.v < 0.0) n = {-n.u, -n.v};
  return n;
}

TXy KelvinTintToXy(double kelvin, double tint) {
  const double k = std::clamp(kelvin, KelvinMin, KelvinMax);
  TUv p = PlanckianUv(k);
  const TUv n = LocusNormal(k);
  const double d = LocusOffset - tint * TintStep;
  p.u += n.u * d;
  p.v += n.v * d;
  return UvToXy(p);
}

TKelvinTint KelvinTintFromXy(double x, double y) {
  const TUv p = XyToUv({x, y});
  const double ratio = KelvinMax / KelvinMin;
  double best = KelvinMin;
  double bestDist = Dist(p, best);
  for (int i = 1; i <= CoarseSteps; ++i) {
    const double t = KelvinMin * std::pow(ratio, static_cast<double>(i) / CoarseSteps);
    const double d = Dist(p, t);
    if (d < bestDist) {
      bestDist = d;
      best = t;
    }
  }
  const double r = (std::pow(ratio, 1.0 / CoarseSteps) - 1.0) * best;
  double hi = best + r;
  double lo = std::max(KelvinMin, best - r);
  for (int round = 0; round < 40; ++round) {
    const double a = Dist(p, lo + 0.382 * (hi - lo));
    const double b = Dist(p, lo + 0.618 * (hi - lo));
    if (b > a)
      hi = lo + 0.618 * (hi - lo);
    else
      lo = lo + 0.382 * (hi - lo);
  }
  const double k = (lo + hi) / 2.0;
  const TUv q = PlanckianUv(k);
  const TUv n = LocusNormal(k);
  const double tint = (LocusOffset - ((p.u - q.u) * n.u + (p.v - q.v) * n.v)) / TintStep;
  return {k, tint};
}

TWhiteBalanceInfo CameraWhiteBalance(std::span<const float> camMul, std::span<const float> preMul,
                                     std::span<const float> rgbCam) {
  const TWhiteBalanceInfo neutral = NeutralWhiteBalance();
  if (camMul.size() < 3 || preMul.size() < 3 || rgbCam.size() < 9) return neutral;
  for (int j = 0; j < 3; ++j)
    // Written so that NaN is refused too.
    if (!(camMul[j] > 0.0f) || !(preMul[j] > 0.0f)) return neutral;
  TVector3 w{};
  for (int i = 0; i < 3; ++i) {
    double s = 0.0;
    for (int j = 0; j < 3; ++j)
      s += static_cast<double>(rgbCam[i * 3 + j]) * static_cast<double>(preMul[j]) / static_cast<double>(camMul[j]);
    if (!(s > 0.0) || !std::isfinite(s)) return neutral;
    w[i] = s;
  }
  const TVector3 xyz = MatApply(SrgbToXyzD65, w);
  const double s = xyz[0] + xyz[1] + xyz[2];
  if (!(s > 0.0) || !std::isfinite(s)) return neutral;
  const TKelvinTint kt = KelvinTintFromXy(xyz[0] / s, xyz[1] / s);
  if (!(kt.Kelvin >= 1800.0 && kt.Kelvin <= 30000.0 && std::fabs(kt.Tint) <= 200.0)) return neutral;
  return {true, false, std::nearbyint(kt.Kelvin), std::nearbyint(kt.Tint)};
}

TVector3 WhiteRgb(double x, double y) {
  return MatSolve(ProPhotoToXyzD50, {x / y, 1.0, (1.0 - x - y) / y});
}

TVector3 WhiteBalanceGains(const TWhiteBalanceInfo& info, double kelvin, double tint) {
  // The targets come from sliders limited to their range, so the shot light is taken as the
  // sliders show it: an unedited photo shot outside the range gets no colour shift.
  const double shotK = SliderShotKelvin(info);
  const double shotT = SliderShotTint(info);
  const TVector3 none{1.0, 1.0, 1.0};
  if (std::fabs(kelvin - shotK) <= 1e-6 && std::fabs(tint - shotT) <= 1e-6) return none;
  const TXy xy0 = KelvinTintToXy(shotK, shotT);
  const TXy xy1 = KelvinTintToXy(kelvin, tint);
  const TVector3 w0 = BoundedWhite(WhiteRgb(xy0.x, xy0.y));
  const TVector3 w1 = BoundedWhite(WhiteRgb(xy1.x, xy1.y));
  const TVector3 gains{w0[0] / w1[0], w0[1] / w1[1], w0[2] / w1[2]};
  for (double g : gains)
    if (!(g > 0.0) || !std::isfinite(g)) return none;
  return gains;
}

}  // namespace orvid
