#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

TEST(FileUtil, PathParts) {
  EXPECT_EQ(ExtractFileDir("/a/b.c"), "/a");
  EXPECT_EQ(ExtractFileDir("/b.c"), "/");
  EXPECT_EQ(ExtractFileName("/a|1/b.CR2"), "b.CR2");
  EXPECT_EQ(ExtractFileExt("/a.d/b.CR2"), ".CR2");
  EXPECT_EQ(ExtractFileExt("/a.d/b"), "");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
}

}  // namespace orvid

namespace orvid {

TEST(AppFolder, PartWriteReplacesOnlyWhenWhole) {
  TTempDir dir;
  const std::string f = dir.File("sub/pack.ovpresets");
  SavePartFile(f, std::string("new\0bytes", 9), true);
  EXPECT_EQ(ReadFile(f), std::string("new\0bytes", 9));
  // An older ".part" is replaced, a link of that name is not followed.
  WriteFile(f + ".part", "stale");
  WriteFile(dir.File("elsewhere"), "keep");
  SavePartFile(f, "second", false);
  EXPECT_EQ(ReadFile(f), "second");
  EXPECT_FALSE(Exists(f + ".part"));
  ::symlink(dir.File("elsewhere").c_str(), (f + ".part").c_str());
  SavePartFile(f, "third", true);
  EXPECT_EQ(ReadFile(f), "third");
  EXPECT_EQ(ReadFile(dir.File("elsewhere")), "keep");
  // A folder in the way of the ".part" fails the write; the target keeps what it had.
  ForceDirectories(f + ".part/inside");
  EXPECT_THROW(SavePartFile(f, "fourth", true), EFileError);
  EXPECT_EQ(ReadFile(f), "third");
  WriteFile(dir.File("plain"), "a file where a folder should be");
  EXPECT_THROW(SavePartFile(dir.File("plain/x"), "x", false), EFileError);
}

TEST(AppFolder, NewFilesAreNeverWrittenThroughWhatIsThere) {
  TTempDir dir;
  WriteNewFile(dir.File("a"), "one");
  EXPECT_EQ(ReadFile(dir.File("a")), "one");
  EXPECT_THROW(WriteNewFile(dir.File("a"), "two"), EFileError);
  EXPECT_EQ(ReadFile(dir.File("a")), "one");
  ::symlink(dir.File("a").c_str(), dir.File("link").c_str());
  EXPECT_THROW(WriteNewFile(dir.File("link"), "two"), EFileError);
  EXPECT_EQ(ReadFile(dir.File("a")), "one");
  EXPECT_THROW(WriteNewFile(dir.File("missing/b"), "x"), EFileError);
}

TEST(AppFolder, CappedReadsTellTooLargeApart) {
  TTempDir dir;
  WriteFile(dir.File("ten"), "0123456789");
  WriteFile(dir.File("empty"), "");
  EXPECT_EQ(ReadFileCapped(dir.File("ten"), 10), "0123456789");
  EXPECT_EQ(ReadFileCapped(dir.File("ten"), 9), std::nullopt);
  EXPECT_EQ(ReadFileCapped(dir.File("empty"), 0), "");
  EXPECT_THROW(ReadFileCapped(dir.File("missing"), 10), EFileError);
  EXPECT_THROW(ReadFileCapped(dir.Path(), 10), EFileError);
  EXPECT_THROW(ReadFileBytes(dir.File("ten"), 9), EFileError);
  EXPECT_EQ(ReadFileBytes(dir.File("ten"), 10), "0123456789");
}

}  // namespace orvid
