// The filmstrip's context menu and the commands on one photo: revert, rotate, virtual copy,
// delete from disk, and the launch of the batch rename with the hooks that let go of the files.
#include "app/UFormMain.h"
#include "app/ULibraryCatalog.h"
#include "app/URenameElsewhere.h"
#include "controls/UContextMenu.h"
#include "controls/foundation/UDialogs.h"
#include "core/UDopFile.h"
#include "core/UEditSessionCache.h"
#include "core/UErrorCause.h"
#include "core/UFileUtil.h"
#include "core/UFolderIndex.h"
#include "core/ULocalizer.h"
#include "core/UMarksIndex.h"
#include "core/UPhotoFolder.h"
#include "core/UVirtualCopy.h"
#include "develop/UGeometry.h"
#include "panels/UFormRename.h"
#include "render/UDevelopedCache.h"
#include "render/UPhotoCache.h"
#include "render/UPhotoIntake.h"
#include "render/UThumbnailCache.h"

#include <utility>

namespace orvid {
namespace {

// Copy numbers run 2..3999.
constexpr std::int32_t kCopyLimit = 4000;

}  // namespace

void TFormMain::WireStripMenu() {
  FLinks += FStrip->OnContextMenu.Connect([this](int index, QPointF at) { StripContextMenu(index, at); });
  const std::pair<const char*, void (TFormMain::*)()> handlers[] = {
      {"MenuVirtualCopy", &TFormMain::MenuVirtualCopyClick},
      {"MenuCopyEdits", &TFormMain::MenuCopyEditsClick},
      {"MenuPasteEdits", &TFormMain::MenuPasteEditsClick}};
  for (const auto& [name, method] : handlers)
    connect(MenuItem(name), &QAction::triggered, this, [this, method = method] { (this->*method)(); });
}

void TFormMain::StripContextMenu(int index, QPointF at) {
  const std::string id = FStrip ? FStrip->PathAt(index) : std::string();
  if (id.empty() || !FContextMenu) return;
  // A photo another computer renames takes no command that writes until the renaming is over.
  const std::string host = RenamingOn(id);
  const bool free = host.empty();
  const bool hasEdits = free && !SessionFor(id)->State()->IsEmpty();
  // A photo that cannot be developed takes no edit but its revert.
  const bool takes = free && !(FEdit.Blind() && id == FEdit.EditPath()) && TPhotoIntake::Develops(id);
  // A greyed row says why.
  const std::string blind = takes ? std::string()
                            : !free ? RenamingOnWords(host)
                                    : LocText(BlindRefusal().HintKey);
  std::vector<TContextMenuItem> items = {
      TContextMenuItem::Command("revert", LocText("filmstrip.menu.revert"), hasEdits,
                                hasEdits ? std::string() : !free ? RenamingOnWords(host) : LocText("filmstrip.revert.nothing")),
      TContextMenuItem::Line(),
      TContextMenuItem::Command("rotateLeft", LocText("develop.geo.rotateLeft"), takes, blind),
      TContextMenuItem::Command("rotateRight", LocText("develop.geo.rotateRight"), takes, blind),
      TContextMenuItem::Line(),
      TContextMenuItem::Command("virtualCopy", LocText("filmstrip.menu.virtualCopy"), takes, blind),
      TContextMenuItem::Line(),
      TContextMenuItem::Command("rename", LocText("filmstrip.menu.rename"), free, free ? std::string() : blind),
      TContextMenuItem::Command("delete", LocText(IsVirtualKey(id) ? "filmstrip.menu.deleteCopy"
                                                                   : "filmstrip.menu.delete"), free,
                              free ? std::string() : blind)};
  // The point is in window coordinates.
  FContextMenu->Open(this, std::move(items), at, [this, id](const std::string& command) {
    if (command == "revert") RevertPhoto(id);
    else if (command == "rotateLeft") RotatePhoto(id, false);
    else if (command == "rotateRight") RotatePhoto(id, true);
    else if (command == "virtualCopy") MakeVirtualCopy(id);
    else if (command == "rename") MenuRenameClick();
    else if (command == "delete") DeletePhoto(id);
  });
}

void TFormMain::RevertPhoto(const std::string& id) {
  if (RefusesRenamedElsewhere(id)) return;
  std::vector<TEditChange> changes;
  for (std::string& key : SessionFor(id)->State()->Keys()) changes.push_back(TEditChange::Delete(std::move(key)));
  if (changes.empty()) {
    SetPhotoStatusKey(id, "filmstrip.revert.nothing");
    return;
  }
  // Back to the original is safe also where the photo cannot be developed: what goes was unseen.
  const auto revert = [&] { return ApplyChangesTo(id, changes, kRevertStepLabel, {}); };
  const bool blind = FEdit.Blind() && id == FEdit.EditPath();
  if (!(blind ? FEdit.BlindStep(revert) : revert())) return;
  if (blind) UpdateUndoMenu();
  if (id != FEdit.EditPath()) ForgetDeveloped(id);
  SetEditsStatus(id, [name = CopyDisplayName(id)] { return LocFormat("filmstrip.reverted", name); });
}

void TFormMain::RotatePhoto(const std::string& id, bool right) {
  if (RefusesBlindEdit(id)) return;
  const TGeometrySettings settings = ReadGeometrySettings(SessionFor(id)->State());
  ApplyChangesTo(id, GeometryChanges(right ? RotateQuarterRight(settings) : RotateQuarterLeft(settings)),
                 right ? "develop.edit.rotateRight" : "develop.edit.rotateLeft", {});
}

void TFormMain::MenuVirtualCopyClick() {
  if (FPhotoPath.empty()) {
    SetStatusKey("copy.noPhoto");
    return;
  }
  MakeVirtualCopy(FPhotoPath);
}

void TFormMain::MakeVirtualCopy(const std::string& id) {
  // A copy is made to be edited: one of a photo that cannot be developed would be edited unseen.
  if (RefusesRenamedElsewhere(id) || RefusesBlindEdit(id)) return;
  FlushEdits();
  // A copy of a copy is a copy of the photo.
  const std::string path = KeyPath(id);
  const std::int32_t number = NextCopy(path);
  if (number >= kCopyLimit) {
    SetStatusKey("copy.tooMany");
    return;
  }
  // It starts with the edits of the version it was made from.
  const std::string copy = MakeKey(path, number);
  try {
    CreateCopyDop(copy, SessionFor(id)->State());
  } catch (const std::exception& e) {
    SetStatusFailure("copy.failed", e);
    return;
  }
  // The copy goes after the photo and its copies in the folder's list, with their facts, and in
  // the strip, selected.
  const int shownAt = FStripModel.InsertCopy(path, copy);
  if (shownAt >= 0 && FStrip) {
    FStrip->ReorderFiles(FStripModel.Shown());
    UpdateFolderLabel();
    FStrip->SelectIndex(shownAt, true);
  }
  SetStatusArg("copy.made", CopyDisplayName(copy));
}

void TFormMain::DeletePhoto(const std::string& id) {
  if (RefusesRenamedElsewhere(id)) return;
  // Erased for good: only after the user agreed.
  const std::string name = CopyDisplayName(id);
  const bool copy = IsVirtualKey(id);
  const bool agreed =
      copy ? Dialogs().Confirm(LocText("photo.deleteCopy.title"), LocFormat("photo.deleteCopy.confirm", name),
                               LocText("photo.deleteCopy.ok"))
           : Dialogs().Confirm(LocText("photo.delete.title"), LocFormat("photo.delete.confirm", name),
                               LocText("photo.delete.ok"));
  if (!agreed) return;
  // The photo's copies go with it.
  const int remembered = FStrip ? FStrip->ItemIndex() : -1;
  std::vector<std::string> forget = {id};
  if (!copy)
    for (std::string& key : CopyKeys(id)) forget.push_back(std::move(key));
  // Pending edits are written and the file let go.
  const std::string shown = FPhotoPath;
  ShowPhoto(std::string(), false);
  TFailure failure;
  if (!DeletePhotoFiles(id, failure)) {
    // Nothing of the lists or caches changes.
    if (!shown.empty()) ShowPhoto(shown, false);
    // A copy is named as the strip names it, not by its sidecar.
    if (copy) failure.File = name;
    SetStatusFailure("photo.delete.failed", failure);
    return;
  }
  // Nothing of the photo or its copies stays in memory or in the caches.
  for (const std::string& key : forget) {
    FEdit.Sessions()->Remove(key);
    ForgetDeveloped(key);
    ForgetCachedThumbnails(key);
  }
  if (!copy) {
    if (FCache) FCache->Remove(id);
    if (TCatalogDb* db = FCatalog->Db()) {
      try {
        ForgetPhoto(*db, PhotoFolderOf(id), ExtractFileName(id));
      } catch (const std::exception&) {
        // The index is a copy that can be rebuilt.
      }
      RefreshTagSuggestions();
    }
  }
  FStripModel.Forget(forget);
  if (FStrip)
    for (const std::string& key : forget) FStrip->RemoveFile(key);
  UpdateFolderLabel();
  if (!FStripModel.Shown().empty() && FStrip) {
    const int index = std::clamp(remembered, 0, static_cast<int>(FStripModel.Shown().size()) - 1);
    FStrip->SelectIndex(index, true);
    // The strip fires no change when its current item stayed the same.
    if (FPhotoPath.empty()) FilmstripChange();
  }
  SetStatusArg(copy ? "photo.deletedCopy" : "photo.deleted", name);
}

void TFormMain::MenuRenameClick() {
  if (!FStrip || FStripModel.Shown().empty()) {
    SetStatusKey("rename.noPhotos");
    return;
  }
  auto current = std::make_shared<std::string>(KeyPath(FPhotoPath));
  auto before = [this] {
    FlushMarksEdit();
    FlushEdits();
    ShowPhoto(std::string(), false);
    FRenameRunning = true;
  };
  auto after = [this, current](const std::vector<TRenameItem>& items, bool undo,
                               const std::vector<TFileStamp>& stamps) {
    FRenameRunning = false;
    // What a sweep put right meanwhile is told after the run's own words; a notice of runs that
    // ended asks no more than the showing of the folder below.
    const std::vector<std::pair<std::string, TRunsSeen>> held = std::exchange(FHeldRunNotices, {});
    struct TTellHeld {
      TFormMain* Form;
      const std::vector<std::pair<std::string, TRunsSeen>>& Held;
      ~TTellHeld() {
        for (const auto& [folder, runs] : Held)
          if (!runs.Settled.empty() || !RenamesOf(folder, runs).Empty() || !Form->StripModel().Renames().Empty())
            Form->RunsSettled(folder, runs);
      }
    } tellHeld{this, held};
    int renamed = 0;
    // What the words rest on: each photo under the name the run gave it, by its file.
    auto disk = std::make_shared<TSaidOnDisk>();
    disk->Folder = FStripModel.FolderPath();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const TRenameItem& item = items[i];
      if (item.OldPath == item.NewPath || i >= stamps.size() || !stamps[i].Known()) continue;
      // An undo's items go from the new names back to the old ones.
      disk->Photos.push_back(undo ? TRunPhoto{item.NewPath, item.OldPath, item.NewPath, stamps[i]}
                                  : TRunPhoto{item.OldPath, item.NewPath, item.NewPath, stamps[i]});
    }
    for (const TRenameItem& item : items) {
      // A photo that keeps its name was not touched.
      if (item.OldPath == item.NewPath) continue;
      // The copies' sidecars moved with the photo: their old ids are gone.
      for (const std::int32_t n : ListCopies(item.NewPath)) {
        const std::string old = MakeKey(item.OldPath, n);
        FEdit.Sessions()->Remove(old);
        ForgetDeveloped(old);
        ForgetCachedThumbnails(old);
      }
      FEdit.Sessions()->Remove(item.OldPath);
      if (FCache) FCache->Remove(item.OldPath);
      ForgetDeveloped(item.OldPath);
      ForgetCachedThumbnails(item.OldPath);
      if (TCatalogDb* db = FCatalog->Db()) {
        try {
          ForgetPhoto(*db, PhotoFolderOf(item.OldPath), ExtractFileName(item.OldPath));
        } catch (const std::exception&) {
          // The index is a copy that can be rebuilt.
        }
      }
      // The shown photo stays shown under its new name.
      if (TFolderIndex::PathKey(item.OldPath) == TFolderIndex::PathKey(*current)) *current = item.NewPath;
      ++renamed;
    }
    ShowFolder(FStripModel.FolderPath());
    const std::vector<std::string>& shown = FStripModel.Shown();
    for (int i = static_cast<int>(shown.size()) - 1; i >= 0; --i)
      if (TFolderIndex::PathKey(shown[static_cast<std::size_t>(i)]) == TFolderIndex::PathKey(*current)) {
        FStrip->SelectIndex(i, true);
        if (FPhotoPath != *current) FilmstripChange();
        break;
      }
    if (renamed == 0) return;
    if (undo)
      SetDiskStatus([renamed] { return LocPlural("rename.undone", renamed, static_cast<std::int64_t>(renamed)); },
                    std::move(disk));
    else
      SetDiskStatus([renamed] { return LocPlural("rename.status", renamed, static_cast<std::int64_t>(renamed)); },
                    std::move(disk));
  };
  // Photos another computer renames are left out; a run of it gone silent is offered.
  std::vector<std::string> all = OriginalsOnly(FStripModel.Shown());
  std::erase_if(all, [this](const std::string& id) { return !RenamingOn(id).empty(); });
  if (!RenamingOn(*current).empty()) current->clear();
  TRenameOffer offer;
  if (const TElsewhereRun* silent = FStripModel.Renames().Silent(); silent != nullptr && !PuttingBack()) {
    offer.Words = PutBackOfferWords(*silent);
    offer.Take = [this] { PutBackHereClick(); };
  }
  TFormRename::Execute(all, *current, before, after, std::move(offer));
}

}  // namespace orvid
