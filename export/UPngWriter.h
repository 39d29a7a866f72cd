#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "export/UByteSink.h"
#include "export/UExportImage.h"

namespace orvid {

// The export's own PNG encoder: 8 or 16 bits a channel, RGB, with the ICC profile, the density
// and the EXIF block of the info. Rows are filtered one at a time (levels 1 and 2: Sub; from 3
// on: the filter whose bytes sum smallest) and compressed into one zlib stream at level 1, 6 or 9
// by `level` (1 to 9), in pieces compressed apart a few at a time and written as they are joined.
// Raises "PNG: no picture" before writing anything for an empty picture or a depth other than 8
// and 16; zlib and stream errors pass to the caller (the file is then incomplete).
void EncodePng(const TExportBitmap& bitmap, const TEncodeInfo& info, int level, TByteSink& stream);

// What EncodePng holds at once beside a picture of width x height at `bits` a channel: the pieces
// in flight, each task's rows and compressor, the chunk being filled; the file about the size of
// the picture (a photo's noise leaves little to compress).
TEncoderBytes PngEncoderBytes(int width, int height, int bits, int level);

// Most data bytes one IDAT chunk takes.
inline constexpr std::size_t kPngIdatBytes = 1048576;

// Writes a zlib stream, as it comes, as IDAT chunks of kPngIdatBytes; Finish writes the rest (a
// chunk of at most kPngIdatBytes, none when nothing is left).
class TPngIdatWriter {
 public:
  explicit TPngIdatWriter(TByteSink& stream);
  TPngIdatWriter(const TPngIdatWriter&) = delete;
  TPngIdatWriter& operator=(const TPngIdatWriter&) = delete;
  void Write(std::span<const std::uint8_t> bytes);
  void Finish();

 private:
  TByteSink& stream_;
  std::vector<std::uint8_t> chunk_;
};

}  // namespace orvid
