// Editing the shown photo in the real window: the autosave of its ".dop", the look rebuild,
// undo and redo through the menu and the keys, history and snapshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/UEditAutosave.h"
#include "app/UFormMain.h"
#include "app/window/WindowDevelop.h"
#include "app/window/WindowHome.h"
#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UHistogramView.h"
#include "controls/UOrvidSlider.h"
#include "controls/UTextTabs.h"
#include "core/UCatalogManager.h"
#include "core/UDopFile.h"
#include "core/UEditParams.h"
#include "core/UFolderIndex.h"
#include "develop/ULinearImage.h"
#include "develop/UMasks.h"
#include "fixtures/FileFaults.h"
#include "fixtures/Names.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UCurveBinding.h"
#include "panels/UDetailBinding.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UGeometryBinding.h"
#include "panels/UHistoryPanel.h"
#include "panels/ULibraryInfo.h"
#include "panels/UMaskBinding.h"
#include "panels/URetouchBinding.h"
#include "panels/USpotBinding.h"
#include "render/UPhotoLoader.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

extern char** environ;

namespace orvid {
namespace {

namespace fs = std::filesystem;

std::string Status(const TFormMain& form) { return form.StatusLineText().toStdString(); }

TOrvidSlider* Slider(const TFormMain& form, std::string_view name) {
  for (std::size_t i = 0; i < kBaseParams.size(); ++i)
    if (kBaseParams[i].Name == name) return form.Edit().DevelopBinding()->Sliders()[i];
  ADD_FAILURE() << "no slider " << name;
  return nullptr;
}

// One catalogue with one folder holding the photos, shown first, made before the window opens.
void MakeCatalog(const std::string& folder) {
  TCatalogManager manager(TCatalogManager::DefaultFolder());
  manager.Refresh();
  manager.CreateCatalog("Edits");
  auto index = manager.OpenCatalog("Edits");
  index->Add(folder);
  index->SetLastFolder(folder);
  index->Save();
  AppSettings().SetCatalogName("Edits");
}

std::string SmallDng(const TWindowHome& home, const std::string& name) {
  test::TDngOptions options;
  options.width = 96;
  options.height = 64;
  return home.Home().Photo(name, test::BuildDng(options));
}

// A small DNG, alone in the catalogue's one folder.
std::string CataloguedDng(const TWindowHome& home) {
  const std::string dng = SmallDng(home, "a.dng");
  MakeCatalog(fs::path(dng).parent_path().string());
  return dng;
}

double SavedExposure(const std::string& photo) {
  IEditState state;
  if (ReadDopEdit(photo, state) != DopRead || !state) return -99;
  return state->Num("g.exposure", 0);
}

bool SaveDone(TFormMain& form) {
  return test::Pump([&] { return !form.Edit().Autosave()->Pending(); }, 3000);
}

// ---------------------------------------------------------------------------------------------

TEST(EditWindow, QuickEditsGiveOneWriteAndOneLookRebuildPerBurst) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  ASSERT_EQ(form.Edit().EditPath(), dng);
  ASSERT_FALSE(test::Part<THistoryPanel>(form, "History").isVisible()) << "the history column waits for its tab";
  EXPECT_TRUE(test::Part<TDevelopPanel>(form, "Develop").isVisible());

  // Ten quick changes of one slider: nothing written yet, one look rebuild queued.
  TOrvidSlider* exposure = Slider(form, "exposure");
  const int rebuilds = form.Edit().LookRebuilds();
  for (int i = 1; i <= 10; ++i) exposure->SetValue(0.1 * i);
  EXPECT_FALSE(test::Exists(DopPath(dng)));
  EXPECT_TRUE(form.Edit().Autosave()->Pending());
  EXPECT_TRUE(form.Edit().LookQueued());
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  EXPECT_EQ(form.Edit().LookRebuilds(), rebuilds + 1);
  ASSERT_NE(test::Part<TImageViewer>(form, "Viewer").Look(), nullptr);

  // 500 ms after the last one: a single write with the last value.
  ASSERT_TRUE(SaveDone(form));
  EXPECT_EQ(form.Edit().Autosave()->Writes(), 1);
  EXPECT_DOUBLE_EQ(SavedExposure(dng), 1.0);
  // A flush with nothing new writes nothing.
  form.FlushEdits();
  EXPECT_EQ(form.Edit().Autosave()->Writes(), 1);

  // Many look changes between two frames: one rebuild.
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  const int burst = form.Edit().LookRebuilds();
  for (int i = 0; i < 25; ++i) form.LookChanged(nullptr);
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  EXPECT_EQ(form.Edit().LookRebuilds(), burst + 1);

