#include <cstddef>
#include <cstdint>

#include "Support.h"
#include "decode/URasterSource.h"

// JPEG, PNG and TIFF files, told apart by their first bytes, decoded at a small size. A tiny file
// may honestly describe a picture of hundreds of megapixels (empty TIFF tiles read as zeros); such
// a decode stops through its own cancel poll after a fixed amount of work, as closing the photo
// would, so only parsing is judged and every run of an input does the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes of decoded samples and codec data, about a megapixel of picture: some tenths of a
  // second of work under the fuzzing sanitizers.
  constexpr std::uint64_t kWorkLimit = std::uint64_t(4) << 20;
  const std::string path = orvid::fuzz::WriteInput("picture.img", data, size);
  orvid::TRasterInfo info;
  orvid::LoadRasterLinearPolled(path, 64, info, {}, kWorkLimit);
  return 0;
}
