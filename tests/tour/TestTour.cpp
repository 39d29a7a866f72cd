// The tour: the steps a new user takes, in order, on one home folder. The last steps start the
// built program itself on the virtual display (its first-run welcome answered with a key sent by
// xdotool); the steps between drive the same main window in this process through its own Qt
// objects (buttons, keys, sliders, menus), with the dialogs that ask for a name or a folder
// answered by a script. Every step checks what it left on disk or on screen and saves a screenshot
// as build/shots/tour-NN-<name>@1-xcb.png. The steps run in order as one test.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <sys/wait.h>
#include <tiffio.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "app/UEditAutosave.h"
#include "app/UFormMain.h"
#include "app/UFormAbout.h"
#include "app/UFormPreferences.h"
#include "app/UFormReport.h"
#include "app/ULibraryCatalog.h"
#include "app/UProgramMain.h"
#include "app/window/WindowMarks.h"
#include "app/USplash.h"
#include "controls/UChipBar.h"
#include "controls/UCurveEditor.h"
#include "controls/UMarkDots.h"
#include "controls/UOrvidSlider.h"
#include "controls/UStarRating.h"
#include "controls/USwitch.h"
#include "controls/foundation/UQtMainQueue.h"
#include "core/UAppInfo.h"
#include "core/UCatalogManager.h"
#include "core/UDopFile.h"
#include "core/UEditParams.h"
#include "core/UEditSession.h"
#include "core/UFolderIndex.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/USettings.h"
#include "core/UVirtualCopy.h"
#include "core/UXmpFile.h"
#include "decode/UMetadata.h"
#include "decode/UTiffWalker.h"
#include "export/JpegOracle.h"
#include "export/PngOracle.h"
#include "export/ui/UFormExport.h"
#include "export/ui/UFormExportRun.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/VirtualDisplay.h"
#include "fixtures/WindowPart.h"
#include "panels/UCurveBinding.h"
#include "presets/ui/UPresetGrid.h"
#include "presets/ui/UPresetPanel.h"
#include "panels/UFormRename.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UHistoryPanel.h"
#include "panels/ULibraryInfo.h"
#include "panels/USurveyGrid.h"
#include "panels/UTagBox.h"
#include "tour/Tour.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace tour {

namespace fs = std::filesystem;

// What the steps share: the home, the photos, and the window while it is open.
struct TTour {
  std::string Home;
  std::string Display;
  std::string Photos;  // the folder of photos
  std::unique_ptr<TQtMainQueue> Queue;
  std::shared_ptr<TStartupActions> Actions;
  std::unique_ptr<QMainWindow> Window;
  TFormMain* Form = nullptr;
  QRect Placed;  // where the user left the window
};

TTour& T() {
  static TTour tour;
  return tour;
}

void SetTourHome(const std::string& home, const std::string& display) {
  T().Home = home;
  T().Display = display;
  T().Photos = home + "/Pictures/Holiday";
}

void CloseWindow() {
  TTour& t = T();
  if (!t.Window) return;
  t.Window->close();
  t.Actions->SetWindow(nullptr);
  t.Window.reset();
  t.Form = nullptr;
  test::PumpEvents();
  SetMainQueue(nullptr);
  t.Queue.reset();
  FreeAppSettings();
  LogClose();
}

void EndTour() { CloseWindow(); }

namespace {

std::string Path(const std::string& name) { return T().Photos + "/" + name; }
std::string Harbour() { return Path("harbour.dng"); }
std::string Market() { return Path("market.dng"); }
std::string Tower() { return Path("tower.dng"); }
std::string Canon() { return Path("Canon.jpg"); }
std::string HeaderOnly() { return Path("CanonRaw.cr2"); }

std::string Status(const TFormMain& form) { return form.StatusLineText().toStdString(); }

std::vector<std::string> Names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& p : paths) names.push_back(fs::path(p).filename().string());
  return names;
}

std::string ShotName(const char* name) { return std::string("tour-") + name; }

// A screenshot of a window of this process, as the screen shows it.
void Shot(QWidget* widget, const char* name) {
  test::PumpEvents();
  const QImage image = test::Shoot(widget, QString::fromStdString(ShotName(name)));
  EXPECT_FALSE(image.isNull()) << name;
}

// A screenshot of the whole virtual screen (for the program's own process).
QImage ScreenShot(const char* name) {
  QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  fs::create_directories(ORVID_TOUR_SHOTS);
  image.save(QString::fromStdString(std::string(ORVID_TOUR_SHOTS) + "/" + ShotName(name) + "@1-xcb.png"));
  return image;
}

// How many of a sample of the picture's pixels differ from its first: a blank screen gives 0.
int Variety(const QImage& image) {
  if (image.isNull()) return 0;
  const QRgb first = image.pixel(0, 0);
  int n = 0;
  for (int y = 0; y < image.height(); y += 17)
    for (int x = 0; x < image.width(); x += 13)
      if (image.pixel(x, y) != first) ++n;
  return n;
}

