/*
 * Hands a web address to the desktop only after two tests: IsWebLink on the raw text, then QUrl's
 * strict parse with its scheme and host.
 */
#include "app/UWebLink.h"

#include <QDesktopServices>
#include <QUrl>

#include "core/UAppInfo.h"

namespace orvid {

bool OpenWebLink(const std::string& text) {
  if (!IsWebLink(text)) return false;
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace orvid
