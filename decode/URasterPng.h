#pragma once
#include <cstdio>

#include "decode/URasterPipeline.h"

namespace orvid {

// Decodes a PNG file (1 to 16 bits, grey, palette or RGB, with or without alpha, interlaced or
// not) into the job's pipeline as 8- or 16-bit RGB; alpha and transparency are dropped.
bool DecodePng(TDecodeJob& job, std::FILE* file);

}  // namespace orvid
