#pragma once
#include "decode/URasterPipeline.h"

namespace orvid {

// Decodes the first picture of the TIFF file at the job's path into its pipeline: 8- or 16-bit
// RGB(A), 1- to 16-bit grey, palette; samples contiguous or planar; strips or tiles; either byte
// order. Other layouts are refused with a log line.
bool DecodeTiff(TDecodeJob& job);

}  // namespace orvid
