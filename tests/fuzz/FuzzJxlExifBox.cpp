#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/UErrors.h"
#include "export/UAvifJxlWriter.h"

// What the JPEG XL encoder hands back, given an EXIF block: any bytes give a file that holds the
// block in an "Exif" box, or a clean error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  const std::vector<std::uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0};
  try {
    const std::vector<std::uint8_t> out = orvid::AddJxlExifBox(file, exif);
    std::vector<std::uint8_t> box = {'E', 'x', 'i', 'f', 0, 0, 0, 0};
    box.insert(box.end(), exif.begin(), exif.end());
    if (std::search(out.begin(), out.end(), box.begin(), box.end()) == out.end()) __builtin_trap();
  } catch (const orvid::EOrvidError&) {
  }
  return 0;
}
