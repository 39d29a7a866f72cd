// Renames that another computer owns, as this window shows them: the photos under the names the
// user knows, with a mark, nothing written for them; a run gone silent offered to be put back
// here, which only the user's click does.
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "app/UFormMain.h"
#include "app/UFormMainClosure.h"
#include "app/UFormParts.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "core/UFileUtil.h"
#include "core/UFolderIndex.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UVirtualCopy.h"
#include "panels/ULibraryInfo.h"

namespace orvid {

void TFormMain::CreatePutBackButton() {
  FPutBackButton = MakeButton(FRes.StatusBarBottom, "ButtonPutBack", "", 200, 20);
  // Left of the photo's line, which keeps the right edge.
  SetWidgetBounds(FPutBackButton, QRectF(900, 1, 200, 20));
  Dock(FRes.StatusBarBottom, FPutBackButton, TAlign::Right, QMarginsF(8, 1, 8, 1));
  // As high as the line allows: a button's usual padding would cut its words.
  FPutBackButton->setStyleSheet("QPushButton { padding: 0px 10px; min-height: 0px; }");
  FPutBackButton->setVisible(false);
  connect(FPutBackButton, &QPushButton::clicked, this, [this] { PutBackHereClick(); });
}

namespace {

// What the words of the status line about the renames rest on: the same signature, the same words.
std::string RenamesSignature(const TFolderRenames& renames) {
  std::string signature;
  for (const TElsewhereRun& run : renames.Runs)
    signature += run.Note + (run.Silent && !run.Here ? "|silent|" : "|going|") + std::to_string(run.Photos.size()) + "\n";
  for (const TNameTaken& taken : renames.Taken) signature += taken.Passing + "|" + taken.Old + "\n";
  for (const TBadEntry& bad : renames.Bad) signature += bad.Path + "\n";
  return signature;
}

}  // namespace

void TFormMain::RenamesSeen(TFolderRenames renames) {
  const std::string folder = renames.Folder;
  if (folder.empty() || TFolderIndex::PathKey(folder) != TFolderIndex::PathKey(FStripModel.FolderPath())) return;
  const TFolderRenames before = FStripModel.Renames();
  const bool changed = RenamesSignature(before) != RenamesSignature(renames) ||
                       (!before.Folder.empty() && TFolderIndex::PathKey(before.Folder) != TFolderIndex::PathKey(folder));
  FStripModel.SetRenames(std::move(renames));
  // A run of this window's own goes on: the folder is shown again once it has told its words.
  if (FRenameRunning) return;
  ShowFolder(folder, true);
  ShownPhotoRenamesChanged();
  if (changed) ShowRenamesStatus(before);
}

void TFormMain::ShownPhotoRenamesChanged() {
  // The shown photo may have stayed: its name, its mark and whether it takes writes follow.
  if (FInfo && !FPhotoPath.empty() && FMarksEditor.Path() == FPhotoPath) {
    // Typing under way is told (and refused, with the words why, where the photo takes none now).
    FlushMarksEdit();
    FInfo->ShowMarks(FMarksEditor.Marks(), !FMarksEditor.ReadOnly() && RenamingOn(FPhotoPath).empty());
  }
  UpdatePhotoInfo();
}

void TFormMain::ShowRenamesStatus(const TFolderRenames& before) {
  const TFolderRenames& renames = FStripModel.Renames();
  if (PuttingBack()) return;
  if (const TElsewhereRun* silent = renames.Silent()) {
    const TElsewhereRun run = *silent;
    SetStatus([run] { return PutBackOfferWords(run); });
    FStatusAbout.Renames = true;
    if (FPutBackButton) {
      const QString text = QStr(LocText("rename.elsewhere.putBack"));
      FPutBackButton->setText(text);
      const double width = std::ceil(MeasureTextWidth(text, FPutBackButton->font())) + 32;
      SetWidgetBounds(FPutBackButton, QRectF(FPutBackButton->x(), FPutBackButton->y(), width, FPutBackButton->height()));
      FPutBackButton->setVisible(true);
    }
    return;
  }
  // Files waiting for the user first (the words name both files of each), then entries nothing
  // was moved for, then runs that go.
  const TFolderRenames copy = renames;
  for (const auto words : {&NamesTakenWords, &BadEntriesWords, &RenamesGoingWords}) {
    if (words(copy).empty()) continue;
    SetStatus([copy, words] { return words(copy); });
    FStatusAbout.Renames = true;
    return;
  }
  // Runs seen before are over: said where the line spoke of them.
  if (!FStatusAbout.Renames) return;
  std::vector<std::string> hosts;
  for (const TElsewhereRun& run : before.Runs)
    if (std::find(hosts.begin(), hosts.end(), run.Host) == hosts.end()) hosts.push_back(run.Host);
  if (hosts.empty()) {
    SetStatus(nullptr);
    return;
  }
  SetStatus([hosts] {
    std::string text;
    for (const std::string& host : hosts) text.append(text.empty() ? "" : " ").append(LocFormat("rename.elsewhere.over", host));
    return text;
  });
}

void TFormMain::UpdateStripAliases() {
  if (!FStrip) return;
  std::vector<std::pair<std::string, TStripAlias>> aliases;
  if (!FStripModel.Renames().Empty())
    for (const std::string& id : FStripModel.Files()) {
      const std::string host = FStripModel.RenamingOn(id);
      if (host.empty()) continue;
      aliases.emplace_back(id, TStripAlias{FStripModel.KnownName(id), RenamingOnWords(host)});
    }
  FStrip->SetAliases(aliases);
}

bool TFormMain::RefusesRenamedElsewhere(const std::string& id) {
  const std::string host = id.empty() ? std::string() : FStripModel.RenamingOn(id);
  if (host.empty()) return false;
  const std::string name = FStripModel.KnownName(id);
  SetPhotoStatus(id, [name, host] { return RenamingRefusedWords(name, host); });
  return true;
}

bool TFormMain::RefusesRenamedElsewhere(const std::vector<std::string>& ids) {
  for (const std::string& id : ids)
    if (RefusesRenamedElsewhere(id)) return true;
  return false;
}

void TFormMain::PutBackHereClick() {
  const TElsewhereRun* silent = FStripModel.Renames().Silent();
  if (silent == nullptr || PuttingBack()) return;
  const TElsewhereRun run = *silent;
  if (!FPutBack) FPutBack = std::make_unique<TPutBackHereJob>();
  LogInfo("rename", "put back here: " + run.Note + " of " + run.Host);
  const auto closure = std::weak_ptr<const TFormMainClosure>(FClosure);
  const bool started = FPutBack->Start(run, [closure, run](const TPutBackHereOutcome& outcome) {
    if (const auto held = closure.lock(); held && held->Window != nullptr) held->Window->PutBackEnded(run, outcome);
  });
  if (!started) return;
  const auto count = static_cast<std::int64_t>(run.Photos.size());
  SetStatus([count] { return LocPlural("rename.elsewhere.progress", count, count); });
}

void TFormMain::PutBackEnded(const TElsewhereRun& run, const TPutBackHereOutcome& outcome) {
  LogInfo("rename", "put back here: " + run.Note + " ended " + std::to_string(static_cast<int>(outcome.State)) +
                        (outcome.Error.empty() ? "" : ": " + outcome.Error));
  // Whatever came of it, the folder is listed afresh and the sweep looks again; the run is no
  // longer offered until a look finds it silent again.
  TFolderRenames renames = FStripModel.Renames();
  std::erase_if(renames.Runs, [&](const TElsewhereRun& r) { return r.Note == run.Note; });
  FStripModel.SetRenames(std::move(renames));
  if (!FRenameRunning) {
    ShowFolder(FStripModel.FolderPath(), true);
    ShownPhotoRenamesChanged();
  }
  SetStatus([run, outcome] { return PutBackOutcomeWords(run, outcome); });
}

}  // namespace orvid
