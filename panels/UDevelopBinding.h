#pragma once
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "core/UEditSession.h"
#include "develop/UDevelopLook.h"
#include "develop/UWhiteBalance.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

namespace orvid {

class TOrvidSlider;

// Ties the base tab's white balance, tone, colour, filter and grain sections to the edit session
// of the photo being edited: fills them with sliders, shows the values of the current target,
// turns slider movements into edits, resets sections, marks sections holding edits, and builds
// the look the viewer, the histogram and the previews render. After an undo or redo it brings
// the step's section into view. Main thread only.
class TDevelopBinding : public IDevelopBinding {
 public:
  static constexpr int kKelvinTag = 100;
  static constexpr int kKelvinTintTag = 101;

  explicit TDevelopBinding(TDevelopPanel* panel);
  ~TDevelopBinding() override;
  TDevelopBinding(const TDevelopBinding&) = delete;
  TDevelopBinding& operator=(const TDevelopBinding&) = delete;

  void SetSession(TEditSession* session) override;
  TEditSession* Session() const override { return path_.Session(); }
  void SetWhiteBalance(const TWhiteBalanceInfo& info);
  const TWhiteBalanceInfo& WhiteBalance() const { return wb_; }

  // The ids of the sections whose effect eye is off, in the order the look builders take them.
  std::vector<std::string> DisabledSections() const;
  // The look of the session's state; nil without a session.
  IDevelopLookRef BuildLook(int nativeW, int nativeH, std::int32_t showMaskId) const;
  // The look of any state (previews); needs no session.
  IDevelopLookRef BuildLookFor(const IEditState& state, int nativeW, int nativeH) const;
  void ApplyLanguage() override;

  const std::vector<TOrvidSlider*>& Sliders() const { return sliders_; }
  TOrvidSlider* Kelvin() const { return kelvin_; }
  TOrvidSlider* KelvinTint() const { return kelvinTint_; }

 private:
  void BuildControls();
  void RefreshControls();
  void RefreshModified();
  void SessionChanged(TEditChangeKind kind, const std::string& focus);
  void SectionReset(const std::string& sectionId);
  void EffectChanged();
  std::string Scope() const;
  bool AbsoluteWhiteBalance() const;
  void Edited();
  void LookChanged();

  QPointer<TDevelopPanel> panel_;
  TDevelopEditPath path_;
  std::vector<TOrvidSlider*> sliders_;
  TOrvidSlider* kelvin_ = nullptr;
  TOrvidSlider* kelvinTint_ = nullptr;
  TWhiteBalanceInfo wb_ = NeutralWhiteBalance();
  // Last: the links end before anything they reach.
  TConnections links_;
};

}  // namespace orvid
