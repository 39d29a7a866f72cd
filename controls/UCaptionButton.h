#pragma once
#include <functional>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

namespace orvid {

enum TCaptionGlyph { cgMinimize, cgMaximize, cgRestore, cgClose };

// A button of the program's own title bar, 46 x 40: a thin glyph, a face only while hot or
// pressed, red for close. ForcedHot and ForcedPressed show those states while the mouse is not
// on the control itself (the owner decides).
class TCaptionButton : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TCaptionButton(QWidget* parent = nullptr);

  TCaptionGlyph Glyph() const { return glyph_; }
  void SetGlyph(TCaptionGlyph glyph);
  bool ForcedHot() const { return forcedHot_; }
  void SetForcedHot(bool hot);
  bool ForcedPressed() const { return forcedPressed_; }
  void SetForcedPressed(bool pressed);

  bool Hot() const { return hovered_ || forcedHot_; }
  bool Pressed() const { return (down_ && hovered_) || forcedPressed_; }

  // A left click: pressed and released on the button.
  TSignal<void()> OnClick;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseEnter() override;
  void DoMouseLeave() override;

 private:
  TCaptionGlyph glyph_ = cgMinimize;
  bool forcedHot_ = false;
  bool forcedPressed_ = false;
  bool hovered_ = false;
  bool down_ = false;
};

}  // namespace orvid
