#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decode/ULosslessJpeg.h"

namespace orvid {

class TMetaStream;

// The sensor data of a DNG stored without loss, as lossless JPEG (Compression 7) or as plain 8- or
// 16-bit values (Compression 1), in tiles or strips, decoded by our own decoder with every tile on
// every core. Found through the file's directories alone; other compressions, packed values of
// other depths and other makers' lossless JPEG stay with the RAW library.

// Where one tile or strip lies in the file.
struct TDngLosslessPart {
  std::uint64_t Offset = 0;
  std::uint64_t Bytes = 0;
};

// A part's rectangle within the picture: its tile or strip, less what lies past the edges.
struct TDngPartRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The raw picture's directory, as far as the decode needs it.
struct TDngLosslessRaw {
  int Width = 0, Height = 0;  // pixels
  int SamplesPerPixel = 1;    // values a pixel: 1 for a colour filter array
  int BitsPerSample = 16;
  bool LinearRaw = false;     // PhotometricInterpretation LinearRaw, else CFA
  bool Jpeg = true;           // lossless JPEG, else plain values (8 or 16 bits)
  bool BigEndian = false;     // the byte order of plain 16-bit values
  bool Tiled = false;
  std::uint64_t PartWidth = 0;   // pixels of a tile, or the picture's width for strips
  std::uint64_t PartHeight = 0;  // rows of a tile, or of a strip (at most the picture's height)
  // Tiles across then down, or strips down, as the directory lists them (no more than the
  // picture needs; fewer when the directory is damaged).
  std::vector<TDngLosslessPart> Parts;
  std::vector<std::uint16_t> Linearization;  // stored to linear values; empty: none

  // Parts the picture needs by its size and theirs (0 for parts of no size).
  std::uint64_t PartsNeeded() const;

  // Part i's rectangle (i below PartsNeeded()).
  TDngPartRect PartRect(std::size_t index) const;
};

// The directory of the DNG's raw picture of rawWidth x rawHeight (as the RAW library reports it):
// NewSubFileType 0, Compression 7, CFA or LinearRaw, chunky samples. Reads the file's directories
// and no tile, and judges nothing the decode does not need: a directory whose parts cannot make
// the picture is the decode's to refuse (the file still opens, and its embedded pictures show).
// Nothing when the file is no such DNG or cannot be read. Never raises.
std::optional<TDngLosslessRaw> FindDngLosslessRaw(const std::string& path, int rawWidth, int rawHeight);
std::optional<TDngLosslessRaw> FindDngLosslessRaw(TMetaStream& stream, int rawWidth, int rawHeight);

enum class TDecodeEnd { Done, Cancelled };

// Decodes every tile or strip of the file at `path` into the mosaic, rawHeight rows of
// Width x SamplesPerPixel values `pitchValues` apart, with the linearization table applied, the
// parts on every core. `cancelled` (may be empty) is asked from the decoding threads before each
// part; once it says yes the rest are left and Cancelled is returned. Damage raises
// ELosslessJpegError: a layout that cannot make the picture before any part is read, else the
// cause of the first failing part in the file's order ("tile 12: a code the Huffman table lacks
// at byte 4321"), the same whatever the number of threads. A file that cannot be read raises
// EFileIoError. The mosaic is then left part written.
TDecodeEnd DecodeDngLosslessRaw(const TDngLosslessRaw& raw, const std::string& path, std::uint16_t* mosaic,
                                std::ptrdiff_t pitchValues, const std::function<bool()>& cancelled);

}  // namespace orvid
