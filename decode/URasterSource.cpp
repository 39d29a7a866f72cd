#include "decode/URasterSource.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

// The codecs' C headers; jpeglib.h needs <cstdio> first.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <tbb/task_group.h>

#include "core/UByteReader.h"
#include "core/UFileUtil.h"
#include "core/UNumText.h"
#include "core/ULog.h"
#include "core/UParallel.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"
#include "decode/UJpegCodec.h"
#include "decode/UMetadata.h"
#include "develop/UDisplayTransform.h"

namespace orvid {

namespace {

constexpr const char* kLogSource = "Raster";

// Progressive JPEGs with more scans than this are treated as hostile (each scan re-reads the
// whole coefficient buffer).
constexpr int kMaxJpegScans = 1000;

// Rows per band of conversion: about this many pixels, at least one row.
constexpr std::int64_t kBandPixels = 1 << 19;

// Source rows between two polls of the cancel flag inside the scaler.
constexpr int kCancelPollRows = 64;

bool PollCancel(const TRasterCancel* cancel) noexcept {
  if (cancel == nullptr || !*cancel) return false;
  try {
    return (*cancel)();
  } catch (...) {
    return true;
  }
}

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// Linux hands out address space it may not be able to back, and then kills the process when
// the pages are touched; so a buffer larger than the machine's memory is refused up front.
bool MemoryAllowed(std::uint64_t bytes) { return bytes <= PhysicalMemoryBytes(); }

// ---- colour ----

constexpr double kAdobeGamma = 2.19921875;

TIccDisplayProfile AdobeRgbProfile() {
  TIccDisplayProfile p;
  p.RgbToXyz = {0.6097559, 0.2052401, 0.149224, 0.3111242, 0.625656, 0.0632197, 0.0194811, 0.0608902, 0.7448387};
  for (TIccCurve& c : p.Curves) {
    c.Kind = icGamma;
    c.Gamma = kAdobeGamma;
  }
  return p;
}

// Per-channel decoding tables (entry j: the linear word of the encoded word j) and the matrix to
// the working space. With `entries` 256 the tables hold the 16-bit table's entries at v x 257,
// which is what an 8-bit sample widens to.
struct TConvertTables {
  int Entries = 0;
  std::vector<std::uint16_t> Table;  // 3 x Entries
  TDisplayMatrix M{};
  // With 256 entries: M[k][c] x entry v of channel c, at (3 k + c) x 256 + v; the same products
  // the general row computes, looked up instead.
  std::vector<double> Products;
};

std::uint16_t TableWord(double linear) {
  if (!(linear > 0.0)) return 0;
  if (linear >= 1.0) return 65535;
  return static_cast<std::uint16_t>(std::nearbyint(65535.0 * linear));
}

void FillTables(TConvertTables& t, int entries, const TIccDisplayProfile* profile) {
  t.Entries = entries;
  t.Table.resize(static_cast<std::size_t>(3) * entries);
  const int step = entries == 256 ? 257 : 1;
  for (int c = 0; c < 3; ++c) {
    std::uint16_t* out = t.Table.data() + static_cast<std::size_t>(c) * entries;
    if (c > 0 && profile == nullptr) {
      std::copy_n(t.Table.data(), entries, out);
      continue;
    }
    for (int j = 0; j < entries; ++j) {
      const double x = static_cast<double>(j * step) / 65535.0;
      double y = profile ? profile->Curves[c].Eval(x) : SrgbToLinear(x);
      if (profile) y = std::clamp(y, 0.0, 1.0);
      out[j] = TableWord(y);
    }
  }
  t.M = profile ? ProfileToWorkingMatrix(profile->RgbToXyz) : SrgbToWorkingMatrix();
  t.Products.clear();
  if (entries == 256) {
    t.Products.resize(9 * 256);
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
          t.Products[(3 * k + c) * 256 + v] =
              static_cast<double>(t.M[3 * k + c]) * static_cast<double>(t.Table[c * 256 + v]);
  }
}

// sRGB tables are the same for every file without a profile: made once.
const TConvertTables& SrgbTables(int entries) {
  static const TConvertTables small = [] {
    TConvertTables t;
    FillTables(t, 256, nullptr);
    return t;
  }();
  static const TConvertTables full = [] {
    TConvertTables t;
    FillTables(t, 65536, nullptr);
    return t;
  }();
  return entries == 256 ? small : full;
}

// One row of encoded words to working-space words at dst, dst + step, ... (steps in words).
template <class TSample>
void ConvertRow(const TSample* src, int count, const TConvertTables& t, std::uint16_t* dst, std::ptrdiff_t step) {
  const std::uint16_t* t0 = t.Table.data();
  const std::uint16_t* t1 = t0 + t.Entries;
  const std::uint16_t* t2 = t1 + t.Entries;
  const double m0 = t.M[0], m1 = t.M[1], m2 = t.M[2];
  const double m3 = t.M[3], m4 = t.M[4], m5 = t.M[5];
  const double m6 = t.M[6], m7 = t.M[7], m8 = t.M[8];
  for (int i = 0; i < count; ++i) {
    const double r = t0[src[3 * i]];
    const double g = t1[src[3 * i + 1]];
    const double b = t2[src[3 * i + 2]];
    dst[0] = ToLinearWord(static_cast<float>(m0 * r + m1 * g + m2 * b));
    dst[1] = ToLinearWord(static_cast<float>(m3 * r + m4 * g + m5 * b));
    dst[2] = ToLinearWord(static_cast<float>(m6 * r + m7 * g + m8 * b));
    dst += step;
  }
}

// 8-bit samples: the same sums from the product tables.
void ConvertRow8(const std::uint8_t* src, int count, const TConvertTables& t, std::uint16_t* dst,
                 std::ptrdiff_t step) {
  const double* p = t.Products.data();
  for (int i = 0; i < count; ++i) {
    const int r = src[3 * i];
    const int g = src[3 * i + 1] + 256;
    const int b = src[3 * i + 2] + 512;
    dst[0] = ToLinearWord(static_cast<float>(p[r] + p[g] + p[b]));
    dst[1] = ToLinearWord(static_cast<float>(p[768 + r] + p[768 + g] + p[768 + b]));
    dst[2] = ToLinearWord(static_cast<float>(p[1536 + r] + p[1536 + g] + p[1536 + b]));
    dst += step;
  }
}

// ---- the row pipeline: codec rows -> area-average scaler -> bands -> converted, turned ----

class TRowPipeline {
 public:
  // `frameW` x `frameH`: the file's frame; `srcW` x `srcH`: the rows the codec hands over (smaller
  // when the codec scaled while decoding); `srcBits`: 8 or 16 bits per sample, 3 samples a pixel.
  bool Init(int frameW, int frameH, int srcW, int srcH, int orientation, int maxSide, int srcBits,
            const TIccDisplayProfile* profile, const TRasterCancel* cancel) {
    cancel_ = cancel;
    orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
    RasterScaledSize(frameW, frameH, maxSide, w_, h_);
    if (srcW < w_ || srcH < h_ || srcW <= 0 || srcH <= 0) return false;
    srcW_ = srcW;
    srcH_ = srcH;
    srcBits_ = srcBits;
    scaling_ = srcW != w_ || srcH != h_;
    bandBits_ = scaling_ ? 16 : srcBits;
    const bool turned = orientation_ >= 5;
    outW_ = turned ? h_ : w_;
    const int outH = turned ? w_ : h_;
    const int nativeW = turned ? frameH : frameW;
    const int nativeH = turned ? frameW : frameH;

    bandRows_ = static_cast<int>(std::clamp<std::int64_t>(kBandPixels / w_, 1, h_));
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(w_) * static_cast<std::uint64_t>(h_) * 6;
    const std::uint64_t bandBytes = static_cast<std::uint64_t>(bandRows_) * w_ * 3 * (bandBits_ / 8);
    const std::uint64_t scratchBytes =
        scaling_ ? static_cast<std::uint64_t>(srcW_) * 3 * (srcBits_ / 8) + static_cast<std::uint64_t>(w_) * 72 : 0;
    if (!MemoryAllowed(imageBytes + 2 * bandBytes + scratchBytes)) {
      LogWarn(kLogSource, "Not enough memory for a picture of " + std::to_string(w_) + " x " + std::to_string(h_));
      return false;
    }
    image_ = TLinearImage::Create(outW_, outH, nativeW, nativeH);
    bands_[0].resize(static_cast<std::size_t>(bandBytes));
    bands_[1].resize(static_cast<std::size_t>(bandBytes));

    if (profile) {
      FillTables(ownTables_, bandBits_ == 8 ? 256 : 65536, profile);
      tables_ = &ownTables_;
    } else {
      tables_ = &SrgbTables(bandBits_ == 8 ? 256 : 65536);
    }
    if (scaling_) InitScaler();
    return true;
  }