// Waits (the sanitised build starts slowly) for a file to hold a match, while the program runs.
bool WaitForText(const std::string& file, const std::regex& pattern, test::TRunningProgram& program,
                 std::string& text, int seconds = 90) {
  for (int i = 0; i < seconds * 10; ++i) {
    text = test::Exists(file) ? test::ReadFile(file) : std::string();
    if (std::regex_search(text, pattern)) return true;
    if (!program.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The ids of the program's visible windows with this title, as the X server has them.
std::vector<std::string> ProgramWindows(pid_t pid, const std::string& title) {
  const test::TProgramRun found = test::RunProgram(
      {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^" + title + "$"});
  std::vector<std::string> ids;
  std::istringstream words(found.Output);
  for (std::string id; words >> id;) ids.push_back(id);
  return ids;
}

// The titles of the program's visible windows, for a failure's message.
std::string WindowNames(pid_t pid) {
  return test::RunProgram({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "",
                           "getwindowname", "%@"})
      .Output;
}

// The geometry of the program's largest visible window named "Orvid".
QRect ProgramWindowRect(pid_t pid) {
  QRect best;
  for (const std::string& id : ProgramWindows(pid, "Orvid")) {
    const test::TProgramRun geo = test::RunProgram({"xdotool", "getwindowgeometry", "--shell", id});
    std::smatch m;
    int v[4] = {0, 0, 0, 0};
    const char* keys[4] = {"X", "Y", "WIDTH", "HEIGHT"};
    for (int k = 0; k < 4; ++k)
      if (std::regex_search(geo.Output, m, std::regex(std::string("(^|\\n)") + keys[k] + "=(-?\\d+)")))
        v[k] = std::stoi(m[2]);
    const QRect r(v[0], v[1], v[2], v[3]);
    if (r.width() * r.height() > best.width() * best.height()) best = r;
  }
  return best;
}

// Presses and releases a key in one of the program's windows, both through the X server's test
// extension. (A key sent to the window alone goes by the test extension only while that window has
// the focus: when the press closes it, the release goes to a window that is gone, and the server
// keeps the key down and repeats it into whatever window opens next.)
void PressKeyIn(const std::string& windowId, const char* key) {
  test::RunProgram({"xdotool", "windowfocus", "--sync", windowId});
  test::RunProgram({"xdotool", "key", key});
}

// True when the X server holds no key down.
bool NoKeyDown() {
  struct TDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  const std::unique_ptr<xcb_connection_t, TDisconnect> x(xcb_connect(T().Display.c_str(), nullptr));
  if (!x || xcb_connection_has_error(x.get())) return false;
  const std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keys(
      xcb_query_keymap_reply(x.get(), xcb_query_keymap(x.get()), nullptr), &std::free);
  return keys && std::all_of(std::begin(keys->keys), std::end(keys->keys), [](std::uint8_t b) { return b == 0; });
}

// Waits while the program runs until the condition holds.
bool WaitWhileRunning(test::TRunningProgram& program, const std::function<bool()>& done, int seconds = 60) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (done()) return true;
    if (!program.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Starts the built program on the tour's display and home and waits until its window is up and
// painted on the screen.
struct TProgramOnScreen {
  std::string StartupLog;
  test::TRunningProgram Program;
  std::string Timing;
  bool Up = false;

  explicit TProgramOnScreen(const std::string& logName, std::vector<std::string> args = {})
      : StartupLog(T().Home + "/" + logName), Program(ORVID_EXE, T().Home, WithLog(std::move(args), StartupLog), T().Display) {
    Up = Program.Started() && WaitForText(StartupLog, std::regex(" ms  main window up\\n"), Program, Timing) &&
         WaitWhileRunning(Program, [this] { return ProgramWindowRect(Program.Pid()).width() > 0; });
  }

 private:
  static std::vector<std::string> WithLog(std::vector<std::string> args, const std::string& log) {
    args.push_back("-startuplog=" + log);
    return args;
  }
};

// The whole virtual screen once it shows more than a blank area.
QImage PaintedScreen(test::TRunningProgram& program, const char* name) {
  QImage screen;
  WaitWhileRunning(program, [&] {
    screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    return Variety(screen) > 500;
  }, 20);
  return ScreenShot(name);
}

std::string LogText() {
  const std::string name = T().Home + "/orvid/logs/orvid.log";
  return test::Exists(name) ? test::ReadFile(name) : std::string();
}

// Every thumbnail of the strip has come (or failed).
bool ThumbnailsDone(TFormMain& form) {
  return test::Pump(
      [&] {
        for (int i = 0; i < test::Part<TFilmstrip>(form, "Filmstrip").Count(); ++i)
          if (test::Part<TFilmstrip>(form, "Filmstrip").ThumbState(i) == tsNone) return false;
        return true;
      },
      30000);
}

bool PhotoSettled(TFormMain& form) {
  return test::Pump(
      [&] {
        const TPhotoState s = form.Shown().State();
        return s == phReady || s == phNoPreview || s == phFailed || s == phNone;
      },
      30000);
}

int StripIndexOf(TFormMain& form, const std::string& path) {
  for (int i = 0; i < test::Part<TFilmstrip>(form, "Filmstrip").Count(); ++i)
    if (test::Part<TFilmstrip>(form, "Filmstrip").PathAt(i) == path) return i;
  return -1;
}

// The user clicks an item of the strip.
void ClickStrip(TFormMain& form, const std::string& path) {
  const int i = StripIndexOf(form, path);
  ASSERT_GE(i, 0) << path;
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  strip.ScrollTo(std::max(0.0, strip.ItemRect(i).left() + strip.ScrollX() - 40));
  test::Click(&strip, strip.ThumbRect(i).center());
  ASSERT_EQ(form.PhotoPath(), path);
  ASSERT_TRUE(PhotoSettled(form));
}

// The first tiles of the presets browser show their previews (the ones on the screen).
bool PresetTilesDrawn(TFormMain& form, std::size_t first = 9) {
  return test::Pump(
      [&] {
        const auto& items = form.Presets()->Grid()->Items();
        for (std::size_t i = 0; i < std::min(first, items.size()); ++i)
          if (items[i]->Thumb.isNull()) return false;
        return !items.empty();
      },
      20000);
}

TOrvidSlider* Slider(TFormMain& form, std::string_view name) {
  for (std::size_t i = 0; i < kBaseParams.size(); ++i)
    if (kBaseParams[i].Name == name) return form.Edit().DevelopBinding()->Sliders()[i];
  ADD_FAILURE() << "no slider " << name;
  return nullptr;
}

IEditState SavedEdit(const std::string& photo) {
  IEditState state;
  EXPECT_EQ(ReadDopEdit(photo, state), DopRead) << photo;
  return state ? state : EmptyEditState();
}

// Opens the main window in this process the way the program does, on the tour's home.
void OpenWindow() {
  TTour& t = T();
  FreeAppSettings();
  t.Queue = std::make_unique<TQtMainQueue>();
  SetMainQueue(t.Queue.get());
  t.Actions = std::make_shared<TStartupActions>();
  t.Window = CreateMainForm({}, *t.Queue, *t.Actions);
  t.Form = dynamic_cast<TFormMain*>(t.Window.get());
  ASSERT_NE(t.Form, nullptr);
}

#define FORM()                                            \
  ASSERT_NE(T().Form, nullptr) << "the window is not open"; \
  TFormMain& form = *T().Form

}  // namespace

// ---------------------------------------------------------------------------------------------
// 1. The photos a new user brings.

void S01_Photos() {
  // The photos a new user brings: generated DNGs, real camera JPEGs with maker notes, and a
  // RAW file that holds only its header.
  fs::create_directories(T().Photos);
  struct TDng {
    const char* Name;
    const char* Date;
    std::array<double, 3> Neutral;
  };
  for (const TDng& d : {TDng{"harbour.dng", "2023:07:02 10:15:00", {0.45, 1.0, 0.7}},
                        TDng{"market.dng", "2023:07:01 09:00:00", {0.6, 1.0, 0.55}},
                        TDng{"tower.dng", "2023:07:03 18:40:00", {0.5, 1.0, 0.9}}}) {
    test::TDngOptions options;
    options.width = 240;
    options.height = 160;
    options.dateTimeOriginal = d.Date;
    options.asShotNeutral = d.Neutral;
    test::WriteFile(Path(d.Name), test::BuildDng(options));
  }
  fs::copy_file(std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg", Canon());
  fs::copy_file(std::string(ORVID_TEST_DATA) + "/metadata/Nikon.jpg", Path("Nikon.jpg"));
  fs::copy_file(std::string(ORVID_TEST_DATA) + "/CanonRaw.cr2", HeaderOnly());

}

// ---------------------------------------------------------------------------------------------
// 2. A catalogue, and the folder added to it.

void S02_CatalogueAndFolder() {
  OpenWindow();
  FORM();
  form.move(40, 30);
  form.resize(1400, 900);
  // The first start greets the user; the welcome is answered and closed.
  test::TModalDriver driver;
  driver.Then([](QWidget* modal) {
    Shot(modal, "02-welcome");
    modal->close();
  });
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return !SplashShown() && driver.Answered() == 1; }, 20000));
  EXPECT_EQ(test::Part<QLabel>(form, "LabelEmpty").text(), "No catalogues yet.\nUse + to create one.");

  test::TScriptedDialogs dialogs;
  dialogs.AnswerText("Holiday").AnswerFolder(T().Photos);
  auto clickButton = [&](const char* name) {
    QPushButton& button = test::Part<QPushButton>(form, name);
    test::Click(&button, QRectF(button.rect()).center());
  };
  clickButton("ButtonCatalogNew");
  ASSERT_NE(form.Catalog()->Index(), nullptr);
  EXPECT_EQ(test::Part<QComboBox>(form, "ComboCatalog").currentText(), "Holiday");
  clickButton("ButtonAddFolder");
  EXPECT_EQ(Status(form), "Folder added: " + T().Photos);
  ASSERT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 6);
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolder").text(), "Holiday  \u2013  6 photos");
  // The catalogue file on disk lists the folder.
  TFolderIndex saved(TCatalogManager::DefaultFolder() + "/Holiday.json");
  saved.Load();
  EXPECT_EQ(saved.Folders(), std::vector<std::string>{T().Photos});
  EXPECT_TRUE(ThumbnailsDone(form));
  EXPECT_TRUE(PhotoSettled(form));
  // The header-only RAW has no picture; the others have one.
  for (int i = 0; i < test::Part<TFilmstrip>(form, "Filmstrip").Count(); ++i)
    EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").ThumbState(i),
              test::Part<TFilmstrip>(form, "Filmstrip").PathAt(i) == HeaderOnly() ? tsFailed : tsReady)
        << test::Part<TFilmstrip>(form, "Filmstrip").PathAt(i);
  Shot(&form, "02-catalogue");
}

// ---------------------------------------------------------------------------------------------
// 3. Browsing the strip.

void S03_Browse() {
  FORM();
  // A click on the strip, then the arrow keys: each moves the shown photo by one. (The window is
  // made active first, as a window manager does on the click; the virtual display has none.)
  ASSERT_TRUE(test::ShowActive(&form));
  ClickStrip(form, Canon());
  EXPECT_EQ(QApplication::focusWidget(), &test::Part<TFilmstrip>(form, "Filmstrip"));
  const int canon = StripIndexOf(form, Canon());
  ASSERT_LT(canon + 1, test::Part<TFilmstrip>(form, "Filmstrip").Count());
  test::PressKey(&form, Qt::Key_Right);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").ItemIndex(), canon + 1);
  EXPECT_EQ(form.PhotoPath(), test::Part<TFilmstrip>(form, "Filmstrip").PathAt(canon + 1));
  ASSERT_TRUE(PhotoSettled(form));
  Shot(&form, "03-browse-right");
  test::PressKey(&form, Qt::Key_Left);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").ItemIndex(), canon);
  ASSERT_EQ(form.PhotoPath(), Canon());
  ASSERT_TRUE(PhotoSettled(form));
  EXPECT_EQ(form.Shown().State(), phReady);
  // The camera's maker notes reach the info panel.
  ASSERT_TRUE(test::Pump(
      [&] {
        return form.Shown().HasMeta() || !test::Part<TLibraryInfo>(form, "Info").ShotLabel()->FullText().isEmpty();
      },
      20000));
  Shot(&form, "03-browse-jpeg");
  ClickStrip(form, HeaderOnly());
  EXPECT_NE(form.Shown().State(), phReady);
  EXPECT_FALSE(Status(form).empty());
  Shot(&form, "03-browse-header-only");
  ClickStrip(form, Harbour());
  EXPECT_EQ(form.Shown().State(), phReady);
}

// ---------------------------------------------------------------------------------------------
// 4. Rating, label and tag, then the sidecars.

void S04_RateLabelTag() {
  FORM();
  ASSERT_EQ(form.PhotoPath(), Harbour());
  TLibraryInfo& info = test::Part<TLibraryInfo>(form, "Info");
  // Four stars and the red label in the info panel.
  test::Click(info.Stars(), QPointF(22 * 3.5, 11));
  TMarkDots* dots = info.Dots();
  int red = -1;
  for (int s = 0; s < dots->SlotCount(); ++s)
    if (dots->SlotValue(s) == mcRed) red = s;
  ASSERT_GE(red, 0);
  test::Click(dots, QPointF(26 * red + 13, dots->height() / 2.0));
  // A tag typed into the tag box.
  info.TagBox()->Edit()->setFocus();
  test::TypeText(info.TagBox()->Edit(), "harbour");
  test::PressKey(info.TagBox()->Edit(), Qt::Key_Return);
  // Three stars on another photo, from its item in the strip.
  const int market = StripIndexOf(form, Market());
  const QRectF stars = test::Part<TFilmstrip>(form, "Filmstrip").StarsRect(market);
  test::Click(&test::Part<TFilmstrip>(form, "Filmstrip"), QPointF(stars.left() + 2 * 14 + 7, stars.center().y()));

  const TPhotoMarks dop = DopMarks(Harbour());
  EXPECT_EQ(dop.Rating, 4);
  EXPECT_EQ(dop.Color, mcRed);
  EXPECT_EQ(dop.Tags, std::vector<std::string>{"harbour"});
  const TXmpMarks xmp = XmpMarks(Harbour());
  EXPECT_EQ(xmp.Rating, 4);
  EXPECT_EQ(xmp.Color, mcRed);
  EXPECT_EQ(xmp.Tags, std::vector<std::string>{"harbour"});
  EXPECT_EQ(DopMarks(Market()).Rating, 3);
  EXPECT_EQ(XmpMarks(Market()).Rating, 3);
  EXPECT_FALSE(test::Exists(XmpPath(Tower())));
  Shot(&form, "04-marks");
}

// ---------------------------------------------------------------------------------------------
// 5. Search, filter and sort.

void S05_SearchFilterSort() {
  FORM();
  test::Part<QLineEdit>(form, "SearchEdit").setFocus();
  test::TypeText(&test::Part<QLineEdit>(form, "SearchEdit"), "canon");
  ASSERT_TRUE(test::Pump(
      [&] { return !test::Part<QTimer>(form, "SearchTimer").isActive() && form.StripModel().FactsReady(); }, 10000));
  EXPECT_EQ(Names(form.StripModel().Shown()), (std::vector<std::string>{"Canon.jpg", "CanonRaw.cr2"}));
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolder").text(), "Holiday  \u2013  2 of 6 photos");
  Shot(&form, "05-search");
  test::Part<QLineEdit>(form, "SearchEdit").clear();
  ASSERT_TRUE(test::Pump([&] { return !test::Part<QTimer>(form, "SearchTimer").isActive(); }, 10000));
  ASSERT_EQ(form.StripModel().Shown().size(), 6u);

  // At least three stars, sorted by rating, highest first.
  TPhotoFilter filter;
  filter.MinRating = 3;
  form.FilterPanelChanged(filter, {});
  EXPECT_TRUE(test::Part<QWidget>(form, "FilterDot").isVisibleTo(&test::Part<QPushButton>(form, "FilterButton")));
  form.SortMenuPicked("rating");
  form.SortMenuPicked("down");
  EXPECT_EQ(Names(form.StripModel().Shown()), (std::vector<std::string>{"harbour.dng", "market.dng"}));
  Shot(&form, "05-filter-sort");
  // Back to every photo, by date.
  form.FilterPanelChanged(TPhotoFilter(), {});
  form.SortMenuPicked("date");
  form.SortMenuPicked("up");
  ASSERT_EQ(form.StripModel().Shown().size(), 6u);
  std::vector<std::string> dngs;
  for (const std::string& name : Names(form.StripModel().Shown()))
    if (name.ends_with(".dng")) dngs.push_back(name);
  EXPECT_EQ(dngs, (std::vector<std::string>{"market.dng", "harbour.dng", "tower.dng"}));
}

// ---------------------------------------------------------------------------------------------
// 6. Loupe, compare and survey.

void S06_Views() {
  FORM();
  form.SortMenuPicked("name");
  ClickStrip(form, Harbour());
  // Compare: the shown photo left, the next one right.
  test::PressKey(&form, Qt::Key_C);
  if (form.Views().View() != 1) test::Part<TChipBar>(form, "LibChips").OnPick(1);
  ASSERT_EQ(form.Views().View(), 1);
  EXPECT_EQ(form.Views().CompareLeft(), Harbour());
  ASSERT_TRUE(PhotoSettled(form));
  EXPECT_TRUE(test::Part<TImageViewer>(form, "CompareViewer").HasImage());
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").HasImage());
  EXPECT_NE(form.PhotoPath(), Harbour());
  Shot(&form, "06-compare");
  // Survey of three picked photos.
  test::Part<TChipBar>(form, "LibChips").OnPick(0);
  ClickStrip(form, Harbour());
  for (const std::string& p : {Market(), Tower()})
    test::Click(&test::Part<TFilmstrip>(form, "Filmstrip"),
                test::Part<TFilmstrip>(form, "Filmstrip").ThumbRect(StripIndexOf(form, p)).center(), Qt::LeftButton,
                Qt::ControlModifier);
  test::Part<TChipBar>(form, "LibChips").OnPick(2);
  ASSERT_EQ(form.Views().View(), 2);
  EXPECT_TRUE(form.Survey()->isVisible());
  EXPECT_EQ(form.Survey()->Paths().size(), 3u);
  test::Pump([&] { return false; }, 1500);
  Shot(&form, "06-survey");
  // Back to the loupe.
  test::Part<TChipBar>(form, "LibChips").OnPick(0);
  EXPECT_EQ(form.Views().View(), 0);
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").isVisible());
  test::Part<TFilmstrip>(form, "Filmstrip").ClearPicked();
}

// ---------------------------------------------------------------------------------------------
// 7. Develop: exposure and a curve, before/after, undo and redo, a snapshot.

void S07_Develop() {
  FORM();
  ClickStrip(form, Harbour());
  test::Click(form.ModeButton(TAppModule::amDevelop),
              QPointF(form.ModeButton(TAppModule::amDevelop)->width() / 2.0, form.ModeButton(TAppModule::amDevelop)->height() / 2.0));
  ASSERT_TRUE(form.IsDevelop());
  ASSERT_TRUE(test::Pump(
      [&] { return form.Shown().State() == phReady && test::Part<TImageViewer>(form, "Viewer").Linear() != nullptr; },
      30000));
  ASSERT_EQ(form.Edit().EditPath(), Harbour());
  TEditSession* session = form.Edit().DevelopBinding()->Session();
  ASSERT_NE(session, nullptr);

  Slider(form, "exposure")->SetValue(0.8);
  // A point dragged up in the middle of the tone curve.
  test::Part<TDevelopPanel>(form, "Develop").SetTab(TDevelopTab::dtCurve);
  test::PumpEvents();
  TCurveEditor* editor = form.Edit().CurveBinding()->Editor();
  ASSERT_TRUE(editor->isVisible());
  const QPointF from = editor->PointToLocal({0.5, 0.5});
  test::DragMouse(editor, from, editor->PointToLocal({0.5, 0.7}), 6);
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }, 10000));
  EXPECT_TRUE(session->State()->Has("g.curveLuma"));
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().Autosave()->Pending(); }, 5000));
  const IEditState saved = SavedEdit(Harbour());
  EXPECT_DOUBLE_EQ(saved->Num("g.exposure", 0), 0.8);
  EXPECT_TRUE(saved->Has("g.curveLuma"));
  EXPECT_TRUE(PresetTilesDrawn(form));
  Shot(&form, "07-develop-curve");

  // Before and after.
  form.ToggleBefore();
  EXPECT_TRUE(form.Edit().ShowingBefore());
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }, 10000));
  Shot(&form, "07-before");
  form.Edit().SetBeforeClock([] { return std::int64_t(1) << 40; });
  form.ToggleBefore();
  EXPECT_FALSE(form.Edit().ShowingBefore());

  // Undo takes the curve back, redo brings it again.
  const int steps = session->CurrentStep();
  form.MenuItem("MenuUndo")->trigger();
  EXPECT_EQ(session->CurrentStep(), steps - 1);
  EXPECT_FALSE(session->State()->Has("g.curveLuma"));
  form.MenuItem("MenuRedo")->trigger();
  EXPECT_EQ(session->CurrentStep(), steps);
  EXPECT_TRUE(session->State()->Has("g.curveLuma"));

  // A snapshot, kept in the ".dop".
  test::TScriptedDialogs dialogs;
  dialogs.AnswerText("Warm harbour");
  form.LeftTabPicked(2);
  form.SnapshotNew();
  std::vector<TNamedSnapshot> snapshots;
  ASSERT_EQ(ReadDopSnapshots(Harbour(), snapshots), DopRead);
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].Name, "Warm harbour");
  EXPECT_DOUBLE_EQ(snapshots[0].State->Num("g.exposure", 0), 0.8);
  Shot(&form, "07-history-snapshot");
  form.LeftTabPicked(0);
}

