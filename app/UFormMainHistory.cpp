// Undo and redo of the bound photo's edit session, its history column, and the photo's named
// snapshots kept in its ".dop" sidecar.
#include <QAction>

#include "app/UFormMain.h"
#include "controls/UContextMenu.h"
#include "controls/foundation/UDialogs.h"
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

void TFormMain::MenuUndoClick() {
  // The session tells its listeners: the bindings refresh and SessionEdited follows.
  if (FEdit && FEdit->Binding->Session() != nullptr) FEdit->Binding->Session()->Undo();
}

void TFormMain::MenuRedoClick() {
  if (FEdit && FEdit->Binding->Session() != nullptr) FEdit->Binding->Session()->Redo();
}

std::string TFormMain::HistoryText(const std::string& labelKey, const std::vector<std::string>& args) {
  std::string text = LocText(labelKey);
  if (args.empty()) return text;
  if (text.find('%') != std::string::npos) return LocFormat(labelKey, args.front());
  return text + " " + args.front();
}

void TFormMain::UpdateUndoMenu() {
  if (!FEdit) return;
  TEditSession* session = FEdit->Binding->Session();
  // A read-only session offers no undo or redo.
  const bool writable = session != nullptr && !session->ReadOnly();
  auto renew = [&](const char* item, bool (TEditSession::*label)(std::string&, std::vector<std::string>&) const,
                   const char* namedKey, const char* plainKey) {
    QAction* action = MenuItem(item);
    std::string key;
    std::vector<std::string> args;
    if (writable && (session->*label)(key, args)) {
      action->setText(QString::fromStdString(LocFormat(namedKey, HistoryText(key, args))));
      action->setEnabled(true);
    } else {
      action->setText(QString::fromStdString(LocText(plainKey)));
      action->setEnabled(false);
    }
  };
  renew("MenuUndo", &TEditSession::UndoLabel, "menu.undoNamed", "menu.undo");
  renew("MenuRedo", &TEditSession::RedoLabel, "menu.redoNamed", "menu.redo");
  if (FHistory) FHistory->Refresh();
  CheckPresetAmountTarget();
}

// ---------------------------------------------------------------------------------------------
// The history column

void TFormMain::HistoryPicked(int position) {
  TEditSession* session = BoundSession();
  if (session != nullptr && session->GoToStep(position)) UpdateUndoMenu();
}

void TFormMain::HistoryPreview(int position, bool on) {
  TEditSession* session = BoundSession();
  PreviewState(on && session != nullptr ? session->StateAt(position) : IEditState(), on);
}

void TFormMain::PreviewState(const IEditState& state, bool on) {
  if (!IsDevelop() || BoundSession() == nullptr || !FViewer || !FEdit) return;
  const ILinearImage linear = FViewer->Linear();
  if (on && state) {
    if (FShowBefore || !linear) return;
    const int nw = linear->NativeWidth(), nh = linear->NativeHeight();
    FViewer->SetLook(FEdit->Binding->BuildLookFor(state, nw, nh));
    FViewer->SetDetail(ReadDetailSettings(state));
    if (!FDevelop || FDevelop->Tab() != TDevelopTab::dtGeometry)
      FViewer->SetGeometry(CreateGeometry(nw, nh, LensGeometrySettings(EditPath(), state, {}, nw, nh), false));
    FPresetCommands.PreviewShown();
  } else if (FPresetCommands.EndPreview()) {
    LookChanged(nullptr);
  }
}

void TFormMain::LeftTabPicked(int index) {
  FLeftTab = index;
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
  if (FEdit) FEdit->All.ApplyLanguage();
  if (FHistory) FHistory->ApplyLanguage();
  ApplyLeftTabTexts();
}

// ---------------------------------------------------------------------------------------------
// Snapshots

void TFormMain::SnapshotNew() {
  // Held across the dialog, so that the check after it compares with a session that still lives.
  const std::shared_ptr<TEditSession> session = FBound ? FBound->Shared() : nullptr;
  if (session == nullptr || session->ReadOnly()) return;
  if (FSnapshots.size() >= MaxSnapshots) {
    SetStatusKey("snapshot.tooMany");
    return;
  }
  // A unique default name; the dialog refuses names already taken.
  const std::vector<TNamedSnapshot> list = FSnapshots;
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
  if (BoundSession() != session.get() || !CheckSnapshotName(FSnapshots, name, -1).empty() ||
      FSnapshots.size() >= MaxSnapshots)
    return;
  FSnapshots.push_back(MakeSnapshot(name, session->State()));
  const std::string trimmed = FSnapshots.back().Name;
  if (SaveSnapshots()) SetStatusArg("snapshot.saved", trimmed);
}

void TFormMain::SnapshotPicked(int index) {
  TEditSession* session = BoundSession();
  if (session == nullptr || session->ReadOnly() || index < 0 || index >= static_cast<int>(FSnapshots.size())) return;
  const TNamedSnapshot& snapshot = FSnapshots[static_cast<std::size_t>(index)];
  const std::vector<TEditChange> changes = DiffEditStates(session->State(), snapshot.State);
  // An equal snapshot adds no step.
  if (changes.empty()) return;
  if (session->Apply("history.edit.snapshot", {snapshot.Name}, changes, std::string())) SessionEdited();
}

void TFormMain::SnapshotPreview(int index, bool on) {
  const bool valid = index >= 0 && index < static_cast<int>(FSnapshots.size());
  PreviewState(on && valid ? FSnapshots[static_cast<std::size_t>(index)].State : IEditState(), on);
}

void TFormMain::SnapshotMenu(int index, QPointF at) {
  if (index < 0 || index >= static_cast<int>(FSnapshots.size()) || !FContextMenu) return;
  const bool enabled = BoundWritable();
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
  const std::shared_ptr<TEditSession> session = FBound ? FBound->Shared() : nullptr;
  if (session == nullptr || session->ReadOnly() || index < 0 || index >= static_cast<int>(FSnapshots.size())) return;
  const std::size_t at = static_cast<std::size_t>(index);
  const std::string name = FSnapshots[at].Name;
  if (command == "update") {
    FSnapshots[at] = MakeSnapshot(name, session->State());
    if (SaveSnapshots()) SetStatusArg("snapshot.updated", name);
  } else if (command == "rename") {
    const std::vector<TNamedSnapshot> list = FSnapshots;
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
    if (BoundSession() != session.get() || at >= FSnapshots.size() || FSnapshots[at].Name != name ||
        !CheckSnapshotName(FSnapshots, renamed, index).empty())
      return;
    FSnapshots[at].Name = Trim(renamed);
    SaveSnapshots();
  } else if (command == "delete") {
    if (!Dialogs().Confirm(LocText("snapshot.delete.title"), LocFormat("snapshot.delete.confirm", name),
                           LocText("snapshot.delete.ok")))
      return;
    if (BoundSession() != session.get() || at >= FSnapshots.size() || FSnapshots[at].Name != name) return;
    FSnapshots.erase(FSnapshots.begin() + index);
    SaveSnapshots();
  }
}

bool TFormMain::SaveSnapshots() {
  if (EditPath().empty()) return false;
  bool saved = true;
  try {
    WriteDopSnapshots(EditPath(), FSnapshots);
  } catch (const std::exception& e) {
    // The list keeps the change in memory until the photo is bound again.
    SetStatusKey("snapshot.saveFailed");
    LogError("snapshots", e.what());
    saved = false;
  }
  if (FHistory) FHistory->SetSnapshots(FSnapshots);
  return saved;
}

}  // namespace orvid
