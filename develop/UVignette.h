#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "core/UEditState.h"

namespace orvid {

// The creative vignette, every field the slider value / 100.
struct TVignetteSettings {
  float Amount = 0.0f;      // negative darkens the edges
  float Midpoint = 0.5f;    // distance of the transition from the centre
  float Roundness = 0.0f;   // positive follows the frame's aspect, negative squares the shape
  float Feather = 0.5f;     // width of the transition
  float Highlights = 0.0f;  // spares bright areas from darkening

  bool Active() const { return Amount > 1e-4f || Amount < -1e-4f; }
};

// The vignette of the whole photo; the defaults without a state or when "vignette" is disabled.
TVignetteSettings ReadVignetteSettings(const IEditState& state, std::span<const std::string> disabled = {});

// The gain of the pixel at (u, v) of the output frame (0..1 each), `aspect` = output width /
// height, `lum` its perceptual luminance after the look. At most two stops either way.
float VignetteGain(const TVignetteSettings& s, float u, float v, float aspect, float lum);


}  // namespace orvid
