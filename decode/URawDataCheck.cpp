#include "decode/URawDataCheck.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "decode/UTiffWalker.h"

namespace orvid {
namespace {

enum : std::uint16_t {
  kImageWidth = 256, kImageLength = 257, kStripOffsets = 273, kSamplesPerPixel = 277, kRowsPerStrip = 278,
  kStripByteCounts = 279, kPlanarConfig = 284, kTileWidth = 322, kTileLength = 323, kTileOffsets = 324,
  kTileByteCounts = 325, kSubIfds = 330,
};

constexpr std::uint32_t kMaxParts = 1u << 22;            // strips or tiles of one directory
constexpr std::uint64_t kMaxPartBytes = std::uint64_t(kMaxParts) * 8;
constexpr int kMaxChain = 16;                          // top-level directories followed

// One directory that holds picture data.
struct TImageDir {
  std::uint64_t Width = 0, Height = 0;
  std::uint64_t Samples = 1, Planar = 1;
  std::uint64_t RowsPerStrip = 0, TileWidth = 0, TileLength = 0;
  bool Tiled = false;
  std::vector<double> Offsets, Counts;
};

class TCheck {
 public:
  explicit TCheck(TTiffWalker& walker) : walker_(walker) {}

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

  std::vector<TImageDir> images;

 private:
  std::uint64_t First(const TTiffEntry& e) {
    const std::vector<double> v = walker_.Numbers(e, 64, 512);
    if (v.empty() || !(v[0] > 0)) return 0;
    return v[0] >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(v[0]);
  }

  void Take(const std::vector<TTiffEntry>& entries) {
    TImageDir d;
    bool offsets = false, counts = false;
    for (const TTiffEntry& e : entries) {
      switch (e.Tag) {
        case kImageWidth: d.Width = First(e); break;
        case kImageLength: d.Height = First(e); break;
        case kSamplesPerPixel: d.Samples = std::max<std::uint64_t>(1, First(e)); break;
        case kRowsPerStrip: d.RowsPerStrip = First(e); break;
        case kPlanarConfig: d.Planar = First(e); break;
        case kTileWidth: d.TileWidth = First(e); break;
        case kTileLength: d.TileLength = First(e); break;
        case kStripOffsets:
        case kTileOffsets:
          d.Tiled = e.Tag == kTileOffsets;
          d.Offsets = walker_.Numbers(e, kMaxParts, kMaxPartBytes);
          offsets = true;
          break;
        case kStripByteCounts:
        case kTileByteCounts:
          d.Counts = walker_.Numbers(e, kMaxParts, kMaxPartBytes);
          counts = true;
          break;
        default: break;
      }
    }
    if (offsets && counts) images.push_back(std::move(d));
  }

