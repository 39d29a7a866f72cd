// Carrying edits between photos in the real window (copy, paste, sync) and the commands of the
// filmstrip's context menu (revert, rotate, virtual copies, delete, rename), on photos in a temp
// folder whose sidecars are read back.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/UEditAutosave.h"
#include "app/UEditCarry.h"
#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowEditGroups.h"
#include "app/window/WindowHome.h"
#include "app/window/WindowMenu.h"
#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UStatusStrip.h"
#include "controls/USwitch.h"
#include "core/UDopFile.h"
#include "core/UEditGroups.h"
#include "core/UEditSessionCache.h"
#include "core/UPhotoMarksStore.h"
#include "core/UVirtualCopy.h"
#include "controls/foundation/UQtString.h"
#include "fixtures/LanguageScope.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UFormEditGroups.h"
#include "fixtures/StalledMove.h"
#include "panels/UFormRename.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

const char* const kCurveA = "[[0,0],[0.5,0.6],[1,1]]";
const char* const kCurveB = "[[0,0],[0.5,0.4],[1,1]]";

void WriteEdits(const std::string& id, const std::vector<TEditChange>& changes) {
  WriteDopEdit(id, EmptyEditState()->Apply(changes));
}

// A window on a catalogue of tiny JPEGs, shown in the library module with the first photo.
struct TCopyWindow {
  TWindowHome home;
  std::vector<std::string> photos;
  std::unique_ptr<TFormMain> form;

  explicit TCopyWindow(const std::vector<std::string>& names, const std::function<void(TCopyWindow&)>& before = {}) {
    HasCopiedEdits() = false;
    const std::string jpeg = test::MakeJpeg(8, 6);
    for (const std::string& name : names) photos.push_back(home.Home().Photo(name, jpeg));
    if (before) before(*this);
    MakeCatalog("Trip", {PhotosFolder(home)});
    form = std::make_unique<TFormMain>();
    form->resize(1280, 800);
    EXPECT_TRUE(test::ShowActive(form.get()));
    if (!names.empty()) {
      EXPECT_TRUE(test::Pump([&] { return !form->PhotoPath().empty(); }));
    }
  }
  TFilmstrip& Strip() const { return test::Part<TFilmstrip>(*form, "Filmstrip"); }
  std::vector<std::string> StripIds() const {
    std::vector<std::string> ids;
    for (int i = 0; i < Strip().Count(); ++i) ids.push_back(Strip().PathAt(i));
    return ids;
  }
  void Select(int index) const { Strip().SelectIndex(index, true); }
  std::string Status() const { return orvid::Status(*form); }
};


}  // namespace

TEST(CopyWindow, CopyCurvesOnlyThenPasteKeepsTheTargetsExposure) {
  TCopyWindow w({"a.jpg", "b.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.exposure", 1.5), TEditChange::Text("g.curveLuma", kCurveA)});
    WriteEdits(w.photos[1], {TEditChange::Number("g.exposure", -0.5), TEditChange::Text("g.curveLuma", kCurveB),
                             TEditChange::Text("g.curveRed", kCurveB)});
  });
  TFormMain& form = *w.form;
  QAction* paste = form.MenuItem("MenuPasteEdits");
  EXPECT_FALSE(paste->isEnabled());
  // Nothing copied yet.
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(), "Nothing to paste: copy the edits of a photo first");

  // A cancelled copy copies nothing.
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Copy edits");
    test::ClickButton(d, "cancel");
  });
  form.MenuCopyEditsClick();
  EXPECT_FALSE(HasCopiedEdits());

  // Copy with only "Curves".
  ASSERT_EQ(form.PhotoPath(), w.photos[0]);
  driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egCurve}); });
  form.MenuCopyEditsClick();
  EXPECT_EQ(w.Status(), "Edits copied from a.jpg");
  EXPECT_TRUE(paste->isEnabled());
  EXPECT_EQ(form.Carry().CopyGroups(), MakeEditGroups({TEditGroup::egCurve}));

  // Pasted onto b: its curves become a's (the red curve a lacks is gone), its exposure stays.
  w.Select(1);
  ASSERT_EQ(form.PhotoPath(), w.photos[1]);
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(), "Edits pasted");
  const IEditState b = Edits(w.photos[1]);
  EXPECT_EQ(b->Text("g.curveLuma"), kCurveA);
  EXPECT_FALSE(b->Has("g.curveRed"));
  EXPECT_DOUBLE_EQ(b->Num("g.exposure", 0), -0.5);
  // One undo step in b's session, saved.
  const auto session = form.Edit().Sessions()->Find(w.photos[1]);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->History().UndoCount(), 1);
  EXPECT_FALSE(session->Modified());

  // Again: nothing to change; and onto the source itself, also nothing.
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(), "Nothing to change: the photo already has these edits");
  w.Select(0);
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(), "Nothing to change: the photo already has these edits");
  EXPECT_DOUBLE_EQ(Edits(w.photos[0])->Num("g.exposure", 0), 1.5);
  EXPECT_EQ(driver.Answered(), 2);
}