  // In the library module nothing is bound and no rebuild runs.
  form.SelectModule(TAppModule::amLibrary);
  EXPECT_EQ(form.Edit().EditPath(), "");
  EXPECT_EQ(form.Edit().DevelopBinding()->Session(), nullptr);
  EXPECT_FALSE(test::Part<TDevelopPanel>(form, "Develop").isVisible());
  form.LookChanged(nullptr);
  EXPECT_FALSE(form.Edit().LookQueued());
}

TEST(EditWindow, TheBeforeViewEndsOnAnEditNotOnThePhotosOwnWhiteBalanceArriving) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  form.ToggleBefore();
  ASSERT_TRUE(form.Edit().ShowingBefore());
  // What a late decode or a refresh of the same photo hands the base binding: a white balance
  // (two different ones, so at least one is new), which changes its sliders and the look.
  TRawMetadata camera;
  camera.HasWhiteBalance = true;
  const float camMul[3] = {2.2f, 1.0f, 1.6f}, preMul[3] = {2.0f, 1.0f, 1.4f};
  for (int i = 0; i < 3; ++i) {
    camera.CamMul[i] = camMul[i];
    camera.PreMul[i] = preMul[i];
    camera.RgbCam[i][i] = 1.0f;
  }
  const int rebuilds = form.Edit().LookRebuilds();
  form.ApplyWhiteBalanceInfo(true, camera);
  form.ApplyWhiteBalanceInfo(false, TRawMetadata{});
  EXPECT_TRUE(form.Edit().ShowingBefore());
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  EXPECT_GT(form.Edit().LookRebuilds(), rebuilds);
  EXPECT_TRUE(form.Edit().ShowingBefore());
  // An edit shows its result.
  Slider(form, "exposure")->SetValue(0.5);
  EXPECT_FALSE(form.Edit().ShowingBefore());
}

TEST(EditWindow, PendingEditsAreWrittenBeforeAnotherPhotoACatalogueSwitchAndTheClose) {
  TWindowHome home;
  const std::string a = SmallDng(home, "a.dng");
  const std::string b = SmallDng(home, "b.dng");
  MakeCatalog(fs::path(a).parent_path().string());
  {
    TFormMain form;
    OpenInDevelop(form);
    ASSERT_EQ(form.Edit().EditPath(), a);
    // Another photo: the first one's edit is written at once.
    Slider(form, "exposure")->SetValue(0.7);
    test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
    EXPECT_DOUBLE_EQ(SavedExposure(a), 0.7);
    EXPECT_EQ(form.Edit().EditPath(), b);
    EXPECT_FALSE(form.Edit().Autosave()->Pending());
    // Back to it: the same session, with its undo history.
    test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(0, true);
    EXPECT_TRUE(form.MenuItem("MenuUndo")->isEnabled());
    // The catalogue closes: written first.
    Slider(form, "exposure")->SetValue(0.9);
    form.CloseCatalog();
    EXPECT_DOUBLE_EQ(SavedExposure(a), 0.9);
    form.ShowPhoto(b, false);
    ASSERT_EQ(form.Edit().EditPath(), b);
    Slider(form, "exposure")->SetValue(-0.4);
    EXPECT_FALSE(test::Exists(DopPath(b)));
  }
  // The window's close wrote the last one.
  EXPECT_DOUBLE_EQ(SavedExposure(b), -0.4);
}

TEST(EditWindow, FailedWriteKeepsTheEditsShowsWhyAndTriesAgain) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  // A folder where the sidecar should be.
  fs::create_directory(DopPath(dng));
  Slider(form, "exposure")->SetValue(0.5);
  form.FlushEdits();
  EXPECT_EQ(Status(form).rfind("The edits could not be saved: ", 0), 0u) << Status(form);
  EXPECT_NE(home.Log().find("develop.saveFailed"), std::string::npos);
  EXPECT_TRUE(form.Edit().DevelopBinding()->Session()->Modified());
  EXPECT_EQ(form.Edit().Autosave()->Writes(), 0);
  // The next change tries again, with everything kept.
  fs::remove(DopPath(dng));
  Slider(form, "contrast")->SetValue(20);
  ASSERT_TRUE(SaveDone(form));
  IEditState state;
  ASSERT_EQ(ReadDopEdit(dng, state), DopRead);
  EXPECT_DOUBLE_EQ(state->Num("g.exposure", 0), 0.5);
  EXPECT_DOUBLE_EQ(state->Num("g.contrast", 0), 20);
}

