#pragma once
#include <functional>
#include <string>

namespace orvid {

// Asks the desktop to show a folder in its file manager. False when the path is empty or the
// desktop refused. Main thread.
bool OpenFolderInShell(const std::string& folder);

// The opener behind OpenFolderInShell: tests set their own to see what would be opened; an
// empty function goes back to the desktop's.
using TShellOpener = std::function<bool(const std::string& folder)>;
void SetShellOpener(TShellOpener opener);

}  // namespace orvid
