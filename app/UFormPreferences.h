#pragma once
#include <QDialog>
#include <string>
#include <vector>

#include "core/UPreferences.h"
#include "core/USignal.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace orvid {

class TVertScrollBox;

// A line the caller shows under one preference's row (the state of the graphics card, say).
struct TPrefInfo {
  std::string Key;
  std::string Text;
};

// One row of a page: its preference and its switch, slider or drop-down list.
struct TPrefItem {
  TPrefDef Def;
  QWidget* Control = nullptr;
};

// The modal preferences window. It knows no preference by itself: one page per section of the
// preference table, one row per preference, the control following the kind. The user edits a
// working copy; OK hands it back, Cancel drops it.
class TFormPreferences : public QDialog {
  Q_OBJECT
 public:
  // True after OK, with `prefs` holding the edited values; false with `prefs` unchanged.
  static bool Edit(TPreferences& prefs, const std::vector<TPrefInfo>& infos);

  TFormPreferences(QWidget* owner, const TPreferences& prefs, std::vector<TPrefInfo> infos);

  const TPreferences& Work() const { return FWork; }
  const std::vector<std::string>& Sections() const { return FSections; }
  const std::vector<TVertScrollBox*>& Pages() const { return FPages; }
  const std::vector<TPrefItem>& Items() const { return FItems; }
  QListWidget* ListSections() const { return FListSections; }
  QPushButton* ButtonRestore() const { return FButtonRestore; }
  QPushButton* ButtonOk() const { return FButtonOk; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }

  void ListSectionsChange();
  void ButtonRestoreClick();

 private:
  void BuildPage(const std::string& section);
  double AddRow(QWidget* content, const TPrefDef& def);
  QLabel* AddLabel(QWidget* row, const std::string& text, double size, std::uint32_t colour, double y, double width);
  void FillControls();
  void ControlEdited(int index);

  TPreferences FWork;
  std::vector<std::string> FSections;
  std::vector<TVertScrollBox*> FPages;
  std::vector<TPrefItem> FItems;
  bool FUpdating = false;
  double FContentWidth = 0;
  int FOrder = 0;
  std::vector<TPrefInfo> FInfos;

  QWidget* FLayoutButtons = nullptr;
  QPushButton* FButtonRestore = nullptr;
  QPushButton* FButtonOk = nullptr;
  QPushButton* FButtonCancel = nullptr;
  QListWidget* FListSections = nullptr;
  QWidget* FPagesHost = nullptr;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
