#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "export/UExportImage.h"
#include "export/UExportSettings.h"
#include "export/UImageDecode.h"

namespace orvid {

// The watermark stamped onto a finished export picture: a text or a picture file, sized from the
// picture's shorter side, turned, with an optional soft shadow, placed once or repeated.
//
// Masks are w x h alpha bytes, rows top to bottom; pictures inside the watermark are w x h x 4
// bytes R, G, B, A with R, G, B premultiplied by A / 255.

// Draws a text as an alpha mask: the text, the font family, bold, italic and the font size in
// pixels; the mask's width and height come back through the two out arguments. An empty result
// means nothing could be drawn. The UI provides it (text layout is the platform's).
using TTextRasterizer =
    std::function<std::vector<std::uint8_t>(const std::string& text, const std::string& family, bool bold, bool italic,
                                            std::int32_t size, std::int32_t& width, std::int32_t& height)>;

// Stamps the watermark onto an 8- or 16-bit picture in place. Nothing happens when it is off, when
// the picture is not larger than 7 pixels both ways, for a text without rasterizer or with a blank
// text, and for a picture file that cannot be decoded. Never raises: whatever fails (memory too)
// leaves the picture unmarked.
void ApplyWatermark(TExportBitmap& bitmap, const TWatermarkSettings& settings, const TTextRasterizer& rasterizer);

// The mark's size for a picture of w x h: a percentage of the shorter side, at least 8.
int WatermarkSize(int width, int height, double sizePct);
// Degrees: horizontal 0, vertical 90, diagonal up 45, diagonal down -45.
double DirectionAngle(TWatermarkDirection direction);
// The mask turned by `angle` degrees (positive: counter-clockwise, the baseline runs up to the
// right); 90 is an exact quarter turn.
std::vector<std::uint8_t> RotateMask(const std::vector<std::uint8_t>& mask, int width, int height, double angle,
                                     int& outWidth, int& outHeight);
// A box blur of 2 r + 1 along rows and then columns, strengthened 2.4 times; edges fade.
std::vector<std::uint8_t> ShadowBlur(const std::vector<std::uint8_t>& mask, int width, int height, int radius);
// Where a mark of w x h sits in a picture of W x H at one of the nine places.
void PlaceOffset(TWatermarkPlace place, int pictureWidth, int pictureHeight, int markWidth, int markHeight, int margin,
                 int& outX, int& outY);
// The top-left corners of a mark of w x h repeated over a picture of W x H, at most 600.
std::vector<std::pair<int, int>> TileOffsets(int pictureWidth, int pictureHeight, int markWidth, int markHeight);
// A picture (straight alpha) as a premultiplied picture of the new size: block averages when it
// shrinks, bilinear otherwise.
std::vector<std::uint8_t> ResizeRgba(const std::vector<std::uint8_t>& picture, int width, int height, int newWidth,
                                     int newHeight);
// The colour through the mask at (x, y) with the opacity (0..1); parts outside the picture are cut.
void BlendMask(TExportBitmap& bitmap, const std::vector<std::uint8_t>& mask, int width, int height, int x, int y,
               std::uint8_t red, std::uint8_t green, std::uint8_t blue, double opacity);
// A premultiplied picture over the bitmap at (x, y) with the opacity.
void BlendRgba(TExportBitmap& bitmap, const std::vector<std::uint8_t>& picture, int width, int height, int x, int y,
               double opacity);

}  // namespace orvid
