/*
 * Turns design-grid coordinates into painted paths, one function per icon. Each painter holds a
 * TIconPaint for its whole body, or hands over to one that does: it saves the canvas, derives the
 * grid from the target rectangle and sets one colour as both pen and brush. Shapes are then built
 * as QPainterPath objects in grid units and end in Stroke or Fill, which read that pen or brush
 * back from the canvas. The canvas is thus the shared state, and a pen change affects the strokes
 * after it until the next change or the final restore. Later shapes cover earlier ones, so the
 * order of calls is part of the drawing.
 */
#include "controls/UDevelopIcons.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvid {
namespace {

// Needs the pen set beforehand. The opacity replaces the canvas's current one instead of
// multiplying it, so callers that want a fainter part pass a product such as opacity * 0.6f.
void Stroke(QPainter& canvas, const QPainterPath& path, float opacity) {
  canvas.setOpacity(opacity);
  canvas.strokePath(path, canvas.pen());
}

// Paints with the brush alone, without an outline, so a filled shape ends exactly at its path and
// the pen width has no influence on it.
void Fill(QPainter& canvas, const QPainterPath& path, float opacity) {
  canvas.setOpacity(opacity);
  canvas.fillPath(path, canvas.brush());
}

// A polyline through grid points given as x, y pairs, closed when asked.
QPainterPath Poly(const TIconGrid& g, std::initializer_list<double> points, bool closed) {
  QPainterPath path;
  const double* p = points.begin();
  // The bound i + 1 < size keeps both reads inside the list: an empty list gives an empty path,
  // and an odd last value is ignored.
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
    if (i == 0)
      path.moveTo(g.Point(p[i], p[i + 1]));
    else
      path.lineTo(g.Point(p[i], p[i + 1]));
  }
  // Closing adds the edge back to the first point and gives that corner a join instead of two
  // caps, so callers need not repeat the first pair.
  if (closed) path.closeSubpath();
  return path;
}

void StrokePoly(QPainter& canvas, const TIconGrid& g, std::initializer_list<double> points, bool closed,
                float opacity) {
  Stroke(canvas, Poly(g, points, closed), opacity);
}

// A rounded rectangle between grid corners, its radius in pixels.
QPainterPath RoundRect(const TIconGrid& g, double x1, double y1, double x2, double y2, double radius) {
  QPainterPath path;
  path.addRoundedRect(g.Rect(x1, y1, x2, y2), radius, radius);
  return path;
}

// The radius is in grid units and is scaled here, unlike the radius of RoundRect: r = 5 at Unit
// 0.8 gives 4 pixels.
QPainterPath Circle(const TIconGrid& g, double cx, double cy, double r) {
  QPainterPath path;
  path.addEllipse(g.Point(cx, cy), r * g.Unit, r * g.Unit);
  return path;
}

void Disc(QPainter& canvas, const TIconGrid& g, double cx, double cy, double r, float opacity) {
  IconCircle(canvas, g, cx, cy, r, opacity, true);
}

// The closed eye outline of the eye and retouch icons, from (x0, 10) to (20 - x0, 10).
QPainterPath EyeOutline(const TIconGrid& g, double x0) {
  // Mirrors x0 about the middle of the grid: 1.5 gives 18.5. The control points at y 4 and 16 are
  // not reached; the lids peak three quarters of the way there, at y 5.5 and 14.5.
  const double x1 = 20 - x0;
  QPainterPath path;
  path.moveTo(g.Point(x0, 10));
  path.cubicTo(g.Point(x0 + 4, 4), g.Point(x1 - 4, 4), g.Point(x1, 10));
  path.cubicTo(g.Point(x1 - 4, 16), g.Point(x0 + 4, 16), g.Point(x0, 10));
  path.closeSubpath();
  return path;
}

