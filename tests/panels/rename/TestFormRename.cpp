#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "controls/UChipBar.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"
#include "fixtures/StalledMove.h"
#include "fixtures/TempDir.h"
#include "panels/UFormRename.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// What the window tells of each photo's file beside the items (not looked at here).
using TStamps = std::vector<TFileStamp>;

std::string Text(QLabel* label) { return label->text().toStdString(); }

// The window's renaming runs on a thread of its own: waits until it has told its outcome.
void WaitForRun(TFormRename& form) { ASSERT_TRUE(test::Pump([&] { return !form.Running(); }, 60000)); }
void RenameAndWait(TFormRename& form) {
  form.Rename();
  WaitForRun(form);
}
void UndoAndWait(TFormRename& form) {
  form.Undo();
  WaitForRun(form);
}

// The folder's file names with their bytes.
std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out[e.path().filename().string()] = test::ReadFile(e.path().string());
  return out;
}


struct TRenameHost {
  test::TAppDataDir app;
  std::vector<std::string> Photos(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(app.Photo("IMG_" + std::to_string(i) + ".jpg"));
    return out;
  }
};

// Runs the form's rename while a file appears under `taken`, a new name of the run, as its first
// move of a photo is made.
void RenameMeetingATakenName(TFormRename& form, const std::string& taken) {
  bool appeared = false;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcRename && !appeared && path.find(".orvid-rename-") == std::string::npos) {
      test::WriteFile(taken, "theirs");
      appeared = true;
    }
    return 0;
  });
  RenameAndWait(form);
  SetFileFaultHook({});
  SetRenameRetryPause(150);
}

// Runs the form's rename; as the run's first call about a path starting with `at` is made, the
// photographer takes the run over on another computer (its note names that owner now), and
// `meanwhile` runs: the run moves nothing more once it reads its note again.
void RenameTakenOver(TFormRename& form, const std::string& folder, const std::string& at,
                     const std::function<void()>& meanwhile = {}) {
  bool taken = false;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcRename && !taken && path.starts_with(at)) {
      taken = true;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!IsRenameRunNoteName(name)) continue;
        std::string text = test::ReadFile(entry.path().string());
        const std::size_t owner = text.find("\nowner "), end = text.find('\n', owner + 1);
        text.replace(owner + 1, end - owner - 1, "owner 00000000-1111-2222-3333-444444444444 1 1 studio-pc");
        test::WriteFile(entry.path().string() + ".new", text);
        std::filesystem::rename(entry.path().string() + ".new", entry.path());
      }
      if (meanwhile) meanwhile();
    }
    return 0;
  });
  RenameAndWait(form);
  SetFileFaultHook({});
}

// The same of three photos to n01.jpg, n02.jpg, n03.jpg, as the second photo goes to its new name.
void RenameTakenOverHalfWay(TFormRename& form, const std::string& folder) {
  RenameTakenOver(form, folder, JoinPath(folder, "n02.jpg"));
}

}  // namespace

TEST(FormRename, ScopeAndEmptyLists) {
  TRenameHost host;
  const auto one = host.Photos(1);
  TFormRename single(one, "", {}, {});
  EXPECT_FALSE(single.FScopeAll);
  TFormRename none({}, "", {}, {});
  EXPECT_TRUE(none.FPaths.empty());
  EXPECT_EQ(none.FPreview->toPlainText(), "");
  EXPECT_EQ(Text(none.FProblem), "Every name stays as it is.");
  EXPECT_EQ(none.FRename->text(), "Rename");
  EXPECT_FALSE(none.FRename->isEnabled());
  const auto three = host.Photos(3);
  TFormRename many(three, three[1], {}, {});
  EXPECT_TRUE(many.FScopeAll);
  EXPECT_EQ(many.FRename->text(), "Rename 3 photos");
  many.PickScope(0);
  ASSERT_EQ(many.FPaths.size(), 1u);
  EXPECT_EQ(many.FPaths[0], three[1]);
  EXPECT_EQ(many.FRename->text(), "Rename 1 photo");
}

