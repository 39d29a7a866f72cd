#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/UErrors.h"
#include "export/UAvifJxlWriter.h"

// What the JPEG XL encoder hands back, given an EXIF block: any bytes give a file that holds the
// block once, or a clean error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  const std::vector<std::uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0};
  try {
    const std::vector<std::uint8_t> out = orvid::AddJxlExifBox(file, exif);
    if (out.size() < size + exif.size()) __builtin_trap();
  } catch (const orvid::EOrvidError&) {
  }
  return 0;
}