  // Where the codec writes its next row.
  std::uint8_t* Row() {
    if (scaling_) return scratch_.data();
    return bands_[cur_].data() + static_cast<std::size_t>(bandCount_) * RowBytes();
  }

  // The row at Row() is complete. False: the decode is cancelled or has more rows than promised.
  bool Commit() {
    if (srcDone_ >= srcH_) return false;
    ++srcDone_;
    if (scaling_) {
      ScaleRow(srcDone_ - 1);
      if (stopped_) return false;
      return srcDone_ % kCancelPollRows != 0 || !PollCancel(cancel_);
    }
    ++bandCount_;
    if (bandCount_ == bandRows_) return Flush();
    return true;
  }

  // Every row committed: the rest of the band is converted.
  bool Finish() {
    if (srcDone_ != srcH_) return false;
    if (bandCount_ > 0 && !Flush()) return false;
    WaitConversion();
    return done_ == h_;
  }

  ~TRowPipeline() {
    try {
      WaitConversion();
    } catch (...) {
      // The image is dropped with the failed decode.
    }
  }

  std::shared_ptr<TLinearImage> Image() const { return image_; }

 private:
  std::size_t RowBytes() const { return static_cast<std::size_t>(w_) * 3 * (bandBits_ / 8); }

  // Where row y of the scaled, unturned picture lands, and the step from one pixel to the next.
  void Destination(int y, std::int64_t& base, std::int64_t& step) const {
    const std::int64_t W = outW_;
    const std::int64_t w = w_;
    const std::int64_t h = h_;
    switch (orientation_) {
      case 2: base = y * W + w - 1; step = -1; break;
      case 3: base = (h - 1 - y) * W + w - 1; step = -1; break;
      case 4: base = (h - 1 - y) * W; step = 1; break;
      case 5: base = y; step = W; break;
      case 6: base = h - 1 - y; step = W; break;
      case 7: base = (w - 1) * W + h - 1 - y; step = -W; break;
      case 8: base = (w - 1) * W + y; step = -W; break;
      default: base = static_cast<std::int64_t>(y) * W; step = 1; break;
    }
  }

  // Converts the rows of one band into the image.
  void ConvertBand(const std::uint8_t* band, int first, int count) const {
    const std::size_t rowBytes = RowBytes();
    std::uint16_t* pixels = image_->Pixels();
    ParallelRows(count, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t r = begin; r < end; ++r) {
        std::int64_t base = 0;
        std::int64_t step = 0;
        Destination(first + static_cast<int>(r), base, step);
        const std::uint8_t* src = band + static_cast<std::size_t>(r) * rowBytes;
        std::uint16_t* dst = pixels + base * 3;
        if (bandBits_ == 8) ConvertRow8(src, w_, *tables_, dst, step * 3);
        else ConvertRow(reinterpret_cast<const std::uint16_t*>(src), w_, *tables_, dst, step * 3);
      }
    });
  }

