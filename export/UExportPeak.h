#pragma once
#include <cstdint>

#include "core/UEditState.h"
#include "export/UExportImage.h"
#include "export/UExportSettings.h"

namespace orvid {

// What one photo's export holds at once at each of its steps, in bytes beyond what the process held
// before it, for a photo whose develop is `sourceWidth` x `sourceHeight`: asked for before those
// steps take it, so that a photo the process has no room for is refused with its size rather than
// the process being stopped by the system halfway. Each step's figure is the one the step sizes
// its own buffers by: the develop's (TRawFile::DevelopRoomBytes, the image file's decode), the
// pyramid's halvings (TLinearPyramid::HalvingBytes), the output picture (ExportBitmapBytes), the
// detail filters' strips (PlanDetailStrips) or bands (PlanExportBands) and the encoder's
// (ExportEncoderBytes).
struct TExportPeak {
  std::uint64_t Develop = 0;  // the develop: what it holds to make the linear picture, with it
  // The linear picture, the halvings sampled and the output picture; for rows that go straight
  // into the encoder, its buffers and the detail filters' bands (PlanExportBands) instead.
  std::uint64_t Rows = 0;
  std::uint64_t Detail = 0;   // the output picture and the detail filters' strips (with bands: Rows)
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
  // The blocks of the detail filters' bands (TBandPlan), for rows that go straight into the encoder.
  std::uint64_t BandBlockBytes = 0;
  int BandBlocks = 0;
  // The most of the steps; `keeping` false: where the pool keeps none of their blocks.
  std::uint64_t Peak(bool keeping = true) const;
  // What the steps after the develop take beyond what it leaves them: the linear picture, and with
  // `slackHeld` what every step holds besides (a RAW file's develop reads the lens database beside
  // it; an image file's decode leaves that to the render). `keeping` false: where the pool keeps
  // none of their blocks (TPixelBufferPool::TLean).
  std::uint64_t AfterDevelop(bool keeping = true, bool slackHeld = true) const;
};

// `developBytes`: what the develop holds at its peak (TRawFile::DevelopRoomBytes, or an image file's
// decode with its linear picture; at least the linear picture is counted). `settings` as
// NormalizeForExport gives them. For a photo of a run of `photosInRun`, as ExportStripLimits.
TExportPeak ExportStepPeak(int sourceWidth, int sourceHeight, std::uint64_t developBytes, const IEditState& state,
                           const TExportSettings& settings, int photosInRun = 1);

// The encoder's figures (each writer's own) for a picture of width x height in the settings'
// format and depth, with the size-limit search's files where it runs.
TEncoderBytes ExportEncoderBytes(const TExportSettings& settings, int width, int height);

}  // namespace orvid
