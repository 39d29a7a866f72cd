/*
 * Works out the size of an export's bitmap and allocates it. Both initialisers go through
 * MakeExportBitmap, which checks the arguments and calls RequireRoom before allocating; they
 * differ only in whether it clears the pixels.
 */
#include "export/UExportImage.h"

#include <limits>

#include "core/UErrors.h"
#include "develop/UMemoryRoom.h"

namespace orvid {

std::uint64_t ExportBitmapBytes(int width, int height, int bits) {
  // Three samples a pixel: 3 bytes at 8 bits, 6 at 16.
  const std::uint64_t pixelBytes = 3u * static_cast<std::uint64_t>(std::max(0, bits) / 8);
  const std::uint64_t count = static_cast<std::uint64_t>(std::max(0, width)) *
                              static_cast<std::uint64_t>(std::max(0, height));  // < 2^62
  // Dividing the limit avoids an overflow in the test itself. 0 thus means either an empty picture
  // or one too large.
  if (pixelBytes > 0 && count > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / pixelBytes)
    return 0;
  return count * pixelBytes;
}

namespace {

void MakeExportBitmap(TExportBitmap& bitmap, int width, int height, int bits, bool black) {
  if (width < 0 || height < 0) throw EArgumentException("Picture size out of range");
  if (bits != 8 && bits != 16) throw EArgumentException("Picture depth must be 8 or 16 bits");
  const std::uint64_t bytes = ExportBitmapBytes(width, height, bits);
  // The depth is already checked, so 0 with two positive sides can only mean too large; a side of
  // 0 passes and gives an empty bitmap.
  if (bytes == 0 && width > 0 && height > 0) throw EArgumentException("Picture too large");
  RequireRoom(width, height, bytes);
  // Sized before the numbers change, so a failed allocation leaves the bitmap as it was.
  TPixelBytes pixels;
  if (black) pixels.assign(static_cast<std::size_t>(bytes), 0);
  else pixels.resize(static_cast<std::size_t>(bytes));
  bitmap.Width = width;
  bitmap.Height = height;
  bitmap.Bits = bits;
  bitmap.Pixels = std::move(pixels);
}

}  // namespace

void InitExportBitmap(TExportBitmap& bitmap, int width, int height, int bits) {
  MakeExportBitmap(bitmap, width, height, bits, true);
}

void InitExportBitmapUnset(TExportBitmap& bitmap, int width, int height, int bits) {
  MakeExportBitmap(bitmap, width, height, bits, false);
}

}  // namespace orvid