// One painter's drawing: saves the canvas, sets the pen (max(minimum, factor × Unit)) and gives
// the grid; the canvas is restored at the end.
class TIconPaint {
 public:
  TIconPaint(QPainter& canvas, const QRectF& rect, std::uint32_t colour, double minimum, double factor)
      : Grid(TIconGrid::Make(rect)), canvas_(canvas) {
    // The save must come before the pen is set, or the restore would hand the caller back the
    // icon's pen and brush.
    canvas_.save();
    SetIconPen(canvas_, colour, Grid.Pen(minimum, factor));
  }
  // Also undoes the opacity and any pen or brush a painter set in between. It pairs with the one
  // save in the constructor, which is why copying is deleted: a copy would restore a second time.
  ~TIconPaint() { canvas_.restore(); }
  TIconPaint(const TIconPaint&) = delete;
  TIconPaint& operator=(const TIconPaint&) = delete;
  const TIconGrid Grid;

 private:
  QPainter& canvas_;
};

}  // namespace

// A 40 × 20 rectangle at the origin gives s = 20, Unit = 1, X = 10 and Y = 0, so the icon sits
// centred with 10 pixels free on each side. An empty rectangle gives Unit 0, which puts all grid
// points on its centre.
TIconGrid TIconGrid::Make(const QRectF& rect) {
  const double s = std::min(rect.width(), rect.height());
  TIconGrid grid;
  grid.Unit = static_cast<float>(s / 20);
  grid.X = static_cast<float>(rect.center().x() - s / 2);
  grid.Y = static_cast<float>(rect.center().y() - s / 2);
  return grid;
}

// With minimum 1.1 and factor 1.5, a 16-pixel icon (Unit 0.8) gets 1.2 pixels, while a 12-pixel
// one (Unit 0.6) would get 0.9 and is held at 1.1.
double TIconGrid::Pen(double minimum, double factor) const { return std::max(minimum, factor * Unit); }

