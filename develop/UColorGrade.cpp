#include "develop/UColorGrade.h"

#include <algorithm>
#include <cmath>

namespace orvid {
namespace {

constexpr std::array<std::string_view, GradeZoneCount> kZoneNames = {"Shadows", "Midtones", "Highlights", "Global"};
constexpr std::array<std::string_view, GradeZoneCount> kZoneLowerNames = {"shadows", "midtones", "highlights",
                                                                          "global"};
constexpr std::array<std::string_view, MixerBandCount> kBandNames = {"Red",  "Orange", "Yellow", "Green",
                                                                     "Aqua", "Blue",   "Purple", "Magenta"};

// Clamp that keeps NaN out of the stage fields.
double ClampNum(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

inline double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// A working-space pixel in linear sRGB, clamped below at 0, on the perceptual scale.
inline std::array<float, 3> PerceptualSrgb(float r, float g, float b, const TMatrix3& toSrgb) {
  std::array<float, 3> out;
  for (int i = 0; i < 3; ++i) {
    const double v = toSrgb[i][0] * r + toSrgb[i][1] * g + toSrgb[i][2] * b;
    out[i] = ToPerceptual(static_cast<float>(std::max(v, 0.0)));
  }
  return out;
}

}  // namespace

std::string_view GradeZoneName(TGradeZone zone) { return kZoneNames[static_cast<std::size_t>(zone)]; }
std::string_view GradeZoneLowerName(TGradeZone zone) { return kZoneLowerNames[static_cast<std::size_t>(zone)]; }
std::string_view MixerBandName(TMixerBand band) { return kBandNames[static_cast<std::size_t>(band)]; }

std::string GradeKey(TGradeZone zone, std::string_view component) {
  std::string key = "grade";
  key += GradeZoneName(zone);
  key += component;
  return key;
}

std::string MixerKey(TMixerBand band, std::string_view component) {
  std::string key = "mix";
  key += MixerBandName(band);
  key += component;
  return key;
}

// ---- Colour helpers ----

THsv RgbToHsv(double r, double g, double b) {
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  THsv out;
  out.V = mx;
  out.S = mx <= 0.0 ? 0.0 : (mx - mn) / mx;
  const double d = mx - mn;
  if (d <= 1e-12) return out;
  double h;
  if (mx == r)
    h = (g - b) / d;
  else if (mx == g)
    h = 2.0 + (b - r) / d;
  else
    h = 4.0 + (r - g) / d;
  h *= 60.0;
  if (h < 0.0) h += 360.0;
  out.H = h;
  return out;
}

TVector3 HsvToRgb(double h, double s, double v) {
  h = h - 360.0 * std::floor(h / 360.0);
  // Not finite, or too large for the reduction to land in range.
  if (!(h >= 0.0 && h <= 360.0)) h = 0.0;
  h /= 60.0;
  const int i = static_cast<int>(h);
  const double f = h - i;
  const double p = v * (1.0 - s);
  const double q = v * (1.0 - s * f);
  const double t = v * (1.0 - s * (1.0 - f));
  // A tiny negative hue reduces to exactly 360, sector 6, which is sector 0 (red), not magenta.
  switch (i % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

THueSat PixelHueSat(float r, float g, float b) {
  const std::array<float, 3> p = PerceptualSrgb(r, g, b, WorkingToSrgb());
  const THsv hsv = RgbToHsv(p[0], p[1], p[2]);
  return {hsv.H, hsv.S};
}

TVector3 HueSatToRgb(double hue, double sat) { return HsvToRgb(hue, ClampNum(sat, 0.0, 100.0) / 100.0, 1.0); }

TVector3 GradeTint(double hue, double sat) {
  const TVector3 c = HsvToRgb(hue, 1.0, 1.0);
  const double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  const double k = ClampNum(sat, 0.0, 100.0) / 100.0 * 0.16;
  return MatApply(SrgbToWorking(), TVector3{(c[0] - y) * k, (c[1] - y) * k, (c[2] - y) * k});
}

// ---- Colour grading ----

bool IsNeutralGrade(const TGradeSettings& settings) {
  for (const TGradeWheel& w : settings.Wheels)
    if (w.Sat != 0.0 || w.Lum != 0.0) return false;
  return true;
}

TGradePack PackGradeSettings(const TGradeSettings& settings) {
  const double a = ClampNum(settings.Balance, -100.0, 100.0) * -0.25 / 100.0;
  const double w = ClampNum(settings.Blend, 0.0, 100.0) * 0.3 / 100.0 + 0.04;
  TGradePack p{};
  p[0] = static_cast<float>(0.3 + a - w);
  p[1] = static_cast<float>(0.3 + a + w);
  p[2] = static_cast<float>(0.7 + a - w);
  p[3] = static_cast<float>(0.7 + a + w);
  for (int z = 0; z < GradeZoneCount; ++z) {
    const TGradeWheel& wheel = settings.Wheels[static_cast<std::size_t>(z)];
    p[static_cast<std::size_t>(4 + z)] = static_cast<float>(ClampNum(wheel.Lum, -100.0, 100.0) / 100.0 * 0.22);
    const TVector3 tint = GradeTint(wheel.Hue, wheel.Sat);
    for (int c = 0; c < 3; ++c) p[static_cast<std::size_t>(8 + 3 * z + c)] = static_cast<float>(tint[c]);
  }
  return p;
}

TGradeStage::TGradeStage(const TGradeSettings& settings) {
  const TGradePack p = PackGradeSettings(settings);
  FLo0 = p[0];
  FLo1 = p[1];
  FHi0 = p[2];
  FHi1 = p[3];
  for (int z = 0; z < GradeZoneCount; ++z) {
    FLum[z] = p[static_cast<std::size_t>(4 + z)];
    for (int c = 0; c < 3; ++c) FTint[z][c] = p[static_cast<std::size_t>(8 + 3 * z + c)];
  }
}

inline void TGradeStage::Pixel(float& r, float& g, float& b) const {
  float ch[3] = {std::max(r, 0.0f), std::max(g, 0.0f), std::max(b, 0.0f)};
  const double lv = ToPerceptual(Luminance(ch[0], ch[1], ch[2]));
  double sh;
  if (lv <= FLo0)
    sh = 1.0;
  else if (lv >= FLo1)
    sh = 0.0;
  else
    sh = 1.0 - Smooth((lv - FLo0) / (static_cast<double>(FLo1) - FLo0));
  double hi;
  if (lv <= FHi0)
    hi = 0.0;
  else if (lv >= FHi1)
    hi = 1.0;
  else
    hi = Smooth((lv - FHi0) / (static_cast<double>(FHi1) - FHi0));
  double mi;
  if (sh + hi > 1.0) {
    const double sum = sh + hi;
    sh /= sum;
    hi /= sum;
    mi = 0.0;
  } else {
    mi = 1.0 - sh - hi;
  }
  const int S = static_cast<int>(TGradeZone::gzShadows), M = static_cast<int>(TGradeZone::gzMidtones),
            H = static_cast<int>(TGradeZone::gzHighlights), G = static_cast<int>(TGradeZone::gzGlobal);
  const double shift = sh * FLum[S] + mi * FLum[M] + hi * FLum[H] + FLum[G];
  for (int c = 0; c < 3; ++c) {
    const double e = ToPerceptual(ch[c]) + shift + sh * FTint[S][c] + mi * FTint[M][c] + hi * FTint[H][c] + FTint[G][c];
    ch[c] = e <= 0.0 ? 0.0f : FromPerceptual(static_cast<float>(e));
  }
  r = ch[0];
  g = ch[1];
  b = ch[2];
}

void TGradeStage::Process(float& r, float& g, float& b) const { Pixel(r, g, b); }

void TGradeStage::ProcessRow(float* rgb, std::int64_t count) const {
  for (std::int64_t i = 0; i < count; ++i, rgb += 3) Pixel(rgb[0], rgb[1], rgb[2]);
}

IColorStageRef CreateGradeStage(const TGradeSettings& settings) {
  if (IsNeutralGrade(settings)) return nullptr;
  return std::make_shared<const TGradeStage>(settings);
}

// ---- Colour mixer ----

bool IsNeutralMixer(const TMixerSettings& settings) {
  for (int i = 0; i < MixerBandCount; ++i)
    if (settings.Hue[static_cast<std::size_t>(i)] != 0.0 || settings.Sat[static_cast<std::size_t>(i)] != 0.0 ||
        settings.Lum[static_cast<std::size_t>(i)] != 0.0)
      return false;
  return true;
}

TMixerPack PackMixerSettings(const TMixerSettings& settings) {
  TMixerPack p{};
  for (std::size_t i = 0; i < MixerBandCount; ++i) {
    p[3 * i] = static_cast<float>(ClampNum(settings.Hue[i], -100.0, 100.0) / 100.0 * 30.0);
    p[3 * i + 1] = static_cast<float>(ClampNum(settings.Sat[i], -100.0, 100.0) / 100.0);
    p[3 * i + 2] = static_cast<float>(ClampNum(settings.Lum[i], -100.0, 100.0) / 100.0 * 0.6);
  }
  return p;
}

TMixerStage::TMixerStage(const TMixerSettings& settings) {
  const TMixerPack p = PackMixerSettings(settings);
  for (std::size_t i = 0; i < MixerBandCount; ++i) {
    FHue[i] = p[3 * i];
    FSat[i] = p[3 * i + 1];
    FLum[i] = p[3 * i + 2];
  }
}

inline void TMixerStage::Pixel(float& r, float& g, float& b, const TMatrix3& toSrgb,
                               const TMatrix3& toWorking) const {
  const std::array<float, 3> pc = PerceptualSrgb(r, g, b, toSrgb);
  THsv hsv = RgbToHsv(pc[0], pc[1], pc[2]);
  if (hsv.S < 0.01 || hsv.V <= 0.0) return;

  int k = MixerBandCount - 1;
  while (k > 0 && BandHue[static_cast<std::size_t>(k)] > hsv.H) --k;
  const int k2 = (k + 1) % MixerBandCount;
  const double lo = BandHue[static_cast<std::size_t>(k)];
  const double next = k == MixerBandCount - 1 ? 360.0 : BandHue[static_cast<std::size_t>(k + 1)];
  const double t = Smooth((hsv.H - lo) / (next - lo));
  const double dh = (1.0 - t) * FHue[k] + t * FHue[k2];
  const double ds = (1.0 - t) * FSat[k] + t * FSat[k2];
  const double dl = (1.0 - t) * FLum[k] + t * FLum[k2];
  if (dh == 0.0 && ds == 0.0 && dl == 0.0) return;

  double fade;
  if (hsv.S <= 0.02)
    fade = 0.0;
  else if (hsv.S >= 0.25)
    fade = 1.0;
  else
    fade = Smooth((hsv.S - 0.02) / 0.23);
  const double h = hsv.H + dh * fade;
  const double s = std::clamp(hsv.S * (1.0 + ds), 0.0, 1.0);
  const double v = hsv.V * (1.0 + dl * fade);

  const TVector3 c = HsvToRgb(h, s, v);
  const double lr = FromPerceptual(static_cast<float>(c[0]));
  const double lg = FromPerceptual(static_cast<float>(c[1]));
  const double lb = FromPerceptual(static_cast<float>(c[2]));
  r = static_cast<float>(toWorking[0][0] * lr + toWorking[0][1] * lg + toWorking[0][2] * lb);
  g = static_cast<float>(toWorking[1][0] * lr + toWorking[1][1] * lg + toWorking[1][2] * lb);
  b = static_cast<float>(toWorking[2][0] * lr + toWorking[2][1] * lg + toWorking[2][2] * lb);
}

void TMixerStage::Process(float& r, float& g, float& b) const { Pixel(r, g, b, WorkingToSrgb(), SrgbToWorking()); }

void TMixerStage::ProcessRow(float* rgb, std::int64_t count) const {
  const TMatrix3& toSrgb = WorkingToSrgb();
  const TMatrix3& toWorking = SrgbToWorking();
  for (std::int64_t i = 0; i < count; ++i, rgb += 3) Pixel(rgb[0], rgb[1], rgb[2], toSrgb, toWorking);
}

IColorStageRef CreateMixerStage(const TMixerSettings& settings) {
  if (IsNeutralMixer(settings)) return nullptr;
  return std::make_shared<const TMixerStage>(settings);
}

}  // namespace orvid
