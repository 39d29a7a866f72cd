/*
 * Draws a caption button as thin line art and turns a left press and release over it into one
 * OnClick call. The setters and mouse handlers only store state and request a repaint; Paint then
 * picks the colours from Hot() and Pressed() and the strokes from the glyph. A click needs
 * MouseDown first, since MouseUp ignores a release that finds down_ unset.
 */
#include "controls/UCaptionButton.h"

#include <QPainter>
#include <cmath>

#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

}  // namespace

TCaptionButton::TCaptionButton(QWidget* parent) : TOrvidControl(parent) { resize(46, 40); }

void TCaptionButton::SetGlyph(TCaptionGlyph glyph) {
  if (glyph == glyph_) return;
  glyph_ = glyph;
  Repaint();
}

void TCaptionButton::SetForcedHot(bool hot) {
  if (hot == forcedHot_) return;
  forcedHot_ = hot;
  Repaint();
}

void TCaptionButton::SetForcedPressed(bool pressed) {
  if (pressed == forcedPressed_) return;
  forcedPressed_ = pressed;
  Repaint();
}

void TCaptionButton::Paint(QPainter& canvas) {
  const bool hot = Hot(), pressed = Pressed();
  std::uint32_t glyph = ThemeText;
  std::uint32_t face = pressed ? ThemeHover : ThemeControl;
  if (glyph_ == cgClose) {
    face = pressed ? ThemeClosePressed : ThemeCloseHover;
    if (hot || pressed) glyph = kWhite;
  }
  // With neither state set no face is drawn, so whatever lies behind the button stays visible.
  if (hot || pressed) canvas.fillRect(rect(), QColor::fromRgba(face));
  // The glyph's centre on the middle of a device pixel, so its 1-wide strokes stay sharp.
  const double k = devicePixelRatioF();
  // At width 46 and scale 1 this gives 23.5; at scale 1.5, floor(34.5) + 0.5 = 34.5 device pixels,
  // which is 23 logical.
  const double cx = (std::floor(width() / 2.0 * k) + 0.5) / k;
  const double cy = (std::floor(height() / 2.0 * k) + 0.5) / k;
  canvas.setPen(QPen(QColor::fromRgba(glyph), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  canvas.setBrush(Qt::NoBrush);
  auto line = [&](double x1, double y1, double x2, double y2) {
    canvas.drawLine(QPointF(cx + x1, cy + y1), QPointF(cx + x2, cy + y2));
  };
  switch (glyph_) {
    case cgMinimize: line(-5, 0, 5, 0); break;
    case cgMaximize: canvas.drawRect(QRectF(QPointF(cx - 5, cy - 5), QPointF(cx + 5, cy + 5))); break;
    case cgRestore:
      canvas.drawRect(QRectF(QPointF(cx - 5, cy - 3), QPointF(cx + 3, cy + 5)));
      // The back window is traced only where it shows past the front square, because no fill would
      // hide the rest.
      line(-3, -3, -3, -5);
      line(-3, -5, 5, -5);
      line(5, -5, 5, 3);
      line(5, 3, 3, 3);
      break;
    case cgClose:
      line(-5, -5, 5, 5);
      line(-5, 5, 5, -5);
      break;
  }
}

void TCaptionButton::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double, bool) {
  if (button != Qt::LeftButton) return;
  down_ = true;
  Repaint();
}

void TCaptionButton::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  // While the button is held the control gets every move: pressed shows only over it.
  const bool inside = QRectF(rect()).contains(QPointF(x, y));
  if (inside == hovered_) return;
  hovered_ = inside;
  Repaint();
}

void TCaptionButton::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y) {
  if (button != Qt::LeftButton || !down_) return;
  // Cleared before the bounds test, so a release outside cancels the press. OnClick runs last,
  // after the state is settled.
  down_ = false;
  Repaint();
  if (QRectF(rect()).contains(QPointF(x, y)) && OnClick) OnClick();
}

void TCaptionButton::DoMouseEnter() {
  hovered_ = true;
  Repaint();
}

void TCaptionButton::DoMouseLeave() {
  hovered_ = false;
  Repaint();
}

}  // namespace orvid
