// The presets and filters panels in the real window: applying at an amount as one undo step,
// the hover preview, the preset store's commands, the import of other programs' files with its
// report, and the export of a pack that imports back.
#include <gtest/gtest.h>

#include <map>

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <filesystem>

#include "app/UEditAutosave.h"
#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowDevelop.h"
#include "app/window/WindowEditGroups.h"
#include "controls/UChipBar.h"
#include "controls/UFilmstrip.h"
#include "controls/UOrvidSlider.h"
#include "core/UEditParams.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/ZipBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopBinding.h"
#include "presets/ForeignPresetTexts.h"
#include "presets/UColorFilter.h"
#include "presets/UPresetBlend.h"
#include "presets/ui/UPresetPanel.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// The caption of the undo entry names the step that the next undo takes back, so the tests read a
// step's name, its amount and its mode from this one text.
std::string UndoText(const TFormMain& form) { return form.MenuItem("MenuUndo")->text().toStdString(); }

// A small DNG alone in the one folder of a catalogue, shown first.
std::string CataloguedDng(const TWindowHome& home) {
  // The folder gets its photo before the catalogue is made over it. The path returned is the one
  // that the amount target's Photo() is compared with.
  test::TDngOptions options;
  options.width = 96;
  options.height = 64;
  const std::string dng = home.Home().Photo("a.dng", test::BuildDng(options));
  MakeCatalog("Presets", {PhotosFolder(home)});
  return dng;
}

// The position in kBaseParams doubles as the index into the binding's Sliders(), so both must keep
// the same order. An unknown name records a failure and returns 0; the test then goes on with the
// first slider and still ends as failed.
std::size_t SliderIndex(std::string_view name) {
  for (std::size_t i = 0; i < kBaseParams.size(); ++i)
    if (kBaseParams[i].Name == name) return i;
  ADD_FAILURE() << "no slider " << name;
  return 0;
}

// Needs a photo open in Develop, because the slider is reached through the form's develop binding.
TOrvidSlider* ExposureSlider(const TFormMain& form) {
  return form.Edit().DevelopBinding()->Sliders()[SliderIndex("exposure")];
}

// Looks a preset up by its key and not by the name on its tile. A key that is not found fails the
// test and gives a default preset.
TPreset BuiltIn(const std::string& nameKey) {
  for (const TPreset& p : LoadPresets(TPresetCategory::pcBuiltIn))
    if (p.NameKey == nameKey) return p;
  ADD_FAILURE() << "no built-in preset " << nameKey;
  return {};
}

// A missing name is an ordinary answer here and records no failure, unlike in BuiltIn: the result
// is a default preset with an empty FileName. The cancel and delete checks rely on that empty name
// to tell that nothing is stored.
TPreset Custom(const std::string& name) {
  for (const TPreset& p : LoadPresets(TPresetCategory::pcCustom))
    if (p.Name == name) return p;
  return {};
}

// Dereferences the binding's session, so call it only after OpenInDevelop has put a photo on
// screen. The tests ask for it anew at each check instead of holding the reference.
TEditSession& Session(const TFormMain& form) { return *form.Edit().DevelopBinding()->Session(); }

// Works out the expected state apart from the form: the blend is computed against base and then
// applied to that same base. The amount is a fraction, so 50 on the panel's slider is 0.5 here;
// add chooses between the add and the replace mode.
IEditState Blended(const IEditState& base, const TPreset& preset, double amount, bool add) {
  return base->Apply(BlendPreset(base, preset.Snapshot, amount, add));
}

// ---------------------------------------------------------------------------------------------

