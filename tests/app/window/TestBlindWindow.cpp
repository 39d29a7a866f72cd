// Photos that cannot be developed in the real window: what the program knows of them (a failed
// load, a failed thumbnail, a look at the file) keeps a sync or a paste from editing them unseen,
// the revert to the original still removes their edits and can be undone, a message about one of
// them goes when another photo is shown, and a RAW cut short says so. Pictures in German and
// French of the dialogs and messages.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>

#include <filesystem>
#include <string>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowDevelop.h"
#include "app/window/WindowEditGroups.h"
#include "app/window/WindowHome.h"
#include "app/window/WindowMenu.h"
#include "controls/UContextMenu.h"
#include "controls/UOrvidSlider.h"
#include "core/UDopFile.h"
#include "core/UEditGroups.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "render/ui/UImageViewer.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// A small DNG without an Exif block after its sensor data, so that a cut there leaves the
// structure whole: the file's own directories show where it ends.
std::string CutDng() {
  test::TDngOptions o;
  o.width = 64;
  o.height = 48;
  o.dateTimeOriginal.clear();
  const std::string whole = test::BuildDng(o);
  return whole.substr(0, whole.size() - 1000);
}

// The copied edits, as a copy from another photo leaves them.
void CopyExposure(double value) {
  CopiedEdits() = CaptureEditSnapshot(EmptyEditState()->Apply({TEditChange::Number("g.exposure", value)}),
                                      MakeEditGroups({TEditGroup::egTone}), "other.jpg");
  HasCopiedEdits() = true;
}


// A folder of two JPEGs and three photos that cannot be developed, each known in its own way:
// a DNG too large to develop (by its load, once shown in the develop module), a DNG cut short (by
// its file) and a file that is no picture at all (by its thumbnail). The sync from a.jpg leaves
// them alone and says so; so does a paste; a message about one photo goes when another is shown,
// one about many stays.
TEST(BlindWindow, SyncAndPasteLeaveAPhotoThatCannotBeDevelopedAlone) {
  TWindowHome home;
  const std::string a = home.Home().Photo("a.jpg", test::MakeJpeg(48, 32, 200, 120, 80));
  const std::string b = home.Home().Photo("b.jpg", test::MakeJpeg(48, 32));
  const std::string claim = home.Home().Photo("claim.dng", test::BuildDng(test::ClaimingDngOptions(40000, 40000)));
  const std::string cut = home.Home().Photo("cut.dng", CutDng());
  const std::string nopic = home.Home().Photo("nopic.nef", "Only a name that says it is a picture.");
  WriteDopEdit(a, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.5)}));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 5 && strip.ThumbStateOf(nopic) == tsFailed; }, 20000));
  ASSERT_EQ(strip.PathAt(2), claim);

  // The DNG too large to develop, shown in the develop module: a paste there is refused and says
  // why, and the message goes as soon as another photo is shown.
  strip.SelectIndex(2, true);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
  CopyExposure(0.7);
  form.MenuPasteEditsClick();
  EXPECT_EQ(Status(form), "Not applied: this photo cannot be developed here");
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    test::Shoot(&form, "BlindWindow.RefusedDe");
  }
  strip.SelectIndex(0, true);
  ASSERT_EQ(form.PhotoPath(), a);
  EXPECT_EQ(Status(form), "");
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  EXPECT_EQ(Status(form), "");
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    test::Shoot(&form, "BlindWindow.AnotherPhotoDe");
  }
  HasCopiedEdits() = false;

  // The sync from a.jpg reaches b.jpg and the DNG too large to develop now (memory is no fault of
  // the file), and counts the two it left alone with the reason.
  test::TModalDriver driver;
  driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egTone}); });
  form.MenuSyncEditsClick();
  EXPECT_EQ(Status(form), "Edits applied to 2 photos (2 cannot be developed here)");
  EXPECT_DOUBLE_EQ(Edits(b)->Num("g.exposure", 0), 0.5);
  EXPECT_DOUBLE_EQ(Edits(claim)->Num("g.exposure", 0), 0.5);
  for (const std::string& left : {cut, nopic}) {
    EXPECT_FALSE(fs::exists(DopPath(left))) << left;
    const auto session = form.Edit().CachedSession(left);
    EXPECT_TRUE(session == nullptr || session->StepCount() == 0) << left;
  }
  // A message about the sync, not about one photo, stays when another photo is shown.
  ASSERT_TRUE(test::ShowActive(&form));
  strip.SelectIndex(1, true);
  EXPECT_EQ(Status(form), "Edits applied to 2 photos (2 cannot be developed here)");

  // In the library too, a paste onto the file without a picture is refused, and so is one onto
  // the cut DNG.
  form.SelectModule(TAppModule::amLibrary);
  CopyExposure(0.7);
  for (const int index : {4, 3}) {
    strip.SelectIndex(index, true);
    form.MenuPasteEditsClick();
    EXPECT_EQ(Status(form), "Not applied: this photo cannot be developed here") << index;
    EXPECT_FALSE(fs::exists(DopPath(strip.PathAt(index)))) << index;
  }
  HasCopiedEdits() = false;

  // The dialog and the result in German and French, from the develop module.
  strip.SelectIndex(0, true);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  const std::pair<TAppLanguage, const char*> languages[] = {{TAppLanguage::alGerman, "De"},
                                                            {TAppLanguage::alFrench, "Fr"}};
  for (const auto& [language, suffix] : languages) {
    const test::TLanguageScope speaking(language);
    ASSERT_TRUE(test::ShowActive(&form));
    driver.Then([suffix = std::string(suffix)](QWidget* d) {
      test::Shoot(d, QString::fromStdString("BlindWindow.SyncDialog" + suffix));
      ChooseGroupsAndGo(d, {TEditGroup::egTone});
    });
    form.MenuSyncEditsClick();
    test::Shoot(&form, QString("BlindWindow.SyncLeftAlone") + suffix);
  }
  EXPECT_EQ(driver.Answered(), 3);
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    EXPECT_EQ(Status(form), "Bearbeitungen auf 0 Fotos übertragen (2 hatten sie schon, 2 können hier nicht entwickelt "
                            "werden)");
  }
}

