/*
 * Turns an RGB picture into a single-image TIFF whose directories stand ahead of the strip data.
 * That order shapes the flow: EncodeTiff first learns every strip's byte count, by compressing all
 * strips in parallel or by plain arithmetic, then PlanTiff turns the counts into offsets and
 * filled directories, and only then is the stream touched. PlanTiff and the writing loop must
 * agree on the order of the parts and on the padding, since the offsets are computed and never
 * checked against the stream. TiffEncoderBytes estimates the same work without doing it, so its
 * sums follow EncodeTiff's buffers.
 */
#include "export/UTiffWriter.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "core/UErrors.h"
#include "core/UParallel.h"
#include "export/UDeflate.h"

namespace orvid {
namespace {

// The Deflate level of compressed strips: zlib's default.
constexpr int kTiffZipLevel = Z_DEFAULT_COMPRESSION;

namespace Tag {
constexpr std::uint16_t ImageWidth = 256;
constexpr std::uint16_t ImageLength = 257;
constexpr std::uint16_t BitsPerSample = 258;
constexpr std::uint16_t Compression = 259;
constexpr std::uint16_t Photometric = 262;
constexpr std::uint16_t StripOffsets = 273;
constexpr std::uint16_t Orientation = 274;
constexpr std::uint16_t SamplesPerPixel = 277;
constexpr std::uint16_t RowsPerStrip = 278;
constexpr std::uint16_t StripByteCounts = 279;
constexpr std::uint16_t XResolution = 282;
constexpr std::uint16_t YResolution = 283;
constexpr std::uint16_t PlanarConfiguration = 284;
constexpr std::uint16_t ResolutionUnit = 296;
constexpr std::uint16_t Predictor = 317;
// The value of this entry is the file position of the second directory, not EXIF data itself.
constexpr std::uint16_t ExifIfd = 34665;
constexpr std::uint16_t IccProfile = 34675;
}  // namespace Tag

// Aim for a strip's size before compression; a single row longer than this still makes a strip of
// its own.
constexpr std::uint64_t kStripBytes = 524288;
// Offsets and byte counts are stored as 32-bit values, so nothing in the file may lie beyond this.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void TooLarge() { throw EOrvidError("TIFF: the picture is too large for the format"); }

// 5 becomes 6 and 6 stays 6. Working in 64 bits keeps a count near the 32-bit limit from wrapping
// to 0.
std::uint64_t EvenUp(std::uint64_t n) { return n + (n & 1); }

// The horizontal predictor: every sample after the first pixel less the same sample of the pixel
// to its left, modulo 2^bits; 16-bit samples little-endian on both sides.
void DifferenceRow8(const std::uint8_t* src, std::size_t rowBytes, std::uint8_t* out) {
  for (std::size_t i = 0; i < 3 && i < rowBytes; ++i) out[i] = src[i];
  // The left sample is read from `src`, so `out` must be another buffer: in place it would already
  // hold a difference. Reds of 10, 12, 11 become 10, 2, 255.
  for (std::size_t i = 3; i < rowBytes; ++i) out[i] = static_cast<std::uint8_t>(src[i] - src[i - 3]);
}

// Differences are taken on whole samples because a borrow has to cross the bytes: 0x0100 less
// 0x00FF gives 0x0001, where subtracting byte by byte would give 0x0101. A pixel is 6 bytes, hence
// the distance to the left sample.
void DifferenceRow16(const std::uint8_t* src, std::size_t rowBytes, std::uint8_t* out) {
  for (std::size_t i = 0; i < 6 && i < rowBytes; ++i) out[i] = src[i];
  for (std::size_t i = 6; i < rowBytes; i += 2) {
    const auto x = static_cast<std::uint16_t>(src[i] | src[i + 1] << 8);
    const auto left = static_cast<std::uint16_t>(src[i - 6] | src[i - 5] << 8);
    const auto d = static_cast<std::uint16_t>(x - left);
    out[i] = static_cast<std::uint8_t>(d);
    out[i + 1] = static_cast<std::uint8_t>(d >> 8);
  }
}

}  // namespace

// Whole rows that fit kStripBytes, at least one. A row of 18000 bytes (6000 pixels at 8 bits)
// gives 524288 / 18000 = 29 rows. PlanTiff, TiffEncoderBytes and EncodeTiff all call this, so the
// stored RowsPerStrip matches the strips really cut.
std::int64_t TiffRowsPerStrip(std::uint64_t rowBytes) {
  return rowBytes == 0 ? 1 : std::max<std::int64_t>(1, static_cast<std::int64_t>(kStripBytes / rowBytes));
}

TTiffLayout PlanTiff(int width, int height, int bits, const TEncodeInfo& info, TTiffCompression compression,
                     std::span<const std::uint64_t> stripByteCounts) {
  const std::uint64_t rowBytes = 3 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits / 8);
  const bool zip = compression == tcZip;
  TTiffLayout l;
  TIfd& ifd0 = l.Ifd0;
  // Every part's place must fit 32 bits: check the sizes before any count or offset is stored.
  std::uint64_t stripsSize = 0;
  for (const std::uint64_t n : stripByteCounts) {
    if (n > kMaxOffset) TooLarge();
    stripsSize += EvenUp(n);
    // Tested on each round, so the 64-bit sum cannot wrap however many strips there are.
    if (stripsSize > kMaxOffset) TooLarge();
  }
  std::vector<std::uint32_t> counts(stripByteCounts.begin(), stripByteCounts.end());
  // Offsets depend on the directory's size, and that size on its entries, so zeros hold the place
  // until the sizes are known.
  const std::vector<std::uint32_t> zeros(counts.size(), 0);
  const std::uint16_t depth = static_cast<std::uint16_t>(bits);
  const std::uint16_t bitsPerSample[3] = {depth, depth, depth};

