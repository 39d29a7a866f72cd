#include "export/UExportPeak.h"

#include <algorithm>
#include <vector>

#include "develop/UDetailFilter.h"
#include "develop/ULinearImage.h"
#include "develop/UPixelBufferPool.h"
#include "export/UByteSink.h"
#include "export/UExportRender.h"
#include "export/UGifWriter.h"
#include "export/UJpegWriter.h"
#include "export/UPngWriter.h"
#include "export/UTiffWriter.h"

namespace orvid {

namespace {

// What every step of a photo's export holds besides its pictures: the lens database read beside the
// develop, the libraries' own buffers, the threads' stacks (measured: 15 to 25 MiB).
constexpr std::uint64_t kExportStepSlackBytes = std::uint64_t{16} << 20;

}  // namespace

std::uint64_t TExportPeak::Peak(bool keeping) const {
  if (keeping) return std::max({Develop, Rows, Detail, Encode});
  return std::max({Develop, Rows, Detail - KeptAfterRows, Encode - Kept});
}

std::uint64_t TExportPeak::AfterDevelop(bool keeping, bool slackHeld) const {
  const std::uint64_t after =
      keeping ? std::max({Rows, Detail, Encode}) : std::max({Rows, Detail - KeptAfterRows, Encode - Kept});
  const std::uint64_t held = Linear + (slackHeld ? Slack : 0);
  return after > held ? after - held : 0;
}

TEncoderBytes ExportEncoderBytes(const TExportSettings& S, int width, int height) {
  const int bits = ExportBitDepth(S);
  TEncoderBytes e;
  switch (S.Format) {
    case efJpeg:
      e = JpegEncoderBytes(width, height, S.Quality, S.Chroma, JpegOptions(S.JpegOptimize, S.JpegProgressive));
      break;
    case efPng: e = PngEncoderBytes(width, height, bits, S.PngLevel); break;
    case efTiff: e = TiffEncoderBytes(width, height, bits, S.TiffCompression); break;
    case efGif: e = GifEncoderBytes(width, height); break;
    default: {
      // Libraries and encoder programs: a picture of their own (four bytes a pixel) and the file.
      const std::uint64_t pixels =
          static_cast<std::uint64_t>(std::max(1, width)) * static_cast<std::uint64_t>(std::max(1, height));
      e.File = ExportBitmapBytes(width, height, bits);
      e.Held = 4 * pixels + e.File;
      break;
    }
  }
  // The size-limit search holds the best file so far beside the one being made; else the file's
  // sink gathers a block.
  e.Held += SizeLimitApplies(S) ? 2 * e.File : TFileSink::BlockBytes;
  return e;
}

TExportPeak ExportStepPeak(int sourceWidth, int sourceHeight, std::uint64_t developBytes, const IEditState& state,
                           const TExportSettings& S, int photosInRun) {
  TExportPeak p;
  const int SW = std::max(1, sourceWidth), SH = std::max(1, sourceHeight);
  const IEditState edit = state ? state : EmptyEditState();
  p.Linear = TLinearImage::BufferBytes(SW, SH);
  p.Slack = kExportStepSlackBytes;
  p.Develop = std::max<std::uint64_t>(developBytes, p.Linear) + p.Slack;
  // The largest file of the photo: the others are made from the same linear picture, which stays
  // until the last file's rows are done.
  const std::vector<double> scales = ValidScales(S);
  TExportSettings scaled = S;
  scaled.ScaleFactor = scales.empty() ? 1.0 : *std::max_element(scales.begin(), scales.end());
  int W = 1, H = 1;
  double zoom = 1;
  ExportSizeFor(SW, SH, edit, scaled, W, H, zoom);
  // A plain JPEG makes no output picture: its rows go straight into the encoder, whose buffers then
  // grow beside the linear picture, as do the bands of the edit's detail filters.
  const bool inStrips = ExportRendersInStrips(edit, S);
  const std::uint64_t picture = inStrips ? 0 : ExportBitmapBytes(W, H, ExportBitDepth(S));
  const std::uint64_t encoder = ExportEncoderBytes(S, W, H).Held;
  // The develop is of full size: its nominal scale is 1.
  const std::uint64_t halvings = TLinearPyramid::HalvingBytes(SW, SH, 1.0, zoom);
  // The render filters twice, with the same strip limits: the edit's detail filters at the zoom,
  // then the output sharpening at the picture's own size.
  const TStripLimits limits = ExportStripLimits(photosInRun);
  std::uint64_t strips = 0;
  if (inStrips) {
    // The edit's detail filters work on bands of the rows as the encoder takes them.
    const TBandPlan bands = PlanExportBands(W, H, ReadDetailSettings(edit), zoom, limits);
    strips = bands.Bytes;
    p.BandBlockBytes = bands.BlockBytes;
    p.BandBlocks = bands.Blocks;
  } else {
    for (const auto& [detail, z] :
         {std::pair{ReadDetailSettings(edit), zoom}, std::pair{OutputSharpenSettings(S), 1.0}})
      if (!DetailIsIdentity(detail)) strips = std::max(strips, PlanDetailStrips(W, H, detail, z, limits).Bytes);
  }
  const bool several = scales.size() > 1;
  const std::uint64_t held = (several ? p.Linear : 0) + p.Slack;
  // The pool keeps the blocks given back while they fit its budget: the linear picture from the
  // rows on (unless the next file takes it), the strips' after the filters.
  const std::uint64_t budget = PixelBufferPool().MaxBytes();
  p.KeptAfterRows = !several && p.Linear <= budget ? p.Linear : 0;
  p.Kept = p.KeptAfterRows + (p.KeptAfterRows + strips <= budget ? strips : 0);
  p.Rows = p.Slack + p.Linear + halvings + (inStrips ? encoder + strips : picture);
  // Bands are filtered while the rows are rendered: their step is the rows'.
  p.Detail = inStrips ? p.Rows : held + p.KeptAfterRows + picture + strips;
  p.Encode = held + p.Kept + picture + encoder;
  return p;
}

}  // namespace orvid
