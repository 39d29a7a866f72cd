#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "develop/UMasks.h"

namespace orvid {

// The brush rasteriser: a mask's strokes drawn into a coverage map, with a process-wide cache that
// redraws only the new part of the stroke being painted.

struct TBrushMap {
  std::int32_t W = 0, H = 0;
  std::vector<float> Data;  // W * H values in row order, 0 .. 1
};

// One component's strokes in the raster cache. Maps and strokes are shared, never changed once
// stored; a reader copies a map before drawing on it.
struct TBrushCacheEntry {
  double SourceW = 0, SourceH = 0;  // image size the maps were made for
  std::shared_ptr<const std::vector<TBrushStroke>> Strokes;  // all strokes but the last
  std::shared_ptr<const TBrushMap> Map;                      // those strokes drawn
  bool HasLast = false;
  std::shared_ptr<const TBrushStroke> Last;     // the last stroke as last drawn
  std::shared_ptr<const TBrushMap> LastMap;     // Map with Last drawn on it
};

// Work bound for one mask's brush strokes, in stamp pixels (each stamp counted as the square of
// its touched side plus a fixed 32 for placing it): this many for each pixel of the coverage map,
// so that it holds the same painting, counted in photo-widths, whatever the photo's size. Strokes
// past the bound are left out, so a hostile sidecar costs at most this much drawing per mask. On a
// photo of 3:2 it holds about 120 photo-widths of slow painting with the largest tip (a whole sky
// gone over many times) and about 750 with the default one; the painting tools refuse, with a
// message, what would pass it.
inline constexpr std::int64_t kBrushWorkPerMapPixel = 1024;
// The bound of a mask evaluated for an image of SW x SH pixels.
std::int64_t BrushWorkBound(double SW, double SH);

// Size of the coverage map for an image of SW x SH pixels: at most 1280 on the long side.
void BrushMapSize(double SW, double SH, std::int32_t& W, std::int32_t& H);

// Coverage of all strokes in order for an image of SW x SH pixels. Key names the component in the
// process-wide raster cache ("m<id>.<index>"); an empty key draws without it. The result is the
// caller's own. Work takes from Budget (see BrushWorkBound); strokes past it are not drawn.
TBrushMap BrushMapFor(std::span<const TBrushStroke> Strokes, double SW, double SH, std::string_view Key);
TBrushMap BrushMapFor(std::span<const TBrushStroke> Strokes, double SW, double SH, std::string_view Key,
                      std::int64_t& Budget);

// The bound's work left after drawing the strokes, for an image of SW x SH; -1 when they do not
// all fit in Budget (the drawing would leave some out).
std::int64_t BrushWorkLeft(std::span<const TBrushStroke> Strokes, double SW, double SH, std::int64_t Budget);
// The same for all brush components of a mask, which share one BrushWorkBound.
std::int64_t BrushWorkLeft(const TMask& Mask, double SW, double SH);
// Takes the work of drawing the stroke, of which the first Drawn points are drawn already (0: none,
// its first stamp too), out of Budget; false, taking nothing, when it does not fit.
bool TakeBrushWork(const TBrushStroke& Stroke, std::size_t Drawn, double SW, double SH, std::int64_t& Budget);

// Entries in the raster cache and emptying it (tests).
std::size_t BrushCacheCount();
void ClearBrushCache();

}  // namespace orvid
