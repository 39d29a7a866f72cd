#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "export/UByteSink.h"
#include "export/UExifWriter.h"
#include "export/UExportImage.h"
#include "export/UExportTypes.h"

namespace orvid {

// The export's own TIFF encoder: little-endian baseline RGB, 8 or 16 bits a sample, in strips of
// about 512 KiB, uncompressed or Deflate with the horizontal predictor (each strip its own zlib
// stream, compressed in parallel: the same bytes for any number of threads), with the ICC
// profile, the resolution and the EXIF facts the info's level allows in its directories.
// Raises "TIFF: no picture" for an empty picture or a depth other than 8 and 16, and "TIFF: the
// picture is too large for the format" when an offset would pass 4 GiB; both before anything is
// written. zlib and stream errors pass to the caller.
void EncodeTiff(const TExportBitmap& bitmap, const TEncodeInfo& info, TTiffCompression compression,
                TByteSink& stream);

// Rows a strip for rows of that many bytes: max(1, 524288 div rowBytes).
std::int64_t TiffRowsPerStrip(std::uint64_t rowBytes);

// What EncodeTiff holds at once beside a picture of width x height at `bits` a channel: with
// Deflate every strip's stream (written once all are made) and each task's strip of rows and
// compressor; the file, the picture's bytes and the directories.
TEncoderBytes TiffEncoderBytes(int width, int height, int bits, TTiffCompression compression);

// The directories and places of a file whose strips have these byte counts: IFD0 at 8, the Exif
// directory (when it has entries) at ExifAt right after it, then the strips, each starting at an
// even offset. Raises "TIFF: the picture is too large for the format" when any part of the file
// would lie past the 4 GiB that 32-bit offsets reach.
struct TTiffLayout {
  TIfd Ifd0;
  TIfd ExifIfd;
  std::uint32_t ExifAt = 0;                 // 0 without an Exif directory
  std::vector<std::uint32_t> StripOffsets;  // one a strip
  std::uint64_t FileSize = 0;               // with the padding byte after an odd last strip
};
TTiffLayout PlanTiff(int width, int height, int bits, const TEncodeInfo& info, TTiffCompression compression,
                     std::span<const std::uint64_t> stripByteCounts);

}  // namespace orvid
