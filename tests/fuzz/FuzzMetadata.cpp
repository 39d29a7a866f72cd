#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/UMetadata.h"

// TIFF-based RAWs, RAF, RW2, ORF and JPEG: the reader tells them apart by their first bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvid::TMemoryMetaStream stream(std::vector<std::uint8_t>(data, data + size));
  orvid::ReadMetadataStream(stream);
  return 0;
}
