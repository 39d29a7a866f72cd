#pragma once
#include <string>

namespace orvid {

// The OpenGL device that the renderer would get: its renderer and version strings, read from a
// context made for the question and released again. False (both empty) without a device.
bool ReadGlDeviceInfo(std::string& renderer, std::string& version);

// Whether a renderer string names one of Mesa's software rasterisers.
bool IsSoftwareRenderer(const std::string& renderer);

}  // namespace orvid
