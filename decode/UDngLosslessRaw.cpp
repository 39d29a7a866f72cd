#include "decode/UDngLosslessRaw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

#include "core/UParallel.h"
#include "decode/URawImageDirs.h"
#include "decode/UTiffWalker.h"

namespace orvid {
namespace {

constexpr std::uint64_t kUncompressed = 1;
constexpr std::uint64_t kLosslessJpeg = 7;
constexpr std::uint64_t kCfa = 32803;
constexpr std::uint64_t kLinearRaw = 34892;
constexpr std::int64_t kMaxFrameSide = 65535;

// Rows of an uncompressed strip read at once.
constexpr int kPlainBandRows = 64;

// Pairs of parts each thread has at least, for lossless JPEG parts to be decoded two at a time:
// fewer leave threads idle while the last pairs are decoded.
constexpr int kPairsEachThread = 3;

std::string PartName(const TDngLosslessRaw& raw, std::size_t i) {
  return (raw.Tiled ? "tile " : "strip ") + std::to_string(i);
}

// A file read with pread from any thread, closed when done.
class TFile {
 public:
  explicit TFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw EFileIoError("Cannot open " + path, errno, path);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = errno != 0 ? errno : EINVAL;
      ::close(fd_);
      throw EFileIoError("Cannot read " + path, error, path);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~TFile() { ::close(fd_); }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  std::uint64_t Size() const { return size_; }

  // Exactly out.size() bytes at `pos`; false when the file ends before them.
  bool ReadAt(std::uint64_t pos, std::vector<std::uint8_t>& out) const { return ReadAt(pos, out.data(), out.size()); }

