#pragma once

namespace orvid {

// The creative vignette, every field the slider value / 100.
struct TVignetteSettings {
  float Amount = 0.0f;     // negative darkens the edges
  float Midpoint = 0.5f;   // distance of the transition from the centre
  float Roundness = 0.0f;  // positive follows the frame's aspect, negative squares the shape
  float Feather = 0.5f;    // width of the transition
  float Highlights = 0.0f; // spares bright areas from darkening

  bool Active() const { return Amount > 1e-4f || Amount < -1e-4f; }
};

}  // namespace orvid