TEST(EditWindow, NewerSidecarIsShownButNeverChangedOrWritten) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  const std::string content = R"({"format": 2, "edit": {"g.exposure": 1.5}, "snapshots": []})";
  test::WriteFile(DopPath(dng), content);
  test::TScriptedDialogs dialogs;  // no question may be asked
  TFormMain form;
  OpenInDevelop(form);
  TEditSession* session = form.Edit().DevelopBinding()->Session();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->ReadOnly());
  EXPECT_DOUBLE_EQ(session->State()->Num("g.exposure", 0), 1.5);
  Slider(form, "exposure")->SetValue(0.2);
  EXPECT_DOUBLE_EQ(session->State()->Num("g.exposure", 0), 1.5);
  EXPECT_FALSE(form.MenuItem("MenuUndo")->isEnabled());
  form.SnapshotNew();
  form.FlushEdits();
  form.CloseCatalog();
  EXPECT_EQ(test::ReadFile(DopPath(dng)), content);
  EXPECT_EQ(form.Edit().Autosave()->Writes(), 0);
}

// A sidecar the user made read-only: its edits are shown, never changed or written, and the
// status says why; unlocked, the photo is editable the next time it is shown.
TEST(EditWindow, ReadOnlySidecarIsShownSaidAndNeverWritten) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  WriteDopEdit(dng, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 1.5)}));
  const std::string content = test::ReadFile(DopPath(dng));
  ASSERT_EQ(::chmod(DopPath(dng).c_str(), 0444), 0);
  TFormMain form;
  OpenInDevelop(form);
  TEditSession* session = form.Edit().DevelopBinding()->Session();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->ReadOnly());
  EXPECT_TRUE(form.Edit().BoundLocked());
  EXPECT_EQ(Status(form), "“a.dng.dop” is read-only: the photo’s edits are shown but cannot be changed");
  EXPECT_DOUBLE_EQ(session->State()->Num("g.exposure", 0), 1.5);
  Slider(form, "exposure")->SetValue(0.2);
  EXPECT_DOUBLE_EQ(session->State()->Num("g.exposure", 0), 1.5);
  EXPECT_FALSE(form.MenuItem("MenuUndo")->isEnabled());
  form.FlushEdits();
  EXPECT_EQ(test::ReadFile(DopPath(dng)), content);
  EXPECT_EQ(form.Edit().Autosave()->Writes(), 0);

  // Unlocked while its session waits in the cache: shown again, it takes edits.
  ASSERT_EQ(::chmod(DopPath(dng).c_str(), 0644), 0);
  form.SelectModule(TAppModule::amLibrary);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_EQ(form.Edit().DevelopBinding()->Session(), session) << "the cached session is bound again";
  EXPECT_FALSE(session->ReadOnly());
  EXPECT_FALSE(form.Edit().BoundLocked());
  Slider(form, "exposure")->SetValue(0.25);
  ASSERT_TRUE(SaveDone(form));
  EXPECT_DOUBLE_EQ(SavedExposure(dng), 0.25);
}

// A photo folder that refuses new files (read-only for anyone but root, played here through the
// file layer): the message names the sidecar the user knows, never the temporary file.
TEST(EditWindow, AFolderThatRefusesTheSaveNamesTheSidecar) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  {
    const test::TFileFault refused(fcOpen, EACCES, DopPath(dng) + ".tmp-");
    Slider(form, "exposure")->SetValue(0.5);
    form.FlushEdits();
    EXPECT_EQ(refused.Hits(), 1);
  }
  EXPECT_EQ(Status(form),
            "The edits could not be saved: “a.dng.dop”: Access is denied: you do not have permission for this file or "
            "folder.");
  EXPECT_FALSE(test::Exists(DopPath(dng)));
}

// The word that a photo's sidecar is read-only stays while that photo is shown, and goes with it.
TEST(EditWindow, ReadOnlyWordGoesWithItsPhoto) {
  TWindowHome home;
  const std::string a = SmallDng(home, "a.dng");
  const std::string b = SmallDng(home, "b.dng");
  MakeCatalog(fs::path(a).parent_path().string());
  WriteDopEdit(a, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 1.5)}));
  ASSERT_EQ(::chmod(DopPath(a).c_str(), 0444), 0);
  TFormMain form;
  OpenInDevelop(form);
  const std::string locked = "“a.dng.dop” is read-only: the photo’s edits are shown but cannot be changed";
  EXPECT_EQ(Status(form), locked);
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  ASSERT_EQ(form.Edit().EditPath(), b);
  EXPECT_EQ(Status(form), "");
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(0, true);
  EXPECT_EQ(Status(form), locked);
  // Another word on the status line stays when a writable photo follows.
  form.SetStatusKey("develop.before.off");
  const std::string other = Status(form);
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  EXPECT_EQ(Status(form), other);
}

