#pragma once

#include "develop/UPerceptual.h"

namespace orvid {

// The coloured filter in front of the lens: a mired shift (positive warms), a filter colour of
// some density (within its key's row). False, with gains (1, 1, 1), when neither is in effect.
bool FilterGains(double mired, double hue, double density, TVector3& gains);

// Linear (r, g, b) of a fully saturated hue in degrees; any hue wraps to 0..360.
TVector3 FilterColor(double hue);

}  // namespace orvid
