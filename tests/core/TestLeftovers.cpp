#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/UAppFolder.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

TEST(LeftoverNames, OnlyTheSafeWritesOwnTemporaryNames) {
  // The safe write's own temporaries are recognised.
  test::TTempDir dir;
  const std::string target = dir.File("a.dop");
  TAtomicFile file(target);
  const std::vector<std::string> names = test::TemporaryFileNames(dir.Path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsSafeWriteTemporaryName(names[0])) << names[0];
  EXPECT_TRUE(IsSidecarTemporaryName(names[0])) << names[0];

  for (const char* name : {"a.dop.tmp-0123456789ab", "x.json.tmp-ffffffffffff", ".tmp-.tmp-000000000000"})
    EXPECT_TRUE(IsSafeWriteTemporaryName(name)) << name;
  for (const char* name : {".tmp-0123456789ab", "a.dop.tmp-0123456789AB", "a.dop.tmp-0123456789a", "a.dop.tmp-0123456789abc",
                           "a.dop.tmp-0123456789ag", "a.dop.tmp0123456789ab", "notes.tmp-backup", "a.dop.tmp-01234567-9ab"})
    EXPECT_FALSE(IsSafeWriteTemporaryName(name)) << name;

  // Among photos only those of the sidecars count.
  for (const char* name : {"IMG_1.CR2.dop.tmp-0123456789ab", "IMG_1.CR2.v2.dop.tmp-0123456789ab", "IMG_1.xmp.tmp-0123456789ab",
                           "IMG_1.CR2.dop.bak.tmp-0123456789ab"})
    EXPECT_TRUE(IsSidecarTemporaryName(name)) << name;
  for (const char* name : {"IMG_1.CR2.tmp-0123456789ab", "IMG_1.jpg.tmp-0123456789ab", ".dop.tmp-0123456789ab",
                           "IMG_1.DOP.tmp-0123456789ab", "IMG_1.CR2.dop", "IMG_1.CR2.dop.tmp-backup"})
    EXPECT_FALSE(IsSidecarTemporaryName(name)) << name;

  for (const char* name : {".import-abcXYZ", ".import-000000"}) EXPECT_TRUE(IsPrivateFolderName(name, ".import-")) << name;
  for (const char* name : {".import-abc", ".import-abcdefg", ".import-abc.ef", "import-abcdef", ".import-abcdef-old"})
    EXPECT_FALSE(IsPrivateFolderName(name, ".import-")) << name;
}

