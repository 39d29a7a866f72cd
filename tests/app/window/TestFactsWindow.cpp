// What the window says of a photo follows the latest read of its file: a photo whose file could
// not be opened for a while (no permission: the file layer refuses its opens, which also plays the
// part as root, whom permission bits do not stop) shows everywhere as it is once it opens again; a
// photo whose file is gone is said to be gone and leaves the strip; a status line that a later
// action made false goes.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QToolTip>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "panels/UFolderTreeBinder.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "controls/UContextMenu.h"
#include "core/UDopFile.h"
#include "core/UEditGroups.h"
#include "core/UFileSeam.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/ULibraryInfo.h"
#include "render/UPhotoIntake.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// A camera JPEG with an EXIF block of a few rows.
std::string CameraJpeg() {
  test::TTiffIfd exif;
  exif.Rational(0x829A, {{1, 125}}).Rational(0x829D, {{45, 10}}).Short(0x8827, {200}).Rational(0x920A, {{7, 1}});
  test::TTiffBuilder tiff;
  tiff.AddIfd().Ascii(0x010F, "Canon").Ascii(0x0110, "PowerShot G7 X").Sub(0x8769, {exif});
  test::TJpegSpec spec;
  spec.width = 96;
  spec.height = 64;
  for (int i = 0; i < spec.width * spec.height; ++i) {
    spec.samples.push_back(static_cast<std::uint8_t>(60 + i % 96));
    spec.samples.push_back(120);
    spec.samples.push_back(static_cast<std::uint8_t>(200 - i / 96));
  }
  spec.exif = tiff.Build();
  return test::BuildJpeg(spec);
}

// While alive, the file layer refuses to open the files named (exactly) with "permission denied",
// as it does a file whose permission bits were taken away.
class TNoAccess {
 public:
  explicit TNoAccess(std::vector<std::string> files) {
    SetFileFaultHook([files = std::move(files)](TFileCall call, const std::string& path) {
      return call == fcOpen && std::find(files.begin(), files.end(), path) != files.end() ? EACCES : 0;
    });
  }
  ~TNoAccess() { End(); }
  void End() { SetFileFaultHook({}); }
};

// The rows the info panel is given under its EXIF heading; none without.
std::size_t ExifRows(const TFormMain& form, std::string* title = nullptr) {
  const auto& metadata = form.Shown().PanelMetadata();
  const TMetaSection* exif = metadata ? metadata->Find(mkExif) : nullptr;
  if (exif == nullptr) return 0;
  if (title != nullptr) *title = exif->Title();
  return exif->Count();
}

// Whether the strip's menu for the photo at the index offers the command, and the row's hint.
bool StripMenuOffers(TFormMain& form, int index, const std::string& command, std::string* hint = nullptr) {
  form.StripContextMenu(index, QPointF(100, 700));
  TContextMenu* menu = &test::Part<TContextMenu>(form, "StripMenu");
  bool enabled = false;
  for (const TContextMenuItem& item : menu->Items())
    if (item.Key == command) {
      enabled = item.Enabled;
      if (hint != nullptr) *hint = item.Hint;
    }
  menu->Close();
  return enabled;
}

struct TFactsWindow {
  TWindowHome home;
  std::string jpeg, dng, other;
  std::unique_ptr<TFormMain> form;
  TFilmstrip* strip = nullptr;

  TFactsWindow() {
    jpeg = home.Home().Photo("a.jpg", CameraJpeg());
    dng = home.Home().Photo("b.dng", test::BuildDng(test::TDngOptions{}));
    other = home.Home().Photo("c.jpg", test::MakeJpeg(48, 32));
    MakeCatalog("Trip", {PhotosFolder(home)});
  }
  void Open() {
    form = std::make_unique<TFormMain>();
    form->resize(1280, 800);
    ASSERT_TRUE(test::ShowActive(form.get()));
    strip = &test::Part<TFilmstrip>(*form, "Filmstrip");
    ASSERT_TRUE(test::Pump([&] { return strip->Count() == 3; }, 20000));
  }
  // Shows the photo at the index and waits until it has settled (and, with `metadata`, until the
  // reader answered).
  bool Show(int index, bool metadata = true) {
    strip->SelectIndex(index, true);
    return test::Pump([&] { return !form->Shown().Busy() && (!metadata || form->Shown().PanelMetadata()); }, 20000);
  }
};