  ifd0.AddLong(Tag::ImageWidth, static_cast<std::uint32_t>(width));
  ifd0.AddLong(Tag::ImageLength, static_cast<std::uint32_t>(height));
  ifd0.AddShorts(Tag::BitsPerSample, bitsPerSample);
  ifd0.AddShort(Tag::Compression, zip ? 8 : 1);
  ifd0.AddShort(Tag::Photometric, 2);
  ifd0.AddShort(Tag::Orientation, 1);
  ifd0.AddShort(Tag::SamplesPerPixel, 3);
  ifd0.AddLong(Tag::RowsPerStrip, static_cast<std::uint32_t>(TiffRowsPerStrip(rowBytes)));
  ifd0.AddLongs(Tag::StripByteCounts, counts);
  ifd0.AddLongs(Tag::StripOffsets, zeros);
  if (info.Dpi > 0) {
    ifd0.AddRational(Tag::XResolution, static_cast<std::uint32_t>(info.Dpi), 1);
    ifd0.AddRational(Tag::YResolution, static_cast<std::uint32_t>(info.Dpi), 1);
    ifd0.AddShort(Tag::ResolutionUnit, 2);
  }
  ifd0.AddShort(Tag::PlanarConfiguration, 1);
  // Tells the reader to undo the differencing of DifferenceRow8 and DifferenceRow16, which
  // EncodeTiff applies to compressed strips only; the two conditions must stay the same.
  if (zip) ifd0.AddShort(Tag::Predictor, 2);
  if (!info.IccProfile.empty()) ifd0.AddUndefined(Tag::IccProfile, info.IccProfile);

  // May add to both directories, so it has to run before either is measured.
  AddExifTags(info.ExifData, info.Metadata, ifd0, l.ExifIfd);
  const bool hasExif = l.ExifIfd.Count() > 0;
  if (hasExif) ifd0.AddLong(Tag::ExifIfd, 0);

  // The 8 bytes are the file header; the first directory follows it, then the EXIF directory if
  // there is one, then the strips.
  const std::uint64_t exifAt = ifd0.SerializedSize() + 8;
  const std::uint64_t dataAt = exifAt + (hasExif ? l.ExifIfd.SerializedSize() : 0);
  l.FileSize = dataAt + stripsSize;
  // Every offset below is at most the file size, so this one test makes the later casts to 32 bits
  // lossless.
  if (l.FileSize > kMaxOffset) TooLarge();

  l.StripOffsets.resize(counts.size());
  std::uint64_t at = dataAt;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    l.StripOffsets[s] = static_cast<std::uint32_t>(at);
    at += EvenUp(counts[s]);
  }
  // As many values as the zeros they replace, so the sizes measured above still hold.
  ifd0.SetLongs(Tag::StripOffsets, l.StripOffsets);
  if (hasExif) {
    l.ExifAt = static_cast<std::uint32_t>(exifAt);
    ifd0.SetLong(Tag::ExifIfd, l.ExifAt);
  }
  return l;
}

