#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/UEditState.h"
#include "develop/UColorGrade.h"
#include "develop/UGpuLookDesc.h"
#include "develop/UPerceptual.h"
#include "develop/UToneCurve.h"
#include "develop/UWhiteBalance.h"

namespace orvid {

// The settings of one look scope ("g" or a mask's "m<id>"), as read from the edit state.
// Zero means no change except where a default is given.
struct TLookSettings {
  double Temperature = 0.0;
  double Tint = 0.0;
  double Exposure = 0.0;  // stops, "filterNd" already subtracted
  double Contrast = 0.0;
  double Highlights = 0.0;
  double Shadows = 0.0;
  double Whites = 0.0;
  double Blacks = 0.0;
  double Vibrance = 0.0;
  double Saturation = 0.0;
  std::array<TCurve, CurveChannelCount> Curves;  // indexed by TCurveChannel; empty means identity
  TMixerSettings Mixer;
  TGradeSettings Grade;
  // Multipliers from the absolute white balance and the colour filter; (0, 0, 0) = none.
  TVector3 KelvinGain{0.0, 0.0, 0.0};
  double GrainAmount = 0.0;
  double GrainSize = EditKey("grainSize").Default;
};

// A tone table: entry i is the perceptual output for the perceptual input i / 4096.
inline constexpr int LutSteps = 4096;
inline constexpr int LutSize = LutSteps + 1;
using TLut = std::array<float, LutSize>;

// The table at perceptual v, interpolated; straight on above 1.
inline float LutLookup(const TLut& lut, float v) {
  if (!(v > 0.0f)) return lut[0];
  if (v >= 1.0f) return lut[LutSteps] + (v - 1.0f);
  const float f = v * static_cast<float>(LutSteps);
  const int i = static_cast<int>(f);
  return lut[static_cast<std::size_t>(i)] +
         (lut[static_cast<std::size_t>(i) + 1] - lut[static_cast<std::size_t>(i)]) * (f - static_cast<float>(i));
}

// Moves a pixel's luminance along the table, keeping its colour ratios. The scale stops at 64 times;
// the rest is added as grey, so black becomes the table's black level.
void ApplyToneLut(const TLut& lut, float& r, float& g, float& b);

// The per-pixel look of the whole photo or of one mask. Immutable, shared between render threads.
// The row entry points give exactly the values of the per-pixel ones.
class IDevelopLook {
 public:
  virtual ~IDevelopLook() = default;
  // A pixel whose position does not matter.
  virtual void Process(float& r, float& g, float& b) const = 0;
  // The pixel sampled at (x, y) in full-resolution photo pixels; viewZoom is the render's output
  // pixels per photo pixel.
  virtual void ProcessAt(float x, float y, float& r, float& g, float& b, float viewZoom) const = 0;
  // `count` interleaved R, G, B pixels.
  virtual void ProcessRow(float* rgb, std::int64_t count) const = 0;
  // The same with each pixel's photo position in xs and ys.
  virtual void ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count,
                            float viewZoom) const = 0;
};
using IDevelopLookRef = std::shared_ptr<const IDevelopLook>;

class TDevelopLook final : public IDevelopLook, public IGpuLook {
 public:
  explicit TDevelopLook(const TLookSettings& settings);

  void Process(float& r, float& g, float& b) const override;
  void ProcessAt(float x, float y, float& r, float& g, float& b, float viewZoom) const override;
  void ProcessRow(float* rgb, std::int64_t count) const override;
  void ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count, float viewZoom) const override;

  bool GpuDescribe(TGpuLookDesc& desc) const override;
  bool GpuAddLook(TGpuLookDesc& desc, std::int32_t& index) const override;

  bool HasGains() const { return FGains; }
  std::array<float, 3> Gains() const { return {FGainR, FGainG, FGainB}; }
  bool HasTone() const { return FTone; }
  const TLut& ToneLut() const { return FLut; }
  bool HasColor() const { return FColor; }
  bool HasLumaCurve() const { return FLumaCurve; }
  bool HasChannelCurves() const { return FChannelCurves; }
  const TLut& ChannelLut(int channel) const { return FChannelLut[static_cast<std::size_t>(channel)]; }
  bool HasGrain() const { return FGrain; }
  const IColorStageRef& Mixer() const { return FMixer; }
  const IColorStageRef& Grade() const { return FGrade; }

 private:
  void RowSteps(const float* xs, const float* ys, float* rgb, std::int64_t count, float viewZoom) const;

  bool FGrain = false;
  float FGrainAmp = 0.0f;
  float FGrainCell = 1.0f;
  float FGainR = 1.0f, FGainG = 1.0f, FGainB = 1.0f;
  bool FGains = false;
  bool FTone = false;
  TLut FLut{};
  bool FColor = false;
  float FSaturation = 0.0f, FVibrance = 0.0f;
  bool FLumaCurve = false;
  TLut FLumaLut{};
  bool FChannelCurves = false;
  std::array<TLut, 3> FChannelLut{};
  IColorStageRef FMixer;
  IColorStageRef FGrade;
  TMixerSettings FMixerSettings;
  TGradeSettings FGradeSettings;
};

// The settings of a scope. Sections listed in `disabled` keep their defaults; the absolute white
// balance is read for scope "g" only, and not on a photo whose kind ignores it (EditKindIgnoresKey).
TLookSettings ReadLookSettings(const IEditState& state, std::string_view scope, std::span<const std::string> disabled,
                               const TWhiteBalanceInfo& info);
// True when the settings change nothing (a value that is not a number counts as a change).
bool IsIdentityLook(const TLookSettings& settings);
// Nil for an identity look.
IDevelopLookRef CreateDevelopLook(const TLookSettings& settings);
// The look of a mask's scope, with no absolute white balance.
IDevelopLookRef ReadLocalLook(const IEditState& state, std::string_view maskScope,
                              std::span<const std::string> disabled);
// At least two points and not the identity.
bool IsActiveCurve(const TCurve& points);

}  // namespace orvid