TEST(CopyWindow, PasteOntoTheBoundPhotoWaitsForTheSaveTimer) {
  TCopyWindow w({"a.jpg", "b.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.exposure", 1.25)});
  });
  TFormMain& form = *w.form;
  test::TModalDriver driver;
  driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egTone}); });
  form.MenuCopyEditsClick();
  w.Select(1);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_EQ(form.Edit().EditPath(), w.photos[1]);
  const int writes = form.Edit().Autosave()->Writes();
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(), "Edits pasted");
  EXPECT_TRUE(form.Edit().Autosave()->Pending());
  EXPECT_EQ(form.Edit().Autosave()->Writes(), writes);
  EXPECT_FALSE(test::Exists(DopPath(w.photos[1])));
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().Autosave()->Pending(); }, 3000));
  EXPECT_DOUBLE_EQ(Edits(w.photos[1])->Num("g.exposure", 0), 1.25);
  // The undo of the bound photo takes the paste back.
  form.MenuUndoClick();
  EXPECT_FALSE(form.Edit().Sessions()->Find(w.photos[1])->State()->Has("g.exposure"));
}

TEST(CopyWindow, SyncCountsTheChangedTargets) {
  // "A.jpg" differs from the shown "a.jpg" only in letter case: another photo, so a candidate.
  TCopyWindow w({"a.jpg", "A.jpg", "c.jpg", "d.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.exposure", 0.75), TEditChange::Number("g.vibrance", 20)});
    WriteEdits(w.photos[2], {TEditChange::Number("g.exposure", 0.75), TEditChange::Number("g.clarity", 5)});
  });
  TFormMain& form = *w.form;
  const std::vector<std::string> ids = w.StripIds();
  w.Select(static_cast<int>(std::find(ids.begin(), ids.end(), w.photos[0]) - ids.begin()));
  ASSERT_EQ(form.PhotoPath(), w.photos[0]);
  const std::vector<std::string> candidates = TEditCarry::SyncCandidates(w.StripIds(), form.PhotoPath());
  EXPECT_EQ(candidates.size(), 3u);
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), w.photos[1]), candidates.end());

  test::TModalDriver driver;
  driver.Then([&](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Sync edits");
    EXPECT_EQ(Groups(d)->Targets(), candidates);
    EXPECT_FALSE(Groups(d)->MarksLoaded());
    ChooseGroupsAndGo(d, {TEditGroup::egTone});
  });
  form.MenuSyncEditsClick();
  // c already had the exposure: two changed, and the status says why the third did not.
  EXPECT_EQ(w.Status(), "Edits applied to 2 photos (1 already had them)");
  for (int i = 1; i < 4; ++i) {
    const IEditState s = Edits(w.photos[static_cast<std::size_t>(i)]);
    EXPECT_DOUBLE_EQ(s->Num("g.exposure", 0), 0.75) << i;
    EXPECT_FALSE(s->Has("g.vibrance")) << "not a chosen group";
  }
  EXPECT_DOUBLE_EQ(Edits(w.photos[2])->Num("g.clarity", 0), 5);
  EXPECT_EQ(form.Carry().SyncGroups(), MakeEditGroups({TEditGroup::egTone}));
  EXPECT_EQ(driver.Answered(), 1);
}

// What the sync dialog promises, where it is read: in the library a synced photo, once shown,
// undoes its sync with Ctrl+Z and redoes it with Ctrl+Y or Ctrl+Shift+Z, its sidecar following.
TEST(CopyWindow, ASyncedPhotoUndoesInTheLibrary) {
  TCopyWindow w({"a.jpg", "b.jpg", "c.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.exposure", 0.75)});
    WriteEdits(w.photos[1], {TEditChange::Number("g.exposure", -0.5)});
  });
  TFormMain& form = *w.form;
  ASSERT_FALSE(form.IsDevelop());
  QAction* undo = form.MenuItem("MenuUndo");
  QAction* redo = form.MenuItem("MenuRedo");
  w.Select(0);
  EXPECT_FALSE(undo->isEnabled());
  test::TModalDriver driver;
  driver.Then([&](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egTone}); });
  form.MenuSyncEditsClick();
  ASSERT_EQ(w.Status(), "Edits applied to 2 photos");
  EXPECT_FALSE(undo->isEnabled()) << "the source photo did not change";
  ASSERT_TRUE(test::ShowActive(&form));  // back from the dialog

  w.Select(1);
  ASSERT_EQ(form.PhotoPath(), w.photos[1]);
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_EQ(undo->text(), "Undo Sync edits");
  EXPECT_FALSE(redo->isEnabled());
  auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
    w.Strip().setFocus();
    test::PressKey(form.window(), key, modifiers);
  };
  press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Edits(w.photos[1])->Num("g.exposure", 0), -0.5);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_TRUE(redo->isEnabled());
  EXPECT_EQ(redo->text(), "Redo Sync edits");
  press(Qt::Key_Y, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Edits(w.photos[1])->Num("g.exposure", 0), 0.75);
  press(Qt::Key_Z, Qt::ControlModifier);
  press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_DOUBLE_EQ(Edits(w.photos[1])->Num("g.exposure", 0), 0.75);
  EXPECT_EQ(form.PhotoPath(), w.photos[1]);

  // The other target keeps its sync; its own history is its own.
  w.Select(2);
  EXPECT_EQ(undo->text(), "Undo Sync edits");
  form.MenuUndoClick();
  EXPECT_FALSE(Edits(w.photos[2])->Has("g.exposure"));
  EXPECT_DOUBLE_EQ(Edits(w.photos[1])->Num("g.exposure", 0), 0.75);
  // The develop module goes on with the same steps.
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_EQ(redo->text(), "Redo Sync edits");
  EXPECT_FALSE(undo->isEnabled());
}