TEST(EditWindow, UndoAndRedoThroughTheMenuAndTheKeys) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  QAction* undo = form.MenuItem("MenuUndo");
  QAction* redo = form.MenuItem("MenuRedo");
  // A fresh photo: nothing to undo.
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_EQ(undo->text(), "Undo");
  EXPECT_EQ(redo->text(), "Redo");

  Slider(form, "exposure")->SetValue(0.5);
  Slider(form, "contrast")->SetValue(20);
  TEditSession* session = form.Edit().DevelopBinding()->Session();
  ASSERT_EQ(session->StepCount(), 2);
  // "Exposure" has no "%": the value follows after a blank.
  EXPECT_EQ(undo->text(), "Undo Contrast +20");
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());

  undo->trigger();
  EXPECT_FALSE(session->State()->Has("g.contrast"));
  EXPECT_EQ(undo->text(), "Undo Exposure +0.50");
  EXPECT_EQ(redo->text(), "Redo Contrast +20");
  EXPECT_TRUE(form.Edit().Autosave()->Pending()) << "an undo is saved like an edit";

  test::PressKey(&form, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FALSE(session->State()->Has("g.exposure"));
  EXPECT_FALSE(undo->isEnabled());
  test::PressKey(&form, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(session->State()->Num("g.exposure", 0), 0.5);
  test::PressKey(&form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(session->State()->Num("g.contrast", 0), 20);
  EXPECT_FALSE(redo->isEnabled());
  // Nothing left to redo: the key does nothing.
  test::PressKey(&form, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(session->CurrentStep(), 2);

  // The history column: its rows, a pick goes to a step, a hover previews one.
  form.LeftTabPicked(2);
  EXPECT_EQ(test::Part<TTextTabs>(form, "LeftTabs").Index(), 2);
  EXPECT_TRUE(test::Part<THistoryPanel>(form, "History").isVisible());
  EXPECT_EQ(test::Part<THistoryPanel>(form, "History").Session(), session);
  form.HistoryPicked(0);
  EXPECT_TRUE(session->State()->IsEmpty());
  EXPECT_EQ(redo->text(), "Redo Exposure +0.50");
  form.HistoryPreview(2, true);
  const IDevelopLookRef previewed = test::Part<TImageViewer>(form, "Viewer").Look();
  EXPECT_NE(previewed, nullptr);
  form.HistoryPreview(3, false);
  EXPECT_TRUE(form.Edit().LookQueued());
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  EXPECT_NE(test::Part<TImageViewer>(form, "Viewer").Look(), previewed);

  // Step texts: the translation formatted with the first argument, or the argument appended.
  EXPECT_EQ(TFormMain::HistoryText("history.edit.snapshot", {"Warm", "unused"}), "Snapshot: Warm");
  EXPECT_EQ(TFormMain::HistoryText("develop.param.exposure", {"+1.00"}), "Exposure +1.00");
  EXPECT_EQ(TFormMain::HistoryText("develop.param.exposure", {}), "Exposure");
  // The language switch renews the labels.
  Localizer().SetLanguage(TAppLanguage::alItalian);
  form.ApplyLanguage();
  EXPECT_EQ(redo->text(), "Ripeti Esposizione +0.50");
}

TEST(EditWindow, SnapshotsMadeAppliedRenamedUpdatedAndDeleted) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  test::TScriptedDialogs dialogs;
  TFormMain form;
  OpenInDevelop(form);
  TEditSession* session = form.Edit().DevelopBinding()->Session();
  Slider(form, "exposure")->SetValue(0.5);

  dialogs.AnswerText("Warm");
  form.SnapshotNew();
  ASSERT_EQ(form.Edit().Snapshots().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].DefaultText, "Snapshot");
  EXPECT_EQ(dialogs.Calls()[0].Title, "New snapshot");
  EXPECT_EQ(Status(form), "Snapshot “Warm” kept");
  std::vector<TNamedSnapshot> stored;
  ASSERT_EQ(ReadDopSnapshots(dng, stored), DopRead);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_DOUBLE_EQ(stored[0].State->Num("g.exposure", 0), 0.5);
  EXPECT_EQ(test::Part<THistoryPanel>(form, "History").Snapshots().size(), 1u);

  // A name that differs only in letter case is refused.
  dialogs.AnswerText("WARM");
  form.SnapshotNew();
  EXPECT_EQ(dialogs.Calls().back().Error, "There is a snapshot with this name already");
  EXPECT_EQ(form.Edit().Snapshots().size(), 1u);

  // Applying a snapshot equal to the edits adds no step; otherwise one step under its name.
  const int steps = session->StepCount();
  form.SnapshotPicked(0);
  EXPECT_EQ(session->StepCount(), steps);
  Slider(form, "exposure")->SetValue(1.25);
  Slider(form, "contrast")->SetValue(10);
  form.SnapshotPicked(0);
  EXPECT_DOUBLE_EQ(session->State()->Num("g.exposure", 0), 0.5);
  EXPECT_FALSE(session->State()->Has("g.contrast"));
  EXPECT_EQ(form.MenuItem("MenuUndo")->text(), "Undo Snapshot: Warm");

  // The snapshot's menu.
  form.SnapshotMenu(0, QPointF(40, 200));
  auto* menu = form.findChild<TContextMenu*>();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> keys;
  for (const TContextMenuItem& item : menu->Items()) {
    keys.push_back(item.Key);
    EXPECT_EQ(item.Enabled, !item.Separator) << item.Key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"update", "rename", "", "delete"}));
  menu->hide();

  // Rename to its own name in other letters; update; delete.
  dialogs.AnswerText("warm");
  form.SnapshotCommand(0, "rename");
  EXPECT_EQ(form.Edit().Snapshots()[0].Name, "warm");
  Slider(form, "exposure")->SetValue(2);
  form.SnapshotCommand(0, "update");
  EXPECT_EQ(Status(form), "Snapshot “warm” updated");
  ASSERT_EQ(ReadDopSnapshots(dng, stored), DopRead);
  EXPECT_EQ(stored[0].Name, "warm");
  EXPECT_DOUBLE_EQ(stored[0].State->Num("g.exposure", 0), 2);
  dialogs.AnswerConfirm(false).AnswerConfirm(true);
  form.SnapshotCommand(0, "delete");
  EXPECT_EQ(form.Edit().Snapshots().size(), 1u);
  form.SnapshotCommand(0, "delete");
  EXPECT_TRUE(form.Edit().Snapshots().empty());
  EXPECT_EQ(dialogs.Calls().back().Text,
            "Delete the snapshot “warm”? The edits of the photo do not change.");
  ASSERT_EQ(ReadDopSnapshots(dng, stored), DopRead);
  EXPECT_TRUE(stored.empty());
  // The edits themselves are untouched by the snapshot commands.
  EXPECT_DOUBLE_EQ(session->State()->Num("g.exposure", 0), 2);
}

