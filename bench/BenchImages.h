#pragma once
#include <cstdint>

#include "core/UEditState.h"
#include "develop/ULinearImage.h"
#include "develop/UToneCurve.h"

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

// The 24 MP (6000 x 4000) photo of the view, edited-picture and export benchmarks.
inline constexpr int kPhotoW = 6000;
inline constexpr int kPhotoH = 4000;
inline const ILinearImage& Photo24MP() {
  static const ILinearImage img = SyntheticImage(kPhotoW, kPhotoH);
  return img;
}

// The typical edit every benchmark of the viewer, edited pictures and export starts from, so
// their figures add up: exposure, contrast, a luminance curve, saturation and a vignette.
inline IEditState TypicalEditState() {
  static const IEditState state = EmptyEditState()->Apply({
      TEditChange::Number("g.exposure", 0.35),
      TEditChange::Number("g.contrast", 18),
      TEditChange::Number("g.saturation", 12),
      TEditChange::Text("g.curveLuma", CurveToJson({{0, 0}, {0.25, 0.22}, {0.75, 0.8}, {1, 1}})),
      TEditChange::Number("g.vigAmount", -30),
  });
  return state;
}

// The typical edit as exported: with sharpening and colour noise reduction on top.
inline IEditState ExportEditState() {
  static const IEditState state = TypicalEditState()->Apply({
      TEditChange::Number("g.sharpAmount", 40),
      TEditChange::Number("g.noiseColor", 25),
  });
  return state;
}

}  // namespace orvid::bench
