#include "app/UFormMain.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include "core/ULocalizer.h"
#include "core/ULog.h"

namespace orvid {
namespace {
QString L(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("formMain");
  setWindowTitle("Orvid");
  QMenu* menu = menuBar()->addMenu("≡");
  menu->addAction(L(LocText("menu.export")), this, [this] { MenuExportClick(); });
  menu->addAction(L(LocText("menu.rename")), this, [this] { MenuRenameClick(); });
  menu->addAction(L(LocText("menu.syncEdits")), this, [this] { MenuSyncEditsClick(); });
  menu->addSeparator();
  menu->addAction(L(LocText("menu.preferences")), this, [this] { MenuPreferencesClick(); });
  menu->addAction(L(LocText("menu.guide")), this, [this] { MenuGuideClick(); });
  menu->addAction(L(LocText("menu.updates")), this, [this] { MenuUpdatesClick(); });
  menu->addAction(L(LocText("menu.report")), this, [this] { MenuReportClick(); });
  menu->addAction(L(LocText("menu.about")), this, [this] { MenuAboutClick(); });
  auto* label = new QLabel(L(LocText("module.library")), this);
  label->setAlignment(Qt::AlignCenter);
  setCentralWidget(label);
  resize(1280, 800);
}

TFormMain::~TFormMain() { LogInfo("exit", "the window closes"); }

}  // namespace orvid
