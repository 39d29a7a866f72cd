// The main window's catalogues: opening one with its index, the catalogue and folder commands of
// the library column, and the folder whose photos fill the strip.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "app/UAppLeftovers.h"
#include "app/UFormMain.h"
#include "app/ULibraryCatalog.h"
#include "controls/foundation/UDialogs.h"
#include "core/UCatalogDb.h"
#include "core/UCatalogManager.h"
#include "core/UErrorCause.h"
#include "core/UFileUtil.h"
#include "core/UFolderIndex.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UPhotoFolder.h"
#include "core/USettings.h"
#include "core/UText.h"
#include "panels/UFolderTreeBinder.h"
#include "panels/UStripFilterPanel.h"
#include "render/UThumbnailLoader.h"

namespace orvid {

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TFormMain::OpenCatalog(const std::string& name) {
  // The open catalogue's pending marks and edits are written first.
  CloseCatalog();
  if (!name.empty()) {
    try {
      FCatalog->Open(name);
      const TFolderIndex* index = FCatalog->Index();
      // Shown only: the unreadable file was kept as ".bad" and nothing was lost.
      if (index->LoadFailure().Failed()) SetStatusFailure("status.catalogUnreadable", index->LoadFailure());
    } catch (const std::exception& e) {
      SetStatusFailure("status.catalogError", e);
    }
  }
  OpenIndexDb();
  // The tree shows the catalogue's folders, the one used last selected.
  TFolderIndex* index = FCatalog->Index();
  FBinder->SetIndex(index);
  if (index) FBinder->SelectPath(index->LastFolder());
  ShowFolder(FBinder->SelectedPath());
  RememberCatalog(index ? index->Name() : std::string());
  UpdateEmptyLabel();
  UpdateCatalogControls();
}

void TFormMain::CloseCatalog() {
  FlushMarksEdit();
  FlushEdits();
  CloseIndexDb();
  if (FBinder) FBinder->SetIndex(nullptr);
  if (FCatalog) FCatalog->Close();
}

void TFormMain::OpenIndexDb() {
  // No catalogue, no index database.
  TFailure failure;
  switch (FCatalog->OpenDb(failure)) {
    case TIndexDbState::idRecovered:
      SetStatusKey("status.indexRecovered");
      break;
    case TIndexDbState::idTooNew:
      SetStatusKey("status.indexTooNew");
      break;
    case TIndexDbState::idFailed:
      SetStatusFailure("status.indexError", failure);
      break;
    case TIndexDbState::idNone:
    case TIndexDbState::idOpen:
      break;
  }
}

void TFormMain::CloseIndexDb() {
  if (FCatalog) FCatalog->CloseDb();
}

void TFormMain::FillCatalogCombo(const std::string& name) {
  // The combo's own change events are not the user's while it is filled.
  FUpdatingCombo = true;
  struct TReset {
    bool& flag;
    ~TReset() { flag = false; }
  } reset{FUpdatingCombo};
  FRes.ComboCatalog->clear();
  for (const std::string& n : FCatalog->Manager().Names()) FRes.ComboCatalog->addItem(QString::fromStdString(n));
  // Catalogue names are names, not paths: A-Z case is folded as the manager folds it.
  FRes.ComboCatalog->setCurrentIndex(-1);
  if (name.empty()) return;
  for (int i = 0; i < FRes.ComboCatalog->count(); ++i)
    if (SameTextAZ(FRes.ComboCatalog->itemText(i).toStdString(), name)) FRes.ComboCatalog->setCurrentIndex(i);
}

void TFormMain::RememberCatalog(const std::string& name) {
  AppSettings().SetCatalogName(name);
  try {
    AppSettings().Save();
  } catch (const std::exception& e) {
    SetStatusFailure("status.settingsSaveFailed", e, AppSettings().FileName());
  }
}

void TFormMain::UpdateCatalogControls() {
  const bool open = FCatalog->Index() != nullptr;
  FRes.ComboCatalog->setEnabled(!FCatalog->Manager().Names().empty());
  FRes.ButtonCatalogNew->setEnabled(true);
  for (QPushButton* b : {FRes.ButtonCatalogMenu, FRes.ButtonAddFolder, FRes.ButtonRemoveFolder}) b->setEnabled(open);
  MenuItem("MenuRefresh")->setEnabled(open);
  MenuItem("MenuAddFolder")->setEnabled(open && !IsDevelop());
}

std::string TFormMain::CatalogNameErrorText(TCatalogNameError error) {
  const char* key = CatalogNameErrorKey(error);
  return key == nullptr || *key == 0 ? std::string() : LocText(key);
}

// ---------------------------------------------------------------------------------------------
// Catalogue commands

void TFormMain::WireCatalogControls() {
  connect(FRes.ComboCatalog, &QComboBox::currentIndexChanged, this, [this] { ComboCatalogChange(); });
  connect(FRes.ButtonCatalogNew, &QPushButton::clicked, this, [this] { NewCatalogClick(); });
  connect(FRes.ButtonCatalogMenu, &QPushButton::clicked, this, [this] { CatalogMenuClick(); });
  connect(FRes.ButtonAddFolder, &QPushButton::clicked, this, [this] { AddFolderClick(); });
  connect(FRes.ButtonRemoveFolder, &QPushButton::clicked, this, [this] { RemoveFolderClick(); });
  connect(MenuItem("MenuCatalogRename"), &QAction::triggered, this, [this] { RenameCatalogClick(); });
  connect(MenuItem("MenuCatalogDelete"), &QAction::triggered, this, [this] { DeleteCatalogClick(); });
  connect(MenuItem("MenuAddFolder"), &QAction::triggered, this, [this] { AddFolderClick(); });
  connect(MenuItem("MenuRefresh"), &QAction::triggered, this, [this] { MenuRefreshClick(); });
  FRes.TreeFolders->installEventFilter(this);
  FLinks += FBinder->OnSelect.Connect([this] { FolderSelected(); });
}

void TFormMain::ComboCatalogChange() {
  if (FUpdatingCombo || FRes.ComboCatalog->currentIndex() < 0) return;
  OpenCatalog(FRes.ComboCatalog->currentText().toStdString());
}

void TFormMain::NewCatalogClick() {
  // A failed save hides the success of its own command only.
  FCatalog->NewCommand();
  std::string name;
  TCatalogManager* manager = &FCatalog->Manager();
  const TTextValidator validate = [manager](const std::string& text) {
    return text.empty() ? std::string() : CatalogNameErrorText(manager->CheckName(text, std::string()));
  };
  if (!Dialogs().AskText(LocText("catalog.dialog.newTitle"), LocText("catalog.dialog.namePrompt"),
                         LocText("catalog.action.create"), std::string(), validate, name))
    return;
  try {
    const std::string created = FCatalog->Manager().CreateCatalog(name);
    FillCatalogCombo(created);
    OpenCatalog(created);
    SetCatalogStatus("status.catalogCreated", created);
  } catch (const std::exception& e) {
    SetStatusFailure("status.catalogError", e);
  }
}

void TFormMain::CatalogMenuClick() {
  if (!FCatalog->Index()) return;
  FRes.PopupCatalog->popup(FRes.ButtonCatalogMenu->mapToGlobal(QPoint(0, FRes.ButtonCatalogMenu->height())));
}

void TFormMain::RenameCatalogClick() {
  if (!FCatalog->Index()) return;
  FCatalog->NewCommand();
  const std::string oldName = FCatalog->Index()->Name();
  TCatalogManager* manager = &FCatalog->Manager();
  const TTextValidator validate = [manager, oldName](const std::string& text) {
    return CatalogNameErrorText(manager->CheckName(text, oldName));
  };
  std::string name;
  if (!Dialogs().AskText(LocText("catalog.dialog.renameTitle"), LocText("catalog.dialog.namePrompt"),
                         LocText("catalog.action.rename"), oldName, validate, name))
    return;
  if (name == oldName) return;
  try {
    const std::string renamed = FCatalog->Rename(name);
    FillCatalogCombo(renamed);
    RememberCatalog(renamed);
    SetCatalogStatus("status.catalogRenamed", renamed);
  } catch (const std::exception& e) {
    SetStatusFailure("status.catalogError", e);
  }
  OpenIndexDb();
}

void TFormMain::DeleteCatalogClick() {
  if (!FCatalog->Index()) return;
  FCatalog->NewCommand();
  const std::string name = FCatalog->Index()->Name();
  if (!Dialogs().Confirm(LocText("catalog.dialog.deleteTitle"), LocFormat("catalog.dialog.deleteMessage", name),
                         LocText("catalog.action.delete")))
    return;
  // The catalogue is let go by every view before its files go; the first catalogue left takes its
  // place (none when none is left).
  FBinder->SetIndex(nullptr);
  try {
    const std::string next = FCatalog->DeleteOpen();
    FillCatalogCombo(next);
    OpenCatalog(next);
    SetCatalogStatus("status.catalogDeleted", name);
  } catch (const std::exception& e) {
    // The catalogue that could not be deleted is opened again when it is still there.
    const TFailure failure = FailureOf(e);
    FillCatalogCombo(name);
    OpenCatalog(FCatalog->Manager().Exists(name) ? name : std::string());
    SetStatusFailure("status.catalogError", failure);
  }
}

// ---------------------------------------------------------------------------------------------
// The folder list

void TFormMain::SaveFolderIndex() {
  TFailure failure;
  if (!FCatalog->SaveIndex(failure)) SetStatusFailure("status.saveFailed", failure);
}

void TFormMain::FolderIndexChanged() {
  SaveFolderIndex();
  FBinder->Rebuild();
  UpdateEmptyLabel();
}

void TFormMain::UpdateEmptyLabel() {
  if (const TFolderIndex* index = FCatalog->Index()) {
    FRes.LabelEmpty->setText(QString::fromStdString(LocText("folders.empty")));
    FRes.LabelEmpty->setVisible(index->Folders().empty());
  } else {
    FRes.LabelEmpty->setText(QString::fromStdString(LocText("catalog.empty")));
    FRes.LabelEmpty->setVisible(true);
  }
}

void TFormMain::FolderSelected() {
  if (!FCatalog->Index()) return;
  const std::string path = FBinder->SelectedPath();
  ShowFolder(path);
  FCatalog->Index()->SetLastFolder(path);
  SaveFolderIndex();
}

void TFormMain::ShowFolder(const std::string& path, bool keepShown) {
  // The folder's photos with its own sort, search and filter; leftovers of a stopped run in it are
  // swept away.
  FStripModel.ShowFolder(path, FCleanup.Sweeper());
  if (FSearchEdit) {
    FSettingSearch = true;
    FSearchEdit->setText(QString::fromStdString(FStripModel.View().Search));
    FSettingSearch = false;
  }
  if (FFilterPanel && FFilterPanel->IsOpen()) FFilterPanel->Close();
  // A folder read afresh may hold other pictures and sidecars under the same names: the survey
  // makes all of its pictures again, as the strip does.
  if (FSurvey) FSurvey->SetPaths({});
  if (FSurveyLoader) FSurveyLoader->Reset();
  RefreshStrip(true, keepShown);
  RefreshSurvey();
  // Sorting or filtering by a fact reads the facts first.
  if (!FStripModel.Files().empty() && FStripModel.View().NeedsFacts()) StartFacts(false);
  // What the line said of another folder of the catalogue goes with it.
  if (!FStatusAbout.Folder.empty() && TFolderIndex::PathKey(FStatusAbout.Folder) != TFolderIndex::PathKey(path))
    SetStatus(nullptr);
  // What the status line says of renamed files here is looked at again with the folder.
  if (FStatusAbout.Disk && !path.empty() &&
      TFolderIndex::PathKey(FStatusAbout.Disk->Folder) == TFolderIndex::PathKey(path))
    CheckDiskStatus();
}

void TFormMain::RunsSettled(const std::string& folder, const TRunsSeen& runs) {
  if (folder.empty() || TFolderIndex::PathKey(folder) != TFolderIndex::PathKey(FStripModel.FolderPath())) return;
  if (FRenameRunning) {
    FHeldRunNotices.emplace_back(folder, runs);
    return;
  }
  // The folder is listed again with what the look found of renames another computer owns, and
  // of files whose old name another file holds (the line names both files of each).
  RenamesSeen(RenamesOf(folder, runs));
  // The offer of a silent run, and the files that wait for the user, speak before what was put
  // right here.
  if (runs.Settled.empty() || FStripModel.Renames().Silent() != nullptr || !runs.Left.empty()) return;
  const std::vector<TRunOutcome>& settled = runs.Settled;
  // The last run put right speaks for the folder; a taken name or a file left behind first.
  const TRunOutcome* said = &settled.back();
  for (const TRunOutcome& outcome : settled)
    if (!outcome.Stuck.empty() || !outcome.TakenName.empty()) said = &outcome;
  // What the words rest on, as the look left the files: the files still under a passing name,
  // or else every photo of the run where it put it.
  auto disk = std::make_shared<TSaidOnDisk>();
  disk->Folder = folder;
  if (!said->Stuck.empty()) {
    for (const TRunPhoto& photo : said->Photos)
      if (std::find(said->Stuck.begin(), said->Stuck.end(), photo.At) != said->Stuck.end())
        disk->Photos.push_back(photo);
    for (const std::string& path : said->Stuck)
      if (std::none_of(disk->Photos.begin(), disk->Photos.end(), [&](const TRunPhoto& p) { return p.At == path; }))
        disk->Present.push_back(path);
  } else {
    disk->Photos = said->Photos;
    if (!said->Orphans && !said->Finished && !said->TakenName.empty()) disk->Taken.push_back(said->TakenName);
  }
  SetDiskStatus([outcome = *said] {
    if (!outcome.Stuck.empty()) {
      std::string names;
      for (const std::string& path : outcome.Stuck) names += (names.empty() ? "" : ", ") + LocFormat("rename.stuckFile", path);
      return LocFormat("rename.settled.stuck", names);
    }
    if (outcome.Orphans) return LocText("rename.settled.orphans");
    if (outcome.Finished) return LocText("rename.settled.finished");
    if (!outcome.TakenName.empty())
      return LocFormat("rename.settled.taken", ExtractFileName(outcome.Blocked), ExtractFileName(outcome.TakenName));
    return LocText("rename.settled.undone");
  }, std::move(disk));
}

void TFormMain::AddFolderClick() {
  if (!FCatalog->Index()) return;
  FCatalog->NewCommand();
  const std::string chosen = Dialogs().ChooseFolder(LocText("folders.dialogTitle"), FCatalog->LastBrowseDir());
  if (chosen.empty()) return;
  try {
    bool known = false;
    const std::string path = FCatalog->AddFolder(chosen, known);
    if (FBinder->SelectPath(path)) FolderSelected();
    SetCatalogStatus(known ? "status.folderKnown" : "status.folderAdded", path);
    // Said of the folder shown now: it goes when another one is shown.
    if (!FCatalog->SaveFailed()) FStatusAbout.Folder = path;
  } catch (const std::exception& e) {
    SetStatusFailure("status.catalogError", e);
  }
}

void TFormMain::RemoveFolderClick() {
  if (!FCatalog->Index()) return;
  FCatalog->NewCommand();
  const std::string path = FBinder->SelectedPath();
  if (path.empty()) {
    SetStatusKey("status.removeSelect");
    return;
  }
  std::string last = ExtractFileName(path);
  if (last.empty()) last = path;
  if (!Dialogs().Confirm(LocText("folders.dialog.removeTitle"),
                         LocFormat("folders.dialog.removeMessage", last, FCatalog->Index()->Name()),
                         LocText("folders.action.remove")))
    return;
  FCatalog->Index()->Remove(path);
  FolderSelected();
  SetCatalogStatus("status.folderRemoved", path);
}

void TFormMain::MenuRefreshClick() {
  TFolderIndex* index = FCatalog->Index();
  if (!index) return;
  FCatalog->Manager().Refresh();
  FillCatalogCombo(index->Name());
  index->Refresh();
  FBinder->Rebuild();
  // Reading the folder again keeps the user's place: the shown photo stays when it is still there.
  ShowFolder(FBinder->SelectedPath(), true);
  SetStatusKey("status.foldersRefreshed");
}

bool TFormMain::TreeFoldersKeyDown(int key) {
  if (key != Qt::Key_Delete) return false;
  RemoveFolderClick();
  return true;
}

}  // namespace orvid
