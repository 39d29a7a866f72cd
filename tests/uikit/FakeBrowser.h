#pragma once
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace orvid::test {

// Takes the place of the desktop's browser for web addresses while it lives and notes what it
// was asked to open.
class TBrowser : public QObject {
  Q_OBJECT

 public:
  TBrowser();
  ~TBrowser() override;
  QStringList opened;

 public slots:
  void Open(const QUrl& url) { opened.push_back(url.toString()); }
};

}  // namespace orvid::test
