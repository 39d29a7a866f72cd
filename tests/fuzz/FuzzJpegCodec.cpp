#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/UJpegCodec.h"

// JPEG bytes held in memory (cache files, RAW previews) decoded to fit a long side taken from the
// first byte (0: full size); frames are kept small so only the parsing and the fitting are judged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  orvid::TJpegLimits limits;
  limits.MaxPixels = 1 << 20;
  const int maxSide = data[0] % 65;
  const orvid::IBgraPicture picture = orvid::DecodeJpeg(std::span(data + 1, size - 1), maxSide, limits);
  if (picture && maxSide > 0 && std::max(picture->Width(), picture->Height()) > maxSide) __builtin_trap();
  return 0;
}