  // The full band is converted on the pool while the codec fills the other one.
  bool Flush() {
    WaitConversion();
    const int first = done_;
    const int count = bandCount_;
    const std::uint8_t* band = bands_[cur_].data();
    converting_ = true;
    group_.run([this, band, first, count] { ConvertBand(band, first, count); });
    done_ += count;
    bandCount_ = 0;
    cur_ ^= 1;
    return !PollCancel(cancel_);
  }

  void WaitConversion() {
    if (!converting_) return;
    converting_ = false;
    group_.wait();
  }

  // Area averaging: output pixel x covers source [x srcW / w, (x + 1) srcW / w), each source
  // pixel weighted by its overlap. Overlaps are exact in units of 1 / (w srcW).
  void InitScaler() {
    hFirst_.resize(w_);
    hCount_.resize(w_);
    hWeight_.clear();
    hWeight_.reserve(static_cast<std::size_t>(srcW_) + w_);
    const std::int64_t sw = srcW_;
    const std::int64_t tw = w_;
    for (std::int64_t x = 0; x < tw; ++x) {
      const std::int64_t lo = x * sw;
      const std::int64_t hi = (x + 1) * sw;
      const std::int64_t i0 = lo / tw;
      const std::int64_t i1 = (hi - 1) / tw;
      hFirst_[x] = static_cast<int>(i0);
      hCount_[x] = static_cast<int>(i1 - i0 + 1);
      for (std::int64_t i = i0; i <= i1; ++i) {
        const std::int64_t overlap = std::min((i + 1) * tw, hi) - std::max(i * tw, lo);
        hWeight_.push_back(static_cast<double>(overlap) / static_cast<double>(sw));
      }
    }
    scratch_.assign(static_cast<std::size_t>(srcW_) * 3 * (srcBits_ / 8), 0);
    hRow_.assign(static_cast<std::size_t>(w_) * 3, 0.0);
    acc_[0].assign(static_cast<std::size_t>(w_) * 3, 0.0);
    acc_[1].assign(static_cast<std::size_t>(w_) * 3, 0.0);
  }

  template <class TSample>
  void HorizontalPass(const TSample* src, double widen) {
    const double* wt = hWeight_.data();
    for (int x = 0; x < w_; ++x) {
      double r = 0, g = 0, b = 0;
      const TSample* p = src + static_cast<std::size_t>(hFirst_[x]) * 3;
      for (int k = 0; k < hCount_[x]; ++k) {
        r += wt[k] * p[0];
        g += wt[k] * p[1];
        b += wt[k] * p[2];
        p += 3;
      }
      wt += hCount_[x];
      hRow_[3 * x] = r * widen;
      hRow_[3 * x + 1] = g * widen;
      hRow_[3 * x + 2] = b * widen;
    }
  }

  void ScaleRow(int j) {
    if (srcBits_ == 8) HorizontalPass(scratch_.data(), 257.0);
    else HorizontalPass(reinterpret_cast<const std::uint16_t*>(scratch_.data()), 1.0);
    const std::int64_t sh = srcH_;
    const std::int64_t th = h_;
    const std::int64_t lo = j * th;
    const std::int64_t hi = (j + 1) * th;
    const std::int64_t y0 = lo / sh;
    const std::int64_t y1 = (hi - 1) / sh;
    for (std::int64_t y = y0; y <= y1; ++y) {
      const std::int64_t overlap = std::min(hi, (y + 1) * sh) - std::max(lo, y * sh);
      const double weight = static_cast<double>(overlap) / static_cast<double>(sh);
      std::vector<double>& acc = acc_[y & 1];
      for (std::size_t k = 0; k < acc.size(); ++k) acc[k] += weight * hRow_[k];
      if (hi >= (y + 1) * sh) EmitRow(acc);
    }
  }

  void EmitRow(std::vector<double>& acc) {
    auto* out =
        reinterpret_cast<std::uint16_t*>(bands_[cur_].data() + static_cast<std::size_t>(bandCount_) * RowBytes());
    for (std::size_t k = 0; k < acc.size(); ++k) {
      const double v = acc[k];
      out[k] = v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<std::uint16_t>(std::nearbyint(v));
      acc[k] = 0;
    }
    ++bandCount_;
    if (bandCount_ == bandRows_ && !Flush()) stopped_ = true;
  }

  const TRasterCancel* cancel_ = nullptr;
  int orientation_ = 1;
  int w_ = 0, h_ = 0;  // scaled, unturned
  int srcW_ = 0, srcH_ = 0, srcBits_ = 8;
  int outW_ = 0;
  bool scaling_ = false;
  int bandBits_ = 8;
  int bandRows_ = 1;
  int bandCount_ = 0;
  int done_ = 0;     // output rows converted
  int srcDone_ = 0;  // source rows committed
  bool stopped_ = false;
  std::shared_ptr<TLinearImage> image_;
  std::vector<std::uint8_t> bands_[2];  // one filled by the codec, one being converted
  int cur_ = 0;
  bool converting_ = false;
  tbb::task_group group_;
  TConvertTables ownTables_;
  const TConvertTables* tables_ = nullptr;
  std::vector<std::uint8_t> scratch_;
  std::vector<int> hFirst_, hCount_;
  std::vector<double> hWeight_;
  std::vector<double> hRow_;
  std::vector<double> acc_[2];
};

}  // namespace

// ---- public steps ----

bool IsRasterFile(std::string_view key) {
  const std::string ext = LowerAZ(ExtractFileExt(KeyPath(key)));
  return std::find(RasterExtensions.begin(), RasterExtensions.end(), ext) != RasterExtensions.end();
}

bool RasterSizeAllowed(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > RasterMaxPixels || height > RasterMaxPixels) return false;
  return width * height <= RasterMaxPixels;
}

