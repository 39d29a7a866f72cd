/*
 * Writes the input as a settings file and has the settings loader read it.
 */
#include <cstddef>
#include <cstdint>

#include "Support.h"
#include "core/USettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvid::TAppSettings settings(orvid::fuzz::WriteInput("settings.json", data, size));
  settings.Load();
  return 0;
}
