/*
 * Converts points and lengths between a viewer's local coordinates and the pixels of its source
 * photo. Both directions pass through picture coordinates, which the viewer's geometry maps to the
 * source; without a geometry the two are the same. ViewerSourceLengthPx chains both directions to
 * measure a source length on screen.
 */
#include "panels/UViewerSource.h"

#include <algorithm>
#include <cmath>

#include "render/ui/UImageViewer.h"

namespace orvid {

bool ViewerImageSize(const TImageViewer* viewer, double& width, double& height) {
  width = height = 0;
  if (viewer == nullptr || !viewer->Linear()) return false;
  width = viewer->Linear()->NativeWidth();
  height = viewer->Linear()->NativeHeight();
  return width > 0 && height > 0;
}

bool ViewerLocalToSource(const TImageViewer* viewer, double x, double y, double& sx, double& sy) {
  sx = sy = 0;
  if (viewer == nullptr || !viewer->Linear()) return false;
  double px = 0, py = 0;
  viewer->LocalToPicture(x, y, px, py);
  if (const IGeometry g = viewer->GeometryForLinear())
    g->OutputToSource(px, py, sx, sy);
  else
    sx = px, sy = py;
  return true;
}

bool ViewerPointOnPicture(const TImageViewer* viewer, double x, double y) {
  double w = 0, h = 0;
  if (!ViewerImageSize(viewer, w, h)) return false;
  double px = 0, py = 0;
  viewer->LocalToPicture(x, y, px, py);
  const IGeometry g = viewer->GeometryForLinear();
  const double frameW = g ? g->OutputWidth() : w, frameH = g ? g->OutputHeight() : h;
  // The negated form also rejects NaN, which fails every comparison. The right and bottom edges
  // are outside: in a frame 100 wide, 99.5 passes and 100 does not.
  if (!(px >= 0 && py >= 0 && px < frameW && py < frameH)) return false;
  // A turned or skewed frame may reach past the photo's corners.
  double sx = px, sy = py;
  if (g) g->OutputToSource(px, py, sx, sy);
  return sx >= 0 && sy >= 0 && sx < w && sy < h;
}

QPointF ViewerSourceToLocal(const TImageViewer* viewer, double sx, double sy) {
  if (viewer == nullptr) return {sx, sy};
  double px = sx, py = sy;
  if (const IGeometry g = viewer->GeometryForLinear()) g->SourceToOutput(sx, sy, px, py);
  return viewer->PictureToLocal(px, py);
}

double ViewerSourceLengthPx(const TImageViewer* viewer, double x, double y, double sourceLength, double fallback) {
  double w = 0, h = 0, sx = 0, sy = 0;
  if (!ViewerImageSize(viewer, w, h) || !ViewerLocalToSource(viewer, x, y, sx, sy)) return fallback;
  const QPointF a = ViewerSourceToLocal(viewer, sx, sy);
  // Measures a horizontal step in the source at this very point, so zoom and a locally varying
  // geometry both count.
  const QPointF b = ViewerSourceToLocal(viewer, sx + sourceLength, sy);
  const double d = std::hypot(b.x() - a.x(), b.y() - a.y());
  // A finite length never goes below 1: 0.3 becomes 1.
  return std::isfinite(d) ? std::max(d, 1.0) : fallback;
}

}  // namespace orvid
