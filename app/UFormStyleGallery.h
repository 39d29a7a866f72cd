#pragma once
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <string>
#include <vector>

#include "app/UBrandMark.h"
#include "core/UEditKeys.h"
#include "panels/UDevelopPanel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeWidget;

namespace orvid {

class TOrvidSlider;
class TSwitch;

// A preview of the program's look: the style applied to a mock-up of the main window with fixed
// sample content (Italian words and file names, never translated), the program's own sliders
// and, with the bare switch "develop", a real develop panel ("develop-mask" in addition targets
// its first mask). Nothing in it does anything.
class TFormStyleGallery : public QMainWindow {
  Q_OBJECT
 public:
  // The content follows the bare switches among the arguments.
  explicit TFormStyleGallery(const std::vector<std::string>& args, QWidget* parent = nullptr);

  // A slider below the ones before it with the range, default, step and track colours of an edit
  // key's row.
  TOrvidSlider* AddSlider(const std::string& caption, const TEditKeyDef& row, int decimals);

  TBrandLogo* BrandLogo() const { return brandLogo_; }
  QPushButton* ModeLibrary() const { return modeLibrary_; }
  QPushButton* ModeDevelop() const { return modeDevelop_; }
  QPushButton* ButtonExport() const { return buttonExport_; }
  QWidget* PanelRight() const { return panelRight_; }
  QWidget* HostSliders() const { return hostSliders_; }
  QListWidget* ListFilmstrip() const { return listFilmstrip_; }
  QTreeWidget* TreeFolders() const { return treeFolders_; }
  QLabel* LabelStatus() const { return labelStatus_; }
  TSwitch* SwitchGrid() const { return switchGrid_; }
  // Null without the switch "develop".
  TDevelopPanel* DevelopPanel() const { return develop_; }

 private:
  void BuildResource();
  void FormCreate(const std::vector<std::string>& args);

  QWidget* toolBarTop_ = nullptr;
  QPushButton* modeLibrary_ = nullptr;
  QPushButton* modeDevelop_ = nullptr;
  QPushButton* buttonExport_ = nullptr;
  QPushButton* buttonSync_ = nullptr;
  QLabel* labelStatus_ = nullptr;
  QListWidget* listFilmstrip_ = nullptr;
  QTreeWidget* treeFolders_ = nullptr;
  QWidget* panelRight_ = nullptr;
  QWidget* hostSliders_ = nullptr;
  TSwitch* switchGrid_ = nullptr;
  QPointer<TBrandLogo> brandLogo_;
  QPointer<TDevelopPanel> develop_;
};

}  // namespace orvid
