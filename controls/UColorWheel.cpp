/*
 * Draws a hue and saturation disc with a marker and turns pointer positions into the two values. A
 * left press remembers the starting values, fires OnBeginDrag and picks; moves pick again until
 * the release fires OnEndDrag. PickAt and MarkerPos are inverse mappings built on the same Center
 * and Radius, so a change to one needs the same change in the other. The disc image does not
 * depend on the current values and is cached by pixel size, which leaves only the rim, line and
 * marker to be drawn anew at each paint.
 */
#include "controls/UColorWheel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "controls/foundation/UThemeTokens.h"
#include "develop/UColorGrade.h"

namespace orvid {
namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;
constexpr double kMarkerRadius = 7;

// Rounds to the nearest level, halves to even under the default rounding mode: 0.5 gives 127.5 and
// so 128.
int Channel(double v) { return static_cast<int>(std::nearbyint(std::clamp(v, 0.0, 1.0) * 255.0)); }

}  // namespace

QImage BuildColorDisc(int pixels) {
  const int n = std::max(1, pixels);
  QImage disc(n, n, QImage::Format_ARGB32);
  const double c = n / 2.0;
  for (int y = 0; y < n; ++y) {
    auto* row = reinterpret_cast<QRgb*>(disc.scanLine(y));
    // Distances are taken from the pixel's centre, hence the added 0.5.
    const double dy = y + 0.5 - c;
    for (int x = 0; x < n; ++x) {
      const double dx = x + 0.5 - c;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d >= c + 0.5) {
        row[x] = 0;
        continue;
      }
      // Screen y grows downwards, so dy is negated to make the angle run counter-clockwise. The
      // result lies in -180..180, negative in the lower half.
      const double hue = std::atan2(-dy, dx) * kDegrees;
      // Full saturation is reached one pixel inside the edge. The test on c avoids dividing by
      // zero or a negative number for discs of one or two pixels.
      const double sat = c > 1 ? std::min(1.0, d / (c - 1)) : 1.0;
      const TVector3 rgb = HsvToRgb(hue, sat, 0.9);
      // Alpha falls from 1 to 0 as d goes from c - 0.5 to c + 0.5. At 100 pixels, c is 50, and a
      // pixel at d = 50 gets half coverage, alpha 128.
      row[x] = qRgba(Channel(rgb[0]), Channel(rgb[1]), Channel(rgb[2]), Channel(c + 0.5 - d));
    }
  }
  return disc;
}

TColorWheel::TColorWheel(QWidget* parent) : TOrvidControl(parent) {
  SetHitTest(true);
  SetCursorShape(crCross);
  resize(276, 196);
}

void TColorWheel::SetHue(double hue) {
  if (!std::isfinite(hue)) return;
  // The floor makes negative input wrap upwards too: -30 becomes 330, and 725 becomes 5.
  double h = hue - std::floor(hue / 360.0) * 360.0;
  if (h >= 360.0) h = 0;  // a tiny negative hue reduces to 360 itself
  if (std::abs(h - hue_) <= 1e-9) return;
  hue_ = h;
  Repaint();
}

void TColorWheel::SetSat(double sat) {
  // Only NaN is refused here; an infinity is clamped to 0 or 100.
  if (std::isnan(sat)) return;
  const double s = std::clamp(sat, 0.0, 100.0);
  if (std::abs(s - sat_) <= 1e-9) return;
  sat_ = s;
  Repaint();
}

QPointF TColorWheel::Center() const { return QPointF(width() / 2.0, height() / 2.0); }

// The lower bound also keeps the division in PickAt away from zero on a tiny control.
double TColorWheel::Radius() const { return std::max(4.0, std::min(width(), height()) / 2.0 - 8); }

QPointF TColorWheel::MarkerPos(double hue, double sat) const {
  // At the initial 276 x 196 the centre is (138, 98) and the radius 90, so hue 90 with saturation
  // 50 sits at (138, 53).
  const QPointF c = Center();
  const double r = sat / 100.0 * Radius();
  const double a = hue / kDegrees;
  return QPointF(c.x() + std::cos(a) * r, c.y() - std::sin(a) * r);
}

