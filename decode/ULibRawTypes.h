#pragma once
#include <libraw/libraw_types.h>

namespace orvid {

// The header LibRaw puts in front of every image or thumbnail it hands out: type (1 JPEG,
// 2 bitmap), height, width, colours, bits, data size and the data that follow.
using TLibRawProcessedImage = libraw_processed_image_t;

}  // namespace orvid