TEST(PresetWindow, ApplyAtAnAmountIsOneStepThatUndoes) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  TPresetPanel* panel = form.Presets();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  const TPreset vivid = BuiltIn("preset.builtin.vivid");
  // An edit of the photo's own, so that adding and replacing differ.
  form.Edit().DevelopBinding()->Sliders()[SliderIndex("saturation")]->SetValue(20);
  // The photo's own edit is step 1, so the preset must become step 2, and the count has to stay at
  // 2 however often the amount or the mode changes.
  ASSERT_EQ(Session(form).StepCount(), 1);
  // Taken after the saturation edit and before the preset. Each expected state below is blended
  // from this one, never from the result of an earlier amount.
  const IEditState base = Session(form).State();

  // Calls the panel's callback directly, which tests the form's handling of it without a mouse
  // click on a tile.
  panel->OnApply(vivid);
  EXPECT_EQ(Status(form), "Preset “Vivid” applied");
  EXPECT_EQ(Session(form).StepCount(), 2);
  EXPECT_EQ(form.PresetCommands().Amount().Photo(), dng);
  EXPECT_TRUE(panel->AmountActive());
  // A fresh apply runs at the full amount, 1, in replace mode.
  EXPECT_TRUE(Session(form).State()->SameAs(Blended(base, vivid, 1, false)));
  EXPECT_TRUE(form.Edit().Autosave()->Pending());

  // A slider gesture revises the one step, labelled with the final amount.
  for (double v : {80.0, 65.0, 50.0}) panel->AmountSlider()->SetValue(v);
  // Three values were set, 80, 65 and 50. Had each pushed a step of its own, the count would now
  // be 5.
  EXPECT_EQ(Session(form).StepCount(), 2);
  // Only the last value counts: the state equals one blend at 0.5 from base, so the blends at 80
  // and 65 leave no trace in it.
  EXPECT_TRUE(Session(form).State()->SameAs(Blended(base, vivid, 0.5, false)));
  EXPECT_EQ(UndoText(form), "Undo Preset Vivid at 50%");

  // The add mode blends the same preset again from the same base.
  panel->ModeChips()->OnPick(1);
  EXPECT_TRUE(panel->Additive());
  EXPECT_EQ(Session(form).StepCount(), 2);
  EXPECT_TRUE(Session(form).State()->SameAs(Blended(base, vivid, 0.5, true)));
  EXPECT_EQ(UndoText(form), "Undo Preset Vivid at 50% (added)");

  // Undo returns to the state before the preset and lets the slider go.
  form.MenuUndoClick();
  // One undo takes back the apply, the slider moves and the change of mode together, and the
  // photo's own saturation of 20 stays.
  EXPECT_TRUE(Session(form).State()->SameAs(base));
  // An empty Photo() is how the commands say that the amount slider has no target.
  EXPECT_TRUE(form.PresetCommands().Amount().Photo().empty());
  EXPECT_FALSE(panel->AmountActive());
}

TEST(PresetWindow, AnotherEditOrNoChangeLeavesNoAmountTarget) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  TPresetPanel* panel = form.Presets();
  const TPreset vivid = BuiltIn("preset.builtin.vivid");
  panel->OnApply(vivid);
  // Without a target to begin with, the empty one expected after the exposure edit would prove
  // nothing.
  ASSERT_FALSE(form.PresetCommands().Amount().Photo().empty());

  ExposureSlider(form)->SetValue(0.4);
  EXPECT_TRUE(form.PresetCommands().Amount().Photo().empty()) << "another edit drops the target";
  EXPECT_FALSE(panel->AmountActive());
  const IEditState edited = Session(form).State();
  // With no target left, moving the slider must neither change the state nor add a step. The count
  // of 2 below is the preset and the exposure edit.
  panel->AmountSlider()->SetValue(30);
  EXPECT_TRUE(Session(form).State()->SameAs(edited));
  EXPECT_EQ(Session(form).StepCount(), 2);

  // Applying it again in replace mode changes nothing (the exposure is not its): no step, no
  // target.
  panel->OnApply(vivid);
  EXPECT_EQ(Status(form), "The preset “Vivid” changes nothing in this photo");
  EXPECT_EQ(Session(form).StepCount(), 2);
  EXPECT_TRUE(form.PresetCommands().Amount().Photo().empty());

  // Apply on top from the tile menu uses the add mode whatever the chips say.
  panel->OnApplyAdd(BuiltIn("preset.builtin.warm"));
  EXPECT_EQ(Status(form), "Preset “Warm” added");
  // The slider was last set to 30, yet this label carries no percentage: a new apply does not take
  // over the old slider value, and a step at the full amount is named without one.
  EXPECT_EQ(UndoText(form), "Undo Preset Warm (added)");
}