void TColorWheel::PickAt(QPointF p, Qt::KeyboardModifiers shift) {
  const QPointF c = Center();
  const double dx = p.x() - c.x(), dy = p.y() - c.y();
  const double d = std::sqrt(dx * dx + dy * dy);
  double s = std::min(100.0, d / Radius() * 100.0);
  // The angle means nothing at the very centre, so the hue is kept there.
  double h = d < 0.5 ? hue_ : std::atan2(-dy, dx) * kDegrees;
  if (shift.testFlag(Qt::ShiftModifier)) h = dragHue_;
  if (shift.testFlag(Qt::ControlModifier)) s = dragSat_;
  // Rounding comes before wrapping: a kept hue of 359.6 rounds to 360 and then becomes 0, while an
  // angle of -30 becomes 330.
  h = std::nearbyint(h);
  s = std::nearbyint(s);
  if (h >= 360) h -= 360;
  if (h < 0) h += 360;
  h += 0.0;  // no negative zero
  if (h == hue_ && s == sat_) return;
  hue_ = h;
  sat_ = s;
  Repaint();
  if (OnChange) OnChange();
}

void TColorWheel::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) {
  // The second press of a double click starts nothing: DblClick follows and asks for the reset.
  if (button != Qt::LeftButton || !isEnabled() || doubleClick) return;
  dragging_ = true;
  // These are stored before the first PickAt, which reads them when Shift or Ctrl is already down
  // at the press.
  dragHue_ = hue_;
  dragSat_ = sat_;
  if (OnBeginDrag) OnBeginDrag();
  PickAt(QPointF(x, y), shift);
}

void TColorWheel::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers shift, double x, double y) {
  if (dragging_) PickAt(QPointF(x, y), shift);
}

void TColorWheel::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, double, double) {
  if (!dragging_) return;
  dragging_ = false;
  if (OnEndDrag) OnEndDrag();
}

void TColorWheel::DblClick() {
  if (isEnabled() && OnReset) OnReset();
}

void TColorWheel::Paint(QPainter& canvas) {
  if (!isEnabled()) canvas.setOpacity(canvas.opacity() * 0.5);
  const QPointF c = Center();
  const double r = Radius();
  // The scale of what is painted on: the screen's, or that of an image the wheel is rendered into.
  const double transformScale = std::hypot(canvas.deviceTransform().m11(), canvas.deviceTransform().m12());
  const double scale = transformScale > 0 ? transformScale : devicePixelRatioF();
  const int n = std::max(8, static_cast<int>(std::nearbyint(r * 2 * scale)));
  if (disc_.isNull() || n != discPixels_) {
    // Premultiplied once here, by Qt's exact conversion, so that no paint converts it again.
    disc_ = BuildColorDisc(n).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Makes the image exactly 2 * r wide in logical units, whatever rounding or the minimum of 8
    // did to n. With r = 90 and scale 1.5, n is 270 and the ratio 1.5.
    disc_.setDevicePixelRatio(n / (2 * r));
    discPixels_ = n;
  }
  const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
  canvas.save();
  canvas.setRenderHint(QPainter::SmoothPixmapTransform);
  canvas.drawImage(circle.topLeft(), disc_);
  canvas.restore();
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(Colour(ThemeOutline), 1));
  canvas.drawEllipse(circle);
  const QPointF m = MarkerPos(hue_, sat_);
  if (sat_ > 0.5) {
    // A wide dark stroke under a thin light one keeps the line visible on any colour of the disc;
    // the marker's ring is drawn the same way.
    canvas.setPen(QPen(Colour(0x90000000), 2.6));
    canvas.drawLine(c, m);
    canvas.setPen(QPen(Colour(0xC0FFFFFF), 1));
    canvas.drawLine(c, m);
  }
  const TVector3 rgb = HueSatToRgb(hue_, sat_);
  canvas.setBrush(QColor(Channel(rgb[0]), Channel(rgb[1]), Channel(rgb[2])));
  canvas.setPen(QPen(Colour(0x90000000), 3.4));
  canvas.drawEllipse(m, kMarkerRadius, kMarkerRadius);
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(Colour(0xFFFFFFFF), 1.8));
  canvas.drawEllipse(m, kMarkerRadius, kMarkerRadius);
}

}  // namespace orvid
