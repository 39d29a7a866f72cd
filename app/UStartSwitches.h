#pragma once
#include <string>

namespace orvid {

class TGpuRenderer;

// The preset preview switch's diagnostic line: "gpu tiles=<n> pref=<True|False>", and when a
// GPU renderer exists " ready=<True|False> reason=<ordinal> <last error> <adapter>".
std::string PresetPreviewStatusLine(int gpuTiles, bool gpuPreference, const TGpuRenderer* gpu);

}  // namespace orvid