// ---------------------------------------------------------------------------------------------
// 8. A preset at amount 50.

void S08_PresetAtFifty() {
  FORM();
  ClickStrip(form, Market());
  ASSERT_TRUE(test::Pump([&] { return form.Edit().EditPath() == Market() && form.Shown().State() == phReady; }, 30000));
  TPresetPanel* panel = form.Presets();
  ASSERT_NE(panel, nullptr);
  form.LeftTabPicked(0);
  ASSERT_TRUE(panel->isVisible());
  const TPreset* vivid = nullptr;
  for (const auto& item : panel->Grid()->Items())
    if (item->Preset.NameKey == "preset.builtin.vivid") vivid = &item->Preset;
  ASSERT_NE(vivid, nullptr);
  panel->OnApply(*vivid);
  ASSERT_TRUE(panel->AmountActive());
  panel->AmountSlider()->SetValue(50);
  EXPECT_TRUE(form.MenuItem("MenuUndo")->text().endsWith("at 50%")) << form.MenuItem("MenuUndo")->text().toStdString();
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().Autosave()->Pending() && !form.Edit().LookQueued(); }, 10000));
  const IEditState saved = SavedEdit(Market());
  EXPECT_TRUE(saved->SameAs(form.Edit().DevelopBinding()->Session()->State()));
  EXPECT_FALSE(saved->IsEmpty());
  Shot(&form, "08-preset-50");
}

