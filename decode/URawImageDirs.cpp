/*
 * Collects the picture directories of a TIFF-structured file into plain records. ReadRawImageDirs
 * checks the header and starts TDirWalk at the first directory; Walk reads each directory's
 * entries, hands them to Take, then descends into the sub-directories they name. Take fills one
 * record and keeps it only if it has seen both an offset and a byte count list. A list that cannot
 * be read leaves its mark in Listing instead of dropping the record, so a caller can tell damage
 * from absence. PartsNeeded then works from the stored sizes alone.
 */
#include "decode/URawImageDirs.h"

#include <algorithm>

namespace orvid {
namespace {

enum : std::uint16_t {
  kNewSubFileType = 254, kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kCompression = 259,
  kPhotometric = 262, kStripOffsets = 273, kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279, kPlanarConfig = 284,
  kTileWidth = 322, kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325, kSubIfds = 330,
  kDngVersion = 50706, kLinearizationTable = 50712,
};

constexpr std::uint64_t kMaxPartBytes = std::uint64_t(kMaxRawParts) * 8;
constexpr int kMaxChain = 16;  // top-level directories followed
constexpr std::uint32_t kMaxTable = 65536;  // entries of a linearization table that 16-bit values can reach

class TDirWalk {
 public:
  TDirWalk(TTiffWalker& walker, std::vector<TRawImageDir>& dirs, std::uint64_t fileSize)
      : walker_(walker), dirs_(dirs), fileSize_(fileSize) {}
  bool Dng() const { return dng_; }

  // With `chain` the loop follows each directory's link to the next, up to kMaxChain; without it
  // the loop body runs once and `next` stays 0. A directory that cannot be read ends this call,
  // but the records taken before it stay in dirs_.
  void Walk(std::uint64_t offset, int depth, bool chain) {
    for (int n = 0; offset != 0 && n < (chain ? kMaxChain : 1); ++n) {
      std::vector<TTiffEntry> entries;
      std::uint32_t next = 0;
      if (!walker_.ReadDirectory(offset, depth, entries, chain ? &next : nullptr)) return;
      Take(entries);
      for (const TTiffEntry& e : entries)
        if (e.Tag == kSubIfds)
          for (const double sub : walker_.Numbers(e, 64, 256))
            if (sub > 0 && sub < 4294967296.0) Walk(static_cast<std::uint64_t>(sub), depth + 1, false);
      offset = next;
    }
  }

 private:
  // The first value as a whole number. The negated test turns NaN into 0 along with zero and
  // negative values, and large values are capped at 4294967295, so the cast from double stays in
  // range.
  std::uint64_t First(const TTiffEntry& e) {
    const std::vector<double> v = walker_.Numbers(e, 64, 512);
    if (v.empty() || !(v[0] > 0)) return 0;
    return v[0] >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(v[0]);
  }

  // The values of a list of offsets or byte counts, with what stands against them. A list longer
  // than kMaxRawParts is not read (PartsListed tells), unless it would not even fit in the file.
  std::vector<double> List(const TTiffEntry& e, TRawImageDir& d) {
    using TListing = TRawImageDir::TListing;
    // Up to 4 bytes sit in the entry itself, so Word is an offset only above that. Comparing
    // `bytes` with fileSize_ - Word, after Word is known not to exceed fileSize_, avoids a sum
    // that could wrap.
    TListing listing = TListing::lsRead;
    const std::uint64_t bytes = e.ByteSize();
    if (e.Type != ftShort && e.Type != ftLong)
      listing = TListing::lsNotNumbers;
    else if (e.Count == 0)
      listing = TListing::lsEmpty;
    else if (bytes > 4 && (e.Word > fileSize_ || bytes > fileSize_ - e.Word))
      listing = TListing::lsPastEnd;
    // The enumerators are ordered by severity, so the maximum keeps the worse of the two lists:
    // offsets that read and counts past the end give lsPastEnd.
    d.Listing = std::max(d.Listing, listing);
    if (listing != TListing::lsRead) return {};
    return walker_.Numbers(e, kMaxRawParts, kMaxPartBytes);
  }

