/*
 * Creates BGRA pictures of 4 bytes a pixel whose memory is borrowed from the shared pixel buffer
 * pool and given back when the picture dies. Create checks the size before the constructor takes a
 * buffer; Copy builds on it and fills the rows, and BitmapFromBgra adds a length check for tightly
 * packed bytes.
 */
#include "develop/UBgraPicture.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "develop/UPixelBufferPool.h"

namespace orvid {

namespace {
// Used for both taking and giving back, so the two sizes agree. Widening first keeps the product
// out of int: 1920 x 1080 gives 8294400 bytes.
std::size_t PictureBytes(int width, int height) { return static_cast<std::size_t>(std::int64_t{width} * 4 * height); }
}  // namespace

TBgraPicture::TBgraPicture(int width, int height)
    : FWidth(width), FHeight(height), FPitch(std::int64_t{width} * 4),
      FBits(static_cast<std::uint8_t*>(PixelBufferPool().Take(PictureBytes(width, height))),
            TBitsRelease{PictureBytes(width, height)}) {}

void TBgraPicture::TBitsRelease::operator()(std::uint8_t* p) const noexcept { PixelBufferPool().Give(p, Bytes); }

std::shared_ptr<TBgraPicture> TBgraPicture::Create(int width, int height) {
  if (width < 1 || height < 1 || width > MaxSide || height > MaxSide)
    throw std::invalid_argument("No picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels");
  return std::shared_ptr<TBgraPicture>(new TBgraPicture(width, height));
}

std::shared_ptr<TBgraPicture> TBgraPicture::Copy(const std::uint8_t* bgra, std::int64_t pitch, int width,
                                                 int height) {
  auto picture = Create(width, height);
  // A pitch above the picture's own is fine: the padding is left behind by the row-by-row copy.
  if (bgra == nullptr || pitch < picture->FPitch) throw std::invalid_argument("Picture rows overlap or are missing");
  for (int y = 0; y < height; ++y)
    std::memcpy(picture->Row(y), bgra + pitch * y, static_cast<std::size_t>(picture->FPitch));
  return picture;
}

// The length check divides rather than multiplies, so it cannot overflow: at width 10, 119 bytes
// hold 119 / 40 = 2 full rows, too few for a height of 3.
IBgraPicture BitmapFromBgra(const std::uint8_t* bgra, std::size_t byteCount, int width, int height) {
  // A size the picture refuses is left to Copy, which says so before it reads a byte.
  if (width > 0 && height > 0 && byteCount / (static_cast<std::size_t>(width) * 4) < static_cast<std::size_t>(height))
    throw std::invalid_argument("BGRA bytes: fewer than the picture needs");
  return TBgraPicture::Copy(bgra, std::int64_t{width} * 4, width, height);
}

std::uint32_t TBgraPicture::PixelAt(int x, int y) const {
  const std::uint8_t* p = Row(y) + std::int64_t{x} * 4;
  // Built by shifts, so the result is 0xAARRGGBB on machines of either byte order: bytes 10 20 30
  // FF give 0xFF302010.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace orvid
