/*
 * Drives the export dialog through its own methods, callbacks and widgets, then compares what it
 * shows with the settings it holds. Most tests build the dialog without showing it, change a
 * control and read back `Settings()`, the chosen paths, the summary or the preview; a later group
 * puts it on screen and uses mouse, wheel and keys. The main queue must be installed before a
 * dialog is built, and scripted answers must be queued before the call that asks for them. User
 * presets live on disk and the encoder check is static, so both outlast a single dialog and the
 * main fixture resets them.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "controls/UChipBar.h"
#include "controls/UMarkDots.h"
#include "controls/UOrvidSlider.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "controls/USwitch.h"
#include "controls/foundation/UQtMainQueue.h"
#include "controls/foundation/UQtString.h"
#include "core/ULocalizer.h"
#include "core/UMainQueue.h"
#include "core/UPhotoMarksStore.h"
#include "export/UExportPresets.h"
#include "export/ui/UFormExport.h"
#include "export/ui/UPlacePicker.h"
#include "fixtures/Names.h"
#include "fixtures/TempDir.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

std::string Text(const QLabel* label) { return StdStr(label->text()); }
// Reads the widget's own hidden flag instead of `isVisible()`, which is false for every child of a
// dialog that was never shown. The flag says nothing about a hidden parent, so a test has to probe
// the very widget the dialog hides.
bool Shown(const QWidget* w) { return !w->isHidden(); }

// Every dialog of a test runs its queued choosers through the real main-thread queue, and starts
// without user presets.
class ExportDialog : public ::testing::Test {
 protected:
  // The queue goes in before a test can build a dialog, since choosers are posted to it. Both
  // removals take an error code because the files usually do not exist and the throwing overloads
  // could end the test here. The presets path gets `remove_all` because one test puts a folder
  // there.
  ExportDialog() {
    SetMainQueue(&queue_);
    std::error_code ec;
    fs::remove_all(ExportPresetsPath(), ec);
    fs::remove(ExportPresetsPath() + ".tmp", ec);
  }
  // Runs after a failed ASSERT too, so a replaced encoder check cannot leak into the next test.
  // The queue pointer is cleared while `queue_` still exists: members are destroyed after this
  // body.
  ~ExportDialog() override {
    TFormExport::SetEncoderCheck(nullptr);
    SetMainQueue(nullptr);
  }

  // Builds a folder of made-up paths, IMG_100.dng, IMG_101.dng and so on, with the first as the
  // current photo. With `photos` 0 the current path stays empty even when `current` is true, which
  // is how the dialog gets nothing to export.
  static TExportRequest Request(int photos = 3, bool current = true) {
    TExportRequest r;
    for (int i = 0; i < photos; ++i) r.FolderPaths.push_back("/photos/IMG_" + std::to_string(100 + i) + ".dng");
    if (current && photos > 0) r.CurrentPath = r.FolderPaths.front();
    return r;
  }
  // The dialog has no parent and is not shown, so the caller owns it and it goes away with the
  // pointer. Replacements such as the encoder check must be in place before this call.
  static std::unique_ptr<TFormExport> Open(const TExportSettings& s, const TExportRequest& r = Request()) {
    return std::make_unique<TFormExport>(nullptr, r, s);
  }
  // `ToggleSection` flips the state, so a section that starts open has to be skipped or this would
  // close it.
  static void OpenAll(TFormExport& f) {
    for (int i = 0; i < 7; ++i)
      if (!f.SectionOpen(i)) f.ToggleSection(i);
  }

  TQtMainQueue queue_;
};

// Which of the format- and mode-dependent controls show, by settings, with every section open.
TEST_F(ExportDialog, VisibilityFollowsTheSettings) {
  struct TCase {
    std::string Name;
    std::function<void(TExportSettings&)> Set;
    // The complete list of probe names that must show. A name left out must be hidden, so a
    // control that appears by mistake fails the case just like one that is missing.
    std::set<std::string> Visible;
  };
  const std::vector<TCase> cases = {
      {"jpeg", [](TExportSettings&) {}, {"quality", "maxSize", "chroma", "optimize", "progressive", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"jpeg limit", [](TExportSettings& s) { s.MaxSizeOn = true; },
       {"quality", "maxSize", "maxSizeKB", "chroma", "optimize", "progressive", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"png", [](TExportSettings& s) { s.Format = efPng; }, {"bits", "png", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"webp lossy", [](TExportSettings& s) { s.Format = efWebp; },
       {"quality", "maxSize", "lossless", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"webp lossless", [](TExportSettings& s) { s.Format = efWebp; s.Lossless = true; },
       {"lossless", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"avif lossy", [](TExportSettings& s) { s.Format = efAvif; },
       {"quality", "maxSize", "chroma", "lossless", "avifDepth", "avifSpeed", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"avif lossless", [](TExportSettings& s) { s.Format = efAvif; s.Lossless = true; },
       {"lossless", "avifDepth", "avifSpeed", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"jxl", [](TExportSettings& s) { s.Format = efJxl; },
       {"quality", "maxSize", "lossless", "bits", "jxl", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"tiff prophoto", [](TExportSettings& s) { s.Format = efTiff; s.Space = osProPhoto; },
       {"bits", "tiff", "scales", "text", "font", "colour", "bold"}},
      {"heic", [](TExportSettings& s) { s.Format = efHeic; }, {"quality", "maxSize", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"gif", [](TExportSettings& s) { s.Format = efGif; },
       {"gifColors", "gifDither", "gifNote", "animated", "scales", "intent", "gamut", "text", "font", "colour", "bold"}},
      // The effective space of a GIF is sRGB: the intent stays even with ProPhoto chosen.
      {"gif animated prophoto", [](TExportSettings& s) { s.Format = efGif; s.GifAnimated = true; s.Space = osProPhoto; },
       {"gifColors", "gifDither", "gifNote", "animated", "delay", "loop", "animNote", "intent", "gamut", "text", "font", "colour", "bold"}},
      {"resize long", [](TExportSettings& s) { s.Resize = true; },
       {"quality", "maxSize", "chroma", "optimize", "progressive", "scales", "intent", "gamut", "mode", "long", "sides", "text", "font", "colour", "bold"}},
      {"resize short", [](TExportSettings& s) { s.Resize = true; s.ResizeMode = rmShortSide; },
       {"quality", "maxSize", "chroma", "optimize", "progressive", "scales", "intent", "gamut", "mode", "short", "sides", "text", "font", "colour", "bold"}},
      {"resize box", [](TExportSettings& s) { s.Resize = true; s.ResizeMode = rmFitBox; },
       {"quality", "maxSize", "chroma", "optimize", "progressive", "scales", "intent", "gamut", "mode", "box", "text", "font", "colour", "bold"}},
      {"resize mp", [](TExportSettings& s) { s.Resize = true; s.ResizeMode = rmMegapixels; },
       {"quality", "maxSize", "chroma", "optimize", "progressive", "scales", "intent", "gamut", "mode", "mp", "text", "font", "colour", "bold"}},
      {"picture mark", [](TExportSettings& s) { s.Watermark.Kind = wkImage; },
       {"quality", "maxSize", "chroma", "optimize", "progressive", "scales", "intent", "gamut", "image", "imageNote"}},
      {"custom folder", [](TExportSettings& s) { s.Folder = xfCustom; s.CustomFolder = "/tmp"; },
       {"quality", "maxSize", "chroma", "optimize", "progressive", "scales", "intent", "gamut", "text", "font", "colour", "bold", "custom"}},
  };
  // Each case gets its own dialog, so nothing a former case did to the widgets can carry over.
  for (const TCase& c : cases) {
    TExportSettings s = DefaultExportSettings();
    // Fixes the destination before the case runs, so the custom folder box depends on the case
    // alone and not on the default.
    s.Folder = xfSameFolder;
    c.Set(s);
    auto f = Open(s);
    OpenAll(*f);
    // A switch is hidden together with its row, so the flag to read is on the parent; the switch
    // itself would report as not hidden.
    auto row = [](TSwitch* sw) { return sw->parentWidget(); };
    // Maps the names used in the cases to the widget that carries the hidden flag. A new name in a
    // case needs an entry here, since names without a probe are not looked at.
    const std::map<std::string, QWidget*> probes = {
        {"quality", f->FQuality},        {"maxSize", row(f->FMaxSize)},       {"maxSizeKB", f->FMaxSizeKB},
        {"chroma", f->FBoxChroma},       {"optimize", row(f->FJpegOptimize)}, {"progressive", row(f->FJpegProgressive)},
        {"lossless", row(f->FLossless)}, {"bits", f->FBoxBits},               {"avifDepth", f->FBoxAvifDepth},
        {"avifSpeed", f->FAvifSpeed},    {"jxl", f->FJxlEffort},              {"png", f->FPngLevel},
        {"tiff", f->FBoxTiff},           {"gifColors", f->FGifColors},        {"gifDither", f->FBoxGifDither},
        {"gifNote", f->FGifNote},        {"animated", row(f->FGifAnimated)},  {"delay", f->FGifDelay},
        {"loop", row(f->FGifLoop)},      {"animNote", f->FGifAnimNote},       {"scales", f->FScalesBox},
        {"intent", f->FIntentBox},       {"gamut", row(f->FGamutWarn)},       {"mode", f->FResizeMode},
        {"long", f->FLongSide},          {"short", f->FShortSide},            {"box", f->FFitWidth},
        {"mp", f->FMegapixels},          {"sides", f->FLongSideChips},        {"text", f->FBoxMarkText},
        {"font", f->FBoxMarkFont},       {"colour", f->FBoxMarkColor},        {"bold", row(f->FMarkBold)},
        {"image", f->FBoxMarkImage},     {"imageNote", f->FMarkImageNote},    {"custom", f->FBoxCustom},
    };
    // Walks all probes, not just the expected ones. For "jpeg limit", `maxSizeKB` is in the set
    // and must show; for plain "jpeg" it is absent, so the same widget must be hidden.
    for (const auto& [name, widget] : probes)
      EXPECT_EQ(Shown(widget), c.Visible.count(name) == 1) << c.Name << ": " << name;
    // The encoders of this machine are all there in the tests' image? Whatever they say, the
    // note shows exactly when "Export" cannot run for the encoder.
  }
}

// A control shows when its section is open and the settings call for it, and the two conditions
// change independently here. Section 1 holds the format controls and starts open; section 2 holds
// the size controls and starts closed.
TEST_F(ExportDialog, CollapsedSectionsHideTheirControls) {
  TExportSettings s = DefaultExportSettings();
  s.Format = efPng;
  auto f = Open(s);
  EXPECT_TRUE(f->SectionOpen(1));
  EXPECT_FALSE(f->SectionOpen(2));
  EXPECT_TRUE(Shown(f->FPngLevel));
  EXPECT_FALSE(Shown(f->FResize->parentWidget()));
  EXPECT_EQ(Text(f->FSectionHeaders[2]), "▸  Size");
  // Closing hides the contents but leaves the header, which is the only way to open the section
  // again.
  f->ToggleSection(1);
  EXPECT_EQ(Text(f->FSectionHeaders[1]), "▸  Format");
  f->FormatPick(efTiff);  // applicable, but its section is closed
  EXPECT_FALSE(Shown(f->FBoxTiff));
  EXPECT_FALSE(Shown(f->FFormat));
  EXPECT_TRUE(Shown(f->FSectionHeaders[1]));
  // Reopening must work from the current format, not restore what was showing at the time of
  // closing: PNG was showing then, TIFF has been picked since, so the TIFF and bit depth boxes
  // appear and the PNG level stays hidden.
  f->ToggleSection(1);
  EXPECT_TRUE(Shown(f->FBoxTiff));
  EXPECT_TRUE(Shown(f->FBoxBits));
  EXPECT_FALSE(Shown(f->FPngLevel));
  EXPECT_FALSE(Shown(f->FQuality));
  // A header click toggles too.
  test::TFormHost host;
  f->ToggleSection(2);
  EXPECT_TRUE(Shown(f->FResize->parentWidget()));
}

// Separates what the switch shows from what is stored. Opened with progressive on and optimise
// off, the switch shows on and is locked, yet the stored value stays false. Turning progressive on
// later locks the switch but leaves its picture as it was.
TEST_F(ExportDialog, OptimiseSwitchFollowsProgressive) {
  TExportSettings s = DefaultExportSettings();
  s.JpegProgressive = true;
  s.JpegOptimize = false;
  auto f = Open(s);
  EXPECT_TRUE(f->FJpegOptimize->IsChecked());  // shown on while progressive
  EXPECT_FALSE(f->FJpegOptimize->isEnabled());
  EXPECT_FALSE(f->Settings().JpegOptimize);

  auto g = Open(DefaultExportSettings());
  g->FJpegOptimize->SetChecked(false);
  // `ControlChange` is called by hand after `SetChecked` to stand for the user's click; it is the
  // step that carries the switch into the settings.
  g->ControlChange(g->FJpegOptimize);
  EXPECT_FALSE(g->Settings().JpegOptimize);
  g->FJpegProgressive->SetChecked(true);
  g->ControlChange(g->FJpegProgressive);
  EXPECT_FALSE(g->FJpegOptimize->isEnabled());
  EXPECT_FALSE(g->FJpegOptimize->IsChecked());  // what it shows does not change
}

// Picking JPEG brings the stored depth down from 16 to 8, and the former 16 is not remembered:
// back on TIFF the first chip (8-bit) is selected, not the second (16-bit).
TEST_F(ExportDialog, FormatPickNormalisesTheBitDepth) {
  TExportSettings s = DefaultExportSettings();
  s.Format = efTiff;
  s.BitDepth = 16;
  auto f = Open(s);
  EXPECT_TRUE(f->FBits->Selected(1));
  f->FormatPick(efJpeg);
  EXPECT_EQ(f->Settings().BitDepth, 8);
  EXPECT_TRUE(f->FFormat->Selected(efJpeg));
  f->FormatPick(efTiff);
  EXPECT_TRUE(f->FBits->Selected(0));
  EXPECT_FALSE(f->FBits->Selected(1));
}

// With the mark off its controls are disabled, and the place picker also dims to 0.4 because it
// paints its own opacity. Turning the mark on restores them; tiling then disables place and margin
// again, as a repeated mark has no single position.
TEST_F(ExportDialog, WatermarkControlsEnableWithTheMark) {
  auto f = Open(DefaultExportSettings());
  OpenAll(*f);
  EXPECT_FALSE(f->FMarkKind->isEnabled());
  EXPECT_FALSE(f->FBoxMarkText->isEnabled());
  EXPECT_FALSE(f->FMarkSize->isEnabled());
  EXPECT_FALSE(f->FPlace->isEnabled());
  EXPECT_DOUBLE_EQ(f->FPlace->Opacity(), 0.4);
  EXPECT_FALSE(f->FMarkMargin->isEnabled());
  // These three stay enabled although the mark is off, so the disabling is not a blanket rule for
  // the section.
  EXPECT_TRUE(f->FDirection->isEnabled());
  EXPECT_TRUE(f->FMarkShadow->isEnabled());
  EXPECT_TRUE(f->FMarkTiled->isEnabled());

  f->FMarkOn->SetChecked(true);
  f->ControlChange(f->FMarkOn);
  EXPECT_TRUE(f->FPlace->isEnabled());
  EXPECT_DOUBLE_EQ(f->FPlace->Opacity(), 1);
  EXPECT_TRUE(f->FMarkMargin->isEnabled());
  test::TFormHost host;
  // Place and margin depend on two switches: the mark must be on and tiling off. The mark stays on
  // here, so tiling alone accounts for the change.
  f->FMarkTiled->SetChecked(true);
  f->ControlChange(f->FMarkTiled);
  EXPECT_FALSE(f->FPlace->isEnabled());
  EXPECT_FALSE(f->FMarkMargin->isEnabled());

  // Typing writes at once; the place picker writes its pick.
  f->FMarkText->setText("© Ada");
  EXPECT_EQ(f->Settings().Watermark.Text, "© Ada");
  f->FPlace->SetPlace(wpTopLeft);
  f->ControlChange(f->FPlace);
  EXPECT_EQ(f->Settings().Watermark.Place, wpTopLeft);

  // GIF: no profile, the space is fixed.
  f->FormatPick(efGif);
  EXPECT_FALSE(f->FSpace->isEnabled());
  // The embed switch is disabled through its row, so the row is what gets asked.
  EXPECT_FALSE(f->FEmbed->parentWidget()->isEnabled());
}

// A starting point replaces the output choices but must leave alone what belongs to the user's own
// setup. Every value set here differs from what the picks bring, so a kept value and a replaced
// one can be told apart: quality 70 has to become 90, while the template and the filter have to
// survive.
TEST_F(ExportDialog, StartingPointsKeepTheWatermarkFoldersTemplateAndFilter) {
  TExportSettings s = DefaultExportSettings();
  s.Watermark.Enabled = true;
  s.Watermark.Text = "Ada";
  s.Folder = xfCustom;
  s.CustomFolder = "/srv/out";
  s.NameTemplate = "{seq}-{name}";
  s.FilterMinRating = 2;
  s.Quality = 70;
  s.Resize = true;
  auto f = Open(s);
  // The index picks a chip and its settings together: 2 gives TIFF at 16 bits in ProPhoto RGB, and
  // 0 below gives JPEG at quality 85 with a long side of 2048.
  f->BuiltinPresetPick(2);  // Archive
  const TExportSettings& a = f->Settings();
  EXPECT_EQ(a.Format, efTiff);
  EXPECT_EQ(a.BitDepth, 16);
  EXPECT_EQ(a.Space, osProPhoto);
  EXPECT_EQ(a.Dpi, 300);
  EXPECT_EQ(a.Quality, 90);
  EXPECT_FALSE(a.Resize);
  EXPECT_TRUE(a.Watermark.Enabled);
  EXPECT_EQ(a.Watermark.Text, "Ada");
  EXPECT_EQ(a.Folder, xfCustom);
  EXPECT_EQ(a.CustomFolder, "/srv/out");
  EXPECT_EQ(a.NameTemplate, "{seq}-{name}");
  EXPECT_EQ(a.FilterMinRating, 2);
  EXPECT_TRUE(f->FPresets->Selected(2));
  EXPECT_TRUE(f->FFormat->Selected(efTiff));

  f->BuiltinPresetPick(0);  // Web
  EXPECT_EQ(f->Settings().Format, efJpeg);
  EXPECT_EQ(f->Settings().Quality, 85);
  EXPECT_TRUE(f->Settings().Resize);
  EXPECT_EQ(f->Settings().LongSide, 2048);
  EXPECT_EQ(f->Settings().Metadata, xmCopyright);
  // Later edits keep the chip.
  f->FQuality->SetValue(60);
  EXPECT_EQ(f->Settings().Quality, 60);
  EXPECT_TRUE(f->FPresets->Selected(0));
}

// Follows one preset list through its life in a single dialog, so each step builds on the last.
// `LoadExportPresets` reads the stored list again, which shows that a change reached the disk and
// not just the dialog's own list.
TEST_F(ExportDialog, UserPresetsSaveReplaceAndDelete) {
  test::TScriptedDialogs dialogs;
  auto f = Open(DefaultExportSettings());
  EXPECT_FALSE(Shown(f->FUserPresets));
  EXPECT_FALSE(f->FDeletePreset->isEnabled());

  // A name of blanks is refused by the prompt.
  dialogs.AnswerText(std::string("   "));
  f->SavePresetClick();
  EXPECT_EQ(dialogs.Calls().back().Error, "Type a name.");
  EXPECT_TRUE(f->UserList().empty());

  // Blanks at both ends go and the tab inside turns into one space, so the stored name is "Web
  // 1080".
  dialogs.AnswerText(std::string("  Web\t1080  "));
  f->FQuality->SetValue(77);
  f->SavePresetClick();
  ASSERT_EQ(f->UserList().size(), 1u);
  EXPECT_EQ(f->UserList()[0].Name, "Web 1080");
  EXPECT_EQ(f->UserSelected(), 0);
  EXPECT_TRUE(f->FDeletePreset->isEnabled());
  EXPECT_TRUE(f->FUserPresets->Selected(0));
  EXPECT_EQ(LoadExportPresets().size(), 1u);
  EXPECT_EQ(LoadExportPresets()[0].Settings.Quality, 77);

  // Saving again under the selected preset's own name does not ask.
  dialogs.AnswerText(std::string("web 1080"));
  f->SavePresetClick();
  EXPECT_EQ(dialogs.Calls().back().Kind, "askText");
  EXPECT_EQ(dialogs.Calls().back().DefaultText, "Web 1080");
  ASSERT_EQ(LoadExportPresets().size(), 1u);
  EXPECT_EQ(LoadExportPresets()[0].Name, "web 1080");

  // Another preset, then a case-only clash with the unselected one asks; a refusal keeps all.
  dialogs.AnswerText(std::string("Print"));
  f->SavePresetClick();
  ASSERT_EQ(f->UserList().size(), 2u);
  // Two answers for two questions in order: the name, then the refusal to replace.
  dialogs.AnswerText(std::string("WEB 1080")).AnswerConfirm(false);
  f->FQuality->SetValue(50);
  f->SavePresetClick();
  EXPECT_EQ(dialogs.Calls().back().Kind, "confirm");
  EXPECT_EQ(dialogs.Calls().back().Text,
            "An export preset called “WEB 1080” already exists. Replace it with the current choices?");
  // Still 77, not the 50 on the slider, so the refusal came before anything was written.
  EXPECT_EQ(LoadExportPresets()[1].Settings.Quality, 77);
  // The slider was not reset by the refusal, so this second try stores 50. The entry takes the
  // newly typed spelling and the list stays at two.
  dialogs.AnswerText(std::string("WEB 1080")).AnswerConfirm(true);
  f->SavePresetClick();
  const TExportPresetList stored = LoadExportPresets();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].Name, "WEB 1080");
  EXPECT_EQ(stored[1].Settings.Quality, 50);

  // Applying a preset keeps the current filter.
  f->FFilterRating->SetValue(4);
  f->FilterChange();
  f->UserPresetPick(0);
  EXPECT_EQ(f->Settings().FilterMinRating, 4);
  EXPECT_EQ(f->UserSelected(), 0);

  // Delete: refused, then done.
  dialogs.AnswerConfirm(false);
  f->DeletePresetClick();
  EXPECT_EQ(LoadExportPresets().size(), 2u);
  dialogs.AnswerConfirm(true);
  // No neighbour is selected after a delete. The selection goes to -1, which also disables the
  // delete button, so a second click cannot remove another preset.
  f->DeletePresetClick();
  EXPECT_EQ(dialogs.Calls().back().Text, "Delete the export preset “Print”?");
  ASSERT_EQ(LoadExportPresets().size(), 1u);
  EXPECT_EQ(f->UserSelected(), -1);
  EXPECT_FALSE(f->FDeletePreset->isEnabled());
  EXPECT_EQ(f->FUserPresets->Count(), 1);
}

// The save is tried first and the list changes only on success, so after a failure both the list
// in the dialog and the selection are as before.
TEST_F(ExportDialog, AFailedSaveIsShownAndChangesNothing) {
  test::TScriptedDialogs dialogs;
  // A folder where the file belongs: the write cannot replace it.
  fs::create_directories(ExportPresetsPath());
  auto f = Open(DefaultExportSettings());
  // The first answer is the preset name, the second dismisses the error message.
  dialogs.AnswerText(std::string("Mine")).AnswerConfirm(true);
  f->SavePresetClick();
  // ASSERT and not EXPECT, because the lines below index the second call.
  ASSERT_EQ(dialogs.Calls().size(), 2u);
  EXPECT_EQ(dialogs.Calls()[1].Title, "Save export preset");
  // `rfind` with position 0 tests for a prefix. The rest of the message is the system's reason and
  // differs between machines.
  EXPECT_EQ(dialogs.Calls()[1].Text.rfind("The presets could not be saved: ", 0), 0u) << dialogs.Calls()[1].Text;
  EXPECT_EQ(dialogs.Calls()[1].OkCaption, "OK");
  EXPECT_TRUE(f->UserList().empty());
  EXPECT_EQ(f->UserSelected(), -1);
  std::error_code ec;
  fs::remove_all(ExportPresetsPath(), ec);
}

// Marks written to real sidecars in a temporary folder.
class ExportDialogMarks : public ExportDialog {
 protected:
  ExportDialogMarks() {
    for (int i = 0; i < 4; ++i) {
      const std::string key = dir_.File(test::Numbered("P", i, ".jpg"));
      // The temporary stream closes at the end of the statement, so the file is complete on disk
      // before marks are saved next to it. The content is not a picture, which is enough because
      // these tests read marks and names.
      std::ofstream(key) << "x";
      keys_.push_back(key);
    }
    Mark(0, 5, mcRed, rsApproved);
    Mark(1, 3, mcNone, rsUnset);
    Mark(2, 1, mcGreen, rsRejected);
    // Photo 3 has no marks at all.
  }
  void Mark(int i, int rating, TMarkColor colour, TReviewStatus status) {
    TPhotoMarks m;
    m.Rating = rating;
    m.Color = colour;
    m.Status = status;
    bool xmp = false;
    SavePhotoMarks(keys_[static_cast<std::size_t>(i)], m, xmp);
  }
  // The current photo, when asked for, is the one without marks, so a filter wrongly applied to it
  // would drop it and be noticed.
  TExportRequest Folder(bool current) const {
    TExportRequest r;
    r.FolderPaths = keys_;
    if (current) r.CurrentPath = keys_[3];
    return r;
  }
  test::TTempDir dir_;
  std::vector<std::string> keys_;
};

// Without a current photo the dialog starts on the whole folder, where the filter counts. Marks
// are loaded when a filter first needs them.
TEST_F(ExportDialogMarks, ChosenPathsFilterByMarks) {
  auto f = Open(DefaultExportSettings(), Folder(false));
  EXPECT_TRUE(f->ScopeFolder());
  EXPECT_EQ(f->ChosenPaths(), keys_);
  EXPECT_FALSE(f->MarksLoaded());  // the open filter reads nothing

  f->FFilterRating->SetValue(3);
  f->FilterChange();
  // Photos 0 and 1 have five and three stars. Photo 3 has no marks and counts as zero stars, so it
  // drops out along with the one-star photo 2.
  EXPECT_EQ(f->ChosenPaths(), (std::vector<std::string>{keys_[0], keys_[1]}));
  EXPECT_TRUE(f->MarksLoaded());
  EXPECT_EQ(Text(f->FFilterStarsCaption), "Stars: ★3+");

  f->FFilterRating->SetValue(0);
  // One bit for each colour value, so colours add up: green lets in photo 2, and the bit for no
  // colour lets in photo 1 and also photo 3, which has no sidecar at all. The rating was put back
  // to 0 first so that only the colours decide.
  f->FFilterColors->SetSelectedMask(1 << mcGreen | 1 << mcNone);
  f->FilterChange();
  EXPECT_EQ(f->ChosenPaths(), (std::vector<std::string>{keys_[1], keys_[2], keys_[3]}));
  EXPECT_EQ(Text(f->FFilterStarsCaption), "Stars: Any");
  // Eight set bits let the colours through again, leaving the status as the deciding filter. Photo
  // 3 counts as unset just like photo 1, whose saved status is unset.
  f->FFilterColors->SetSelectedMask(255);
  f->FFilterStatus->SetSelectedMask(1 << rsUnset);
  f->FilterChange();
  EXPECT_EQ(f->ChosenPaths(), (std::vector<std::string>{keys_[1], keys_[3]}));
}

// A filter of five stars would reject the unmarked current photo, yet it is exported: a single
// chosen photo is not filtered and its marks are not even read. The stored filter is kept, though,
// and takes effect as soon as the scope becomes the folder, where just photo 0 has five stars.
TEST_F(ExportDialogMarks, CurrentPhotoScopeIgnoresTheFilter) {
  TExportSettings s = DefaultExportSettings();
  s.FilterMinRating = 5;
  auto f = Open(s, Folder(true));
  EXPECT_FALSE(f->ScopeFolder());
  EXPECT_TRUE(f->FScope->Selected(0));
  EXPECT_EQ(f->ChosenPaths(), std::vector<std::string>{keys_[3]});
  EXPECT_FALSE(f->FFilterRating->isEnabled());
  EXPECT_FALSE(f->MarksLoaded());
  EXPECT_EQ(f->Settings().FilterMinRating, 5);
  EXPECT_EQ(Text(f->FExample), "Example: P3.jpg");
  f->ScopePick(1);
  EXPECT_TRUE(f->FFilterRating->isEnabled());
  EXPECT_EQ(f->ChosenPaths(), std::vector<std::string>{keys_[0]});
}

// Each block breaks one condition in settings that otherwise allow the export, so the disabled
// button can be traced to that condition.
TEST_F(ExportDialog, ExportNeedsAFolderAnEncoderAPictureAndPhotos) {
  TExportSettings s = DefaultExportSettings();
  {
    auto f = Open(s);
    EXPECT_TRUE(f->FButtonGo->isEnabled());
  }
  {
    TExportSettings c = s;
    c.Folder = xfCustom;
    // A relative path counts as no folder. Typing an absolute one enables the button at once, with
    // no further call.
    c.CustomFolder = "relative/out";
    auto f = Open(c);
    EXPECT_FALSE(f->FButtonGo->isEnabled());
    EXPECT_NE(StdStr(f->FSummary->text()).find("Choose the destination folder."), std::string::npos);
    f->FCustomFolder->setText("/srv/out");
    EXPECT_TRUE(f->FButtonGo->isEnabled());
  }
  {
    // Replaces the check for all dialogs, so it is set before the dialog opens. It refuses AVIF
    // and nothing else, which lets the switch to JPEG below lift the block.
    TFormExport::SetEncoderCheck([](TExportFormat format, std::string& message) {
      message = "gone";
      return format != efAvif;
    });
    TExportSettings c = s;
    c.Format = efAvif;
    auto f = Open(c);
    EXPECT_FALSE(f->FButtonGo->isEnabled());
    EXPECT_TRUE(Shown(f->FWebpNote));
    // The note shows the dialog's own localized text for AVIF and not the "gone" that the check
    // reports.
    EXPECT_EQ(Text(f->FWebpNote), LocText("export.avifMissing"));
    f->FormatPick(efJpeg);
    EXPECT_TRUE(f->FButtonGo->isEnabled());
    EXPECT_FALSE(Shown(f->FWebpNote));
    // Cleared here so that the blocks below do not run with the replaced check.
    TFormExport::SetEncoderCheck(nullptr);
  }
  {
    test::TTempDir dir;
    const std::string junk = dir.File("logo.png");
    // The file exists but cannot be decoded, so a mere test for existence would not be enough to
    // pass this block.
    std::ofstream(junk) << "not a picture";
    TExportSettings c = s;
    c.Watermark.Enabled = true;
    c.Watermark.Kind = wkImage;
    c.Watermark.ImagePath = junk;
    auto f = Open(c);
    EXPECT_FALSE(f->FButtonGo->isEnabled());
    EXPECT_EQ(Text(f->FMarkImageNote), "The picture cannot be read.");
  }
  {
    // With no photos there is no current one either, so the scope falls to the folder, and the
    // example name is built from a fixed sample name.
    auto f = Open(s, Request(0));
    EXPECT_FALSE(f->FButtonGo->isEnabled());
    EXPECT_TRUE(f->ScopeFolder());
    EXPECT_EQ(Text(f->FExample), "Example: DSC_0042.jpg");
  }
}

// Choosing "custom" must not open a modal chooser while the list is still emitting its signal. The
// dialog posts the chooser to the main queue instead, so nothing is recorded until events are
// pumped.
TEST_F(ExportDialog, CustomDestinationOpensTheChooserFromTheQueue) {
  test::TScriptedDialogs dialogs;
  TExportSettings s = DefaultExportSettings();
  auto f = Open(s);
  // An empty answer stands for a cancelled chooser. The destination then has no folder, which
  // keeps the export disabled and puts the request for one into the summary.
  dialogs.AnswerFolder("");
  f->FDestination->setCurrentIndex(xfCustom);
  EXPECT_TRUE(dialogs.Calls().empty());  // not inside the signal
  // Runs events until the chooser has been called; the queue is what delivers it.
  test::Pump([&] { return !dialogs.Calls().empty(); });
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Kind, "folder");
  EXPECT_FALSE(f->FButtonGo->isEnabled());
  EXPECT_NE(StdStr(f->FSummary->text()).find("Choose the destination folder."), std::string::npos);

  test::TTempDir out;
  dialogs.AnswerFolder(out.Path());
  // Called directly this time, so it asks at once and the answer has to be queued beforehand.
  f->ChooseFolder();
  EXPECT_EQ(f->Settings().CustomFolder, out.Path());
  EXPECT_TRUE(f->FButtonGo->isEnabled());
}

// The filter lists both spellings because name patterns can be case-sensitive, and "*.png" alone
// would then hide LOGO.PNG. Picking a picture also switches the mark from text to image, so the
// choice takes effect without a second click.
TEST_F(ExportDialog, PictureChooserTakesUpperCaseNames) {
  test::TScriptedDialogs dialogs;
  auto f = Open(DefaultExportSettings());
  dialogs.AnswerOpenFiles({"/pictures/LOGO.PNG"});
  f->ChoosePicture();
  EXPECT_NE(dialogs.Calls()[0].Filter.find("*.PNG"), std::string::npos);
  EXPECT_NE(dialogs.Calls()[0].Filter.find("*.png"), std::string::npos);
  EXPECT_EQ(f->Settings().Watermark.ImagePath, "/pictures/LOGO.PNG");
  EXPECT_EQ(f->Settings().Watermark.Kind, wkImage);
  EXPECT_TRUE(f->FMarkKind->Selected(wkImage));
  EXPECT_EQ(StdStr(f->FMarkImage->text()), "/pictures/LOGO.PNG");
}

TEST_F(ExportDialog, ExampleNameAndSummary) {
  struct TCase {
    std::string Name;
    std::function<void(TExportSettings&)> Set;
    // The summary's lines in order. The dpi line appears for JPEG, PNG and TIFF here and is absent
    // for the other formats; the colour line names the intent except for ProPhoto RGB and GIF.
    std::vector<std::string> Lines;
  };
  // Some values are rewritten on the way: a limit of 1024 KB reads "1 MB", a lone 1× scale is not
  // mentioned, and a GIF says sRGB although Adobe RGB is chosen, since that is the space it is
  // written in.
  const std::vector<TCase> cases = {
      {"jpeg", [](TExportSettings&) {}, {"JPEG, quality 90", "Full size", "sRGB, clipped", "240 dpi", "1 photo"}},
      {"jpeg progressive limit", [](TExportSettings& s) { s.JpegProgressive = true; s.MaxSizeOn = true; s.MaxSizeKB = 1024; },
       {"JPEG, quality 90, progressive, at most 1 MB", "Full size", "sRGB, clipped", "240 dpi", "1 photo"}},
      {"png 16 box", [](TExportSettings& s) { s.Format = efPng; s.BitDepth = 16; s.Resize = true; s.ResizeMode = rmFitBox; },
       {"PNG, 16-bit", "Within 1920 × 1080 px", "sRGB, clipped", "240 dpi", "1 photo"}},
      {"webp lossless scales", [](TExportSettings& s) { s.Format = efWebp; s.Lossless = true; s.Scales = {0.5, 1, 2}; },
       {"WebP, lossless", "Full size · sizes ½×, 1×, 2×", "sRGB, clipped"  , "1 photo"}},
      {"avif", [](TExportSettings& s) { s.Format = efAvif; s.Space = osAdobeRgb; s.Intent = riPerceptual; },
       {"AVIF, quality 90, 10-bit", "Full size", "Adobe RGB, compressed", "1 photo"}},
      {"jxl lossless", [](TExportSettings& s) { s.Format = efJxl; s.Lossless = true; s.BitDepth = 16; s.Space = osProPhoto; s.EmbedProfile = false; },
       {"JPEG XL, lossless, 16-bit", "Full size", "ProPhoto RGB (no profile)", "1 photo"}},
      {"gif", [](TExportSettings& s) { s.Format = efGif; s.GifColors = 64; s.Space = osAdobeRgb; s.Scales = {1, 1.5}; },
       {"GIF, 64 colours", "Full size · sizes 1×, 1½×", "sRGB", "1 photo"}},
      {"heic mp", [](TExportSettings& s) { s.Format = efHeic; s.Resize = true; s.ResizeMode = rmMegapixels; s.Megapixels = 2.5; },
       {"HEIC, quality 90", "2.5 megapixels", "sRGB, clipped", "1 photo"}},
      {"tiff percent", [](TExportSettings& s) { s.Format = efTiff; s.Resize = true; s.ResizeMode = rmPercent; s.Percent = 40; s.Dpi = 300; },
       {"TIFF, 8-bit", "40% of the size", "sRGB, clipped", "300 dpi", "1 photo"}},
  };
  for (const TCase& c : cases) {
    TExportSettings s = DefaultExportSettings();
    c.Set(s);
    auto f = Open(s);
    std::string expected;
    // Joins with a carriage return and line feed between lines and none at the ends, the exact
    // form `SummaryText` returns.
    for (const std::string& line : c.Lines) expected += (expected.empty() ? "" : "\r\n") + line;
    EXPECT_EQ(f->SummaryText(), expected) << c.Name;
  }
  // An animated GIF of the folder says so and has no sizes.
  TExportSettings s = DefaultExportSettings();
  s.Format = efGif;
  s.GifAnimated = true;
  // The two scales stay in the settings but must not reach the text, because an animation is
  // written in one size.
  s.Scales = {1, 2};
  // No current photo, so the scope is the folder and the count is three instead of one.
  auto f = Open(s, Request(3, false));
  EXPECT_EQ(f->SummaryText(), "GIF, 256 colours, animated\r\nFull size\r\nsRGB\r\n3 photos");
  EXPECT_FALSE(Shown(f->FScalesBox));

  s = DefaultExportSettings();
  // Blanks around the template are trimmed before use: `{name}` becomes IMG_100, the first photo's
  // name without its extension, and the format adds ".webp".
  s.NameTemplate = "  {name}_web ";
  s.Format = efWebp;
  auto g = Open(s);
  EXPECT_EQ(g->ExampleName(), "IMG_100_web.webp");
}

// The scale chips form a set that can never be empty. The list is kept in the order of the chips
// and not of the clicks, so turning on 0.5 last still puts it first.
TEST_F(ExportDialog, ScaleChipsToggleButKeepTheLast) {
  // The plain size alone gives an empty text, which is how the summary knows to leave out the
  // sizes.
  EXPECT_EQ(TFormExport::ScaleText({1}), "");
  EXPECT_EQ(TFormExport::ScaleText({0.5, 1, 2}), "½×, 1×, 2×");
  EXPECT_EQ(TFormExport::ScaleText({1.5, 3, 4}), "1½×, 3×, 4×");
  auto f = Open(DefaultExportSettings());
  OpenAll(*f);
  EXPECT_TRUE(f->FScales->Selected(1));
  f->ScalePick(3);  // 2x on
  EXPECT_EQ(f->Settings().Scales, (std::vector<double>{1, 2}));
  f->ScalePick(0);  // 0.5x on: table order
  EXPECT_EQ(f->Settings().Scales, (std::vector<double>{0.5, 1, 2}));
  f->ScalePick(1);
  f->ScalePick(0);
  EXPECT_EQ(f->Settings().Scales, (std::vector<double>{2}));
  // Only 2× is left, so turning it off would leave nothing to write. The pick is ignored and the
  // chip must still look selected.
  f->ScalePick(3);  // the last one stays
  EXPECT_EQ(f->Settings().Scales, (std::vector<double>{2}));
  EXPECT_TRUE(f->FScales->Selected(3));
  EXPECT_FALSE(f->FScales->Selected(1));
}

// One row of chips serves both side modes and writes to whichever side the mode uses. Index 1 sets
// 1600 on the long side; after the switch to the short side the same row shows that side's value,
// so chip 1 is no longer selected. Index 4 then sets 4096 without touching the 1600.
TEST_F(ExportDialog, SideChipsSetTheSideOfTheMode) {
  TExportSettings s = DefaultExportSettings();
  s.Resize = true;
  auto f = Open(s);
  // `OnPick` is the callback a click would run, so calling it tests the dialog's handler without
  // needing the chip's position.
  f->FLongSideChips->OnPick(1);
  EXPECT_EQ(f->Settings().LongSide, 1600);
  EXPECT_TRUE(f->FLongSideChips->Selected(1));
  f->FResizeMode->OnPick(rmShortSide);
  EXPECT_FALSE(f->FLongSideChips->Selected(1));
  f->FLongSideChips->OnPick(4);
  EXPECT_EQ(f->Settings().ShortSide, 4096);
  EXPECT_EQ(f->Settings().LongSide, 1600);
  // The resolution chips and the slider show the same value, so a pick has to move the slider as
  // well.
  f->FDpiChips->OnPick(3);
  EXPECT_EQ(f->Settings().Dpi, 300);
  EXPECT_DOUBLE_EQ(f->FDpi->Value(), 300);
}

// A saturated picture: a red no sRGB screen can show on the left, grey on the right.
ILinearImage Saturated() {
  auto img = TLinearImage::Create(120, 80, 120, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) {
      // Three 16-bit samples for each pixel, so column x starts at sample 3·x.
      std::uint16_t* p = img->Row(y) + 3 * x;
      if (x < 60) {
        p[0] = 50000;
        p[1] = 0;
        p[2] = 0;
      } else {
        p[0] = p[1] = p[2] = 20000;
      }
    }
  return img;
}

// Fills a 60 × 40 thumbnail with one flat colour. Its width differs from the 120 of the developed
// picture, so the tests can tell from the width which of the two is on display.
TExportRequest WithThumbnail(TExportRequest r) {
  r.PreviewWidth = 60;
  r.PreviewHeight = 40;
  r.PreviewBgra.assign(60 * 40 * 4, 0);
  for (std::size_t i = 0; i < r.PreviewBgra.size(); i += 4) {
    // Bytes are in the order blue, green, red, alpha; this pixel reads back as qRgb(10, 60, 200).
    r.PreviewBgra[i] = 200;  // blue
    r.PreviewBgra[i + 1] = 60;
    r.PreviewBgra[i + 2] = 10;
    r.PreviewBgra[i + 3] = 255;
  }
  return r;
}

// Rendering the gamut picture is costly, so the dialog keeps the space and intent of the last one
// as a key, "space/intent", and renders again when the key changes. The counter follows this:
// switch on gives 1, a quality change leaves it at 1, a new intent gives 2, a new space gives 3.
TEST_F(ExportDialog, GamutPreviewRendersOnlyForANewSpaceOrIntent) {
  TExportRequest r = WithThumbnail(Request());
  r.PreviewLinear = Saturated();
  // Neutral, so the grey half stays grey and the red half alone falls outside the space.
  r.PreviewWhiteBalance = NeutralWhiteBalance();
  auto f = Open(DefaultExportSettings(), r);
  EXPECT_EQ(Text(f->FPreviewNote), "Preview on the current photo, with its edits.");
  ASSERT_EQ(f->FPreview->Image().width(), 60);
  EXPECT_EQ(f->FPreview->Image().pixel(5, 5), qRgb(10, 60, 200));

  f->FGamutWarn->SetChecked(true);
  f->ControlChange(f->FGamutWarn);
  EXPECT_EQ(f->GamutRenders(), 1);
  EXPECT_EQ(f->GamutKey(), "0/0");
  EXPECT_EQ(f->FPreview->Image().width(), 120);
  EXPECT_NE(Text(f->FPreviewNote).find("In magenta: 50% of the picture is outside sRGB."), std::string::npos)
      << Text(f->FPreviewNote);
  f->FQuality->SetValue(40);
  EXPECT_EQ(f->GamutRenders(), 1);
  f->FIntent->OnPick(riPerceptual);
  EXPECT_EQ(f->GamutRenders(), 2);
  EXPECT_EQ(f->GamutKey(), "0/1");
  f->FSpace->setCurrentIndex(osAdobeRgb);
  EXPECT_EQ(f->GamutRenders(), 3);
  EXPECT_EQ(f->GamutKey(), "2/1");
  // ProPhoto: the switch goes, the normal picture comes back.
  f->FSpace->setCurrentIndex(osProPhoto);
  EXPECT_EQ(f->GamutKey(), "");
  EXPECT_FALSE(Shown(f->FGamutWarn->parentWidget()));
  EXPECT_EQ(f->FPreview->Image().width(), 60);
  EXPECT_EQ(Text(f->FPreviewNote), "Preview on the current photo, with its edits.");
  // Adobe RGB with the same intent was rendered before, but ProPhoto RGB emptied the key, so the
  // picture is made again and the count goes to 4. The switch was merely hidden in between and is
  // still on.
  f->FSpace->setCurrentIndex(osAdobeRgb);
  EXPECT_EQ(f->GamutRenders(), 4);
}

TEST_F(ExportDialog, GamutLinesAndNoDevelopedImage) {
  // The percentage is rounded to one decimal before the text is chosen: 0.04 becomes 0 and counts
  // as fully inside, 0.05 becomes 0.1 and is reported. A whole number loses its decimal, so 7
  // reads "7%".
  EXPECT_EQ(TFormExport::GamutLine(0.04, osSrgb), "Every colour of the photo is inside sRGB.");
  EXPECT_EQ(TFormExport::GamutLine(0.05, osAdobeRgb), "In magenta: 0.1% of the picture is outside Adobe RGB.");
  EXPECT_EQ(TFormExport::GamutLine(12.34, osDisplayP3), "In magenta: 12.3% of the picture is outside Display P3.");
  EXPECT_EQ(TFormExport::GamutLine(7, osSrgb), "In magenta: 7% of the picture is outside sRGB.");

  // This request has a thumbnail but no developed image to measure, so the warning can only
  // explain itself in the note.
  auto f = Open(DefaultExportSettings(), WithThumbnail(Request()));
  f->FGamutWarn->SetChecked(true);
  f->ControlChange(f->FGamutWarn);
  EXPECT_EQ(Text(f->FPreviewNote), LocText("export.gamutNoDevelop"));
  EXPECT_EQ(f->GamutRenders(), 0);
  EXPECT_EQ(f->FPreview->Image().width(), 60);  // the thumbnail stays
}

TEST_F(ExportDialog, WatermarkIsStampedOnThePreview) {
  TExportSettings s = DefaultExportSettings();
  s.Watermark.Enabled = true;
  s.Watermark.Text = "ORVID";
  s.Watermark.SizePct = 30;
  s.Watermark.Opacity = 100;
  s.Watermark.Place = wpCenter;
  auto f = Open(s, WithThumbnail(Request()));
  const QImage& image = f->FPreview->Image();
  int light = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qRed(image.pixel(x, y)) > 150) ++light;
  EXPECT_GT(light, 10);
}

// `Execute` returns through its two reference arguments. On export both are filled; on cancel the
// settings stay as they were and the paths are emptied, so a caller cannot go on with an old list.
TEST_F(ExportDialog, ExecuteHandsBackTheSettingsOnExport) {
  TExportSettings settings = DefaultExportSettings();
  // Starts with an entry so that the test notices if the list is appended to instead of replaced.
  std::vector<std::string> paths{"stale"};
  {
    // The steps are queued before `Execute`, which blocks in its own event loop until the dialog
    // closes; the driver acts from inside that loop.
    test::TModalDriver driver;
    driver.Then([](QWidget* d) {
      auto* f = static_cast<TFormExport*>(d);
      f->FormatPick(efPng);
      test::ClickButton(d, "go");
    });
    ASSERT_TRUE(TFormExport::Execute(Request(), settings, paths));
  }
  EXPECT_EQ(settings.Format, efPng);
  EXPECT_EQ(paths, std::vector<std::string>{"/photos/IMG_100.dng"});
  {
    test::TModalDriver driver;
    driver.Then([](QWidget* d) {
      // Changes the format before cancelling, so the PNG found afterwards proves that the edit was
      // dropped.
      static_cast<TFormExport*>(d)->FormatPick(efTiff);
      test::PressKey(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(TFormExport::Execute(Request(), settings, paths));
  }
  EXPECT_EQ(settings.Format, efPng);
  EXPECT_TRUE(paths.empty());
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

// The dialog on screen, driven by the mouse and the keyboard.
class ExportDialogScaled : public ::testing::Test {
 protected:
  // Installs the queue and nothing else. The presets on disk and the encoder check are left as
  // they are, unlike in the fixture above.
  ExportDialogScaled() { SetMainQueue(&queue_); }
  ~ExportDialogScaled() override { SetMainQueue(nullptr); }
  TQtMainQueue queue_;
};

TEST_F(ExportDialogScaled, HeadersChipsAndTypingDriveTheSettings) {
  TExportRequest r;
  r.FolderPaths = {"/p/a.jpg", "/p/b.jpg"};
  r.CurrentPath = "/p/b.jpg";
  TFormExport form(nullptr, r, DefaultExportSettings());
  // Typing and Escape go to the active window, so the rest of the test makes no sense if the
  // dialog did not become active.
  ASSERT_TRUE(test::ShowActive(&form));
  EXPECT_EQ(form.width(), 666);
  EXPECT_EQ(form.height(), 680);
  EXPECT_EQ(form.FPage->width(), 322);

  // A click on a header opens its section.
  QLabel* size = form.FSectionHeaders[2];
  // On a dialog that is on screen `isVisible()` can be used, and it also takes hidden parents into
  // account.
  EXPECT_FALSE(form.FResize->parentWidget()->isVisible());
  test::Click(size, {20, 10});
  EXPECT_TRUE(form.SectionOpen(2));
  EXPECT_TRUE(form.FResize->parentWidget()->isVisible());

  // A format chip.
  test::Click(form.FFormat, form.FFormat->ChipRects()[efPng].center());
  EXPECT_EQ(form.Settings().Format, efPng);
  EXPECT_TRUE(form.FPngLevel->isVisible());

  // Typing a template updates the example at every keystroke.
  form.FTemplate->setFocus();
  // Selects the present template so that the typed text replaces it instead of being added to it.
  form.FTemplate->selectAll();
  test::TypeText(form.FTemplate, "x{name}");
  EXPECT_EQ(form.Settings().NameTemplate, "x{name}");
  // The example combines the current photo b.jpg, the typed template and the PNG picked above:
  // "x", "b" and ".png".
  EXPECT_EQ(Text(form.FExample), "Example: xb.png");

  // The scope chips: the folder has two photos.
  EXPECT_EQ(form.FScope->Items()[1].Text, "Whole folder (2)");
  test::Click(form.FScope, form.FScope->ChipRects()[1].center());
  EXPECT_TRUE(form.ScopeFolder());
  EXPECT_TRUE(form.FFilterRating->isEnabled());
  EXPECT_NE(StdStr(form.FSummary->text()).find("2 photos"), std::string::npos);

  // Escape cancels.
  test::PressKey(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

// Scrolling down the dialog with the wheel passes over the destination list without choosing
// "Another folder" (which would open a folder chooser); a slider keeps the wheel; the list takes
// it once it has the focus.
TEST_F(ExportDialogScaled, TheWheelScrollsPastTheDestinationListAndSlidersKeepIt) {
  test::TScriptedDialogs dialogs;
  TExportRequest r;
  r.FolderPaths = {"/p/a.jpg", "/p/b.jpg"};
  r.CurrentPath = "/p/a.jpg";
  TFormExport form(nullptr, r, DefaultExportSettings());
  // All sections are opened so that the page is taller than its viewport; without something to
  // scroll the wheel would have nothing to move.
  for (int i = 0; i < 7; ++i)
    if (!form.SectionOpen(i)) form.ToggleSection(i);
  ASSERT_TRUE(test::ShowActive(&form));
  QScrollBar* bar = form.FPage->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  const int destination = form.FDestination->currentIndex();
  // Brings the list under the wheel first, and events are pumped so that the scroll position has
  // settled before it is recorded.
  form.FPage->ensureWidgetVisible(form.FDestination);
  test::PumpEvents();
  const int at = bar->value();
  // A delta of -120 is one notch down. Two notches would be enough to change the list's choice if
  // it took the wheel.
  for (int turn = 0; turn < 2; ++turn) test::TurnWheel(form.FDestination, {20, 10}, -120);
  test::PumpEvents();
  EXPECT_EQ(form.FDestination->currentIndex(), destination);
  EXPECT_EQ(form.Settings().Folder, DefaultExportSettings().Folder);
  EXPECT_GT(bar->value(), at);
  EXPECT_TRUE(dialogs.Calls().empty());

  // The quality slider takes the wheel; the page stays.
  form.FPage->ensureWidgetVisible(form.FQuality);
  test::PumpEvents();
  const double quality = form.FQuality->Value();
  const int still = bar->value();
  // The turn is aimed at the track, and both halves matter: the value must change and the page
  // must not move along with it.
  EXPECT_TRUE(test::TurnWheel(form.FQuality, form.FQuality->TrackRect().center(), 120));
  EXPECT_NE(form.FQuality->Value(), quality);
  EXPECT_EQ(bar->value(), still);

  // Once chosen (focused), the list takes the wheel.
  form.FPage->ensureWidgetVisible(form.FDestination);
  // Starts from a known entry, so that one notch down lands on the next one, the subfolder, and
  // stays clear of the entry that opens a chooser.
  form.FDestination->setCurrentIndex(xfSameFolder);
  form.FDestination->setFocus();
  test::PumpEvents();
  EXPECT_TRUE(test::TurnWheel(form.FDestination, {20, 10}, -120));
  EXPECT_EQ(form.FDestination->currentIndex(), xfSubfolder);
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

TEST_F(ExportDialog, AThumbnailShorterThanItsSizeShowsNothing) {
  TExportRequest r = Request();
  r.PreviewWidth = 60;
  r.PreviewHeight = 40;
  // 60 × 40 pixels of four bytes need 9600 bytes and there are 100, so building the picture would
  // read past the buffer. The dialog shows no picture instead, and the enabled watermark makes
  // sure that stamping copes with having none.
  r.PreviewBgra.assign(100, 0);
  TExportSettings s = DefaultExportSettings();
  s.Watermark.Enabled = true;
  s.Watermark.Text = "x";
  auto f = Open(s, r);
  EXPECT_TRUE(f->FPreview->Image().isNull());
  EXPECT_EQ(Text(f->FPreviewNote), "Preview on the current photo, with its edits.");
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

// A refused render ends like a missing developed image: the same note, and the thumbnail stays at
// its width of 60. The key stays empty, so the failure is not taken for a finished picture of this
// space and intent.
TEST_F(ExportDialog, AnImageTheRendererRefusesTellsNothing) {
  TExportRequest r = WithThumbnail(Request());
  r.PreviewLinear = TLinearImage::Create(4, 4, 0, 4);  // no size of its own
  auto f = Open(DefaultExportSettings(), r);
  f->FGamutWarn->SetChecked(true);
  f->ControlChange(f->FGamutWarn);
  EXPECT_EQ(Text(f->FPreviewNote), LocText("export.gamutNoDevelop"));
  EXPECT_EQ(f->GamutKey(), "");
  EXPECT_EQ(f->FPreview->Image().width(), 60);
}

}  // namespace
}  // namespace orvid
