#pragma once
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <initializer_list>

#include "core/UDevelopTypes.h"

class QPainter;

namespace orvid {

// The program's icons, drawn as vector strokes and fills on a 20 × 20 design grid in the colour
// and at the opacity the caller passes, so they follow the theme, the enabled state and the
// display scale. Every painter has the shape of a TIconPainter (UIconButton.h); those with one
// more argument are wrapped by their callers. Painters leave the canvas state as they found it.
//
// Stroke widths are written below as max(m, f): max(m, f × Unit) pixels, so strokes scale with
// the icon but never get thinner than m.

// The grid for a target rectangle: the centred square of side s = min(width, height), Unit = s / 20.
struct TIconGrid {
  float X = 0;
  float Y = 0;
  float Unit = 1;
  static TIconGrid Make(const QRectF& rect);
  QPointF Point(double gx, double gy) const { return {X + gx * Unit, Y + gy * Unit}; }
  QRectF Rect(double x1, double y1, double x2, double y2) const { return QRectF(Point(x1, y1), Point(x2, y2)); }
  // max(minimum, factor × Unit)
  double Pen(double minimum, double factor) const;
};

// Building blocks. Fill and stroke take the colour; the stroke has round caps and joins.
void SetIconPen(QPainter& canvas, std::uint32_t colour, double thickness);
// The same pen, dashed.
void SetIconDashedPen(QPainter& canvas, std::uint32_t colour, double thickness);
void IconLine(QPainter& canvas, const TIconGrid& grid, double x1, double y1, double x2, double y2, float opacity);
void IconCircle(QPainter& canvas, const TIconGrid& grid, double cx, double cy, double r, float opacity, bool filled);
// Appends n + 1 points on the circle, n = max(6, round(|end - start| / 8)), at angles from start
// to end in degrees (0 pointing right, growing clockwise on screen; end may be below start). The
// first point starts a new figure when moveFirst, else it is joined with a line.
void IconArcTo(QPainterPath& path, const TIconGrid& grid, double cx, double cy, double r, double startDeg,
               double endDeg, bool moveFirst);
// A closed polygon through grid points given as x, y pairs, filled.
void IconFillPolygon(QPainter& canvas, const TIconGrid& grid, std::initializer_list<double> points, float opacity);

// Painters (canvas, rect, colour, opacity).
void DrawPadlockIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawBrowseIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawSaveIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawDeleteIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawLinearMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawRadialMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawBrushMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawLuminosityMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawColorMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawSubjectMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawCircleShapeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawSquareShapeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawTriangleShapeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawEraserIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawNewMaskIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawAddModeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawSubtractModeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawIntersectModeIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawDuplicateIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawInvertIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawSingleViewIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawSplitViewIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawCompareViewIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawSurveyViewIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawFilterIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawSortIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawMenuIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawResetIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);
void DrawEyeOpenIcon(QPainter& canvas, QRectF rect, std::uint32_t colour, float opacity);

// The effect toggle of panel sections: an eye, open or slashed.
void DrawEyeIcon(QPainter& canvas, QRectF rect, bool open, std::uint32_t colour, float opacity);
// The expander of panel sections, the target bar, the mask tree and preset groups: a chevron
// pointing down when expanded, right when collapsed.
void DrawChevronIcon(QPainter& canvas, QRectF rect, bool expanded, std::uint32_t colour, float opacity);
// The icon of a develop tab.
void DrawTabIcon(QPainter& canvas, QRectF rect, TDevelopTab tab, std::uint32_t colour, float opacity);

// The glyphs of the geometry chips.
enum class TGeometryGlyph : std::uint8_t { ggRotateLeft, ggRotateRight, ggFlipHorizontal, ggFlipVertical, ggStraighten };
void DrawGeometryGlyph(QPainter& canvas, QRectF rect, TGeometryGlyph glyph, std::uint32_t colour, float opacity);

}  // namespace orvid
