#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tbb/task_group.h>

#include "decode/URasterSource.h"
#include "decode/UTiffWalker.h"
#include "develop/UDisplayTransform.h"
#include "develop/UIccProfile.h"
#include "develop/ULinearImage.h"

namespace orvid {

// What every raster decode shares, whatever the codec: the cancel poll with its work budget,
// the row pipeline (codec rows -> area-average scaler -> bands converted on the pool, turned by
// the orientation, straight into the linear image) and the job that carries one decode.

inline constexpr const char* kRasterLogSource = "Raster";

// Source rows between two polls of the cancel flag inside the scaler and the codecs' row loops.
inline constexpr int kRasterPollRows = 64;

// ---- facts of the header ----

// The orientation and colour space (as ReadExifFacts) of the TIFF structure in
// [base, base + limit) of a stream (a TIFF file).
void ReadExifFactsAt(TMetaStream& stream, std::uint64_t base, std::uint64_t limit, int& orientation,
                     int& colorSpace);

// The machine's memory: the most the decoders' own libraries may take (a buffer the process cannot
// have now is refused up front, RoomFor: Linux hands out address space it may not be able to back,
// and then kills the process when the pages are touched).
std::uint64_t PhysicalMemoryBytes();

// The decode's cancel poll: the caller's flag and, when a work limit is set, the bytes of decoded
// samples and codec data handled so far. Past the limit every poll says stop, so a decode ends
// after the same amount of work on every run.
class TRasterProgress {
 public:
  TRasterProgress() = default;
  TRasterProgress(const TRasterCancel* cancel, std::uint64_t workLimit) : cancel_(cancel), limit_(workLimit) {}
  void Add(std::uint64_t bytes) noexcept { done_ = bytes > UINT64_MAX - done_ ? UINT64_MAX : done_ + bytes; }
  // True when the decode must stop; a throwing flag counts as a cancel.
  bool Poll() const noexcept;

 private:
  const TRasterCancel* cancel_ = nullptr;
  std::uint64_t limit_ = 0;
  std::uint64_t done_ = 0;
};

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

// What a pipeline of a frame holds: the sizes Init takes, and their bytes.
struct TPipelineSizes {
  int Width = 0, Height = 0;  // scaled, unturned
  bool Scaling = false;
  int BandBits = 8;
  int BandRows = 1;
  std::uint64_t ImageBytes = 0;    // the linear picture
  std::uint64_t BandBytes = 0;     // each of the two bands
  std::uint64_t ScalerBytes = 0;   // the scaler's row, weights and sums
  std::uint64_t Bytes() const { return ImageBytes + 2 * BandBytes + ScalerBytes; }
};

class TRowPipeline {
 public:
  TRowPipeline() = default;
  TRowPipeline(const TRowPipeline&) = delete;
  TRowPipeline& operator=(const TRowPipeline&) = delete;
  ~TRowPipeline();

  // `frameW` x `frameH`: the file's frame; `srcW` x `srcH`: the rows the codec hands over (smaller
  // when the codec scaled while decoding); `srcBits`: 8 or 16 bits per sample, 3 samples a pixel.
  // False for source rows smaller than the result.
  static bool SizesFor(int frameW, int frameH, int srcW, int srcH, int maxSide, int srcBits, TPipelineSizes& sizes);
  // Takes the buffers of SizesFor (whose room the job asked for).
  bool Init(int frameW, int frameH, int srcW, int srcH, int orientation, int maxSide, int srcBits,
            const TIccDisplayProfile* profile, TRasterProgress* progress);

  // Where the codec writes its next row.
  std::uint8_t* Row();
  // The row at Row() is complete. False: the decode is cancelled or has more rows than promised.
  bool Commit();
  // Every row committed: the rest of the band is converted.
  bool Finish();

  std::shared_ptr<TLinearImage> Image() const { return image_; }

 private:
  std::size_t RowBytes() const { return static_cast<std::size_t>(w_) * 3 * (bandBits_ / 8); }
  void Destination(int y, std::int64_t& base, std::int64_t& step) const;
  void ConvertBand(const std::uint8_t* band, int first, int count) const;
  bool Flush();
  void WaitConversion();
  void InitScaler();
  template <class TSample>
  void HorizontalPass(const TSample* src, double widen);
  void ScaleRow(int j);
  void EmitRow(std::vector<double>& acc);

  TRasterProgress* progress_ = nullptr;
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

// One decode: what the caller asked for, what the header said, and the pipeline.
struct TDecodeJob {
  std::string Path;
  int MaxSide = 0;
  TRasterProgress Progress;
  // The caller's ask for the room of a picture of the frame's size (TRasterRoomAsk); none: the
  // decode's own bytes.
  const TRasterRoomAsk* Ask = nullptr;
  int FrameW = 0, FrameH = 0;
  int Orientation = 1;
  bool HasProfile = false;
  TIccDisplayProfile Profile;
  std::string ProfileName = "sRGB";
  TRowPipeline Pipe;
  std::vector<std::uint8_t> Whole;  // decoded rows when the codec needs the whole picture
  std::vector<std::uint8_t*> WholeRows;
  // A buffer of the decode was refused for want of memory (Room).
  bool TooLarge = false;

  // Whether `bytes` more can be had now (RoomFor); a refusal marks the picture TooLarge.
  bool Room(std::uint64_t bytes);
  bool Refused() const { return TooLarge; }
  // Facts of the header: size, orientation and colour. False refuses the file.
  bool Plan(std::uint32_t w, std::uint32_t h, int orientation, std::span<const std::uint8_t> icc, int exifSpace);
  // Before the first row: asks for the room of the whole decode (the pipeline's buffers and
  // `codecBytes`, what the codec takes besides for its own buffers from here on), or for what the
  // caller's Ask says a picture of the frame's size takes, and then starts the pipeline. False
  // when refused (TooLarge when for want of memory).
  bool Start(int srcW, int srcH, int bits, std::uint64_t codecBytes = 0);
};

// Entry points for the codec frames that hold a setjmp: they never throw.
bool JobPlan(TDecodeJob* job, std::uint32_t w, std::uint32_t h, int orientation, const std::uint8_t* icc,
             std::size_t iccLen, int exifSpace) noexcept;
bool JobStart(TDecodeJob* job, int srcW, int srcH, int bits, std::uint64_t codecBytes) noexcept;
std::uint8_t* JobRow(TDecodeJob* job) noexcept;
bool JobCommit(TDecodeJob* job) noexcept;
bool JobFinish(TDecodeJob* job) noexcept;
// The orientation and colour space of EXIF data in a codec's buffer.
void JobExif(const std::uint8_t* data, std::size_t size, int* orientation, int* colorSpace) noexcept;
// Space for the whole decoded picture (codecs that cannot hand over rows one by one).
std::uint8_t** JobWhole(TDecodeJob* job, std::size_t rowBytes, int rows) noexcept;

}  // namespace orvid
