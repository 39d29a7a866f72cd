#pragma once
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "core/UEditSession.h"
#include "develop/UDetailFilter.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"

namespace orvid {

class TChipBar;
class TOrvidSlider;

// Ties sharpening and noise reduction (detail tab) and presence and vignette (base tab) to the
// photo's edit session. All thirteen sliders edit whole-photo keys whatever the target; presence
// and vignette sit on the base tab, so they are disabled while a mask is that tab's target. Builds
// the detail settings the viewer applies after rendering, and offers a chip that asks for the 100 %
// view at which sharpening and noise are judged. Main thread only.
class TDetailBinding {
 public:
  static constexpr int kSliderCount = 13;

  explicit TDetailBinding(TDevelopPanel* panel);
  ~TDetailBinding();
  TDetailBinding(const TDetailBinding&) = delete;
  TDetailBinding& operator=(const TDetailBinding&) = delete;

  void SetSession(TEditSession* session);
  TEditSession* Session() const { return path_.Session(); }
  TDetailSettings BuildSettings() const;
  void ApplyLanguage();

  // At the end of a slider drag.
  std::function<void()> OnEdited;
  // The look or the detail settings must be built again.
  std::function<void()> OnLookChanged;
  // The zoom chip was picked.
  std::function<void()> OnZoom100;

  const std::vector<TOrvidSlider*>& Sliders() const { return sliders_; }
  TChipBar* ZoomChip() const { return zoom_; }

 private:
  void BuildControls();
  void RefreshControls();
  void SectionReset(const std::string& sectionId);
  void LookChanged();

  QPointer<TDevelopPanel> panel_;
  TDevelopEditPath path_;
  std::vector<TOrvidSlider*> sliders_;
  TChipBar* zoom_ = nullptr;
};

}  // namespace orvid
