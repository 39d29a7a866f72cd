#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

TEST(AppFolder, ProfileFolderChoice) {
  {
    TScopedEnv p("USERPROFILE", "/home/u/profile");
    EXPECT_EQ(AppDataFolder(), "/home/u/profile/orvid");
  }
  {
    TScopedEnv p("USERPROFILE", "");
    TScopedEnv x("XDG_DATA_HOME", "/data/u");
    EXPECT_EQ(AppDataFolder(), "/data/u/orvid");
  }
  {
    TScopedEnv p("USERPROFILE", nullptr);
    TScopedEnv x("XDG_DATA_HOME", nullptr);
    TScopedEnv h("HOME", "/home/u");
    EXPECT_EQ(AppDataFolder(), "/home/u/.local/share/orvid");
  }
}

TEST(AppFolder, SafeWriteTable) {
  struct Case {
    bool existing;
    bool keepBackup;
    bool bom;
  };
  for (const Case c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, true},
                       Case{true, true, false}, Case{true, true, true}}) {
    TTempDir dir;
    const std::string f = dir.File("sub/deeper/settings.json");
    if (c.existing) WriteFile(f, "old");
    SaveTextAtomic(f, "{\"new\":1}", c.keepBackup, c.bom);
    const std::string expect = std::string(c.bom ? "\xEF\xBB\xBF" : "") + "{\"new\":1}";
    SCOPED_TRACE(testing::Message() << c.existing << c.keepBackup << c.bom);
    EXPECT_EQ(ReadFile(f), expect);
    EXPECT_FALSE(Exists(f + ".tmp"));
    EXPECT_EQ(Exists(f + ".bak"), c.existing && c.keepBackup);
    if (c.existing && c.keepBackup) EXPECT_EQ(ReadFile(f + ".bak"), "old");
  }
}

TEST(AppFolder, SafeWriteWithoutBackupRemovesAStaleOneAndKeepsPermissions) {
  TTempDir dir;
  const std::string f = dir.File("a.dop");
  WriteFile(f, "old");
  WriteFile(f + ".bak", "stale");
  ::chmod(f.c_str(), 0600);
  SaveTextAtomic(f, "new", false, false);
  EXPECT_EQ(ReadFile(f), "new");
  EXPECT_FALSE(Exists(f + ".bak"));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppFolder, RefusedReplacementRaisesAndLeavesTheTargetIntact) {
  if (::geteuid() == 0) {
    // Root ignores folder permissions; a target that is a folder refuses the rename instead.
    TTempDir dir;
    const std::string f = dir.File("target");
    ForceDirectories(f + "/inside");
    EXPECT_THROW(SaveTextAtomic(f, "new", true, false), EFileError);
    EXPECT_TRUE(DirectoryExists(f + "/inside"));
    return;
  }
  TTempDir dir;
  const std::string f = dir.File("ro/file.json");
  WriteFile(f, "old");
  ::chmod(dir.File("ro").c_str(), 0500);
  EXPECT_THROW(SaveTextAtomic(f, "new", true, false), EFileError);
  ::chmod(dir.File("ro").c_str(), 0700);
  EXPECT_EQ(ReadFile(f), "old");
}

TEST(AppFolder, QuarantineCopiesAndNeverRaises) {
  TTempDir dir;
  const std::string f = dir.File("x.json");
  EXPECT_FALSE(QuarantineFile(f));
  WriteFile(f, "damaged");
  WriteFile(f + ".bad", "older");
  EXPECT_TRUE(QuarantineFile(f));
  EXPECT_EQ(ReadFile(f + ".bad"), "damaged");
  EXPECT_EQ(ReadFile(f), "damaged");
}

