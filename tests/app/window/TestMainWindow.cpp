/*
 * Runs the program's main window and splash screen and checks what they show, log and save: start
 * and take-down, the status line, languages, modules, the title bar and late results of the
 * loaders. Where a test makes a window, it first makes a TWindowHome, so the home is there when
 * the window starts and is still there when it goes. Controls are found by their object names, and
 * the window's own click methods are often called directly instead of through the mouse. The
 * settings and the language are reached through global functions and can outlive a window, which
 * is why some tests put English back at the end. The last tests take screenshots and measure the
 * pictures.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <stdexcept>

#include "app/UBrandMark.h"
#include "app/UFormGuide.h"
#include "app/UFormMain.h"
#include "app/UFormMainClosure.h"
#include "app/UProgramMain.h"
#include "app/USplash.h"
#include "controls/UCaptionButton.h"
#include "app/UWindowState.h"
#include "controls/UChipBar.h"
#include "controls/UTextTabs.h"
#include "controls/foundation/UQtMainQueue.h"
#include "controls/foundation/UQtTranslations.h"
#include "controls/foundation/UTextMeasure.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/USettings.h"
#include "fixtures/TempDir.h"
#include "fixtures/WindowPart.h"
#include "render/UPhotoLoader.h"
#include "render/UThumbnailLoader.h"
#include <filesystem>
#include <cmath>
#include "controls/foundation/UThemeTokens.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"
#include "app/window/WindowHome.h"

namespace orvid {
namespace {

// Counts what the module switch asks of the photo on screen.
class TCountingForm : public TFormMain {
 public:
  int reshown = 0;
  // Writes the window's path field directly: nothing is loaded, so the photo need not exist.
  void SetPhoto(const std::string& path) { FPhotoPath = path; }

 protected:
  // Replaces the real display, so a call is only counted. Each call must also ask to keep the
  // view, or the test fails here.
  void ShowPhoto(bool keepView) override {
    EXPECT_TRUE(keepView);
    ++reshown;
  }
};

// The window lives in an inner block, so that what its closing and destruction write can be
// checked while the home still exists.
TEST(MainWindow, CreatedAndTakenDownWithAnEmptyHome) {
  TWindowHome home;
  {
    TFormMain form;
    EXPECT_EQ(form.StatusLineText(), "Module: Library");
    EXPECT_EQ(form.Module(), TAppModule::amLibrary);
    EXPECT_TRUE(form.ModeButton(TAppModule::amLibrary)->isChecked());
    // Without a catalogue there is nothing to choose, so the list is both empty and disabled.
    EXPECT_FALSE(test::Part<QComboBox>(form, "ComboCatalog").isEnabled());
    EXPECT_EQ(test::Part<QComboBox>(form, "ComboCatalog").count(), 0);
    // Off screen the system's frame stays and no caption buttons are made.
    EXPECT_TRUE(form.findChildren<TCaptionButton*>().isEmpty());
    EXPECT_EQ(form.windowTitle(), "Orvid");
    EXPECT_EQ(form.MenuItem("MenuExport")->text(), "Export…");
    EXPECT_EQ(form.MenuItem("MenuExit")->text(), "Exit");
    EXPECT_EQ(form.MenuItem("MenuCatalogDelete")->text(), "Delete catalogue…");
    EXPECT_FALSE(form.MenuItem("MenuUndo")->isEnabled());
    EXPECT_FALSE(form.MenuItem("MenuPasteEdits")->isEnabled());
    EXPECT_EQ(test::Part<QLabel>(form, "LabelFolders").text(), "Folders");
    EXPECT_EQ(test::Part<TChipBar>(form, "LibChips").Count(), 3);
    EXPECT_EQ(test::Part<TChipBar>(form, "ViewChips").Count(), 2);
    EXPECT_EQ(test::Part<TChipBar>(form, "CompareChips").Count(), 2);
    EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").FitCaption(), "Fit");
    EXPECT_NE(form.Loader(), nullptr);
    EXPECT_NE(form.SurveyLoader(), nullptr);
    ASSERT_TRUE(test::ShowActive(&form));
    form.close();
  }
  // The take-down logged its line and saved the settings with the window's place.
  EXPECT_NE(home.Log().find("INFO exit: the window closes\r\n"), std::string::npos) << home.Log();
  EXPECT_TRUE(test::Exists(home.Home().dir.File("orvid/settings.json")));
  // Drops the settings held in memory, so the next AppSettings() has to read the file; otherwise
  // the checks below could pass on values that were never saved.
  FreeAppSettings();
  EXPECT_TRUE(AppSettings().Window().Valid);
  EXPECT_GE(AppSettings().Window().Width, 960);
}

TEST(MainWindow, FilmstripTakesTheStoredThumbnailSize) {
  // Stored size and the size shown: 0 gives 96, 200 is held at 160, and 100 is taken as it is.
  const std::pair<int, int> cases[] = {{0, 96}, {200, 160}, {100, 100}};
  for (const auto& [stored, shown] : cases) {
    TWindowHome home;
    // Stored before the window is made, because the filmstrip and the slider take their size while
    // it is built. Both must show the same number.
    AppSettings().SetThumbSize(stored);
    TFormMain form;
    EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").ThumbSize(), shown) << stored;
    EXPECT_EQ(test::Part<QSlider>(form, "TrackThumb").value(), shown) << stored;
  }
}

TEST(MainWindow, SkippedCatalogueFilesAreReported) {
  TWindowHome home;
  // One file is broken after its opening brace, the other is an array cut short. Both are written
  // before the window is made, which must open all the same and count them.
  test::WriteFile(home.Home().dir.File("orvid/catalogs/a.json"), "{ not json");
  test::WriteFile(home.Home().dir.File("orvid/catalogs/b.json"), "[1, 2");
  TFormMain form;
  EXPECT_EQ(form.StatusLineText(), "2 catalogue files could not be read and were ignored");
}

TEST(MainWindow, ResultsAfterTheWindowIsGoneReachNoHandler) {
  TWindowHome home;
  // Shared with the window, so the closure can outlive it. The workers' answers go through it, and
  // its Window pointer tells whether there is still a window to call.
  std::shared_ptr<TFormMainClosure> closure;
  {
    TFormMain form;
    closure = form.Closure();
    EXPECT_EQ(closure->Window, &form);
    // The photo worker fails on a file that is not there and queues its answer.
    form.Loader()->Load(home.Home().dir.File("missing.jpg"), false, false, false);
  }
  test::PumpEvents();  // whatever was queued now runs into a window that is gone
  // A loader result still queued when the window went finds no window to call.
  EXPECT_EQ(closure->Window, nullptr);
  TPhotoResult result;
  result.Path = "/nowhere/a.cr2";
  // Each handler is called directly with the pointer already null and must return without touching
  // the window.
  closure->PhotoArrived(result);
  closure->DevelopedStored("/nowhere/a.cr2", true);
  TThumbnailResult thumb;
  thumb.Path = "/nowhere/a.cr2";
  // A real picture, so the result is not turned away for lacking one and the missing window is
  // what is tested.
  thumb.Surface = TBgraPicture::Create(2, 2);
  closure->SurveyResult(thumb);
}

TEST(MainWindow, SurveyLoaderResultsReachTheGrid) {
  TWindowHome home;
  TFormMain form;
  ASSERT_NE(form.Survey(), nullptr);
  EXPECT_FALSE(form.Survey()->isVisible());
  // The grid is given its paths first; the results below are matched to them by path. It need not
  // be visible to take a picture.
  form.Survey()->SetPaths({"/p/a.jpg", "/p/b.jpg"});
  TThumbnailResult thumb;
  thumb.Path = "/p/a.jpg";
  thumb.Surface = TBgraPicture::Create(40, 30);
  thumb.Rotation = 90;
  // Handed in as the loader would hand it, but on this thread, so the picture is there when the
  // call returns and no wait is needed.
  form.Closure()->SurveyResult(thumb);
  EXPECT_TRUE(form.Survey()->HasPicture("/p/a.jpg"));
  // A failed result or one without a picture shows nothing.
  thumb.Path = "/p/b.jpg";
  // The picture of the first result is still set, so the flag alone has to keep this one out. The
  // next try clears the flag and takes the picture away, so each reason is tested by itself.
  thumb.Failed = true;
  form.Closure()->SurveyResult(thumb);
  thumb.Failed = false;
  thumb.Surface = nullptr;
  form.Closure()->SurveyResult(thumb);
  EXPECT_FALSE(form.Survey()->HasPicture("/p/b.jpg"));
}

TEST(MainWindow, StatusKeysAndTheirLog) {
  TWindowHome home;
  TFormMain form;
  // The key decides whether a status is logged as an error, not its argument. Here
  // status.indexError and snapshot.saveFailed are logged, while status.module and status.gpuLost
  // are only shown, even with "failed" in the argument.
  form.SetStatusArg("status.indexError", "disk gone");
  EXPECT_NE(home.Log().find("ERROR status: status.indexError: disk gone\r\n"), std::string::npos) << home.Log();
  form.SetStatusArg("status.module", "failed twice");  // "failed" only in the argument
  EXPECT_EQ(form.StatusLineText(), "Module: failed twice");
  form.SetStatusKey("status.gpuLost");
  EXPECT_EQ(home.Log().find("status.gpuLost"), std::string::npos);
  EXPECT_EQ(home.Log().find("failed twice"), std::string::npos);
  form.SetStatusKey("snapshot.saveFailed");
  EXPECT_EQ(form.StatusLineText(), "The snapshots could not be written in the photo’s .dop");
  EXPECT_NE(home.Log().find("ERROR status: snapshot.saveFailed\r\n"), std::string::npos);
}

TEST(MainWindow, LanguageSwitchRetranslatesTheWindow) {
  TWindowHome home;
  TFormMain form;
  // Set by key and argument, so the switch can build it again: "Module: X" becomes "Modul: X" with
  // the argument unchanged.
  form.SetStatusArg("status.module", "X");
  form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
  EXPECT_EQ(Localizer().Language(), TAppLanguage::alGerman);
  EXPECT_EQ(form.StatusLineText(), "Modul: X");
  EXPECT_EQ(form.ModeButton(TAppModule::amLibrary)->text(), "Bibliothek");
  EXPECT_EQ(form.MenuItem("MenuExit")->text(), "Beenden");
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolders").text(), "Ordner");
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").FitCaption(), "Einpassen");
  // German is item 4 in the order of kAppLanguages, and it must be the only one checked.
  for (int i = 0; i < kAppLanguageCount; ++i) EXPECT_EQ(form.LanguageItem(i)->isChecked(), i == 4) << i;
  // The language items keep their own names in every language.
  EXPECT_EQ(form.LanguageItem(1)->text(), "Italiano");
  EXPECT_EQ(form.LanguageItem(0)->text(), "English (UK)");
  // The language was stored and saved.
  EXPECT_NE(test::ReadFile(AppSettings().FileName()).find("\"de\""), std::string::npos);

  // A status made of a finished text stays as it was.
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_EQ(form.StatusLineText(), "Modul: Entwickeln");
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
  EXPECT_EQ(form.StatusLineText(), "Module: Develop");
  EXPECT_EQ(form.ModeButton(TAppModule::amDevelop)->text(), "Develop");
  // The status is given as a function; this one returns the same words whatever the language is.
  form.SetStatus([] { return std::string("fixed text"); });
  form.LanguageClick(static_cast<int>(TAppLanguage::alItalian));
  EXPECT_EQ(form.StatusLineText(), "fixed text");
  EXPECT_EQ(form.MenuItem("MenuLanguage")->text(), "Lingua");
  // The module buttons fit their texts.
  for (TAppModule m : {TAppModule::amLibrary, TAppModule::amDevelop}) {
    QPushButton* b = form.ModeButton(m);
    // The text's width at size 13, rounded up, plus 32, but at least 72. A text 50.3 wide gives 51
    // + 32 = 83; one 35.2 wide gives 68, so the button stays at 72.
    EXPECT_EQ(b->width(), std::max(72.0, std::ceil(MeasureTextWidth(b->text(), 13)) + 32));
  }
}

// The main menu writes a shortcut as the guide's list does, in every language (Qt's own
// catalogues would say "Control+Mayúsculas+C" in Spanish and "Ctrl+Shift+C" in Italian).
TEST(MainWindow, MenuShortcutsAreWrittenAsTheGuideWritesThem) {
  TWindowHome home;
  // Held for the whole test so that Qt's own translations are in force; without them the clash
  // described above could not show.
  const TQtTranslations qtTexts;
  TFormMain form;
  const std::pair<const char*, const char*> items[] = {
      {"MenuUndo", "{ctrl}+Z"},          {"MenuExport", "{ctrl}+E"},           {"MenuVirtualCopy", "{ctrl}+{shift}+D"},
      {"MenuCopyEdits", "{ctrl}+{shift}+C"}, {"MenuPasteEdits", "{ctrl}+{shift}+V"}, {"MenuSyncEdits", "{ctrl}+{shift}+S"},
  };
  for (TAppLanguage language : kAppLanguages) {
    form.LanguageClick(static_cast<int>(language));
    // The expected text is expanded inside the language loop, because the names of the keys depend
    // on the language set at that moment.
    for (const auto& [name, keys] : items)
      EXPECT_EQ(form.MenuItem(name)->shortcut().toString(QKeySequence::NativeText).toStdString(),
                ExpandShortcutKeys(keys))
          << LanguageCode(language) << " " << name;
  }
  // The language belongs to the program and not to this window, so it is put back for the tests
  // that follow.
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
}

TEST(MainWindow, SettingsThatCannotBeSavedAreReported) {
  TWindowHome home;
  TFormMain form;
  // A folder where the settings file should be: the save fails, the language changes anyway.
  test::WriteFile(AppSettings().FileName() + ".dir/x", "");
  // The folder was made beside the settings file and is now moved into its place. The file must go
  // first, as a folder cannot be renamed over a file; remove does not mind if there is none.
  std::filesystem::remove(AppSettings().FileName());
  std::filesystem::rename(AppSettings().FileName() + ".dir", AppSettings().FileName());
  form.LanguageClick(static_cast<int>(TAppLanguage::alFrench));
  EXPECT_EQ(Localizer().Language(), TAppLanguage::alFrench);
  // Why, in the language chosen.
  EXPECT_EQ(form.StatusLineText(), "Impossible d’enregistrer les réglages\u00a0: «\u00a0settings.json\u00a0»\u00a0: Un dossier se trouve "
                                   "là où un fichier est attendu.");
  // The folder has a file in it, so a plain remove would fail.
  std::filesystem::remove_all(AppSettings().FileName());
}

TEST(MainWindowScaled, ModuleSwitch) {
  TWindowHome home;
  TCountingForm form;
  ASSERT_TRUE(test::ShowActive(&form));
  // Without a photo nothing is shown again.
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_EQ(form.reshown, 0);
  EXPECT_FALSE(test::Part<QWidget>(form, "PanelLibrary").isVisible());
  EXPECT_TRUE(test::Part<TTextTabs>(form, "LeftTabs").isVisible());
  EXPECT_TRUE(test::Part<TChipBar>(form, "ViewChips").isVisible());
  EXPECT_FALSE(test::Part<TChipBar>(form, "LibChips").isVisible());
  EXPECT_TRUE(form.ModeButton(TAppModule::amDevelop)->isChecked());
  EXPECT_FALSE(form.ModeButton(TAppModule::amLibrary)->isChecked());
  // Only the path is set, which is enough for the window to count as having a photo; the counter
  // stays at 0 until a module switch asks for it.
  form.SetPhoto("/photos/a.cr2");
  // The module already active: the status again, the photo not.
  form.SetStatusKey("status.gpuLost");
  // Another status was put up just before, so reading "Module: Develop" again proves that this
  // call wrote it and not the first switch.
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_EQ(form.StatusLineText(), "Module: Develop");
  EXPECT_EQ(form.reshown, 0);
  // A real change shows the photo again, with its view kept.
  test::Click(form.ModeButton(TAppModule::amLibrary), {20, 20});
  EXPECT_EQ(form.Module(), TAppModule::amLibrary);
  EXPECT_EQ(form.reshown, 1);
  EXPECT_TRUE(test::Part<QWidget>(form, "PanelLibrary").isVisible());
  EXPECT_FALSE(test::Part<TTextTabs>(form, "LeftTabs").isVisible());
  // Split mode must be off in the Library.
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").SplitMode());
  test::Click(form.ModeButton(TAppModule::amDevelop), {20, 20});
  // The counter is never reset: one for the change to the Library and one for the change back.
  EXPECT_EQ(form.reshown, 2);
  EXPECT_EQ(form.StatusLineText(), "Module: Develop");
}

TEST(MainWindowScaled, TitleBarHitTest) {
  TWindowHome home;
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  // The hit test takes points in the window's own coordinates, so a control's centre is mapped
  // from the control to the window.
  auto centreOf = [&](QWidget* w) { return QPointF(w->mapTo(&form, w->rect().center())); };
  // 0 means the point belongs to a control, which gets the click; 1 means it is caption and drags
  // the window.
  EXPECT_EQ(form.ChromeHitTest(centreOf(form.ModeButton(TAppModule::amLibrary))), 0);
  EXPECT_EQ(form.ChromeHitTest(centreOf(&test::Part<QPushButton>(form, "ButtonMenu"))), 0);
  // The word-mark drags the window.
  EXPECT_EQ(form.ChromeHitTest(centreOf(&test::Part<TBrandLogo>(form, "BrandLogo"))), 1);
  EXPECT_EQ(form.ChromeHitTest(QPointF(500, 20)), 1);
  // A hidden button is caption.
  const QPointF library = centreOf(form.ModeButton(TAppModule::amLibrary));
  form.ModeButton(TAppModule::amLibrary)->hide();
  EXPECT_EQ(form.ChromeHitTest(library), 1);
  // The menu hangs below the button, its left edge 230 left of the button's right edge, unless
  // it would then pass the window's right edge: it ends there.
  const QPushButton& button = test::Part<QPushButton>(form, "ButtonMenu");
  // The button's lower right corner on the screen, from which the menu's place is worked out.
  const QPoint corner = button.mapToGlobal(QPoint(button.width(), button.height()));
  auto* menu = form.findChild<QMenu*>("PopupMain");
  ASSERT_NE(menu, nullptr);
  const int windowRight = form.mapToGlobal(QPoint(form.width(), 0)).x();
  const int width = menu->sizeHint().width();
  const QPoint at = form.MainMenuPoint();
  EXPECT_EQ(at.y(), corner.y());
  // The smaller of two left edges. With the corner at 900 and the window's right edge at 960, a
  // menu 250 wide starts at min(670, 710) = 670, while one 320 wide starts at min(670, 640) = 640
  // and ends at the window's edge.
  EXPECT_EQ(at.x(), std::min(corner.x() - 230, windowRight - width));
  EXPECT_LE(at.x() + width, windowRight);
  form.ButtonMenuClick();
  ASSERT_TRUE(test::Pump([&] { return menu->isVisible(); }));
  // QRect::right() is the last pixel inside, one less than left plus width, so 1 is added to
  // compare with the window's edge.
  EXPECT_LE(menu->geometry().right() + 1, windowRight);
  menu->close();
}

TEST(MainWindow, UncaughtExceptionsAreLoggedWithTheirClass) {
  TWindowHome home;
  {
    TFormMain form;
    // True means the exception was taken care of, which needs a living window. The log line must
    // name the class of the exception as well as its message.
    EXPECT_TRUE(CallAppExceptionHandler(std::out_of_range("index 7")));
    EXPECT_NE(home.Log().find("ERROR exception: std::out_of_range: index 7\r\n"), std::string::npos) << home.Log();
  }
  // Once the window is gone the program's own fallback reports them.
  EXPECT_FALSE(CallAppExceptionHandler(std::runtime_error("late")));
}

TEST(MainWindow, SplashShowsTheStages) {
  TWindowHome home;
  ShowSplash();
  ASSERT_TRUE(SplashShown());
  EXPECT_FALSE(Splash()->VersionText().isEmpty());
  // Takes the key of a text, not the text itself, so the stage appears in the language in use.
  SplashStatus("splash.presets");
  EXPECT_EQ(Splash()->StatusText(), "Loading the presets…");
  EXPECT_EQ(Splash()->width(), 520);
  EXPECT_EQ(Splash()->Logo()->FontSize(), 40);
  EXPECT_EQ(Splash()->Logo()->y(), 58);
  // Centred in the 520 wide splash and rounded to a whole pixel: a logo that needs 201 starts at
  // 159.5, which becomes 160.
  EXPECT_EQ(Splash()->Logo()->x(), std::round((520 - Splash()->Logo()->NeededWidth()) / 2));
  CloseSplash();
  EXPECT_FALSE(SplashShown());
  EXPECT_TRUE(StartupLines().empty());
  // Without a version there is no text at all, even if a build number is given; a build number of
  // 0 is left out.
  EXPECT_EQ(SplashVersionText("", 5), "");
  EXPECT_EQ(SplashVersionText("2.1", 0), "Version 2.1");
  EXPECT_EQ(SplashVersionText("2.1", 7), "Version 2.1 (build 7)");
}

TEST(MainWindow, StartupLogPathAndUptime) {
  // The switch is found in upper or lower case, and the first one wins when it is given twice. An
  // empty value after "=" gives an empty path, just as a missing switch does.
  const struct {
    std::vector<std::string> args;
    std::string path;
  } cases[] = {
      {{"-StartupLog=/tmp/a.txt", "-startuplog=/tmp/b.txt"}, "/tmp/a.txt"},
      {{"-startuplog", "x"}, ""},  // without "=" it is no log switch
      {{"-STARTUPLOG="}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StartupLogPath(c.args), c.path);
  const std::int64_t a = ProcessUptimeMs();
  EXPECT_GT(a, 0);
  // Less than a day in milliseconds, 86,400,000. A time counted from the epoch instead of the
  // process start would be far above it.
  EXPECT_LT(a, 24LL * 3600 * 1000);
  // Equal is allowed, since both calls can fall within the same millisecond.
  EXPECT_GE(ProcessUptimeMs(), a);
}

// ---- Screenshots ----

TEST(MainWindowShots, Modules) {
  TWindowHome home;
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  const QImage library = test::Shoot(&form, "main-library");
  form.SelectModule(TAppModule::amDevelop);
  const QImage develop = test::Shoot(&form, "main-develop");
  // The two pictures must differ somewhere, which shows that the switch reached the screen and not
  // just the window's state.
  EXPECT_FALSE(test::ChangedBox(library, develop).isEmpty());
  form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
  form.SelectModule(TAppModule::amLibrary);
  const QImage german = test::Shoot(&form, "main-library-de");
  // The module buttons carry their German names, each within its button.
  for (const TAppModule module : {TAppModule::amLibrary, TAppModule::amDevelop}) {
    QPushButton* button = form.ModeButton(module);
    EXPECT_EQ(button->text().toStdString(), LocText(module == TAppModule::amLibrary ? "module.library" : "module.develop"));
    // The picture is of the whole window, so the button's rectangle is mapped into it. The text's
    // ink must keep clear of the button's ends, so a longer German name that no longer fits is
    // caught.
    EXPECT_TRUE(test::InkClearOfEnds(german, QRectF(button->mapTo(&form, QPoint(0, 0)), QSizeF(button->size())), 2))
        << button->text().toStdString();
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

TEST(MainWindowShots, Splash) {
  TWindowHome home;
  ShowSplash();
  test::PumpEvents();
  // Taken before the status is set, so the only difference from the second picture should be the
  // status line.
  const QImage before = test::Grab(Splash());
  SplashStatus("splash.catalog");
  const QImage shot = test::Shoot(Splash(), "splash");
  // The status line, centred under the version, in its own row.
  const QRectF status = test::ChangedBox(before, shot);
  // The row runs from x 16 to 504 and y 198 to 218; a line too long or in the wrong place would
  // leave it.
  EXPECT_TRUE(test::Inside(status, QRectF(16, 198, 488, 20)));
  // The middle of the row is 16 + 244 = 260, half of the splash's 520. The 4 pixels leave room
  // because the ink of a text is seldom quite even about its centre.
  EXPECT_NEAR(status.center().x(), 16 + 488 / 2.0, 4);
  EXPECT_TRUE(test::Inside(test::InkBox(shot, QRectF(16, 128, 488, 20), ThemeSurface), QRectF(16, 128, 488, 20)));
  CloseSplash();
}

}  // namespace
}  // namespace orvid
