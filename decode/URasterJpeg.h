#pragma once
#include <cstdio>

#include "decode/URasterPipeline.h"

namespace orvid {

// Decodes a JPEG file (baseline or progressive, RGB or grey) into the job's pipeline, scaled by
// the codec's own DCT scaling to the smallest size at or above the target. CMYK and YCCK
// pictures are refused with a log line; data that ends early counts as damage.
bool DecodeJpeg(TDecodeJob& job, std::FILE* file);

}  // namespace orvid
