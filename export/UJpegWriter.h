#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "export/UByteSink.h"
#include "export/UExportImage.h"
#include "export/UExportTypes.h"

namespace orvid {

// Option bits of EncodeJpeg.
inline constexpr unsigned JpegOptionOptimize = 1;     // Huffman tables built from the picture's own symbols
inline constexpr unsigned JpegOptionProgressive = 2;  // ten progressive scans (always with built tables)
// The option bits of the settings' two choices.
inline constexpr unsigned JpegOptions(bool optimize, bool progressive) {
  return (optimize ? JpegOptionOptimize : 0u) | (progressive ? JpegOptionProgressive : 0u);
}

// Writes `bitmap` (8 bits a channel) as a complete JFIF file to `stream`, from its current end:
// 4:2:0 chroma for jcHalf, else 4:4:4; quality clamped to 1..100; `info` gives the resolution, the
// EXIF block (APP1, left out when too long for one segment) and the ICC profile (APP2 chunks).
// Every scan restarts at each row of MCUs (block row in a one-component scan), so rows are
// transformed and coded in parallel; the bytes do not depend on the number of threads.
// Raises EOrvidError ("JPEG: ...") before anything is written for a picture it cannot hold or an
// ICC profile longer than the 255 segments a JPEG file numbers; errors of the stream pass through.
void EncodeJpeg(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, TJpegChroma chroma,
                TByteSink& stream, unsigned options);

// Puts rows [first, first + count) of a picture as 8-bit RGB into `out` (count * width * 3 bytes).
// Called from pool threads, each call for rows of its own, every row once; may raise.
using TJpegRows = std::function<void(int first, int count, std::uint8_t* out)>;

// A row source that makes its rows a band at a time: Make(first, count) is called on the encoding
// thread for bands of `Rows` rows (a multiple of the MCU height; the last band shorter), top to
// bottom, each before any of its rows is asked for and after every row of the band before it was.
// Rows 0: no bands, the rows come in any order.
struct TJpegBands {
  int Rows = 0;
  std::function<void(int first, int count)> Make;
};

// EncodeJpeg of a width x height picture that `rows` gives a row of MCUs at a time, as the pool's
// tasks transform them: the same bytes as EncodeJpeg of the whole picture, which never exists.
// What `rows` (or `bands`) raises passes through before anything is written.
void EncodeJpegRows(int width, int height, const TJpegRows& rows, const TEncodeInfo& info, int quality,
                    TJpegChroma chroma, TByteSink& stream, unsigned options, const TJpegBands& bands = {});

// What EncodeJpeg holds at once beside a picture of width x height: every scan's coded rows, and
// with built tables the kept blocks, or for progressive scans every coefficient; the file.
TEncoderBytes JpegEncoderBytes(int width, int height, int quality, TJpegChroma chroma, unsigned options);

// A Huffman table as a DHT segment holds it: the number of codes of each length 1 to 16 and the
// symbols in order of increasing code length.
struct THuffSpec {
  std::array<std::uint8_t, 16> Bits{};
  std::vector<std::uint8_t> Values;
};

// The table of code lengths at most 16 built from the counts of symbols 0 to 255 (entry 256 is
// the reserved symbol and is ignored): the procedure of the JPEG standard's Annex K.2, ties going
// to the larger symbol. Symbols counted 0 get no code; the all-ones code of each length is never used.
THuffSpec OptimalHuffSpec(const std::array<std::uint64_t, 257>& counts);

}  // namespace orvid
