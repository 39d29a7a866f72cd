#pragma once
#include <string>
#include <string_view>

namespace orvid {

// The program's file version: major.minor.release.build, each 0 to 65535, stamped at build time.
// False with all four 0 when the program carries no version.
bool AppFileVersion(int& major, int& minor, int& release, int& build);
// "major.minor", then ".release" when release is not 0 ("1.1", "2.0.3"); empty without a version.
std::string AppVersionText();
int AppBuildNumber();

std::string FormatVersionText(int major, int minor, int release);

// True for a text that a web browser may be asked to open: it begins with "http://" or
// "https://" in any letter case.
bool IsWebLink(std::string_view text);

}  // namespace orvid
