#pragma once
#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "decode/ULensfun.h"
#include "core/USignal.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace orvid {

class TChipBar;

// The lenses of `lenses` whose lower-cased full name + " " + model holds every word of the
// search text (trimmed, lower-cased with the user's locale, split at blanks); no words keep all.
std::vector<const TLfLens*> FilterLenses(const std::vector<const TLfLens*>& lenses, const QString& search);

// The modal list of the database's lenses for the photo's camera (or all of them), filtered by a
// search text; gives the chosen lens's id. Lives for one Execute.
class TFormLensPicker : public QDialog {
  Q_OBJECT
 public:
  // False at once without a loaded database. True, with the id, only when the dialog closed with
  // Use and a listed lens was selected; id is cleared first.
  static bool Execute(const TLfCamera& camera, bool hasCamera, const std::string& cameraName,
                      const std::string& currentId, std::string& id);
  // The same over a given database (nil: none).
  static bool Execute(const TLensfunDb* database, const TLfCamera& camera, bool hasCamera,
                      const std::string& cameraName, const std::string& currentId, std::string& id);

  TFormLensPicker(const TLensfunDb& database, const TLfCamera& camera, bool hasCamera, const std::string& cameraName,
                  QWidget* owner = nullptr);

  // Refills the list from the scope and the search text, selecting the lens of that id when listed.
  void FillList(const std::string& selectId);
  // The selected lens's id; empty with no selection.
  std::string SelectedId() const;
  // Toggles between the camera's lenses and all of them, keeping the selected lens when listed.
  void ToggleScope();

  const TLensfunDb& FDatabase;
  TLfCamera FCamera;
  bool FHasCamera = false;
  bool FAll = false;
  std::vector<const TLfLens*> FLenses;  // the lenses listed, in list order
  QLabel* FNote = nullptr;
  QLineEdit* FSearch = nullptr;
  TChipBar* FScope = nullptr;
  QListWidget* FList = nullptr;
  QLabel* FCount = nullptr;
  QPushButton* FUse = nullptr;
  QPushButton* FCancel = nullptr;

 private:
  void SelectionChanged();
  void UseIfSelected();
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