void RasterScaledSize(int width, int height, int maxSide, int& outWidth, int& outHeight) {
  outWidth = width;
  outHeight = height;
  const int longer = std::max(width, height);
  if (maxSide <= 0 || maxSide >= longer) return;
  const double s = static_cast<double>(maxSide) / longer;
  outWidth = std::max(1, static_cast<int>(std::nearbyint(width * s)));
  outHeight = std::max(1, static_cast<int>(std::nearbyint(height * s)));
}

bool ReadColorContext(std::span<const std::uint8_t> icc, int exifColorSpace, TIccDisplayProfile& profile,
                      std::string& name) {
  name = "sRGB";
  profile = TIccDisplayProfile();
  if (!icc.empty()) {
    TIccDisplayProfile parsed;
    if (ParseDisplayProfile(icc, parsed)) {
      profile = std::move(parsed);
      name = profile.Description.empty() ? "ICC" : profile.Description;
      return true;
    }
  }
  if (exifColorSpace == 2) {
    profile = AdobeRgbProfile();
    name = "Adobe RGB (1998)";
    return true;
  }
  return false;
}

namespace {

// Orientation and colour space from the rows the metadata reader's walker gives; the texts are
// matched against the walker's own texts for the values.
void ExifFactsFromStream(TMetaStream& stream, std::uint64_t base, std::uint64_t limit, int& orientation,
                         int& colorSpace) {
  orientation = 0;
  colorSpace = 0;
  TMetaSection rows(mkExif, "EXIF");
  TTiffParser parser(stream, base, limit, rows);
  if (!parser.Parse()) return;
  auto textOf = [](unsigned kind, std::uint16_t tag, std::int64_t v) {
    TTagValue value;
    value.Kind = tvInt;
    value.Ints = {v};
    return FormatExifValue(kind, tag, value);
  };
  for (const TMetaItem& item : rows.Items()) {
    if (item.Name == "Orientation" && orientation == 0) {
      for (int v = 1; v <= 8; ++v)
        if (item.Value == textOf(0, 0x0112, v)) orientation = v;
    } else if (item.Name == "Color Space" && colorSpace == 0) {
      if (item.Value == textOf(1, 0xA001, 2)) colorSpace = 2;
      else if (item.Value == textOf(1, 0xA001, 1)) colorSpace = 1;
    }
  }
}

}  // namespace

void ReadExifFacts(std::span<const std::uint8_t> tiff, int& orientation, int& colorSpace) {
  orientation = 0;
  colorSpace = 0;
  try {
    TMemoryMetaStream stream(std::vector<std::uint8_t>(tiff.begin(), tiff.end()));
    ExifFactsFromStream(stream, 0, tiff.size(), orientation, colorSpace);
  } catch (const std::exception&) {
    orientation = 0;
    colorSpace = 0;
  }
}

namespace {

// ---- one decode ----

struct TDecodeJob {
  std::string Path;
  int MaxSide = 0;
  const TRasterCancel* Cancel = nullptr;
  int FrameW = 0, FrameH = 0;
  int Orientation = 1;
  bool HasProfile = false;
  TIccDisplayProfile Profile;
  std::string ProfileName = "sRGB";
  TRowPipeline Pipe;
  std::vector<std::uint8_t> Whole;  // decoded rows when the codec needs the whole picture
  std::vector<std::uint8_t*> WholeRows;

  // Facts of the header: size, orientation and colour. False refuses the file.
  bool Plan(std::uint32_t w, std::uint32_t h, int orientation, std::span<const std::uint8_t> icc, int exifSpace) {
    if (!RasterSizeAllowed(w, h)) {
      LogWarn(kLogSource, "Picture size " + std::to_string(w) + " x " + std::to_string(h) + " refused: " + Path);
      return false;
    }
    FrameW = static_cast<int>(w);
    FrameH = static_cast<int>(h);
    Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    HasProfile = ReadColorContext(icc, exifSpace, Profile, ProfileName);
    return true;
  }