TEST(CopyWindow, ASidecarThatCannotBeWrittenKeepsTheEditAndTheSyncGoesOn) {
  TCopyWindow w({"a.jpg", "b.jpg", "c.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.exposure", 0.4)});
    // A folder where b's sidecar belongs.
    fs::create_directories(DopPath(w.photos[1]) + "/inside");
  });
  TFormMain& form = *w.form;
  test::TModalDriver driver;
  driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egTone}); });
  form.MenuSyncEditsClick();
  EXPECT_EQ(w.Status(), "Edits applied to 2 photos");
  EXPECT_DOUBLE_EQ(Edits(w.photos[2])->Num("g.exposure", 0), 0.4);
  // b keeps the change in memory, still to be saved.
  const auto b = form.Edit().Sessions()->Find(w.photos[1]);
  ASSERT_NE(b, nullptr);
  EXPECT_DOUBLE_EQ(b->State()->Num("g.exposure", 0), 0.4);
  EXPECT_TRUE(b->Modified());
  EXPECT_NE(w.home.Log().find("develop.saveFailed"), std::string::npos);
}

TEST(CopyWindow, SyncFilterAndAStripOfOnePhoto) {
  TCopyWindow w({"a.jpg", "b.jpg", "c.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.contrast", 30)});
    bool xmp = false;
    SavePhotoMarks(w.photos[2], {0, mcNone, rsRejected, {}, {}}, xmp);
  });
  TFormMain& form = *w.form;
  // Rejected only: c alone gets the edits; the filter is remembered for the next sync.
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    TFormEditGroups* g = Groups(d);
    g->StatusStrip()->SetSelectedMask(1 << rsRejected);
    g->StatusStrip()->OnChange();
    EXPECT_EQ(g->CountLabel()->text(), "1 photo");
    test::ClickButton(d, "go");
  });
  form.MenuSyncEditsClick();
  EXPECT_EQ(w.Status(), "Edits applied to 1 photo");
  EXPECT_FALSE(Edits(w.photos[1])->Has("g.contrast"));
  EXPECT_DOUBLE_EQ(Edits(w.photos[2])->Num("g.contrast", 0), 30);
  EXPECT_EQ(form.Carry().SyncFilter().Statuses, 1 << rsRejected);

  // The strip filtered down to the shown photo: no candidates, Sync cannot be pressed.
  test::Part<QLineEdit>(form, "SearchEdit").setText("a.jpg");
  form.SearchTimerFired();
  ASSERT_TRUE(test::Pump([&] { return w.Strip().Count() == 1; }));
  driver.Then([](QWidget* d) {
    TFormEditGroups* g = Groups(d);
    EXPECT_TRUE(g->Targets().empty());
    EXPECT_FALSE(g->GoButton()->isEnabled());
    test::ClickButton(d, "cancel");
  });
  form.MenuSyncEditsClick();
  EXPECT_FALSE(Edits(w.photos[1])->Has("g.contrast")) << "nothing changes";
  EXPECT_EQ(driver.Answered(), 2);
}

// A sync that changes nothing says why, in the user's language; under a search the dialog says it
// counts the photos the filmstrip shows, not the whole folder.
TEST(CopyWindow, SyncSaysWhyNothingChangedAndWhatItCounts) {
  TCopyWindow w({"sea1.jpg", "sea2.jpg", "town.jpg"}, [](TCopyWindow& w) {
    for (const std::string& photo : w.photos) WriteEdits(photo, {TEditChange::Number("g.exposure", 0.5)});
  });
  TFormMain& form = *w.form;
  w.Select(0);
  ASSERT_EQ(form.PhotoPath(), w.photos[0]);
  test::TModalDriver driver;
  std::string note;
  auto readAndGo = [&](QWidget* d) {
    note = StdStr(Groups(d)->findChild<QLabel*>("note")->text());
    ChooseGroupsAndGo(d, {TEditGroup::egTone});
  };
  {
    const test::TLanguageScope speaking(TAppLanguage::alFrench);
    driver.Then(readAndGo);
    form.MenuSyncEditsClick();
    EXPECT_EQ(w.Status(), "Rien à changer\u00a0: les 2 photos ont déjà ces retouches");
    EXPECT_NE(note.find("autres photos du dossier"), std::string::npos) << note;
  }
  ASSERT_TRUE(test::ShowActive(&form));
  // A search leaves town.jpg out: the dialog counts sea2.jpg alone and says so.
  test::Part<QLineEdit>(form, "SearchEdit").setText("sea");
  form.SearchTimerFired();
  ASSERT_TRUE(test::Pump([&] { return w.Strip().Count() == 2; }));
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    driver.Then([&](QWidget* d) {
      EXPECT_EQ(Groups(d)->Targets(), std::vector<std::string>{w.photos[1]});
      readAndGo(d);
    });
    form.MenuSyncEditsClick();
    EXPECT_EQ(w.Status(), "Nichts zu ändern: Das Foto hat diese Bearbeitungen schon");
    EXPECT_NE(note.find("die der Filmstreifen zeigt"), std::string::npos) << note;
    EXPECT_EQ(note.find("des Ordners übertragen"), std::string::npos) << note;
  }
  ASSERT_TRUE(test::ShowActive(&form));
  {
    driver.Then(readAndGo);
    form.MenuSyncEditsClick();
    EXPECT_NE(note.find("the other photos the filmstrip shows"), std::string::npos) << note;
  }
  EXPECT_EQ(driver.Answered(), 3);
}

