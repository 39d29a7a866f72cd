#pragma once
#include <QRect>
#include <vector>

namespace orvid {

// Installs the monitor-profile finder of X11 sessions: the ICC profile that colour-management
// tools place on the root window of the window's X screen, "_ICC_PROFILE" for its first monitor
// and "_ICC_PROFILE_<n>" for the n-th in X's own numbering of the monitors (RandR's list, the
// numbers Xinerama gives). The bytes are kept in a file of the application folder so the profile
// has a path and a key like any other. Does nothing outside X11.
void InstallX11MonitorProfileFinder();

// X's number of the monitor showing a window: of the monitors (in X's order, in root-window
// pixels), the one holding the largest part of the window; for a window on none, the one
// nearest to its centre; 0 without monitors.
int MonitorIndexOf(const std::vector<QRect>& monitors, const QRect& window);

}  // namespace orvid