  bool Start(int srcW, int srcH, int bits) {
    return Pipe.Init(FrameW, FrameH, srcW, srcH, Orientation, MaxSide, bits, HasProfile ? &Profile : nullptr,
                     Cancel);
  }
};

// C entry points called from the frames that hold a setjmp: they never throw.
bool JobPlan(TDecodeJob* job, std::uint32_t w, std::uint32_t h, int orientation, const std::uint8_t* icc,
             std::size_t iccLen, int exifSpace) noexcept {
  try {
    return job->Plan(w, h, orientation, std::span<const std::uint8_t>(icc, icc ? iccLen : 0), exifSpace);
  } catch (...) {
    return false;
  }
}

bool JobStart(TDecodeJob* job, int srcW, int srcH, int bits) noexcept {
  try {
    return job->Start(srcW, srcH, bits);
  } catch (...) {
    return false;
  }
}

std::uint8_t* JobRow(TDecodeJob* job) noexcept { return job->Pipe.Row(); }

bool JobCommit(TDecodeJob* job) noexcept {
  try {
    return job->Pipe.Commit();
  } catch (...) {
    return false;
  }
}

bool JobFinish(TDecodeJob* job) noexcept {
  try {
    return job->Pipe.Finish();
  } catch (...) {
    return false;
  }
}

// The orientation and colour space of EXIF data in a codec's buffer.
void JobExif(const std::uint8_t* data, std::size_t size, int* orientation, int* colorSpace) noexcept {
  *orientation = 0;
  *colorSpace = 0;
  if (data == nullptr || size == 0) return;
  ReadExifFacts(std::span<const std::uint8_t>(data, size), *orientation, *colorSpace);
}

// Space for the whole decoded picture (codecs that cannot hand over rows one by one).
std::uint8_t** JobWhole(TDecodeJob* job, std::size_t rowBytes, int rows) noexcept {
  try {
    const std::uint64_t bytes = static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(rows);
    if (!MemoryAllowed(bytes)) return nullptr;
    job->Whole.resize(static_cast<std::size_t>(bytes));
    job->WholeRows.resize(static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) job->WholeRows[y] = job->Whole.data() + static_cast<std::size_t>(y) * rowBytes;
    return job->WholeRows.data();
  } catch (...) {
    return nullptr;
  }
}

// ---- JPEG ----

struct TJpegSession {
  jpeg_decompress_struct Info;
  jpeg_error_mgr Err;
  jpeg_progress_mgr Progress;
  std::jmp_buf Jump;
  TDecodeJob* Job = nullptr;
  std::FILE* File = nullptr;
  JOCTET* Icc = nullptr;
  unsigned int IccLen = 0;
  bool Truncated = false;
  bool Unsupported = false;
  int ProgressCalls = 0;
};

extern "C" void JpegErrorExit(j_common_ptr info) {
  auto* s = static_cast<TJpegSession*>(info->client_data);
  std::longjmp(s->Jump, 1);
}

extern "C" void JpegEmitMessage(j_common_ptr info, int level) {
  // Image data that ends early (at the end of the file or at a marker) is damage: the codec would
  // fill the rest with grey and report success.
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
    static_cast<TJpegSession*>(info->client_data)->Truncated = true;
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

extern "C" void JpegProgressMonitor(j_common_ptr info) {
  auto* s = static_cast<TJpegSession*>(info->client_data);
  bool stop = s->Truncated;
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
    stop = true;
  if (!stop && ++s->ProgressCalls % 16 == 0 && PollCancel(s->Job->Cancel)) stop = true;
  if (stop) std::longjmp(s->Jump, 1);
}

// Holds the setjmp: nothing with a destructor lives in this frame, and every call that may jump
// back here is a codec call or one of the codec's callbacks.
bool RunJpeg(TJpegSession* s) {
  j_decompress_ptr info = &s->Info;
  if (setjmp(s->Jump)) return false;
  jpeg_create_decompress(info);
  info->client_data = s;
  info->progress = &s->Progress;
  info->mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(PhysicalMemoryBytes(), LONG_MAX));
  jpeg_stdio_src(info, s->File);
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK ||
      (info->num_components != 1 && info->num_components != 3)) {
    s->Unsupported = true;
    return false;
  }
  if (!jpeg_read_icc_profile(info, &s->Icc, &s->IccLen)) {
    s->Icc = nullptr;
    s->IccLen = 0;
  }
  int orientation = 0;
  int colorSpace = 0;
  for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      JobExif(m->data + 6, m->data_length - 6, &orientation, &colorSpace);
      break;
    }
  }
  if (!JobPlan(s->Job, info->image_width, info->image_height, orientation, s->Icc, s->IccLen, colorSpace))
    return false;
  int tw = 0;
  int th = 0;
  RasterScaledSize(s->Job->FrameW, s->Job->FrameH, s->Job->MaxSide, tw, th);
  info->out_color_space = JCS_RGB;
  info->scale_num = static_cast<unsigned int>(JpegScaleNumerator(info->image_width, info->image_height, tw, th));
  info->scale_denom = 8;
  jpeg_calc_output_dimensions(info);
  if (info->output_components != 3) return false;
  if (!JobStart(s->Job, static_cast<int>(info->output_width), static_cast<int>(info->output_height), 8))
    return false;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = JobRow(s->Job);
    if (jpeg_read_scanlines(info, &row, 1) != 1 || s->Truncated) return false;
    if (!JobCommit(s->Job)) return false;
  }
  return !s->Truncated && JobFinish(s->Job);
}

bool DecodeJpeg(TDecodeJob& job, std::FILE* file) {
  auto s = std::make_unique<TJpegSession>();
  std::memset(&s->Info, 0, sizeof s->Info);
  s->Info.err = jpeg_std_error(&s->Err);
  s->Err.error_exit = JpegErrorExit;
  s->Err.emit_message = JpegEmitMessage;
  s->Err.output_message = JpegOutputMessage;
  s->Progress.progress_monitor = JpegProgressMonitor;
  s->Info.client_data = s.get();
  s->Job = &job;
  s->File = file;
  const bool ok = RunJpeg(s.get());
  jpeg_destroy_decompress(&s->Info);
  std::free(s->Icc);
  if (s->Unsupported) LogWarn(kLogSource, "CMYK and other non-RGB JPEG pictures are not supported: " + job.Path);
  return ok;
}

// ---- PNG ----

struct TPngSession {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TDecodeJob* Job = nullptr;
  std::FILE* File = nullptr;
  int Rows = 0;
};

extern "C" void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void PngWarning(png_structp, png_const_charp) {}

extern "C" void PngRowDone(png_structp png, png_uint_32, int) {
  auto* s = static_cast<TPngSession*>(png_get_error_ptr(png));
  if (++s->Rows % kCancelPollRows == 0 && PollCancel(s->Job->Cancel)) png_longjmp(png, 1);
}

// Holds the setjmp; the same rules as for the JPEG frame.
bool RunPng(TPngSession* s) {
  png_structp png = s->Png;
  png_infop info = s->Info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, s->File);
  png_read_info(png, info);
  png_uint_32 w = 0;
  png_uint_32 h = 0;
  int depth = 0;
  int colorType = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  png_charp iccName = nullptr;
  int iccCompression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccLen = 0;
  if (!png_get_iCCP(png, info, &iccName, &iccCompression, &icc, &iccLen)) {
    icc = nullptr;
    iccLen = 0;
  }
  int orientation = 0;
  int colorSpace = 0;
  png_uint_32 exifLen = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifLen, &exif)) JobExif(exif, exifLen, &orientation, &colorSpace);
  if (!JobPlan(s->Job, w, h, orientation, icc, iccLen, colorSpace)) return false;

  // Everything to 8- or 16-bit RGB; palettes and grey expanded, alpha dropped, transparency ignored.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (depth == 16) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  png_set_read_status_fn(png, PngRowDone);
  png_read_update_info(png, info);
  const int bits = depth == 16 ? 16 : 8;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 3 * (bits / 8);
  if (png_get_rowbytes(png, info) != rowBytes || png_get_channels(png, info) != 3) return false;
  if (!JobStart(s->Job, static_cast<int>(w), static_cast<int>(h), bits)) return false;
  if (passes > 1) {
    // Interlaced: the passes fill the whole picture before any row is final.
    std::uint8_t** rows = JobWhole(s->Job, rowBytes, static_cast<int>(h));
    if (rows == nullptr) return false;
    png_read_image(png, rows);
    for (png_uint_32 y = 0; y < h; ++y) {
      std::memcpy(JobRow(s->Job), rows[y], rowBytes);
      if (!JobCommit(s->Job)) return false;
    }
  } else {
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, JobRow(s->Job), nullptr);
      if (!JobCommit(s->Job)) return false;
    }
  }
  return JobFinish(s->Job);
}

