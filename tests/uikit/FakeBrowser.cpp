/*
 * Hooks and unhooks the process-wide QDesktopServices handlers for http and https.
 */
#include "uikit/FakeBrowser.h"

#include <QDesktopServices>

namespace orvid::test {

TBrowser::TBrowser() {
  // Qt looks the slot up by name, so renaming it still compiles.
  QDesktopServices::setUrlHandler("http", this, "Open");
  QDesktopServices::setUrlHandler("https", this, "Open");
}

TBrowser::~TBrowser() {
  QDesktopServices::unsetUrlHandler("http");
  QDesktopServices::unsetUrlHandler("https");
}

}  // namespace orvid::test