TEST(PresetWindow, FiltersApplyAsOneStepWithoutAmount) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  // Tab 1 shows the filters and hides the presets, which are the panel in view when Develop opens.
  form.LeftTabPicked(1);
  ASSERT_TRUE(form.Filters()->isVisible());
  EXPECT_FALSE(form.Presets()->isVisible());
  TColorFilterDef def;
  // Checks that the id is known at all before the preset made from it is looked up, so a failure
  // tells the two cases apart.
  ASSERT_TRUE(FindColorFilter("w81a", def));
  const std::vector<TPreset> filters = ColorFilterPresets();
  const auto it = std::find_if(filters.begin(), filters.end(), [](const TPreset& p) { return p.FilterId == "w81a"; });
  // The iterator is dereferenced below, so the test has to stop here if the filter is not in the
  // list.
  ASSERT_NE(it, filters.end());

  form.Filters()->OnApply(*it);
  EXPECT_EQ(Status(form), "Filter “81A (+18)” applied");
  EXPECT_EQ(UndoText(form), "Undo Filter 81A (+18)");
  // A filter leaves no amount target, so the amount slider on the presets panel stays inactive as
  // well.
  EXPECT_TRUE(form.PresetCommands().Amount().Photo().empty());
  EXPECT_FALSE(form.Presets()->AmountActive());
}

TEST(PresetWindow, NothingHappensWithoutAPhoto) {
  // No catalogue is made here, so the form reaches Develop with nothing selected.
  TWindowHome home;
  TFormMain form;
  form.resize(1280, 800);
  form.show();
  form.SelectModule(TAppModule::amDevelop);
  test::TScriptedDialogs dialogs;  // no dialog may open
  form.PresetApply(BuiltIn("preset.builtin.vivid"));
  EXPECT_EQ(Status(form), "No photo selected");
  // The check for a photo has to come before the question for a name; otherwise the scripted
  // dialogs would have recorded a call.
  form.PresetNew();
  EXPECT_EQ(Status(form), "No photo selected");
  EXPECT_TRUE(dialogs.Calls().empty());
}

TEST(PresetWindow, HoverPreviewOnlyInDevelopWithTheAfterView) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  const TPreset bw = BuiltIn("preset.builtin.bwClassic");
  // Kept from before the hover, so that the preview can be seen as a change of the viewer's look
  // while the session's step count stays at 0.
  const auto look = test::Part<TImageViewer>(form, "Viewer").Look();

  form.Presets()->OnPreview(bw, true);
  EXPECT_TRUE(form.PresetCommands().Previewing());
  EXPECT_NE(test::Part<TImageViewer>(form, "Viewer").Look(), look);
  EXPECT_EQ(Session(form).StepCount(), 0) << "a preview is no edit";
  form.Presets()->OnPreview(bw, false);
  EXPECT_FALSE(form.PresetCommands().Previewing());
  // Leaving the tile ends the preview at once, but the photo's own look is only queued. The events
  // are pumped until the queue is empty, so the before view below starts from a settled viewer.
  EXPECT_TRUE(form.Edit().LookQueued());
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));

  // The before view shows the photo without edits: nothing is previewed over it.
  form.ToggleBefore();
  ASSERT_TRUE(form.Edit().ShowingBefore());
  form.Presets()->OnPreview(bw, true);
  EXPECT_FALSE(form.PresetCommands().Previewing());

  form.SelectModule(TAppModule::amLibrary);
  // The form's method is called directly here, so the refusal outside Develop is the form's own
  // and does not depend on the panel being hidden.
  form.PresetPreview(bw, true);
  EXPECT_FALSE(form.PresetCommands().Previewing());
}