TEST(FormRename, FieldChipsStartBoxAndProblems) {
  TRenameHost host;
  const auto photos = host.Photos(2);
  TFormRename form(photos, "", {}, {});
  form.FTemplate->setText("IMG_{seq}");
  form.FTemplate->setSelection(0, 4);
  form.PickField(1);  // Date
  EXPECT_EQ(form.FTemplate->text(), "{date}{seq}");
  EXPECT_EQ(form.FTemplate->cursorPosition(), 6);
  // Only digits go into the start box; empty counts as 1.
  ASSERT_TRUE(test::ShowActive(&form));
  form.FStart->setText("");
  form.FStart->setFocus();
  test::TypeText(form.FStart, "a7");
  EXPECT_EQ(form.FStart->text(), "7");
  form.FStart->setText("");
  EXPECT_EQ(form.SchemeFromControls().Start, 1);
  form.FTemplate->setText("{date}");
  EXPECT_NE(Text(form.FProblem).find("Two photos would be called"), std::string::npos);
  EXPECT_FALSE(form.FRename->isEnabled());
  form.FTemplate->setText("{date}{seq}");
  EXPECT_EQ(Text(form.FProblem), "");
  EXPECT_TRUE(form.FRename->isEnabled());
  form.PickDigits(3);
  EXPECT_EQ(form.SchemeFromControls().Digits, 4);
}

TEST(FormRename, PreviewStopsAt400Lines) {
  std::vector<std::string> paths;
  for (int i = 0; i < 450; ++i) paths.push_back("/nowhere/P" + std::to_string(i) + ".jpg");
  test::TAppDataDir app;
  TFormRename form(paths, "", {}, {});
  const QStringList lines = form.FPreview->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 401);
  EXPECT_EQ(lines.back(), QString::fromUtf8("\u2026 and 50 more"));
  EXPECT_TRUE(lines.front().startsWith(QString::fromUtf8("P0.jpg   \u2192   ")));
}

TEST(FormRename, RenameUndoAndSchemeFile) {
  TRenameHost host;
  const auto photos = host.Photos(3);
  int before = 0;
  std::vector<std::vector<TRenameItem>> after;
  std::vector<bool> undone;
  {
    TFormRename form(photos, "", [&] { ++before; }, [&](const std::vector<TRenameItem>& items, bool undo, const TStamps&) {
      after.push_back(items);
      undone.push_back(undo);
    });
    form.FTemplate->setText("trip_{seq}");
    RenameAndWait(form);
    EXPECT_EQ(before, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].size(), 3u);
    EXPECT_TRUE(test::Exists(JoinPath(ExtractFileDir(photos[0]), "trip_01.jpg")));
    EXPECT_FALSE(test::Exists(photos[0]));
    EXPECT_TRUE(form.FUndo->isVisibleTo(&form));
    EXPECT_EQ(Text(form.FDone), "3 photos renamed. It can be undone as long as this window is open.");
    // The scheme gives the names the photos have now: no warning that nothing would change.
    EXPECT_EQ(Text(form.FProblem), "");
    EXPECT_EQ(form.FAll[2], JoinPath(ExtractFileDir(photos[0]), "trip_03.jpg"));
    UndoAndWait(form);
    EXPECT_EQ(Text(form.FDone), "3 photos have their names back.");
    EXPECT_FALSE(form.FUndo->isVisibleTo(&form));
    for (const std::string& p : photos) EXPECT_TRUE(test::Exists(p)) << p;
    form.Undo();  // nothing left to undo
    EXPECT_EQ(before, 2);
    EXPECT_EQ(undone, (std::vector<bool>{false, true}));
    // A folder holding the name is a problem of the plan.
    std::filesystem::create_directory(JoinPath(ExtractFileDir(photos[0]), "x.jpg"));
    form.FScopeAll = false;
    form.FTemplate->setText("x");
    EXPECT_FALSE(form.FRename->isEnabled());
  }
  TFormRename next(photos, "", {}, {});
  EXPECT_EQ(next.FTemplate->text(), "trip_{seq}");
}

