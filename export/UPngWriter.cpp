#include "export/UPngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/UErrors.h"
#include "core/UParallel.h"
#include "export/UDeflate.h"

namespace orvid {
namespace {

void PutU32BE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Length, type, data, then the CRC-32 of type and data (zlib's CRC is the PNG one).
void WriteChunk(TByteSink& stream, std::string_view type, std::span<const std::uint8_t> data) {
  if (data.size() > 0x7FFFFFFFu) throw EOrvidError("PNG: a chunk is too large for the format");
  stream.WriteU32BE(static_cast<std::uint32_t>(data.size()));
  stream.Write(type);
  stream.Write(data);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());  // a null buffer would reset it
  stream.WriteU32BE(static_cast<std::uint32_t>(crc));
}

// The zlib level for a PNG level of 1 to 9.
int ZlibLevel(int level) {
  if (level <= 3) return 1;
  if (level <= 6) return 6;
  return 9;
}

enum : std::uint8_t { pfNone, pfSub, pfUp, pfAverage, pfPaeth };

// |v| of a filtered byte read as signed.
inline unsigned Weight(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Each filter writes its bytes after the type byte and returns the sum of their weights. The
// first pixel has no left neighbour (a = c = 0); loops over the rest have no dependence between
// bytes, so the compiler vectorises them.
std::uint64_t FilterNone(const std::uint8_t* x, std::size_t n, std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = x[i];
    sum += Weight(x[i]);
  }
  return sum;
}

std::uint64_t FilterSub(const std::uint8_t* x, std::size_t n, std::size_t bpp, std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bpp; ++i) {
    out[i] = x[i];
    sum += Weight(out[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(x[i] - x[i - bpp]);
    out[i] = v;
    sum += Weight(v);
  }
  return sum;
}

std::uint64_t FilterUp(const std::uint8_t* x, const std::uint8_t* b, std::size_t n, std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(x[i] - b[i]);
    out[i] = v;
    sum += Weight(v);
  }
  return sum;
}

std::uint64_t FilterAverage(const std::uint8_t* x, const std::uint8_t* b, std::size_t n, std::size_t bpp,
                       std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bpp; ++i) {
    out[i] = static_cast<std::uint8_t>(x[i] - (b[i] >> 1));
    sum += Weight(out[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(x[i] - ((x[i - bpp] + b[i]) >> 1));
    out[i] = v;
    sum += Weight(v);
  }
  return sum;
}

inline std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

std::uint64_t FilterPaeth(const std::uint8_t* x, const std::uint8_t* b, std::size_t n, std::size_t bpp,
                     std::uint8_t* out) {
  std::uint64_t sum = 0;
  // Without a left neighbour the predictor is b (pb = 0 ties only with pa = |b|, which is b = 0).
  for (std::size_t i = 0; i < bpp; ++i) {
    out[i] = static_cast<std::uint8_t>(x[i] - Paeth(0, b[i], 0));
    sum += Weight(out[i]);
  }
  for (std::size_t i = bpp; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(x[i] - Paeth(x[i - bpp], b[i], b[i - bpp]));
    out[i] = v;
    sum += Weight(v);
  }
  return sum;
}

// Filtered bytes a piece compressed on its own holds, at least one row: large enough that the lost
// history across pieces costs nothing measurable, small enough to share a 24 MP picture among cores.
constexpr std::size_t kPngPieceBytes = std::size_t{1} << 20;
// Pieces compressed at once, and held until they are written: enough that the cores seldom wait
// for the slowest of them, few enough that the file's bytes are never held whole.
constexpr std::size_t kPngPiecesInFlight = 32;

// How a picture of rows of `rowBytes` is cut into pieces: rows a piece, and the pieces.
struct TPngPieces {
  std::size_t LineBytes = 0;  // a filtered row, its filter type in front
  int Rows = 1;
  std::size_t Count = 0;
};
TPngPieces PngPiecesOf(std::size_t rowBytes, int height) {
  TPngPieces p;
  p.LineBytes = rowBytes + 1;
  p.Rows = static_cast<int>(std::clamp<std::size_t>(kPngPieceBytes / p.LineBytes, 1, 1 << 20));
  p.Count = (static_cast<std::size_t>(std::max(0, height)) + p.Rows - 1) / p.Rows;
  return p;
}

}  // namespace

TPngIdatWriter::TPngIdatWriter(TByteSink& stream) : stream_(stream) {}

void TPngIdatWriter::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (chunk_.capacity() < kPngIdatBytes) chunk_.reserve(kPngIdatBytes);
    const std::size_t n = std::min(bytes.size(), kPngIdatBytes - chunk_.size());
    chunk_.insert(chunk_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (chunk_.size() == kPngIdatBytes) {
      WriteChunk(stream_, "IDAT", chunk_);
      chunk_.clear();
    }
  }
}

void TPngIdatWriter::Finish() {
  if (!chunk_.empty()) WriteChunk(stream_, "IDAT", chunk_);
  chunk_.clear();
}

TEncoderBytes PngEncoderBytes(int width, int height, int bits, int level) {
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(std::max(1, width)) * 3 * (bits == 16 ? 2 : 1);
  const TPngPieces p = PngPiecesOf(static_cast<std::size_t>(rowBytes), std::max(1, height));
  const int threads = static_cast<int>(std::min<std::size_t>(p.Count, static_cast<std::size_t>(ParallelThreads())));
  // A task's two rows, and its five candidate rows from level 3 on.
  const std::uint64_t rows = 2 * rowBytes + (std::clamp(level, 1, 9) >= 3 ? 5 * p.LineBytes : 0);
  TEncoderBytes bytes;
  bytes.Held = DeflatePiecesBytes(static_cast<std::size_t>(p.LineBytes) * p.Rows,
                                  std::min(p.Count, kPngPiecesInFlight), threads) +
               static_cast<std::uint64_t>(threads) * rows + kPngIdatBytes;
  bytes.File = static_cast<std::uint64_t>(p.LineBytes) * static_cast<std::uint64_t>(std::max(1, height));
  return bytes;
}

void EncodePng(const TExportBitmap& bitmap, const TEncodeInfo& info, int level, TByteSink& stream) {
  if (!bitmap.HasPicture()) throw EOrvidError("PNG: no picture");
  level = std::clamp(level, 1, 9);
  const std::size_t rowBytes = bitmap.RowBytes();
  const std::size_t bpp = bitmap.BytesPerPixel();

  // Pieces of a fixed number of rows are filtered and compressed in parallel; each needs only its
  // rows and the one above.
  const TPngPieces cut = PngPiecesOf(rowBytes, bitmap.Height);
  const std::size_t lineBytes = cut.LineBytes;
  const int piecesRows = cut.Rows;
  // Row y as the format stores it: 16-bit values big-endian.
  const auto loadRow = [&bitmap, rowBytes](int y, std::uint8_t* out) {
    const std::uint8_t* src = bitmap.Row(y);
    if (bitmap.Bits == 16) {
      for (std::size_t i = 0; i < rowBytes; i += 2) {
        out[i] = src[i + 1];
        out[i + 1] = src[i];
      }
    } else {
      std::memcpy(out, src, rowBytes);
    }
  };
  const TDeflatePiece filtered = [&](std::size_t piece, std::vector<std::uint8_t>& bytes) {
    const int y0 = static_cast<int>(piece) * piecesRows;
    const int y1 = std::min(bitmap.Height, y0 + piecesRows);
    bytes.resize(static_cast<std::size_t>(y1 - y0) * lineBytes);
    std::vector<std::uint8_t> previous(rowBytes, 0), current(rowBytes);
    if (y0 > 0) loadRow(y0 - 1, previous.data());
    // Five candidates, each with its type byte in front.
    std::array<std::vector<std::uint8_t>, 5> candidates;
    if (level >= 3)
      for (std::size_t f = 0; f < candidates.size(); ++f) {
        candidates[f].resize(lineBytes);
        candidates[f][0] = static_cast<std::uint8_t>(f);
      }
    for (int y = y0; y < y1; ++y) {
      loadRow(y, current.data());
      std::uint8_t* line = bytes.data() + static_cast<std::size_t>(y - y0) * lineBytes;
      const std::uint8_t* x = current.data();
      const std::uint8_t* b = previous.data();
      if (level >= 3) {
        const std::uint64_t sums[5] = {
            FilterNone(x, rowBytes, candidates[pfNone].data() + 1),
            FilterSub(x, rowBytes, bpp, candidates[pfSub].data() + 1),
            FilterUp(x, b, rowBytes, candidates[pfUp].data() + 1),
            FilterAverage(x, b, rowBytes, bpp, candidates[pfAverage].data() + 1),
            FilterPaeth(x, b, rowBytes, bpp, candidates[pfPaeth].data() + 1),
        };
        std::size_t chosen = 0;
        for (std::size_t f = 1; f < 5; ++f)
          if (sums[f] < sums[chosen]) chosen = f;  // on equal sums the lower type stays
        std::memcpy(line, candidates[chosen].data(), lineBytes);
      } else {
        line[0] = pfSub;
        FilterSub(x, rowBytes, bpp, line + 1);
      }
      std::swap(previous, current);
    }
  };

  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  stream.Write(kSignature, sizeof kSignature);

  std::uint8_t ihdr[13] = {};
  PutU32BE(ihdr, static_cast<std::uint32_t>(bitmap.Width));
  PutU32BE(ihdr + 4, static_cast<std::uint32_t>(bitmap.Height));
  ihdr[8] = static_cast<std::uint8_t>(bitmap.Bits);
  ihdr[9] = 2;  // truecolour; compression, filter method and interlace stay 0
  WriteChunk(stream, "IHDR", ihdr);

  if (!info.IccProfile.empty()) {
    static constexpr std::string_view kName("Orvid\0\0", 7);  // name, its terminator, method 0
    std::vector<std::uint8_t> iccp(kName.begin(), kName.end());
    const std::vector<std::uint8_t> profile = DeflateBytes(info.IccProfile, Z_DEFAULT_COMPRESSION, "PNG");
    iccp.insert(iccp.end(), profile.begin(), profile.end());
    WriteChunk(stream, "iCCP", iccp);
  }

  if (info.Dpi > 0) {
    // The format takes at most 2^31 - 1 pixels a unit.
    const double perMetre = std::min(std::nearbyint(info.Dpi / 0.0254), 2147483647.0);
    std::uint8_t phys[9] = {};
    PutU32BE(phys, static_cast<std::uint32_t>(perMetre));
    PutU32BE(phys + 4, static_cast<std::uint32_t>(perMetre));
    phys[8] = 1;  // metre
    WriteChunk(stream, "pHYs", phys);
  }

  if (!info.Exif.empty()) WriteChunk(stream, "eXIf", info.Exif);

  TPngIdatWriter idat(stream);
  DeflatePieces(cut.Count, filtered, ZlibLevel(level), "PNG", true, kPngPiecesInFlight,
                [&idat](std::span<const std::uint8_t> bytes) { idat.Write(bytes); });
  idat.Finish();
  WriteChunk(stream, "IEND", {});
}

}  // namespace orvid
