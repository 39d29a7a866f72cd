#pragma once
#include <QPointer>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/UEditParams.h"
#include "core/UEditSession.h"
#include "develop/UDetailFilter.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

namespace orvid {

class TChipBar;
class TOrvidSlider;

// Ties sharpening and noise reduction (detail tab) and presence and vignette (base tab) to the
// photo's edit session. All its sliders edit whole-photo keys whatever the target; presence
// and vignette sit on the base tab, so they are disabled while a mask is that tab's target. Builds
// the detail settings the viewer applies after rendering, and offers a chip that asks for the 100 %
// view at which sharpening and noise are judged. Main thread only.
class TDetailBinding : public IDevelopBinding {
 public:
  // One slider per row of the detail, presence and vignette tables.
  static constexpr std::size_t kSliderCount = kDetailParams.size() + kPresenceParams.size() + kVignetteParams.size();

  explicit TDetailBinding(TDevelopPanel* panel);
  ~TDetailBinding() override;
  TDetailBinding(const TDetailBinding&) = delete;
  TDetailBinding& operator=(const TDetailBinding&) = delete;

  void SetSession(TEditSession* session) override;
  TEditSession* Session() const override { return path_.Session(); }
  TDetailSettings BuildSettings() const;
  void ApplyLanguage() override;

  // The zoom chip was picked.
  TSignal<void()> OnZoom100;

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
  // Last: the links end before anything they reach.
  TConnections links_;
};

}  // namespace orvid