TEST(FormRename, FailedRunKeepsEverything) {
  TRenameHost host;
  SetRenameRetryPause(1);
  const auto photos = host.Photos(2);
  std::vector<std::vector<TRenameItem>> after;
  TFormRename form(photos, "", {}, [&](const std::vector<TRenameItem>& items, bool, const TStamps&) { after.push_back(items); });
  form.FTemplate->setText("n{seq}");
  // A folder takes the second name after the plan was made.
  std::filesystem::create_directory(JoinPath(ExtractFileDir(photos[0]), "n02.jpg"));
  RenameAndWait(form);
  SetRenameRetryPause(150);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].empty());
  EXPECT_EQ(Text(form.FDone).rfind("Nothing was renamed: ", 0), 0u) << Text(form.FDone);
  EXPECT_FALSE(form.FHasLast);
  for (const std::string& p : photos) EXPECT_TRUE(test::Exists(p));
}

// A photo gone after the plan was made: nothing is renamed, and the message names the photo and
// the cause in the user's language.
TEST(FormRename, FailedRunSaysWhyInTheUsersLanguage) {
  TRenameHost host;
  SetRenameRetryPause(1);
  const auto photos = host.Photos(2);
  TFormRename form(photos, "", {}, {});
  form.FTemplate->setText("n{seq}");
  std::filesystem::remove(photos[1]);
  Localizer().SetLanguage(TAppLanguage::alGerman);
  RenameAndWait(form);
  SetRenameRetryPause(150);
  const std::string shown = Text(form.FDone);
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  const std::string name = ExtractFileName(photos[1]);
  EXPECT_EQ(shown, "Nichts wurde umbenannt: „" + name + "“: Die Datei oder der Ordner existiert nicht.") << shown;
  EXPECT_TRUE(test::Exists(photos[0]));
}

// A file that appears under a photo's new name while the rename runs: the message names the
// photo's file, never the passing name it had meanwhile.
TEST(FormRename, AFailedRunNamesThePhotoNotItsPassingName) {
  TRenameHost host;
  SetRenameRetryPause(1);
  const auto photos = host.Photos(2);
  TFormRename form(photos, "", {}, {});
  form.FTemplate->setText("n{seq}");
  const std::string taken = JoinPath(ExtractFileDir(photos[0]), "n02.jpg");
  RenameMeetingATakenName(form, taken);
  // The photo, and the new name that is taken.
  EXPECT_EQ(Text(form.FDone),
            "Nothing was renamed: “IMG_2.jpg” could not take the name “n02.jpg”: A file or folder of that name is "
            "already there.");
  for (const std::string& p : photos) EXPECT_TRUE(test::Exists(p)) << p;
  EXPECT_EQ(test::ReadFile(taken), "theirs");
}

// A run that stood down says what is true: which photos have their new names; never "nothing
// was renamed".
TEST(FormRename, ARunTakenOverHalfWaySaysWhichPhotosHaveTheirNewNames) {
  TRenameHost host;
  const auto photos = host.Photos(3);
  const std::string folder = ExtractFileDir(photos[0]);
  std::vector<std::vector<TRenameItem>> after;
  TFormRename form(photos, "", {}, [&](const std::vector<TRenameItem>& items, bool, const TStamps&) { after.push_back(items); });
  form.FTemplate->setText("n{seq}");
  RenameTakenOverHalfWay(form, folder);
  EXPECT_EQ(Text(form.FDone),
            "This renaming was taken over by studio-pc, where its photos are put back: nothing more was moved here. "
            "2 photos have their new names: “n01.jpg”, “n02.jpg”. These photos are put right when "
            "their folder is shown again: “IMG_3.jpg”.");
  ASSERT_EQ(after.size(), 1u);
  ASSERT_EQ(after[0].size(), 2u);
  EXPECT_EQ(after[0][1].NewPath, JoinPath(folder, "n02.jpg"));
  EXPECT_EQ(form.FAll[1], JoinPath(folder, "n02.jpg"));
  EXPECT_EQ(form.FAll[2], photos[2]);
  EXPECT_FALSE(form.FHasLast);
}

