/*
 * Builds a linear working-space picture from the encoded RGB rows of a codec, scaled down by area
 * averaging and turned by the Exif orientation. A decode is planned (size, orientation, profile),
 * started (memory, buffers, tables), fed by alternating Row and Commit, and then finished. Rows
 * gather in one of two bands; a full band is converted on the pool while the other one fills, so
 * one conversion runs at a time. The Job functions wrap these steps and turn exceptions into
 * failure results, so a codec frame that holds a setjmp can call them.
 */
#include "decode/URasterPipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/ULog.h"
#include "core/UParallel.h"
#include "decode/UMetadata.h"
#include "develop/UMemoryRoom.h"

namespace orvid {

namespace {

// Rows per band of conversion: about this many pixels, at least one row.
constexpr std::int64_t kBandPixels = 1 << 19;

// ---- colour ----

std::uint16_t TableWord(double linear) {
  // Written as a negated comparison so that NaN gives 0 as well; it would pass a plain "<= 0" test
  // and reach the cast.
  if (!(linear > 0.0)) return 0;
  if (linear >= 1.0) return 65535;
  return static_cast<std::uint16_t>(std::nearbyint(65535.0 * linear));
}

// The three channel tables lie one after another in a single vector: red at 0, green at entries,
// blue at 2 * entries.
void FillTables(TConvertTables& t, int entries, const TIccDisplayProfile* profile) {
  t.Entries = entries;
  t.Table.resize(static_cast<std::size_t>(3) * entries);
  // Spreads the 8-bit codes over the 16-bit range: 255 * 257 = 65535, so both table sizes evaluate
  // the curve over the same 0 to 1.
  const int step = entries == 256 ? 257 : 1;
  for (int c = 0; c < 3; ++c) {
    std::uint16_t* out = t.Table.data() + static_cast<std::size_t>(c) * entries;
    // Without a profile all channels share the sRGB curve, so green and blue copy the red table.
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
  // Nine blocks of 256 products, block 3 * k + c holding the share of input channel c in output
  // channel k. They exist for 8-bit samples only; with 65536 entries they would take about 4.7 MB
  // per file.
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
  // Both statics are initialised on the first call, whichever size it asks for, and the language
  // guarantees a single initialisation even when decodes start at the same time.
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
    // The added 256 and 512 select the green and blue blocks, and 768 moves on to the next output
    // channel. For the pixel (10, 20, 30), output green sums the products at 778, 1044 and 1310.
    const int g = src[3 * i + 1] + 256;
    const int b = src[3 * i + 2] + 512;
    dst[0] = ToLinearWord(static_cast<float>(p[r] + p[g] + p[b]));
    dst[1] = ToLinearWord(static_cast<float>(p[768 + r] + p[768 + g] + p[768 + b]));
    dst[2] = ToLinearWord(static_cast<float>(p[1536 + r] + p[1536 + g] + p[1536 + b]));
    dst += step;
  }
}

}  // namespace

std::uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // An unknown memory size becomes the largest number, so a caller taking the minimum with a limit
  // of its own keeps that limit.
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// True means stop. The work limit is checked before the callback, and a limit of 0 means there is
// none.
bool TRasterProgress::Poll() const noexcept {
  if (limit_ > 0 && done_ > limit_) return true;
  if (cancel_ == nullptr || !*cancel_) return false;
  try {
    return (*cancel_)();
  } catch (...) {
    // The function is noexcept, so an exception escaping from the callback would end the program;
    // it counts as a cancel instead.
    return true;
  }
}

// ---- facts of the header ----

void ReadExifFactsAt(TMetaStream& stream, std::uint64_t base, std::uint64_t limit, int& orientation,
                     int& colorSpace) {
  // Zero stands for "not found". Both are set before the first read, so every early return leaves
  // them defined.
  orientation = 0;
  colorSpace = 0;
  TTiffWalker walker(stream, base, limit, {TTiffParser::kMaxEntries, TTiffParser::kMaxDepth, 0});
  std::uint16_t magic = 0;
  std::uint32_t first = 0;
  if (!walker.ReadHeader(magic, first) || (magic != 42 && magic != 20306 && magic != 85)) return;
  TTagValue value;
  std::vector<std::uint8_t> raw;
  // The first value of an entry held as integers.
  auto firstInt = [&](const TTiffEntry& e, std::int64_t& v) {
    return walker.ReadValue(e, TTiffParser::kMaxValueBytes, value, raw) && TryFirstInt(value, v);
  };
  std::vector<TTiffEntry> entries;
  if (!walker.ReadDirectory(first, 0, entries)) return;
  std::uint32_t exif = 0;
  for (const TTiffEntry& e : entries) {
    std::int64_t v = 0;
    if (e.Tag == TiffTag::ExifIfd) exif = e.Word;
    // The first value within 1 to 8 wins; an entry outside that range leaves 0, and a later one
    // can still supply the orientation.
    if (e.Tag == TiffTag::Orientation && orientation == 0 && firstInt(e, v) && v >= 1 && v <= 8)
      orientation = static_cast<int>(v);
  }
  // The Exif directory is read only after the loop has ended, because it refills the same entries
  // vector the loop was walking.
  if (exif == 0 || !walker.ReadDirectory(exif, 1, entries)) return;
  for (const TTiffEntry& e : entries) {
    std::int64_t v = 0;
    if (e.Tag == TiffTag::ColorSpace && colorSpace == 0 && firstInt(e, v) && (v == 1 || v == 2))
      colorSpace = static_cast<int>(v);
  }
}

// ---- the row pipeline: codec rows -> area-average scaler -> bands -> converted, turned ----

bool TRowPipeline::SizesFor(int frameW, int frameH, int srcW, int srcH, int maxSide, int srcBits,
                            TPipelineSizes& sizes) {
  // Works out the sizes without allocating. Start uses it to ask for memory and Init to allocate,
  // so both work from the same figures.
  sizes = TPipelineSizes();
  RasterScaledSize(frameW, frameH, maxSide, sizes.Width, sizes.Height);
  const int w = sizes.Width, h = sizes.Height;
  // The scaler only reduces. A source smaller than the target is refused, as are zero sizes, which
  // would otherwise reach the division by w below.
  if (srcW < w || srcH < h || srcW <= 0 || srcH <= 0 || w <= 0 || h <= 0) return false;
  sizes.Scaling = srcW != w || srcH != h;
  // The scaler writes 16-bit words whatever the source depth, so a scaled 8-bit picture goes
  // through 16-bit bands and the large tables.
  sizes.BandBits = sizes.Scaling ? 16 : srcBits;
  // A width of 2000 gives 524288 / 2000 = 262 rows, less if the picture is lower than that; very
  // wide pictures still get one row.
  sizes.BandRows = static_cast<int>(std::clamp<std::int64_t>(kBandPixels / w, 1, h));
  const auto uw = static_cast<std::uint64_t>(w);
  sizes.ImageBytes = TLinearImage::BufferBytes(w, h);
  // This is the size of one band; Init allocates two of them.
  sizes.BandBytes =
      static_cast<std::uint64_t>(sizes.BandRows) * uw * 3 * static_cast<std::uint64_t>(sizes.BandBits / 8);
  if (sizes.Scaling) {
    // The source row; per output column its first source column and count, three sums of a row
    // and two of its accumulated rows; a weight per overlap (at most srcW + w).
    const auto sw = static_cast<std::uint64_t>(srcW);
    sizes.ScalerBytes = sw * 3 * static_cast<std::uint64_t>(srcBits / 8) + uw * (2 * sizeof(int) + 9 * sizeof(double)) +
                        (sw + uw) * sizeof(double);
  }
  return true;
}

// frameW and frameH are the unturned size of the picture, srcW and srcH the size of the rows the
// codec delivers, which may already be reduced.
bool TRowPipeline::Init(int frameW, int frameH, int srcW, int srcH, int orientation, int maxSide, int srcBits,
                        const TIccDisplayProfile* profile, TRasterProgress* progress) {
  progress_ = progress;
  orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
  TPipelineSizes sizes;
  if (!SizesFor(frameW, frameH, srcW, srcH, maxSide, srcBits, sizes)) return false;
  w_ = sizes.Width;
  h_ = sizes.Height;
  srcW_ = srcW;
  srcH_ = srcH;
  srcBits_ = srcBits;
  scaling_ = sizes.Scaling;
  bandBits_ = sizes.BandBits;
  bandRows_ = sizes.BandRows;
  // Orientations 5 to 8 swap the sides: an unscaled 6000 x 4000 frame with orientation 6 gets an
  // image 4000 wide and 6000 high.
  const bool turned = orientation_ >= 5;
  outW_ = turned ? h_ : w_;
  const int outH = turned ? w_ : h_;
  const int nativeW = turned ? frameH : frameW;
  const int nativeH = turned ? frameW : frameH;

  image_ = TLinearImage::Create(outW_, outH, nativeW, nativeH);
  bands_[0].resize(static_cast<std::size_t>(sizes.BandBytes));
  bands_[1].resize(static_cast<std::size_t>(sizes.BandBytes));

  if (profile) {
    FillTables(ownTables_, bandBits_ == 8 ? 256 : 65536, profile);
    tables_ = &ownTables_;
  } else {
    // The depth of the band, not of the source, picks the table, since the conversion reads its
    // samples from the band.
    tables_ = &SrgbTables(bandBits_ == 8 ? 256 : 65536);
  }
  if (scaling_) InitScaler();
  return true;
}

// Where the codec writes its next row: the scaler's scratch row, or straight into the current
// band. Ask again after each Commit, because a flush switches bands.
std::uint8_t* TRowPipeline::Row() {
  if (scaling_) return scratch_.data();
  return bands_[cur_].data() + static_cast<std::size_t>(bandCount_) * RowBytes();
}

// False tells the codec to stop, either because more rows came than announced or because a poll
// asked for it.
bool TRowPipeline::Commit() {
  if (srcDone_ >= srcH_) return false;
  ++srcDone_;
  if (scaling_) {
    ScaleRow(srcDone_ - 1);
    // ScaleRow returns nothing, so a stop noticed while it flushed a band arrives through this
    // flag.
    if (stopped_) return false;
    progress_->Add(static_cast<std::uint64_t>(srcW_) * 3 * (srcBits_ / 8));
    // Strong reduction fills a band only after many source rows, so cancelling is also polled by
    // source row here and not just at each flush.
    return srcDone_ % kRasterPollRows != 0 || !progress_->Poll();
  }
  progress_->Add(RowBytes());
  ++bandCount_;
  if (bandCount_ == bandRows_) return Flush();
  return true;
}

// Succeeds only if every source row was committed. The last band is usually partly filled and
// needs its own flush, and the wait is needed because a flush merely starts the conversion.
// Comparing done_ with h_ confirms that all output rows were handed over.
bool TRowPipeline::Finish() {
  if (srcDone_ != srcH_) return false;
  if (bandCount_ > 0 && !Flush()) return false;
  WaitConversion();
  return done_ == h_;
}

TRowPipeline::~TRowPipeline() {
  try {
    // A running conversion uses the bands, the tables and the image of this object, so it must end
    // before they are destroyed, even after a failed decode.
    WaitConversion();
  } catch (...) {
    // The image is dropped with the failed decode.
  }
}

// Where row y of the scaled, unturned picture lands, and the step from one pixel to the next.
void TRowPipeline::Destination(int y, std::int64_t& base, std::int64_t& step) const {
  // base and step count pixels, not words. With w = 3, h = 2 and orientation 6 the output is 2
  // wide; row 0 gets base 1 and step 2, so its pixels land at 1, 3 and 5, the right column from
  // top to bottom.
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
void TRowPipeline::ConvertBand(const std::uint8_t* band, int first, int count) const {
  const std::size_t rowBytes = RowBytes();
  std::uint16_t* pixels = image_->Pixels();
  // Different rows land on different pixels in every orientation, so the workers write to the
  // image without locks.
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
bool TRowPipeline::Flush() {
  // The band about to be filled next may still be converting; without this wait the codec would
  // overwrite rows that the pool is reading.
  WaitConversion();
  // The task gets copies of these, since done_, bandCount_ and cur_ change below while it may
  // still be waiting to run.
  const int first = done_;
  const int count = bandCount_;
  const std::uint8_t* band = bands_[cur_].data();
  converting_ = true;
  group_.run([this, band, first, count] { ConvertBand(band, first, count); });
  done_ += count;
  bandCount_ = 0;
  cur_ ^= 1;
  return !progress_->Poll();
}

void TRowPipeline::WaitConversion() {
  if (!converting_) return;
  // Cleared before the wait, so that if the wait throws, the destructor does not wait for the same
  // conversion again.
  converting_ = false;
  group_.wait();
}

// Area averaging: output pixel x covers source [x srcW / w, (x + 1) srcW / w), each source
// pixel weighted by its overlap. Overlaps are exact in units of 1 / (w srcW).
void TRowPipeline::InitScaler() {
  // For srcW = 5 and w = 2, column 0 covers source pixels 0, 1 and 2 with overlaps 2, 2 and 1,
  // giving weights 0.4, 0.4 and 0.2; column 1 starts at pixel 2 with 0.2. The weights of a column
  // add up to 1.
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
    // The end is exclusive; without the - 1 a source pixel starting exactly at hi would join with
    // weight 0, and in the last column it would lie past the row.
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
void TRowPipeline::HorizontalPass(const TSample* src, double widen) {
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
    // The weights of all columns lie back to back, so the pointer moves on by the number this
    // column used.
    wt += hCount_[x];
    hRow_[3 * x] = r * widen;
    hRow_[3 * x + 1] = g * widen;
    hRow_[3 * x + 2] = b * widen;
  }
}

void TRowPipeline::ScaleRow(int j) {
  // The factor 257 brings 8-bit samples to the 16-bit range. The averaging works on encoded
  // values; they become linear later, in ConvertBand.
  if (srcBits_ == 8) HorizontalPass(scratch_.data(), 257.0);
  else HorizontalPass(reinterpret_cast<const std::uint16_t*>(scratch_.data()), 1.0);
  // The vertical counterpart of InitScaler, one source row at a time. With srcH = 5 and h = 2,
  // source row 2 spans 4 to 6 and the border lies at 5, so it gives weight 0.2 to output row 0,
  // completes it, and gives 0.2 to row 1.
  const std::int64_t sh = srcH_;
  const std::int64_t th = h_;
  const std::int64_t lo = j * th;
  const std::int64_t hi = (j + 1) * th;
  const std::int64_t y0 = lo / sh;
  const std::int64_t y1 = (hi - 1) / sh;
  for (std::int64_t y = y0; y <= y1; ++y) {
    const std::int64_t overlap = std::min(hi, (y + 1) * sh) - std::max(lo, y * sh);
    const double weight = static_cast<double>(overlap) / static_cast<double>(sh);
    // As h is at most srcH, a source row touches two output rows at most, and these are
    // neighbours, so the parity of y is enough to keep their sums apart.
    std::vector<double>& acc = acc_[y & 1];
    for (std::size_t k = 0; k < acc.size(); ++k) acc[k] += weight * hRow_[k];
    if (hi >= (y + 1) * sh) EmitRow(acc);
  }
}

void TRowPipeline::EmitRow(std::vector<double>& acc) {
  auto* out =
      reinterpret_cast<std::uint16_t*>(bands_[cur_].data() + static_cast<std::size_t>(bandCount_) * RowBytes());
  for (std::size_t k = 0; k < acc.size(); ++k) {
    const double v = acc[k];
    // Summed weights can drift slightly past the range, so the value is clamped before the cast.
    out[k] = v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<std::uint16_t>(std::nearbyint(v));
    // Leaves the sums at zero for output row y + 2, which uses the same buffer.
    acc[k] = 0;
  }
  ++bandCount_;
  if (bandCount_ == bandRows_ && !Flush()) stopped_ = true;
}

// ---- one decode ----

bool TDecodeJob::Plan(std::uint32_t w, std::uint32_t h, int orientation, std::span<const std::uint8_t> icc,
                      int exifSpace) {
  // Checked on the unsigned sizes, before they are narrowed to int below.
  if (!RasterSizeAllowed(w, h)) {
    LogWarn(kRasterLogSource,
            "Picture size " + std::to_string(w) + " x " + std::to_string(h) + " refused: " + Path);
    return false;
  }
  FrameW = static_cast<int>(w);
  FrameH = static_cast<int>(h);
  Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  // When this is false, Start passes no profile and the pipeline takes the shared sRGB tables.
  HasProfile = ReadColorContext(icc, exifSpace, Profile, ProfileName);
  return true;
}

bool TDecodeJob::Room(std::uint64_t bytes) {
  if (RoomFor(bytes)) return true;
  // Lets the owner of the job tell a lack of memory from other failures.
  TooLarge = true;
  return false;
}

bool TDecodeJob::Start(int srcW, int srcH, int bits, std::uint64_t codecBytes) {
  TPipelineSizes sizes;
  if (!TRowPipeline::SizesFor(FrameW, FrameH, srcW, srcH, MaxSide, bits, sizes)) return false;
  const std::uint64_t decode = sizes.Bytes() + codecBytes;
  std::uint64_t ask = decode;
  if (Ask != nullptr && *Ask) {
    const bool turned = Orientation >= 5;
    // The callback sees the size as turned, together with the decode's own need, and can raise the
    // amount asked for but not lower it.
    ask = std::max(ask, (*Ask)(turned ? FrameH : FrameW, turned ? FrameW : FrameH, decode));
  }
  if (!Room(ask)) {
    LogWarn(kRasterLogSource, "Not enough memory for a picture of " + std::to_string(sizes.Width) + " x " +
                                  std::to_string(sizes.Height) + ": " + Path);
    return false;
  }
  return Pipe.Init(FrameW, FrameH, srcW, srcH, Orientation, MaxSide, bits, HasProfile ? &Profile : nullptr,
                   &Progress);
}

bool JobPlan(TDecodeJob* job, std::uint32_t w, std::uint32_t h, int orientation, const std::uint8_t* icc,
             std::size_t iccLen, int exifSpace) noexcept {
  try {
    // A null profile pointer gives an empty span whatever length came with it.
    return job->Plan(w, h, orientation, std::span<const std::uint8_t>(icc, icc ? iccLen : 0), exifSpace);
  } catch (...) {
    return false;
  }
}

bool JobStart(TDecodeJob* job, int srcW, int srcH, int bits, std::uint64_t codecBytes) noexcept {
  try {
    return job->Start(srcW, srcH, bits, codecBytes);
  } catch (...) {
    return false;
  }
}

// Valid only after JobStart has succeeded, since the buffers behind the pointer are allocated
// there.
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

void JobExif(const std::uint8_t* data, std::size_t size, int* orientation, int* colorSpace) noexcept {
  *orientation = 0;
  *colorSpace = 0;
  if (data == nullptr || size == 0) return;
  ReadExifFacts(std::span<const std::uint8_t>(data, size), *orientation, *colorSpace);
}

// Gives a codec room for the whole picture at once, as a table of row pointers, or null when
// memory is short. The job owns both buffers, and another call may move them and invalidate
// earlier pointers.
std::uint8_t** JobWhole(TDecodeJob* job, std::size_t rowBytes, int rows) noexcept {
  try {
    const std::uint64_t bytes = static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(rows);
    if (!job->Room(bytes)) return nullptr;
    job->Whole.resize(static_cast<std::size_t>(bytes));
    job->WholeRows.resize(static_cast<std::size_t>(rows));
    // The pointers are set after the resize, which may have moved the buffer.
    for (int y = 0; y < rows; ++y) job->WholeRows[y] = job->Whole.data() + static_cast<std::size_t>(y) * rowBytes;
    return job->WholeRows.data();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace orvid
