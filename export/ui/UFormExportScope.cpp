// The export dialog's starting points, the user's export presets, which photos and the filter
// by marks.
#include <QLabel>
#include <QPushButton>

#include "controls/UChipBar.h"
#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "controls/foundation/UDialogs.h"
#include "controls/foundation/UQtString.h"
#include "core/UErrorCause.h"
#include "core/ULocalizer.h"
#include "core/UPhotoFilter.h"
#include "export/ui/UFormExport.h"

namespace orvid {

// Starts from the defaults and not from the current settings, so whatever is neither copied back
// below nor set by the case falls to its default. Going from Web to Print, for example, drops the
// long side of 2048 again, as the Print case sets no size.
void TFormExport::BuiltinPresetPick(int index) {
  if (FUpdating || index < 0 || index > 3) return;
  const TExportSettings kept = FSettings;
  TExportSettings S = DefaultExportSettings();
  // What a starting point never touches.
  S.Watermark = kept.Watermark;
  S.Author = kept.Author;
  S.Copyright = kept.Copyright;
  S.Folder = kept.Folder;
  S.Subfolder = kept.Subfolder;
  S.CustomFolder = kept.CustomFolder;
  S.NameTemplate = kept.NameTemplate;
  S.Conflict = kept.Conflict;
  S.OpenFolderAtEnd = kept.OpenFolderAtEnd;
  S.FilterStatuses = kept.FilterStatuses;
  S.FilterColors = kept.FilterColors;
  S.FilterMinRating = kept.FilterMinRating;
  // The guard above leaves 0 to 3, so the default branch is index 3 alone.
  switch (index) {
    case 0:  // Web
      S.Format = efJpeg;
      S.Quality = 85;
      S.Chroma = jcHalf;
      S.JpegProgressive = true;
      S.Space = osSrgb;
      S.Resize = true;
      S.LongSide = 2048;
      S.Sharpen = shScreen;
      S.Dpi = 72;
      S.Metadata = xmCopyright;
      break;
    case 1:  // Print
      S.Format = efTiff;
      S.BitDepth = 16;
      S.Space = osAdobeRgb;
      S.Dpi = 300;
      break;
    case 2:  // Archive
      S.Format = efTiff;
      S.BitDepth = 16;
      S.Space = osProPhoto;
      S.Dpi = 300;
      break;
    default:  // Design
      S.Format = efWebp;
      S.Lossless = true;
      S.Space = osSrgb;
      S.Metadata = xmCopyright;
      break;
  }
  FSettings = NormalizeExportSettings(S);
  // The built-in row and the user's row exclude each other: this pick clears FUserSelected, and
  // UserPresetPick clears this row with -1.
  FPresets->SelectOnly(index);
  FUserSelected = -1;
  LoadControls();
}

// The preset is applied on top of the current settings, so ApplyExportPreset sees both and decides
// what is kept. The index counts in FUserList, which has to match the chips that FillUserPresets
// made from it.
void TFormExport::UserPresetPick(int index) {
  if (FUpdating || index < 0 || index >= static_cast<int>(FUserList.size())) return;
  FSettings = ApplyExportPreset(FSettings, FUserList[static_cast<std::size_t>(index)].Settings);
  FUserSelected = index;
  FPresets->SelectOnly(-1);
  LoadControls();
}

void TFormExport::FillUserPresets() {
  std::vector<TChipItem> items;
  for (const TExportPreset& p : FUserList) items.push_back(TChipItem{p.Name});
  FUserPresets->SetItems(std::move(items));
  // The height is read back from the chip bar, so this has to follow SetItems.
  SetPageHeight(FUserPresets, FUserPresets->height());
  if (FUserSelected >= static_cast<int>(FUserList.size())) FUserSelected = -1;
}

// The new list is built as a copy and written first, and FUserList takes it over only after the
// write succeeded. A failed write therefore leaves the list and the selection as they were.
void TFormExport::SavePresetClick() {
  const std::string title = LocText("export.preset.saveTitle");
  const std::string current =
      FUserSelected >= 0 && FUserSelected < static_cast<int>(FUserList.size()) ? FUserList[static_cast<std::size_t>(FUserSelected)].Name : std::string();
  std::string answer;
  const TTextValidator valid = [](const std::string& text) {
    return CleanPresetName(text).empty() ? LocText("preset.name.empty") : std::string();
  };
  if (!Dialogs().AskText(title, LocText("export.preset.savePrompt"), LocText("export.preset.saveOk"), current, valid,
                         answer))
    return;
  const std::string name = CleanPresetName(answer);
  // The dialog's validator applies the same test, but the name used from here on is the cleaned
  // one, so it is checked once more.
  if (name.empty()) return;
  const int found = FindExportPreset(FUserList, name);
  // A list of one lets FindExportPreset compare the two names by the rule it uses for the real
  // list. With "Web" selected, saving as "Web" again replaces it without a question, while the
  // name of another existing preset asks first.
  const bool ownName = !current.empty() && FindExportPreset({TExportPreset{current, {}}}, name) == 0;
  if (found >= 0 && !ownName &&
      !Dialogs().Confirm(title, LocFormat("export.preset.replace", name), LocText("export.preset.replaceOk")))
    return;
  const TExportPresetList list = AddOrReplacePreset(FUserList, name, FSettings);
  try {
    SaveExportPresets(list);
  } catch (const std::exception& e) {
    Dialogs().Confirm(title, LocFormat("export.preset.saveFailed", FailureText(FailureOf(e))), LocText("dialog.ok"));
    return;
  }
  FUserList = list;
  // The index is looked up by name in the new list, so nothing here depends on where
  // AddOrReplacePreset puts an entry.
  FUserSelected = FindExportPreset(FUserList, name);
  FPresets->SelectOnly(-1);
  FillUserPresets();
  UpdateUI();
}

// Follows the same order as saving: write the shortened copy, then adopt it. FSettings is not
// touched, so the dialog keeps the values that came from the deleted preset.
void TFormExport::DeletePresetClick() {
  if (FUserSelected < 0 || FUserSelected >= static_cast<int>(FUserList.size())) return;
  const std::string title = LocText("export.preset.delete");
  const std::string name = FUserList[static_cast<std::size_t>(FUserSelected)].Name;
  if (!Dialogs().Confirm(title, LocFormat("export.preset.deleteAsk", name), LocText("export.preset.deleteOk"))) return;
  const TExportPresetList list = RemoveExportPreset(FUserList, name);
  try {
    SaveExportPresets(list);
  } catch (const std::exception& e) {
    Dialogs().Confirm(title, LocFormat("export.preset.saveFailed", FailureText(FailureOf(e))), LocText("dialog.ok"));
    return;
  }
  FUserList = list;
  FUserSelected = -1;
  FillUserPresets();
  UpdateUI();
}

// Index 0 exports the current photo and 1 the folder.
void TFormExport::ScopePick(int index) {
  if (FUpdating || index < 0 || index > 1) return;
  FScopeFolder = index == 1;
  FScope->SelectOnly(index);
  UpdateUI();
}

// Copies the three filter controls into FSettings, which ChosenPaths reads. It does nothing while
// FUpdating is set.
void TFormExport::FilterChange() {
  if (FUpdating) return;
  FSettings.FilterStatuses = FFilterStatus->SelectedMask();
  FSettings.FilterMinRating = FFilterRating->Value();
  FSettings.FilterColors = FFilterColors->SelectedMask();
  UpdateUI();
}

void TFormExport::UpdateFilterControls() {
  // Disabled controls do not dim themselves: they are faded so that they look out of play.
  for (TOrvidControl* c : std::initializer_list<TOrvidControl*>{FFilterStatus, FFilterRating, FFilterColors}) {
    c->setEnabled(FScopeFolder);
    c->SetOpacity(FScopeFolder ? 1 : 0.4);
  }
  FFilterStatus->SetSelectedMask(FSettings.FilterStatuses);
  // Only the shown value is clamped: a stored 7 lights 5 stars and stays 7 in FSettings.
  FFilterRating->SetValue(std::clamp(FSettings.FilterMinRating, 0, 5));
  FFilterColors->SetSelectedMask(FSettings.FilterColors);
  FFilterStarsCaption->setText(QStr(RatingFilterCaption(FSettings.FilterMinRating)));
}

// Reads the marks on first need and keeps them. The flag is set last, so a load that throws is
// tried again at the next call.
void TFormExport::EnsureMarks() {
  if (FMarksLoaded) return;
  FMarks = LoadMarksOfPaths(FRequest.FolderPaths);
  FMarksLoaded = true;
}

std::vector<std::string> TFormExport::ChosenPaths() {
  if (!FScopeFolder) {
    if (FRequest.CurrentPath.empty()) return {};
    return {FRequest.CurrentPath};
  }
  // An open filter takes the whole folder without loading the marks.
  if (ExportFilterIsOpen(FSettings)) return FRequest.FolderPaths;
  EnsureMarks();
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < FRequest.FolderPaths.size(); ++i) {
    // Marks and paths are paired by position, so LoadMarksOfPaths has to return one entry for each
    // folder path, in the same order.
    const TPhotoMarks& m = FMarks[i];
    if (ExportFilterAccepts(FSettings, m.Rating, m.Color, m.Status)) keys.push_back(FRequest.FolderPaths[i]);
  }
  return keys;
}

}  // namespace orvid