// A JPEG and a DNG first shown while their files cannot be opened, then shown again once they can
// (the same bytes, the same time): the badge, the metadata, the cause and the commands follow the
// latest read at once, in the strip, the info panel and both menus.
TEST(FactsWindow, APhotoThatCouldNotBeOpenedHealsAtItsNextRead) {
  TFactsWindow w;
  TNoAccess noAccess({w.jpeg, w.dng});
  ASSERT_NO_FATAL_FAILURE(w.Open());
  TFormMain& form = *w.form;
  TFilmstrip& strip = *w.strip;
  ASSERT_EQ(strip.PathAt(0), w.jpeg);
  ASSERT_EQ(strip.PathAt(1), w.dng);
  ASSERT_TRUE(test::Pump([&] { return strip.ThumbStateOf(w.jpeg) == tsFailed && strip.ThumbStateOf(w.dng) == tsFailed; },
                         20000));

  // Refused: the cause is the system's, and the photo is not judged one that cannot be developed.
  ASSERT_TRUE(w.Show(0));
  ASSERT_EQ(form.Shown().State(), phFailed);
  EXPECT_NE(form.PhotoFailureText().find(LocText("cause.noAccess")), std::string::npos) << form.PhotoFailureText();
  EXPECT_TRUE(form.Shown().FactsUnreadable());
  EXPECT_NE(TPhotoIntake::Known(w.jpeg), false);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(w.Show(1));
  ASSERT_EQ(form.Shown().State(), phFailed);
  EXPECT_NE(form.PhotoFailureText().find(LocText("cause.noAccess")), std::string::npos) << form.PhotoFailureText();
  EXPECT_NE(TPhotoIntake::Known(w.dng), false);

  // The files open again: shown again, each is whole everywhere at once.
  noAccess.End();
  ASSERT_TRUE(w.Show(2));
  ASSERT_TRUE(w.Show(1));
  ASSERT_TRUE(test::Pump([&] { return ExifRows(form) > 2; }, 20000));
  EXPECT_EQ(form.Shown().State(), phReady);
  std::string title;
  EXPECT_GE(ExifRows(form, &title), 8u);
  EXPECT_NE(title, kMetaTitleCamera) << "the file's own rows, not only the decoder's camera facts";
  form.SelectModule(TAppModule::amLibrary);
  ASSERT_TRUE(w.Show(0));
  ASSERT_TRUE(test::Pump([&] { return ExifRows(form) > 0; }, 20000));
  EXPECT_EQ(form.Shown().State(), phReady);
  EXPECT_FALSE(form.Shown().FactsUnreadable());
  EXPECT_EQ(form.PhotoFailureText(), "");
  ASSERT_TRUE(test::Pump([&] { return strip.ThumbStateOf(w.jpeg) == tsReady && strip.ThumbStateOf(w.dng) == tsReady; },
                         20000));
  for (int index : {0, 1}) {
    EXPECT_FALSE(strip.MarkedUndevelopable(index)) << index;
    EXPECT_TRUE(StripMenuOffers(form, index, "rotateLeft")) << index;
    EXPECT_TRUE(StripMenuOffers(form, index, "virtualCopy")) << index;
  }
  EXPECT_TRUE(form.MenuItem("MenuVirtualCopy")->isEnabled());
}

// A photo removed after it was listed, of every kind: the viewer says it does not exist, and it
// leaves the strip, its neighbour shown in its place.
TEST(FactsWindow, ARemovedPhotoIsSaidToBeGoneAndLeavesTheStrip) {
  TWindowHome home;
  const std::vector<std::pair<std::string, std::string>> photos = {
      {"a.jpg", test::MakeJpeg(48, 32)},
      {"b.dng", test::BuildDng(test::TDngOptions{})},
      {"c.png", test::BuildBlankPng(48, 32)},
      {"d.jpg", test::MakeJpeg(48, 32, 30, 60, 90)}};
  std::vector<std::string> paths;
  for (const auto& [name, bytes] : photos) paths.push_back(home.Home().Photo(name, bytes));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 4 && !form.Shown().Busy(); }, 20000));

  for (const int index : {2, 1, 0}) {
    SCOPED_TRACE(paths[static_cast<std::size_t>(index)]);
    ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy(); }, 20000));
    const int count = strip.Count();
    const std::string gone = strip.PathAt(index);
    fs::remove(gone);
    strip.SelectIndex(index, true);
    ASSERT_TRUE(test::Pump([&] { return strip.Count() == count - 1; }, 20000));
    EXPECT_EQ(strip.ThumbStateOf(gone), tsNone) << "no item shows it";
    for (int i = 0; i < strip.Count(); ++i) EXPECT_NE(strip.PathAt(i), gone);
    EXPECT_EQ(Status(form), LocFormat("photo.error", "“" + fs::path(gone).filename().string() + "”: " +
                                                         LocText("cause.notFound")));
    // Its neighbour is shown in its place.
    EXPECT_EQ(form.PhotoPath(), strip.PathAt(std::min(index, strip.Count() - 1)));
  }
  EXPECT_EQ(strip.Count(), 1);
  EXPECT_EQ(strip.PathAt(0), paths[3]);
}

