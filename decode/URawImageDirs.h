#pragma once
#include <cstdint>
#include <vector>

#include "decode/UTiffWalker.h"

namespace orvid {

// The most strips or tiles of one directory that are read.
inline constexpr std::uint32_t kMaxRawParts = 1u << 22;

// The directories of a TIFF-structured RAW file (DNG, CR2, NEF, ARW, ORF, RW2, ...) that place
// picture data: the chain from the first directory and the sub-directories it names.
struct TRawImageDir {
  std::uint64_t SubFileType = 0;  // 0: the main picture; bit 0: a reduced copy (a preview)
  std::uint64_t Width = 0, Height = 0;
  std::uint64_t Samples = 1, Compression = 1, Planar = 1;
  std::uint64_t Photometric = 0, BitsPerSample = 0;  // 0: not given
  std::uint64_t RowsPerStrip = 0, TileWidth = 0, TileLength = 0;
  bool Tiled = false;
  std::vector<double> Offsets, Counts;  // of its strips or tiles, as the file lists them
  // The strips or tiles the directory lists, also where they are more than kMaxRawParts, which
  // are not read (Offsets and Counts are then empty).
  std::uint64_t PartsListed = 0;
  // How the lists of offsets and byte counts read: a list whose values lie past the end of the
  // file, are no whole numbers (a type other than SHORT or LONG) or are none leaves the directory
  // without the picture data it declares. The worst of its lists.
  enum class TListing : std::uint8_t { lsRead, lsEmpty, lsNotNumbers, lsPastEnd };
  TListing Listing = TListing::lsRead;
  std::vector<double> Linearization;  // a DNG's table from stored to linear values; empty: none
  bool BigEndian = false;             // the structure's byte order, which plain 16-bit data share

  // Strips or tiles the picture needs by its size; 0 for tiles without a size.
  std::uint64_t PartsNeeded() const;
};

// The picture directories of the TIFF structure in the stream, read through the bounds-checked
// walker. False when the stream holds no TIFF structure this reading understands (TIFF, and the
// variants of Olympus and Panasonic). With `dng`, whether a directory of the walk carries a DNG
// version. Never raises.
bool ReadRawImageDirs(TMetaStream& stream, std::vector<TRawImageDir>& dirs, bool* dng = nullptr);

}  // namespace orvid
