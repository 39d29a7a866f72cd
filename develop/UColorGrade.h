#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/UEditKeys.h"
#include "develop/UPerceptual.h"

namespace orvid {

// One colour stage of the look, applied in place. Immutable; called from many row loops at once.
class IColorStage {
 public:
  virtual ~IColorStage() = default;
  virtual void Process(float& r, float& g, float& b) const = 0;
  // The same for `count` interleaved R, G, B pixels; values equal Process pixel by pixel.
  virtual void ProcessRow(float* rgb, std::int64_t count) const = 0;
  // The same for `count` pixels held as separate R, G and B runs.
  virtual void ProcessPlanes(float* r, float* g, float* b, std::int64_t count) const {
    for (std::int64_t i = 0; i < count; ++i) Process(r[i], g[i], b[i]);
  }
};
using IColorStageRef = std::shared_ptr<const IColorStage>;

// ---- Colour grading ----

enum class TGradeZone : std::uint8_t { gzShadows, gzMidtones, gzHighlights, gzGlobal };
inline constexpr int GradeZoneCount = 4;
inline constexpr std::array<TGradeZone, GradeZoneCount> kGradeZones = {
    TGradeZone::gzShadows, TGradeZone::gzMidtones, TGradeZone::gzHighlights, TGradeZone::gzGlobal};

// "Shadows", "Midtones", "Highlights", "Global" (as in the keys).
std::string_view GradeZoneName(TGradeZone zone);
// "shadows", "midtones", "highlights", "global".
std::string_view GradeZoneLowerName(TGradeZone zone);

struct TGradeWheel {
  double Hue = 0.0;  // degrees
  double Sat = 0.0;  // 0..100
  double Lum = 0.0;  // -100..100
};

struct TGradeSettings {
  std::array<TGradeWheel, GradeZoneCount> Wheels{};  // in zone order
  double Blend = EditKey("gradeBlend").Default;      // within its key's row, as the others
  double Balance = EditKey("gradeBalance").Default;
};

// Neutral when no wheel has saturation or brightness; hue, blend and balance do not matter.
bool IsNeutralGrade(const TGradeSettings& settings);

// "grade" + zone name + component ("Hue", "Sat" or "Lum"): gradeShadowsHue.
std::string GradeKey(TGradeZone zone, std::string_view component);

// lo0, lo1, hi0, hi1, brightness offsets of the four zones, then the four tints as R, G, B.
using TGradePack = std::array<float, 20>;
TGradePack PackGradeSettings(const TGradeSettings& settings);

class TGradeStage final : public IColorStage {
 public:
  explicit TGradeStage(const TGradeSettings& settings);
  void Process(float& r, float& g, float& b) const override;
  void ProcessRow(float* rgb, std::int64_t count) const override;
  void ProcessPlanes(float* r, float* g, float* b, std::int64_t count) const override;

 private:
  void Pixel(float& r, float& g, float& b, const TPerceptualLuts& pl) const;

  float FTint[GradeZoneCount][3];  // R, G, B offsets of each wheel's tint
  float FLum[GradeZoneCount];      // perceptual brightness offset of each wheel
  float FLo0, FLo1, FHi0, FHi1;    // zone edges on the perceptual scale
};

// Nil for neutral settings.
IColorStageRef CreateGradeStage(const TGradeSettings& settings);

// ---- Colour mixer ----

enum class TMixerBand : std::uint8_t { mbRed, mbOrange, mbYellow, mbGreen, mbAqua, mbBlue, mbPurple, mbMagenta };
inline constexpr int MixerBandCount = 8;
// Centre hue of each band, degrees.
inline constexpr std::array<double, MixerBandCount> BandHue = {0, 30, 60, 120, 180, 240, 275, 320};

// "Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta".
std::string_view MixerBandName(TMixerBand band);
// "mix" + band name + component: mixAquaSat.
std::string MixerKey(TMixerBand band, std::string_view component);

struct TMixerSettings {
  std::array<double, MixerBandCount> Hue{};  // each -100..100
  std::array<double, MixerBandCount> Sat{};
  std::array<double, MixerBandCount> Lum{};
};

bool IsNeutralMixer(const TMixerSettings& settings);

// Band by band: hue shift in degrees, saturation factor, brightness factor.
using TMixerPack = std::array<float, 24>;
TMixerPack PackMixerSettings(const TMixerSettings& settings);

class TMixerStage final : public IColorStage {
 public:
  explicit TMixerStage(const TMixerSettings& settings);
  void Process(float& r, float& g, float& b) const override;
  void ProcessRow(float* rgb, std::int64_t count) const override;
  void ProcessPlanes(float* r, float* g, float* b, std::int64_t count) const override;

 private:
  void Pixel(float& r, float& g, float& b, const TMatrix3& toSrgb, const TMatrix3& toWorking,
             const TPerceptualLuts& pl) const;

  float FHue[MixerBandCount];  // degrees
  float FSat[MixerBandCount];  // factors
  float FLum[MixerBandCount];  // factors
};

// Nil for neutral settings.
IColorStageRef CreateMixerStage(const TMixerSettings& settings);

// ---- Colour helpers ----

struct THsv {
  double H = 0.0;  // degrees 0..360
  double S = 0.0;  // 0..1
  double V = 0.0;
};
struct THueSat {
  double Hue = 0.0;  // degrees
  double Sat = 0.0;  // 0..1
};

THsv RgbToHsv(double r, double g, double b);
// Any hue is taken modulo 360; a hue that is not finite counts as 0.
TVector3 HsvToRgb(double h, double s, double v);
// A working-space pixel's hue and saturation as seen in perceptual sRGB.
THueSat PixelHueSat(float r, float g, float b);
// The swatch colour of a wheel position (sat 0..100).
TVector3 HueSatToRgb(double hue, double sat);
// The working-space offsets a grading wheel adds on the perceptual scale.
TVector3 GradeTint(double hue, double sat);

}  // namespace orvid