TEST(PresetWindow, TheVisiblePanelGetsTheSource) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  TPresetPanel* presets = form.Presets();
  TPresetPanel* filters = form.Filters();
  // The previews are settled first, because the check that follows expects the panel to hold its
  // source already.
  presets->SettlePreviews();
  EXPECT_TRUE(presets->Small());
  EXPECT_FALSE(filters->Small());
  EXPECT_EQ(presets->LensPath(), form.PhotoPath());

  form.LeftTabPicked(1);
  filters->SettlePreviews();
  EXPECT_TRUE(filters->Small());
  EXPECT_FALSE(presets->Small());

  // Neither panel is on tab 2. Nothing is settled before these checks: a panel that goes out of
  // view gives up its source right away.
  form.LeftTabPicked(2);
  EXPECT_FALSE(filters->Small());
  EXPECT_FALSE(presets->Small());
  EXPECT_FALSE(filters->isVisible());
  EXPECT_FALSE(presets->isVisible());
}

// The tiles show the photo on screen: when the next photo cannot be opened they lose the last
// one's pictures rather than keep its look.
TEST(PresetWindow, TilesDropTheLastPhotosLookWhenTheNextCannotBeOpened) {
  TWindowHome home;
  CataloguedDng(home);
  // The length is passed because the bytes contain zeros: built from the literal alone, the string
  // would end before the first one and hold 3 characters instead of 8. The file is added before
  // the form opens, so it is in the filmstrip as index 1.
  home.Home().Photo("b.cr2", std::string("II*\0\x08\0\0\0", 8));
  TFormMain form;
  OpenInDevelop(form);
  TPresetPanel* panel = form.Presets();
  // Counts the tiles that have a picture. The grid's items are read again on each call, so the
  // count follows tiles whose pictures come or go.
  auto drawn = [&] {
    int count = 0;
    for (const auto& item : panel->Grid()->Items()) count += item->Thumb.isNull() ? 0 : 1;
    return count;
  };
  // The previews are settled inside the polled condition, so each round takes in what has become
  // ready since the last. Six pictures are enough to show that the tiles are filled, which the
  // later count of 0 needs in order to mean anything.
  ASSERT_TRUE(test::Pump(
      [&] {
        panel->SettlePreviews();
        return drawn() >= 6;
      },
      20000));
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  // Waits until the open has really failed; checked sooner, the tiles might still be showing the
  // first photo by right.
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
  // Settling and then pumping lets any picture still on its way arrive, so a count of 0 means that
  // the tiles were cleared and stay so.
  panel->SettlePreviews();
  test::PumpEvents();
  EXPECT_EQ(drawn(), 0);
  EXPECT_FALSE(panel->Small());
  // Back on the photo that opens, its pictures come again.
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(0, true);
  ASSERT_TRUE(test::Pump(
      [&] {
        panel->SettlePreviews();
        return drawn() >= 6;
      },
      20000));
}

