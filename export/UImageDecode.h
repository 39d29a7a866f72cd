#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvid {

// Watermark pictures: PNG, JPEG, TIFF, GIF, WebP and BMP files decoded to 8-bit RGBA. These files
// are outside input: sizes are checked before anything is allocated and every failure gives the
// empty picture, never an exception or a crash.

// Rows top to bottom without padding, R, G, B, A a pixel, alpha not premultiplied.
struct TRgbaPicture {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint8_t> Pixels;

  bool IsEmpty() const {
    return Width <= 0 || Height <= 0 ||
           Pixels.size() < static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(Height) * 4;
  }
};

// Pictures of more pixels than this (8,192 x 8,192) are refused.
inline constexpr std::int64_t ImageDecodeMaxPixels = std::int64_t{8192} * 8192;
// Files larger than this are not read (an uncompressed 32-bit BMP at the pixel limit fits).
inline constexpr std::uint64_t ImageDecodeMaxFileBytes = std::uint64_t{288} << 20;

// The first picture of the file; empty on any failure. The format comes from the first bytes.
TRgbaPicture DecodeImageFile(const std::string& path);
// The same through a small cache shared by all threads, keyed by path, size and modification
// time, so a changed file is decoded again.
TRgbaPicture DecodeImageCached(const std::string& path);
// The bytes of a picture file; pictures of more than `maxPixels` are refused (a lower bound
// keeps fuzzing quick).
TRgbaPicture DecodeImageBytes(std::span<const std::uint8_t> data, std::int64_t maxPixels = ImageDecodeMaxPixels);

// ---- the formats, exposed for tests ----
TRgbaPicture DecodeBmp(std::span<const std::uint8_t> data, std::int64_t maxPixels = ImageDecodeMaxPixels);
TRgbaPicture DecodeGif(std::span<const std::uint8_t> data, std::int64_t maxPixels = ImageDecodeMaxPixels);
// Empty also when libwebp cannot be loaded.
TRgbaPicture DecodeWebp(std::span<const std::uint8_t> data, std::int64_t maxPixels = ImageDecodeMaxPixels);

}  // namespace orvid