void SetIconPen(QPainter& canvas, std::uint32_t colour, double thickness) {
  // fromRgba keeps the alpha byte of the colour; the plain QColor constructor from a QRgb would
  // drop it and make the colour opaque.
  const QColor c = QColor::fromRgba(colour);
  canvas.setPen(QPen(c, thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  canvas.setBrush(c);
}

void SetIconDashedPen(QPainter& canvas, std::uint32_t colour, double thickness) {
  QPen pen(QColor::fromRgba(colour), thickness, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
  // In pen widths; the round caps eat half a width at each end of a dash.
  pen.setDashPattern({1.5, 2.5});
  // The painter takes a copy of the pen, so the dash pattern has to be set before this call. At a
  // width of 2 pixels the pattern is a 3-pixel dash and a 5-pixel gap, which the caps turn into 5
  // painted and 3 free.
  canvas.setPen(pen);
  canvas.setBrush(QColor::fromRgba(colour));
}

// Drawn with the canvas's current pen, so SetIconPen or SetIconDashedPen must have run first. The
// round caps reach half a pen width past both end points.
void IconLine(QPainter& canvas, const TIconGrid& grid, double x1, double y1, double x2, double y2, float opacity) {
  QPainterPath path(grid.Point(x1, y1));
  path.lineTo(grid.Point(x2, y2));
  Stroke(canvas, path, opacity);
}

// A stroked circle reaches half a pen width beyond r, while a filled one ends at r.
void IconCircle(QPainter& canvas, const TIconGrid& grid, double cx, double cy, double r, float opacity, bool filled) {
  if (filled)
    Fill(canvas, Circle(grid, cx, cy, r), opacity);
  else
    Stroke(canvas, Circle(grid, cx, cy, r), opacity);
}

void IconArcTo(QPainterPath& path, const TIconGrid& grid, double cx, double cy, double r, double startDeg,
               double endDeg, bool moveFirst) {
  // Steps of about 8 degrees, with at least 6 so that short arcs stay round: 240 degrees give 30
  // steps, 40 degrees would give 5 and get 6. The absolute value lets arcs run backwards.
  const int n = std::max(6, static_cast<int>(std::nearbyint(std::abs(endDeg - startDeg) / 8)));
  for (int i = 0; i <= n; ++i) {
    // The product is a double before it is divided by n, so no step is lost to integer division,
    // and i = n lands on endDeg.
    const double a = (startDeg + (endDeg - startDeg) * i / n) * std::numbers::pi / 180;
    const QPointF p = grid.Point(cx + r * std::cos(a), cy + r * std::sin(a));
    // Without moveFirst the path should already have a current point, since lineTo on an empty
    // QPainterPath starts at (0, 0), the canvas origin.
    if (i == 0 && moveFirst)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
}

void IconFillPolygon(QPainter& canvas, const TIconGrid& grid, std::initializer_list<double> points, float opacity) {
  Fill(canvas, Poly(grid, points, true), opacity);
}

void DrawPadlockIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  // The object needs a name: an unnamed temporary would restore the canvas at the end of this
  // statement, before anything is drawn.
  const TIconPaint paint(canvas, rect, colour, 1, 1.6);
  const TIconGrid& g = paint.Grid;
  QPainterPath shackle(g.Point(6, 9));
  shackle.lineTo(g.Point(6, 6.5));
  // The curve peaks at y 2.75, not at its control height 1.5. Both legs end at y 9, where the top
  // of the body begins.
  shackle.cubicTo(g.Point(6, 1.5), g.Point(14, 1.5), g.Point(14, 6.5));
  shackle.lineTo(g.Point(14, 9));
  Stroke(canvas, shackle, opacity);
  // The corner radius here is 1 pixel at any icon size; the other rounded frames scale theirs with
  // Unit.
  Fill(canvas, RoundRect(g, 3.5, 9, 16.5, 18, 1), opacity);
}

void DrawBrowseIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.1, 1.5);
  const TIconGrid& g = paint.Grid;
  // Closing supplies the left edge from (2, 16) up to (2, 4.5); the slope from (7.5, 4.5) to (9.5,
  // 7) makes the raised tab at the upper left.
  StrokePoly(canvas, g, {2, 4.5, 7.5, 4.5, 9.5, 7, 18, 7, 18, 16, 2, 16}, true, opacity);
}

void DrawSaveIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.1, 1.5);
  const TIconGrid& g = paint.Grid;
  // Two parallel diagonals form a slanted shaft. The third line closes its upper end, and the
  // others draw the pointed corner at (3.5, 16.5).
  IconLine(canvas, g, 5.5, 14.5, 14.5, 5.5, opacity);
  IconLine(canvas, g, 7.5, 16.5, 16.5, 7.5, opacity);
  IconLine(canvas, g, 14.5, 5.5, 16.5, 7.5, opacity);
  IconLine(canvas, g, 5.5, 14.5, 3.5, 16.5, opacity);
  IconLine(canvas, g, 3.5, 16.5, 7.5, 16.5, opacity);
  IconLine(canvas, g, 3.5, 16.5, 3.5, 12.5, opacity);
}

void DrawDeleteIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.1, 1.5);
  const TIconGrid& g = paint.Grid;
  IconLine(canvas, g, 3.5, 5.5, 16.5, 5.5, opacity);
  // The handle and the bin are left open at the top or bottom because their free ends meet the lid
  // line at y 5.5.
  StrokePoly(canvas, g, {7.5, 5.5, 7.5, 3.5, 12.5, 3.5, 12.5, 5.5}, false, opacity);
  StrokePoly(canvas, g, {5, 5.5, 6, 17, 14, 17, 15, 5.5}, false, opacity);
  IconLine(canvas, g, 8.5, 8.5, 8.5, 14, opacity);
  IconLine(canvas, g, 11.5, 8.5, 11.5, 14, opacity);
}

void DrawLinearMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.3);
  const TIconGrid& g = paint.Grid;
  Stroke(canvas, RoundRect(g, 3, 3, 17, 17, 1.5 * g.Unit), opacity);
  // Thin enough to leave gaps between the stripes at chip size: stripes that run together fill
  // the frame, and the tool then looks switched on when it is not.
  SetIconPen(canvas, colour, g.Pen(1, 1.1));
  const double ys[] = {6.5, 8.9, 11.3, 13.7};
  const float shades[] = {1, 0.75f, 0.5f, 0.25f};
  // The shades scale the caller's opacity, so the fade survives in a dimmed icon: opacity 0.4
  // gives 0.4, 0.3, 0.2 and 0.1 from top to bottom.
  for (int i = 0; i < 4; ++i) IconLine(canvas, g, 6, ys[i], 14, ys[i], opacity * shades[i]);
}

void DrawRadialMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.3);
  const TIconGrid& g = paint.Grid;
  IconCircle(canvas, g, 10, 10, 7.5, opacity, false);
  // The faint disc goes first; the full one then covers its middle, leaving a halo from radius 2.6
  // to 4.8 inside the ring.
  Disc(canvas, g, 10, 10, 4.8, opacity * 0.55f);
  Disc(canvas, g, 10, 10, 2.6, opacity);
}

void DrawBrushMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.2, 1.8);
  const TIconGrid& g = paint.Grid;
  // The handle ends at (11.5, 8.5), the midpoint of the head's first edge from (12.8, 9.8) to
  // (10.2, 7.2), so the two parts join without a gap.
  IconLine(canvas, g, 17, 3, 11.5, 8.5, opacity);
  IconFillPolygon(canvas, g, {12.8, 9.8, 10.2, 7.2, 7, 8.6, 5, 11.8, 2.8, 17.2, 8.2, 15, 11.4, 13}, opacity);
}

void DrawLuminosityMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.2);
  const TIconGrid& g = paint.Grid;
  for (int i = 0; i < 4; ++i) {
    QPainterPath bar;
    // Each bar is 4 units wide and starts where the last one ended, covering x 2 to 18. The
    // factors rise from 0.2 through 0.47 and 0.74 to about 1.
    bar.addRect(g.Rect(2 + 4 * i, 4, 6 + 4 * i, 11));
    Fill(canvas, bar, opacity * (0.2f + 0.27f * i));
  }
  // Two triangles pointing up at the bars, with their tips at x 6 and 14, the first and last
  // borders between bars.
  IconFillPolygon(canvas, g, {6, 12.5, 3.5, 17, 8.5, 17}, opacity);
  IconFillPolygon(canvas, g, {14, 12.5, 11.5, 17, 16.5, 17}, opacity);
}

void DrawColorMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.4, 2.4);
  const TIconGrid& g = paint.Grid;
  // The upper end lies inside the large disc, about 2.1 units from its centre, so they merge. The
  // lower cap stops about 0.6 units short of the small disc, which stays a separate drop.
  IconLine(canvas, g, 6.5, 13.5, 13, 7, opacity);
  SetIconPen(canvas, colour, g.Pen(1, 1.2));
  Disc(canvas, g, 14.5, 5.5, 2.6, opacity);
  Disc(canvas, g, 4.2, 16, 1.6, opacity);
}

void DrawSubjectMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.2);
  const TIconGrid& g = paint.Grid;
  Disc(canvas, g, 10, 6.3, 3.3, opacity);
  // The path starts at the arc's own 180-degree point, 10 - 6.5 = 3.5, so the arc is appended
  // without a new figure. It runs over the top at y 11, leaving 1.4 units below the head, and
  // closing draws the base.
  QPainterPath shoulders(g.Point(3.5, 17.5));
  IconArcTo(shoulders, g, 10, 17.5, 6.5, 180, 360, false);
  shoulders.closeSubpath();
  Fill(canvas, shoulders, opacity);
}

void DrawCircleShapeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  // Factor 0 leaves the pen at its 1-pixel minimum; it plays no part here because the shape is
  // only filled.
  const TIconPaint paint(canvas, rect, colour, 1, 0);
  const TIconGrid& g = paint.Grid;
  Disc(canvas, g, 10, 10, 6, opacity);
}

void DrawSquareShapeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 0);
  const TIconGrid& g = paint.Grid;
  IconFillPolygon(canvas, g, {4.5, 4.5, 15.5, 4.5, 15.5, 15.5, 4.5, 15.5}, opacity);
}

void DrawTriangleShapeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 0);
  const TIconGrid& g = paint.Grid;
  IconFillPolygon(canvas, g, {10, 3.5, 16.5, 15.5, 3.5, 15.5}, opacity);
}

void DrawEraserIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  // The filled half supplies the edge from (8, 8.5) to (12.5, 13), so the outlined half that
  // follows is left open along it.
  IconFillPolygon(canvas, g, {4, 12.5, 8, 8.5, 12.5, 13, 8.5, 17}, opacity);
  StrokePoly(canvas, g, {8, 8.5, 12.5, 4, 17, 8.5, 12.5, 13}, false, opacity);
  IconLine(canvas, g, 8.5, 17.5, 16.5, 17.5, opacity);
}

void DrawNewMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.5);
  const TIconGrid& g = paint.Grid;
  Disc(canvas, g, 8.5, 11.5, 5.5, opacity);
  // The plus is centred on (15.5, 5.25) with arms of 2.75 units, up and to the right of the disc.
  IconLine(canvas, g, 15.5, 2.5, 15.5, 8, opacity);
  IconLine(canvas, g, 12.75, 5.25, 18.25, 5.25, opacity);
}

void DrawAddModeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 0);
  const TIconGrid& g = paint.Grid;
  QPainterPath both;
  // The circles cross at x 10, y 5.67 and 14.33, which are 300 and 60 degrees on the left one.
  // This arc takes the long way round the left side.
  IconArcTo(both, g, 7.5, 10, 5, 60, 300, true);
  // 240 degrees on the right circle is the same upper crossing. Ending at 480 rather than 120
  // keeps the arc going clockwise round the outside. A single outline also keeps the overlap from
  // being painted twice at partial opacity.
  IconArcTo(both, g, 12.5, 10, 5, 240, 480, false);
  both.closeSubpath();
  Fill(canvas, both, opacity);
}

void DrawSubtractModeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.2);
  const TIconGrid& g = paint.Grid;
  QPainterPath crescent;
  IconArcTo(crescent, g, 7.5, 10, 5, 60, 300, true);
  // Ends at 120 instead of 480, so it runs backwards through 180 degrees along the near side of
  // the right circle and cuts that circle out of the left one.
  IconArcTo(crescent, g, 12.5, 10, 5, 240, 120, false);
  crescent.closeSubpath();
  Fill(canvas, crescent, opacity);
  IconCircle(canvas, g, 12.5, 10, 5, opacity * 0.6f, false);
}

void DrawIntersectModeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.2);
  const TIconGrid& g = paint.Grid;
  IconCircle(canvas, g, 7.5, 10, 5, opacity * 0.6f, false);
  IconCircle(canvas, g, 12.5, 10, 5, opacity * 0.6f, false);
  QPainterPath lens;
  // From -60 to 60 the arc passes through 0, the right side of the left circle; the next one
  // returns through 180 on the right circle. The lens thus spans x 7.5 to 12.5.
  IconArcTo(lens, g, 7.5, 10, 5, -60, 60, true);
  IconArcTo(lens, g, 12.5, 10, 5, 120, 240, false);
  lens.closeSubpath();
  Fill(canvas, lens, opacity);
}

void DrawDuplicateIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  Stroke(canvas, RoundRect(g, 3, 6.5, 13.5, 17, 1.5 * g.Unit), opacity);
  // The same 10.5-unit square moved by 3.5 units up and right. Neither is filled, so both outlines
  // stay visible where they cross, and the fainter one reads as lying behind.
  Stroke(canvas, RoundRect(g, 6.5, 3, 17, 13.5, 1.5 * g.Unit), opacity * 0.6f);
}

void DrawInvertIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  IconCircle(canvas, g, 10, 10, 6.5, opacity, false);
  QPainterPath half;
  // From 90 to 270 degrees the arc goes through 180, the left side; closing it adds the vertical
  // diameter.
  IconArcTo(half, g, 10, 10, 6.5, 90, 270, true);
  half.closeSubpath();
  Fill(canvas, half, opacity);
}

void DrawSingleViewIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  Stroke(canvas, RoundRect(g, 2.5, 4.5, 17.5, 15.5, 1.5 * g.Unit), opacity);
  StrokePoly(canvas, g, {5, 13, 8.5, 9, 11, 11.5, 12.5, 10, 15, 13}, false, opacity);
}

void DrawSplitViewIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  Stroke(canvas, RoundRect(g, 2.5, 4.5, 17.5, 15.5, 1.5 * g.Unit), opacity);
  // The left half, rounded only at its two left corners.
  const QRectF r = g.Rect(2.5, 4.5, 10, 15.5);
  // The side of the square that arcTo fits its ellipse into, twice the frame's corner radius of
  // 1.5 units, so that the fill follows the frame's corners.
  const double d = 2 * 1.5 * g.Unit;
  QPainterPath left(QPointF(r.right(), r.top()));
  left.lineTo(r.right(), r.bottom());
  left.lineTo(r.left() + d / 2, r.bottom());
  // Qt's arcTo counts angles counterclockwise, the opposite of IconArcTo. From 270 (bottom) a
  // sweep of -90 ends at 180 (left); the second arc goes on from there to 90 (top).
  left.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
  left.lineTo(r.left(), r.top() + d / 2);
  left.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
  left.closeSubpath();
  Fill(canvas, left, opacity * 0.45f);
  // The divider sticks out 2 units above and below the frame.
  IconLine(canvas, g, 10, 2.5, 10, 17.5, opacity);
}

void DrawCompareViewIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  // The panes mirror each other about x 10 with 1.4 units between them; the survey icon uses the
  // same gap in both directions.
  Stroke(canvas, RoundRect(g, 1.5, 5.5, 9.3, 14.5, 1.2 * g.Unit), opacity);
  Stroke(canvas, RoundRect(g, 10.7, 5.5, 18.5, 14.5, 1.2 * g.Unit), opacity);
}

void DrawSurveyViewIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  Stroke(canvas, RoundRect(g, 2.5, 3.5, 9.3, 9.3, g.Unit), opacity);
  Stroke(canvas, RoundRect(g, 10.7, 3.5, 17.5, 9.3, g.Unit), opacity);
  Stroke(canvas, RoundRect(g, 2.5, 10.7, 9.3, 16.5, g.Unit), opacity);
  Stroke(canvas, RoundRect(g, 10.7, 10.7, 17.5, 16.5, g.Unit), opacity);
}

void DrawFilterIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  // The last two points lie at different heights, 16 and 17.5, which gives the spout its slanted
  // end.
  StrokePoly(canvas, g, {3, 4, 17, 4, 11.5, 10.5, 11.5, 16, 8.5, 17.5, 8.5, 10.5}, true, opacity);
}

void DrawSortIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 1.4);
  const TIconGrid& g = paint.Grid;
  IconLine(canvas, g, 3, 5, 12, 5, opacity);
  IconLine(canvas, g, 3, 10, 9.5, 10, opacity);
  IconLine(canvas, g, 3, 15, 7, 15, opacity);
  // The shaft and both head strokes share the end point (15.5, 16), so their round caps merge into
  // one tip.
  IconLine(canvas, g, 15.5, 4, 15.5, 16, opacity);
  IconLine(canvas, g, 12.5, 13, 15.5, 16, opacity);
  IconLine(canvas, g, 18.5, 13, 15.5, 16, opacity);
}

void DrawMenuIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1, 0);
  const TIconGrid& g = paint.Grid;
  // The dots keep a radius of at least 1.2 pixels.
  const double r = g.Pen(1.2, 1.6);
  for (const double x : {4.5, 10.0, 15.5}) {
    QPainterPath dot;
    // Built here rather than with Circle because r is already in pixels and Circle would multiply
    // it by Unit again.
    dot.addEllipse(g.Point(x, 10), r, r);
    Fill(canvas, dot, opacity);
  }
}

void DrawResetIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.1, 1.5);
  const TIconGrid& g = paint.Grid;
  QPainterPath arc;
  // Covers 300 degrees, from upper right clockwise to upper left, leaving a 60-degree opening at
  // the top. The two lines below form the arrowhead near the arc's start.
  IconArcTo(arc, g, 10, 10, 6, -60, 240, true);
  Stroke(canvas, arc, opacity);
  IconLine(canvas, g, 14.2, 3.2, 14.2, 7.4, opacity);
  IconLine(canvas, g, 14.2, 7.4, 10, 6.4, opacity);
}

void DrawEyeOpenIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity) {
  // Fixes the open argument so that the eye fits the common painter signature; all state handling
  // happens in DrawEyeIcon.
  DrawEyeIcon(canvas, rect, true, colour, opacity);
}

void DrawEyeIcon(QPainter& canvas, QRectF rect, bool open, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.1, 1.4);
  const TIconGrid& g = paint.Grid;
  Stroke(canvas, EyeOutline(g, 1.5), opacity);
  if (open)
    Disc(canvas, g, 10, 10, 2.6, opacity);
  else
    IconLine(canvas, g, 3.5, 16.5, 16.5, 3.5, opacity);
}

void DrawChevronIcon(QPainter& canvas, QRectF rect, bool expanded, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.2, 1.6);
  const TIconGrid& g = paint.Grid;
  if (expanded)
    StrokePoly(canvas, g, {4.5, 7, 10, 12.5, 15.5, 7}, false, opacity);
  else
    StrokePoly(canvas, g, {7, 4.5, 12.5, 10, 7, 15.5}, false, opacity);
}

void DrawTabIcon(QPainter& canvas, QRectF rect, TDevelopTab tab, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.2, 1.5);
  const TIconGrid& g = paint.Grid;
  // There is no default branch: a tab without a case draws nothing, and the canvas is still
  // restored.
  switch (tab) {
    case TDevelopTab::dtBase: {
      for (const double y : {5.0, 10.0, 15.0}) IconLine(canvas, g, 3, y, 17, y, opacity);
      // Knob centres as x, y; each y is that of one of the three lines above, which must be drawn
      // first to be covered.
      const double knobs[3][2] = {{7, 5}, {13, 10}, {9, 15}};
      for (const auto& k : knobs) {
        // A dark face hides the line behind the knob.
        canvas.setBrush(QColor::fromRgba(0xFF303030));
        Fill(canvas, Circle(g, k[0], k[1], 2.2), opacity);
        // Only the brush was changed, so the ring is still stroked in the icon's colour.
        IconCircle(canvas, g, k[0], k[1], 2.2, opacity, false);
      }
      break;
    }
    case TDevelopTab::dtCurve: {
      SetIconPen(canvas, colour, g.Pen(1, 1));
      IconLine(canvas, g, 3, 17, 17, 17, opacity * 0.6f);
      IconLine(canvas, g, 3, 3, 3, 17, opacity * 0.6f);
      // The axes use a thin pen; the curve needs the wider one set again before it is stroked.
      SetIconPen(canvas, colour, g.Pen(1.2, 1.6));
      QPainterPath curve(g.Point(3, 17));
      curve.cubicTo(g.Point(9, 16), g.Point(8, 4), g.Point(17, 3));
      Stroke(canvas, curve, opacity);
      break;
    }
    case TDevelopTab::dtColor:
      // The centres lie 6.5 to 6.8 units apart, less than two radii (9.2), so each ring overlaps
      // the other two.
      IconCircle(canvas, g, 10, 7, 4.6, opacity, false);
      IconCircle(canvas, g, 6.6, 12.6, 4.6, opacity, false);
      IconCircle(canvas, g, 13.4, 12.6, 4.6, opacity, false);
      break;
    case TDevelopTab::dtDetail:
      // Four separate polylines, because a single one would connect the corner brackets.
      StrokePoly(canvas, g, {3, 8, 3, 3, 8, 3}, false, opacity);
      StrokePoly(canvas, g, {12, 3, 17, 3, 17, 8}, false, opacity);
      StrokePoly(canvas, g, {17, 12, 17, 17, 12, 17}, false, opacity);
      StrokePoly(canvas, g, {8, 17, 3, 17, 3, 12}, false, opacity);
      Disc(canvas, g, 10, 10, 2, opacity);
      break;
    case TDevelopTab::dtGeometry:
      // The two angles cross at (6, 6) and (14, 14) and enclose an 8-unit square with overhanging
      // ends.
      StrokePoly(canvas, g, {6, 2, 6, 14, 18, 14}, false, opacity);
      StrokePoly(canvas, g, {2, 6, 14, 6, 14, 18}, false, opacity);
      break;
    case TDevelopTab::dtMasks: {
      SetIconDashedPen(canvas, colour, g.Pen(1.2, 1.5));
      IconCircle(canvas, g, 10, 10, 7.5, opacity, false);
      // Puts a solid pen back after the dashed ring; otherwise the brush stroke would be dashed
      // too.
      SetIconPen(canvas, colour, g.Pen(1.6, 2.6));
      QPainterPath stroke(g.Point(6.5, 12.5));
      stroke.cubicTo(g.Point(8, 8), g.Point(11, 14), g.Point(13.5, 7.5));
      Stroke(canvas, stroke, opacity);
      break;
    }
    case TDevelopTab::dtRetouch:
      Stroke(canvas, EyeOutline(g, 2), opacity);
      Disc(canvas, g, 10, 10, 2.6, opacity);
      break;
  }
}

