#pragma once
#include <cstdint>
#include <span>

#include "export/UByteSink.h"
#include "export/UExportImage.h"

namespace orvid {

// The export's own PNG encoder: 8 or 16 bits a channel, RGB, with the ICC profile, the density
// and the EXIF block of the info. Rows are filtered one at a time (levels 1 and 2: Sub; from 3
// on: the filter whose bytes sum smallest) and compressed into one zlib stream at level 1, 6 or 9
// by `level` (1 to 9). Raises "PNG: no picture" before writing anything for an empty picture or
// a depth other than 8 and 16; zlib and stream errors pass to the caller.
void EncodePng(const TExportBitmap& bitmap, const TEncodeInfo& info, int level, TByteSink& stream);

// Most data bytes one IDAT chunk takes.
inline constexpr std::size_t kPngIdatBytes = 1048576;

// The zlib stream of the picture as IDAT chunks of at most kPngIdatBytes, in order.
void WritePngIdat(std::span<const std::uint8_t> zlibStream, TByteSink& stream);

}  // namespace orvid