// A RAW's absolute white balance means nothing to a JPEG, whose white balance is relative: a paste
// writes none of it (the JPEG keeps its own) and says that it left the group out; a paste that
// changes nothing says so and adds no history step; a JPEG's white balance, stale absolute values
// included, never reaches a RAW by a sync; and a sync names the group it left out.
TEST(CopyWindow, APasteWritesNoValueThePhotoIgnores) {
  std::string raw;
  TCopyWindow w({"a.jpg", "b.jpg", "c.jpg"}, [&raw](TCopyWindow& w) {
    test::TDngOptions o;
    o.width = 64;
    o.height = 48;
    raw = w.home.Home().Photo("d.dng", test::BuildDng(o));
    WriteEdits(raw, {TEditChange::Number("g.wbKelvin", 5000), TEditChange::Number("g.wbTint", -12),
                     TEditChange::Number("g.exposure", 0.5)});
    // Written by an earlier paste: absolute values the JPEG does not show.
    WriteEdits(w.photos[2], {TEditChange::Number("g.wbKelvin", 7000), TEditChange::Number("g.exposure", 1)});
  });
  TFormMain& form = *w.form;
  ASSERT_EQ(w.StripIds(), (std::vector<std::string>{w.photos[0], w.photos[1], w.photos[2], raw}));
  test::TModalDriver driver;
  // The copy dialog is pictured in the language given.
  auto copyFromRaw = [&](std::initializer_list<TEditGroup> groups, TAppLanguage language, const QString& shot) {
    w.Select(3);
    ASSERT_EQ(form.PhotoPath(), raw);
    const test::TLanguageScope speaking(language);
    driver.Then([groups, shot](QWidget* d) {
      test::Shoot(d, shot);
      ChooseGroupsAndGo(d, groups);
    });
    form.MenuCopyEditsClick();
    ASSERT_TRUE(test::ShowActive(&form));
  };

  // White balance and tone onto a.jpg: the exposure only.
  copyFromRaw({TEditGroup::egWhiteBalance, TEditGroup::egTone}, TAppLanguage::alGerman, "CopyWindow.CopyDialogDe");
  w.Select(0);
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(),
            "Edits pasted; “White balance” does not carry between RAW and JPEG, PNG or TIFF: the photo keeps its own");
  for (const auto& [language, shot] : {std::pair{TAppLanguage::alGerman, "CopyWindow.PastedExceptDe"},
                                       std::pair{TAppLanguage::alFrench, "CopyWindow.PastedExceptFr"}}) {
    const test::TLanguageScope speaking(language);
    test::Shoot(&form, shot);
  }
  IEditState a = Edits(w.photos[0]);
  EXPECT_DOUBLE_EQ(a->Num("g.exposure", 0), 0.5);
  EXPECT_FALSE(a->Has("g.wbKelvin"));
  EXPECT_FALSE(a->Has("g.wbTint"));
  const auto session = form.Edit().Sessions()->Find(w.photos[0]);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->StepCount(), 1);
  // Again: nothing changes, no step.
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(), "Nothing to change: the photo already has these edits; “White balance” does not carry "
                        "between RAW and JPEG, PNG or TIFF");
  EXPECT_EQ(session->StepCount(), 1);

  // White balance alone onto b.jpg: nothing to paste at all, nothing written, no step.
  copyFromRaw({TEditGroup::egWhiteBalance}, TAppLanguage::alFrench, "CopyWindow.CopyDialogFr");
  w.Select(1);
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(), "Nothing pasted: “White balance” does not carry between RAW and JPEG, PNG or TIFF, the "
                        "photo keeps its own");
  EXPECT_FALSE(test::Exists(DopPath(w.photos[1])));
  const auto bSession = form.Edit().Sessions()->Find(w.photos[1]);
  EXPECT_TRUE(bSession == nullptr || bSession->StepCount() == 0);
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    test::Shoot(&form, "CopyWindow.PasteUnusedDe");
  }
  {
    const test::TLanguageScope speaking(TAppLanguage::alFrench);
    test::Shoot(&form, "CopyWindow.PasteUnusedFr");
  }

  // A sync from c.jpg, whose sidecar holds 7000 K it does not show: the RAW keeps its own white
  // balance (a JPEG's does not carry to it), b and a get the exposure.
  w.Select(2);
  driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egWhiteBalance, TEditGroup::egTone}); });
  form.MenuSyncEditsClick();
  EXPECT_EQ(w.Status(),
            "Edits applied to 3 photos (“White balance” does not carry between RAW and JPEG, PNG or TIFF: 1 photo "
            "keeps its own)");
  const IEditState d = Edits(raw);
  EXPECT_DOUBLE_EQ(d->Num("g.wbKelvin", 0), 5000);
  EXPECT_DOUBLE_EQ(d->Num("g.wbTint", 0), -12);
  EXPECT_DOUBLE_EQ(d->Num("g.exposure", 0), 1);
  EXPECT_DOUBLE_EQ(Edits(w.photos[2])->Num("g.wbKelvin", 0), 7000) << "c keeps what it holds";
  ASSERT_TRUE(test::ShowActive(&form));

  // A sync from the RAW onto the JPEGs names the group it left out.
  WriteEdits(raw, {TEditChange::Number("g.wbKelvin", 4500), TEditChange::Number("g.exposure", -0.5)});
  form.Edit().Sessions()->Remove(raw);
  w.Select(3);
  const std::pair<TAppLanguage, std::string> spoken[] = {
      {TAppLanguage::alEnglish,
       "Edits applied to 3 photos (“White balance” does not carry between RAW and JPEG, PNG or TIFF: 3 photos keep "
       "their own)"},
      {TAppLanguage::alGerman,
       "Bearbeitungen auf 0 Fotos übertragen (3 hatten sie schon, „Weißabgleich“ wird zwischen RAW und JPEG, PNG, TIFF "
       "nicht übertragen: 3 Fotos behalten ihre Werte)"},
  };
  for (const auto& [language, text] : spoken) {
    const test::TLanguageScope speaking(language);
    driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egWhiteBalance, TEditGroup::egTone}); });
    form.MenuSyncEditsClick();
    EXPECT_EQ(w.Status(), text);
    ASSERT_TRUE(test::ShowActive(&form));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(Edits(w.photos[static_cast<std::size_t>(i)])->Num("g.exposure", 0), -0.5) << i;
    EXPECT_NE(Edits(w.photos[static_cast<std::size_t>(i)])->Num("g.wbKelvin", 0), 4500) << i;
  }
  EXPECT_EQ(driver.Answered(), 5);
}