// The words of a status line go once a later action made them false: "Folder added" when another
// folder is shown; "Edits pasted" when the photo's edits change again; a preset's amount changed
// keeps the line that names the preset.
TEST(FactsWindow, AStatusALaterActionMadeFalseGoes) {
  TWindowHome home;
  const std::string a = home.Home().Photo("a.jpg", test::MakeJpeg(48, 32));
  home.Home().Photo("b.jpg", test::MakeJpeg(48, 32, 40, 80, 120));
  const std::string other = home.Home().dir.File("other");
  fs::create_directories(other);
  test::WriteFile(other + "/x.jpg", test::MakeJpeg(48, 32));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 2 && !form.Shown().Busy(); }, 20000));

  // A folder added is shown and said; the line goes when the first folder is shown again, and stays
  // while the added one is read again.
  test::TScriptedDialogs dialogs;
  dialogs.AnswerFolder(other);
  form.AddFolderClick();
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 1; }, 20000));
  const std::string added = Status(form);
  EXPECT_NE(added.find(LocFormat("status.folderAdded", std::string())), std::string::npos) << added;
  form.ShowFolder(form.StripModel().FolderPath(), true);
  EXPECT_EQ(Status(form), added) << "the same folder read again";
  ASSERT_TRUE(form.Binder()->SelectPath(PhotosFolder(home)));
  form.FolderSelected();
  EXPECT_EQ(Status(form), "");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 2 && !form.Shown().Busy(); }, 20000));

  // Pasted in the develop module, then edited twice.
  ASSERT_EQ(form.PhotoPath(), a);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  CopiedEdits() = CaptureEditSnapshot(EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.7)}),
                                      MakeEditGroups({TEditGroup::egTone}), "other.jpg");
  HasCopiedEdits() = true;
  form.MenuPasteEditsClick();
  EXPECT_EQ(Status(form), "Edits pasted");
  test::PumpEvents();
  EXPECT_EQ(Status(form), "Edits pasted") << "the paste's own change leaves it";
  for (const double exposure : {0.9, 1.1}) {
    ASSERT_TRUE(form.ApplyChangesTo(a, {TEditChange::Number("g.exposure", exposure)}, "develop.edit.paste", {}));
    test::PumpEvents();
    EXPECT_EQ(Status(form), "") << exposure;
  }
  // In the library, a photo not bound.
  form.SelectModule(TAppModule::amLibrary);
  strip.SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy(); }, 20000));
  const std::string b = form.PhotoPath();
  form.MenuPasteEditsClick();
  EXPECT_EQ(Status(form), "Edits pasted");
  ASSERT_TRUE(form.ApplyChangesTo(b, {TEditChange::Number("g.contrast", 12)}, "develop.edit.paste", {}));
  EXPECT_EQ(Status(form), "");
  HasCopiedEdits() = false;
}