  // Exactly `count` bytes at `pos` into `out`; false when the file ends before them.
  bool ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(pos + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EFileIoError("Cannot read " + path_, errno, path_);
      if (n == 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Where the rows of one part's frame go: straight into the mosaic where a frame row is one whole
// row of the part inside the picture; else through two rows of its own, from which the values
// that lie inside the picture are copied in the DNG's order (the frame's samples fill the part's
// rows of PartWidth x SamplesPerPixel values one after the other).
class TPartRows final : public TLosslessJpegRows {
 public:
  TPartRows(const TDngLosslessRaw& raw, const TDngPartRect& rect, const TLosslessJpegFrame& frame,
            std::uint16_t* mosaic, std::ptrdiff_t pitch)
      : partRow_(std::int64_t(raw.PartWidth) * raw.SamplesPerPixel),
        frameRow_(frame.RowValues()),
        inside_(std::int64_t(rect.Width) * raw.SamplesPerPixel),
        rows_(rect.Height),
        origin_(mosaic + rect.Y * pitch + std::ptrdiff_t(rect.X) * raw.SamplesPerPixel),
        pitch_(pitch) {
    straight_ = frameRow_ == partRow_ && inside_ == partRow_;
    if (!straight_ || rows_ < frame.Height) scratch_.resize(static_cast<std::size_t>(frameRow_) * 2);
  }

  std::uint16_t* Row(int y) override {
    if (straight_ && y < rows_) return origin_ + y * pitch_;
    return scratch_.data() + (y & 1) * frameRow_;
  }

  void RowDone(int y, const std::uint16_t* row) override {
    if (straight_ && y < rows_) return;
    // The frame row's values from sample s on, into the part's rows.
    std::int64_t s = std::int64_t(y) * frameRow_;
    for (std::int64_t i = 0; i < frameRow_;) {
      const std::int64_t partY = s / partRow_, partX = s % partRow_;
      const std::int64_t run = std::min(frameRow_ - i, partRow_ - partX);
      if (partY >= rows_) return;
      if (partX < inside_)
        std::copy_n(row + i, std::min(run, inside_ - partX), origin_ + partY * pitch_ + partX);
      i += run;
      s += run;
    }
  }

 private:
  std::int64_t partRow_, frameRow_, inside_;
  int rows_;
  std::uint16_t* origin_;
  std::ptrdiff_t pitch_;
  bool straight_ = false;
  std::vector<std::uint16_t> scratch_;
};

// A part of plain values into its rectangle: rows of PartWidth x SamplesPerPixel values of 8 or
// 16 bits (in the file's byte order), of which those inside the picture are kept.
void DecodePlainPart(const TDngLosslessRaw& raw, const TDngPartRect& rect, const TDngLosslessPart& part,
                     const TFile& file, std::uint16_t* mosaic, std::ptrdiff_t pitch) {
  const std::size_t size = raw.BitsPerSample == 8 ? 1 : 2;
  const std::size_t row = static_cast<std::size_t>(raw.PartWidth) * raw.SamplesPerPixel * size;
  // A tile holds all its rows, a strip those inside the picture.
  const std::uint64_t need = row * (raw.Tiled ? raw.PartHeight : std::uint64_t(rect.Height));
  if (part.Bytes < need)
    throw ELosslessJpegError(std::to_string(part.Bytes) + " bytes where its rows need " + std::to_string(need),
                             TErrorCause::RawLibrary(kRawCodeIncomplete));
  const std::size_t values = static_cast<std::size_t>(rect.Width) * raw.SamplesPerPixel;
  const bool swap = raw.BigEndian != (std::endian::native == std::endian::big);
  if (size == 2 && !raw.Tiled && rect.X == 0 && values * 2 == row && pitch == std::ptrdiff_t(values)) {
    // A strip of whole rows of 16-bit values is the mosaic's own rows: read into them, with no
    // buffer of its own to clear, fill and copy, in bands of rows on every core (a camera writes
    // the whole picture as one strip as often as not).
    const std::int64_t bands = (rect.Height + kPlainBandRows - 1) / kPlainBandRows;
    ParallelRows(bands, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t band = first; band < last; ++band) {
        const std::int64_t y0 = band * kPlainBandRows, y1 = std::min<std::int64_t>(y0 + kPlainBandRows, rect.Height);
        std::uint16_t* out = mosaic + (rect.Y + y0) * pitch;
        const std::size_t count = values * static_cast<std::size_t>(y1 - y0);
        if (!file.ReadAt(part.Offset + static_cast<std::uint64_t>(y0) * row, reinterpret_cast<std::uint8_t*>(out),
                         count * 2))
          throw ELosslessJpegError("the file ends before its data", TErrorCause::RawLibrary(kRawCodeDataEnd));
        if (swap)
          for (std::size_t x = 0; x < count; ++x) out[x] = static_cast<std::uint16_t>(out[x] >> 8 | out[x] << 8);
      }
    });
    return;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(need));
  if (!file.ReadAt(part.Offset, bytes))
    throw ELosslessJpegError("the file ends before its data", TErrorCause::RawLibrary(kRawCodeDataEnd));
  for (int y = 0; y < rect.Height; ++y) {
    const std::uint8_t* in = bytes.data() + static_cast<std::size_t>(y) * row;
    std::uint16_t* out = mosaic + (rect.Y + y) * pitch + std::ptrdiff_t(rect.X) * raw.SamplesPerPixel;
    if (size == 1) {
      std::copy_n(in, values, out);
    } else {
      std::memcpy(out, in, values * 2);
      if (swap)
        for (std::size_t x = 0; x < values; ++x) out[x] = static_cast<std::uint16_t>(out[x] >> 8 | out[x] << 8);
    }
  }
}

// A lossless JPEG part read and its frame checked against its tile or strip, ready to decode into
// the mosaic.
class TJpegPart {
 public:
  TJpegPart(const TDngLosslessRaw& raw, const TDngPartRect& rect, const TDngLosslessPart& part, const TFile& file,
            std::uint16_t* mosaic, std::ptrdiff_t pitch)
      : bytes_(Read(part, file)),
        decoder_(TByteReader(bytes_.get(), static_cast<std::size_t>(part.Bytes), true)),
        rows_(raw, rect, decoder_.Frame(), mosaic, pitch) {
    const TLosslessJpegFrame& f = decoder_.Frame();
    // The frame holds the part's samples: a whole tile; a strip's rows, the last strip possibly
    // coded at the full strip height.
    const std::int64_t partRow = std::int64_t(raw.PartWidth) * raw.SamplesPerPixel;
    const std::int64_t partRows = std::int64_t(raw.PartHeight);
    const std::int64_t samples = f.RowValues() * f.Height;
    const bool fits = raw.Tiled ? samples == partRow * partRows
                                : samples == partRow * rect.Height || samples == partRow * partRows;
    if (!fits)
      throw ELosslessJpegError("a frame of " + std::to_string(f.Width) + " x " + std::to_string(f.Height) + " x " +
                               std::to_string(f.Components) + " samples where the " +
                               (raw.Tiled ? "tile" : "strip") + " holds " + std::to_string(raw.PartWidth) + " x " +
                               std::to_string(raw.Tiled ? raw.PartHeight : rect.Height) + " x " +
                               std::to_string(raw.SamplesPerPixel));
  }

