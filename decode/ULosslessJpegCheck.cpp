#include "decode/ULosslessJpegCheck.h"

#include <algorithm>
#include <memory>

#include "core/UByteReader.h"
#include "decode/URawImageDirs.h"
#include "decode/UTiffWalker.h"

namespace orvid {
namespace {

constexpr std::uint64_t kTiffJpeg = 7;
constexpr std::size_t kMaxJudgedParts = std::size_t(1) << 18;
constexpr std::uint64_t kHeadBytes = 1024;         // a JPEG header usually fits; more is read when not
constexpr std::uint64_t kMaxHeadBytes = 1u << 20;  // beyond that a header is not believed
constexpr std::uint64_t kTailBytes = 64;           // where the end-of-image marker is looked for
// How far from the end of its coded data a decoder may stop, and past the end of its part it may
// read: its bit reader looks a few bytes ahead.
constexpr std::uint64_t kEndSlack = 16;

// What a tile's JPEG header says.
struct THeader {
  std::uint8_t Frame = 0;  // the start-of-frame marker
  std::uint64_t Samples = 0;  // width x height x components of the frame
  std::uint64_t DataStart = 0;  // from the part's start
};

// Whether the Huffman table definitions of one segment make codes a decoder can follow: each one
// fully there, no more codes than its lengths allow, lossless difference classes only, nothing
// left over.
bool HuffmanTablesSound(const TByteReader& seg, bool (&defined)[4]) {
  std::uint64_t p = 0;
  while (p < seg.Size()) {
    const std::uint8_t which = seg.U8At(p++);
    if ((which & 0xEC) != 0) return false;  // class 0 or 1, table 0 to 3
    std::uint32_t codes = 0;
    std::uint64_t room = 0;  // in units of 2^-16
    for (int length = 1; length <= 16; ++length) {
      const std::uint8_t n = seg.U8At(p + length - 1);
      codes += n;
      room += std::uint64_t(n) << (16 - length);
    }
    p += 16;
    if (codes == 0 || codes > 256 || room > (std::uint64_t(1) << 16) || !seg.Has(p, codes)) return false;
    if ((which & 0x10) == 0) {
      for (std::uint32_t i = 0; i < codes; ++i)
        if (seg.U8At(p + i) > 16) return false;
      defined[which & 3] = true;
    }
    p += codes;
  }
  return true;
}

// The header of the JPEG at the start of `r` (a part's first bytes). Null when it is sound, else
// why not; raises EReadError when the header runs past the bytes given.
const char* ReadHeader(const TByteReader& r, THeader& h) {
  if (r.U8At(0) != 0xFF || r.U8At(1) != 0xD8) return "a tile without its JPEG start";
  bool tables[4] = {};
  int components = 0;
  int precision = 0;
  std::uint64_t pos = 2;
  for (int segments = 0; segments < 1024; ++segments) {
    const std::uint8_t marker = r.U8At(pos + 1);
    // Before the scan every marker opens a segment with a length.
    if (r.U8At(pos) != 0xFF || marker == 0 || marker == 0xFF || marker == 0xD8 || marker == 0xD9 ||
        (marker >= 0xD0 && marker <= 0xD7))
      return "a JPEG header broken off";
    const std::uint16_t length = static_cast<std::uint16_t>(r.U8At(pos + 2) << 8 | r.U8At(pos + 3));
    if (length < 2) return "a JPEG header broken off";
    const TByteReader seg = r.Sub(pos + 4, length - 2u);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      components = seg.U8At(5);
      precision = seg.U8At(0);
      const std::uint64_t height = std::uint64_t(seg.U8At(1)) << 8 | seg.U8At(2);
      const std::uint64_t width = std::uint64_t(seg.U8At(3)) << 8 | seg.U8At(4);
      if (h.Frame != 0 || seg.Size() != 6u + 3u * components || components < 1 || components > 4 || precision < 2 ||
          precision > 16 || width == 0 || height == 0)
        return "a broken JPEG frame";
      h.Frame = marker;
      h.Samples = width * height * static_cast<std::uint64_t>(components);
    } else if (marker == 0xC4) {
      if (!HuffmanTablesSound(seg, tables)) return "a broken Huffman table";
    } else if (marker == 0xDA) {
      const int n = seg.U8At(0);
      if (h.Frame == 0 || n != components || seg.Size() != 4u + 2u * n) return "a JPEG scan that does not match its frame";
      const int predictor = seg.U8At(1 + 2 * n);
      const int shift = seg.U8At(3 + 2 * n) & 15;
      if (h.Frame == 0xC3 && (predictor < 1 || predictor > 7 || shift >= precision))
        return "a JPEG scan that does not match its frame";
      // The library decodes every component with table 0 unless it has one of its own.
      if (!tables[0]) return "a JPEG scan without its Huffman table";
      h.DataStart = pos + 2 + length;
      return nullptr;
    }
    pos += 2u + length;
  }
  return "a JPEG header broken off";
}

// The header of one part, read as far as it goes.
const char* ReadPartHeader(TMetaStream& stream, std::uint64_t offset, std::uint64_t count, THeader& h) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t want = std::min(count, kHeadBytes);; want = std::min({count, want * 16, kMaxHeadBytes})) {
    if (!stream.ReadAt(offset, want, bytes)) return "a tile past the end of the file";
    try {
      h = THeader{};
      const char* why = ReadHeader(TByteReader(bytes.data(), bytes.size(), true), h);
      if (why == nullptr && h.DataStart >= count) return "a tile without picture data";
      return why;
    } catch (const EReadError&) {
      if (want >= count || want >= kMaxHeadBytes) return "a JPEG header broken off";
    }
  }
}