// Asks the menu for the tooltip of its item, as hovering it does; the tip's text, empty when none
// shows.
std::string MenuTip(QMenu& menu, QAction* action) {
  QToolTip::hideText();
  test::Pump([] { return !QToolTip::isVisible(); }, 2000);
  const QPoint at = menu.actionGeometry(action).center();
  QHelpEvent ask(QEvent::ToolTip, at, menu.mapToGlobal(at));
  QCoreApplication::sendEvent(&menu, &ask);
  return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

// A command that cannot act on the photo says why: the greyed item of the main menu shows the
// reason as its tooltip, in the language shown; its keys put the reason on the status line; the
// strip's menu gives its greyed rows the reason too. Nothing is made.
TEST(FactsWindow, ACommandThatCannotActSaysWhy) {
  TWindowHome home;
  const std::string claim = home.Home().Photo("claim.dng", test::BuildDng(test::ClaimingDngOptions(40000, 40000)));
  home.Home().Photo("fine.jpg", test::MakeJpeg(48, 32));
  MakeCatalog("Trip", {PhotosFolder(home)});
  HasCopiedEdits() = false;
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 2 && !form.Shown().Busy(); }, 20000));
  ASSERT_EQ(form.PhotoPath(), claim);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));

  QAction* copy = form.MenuItem("MenuVirtualCopy");
  QAction* paste = form.MenuItem("MenuPasteEdits");
  EXPECT_FALSE(copy->isEnabled());
  EXPECT_FALSE(paste->isEnabled());
  QMenu& menu = test::Part<QMenu>(form, "PopupMain");
  form.ButtonMenuClick();
  ASSERT_TRUE(test::Pump([&] { return menu.isVisible(); }));
  EXPECT_EQ(MenuTip(menu, copy), "Not available: this photo cannot be developed here");
  EXPECT_EQ(MenuTip(menu, paste), "Nothing to paste: copy the edits of a photo first");
  EXPECT_EQ(MenuTip(menu, form.MenuItem("MenuExport")), "") << "an item that acts has no tip";
  menu.close();

  // The keys say the same on the status line, and make nothing.
  form.SetStatus(nullptr);
  test::PressKey(form.window(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Status(form), "Not applied: this photo cannot be developed here");
  EXPECT_FALSE(fs::exists(claim + ".v2.dop"));
  test::PressKey(form.window(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Status(form), "Nothing to paste: copy the edits of a photo first");

  // The strip's menu: each greyed row has its reason.
  std::string hint;
  EXPECT_FALSE(StripMenuOffers(form, 0, "rotateLeft", &hint));
  EXPECT_EQ(hint, "Not available: this photo cannot be developed here");
  EXPECT_FALSE(StripMenuOffers(form, 0, "virtualCopy", &hint));
  EXPECT_EQ(hint, "Not available: this photo cannot be developed here");
  EXPECT_FALSE(StripMenuOffers(form, 0, "revert", &hint));
  EXPECT_EQ(hint, "This photo has no edits");

  // In German.
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    form.ApplyLanguage();
    EXPECT_EQ(copy->toolTip().toStdString(), LocText("develop.blindUnavailable"));
    test::PressKey(form.window(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Status(form), LocText("develop.blindRefused"));
  }
  form.ApplyLanguage();

  // Another photo that develops: the item acts and has no tip.
  strip.SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  EXPECT_TRUE(copy->isEnabled());
  form.ButtonMenuClick();
  ASSERT_TRUE(test::Pump([&] { return menu.isVisible(); }));
  EXPECT_EQ(MenuTip(menu, copy), "");
  menu.close();
  EXPECT_TRUE(StripMenuOffers(form, 1, "rotateLeft", &hint));
  EXPECT_EQ(hint, "");
}

// Pictures, in English and German, of a photo healed after its file could not be opened (no mark
// in the strip, its metadata in the info panel) and of a refused command: the greyed item's tip in
// the open menu and, after its keys, the reason on the status line.
TEST(FactsLook, HealedPhotoAndRefusedCommand) {
  for (const auto& [language, code] : {std::pair{TAppLanguage::alEnglish, "en"}, std::pair{TAppLanguage::alGerman, "de"}}) {
    TFactsWindow w;
    std::optional<TNoAccess> noAccess(std::in_place, std::vector<std::string>{w.jpeg});
    ASSERT_NO_FATAL_FAILURE(w.Open());
    TFormMain& form = *w.form;
    form.LanguageClick(static_cast<int>(language));
    ASSERT_TRUE(w.Show(0));
    ASSERT_TRUE(test::Pump([&] { return w.strip->ThumbStateOf(w.jpeg) == tsFailed; }, 20000));
    test::Shoot(&form, QString("FactsLook.Refused-") + code);
    noAccess.reset();
    ASSERT_TRUE(w.Show(2));
    ASSERT_TRUE(w.Show(0));
    ASSERT_TRUE(test::Pump([&] { return ExifRows(form) > 0 && w.strip->ThumbStateOf(w.jpeg) == tsReady; }, 20000));
    test::PumpEvents();
    test::Shoot(&form, QString("FactsLook.Healed-") + code);
  }
  TWindowHome home;
  home.Home().Photo("claim.dng", test::BuildDng(test::ClaimingDngOptions(40000, 40000)));
  home.Home().Photo("fine.jpg", test::MakeJpeg(48, 32));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy() && !form.PhotoPath().empty(); }, 20000));
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
  QMenu& menu = test::Part<QMenu>(form, "PopupMain");
  for (const auto& [language, code] : {std::pair{TAppLanguage::alEnglish, "en"}, std::pair{TAppLanguage::alGerman, "de"}}) {
    form.LanguageClick(static_cast<int>(language));
    form.ButtonMenuClick();
    ASSERT_TRUE(test::Pump([&] { return menu.isVisible(); }));
    QAction* copy = form.MenuItem("MenuVirtualCopy");
    test::MoveMouse(&menu, menu.actionGeometry(copy).center());
    EXPECT_EQ(MenuTip(menu, copy), LocText("develop.blindUnavailable"));
    test::PumpEvents();
    // The menu and its tip are windows of their own over the window's picture.
    test::Shoot(&form, QString("FactsLook.MenuTip-") + code);
    test::Shoot(&menu, QString("FactsLook.Menu-") + code);
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->inherits("QTipLabel") && top->isVisible()) test::Shoot(top, QString("FactsLook.Tip-") + code);
    menu.close();
    QToolTip::hideText();
    test::PressKey(form.window(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Status(form), LocText("develop.blindRefused"));
    test::Shoot(&form, QString("FactsLook.KeyRefused-") + code);
  }
}

}  // namespace
}  // namespace orvid