TEncoderBytes TiffEncoderBytes(int width, int height, int bits, TTiffCompression compression) {
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(std::max(1, width)) * 3 * (bits == 16 ? 2 : 1);
  const std::int64_t h = std::max(1, height);
  const std::int64_t rowsPerStrip = TiffRowsPerStrip(rowBytes);
  const std::int64_t strips = (h + rowsPerStrip - 1) / rowsPerStrip;
  TEncoderBytes bytes;
  // Allows for no gain from compression: the raw rows, 16 bytes a strip for its count and offset,
  // and a fixed allowance for the rest.
  bytes.File = rowBytes * static_cast<std::uint64_t>(h) + 2 * static_cast<std::uint64_t>(strips) * 8 + 4096;
  // The strips' counts and offsets.
  bytes.Held = static_cast<std::uint64_t>(strips) * (sizeof(std::uint64_t) + 2 * sizeof(std::uint32_t));
  // Uncompressed strips are written straight from the picture and need no buffers.
  if (compression != tcZip) return bytes;
  const std::uint64_t stripBytes = static_cast<std::uint64_t>(std::min(rowsPerStrip, h)) * rowBytes;
  // Rows of the last strip: 4000 rows at 29 a strip make 138 strips, the last with 4000 - 137 * 29
  // = 27.
  const std::int64_t last = h - (strips - 1) * rowsPerStrip;
  // Every strip's stream, at the room the compressor gives it.
  bytes.Held +=
      static_cast<std::uint64_t>(strips - 1) * TZlibBlockCompressor::Bound(static_cast<std::size_t>(stripBytes));
  bytes.Held += TZlibBlockCompressor::Bound(static_cast<std::size_t>(static_cast<std::uint64_t>(last) * rowBytes));
  bytes.Held += sizeof(std::vector<std::uint8_t>) * static_cast<std::uint64_t>(strips);
  const auto tasks = static_cast<std::uint64_t>(std::min<std::int64_t>(strips, ParallelThreads()));
  // Each task has one strip of differenced rows and one compressor, while the finished streams of
  // all strips wait together.
  bytes.Held += tasks * (stripBytes + TZlibBlockCompressor::Bytes(kTiffZipLevel));
  return bytes;
}

void EncodeTiff(const TExportBitmap& bitmap, const TEncodeInfo& info, TTiffCompression compression,
                TByteSink& stream) {
  if (!bitmap.HasPicture()) throw EOrvidError("TIFF: no picture");
  const bool zip = compression == tcZip;
  const std::size_t rowBytes = bitmap.RowBytes();
  const std::int64_t height = bitmap.Height;
  const std::int64_t rowsPerStrip = TiffRowsPerStrip(rowBytes);
  const std::int64_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  auto stripRows = [&](std::int64_t s) { return std::min(rowsPerStrip, height - s * rowsPerStrip); };

  std::vector<std::uint64_t> counts(static_cast<std::size_t>(strips));
  std::vector<std::vector<std::uint8_t>> stripData;
  if (zip) {
    stripData.resize(counts.size());
    // Each strip is its own zlib stream, written only by its own task.
    ParallelRows(strips, [&](std::int64_t begin, std::int64_t end) {
      // One compressor and one row buffer serve all strips of a task; the buffer has room for a
      // full strip, and a short last strip uses only its front.
      TZlibBlockCompressor deflater(kTiffZipLevel, "TIFF");
      std::vector<std::uint8_t> rows(static_cast<std::size_t>(std::min(rowsPerStrip, height)) * rowBytes);
      for (std::int64_t s = begin; s < end; ++s) {
        const std::int64_t n = stripRows(s);
        for (std::int64_t r = 0; r < n; ++r) {
          const std::uint8_t* src = bitmap.Row(static_cast<int>(s * rowsPerStrip + r));
          std::uint8_t* out = rows.data() + static_cast<std::size_t>(r) * rowBytes;
          if (bitmap.Bits == 16) {
            DifferenceRow16(src, rowBytes, out);
          } else {
            DifferenceRow8(src, rowBytes, out);
          }
        }
        std::vector<std::uint8_t>& data = stripData[static_cast<std::size_t>(s)];
        deflater.Compress(std::span(rows.data(), static_cast<std::size_t>(n) * rowBytes), data);
      }
    });
    for (std::size_t s = 0; s < counts.size(); ++s) counts[s] = stripData[s].size();
  } else {
    for (std::size_t s = 0; s < counts.size(); ++s)
      counts[s] = static_cast<std::uint64_t>(stripRows(static_cast<std::int64_t>(s))) * rowBytes;
  }

  // Raises for a file that is too large while the stream is still untouched.
  const TTiffLayout layout = PlanTiff(bitmap.Width, bitmap.Height, bitmap.Bits, info, compression, counts);
  stream.Expect(layout.FileSize);
  // The same 8 that PlanTiff counts for the header; the first directory is serialized for that
  // position.
  stream.Write(TiffHeader(8));
  stream.Write(layout.Ifd0.Serialize(8));
  if (layout.ExifAt != 0) stream.Write(layout.ExifIfd.Serialize(layout.ExifAt));
  for (std::size_t s = 0; s < counts.size(); ++s) {
    if (zip) {
      stream.Write(stripData[s]);
      std::vector<std::uint8_t>().swap(stripData[s]);  // written: give its memory back
    } else {
      // Takes the whole strip from its first row's address, so the picture's rows must lie back to
      // back without padding.
      stream.Write(bitmap.Row(static_cast<int>(static_cast<std::int64_t>(s) * rowsPerStrip)),
                   static_cast<std::size_t>(counts[s]));
    }
    // The pad byte that EvenUp counted in the offsets; it is not part of the strip's stored byte
    // count. Without it every later strip would start one byte before its offset.
    if (counts[s] & 1) stream.WriteByte(0);
  }
}

}  // namespace orvid
