#include <cstddef>
#include <cstdint>

#include "decode/ULibRaw.h"

// The pixel size of a camera's embedded JPEG, read from its frame header by walking the markers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int width = -1;
  int height = -1;
  const bool found = orvid::JpegSize(data, size, width, height);
  // A size found has both sides, each a 16-bit number of the frame header.
  if (found && (width <= 0 || height <= 0 || width > 65535 || height > 65535)) __builtin_trap();
  return 0;
}