// A run taken over in its first phase moves nothing more (the call on its way lands) and says of
// every photo where it is: those under passing names are the new owner's to put right.
TEST(FormRename, ARunTakenOverInItsFirstPhaseMovesNothingMoreAndSaysWhereEachPhotoIs) {
  TRenameHost host;
  const auto photos = host.Photos(3);
  const std::string folder = ExtractFileDir(photos[0]);
  std::vector<std::vector<TRenameItem>> after;
  TFormRename form(photos, "", {}, [&](const std::vector<TRenameItem>& items, bool, const TStamps&) { after.push_back(items); });
  form.FTemplate->setText("n{seq}");
  // As the second photo goes to its passing name, the run is taken over and a new file takes the
  // first photo's name.
  RenameTakenOver(form, folder, JoinPath(folder, "IMG_2.jpg.orvid-rename-"),
                  [&] { test::WriteFile(photos[0], "theirs"); });
  EXPECT_EQ(Text(form.FDone),
            "This renaming was taken over by studio-pc, where its photos are put back: nothing more was moved here. "
            "1 photo keeps its old name: “IMG_3.jpg”. These photos are put right when their folder "
            "is shown again: “IMG_1.jpg”, “IMG_2.jpg”.");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].empty());
  EXPECT_EQ(form.FAll[0], photos[0]);
  EXPECT_EQ(test::ReadFile(photos[0]), "theirs");
  // Nothing moved after the take-over: the second photo's call on its way landed, no other.
  int passing = 0;
  for (const auto& [name, bytes] : Listing(folder)) passing += IsRenameRunPassingName(name) ? 1 : 0;
  EXPECT_EQ(passing, 2);
}

// A renaming on a share that stalls leaves the window free: its loop goes on turning while the
// files move, it shows how far the run got, and a Stop (the button, Escape, or closing the window)
// ends the run at its next safe point with every photo under its old name, which it says.
TEST(FormRename, ARunThatStallsLeavesTheWindowFreeAndStops) {
  enum TWay { byButton, byEscape, byClosing };
  for (const TWay way : {byButton, byEscape, byClosing}) {
    SCOPED_TRACE(way);
    TRenameHost host;
    const auto photos = host.Photos(3);
    const std::string folder = ExtractFileDir(photos[0]);
    test::WriteFile(photos[0] + ".dop", "{}");
    test::WriteFile(photos[1] + ".dop", "{}");
    const auto before = Listing(folder);
    std::vector<std::vector<TRenameItem>> after;
    TFormRename form(photos, "", {}, [&](const std::vector<TRenameItem>& items, bool, const TStamps&) { after.push_back(items); });
    form.FTemplate->setText("n{seq}");
    ASSERT_TRUE(test::ShowActive(&form));
    test::TStalledMove stall("IMG_2.jpg.orvid-rename-");
    int ticksWhileStalled = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ticksWhileStalled += stall.Waiting() ? 1 : 0; });
    tick.start(10);
    form.Rename();
    // The run waits at the second photo; the window's loop turns meanwhile, and once the run has
    // taken longer than a moment the window says how far it got.
    EXPECT_TRUE(test::Pump([&] { return ticksWhileStalled > 0; }, 3000));
    EXPECT_TRUE(test::Pump([&] { return Text(form.FDone) == "Renaming\u2026 1 of 3"; }, 3000)) << Text(form.FDone);
    EXPECT_TRUE(form.Running());
    EXPECT_FALSE(form.FTemplate->isEnabled());
    EXPECT_FALSE(form.FClose->isEnabled());
    EXPECT_TRUE(form.FStop->isVisibleTo(&form));
    EXPECT_FALSE(form.FRename->isVisibleTo(&form));
    switch (way) {
      case byButton: test::ClickButton(&form, "stop"); break;
      case byEscape: test::PressKey(&form, Qt::Key_Escape); break;
      case byClosing: form.close(); break;
    }
    // Asked to stop, it waits for the run to reach its safe point, and says so.
    EXPECT_EQ(Text(form.FDone), "Stopping\u2026 the photos moved so far get their old names back.");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Running());
    stall.Open();
    WaitForRun(form);
    tick.stop();
    EXPECT_EQ(Text(form.FDone), "Stopped: nothing was renamed, every photo keeps its name.");
    EXPECT_EQ(Listing(folder), before);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].empty());
    EXPECT_EQ(form.FAll, photos);
    EXPECT_FALSE(form.FHasLast);
    // Closed once the run has stopped; else ready for another go.
    EXPECT_EQ(form.isVisible(), way != byClosing);
    EXPECT_TRUE(form.FRename->isVisibleTo(&form));
    EXPECT_TRUE(form.FRename->isEnabled());
    EXPECT_TRUE(form.FTemplate->isEnabled());
    EXPECT_FALSE(form.FStop->isVisibleTo(&form));
  }
}

