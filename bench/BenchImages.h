#pragma once
#include <cstdint>

#include "develop/ULinearImage.h"

namespace orvid::bench {

// A w x h linear image of pseudo-random words, the same on every run.
inline ILinearImage SyntheticImage(int w, int h) {
  auto img = TLinearImage::Create(w, h, w, h);
  std::uint32_t state = 12345;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(w) * h * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    img->Pixels()[i] = static_cast<std::uint16_t>(state >> 16);
  }
  return img;
}

}  // namespace orvid::bench