TEST(PresetWindow, PresetsMadeRenamedUpdatedDuplicatedAndDeleted) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  // Nothing waits for this edit to be saved, which leaves it pending when the preset is made.
  ExposureSlider(form)->SetValue(0.7);
  // A refused name opens no groups dialog; the accepted one offers the remembered groups.
  test::TModalDriver driver;
  // One answer is queued for two calls of PresetNew, since the first call ends at the refused
  // name. The Answered() count of 1 below confirms it.
  driver.Then([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "What to record in the preset");
    TFormEditGroups* groups = Groups(d);
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->Mode(), TEditGroupsMode::egmPreset);
    EXPECT_FALSE(groups->Switch(TEditGroup::egWhiteBalance)->IsChecked());
    EXPECT_TRUE(groups->Switch(TEditGroup::egTone)->IsChecked());
    test::ClickButton(d, "go");
  });
  {
    test::TScriptedDialogs dialogs;
    // Three blanks count as no name at all. The answers are used in order, so the first call is
    // refused and the second goes on to the groups.
    dialogs.AnswerText("   ").AnswerText("Mine");
    form.PresetNew();
    form.PresetNew();
    EXPECT_EQ(dialogs.Calls()[0].Error, "Type a name.");
    EXPECT_EQ(dialogs.Calls()[1].Title, "New preset");
    EXPECT_EQ(dialogs.Calls()[1].Text, "Preset name");
    EXPECT_EQ(dialogs.Calls()[1].OkCaption, "Continue");
  }
  EXPECT_EQ(driver.Answered(), 1);
  EXPECT_EQ(Status(form), "Preset “Mine” saved");
  // Read back from its file: the pending edit was written first and is in the preset.
  TPreset mine = Custom("Mine");
  ASSERT_FALSE(mine.FileName.empty());
  EXPECT_NEAR(SnapshotEditState(mine.Snapshot)->Num("g.exposure", 0), 0.7, 1e-9);
  EXPECT_EQ(mine.Source, "a.dng");
  EXPECT_FALSE(mine.Snapshot.Groups.Has(TEditGroup::egWhiteBalance));
  TPreset selected;
  // The new preset is also the selected one in the panel. It is compared by file name, which
  // identifies the stored preset.
  ASSERT_TRUE(form.Presets()->SelectedPreset(selected));
  EXPECT_EQ(selected.FileName, mine.FileName);

  {
    test::TScriptedDialogs dialogs;
    // Another name in another letter case is taken; its own name is fine for a rename.
    dialogs.AnswerText("MINE").AnswerText("Mine");
    form.PresetNew();
    form.PresetRename(mine);
    EXPECT_EQ(dialogs.Calls()[0].Error, "A custom preset with this name already exists.");
    EXPECT_EQ(dialogs.Calls()[1].DefaultText, "Mine");
    EXPECT_EQ(dialogs.Calls()[1].Error, "");
  }
  // Loaded again after the rename, so the update below is given the preset as it is now stored and
  // not the copy from before.
  mine = Custom("Mine");
  ASSERT_FALSE(mine.FileName.empty());

  // The update must replace the recorded 0.7 with the photo's present -0.3 while the preset keeps
  // its name.
  ExposureSlider(form)->SetValue(-0.3);
  driver.Then([](QWidget* d) { test::ClickButton(d, "go"); });
  form.PresetUpdate(mine);
  EXPECT_EQ(Status(form), "Preset “Mine” updated");
  EXPECT_NEAR(SnapshotEditState(Custom("Mine").Snapshot)->Num("g.exposure", 0), -0.3, 1e-9);
  driver.Then([](QWidget* d) { test::ClickButton(d, "go"); });
  // A built-in preset is refused: the status reports a failed save and gives the reason after the
  // colon.
  form.PresetUpdate(BuiltIn("preset.builtin.vivid"));
  EXPECT_EQ(Status(form), "Could not save the preset: Only a custom preset can be changed");

  form.PresetDuplicate(Custom("Mine"));
  EXPECT_EQ(Status(form), "Custom preset “Mine (copy)” created");
  EXPECT_FALSE(Custom("Mine (copy)").FileName.empty());

  {
    test::TScriptedDialogs dialogs;
    // The first deletion is declined and must leave the file in place; the second is confirmed.
    // Each call loads the preset anew through Custom.
    dialogs.AnswerConfirm(false).AnswerConfirm(true);
    form.PresetDelete(Custom("Mine"));
    EXPECT_FALSE(Custom("Mine").FileName.empty());
    form.PresetDelete(Custom("Mine"));
    EXPECT_EQ(dialogs.Calls()[1].Text, "Delete the preset “Mine”? Its file is removed.");
  }
  EXPECT_EQ(Status(form), "Preset “Mine” deleted");
  EXPECT_TRUE(Custom("Mine").FileName.empty());
}

