// What the status line says of renamed files stays true: once a later move on disk (a late call
// of a stalled party, another computer's sweep, a put-back) has made it false, the next look at
// the folder replaces it with words of what is there now; a move that leaves it true leaves it.
#include <gtest/gtest.h>

#include <QLineEdit>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "app/window/WindowRename.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/URenameRun.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "panels/UFormRename.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// Renames every photo shown with the template in the rename window; then, when asked, undoes it.
void RenameInTheWindow(TFormMain& form, const std::string& scheme, bool undo) {
  test::TModalDriver driver;
  driver.Then([&](QWidget* d) {
    auto* rename = dynamic_cast<TFormRename*>(d);
    ASSERT_NE(rename, nullptr);
    rename->PickScope(1);
    rename->FTemplate->setText(QString::fromStdString(scheme));
    rename->UpdatePlan();
    rename->Rename();
    ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    if (undo) {
      rename->Undo();
      ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    }
    test::ClickButton(d, "close");
  });
  form.MenuRenameClick();
  EXPECT_EQ(driver.Answered(), 1);
}

// The folder shown again, and the answer of the check of the line's words waited for.
void ShowAgain(TFormMain& form) {
  const int checks = form.DiskStatusChecks();
  form.ShowFolder(form.StripModel().FolderPath(), true);
  test::Pump([&] { return form.DiskStatusChecks() > checks; }, 5000);
  test::PumpEvents();
}

void Move(const std::string& folder, const std::string& from, const std::string& to) {
  fs::rename(folder + "/" + from, folder + "/" + to);
}

