#pragma once
#include <span>
#include <string>
#include <vector>

#include "export/UByteSink.h"
#include "export/UExportImage.h"
#include "export/UExportTypes.h"
#include "export/UExternalEncoder.h"

namespace orvid {

// AVIF and JPEG XL through Debian's avifenc and cjxl. The programs take the ICC profile from the
// PNG they are given; avifenc takes the EXIF block too, cjxl drops it, so the JPEG XL writer puts
// it into the file's container itself.

inline constexpr const char* AvifProgramName = "avifenc";
inline constexpr const char* JxlProgramName = "cjxl";

// The program's arguments before the input and output paths.
// Lossy AVIF has no -q in avifenc 0.11: the quality becomes one quantizer for both bounds.
std::vector<std::string> AvifArguments(int bits, int quality, bool lossless, int speed, int depth, TJpegChroma chroma);
// cjxl 0.7 refuses a quality below 5 and has no --compress_boxes.
std::vector<std::string> JxlArguments(int quality, bool lossless, int effort);

// Raise the program's not-found message before anything is written; the bytes go to stream.
void EncodeAvif(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, bool lossless, int speed, int depth,
                TJpegChroma chroma, TByteSink& stream, const TEncoderRun& run = {});
void EncodeJxl(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, bool lossless, int effort,
               TByteSink& stream, const TEncoderRun& run = {});

// A JPEG XL file with the EXIF block (TIFF-structured) in an "Exif" box: a bare code stream is
// put into a container; a container gets the box after its "ftyp" box, an "Exif" box it already
// has being replaced. The file as it is for an empty block. Raises EOrvidError for bytes that are
// neither.
std::vector<std::uint8_t> AddJxlExifBox(const std::vector<std::uint8_t>& file, std::span<const std::uint8_t> exif);

}  // namespace orvid
