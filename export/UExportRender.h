#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// When the detail filters work on the whole picture and when in horizontal strips, whose bytes
// (DetailStripBytes) then stay within BudgetBytes.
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

// The pixels of a picture of width x height at its full size that a render of these settings
// reads, where that is less than all of them (a crop, a turn); nullopt for all. A picture filled
// only there (TLinearImage::Filled) renders as the whole one would, and only for a render that
// reads no more: another raises EOrvidError.
std::optional<TPixelBox> ExportReadBox(int width, int height, const IEditState& state,
                                       const TExportSettings& settings, const std::string& photoKey);

// Whether the file of these settings for this edit is made by TExportRows straight into the
// encoder: a JPEG with no size limit, gamut warning, watermark or output sharpening, none of which
// works on bands of rows. The edit's detail filters do (TExportRows::MakeBand).
bool ExportRendersInStrips(const IEditState& state, const TExportSettings& settings);

// How the edit's detail filters run on the rows that go straight into the encoder: bands of `Rows`
// rows (a multiple of 16 and of the filters' alignment, the rows of a strip as PlanDetailStrips
// plans them; at least the picture's height when it plans the picture whole), each rendered with
// `Margin` rows above and below. Bytes: what they hold at once, the band with its margins, the rows
// carried to the next band, the filters' planes. The band with its margins and each of the planes
// are `Blocks` blocks of the pixel-buffer pool of `BlockBytes` each. All 0 without a filter.
struct TBandPlan {
  int Rows = 0;
  int Margin = 0;
  int Align = 1;
  std::uint64_t Bytes = 0;
  std::uint64_t BlockBytes = 0;
  int Blocks = 0;
};
TBandPlan PlanExportBands(int width, int height, const TDetailSettings& settings, double zoom,
                          const TStripLimits& limits);

// The rows of RenderExport's picture without the whole picture: the encoder asks for a few rows at
// a time on its pool tasks, each row once. Only for what ExportRendersInStrips allows (the rows are
// RenderExport's bytes before its watermark). Without a detail filter in the edit the rows come in
// any order; with one, a band at a time (MakeBand), so that neither the whole picture nor the
// filters' whole input is made. The source image is let go of once every row is rendered.
class TExportRows {
 public:
  // Takes the caller's reference to `image` (cleared here); raises as RenderExport does, and
  // EPictureTooLarge when there is no room for the bands.
  TExportRows(ILinearImage& image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
              const TExportSettings& settings, const TExportProgress& progress, const std::string& photoKey,
              const TStripLimits& limits = ExportStripLimits());
  ~TExportRows();
  TExportRows(const TExportRows&) = delete;
  TExportRows& operator=(const TExportRows&) = delete;

  int Width() const;
  int Height() const;
  // The rows a band takes (TBandPlan::Rows); 0: no bands, Render takes rows in any order.
  int BandRows() const;
  // Renders and filters rows [first, first + count): bands follow each other from row 0 down, each
  // starting at a multiple of the filters' alignment, of any height (the plan's is the one whose
  // bytes it counts). Renders on the pool; raises as Render does, and EOrvidError for a band out of
  // turn.
  void MakeBand(int first, int count);
  // Rows [first, first + count) as 8-bit RGB into `out` (with bands, rows of the band last made).
  // Raises EExportCancelled once the progress said stop (asked every 64 rows, and at 0.9 when the
  // last row is done).
  void Render(int first, int count, std::uint8_t* out);
  // Seconds from construction until the last row was rendered (with bands: the set-up's and the
  // bands' rendering), and the filters' (0 without bands); 0 before the last row.
  double RowsSeconds() const;
  double DetailSeconds() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// The size of the export of a source of sourceWidth x sourceHeight: after the edit's crop and
// rotation (no lens correction), then the settings' resize (as NormalizeExportSettings gives
// them); each side at least 1.
void ExportSizeFor(int sourceWidth, int sourceHeight, const IEditState& state, const TExportSettings& settings,
                   int& outWidth, int& outHeight, double& outScale);

// The detail filters on an export picture at `zoom` (picture pixels per photo pixel), in strips
// when the picture is larger than the limits allow; the bytes equal one pass over the whole.
// Raises EExportCancelled when the progress says stop (asked at 0.85 and after each strip).
void ApplyDetailInStrips(TExportBitmap& bitmap, const TDetailSettings& settings, double zoom,
                         const TExportProgress& progress, const TStripLimits& limits = ExportStripLimits());

// What the detail filters of a picture `width` wide hold beside it, in bytes, while they work on a
// strip of `rows` rows: its BGRA rows, the filters' own (DetailWorkBytes), and the `carryRows` rows
// kept aside for the next strip.
std::uint64_t DetailStripBytes(int width, int rows, int carryRows, const TDetailSettings& settings, double zoom);

// How the strips of a picture run: whole, or `Rows` kept rows a strip with `Margin` rows of
// context above and below (Margin rows carried from one strip to the next), the strips' bytes
// (DetailStripBytes of the tallest) within the limits' budget.
struct TStripPlan {
  bool Whole = true;
  int Margin = 0;
  int Rows = 0;
  int Tallest = 0;         // rows of the tallest strip: the picture's height when whole
  std::uint64_t Bytes = 0;  // what the filters hold at once beside the picture
};
TStripPlan PlanDetailStrips(int width, int height, const TDetailSettings& settings, double zoom,
                            const TStripLimits& limits);

// The output sharpening of a kind and strength, in the units of the detail settings.
void OutputSharpening(TOutputSharpen kind, TSharpenAmount amount, double& outAmount, double& outRadius,
                      double& outMasking);
// The settings' output sharpening as detail settings: the identity without any.
TDetailSettings OutputSharpenSettings(const TExportSettings& settings);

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
