#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decode/URawDataCheck.h"
#include "Support.h"

// The checks of a RAW file's picture data, any bytes, never a crash, a refusal always says why.
// Its declared data against its size: with no decoder's layout and with one of flat 16-bit data
// whose size (up to 256 x 256) the last two bytes give, so that mutations meet the sizes of the
// directories; the directory of a Phase One file; the boxes of a CR3 and the blocks of a RAF. A file
// that ends inside its format's header is never called cut short: it holds no RAW of that kind; a
// file the check refuses is never one a look at the photo lets develop.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = orvid::fuzz::WriteInput("raw.dng", data, size);
  const int width = size >= 2 ? data[size - 2] + 1 : 1, height = size >= 1 ? data[size - 1] + 1 : 1;
  const std::optional<orvid::TFlatLayout> flat = orvid::FlatLayoutOf("unpacked_load_raw()", width, height, 16, 1);
  std::string why;
  for (const std::optional<orvid::TFlatLayout>& layout : {std::optional<orvid::TFlatLayout>(), flat}) {
    why.clear();
    if (orvid::RawDataCover(path, layout, &why) != orvid::TRawDataCover::rdcCovered && why.empty()) __builtin_trap();
  }
  for (const auto check : {&orvid::PhaseOneCover, &orvid::ContainerCover, &orvid::RawFileCover}) {
    why.clear();
    if (check(path, &why) != orvid::TRawDataCover::rdcCovered && why.empty()) __builtin_trap();
  }
  const orvid::TRawHeader header = orvid::RawHeaderOf(path);
  const orvid::TRawDataCover cover = orvid::RawFileCover(path);
  if (header == orvid::TRawHeader::rhShort && cover != orvid::TRawDataCover::rdcCovered) __builtin_trap();
  // What the check refuses never reaches a decode.
  if (cover != orvid::TRawDataCover::rdcCovered && orvid::PhotoFileMayDevelop(path)) __builtin_trap();
  return 0;
}