  TTiffWalker& walker_;
};

std::uint64_t Parts(std::uint64_t size, std::uint64_t part) { return part == 0 ? 1 : (size + part - 1) / part; }

// The library's decoders of uncompressed data and what each reads for a pixel: Bits 0 means the
// bit depth the library set for the file, Samples 0 the values per pixel it gives.
struct TFlatDecoder {
  std::string_view Name;
  unsigned Bits;
  unsigned Samples;
};
constexpr TFlatDecoder kFlatDecoders[] = {
    {"unpacked_load_raw()", 16, 1},  // 16-bit words, however many bits the values use
    {"unpacked_load_raw_reversed()", 16, 1},
    {"eight_bit_load_raw()", 8, 1},
    {"packed_load_raw()", 0, 1},
    {"nikon_14bit_load_raw()", 14, 1},
    {"packed_dng_load_raw()", 0, 0},
    {"sony_arq_load_raw()", 16, 4},
};

}  // namespace

std::uint64_t TFlatLayout::Bytes() const {
  // Sizes of the library's 16-bit fields: no product here nears 64 bits.
  return (Width * Height * Samples * Bits + 7) / 8;
}

std::optional<TFlatLayout> FlatLayoutOf(std::string_view decoder, int rawWidth, int rawHeight, int rawBits,
                                        int samples) {
  if (rawWidth <= 0 || rawHeight <= 0 || rawWidth > 65535 || rawHeight > 65535) return std::nullopt;
  for (const TFlatDecoder& d : kFlatDecoders) {
    if (d.Name != decoder) continue;
    const int bits = d.Bits != 0 ? static_cast<int>(d.Bits) : rawBits;
    const int values = d.Samples != 0 ? static_cast<int>(d.Samples) : samples;
    if (bits < 1 || bits > 16 || values < 1 || values > 4) return std::nullopt;
    return TFlatLayout{static_cast<std::uint64_t>(rawWidth), static_cast<std::uint64_t>(rawHeight),
                       static_cast<unsigned>(values), static_cast<unsigned>(bits)};
  }
  return std::nullopt;
}

TRawDataCover RawDataCover(const std::string& path, const std::optional<TFlatLayout>& flat, std::string* why) {
  const auto fail = [why](TRawDataCover verdict, const char* text) {
    if (why != nullptr) *why = text;
    return verdict;
  };
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return TRawDataCover::rdcCovered;  // the open itself will say why
  const std::uint64_t fileSize = stream->Size();
  TTiffLimits limits;
  limits.MaxDepth = 3;
  limits.MaxDirectories = 64;
  TTiffWalker walker(*stream, 0, fileSize, limits);
  std::uint16_t magic = 0;
  std::uint32_t first = 0;
  // TIFF, and the variants of Olympus ("RO", "SR") and Panasonic (85).
  if (!walker.ReadHeader(magic, first) || (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 85))
    return TRawDataCover::rdcCovered;
  TCheck check(walker);
  check.Walk(first, 0, true);
  if (check.images.empty()) return TRawDataCover::rdcCovered;

  for (const TImageDir& d : check.images) {
    const std::size_t n = std::min(d.Offsets.size(), d.Counts.size());
    for (std::size_t i = 0; i < n; ++i) {
      const double end = d.Offsets[i] + d.Counts[i];
      if (d.Counts[i] > 0 && end > static_cast<double>(fileSize))
        return fail(TRawDataCover::rdcFileEnds, "picture data past the end of the file");
    }
  }
  // The main picture: the largest directory with a size.
  const TImageDir* main = nullptr;
  for (const TImageDir& d : check.images)
    if (d.Width > 0 && d.Height > 0 && (main == nullptr || d.Width * d.Height > main->Width * main->Height)) main = &d;
  if (main == nullptr) return TRawDataCover::rdcCovered;
  const TImageDir& d = *main;
  const std::uint64_t planes = d.Planar == 2 ? d.Samples : 1;
  std::uint64_t needed = 0;
  if (d.Tiled) {
    if (d.TileWidth == 0 || d.TileLength == 0) return fail(TRawDataCover::rdcIncomplete, "tiles without a size");
    needed = Parts(d.Width, d.TileWidth) * Parts(d.Height, d.TileLength) * planes;
  } else {
    needed = Parts(d.Height, d.RowsPerStrip == 0 ? d.Height : std::min(d.RowsPerStrip, d.Height)) * planes;
  }
  if (std::min(d.Offsets.size(), d.Counts.size()) < needed)
    return fail(TRawDataCover::rdcIncomplete,
                d.Tiled ? "fewer tiles than the picture needs" : "fewer strips than the picture needs");
  // Flat data can be measured: the directory of the size the decoder reads must list its bytes.
  // When several have that size, one that does is enough (which one the library took is not
  // known here).
  if (flat) {
    bool sized = false, enough = false;
    for (const TImageDir& image : check.images) {
      if (image.Width != flat->Width || image.Height != flat->Height) continue;
      sized = true;
      double total = 0;
      for (std::size_t i = 0; i < std::min(image.Offsets.size(), image.Counts.size()); ++i) total += image.Counts[i];
      enough = enough || total >= static_cast<double>(flat->Bytes());
    }
    if (sized && !enough) return fail(TRawDataCover::rdcIncomplete, "fewer picture bytes than the picture needs");
  }
  return TRawDataCover::rdcCovered;
}

}  // namespace orvid
