// Carrying edits between photos: the session of any photo, shown or not, applying changes to it
// as one undo step, and the copy, paste and sync commands with their edit-groups dialog.
#include <QAction>

#include "app/UEditAutosave.h"
#include "app/UFormMain.h"
#include "core/UDopFile.h"
#include "core/UEditSessionCache.h"
#include "core/ULocalizer.h"
#include "core/UVirtualCopy.h"
#include "panels/UFormEditGroups.h"
#include "render/UPhotoIntake.h"

namespace orvid {

std::shared_ptr<TEditSession> TFormMain::SessionFor(const std::string& id) { return FEdit.SessionFor(id); }

IEditState TFormMain::CurrentEditState() {
  FlushEdits();
  return SessionFor(FPhotoPath)->State();
}

bool TFormMain::ApplyEditsTo(const std::string& id, const TEditSnapshot& snapshot, const std::string& labelKey,
                             const std::vector<std::string>& labelArgs, TEditGroups* leftOut) {
  // What the photo takes of it: a white balance of the other kind leaves its own alone.
  const TEditTake take = TEditTake::Of(snapshot, TEditTarget::Of(id));
  if (leftOut != nullptr) *leftOut = take.LeftOut;
  return ApplyChangesTo(id, take.Changes(SessionFor(id)->State()), labelKey, labelArgs);
}

bool TFormMain::ApplyChangesTo(const std::string& id, const std::vector<TEditChange>& changes,
                               const std::string& labelKey, const std::vector<std::string>& labelArgs) {
  // Every edit of a photo's sidecar passes here: none for a photo another computer renames.
  if (RefusesRenamedElsewhere(id)) return false;
  const std::shared_ptr<TEditSession> session = SessionFor(id);
  if (!session->Apply(labelKey, labelArgs, changes, std::string())) return false;
  // The bound photo: the save timer writes it, the bindings follow the session.
  if (!FEdit.EditPath().empty() && id == FEdit.EditPath()) {
    SessionEdited();
    return true;
  }
  UnboundSessionChanged(id, *session);
  return true;
}

void TFormMain::UnboundSessionChanged(const std::string& id, TEditSession& session) {
  EditsStatusOutdated(id);
  // Written at once; a failure keeps the change in memory and the session modified.
  if (FEdit.Autosave()) FEdit.Autosave()->Write(id, session);
  // Many photos edited one after another must not push the bound one out of the cache.
  if (!FEdit.EditPath().empty()) FEdit.Sessions()->Find(FEdit.EditPath());
  // The shown photo is drawn again with its new edits, then every other picture of it.
  if (!FPhotoPath.empty() && id == FPhotoPath) ShowPhoto(FPhotoPath, true);
  PhotoEditsChanged(id);
}

void TFormMain::MenuCopyEditsClick() {
  if (FPhotoPath.empty()) {
    SetStatusKey("edit.noPhoto");
    return;
  }
  // The groups to copy, in the dialog.
  const std::string name = CopyDisplayName(FPhotoPath);
  TPhotoFilter filter = DefaultPhotoFilter();
  std::vector<std::string> targets;
  TEditGroups groups = FCarry.CopyGroups();
  if (!TFormEditGroups::Execute(TEditGroupsMode::egmCopy, groups, filter, {}, name, targets)) return;
  // The dialog may have outlived the photo.
  if (FPhotoPath.empty()) return;
  FCarry.CopyChosen(groups);
  CopiedEdits() =
      CaptureEditSnapshot(CurrentEditState(), groups, CopyDisplayName(FPhotoPath), TPhotoIntake::KindOf(FPhotoPath));
  HasCopiedEdits() = true;
  RefuseCommand("MenuPasteEdits", {});
  SetStatusArg("edit.copied", CopiedEdits().Source);
}

void TFormMain::MenuPasteEditsClick() {
  if (FPhotoPath.empty()) {
    SetStatusKey("edit.noPhoto");
    return;
  }
  if (!HasCopiedEdits()) {
    SetStatusKey("edit.nothingToPaste");
    return;
  }
  if (RefusesBlindEdit(FPhotoPath)) return;
  // The status says what changed, and what the photo does not use.
  TEditGroups leftOut;
  const bool changed = ApplyEditsTo(FPhotoPath, CopiedEdits(), "develop.edit.paste", {}, &leftOut);
  const TEditGroups pasted = CopiedEdits().Groups;
  SetEditsStatus(FPhotoPath,
                 [changed, leftOut, pasted] { return TEditCarry::PasteResultText(changed, leftOut, pasted); });
}

void TFormMain::MenuSyncEditsClick() {
  if (FPhotoPath.empty()) {
    SetStatusKey("edit.noPhoto");
    return;
  }
  // The groups and the photos to sync with, in the dialog; a photo switched meanwhile cancels it.
  const std::string source = FPhotoPath;
  const std::string name = CopyDisplayName(source);
  TEditGroups groups = FCarry.SyncGroups();
  TPhotoFilter filter = FCarry.SyncFilter();
  std::vector<std::string> targets;
  const std::vector<std::string> candidates =
      TEditCarry::SyncCandidates(FStrip ? FStrip->Paths() : std::vector<std::string>(), source);
  // Under a search or filter the strip shows a part of the folder: the dialog says it counts those.
  if (!TFormEditGroups::Execute(TEditGroupsMode::egmSync, groups, filter, candidates, name, targets,
                                FStripModel.Filtered()))
    return;
  if (FPhotoPath != source) return;
  // Photos another computer renames take nothing: the words say so after the count.
  std::string refused;
  std::erase_if(targets, [&](const std::string& id) {
    const std::string host = RenamingOn(id);
    if (host.empty()) return false;
    if (refused.empty()) refused = id;
    return true;
  });
  // The choice is kept for the next sync.
  FCarry.SyncChosen(groups, filter);
  const TEditSnapshot snapshot = CaptureEditSnapshot(CurrentEditState(), groups, name, TPhotoIntake::KindOf(source));
  // Each target gets one step in its own session; the status says how many changed and why the
  // others did not.
  TSyncHooks hooks;
  hooks.StateOf = [this](const std::string& id) { return SessionFor(id)->State(); };
  hooks.ReadOnly = [this](const std::string& id) { return SessionFor(id)->ReadOnly(); };
  hooks.Apply = [this](const std::string& id, const std::vector<TEditChange>& changes) {
    return ApplyChangesTo(id, changes, "develop.edit.sync", {});
  };
  const TSyncTally tally = SyncEdits(snapshot, targets, hooks);
  const std::string refusedName = refused.empty() ? std::string() : FStripModel.KnownName(refused);
  const std::string host = refused.empty() ? std::string() : RenamingOn(refused);
  SetStatus([tally, refusedName, host] {
    std::string text = TEditCarry::SyncResultText(tally);
    if (!refusedName.empty()) text += " " + RenamingRefusedWords(refusedName, host);
    return text;
  });
}

}  // namespace orvid