TEST(EditWindow, FiftySnapshotsAreTheLimitAndAFailedWriteKeepsThemInMemory) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  std::vector<TNamedSnapshot> many;
  for (int i = 0; i < 49; ++i) many.push_back(MakeSnapshot(test::Numbered("S", i), EmptyEditState()));
  WriteDopSnapshots(dng, many);
  test::TScriptedDialogs dialogs;
  TFormMain form;
  OpenInDevelop(form);
  ASSERT_EQ(form.Edit().Snapshots().size(), 49u);
  dialogs.AnswerText("Fiftieth");
  form.SnapshotNew();
  EXPECT_EQ(form.Edit().Snapshots().size(), 50u);
  const std::size_t asked = dialogs.Calls().size();
  form.SnapshotNew();
  EXPECT_EQ(Status(form), "A photo can keep at most 50 snapshots");
  EXPECT_EQ(dialogs.Calls().size(), asked) << "no dialog for the 51st";

  // The sidecar cannot be written: reported and logged, the list keeps the change.
  fs::remove(DopPath(dng));
  fs::create_directory(DopPath(dng));
  dialogs.AnswerConfirm(true);
  form.SnapshotCommand(0, "delete");
  EXPECT_EQ(form.Edit().Snapshots().size(), 49u);
  EXPECT_EQ(Status(form), "The snapshots could not be written in the photo’s .dop");
  EXPECT_NE(home.Log().find("ERROR snapshots: "), std::string::npos);
  EXPECT_EQ(test::Part<THistoryPanel>(form, "History").Snapshots().size(), 49u);
}