void DrawGeometryGlyph(QPainter& canvas, QRectF rect, TGeometryGlyph glyph, std::uint32_t colour, float opacity) {
  const TIconPaint paint(canvas, rect, colour, 1.2, 1.5);
  const TIconGrid& g = paint.Grid;
  // Kept so that the switches between dashed and solid below return to the width TIconPaint
  // started with.
  const double pen = g.Pen(1.2, 1.5);
  switch (glyph) {
    case TGeometryGlyph::ggRotateLeft:
    case TGeometryGlyph::ggRotateRight: {
      // The sign mirrors x about 10 and leaves y alone, so one set of numbers serves both
      // directions: 10 - 5.5 * d is 4.5 for left and 15.5 for right.
      const double d = glyph == TGeometryGlyph::ggRotateLeft ? 1 : -1;
      QPainterPath turn(g.Point(10 - 5.5 * d, 5.5));
      turn.cubicTo(g.Point(10 - d, 2.5), g.Point(10 + 6.5 * d, 4), g.Point(10 + 6.5 * d, 10));
      turn.cubicTo(g.Point(10 + 6.5 * d, 15), g.Point(10 + 2 * d, 18), g.Point(10 - 2 * d, 17));
      Stroke(canvas, turn, opacity);
      // Both head strokes start where the curve starts, one going up and one inward, so the arrow
      // points along the turn.
      IconLine(canvas, g, 10 - 5.5 * d, 5.5, 10 - 5.5 * d, 1.5, opacity);
      IconLine(canvas, g, 10 - 5.5 * d, 5.5, 10 - 1.5 * d, 5.5, opacity);
      break;
    }
    case TGeometryGlyph::ggFlipHorizontal:
      SetIconDashedPen(canvas, colour, pen);
      IconLine(canvas, g, 10, 2, 10, 18, opacity);
      SetIconPen(canvas, colour, pen);
      // The triangles are mirror images, with x replaced by 20 - x: 8 becomes 12 and 2.5 becomes
      // 17.5. The vertical flip does the same with y.
      StrokePoly(canvas, g, {8, 5, 2.5, 15, 8, 15}, true, opacity);
      StrokePoly(canvas, g, {12, 5, 17.5, 15, 12, 15}, true, opacity);
      break;
    case TGeometryGlyph::ggFlipVertical:
      SetIconDashedPen(canvas, colour, pen);
      IconLine(canvas, g, 2, 10, 18, 10, opacity);
      SetIconPen(canvas, colour, pen);
      StrokePoly(canvas, g, {5, 8, 15, 2.5, 15, 8}, true, opacity);
      StrokePoly(canvas, g, {5, 12, 15, 17.5, 15, 12}, true, opacity);
      break;
    case TGeometryGlyph::ggStraighten:
      SetIconDashedPen(canvas, colour, pen);
      IconLine(canvas, g, 1.5, 14, 18.5, 14, opacity);
      SetIconPen(canvas, colour, pen);
      // The tilted line crosses the dashed level drawn first; the discs sit on its two end points
      // as handles.
      IconLine(canvas, g, 4, 15.5, 16, 5, opacity);
      Disc(canvas, g, 4, 15.5, 1.8, opacity);
      Disc(canvas, g, 16, 5, 1.8, opacity);
      break;
  }
}

}  // namespace orvid
