#pragma once
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/UEditSession.h"
#include "develop/UNamedCurves.h"
#include "develop/UToneCurve.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"
#include "render/ui/UImageViewer.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

namespace orvid {

class TChipBar;
class TCurveEditor;
class TMenuButton;
struct TContextMenuItem;

// The input tone (0..1 on the channel's curve axis) of the photo under a viewer point, measured
// before the curves; false where no pixel lies there. The host computes it.
using TCurveProbeEvent = TSignal<bool(double x, double y, TCurveChannel channel, double& value)>;
// A status message: a text key with one "%s" and its argument.
using TCurveMessageEvent = TSignal<void(const std::string& key, const std::string& arg)>;

// Ties the curve tab's one section to the photo's edit session: five channel chips (a bullet on
// those holding a curve), the curve editor, a chip arming the drag of a tone on the photo, a
// channel reset and the menu of named curves (apply, save, update, rename, delete). Every change
// is an ordinary edit step of the session; the identity curve is stored as no key at all. After
// an undo or redo it shows the channel the step changed. Main thread only.
class TCurveBinding : public IDevelopBinding {
 public:
  explicit TCurveBinding(TDevelopPanel* panel);
  ~TCurveBinding() override;
  TCurveBinding(const TCurveBinding&) = delete;
  TCurveBinding& operator=(const TCurveBinding&) = delete;

  void ApplyLanguage() override;
  void SetSession(TEditSession* session) override;
  TEditSession* Session() const override { return path_.Session(); }
  // The section's effect eye.
  bool CurvesVisible() const;
  bool TargetArmed() const { return armed_; }
  void Disarm() override;
  // The viewer's overlay mouse while the tool is armed on the curve tab.
  void ViewerMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor);

  TCurveChannel Channel() const { return channel_; }
  const std::string& ChosenId() const { return chosenId_; }
  // The current target's edit key of a channel ("g.curveR", "m3.curveLuma").
  std::string ChannelKey(TCurveChannel channel) const;
  // The rows of the named-curves menu as it would open now.
  std::vector<TContextMenuItem> NamedMenuItems();
  // What picking a row of that menu does.
  void NamedMenuPick(const std::string& key);

  TChipBar* Channels() const { return channels_; }
  TCurveEditor* Editor() const { return editor_; }
  TChipBar* ResetBar() const { return reset_; }
  TChipBar* TargetBar() const { return targetBar_; }
  TMenuButton* NamedMenu() const { return namedMenu_; }

  TCurveProbeEvent OnProbe;
  TSignal<void()> OnArmedChanged;
  TCurveMessageEvent OnMessage;

 private:
  void BuildControls();
  void Refresh();
  void SessionChanged(TEditChangeKind kind);
  void PickChannel(int index);
  void EditorBeginDrag();
  void EditorChange();
  void EditorEndDrag();
  void EditorStep(bool nudge);
  void ResetChannel();
  void ResetSection();
  void ToggleArmed();
  std::string Scope() const;
  std::string Caption(TCurveChannel channel) const;
  TEditChange ChangeFor(const TCurve& points) const;
  void Message(const std::string& key, const std::string& arg) const;
  void ApplyNamed(const std::string& id);
  void SaveNamed();
  void UpdateNamed();
  void RenameNamed();
  void DeleteNamed();
  std::string ValidateName(const std::string& text, const std::string& ownId) const;

  QPointer<TDevelopPanel> panel_;
  TDevelopEditPath path_;
  TChipBar* channels_ = nullptr;
  TCurveEditor* editor_ = nullptr;
  TChipBar* reset_ = nullptr;
  QWidget* resetRow_ = nullptr;
  TMenuButton* namedMenu_ = nullptr;
  TChipBar* targetBar_ = nullptr;
  std::string chosenId_;
  TCurveChannel channel_ = ccLuma;
  bool dragging_ = false;
  std::array<std::string, CurveChannelCount> shown_;
  std::string chipsKey_;  // which channels hold a curve, as the chips show it; empty: no chips yet
  bool armed_ = false;
  bool targetDragging_ = false;
  int targetIndex_ = -1;
  TCurve targetPoints_;
  double targetStartY_ = 0;
  double targetStartValue_ = 0;
  // Last: the links end before anything they reach.
  TConnections links_;
};

}  // namespace orvid