TEST(EditWindow, CurveProbeAndOverlayRouting) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  TImageViewer* viewer = &test::Part<TImageViewer>(form, "Viewer");
  const QPointF centre(viewer->width() / 2.0, viewer->height() / 2.0);
  double value = 0;
  ASSERT_TRUE(form.CurveProbe(centre.x(), centre.y(), ccLuma, value));
  EXPECT_GE(value, 0.0);
  EXPECT_LE(value, 1.0);
  // The probe reads before the curve: a curve changes nothing of it.
  const double before = value;
  form.Edit().DevelopBinding()->Session()->Apply(
      "develop.curve", {}, {TEditChange::Text("g.curveLuma", "[[0,0],[0.5,0.9],[1,1]]")}, "curve");
  ASSERT_TRUE(form.CurveProbe(centre.x(), centre.y(), ccLuma, value));
  EXPECT_DOUBLE_EQ(value, before);
  // Outside the picture: nothing.
  EXPECT_FALSE(form.CurveProbe(-50, -50, ccLuma, value));
  EXPECT_EQ(value, -1);

  // The overlay goes to the active tool: the armed curve target on the curve tab takes a press;
  // on the retouch tab, with no retouch tool armed, nobody does.
  test::Part<TDevelopPanel>(form, "Develop").SetTab(TDevelopTab::dtCurve);
  form.Edit().CurveBinding()->TargetBar()->OnPick(0);
  ASSERT_TRUE(form.Edit().CurveBinding()->TargetArmed());
  bool taken = false;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  form.ViewerOverlayMouse(TOverlayMouseKind::omDown, centre.x(), centre.y(), taken, cursor);
  EXPECT_TRUE(taken);
  form.ViewerOverlayMouse(TOverlayMouseKind::omUp, centre.x(), centre.y(), taken, cursor);
  // Leaving the curve tab disarms the target at the next rebuild.
  test::Part<TDevelopPanel>(form, "Develop").SetTab(TDevelopTab::dtRetouch);
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  EXPECT_FALSE(form.Edit().CurveBinding()->TargetArmed());
  taken = false;
  form.ViewerOverlayMouse(TOverlayMouseKind::omDown, centre.x(), centre.y(), taken, cursor);
  EXPECT_FALSE(taken);
  form.ViewerOverlayMouse(TOverlayMouseKind::omUp, centre.x(), centre.y(), taken, cursor);
  // The armed spot tool takes a click and makes one spot, one undo step; arming red eye then
  // disarms the spot tool, and a press on the spot still goes to the spots first.
  const int steps = form.Edit().DevelopBinding()->Session()->CurrentStep();
  form.Edit().SpotBinding()->ToolPicked(TSpotBinding::kHealChip);
  ASSERT_TRUE(form.Edit().SpotBinding()->Armed());
  taken = false;
  form.ViewerOverlayMouse(TOverlayMouseKind::omDown, centre.x(), centre.y(), taken, cursor);
  EXPECT_TRUE(taken);
  form.ViewerOverlayMouse(TOverlayMouseKind::omUp, centre.x(), centre.y(), taken, cursor);
  EXPECT_EQ(form.Edit().SpotBinding()->Spots().size(), 1u);
  EXPECT_EQ(form.Edit().DevelopBinding()->Session()->CurrentStep(), steps + 1);
  form.Edit().RetouchBinding()->ToolPicked();
  EXPECT_TRUE(form.Edit().RetouchBinding()->Armed());
  EXPECT_FALSE(form.Edit().SpotBinding()->Armed());
  taken = false;
  form.ViewerOverlayMouse(TOverlayMouseKind::omDown, centre.x(), centre.y(), taken, cursor);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(form.Edit().SpotBinding()->Dragging());
  form.ViewerOverlayMouse(TOverlayMouseKind::omUp, centre.x(), centre.y(), taken, cursor);
  EXPECT_TRUE(form.Edit().RetouchBinding()->Spots().empty());

  // The colour tab's wide mode widens the right column; the detail tab's zoom chip zooms to 100 %.
  test::Part<TDevelopPanel>(form, "Develop").SetExpanded(true);
  EXPECT_EQ(test::Part<QWidget>(form, "PanelRight").width(), 560);
  test::Part<TDevelopPanel>(form, "Develop").SetExpanded(false);
  EXPECT_EQ(test::Part<QWidget>(form, "PanelRight").width(), 300);
  form.Edit().DetailBinding()->OnZoom100();
  EXPECT_DOUBLE_EQ(viewer->Zoom(), 1.0);
}

// Showing a mask in red changes the photo on screen, never its histogram.
TEST(EditWindow, HistogramLeavesTheMaskOverlayOut) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  OpenInDevelop(form);
  const TMask whole = MakeMask(1, MakeRadialComponent(0.5, 0.5, 2, 2, TMaskOp::moAdd));
  form.Edit().DevelopBinding()->Session()->Apply("develop.edit.maskNew", {},
                                                 {TEditChange::Json("masks", MasksToJson({whole}))}, "masks/list");
  test::Part<TDevelopPanel>(form, "Develop").SetTab(TDevelopTab::dtMasks);
  test::Part<TDevelopPanel>(form, "Develop").SetTarget("m1");
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  THistogramView* histogram = test::Part<TDevelopPanel>(form, "Develop").Histogram();
  ASSERT_TRUE(histogram->HasData());
  const THistogramCurves plain = histogram->Curves();
  const IDevelopLookRef plainLook = test::Part<TImageViewer>(form, "Viewer").Look();
  const ILinearImage picture = test::Part<TImageViewer>(form, "Viewer").Linear();

  form.Edit().MaskBinding()->View()->OnPick(0);
  ASSERT_EQ(form.Edit().MaskBinding()->ShowMaskId(), 1);
  ASSERT_TRUE(test::Pump(
      [&] { return !form.Edit().LookQueued() && test::Part<TImageViewer>(form, "Viewer").Look() != plainLook; }));
  // The viewer paints the mask red; the histogram still shows the photo.
  float r = 0.3f, g = 0.3f, b = 0.3f;
  test::Part<TImageViewer>(form, "Viewer").Look()->ProcessAt(10, 10, r, g, b, 1.0f);
  EXPECT_GT(r, g + 0.05f);
  // The same picture counted both times: a settled photo gets no other one meanwhile.
  ASSERT_EQ(test::Part<TImageViewer>(form, "Viewer").Linear(), picture) << "the photo was still developing";
  EXPECT_TRUE(histogram->HasData());
  EXPECT_EQ(histogram->Curves(), plain);
}

