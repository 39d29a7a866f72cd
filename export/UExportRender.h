#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/UEditState.h"
#include "core/UErrors.h"
#include "develop/UDetailFilter.h"
#include "develop/ULinearImage.h"
#include "develop/UWhiteBalance.h"
#include "export/UExportImage.h"
#include "export/UExportSettings.h"
#include "export/UWatermark.h"

namespace orvid {

// The fraction of one photo's export done (0 to 1); false asks the export to stop. Called from
// pool threads, so it must be safe to call from any thread.
using TExportProgress = std::function<bool(double fraction)>;

// The export stopped because a progress callback asked it to.
class EExportCancelled : public EOrvidError {
 public:
  EExportCancelled() : EOrvidError("cancelled") {}
};

// When the detail filters work on the whole picture and when in horizontal strips, whose float
// planes (about 36 bytes a pixel) then stay near BudgetBytes.
struct TStripLimits {
  std::int64_t WholePixels = 0;  // pictures of at most this many pixels are filtered in one piece
  std::int64_t BudgetBytes = 0;
  // When above 0, a strip keeps at most this many times its margin in rows (but at least
  // MinStripRows): small strips reuse the same few cached pages, while the margins filtered
  // twice stay a small share of the work.
  std::int32_t RowsPerMargin = 0;
};
inline constexpr int MinStripRows = 128;
// What exports use: for one photo, and for a photo of a run of `photosInRun`.
TStripLimits ExportStripLimits(int photosInRun = 1);

// Where the time of renders went, in seconds; each render adds to it.
struct TRenderTimes {
  double Rows = 0;       // the image through geometry, look and output colour
  double Detail = 0;     // the edit's detail filters and the output sharpening
  double Watermark = 0;
};

// The finished picture of one export file: the image through the edit's geometry, lens and spot
// corrections and look, at the export size, in the output space and depth, then the edit's detail
// filters, the output sharpening and the watermark. `image` is released (the reference is cleared)
// once the rows are rendered. A null state is the empty edit; a null rasterizer skips a text
// watermark; a null progress is never asked. Raises EOrvidError("Export: the photo has no size")
// for an image without size and EExportCancelled after the progress said stop. Rows run on the
// pool; the bytes are the same for any number of threads.
TExportBitmap RenderExport(ILinearImage& image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
                           const TExportSettings& settings, const TTextRasterizer& rasterizer,
                           const TExportProgress& progress, const std::string& photoKey,
                           const TStripLimits& limits = ExportStripLimits(), TRenderTimes* times = nullptr);

// What one photo's export holds at once at each of its steps, in bytes beyond what the process held
// before it, for a photo whose develop is `sourceWidth` x `sourceHeight`: asked for before those
// steps take it, so that a photo the process has no room for is refused with its size rather than
// the process being stopped by the system halfway.
struct TExportPeak {
  std::uint64_t Develop = 0;  // the develop: what it holds to make the linear picture, with it
  std::uint64_t Rows = 0;     // the linear picture, the halvings sampled and the output picture
  std::uint64_t Detail = 0;   // the output picture and the detail filters' strips
  std::uint64_t Encode = 0;   // the output picture and the encoder's buffers
  std::uint64_t Linear = 0;   // the linear picture, which the steps after the develop begin with
  // What the pixel-buffer pool keeps of the step's blocks once they are given back (the linear
  // picture after the rows, the strips after the filters) for the next photo of the size; Detail
  // and Encode count it.
  std::uint64_t Kept = 0;
  std::uint64_t KeptAfterRows = 0;  // of Kept, what the pool holds from the rows on
  // What every step holds besides its buffers (the lens database, the libraries' own), counted in
  // each of them.
  std::uint64_t Slack = 0;
  // The most of the steps; `keeping` false: where the pool keeps none of their blocks.
  std::uint64_t Peak(bool keeping = true) const;
  // What the steps after the develop take beyond what it leaves them: the linear picture, and with
  // `slackHeld` what every step holds besides (a RAW file's develop reads the lens database beside
  // it; an image file's decode leaves that to the render). `keeping` false: where the pool keeps
  // none of their blocks (TPixelBufferPool::TLean).
  std::uint64_t AfterDevelop(bool keeping = true, bool slackHeld = true) const;
};
// `developBytes`: what the develop holds at its peak (TRawFile::DevelopRoomBytes, or an image file's
// decode with its linear picture; at least the linear picture is counted). For a photo of a run of `photosInRun`, as ExportStripLimits.
TExportPeak ExportStepPeak(int sourceWidth, int sourceHeight, std::uint64_t developBytes, const IEditState& state,
                           const TExportSettings& settings, int photosInRun = 1);
// The encoder's own buffers for a picture of width x height in the settings' format and depth.
std::uint64_t ExportEncoderBytes(const TExportSettings& settings, int width, int height);

// The size of the export of a source of sourceWidth x sourceHeight: after the edit's crop and
// rotation (no lens correction), then the settings' resize; each side at least 1.
void ExportSizeFor(int sourceWidth, int sourceHeight, const IEditState& state, const TExportSettings& settings,
                   int& outWidth, int& outHeight, double& outScale);

// The detail filters on an export picture at `zoom` (picture pixels per photo pixel), in strips
// when the picture is larger than the limits allow; the bytes equal one pass over the whole.
// Raises EExportCancelled when the progress says stop (asked at 0.85 and after each strip).
void ApplyDetailInStrips(TExportBitmap& bitmap, const TDetailSettings& settings, double zoom,
                         const TExportProgress& progress, const TStripLimits& limits = ExportStripLimits());

// How the strips of a picture run: whole, or `Rows` kept rows a strip with `Margin` rows of
// context above and below.
struct TStripPlan {
  bool Whole = true;
  int Margin = 0;
  int Rows = 0;
};
TStripPlan PlanDetailStrips(int width, int height, const TDetailSettings& settings, double zoom,
                            const TStripLimits& limits);

// The output sharpening of a kind and strength, in the units of the detail settings.
void OutputSharpening(TOutputSharpen kind, TSharpenAmount amount, double& outAmount, double& outRadius,
                      double& outMasking);

// Rows [first, first + count) of the picture as BGRA bytes (alpha 255) into `buffer`, 16-bit
// values rounded to the nearest byte.
void RowsToBgra(const TExportBitmap& bitmap, int first, int count, std::uint8_t* buffer);
// And back: an 8-bit picture takes the bytes; a 16-bit value whose byte did not change stays,
// any other moves by whole byte steps and keeps its fraction.
void BgraToRows(TExportBitmap& bitmap, int first, int count, const std::uint8_t* buffer);
// The 16-bit value that `old` becomes when its byte changes to `byte`.
std::uint16_t MoveWordToByte(std::uint16_t old, std::uint8_t byte);

// The dither of 8-bit exports: the byte of a 16-bit output value at column x, row y, channel c.
std::uint8_t DitherByte(std::uint16_t value, std::int64_t x, std::int64_t y, int channel);
// The noise it adds there (0 <= n < 1).
float DitherNoise(std::int64_t x, std::int64_t y, int channel);

// The gamut warning colour in 16 bits (8-bit files get 255, 0, 200).
inline constexpr std::uint16_t GamutWarnColor[3] = {65535, 0, 51400};

// A small sRGB rendering of the export whose pixels outside the settings' output space show the
// warning colour, and their share in percent.
TExportBitmap GamutPreview(ILinearImage image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
                           const TExportSettings& settings, int longSide, const std::string& photoKey,
                           double& outPercent);

}  // namespace orvid