TEST(PresetWindow, NewPresetKeepsTheGroupsChosenInTheDialog) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  ExposureSlider(form)->SetValue(0.4);
  form.Edit().DevelopBinding()->Sliders()[SliderIndex("saturation")]->SetValue(15);
  // The remembered groups, kept to show that a cancelled dialog does not change them.
  const TEditGroups before = form.Carry().PresetGroups();
  test::TModalDriver driver;
  // Cancelled: no preset, the groups as they were.
  driver.Then([](QWidget* d) { test::ClickButton(d, "cancel"); });
  {
    test::TScriptedDialogs dialogs;
    // The name is accepted and only the groups dialog is cancelled. The same name is accepted
    // again below, so the cancelled attempt has not reserved it.
    dialogs.AnswerText("Toned");
    form.PresetNew();
  }
  EXPECT_TRUE(Custom("Toned").FileName.empty());
  EXPECT_EQ(form.Carry().PresetGroups(), before);
  // Only "Color": the preset holds the saturation and not the exposure, and the next new preset
  // offers the same groups.
  driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egColor}); });
  {
    test::TScriptedDialogs dialogs;
    dialogs.AnswerText("Toned");
    form.PresetNew();
  }
  EXPECT_EQ(Status(form), "Preset “Toned” saved");
  const TPreset toned = Custom("Toned");
  ASSERT_FALSE(toned.FileName.empty());
  EXPECT_EQ(toned.Snapshot.Groups, MakeEditGroups({TEditGroup::egColor}));
  // The photo has an exposure of 0.4 and a saturation of 15. Has() is asked about the exposure
  // because the key must be absent altogether, not merely stored as zero.
  const IEditState kept = SnapshotEditState(toned.Snapshot);
  EXPECT_NEAR(kept->Num("g.saturation", 0), 15, 1e-9);
  EXPECT_FALSE(kept->Has("g.exposure"));
  EXPECT_EQ(form.Carry().PresetGroups(), MakeEditGroups({TEditGroup::egColor}));
  // Both queued answers were used, the cancel and the go, so the groups dialog did open each time.
  EXPECT_EQ(driver.Answered(), 2);
}

// The report's text, read from the dialog, which is then closed.
void ReadReport(test::TModalDriver& driver, std::string& text, const QString& shot = {}) {
  // The answer must be queued before the import starts, because the report is modal and the import
  // call returns only after it is closed. text is captured by reference and has to live until
  // then; shot is copied.
  driver.Then([&text, shot](QWidget* d) {
    text = static_cast<QPlainTextEdit*>(test::FindChildNamed(d, "report"))->toPlainText().toStdString();
    // The picture is taken before the click that closes the dialog.
    if (!shot.isEmpty()) test::Shoot(d, shot);
    test::ClickButton(d, "close");
  });
}