// The window taken down while its renaming waits on a stalled share: the take-down stops the run
// at its next safe point and waits for it, the folder ends whole, and the caller is told.
TEST(FormRename, TakenDownMidRunWaitsAndLeavesTheFolderWhole) {
  TRenameHost host;
  const auto photos = host.Photos(3);
  const std::string folder = ExtractFileDir(photos[0]);
  test::WriteFile(photos[1] + ".dop", "{}");
  const auto before = Listing(folder);
  std::vector<std::vector<TRenameItem>> after;
  auto* form = new TFormRename(photos, "", {}, [&](const std::vector<TRenameItem>& items, bool, const TStamps&) { after.push_back(items); });
  form->FTemplate->setText("n{seq}");
  {
    // Stalls two seconds, the take-down waiting all through.
    test::TStalledMove stall("IMG_2.jpg.orvid-rename-");
    form->Rename();
    ASSERT_TRUE(test::Pump([&] { return stall.Reached(); }, 3000));
    delete form;
    EXPECT_EQ(Listing(folder), before);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].empty());
  }
  // The outcome queued meanwhile finds no window.
  test::PumpEvents();
  EXPECT_EQ(after.size(), 1u);
}

TEST(FormRenameShots, PreviewWithProblem) {
  TRenameHost host;
  const auto photos = host.Photos(6);
  test::WriteFile(JoinPath(ExtractFileDir(photos[0]), "holiday_03.jpg"), "taken");
  TFormRename form(photos, "", {}, {});
  form.FTemplate->setText("holiday_{seq}");
  ASSERT_TRUE(test::ShowActive(&form));
  test::PumpEvents();
  const QImage shot = test::Shoot(&form, "rename-problem");
  EXPECT_EQ(form.FPlan.Problem, rpExists);
  // The problem is written in its line, inside the window.
  ASSERT_TRUE(form.FProblem->isVisible());
  const QRectF line = test::Placed(form.FProblem, &form);
  const QRectF ink = test::InkBox(shot, line, test::PixelAt(shot, line.topLeft() + QPointF(1, 1)).rgba());
  EXPECT_GT(ink.width(), 40) << test::Describe(ink);
  EXPECT_TRUE(test::Inside(line, QRectF(0, 0, form.width(), form.height())));
}

// A run that meets a taken name says so in the window, the photo and the new name whole, in
// every language: the note's lines fit its place.
TEST(FormRenameShots, AFailedRunNamesThePhotoAndTheTakenName) {
  for (const TAppLanguage language : {TAppLanguage::alEnglish, TAppLanguage::alGerman, TAppLanguage::alFrench}) {
    SCOPED_TRACE(LanguageCode(language));
    TRenameHost host;
    SetRenameRetryPause(1);
    const auto photos = host.Photos(2);
    Localizer().SetLanguage(language);
    TFormRename form(photos, "", {}, {});
    form.FTemplate->setText("holiday_in_the_mountains_{seq}");
    const std::string taken = JoinPath(ExtractFileDir(photos[0]), "holiday_in_the_mountains_02.jpg");
    RenameMeetingATakenName(form, taken);
    ASSERT_TRUE(test::ShowActive(&form));
    test::PumpEvents();
    const QImage shot = test::Shoot(&form, QString("rename-failed-%1").arg(LanguageCode(language).data()));
    Localizer().SetLanguage(TAppLanguage::alEnglish);
    EXPECT_NE(Text(form.FDone).find("holiday_in_the_mountains_02.jpg"), std::string::npos) << Text(form.FDone);
    EXPECT_LE(form.FDone->heightForWidth(form.FDone->width()), form.FDone->height()) << Text(form.FDone);
    EXPECT_FALSE(shot.isNull());
  }
}

