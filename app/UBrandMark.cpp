/*
 * Paints the emblem and the two-coloured word-mark, and wraps them in a control. The control's
 * setters store a value and ask for a repaint; Paint then hands the stored values to
 * DrawBrandLogo, which draws the emblem first and the text to its right. BrandLogoWidth repeats
 * that function's spacing as a sum, so the two must be changed together. The drawing functions
 * keep no state and restore the painter before returning.
 */
#include "app/UBrandMark.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {

TBrandLogo::TBrandLogo(QWidget* parent) : TOrvidControl(parent) { SetHitTest(false); }

void TBrandLogo::SetFontSize(double size) {
  // An unchanged size neither repaints nor raises the request count.
  if (size == fontSize_) return;
  fontSize_ = size;
  ++repaints_;
  Repaint();
}

void TBrandLogo::SetShowMark(bool show) {
  if (show == showMark_) return;
  showMark_ = show;
  ++repaints_;
  Repaint();
}

double TBrandLogo::NeededWidth() const { return std::ceil(BrandLogoWidth(fontSize_, showMark_)); }

void TBrandLogo::Paint(QPainter& canvas) { DrawBrandLogo(canvas, QRectF(rect()), fontSize_, showMark_); }

double BoldTextWidth(const QString& text, double fontSize) { return MeasureTextWidth(text, UiFont(fontSize, true)); }

double BrandLogoWidth(double fontSize, bool showMark) {
  double w = BoldTextWidth(QString::fromLatin1(kBrandName), fontSize) + 2;
  // 1.82 is the emblem's side, 1.4, plus the gap, 0.42, both from DrawBrandLogo. At size 19 that
  // is 26.6 + 7.98 = 34.58.
  if (showMark) w += fontSize * 1.82;
  return w;
}

std::uint32_t BlendColor(std::uint32_t a, std::uint32_t b, double f) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
    const long v = std::lround(ca + (cb - ca) * f);
    // Clamped before the shift, since a factor outside 0 to 1 could otherwise spill into the
    // neighbouring channels. From 42 to 192, a factor of 0.5 gives 117, and 2 gives 342, held at
    // 255.
    out |= static_cast<std::uint32_t>(std::clamp(v, 0L, 255L)) << shift;
  }
  return out;
}

void FillDot(QPainter& canvas, QPointF centre, double radius, std::uint32_t colour) {
  canvas.save();
  canvas.setOpacity(1);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor::fromRgba(colour));
  canvas.drawEllipse(centre, radius, radius);
  canvas.restore();
}

