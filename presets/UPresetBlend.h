#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditGroups.h"
#include "core/UEditParams.h"
#include "core/UEditState.h"

namespace orvid {

// Turning a preset's values into the edit changes that move a photo part of the way, or all the
// way, towards what the preset gives. Pure functions; any thread that owns its inputs.

// What blending and adding know of a parameter name.
struct TBlendRange {
  double Min = 0;
  double Max = 0;
  double Default = 0;
  bool Additive = false;      // add mode adds the preset's offset from the default
  bool Interpolated = false;  // a value on one side only is blended from the default
  bool Mired = false;         // blended evenly in 1e6 / value (a colour temperature)
};

// The parameter name of a key of the photo ("g.") or of a mask ("m<n>."); empty otherwise.
std::string_view ParamNameOfKey(std::string_view key);
// The text before the first "."; empty when there is none.
std::string_view KeyScope(std::string_view key);
// A key whose row blends it as a curve.
bool IsCurveKey(std::string_view key);
// What the key's row says of blending it as a number (core/UEditKeys.h); false when its row blends
// it otherwise or it has none.
bool BlendRange(std::string_view key, TBlendRange& range);

// The state the preset gives at full amount. Replace mode resets the covered groups; add mode
// adds slider offsets. A nil state is the empty state.
IEditState PresetTargetState(const IEditState& state, const TEditSnapshot& snapshot, bool addMode);
// The changes at an amount (clamped to 0..1): none at 0, the whole difference at 1.
std::vector<TEditChange> BlendPreset(const IEditState& state, const TEditSnapshot& snapshot, double amount,
                                     bool addMode);
// Two curve texts blended point by point; empty for the identity curve.
std::string BlendCurve(std::string_view current, std::string_view target, double amount);

}  // namespace orvid