bool DecodePng(TDecodeJob& job, std::FILE* file) {
  TPngSession s;
  s.Job = &job;
  s.File = file;
  s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, PngError, PngWarning);
  if (s.Png == nullptr) return false;
  s.Info = png_create_info_struct(s.Png);
  bool ok = false;
  if (s.Info != nullptr) ok = RunPng(&s);
  png_destroy_read_struct(&s.Png, s.Info ? &s.Info : nullptr, nullptr);
  return ok;
}

// ---- TIFF ----

// Errors of one handle go to its own record: the library's global handlers are shared by every
// thread.
extern "C" int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct TTiffOptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Samples of `count` values of `bits` bits (1, 2, 4, 8 or 16; 16-bit ones already in host order).
void UnpackSamples(const std::uint8_t* src, int bits, std::int64_t count, std::uint16_t* dst) {
  switch (bits) {
    case 8:
      for (std::int64_t i = 0; i < count; ++i) dst[i] = src[i];
      break;
    case 16: std::memcpy(dst, src, static_cast<std::size_t>(count) * 2); break;
    default: {
      const int perByte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (std::int64_t i = 0; i < count; ++i) {
        const int shift = 8 - bits * static_cast<int>(i % perByte + 1);
        dst[i] = static_cast<std::uint16_t>((src[i / perByte] >> shift) & mask);
      }
    }
  }
}

enum class TTiffKind { Rgb, Grey, Palette };

struct TTiffLayout {
  TTiffKind Kind = TTiffKind::Rgb;
  int Bits = 8;
  int Spp = 1;
  bool Separate = false;
  bool MinIsWhite = false;
  std::uint16_t* Map[3] = {nullptr, nullptr, nullptr};  // palette, owned by the handle
};

// One row of unpacked samples to the pipeline's row of 8- or 16-bit RGB.
void MapTiffRow(const TTiffLayout& l, const std::uint16_t* samples, int w, std::uint8_t* out, int outBits) {
  const std::int64_t plane = w;
  auto put = [&](int x, int c, unsigned v) {
    if (outBits == 8) out[3 * x + c] = static_cast<std::uint8_t>(v);
    else reinterpret_cast<std::uint16_t*>(out)[3 * x + c] = static_cast<std::uint16_t>(v);
  };
  const unsigned maxValue = (1u << l.Bits) - 1;
  for (int x = 0; x < w; ++x) {
    switch (l.Kind) {
      case TTiffKind::Rgb:
        for (int c = 0; c < 3; ++c) put(x, c, l.Separate ? samples[c * plane + x] : samples[x * l.Spp + c]);
        break;
      case TTiffKind::Grey: {
        unsigned v = l.Separate ? samples[x] : samples[x * l.Spp];
        if (l.MinIsWhite) v = maxValue - v;
        if (l.Bits < 8) v = v * 255 / maxValue;
        for (int c = 0; c < 3; ++c) put(x, c, v);
        break;
      }
      case TTiffKind::Palette: {
        const unsigned i = samples[x];
        for (int c = 0; c < 3; ++c) put(x, c, l.Map[c][i]);
        break;
      }
    }
  }
}

