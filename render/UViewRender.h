#pragma once
#include <cstdint>

#include "develop/UDevelopLook.h"
#include "develop/UDisplayTransform.h"
#include "develop/UGeometry.h"
#include "develop/ULinearImage.h"

namespace orvid {

// The CPU renderer of every view: a 16-bit linear image in the working space drawn into 32-bit
// display pixels (bytes blue, green, red, alpha 255 in memory; a QImage::Format_RGB32 row or a
// plain buffer), rows a pitch of bytes apart.
//
// Destination pixel (x, y) shows the picture point ((x + 0.5 - originX) / zoom,
// (y + 0.5 - originY) / zoom); picture units are native pixels of the photo, or of the geometry's
// output frame when a geometry is given. Sampling is bilinear with 8-bit weights, or the nearest
// image pixel once an image pixel covers four destination pixels or more. Each sample goes through
// the geometry (lens colour and spots included), the look, the look's output stage when it has one
// (at the pixel's place in the picture frame), and the display transform (the shared sRGB display
// when none is given). Pixels outside the picture get `back` (ARGB; its alpha is
// forced to 255).
//
// Every pixel of the destW x destH rectangle is written; nothing is written when either is below 1.
// A missing or empty image, or a zoom or origin that is not a positive finite number, gives the
// background everywhere. Rows run in parallel and the result is the same for any number of threads.
// Raises std::invalid_argument for a null destination or a pitch shorter than a row.
void RenderLinearView(const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
                      std::int64_t pitch, int destW, int destH, std::uint32_t back,
                      const IDevelopLookRef& look = nullptr, const IGeometry& geometry = nullptr,
                      const IDisplayTransform& display = nullptr);

// The same through a geometry (which must not be nil); RenderLinearView calls it.
void RenderGeometryView(const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
                        std::int64_t pitch, int destW, int destH, std::uint32_t back, const IDevelopLookRef& look,
                        const IGeometry& geometry, const IDisplayTransform& display);

}  // namespace orvid