// "Revert to original" on a photo that cannot be developed removes its edits, which were unseen:
// a safe edit, taken as one step that Ctrl+Z takes back and Ctrl+Y makes again, its sidecar
// following at once. Nothing else is taken: the sliders stay off, a paste is refused, and the
// history goes no further back than the revert.
// A virtual copy is made to be edited: none is made of a photo that cannot be developed. The
// strip's menu and the main menu grey the command for it, and asked all the same it is refused
// with the words of every other refused edit, no sidecar written. Another photo's copy is made.
TEST(BlindWindow, NoVirtualCopyOfAPhotoThatCannotBeDeveloped) {
  TWindowHome home;
  const std::string claim = home.Home().Photo("claim.dng", test::BuildDng(test::ClaimingDngOptions(40000, 40000)));
  const std::string cut = home.Home().Photo("cut.dng", CutDng());
  const std::string fine = home.Home().Photo("fine.jpg", test::MakeJpeg(48, 32));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  ASSERT_NO_FATAL_FAILURE(OpenInDevelopFailing(form, claim, 3));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  QAction* menuCopy = form.MenuItem("MenuVirtualCopy");
  auto stripMenuCopy = [&](int index) {
    form.StripContextMenu(index, QPointF(100, 700));
    TContextMenu* menu = &test::Part<TContextMenu>(form, "StripMenu");
    bool enabled = false;
    for (const TContextMenuItem& item : menu->Items())
      if (item.Key == "virtualCopy") enabled = item.Enabled;
    menu->Close();
    return enabled;
  };
  auto copies = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(PhotosFolder(home)))
      n += entry.path().filename().string().find(".v2.dop") != std::string::npos ? 1 : 0;
    return n;
  };

  // Shown in the develop module without a picture.
  EXPECT_FALSE(menuCopy->isEnabled());
  EXPECT_FALSE(stripMenuCopy(0));
  form.MenuVirtualCopyClick();
  EXPECT_EQ(Status(form), "Not applied: this photo cannot be developed here");
  // A DNG cut short, known by its file, from the strip's menu in the library.
  form.SelectModule(TAppModule::amLibrary);
  ASSERT_EQ(strip.PathAt(1), cut);
  EXPECT_FALSE(stripMenuCopy(1));
  form.SetStatus([] { return std::string("idle"); });
  form.MakeVirtualCopy(cut);
  EXPECT_EQ(Status(form), LocText("develop.blindRefused"));
  EXPECT_EQ(copies(), 0);
  EXPECT_EQ(strip.Count(), 3);

  // A photo that develops takes a copy, by either menu.
  strip.SelectIndex(2, true);
  ASSERT_EQ(form.PhotoPath(), fine);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  EXPECT_TRUE(menuCopy->isEnabled());
  EXPECT_TRUE(stripMenuCopy(2));
  form.MenuVirtualCopyClick();
  EXPECT_TRUE(fs::exists(fine + ".v2.dop"));
  EXPECT_EQ(copies(), 1);
}

