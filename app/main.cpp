#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "app/UQtMainQueue.h"
#include "core/UAppInfo.h"
#include "core/ULog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  orvid::TQtMainQueue queue;
  orvid::SetMainQueue(&queue);
  orvid::LogInfo("start", "Orvid " + orvid::AppVersionText());
  QMainWindow window;
  window.setWindowTitle("Orvid");
  window.setCentralWidget(new QLabel("Orvid"));
  window.resize(1024, 700);
  window.show();
  const int rc = app.exec();
  orvid::LogInfo("exit", "the window closes");
  orvid::SetMainQueue(nullptr);
  return rc;
}