// The crop frame and the straighten line belong to the develop module's geometry tab: leaving for
// the library takes them off the viewer, for this photo and the next, and they come back with the
// tab.
TEST(EditWindow, TheCropToolStaysInDevelop) {
  TWindowHome home;
  const std::string a = CataloguedDng(home);
  SmallDng(home, "b.dng");
  WriteDopEdit(a, EmptyEditState()->Apply({TEditChange::Number("g.cropL", 0.25), TEditChange::Number("g.cropR", 0.75),
                                            TEditChange::Number("g.cropAspect", 1)}));
  TFormMain form;
  OpenInDevelop(form);
  TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  TDevelopPanel& panel = test::Part<TDevelopPanel>(form, "Develop");
  panel.SetTab(TDevelopTab::dtGeometry);
  form.Edit().GeoBinding()->Tools()->OnPick(4);  // the straighten tool
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  ASSERT_TRUE(viewer.CropMode());
  ASSERT_TRUE(viewer.StraightenTool());

  form.SelectModule(TAppModule::amLibrary);
  EXPECT_FALSE(viewer.CropMode());
  EXPECT_FALSE(viewer.StraightenTool());
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  strip.SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady && viewer.HasImage(); }, 20000));
  test::PumpEvents();
  EXPECT_FALSE(viewer.CropMode());
  EXPECT_FALSE(viewer.StraightenTool());
  strip.SelectIndex(0, true);

  // Back in develop, still on the geometry tab: the frame is there again.
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued() && viewer.CropMode(); }, 20000));
}

// A photo that cannot be opened has no histogram: the last photo's is not left beside the
// failure, in either module.
TEST(EditWindow, APhotoThatCannotBeOpenedHasAnEmptyHistogram) {
  TWindowHome home;
  CataloguedDng(home);
  home.Home().Photo("b.nef", std::string(4096, 'x'));
  TFormMain form;
  OpenInDevelop(form);
  TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_EQ(strip.Count(), 2);
  struct TCase {
    TAppModule module;
    THistogramView* histogram;
  };
  const TCase cases[] = {{TAppModule::amDevelop, test::Part<TDevelopPanel>(form, "Develop").Histogram()},
                         {TAppModule::amLibrary, test::Part<TLibraryInfo>(form, "Info").Histogram()}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.module == TAppModule::amDevelop ? "develop" : "library");
    form.SelectModule(c.module);
    strip.SelectIndex(0, true);
    ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady && !form.Edit().LookQueued(); }, 20000));
    ASSERT_TRUE(test::Pump([&] { return c.histogram->HasData(); }));
    strip.SelectIndex(1, true);
    ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed && !form.Edit().LookQueued(); }, 20000));
    test::PumpEvents();
    EXPECT_EQ(viewer.Message().left(26).toStdString(), "Could not open this photo:");
    EXPECT_FALSE(c.histogram->HasData()) << "the last photo's histogram stayed";
  }
}

// A half-size picture that the view shows past its size asks for the full size at once: the photo
// is developing until that comes (busy, "Developing"), never ready with the half-size picture,
// whether the half-size picture arrives from the loader or is shown again from the cache.
TEST(EditWindow, AHalfSizePictureBelowTheViewDevelopsOnToFullSize) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return form.PhotoPath() == dng && form.Shown().State() == phReady; }, 20000));
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_EQ(form.Shown().State(), phDeveloping);
  // The loader's half-size develop of the small photo, before the loader itself delivers anything.
  const auto half = TLinearImage::Create(48, 32, 96, 64);
  std::fill(half->Pixels(), half->Pixels() + half->Stride() * half->Height(), std::uint16_t{20000});
  TPhotoResult developed;
  developed.Path = dng;
  developed.Stage = TPhotoStage::psDeveloped;
  developed.Linear = half;
  developed.Width = half->Width();
  developed.Height = half->Height();
  developed.HalfSize = true;
  auto developing = [&] {
    EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Linear(), half);
    EXPECT_GT(test::Part<TImageViewer>(form, "Viewer").Zoom(), half->Scale());
    EXPECT_EQ(form.Shown().State(), phDeveloping);
    EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").Busy());
    EXPECT_NE(test::Part<QLabel>(form, "LabelPhotoInfo").text().indexOf("Developing"), -1)
        << test::Part<QLabel>(form, "LabelPhotoInfo").text().toStdString();
  };
  form.PhotoArrived(developed);
  {
    SCOPED_TRACE("arrived from the loader");
    developing();
  }
  form.ShowPhoto(dng, true);
  {
    SCOPED_TRACE("shown again from the cache");
    developing();
  }
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  ASSERT_NE(test::Part<TImageViewer>(form, "Viewer").Linear(), nullptr);
  EXPECT_GT(test::Part<TImageViewer>(form, "Viewer").Linear()->Scale(), 0.999);
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").Busy());
}

