/*
 * Draws the review status symbols from simple shapes that scale with the rectangle, while the pen
 * widths stay fixed. DrawStatusIcon works out the circle and colour once, then picks the inner
 * mark by status. For the in-progress mark it calls DrawPie, which fills with the brush the canvas
 * holds at that moment.
 */
#include "controls/UStatusIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

QPen RoundPen(std::uint32_t colour, double width, Qt::PenStyle style = Qt::SolidLine) {
  QPen pen(QColor::fromRgba(colour), width, style, Qt::RoundCap, Qt::RoundJoin);
  return pen;
}

}  // namespace

void DrawPie(QPainter& canvas, QPointF centre, double radius, double sweepDegrees, double opacity) {
  // About one segment for each 10 degrees: a sweep of 270 gives 27, while 30 would give 3 and is
  // raised to 4.
  const int n = std::max(4, static_cast<int>(std::lrint(sweepDegrees / 10)));
  // Starting at the centre makes the first lineTo one straight edge of the pie, and closing the
  // path adds the other.
  QPainterPath path(centre);
  for (int i = 0; i <= n; ++i) {
    const double a = (sweepDegrees * i / n - 90) * std::numbers::pi / 180;
    path.lineTo(centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a));
  }
  path.closeSubpath();
  canvas.save();
  canvas.setOpacity(opacity);
  canvas.fillPath(path, canvas.brush());
  canvas.restore();
}

void DrawStatusIcon(QPainter& canvas, const QRectF& rect, TReviewStatus status, double opacity) {
  const QPointF c = rect.center();
  const double cx = c.x(), cy = c.y();
  const double r = std::min(rect.width(), rect.height()) / 2 - 1;
  const QRectF circle(cx - r, cy - r, 2 * r, 2 * r);
  const QColor k = QColor::fromRgba(StatusColor(status));
  // Places a point in fractions of the radius from the centre, y downwards: in an 18 x 18
  // rectangle r is 8, so at(0, -0.55) lies 4.4 above the centre.
  auto at = [&](double fx, double fy) { return QPointF(cx + fx * r, cy + fy * r); };
  canvas.save();
  canvas.setOpacity(opacity);
  canvas.setBrush(Qt::NoBrush);
  switch (status) {
    case rsApproved:
    case rsRejected: {
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(k);
      canvas.drawEllipse(circle);
      canvas.setBrush(Qt::NoBrush);
      canvas.setPen(RoundPen(kWhite, 1.8));
      if (status == rsApproved) {
        const QPointF tick[] = {at(-0.42, 0.02), at(-0.1, 0.34), at(0.44, -0.3)};
        canvas.drawPolyline(tick, 3);
      } else {
        canvas.drawLine(at(-0.36, -0.36), at(0.36, 0.36));
        canvas.drawLine(at(-0.36, 0.36), at(0.36, -0.36));
      }
      break;
    }
    case rsInProgress:
      canvas.setPen(RoundPen(StatusColor(status), 1.5));
      canvas.drawEllipse(circle);
      // Set only after the ring is drawn, so the ring stays hollow. DrawPie sets the same opacity
      // again, which replaces the current one and does not multiply it.
      canvas.setBrush(k);
      DrawPie(canvas, c, 0.6 * r, 270, opacity);
      break;
    case rsApproval:
      canvas.setPen(RoundPen(StatusColor(status), 1.5));
      canvas.drawEllipse(circle);
      canvas.setPen(RoundPen(StatusColor(status), 1.6));
      canvas.drawLine(c, at(0, -0.55));
      canvas.drawLine(c, at(0.42, 0.24));
      break;
    case rsUnset:
    default:
      canvas.setPen(RoundPen(StatusColor(rsUnset), 1.4, Qt::DashLine));
      canvas.drawEllipse(circle);
      break;
  }
  canvas.restore();
}

}  // namespace orvid
