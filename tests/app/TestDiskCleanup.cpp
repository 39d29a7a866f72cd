// The window's background clean-up without a window: real leftovers and thumbnails in a temporary
// application folder.
#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <string>

#include "app/UDiskCleanup.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "fixtures/TempDir.h"
#include "presets/UPresets.h"
#include "render/UThumbnailCache.h"

namespace orvid {
namespace {

TEST(DiskCleanup, SweepsTheAppFolderAndStopsWaitingForItsWork) {
  test::TAppDataDir home;
  const std::string app = home.dir.File("orvid");
  const std::string old = app + "/settings.json.tmp-0123456789ab";
  const std::string fresh = app + "/settings.json.tmp-111111111111";
  test::WriteFile(old, "left behind");
  test::SetFileTime(old, std::time(nullptr) - kLeftoverAgeSeconds - 60);
  test::WriteFile(fresh, "being written");

  TDiskCleanup cleanup;
  EXPECT_EQ(cleanup.Sweeper(), nullptr);
  EXPECT_EQ(cleanup.Pruner(), nullptr);
  cleanup.SweepAppFolder();
  ASSERT_NE(cleanup.Sweeper(), nullptr);
  EXPECT_EQ(cleanup.Sweeper()->Wait(), 1);
  EXPECT_FALSE(test::Exists(old));
  EXPECT_TRUE(test::Exists(fresh)) << "what may still be written stays";

  EXPECT_TRUE(cleanup.Prune(0));
  cleanup.Stop();
  EXPECT_EQ(cleanup.Sweeper(), nullptr);
  EXPECT_EQ(cleanup.Pruner(), nullptr);
}

// A collection an import was replacing when the program stopped, between moving the old folder
// aside and moving the new one in: the start puts the old one back before anything reads it.
TEST(DiskCleanup, AStoppedCollectionSwapIsPutRightFirst) {
  test::TAppDataDir home;
  const std::string presets = PresetsFolder();
  test::WriteFile(presets + "/.import-AbC123/New.ovpreset", "new");
  test::WriteFile(presets + "/.import-AbC123-old/Old.ovpreset", "old");
  test::WriteFile(presets + "/.import-AbC123-swap", "imported/Film");
  ForceDirectories(presets + "/imported");

  TDiskCleanup cleanup;
  cleanup.SweepAppFolder();
  EXPECT_EQ(test::ReadFile(presets + "/imported/Film/Old.ovpreset"), "old");
  for (const char* left : {"/.import-AbC123", "/.import-AbC123-old", "/.import-AbC123-swap"})
    EXPECT_FALSE(test::Exists(presets + left)) << left;
}

TEST(DiskCleanup, PrunesRunOneAtATime) {
  test::TAppDataDir home;
  for (int i = 0; i < 3; ++i) test::WriteFile(JoinPath(ThumbnailFolder(), "ab/f" + std::to_string(i) + ".ovth"), "x");
  TDiskCleanup cleanup;

  // A prune held on its thread: a second request meanwhile is dropped, not queued.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TThumbnailPruner::SetTestHook([released] { released.wait(); });
  EXPECT_TRUE(cleanup.Prune(0));
  TThumbnailPruner::SetTestHook(nullptr);
  TThumbnailPruner* const pruner = cleanup.Pruner();
  ASSERT_NE(pruner, nullptr);
  EXPECT_FALSE(cleanup.Prune(0));
  EXPECT_EQ(cleanup.Pruner(), pruner);
  release.set_value();
  EXPECT_EQ(pruner->Wait(), 3);
  EXPECT_FALSE(test::Exists(JoinPath(ThumbnailFolder(), "ab/f0.ovth")));

  // Once it ended the next one may start, on the same pruner; a budget the cache fits deletes
  // nothing.
  test::WriteFile(JoinPath(ThumbnailFolder(), "ab/g.ovth"), "x");
  EXPECT_TRUE(cleanup.Prune(std::int64_t{1} << 20));
  EXPECT_EQ(cleanup.Pruner(), pruner);
  EXPECT_EQ(pruner->Wait(), 0);
  EXPECT_TRUE(test::Exists(JoinPath(ThumbnailFolder(), "ab/g.ovth")));
}

}  // namespace
}  // namespace orvid