// ---------------------------------------------------------------------------------------------
// What the user sees: the photo before and after an exposure and curve edit; the history column
// with its steps and a snapshot.

// The mean lightness of a widget's pixels in a grab of its window.
double MeanLightness(const QImage& grab, QWidget* window, QWidget* widget) {
  const QRectF r(widget->mapTo(window, QPoint(0, 0)), QSizeF(widget->size()));
  double sum = 0;
  int n = 0;
  for (double y = r.top() + 2; y < r.bottom() - 2; y += 4)
    for (double x = r.left() + 2; x < r.right() - 2; x += 4, ++n) sum += test::PixelAt(grab, {x, y}).lightness();
  return n > 0 ? sum / n : 0;
}

TEST(EditWindowShots, EditAndHistory) {
  TWindowHome home;
  test::TDngOptions options;
  options.width = 900;
  options.height = 600;
  const std::string dng = home.Home().Photo("a.dng", test::BuildDng(options));
  MakeCatalog(fs::path(dng).parent_path().string());
  test::TScriptedDialogs dialogs;
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  OpenInDevelop(form);
  const QImage before = test::Shoot(&form, "edit-before");
  Slider(form, "exposure")->SetValue(0.8);
  test::Part<TDevelopPanel>(form, "Develop").SetTab(TDevelopTab::dtCurve);
  form.Edit().DevelopBinding()->Session()->Apply(
      "develop.section.curve", {}, {TEditChange::Text("g.curveLuma", "[[0,0],[0.25,0.15],[0.75,0.9],[1,1]]")},
      "curve/curve");
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  test::Pump([] { return false; }, 600);  // the viewer refines its picture
  const QImage after = test::Shoot(&form, "edit-after");
  // The exposure and the rising curve brighten the photo on the screen.
  EXPECT_GT(MeanLightness(after, &form, &test::Part<TImageViewer>(form, "Viewer")),
            MeanLightness(before, &form, &test::Part<TImageViewer>(form, "Viewer")) + 15);
  dialogs.AnswerText("Bright");
  form.SnapshotNew();
  Slider(form, "contrast")->SetValue(25);
  form.LeftTabPicked(2);
  test::Part<TDevelopPanel>(form, "Develop").SetTab(TDevelopTab::dtBase);
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  test::Pump([] { return false; }, 600);
  test::Shoot(&form, "edit-history");
}

// ---------------------------------------------------------------------------------------------
// A process killed between an edit and its write leaves the sidecar as it was.

// Run only as the child of the test below: edits the photo named in the environment, says so in
// a marker file, and then waits to be killed without ever returning to the event loop.
TEST(EditWindowChild, DISABLED_EditThenHang) {
  const char* photo = std::getenv("ORVID_EDIT_CHILD_PHOTO");
  const char* marker = std::getenv("ORVID_EDIT_CHILD_MARKER");
  ASSERT_TRUE(photo != nullptr && marker != nullptr);
  TWindowHome home;
  TFormMain form;
  form.SelectModule(TAppModule::amDevelop);
  form.ShowPhoto(photo, false);
  ASSERT_EQ(form.Edit().EditPath(), photo);
  Slider(form, "exposure")->SetValue(-1.5);
  ASSERT_TRUE(form.Edit().Autosave()->Pending());
  test::WriteFile(marker, "edited");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(EditWindow, KilledBetweenAnEditAndItsWriteLeavesThePreviousSidecar) {
  TWindowHome home;
  const std::string dng = SmallDng(home, "a.dng");
  WriteDopEdit(dng, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.75)}));
  const std::string before = test::ReadFile(DopPath(dng));
  const std::string marker = home.Home().dir.File("edited.txt");

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  // The child's own temporary folders go with ours: a killed process removes nothing.
  env.push_back("TMPDIR=" + home.Home().dir.Path());
  env.push_back("ORVID_EDIT_CHILD_PHOTO=" + dng);
  env.push_back("ORVID_EDIT_CHILD_MARKER=" + marker);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=EditWindowChild.DISABLED_EditThenHang";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  bool edited = false;
  for (int i = 0; i < 600 && !edited; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) break;
    edited = test::Exists(marker);
    if (!edited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (edited) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(edited) << "the child never made its edit";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(test::ReadFile(DopPath(dng)), before);
  EXPECT_DOUBLE_EQ(SavedExposure(dng), 0.75);
}

}  // namespace
}  // namespace orvid