// ---------------------------------------------------------------------------------------------
// 9. Copy the edits of one photo and paste them on another.

void S09_CopyAndPaste() {
  FORM();
  ClickStrip(form, Harbour());
  ASSERT_TRUE(test::Pump([&] { return form.Edit().EditPath() == Harbour(); }, 30000));
  test::TModalDriver driver;
  driver.Then([](QWidget* modal) {
    Shot(modal, "09-copy-groups");
    test::ClickButton(modal, "go");
  });
  form.MenuItem("MenuCopyEdits")->trigger();
  ASSERT_EQ(driver.Answered(), 1);
  ClickStrip(form, Tower());
  form.MenuItem("MenuPasteEdits")->trigger();
  form.FlushEdits();
  const IEditState pasted = SavedEdit(Tower());
  EXPECT_DOUBLE_EQ(pasted->Num("g.exposure", 0), 0.8);
  EXPECT_TRUE(pasted->Has("g.curveLuma"));
  ASSERT_TRUE(PhotoSettled(form));
  Shot(&form, "09-pasted");
}

// ---------------------------------------------------------------------------------------------
// 10. Batch rename, and its undo.

void S10_RenameAndUndo() {
  FORM();
  form.SelectModule(TAppModule::amLibrary);
  const std::vector<std::string> before = Names(form.StripModel().Files());
  test::TModalDriver driver;
  driver.Then([&](QWidget* modal) {
    auto* rename = dynamic_cast<TFormRename*>(modal);
    ASSERT_NE(rename, nullptr);
    rename->PickScope(1);
    test::SetText(rename, "template", "Holiday-{seq}");
    rename->UpdatePlan();
    Shot(rename, "10-rename");
    rename->Rename();
    // The files move on the window's own thread: its outcome is waited for.
    ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(T().Photos))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // Six photos: the counter has two digits; harbour.dng is the fourth by name.
    EXPECT_NE(std::find(names.begin(), names.end(), "Holiday-04.dng"), names.end()) << names.size();
    EXPECT_TRUE(test::Exists(DopPath(Path("Holiday-04.dng"))));
    EXPECT_FALSE(test::Exists(Harbour()));
    Shot(rename, "10-renamed");
    rename->Undo();
    // The files move on the window's own thread: its outcome is waited for.
    ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    EXPECT_TRUE(test::Exists(Harbour()));
    EXPECT_TRUE(test::Exists(DopPath(Harbour())));
    rename->reject();
  });
  form.MenuItem("MenuRename")->trigger();
  ASSERT_EQ(driver.Answered(), 1);
  EXPECT_EQ(Names(form.StripModel().Files()), before);
  EXPECT_DOUBLE_EQ(SavedEdit(Harbour())->Num("g.exposure", 0), 0.8);
}

