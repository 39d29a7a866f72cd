#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "develop/UDisplayTransform.h"

namespace orvid {

// A native window (0: none). The develop engine never looks inside it; the platform layer that
// finds the monitor's profile does.
using TWindowHandle = std::uintptr_t;

// Load status of the monitor's transform.
enum : std::uint8_t {
  msNoProfile = 0,    // no path, or the file does not exist
  msUnreadable = 1,   // the file could not be read, is no ICC profile, or a damaged one
  msUnsupported = 2,  // an RGB display profile made of lookup tables, without matrix and curves
  msSrgb = 3,         // sRGB within tolerance: the shared sRGB display
  msProfile = 4,      // the profile's own transform
  msOff = 5,          // colour management switched off (set by the main window)
  msNotDisplay = 6,   // a profile of another kind: named colours, a printer's, a link, not RGB...
};

// The platform's way to find the profile file of the monitor showing a window ("" for none).
// Installed by the application; without one, only the test override is looked at.
using TMonitorProfileFinder = std::function<std::string(TWindowHandle)>;
void SetMonitorProfileFinder(TMonitorProfileFinder finder);

// "ORVID_TEST_DISPLAY_PROFILE" when set and not empty; else the platform's answer for the window.
std::string MonitorProfilePath(TWindowHandle window);
// Path, "|", size, "|", UTC last-write time as yyyymmddhhnnsszzz; empty without an existing file.
std::string MonitorProfileKey(TWindowHandle window);
// The display transform of the window's monitor and how it was found.
IDisplayTransform LoadMonitorTransform(TWindowHandle window, std::uint8_t& status);

// The localisation key of a status message.
const char* MonitorStatusKey(std::uint8_t status);

// What the problem report says of the window's monitor profile (fixed English): the profile's own
// description ("unnamed profile" without one) and, when it is not used, why; empty without a
// profile file.
std::string MonitorProfileFact(TWindowHandle window);

}  // namespace orvid
