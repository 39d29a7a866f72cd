#include <chrono>
#include <cstddef>
#include <cstdint>

#include "Support.h"
#include "decode/URasterSource.h"

// JPEG, PNG and TIFF files, told apart by their first bytes, decoded at a small size. A tiny file
// may honestly describe a picture of hundreds of megapixels (empty TIFF tiles read as zeros); such
// a decode is cancelled after a quarter of a second, as closing the photo would, so only parsing is judged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = orvid::fuzz::WriteInput("picture.img", data, size);
  orvid::TRasterInfo info;
  const auto start = std::chrono::steady_clock::now();
  orvid::LoadRasterLinearPolled(path, 64, info,
                                [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(250); });
  return 0;
}
