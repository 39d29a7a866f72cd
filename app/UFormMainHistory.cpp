// Undo and redo of the bound photo's edit session, its history column, and the photo's named
// snapshots kept in its ".dop" sidecar.
#include <QAction>

#include "app/UFormMain.h"
#include "controls/UContextMenu.h"
#include "controls/UTextTabs.h"
#include "controls/foundation/UDialogs.h"
#include "core/UBoundSession.h"
#include "core/UDopFile.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UText.h"
#include "decode/ULensProfile.h"
#include "develop/UDetailFilter.h"
#include "develop/UGeometry.h"
#include "panels/UColorBinding.h"
#include "panels/UCurveBinding.h"
#include "panels/UDetailBinding.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UGeometryBinding.h"
#include "panels/UHistoryPanel.h"
#include "panels/ULensBinding.h"
#include "panels/UMaskBinding.h"

namespace orvid {

// ---------------------------------------------------------------------------------------------
// Undo and redo

void TFormMain::WireUndoMenu() {
  QAction* undo = MenuItem("MenuUndo");
  QAction* redo = MenuItem("MenuRedo");
  // Their keys are the window's (WireKeys); Ctrl+Shift+Z is the key handler's.
  connect(undo, &QAction::triggered, this, [this] { MenuUndoClick(); });
  connect(redo, &QAction::triggered, this, [this] { MenuRedoClick(); });
}

void TFormMain::MenuUndoClick() { StepHistory(false); }

void TFormMain::MenuRedoClick() { StepHistory(true); }

std::shared_ptr<TEditSession> TFormMain::UndoSession() {
  if (!FEdit.BindingsExist()) return nullptr;
  if (IsDevelop()) return FEdit.Bound() != nullptr ? FEdit.Bound()->Shared() : nullptr;
  // Only a session already open: browsing makes none.
  return FPhotoPath.empty() ? nullptr : FEdit.CachedSession(FPhotoPath);
}

bool TFormMain::StepHistory(bool redo) {
  if (IsDevelop()) {
    // The session tells its listeners: the bindings refresh and SessionEdited follows.
    TEditSession* bound = FEdit.BindingsExist() ? FEdit.DevelopBinding()->Session() : nullptr;
    if (bound == nullptr) return false;
    const auto step = [bound, redo] { return redo ? bound->Redo() : bound->Undo(); };
    // A photo that cannot be developed goes back over its revert, or forward again, and no further.
    const bool blind = FEdit.BlindMayStep(redo);
    const bool done = blind ? FEdit.BlindStep(step) : step();
    if (blind) UpdateUndoMenu();
    if (done) HistoryStepped(FEdit.EditPath());
    return done;
  }
  // In the library the session has no listeners: the step is written and drawn as any edit of
  // a photo that is not bound.
  const std::shared_ptr<TEditSession> session = UndoSession();
  if (!session || session->ReadOnly() || !(redo ? session->Redo() : session->Undo())) return false;
  const std::string id = FPhotoPath;
  UnboundSessionChanged(id, *session);
  UpdateUndoMenu();
  HistoryStepped(id);
  return true;
}

void TFormMain::HistoryStepped(const std::string& id) {
  // What the line said of the photo's edits (pasted, reverted, a preset applied) no longer holds.
  if (!id.empty() && FStatusAbout.Photo == id) SetStatus(nullptr);
}

std::string TFormMain::HistoryText(const std::string& labelKey, const std::vector<std::string>& args) {
  return TDevelopSession::StepText(labelKey, args);
}

void TFormMain::UpdateUndoMenu() {
  if (!FEdit.BindingsExist()) return;
  auto renew = [this](const char* item, const TDevelopSession::TUndoItem& state) {
    QAction* action = MenuItem(item);
    action->setText(QString::fromStdString(state.Text));
    action->setEnabled(state.Enabled);
  };
  // In the develop module the bound session's, which know what a blind photo takes.
  const std::shared_ptr<TEditSession> session = UndoSession();
  renew("MenuUndo", IsDevelop() ? FEdit.UndoItem() : TDevelopSession::UndoItemOf(session.get()));
  renew("MenuRedo", IsDevelop() ? FEdit.RedoItem() : TDevelopSession::RedoItemOf(session.get()));
  if (FHistory) FHistory->Refresh();
  CheckPresetAmountTarget();
}

// ---------------------------------------------------------------------------------------------
// The history column

void TFormMain::HistoryPicked(int position) {
  TEditSession* session = FEdit.BoundSession();
  if (session == nullptr || !session->GoToStep(position)) return;
  UpdateUndoMenu();
  HistoryStepped(FEdit.EditPath());
}

void TFormMain::HistoryPreview(int position, bool on) {
  TEditSession* session = FEdit.BoundSession();
  PreviewState(on && session != nullptr ? session->StateAt(position) : IEditState(), on);
}

void TFormMain::PreviewState(const IEditState& state, bool on) {
  if (!IsDevelop() || FEdit.BoundSession() == nullptr || !FViewer || !FEdit.BindingsExist()) return;
  const ILinearImage linear = FViewer->Linear();
  if (on && state) {
    if (FEdit.ShowingBefore() || !linear) return;
    const int nw = linear->NativeWidth(), nh = linear->NativeHeight();
    FViewer->SetLook(FEdit.DevelopBinding()->BuildLookFor(state, nw, nh));
    FViewer->SetDetail(ReadDetailSettings(state));
    if (!FDevelop || FDevelop->Tab() != TDevelopTab::dtGeometry)
      FViewer->SetGeometry(CreateGeometry(nw, nh, LensGeometrySettings(FEdit.EditPath(), state, {}, nw, nh), false));
    FPresetCommands.PreviewShown();
  } else if (FPresetCommands.EndPreview()) {
    LookChanged(nullptr);
  }
}

void TFormMain::LeftTabPicked(int index) {
  FPresetCommands.PickLeftTab(index);
  // The tabs report a pick without selecting it.
  if (FLeftTabs) FLeftTabs->SetIndex(index);
  ShowEditColumns();
  if (index == 2 && FHistory) FHistory->Refresh();
  if (FPresetCommands.EndPreview()) LookChanged(nullptr);
  UpdatePresetSources();
}

void TFormMain::ApplyLeftTabTexts() {
  if (FLeftTabs) FLeftTabs->SetTexts({LocText("preset.title"), LocText("filter.title"), LocText("history.title")});
}

void TFormMain::ApplyEditLanguage() {
  if (FDevelop) FDevelop->ApplyLanguage();
  // Every develop binding, in the list's order.
  if (FEdit.BindingsExist()) FEdit.ApplyLanguage();
  if (FHistory) FHistory->ApplyLanguage();
  ApplyLeftTabTexts();
}

// ---------------------------------------------------------------------------------------------
// Snapshots

void TFormMain::SnapshotNew() {
  // Held across the dialog, so that the check after it compares with a session that still lives.
  const std::shared_ptr<TEditSession> session = FEdit.Bound() ? FEdit.Bound()->Shared() : nullptr;
  if (session == nullptr || session->ReadOnly()) return;
  if (FEdit.Snapshots().size() >= MaxSnapshots) {
    SetStatusKey("snapshot.tooMany");
    return;
  }
  // A unique default name; the dialog refuses names already taken.
  const std::vector<TNamedSnapshot> list = FEdit.Snapshots();
  std::string name;
  if (!Dialogs().AskText(LocText("snapshot.ask.title"), LocText("snapshot.ask.prompt"), LocText("snapshot.ask.ok"),
                         UniqueSnapshotName(list, LocText("snapshot.default")),
                         [list](const std::string& text) {
                           const std::string key = CheckSnapshotName(list, text, -1);
                           return key.empty() ? std::string() : LocText(key);
                         },
                         name))
    return;
  // The dialog may have run while the photo changed: only the same bound session takes it.
  if (FEdit.BoundSession() != session.get() || !FEdit.AddSnapshot(name)) return;
  const std::string trimmed = FEdit.Snapshots().back().Name;
  if (SaveSnapshots()) SetPhotoStatusArg(FEdit.EditPath(), "snapshot.saved", trimmed);
}

void TFormMain::SnapshotPicked(int index) {
  // An equal snapshot adds no step.
  if (FEdit.RestoreSnapshot(index)) SessionEdited();
}

void TFormMain::SnapshotPreview(int index, bool on) {
  PreviewState(on ? FEdit.SnapshotState(index) : IEditState(), on);
}

void TFormMain::SnapshotMenu(int index, QPointF at) {
  if (index < 0 || index >= static_cast<int>(FEdit.Snapshots().size()) || !FContextMenu) return;
  const bool enabled = FEdit.BoundWritable();
  std::vector<TContextMenuItem> items = {
      TContextMenuItem::Command("update", LocText("snapshot.menu.update"), enabled),
      TContextMenuItem::Command("rename", LocText("snapshot.menu.rename"), enabled), TContextMenuItem::Line(),
      TContextMenuItem::Command("delete", LocText("snapshot.menu.delete"), enabled)};
  // The point is in window coordinates.
  FContextMenu->Open(this, std::move(items), at,
                     [this, index](const std::string& command) { SnapshotCommand(index, command); });
}

void TFormMain::SnapshotCommand(int index, const std::string& command) {
  // Held across the dialogs, so that the checks after them compare with a session that still lives.
  const std::shared_ptr<TEditSession> session = FEdit.Bound() ? FEdit.Bound()->Shared() : nullptr;
  if (session == nullptr || session->ReadOnly() || index < 0 || index >= static_cast<int>(FEdit.Snapshots().size()))
    return;
  const std::string name = FEdit.Snapshots()[static_cast<std::size_t>(index)].Name;
  if (command == "update") {
    if (FEdit.UpdateSnapshot(index) && SaveSnapshots()) SetPhotoStatusArg(FEdit.EditPath(), "snapshot.updated", name);
  } else if (command == "rename") {
    const std::vector<TNamedSnapshot> list = FEdit.Snapshots();
    std::string renamed;
    if (!Dialogs().AskText(LocText("snapshot.rename.title"), LocText("snapshot.ask.prompt"),
                           LocText("snapshot.rename.ok"), name,
                           [list, index](const std::string& text) {
                             const std::string key = CheckSnapshotName(list, text, index);
                             return key.empty() ? std::string() : LocText(key);
                           },
                           renamed))
      return;
    // The same snapshot must still be there after the dialog.
    if (FEdit.BoundSession() != session.get() || !FEdit.RenameSnapshot(index, name, renamed)) return;
    SaveSnapshots();
  } else if (command == "delete") {
    if (!Dialogs().Confirm(LocText("snapshot.delete.title"), LocFormat("snapshot.delete.confirm", name),
                           LocText("snapshot.delete.ok")))
      return;
    if (FEdit.BoundSession() != session.get() || !FEdit.DeleteSnapshot(index, name)) return;
    SaveSnapshots();
  }
}

bool TFormMain::SaveSnapshots() {
  if (FEdit.EditPath().empty()) return false;
  // The list keeps a change that was not written in memory until the photo is bound again.
  const bool saved = FEdit.SaveSnapshots();
  if (!saved) SetStatusKey("snapshot.saveFailed");
  if (FHistory) FHistory->SetSnapshots(FEdit.Snapshots());
  return saved;
}

}  // namespace orvid