TEST(CopyWindow, CommandsWithoutAPhoto) {
  TCopyWindow w({});
  TFormMain& form = *w.form;
  ASSERT_EQ(form.PhotoPath(), "");
  form.MenuCopyEditsClick();
  EXPECT_EQ(w.Status(), "No photo selected");
  form.MenuSyncEditsClick();
  EXPECT_EQ(w.Status(), "No photo selected");
  form.MenuPasteEditsClick();
  EXPECT_EQ(w.Status(), "No photo selected");
  form.MenuVirtualCopyClick();
  EXPECT_EQ(w.Status(), "Choose a photo first");
  form.MenuRenameClick();
  EXPECT_EQ(w.Status(), "There are no photos to rename");
}

TEST(CopyWindow, ContextMenuOverAPhoto) {
  TCopyWindow w({"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[1], {TEditChange::Number("g.exposure", 0.5)});
  });
  TFormMain& form = *w.form;
  // A right click on the second item selects it and opens the menu there.
  const QRectF item = w.Strip().ItemRect(1);
  test::Click(&w.Strip(), item.center(), Qt::RightButton);
  ASSERT_EQ(form.PhotoPath(), w.photos[1]);
  TContextMenu* menu = &test::Part<TContextMenu>(form, "StripMenu");
  ASSERT_TRUE(test::Pump([&] { return menu->isVisible(); }));
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  for (const TContextMenuItem& i : menu->Items()) {
    keys.push_back(i.Key);
    texts.push_back(i.Text);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"revert", "", "rotateLeft", "rotateRight", "", "virtualCopy", "",
                                            "rename", "delete"}));
  EXPECT_EQ(texts[0], "Revert to original");
  EXPECT_EQ(texts[8], "Delete from disk…");
  EXPECT_TRUE(menu->Items()[0].Enabled);
  menu->hide();

  // A photo without edits: "Revert" is disabled.
  form.StripContextMenu(0, QPointF(100, 700));
  EXPECT_FALSE(menu->Items()[0].Enabled);
  menu->hide();
}

TEST(CopyWindowShots, ContextMenuOverAPhoto) {
  TCopyWindow w({"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[1], {TEditChange::Number("g.exposure", 0.5)});
  });
  const QPointF click = w.Strip().ItemRect(1).center();
  test::Click(&w.Strip(), click, Qt::RightButton);
  ASSERT_TRUE(test::Pump([&] { return test::Part<TContextMenu>(*w.form, "StripMenu").isVisible(); }));
  const QImage shot = test::Shoot(w.form.get(), "strip-context-menu");
  // The menu opens at the click, whole inside the window, and is drawn there.
  QWidget* menu = &test::Part<TContextMenu>(*w.form, "StripMenu");
  const QRectF placed(menu->mapTo(w.form.get(), QPoint(0, 0)), QSizeF(menu->size()));
  EXPECT_TRUE(test::Inside(placed, QRectF(0, 0, w.form->width(), w.form->height())));
  EXPECT_TRUE(placed.adjusted(-8, -8, 8, 8).contains(w.Strip().mapTo(w.form.get(), click)));
  EXPECT_GT(test::InkBox(shot, placed, test::PixelAt(shot, placed.topLeft() + QPointF(6, 6)).rgba()).width(),
            placed.width() * 0.3);
  test::Part<TContextMenu>(*w.form, "StripMenu").hide();
}

