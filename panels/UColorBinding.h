#pragma once
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/UEditKeys.h"
#include "core/UEditSession.h"
#include "develop/UColorGrade.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

namespace orvid {

class TChipBar;
class TColorWheel;
class TOrvidSlider;
class TSwatchBar;

// Colours of the colour tab's swatches: opaque ARGB from R, G, B in 0..1 (each clamped, times
// 255, rounded), and the mix of two colours (t = 0 gives a, 1 gives b).
std::uint32_t ColorOfRgb(const TVector3& rgb);
std::uint32_t MixColor(std::uint32_t a, std::uint32_t b, double t);

// Ties the colour tab's grading and mixer sections to the edit session of the photo being
// edited: zone swatches, a hue and saturation wheel and sliders for the four grading zones (or
// four wheels side by side in the panel's wide view), blending and balance, and the eight mixer
// bands with a black-and-white switch, all for the panel's current target. Main thread only.
class TColorBinding : public IDevelopBinding {
 public:
  explicit TColorBinding(TDevelopPanel* panel);
  ~TColorBinding() override;
  TColorBinding(const TColorBinding&) = delete;
  TColorBinding& operator=(const TColorBinding&) = delete;

  void ApplyLanguage() override;
  void SetSession(TEditSession* session) override;
  TEditSession* Session() const override { return path_.Session(); }
  // Follows the panel's wide mode; the host calls it from the panel's OnExpandedChange.
  void ExpandedChanged();

  TGradeZone Zone() const { return zone_; }
  TMixerBand Band() const { return band_; }
  TChipBar* ExpandChip() const { return expand_; }
  QWidget* Wide() const { return wide_; }
  TSwatchBar* WideZones() const { return wideZones_; }
  TColorWheel* WideWheel(TGradeZone zone) const { return wheels_[static_cast<std::size_t>(zone)]; }
  TOrvidSlider* WideLum(TGradeZone zone) const { return wideLum_[static_cast<std::size_t>(zone)]; }
  TSwatchBar* Zones() const { return zones_; }
  TColorWheel* Wheel() const { return wheel_; }
  TOrvidSlider* HueSlider() const { return hue_; }
  TOrvidSlider* SatSlider() const { return sat_; }
  TOrvidSlider* LumSlider() const { return lum_; }
  TChipBar* WheelReset() const { return wheelReset_; }
  TOrvidSlider* Blend() const { return blend_; }
  TOrvidSlider* Balance() const { return balance_; }
  TChipBar* Mono() const { return mono_; }
  TSwatchBar* Bands() const { return bands_; }
  TOrvidSlider* BandHueSlider() const { return bandHue_; }
  TOrvidSlider* BandSatSlider() const { return bandSat_; }
  TOrvidSlider* BandLumSlider() const { return bandLum_; }
  TChipBar* BandReset() const { return bandReset_; }

 private:
  struct TSliderParam {
    std::string Key;
    double Default = 0;
    std::string Label;
  };

  void BuildControls();
  void LayOutWide();
  void FitBlendWidths();
  // A slider over the range, default and step of the key's row; a hue's stops one step short of its
  // last value, which is its first again.
  TOrvidSlider* MakeSlider(int tag, const TEditKeyDef& row, bool wraps = false);
  void Refresh();
  void SessionChanged(TEditChangeKind kind, const std::string& focus);
  std::string Scope() const;
  // The value of the parameter `name` in the current scope, within its row's range.
  double Num(const IEditState& state, const std::string& name) const;
  std::string ZoneSignature(const IEditState& state, TGradeZone zone) const;
  std::string BandSignature(const IEditState& state, TMixerBand band) const;
  // Every band's saturation at its minimum: black and white.
  bool Mono(const IEditState& state) const;
  TGradeZone WheelZone(const TColorWheel* wheel) const;
  TSliderParam SliderParam(int tag) const;
  std::string SliderArgument(const TOrvidSlider& slider) const;

  void ZonePick(int index);
  void BandPick(int index);
  void WheelBeginDrag(TColorWheel* wheel);
  void WheelChange(TColorWheel* wheel);
  void WheelEndDrag();
  void SliderBeginDrag(TOrvidSlider* slider);
  void SliderChange(TOrvidSlider* slider);
  void SliderEndDrag(TOrvidSlider* slider);
  void ResetZone(TGradeZone zone);
  void ResetBand();
  void ToggleMono();
  void SectionReset(const std::string& sectionId);
  void DragEnded();

  QPointer<TDevelopPanel> panel_;
  TDevelopEditPath path_;
  TGradeZone zone_ = TGradeZone::gzShadows;
  TMixerBand band_ = TMixerBand::mbRed;
  TGradeZone dragZone_ = TGradeZone::gzShadows;
  std::array<std::string, GradeZoneCount> zoneSig_;
  std::array<std::string, MixerBandCount> bandSig_;

  TChipBar* expand_ = nullptr;
  QWidget* wide_ = nullptr;
  TSwatchBar* wideZones_ = nullptr;
  std::array<TColorWheel*, GradeZoneCount> wheels_{};
  std::array<TOrvidSlider*, GradeZoneCount> wideLum_{};
  TSwatchBar* zones_ = nullptr;
  TColorWheel* wheel_ = nullptr;
  TOrvidSlider* hue_ = nullptr;
  TOrvidSlider* sat_ = nullptr;
  TOrvidSlider* lum_ = nullptr;
  TChipBar* wheelReset_ = nullptr;
  TOrvidSlider* blend_ = nullptr;
  TOrvidSlider* balance_ = nullptr;
  TChipBar* mono_ = nullptr;
  TSwatchBar* bands_ = nullptr;
  TOrvidSlider* bandHue_ = nullptr;
  TOrvidSlider* bandSat_ = nullptr;
  TOrvidSlider* bandLum_ = nullptr;
  TChipBar* bandReset_ = nullptr;
  // Last: the links end before anything they reach.
  TConnections links_;
};

}  // namespace orvid
