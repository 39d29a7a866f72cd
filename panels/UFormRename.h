#pragma once
#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/URenamePlan.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvid {

class TChipBar;

// The items of a plan carried out (none after a failure), and whether it undid the last renaming.
using TRenameDone = std::function<void(const std::vector<TRenameItem>& items, bool undo)>;

// The facts of a photo for the name fields; never raises.
TRenameFacts ReadRenameFacts(const std::string& path);

// The batch rename window: scope, name scheme with field chips, live preview with the first
// problem, rename and a one-step undo while it is open.
class TFormRename : public QDialog {
 public:
  // `before` runs before each renaming or undo (the caller lets go of the files); `after` gets the
  // plan's items (unchanged ones among them), or nothing after a failure.
  static void Execute(const std::vector<std::string>& all, const std::string& current,
                      const std::function<void()>& before, const TRenameDone& after);

  TFormRename(const std::vector<std::string>& all, const std::string& current, std::function<void()> before,
              TRenameDone after, QWidget* parent = nullptr);

  void UpdatePlan();
  void PickScope(int index);
  void PickDigits(int index);
  void PickField(int index);
  void Rename();
  void Undo();
  TRenameScheme SchemeFromControls() const;

  std::vector<std::string> FAll, FCurrent, FPaths;
  bool FScopeAll = false;
  std::map<std::string, TRenameFacts> FFacts;
  TChipBar* FScope = nullptr;
  TChipBar* FFields = nullptr;
  TChipBar* FDigits = nullptr;
  int FDigitsTag = 0;
  QLineEdit* FTemplate = nullptr;
  QLineEdit* FStart = nullptr;
  QPlainTextEdit* FPreview = nullptr;
  QLabel* FProblem = nullptr;
  QLabel* FDone = nullptr;
  QPushButton* FRename = nullptr;
  QPushButton* FUndo = nullptr;
  QPushButton* FClose = nullptr;
  TRenamePlan FPlan, FLast;
  bool FHasLast = false;

 private:
  void Carry(const TRenamePlan& plan, bool undo);
  void LayoutButtons();
  std::function<void()> FBefore;
  TRenameDone FAfter;
};

}  // namespace orvid
