#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "develop/UBgraPicture.h"

namespace orvid {

// JPEG pictures held in memory: the developed-image and thumbnail caches and the embedded previews
// of RAW files. (Image files on disk go through the raster decoder, which also handles colour
// profiles and orientation; the export has its own writer.)

// What a decode accepts. Data is outside input: a larger input or frame is refused before any
// pixel is decoded.
struct TJpegLimits {
  std::size_t MaxBytes = std::size_t{256} << 20;
  std::int64_t MaxPixels = 400000000;  // width x height from the frame header
};

// Encodes the blue, green and red bytes of the picture (alpha is ignored) as a baseline JPEG with
// 4:2:0 chroma at `quality` (limited to 1..100). Never raises: empty when the codec fails.
std::vector<std::uint8_t> EncodeJpeg(const TBgraPicture& picture, int quality);

// Decodes a JPEG into an opaque picture (alpha 255). With `maxSide` above 0 the longer side is at
// most maxSide: the codec decodes at the smallest scale n/8 that still reaches the size the
// picture is fitted to (each side times maxSide / longer side, rounded, at least 1), and an area
// average takes it the rest of the way. The file's EXIF orientation is not applied. Never raises:
// nullptr for damaged or truncated data, CMYK pictures, or input beyond the limits.
IBgraPicture DecodeJpeg(std::span<const std::uint8_t> data, int maxSide = 0, const TJpegLimits& limits = {});

// The smallest DCT scale n / 8 (n = 1..8) at which a w x h frame still covers tw x th.
int JpegScaleNumerator(std::uint32_t w, std::uint32_t h, int tw, int th);

// A copy of the picture reduced to w x h (each not above the source's side) by area averaging
// with exact overlap weights; alpha 255. Rows run in parallel.
IBgraPicture ReduceBgra(const TBgraPicture& source, int w, int h);

}  // namespace orvid
