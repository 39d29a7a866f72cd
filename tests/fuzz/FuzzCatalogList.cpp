/*
 * Loads a folder index from a JSON file that holds the fuzzer's arbitrary bytes.
 */
#include <cstddef>
#include <cstdint>

#include "Support.h"
#include "core/UFolderIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvid::TFolderIndex index(orvid::fuzz::WriteInput("Travel.json", data, size));
  index.Load();
  return 0;
}