TEST(PresetWindow, ImportOfEachForeignKindEndsInOneReport) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  test::TTempDir work;
  // Writes one file into the work folder and returns its path, so the list below can create its
  // files in place.
  auto file = [&](const std::string& name, const std::string& bytes) {
    test::WriteFile(work.File(name), bytes);
    return work.File(name);
  };
  const std::string plist = test::PlistDoc(
      test::PLayer({test::PFilter("ONCoreFilterToneEnhancer", test::PReal("ToneEnhancerContrast", 0.2))}));
  // Five of the six files hold one preset each. Warm, Fade and Punch are loose files and share one
  // collection, while the Mono file and the zip bring one each: 3 + 1 + 1 presets in 3
  // collections. Broken adds only a line to the report. The extension in capitals checks that its
  // case does not matter.
  const std::vector<std::string> files = {
      file("Warm.XMP", test::XmpText(R"(crs:Name="Warm" crs:Exposure2012="+0.50")")),
      file("Fade.lrtemplate", test::TemplateText("\t\t\tExposure2012 = 1,\n", "Fade")),
      file("Punch.costyle", test::StyleText({{"Contrast", "10"}})),
      file("Mono.onp", test::OnpText({{plist, "Mono"}})),
      file("Kit.zip", test::TZipBuilder().Add("Kit/Cold.lrtemplate", test::TemplateText("\t\t\tExposure2012 = -1,\n", "Cold")).Build()),
      file("Broken.xmp", "<nothing/>")};

  test::TScriptedDialogs dialogs;
  dialogs.AnswerOpenFiles(files);
  test::TModalDriver driver;
  std::string report;
  ReadReport(driver, report);
  form.PresetImport();
  EXPECT_EQ(driver.Answered(), 1) << "one report for all the files";
  // The open dialog is the only scripted call, so the broken file is told of in the report and not
  // in a message of its own.
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].Title, "Import presets");
  // Linux names are case-sensitive: the patterns come in both cases.
  EXPECT_NE(dialogs.Calls()[0].Filter.find("*.xmp"), std::string::npos);
  EXPECT_NE(dialogs.Calls()[0].Filter.find("*.XMP"), std::string::npos);
  EXPECT_NE(dialogs.Calls()[0].Filter.find("All files (*)"), std::string::npos);

  const std::vector<TPreset> imported = LoadPresets(TPresetCategory::pcImported);
  EXPECT_EQ(imported.size(), 5u);
  // The three loose files fill one collection, reported once; each preset names its own file.
  EXPECT_NE(report.find("Imported 5 presets in 3 collections\n"), std::string::npos) << report;
  // The two leading spaces and the line end pin down the collection's own line. The second search
  // starts one character after this hit, so it can only find another such line.
  const std::size_t line = report.find("  Imported: 3 presets\n");
  EXPECT_NE(line, std::string::npos) << report;
  EXPECT_EQ(report.find("  Imported:", line + 1), std::string::npos) << report;
  EXPECT_NE(report.find("Broken: not a Camera Raw preset"), std::string::npos) << report;
  const std::map<std::string, std::string> sources = {
      {"Warm", "Warm.XMP"}, {"Fade", "Fade.lrtemplate"}, {"Punch", "Punch.costyle"}, {"Mono", "Mono.onp"}, {"Cold", "Kit.zip"}};
  for (const TPreset& p : imported) {
    // Stops on an unexpected name before at() below would throw for it. Cold must name Kit.zip,
    // the file that was picked, and not the template inside it.
    ASSERT_EQ(sources.count(p.Name), 1u) << p.Name;
    EXPECT_EQ(p.Source, sources.at(p.Name)) << p.Name;
  }
  int tiles = 0;
  // Each comparison adds 0 or 1, so tiles counts the imported presets that the grid shows.
  for (const auto& item : form.Presets()->Grid()->Items()) tiles += item->Preset.Category == TPresetCategory::pcImported;
  EXPECT_EQ(tiles, 5) << "the panel reloaded";
}

