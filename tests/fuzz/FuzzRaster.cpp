#include <cstddef>
#include <cstdint>

#include "Support.h"
#include "decode/URasterSource.h"

// JPEG, PNG and TIFF files, told apart by their first bytes, decoded at a small size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = orvid::fuzz::WriteInput("picture.img", data, size);
  orvid::TRasterInfo info;
  orvid::LoadRasterLinearFile(path, 64, info);
  return 0;
}
