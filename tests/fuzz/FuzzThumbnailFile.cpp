#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "render/UThumbnailCache.h"

// A thumbnail cache file: its 12-byte header, then a JPEG that may not exceed the size asked
// (taken from the first byte), whatever its header claims.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int maxSide = 1 + data[0] % 256;
  orvid::IBgraPicture picture;
  int rotation = -1, kind = -1;
  const bool hit = orvid::DecodeThumbnailFile(std::span(data + 1, size - 1), maxSide, picture, rotation, kind);
  if (hit && (!picture || std::max(picture->Width(), picture->Height()) > maxSide || rotation % 90 != 0 ||
              rotation < 0 || rotation > 270))
    __builtin_trap();
  if (!hit && (picture || rotation != 0 || kind != 0)) __builtin_trap();
  return 0;
}