TEST(CopyWindow, RevertIsOneUndoStepAndRotateWritesAPhotoNotShown) {
  TCopyWindow w({"a.jpg", "b.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.exposure", 0.5), TEditChange::Number("g.contrast", 10)});
  });
  TFormMain& form = *w.form;
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_EQ(form.Edit().EditPath(), w.photos[0]);

  // Through the menu: revert of the bound photo, then Ctrl+Z's command brings the edits back.
  form.StripContextMenu(0, QPointF(100, 700));
  PickMenu(&test::Part<TContextMenu>(form, "StripMenu"), "revert");
  EXPECT_EQ(w.Status(), "Edits of “a.jpg” removed: back to the original");
  const auto session = form.Edit().Sessions()->Find(w.photos[0]);
  EXPECT_TRUE(session->State()->IsEmpty());
  EXPECT_EQ(session->History().UndoCount(), 1);
  form.MenuUndoClick();
  EXPECT_DOUBLE_EQ(session->State()->Num("g.contrast", 0), 10);
  form.FlushEdits();
  EXPECT_DOUBLE_EQ(Edits(w.photos[0])->Num("g.exposure", 0), 0.5);

  // b has no edits: nothing to revert.
  form.RevertPhoto(w.photos[1]);
  EXPECT_EQ(w.Status(), "This photo has no edits");

  // Rotating b, which is not shown: its sidecar is written at once and its thumbnail asked again.
  const int writes = form.Edit().Autosave()->Writes();
  form.RotatePhoto(w.photos[1], true);
  EXPECT_EQ(form.Edit().Autosave()->Writes(), writes + 1);
  EXPECT_FALSE(form.Edit().Sessions()->Find(w.photos[1])->Modified());
  const IEditState rotated = Edits(w.photos[1]);
  EXPECT_FALSE(rotated->IsEmpty());
  form.RotatePhoto(w.photos[1], false);
  EXPECT_TRUE(Edits(w.photos[1])->IsEmpty()) << "right then left is the original";
  EXPECT_EQ(form.PhotoPath(), w.photos[0]);
  EXPECT_EQ(form.Edit().Sessions()->Find(w.photos[1])->History().UndoCount(), 2);
}

TEST(CopyWindow, VirtualCopiesAreNumberedPlacedAndCarryTheirEdits) {
  TCopyWindow w({"IMG_1.jpg", "IMG_2.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.exposure", 0.3)});
  });
  TFormMain& form = *w.form;
  form.MakeVirtualCopy(w.photos[0]);
  const std::string copy2 = MakeKey(w.photos[0], 2);
  EXPECT_EQ(w.Status(), "Virtual copy “IMG_1.jpg (II)” created");
  EXPECT_EQ(w.StripIds(), (std::vector<std::string>{w.photos[0], copy2, w.photos[1]}));
  EXPECT_EQ(form.PhotoPath(), copy2) << "the new copy is shown";
  EXPECT_DOUBLE_EQ(Edits(copy2)->Num("g.exposure", 0), 0.3);
  EXPECT_EQ(form.StripModel().Files().size(), 3u);

  // The copy gets its own edit; a copy of it is number 3 of the photo, placed after copy 2,
  // with copy 2's edits.
  ASSERT_TRUE(form.ApplyChangesTo(copy2, {TEditChange::Number("g.exposure", -1)}, "develop.edit.paste", {}));
  form.MenuVirtualCopyClick();
  const std::string copy3 = MakeKey(w.photos[0], 3);
  EXPECT_EQ(w.Status(), "Virtual copy “IMG_1.jpg (III)” created");
  EXPECT_EQ(w.StripIds(), (std::vector<std::string>{w.photos[0], copy2, copy3, w.photos[1]}));
  EXPECT_DOUBLE_EQ(Edits(copy3)->Num("g.exposure", 0), -1);
  EXPECT_DOUBLE_EQ(Edits(w.photos[0])->Num("g.exposure", 0), 0.3);

  // Copies up to 3999: no further one.
  WriteEdits(MakeKey(w.photos[1], 3999), {TEditChange::Number("g.exposure", 1)});
  form.MakeVirtualCopy(w.photos[1]);
  EXPECT_EQ(w.Status(), "This photo already has too many virtual copies");
  EXPECT_FALSE(test::Exists(CopyDopPath(w.photos[1], 4000)));
}