void DrawBrandEmblem(QPainter& canvas, const QRectF& rect) {
  const double s = std::min(rect.width(), rect.height());
  // Written as a negation so that a NaN side is refused along with zero and negative ones.
  if (!(s > 0)) return;
  const double left = rect.center().x() - s / 2, top = rect.center().y() - s / 2;
  // Maps the unit square onto the emblem's square, so all shapes below are given as fractions of
  // its side; (0.5, 0.5) is the centre.
  auto P = [&](double u, double v) { return QPointF(left + u * s, top + v * s); };
  // Lines never get thinner than 1: with a side of 26.6 the plate's outline would be 0.37 wide and
  // is drawn at 1.
  auto pen = [&](std::uint32_t colour, double t) { return QPen(QColor::fromRgba(colour), std::max(1.0, t * s)); };
  // setOpacity replaces the current value instead of multiplying it, so the translucent parts
  // below scale the caller's opacity themselves.
  const double baseOpacity = canvas.opacity();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);

  // Plate.
  QLinearGradient plate(P(0.5, 0), P(0.5, 1));
  plate.setColorAt(0, QColor::fromRgba(0xFF2E2E2E));
  plate.setColorAt(1, QColor::fromRgba(0xFF141414));
  const QRectF plateRect(P(0.007, 0.007), P(0.993, 0.993));
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(plate);
  canvas.drawRoundedRect(plateRect, 0.21 * s, 0.21 * s);
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(pen(0xFF444444, 0.014));
  canvas.drawRoundedRect(plateRect, 0.21 * s, 0.21 * s);

  // Ring.
  QLinearGradient ring(P(0.5, 0.115), P(0.5, 0.885));
  ring.setColorAt(0, QColor::fromRgba(0xFF5A5A5A));
  ring.setColorAt(1, QColor::fromRgba(0xFF1A1A1A));
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(ring);
  canvas.drawEllipse(P(0.5, 0.5), 0.385 * s, 0.385 * s);
  canvas.setBrush(Qt::NoBrush);
  canvas.setOpacity(baseOpacity * 0.35);
  canvas.setPen(pen(0xFF8A8A8A, 0.01));
  canvas.drawEllipse(P(0.5, 0.5), 0.385 * s, 0.385 * s);
  canvas.setOpacity(baseOpacity);

  // Pupil ground and iris, brightening towards the upper left.
  FillDot(canvas, P(0.5, 0.5), 0.315 * s, 0xFF0A0A0A);
  // Fourteen dots are painted from large and dark to small and bright, so the order matters. The
  // radius shrinks from 0.255 to about 0.046 of the side. Per step it loses about 0.016 while the
  // centre moves about 0.009, so each dot lies inside the one before and leaves a rim of it
  // visible.
  for (int i = 0; i <= 13; ++i) {
    const double t = i / 13.0;
    // Two blends meet at the middle colour: step 6 has t = 0.46 and is 92% of the way to it, step
    // 7 has t = 0.54 and is 8% past it.
    const std::uint32_t c =
        t < 0.5 ? BlendColor(0xFF2A1406, 0xFFC06412, 2 * t) : BlendColor(0xFFC06412, 0xFFFFD592, 2 * (t - 0.5));
    FillDot(canvas, P(0.5 - 0.085 * t, 0.5 - 0.085 * t), 0.255 * (1 - 0.82 * t) * s, c);
  }

  // Two thin circles.
  canvas.setBrush(Qt::NoBrush);
  canvas.setOpacity(baseOpacity * 0.3);
  canvas.setPen(pen(0xFF000000, 0.007));
  canvas.drawEllipse(P(0.5, 0.5), 0.175 * s, 0.175 * s);
  canvas.drawEllipse(P(0.5, 0.5), 0.105 * s, 0.105 * s);

  // Highlight, turned by -35 degrees about its centre.
  canvas.save();
  const QPointF h = P(0.4, 0.375);
  // Moving the origin first makes the rotation turn about h; in the other order the highlight
  // would swing around the old origin.
  canvas.translate(h);
  canvas.rotate(-0.61086524 * 180.0 / M_PI);
  canvas.setOpacity(baseOpacity * 0.7);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor(Qt::white));
  canvas.drawEllipse(QPointF(0, 0), 0.075 * s, 0.04 * s);
  canvas.restore();

  // Glint.
  canvas.setOpacity(baseOpacity);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor::fromRgba(0x70FFFFFF));
  canvas.drawEllipse(P(0.585, 0.6), 0.02 * s, 0.02 * s);
  canvas.restore();
}

void DrawBrandLogo(QPainter& canvas, const QRectF& rect, double fontSize, bool showMark) {
  double x = rect.left();
  if (showMark) {
    const double m = fontSize * 1.4, cy = rect.center().y();
    DrawBrandEmblem(canvas, QRectF(x, cy - m / 2, m, m));
    x += m + fontSize * 0.42;
  }
  const QString name = QString::fromLatin1(kBrandName);
  const QString head = name.left(2), tail = name.mid(2);
  // Measured in the same bold font that is set below, because the second part starts exactly where
  // this width ends.
  const double w = BoldTextWidth(head, fontSize);
  canvas.save();
  canvas.setFont(UiFont(fontSize, true));
  canvas.setPen(QColor::fromRgba(ThemeTextStrong));
  // drawText clips to its rectangle, so one extra unit keeps the last letter's edge.
  canvas.drawText(QRectF(x, rect.top(), w + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                  head);
  canvas.setPen(QColor::fromRgba(ThemeAccent));
  // The width is chosen so the rectangle ends at right + 4 x size: with right = 100, size 19 and a
  // start at 60 it is 116, ending at 176.
  canvas.drawText(QRectF(x + w, rect.top(), rect.right() + 4 * fontSize - (x + w), rect.height()),
                  Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, tail);
  canvas.restore();
}

}  // namespace orvid