// ---------------------------------------------------------------------------------------------
// 11. Export three photos as JPEG, TIFF and PNG, then read the files back with the codecs' own
// libraries and the metadata with the program's reader.

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  const std::string text = test::ReadFile(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The EXIF rows of the written file carry the camera of the photo. The reader takes JPEG and
// TIFF files as they are; of a PNG it reads the "eXIf" chunk that libpng finds.
void ExpectCameraCarried(const std::string& path) {
  TPhotoMetadata meta;
  if (path.ends_with(".png")) {
    const test::TPngRead png = test::ReadPngWithLibpng(FileBytes(path));
    ASSERT_TRUE(png.HasExif) << path;
    TMemoryMetaStream stream(png.Exif);
    meta = ReadMetadataStream(stream);
  } else {
    meta = ReadPhotoMetadata(path);
  }
  const TMetaSection* exif = meta.Find(mkExif);
  ASSERT_NE(exif, nullptr) << path;
  bool make = false, model = false;
  for (const TMetaItem& item : exif->Items()) {
    make = make || item.Value == "Orvid Test";
    model = model || item.Value == "Bench Camera";
  }
  EXPECT_TRUE(make && model) << path;
}

struct TTiffFacts {
  bool Ok = false;
  std::uint32_t Width = 0, Height = 0;
  std::uint16_t Samples = 0, Bits = 0;
  bool HasIcc = false;
};

TTiffFacts ReadTiffWithLibtiff(const std::string& path) {
  TTiffFacts f;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return f;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.Width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.Height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.Samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.Bits);
  std::uint32_t iccLength = 0;
  void* icc = nullptr;
  f.HasIcc = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) == 1 && iccLength > 0;
  // Every row decodes.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
  f.Ok = true;
  for (std::uint32_t y = 0; y < f.Height; ++y)
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) f.Ok = false;
  TIFFClose(tif);
  return f;
}