TEST(CopyWindow, DeleteAPhotoWithTwoCopiesAfterConfirmation) {
  TCopyWindow w({"a.jpg", "b.jpg", "c.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[1], {TEditChange::Number("g.exposure", 0.3)});
    WriteEdits(MakeKey(w.photos[1], 2), {TEditChange::Number("g.exposure", 1)});
    WriteEdits(MakeKey(w.photos[1], 3), {TEditChange::Number("g.exposure", 2)});
    bool xmp = false;
    SavePhotoMarks(w.photos[1], {4, mcNone, rsUnset, {}, {}}, xmp);
  });
  TFormMain& form = *w.form;
  ASSERT_EQ(w.Strip().Count(), 5);
  w.Select(1);
  ASSERT_EQ(form.PhotoPath(), w.photos[1]);
  const std::string xmp = w.photos[1].substr(0, w.photos[1].size() - 4) + ".xmp";
  ASSERT_TRUE(test::Exists(xmp));

  // Cancelled: nothing goes.
  test::TScriptedDialogs dialogs;
  dialogs.AnswerConfirm(false).AnswerConfirm(true);
  form.DeletePhoto(w.photos[1]);
  EXPECT_EQ(dialogs.Calls().at(0).Title, "Delete photo");
  EXPECT_EQ(dialogs.Calls().at(0).Text.find("Delete “b.jpg” from the disk?"), 0u);
  EXPECT_TRUE(test::Exists(w.photos[1]));
  EXPECT_EQ(w.Strip().Count(), 5);

  // Agreed: the photo, its .dop, .xmp and both copies' sidecars, and exactly its three entries.
  form.DeletePhoto(w.photos[1]);
  EXPECT_EQ(w.Status(), "“b.jpg” deleted from the disk");
  for (const std::string& gone : {w.photos[1], DopPath(w.photos[1]), xmp, CopyDopPath(w.photos[1], 2),
                                  CopyDopPath(w.photos[1], 3)})
    EXPECT_FALSE(test::Exists(gone)) << gone;
  EXPECT_EQ(w.StripIds(), (std::vector<std::string>{w.photos[0], w.photos[2]}));
  EXPECT_EQ(form.StripModel().Files(), (std::vector<std::string>{w.photos[0], w.photos[2]}));
  EXPECT_EQ(form.Edit().Sessions()->Find(MakeKey(w.photos[1], 2)), nullptr);
  // The entry now at the deleted photo's place is shown.
  EXPECT_EQ(form.PhotoPath(), w.photos[2]);
  EXPECT_TRUE(test::Exists(w.photos[0]));
  EXPECT_TRUE(test::Exists(w.photos[2]));
}

TEST(CopyWindow, DeleteACopyTheLastPhotoAndAFailure) {
  TCopyWindow w({"a.jpg", "b.jpg"}, [](TCopyWindow& w) {
    WriteEdits(w.photos[0], {TEditChange::Number("g.exposure", 0.3)});
    WriteEdits(MakeKey(w.photos[0], 2), {TEditChange::Number("g.exposure", 1)});
  });
  TFormMain& form = *w.form;
  test::TScriptedDialogs dialogs;

  // A copy: only its sidecar goes.
  const std::string copy = MakeKey(w.photos[0], 2);
  dialogs.AnswerConfirm(true);
  form.DeletePhoto(copy);
  EXPECT_EQ(dialogs.Calls().back().Title, "Delete virtual copy");
  EXPECT_EQ(w.Status(), "Virtual copy “a.jpg (II)” deleted");
  EXPECT_FALSE(test::Exists(CopyDopPath(w.photos[0], 2)));
  EXPECT_TRUE(test::Exists(DopPath(w.photos[0])));
  EXPECT_EQ(w.StripIds(), (std::vector<std::string>{w.photos[0], w.photos[1]}));

  // A photo that cannot be deleted (a folder stands where its file was): every entry stays and
  // the status names the file.
  w.Select(1);
  fs::remove(w.photos[1]);
  fs::create_directories(w.photos[1] + "/inside");
  dialogs.AnswerConfirm(true);
  form.DeletePhoto(w.photos[1]);
  EXPECT_EQ(w.Status(), "Could not delete “b.jpg”: A folder stands where a file is expected.");
  // In the chosen language, the system's cause too.
  form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
  EXPECT_EQ(w.Status(), "Löschen fehlgeschlagen: „b.jpg“: Wo eine Datei erwartet wird, steht ein Ordner.");
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
  EXPECT_EQ(w.StripIds(), (std::vector<std::string>{w.photos[0], w.photos[1]}));
  EXPECT_EQ(form.PhotoPath(), w.photos[1]) << "shown again";
  fs::remove_all(w.photos[1]);

  // Deleting the last photos: the viewer is empty and the folder counts 0 images.
  fs::copy_file(w.photos[0], w.photos[1]);
  for (int i = 0; i < 2; ++i) {
    dialogs.AnswerConfirm(true);
    form.DeletePhoto(w.Strip().PathAt(0));
  }
  EXPECT_EQ(w.Strip().Count(), 0);
  EXPECT_EQ(form.PhotoPath(), "");
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").HasImage());
  EXPECT_NE(test::Part<QLabel>(form, "LabelFolder").text().toStdString().find("0 photos"), std::string::npos);
}

