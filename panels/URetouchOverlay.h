#pragma once
#include <QPainterPath>
#include <QPointF>
#include <cstdint>

class QPainter;

namespace orvid {

class TImageViewer;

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

}  // namespace orvid
