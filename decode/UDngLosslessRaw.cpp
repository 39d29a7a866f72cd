#include "decode/UDngLosslessRaw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

constexpr std::uint64_t kLosslessJpeg = 7;
constexpr std::uint64_t kCfa = 32803;
constexpr std::uint64_t kLinearRaw = 34892;
constexpr std::int64_t kMaxFrameSide = 65535;

std::string PartName(const TDngLosslessRaw& raw, std::size_t i) {
  return (raw.Tiled ? "tile " : "strip ") + std::to_string(i);
}

[[noreturn]] void FailLayout(const std::string& why, int code) {
  throw ELosslessJpegError(why, TErrorCause::RawLibrary(code));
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
  bool ReadAt(std::uint64_t pos, std::vector<std::uint8_t>& out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(pos + done));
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

// Decodes part i into the mosaic; raises with the part's name in front of the cause.
void DecodePart(const TDngLosslessRaw& raw, std::size_t i, const TFile& file, const std::string& path,
                const std::uint16_t* linear, std::uint16_t* mosaic, std::ptrdiff_t pitch) {
  const TDngLosslessPart& part = raw.Parts[i];
  const TDngPartRect rect = raw.PartRect(i);
  try {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(part.Bytes));
    if (!file.ReadAt(part.Offset, bytes))
      throw ELosslessJpegError("the file ends before its data", TErrorCause::RawLibrary(kRawCodeDataEnd));
    TLosslessJpegDecoder decoder{TByteReader(bytes.data(), bytes.size(), true)};
    const TLosslessJpegFrame& f = decoder.Frame();
    // The frame holds the part's samples: a whole tile; a strip's rows, the last strip possibly
    // coded at the full strip height.
    const std::int64_t partRow = std::int64_t(raw.PartWidth) * raw.SamplesPerPixel;
    const std::int64_t samples = f.RowValues() * f.Height;
    const bool fits = raw.Tiled ? samples == partRow * raw.PartHeight
                                : samples == partRow * rect.Height || samples == partRow * raw.PartHeight;
    if (!fits)
      throw ELosslessJpegError("a frame of " + std::to_string(f.Width) + " x " + std::to_string(f.Height) + " x " +
                               std::to_string(f.Components) + " samples where the " +
                               (raw.Tiled ? "tile" : "strip") + " holds " + std::to_string(raw.PartWidth) + " x " +
                               std::to_string(raw.Tiled ? raw.PartHeight : rect.Height) + " x " +
                               std::to_string(raw.SamplesPerPixel));
    TPartRows rows(raw, rect, f, mosaic, pitch);
    decoder.Decode(rows);
    if (linear != nullptr) {
      const std::int64_t values = std::int64_t(rect.Width) * raw.SamplesPerPixel;
      for (int y = 0; y < rect.Height; ++y) {
        std::uint16_t* p = mosaic + (rect.Y + y) * pitch + std::ptrdiff_t(rect.X) * raw.SamplesPerPixel;
        for (std::int64_t x = 0; x < values; ++x) p[x] = linear[p[x]];
      }
    }
  } catch (const ELosslessJpegError& e) {
    throw ELosslessJpegError(PartName(raw, i) + ": " + e.what(), e.Cause(), path);
  } catch (const EReadError& e) {
    throw ELosslessJpegError(PartName(raw, i) + ": " + e.what(), TErrorCause::RawLibrary(kRawCodeDamaged), path);
  }
}

}  // namespace

