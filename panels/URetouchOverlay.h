#pragma once
#include <QPainterPath>
#include <QPointF>
#include <Qt>
#include <cstdint>

#include "panels/UViewerSource.h"
#include "render/ui/UImageViewer.h"

class QPainter;

namespace orvid {

// What the spot and red-eye tools share on the viewer: the size of a spot on screen and the way
// their outlines and handles are drawn over any photo.

inline constexpr std::uint32_t kRetouchShadow = 0xA0000000;
inline constexpr std::uint32_t kRetouchWhite = 0xFFFFFFFF;
inline constexpr std::uint32_t kRetouchAccent = 0xFFF28C28;
inline constexpr double kRetouchHandleRadius = 5;
// How near the pointer must be to a handle, and the least reach of a spot, in viewer units.
inline constexpr double kRetouchGrip = 10;
// A press becomes a drag only past this distance in viewer units.
inline constexpr double kRetouchDragSlop = 5;

// The screen length of `radius` source pixels laid off to the right of the source point
// (sx, sy): at least 2, and 10 when the viewer shows no image.
double RetouchScreenRadius(const TImageViewer* viewer, double sx, double sy, double radius);

// A path drawn twice: 3 px of translucent black under a thin line in the colour, dashed when
// asked, with round caps and joins.
void StrokeRetouchPath(QPainter& canvas, const QPainterPath& path, std::uint32_t colour, double width, bool dashed);
// The resize handle: a disc of radius 5, accent when selected, else white, outlined dark.
void PaintRetouchHandle(QPainter& canvas, QPointF centre, bool selected);

// The pointer steps both tools take, (sx, sy) being the pointer in source pixels: a press on a
// spot starts dragging it, else an armed tool starts a new spot where the press lies on the
// picture the crop keeps (ViewerPointOnPicture; none in the empty frame around it), and the
// press is taken when a drag started; a move drags, or shows what lies under the pointer; the
// release ends the drag.
template <class TTool>
void RetouchToolMouse(TTool& tool, TOverlayMouseKind kind, double sx, double sy, double x, double y, bool& taken,
                      Qt::CursorShape& cursor) {
  switch (kind) {
    case TOverlayMouseKind::omDown: {
      if (!tool.CanEdit()) return;
      const auto hit = tool.HitTest(x, y);
      if (hit.Index >= 0)
        tool.StartDrag(hit, sx, sy, x, y);
      else if (tool.Armed() && ViewerPointOnPicture(tool.Viewer(), x, y))
        tool.StartNew(sx, sy, x, y);
      taken = tool.Dragging();
      break;
    }
    case TOverlayMouseKind::omMove:
      if (tool.Dragging()) {
        tool.DragMove(sx, sy, x, y);
        taken = true;
        return;
      }
      if (tool.CanEdit())
        if (const auto hit = tool.HitTest(x, y); hit.Index >= 0) {
          taken = true;
          cursor = hit.OnHandle() ? Qt::SizeHorCursor : Qt::SizeAllCursor;
          return;
        }
      if (tool.Armed() && ViewerPointOnPicture(tool.Viewer(), x, y)) {
        taken = true;
        cursor = Qt::CrossCursor;
      }
      break;
    case TOverlayMouseKind::omUp:
      taken = tool.Dragging();
      tool.DragEnd();
      break;
  }
}

// A pointer event of the viewer in viewer units: nothing without a session or a picture under it.
template <class TTool>
void RetouchViewerMouse(TTool& tool, TOverlayMouseKind kind, double x, double y, bool& taken,
                        Qt::CursorShape& cursor) {
  double w = 0, h = 0, sx = 0, sy = 0;
  if (tool.Session() == nullptr || !ViewerImageSize(tool.Viewer(), w, h) ||
      !ViewerLocalToSource(tool.Viewer(), x, y, sx, sy))
    return;
  RetouchToolMouse(tool, kind, sx, sy, x, y, taken, cursor);
}

}  // namespace orvid