TEST(CopyWindow, RenameFromTheMenuFollowsTheShownPhoto) {
  TCopyWindow w({"a.jpg", "b.jpg"}, [](TCopyWindow& w) {
    WriteEdits(MakeKey(w.photos[1], 2), {TEditChange::Number("g.exposure", 1)});
  });
  TFormMain& form = *w.form;
  ASSERT_EQ(w.Strip().Count(), 3);
  w.Select(1);
  ASSERT_EQ(form.PhotoPath(), w.photos[1]);
  const std::string renamed = PhotosFolder(w.home) + "/zz_b.jpg";

  test::TModalDriver driver;
  driver.Then([&](QWidget* d) {
    auto* rename = dynamic_cast<TFormRename*>(d);
    ASSERT_NE(rename, nullptr);
    // Every photo of the strip without its copies; the clicked one current.
    EXPECT_EQ(rename->FAll, (std::vector<std::string>{w.photos[0], w.photos[1]}));
    EXPECT_EQ(rename->FCurrent, std::vector<std::string>{w.photos[1]});
    rename->PickScope(0);
    rename->FTemplate->setText("zz_{name}");
    rename->UpdatePlan();
    rename->Rename();
    // The files move on the window's own thread: its outcome is waited for.
    ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    EXPECT_EQ(form.PhotoPath(), renamed) << "the strip follows at once";
    test::ClickButton(d, "close");
  });
  form.StripContextMenu(1, QPointF(100, 700));
  PickMenu(&test::Part<TContextMenu>(form, "StripMenu"), "rename");
  EXPECT_EQ(driver.Answered(), 1);
  EXPECT_TRUE(test::Exists(renamed));
  EXPECT_TRUE(test::Exists(CopyDopPath(renamed, 2)));
  EXPECT_EQ(w.StripIds(), (std::vector<std::string>{w.photos[0], renamed, MakeKey(renamed, 2)}));
  EXPECT_EQ(form.PhotoPath(), renamed);
  EXPECT_EQ(w.Status(), "1 photo renamed");
}

// The status counts the photos whose names changed, and after an undo says that they have their
// names back.
TEST(CopyWindow, RenameStatusCountsWhatWasRenamed) {
  TCopyWindow w({"01.jpg", "b.jpg", "c.jpg"});
  TFormMain& form = *w.form;
  ASSERT_EQ(w.Strip().Count(), 3);
  w.Select(0);
  const std::string folder = PhotosFolder(w.home);

  test::TModalDriver driver;
  driver.Then([&](QWidget* d) {
    auto* rename = dynamic_cast<TFormRename*>(d);
    ASSERT_NE(rename, nullptr);
    rename->PickScope(1);
    // The first photo is called so already.
    rename->FTemplate->setText("{seq}");
    rename->FStart->setText("1");
    rename->UpdatePlan();
    ASSERT_EQ(rename->FPlan.Changes(), 2);
    rename->Rename();
    // The files move on the window's own thread: its outcome is waited for.
    ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    EXPECT_EQ(w.Status(), "2 photos renamed");
    rename->Undo();
    // The files move on the window's own thread: its outcome is waited for.
    ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    EXPECT_EQ(w.Status(), "2 photos have their names back.");
    test::ClickButton(d, "close");
  });
  form.MenuRenameClick();
  EXPECT_EQ(driver.Answered(), 1);
  EXPECT_TRUE(test::Exists(folder + "/b.jpg"));
  EXPECT_FALSE(test::Exists(folder + "/02.jpg"));
  EXPECT_EQ(form.PhotoPath(), w.photos[0]);
}

// While a batch rename's files move on its own thread, what a sweep says of the folder waits: the
// folder is neither shown again nor the sweep's words said until the run has told where the
// photos are.
TEST(CopyWindow, ASweepsNoticeWaitsForTheRenameToEnd) {
  TCopyWindow w({"a.jpg", "b.jpg", "c.jpg"});
  TFormMain& form = *w.form;
  ASSERT_EQ(w.Strip().Count(), 3);
  w.Select(0);
  const std::string folder = PhotosFolder(w.home);
  TRunsSeen notice;
  notice.Settled.emplace_back();
  notice.Settled.back().Orphans = true;
  const std::string swept =
      "Photos that a stopped renaming had left under a passing name in this folder have their names back.";
  test::TModalDriver driver;
  driver.Then([&](QWidget* d) {
    auto* rename = dynamic_cast<TFormRename*>(d);
    ASSERT_NE(rename, nullptr);
    rename->PickScope(1);
    rename->FTemplate->setText("n{seq}");
    rename->UpdatePlan();
    test::TStalledMove stall("b.jpg.orvid-rename-");
    rename->Rename();
    ASSERT_TRUE(test::Pump([&] { return stall.Waiting(); }, 3000));
    form.RunsSettled(folder, notice);
    test::PumpEvents();
    EXPECT_NE(w.Status(), swept);
    EXPECT_EQ(w.StripIds(), w.photos) << "the folder is not listed again half way";
    stall.Open();
    ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    // Said once the run has ended, after its own words.
    EXPECT_EQ(w.Status(), swept);
    test::ClickButton(d, "close");
  });
  form.MenuRenameClick();
  EXPECT_EQ(driver.Answered(), 1);
  EXPECT_EQ(w.StripIds(), (std::vector<std::string>{folder + "/n01.jpg", folder + "/n02.jpg", folder + "/n03.jpg"}));
}

}  // namespace orvid