// The export command on the strip's photos (the folder scope) in one format; the run window is
// closed once it is done. Returns the files written.
std::vector<std::string> ExportStrip(TFormMain& form, TExportFormat format, const char* shot) {
  test::TModalDriver driver;
  driver
      .Then([&](QWidget* modal) {
        auto* dialog = qobject_cast<TFormExport*>(modal);
        ASSERT_NE(dialog, nullptr);
        test::Click(dialog->FFormat, dialog->FFormat->ChipRects()[format].center());
        test::Click(dialog->FScope, dialog->FScope->ChipRects()[1].center());
        EXPECT_EQ(dialog->Settings().Format, format);
        EXPECT_EQ(dialog->ChosenPaths().size(), 3u);
        if (format == efJpeg) Shot(dialog, shot);
        test::ClickButton(dialog, "go");
      })
      .Then([&](QWidget* modal) {
        auto* run = qobject_cast<TFormExportRun*>(modal);
        ASSERT_NE(run, nullptr);
        EXPECT_TRUE(test::Pump([&] { return run->Finished(); }, 60000));
        if (format == efJpeg) Shot(run, (std::string(shot) + "-done").c_str());
        run->ButtonClick();
      });
  if (format == efJpeg) {
    // Straight from the search just typed: Ctrl+E with the focus still in the box.
    EXPECT_TRUE(test::ShowActive(&form));
    test::Part<QLineEdit>(form, "SearchEdit").setFocus();
    test::PumpEvents();
    test::PressKey(&form, Qt::Key_E, Qt::ControlModifier);
  } else {
    form.MenuItem("MenuExport")->trigger();
  }
  EXPECT_EQ(driver.Answered(), 2);
  std::vector<std::string> files;
  const std::string folder = T().Photos + "/Export";
  if (fs::is_directory(folder))
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

void S11_Export() {
  FORM();
  form.SelectModule(TAppModule::amLibrary);
  // The three DNGs alone in the strip.
  test::Part<QLineEdit>(form, "SearchEdit").setText("dng");
  form.SearchTimerFired();
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().FactsReady(); }, 10000));
  ASSERT_EQ(form.StripModel().Shown().size(), 3u);
  // The strip was read again after the rename: its pictures (the dialog's preview) come first.
  ASSERT_TRUE(ThumbnailsDone(form));

  ExportStrip(form, efJpeg, "11-export");
  ExportStrip(form, efTiff, "11-export");
  const std::vector<std::string> files = ExportStrip(form, efPng, "11-export");
  EXPECT_EQ(Names(files), (std::vector<std::string>{"harbour.jpg", "harbour.png", "harbour.tif", "market.jpg",
                                                     "market.png", "market.tif", "tower.jpg", "tower.png", "tower.tif"}));
  for (const char* name : {"harbour", "market", "tower"}) {
    SCOPED_TRACE(name);
    const std::string base = T().Photos + "/Export/" + name;
    const test::TJpegRead jpeg = test::ReadJpegWithLibjpeg(FileBytes(base + ".jpg"));
    EXPECT_TRUE(jpeg.Ok) << jpeg.Error;
    EXPECT_EQ(jpeg.Width, 240);
    EXPECT_EQ(jpeg.Height, 160);
    EXPECT_EQ(jpeg.Warnings, 0);
    const TTiffFacts tiff = ReadTiffWithLibtiff(base + ".tif");
    EXPECT_TRUE(tiff.Ok);
    EXPECT_EQ(tiff.Width, 240u);
    EXPECT_EQ(tiff.Height, 160u);
    EXPECT_EQ(tiff.Samples, 3);
    EXPECT_TRUE(tiff.HasIcc);
    const test::TPngRead png = test::ReadPngWithLibpng(FileBytes(base + ".png"));
    EXPECT_TRUE(png.Ok) << png.Error;
    EXPECT_EQ(png.Width, 240u);
    EXPECT_EQ(png.Height, 160u);
    EXPECT_TRUE(png.HasIcc);
    for (const char* ext : {".jpg", ".tif", ".png"}) ExpectCameraCarried(base + ext);
  }
  test::Part<QLineEdit>(form, "SearchEdit").setText("");
  form.SearchTimerFired();
}

