// What a stopped run left behind, cleared by the window: the application folder's leftovers at
// start, a photo folder's when it is shown; look-alikes and what is still being written stay.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "app/window/WindowRename.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/URenameRun.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/TempDir.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// The names of the files the window's strip lists.
std::vector<std::string> StripNames(const TFormMain& form) {
  std::vector<std::string> out;
  for (const std::string& path : form.StripModel().Files()) out.push_back(ExtractFileName(path));
  return out;
}

TEST(LeftoversWindow, StartAndShownFolderClearTheProgramsOwnLeftovers) {
  test::TTempDir tmp;
  test::TScopedEnv tmpDir("TMPDIR", tmp.Path().c_str());
  TWindowHome home;
  const std::string photo = home.Home().Photo("IMG_1.jpg", test::MakeJpeg(8, 6));
  MakeCatalog("Trip", {PhotosFolder(home)});

  const std::int64_t now = std::time(nullptr);
  const std::int64_t old = now - kLeftoverAgeSeconds - 60;
  auto plant = [&](const std::string& path, std::int64_t time, bool folder = false) {
    fs::create_directories(folder ? path : ExtractFileDir(path));
    test::WriteFile(folder ? path + "/Warm.ovpreset" : path, "left behind");
    test::SetFileTime(path, time);
    return path;
  };
  const std::string app = home.Home().dir.File("orvid");
  const std::vector<std::string> gone = {
      plant(app + "/settings.json.tmp-0123456789ab", old),
      plant(app + "/catalogs/Old.json.tmp-00000000abcd", old),
      plant(app + "/presets/custom/Warm.ovpreset.tmp-aaaaaaaaaaaa", old),
      plant(app + "/presets/.import-Ab12Cd", old, true),
      plant(app + "/developed/0123-4567.jpg.part", old),
      plant(tmp.File("orvid-import-Zz9Yy8"), old, true),
      plant(photo + ".dop.tmp-0123456789ab", old),
      plant(PhotosFolder(home) + "/IMG_1.xmp.tmp-ba9876543210", old),
  };
  const std::vector<std::string> kept = {
      plant(app + "/settings.json.tmp-111111111111", now - 20),  // another copy of the program writes it
      plant(app + "/presets/custom/Warm.ovpreset.tmp-backup", old),
      plant(app + "/presets/.import-Ab12Cd-old", old, true),  // may hold the only copy of a collection
      plant(app + "/presets/imported/.import-Ab12Cd", old, true),
      plant(app + "/developed/keep.jpg", old),
      plant(tmp.File("orvid-import-x"), old, true),
      plant(photo + ".tmp-0123456789ab", old),  // the photo's name: not a sidecar of ours
      plant(PhotosFolder(home) + "/notes.dop.tmp-draft", old),
      plant(photo + ".dop.tmp-fedcba987654", now - 20),
  };

  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return form.PhotoPath() == photo; }));
  ASSERT_NE(form.Cleanup().Sweeper(), nullptr);
  EXPECT_EQ(form.Cleanup().Sweeper()->Wait(), static_cast<int>(gone.size()));
  for (const std::string& p : gone) EXPECT_FALSE(test::Exists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(test::Exists(p)) << p;
  EXPECT_TRUE(test::Exists(photo));
}

// A batch rename a kill stopped half way in the folder the window opens: the folder is listed at
// once, without the photos under passing names, the run is put right on the sweeper's thread, and
// the folder is listed again with the photos under their new names, the status line saying so.
TEST(LeftoversWindow, AStoppedRenameIsPutRightOffTheWindowsThreadAndTheFolderListedAgain) {
  TWindowHome home;
  const std::string folder = FolderWithAStoppedRename(home);
  MakeCatalog("Trip", {folder});

  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  const auto names = [&] { return StripNames(form); };
  ASSERT_TRUE(test::Pump([&] { return !names().empty(); }));
  ASSERT_TRUE(test::Pump([&] { return names() == std::vector<std::string>{"c.jpg", "d.jpg", "e.jpg"}; }))
      << testing::PrintToString(names());
  EXPECT_EQ(form.StatusLineText().toStdString(),
            "A renaming that was stopped half way in this folder is finished: its photos have their new names.");
  EXPECT_TRUE(test::Exists(folder + "/c.jpg.dop"));
}

// A photo a stopped batch rename left under a passing name with no note (a call of it landed late)
// is hidden while this computer watches it, then goes back under its name with its sidecar. Where
// another file has that name now, it stays under its passing name with its sidecar (never the
// sidecar of the other file), and the status line names it.
TEST(LeftoversWindow, APhotoLeftUnderAPassingNameComesBackAndIsSaid) {
  const struct TQuickWatch {
    TQuickWatch() { SetRunTiming({std::chrono::milliseconds(20), 10}); }
    ~TQuickWatch() { SetRunTiming({}); }
  } quick;
  struct TCase {
    bool taken;  // another b.jpg is there
    std::vector<std::string> listed;
    const char* said;
  };
  const TCase cases[] = {
      {false, {"a.jpg", "b.jpg"},
       "Photos that a stopped renaming had left under a passing name in this folder have their names back."},
      // Listed under its passing name, the line naming both files.
      {true, {"a.jpg", "b.jpg", "b.jpg.orvid-rename-00C0FFEE"},
       "\u201cb.jpg.orvid-rename-00C0FFEE\u201d waits under a passing name: its name \u201cb.jpg\u201d belongs to "
       "another file now. Rename one of the two."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.said);
    TWindowHome home;
    const std::string jpeg = test::MakeJpeg(8, 6);
    const std::string folder = PhotosFolder(home);
    home.Home().Photo("a.jpg", jpeg);
    if (c.taken) home.Home().Photo("b.jpg", jpeg);
    const std::string passing = folder + "/b.jpg.orvid-rename-00C0FFEE";
    test::WriteFile(passing, jpeg);
    test::WriteFile(passing + ".dop", "{}");
    MakeCatalog("Trip", {folder});

    TFormMain form;
    ASSERT_TRUE(test::ShowActive(&form));
    std::string said = c.said;
    ASSERT_TRUE(test::Pump([&] { return form.StatusLineText().toStdString() == said; }))
        << form.StatusLineText().toStdString();
    EXPECT_EQ(StripNames(form), c.listed);
    EXPECT_EQ(test::Exists(JoinPath(folder, "b.jpg.dop")), !c.taken);
    EXPECT_EQ(test::Exists(passing), c.taken);
    EXPECT_EQ(test::Exists(passing + ".dop"), c.taken);
    test::PumpEvents();
    EXPECT_FALSE(test::Shoot(&form, c.taken ? "window-passing-name-aside" : "window-passing-name-back").isNull());
  }
}

}  // namespace
}  // namespace orvid