TEST(PresetWindow, ExportedPackImportsBackToTheSameValues) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  {
    // This part must come before the two presets are created, since it needs an empty custom list.
    // The block ends its script before the next one begins.
    test::TScriptedDialogs dialogs;  // no dialog opens without custom presets
    form.PresetExport();
    EXPECT_EQ(Status(form), "There are no custom presets to export: make one first (the ⋯ menu, New preset)");
  }
  TEditSnapshot a, b;
  // Groups are recorded apart from values, and the pack must carry both: b keeps its two groups
  // although it holds a single value.
  a.Groups = b.Groups = MakeEditGroups({TEditGroup::egTone, TEditGroup::egColor});
  auto number = [](const char* key, double v) { return TSnapshotValue{key, TEditValue{TEditValueKind::evNumber, v, {}}}; };
  a.Values = {number("g.exposure", 0.25), number("g.contrast", -12)};
  b.Values = {number("g.saturation", 30)};
  // Both presets are made through the store, so the name and groups dialogs play no part in this
  // test.
  CreateCustomPreset(TPresetCategory::pcCustom, "Soft", "test", a);
  CreateCustomPreset(TPresetCategory::pcCustom, "Loud", "test", b);
  test::TTempDir work;
  const std::string pack = work.File("My presets.ovpresets");

  test::TScriptedDialogs dialogs;
  dialogs.AnswerSaveFile(pack);
  test::TModalDriver driver;
  driver.Then([](QWidget* d) { test::ClickButton(d, "ok"); });
  form.PresetExport();
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].DefaultText, "My presets.ovpresets");
  EXPECT_NE(dialogs.Calls()[0].Filter.find("Orvid presets (*.ovpresets"), std::string::npos);
  EXPECT_EQ(Status(form), "Pack saved: My presets.ovpresets, 2 presets");

  std::string report;
  ReadReport(driver, report);
  // The pack goes straight to the import, past the open dialog. The custom originals are still
  // stored, but only the imported category is loaded below, so the count of 2 comes from the pack
  // alone.
  form.ImportPresetFiles({pack});
  const std::vector<TPreset> imported = LoadPresets(TPresetCategory::pcImported);
  ASSERT_EQ(imported.size(), 2u) << report;
  for (const TPreset& p : imported) {
    // Any name other than Soft is compared with b, so a changed name would show up as different
    // values.
    const TEditSnapshot& want = p.Name == "Soft" ? a : b;
    // The collection takes the pack's file name without its extension.
    EXPECT_EQ(p.Collection, "My presets");
    EXPECT_EQ(p.Snapshot.Groups, want.Groups) << p.Name;
    // Both snapshots are turned into states first, so the values are compared by content whatever
    // their order in the list.
    EXPECT_TRUE(SnapshotEditState(p.Snapshot)->SameAs(SnapshotEditState(want))) << p.Name;
  }
}

TEST(PresetWindowShots, PanelWithLiveTilesAndTheImportReport) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  TPresetPanel* panel = form.Presets();
  ASSERT_TRUE(test::Pump(
      [&] {
        panel->SettlePreviews();
        int drawn = 0;
        for (const auto& item : panel->Grid()->Items()) drawn += item->Thumb.isNull() ? 0 : 1;
        return drawn >= 6;
      },
      20000));
  test::PumpEvents();
  test::Shoot(&form, "window-presets-panel");
  // A black-and-white look at 60 %: the amount box names it, the tiles follow the new edit.
  const QImage colour = test::Grab(&test::Part<TImageViewer>(form, "Viewer"));
  panel->OnApply(BuiltIn("preset.builtin.bwClassic"));
  panel->AmountSlider()->SetValue(60);
  // The viewer follows the edit through a queue; a picture taken before it empties could still
  // show the old look.
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  panel->SettlePreviews();
  test::PumpEvents();
  test::Shoot(&form, "window-presets-amount");
  // The changed area must be wider than 30 % of the viewer, so a small change at one spot would
  // not pass for a new look.
  EXPECT_GT(test::ChangedBox(colour, test::Grab(&test::Part<TImageViewer>(form, "Viewer"))).width(),
            test::Part<TImageViewer>(form, "Viewer").width() * 0.3);

  test::TTempDir work;
  test::WriteFile(work.File("Warm.xmp"), test::XmpText(R"(crs:Name="Warm" crs:Exposure2012="+0.50" crs:Vibrance="+20")"));
  test::WriteFile(work.File("Fade.lrtemplate"), test::TemplateText("\t\t\tExposure2012 = 1,\n\t\t\tLensProfileEnable = 1,\n", "Fade"));
  test::WriteFile(work.File("Broken.costyle"), "<nothing/>");
  test::TModalDriver driver;
  std::string report;
  ReadReport(driver, report, "window-import-report");
  form.ImportPresetFiles({work.File("Warm.xmp"), work.File("Fade.lrtemplate"), work.File("Broken.costyle")});
  // Only checks that a report came up; the import test above checks what it says.
  EXPECT_FALSE(report.empty());
}

}  // namespace
}  // namespace orvid
