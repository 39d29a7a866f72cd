#pragma once
#include <QMainWindow>

#include "app/UProgramMain.h"

namespace orvid {

// TEMPORARY stand-in for the main window: a bare window with the commands that start-up
// switches call, none of which does anything yet. It goes when the real main window arrives.
class TFormMain : public QMainWindow, public IStartupWindow {
  Q_OBJECT
 public:
  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;

  void MenuExportClick() override {}
  void MenuRenameClick() override {}
  void MenuSyncEditsClick() override {}
  void TestPresetPreview(std::int32_t) override {}
  void TestOpenFocus(const std::string&) override {}
  void ImportPresetFiles(const std::vector<std::string>&) override {}
  void TestOpenGeometry() override {}
  void MenuPreferencesClick() override {}
  void MenuGuideClick() override {}
  void ShowWelcome() override {}
  void MenuUpdatesClick() override {}
  void MenuReportClick() override {}
  void MenuAboutClick() override {}
};

}  // namespace orvid