bool DecodeTiffHandle(TDecodeJob& job, TIFF* tif) {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) return false;
  std::uint16_t bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, orientation = 1;
  std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  std::uint32_t iccLen = 0;
  void* iccData = nullptr;
  std::span<const std::uint8_t> icc;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &iccData) && iccData != nullptr)
    icc = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(iccData), iccLen);
  int colorSpace = 0;
  TIccDisplayProfile probe;
  if (icc.empty() || !ParseDisplayProfile(icc, probe)) {
    // The EXIF colour space matters only without a usable profile.
    if (auto stream = TFileMetaStream::Open(job.Path)) {
      int exifOrientation = 0;
      ExifFactsFromStream(*stream, 0, stream->Size(), exifOrientation, colorSpace);
    }
  }
  if (!job.Plan(w, h, orientation, icc, colorSpace)) return false;

  TTiffLayout l;
  l.Bits = bits;
  l.Spp = spp;
  l.Separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  bool supported = format == SAMPLEFORMAT_UINT;
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && supported) {
    // The codec turns its YCbCr into RGB itself.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  switch (photometric) {
    case PHOTOMETRIC_RGB:
      l.Kind = TTiffKind::Rgb;
      supported = supported && spp >= 3 && (bits == 8 || bits == 16);
      break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      l.Kind = TTiffKind::Grey;
      l.MinIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
      supported = supported && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
      break;
    case PHOTOMETRIC_PALETTE:
      l.Kind = TTiffKind::Palette;
      supported = supported && (bits == 1 || bits == 2 || bits == 4 || bits == 8) &&
                  TIFFGetField(tif, TIFFTAG_COLORMAP, &l.Map[0], &l.Map[1], &l.Map[2]) && l.Map[0] && l.Map[1] &&
                  l.Map[2];
      break;
    default: supported = false;
  }
  if (!supported) {
    LogWarn(kLogSource, "Unsupported TIFF layout (photometric " + std::to_string(photometric) + ", " +
                            std::to_string(spp) + " x " + std::to_string(bits) + " bits): " + job.Path);
    return false;
  }
  const int channels = l.Kind == TTiffKind::Rgb ? 3 : 1;
  const int outBits = l.Kind == TTiffKind::Palette || bits == 16 ? 16 : 8;
  if (!job.Start(static_cast<int>(w), static_cast<int>(h), outBits)) return false;

  // Unpacked samples of one row: all samples of each pixel, or one plane after another.
  const int planes = l.Separate ? channels : 1;
  const int sppPlane = l.Separate ? 1 : spp;
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(w) * (l.Separate ? channels : spp));
  auto planeSamples = [&](int p) { return samples.data() + static_cast<std::size_t>(p) * w; };
  auto emitRow = [&]() {
    MapTiffRow(l, samples.data(), static_cast<int>(w), job.Pipe.Row(), outBits);
    return job.Pipe.Commit();
  };

  if (TIFFIsTiled(tif)) {
    std::uint32_t tileW = 0;
    std::uint32_t tileH = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH) ||
        tileW == 0 || tileH == 0)
      return false;
    const tmsize_t tileBytes = TIFFTileSize(tif);
    const tmsize_t tileRowBytes = TIFFTileRowSize(tif);
    if (tileBytes <= 0 || tileRowBytes <= 0) return false;
    const std::uint64_t across = (static_cast<std::uint64_t>(w) + tileW - 1) / tileW;
    // Tile sizes are not bounded by the image size: the product is checked for overflow.
    std::uint64_t rowOfTiles = 0;
    std::uint64_t storeBytes = 0;
    if (!CheckedMul(across, static_cast<std::uint64_t>(tileBytes), rowOfTiles) ||
        !CheckedMul(rowOfTiles, static_cast<std::uint64_t>(planes), storeBytes) || !MemoryAllowed(storeBytes))
      return false;
    std::vector<std::uint8_t> store(static_cast<std::size_t>(storeBytes));
    auto tileAt = [&](int p, std::uint64_t tx) {
      return store.data() + (static_cast<std::size_t>(p) * across + tx) * static_cast<std::size_t>(tileBytes);
    };
    for (std::uint32_t y0 = 0; y0 < h; y0 += tileH) {
      for (int p = 0; p < planes; ++p)
        for (std::uint64_t tx = 0; tx < across; ++tx) {
          const auto x0 = static_cast<std::uint32_t>(tx * tileW);
          if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, static_cast<std::uint16_t>(p)),
                                  tileAt(p, tx), tileBytes) < 0)
            return false;
        }
      const std::uint32_t rows = std::min(tileH, h - y0);
      for (std::uint32_t r = 0; r < rows; ++r) {
        for (int p = 0; p < planes; ++p)
          for (std::uint64_t tx = 0; tx < across; ++tx) {
            const std::uint64_t x0 = tx * tileW;
            const std::uint64_t n = std::min<std::uint64_t>(tileW, w - x0);
            std::uint16_t* dst = l.Separate ? planeSamples(p) + x0 : samples.data() + x0 * sppPlane;
            UnpackSamples(tileAt(p, tx) + static_cast<std::size_t>(r) * tileRowBytes, bits,
                          static_cast<std::int64_t>(n * sppPlane), dst);
          }
        if (!emitRow()) return false;
      }
    }
  } else if (l.Separate) {
    std::uint32_t rowsPerStrip = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, h);
    const tmsize_t scan = TIFFScanlineSize(tif);
    if (scan <= 0) return false;
    const std::uint64_t stripBytes = static_cast<std::uint64_t>(scan) * rowsPerStrip;
    if (!MemoryAllowed(stripBytes * planes)) return false;
    std::vector<std::uint8_t> store(static_cast<std::size_t>(stripBytes * planes));
    for (std::uint32_t y0 = 0; y0 < h; y0 += rowsPerStrip) {
      const std::uint32_t rows = std::min(rowsPerStrip, h - y0);
      for (int p = 0; p < planes; ++p) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(p)),
                                                  store.data() + p * stripBytes, static_cast<tmsize_t>(stripBytes));
        if (got < static_cast<tmsize_t>(static_cast<std::uint64_t>(scan) * rows)) return false;
      }
      for (std::uint32_t r = 0; r < rows; ++r) {
        for (int p = 0; p < planes; ++p)
          UnpackSamples(store.data() + p * stripBytes + static_cast<std::size_t>(r) * scan, bits, w, planeSamples(p));
        if (!emitRow()) return false;
      }
    }
  } else {
    const tmsize_t scan = TIFFScanlineSize(tif);
    if (scan <= 0 || static_cast<std::uint64_t>(scan) * 8 < static_cast<std::uint64_t>(w) * spp * bits) return false;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(scan));
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
      UnpackSamples(line.data(), bits, static_cast<std::int64_t>(w) * spp, samples.data());
      if (!emitRow()) return false;
    }
  }
  return job.Pipe.Finish();
}

bool DecodeTiff(TDecodeJob& job) {
  std::unique_ptr<TIFFOpenOptions, TTiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffQuiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(std::min<std::uint64_t>(PhysicalMemoryBytes() / 2,
                                                                                    INT64_MAX)));
  // "m": read, do not map: a file that shrinks while it is mapped would kill the process.
  std::unique_ptr<TIFF, TTiffCloser> tif(TIFFOpenExt(job.Path.c_str(), "rm", options.get()));
  if (!tif) return false;
  return DecodeTiffHandle(job, tif.get());
}

enum class TRasterFormat { Unknown, Jpeg, Png, Tiff };

TRasterFormat SniffFormat(std::FILE* file) {
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return TRasterFormat::Jpeg;
  if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return TRasterFormat::Png;
  if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    return TRasterFormat::Tiff;
  return TRasterFormat::Unknown;
}

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

