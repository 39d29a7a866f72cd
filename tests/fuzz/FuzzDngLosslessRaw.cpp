#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/UDngLosslessRaw.h"
#include "decode/URawImageDirs.h"
#include "decode/UTiffWalker.h"
#include "Support.h"

// A lossless-JPEG DNG, any bytes: the layout of each picture size its directories declare (up to
// 512 x 512) is found without raising, and decoded whole into a mosaic with room to spare on
// every row, or refused with ELosslessJpegError; the spare values stay as they were.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = orvid::fuzz::WriteInput("raw.dng", data, size);
  orvid::TMemoryMetaStream stream(std::vector<std::uint8_t>(data, data + size));
  std::vector<orvid::TRawImageDir> dirs;
  if (!orvid::ReadRawImageDirs(stream, dirs)) return 0;
  constexpr std::uint16_t kSpare = 0xA5A5;
  for (std::size_t i = 0; i < dirs.size() && i < 4; ++i) {
    if (dirs[i].Width == 0 || dirs[i].Height == 0 || dirs[i].Width > 512 || dirs[i].Height > 512) continue;
    const int width = static_cast<int>(dirs[i].Width), height = static_cast<int>(dirs[i].Height);
    const std::optional<orvid::TDngLosslessRaw> raw = orvid::FindDngLosslessRaw(path, width, height);
    if (!raw) continue;
    const std::ptrdiff_t values = std::ptrdiff_t(width) * raw->SamplesPerPixel, pitch = values + 2;
    std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(pitch * height), kSpare);
    try {
      if (orvid::DecodeDngLosslessRaw(*raw, path, mosaic.data(), pitch, {}) != orvid::TDecodeEnd::Done)
        __builtin_trap();
    } catch (const orvid::ELosslessJpegError& e) {
      if (e.what()[0] == '\0') __builtin_trap();
    }
    for (int y = 0; y < height; ++y)
      if (mosaic[static_cast<std::size_t>(y * pitch + values)] != kSpare ||
          mosaic[static_cast<std::size_t>(y * pitch + values + 1)] != kSpare)
        __builtin_trap();
  }
  return 0;
}
