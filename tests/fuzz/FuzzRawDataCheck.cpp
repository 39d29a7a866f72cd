#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/ULosslessJpegCheck.h"
#include "decode/URawDataCheck.h"
#include "decode/URawImageDirs.h"
#include "Support.h"

// The checks of a RAW file's picture data, any bytes, never a crash, a refusal always says why.
// Its declared data against its size: with no decoder's layout and with one of flat 16-bit data
// whose size (up to 256 x 256) the last two bytes give, so that mutations meet the sizes of the
// directories. The lossless JPEG of every picture size it declares, with a decoder that read each
// tile to its declared end and one that stopped in the middle.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = orvid::fuzz::WriteInput("raw.dng", data, size);
  const int width = size >= 2 ? data[size - 2] + 1 : 1, height = size >= 1 ? data[size - 1] + 1 : 1;
  const std::optional<orvid::TFlatLayout> flat = orvid::FlatLayoutOf("unpacked_load_raw()", width, height, 16, 1);
  std::string why;
  for (const std::optional<orvid::TFlatLayout>& layout : {std::optional<orvid::TFlatLayout>(), flat}) {
    why.clear();
    if (orvid::RawDataCover(path, layout, &why) != orvid::TRawDataCover::rdcCovered && why.empty()) __builtin_trap();
  }
  orvid::TMemoryMetaStream stream(std::vector<std::uint8_t>(data, data + size));
  std::vector<orvid::TRawImageDir> dirs;
  if (!orvid::ReadRawImageDirs(stream, dirs)) return 0;
  for (std::size_t i = 0; i < dirs.size() && i < 4; ++i) {
    orvid::TJpegParts parts;
    why.clear();
    if (!orvid::LosslessJpegHeadersSound(path, "lossless_dng_load_raw()", static_cast<int>(dirs[i].Width),
                                         static_cast<int>(dirs[i].Height), parts, &why)) {
      if (why.empty()) __builtin_trap();
      continue;
    }
    std::vector<orvid::TReadSpan> whole, half;
    for (const orvid::TJpegPart& p : parts.Parts) {
      whole.push_back({p.Offset, p.End});
      half.push_back({p.Offset, p.DataStart + (p.End - p.DataStart) / 2});
    }
    why.clear();
    if (!orvid::LosslessJpegPartsReadWhole(path, parts, whole, &why) && why.empty()) __builtin_trap();
    why.clear();
    if (!orvid::LosslessJpegPartsReadWhole(path, parts, half, &why) && why.empty()) __builtin_trap();
  }
  return 0;
}