ILinearImage LoadRasterLinearPolled(const std::string& path, int maxSide, TRasterInfo& info,
                                    const TRasterCancel& cancelled) {
  info = TRasterInfo();
  try {
    // Only regular files: a named pipe would wait for a writer.
    if (!FileExists(path)) return nullptr;
    std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return nullptr;
    auto job = std::make_unique<TDecodeJob>();
    job->Path = path;
    job->MaxSide = maxSide;
    job->Cancel = &cancelled;
    bool ok = false;
    switch (SniffFormat(file.get())) {
      case TRasterFormat::Jpeg: ok = DecodeJpeg(*job, file.get()); break;
      case TRasterFormat::Png: ok = DecodePng(*job, file.get()); break;
      case TRasterFormat::Tiff:
        file.reset();
        ok = DecodeTiff(*job);
        break;
      default: break;
    }
    if (!ok || PollCancel(&cancelled)) return nullptr;
    std::shared_ptr<TLinearImage> image = job->Pipe.Image();
    if (!image) return nullptr;
    TRasterInfo result;
    result.Width = image->NativeWidth();
    result.Height = image->NativeHeight();
    result.Profile = job->ProfileName;
    info = std::move(result);
    return image;
  } catch (...) {
    info = TRasterInfo();
    return nullptr;
  }
}

ILinearImage LoadRasterLinearFile(const std::string& path, int maxSide, TRasterInfo& info,
                                  const IRawCancelToken& token) {
  if (!token) return LoadRasterLinearPolled(path, maxSide, info, {});
  const TRawCancelToken* t = token.get();
  return LoadRasterLinearPolled(path, maxSide, info, [t] { return t->GetCancelled(); });
}

ILinearImage LoadRasterLinear(const std::string& key, int maxSide, TRasterInfo& info,
                              const IRawCancelToken& token) {
  return LoadRasterLinearFile(KeyPath(key), maxSide, info, token);
}

TWhiteBalanceInfo WhiteBalanceInfoFor(std::string_view key, bool hasMetadata, const TRawMetadata& metadata) {
  if (IsRasterFile(key)) return RelativeWhiteBalance();
  if (hasMetadata && metadata.HasWhiteBalance)
    return CameraWhiteBalance(metadata.CamMul, metadata.PreMul,
                              std::span<const float>(&metadata.RgbCam[0][0], 9));
  return NeutralWhiteBalance();
}

namespace {

// Parts of a text split at any of the separators, empty parts dropped.
std::vector<std::string> SplitAny(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char ch : text) {
    if (separators.find(ch) != std::string_view::npos) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += ch;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The first part as a number; nothing when there is none or it is not a number.
std::optional<double> FirstNumber(std::string_view text, std::string_view separators) {
  const std::vector<std::string> parts = SplitAny(text, separators);
  if (parts.empty()) return std::nullopt;
  return ParseDouble(parts.front());
}

void SetSingle(float& field, std::optional<double> value) {
  if (value && std::isfinite(*value)) field = static_cast<float>(*value);
}

int DatePart(const std::string& text, std::size_t at, std::size_t length, int otherwise) {
  const std::optional<std::int64_t> v = ParseDecimalInt(std::string_view(text).substr(at, length));
  return v ? static_cast<int>(*v) : otherwise;
}

bool ValidDateTime(int year, int month, int day, int hour, int minute, int second) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

}  // namespace

void SummariseExifRows(const std::vector<TMetaItem>& rows, TRawMetadata& m) {
  for (const TMetaItem& row : rows) {
    const std::string value = Trim(row.Value);
    if (value.empty()) continue;
    const std::string& name = row.Name;
    if (name == "Make") {
      m.Make = value;
    } else if (name == "Model") {
      m.Model = value;
    } else if (name == "Lens Model") {
      m.Lens = value;
    } else if (name == "Software") {
      m.Software = value;
    } else if (name == "ISO") {
      SetSingle(m.IsoSpeed, FirstNumber(value, " ,"));
    } else if (name == "F Number") {
      std::string v = value;
      for (std::size_t at = v.find("f/"); at != std::string::npos; at = v.find("f/")) v.erase(at, 2);
      SetSingle(m.Aperture, FirstNumber(v, " "));
    } else if (name == "Focal Length") {
      SetSingle(m.FocalLength, FirstNumber(value, " m"));
    } else if (name == "Exposure Time") {
      const std::vector<std::string> parts = SplitAny(value, " ");
      if (parts.empty()) continue;
      const std::string& part = parts.front();
      const std::size_t slash = part.find('/');
      if (slash != std::string::npos) {
        const std::optional<double> den = ParseDouble(std::string_view(part).substr(slash + 1));
        if (den && *den > 0) SetSingle(m.Shutter, 1.0 / *den);
      } else {
        SetSingle(m.Shutter, ParseDouble(part));
      }
    } else if (name == "Date/Time Original") {
      if (value.size() < 19) continue;
      const int year = DatePart(value, 0, 4, 2000);
      const int month = DatePart(value, 5, 2, 1);
      const int day = DatePart(value, 8, 2, 1);
      const int hour = DatePart(value, 11, 2, 0);
      const int minute = DatePart(value, 14, 2, 0);
      const int second = DatePart(value, 17, 2, 0);
      // A moment that does not exist ends the reading; what was read before it stays.
      if (!ValidDateTime(year, month, day, hour, minute, second)) return;
      m.Taken = RawDateTime(year, month, day, hour, minute, second);
    }
  }
}

TRawMetadata RasterMetadataSummary(const std::string& key, const TRasterInfo& info) {
  TRawMetadata m;
  m.Width = info.Width;
  m.Height = info.Height;
  m.Colors = 3;
  m.DecoderName = info.Profile;
  try {
    const TPhotoMetadata metadata = ReadPhotoMetadata(key);
    if (const TMetaSection* exif = metadata.Find(mkExif)) SummariseExifRows(exif->Items(), m);
  } catch (...) {
    // What was read stays.
  }
  return m;
}

}  // namespace orvid