TEST(BlindWindow, RevertingAPhotoThatCannotBeDevelopedCanBeUndone) {
  TWindowHome home;
  const std::string claim = home.Home().Photo("claim.dng", test::BuildDng(test::ClaimingDngOptions(40000, 40000)));
  home.Home().Photo("fine.jpg", test::MakeJpeg(48, 32));
  // Edits it got before it was known to fail (a sync, an older run).
  WriteDopEdit(claim, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.5),
                                               TEditChange::Number("g.contrast", 10)}));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  ASSERT_NO_FATAL_FAILURE(OpenInDevelopFailing(form, claim, 2));
  QAction* undo = form.MenuItem("MenuUndo");
  QAction* redo = form.MenuItem("MenuRedo");
  EXPECT_FALSE(undo->isEnabled());

  // Through the strip's menu.
  form.StripContextMenu(0, QPointF(100, 700));
  TContextMenu* menu = &test::Part<TContextMenu>(form, "StripMenu");
  ASSERT_TRUE(menu->Items()[0].Enabled);
  PickMenu(menu, "revert");
  EXPECT_EQ(Status(form), "Edits of “claim.dng” removed: back to the original");
  EXPECT_TRUE(Edits(claim)->IsEmpty()) << "written at once";
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_EQ(undo->text(), "Undo Revert to original");
  EXPECT_FALSE(redo->isEnabled());
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    test::Shoot(&form, "BlindWindow.RevertedDe");
  }

  // Ctrl+Z brings the edits back, Ctrl+Y removes them again.
  test::PressKey(form.window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Edits(claim)->Num("g.exposure", 0), 0.5);
  EXPECT_DOUBLE_EQ(Edits(claim)->Num("g.contrast", 0), 10);
  EXPECT_FALSE(undo->isEnabled()) << "nothing before the revert";
  EXPECT_TRUE(redo->isEnabled());
  EXPECT_EQ(redo->text(), "Redo Revert to original");
  test::PressKey(form.window(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_TRUE(Edits(claim)->IsEmpty());
  test::PressKey(form.window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Edits(claim)->Num("g.exposure", 0), 0.5);

  // The photo still takes no other edit.
  TEditSession* session = form.Edit().BoundSession();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->ReadOnly());
  EXPECT_TRUE(test::Part<TDevelopPanel>(form, "Develop").Blocked());
  CopyExposure(0.7);
  form.MenuPasteEditsClick();
  EXPECT_EQ(Status(form), "Not applied: this photo cannot be developed here");
  EXPECT_DOUBLE_EQ(Edits(claim)->Num("g.exposure", 0), 0.5);
  HasCopiedEdits() = false;
  {
    const test::TLanguageScope speaking(TAppLanguage::alFrench);
    test::Shoot(&form, "BlindWindow.RefusedFr");
  }
}

// A RAW of a camera the program reads, cut short (an interrupted copy): the viewer says the file
// was cut short where its structure shows it (a CR3's boxes), and that it is damaged or incomplete
// where nothing in it tells (a RAW known by its size alone), in both modules, never only that it is
// of another kind. Pictures in German and French.
TEST(BlindWindow, ACutRawSaysItIsDamagedOrIncomplete) {
  TWindowHome home;
  const std::string cr3 = test::ReadFile(std::string(ORVID_TEST_DATA) + "/CanonRaw.cr3");
  const std::string kodak = test::ReadFile(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw");
  home.Home().Photo("cut.cr3", cr3.substr(0, cr3.size() / 2));
  home.Home().Photo("cut.raw", kodak.substr(0, kodak.size() / 2));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  const TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 2; }, 20000));
  const std::pair<const char*, const char*> cases[] = {{"cut.cr3", "cause.raw.fileEnds"},
                                                       {"cut.raw", "cause.raw.unsupported"}};
  for (const TAppModule module : {TAppModule::amLibrary, TAppModule::amDevelop}) {
    form.SelectModule(module);
    for (int index = 0; index < 2; ++index) {
      const auto& [name, cause] = cases[index];
      SCOPED_TRACE(name);
      strip.SelectIndex(index, true);
      ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
      EXPECT_EQ(viewer.Message().toStdString(),
                LocFormat("photo.error", std::string("“") + name + "”: " + LocText(cause)));
    }
  }
  EXPECT_NE(viewer.Message().toStdString().find("damaged or incomplete"), std::string::npos);
  const std::pair<TAppLanguage, const char*> languages[] = {{TAppLanguage::alGerman, "De"},
                                                            {TAppLanguage::alFrench, "Fr"}};
  for (const auto& [language, suffix] : languages) {
    const test::TLanguageScope speaking(language);
    for (int index = 0; index < 2; ++index) {
      strip.SelectIndex(index, true);
      ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
      test::Shoot(&form, QString("BlindWindow.Cut%1%2").arg(index == 0 ? "Cr3" : "Raw", suffix));
    }
  }
}

}  // namespace
}  // namespace orvid
