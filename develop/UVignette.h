#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "core/UEditKeys.h"
#include "core/UEditState.h"

namespace orvid {

namespace vignette_detail {
// A key's default as the settings hold it: a hundredth of the slider's value.
consteval float DefaultShare(std::string_view name) { return static_cast<float>(EditKey(name).Default / 100.0); }
}  // namespace vignette_detail

// The creative vignette, every field the slider value / 100; the rows' defaults until read.
struct TVignetteSettings {
  float Amount = vignette_detail::DefaultShare("vigAmount");          // negative darkens the edges
  float Midpoint = vignette_detail::DefaultShare("vigMidpoint");      // distance of the transition from the centre
  float Roundness = vignette_detail::DefaultShare("vigRoundness");    // positive follows the frame's aspect,
                                                                      // negative squares the shape
  float Feather = vignette_detail::DefaultShare("vigFeather");        // width of the transition
  float Highlights = vignette_detail::DefaultShare("vigHighlights");  // spares bright areas from darkening

  bool Active() const { return Amount > 1e-4f || Amount < -1e-4f; }
};

// The vignette of the whole photo; the defaults without a state or when "vignette" is disabled.
TVignetteSettings ReadVignetteSettings(const IEditState& state, std::span<const std::string> disabled = {});

// The gain of the pixel at (u, v) of the output frame (0..1 each), `aspect` = output width /
// height, `lum` its perceptual luminance after the look. At most two stops either way.
float VignetteGain(const TVignetteSettings& s, float u, float v, float aspect, float lum);

// The vignette made ready for one output frame: the renderers' form of VignetteGain, in single
// precision (within a few units in the last place of it) so that rows of pixels go several at a
// time. One pixel and a row give the same bits.
struct TVignetteFrame {
  float ScaleX = 1.0f, ScaleY = 1.0f;  // the roundness's stretch of the axes
  float Power = 0.0f;                  // of the squared-off shape; 0 for the round one
  float Lo = 0.0f;                     // where the transition starts
  float InvWidth = 0.0f;               // 1 / its width (infinite for a transition without width)
  float Spare = 0.0f;                  // share of the darkening bright pixels are spared; 0: none
  float Rate = 0.0f;                   // the gain is exp(4 x Rate x t) for the transition t
};

TVignetteFrame PrepareVignette(const TVignetteSettings& s, float aspect);

// The gain at (u, v) for a pixel of perceptual luminance lum (read only when f.Spare > 0).
float VignetteGainAt(const TVignetteFrame& f, float u, float v, float lum);

// Multiplies `count` interleaved R, G, B pixels of one output row, at frame places (us[i], vs[i]),
// by their gains.
void ApplyVignetteRow(const TVignetteFrame& f, const float* us, const float* vs, float* rgb, std::int64_t count);

}  // namespace orvid
