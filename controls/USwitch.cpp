/*
 * Paints a two-state switch and flips it on a left press or Space while enabled. Both inputs go
 * through Flip, which notifies the owner, whereas SetChecked only stores and repaints, so an owner
 * can set the state from its own data without being called back.
 */
#include "controls/USwitch.h"

#include <QPainter>

#include "controls/foundation/UThemeTokens.h"

namespace orvid {

TSwitch::TSwitch(QWidget* parent) : TOrvidControl(parent) {
  resize(44, 22);
  SetCursorShape(crHandPoint);
}

void TSwitch::SetChecked(bool on) {
  if (checked_ == on) return;
  checked_ = on;
  Repaint();
}

void TSwitch::Flip() {
  // The state changes before OnSwitch runs, so a listener that asks IsChecked gets the new value.
  checked_ = !checked_;
  Repaint();
  if (OnSwitch) OnSwitch();
}

void TSwitch::Paint(QPainter& canvas) {
  const double h = std::min<double>(height(), 22), w = std::min<double>(width(), 44);
  const QRectF track(0.5, (height() - h) / 2 + 0.5, w - 1, h - 1);
  const bool enabled = isEnabled();
  std::uint32_t fill = checked_ ? (hot_ ? ThemeAccentLight : ThemeAccent) : (hot_ ? ThemeHover : ThemeControl);
  // Replaces the hover colours too, so a disabled switch does not react to the mouse.
  if (!enabled) fill = checked_ ? ThemeAccentDark : ThemeRaised;
  canvas.setPen(QPen(QColor::fromRgba(checked_ ? fill : ThemeHover), 1));
  canvas.setBrush(QColor::fromRgba(fill));
  canvas.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const double knob = track.height() - 6;
  // At 44 by 22 the track spans 0.5 to 43.5 and the knob is 15 wide: x is 3.5 when off and 43.5 -
  // 3 - 15 = 25.5 when on.
  const double x = checked_ ? track.right() - 3 - knob : track.left() + 3;
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor::fromRgba(enabled ? (checked_ ? ThemeTextStrong : ThemeTextDim) : ThemeHover));
  canvas.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

void TSwitch::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double, bool) {
  if (button == Qt::LeftButton && isEnabled()) Flip();
}

void TSwitch::KeyDown(TKeyArgs& key) {
  if (key.QtKey == Qt::Key_Space && isEnabled()) {
    key.Handled = true;
    Flip();
  }
}

void TSwitch::DoMouseEnter() {
  hot_ = true;
  Repaint();
}

void TSwitch::DoMouseLeave() {
  hot_ = false;
  Repaint();
}

}  // namespace orvid
