#pragma once
#include <functional>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

namespace orvid {

// An on/off switch, 44 by 22: a rounded track, accent-filled when on, with a round knob at the
// end of its state. A click (or Space while it has the focus) flips it and reports the change;
// SetChecked changes it silently.
class TSwitch : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TSwitch(QWidget* parent = nullptr);

  bool IsChecked() const { return checked_; }
  void SetChecked(bool on);
  // Called after the user flipped it.
  TSignal<void()> OnSwitch;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void KeyDown(TKeyArgs& key) override;
  void DoMouseEnter() override;
  void DoMouseLeave() override;

 private:
  void Flip();
  bool checked_ = false;
  bool hot_ = false;
};

}  // namespace orvid
