#include "controls/foundation/UShell.h"

#include <QDesktopServices>
#include <QUrl>
#include <utility>

#include "controls/foundation/UQtString.h"

namespace orvid {
namespace {
TShellOpener gOpener;  // main thread only
}  // namespace

bool OpenFolderInShell(const std::string& folder) {
  if (folder.empty()) return false;
  if (gOpener) return gOpener(folder);
  // A local-file URL: the path is never read as a command or a web address.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(folder)));
}

void SetShellOpener(TShellOpener opener) { gOpener = std::move(opener); }

}  // namespace orvid