// Where the part's coded data end: its last end-of-image marker near its end, else its end.
std::uint64_t DataEnd(TMetaStream& stream, const TJpegPart& part) {
  const std::uint64_t tail = std::min(kTailBytes, part.End - part.DataStart);
  std::vector<std::uint8_t> bytes;
  if (tail >= 2 && stream.ReadAt(part.End - tail, tail, bytes))
    for (std::size_t i = bytes.size() - 1; i > 0; --i)
      if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9) return part.End - tail + (i - 1);
  return part.End;
}

// Whether the two bytes before `at`, or the two at it, are an end-of-image marker.
bool EndMarkerAt(TMetaStream& stream, std::uint64_t at, std::uint64_t limit) {
  std::vector<std::uint8_t> near;
  if (at < 2 || !stream.ReadAt(at - 2, std::min<std::uint64_t>(4, limit - at + 2), near)) return false;
  return (near[0] == 0xFF && near[1] == 0xD9) || (near.size() >= 4 && near[2] == 0xFF && near[3] == 0xD9);
}

// The picture's directory as the library chose it: its size, lossless JPEG, the main picture
// first.
const TRawImageDir* PictureDir(const std::vector<TRawImageDir>& dirs, int rawWidth, int rawHeight) {
  const TRawImageDir* found = nullptr;
  for (const TRawImageDir& d : dirs) {
    if (d.Compression != kTiffJpeg || d.Width != static_cast<std::uint64_t>(rawWidth) ||
        d.Height != static_cast<std::uint64_t>(rawHeight))
      continue;
    if ((d.SubFileType & 1) == 0) return &d;
    if (found == nullptr) found = &d;
  }
  return found;
}

