/*
 * Checks how the program starts: which switches queue which actions and when, which window is
 * built, and the texts written on the way. Time comes from a queue whose clock the test moves by
 * hand, so delays of many seconds are checked to the millisecond without waiting. A fake window
 * records what the actions call; the gallery and main window are then built for real under a test
 * application. Queue, settings, program arguments and start-up marks are shared by the whole
 * process, so tests that set them put them back.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "app/UFormMain.h"
#include "app/UFormStyleGallery.h"
#include "app/UOsVersion.h"
#include "app/UProgramMain.h"
#include "app/USplash.h"
#include "app/TestApp.h"
#include "controls/foundation/UAppStyle.h"
#include "core/UErrors.h"
#include "core/ULog.h"
#include "core/USettings.h"
#include "fixtures/TempDir.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

using A = TStartupAction;

using test::TTestApp;

// Records what the start-up actions call, with the queue's clock at the time.
class TFakeWindow : public IStartupWindow {
 public:
  // Keeps a reference to the queue for its clock, so the queue has to be declared before the
  // window and outlive it.
  explicit TFakeWindow(TManualMainQueue& q) : q_(q) {}
  std::vector<std::string> calls;
  // Puts the clock in front of the name, as in "1500 about", so comparing one list checks order,
  // time and number of calls together.
  void Note(const std::string& s) { calls.push_back(std::to_string(q_.NowMs()) + " " + s); }
  void MenuExportClick() override { Note("export"); }
  void MenuRenameClick() override { Note("rename"); }
  void MenuSyncEditsClick() override { Note("syncedits"); }
  void TestPresetPreview(std::int32_t n) override { Note("preset " + std::to_string(n)); }
  void TestOpenFocus(const std::string& p) override { Note("focus " + p); }
  // Records the number of files and the first name only; the empty case is kept apart because f[0]
  // needs an element.
  void ImportPresetFiles(const std::vector<std::string>& f) override {
    Note("import " + std::to_string(f.size()) + " " + (f.empty() ? "" : f[0]));
  }
  void TestOpenGeometry() override { Note("geometry"); }
  void MenuPreferencesClick() override { Note("prefs"); }
  void MenuGuideClick() override { Note("guide"); }
  void ShowWelcome() override { Note("welcome"); }
  void MenuUpdatesClick() override { Note("updates"); }
  void MenuReportClick() override { Note("report"); }
  void MenuAboutClick() override { Note("about"); }
  bool StartupActionsWait() const override { return wait; }
  // Set by a test to hold the switches back, cleared to let them run.
  bool wait = false;

 private:
  TManualMainQueue& q_;
};

// A bare switch is one "-" or "/" followed by the whole word in any letter case. "-update" and
// "-reports" show that neither a shortened nor a lengthened word counts.
TEST(Startup, BareSwitches) {
  const std::vector<std::string> args = {"/ABOUT", "-Prefs", "--guide", "welcome", "-update", "-reports", "-"};
  EXPECT_TRUE(HasBareSwitch(args, "about"));
  EXPECT_TRUE(HasBareSwitch(args, "prefs"));
  EXPECT_FALSE(HasBareSwitch(args, "guide"));    // doubled "-"
  EXPECT_FALSE(HasBareSwitch(args, "welcome"));  // neither "-" nor "/"
  EXPECT_FALSE(HasBareSwitch(args, "updates"));
  EXPECT_FALSE(HasBareSwitch(args, "report"));
}

TEST(Startup, PresetNumber) {
  // The text is cut to ten characters before it is read, so "12345678901" gives 1234567890, which
  // fits 32 bits, while "9999999999" has ten digits already, does not fit and gives 0. Whatever is
  // not a plain decimal number as a whole gives 0 too; a leading minus is taken, a plus or a space
  // is not.
  const std::pair<const char*, int> cases[] = {
      {"7", 7},           {"", 0},           {"x", 0},        {"12345678901", 1234567890},  // first ten only
      {"-3", -3},         {" 5", 0},         {"5 ", 0},       {"0x10", 0},
      {"$10", 0},         {"9999999999", 0},  // past 32 bits
      {"2147483647", 2147483647}, {"+4", 0}, {"1.5", 0}};
  for (const auto& [text, n] : cases) EXPECT_EQ(ParsePresetNumber(text), n) << text;
}

TEST(Startup, QueuedActionsTable) {
  struct TCase {
    std::vector<std::string> args;
    // In the order of queueing, which follows neither the due times nor the command line: in the
    // last case export at 6000 stands before prefs at 1500.
    std::vector<TStartupEntry> queued;
    std::vector<std::string> calls;  // "<ms> <what>" as run, after 30 s
  };
  // A bare switch given several times queues one action, but a value switch queues one for each
  // argument, and all of them use the last value: the two "-focus=" entries both open develop/b.
  // "-FOCUS=x" adds nothing, since value switches must match in letter case. One "-presetpreview="
  // queues two runs, at 14000 and 22000, even when its number is empty.
  const TCase cases[] = {
      {{}, {{0, A::saCloseSplash}}, {"0 close"}},
      {{"/ABOUT", "--about", "about"}, {{0, A::saCloseSplash}, {1500, A::saAbout}}, {"0 close", "1500 about"}},
      {{"-guide", "-prefs"},
       {{0, A::saCloseSplash}, {1500, A::saPrefs}, {1500, A::saGuide}},
       {"0 close", "1500 prefs", "1500 guide"}},  // due together: queue order
      {{"-presetpreview="},
       {{0, A::saCloseSplash}, {14000, A::saPresetPreview}, {22000, A::saPresetPreview}},
       {"0 close", "14000 preset 0", "22000 preset 0"}},
      {{"-presetpreview=12345678901"},
       {{0, A::saCloseSplash}, {14000, A::saPresetPreview}, {22000, A::saPresetPreview}},
       {"0 close", "14000 preset 1234567890", "22000 preset 1234567890"}},
      {{"-focus=develop/a", "-FOCUS=x", "-focus=develop/b"},
       {{0, A::saCloseSplash}, {4000, A::saFocus}, {4000, A::saFocus}},
       {"0 close", "4000 focus develop/b", "4000 focus develop/b"}},
      {{"-importpresets=/tmp/p.xmp", "-lang=fr", "-startuplog=/tmp/s.txt", "x"},
       {{0, A::saCloseSplash}, {6000, A::saImportPresets}},
       {"0 close", "6000 import 1 /tmp/p.xmp"}},
      {{"-about", "-report", "-updates", "-welcome", "-guide", "-prefs", "-geometry", "-focus=f", "-importpresets=i",
        "-presetpreview=3", "-syncedits", "-rename", "-export"},
       {{0, A::saCloseSplash}, {6000, A::saExport}, {6000, A::saRename}, {6000, A::saSyncEdits},
        {14000, A::saPresetPreview}, {22000, A::saPresetPreview}, {4000, A::saFocus}, {6000, A::saImportPresets},
        {4000, A::saGeometry}, {1500, A::saPrefs}, {1500, A::saGuide}, {1500, A::saWelcome}, {1500, A::saUpdates},
        {1500, A::saReport}, {1500, A::saAbout}},
       {"0 close", "1500 prefs", "1500 guide", "1500 welcome", "1500 updates", "1500 report", "1500 about",
        "4000 focus f", "4000 geometry", "6000 export", "6000 rename", "6000 syncedits", "6000 import 1 i",
        "14000 preset 3", "22000 preset 3"}},
  };
  for (const TCase& c : cases) {
    TManualMainQueue queue;
    TFakeWindow window(queue);
    auto actions = std::make_shared<TStartupActions>();
    EXPECT_EQ(actions->Queue(queue, c.args, [&] { window.Note("close"); }), c.queued) << c.args.size();
    actions->SetWindow(&window);
    // Well past 22000, the latest delay in the table, so an action that is missing was never going
    // to run.
    queue.Advance(30000);
    EXPECT_EQ(window.calls, c.calls);
  }
}

TEST(Startup, NothingRunsBeforeTheWindowExists) {
  TManualMainQueue queue;
  TFakeWindow window(queue);
  auto actions = std::make_shared<TStartupActions>();
  actions->Queue(queue, {"-prefs", "-guide", "-geometry"}, [&] { window.Note("close"); });
  queue.Advance(2000);  // the window is still being built
  EXPECT_TRUE(window.calls.empty());
  actions->SetWindow(&window);
  EXPECT_TRUE(window.calls.empty());  // not inside SetWindow: at the next turn of the queue
  // Runs what is overdue without moving the clock, which is why the close due at 0 and the
  // switches due at 1500 are all noted at 2000.
  queue.RunDue();
  EXPECT_EQ(window.calls, (std::vector<std::string>{"2000 close", "2000 prefs", "2000 guide"}));
  // Geometry was not yet due when the window came, so it keeps its own time: the clock passes 4000
  // on its way to 5000.
  queue.Advance(3000);
  EXPECT_EQ(window.calls.back(), "4000 geometry");

  // Actions that fall due after the holder is gone do nothing.
  TManualMainQueue q2;
  TFakeWindow w2(q2);
  {
    // The only owner, gone at the end of this block while "-about" is still queued for 1500. The
    // queue and the window live on outside it, so a call made by mistake would show up in
    // w2.calls.
    auto a2 = std::make_shared<TStartupActions>();
    a2->Queue(q2, {"-about"}, [] {});
    a2->SetWindow(&w2);
  }
  q2.Advance(5000);
  EXPECT_TRUE(w2.calls.empty());
}

// A switch that falls due while the window asks it to wait (a dialog open, the first-run welcome
// still to come) runs once the window lets it, in queue order and once; the splash closes regardless.
TEST(Startup, ActionsWaitWhileTheWindowAsks) {
  TManualMainQueue queue;
  TFakeWindow window(queue);
  window.wait = true;
  auto actions = std::make_shared<TStartupActions>();
  actions->Queue(queue, {"-about", "-report"}, [&] { window.Note("close"); });
  actions->SetWindow(&window);
  queue.Advance(5000);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"0 close"}));
  window.wait = false;
  queue.Advance(5000);
  // One retry interval after 5000, which takes it that an attempt fell on 5000 itself and still
  // found the window waiting. Changing the interval or the 1500 ms delay can upset this sum.
  const std::string at = std::to_string(5000 + TStartupActions::kWaitRetryMs);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"0 close", at + " report", at + " about"}));
  // No retry is left behind, so neither action can run a second time.
  EXPECT_EQ(queue.PendingCount(), 0u);
}

TEST(Startup, GalleryOrMainWindow) {
  TTestApp app;
  {
    TManualMainQueue queue;
    auto actions = std::make_shared<TStartupActions>();
    // The gallery switch wins in any letter case and wherever it stands: the other switches queue
    // nothing and no splash is shown.
    auto form = CreateMainForm({"-export", "-GALLERY", "-about"}, queue, *actions);
    EXPECT_NE(dynamic_cast<TFormStyleGallery*>(form.get()), nullptr);
    EXPECT_EQ(queue.PendingCount(), 0u);
    EXPECT_FALSE(SplashShown());
  }
  {
    test::TAppDataDir home;  // the window reads and saves the settings
    // Freed before the save so that settings held from an earlier test are not the ones stored,
    // and again after it so that the window starts from the file.
    FreeAppSettings();
    AppSettings().Save();  // not a first run: no welcome is queued
    FreeAppSettings();
    TManualMainQueue queue;
    SetMainQueue(&queue);
    auto actions = std::make_shared<TStartupActions>();
    auto form = CreateMainForm({"-about"}, queue, *actions);
    EXPECT_NE(dynamic_cast<TFormMain*>(form.get()), nullptr);
    EXPECT_TRUE(SplashShown());
    // "splash", "splash shown", then the window's three stages.
    EXPECT_EQ(StartupLines().size(), 5u);
    ShowSplash();  // once only
    EXPECT_EQ(StartupLines().size(), 5u);
    // The closing of the splash, due at once, and the about command, due at 1500.
    EXPECT_EQ(queue.PendingCount(), 2u);
    queue.RunDue();
    EXPECT_FALSE(SplashShown());
    // Has to be set up before the clock moves: the about dialog is modal, so Advance does not
    // return until something closes it.
    test::TModalDriver driver;
    driver.Then([](QWidget* about) {
      EXPECT_EQ(about->objectName(), "formAbout");
      test::ClickButton(about, "close");
    });
    queue.Advance(1500);  // the about command
    EXPECT_EQ(driver.Answered(), 1);
    EXPECT_EQ(queue.PendingCount(), 0u);
    // The window goes first, while the queue and the settings it uses are still there. The global
    // queue pointer is cleared before the local queue ends.
    form.reset();
    SetMainQueue(nullptr);
    FreeAppSettings();
    LogClose();
  }
}

TEST(Startup, StartLine) {
  // An empty version is not treated specially, hence the two spaces before the bracket.
  EXPECT_EQ(StartLineText("", 0, "Debian GNU/Linux 12 (bookworm)"), "Orvid  (build 0), Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(StartLineText("2.0.3", 17, "X"), "Orvid 2.0.3 (build 17), X");
}

TEST(Startup, OperatingSystemText) {
  struct TCase {
    const char* osRelease;
    const char* sys;
    const char* release;
    const char* machine;
    const char* text;
  };
  // PRETTY_NAME wins over NAME, and without it NAME and VERSION are joined. Quotes of either kind
  // are taken off, escaped quotes are kept as quotes and the control character is dropped. With no
  // release and no machine the bracket is left out; with no usable name the text falls back to
  // "Linux", even when the system name is empty.
  const TCase cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Linux", "6.1.0", "x86_64",
       "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0, x86_64)"},
      {"# comment\nNAME=Fedora\nVERSION='39 (Workstation)'\n", "Linux", "6.5", "aarch64",
       "Fedora 39 (Workstation) (Kernel 6.5, aarch64)"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" \x01name\"", "Linux", "", "", "A \"quoted\" name"},
      {"", "Linux", "6.1", "x86_64", "Linux (Kernel 6.1, x86_64)"},
      {"garbage without equals\n\n=\n", "", "", "", "Linux"},
  };
  for (const TCase& c : cases) EXPECT_EQ(OsVersionTextOf(c.osRelease, c.sys, c.release, c.machine), c.text);
  EXPECT_FALSE(OsVersionText().empty());
}

TEST(Startup, EmbeddedStyle) {
  TTestApp app;
  EXPECT_NO_THROW(ApplyEmbeddedStyle());
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  try {
    ApplyStyleResource("NoSuchStyle");
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const EOrvidError& e) {
    EXPECT_STREQ(e.what(), "Style resource \"NoSuchStyle\" not found in the executable");
  }
}

TEST(Startup, SplashAndStartupLog) {
  TTestApp app;
  test::TTempDir dir;
  // The first argument in any letter case wins.
  SetProgramArguments({"-STARTUPLOG=" + dir.File("first.txt"), "-startuplog=" + dir.File("second.txt")});
  StartupMark("first mark");
  // Adds the last mark, writes the file and empties the list of marks, here without a splash ever
  // having been shown.
  CloseSplash();
  const std::string log = test::ReadFile(dir.File("first.txt"));
  EXPECT_NE(log.find(" ms  first mark\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" ms  main window up\n"), std::string::npos);
  EXPECT_FALSE(test::Exists(dir.File("second.txt")));
  EXPECT_TRUE(StartupLines().empty());
  // The milliseconds are right-aligned to six characters, so 42 gets four spaces in front.
  EXPECT_EQ(StartupTimingLine(42, "x"), "    42 ms  x");
  // A file that cannot be written, or no name at all, is ignored.
  test::WriteFile(dir.File("plain"), "");
  // "plain" is a file, so nothing can be created beneath it, whatever rights the test runs with.
  for (const std::string& arg : {"-startuplog=" + dir.File("plain/x.txt"), std::string("-startuplog=")}) {
    SetProgramArguments({arg});
    StartupMark("m");
    EXPECT_NO_THROW(CloseSplash());
    EXPECT_TRUE(StartupLines().empty());
  }
  // The arguments are global; left set, they would reach the tests that run after this one.
  SetProgramArguments({});
}

}  // namespace
}  // namespace orvid