  void Decode() { decoder_.Decode(rows_); }
  static void DecodeTogether(TJpegPart& a, TJpegPart& b) {
    TLosslessJpegDecoder::DecodeTogether(a.decoder_, a.rows_, b.decoder_, b.rows_);
  }

 private:
  static std::unique_ptr<std::uint8_t[]> Read(const TDngLosslessPart& part, const TFile& file) {
    // Filled by the read whole before any byte is looked at: no clearing first.
    const std::size_t count = static_cast<std::size_t>(part.Bytes);
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[count]);
    if (!file.ReadAt(part.Offset, bytes.get(), count))
      throw ELosslessJpegError("the file ends before its data", TErrorCause::RawLibrary(kRawCodeDataEnd));
    return bytes;
  }

  std::unique_ptr<std::uint8_t[]> bytes_;
  TLosslessJpegDecoder decoder_;
  TPartRows rows_;
};

// Raises when part i's data cannot lie in the file.
void CheckPartPlace(const TDngLosslessPart& part, const TFile& file) {
  if (part.Bytes == 0) throw ELosslessJpegError("no data", TErrorCause::RawLibrary(kRawCodeIncomplete));
  if (part.Offset > file.Size() || part.Bytes > file.Size() - part.Offset)
    throw ELosslessJpegError("past the end of the file", TErrorCause::RawLibrary(kRawCodeDataEnd));
}

// The linearization table applied to a decoded part.
void Linearize(const TDngLosslessRaw& raw, const TDngPartRect& rect, const std::uint16_t* linear,
               std::uint16_t* mosaic, std::ptrdiff_t pitch) {
  const std::int64_t values = std::int64_t(rect.Width) * raw.SamplesPerPixel;
  for (int y = 0; y < rect.Height; ++y) {
    std::uint16_t* p = mosaic + (rect.Y + y) * pitch + std::ptrdiff_t(rect.X) * raw.SamplesPerPixel;
    for (std::int64_t x = 0; x < values; ++x) p[x] = linear[p[x]];
  }
}

// Decodes part i into the mosaic; raises with the part's name in front of the cause.
void DecodePart(const TDngLosslessRaw& raw, std::size_t i, const TFile& file, const std::string& path,
                const std::uint16_t* linear, std::uint16_t* mosaic, std::ptrdiff_t pitch) {
  const TDngLosslessPart& part = raw.Parts[i];
  const TDngPartRect rect = raw.PartRect(i);
  try {
    CheckPartPlace(part, file);
    if (raw.Jpeg) TJpegPart(raw, rect, part, file, mosaic, pitch).Decode();
    else DecodePlainPart(raw, rect, part, file, mosaic, pitch);
    if (linear != nullptr) Linearize(raw, rect, linear, mosaic, pitch);
  } catch (const ELosslessJpegError& e) {
    throw ELosslessJpegError(PartName(raw, i) + ": " + e.what(), e.Cause(), path);
  } catch (const EReadError& e) {
    throw ELosslessJpegError(PartName(raw, i) + ": " + e.what(), TErrorCause::RawLibrary(kRawCodeDamaged), path);
  }
}

// Lossless JPEG parts i and i + 1 decoded together in this thread (TLosslessJpegDecoder::
// DecodeTogether). False when either cannot be: DecodePart then finds which, and why.
bool DecodedJpegPair(const TDngLosslessRaw& raw, std::size_t i, const TFile& file, const std::uint16_t* linear,
                     std::uint16_t* mosaic, std::ptrdiff_t pitch) {
  try {
    const TDngPartRect rectA = raw.PartRect(i), rectB = raw.PartRect(i + 1);
    CheckPartPlace(raw.Parts[i], file);
    CheckPartPlace(raw.Parts[i + 1], file);
    TJpegPart a(raw, rectA, raw.Parts[i], file, mosaic, pitch);
    TJpegPart b(raw, rectB, raw.Parts[i + 1], file, mosaic, pitch);
    TJpegPart::DecodeTogether(a, b);
    if (linear != nullptr) {
      Linearize(raw, rectA, linear, mosaic, pitch);
      Linearize(raw, rectB, linear, mosaic, pitch);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Whether the directory's parts can make the picture at all; raises when not.
void CheckLayout(const TDngLosslessRaw& raw, const std::string& path) {
  const char* kind = raw.Tiled ? "tile" : "strip";
  const auto fail = [&](const std::string& why, int code) {
    throw ELosslessJpegError(why, TErrorCause::RawLibrary(code), path);
  };
  if (raw.PartWidth == 0 || raw.PartHeight == 0) fail(std::string("a ") + kind + " of no size", kRawCodeIncomplete);
  // A lossless JPEG frame holds at most 65535 rows of 65535 samples of 4 components.
  if (raw.Jpeg && (raw.PartHeight > std::uint64_t(kMaxFrameSide) ||
                   raw.PartWidth * std::uint64_t(raw.SamplesPerPixel) > std::uint64_t(kMaxFrameSide) * 4))
    fail(std::string("a ") + kind + " larger than a lossless JPEG frame can be", kRawCodeDamaged);
  if (raw.Parts.size() < raw.PartsNeeded())
    fail("the picture's directory lists " + std::to_string(raw.Parts.size()) + " " + kind + "s where " +
             std::to_string(raw.PartsNeeded()) + " are needed",
         kRawCodeIncomplete);
}

}  // namespace

std::uint64_t TDngLosslessRaw::PartsNeeded() const {
  if (PartWidth == 0 || PartHeight == 0 || Width <= 0 || Height <= 0) return 0;
  const std::uint64_t across = Tiled ? (std::uint64_t(Width) + PartWidth - 1) / PartWidth : 1;
  return across * ((std::uint64_t(Height) + PartHeight - 1) / PartHeight);
}

TDngPartRect TDngLosslessRaw::PartRect(std::size_t index) const {
  TDngPartRect r;
  const std::uint64_t across = Tiled ? (std::uint64_t(Width) + PartWidth - 1) / PartWidth : 1;
  const std::uint64_t x = index % across * PartWidth, y = index / across * PartHeight;
  r.X = static_cast<int>(x);
  r.Y = static_cast<int>(y);
  r.Width = static_cast<int>(std::min<std::uint64_t>(PartWidth, std::uint64_t(Width) - x));
  r.Height = static_cast<int>(std::min<std::uint64_t>(PartHeight, std::uint64_t(Height) - y));
  return r;
}

std::optional<TDngLosslessRaw> FindDngLosslessRaw(TMetaStream& stream, int rawWidth, int rawHeight) {
  if (rawWidth <= 0 || rawHeight <= 0) return std::nullopt;
  std::vector<TRawImageDir> dirs;
  bool dng = false;
  if (!ReadRawImageDirs(stream, dirs, &dng) || !dng) return std::nullopt;
  const auto it = std::find_if(dirs.begin(), dirs.end(), [&](const TRawImageDir& d) {
    return d.SubFileType == 0 && d.Width == std::uint64_t(rawWidth) && d.Height == std::uint64_t(rawHeight);
  });
  if (it == dirs.end()) return std::nullopt;
  const TRawImageDir& d = *it;
  const bool plain = d.Compression == kUncompressed;
  if ((!plain && d.Compression != kLosslessJpeg) || (d.Photometric != kCfa && d.Photometric != kLinearRaw))
    return std::nullopt;
  if (d.Samples < 1 || d.Samples > 4 || (d.Samples > 1 && d.Planar == 2)) return std::nullopt;
  if (d.BitsPerSample > 16 || (plain && d.BitsPerSample != 8 && d.BitsPerSample != 16)) return std::nullopt;
  // Tiles of plain values far larger than the picture are no layout a writer makes.
  if (plain && d.Tiled && (d.TileWidth > std::uint64_t(rawWidth) * 2 || d.TileLength > std::uint64_t(rawHeight) * 2))
    return std::nullopt;

  TDngLosslessRaw raw;
  raw.Width = rawWidth;
  raw.Height = rawHeight;
  raw.SamplesPerPixel = static_cast<int>(d.Samples);
  raw.BitsPerSample = d.BitsPerSample == 0 ? 16 : static_cast<int>(d.BitsPerSample);
  raw.LinearRaw = d.Photometric == kLinearRaw;
  raw.Jpeg = !plain;
  raw.BigEndian = d.BigEndian;
  raw.Tiled = d.Tiled;
  raw.PartWidth = d.Tiled ? d.TileWidth : d.Width;
  raw.PartHeight = d.Tiled ? d.TileLength : d.RowsPerStrip == 0 ? d.Height : std::min(d.RowsPerStrip, d.Height);
  const std::size_t listed = static_cast<std::size_t>(
      std::min<std::uint64_t>({d.Offsets.size(), d.Counts.size(), raw.PartsNeeded()}));
  for (std::size_t i = 0; i < listed; ++i) {
    // A value no file position can be (negative, a fraction of another type) is left past any
    // file's end.
    const double offset = d.Offsets[i], count = d.Counts[i];
    const bool whole = offset >= 0 && count >= 0 && offset < 1.8e19 && count < 1.8e19;
    raw.Parts.push_back({whole ? static_cast<std::uint64_t>(offset) : UINT64_MAX,
                         whole ? static_cast<std::uint64_t>(count) : 0});
  }
  // Entries of any number type, taken into 0..65535 (what is not a number as 0).
  for (const double v : d.Linearization)
    raw.Linearization.push_back(v > 0 ? static_cast<std::uint16_t>(std::min(v, 65535.0)) : 0);
  return raw;
}

std::optional<TDngLosslessRaw> FindDngLosslessRaw(const std::string& path, int rawWidth, int rawHeight) {
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return std::nullopt;
  return FindDngLosslessRaw(*stream, rawWidth, rawHeight);
}

TDecodeEnd DecodeDngLosslessRaw(const TDngLosslessRaw& raw, const std::string& path, std::uint16_t* mosaic,
                                std::ptrdiff_t pitchValues, const std::function<bool()>& cancelled) {
  if (mosaic == nullptr || raw.Width <= 0 || raw.Height <= 0 || raw.SamplesPerPixel < 1 ||
      pitchValues < std::ptrdiff_t(raw.Width) * raw.SamplesPerPixel)
    throw EArgumentException("DecodeDngLosslessRaw: no room for the picture");
  CheckLayout(raw, path);
  const TFile file(path);
  // Values past the table's end take its last entry.
  std::vector<std::uint16_t> linear;
  if (!raw.Linearization.empty()) {
    linear.resize(65536);
    for (std::size_t v = 0; v < linear.size(); ++v)
      linear[v] = raw.Linearization[std::min(v, raw.Linearization.size() - 1)];
  }

  const std::uint16_t* table = linear.empty() ? nullptr : linear.data();
  const std::int64_t parts = static_cast<std::int64_t>(raw.PartsNeeded());
  // Lossless JPEG parts two at a time, where that leaves every thread several pairs to take.
  const std::int64_t perTask = raw.Jpeg && parts >= std::int64_t(kPairsEachThread) * 2 * ParallelThreads() ? 2 : 1;

  std::atomic<bool> stopped{false};
  // The lowest part that failed: parts after it need not be decoded, parts before it must.
  std::atomic<std::int64_t> firstFailed{std::numeric_limits<std::int64_t>::max()};
  std::mutex lock;
  std::exception_ptr failure;
  ParallelRows(
      (parts + perTask - 1) / perTask,
      [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t task = begin; task < end; ++task) {
          if (stopped.load(std::memory_order_relaxed)) return;
          if (cancelled && cancelled()) {
            stopped.store(true, std::memory_order_relaxed);
            return;
          }
          const std::int64_t first = task * perTask, last = std::min(first + perTask, parts);
          if (last - first == 2 &&
              DecodedJpegPair(raw, static_cast<std::size_t>(first), file, table, mosaic, pitchValues))
            continue;
          for (std::int64_t i = first; i < last; ++i) {
            if (i > firstFailed.load(std::memory_order_relaxed)) return;
            try {
              DecodePart(raw, static_cast<std::size_t>(i), file, path, table, mosaic, pitchValues);
            } catch (...) {
              const std::lock_guard<std::mutex> hold(lock);
              if (i < firstFailed.load(std::memory_order_relaxed)) {
                firstFailed.store(i, std::memory_order_relaxed);
                failure = std::current_exception();
              }
              break;
            }
          }
        }
      },
      1);
  if (stopped.load()) return TDecodeEnd::Cancelled;
  if (failure) std::rethrow_exception(failure);
  return TDecodeEnd::Done;
}

}  // namespace orvid