bool Fail(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

bool IsLosslessDngDecoder(const std::string& decoderName) {
  return decoderName.rfind("lossless_dng_load_raw", 0) == 0;
}

bool LosslessJpegHeadersSound(const std::string& path, const std::string& decoderName, int rawWidth, int rawHeight,
                              TJpegParts& parts, std::string* why) {
  parts = TJpegParts{};
  if (!IsLosslessDngDecoder(decoderName) || rawWidth <= 0 || rawHeight <= 0) return true;
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return true;  // the open itself will say why
  std::vector<TRawImageDir> dirs;
  if (!ReadRawImageDirs(*stream, dirs)) return true;
  const TRawImageDir* dir = PictureDir(dirs, rawWidth, rawHeight);
  // Planes apart are a layout the decoder does not read as such: not judged.
  if (dir == nullptr || dir->Planar == 2) return true;
  const TRawImageDir& d = *dir;
  const std::uint64_t needed = d.PartsNeeded();
  if (needed == 0 || needed > kMaxJudgedParts || d.Offsets.size() < needed || d.Counts.size() < needed) return true;
  const std::uint64_t rowsPerStrip = d.RowsPerStrip == 0 ? d.Height : std::min(d.RowsPerStrip, d.Height);

  TJpegParts out;
  out.Tiled = d.Tiled;
  std::uint8_t frame = 0;
  for (std::uint64_t i = 0; i < needed; ++i) {
    const double offset = d.Offsets[i], count = d.Counts[i];
    if (!(offset > 0) || !(count > 0) || offset + count > static_cast<double>(stream->Size()))
      return Fail(why, "a tile past the end of the file");
    TJpegPart part;
    part.Offset = static_cast<std::uint64_t>(offset);
    part.End = part.Offset + static_cast<std::uint64_t>(count);
    THeader h;
    if (const char* bad = ReadPartHeader(*stream, part.Offset, part.End - part.Offset, h)) return Fail(why, bad);
    // Every part in the first one's kind of frame; another kind than lossless is not judged.
    if (frame == 0) frame = h.Frame;
    if (h.Frame != frame) return Fail(why, "a tile in another kind of JPEG");
    if (frame != 0xC3) return true;
    // The frame fills its tile or strip (the library reads a single strip as the whole picture;
    // a last strip may be coded at the full strip height).
    const std::uint64_t width = d.Tiled ? d.TileWidth : d.Width;
    const std::uint64_t rows = d.Tiled ? d.TileLength : rowsPerStrip;
    const std::uint64_t rowsLeft = d.Tiled ? rows : std::min(rowsPerStrip, d.Height - i * rowsPerStrip);
    const bool fills = h.Samples == width * rows * d.Samples || h.Samples == width * rowsLeft * d.Samples ||
                       (!d.Tiled && i == 0 && h.Samples == d.Width * d.Height * d.Samples);
    if (!fills) return Fail(why, "a JPEG frame that does not fill its tile");
    part.DataStart = part.Offset + h.DataStart;
    out.Parts.push_back(part);
  }
  parts = std::move(out);
  return true;
}

bool LosslessJpegPartsReadWhole(const std::string& path, const TJpegParts& parts, const std::vector<TReadSpan>& spans,
                                std::string* why) {
  if (!parts.Checked() || spans.empty()) return true;
  std::vector<TReadSpan> sorted = spans;
  std::sort(sorted.begin(), sorted.end(), [](const TReadSpan& a, const TReadSpan& b) { return a.Start < b.Start; });
  const std::size_t judged = parts.Tiled ? parts.Parts.size() : 1;
  std::unique_ptr<TFileMetaStream> stream;
  for (std::size_t i = 0; i < judged; ++i) {
    const TJpegPart& part = parts.Parts[i];
    // How far the decoder read from inside the part.
    auto it = std::lower_bound(sorted.begin(), sorted.end(), part.Offset,
                               [](const TReadSpan& s, std::uint64_t at) { return s.Start < at; });
    std::uint64_t reached = 0;
    for (; it != sorted.end() && it->Start < part.End; ++it) reached = std::max(reached, it->End);
    if (reached == 0) return Fail(why, "a tile the decoder did not read");
    if (reached > part.End + kEndSlack) return Fail(why, "the decoder read past a tile");
    if (reached + kEndSlack >= part.End) continue;
    // Short of the part's end: whole when it got to the end-of-image marker, or stopped at one
    // before padding the part carries.
    if (!stream) stream = TFileMetaStream::Open(path);
    if (!stream) return true;  // gone meanwhile: nothing to judge by
    if (reached + kEndSlack >= DataEnd(*stream, part) || EndMarkerAt(*stream, reached, part.End)) continue;
    return Fail(why, "the decoder stopped early in a tile");
  }
  return true;
}

}  // namespace orvid
