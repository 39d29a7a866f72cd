#include <cstddef>
#include <cstdint>

#include "export/UImageDecode.h"

// Watermark pictures of every format, told apart by their first bytes. Pictures are limited to a
// megapixel so that each run stays short; the size check is the same code at any limit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvid::DecodeImageBytes({data, size}, std::int64_t{1} << 20);
  return 0;
}
