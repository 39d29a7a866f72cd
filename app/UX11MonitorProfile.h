#pragma once

namespace orvid {

// Installs the monitor-profile finder of X11 sessions: the ICC profile that colour-management
// tools place in the root window's "_ICC_PROFILE" property ("_ICC_PROFILE_<n>" for the n-th
// monitor). The bytes are kept in a file of the application folder so the profile has a path and
// a key like any other. Does nothing outside X11.
void InstallX11MonitorProfileFinder();

}  // namespace orvid
