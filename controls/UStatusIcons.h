#pragma once
#include <QPointF>
#include <QRectF>

#include "core/UMarkTypes.h"

class QPainter;

namespace orvid {

// The symbol of a review status in a rectangle: a circle of radius min(width, height) / 2 - 1
// around its centre in the status colour, dashed and empty for rsUnset, with a tick, a pie, clock
// hands or a cross for the others. Drawn at the opacity given; the canvas is left as it was.
void DrawStatusIcon(QPainter& canvas, const QRectF& rect, TReviewStatus status, double opacity);

// A pie of `sweepDegrees` clockwise from straight up, filled with the canvas's current brush,
// drawn as a polygon of max(4, Round(sweep / 10)) segments. Drawn at the opacity given.
void DrawPie(QPainter& canvas, QPointF centre, double radius, double sweepDegrees, double opacity);

}  // namespace orvid