  void Take(const std::vector<TTiffEntry>& entries) {
    TRawImageDir d;
    bool offsets = false, counts = false;
    for (const TTiffEntry& e : entries) {
      switch (e.Tag) {
        case kNewSubFileType: d.SubFileType = First(e); break;
        case kImageWidth: d.Width = First(e); break;
        case kImageLength: d.Height = First(e); break;
        case kCompression: d.Compression = First(e); break;
        case kPhotometric: d.Photometric = First(e); break;
        case kBitsPerSample: d.BitsPerSample = First(e); break;
        case kDngVersion: dng_ = true; break;
        case kLinearizationTable: d.Linearization = walker_.Numbers(e, kMaxTable, std::uint64_t(kMaxTable) * 8); break;
        case kSamplesPerPixel: d.Samples = std::max<std::uint64_t>(1, First(e)); break;
        case kRowsPerStrip: d.RowsPerStrip = First(e); break;
        case kPlanarConfig: d.Planar = First(e); break;
        case kTileWidth: d.TileWidth = First(e); break;
        case kTileLength: d.TileLength = First(e); break;
        case kStripOffsets:
        case kTileOffsets:
          d.Tiled = e.Tag == kTileOffsets;
          d.Offsets = List(e, d);
          // Taken from the entry, not from Offsets.size(), which is 0 for a list that was not
          // read.
          d.PartsListed = e.Count;
          offsets = true;
          break;
        case kStripByteCounts:
        case kTileByteCounts:
          d.Counts = List(e, d);
          counts = true;
          break;
        default: break;
      }
    }
    if (offsets && counts) dirs_.push_back(std::move(d));
  }

  TTiffWalker& walker_;
  std::vector<TRawImageDir>& dirs_;
  std::uint64_t fileSize_;
  bool dng_ = false;
};

// Division rounded up: 4000 rows in parts of 256 give 4255 / 256 = 16. A part size of 0 counts as
// one part.
std::uint64_t Parts(std::uint64_t size, std::uint64_t part) { return part == 0 ? 1 : (size + part - 1) / part; }

}  // namespace

std::uint64_t TRawImageDir::PartsNeeded() const {
  // Planar 2 stores each sample in its own set of parts, so three samples triple the number.
  const std::uint64_t planes = Planar == 2 ? Samples : 1;
  if (Tiled) {
    if (TileWidth == 0 || TileLength == 0) return 0;
    return Parts(Width, TileWidth) * Parts(Height, TileLength) * planes;
  }
  // A missing RowsPerStrip, or one above Height such as 4294967295, means a single strip for the
  // whole height; the cap also keeps the rounding sum small.
  return Parts(Height, RowsPerStrip == 0 ? Height : std::min(RowsPerStrip, Height)) * planes;
}

bool ReadRawImageDirs(TMetaStream& stream, std::vector<TRawImageDir>& dirs, bool* dng) {
  dirs.clear();
  if (dng != nullptr) *dng = false;
  TTiffLimits limits;
  limits.MaxDepth = 3;
  limits.MaxDirectories = 64;
  TTiffWalker walker(stream, 0, stream.Size(), limits);
  std::uint16_t magic = 0;
  std::uint32_t first = 0;
  // TIFF, and the variants of Olympus ("RO", "SR") and Panasonic (85).
  if (!walker.ReadHeader(magic, first) || (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 85))
    return false;
  TDirWalk walk(walker, dirs, stream.Size());
  walk.Walk(first, 0, true);
  for (TRawImageDir& d : dirs) d.BigEndian = walker.BigEndian();
  if (dng != nullptr) *dng = walk.Dng();
  return true;
}

}  // namespace orvid