// Planted leftovers and look-alikes in a folder tree: only old entries that the place names go,
// never through a link, never in a skipped folder.
TEST(Leftovers, ClearsOldMatchingEntriesOnly) {
  test::TTempDir dir;
  test::TTempDir elsewhere;
  const std::int64_t now = std::time(nullptr);
  const std::int64_t old = now - kLeftoverAgeSeconds - 60;
  auto plant = [&](const std::string& rel, std::int64_t time, bool folder = false) {
    const std::string path = dir.File(rel);
    fs::create_directories(ExtractFileDir(path));
    if (folder) {
      fs::create_directories(path + "/inside");
      test::WriteFile(path + "/inside/x", "x");
    } else {
      test::WriteFile(path, "leftover");
    }
    test::SetFileTime(path, time);
    return path;
  };
  const std::vector<std::string> gone = {plant("a.tmp", old), plant("sub/deep/b.tmp", old), plant("stage-1", old, true)};
  const std::vector<std::string> kept = {plant("fresh.tmp", now - 30),         plant("a.keep", old),
                                         plant("skipped/c.tmp", old),          plant("folder.tmp", old, true),
                                         plant("sub/stage-2", now - 30, true), plant("stage-file", old)};
  test::WriteFile(elsewhere.File("d.tmp"), "not ours to clear");
  test::SetFileTime(elsewhere.File("d.tmp"), old);
  fs::create_directory_symlink(elsewhere.Path(), dir.File("link"));

  TLeftoverPlace place;
  place.Path = dir.Path();
  place.Recursive = true;
  place.Skip = {"skipped"};
  place.IsFile = [](std::string_view name) { return name.ends_with(".tmp"); };
  place.IsFolder = [](std::string_view name) { return name.starts_with("stage-"); };
  EXPECT_EQ(ClearLeftovers(place, now - kLeftoverAgeSeconds), 3);
  for (const std::string& p : gone) EXPECT_FALSE(test::Exists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(test::Exists(p)) << p;
  EXPECT_TRUE(test::Exists(elsewhere.File("d.tmp"))) << "a link is not followed";

  // Not recursive: only the folder itself.
  plant("sub/e.tmp", old);
  plant("f.tmp", old);
  place.Recursive = false;
  EXPECT_EQ(ClearLeftovers(place, now - kLeftoverAgeSeconds), 1);
  EXPECT_TRUE(test::Exists(dir.File("sub/e.tmp")));
  EXPECT_EQ(ClearLeftovers(TLeftoverPlace{dir.File("missing"), true, {}, place.IsFile, {}, {}, {}}, now), 0);

  // A stop request ends it before the next entry.
  std::atomic<bool> stop{true};
  EXPECT_EQ(ClearLeftovers(place, now, &stop), 0);
  EXPECT_TRUE(test::Exists(dir.File("fresh.tmp")));
}

// Where a share shows the program's new files under another owner, its leftovers are known by
// name and age all the same (what the sweep makes to find that out does not stay); in a local
// folder shared by several users, another user's leftovers stay.
TEST(Leftovers, SharesThatMapOwnersAndFoldersOfSeveralUsers) {
  constexpr std::uint32_t kOtherUser = 4242;
  const std::int64_t now = std::time(nullptr);
  const std::int64_t old = now - kLeftoverAgeSeconds - 60;
  test::TTempDir dir;
  const auto plant = [&](const std::string& rel, std::int64_t time) {
    test::WriteFile(dir.File(rel), "leftover");
    test::SetFileTime(dir.File(rel), time);
  };
  TLeftoverPlace place;
  place.Path = dir.Path();
  place.Recursive = true;
  place.IsFile = [](std::string_view name) { return IsSidecarTemporaryName(name); };
  plant("a.dop.tmp-0123456789ab", old);
  plant("sub/b.xmp.tmp-0123456789ab", old);
  plant("c.dop.tmp-0123456789ab", now - 30);
  plant("p1.dng.dop", old);
  plant(".orvid.probe-0123456789ab", old);  // a sweep stopped while it looked
  {
    const test::TMappedOwners share(kOtherUser);
    EXPECT_EQ(ClearLeftovers(place, now - kLeftoverAgeSeconds), 3);
  }
  EXPECT_EQ(test::SortedFileNames(dir.Path()), (std::vector<std::string>{"c.dop.tmp-0123456789ab", "p1.dng.dop", "sub"}));
  EXPECT_TRUE(test::SortedFileNames(dir.File("sub")).empty());

  if (::geteuid() != 0) GTEST_SKIP() << "only root makes files of another user (the CI runs as root)";
  plant("d.dop.tmp-0123456789ab", old);
  plant("e.dop.tmp-0123456789ab", old);
  ASSERT_EQ(::lchown(dir.File("d.dop.tmp-0123456789ab").c_str(), kOtherUser, kOtherUser), 0);
  // Another user's move stopped before its rename.
  test::WriteFile(dir.File("f.jpg.part"), "theirs");
  ASSERT_TRUE(test::MoveStoppedAt(dir.File("f.jpg.part"), dir.File("f.jpg"), [&](TFileCall call, const std::string& path) {
    return call == fcRename && path == dir.File("f.jpg");
  }));
  std::vector<std::string> theirs;
  for (const std::string& name : test::SortedFileNames(dir.Path()))
    if (name.starts_with("f.jpg")) theirs.push_back(name);
  ASSERT_EQ(theirs.size(), 3u);
  for (const std::string& name : theirs) {
    ASSERT_EQ(::lchown(dir.File(name).c_str(), kOtherUser, kOtherUser), 0);
    test::SetFileTime(dir.File(name), old);
  }
  EXPECT_EQ(ClearLeftovers(place, now - kLeftoverAgeSeconds), 1);
  EXPECT_FALSE(test::Exists(dir.File("e.dop.tmp-0123456789ab")));
  EXPECT_TRUE(test::Exists(dir.File("d.dop.tmp-0123456789ab")));
  for (const std::string& name : theirs) EXPECT_TRUE(test::Exists(dir.File(name))) << name;
}

// A share logged in as another user shows the program's files under that user, and the server's
// own files under theirs, the program's user among them (root's, for the program run as root):
// only the user it shows the program's files under has leftovers of the program there.
TEST(Leftovers, OnAShareThatMapsOwnersOnlyThatOwnersFilesGo) {
  constexpr std::uint32_t kShareUser = 4242;
  const std::int64_t old = std::time(nullptr) - kLeftoverAgeSeconds - 60;
  test::TTempDir dir;
  const std::vector<std::string> servers = {"c03.jpg.part-0123456789ab", "c18.dop.tmp-0123456789ab",
                                            ".orvid.probe-0123456789ab"};
  const std::vector<std::string> ours = {"c04.jpg.part-0123456789ab", "c19.dop.tmp-0123456789ab",
                                         ".orvid.probe-abcdef012345"};
  for (const auto* names : {&servers, &ours}) {
    for (const std::string& name : *names) {
      test::WriteFile(dir.File(name), "leftover");
      test::SetFileTime(dir.File(name), old);
    }
  }
  // The server's files show the program's own user.
  const auto isServers = [&](const std::string& path) {
    return std::find(servers.begin(), servers.end(), ExtractFileName(path)) != servers.end();
  };
  SetFileOwnerHook([&](const std::string& path, std::uint32_t) {
    return isServers(path) ? static_cast<std::uint32_t>(::geteuid()) : kShareUser;
  });
  TLeftoverPlace place;
  place.Path = dir.Path();
  place.IsFile = [](std::string_view name) {
    return IsSidecarTemporaryName(name) || (name.find(".jpg.part-") != std::string_view::npos);
  };
  const int removed = ClearLeftovers(place, old + 30);
  SetFileOwnerHook({});
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(test::SortedFileNames(dir.Path()), (std::vector<std::string>{".orvid.probe-0123456789ab",
                                                                         "c03.jpg.part-0123456789ab",
                                                                         "c18.dop.tmp-0123456789ab"}));
}

// A sidecar save of the program run as root in a user's folder gives its temporary to the user
// from the start; stopped, it is a leftover of root's all the same, which root's sweep takes. In
// a folder of root's, another user's leftover stays (SharesThatMapOwnersAndFoldersOfSeveralUsers).
TEST(Leftovers, RootsStoppedSaveInAUsersFolderGoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes files in another user's folder (the CI runs as root)";
  constexpr std::uint32_t kUser = 4242, kGroup = 4343;
  test::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string folder = dir.File("photos"), photo = dir.File("photos/n.dng");
  test::WriteFile(photo, "raw");
  ASSERT_EQ(::chown(folder.c_str(), kUser, kGroup), 0);
  ASSERT_TRUE(test::StoppedAt([&] { SaveTextAtomic(photo + ".dop", "{}", false, true); },
                              [](TFileCall call, const std::string& path) {
                                return call == fcSync && path.find(".dop.tmp-") != std::string::npos;
                              },
                              false));
  const std::vector<std::string> left = test::TemporaryFileNames(folder);
  ASSERT_EQ(left.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::lstat(JoinPath(folder, left[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser) << "handed to the user from the start";
  TLeftoverPlace place;
  place.Path = folder;
  place.IsFile = [](std::string_view name) { return IsSidecarTemporaryName(name); };
  // A second more than the next: a file's time may be a tick ahead of time() as a second turns.
  EXPECT_EQ(ClearLeftovers(place, std::time(nullptr) + 2), 1);
  EXPECT_EQ(test::SortedFileNames(folder), (std::vector<std::string>{"n.dng"}));
}

TEST(Leftovers, SweeperClearsEachPlaceOnItsThread) {
  test::TTempDir a, b;
  const std::int64_t old = std::time(nullptr) - kLeftoverAgeSeconds - 60;
  for (const test::TTempDir* d : {&a, &b}) {
    test::WriteFile(d->File("x.dop.tmp-0123456789ab"), "half");
    test::SetFileTime(d->File("x.dop.tmp-0123456789ab"), old);
  }
  auto place = [](const test::TTempDir& d) {
    TLeftoverPlace p;
    p.Path = d.Path();
    p.IsFile = [](std::string_view name) { return IsSidecarTemporaryName(name); };
    return p;
  };
  {
    TLeftoverSweeper sweeper;
    EXPECT_EQ(sweeper.Wait(), 0) << "nothing asked";
    sweeper.Sweep(place(a));
    sweeper.Sweep(place(b));
    sweeper.Sweep(place(b));
    EXPECT_EQ(sweeper.Wait(), 2);
  }
  EXPECT_FALSE(test::Exists(a.File("x.dop.tmp-0123456789ab")));
  EXPECT_FALSE(test::Exists(b.File("x.dop.tmp-0123456789ab")));
  // Going away with work left stops without waiting for it.
  TLeftoverSweeper quitting;
  quitting.Sweep(place(a));
}

}  // namespace
}  // namespace orvid
