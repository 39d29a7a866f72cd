#pragma once
#include <QPointF>

namespace orvid {

class TImageViewer;

// The photo's source pixels (native pixels before crop, rotation, perspective and lens) as the
// viewer's tools on the photo see them. Masks, spots and red-eye spots store source positions,
// so they stay on the same part of the photo whatever geometry comes later. Points go
// viewer-local <-> picture (the viewer's mapping) <-> source (the viewer's geometry, when it was
// made for the shown image's native size; else the picture is the source).

// The native size of the viewer's linear image; false without a viewer, a linear image or a
// positive size.
bool ViewerImageSize(const TImageViewer* viewer, double& width, double& height);
// False without a viewer or a linear image.
bool ViewerLocalToSource(const TImageViewer* viewer, double x, double y, double& sx, double& sy);
// Whether a local point lies on the picture the viewer shows: within the frame the crop keeps
// (the geometry's output) and on the photo's own pixels. False without a viewer or a linear image.
bool ViewerPointOnPicture(const TImageViewer* viewer, double x, double y);
// The reverse path; the point itself without a viewer.
QPointF ViewerSourceToLocal(const TImageViewer* viewer, double sx, double sy);
// The screen length of a source length laid off to the right of the source point under a local
// point: at least 1; `fallback` when the point cannot be mapped.
double ViewerSourceLengthPx(const TImageViewer* viewer, double x, double y, double sourceLength, double fallback);

}  // namespace orvid