TEST(RenameWordsWindow, ALineMadeFalseByALaterMoveIsReplacedAtTheNextLookAtTheFolder) {
  const struct TQuickWatch {
    TQuickWatch() { SetRunTiming({std::chrono::milliseconds(20), 10}); }
    ~TQuickWatch() { SetRunTiming({}); }
  } quick;
  const std::string jpeg = test::MakeJpeg(8, 6);
  const std::string passing = "b.jpg.orvid-rename-00C0FFEE";
  // Photos a.jpg and b.jpg and a file that is no photo, for the rename window.
  const auto two = [&](const TWindowHome& home) {
    home.Home().Photo("a.jpg", jpeg);
    home.Home().Photo("b.jpg", jpeg);
    test::WriteFile(PhotosFolder(home) + "/z.txt", "notes");
    return PhotosFolder(home);
  };
  // A photo left under a passing name with its sidecar, as a late call of a run that stood down
  // leaves it; b.jpg another file's when `taken`.
  const auto left = [&](const TWindowHome& home, bool taken) {
    home.Home().Photo("a.jpg", jpeg);
    if (taken) home.Home().Photo("b.jpg", test::MakeJpeg(10, 6));
    test::WriteFile(PhotosFolder(home) + "/" + passing, jpeg);
    if (taken) test::WriteFile(PhotosFolder(home) + "/" + passing + ".dop", "{}");
    return PhotosFolder(home);
  };
  const auto rename = [](TFormMain& form) { RenameInTheWindow(form, "x{seq}", false); };
  const auto renameUndone = [](TFormMain& form) { RenameInTheWindow(form, "x{seq}", true); };
  const std::string renamedBack = "1 photo has its new name: \u201cx02.jpg\u201d. 1 photo has its name back.";
  const std::string finished =
      "A renaming that was stopped half way in this folder is finished: its photos have their new names.";
  const std::string taken =
      "A renaming that was stopped half way in this folder is undone: \u201ca.jpg\u201d could not take the name "
      "\u201cc.jpg\u201d, which another file has now.";
  const std::string stuck =
      "A renaming that was stopped half way in this folder could not be put right; these files keep a passing name: ";
  // A file whose old name another file has: both named, for the user to decide.
  const std::string leftWords = "\u201c" + passing + "\u201d waits under a passing name: its name \u201cb.jpg\u201d belongs to "
                                "another file now. Rename one of the two.";

  struct TCase {
    const char* name;
    std::function<std::string(const TWindowHome&)> folder;  // made before the window opens
    std::function<void(TFormMain&)> say;  // what makes the line; none: the sweep as the window opens
    bool stuck;                           // the sweep's moves to b.jpg fail
    std::string said;                     // the line (a stuck line ends with the passing name)
    std::function<void(const std::string& folder)> move;
    std::string after;  // the line once the folder is shown again
  };
  const TCase cases[] = {
      // The run's photo put back by whoever took the run over.
      {"renamed, one put back", two, rename, false, "2 photos renamed",
       [](const std::string& f) { Move(f, "x01.jpg", "a.jpg"); }, renamedBack},
      // ... and another file under its new name since: the name alone does not tell.
      {"renamed, one put back and its name taken", two, rename, false, "2 photos renamed",
       [&](const std::string& f) {
         Move(f, "x01.jpg", "a.jpg");
         test::WriteFile(f + "/x01.jpg", test::MakeJpeg(12, 6));
       },
       renamedBack},
      {"renamed, another file moved", two, rename, false, "2 photos renamed",
       [](const std::string& f) { Move(f, "z.txt", "y.txt"); }, "2 photos renamed"},
      // A late call of the undone run lands.
      {"undone, one moved on again", two, renameUndone, false, "2 photos have their names back.",
       [](const std::string& f) { Move(f, "a.jpg", "x01.jpg"); },
       "1 photo has its new name: \u201cx01.jpg\u201d. 1 photo has its name back."},
      {"undone, another file moved", two, renameUndone, false, "2 photos have their names back.",
       [](const std::string& f) { Move(f, "z.txt", "y.txt"); }, "2 photos have their names back."},
      // Another computer's sweep puts back a photo of the finished run.
      {"finished, one put back", FolderWithAStoppedRename, nullptr, false, finished,
       [](const std::string& f) { Move(f, "d.jpg", "b.jpg"); },
       "1 photo has its new name: \u201cc.jpg\u201d. 1 photo has its name back."},
      {"finished, another photo moved", FolderWithAStoppedRename, nullptr, false, finished,
       [](const std::string& f) { Move(f, "e.jpg", "f.jpg"); }, finished},
      // The file that held the new name goes.
      {"taken, the name freed",
       [&](const TWindowHome& home) {
         const std::string f = FolderWithAStoppedRename(home);
         test::WriteFile(f + "/c.jpg", test::MakeJpeg(12, 6));
         return f;
       },
       nullptr, false, taken, [](const std::string& f) { Move(f, "c.jpg", "g.jpg"); },
       "2 photos have their names back."},
      {"taken, another photo moved",
       [&](const TWindowHome& home) {
         const std::string f = FolderWithAStoppedRename(home);
         test::WriteFile(f + "/c.jpg", test::MakeJpeg(12, 6));
         return f;
       },
       nullptr, false, taken, [](const std::string& f) { Move(f, "e.jpg", "f.jpg"); }, taken},
      // The photo stays under its passing name beside the other file; someone gives it its name.
      {"left, back under its name", [&](const TWindowHome& home) { return left(home, true); }, nullptr, false, leftWords,
       [&](const std::string& f) {
         fs::remove(f + "/b.jpg");
         Move(f, passing, "b.jpg");
         Move(f, passing + ".dop", "b.jpg.dop");
       },
       ""},
      {"left, another photo moved", [&](const TWindowHome& home) { return left(home, true); }, nullptr, false, leftWords,
       [](const std::string& f) { Move(f, "a.jpg", "f.jpg"); }, leftWords},
      // Another computer's sweep puts back what this one could not move.
      {"stuck, put back elsewhere", [&](const TWindowHome& home) { return left(home, false); }, nullptr, true, stuck,
       [&](const std::string& f) { Move(f, passing, "b.jpg"); }, "1 photo has its name back."},
      {"stuck, another photo moved", [&](const TWindowHome& home) { return left(home, false); }, nullptr, true, stuck,
       [](const std::string& f) { Move(f, "a.jpg", "f.jpg"); }, stuck},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWindowHome home;
    const std::string folder = c.folder(home);
    const bool stuckWords = c.said == stuck;
    const std::string said = stuckWords ? c.said + "\u201c" + folder + "/" + passing + "\u201d" : c.said;
    const std::string after = stuckWords && c.after == c.said ? said : c.after;
    // A rename fault also fails the no-replace one, which then tries no link.
    std::unique_ptr<test::TFileFault> fault;
    if (c.stuck) fault = std::make_unique<test::TFileFault>(fcRename, EIO, "/b.jpg");
    MakeCatalog("Trip", {folder});
    TFormMain form;
    form.resize(1280, 800);
    ASSERT_TRUE(test::ShowActive(&form));
    ASSERT_TRUE(test::Pump([&] { return !form.StripModel().Files().empty(); }, 20000));
    if (c.say) c.say(form);
    ASSERT_TRUE(test::Pump([&] { return Status(form) == said; }, 20000)) << Status(form);
    // The check the line gets as it is said.
    test::Pump([&] { return form.DiskStatusChecks() > 0; }, 5000);
    test::PumpEvents();
    ASSERT_EQ(Status(form), said);
    const bool shoot = c.name == std::string("finished, one put back");
    if (shoot) test::Shoot(&form, "RenameWordsWindow.Said");

    c.move(folder);
    ShowAgain(form);
    EXPECT_EQ(Status(form), after);
    if (shoot) test::Shoot(&form, "RenameWordsWindow.Replaced");
    // Words true now rest on what is there now: the same look again leaves them.
    ShowAgain(form);
    EXPECT_EQ(Status(form), after);
  }
}

// On a share whose client numbers a file afresh when it is mounted again (sshfs without use_ino),
// a photo is known by its size and time: the line stays through a new mount, and is replaced once
// a photo is put back.
TEST(RenameWordsWindow, OnAShareAPhotoIsKnownByItsSizeAndTimeThroughANewMount) {
  TWindowHome home;
  home.Home().Photo("a.jpg", test::MakeJpeg(8, 6));
  home.Home().Photo("b.jpg", test::MakeJpeg(10, 6));
  const std::string folder = PhotosFolder(home);
  MakeCatalog("Trip", {folder});
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().Files().size() == 2; }, 20000));
  RenameInTheWindow(form, "x{seq}", false);
  ASSERT_TRUE(test::Pump([&] { return Status(form) == "2 photos renamed"; }, 20000)) << Status(form);
  test::Pump([&] { return form.DiskStatusChecks() > 0; }, 5000);

  const struct TShare {
    explicit TShare(const std::string& folder) {
      SetFileClientHook([folder](const std::string& path) { return path.rfind(folder, 0) == 0; });
    }
    ~TShare() { SetFileClientHook({}); }
  } share(folder);
  test::MountAgain(folder);
  ShowAgain(form);
  EXPECT_EQ(Status(form), "2 photos renamed");
  Move(folder, "x01.jpg", "a.jpg");
  ShowAgain(form);
  EXPECT_EQ(Status(form), "1 photo has its new name: \u201cx02.jpg\u201d. 1 photo has its name back.");
}

}  // namespace
}  // namespace orvid