// A run taken over half way, and one taken over in its first phase with a photo's name taken
// meanwhile, in every language: the note's lines fit its place.
TEST(FormRenameShots, ARunTakenOverHalfWaySaysWhatIsTrue) {
  struct TCase {
    const char* name;
    bool firstPhase;
    const char* named;  // a name the note holds
  };
  const TCase cases[] = {{"taken-over", false, "n02.jpg"}, {"taken-over-first-phase", true, "IMG_2.jpg"}};
  for (const TCase& c : cases) {
    for (const TAppLanguage language : {TAppLanguage::alEnglish, TAppLanguage::alGerman, TAppLanguage::alFrench}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << LanguageCode(language));
      TRenameHost host;
      const auto photos = host.Photos(3);
      const std::string folder = ExtractFileDir(photos[0]);
      Localizer().SetLanguage(language);
      TFormRename form(photos, "", {}, {});
      form.FTemplate->setText("n{seq}");
      if (c.firstPhase) {
        RenameTakenOver(form, folder, JoinPath(folder, "IMG_2.jpg.orvid-rename-"),
                        [&] { test::WriteFile(photos[0], "theirs"); });
      } else {
        RenameTakenOverHalfWay(form, folder);
      }
      ASSERT_TRUE(test::ShowActive(&form));
      test::PumpEvents();
      const QImage shot = test::Shoot(&form, QString("rename-%1-%2").arg(c.name, LanguageCode(language).data()));
      Localizer().SetLanguage(TAppLanguage::alEnglish);
      EXPECT_NE(Text(form.FDone).find(c.named), std::string::npos) << Text(form.FDone);
      EXPECT_LE(form.FDone->heightForWidth(form.FDone->width()), form.FDone->height()) << Text(form.FDone);
      EXPECT_FALSE(shot.isNull());
    }
  }
}

// A renaming that runs, is being stopped and has stopped, in every language: the note's line
// and the buttons hold their words whole.
TEST(FormRenameShots, RunningStoppingStopped) {
  for (const TAppLanguage language : {TAppLanguage::alEnglish, TAppLanguage::alGerman, TAppLanguage::alFrench}) {
    SCOPED_TRACE(LanguageCode(language));
    TRenameHost host;
    const auto photos = host.Photos(6);
    Localizer().SetLanguage(language);
    TFormRename form(photos, "", {}, {});
    form.FTemplate->setText("holiday_in_the_mountains_{seq}");
    ASSERT_TRUE(test::ShowActive(&form));
    const auto fits = [&](const char* state) {
      const QImage shot = test::Shoot(&form, QString("rename-%1-%2").arg(state, LanguageCode(language).data()));
      EXPECT_FALSE(shot.isNull());
      EXPECT_LE(form.FDone->heightForWidth(form.FDone->width()), form.FDone->height()) << Text(form.FDone);
      for (QPushButton* button : {form.FStop, form.FClose, form.FRename}) {
        if (button->isVisible()) {
          EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
      }
    };
    {
      test::TStalledMove stall("IMG_3.jpg.orvid-rename-");
      form.Rename();
      ASSERT_TRUE(test::Pump([&] { return stall.Waiting() && !form.FDone->text().isEmpty(); }, 3000));
      fits("running");
      form.Stop();
      test::PumpEvents();
      fits("stopping");
    }
    WaitForRun(form);
    test::PumpEvents();
    fits("stopped");
    Localizer().SetLanguage(TAppLanguage::alEnglish);
  }
}

}  // namespace orvid
