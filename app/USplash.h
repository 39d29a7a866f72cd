#pragma once
#include <string>
#include <vector>

namespace orvid {

// Shows the splash window once and paints it at once; records "splash" and "splash shown".
void ShowSplash();
// Records "main window up", hides and frees the splash, and writes the collected timing lines to
// the file named by the first "-startuplog=" argument (prefix in any letter case), ignoring errors.
void CloseSplash();
bool SplashShown();

// Adds a timing line for the mark, with the milliseconds since the process started.
void StartupMark(const std::string& mark);
// "%6d ms  %s".
std::string StartupTimingLine(long long ms, const std::string& mark);
const std::vector<std::string>& StartupLines();

}  // namespace orvid