// ---------------------------------------------------------------------------------------------
// 11b. A virtual copy (after the export, which takes the strip's photos).

void S11b_VirtualCopy() {
  FORM();
  ClickStrip(form, Tower());
  const int count = test::Part<TFilmstrip>(form, "Filmstrip").Count();
  form.MenuItem("MenuVirtualCopy")->trigger();
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), count + 1);
  EXPECT_TRUE(test::Exists(Tower() + ".v2.dop"));
  // It starts with the edits of the photo.
  EXPECT_DOUBLE_EQ(SavedEdit(MakeKey(Tower(), 2))->Num("g.exposure", 0), 0.8);
  ASSERT_TRUE(PhotoSettled(form));
  ASSERT_TRUE(ThumbnailsDone(form));
  Shot(&form, "11b-virtual-copy");
}

// ---------------------------------------------------------------------------------------------
// 12. Preferences.

void S12_Preferences() {
  FORM();
  test::TModalDriver driver;
  driver.Then([](QWidget* modal) {
    auto* prefs = qobject_cast<TFormPreferences*>(modal);
    ASSERT_NE(prefs, nullptr);
    Shot(prefs, "12-preferences");
    // A black background; the look for updates at start is off (the tour has no network).
    const auto& sections = prefs->Sections();
    auto show = [&](const std::string& section) {
      prefs->ListSections()->setCurrentRow(
          static_cast<int>(std::find(sections.begin(), sections.end(), section) - sections.begin()));
      test::PumpEvents();
    };
    show("image");
    auto* background = prefs->findChild<QComboBox*>("image.background");
    ASSERT_NE(background, nullptr);
    background->setCurrentIndex(2);
    show("updates");
    auto* check = prefs->findChild<TSwitch*>("updates.checkAtStart");
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->IsChecked()) << "off unless the user asks for it";
    Shot(prefs, "12-preferences-updates");
    test::ClickButton(prefs, "ButtonOk");
  });
  form.MenuItem("MenuPreferences")->trigger();
  ASSERT_EQ(driver.Answered(), 1);
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").BackColor(), 0xFF000000u);
  const std::string saved = test::ReadFile(T().Home + "/orvid/settings.json");
  EXPECT_NE(saved.find("\"image.background\": 2"), std::string::npos) << saved;
}

// ---------------------------------------------------------------------------------------------
// 13. German.

void S13_German() {
  FORM();
  form.LanguageItem(static_cast<int>(TAppLanguage::alGerman))->trigger();
  EXPECT_EQ(Localizer().Language(), TAppLanguage::alGerman);
  EXPECT_EQ(form.ModeButton(TAppModule::amDevelop)->text().toStdString(), LocText("module.develop"));
  EXPECT_NE(form.ModeButton(TAppModule::amDevelop)->text(), "Develop");
  EXPECT_TRUE(form.MenuItem("MenuUndo")->text().contains(QString::fromUtf8("rückgängig"), Qt::CaseInsensitive))
      << form.MenuItem("MenuUndo")->text().toStdString();
  const std::string saved = test::ReadFile(T().Home + "/orvid/settings.json");
  EXPECT_NE(saved.find("\"de\""), std::string::npos) << saved;
  Shot(&form, "13-german");
}

// ---------------------------------------------------------------------------------------------
// 14. Problem report and about.

void S14_ReportAndAbout() {
  FORM();
  test::TModalDriver driver;
  std::string report;
  driver
      .Then([&](QWidget* modal) {
        Shot(modal, "14-report");
        auto* form = qobject_cast<TFormReport*>(modal);
        ASSERT_NE(form, nullptr);
        report = form->Memo()->toPlainText().toStdString();
        modal->close();
      })
      .Then([&](QWidget* modal) {
        Shot(modal, "14-about");
        modal->close();
      });
  form.MenuItem("MenuReport")->trigger();
  form.MenuItem("MenuAbout")->trigger();
  EXPECT_EQ(driver.Answered(), 2);
  EXPECT_NE(report.find(AppVersionText()), std::string::npos) << report;
}

// ---------------------------------------------------------------------------------------------
// 15. Closing with an edit not yet written, then starting again.

void S15_CloseAndStartAgain() {
  FORM();
  ClickStrip(form, Harbour());
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Edit().EditPath() == Harbour() && !form.Edit().LookQueued(); }, 30000));
  Slider(form, "exposure")->SetValue(1.25);
  ASSERT_TRUE(form.Edit().Autosave()->Pending());
  form.move(70, 50);
  test::PumpEvents();
  T().Placed = form.geometry();
  CloseWindow();
  // The close wrote the pending edit.
  EXPECT_DOUBLE_EQ(SavedEdit(Harbour())->Num("g.exposure", 0), 1.25);

  // The program itself comes back where the window was, in German, on the catalogue and folder.
  TProgramOnScreen run("startup-2.txt");
  ASSERT_TRUE(run.Up) << run.Timing;
  const QImage screen = PaintedScreen(run.Program, "15-started-again");
  EXPECT_GT(Variety(screen), 500);
  EXPECT_EQ(ProgramWindowRect(run.Program.Pid()), T().Placed);
  const int status = run.Program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The one failure logged is the RAW file that holds only its header.
  const std::string log = LogText();
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" ERROR ") != std::string::npos) {
      EXPECT_NE(line.find("CanonRaw.cr2"), std::string::npos) << line;
    }

  // And the window in this process shows the edited photo with its edit.
  OpenWindow();
  ASSERT_NE(T().Form, nullptr);
  TFormMain& again = *T().Form;
  ASSERT_TRUE(test::ShowActive(&again));
  EXPECT_EQ(again.geometry(), T().Placed);
  EXPECT_EQ(test::Part<QComboBox>(again, "ComboCatalog").currentText(), "Holiday");
  EXPECT_EQ(again.StripModel().FolderPath(), T().Photos);
  EXPECT_EQ(Localizer().Language(), TAppLanguage::alGerman);
  ClickStrip(again, Harbour());
  again.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump(
      [&] { return again.Edit().EditPath() == Harbour() && again.Edit().DevelopBinding()->Session(); }, 30000));
  EXPECT_DOUBLE_EQ(Slider(again, "exposure")->Value(), 1.25);
  ASSERT_TRUE(test::Pump([&] { return again.Shown().State() == phReady && !again.Edit().LookQueued(); }, 30000));
  EXPECT_TRUE(PresetTilesDrawn(again));
  Shot(&again, "15-edit-kept");
  CloseWindow();
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