TDngPartRect TDngLosslessRaw::PartRect(std::size_t index) const {
  TDngPartRect r;
  const std::size_t across = Tiled ? static_cast<std::size_t>(PartsAcross()) : 1;
  r.X = static_cast<int>(index % across) * PartWidth;
  r.Y = static_cast<int>(index / across) * PartHeight;
  r.Width = std::min(PartWidth, Width - r.X);
  r.Height = std::min(PartHeight, Height - r.Y);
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
  if (d.Compression != kLosslessJpeg || (d.Photometric != kCfa && d.Photometric != kLinearRaw)) return std::nullopt;
  if (d.Samples < 1 || d.Samples > 4 || (d.Samples > 1 && d.Planar == 2)) return std::nullopt;
  if (d.BitsPerSample > 16) return std::nullopt;

  TDngLosslessRaw raw;
  raw.Width = rawWidth;
  raw.Height = rawHeight;
  raw.SamplesPerPixel = static_cast<int>(d.Samples);
  raw.BitsPerSample = d.BitsPerSample == 0 ? 16 : static_cast<int>(d.BitsPerSample);
  raw.LinearRaw = d.Photometric == kLinearRaw;
  raw.Tiled = d.Tiled;
  const std::uint64_t rowsPerStrip = d.RowsPerStrip == 0 ? d.Height : std::min(d.RowsPerStrip, d.Height);
  const std::uint64_t partWidth = d.Tiled ? d.TileWidth : d.Width;
  const std::uint64_t partHeight = d.Tiled ? d.TileLength : rowsPerStrip;
  const char* kind = d.Tiled ? "tile" : "strip";
  if (partWidth == 0 || partHeight == 0) FailLayout(std::string("a ") + kind + " of no size", kRawCodeIncomplete);
  // A lossless JPEG frame holds at most 65535 rows of 65535 samples of 4 components.
  if (partHeight > std::uint64_t(kMaxFrameSide) || partWidth * d.Samples > std::uint64_t(kMaxFrameSide) * 4)
    FailLayout(std::string("a ") + kind + " larger than a lossless JPEG frame", kRawCodeDamaged);
  raw.PartWidth = static_cast<int>(std::min<std::uint64_t>(partWidth, std::numeric_limits<int>::max()));
  raw.PartHeight = static_cast<int>(partHeight);
  const std::uint64_t needed = d.PartsNeeded();
  if (d.Offsets.size() < needed || d.Counts.size() < needed)
    FailLayout("the picture's directory lists " + std::to_string(std::min(d.Offsets.size(), d.Counts.size())) + " " +
                   kind + "s where " + std::to_string(needed) + " are needed",
               kRawCodeIncomplete);
  raw.Parts.reserve(static_cast<std::size_t>(needed));
  for (std::size_t i = 0; i < needed; ++i) {
    const double offset = d.Offsets[i], count = d.Counts[i];
    if (!(count > 0)) FailLayout(PartName(raw, i) + ": no data", kRawCodeIncomplete);
    if (!(offset >= 0) || offset + count > static_cast<double>(stream.Size()))
      FailLayout(PartName(raw, i) + ": past the end of the file", kRawCodeDataEnd);
    raw.Parts.push_back({static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(count)});
  }
  for (const double v : d.Linearization)
    raw.Linearization.push_back(static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)));
  return raw;
}

std::optional<TDngLosslessRaw> FindDngLosslessRaw(const std::string& path, int rawWidth, int rawHeight) {
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return std::nullopt;
  return FindDngLosslessRaw(*stream, rawWidth, rawHeight);
}

TDecodeEnd DecodeDngLosslessRaw(const TDngLosslessRaw& raw, const std::string& path, std::uint16_t* mosaic,
                                std::ptrdiff_t pitchValues, const std::function<bool()>& cancelled) {
  if (mosaic == nullptr || pitchValues < std::ptrdiff_t(raw.Width) * raw.SamplesPerPixel || raw.PartWidth <= 0 ||
      raw.PartHeight <= 0)
    throw EArgumentException("DecodeDngLosslessRaw: no room for the picture");
  const TFile file(path);
  // Values past the table's end take its last entry.
  std::vector<std::uint16_t> linear;
  if (!raw.Linearization.empty()) {
    linear.resize(65536);
    for (std::size_t v = 0; v < linear.size(); ++v)
      linear[v] = raw.Linearization[std::min(v, raw.Linearization.size() - 1)];
  }

  std::atomic<bool> stopped{false};
  // The lowest part that failed: parts after it need not be decoded, parts before it must.
  std::atomic<std::int64_t> firstFailed{std::numeric_limits<std::int64_t>::max()};
  std::mutex lock;
  std::exception_ptr failure;
  ParallelRows(
      static_cast<std::int64_t>(raw.Parts.size()),
      [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
          if (stopped.load(std::memory_order_relaxed)) return;
          if (cancelled && cancelled()) {
            stopped.store(true, std::memory_order_relaxed);
            return;
          }
          if (i > firstFailed.load(std::memory_order_relaxed)) return;
          try {
            DecodePart(raw, static_cast<std::size_t>(i), file, path, linear.empty() ? nullptr : linear.data(), mosaic,
                       pitchValues);
          } catch (...) {
            const std::lock_guard<std::mutex> hold(lock);
            if (i < firstFailed.load(std::memory_order_relaxed)) {
              firstFailed.store(i, std::memory_order_relaxed);
              failure = std::current_exception();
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
