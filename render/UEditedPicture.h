#pragma once
#include <cstdint>
#include <string>

#include "core/UEditState.h"
#include "develop/UBgraPicture.h"
#include "develop/UDisplayTransform.h"
#include "develop/ULinearImage.h"
#include "develop/UWhiteBalance.h"
#include "render/UGpuViewRenderer.h"

namespace orvid {

// Small rendered pictures outside the viewer (thumbnails, developed JPEGs, preset tiles, the
// library's histogram picture), and linear images made from previews. Plain functions, safe on
// any thread; only the thread that owns a GPU renderer may pass it.

// Pictures with fewer pixels than this are converted on the calling thread.
inline constexpr std::int64_t kLinearFromBgraParallelPixels = 262144;
// Background of edited pictures (outside the picture: never seen, as the frame is the picture's).
inline constexpr std::uint32_t kEditedPictureBack = 0xFF1E1E1Eu;

// A linear image in the working space from 8-bit sRGB pixels (blue, green, red, alpha ignored),
// turned upright by `rotation` clockwise degrees (brought into 0..359; 90, 180 and 270 turn, any
// other value does not). The native size is nativeW x nativeH when both are above 0, else the
// turned size. Nil for missing pixels, a side below 2 or a pitch shorter than a row.
ILinearImage LinearFromBgra(const std::uint8_t* bgra, std::int64_t pitch, int width, int height, int rotation,
                            int nativeW = 0, int nativeH = 0);
ILinearImage LinearFromBgra(const IBgraPicture& picture, int rotation, int nativeW = 0, int nativeH = 0);

// The linear image with the edit's geometry (with the lens correction of the photo `path`; none
// for an empty path) and look, without detail filters, into a new picture whose longer side is
// `longSide` (the other in proportion, rounded, at least 1). With a ready GPU renderer that draws
// the frame, *usedGpu becomes true; otherwise the CPU renderer draws it for `display` (nil: sRGB).
// False and a nil picture without an image or state, for a long side below 8 or above the largest
// picture side, for an image without a native size, or for a geometry without an output frame.
// Exceptions of the look, geometry and renderers pass to the caller.
bool RenderEditedPicture(const ILinearImage& linear, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
                         int longSide, IBgraPicture& dest, IGpuViewRenderer* gpu = nullptr, bool* usedGpu = nullptr,
                         const IDisplayTransform& display = nullptr, const std::string& path = {});

}  // namespace orvid
