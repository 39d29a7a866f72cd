#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvid {

// A picture for the screen and the caches: 32-bit pixels, bytes blue, green, red, alpha in memory
// (the value 0xAARRGGBB on this little-endian platform, the QImage::Format_RGB32 layout), rows
// top to bottom a pitch of bytes apart. Its creator fills it through the mutable pointer it gets
// from Create; from then on it is shared as IBgraPicture and never changes, so any thread may read
// it and UI code may wrap its rows without copying.
class TBgraPicture {
 public:
  // Sides of at most this many pixels; a larger picture is refused.
  static constexpr int MaxSide = 65535;

  // An uninitialised picture whose pitch is width x 4. Raises std::invalid_argument for a side
  // below 1 or above MaxSide.
  static std::shared_ptr<TBgraPicture> Create(int width, int height);
  // A copy of `height` rows of `width` pixels starting at `bgra`, `pitch` bytes apart.
  static std::shared_ptr<TBgraPicture> Copy(const std::uint8_t* bgra, std::int64_t pitch, int width, int height);

  TBgraPicture(const TBgraPicture&) = delete;
  TBgraPicture& operator=(const TBgraPicture&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  std::int64_t Pitch() const { return FPitch; }
  // Width x height x 4: the memory of its pixels.
  std::int64_t Bytes() const { return FPitch * FHeight; }
  const std::uint8_t* Bits() const { return FBits.get(); }
  std::uint8_t* Bits() { return FBits.get(); }
  const std::uint8_t* Row(int y) const { return FBits.get() + FPitch * y; }
  std::uint8_t* Row(int y) { return FBits.get() + FPitch * y; }
  // The pixel as 0xAARRGGBB.
  std::uint32_t PixelAt(int x, int y) const;

 private:
  TBgraPicture(int width, int height);

  int FWidth = 0;
  int FHeight = 0;
  std::int64_t FPitch = 0;
  // Large pictures get the pixel-buffer pool's blocks (huge pages), unpooled.
  struct TBitsRelease {
    std::size_t Bytes = 0;
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::unique_ptr<std::uint8_t[], TBitsRelease> FBits;
};

using IBgraPicture = std::shared_ptr<const TBgraPicture>;

// A picture of the given size from top-down BGRA bytes, 4 a pixel, rows without gaps. Raises
// std::invalid_argument for a size the picture type refuses or too few bytes.
IBgraPicture BitmapFromBgra(const std::uint8_t* bgra, std::size_t byteCount, int width, int height);

}  // namespace orvid
