/*
 * Drives three things: the preferences dialog alone, the main window taking over changed settings,
 * and the update check with its dialog. A modal dialog blocks the call that opens it, so a test
 * first queues a step in a TModalDriver, and the step works on the open dialog while that call
 * waits. Edits go from the caller's values to the dialog's working copy, come back on OK, and then
 * reach the viewer, filmstrip, caches and settings file. The tests first set up a TPrefsHome,
 * which must outlive the windows because it holds their settings folder and the main queue.
 * Environment variables stand in for the monitor's profile and the update address.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <future>

#include "app/UFormMain.h"
#include "app/UFormPreferences.h"
#include "app/UFormUpdate.h"
#include "controls/UOrvidSlider.h"
#include "controls/USwitch.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtMainQueue.h"
#include "core/UAppLocalization.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/USettings.h"
#include "develop/UMonitorProfile.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/LocalHttpServer.h"
#include "fixtures/MonitorFinder.h"
#include "fixtures/TempDir.h"
#include "fixtures/WindowPart.h"
#include "render/UPhotoCache.h"
#include "render/UThumbnailCache.h"
#include "render/gpu/UGlDeviceInfo.h"
#include "render/gpu/UGpuRenderer.h"
#include "uikit/FakeBrowser.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A fresh application folder with no settings for one window's life.
class TPrefsHome {
 public:
  // Members are built before this body runs, so Save already writes into the temporary folder. The
  // settings are freed before it to drop what an earlier test left in memory, and again after it
  // so that the window under test starts from the saved file.
  TPrefsHome() {
    LogClose();
    FreeAppSettings();
    AppSettings().Save();  // not a first run, which would open the welcome
    FreeAppSettings();
    // The global queue pointer refers to a member of this object, so the destructor has to clear
    // it before that member goes.
    SetMainQueue(&queue_);
  }
  // The order matters: update checks stop first, while the queue they could post to still exists,
  // and the queue is unset before it is destroyed. Language, settings and log are shared by the
  // whole process, so they are reset for the next test while the folder is still there.
  ~TPrefsHome() {
    StopUpdateChecks();
    SetMainQueue(nullptr);
    Localizer().SetLanguage(TAppLanguage::alEnglish);
    FreeAppSettings();
    LogClose();
  }
  const test::TAppDataDir& Home() const { return home_; }

 private:
  // Declared before the queue, so it is destroyed after it and the folder outlasts both the
  // destructor's body and the queue.
  test::TAppDataDir home_;
  TQtMainQueue queue_;
};

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one.
TFormPreferences* PrefsForm(QWidget* modal) {
  auto* form = qobject_cast<TFormPreferences*>(modal);
  EXPECT_NE(form, nullptr);
  return form;
}

// Finds a row's control by its object name, which is the preference key. The type must match as
// well: asking for a combo box under a slider's key gives null and a failure that names the key. T
// cannot be deduced and is always written out by the caller.
template <typename T>
T* Control(TFormPreferences* form, const char* key) {
  auto* c = form->findChild<T*>(QString::fromLatin1(key));
  EXPECT_NE(c, nullptr) << key;
  return c;
}

// Goes through the list as a user does, so the page changes because the row does. Row, section and
// page share one index: "performance" is third in Sections(), which gives row 2 and Pages()[2].
// The name must be one of Sections(), since a missing one would give the index past the last row.
void ShowSection(TFormPreferences* form, const std::string& section) {
  const auto& s = form->Sections();
  form->ListSections()->setCurrentRow(static_cast<int>(std::find(s.begin(), s.end(), section) - s.begin()));
}

// Checks how the dialog is built from its table: sections, kinds of control, slider ranges and the
// extra lines the caller passes in. The preferences handed over are empty, so the values shown are
// the defaults.
TEST(PreferencesDialog, PagesRowsAndInfoLines) {
  TPrefsHome home;
  TPreferences prefs;
  test::TModalDriver driver;
  driver.Then([](QWidget* modal) {
    TFormPreferences* form = PrefsForm(modal);
    EXPECT_EQ(form->windowTitle(), "Preferences");
    EXPECT_EQ(form->Sections(), (std::vector<std::string>{"library", "image", "performance", "updates"}));
    ASSERT_EQ(form->ListSections()->count(), 4);
    EXPECT_EQ(form->ListSections()->item(2)->text(), "Performance");
    EXPECT_EQ(form->ListSections()->currentRow(), 0);
    EXPECT_EQ(form->Items().size(), 10u);
    EXPECT_TRUE(form->Pages()[0]->isVisible());
    EXPECT_FALSE(form->Pages()[2]->isVisible());
    ShowSection(form, "performance");
    EXPECT_FALSE(form->Pages()[0]->isVisible());
    EXPECT_TRUE(form->Pages()[2]->isVisible());
    // Kinds follow the table, sliders carry its range.
    auto* disk = Control<TOrvidSlider>(form, "performance.thumbDisk");
    // The limits are in megabytes: 0 to 20480, with 1024 as the default because no value is
    // stored.
    EXPECT_EQ(disk->Min(), 0);
    EXPECT_EQ(disk->Max(), 20480);
    EXPECT_EQ(disk->Value(), 1024);
    EXPECT_EQ(disk->Caption(), "Thumbnails kept on disk (MB)");
    auto* choice = Control<QComboBox>(form, "performance.gpuPreference");
    EXPECT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->itemText(1), "The one that saves power");
    // The caller's line stands under the GPU row's hint and lengthens the row; a line for a key
    // without a row is nowhere.
    auto* info = form->findChild<QLabel*>("performance.useGpu.info0");
    // An information label is named after its row's key plus ".info" and a counter that starts at
    // 0.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->text(), "Graphics card: not in use.");
    auto* hint = form->findChild<QLabel*>("performance.useGpu.hint");
    ASSERT_NE(hint, nullptr);
    // The line must begin at least 4 pixels below the hint's lower edge, and the next check makes
    // sure the row was made tall enough to hold it.
    EXPECT_GE(info->y(), hint->y() + hint->height() + 4);
    EXPECT_GE(info->parentWidget()->height(), info->y() + info->height());
    for (QLabel* l : form->findChildren<QLabel*>()) EXPECT_NE(l->text(), "nowhere");
    // A row for which the caller gave no line gets no label at all, not an empty one.
    EXPECT_EQ(form->findChild<QLabel*>("performance.photoCache.info0"), nullptr);
    test::ClickButton(form, "ButtonCancel");
  });
  // Edit returns false on Cancel. The second pair has a key that belongs to no row and must be
  // dropped quietly.
  EXPECT_FALSE(TFormPreferences::Edit(prefs, {{"performance.useGpu", "Graphics card: not in use."},
                                               {"nothing.here", "nowhere"}}));
  // Proves that the dialog opened and the step ran; without this, a dialog that never appeared
  // would skip the checks inside the step unnoticed.
  EXPECT_EQ(driver.Answered(), 1);
}

// Follows one set of stored values through three dialogs: edits with a restore and OK, edits with
// a restore and Cancel, and a plain OK.
TEST(PreferencesDialog, OkRestoreAndCancelAgainstTheStoredValues) {
  TPrefsHome home;
  TPreferences prefs;
  // Both stored values differ from their defaults, 3 workers and no check at start, so a restore
  // that reaches too far or not far enough shows.
  prefs.SetInt("performance.thumbWorkers", 6);
  prefs.SetBool("updates.checkAtStart", true);

  // Edits on two pages, then the Performance page restored: only its rows go back to defaults.
  test::TModalDriver driver;
  driver.Then([](QWidget* modal) {
    TFormPreferences* form = PrefsForm(modal);
    auto* xmp = Control<TSwitch>(form, "library.writeXmp");
    EXPECT_TRUE(xmp->IsChecked());
    test::Click(xmp, {22, 11});
    EXPECT_FALSE(xmp->IsChecked());
    ShowSection(form, "image");
    Control<QComboBox>(form, "image.background")->setCurrentIndex(2);
    ShowSection(form, "performance");
    EXPECT_EQ(Control<TOrvidSlider>(form, "performance.thumbWorkers")->Value(), 6);
    // Two unsaved edits join the stored 6 workers on this page, so the restore has to undo both
    // kinds.
    Control<TOrvidSlider>(form, "performance.thumbDisk")->SetValue(0);
    Control<TOrvidSlider>(form, "performance.photoCache")->SetValue(1200);
    // A moved slider reaches the dialog's working copy at once, while the caller's preferences
    // wait for OK.
    EXPECT_EQ(form->Work().Int("performance.photoCache"), 1200);
    // Only the page on show is restored: workers go from 6 to 3 and the photo cache from 1200 to
    // 600, while the edits on the library and image pages stay.
    test::ClickButton(form, "ButtonRestore");
    EXPECT_EQ(Control<TOrvidSlider>(form, "performance.thumbWorkers")->Value(), 3);
    EXPECT_EQ(Control<TOrvidSlider>(form, "performance.photoCache")->Value(), 600);
    // Coming back to a page shows its edits still there.
    ShowSection(form, "library");
    EXPECT_FALSE(Control<TSwitch>(form, "library.writeXmp")->IsChecked());
    test::ClickButton(form, "ButtonOk");
  });
  ASSERT_TRUE(TFormPreferences::Edit(prefs, {}));
  EXPECT_FALSE(prefs.Bool("library.writeXmp"));
  EXPECT_EQ(prefs.Int("image.background"), 2);
  EXPECT_TRUE(prefs.Bool("updates.checkAtStart"));
  // Defaults are stored as no entry at all.
  const std::map<std::string, std::int32_t> expected{{"image.background", 2}, {"library.writeXmp", 0},
                                                     {"updates.checkAtStart", 1}};
  // Comparing the whole map also shows what is absent: the stored 6 workers were restored to the
  // default 3, so that entry is gone. Switches are kept as 0 or 1, and writeXmp has an entry
  // because its default is on.
  EXPECT_EQ(prefs.Values(), expected);

  // Cancel after edits and a restore keeps everything as it was.
  driver.Then([](QWidget* modal) {
    TFormPreferences* form = PrefsForm(modal);
    ShowSection(form, "updates");
    test::Click(Control<TSwitch>(form, "updates.checkAtStart"), {22, 11});
    ShowSection(form, "image");
    test::ClickButton(form, "ButtonRestore");
    // The working copy is back at 0 while the caller's preferences still hold 2; Cancel then
    // discards the copy.
    EXPECT_EQ(form->Work().Int("image.background"), 0);
    test::ClickButton(form, "ButtonCancel");
  });
  EXPECT_FALSE(TFormPreferences::Edit(prefs, {}));
  EXPECT_EQ(prefs.Values(), expected);

  // OK without a change returns true and leaves the values.
  driver.Then([](QWidget* modal) { test::ClickButton(modal, "ButtonOk"); });
  EXPECT_TRUE(TFormPreferences::Edit(prefs, {}));
  EXPECT_EQ(prefs.Values(), expected);
  // The driver counts over its whole life, so the three dialogs add up here.
  EXPECT_EQ(driver.Answered(), 3);
}

// Checks that OK reaches the running window as well as the file, and that a file which cannot be
// saved does not stop the new values from being applied.
TEST(PreferencesWindow, OkAppliesAndSavesTheSettings) {
  TPrefsHome home;
  TFormMain form;
  // Colours are 0xAARRGGBB with full alpha. Choice 0 of the background is this dark grey, choice 1
  // is 0xFF6E6E6E and choice 2 is black.
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").BackColor(), 0xFF1C1C1Cu);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Workers(), 3);
  // The preference counts megabytes and the budget bytes: 600 shifted left by 20 is 629,145,600.
  EXPECT_EQ(form.PhotoCache()->Budget(), 600ll << 20);
  EXPECT_TRUE(test::Part<TFilmstrip>(form, "Filmstrip").DiskCache());
  test::TModalDriver driver;
  // Inside the step, form is the dialog and hides the main window of the same name.
  driver.Then([](QWidget* modal) {
    TFormPreferences* form = PrefsForm(modal);
    ShowSection(form, "image");
    Control<QComboBox>(form, "image.background")->setCurrentIndex(2);
    ShowSection(form, "performance");
    Control<TOrvidSlider>(form, "performance.thumbWorkers")->SetValue(5);
    Control<TOrvidSlider>(form, "performance.thumbMemory")->SetValue(512);
    Control<TOrvidSlider>(form, "performance.photoCache")->SetValue(1000);
    test::ClickButton(form, "ButtonOk");
  });
  // Returns only after the queued step has closed the dialog, so the checks below see the settings
  // already applied.
  form.MenuItem("MenuPreferences")->trigger();
  ASSERT_EQ(driver.Answered(), 1);
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").BackColor(), 0xFF000000u);
  EXPECT_EQ(test::Part<QWidget>(form, "RectCanvas").palette().color(QPalette::Window).rgba(), 0xFF000000u);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Workers(), 5);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").MemoryBudget(), 512ll << 20);
  EXPECT_EQ(form.PhotoCache()->Budget(), 1000ll << 20);
  // The file is read back as text, so these checks depend on the way it is laid out: the quoted
  // key, a colon, one space and the number.
  const std::string saved = test::ReadFile(home.Home().dir.File("orvid/settings.json"));
  EXPECT_NE(saved.find("\"image.background\": 2"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"performance.thumbWorkers\": 5"), std::string::npos) << saved;

  // The user picks a background and presses OK.
  const auto chooseBackground = [&](int index) {
    // The step has to be queued before the menu call, which does not return while the dialog is
    // open.
    driver.Then([index](QWidget* modal) {
      TFormPreferences* form = PrefsForm(modal);
      ShowSection(form, "image");
      Control<QComboBox>(form, "image.background")->setCurrentIndex(index);
      test::ClickButton(form, "ButtonOk");
    });
    form.MenuPreferencesClick();
  };

  // A settings file that cannot be written: applied anyway, the failure is the status.
  std::filesystem::remove(home.Home().dir.File("orvid/settings.json"));
  // Creating a child makes "settings.json" itself a folder, so no file can be written under that
  // name.
  std::filesystem::create_directories(home.Home().dir.File("orvid/settings.json/x"));
  chooseBackground(1);
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").BackColor(), 0xFF6E6E6Eu);
  // The file and the cause in the user's words, in the language shown, also after a switch.
  EXPECT_EQ(form.StatusLineText().toStdString(),
            "Preferences could not be saved: “settings.json”: A folder stands where a file is expected.");
  // The message is already on show and no second save takes place, yet it is rebuilt in the new
  // language, down to the cause and the quotation marks.
  Localizer().SetLanguage(TAppLanguage::alGerman);
  EXPECT_EQ(form.StatusLineText().toStdString(),
            "Die Einstellungen konnten nicht gespeichert werden: „settings.json“: Wo eine Datei erwartet wird, steht ein "
            "Ordner.");

  // A settings file the user made read-only is kept as it is.
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  const std::string settings = home.Home().dir.File("orvid/settings.json");
  // The folder is not empty, so a plain remove would refuse it.
  std::filesystem::remove_all(settings);
  test::WriteFile(settings, "{\"language\": \"en\"}");
  // Only the file loses its write permission and its folder stays writable. On POSIX systems a new
  // file could still be renamed over it, so keeping it depends on the program respecting the
  // file's own mode.
  ASSERT_EQ(::chmod(settings.c_str(), 0444), 0);
  chooseBackground(2);
  EXPECT_EQ(form.StatusLineText().toStdString(),
            "Preferences could not be saved: “settings.json”: Access is denied: you do not have permission for this file "
            "or folder.");
  // The short content written above has no background entry, so a rewrite of any kind would show
  // as a difference.
  EXPECT_EQ(test::ReadFile(settings), "{\"language\": \"en\"}");
}

// Sets the disk limit to 0 while files lie in the cache, and holds the resulting prune on its
// thread to see what a second request does.
TEST(PreferencesWindow, DiskCacheOffEmptiesItAndPrunesRunOneAtATime) {
  TPrefsHome home;
  TFormMain form;
  ASSERT_NE(form.Cleanup().Pruner(), nullptr);
  // The window starts a prune of its own when it is made. It has to end first, or it could take
  // the files written next and block the prune this test starts.
  form.Cleanup().Pruner()->Wait();
  for (int i = 0; i < 5; ++i) test::WriteFile(JoinPath(ThumbnailFolder(), "ab/f" + std::to_string(i) + ".ovth"), "x");
  // Outside the cache, reached through a link inside it: never touched.
  const std::string outside = home.Home().dir.File("keep/photo.jpg");
  test::WriteFile(outside, "keep");
  // The prune has to delete the link as an entry and not walk through it, or the photo in the
  // other folder would go too.
  std::filesystem::create_directory_symlink(ExtractFileDir(outside), JoinPath(ThumbnailFolder(), "link"));

  // A prune held on its thread: a second request meanwhile is dropped.
  std::promise<void> release;
  // The hook is a copyable function, so it needs a shared_future: a plain future can only be
  // moved.
  std::shared_future<void> released = release.get_future().share();
  // Must be in place before ApplySettings starts the prune, which then waits on its thread until
  // the promise is fulfilled.
  TThumbnailPruner::SetTestHook([released] { released.wait(); });
  AppSettings().Prefs().SetInt("performance.thumbDisk", 0);
  form.ApplySettings();
  TThumbnailPruner::SetTestHook(nullptr);
  EXPECT_FALSE(test::Part<TFilmstrip>(form, "Filmstrip").DiskCache());
  // False means that no prune was started because one is still running; the request is not kept
  // for later.
  EXPECT_FALSE(form.PruneThumbnails());
  // Has to come before Wait, which would otherwise block forever on the held thread.
  release.set_value();
  EXPECT_EQ(form.Cleanup().Pruner()->Wait(), 6);  // five thumbnails and the link itself
  EXPECT_FALSE(test::Exists(JoinPath(ThumbnailFolder(), "ab/f0.ovth")));
  EXPECT_EQ(test::ReadFile(outside), "keep");
  // Once it ended the next one may start.
  EXPECT_TRUE(form.PruneThumbnails());
  // Lets the second prune finish before the window and the folder it works in go away.
  form.Cleanup().Pruner()->Wait();
}

// Walks the monitor's colour profile through its states and checks the status line for each, along
// with the transform that the viewer and the filmstrip draw with.
TEST(PreferencesWindow, DisplayStatusesFollowTheProfileAndTheSwitch) {
  TPrefsHome home;
  const std::string profile = home.Home().dir.File("monitor.icc");
  const std::vector<std::uint8_t> bytes = test::TIccBuilder::SrgbLike("Gamma 2.2 monitor", 2.2).Build();
  test::WriteFile(profile, std::string(bytes.begin(), bytes.end()));
  // Set before the window is made, because the constructor already looks for the profile.
  test::TScopedEnv env("ORVID_TEST_DISPLAY_PROFILE", profile.c_str());
  TFormMain form;
  // At start the monitor is not mentioned, even with its profile in use.
  EXPECT_EQ(form.StatusLineText(), "Module: Library");
  EXPECT_EQ(form.Screen().Display()->Name(), "Gamma 2.2 monitor");
  // Viewer, filmstrip and screen must hold the same transform object, so that photo and thumbnails
  // have the same colours.
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Display(), form.Screen().Display());
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Display(), form.Screen().Display());
  EXPECT_TRUE(test::Part<QTimer>(form, "DisplayTimer").isActive());
  EXPECT_EQ(test::Part<QTimer>(form, "DisplayTimer").interval(), 2000);
  // Searching backwards from position 0 tests for a prefix: "on", then the path. The remainder of
  // the key is left open here.
  EXPECT_EQ(form.Screen().DisplayKey().rfind("on|" + profile + "|", 0), 0u) << form.Screen().DisplayKey();

  // A profile that is noise, and one of named colours: each told for what it is.
  const std::string noise = home.Home().dir.File("noise.icc");
  std::string noiseBytes(600, '\0');
  // A fixed formula, so the bytes are the same on every run: for i = 1 the product shifted right
  // by 13 is 324027, whose low byte is 187.
  for (std::size_t i = 0; i < noiseBytes.size(); ++i) noiseBytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  test::WriteFile(noise, noiseBytes);
  const std::string named = home.Home().dir.File("named.icc");
  // This one can be read as a profile, but its class is named colours and not a display, which
  // must lead to a different message than the noise does.
  test::WriteFile(named, test::TIccBuilder().Class("nmcl").Desc("Spot colours").Tag("ncl2", std::vector<std::uint8_t>(84, 0)).BuildString());
  struct TStep {
    bool managed;
    const char* profile;  // nullptr: the one written above
    const char* status;
  };
  // Every step differs from the state before it, because a check that finds the same key writes no
  // status. The last one returns to the good profile, which the checks after the loop build on.
  const TStep steps[] = {
      {false, nullptr, "Colour management of the monitor is off: shown as sRGB"},
      {true, "/nonexistent/monitor.icc", "The monitor is shown as sRGB (no profile, or an sRGB one)"},
      {true, noise.c_str(), "The monitor’s profile cannot be read: shown as sRGB"},
      {true, named.c_str(), "The monitor’s profile is not an RGB display profile: shown as sRGB"},
      {true, nullptr, "Monitor profile in use: Gamma 2.2 monitor"},
  };
  for (const TStep& s : steps) {
    // Covers the outer variable for one pass only; afterwards the good profile is named again.
    test::TScopedEnv step("ORVID_TEST_DISPLAY_PROFILE", s.profile != nullptr ? s.profile : profile.c_str());
    AppSettings().Prefs().SetBool("image.colorManaged", s.managed);
    form.ApplySettings();
    EXPECT_EQ(form.StatusLineText(), s.status);
    EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Display(), form.Screen().Display());
  }
  // An unchanged key does nothing, forced or not.
  form.SetStatusKey("module.library");
  // Kept for comparison: an unchanged profile must leave the very same object in use, not an equal
  // new one.
  const IDisplayTransform before = form.Screen().Display();
  form.DisplayTimerFired();
  form.CheckDisplay(true);
  EXPECT_EQ(form.StatusLineText(), "Library");
  EXPECT_EQ(form.Screen().Display(), before);
  // A replaced profile file is found by the timer.
  const std::vector<std::uint8_t> other = test::TIccBuilder::SrgbLike("Other monitor", 1.8).Build();
  test::WriteFile(profile, std::string(other.begin(), other.end()));
  // The path stays the same, so only the file itself can give the change away. Setting its time
  // outright makes it differ from the first write, however quickly the two follow each other.
  test::SetFileTime(profile, test::k2024Seconds);
  // Calls the timer's handler directly instead of waiting out its 2000 ms.
  form.DisplayTimerFired();
  EXPECT_EQ(form.StatusLineText(), "Monitor profile in use: Other monitor");
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Display()->Name(), "Other monitor");
}

// The platform tells the monitor's profile only for a native window, as X11 does: the profile is
// that of the first picture, and finding it is no change to tell about.
TEST(PreferencesWindow, MonitorProfileFromTheFirstFrameWithoutAMessage) {
  TPrefsHome home;
  const std::string profile = home.Home().dir.File("monitor.icc");
  const std::vector<std::uint8_t> bytes = test::TIccBuilder::SrgbLike("Gamma 2.2 monitor", 2.2).Build();
  test::WriteFile(profile, std::string(bytes.begin(), bytes.end()));
  // Clears the variable for this test, so that the window has to ask the finder for its monitor's
  // profile.
  test::TScopedEnv noOverride("ORVID_TEST_DISPLAY_PROFILE", nullptr);
  // Answers requests with this file and records in Asked the window handle of each one.
  test::TMonitorFinder finder(profile);
  // A catalogue file that cannot be read: the start-up status tells of it.
  test::WriteFile(home.Home().dir.File("orvid/catalogs/Broken.json"), "not json");
  TFormMain form;
  const QString startStatus = form.StatusLineText();
  // A message worth keeping: if finding the profile counted as a change, its own status would
  // overwrite this one.
  EXPECT_EQ(startStatus, "1 catalogue file could not be read and was ignored");
  ASSERT_TRUE(test::ShowActive(&form));
  // Shown, before any tick of the 2 s timer: the monitor's own profile, and the status unchanged.
  ASSERT_NE(form.Screen().Display(), nullptr);
  EXPECT_EQ(form.Screen().Display()->Name(), "Gamma 2.2 monitor");
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Display(), form.Screen().Display());
  EXPECT_EQ(test::Part<TImageViewer>(form, "CompareViewer").Display(), form.Screen().Display());
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Display(), form.Screen().Display());
  ASSERT_FALSE(finder.Asked.empty());
  // Only the last request is compared: what counts is that the profile in use was asked for with
  // the window's real native handle.
  EXPECT_EQ(finder.Asked.back(), static_cast<TWindowHandle>(form.winId()));
  EXPECT_EQ(form.StatusLineText().toStdString(), startStatus.toStdString());
  // The timer finds no change; a new profile later is one, and is told.
  form.DisplayTimerFired();
  EXPECT_EQ(form.StatusLineText().toStdString(), startStatus.toStdString());
  const std::vector<std::uint8_t> other = test::TIccBuilder::SrgbLike("Other monitor", 1.8).Build();
  test::WriteFile(profile, std::string(other.begin(), other.end()));
  test::SetFileTime(profile, test::k2024Seconds);
  form.DisplayTimerFired();
  EXPECT_EQ(form.StatusLineText(), "Monitor profile in use: Other monitor");
}

// Takes one window through on, another adapter, off and a failed build. The test needs a usable
// OpenGL device; where that is a software rasteriser, ORVID_GPU_SOFTWARE must already be set in
// the environment.
TEST(PreferencesWindow, GpuSwitchedOnAndOff) {
  TPrefsHome home;
  TFormMain form;
  // No renderer exists until the preference first asks for one.
  EXPECT_EQ(form.Screen().Gpu(), nullptr);
  EXPECT_EQ(form.GpuPreferenceInfo(), "Graphics card: not in use.");
  AppSettings().Prefs().SetBool("performance.useGpu", true);
  form.ApplyGpuPreference();
  ASSERT_NE(form.Screen().Gpu(), nullptr) << form.StatusLineText().toStdString();
  ASSERT_TRUE(form.Screen().Gpu()->Ready()) << form.Screen().Gpu()->LastError();
  EXPECT_EQ(form.StatusLineText().toStdString(), "Graphics card in use: " + form.Screen().Gpu()->AdapterName());
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Gpu().get(), form.Screen().Gpu());
  EXPECT_EQ(test::Part<TImageViewer>(form, "CompareViewer").Gpu().get(), form.Screen().Gpu());
  EXPECT_EQ(form.GpuPreferenceInfo(), "Graphics card in use: " + form.Screen().Gpu()->AdapterName() + ".");
  // Records why a frame was drawn by the processor. The preferences line then gains a second
  // sentence with that reason.
  form.Screen().Gpu()->NoteCpuFrame(TGpuReason::grMixer);
  EXPECT_EQ(form.GpuPreferenceInfo(), "Graphics card in use: " + form.Screen().Gpu()->AdapterName() +
                                          ". Last picture drawn by the processor because of: colour mixer.");

  // Another adapter choice rebuilds the device without telling again.
  form.SetStatusKey("module.library");
  AppSettings().Prefs().SetInt("performance.gpuPreference", 1);
  form.ApplyGpuPreference();
  EXPECT_EQ(form.Screen().Gpu()->Preference(), 1);
  EXPECT_TRUE(form.Screen().Gpu()->Ready());
  EXPECT_EQ(form.StatusLineText(), "Library");

  // Off: the renderer stays, idle; the viewer draws on the processor.
  TGpuRenderer* kept = form.Screen().Gpu();
  AppSettings().Prefs().SetBool("performance.useGpu", false);
  form.ApplyGpuPreference();
  // Same pointer as before: switching off only takes the renderer away from the two viewers, whose
  // empty pointers make them draw on the processor.
  EXPECT_EQ(form.Screen().Gpu(), kept);
  EXPECT_FALSE(form.Screen().GpuWanted());
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Gpu(), nullptr);
  EXPECT_EQ(test::Part<TImageViewer>(form, "CompareViewer").Gpu(), nullptr);
  EXPECT_EQ(form.GpuPreferenceInfo(), "Graphics card: not in use.");

  // A card that cannot be built: the status and the next preferences line tell why.
  AppSettings().Prefs().SetBool("performance.useGpu", true);
  // Makes the next build fail. Switching on has to build again for this to be noticed, although
  // the kept renderer was working before.
  form.Screen().Gpu()->SetBuildHook([] { return false; });
  form.ApplyGpuPreference();
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Gpu(), nullptr);
  EXPECT_EQ(test::Part<TImageViewer>(form, "CompareViewer").Gpu(), nullptr);
  // The renderer's own error text appears in both lines below, so it must not be empty.
  const std::string error = form.Screen().Gpu()->LastError();
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(form.StatusLineText().toStdString(), "Graphics card not usable (" + error + "): using the processor");
  EXPECT_EQ(form.GpuPreferenceInfo(), "Graphics card not usable (" + error + "). The processor draws the photo.");

  // Notices arrive through the main queue.
  form.ShowGpuNotice(TGpuNotice::gnLost);
  EXPECT_EQ(form.StatusLineText(), "The graphics card is not responding: the processor draws the photo until it is back");
  // Unlike ShowGpuNotice, which changes the status at once, this goes through the queue set by
  // TPrefsHome and shows only after events have been pumped.
  form.GpuNotice(*form.Screen().Gpu(), TGpuNotice::gnFailed);
  EXPECT_TRUE(test::Pump([&] { return form.StatusLineText().startsWith("The graphics card cannot be used"); }));
}

// Mesa's software rasteriser draws slower than the processor: switched on, the graphics card is
// still left alone there, and the status and the preferences line say why in the language of the
// moment, until the environment asks for it. A real card is used at once.
TEST(PreferencesWindow, ASoftwareRasteriserIsLeftAloneUnlessAskedFor) {
  // The expectations depend on the device found here, so the test holds on machines with a real
  // card and on those with a software rasteriser.
  std::string renderer, version;
  ASSERT_TRUE(ReadGlDeviceInfo(renderer, version)) << "no OpenGL device";
  const bool software = IsSoftwareRenderer(renderer);
  TPrefsHome home;
  TFormMain form;
  {
    // Unset for this block even if whoever runs the tests has set it.
    test::TScopedEnv notAsked("ORVID_GPU_SOFTWARE", nullptr);
    AppSettings().Prefs().SetBool("performance.useGpu", true);
    form.ApplyGpuPreference();
    ASSERT_NE(form.Screen().Gpu(), nullptr);
    // A refused device still leaves a renderer object behind: on a software rasteriser Gpu() is
    // not null, Ready() is false and the viewer gets none.
    EXPECT_EQ(form.Screen().Gpu()->Ready(), !software) << renderer;
    EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Gpu() != nullptr, !software);
    if (software) {
      EXPECT_EQ(form.StatusLineText(),
                "Graphics card not usable (only a software renderer, slower than the processor): using the processor");
      EXPECT_EQ(form.GpuPreferenceInfo(), "Graphics card not usable (only a software renderer, slower than the "
                                          "processor). The processor draws the photo.");
      // Nothing is applied again here: the status is reworded by the change of language alone,
      // including the reason in brackets.
      form.LanguageClick(static_cast<int>(TAppLanguage::alItalian));
      EXPECT_EQ(form.StatusLineText(), "Scheda grafica non utilizzabile (solo un renderer software, più lento del "
                                       "processore): si usa il processore");
      form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
    }
    // Switched off, and on again once asked for.
    AppSettings().Prefs().SetBool("performance.useGpu", false);
    form.ApplyGpuPreference();
  }
  // The same window now accepts the device, so the variable has to be read when the preference is
  // applied and not once at start.
  test::TScopedEnv asked("ORVID_GPU_SOFTWARE", "1");
  AppSettings().Prefs().SetBool("performance.useGpu", true);
  form.ApplyGpuPreference();
  ASSERT_TRUE(form.Screen().Gpu()->Ready()) << form.Screen().Gpu()->LastError();
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Gpu().get(), form.Screen().Gpu());
  EXPECT_EQ(form.StatusLineText().toStdString(), "Graphics card in use: " + renderer);
}

// The first window receives a quick answer and reports it. The second is closed while its request
// is still open, which must neither hold up the closing nor log a failure.
TEST(UpdateAtStart, ClosingTheWindowDuringASlowAnswerDeliversNothing) {
  TPrefsHome home;
  test::THttpAnswer slow = test::HttpAnswer(200, "OK", R"({"version":"999.1"})");
  // A full minute, far above the 3 seconds allowed below, so waiting for the answer cannot pass as
  // a quick close.
  slow.DelayMs = 60000;
  test::TLocalHttpServer server({{"/slow", slow}, {"/newer", test::HttpAnswer(200, "OK", R"({"version":"999.1.0.0"})")}});
  {
    test::TScopedEnv env("ORVID_UPDATE_URL", server.Url("/newer").c_str());
    TFormMain form;
    form.StartUpdateCheck();
    ASSERT_TRUE(test::Pump([&] { return form.StatusLineText() != "Module: Library"; }, 15000));
    EXPECT_EQ(form.StatusLineText(), "Orvid 999.1 is out: menu ⋯ > Check for updates");
    // Made once: a language switch leaves it.
    form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
    EXPECT_EQ(form.StatusLineText(), "Orvid 999.1 is out: menu ⋯ > Check for updates");
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  test::TScopedEnv env("ORVID_UPDATE_URL", server.Url("/slow").c_str());
  // The first window's request is already in the list, so the wait below looks for one more than
  // this.
  const std::size_t before = server.Requests().size();
  auto start = std::chrono::steady_clock::now();
  {
    TFormMain form;
    form.StartUpdateCheck();
    // The window may close only once the server has the request, or the test would end before
    // there was anything to cancel.
    ASSERT_TRUE(test::Pump([&] { return server.Requests().size() > before; }));
    // Taken again just before the block ends, so only the window's destruction is measured.
    start = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Runs whatever a late answer may have left in the event queue for the window that is gone.
  test::PumpEvents();
  // Closing the log completes the file before it is read.
  LogClose();
  const std::string log = test::ReadFile(home.Home().dir.File("orvid/logs/orvid.log"));
  EXPECT_EQ(log.find("check failed"), std::string::npos) << log;
}

// Checks the dialog's texts, layout and buttons for a newer version, then for a server error on a
// window that is never shown.
TEST(UpdateDialog, OutcomesShownAndTheLinkCancelledOnClose) {
  TPrefsHome home;
  test::TLocalHttpServer server({
      {"/newer", test::HttpAnswer(200, "OK", R"({"version":"999.1.0.0","date":"2030-01-02"})")},
      {"/busy", test::HttpAnswer(503, "Service Unavailable", "")},
  });
  {
    test::TScopedEnv env("ORVID_UPDATE_URL", server.Url("/newer").c_str());
    test::TModalDriver driver;
    driver.Then([](QWidget* modal) {
      auto* form = qobject_cast<TFormUpdate*>(modal);
      ASSERT_NE(form, nullptr);
      EXPECT_EQ(form->windowTitle(), "Updates");
      ASSERT_TRUE(test::Pump([&] { return form->OpenButton()->isVisible(); }, 15000));
      // The first 42 characters end after the month, so the day and the rest of the sentence are
      // not compared.
      EXPECT_EQ(form->Text()->text().left(42), "A new version is out: Orvid 999.1 (2030-01");
      EXPECT_TRUE(form->OpenButton()->isDefault());
      // The server's answer holds only a version and a date, so this address comes from the
      // program.
      EXPECT_EQ(form->Url(), "https://orvid.app/download");
      EXPECT_EQ(form->width(), 480);
      // QRect::right() is one less than the true edge, hence the + 1: the button ends at 456,
      // which leaves a margin of 24 in the width of 480.
      EXPECT_EQ(form->CloseButton()->geometry().right() + 1, 456);
      EXPECT_EQ(form->OpenButton()->geometry().right() + 1 + 8, form->CloseButton()->x());
      // The height is the button's top plus its 28 pixels plus the same margin of 24 below.
      EXPECT_EQ(form->height(), form->CloseButton()->y() + 28 + 24);
      test::ClickButton(form, "close");
    });
    TFormUpdate::Execute();
    EXPECT_EQ(driver.Answered(), 1);
    // Enter opens the download page (in the browser) and closes the window.
    test::TBrowser browser;
    driver.Then([](QWidget* modal) {
      auto* form = qobject_cast<TFormUpdate*>(modal);
      ASSERT_NE(form, nullptr);
      // Enter must wait for the answer, because the button it is meant to press appears only then.
      ASSERT_TRUE(test::Pump([&] { return form->OpenButton()->isVisible(); }, 15000));
      test::PressKey(form, Qt::Key_Return);
    });
    TFormUpdate::Execute();
    EXPECT_EQ(driver.Answered(), 2);
    EXPECT_EQ(browser.opened, QStringList{"https://orvid.app/download"});
  }
  test::TScopedEnv env("ORVID_UPDATE_URL", server.Url("/busy").c_str());
  TFormUpdate form;
  EXPECT_EQ(form.Text()->text(), "Checking on the website which is the latest version…");
  // The height for a short text, which the long message below has to exceed.
  EXPECT_EQ(form.Text()->height(), 40);
  form.StartCheck();
  ASSERT_TRUE(test::Pump([&] { return form.Text()->text().startsWith("The website"); }, 15000));
  EXPECT_EQ(form.Text()->text(), "The website could not be read: the website answered with code 503");
  // The form was never shown, so isVisible() would be false for every child; isVisibleTo tells
  // whether the button would appear if the form did.
  EXPECT_FALSE(form.OpenButton()->isVisibleTo(&form));
  // A long message wraps and grows the window.
  const int shortHeight = form.height();
  TUpdateResult failed;
  // Thirty times 29 characters make 870, far too long for one line in this window.
  for (int i = 0; i < 30; ++i) failed.Error += "a reason that goes on and on ";
  form.ShowResult(failed);
  EXPECT_GT(form.Text()->height(), 40);
  EXPECT_GT(form.height(), shortHeight);
}

// ---- Screenshots ----

TEST(PreferencesShots, EachPage) {
  TPrefsHome home;
  TPreferences prefs;
  test::TModalDriver driver;
  driver.Then([](QWidget* modal) {
    TFormPreferences* form = PrefsForm(modal);
    // Stays null until the first page is taken, which has no earlier picture to be compared with.
    QImage last;
    for (const std::string& section : form->Sections()) {
      ShowSection(form, section);
      test::PumpEvents();
      const QImage shot = test::Shoot(form, QString::fromStdString("prefs-" + section));
      // Each section shows a page of its own, and the list marks it.
      if (!last.isNull()) {
        // The page's rectangle in the dialog's coordinates. Limiting the comparison to it matters
        // because the list's highlight moves with each section and would count as a change even if
        // the page stayed the same.
        const QRectF page(form->Pages()[static_cast<std::size_t>(form->ListSections()->currentRow())]->mapTo(form, QPoint(0, 0)),
                          QSizeF(form->Pages()[static_cast<std::size_t>(form->ListSections()->currentRow())]->size()));
        EXPECT_FALSE(test::ChangedBox(last, shot, page).isEmpty()) << section;
      }
      last = shot;
    }
    // The end of the long page, with the caller's line under the GPU row.
    ShowSection(form, "performance");
    TVertScrollBox* page = form->Pages()[2];
    test::PumpEvents();
    const QImage top = test::Grab(form);
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    test::PumpEvents();
    const QImage end = test::Shoot(form, "prefs-performance-end");
    // The page must really be longer than its frame, or the scrolling above would have done
    // nothing.
    EXPECT_GT(page->verticalScrollBar()->maximum(), 0);
    // Scrolling may change pixels only inside the page; the list and the buttons have to stay
    // still.
    EXPECT_TRUE(test::Inside(test::ChangedBox(top, end), QRectF(page->mapTo(form, QPoint(0, 0)), QSizeF(page->size()))));
    test::ClickButton(form, "ButtonCancel");
  });
  TFormPreferences::Edit(prefs, {{"performance.useGpu", "Graphics card in use: llvmpipe (LLVM 15.0.6, 256 bits)."}});
}

// Takes pictures of the update dialog while it checks, with a newer version and after a failed
// connection.
TEST(UpdateDialogLook, NewerAndFailed) {
  TPrefsHome home;
  test::TLocalHttpServer server({
      {"/newer", test::HttpAnswer(200, "OK", R"({"version":"2.1.0.0","date":"2026-11-30"})")},
  });
  struct TShot {
    std::string url;
    const char* name;
  };
  // The second address names a local port where nothing listens, so the failure comes from the
  // connection and needs no outside network.
  const TShot shots[] = {{server.Url("/newer"), "update-newer"},
                         {"http://127.0.0.1:" + std::to_string(test::ClosedLocalPort()) + "/x", "update-failed"}};
  {
    // Before the answer: the checking text and Close only.
    TFormUpdate checking;
    ASSERT_TRUE(test::ShowActive(&checking));
    test::Shoot(&checking, "update-checking");
  }
  for (const TShot& s : shots) {
    test::TScopedEnv env("ORVID_UPDATE_URL", s.url.c_str());
    test::TModalDriver driver;
    driver.Then([name = s.name](QWidget* modal) {
      auto* form = qobject_cast<TFormUpdate*>(modal);
      ASSERT_NE(form, nullptr);
      // Waits for the checking text to go, whatever replaces it, so one step serves both outcomes.
      ASSERT_TRUE(test::Pump([&] { return !form->Text()->text().startsWith("Checking"); }, 15000));
      test::PumpEvents();
      test::Shoot(form, QString::fromLatin1(name));
      test::ClickButton(form, "close");
    });
    TFormUpdate::Execute();
  }
}

}  // namespace
}  // namespace orvid