// ---------------------------------------------------------------------------------------------
// The steps in their order, as one test: each works on what the ones before it left (the window,
// the photos, their marks and edits), so a step that breaks stops the tour there and fails it.

TEST(Tour, ANewUsersDay) {
  struct TStep {
    const char* Name;
    void (*Run)();
  };
  const TStep steps[] = {
      {"S01_Photos", S01_Photos},
      {"S02_CatalogueAndFolder", S02_CatalogueAndFolder},
      {"S03_Browse", S03_Browse},
      {"S04_RateLabelTag", S04_RateLabelTag},
      {"S05_SearchFilterSort", S05_SearchFilterSort},
      {"S06_Views", S06_Views},
      {"S07_Develop", S07_Develop},
      {"S08_PresetAtFifty", S08_PresetAtFifty},
      {"S09_CopyAndPaste", S09_CopyAndPaste},
      {"S10_RenameAndUndo", S10_RenameAndUndo},
      {"S11_Export", S11_Export},
      {"S11b_VirtualCopy", S11b_VirtualCopy},
      {"S12_Preferences", S12_Preferences},
      {"S13_German", S13_German},
      {"S14_ReportAndAbout", S14_ReportAndAbout},
      {"S15_CloseAndStartAgain", S15_CloseAndStartAgain},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Run();
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "the tour stopped at " << step.Name << ": the steps after it need what it leaves";
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The program's own first start on an empty home, with the about box asked for by its start-up
// switch: the welcome comes first, the about box once the welcome is answered, and it stays. The
// welcome is answered at once (with the Release program, before the switch falls due) and once
// more only after the switch's delay has passed (it then waits for the welcome). It runs after the
// steps in this process (the keys it sends through the X server stay out of their way).

TEST(TourProgram, FirstStartOfTheBuiltProgram) {
  TLocalizer english;
  english.SetTextProvider(&LanguageResourceText);
  english.SetLanguage(TAppLanguage::alEnglish);
  // The about switch's delay after the start, and the switch's next look at the window after it.
  constexpr auto kSwitchDue = std::chrono::milliseconds(1500 + TStartupActions::kWaitRetryMs);
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "welcome answered after the switch fell due" : "welcome answered at once");
    test::TTempDir home;
    struct THomeSwap {
      std::string Saved;
      explicit THomeSwap(const std::string& home) : Saved(std::exchange(T().Home, home)) {}
      ~THomeSwap() { T().Home = Saved; }
    } swap(home.Path());
    const auto started = std::chrono::steady_clock::now();
    TProgramOnScreen run(late ? "startup-2.txt" : "startup-1.txt", {"-lang=en", "-about"});
    ASSERT_TRUE(run.Up) << run.Timing;
    const pid_t pid = run.Program.Pid();
    std::vector<std::string> welcome;
    ASSERT_TRUE(WaitWhileRunning(run.Program, [&] {
      welcome = ProgramWindows(pid, english.Tr("welcome.title"));
      return !welcome.empty();
    })) << WindowNames(pid) << LogText();
    if (!late) {
      const QImage screen = PaintedScreen(run.Program, "01-first-start");
      EXPECT_GT(Variety(screen), 500) << "the window is not painted";
      const QRect placed = ProgramWindowRect(pid);
      EXPECT_GE(placed.width(), 800);
      EXPECT_GE(placed.height(), 500);
      EXPECT_NE(LogText().find(" INFO start: Orvid " + AppVersionText()), std::string::npos) << LogText();
    } else {
      // The answer waits until the switch has fallen due, with the welcome still open over it.
      EXPECT_TRUE(WaitWhileRunning(run.Program, [&] { return std::chrono::steady_clock::now() - started > kSwitchDue; }));
      EXPECT_TRUE(ProgramWindows(pid, english.Tr("menu.about")).empty()) << "over the welcome: " << WindowNames(pid);
      EXPECT_EQ(ProgramWindows(pid, english.Tr("welcome.title")), welcome);
    }
    // The welcome's close key, then the about box of the switch.
    PressKeyIn(welcome.front(), "Escape");
    EXPECT_TRUE(WaitWhileRunning(run.Program, NoKeyDown, 10)) << "the close key is still down";
    EXPECT_TRUE(WaitWhileRunning(run.Program, [&] {
      return ProgramWindows(pid, english.Tr("welcome.title")).empty() && !ProgramWindows(pid, english.Tr("menu.about")).empty();
    })) << "the about box did not come after the welcome: " << WindowNames(pid);
    PaintedScreen(run.Program, late ? "01-about-after-late-welcome" : "01-about-after-welcome");
    // The about box stays until the close request, which ends the program with it open.
    EXPECT_FALSE(ProgramWindows(pid, english.Tr("menu.about")).empty()) << "the about box closed: " << WindowNames(pid);
    const int status = run.Program.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The first start leaves its settings (the language found, the window's place).
    EXPECT_TRUE(test::Exists(T().Home + "/orvid/settings.json"));
  }
}

}  // namespace tour
}  // namespace orvid
