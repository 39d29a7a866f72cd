#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "export/UExportImage.h"

namespace orvid::test {

// libpng reading a PNG from memory: the pixels as RGB rows (16-bit samples little-endian, as in a
// TExportBitmap) and the chunks the writers add.
struct TPngRead {
  bool Ok = false;
  std::string Error;
  int Warnings = 0;
  std::uint32_t Width = 0, Height = 0;
  int Depth = 0, ColorType = 0, Interlace = 0;
  std::vector<std::uint8_t> Pixels;
  bool HasIcc = false;
  std::string IccName;
  std::vector<std::uint8_t> Icc;
  bool HasPhys = false;
  std::uint32_t ResX = 0, ResY = 0;
  int ResUnit = -1;
  bool HasExif = false;
  std::vector<std::uint8_t> Exif;
};
TPngRead ReadPngWithLibpng(const std::vector<std::uint8_t>& file);

// libpng writing the picture with every filter tried on each row at zlib level `zlibLevel`.
std::vector<std::uint8_t> WritePngWithLibpng(const TExportBitmap& bitmap, int zlibLevel);

// The chunks of a PNG in file order, without checking CRCs (libpng does that).
struct TPngChunk {
  std::string Type;
  std::vector<std::uint8_t> Data;
};
std::vector<TPngChunk> PngChunks(const std::vector<std::uint8_t>& file);
// The IDAT data inflated: for each row its filter type byte and the filtered bytes.
std::vector<std::uint8_t> PngFilteredRows(const std::vector<std::uint8_t>& file);

}  // namespace orvid::test
