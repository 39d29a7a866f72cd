// The presets and colour-filters panels of the develop module's left column, and what their
// commands do to the shown photo and to the preset files: applying at an amount (one undo step,
// revised while the slider moves), the hover preview, the preset store's commands, the import
// of other programs' files with its report, and the export of a pack.
#include <QApplication>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/UFormMain.h"
#include "controls/foundation/UDialogs.h"
#include "controls/foundation/UDockLayout.h"
#include "core/ULocalizer.h"
#include "core/UVirtualCopy.h"
#include "develop/UDetailFilter.h"
#include "develop/UWhiteBalance.h"
#include "panels/UDevelopBinding.h"
#include "panels/UFormEditGroups.h"
#include "panels/UHistoryPanel.h"
#include "presets/UPresetAmount.h"
#include "presets/UEditTransfer.h"
#include "presets/UPresetArrangement.h"
#include "presets/UPresetBlend.h"
#include "presets/UPresetImport.h"
#include "presets/UPresetPack.h"
#include "presets/ui/UFormImportReport.h"
#include "presets/ui/UFormPresetExport.h"
#include "presets/ui/UPresetPanel.h"
#include "render/UPhotoIntake.h"

namespace orvid {
namespace {

// Restores the cursor also when the work raises.
struct TPresetBusyCursor {
  // Qt keeps override cursors on a stack, so this push and the destructor's pop must stay one to
  // one; the wait cursor lasts exactly as long as the object's scope.
  TPresetBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TPresetBusyCursor() { QApplication::restoreOverrideCursor(); }
};

// The edit-groups dialog in its preset mode for the photo; false when cancelled.
bool ChoosePresetGroups(TEditGroups& groups, const std::string& photo) {
  // The dialog's signature asks for a photo filter and a target list; in preset mode both are
  // placeholders dropped on return, and only the groups reach the caller.
  TPhotoFilter filter = DefaultPhotoFilter();
  std::vector<std::string> targets;
  return TFormEditGroups::Execute(TEditGroupsMode::egmPreset, groups, filter, {}, CopyDisplayName(photo), targets);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The panels

void TFormMain::CreatePresetPanels() {
  // Both panels fill the same client area of PanelLeft and start hidden; this method shows neither
  // of them.
  FPresets = new TPresetPanel(FRes.PanelLeft);
  FPresets->setObjectName("Presets");
  Dock(FRes.PanelLeft, FPresets, TAlign::Client);
  FPresets->hide();
  // The handlers capture this window, so the links are gathered in FLinks and must not outlive it.
  FLinks += FPresets->OnApply.Connect([this](const TPreset& p) { PresetApply(p); });
  FLinks += FPresets->OnApplyAdd.Connect([this](const TPreset& p) { PresetApplyAdd(p); });
  FLinks += FPresets->OnAmountChange.Connect([this] { PresetAmountChanged(); });
  FLinks += FPresets->OnModeChange.Connect([this] { PresetModeChanged(); });
  FLinks += FPresets->OnDuplicate.Connect([this](const TPreset& p) { PresetDuplicate(p); });
  FLinks += FPresets->OnPreview.Connect([this](const TPreset& p, bool on) { PresetPreview(p, on); });
  FLinks += FPresets->OnNew.Connect([this] { PresetNew(); });
  FLinks += FPresets->OnUpdate.Connect([this](const TPreset& p) { PresetUpdate(p); });
  FLinks += FPresets->OnRename.Connect([this](const TPreset& p) { PresetRename(p); });
  FLinks += FPresets->OnDelete.Connect([this](const TPreset& p) { PresetDelete(p); });
  FLinks += FPresets->OnImport.Connect([this] { PresetImport(); });
  FLinks += FPresets->OnExport.Connect([this] { PresetExport(); });
  FLinks += FPresets->OnDeleteCollection.Connect([this](const std::string& c) { PresetDeleteCollection(c); });
  FPresets->Reload();
  // The filters share the panel type, in its filters mode.
  FFilters = new TPresetPanel(FRes.PanelLeft);
  FFilters->setObjectName("Filters");
  Dock(FRes.PanelLeft, FFilters, TAlign::Client);
  FFilters->hide();
  // Only applying and hovering are wired for the filters. The amount, the mode and the commands
  // that change preset files are connected for FPresets alone.
  FLinks += FFilters->OnApply.Connect([this](const TPreset& p) { PresetApply(p); });
  FLinks += FFilters->OnPreview.Connect([this](const TPreset& p, bool on) { PresetPreview(p, on); });
  FFilters->SetMode(TPresetPanelMode::ppmFilters);
}

// The renderer is taken from the viewer, so this must run after the viewer has been given or has
// lost its own, as ApplyGpuPreference does by calling it last. Without a viewer the panels get a
// null renderer.
void TFormMain::PresetPanelsGpu() {
  const std::shared_ptr<IGpuViewRenderer> gpu = FViewer ? FViewer->Gpu() : nullptr;
  for (TPresetPanel* panel : {FPresets.data(), FFilters.data()}) {
    if (panel == nullptr) continue;
    panel->SetGpu(gpu);
    panel->Refresh();
  }
}

void TFormMain::PresetPanelsDisplay() {
  for (TPresetPanel* panel : {FPresets.data(), FFilters.data()})
    if (panel != nullptr) panel->SetDisplay(FScreen.Display());
}

void TFormMain::PresetPanelsLanguage() {
  // The filters' names are localised: their tiles are made again.
  if (FPresets) FPresets->ApplyLanguage();
  if (FFilters) {
    FFilters->ApplyLanguage();
    FFilters->Reload();
  }
}

TPresetPanel* TFormMain::Presets() const { return FPresets; }
TPresetPanel* TFormMain::Filters() const { return FFilters; }

std::string TFormMain::PresetTitle(const TPreset& preset) { return TPresetCommands::Title(preset); }

// ---------------------------------------------------------------------------------------------
// Applying

void TFormMain::PresetApply(const TPreset& preset) {
  if (RefusesBlindEdit(FPhotoPath)) return;
  if (!FPresetCommands.StartApply(FPhotoPath)) {
    SetStatusKey("edit.noPhoto");
    return;
  }
  if (!preset.FilterId.empty()) {
    // A filter never becomes the amount target.
    const std::string title = PresetTitle(preset);
    // Filters are always applied with the additive flag off, whatever mode the presets panel is
    // in. The changes are worked out against the photo's current state, and a false result from
    // ApplyChangesTo leads to the "no change" status.
    const std::vector<TEditChange> changes = PresetChangesFor(preset, SessionFor(FPhotoPath)->State(), false,
                                                              TEditTarget::Of(FPhotoPath), title);
    if (ApplyChangesTo(FPhotoPath, changes, "develop.edit.filter", {title}))
      SetEditsStatus(FPhotoPath, [title] { return LocFormat("filter.applied", title); });
    else
      SetPhotoStatusArg(FPhotoPath, "preset.noChange", title);
    return;
  }
  // Without a presets panel there is no mode to ask for, and the preset is applied non-additively.
  ApplyPreset(preset, FPresets && FPresets->Additive());
}

// Adds the preset whatever mode the panel is in. A filter has no additive form here, so it takes
// the ordinary path through PresetApply, which repeats the checks itself.
void TFormMain::PresetApplyAdd(const TPreset& preset) {
  if (RefusesBlindEdit(FPhotoPath)) return;
  if (!preset.FilterId.empty())
    PresetApply(preset);
  else if (FPresetCommands.StartApply(FPhotoPath))
    ApplyPreset(preset, true);
  else
    SetStatusKey("edit.noPhoto");
}

// Shared end of PresetApply and PresetApplyAdd, which have already made sure that a photo can take
// the edit. It applies the preset in full as one step, reports the result, and then hands the
// states before and after to the amount slider.
void TFormMain::ApplyPreset(const TPreset& preset, bool additive) {
  const std::string title = PresetTitle(preset);
  const std::shared_ptr<TEditSession> session = SessionFor(FPhotoPath);
  // Must be read before the step is applied: it is the "before" state that the amount is given
  // further down.
  const IEditState base = session->State();
  // What the photo takes: a white balance recorded on the other kind stays out, at any amount.
  const TEditTake take = TEditTake::Of(preset.Snapshot, TEditTarget::Of(FPhotoPath));
  const TEditGroups leftOut = take.LeftOut;
  // The reduced snapshot goes into a copy, so later revisions by the slider also work without the
  // settings this photo cannot take. What was left out is used only for the status text.
  TPreset taken = preset;
  taken.Snapshot = take.Snapshot;
  bool changed = false;
  {
    // The guard covers the applying alone and is gone before the new target is recorded below. The
    // blend factor 1.0 is the full preset and corresponds to the 100 that the slider is set to
    // afterwards.
    const TPresetAmount::TBusy busy(FPresetCommands.Amount());
    // A read-only session (a newer sidecar) and changes that alter nothing give no step.
    changed = ApplyChangesTo(FPhotoPath, BlendPreset(base, taken.Snapshot, 1.0, additive),
                             TPresetAmount::LabelKey(additive), {title});
  }
  // An unchanged photo wins over the mode: only a real change chooses between the additive and the
  // plain message.
  const char* key = !changed ? "preset.noChange" : additive ? "preset.appliedAdd" : "preset.applied";
  const TStatusText text = [key, title, leftOut] { return TPresetCommands::ResultText(key, title, leftOut); };
  if (changed)
    SetEditsStatus(FPhotoPath, text);
  else
    SetPhotoStatus(FPhotoPath, text);
  // Returning here keeps a preset that did nothing from becoming the slider's target.
  if (!changed) return;
  // Remembered for the amount slider.
  FPresetCommands.Amount().Applied(taken, title, FPhotoPath, base, session->State(), additive);
  // The panel's slider and the remembered step must be set together, since RevisePresetAmount
  // reads the amount from one and the target from the other.
  if (FPresets) FPresets->SetAmountTarget(title, 100);
}

void TFormMain::PresetAmountChanged() { RevisePresetAmount(); }

// The new mode has to reach the amount before the revision, otherwise the step would be worked out
// again in the old mode.
void TFormMain::PresetModeChanged() {
  if (FPresets) FPresetCommands.Amount().SetAdditive(FPresets->Additive());
  RevisePresetAmount();
}

// Reworks the step already applied instead of applying another one, for a moved slider as well as
// for a switched mode. A stale target is dropped first; with no photo remembered there is nothing
// to revise.
void TFormMain::RevisePresetAmount() {
  CheckPresetAmountTarget();
  TPresetAmount& amount = FPresetCommands.Amount();
  if (amount.Photo().empty() || !FPresets) return;
  // From here on the photo is the one the preset was applied to, not FPhotoPath, so the right
  // session is revised.
  const std::string id = amount.Photo();
  const std::shared_ptr<TEditSession> session = SessionFor(id);
  // When Revise reports no change, nothing needs refreshing. Otherwise the photo bound to the
  // editor gets the full after-edit update, and for another photo only the undo menu is brought up
  // to date.
  if (!amount.Revise(*session, FPresets->Amount())) return;
  // The line goes on saying which preset was applied.
  if (id == FEdit.EditPath())
    SessionEdited(false);
  else
    UpdateUndoMenu();
}

// The remembered step and the panel's slider are cleared as a pair, so the slider never offers to
// revise a step that has been forgotten.
void TFormMain::CheckPresetAmountTarget() {
  if (!FPresetCommands.AmountTargetGone(FPhotoPath, FEdit.EditPath(), FEdit.BoundSession())) return;
  FPresetCommands.Amount().Drop();
  if (FPresets) FPresets->ClearAmountTarget();
}

// ---------------------------------------------------------------------------------------------
// The hover preview and the panels' sources

void TFormMain::PresetPreview(const TPreset& preset, bool on) {
  TEditSession* session = FEdit.BoundSession();
  if (!IsDevelop() || session == nullptr || !FViewer || !FEdit.BindingsExist()) return;
  if (!on) {
    // The preview never wrote to the session, so ending it only means drawing the session's own
    // look again, and only if a preview was actually up.
    if (FPresetCommands.EndPreview()) LookChanged(nullptr);
    return;
  }
  const ILinearImage linear = FViewer->Linear();
  // Hovering does nothing while the "before" picture is shown or while there is no linear image to
  // draw the look on.
  if (FEdit.ShowingBefore() || !linear) return;
  const IEditState state = session->State();
  // Applying to the state yields a separate one that goes to the viewer only; the session is not
  // edited, so hovering leaves no undo step.
  const IEditState preview = state->Apply(PresetChangesFor(preset, state, FPresets && FPresets->Additive(),
                                                           TEditTarget::Of(FEdit.EditPath()), PresetTitle(preset)));
  // The geometry stays the photo's.
  FViewer->SetLook(FEdit.DevelopBinding()->BuildLookFor(preview, linear->NativeWidth(), linear->NativeHeight()));
  FViewer->SetDetail(ReadDetailSettings(preview));
  // Marked last, once the look and the detail are in the viewer, so that leaving the tile knows
  // there is something to undo.
  FPresetCommands.PreviewShown();
}

// Gives the photo to at most one panel, the one on the current left tab, and takes it away from
// the other. With no usable develop session both panels end up without a source.
void TFormMain::UpdatePresetSources() {
  if (!FPresets || !FFilters) return;
  FPresetCommands.EndPreview();
  const ILinearImage linear = FViewer ? FViewer->Linear() : nullptr;
  TEditSession* session = FEdit.BoundSession();
  TPresetPanel* current = nullptr;
  // The session is dereferenced below for the chosen panel without another check, so SourceFor
  // must answer None whenever its first argument is false.
  switch (TPresetCommands::SourceFor(IsDevelop() && linear && session != nullptr && FEdit.BindingsExist(),
                                     FPresetCommands.LeftTab())) {
    case TPresetCommands::TSource::Presets: current = FPresets.data(); break;
    case TPresetCommands::TSource::Filters: current = FFilters.data(); break;
    case TPresetCommands::TSource::None: break;
  }
  // A photo that failed to open (or none) has no look to show: the tiles drop the last photo's.
  const bool nothingToShow = !linear && (FPhotoPath.empty() || FShown.State() == phFailed);
  for (TPresetPanel* panel : {FPresets.data(), FFilters.data()}) {
    if (nothingToShow) panel->DropPictures();
    if (panel == current) {
      panel->SetLensPath(FPhotoPath);
      panel->SetSource(linear, session->State(), FEdit.DevelopBinding()->WhiteBalance());
    } else {
      panel->SetSource(nullptr, nullptr, NeutralWhiteBalance());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The preset store's commands

void TFormMain::PresetNew() {
  if (FPhotoPath.empty()) {
    SetStatusKey("edit.noPhoto");
    return;
  }
  // A new preset has no id yet, so none is passed; PresetRename passes the id of the preset being
  // renamed.
  const TTextValidator validate = [](const std::string& text) { return TPresetCommands::NameProblem(text, {}); };
  std::string name;
  if (!Dialogs().AskText(LocText("preset.new.title"), LocText("preset.name.prompt"), LocText("preset.new.ok"), {},
                         validate, name))
    return;
  // The dialog starts from the groups last chosen for a new preset. They are remembered again as
  // soon as it is accepted, even if saving then fails.
  TEditGroups groups = FCarry.PresetGroups();
  // Either dialog may have outlived the photo.
  const std::string shown = FPhotoPath;
  // The state is captured only after the dialogs close, so a photo switched meanwhile would put
  // another photo's edits in the preset; the command then ends without a status.
  if (shown.empty() || !ChoosePresetGroups(groups, shown) || FPhotoPath != shown) return;
  FCarry.PresetChosen(groups);
  try {
    const TEditSnapshot snapshot =
        CaptureEditSnapshot(CurrentEditState(), groups, CopyDisplayName(FPhotoPath), TPhotoIntake::KindOf(FPhotoPath));
    const TPreset preset = CreateCustomPreset(TPresetCategory::pcCustom, name, snapshot.Source, snapshot);
    // The list has to be read again first, because the new file can be selected only once the
    // panel knows it.
    if (FPresets) {
      FPresets->Reload();
      FPresets->SelectByFile(preset.FileName);
    }
    SetStatusArg("preset.saved", name);
  } catch (const std::exception& e) {
    SetStatusFailure("preset.failed", e);
  }
}

void TFormMain::PresetUpdate(const TPreset& preset) {
  if (FPhotoPath.empty()) {
    SetStatusKey("edit.noPhoto");
    return;
  }
  // Starts from the groups the preset already holds, or from the last choice if it records none.
  // The choice made here is not remembered for new presets.
  TEditGroups groups = preset.Snapshot.Groups.IsEmpty() ? FCarry.PresetGroups() : preset.Snapshot.Groups;
  // The dialog may have outlived the photo.
  const std::string shown = FPhotoPath;
  if (!ChoosePresetGroups(groups, shown) || FPhotoPath != shown) return;
  try {
    // Works on a copy, so the caller's preset stays as it was if storing raises; the file name and
    // title are read from the copy afterwards.
    TPreset updated = preset;
    UpdatePreset(updated, CaptureEditSnapshot(CurrentEditState(), groups, CopyDisplayName(FPhotoPath),
                                              TPhotoIntake::KindOf(FPhotoPath)));
    if (FPresets) {
      FPresets->Reload();
      FPresets->SelectByFile(updated.FileName);
    }
    SetStatusArg("preset.updated", PresetTitle(updated));
  } catch (const std::exception& e) {
    SetStatusFailure("preset.failed", e);
  }
}

void TFormMain::PresetRename(const TPreset& preset) {
  // The validator holds its own copy of the id and does not depend on the preset reference while
  // the dialog is open.
  const std::string id = preset.Id;
  const TTextValidator validate = [id](const std::string& text) { return TPresetCommands::NameProblem(text, id); };
  std::string name;
  if (!Dialogs().AskText(LocText("preset.rename.title"), LocText("preset.name.prompt"), LocText("preset.rename.ok"),
                         preset.Name, validate, name))
    return;
  try {
    TPreset renamed = preset;
    RenamePreset(renamed, name);
    if (FPresets) {
      FPresets->Reload();
      FPresets->SelectByFile(renamed.FileName);
    }
  } catch (const std::exception& e) {
    SetStatusFailure("preset.failed", e);
  }
}

void TFormMain::PresetDuplicate(const TPreset& preset) {
  try {
    // The copy is named from the shown title without asking. Selection and status use the returned
    // preset, which carries the file name and name it was stored under.
    const TPreset copy = DuplicatePreset(preset, LocFormat("preset.copyName", PresetTitle(preset)));
    if (FPresets) {
      FPresets->Reload();
      FPresets->SelectByFile(copy.FileName);
    }
    SetStatusArg("preset.duplicated", copy.Name);
  } catch (const std::exception& e) {
    SetStatusFailure("preset.failed", e);
  }
}

void TFormMain::PresetDelete(const TPreset& preset) {
  // Made before the deletion, since both the question and the final status need it.
  const std::string title = PresetTitle(preset);
  if (!Dialogs().Confirm(LocText("preset.delete.title"), LocFormat("preset.delete.message", title),
                         LocText("preset.delete.ok")))
    return;
  try {
    DeletePreset(preset);
    if (FPresets) FPresets->Reload();
    SetStatusArg("preset.deleted", title);
  } catch (const std::exception& e) {
    SetStatusFailure("preset.failed", e);
  }
}

void TFormMain::PresetDeleteCollection(const std::string& collection) {
  if (!Dialogs().Confirm(LocText("preset.collection.delete.title"),
                         LocFormat("preset.collection.delete.message", collection), LocText("preset.delete.ok")))
    return;
  // Never raises: what cannot be removed stays.
  DeleteImportedCollection(collection);
  if (FPresets) {
    // The selection is cleared before the reload, the reverse of the other commands, because the
    // selected preset may belong to the collection just deleted.
    FPresets->SelectByFile({});
    FPresets->Reload();
  }
  SetStatusArg("preset.collection.deleted", collection);
}

// ---------------------------------------------------------------------------------------------
// Import and export

void TFormMain::PresetImport() {
  TFileChoice choice;
  choice.Title = LocText("preset.import.title");
  choice.Multiple = true;
  choice.Filters = {{LocText("preset.import.filter"), TPresetCommands::ImportPatterns()},
                    {LocText("preset.import.allFiles"), {"*.*"}}};
  const std::vector<std::string> files = Dialogs().ChooseOpenFiles(choice);
  // An empty list means the dialog gave no files, and then neither the import nor its report runs.
  if (!files.empty()) ImportPresetFiles(files);
}

void TFormMain::ImportPresetFiles(const std::vector<std::string>& fileNames) {
  std::vector<TImportResult> results;
  TImportSaved saved;
  {
    // The scope ends the wait cursor before the report dialog opens, so the user does not answer
    // it under a busy pointer.
    TPresetBusyCursor busy;
    // The import collects a message per bad file and never raises for one.
    for (const std::string& file : fileNames) results.push_back(ImportPresets(file));
    // Stored together: a collection several files fill is written once, with each preset's own
    // file as its source, and a folder the disk refuses is reported while the others are stored.
    saved = SaveImportResults(results);
  }
  // Reloaded before the report, so the stored presets are already listed behind the dialog while
  // it is open.
  if (FPresets) FPresets->Reload();
  TFormImportReport::Execute(results, saved);
}

void TFormMain::PresetExport() {
  std::vector<TPreset> presets;
  try {
    // Only the pcCustom category is offered for export; imported collections are not loaded here.
    presets = LoadPresets(TPresetCategory::pcCustom);
  } catch (const std::exception& e) {
    SetStatusFailure("preset.failed", e);
    return;
  }
  if (presets.empty()) {
    SetStatusKey("preset.export.empty");
    return;
  }
  // Goes into the dialog as the suggestion and comes back as the user's choice. It then serves
  // both as the pack's own name and as the basis of the proposed file name.
  std::string name = LocText("preset.export.defaultName");
  std::vector<TPreset> chosen;
  if (!TFormPresetExport::Execute(presets, name, chosen)) return;
  TFileChoice choice;
  choice.Title = LocText("preset.export.title");
  choice.Filters = {{LocText("preset.export.filter"), TPresetCommands::ExportPatterns()}};
  choice.DefaultSuffix = "ovpresets";
  choice.FileName = TPresetCommands::ExportFileName(name);
  const std::string file = Dialogs().ChooseSaveFile(choice);
  if (file.empty()) return;
  try {
    // The pack keeps the name from the export dialog even if the file is saved under a different
    // one.
    WritePresetPack(file, name, chosen);
    // The count is passed twice: first to choose the plural form, then as an argument of the text.
    // Three presets saved as Mine.ovpresets give the form for 3, filled with "Mine.ovpresets" and
    // 3; the folder is left out.
    SetStatusArg("preset.export.done",
                 LocPlural("preset.export.doneArg", static_cast<std::int64_t>(chosen.size()),
                           std::filesystem::path(file).filename().string(), static_cast<int>(chosen.size())));
  } catch (const std::exception& e) {
    SetStatusFailure("preset.failed", e);
  }
}

}  // namespace orvid
