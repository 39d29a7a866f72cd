#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/URawDataCheck.h"
#include "Support.h"

// The check of a RAW file's declared picture data against its size: any bytes, never a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = orvid::fuzz::WriteInput("raw.dng", data, size);
  std::string why;
  if (!orvid::RawDataCovered(path, &why) && why.empty()) __builtin_trap();
  return 0;
}