TEST(AppFolder, CleanFileNameTable) {
  struct Case {
    std::string in;
    std::string expect;
  } cases[] = {
      {"  a:b?.  ", "a-b-"},
      {"...", "fb"},
      {". .", ". "},
      {"a\tb\nc", "a-b-c"},
      {std::string(70, 'x'), std::string(60, 'x')},
      {"", "fb"},
      {"x/y\\z|w*\"<>", "x-y-z-w----"},
      {std::string(59, 'x') + "  yy", std::string(59, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanFileName(c.in, "fb"), c.expect) << c.in;
}

TEST(FileUtil, MoveNoReplaceNeverOverwrites) {
  TTempDir dir;
  WriteFile(dir.File("a"), "A");
  WriteFile(dir.File("b"), "B");
  EXPECT_THROW(MoveFileNoReplace(dir.File("a"), dir.File("b")), EFileError);
  EXPECT_EQ(ReadFile(dir.File("b")), "B");
  EXPECT_EQ(ReadFile(dir.File("a")), "A");
  MoveFileNoReplace(dir.File("a"), dir.File("c"));
  EXPECT_EQ(ReadFile(dir.File("c")), "A");
  EXPECT_FALSE(Exists(dir.File("a")));
}

TEST(FileUtil, CacheFileWriteRunsItsStepBeforeTheRename) {
  TTempDir dir;
  const std::string name = dir.File("sub/pic.jpg");
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  bool sawPart = false;
  SaveCacheFile(name, bytes, [&] { sawPart = Exists(name + ".part") && !Exists(name); });
  EXPECT_TRUE(sawPart) << "the step runs between writing and renaming";
  EXPECT_EQ(ReadFile(name), std::string("\1\2\3"));
  EXPECT_FALSE(Exists(name + ".part"));

  // A step that raises, or a ".part" gone before the rename, leaves the old file and no ".part".
  EXPECT_THROW(SaveCacheFile(name, std::vector<std::uint8_t>{9}, [] { throw EFileError("no"); }), EFileError);
  EXPECT_THROW(SaveCacheFile(name, std::vector<std::uint8_t>{9}, [&] { std::remove((name + ".part").c_str()); }),
               EFileError);
  EXPECT_EQ(ReadFile(name), std::string("\1\2\3"));
  EXPECT_FALSE(Exists(name + ".part"));

  // A stale ".part" is replaced; a link in its place is replaced, never followed.
  WriteFile(dir.File("target"), "keep");
  ASSERT_EQ(::symlink(dir.File("target").c_str(), (name + ".part").c_str()), 0);
  SaveCacheFile(name, std::vector<std::uint8_t>{7});
  EXPECT_EQ(ReadFile(name), std::string("\7"));
  EXPECT_EQ(ReadFile(dir.File("target")), "keep");

  // A folder where the ".part" or the folder belongs fails.
  std::filesystem::create_directories(dir.File("sub/other.jpg.part"));
  EXPECT_THROW(SaveCacheFile(dir.File("sub/other.jpg"), bytes), EFileError);
  WriteFile(dir.File("plain"), "x");
  EXPECT_THROW(SaveCacheFile(dir.File("plain/pic.jpg"), bytes), EFileError);
}

TEST(FileUtil, DeleteMatchingFilesTakesPrefixAndSuffix) {
  TTempDir dir;
  for (const char* n : {"ab-1.jpg", "ab-2.jpg", "ab-.jpg", "ab-1.jpg.part", "abc-1.jpg", "Ab-1.jpg", "ab-1.JPG"})
    WriteFile(dir.File(n), "x");
  EXPECT_TRUE(DeleteMatchingFiles(dir.Path(), "ab-", ".jpg"));
  for (const char* gone : {"ab-1.jpg", "ab-2.jpg"}) EXPECT_FALSE(Exists(dir.File(gone))) << gone;
  for (const char* kept : {"ab-.jpg", "ab-1.jpg.part", "abc-1.jpg", "Ab-1.jpg", "ab-1.JPG"})
    EXPECT_TRUE(Exists(dir.File(kept))) << kept;
  EXPECT_TRUE(DeleteMatchingFiles(dir.File("missing"), "ab-", ".jpg")) << "no folder, nothing to delete";
  std::filesystem::create_directories(dir.File("ab-dir.jpg"));
  EXPECT_FALSE(DeleteMatchingFiles(dir.Path(), "ab-", ".jpg")) << "a folder cannot be deleted as a file";
}

TEST(FileUtil, PathParts) {
  EXPECT_EQ(ExtractFileDir("/a/b.c"), "/a");
  EXPECT_EQ(ExtractFileDir("/b.c"), "/");
  EXPECT_EQ(ExtractFileName("/a|1/b.CR2"), "b.CR2");
  EXPECT_EQ(ExtractFileExt("/a.d/b.CR2"), ".CR2");
  EXPECT_EQ(ExtractFileExt("/a.d/b"), "");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
}

}  // namespace orvid
