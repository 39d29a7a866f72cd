#include <cstddef>
#include <cstdint>

#include "Support.h"
#include "core/UXmpFile.h"

// Reading a sidecar another program wrote, then updating it in place.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = orvid::fuzz::WriteInput("IMG.xmp", data, size);
  orvid::TXmpMarks marks;
  orvid::ReadXmpMarks(path, marks);
  orvid::TPhotoMarks update;
  update.Rating = 3;
  update.AddTag("fuzz");
  try {
    orvid::WriteXmpMarks(path, update);
  } catch (const std::exception&) {
  }
  return 0;
}
