#include "panels/URetouchOverlay.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "panels/UViewerSource.h"

namespace orvid {

double RetouchScreenRadius(const TImageViewer* viewer, double sx, double sy, double radius) {
  double w = 0, h = 0;
  if (!ViewerImageSize(viewer, w, h)) return kRetouchGrip;
  const QPointF a = ViewerSourceToLocal(viewer, sx, sy);
  const QPointF b = ViewerSourceToLocal(viewer, sx + radius, sy);
  const double d = std::hypot(b.x() - a.x(), b.y() - a.y());
  return std::isfinite(d) ? std::max(d, 2.0) : kRetouchGrip;
}

void StrokeRetouchPath(QPainter& canvas, const QPainterPath& path, std::uint32_t colour, double width, bool dashed) {
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(QColor::fromRgba(kRetouchShadow), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  canvas.drawPath(path);
  QPen pen(QColor::fromRgba(colour), width, dashed ? Qt::DashLine : Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  canvas.setPen(pen);
  canvas.drawPath(path);
}

void PaintRetouchHandle(QPainter& canvas, QPointF centre, bool selected) {
  canvas.setPen(QPen(QColor::fromRgba(0xFF202020), 1));
  canvas.setBrush(QColor::fromRgba(selected ? kRetouchAccent : kRetouchWhite));
  canvas.drawEllipse(centre, kRetouchHandleRadius, kRetouchHandleRadius);
}

}  // namespace orvid
