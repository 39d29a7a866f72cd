#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/UAppFolder.h"
#include "core/UFileMoves.h"
#include "core/UFileUtil.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::SortedFileNames;
using test::TFileFault;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

TEST(AppFolder, ProfileFolderChoice) {
  struct TCase {
    const char* xdg;      // nullptr: not set
    const char* home;
    const char* windows;  // a Windows profile variable, which plays no part here
    const char* want;
  };
  const TCase cases[] = {
      {"/data/u", "/home/u", nullptr, "/data/u/orvid"},
      {"/data/u", "/home/u", "/home/u/profile", "/data/u/orvid"},
      {"", "/home/u", nullptr, "/home/u/.local/share/orvid"},
      {nullptr, "/home/u", nullptr, "/home/u/.local/share/orvid"},
      {nullptr, "/home/u", "/home/u/profile", "/home/u/.local/share/orvid"},
  };
  for (const TCase& c : cases) {
    TScopedEnv x("XDG_DATA_HOME", c.xdg);
    TScopedEnv h("HOME", c.home);
    TScopedEnv w("USERPROFILE", c.windows);
    EXPECT_EQ(AppDataFolder(), c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.windows ? c.windows : "");
    EXPECT_EQ(UserProfileFolder() + "/orvid", c.want);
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
    // Nothing but the file and its backup stays behind.
    std::vector<std::string> names = {"settings.json"};
    if (c.existing && c.keepBackup) names.push_back("settings.json.bak");
    EXPECT_EQ(SortedFileNames(dir.File("sub/deeper")), names);
    if (c.existing && c.keepBackup) {
      EXPECT_EQ(ReadFile(f + ".bak"), "old");
    }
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

// The write bit that counts is the one of the class the user falls in; root counts only a file
// with no write bit at all as read-only.
TEST(FileUtil, ReadOnlyByModeAndOwner) {
  const TFileUser user{1000, 100, {20, 30}};
  const TFileUser root{0, 0, {}};
  struct TCase {
    unsigned mode;
    std::uint32_t owner, group;
    const TFileUser& who;
    bool readOnly;
  };
  const TCase cases[] = {
      {0644, 1000, 100, user, false},  {0444, 1000, 100, user, true},   {0600, 1000, 5, user, false},
      {0464, 1000, 100, user, true},   {0466, 1000, 100, user, true},   {0464, 2000, 100, user, false},
      {0464, 2000, 30, user, false},   {0444, 2000, 30, user, true},    {0646, 2000, 20, user, true},
      {0646, 2000, 55, user, false},   {0664, 2000, 55, user, true},    {0200, 2000, 55, user, true},
      {S_IFREG | 0644, 1000, 100, user, false}, {S_IFREG | 0444, 1000, 100, user, true},
      {0444, 1000, 100, root, true},   {0000, 0, 0, root, true},        {0400, 0, 0, root, true},
      {0200, 1000, 100, root, false},  {0020, 1000, 100, root, false},  {0002, 1000, 100, root, false},
      {0644, 1000, 100, root, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsReadOnlyMode(c.mode, c.owner, c.group, c.who), c.readOnly)
        << std::oct << c.mode << std::dec << " owner " << c.owner << " group " << c.group << " user " << c.who.Uid;

  // The running user, whoever that is: a file without write bits is read-only, one with its own is not.
  TTempDir dir;
  const std::string file = dir.File("a.json");
  WriteFile(file, "x");
  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(IsReadOnlyFile(file));
  ::chmod(file.c_str(), 0444);
  EXPECT_TRUE(IsReadOnlyFile(file));
  std::filesystem::create_symlink(file, dir.File("link"));
  EXPECT_TRUE(IsReadOnlyFile(dir.File("link"))) << "a link is judged by what it leads to";
  ForceDirectories(dir.File("folder"));
  ::chmod(dir.File("folder").c_str(), 0555);
  EXPECT_FALSE(IsReadOnlyFile(dir.File("folder")));
  EXPECT_FALSE(IsReadOnlyFile(dir.File("missing")));
  ::chmod(dir.File("folder").c_str(), 0755);
}

// A file the user made read-only is kept as it is: the save says why (EACCES, the file) and leaves
// no temporary and no backup behind. A cache file is the program's own and is replaced.
TEST(FileUtil, SafeWriteKeepsAReadOnlyFile) {
  TTempDir dir;
  const std::string f = dir.File("settings.json");
  WriteFile(f, "locked");
  ::chmod(f.c_str(), 0444);
  try {
    SaveTextAtomic(f, "new", true, true);
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const EFileError& e) {
    EXPECT_EQ(e.Cause(), TErrorCause::System(EACCES));
    EXPECT_EQ(e.File(), f);
  }
  EXPECT_EQ(ReadFile(f), "locked");
  EXPECT_EQ(SortedFileNames(dir.Path()), std::vector<std::string>{"settings.json"});
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // Streamed writes too, before a byte is written.
  EXPECT_THROW(TAtomicFile{f}, EFileError);
  // A writable file is replaced as before, keeping its mode.
  ::chmod(f.c_str(), 0640);
  SaveTextAtomic(f, "new", false, false);
  EXPECT_EQ(ReadFile(f), "new");

  const std::string cache = dir.File("thumb.jpg");
  WriteFile(cache, "old");
  ::chmod(cache.c_str(), 0444);
  SaveCacheFile(cache, std::vector<std::uint8_t>{1});
  EXPECT_EQ(ReadFile(cache), std::string("\1"));
}

TEST(AppFolder, QuarantineNumbersItsCopiesAndNeverRaises) {
  TTempDir dir;
  const std::string f = dir.File("x.json");
  EXPECT_FALSE(QuarantineFile(f));
  WriteFile(f + ".bad", "older");
  // Each damaged version is kept under the next free number; the same bytes are not kept twice.
  for (const char* content : {"damaged", "damaged again", "damaged", "third"}) {
    WriteFile(f, content);
    EXPECT_TRUE(QuarantineFile(f)) << content;
    EXPECT_EQ(ReadFile(f), content);
  }
  EXPECT_EQ(ReadFile(f + ".bad"), "older");
  EXPECT_EQ(ReadFile(f + ".bad-2"), "damaged");
  EXPECT_EQ(ReadFile(f + ".bad-3"), "damaged again");
  EXPECT_EQ(ReadFile(f + ".bad-4"), "third");
  EXPECT_EQ(SortedFileNames(dir.Path()),
            (std::vector<std::string>{"x.json", "x.json.bad", "x.json.bad-2", "x.json.bad-3", "x.json.bad-4"}));
  // A copy the disk refuses reports false and leaves no temporary file.
  WriteFile(f, "fourth");
  {
    TFileFault fault(fcSync, EIO);
    EXPECT_FALSE(QuarantineFile(f));
  }
  EXPECT_EQ(SortedFileNames(dir.Path()).size(), 5u);
}

// Every step of the safe write that can fail: the error is raised with the system's reason, the
// target keeps every byte and no temporary file stays.
TEST(FileUtil, FailedSafeWriteKeepsTheTargetAndLeavesNoTemporary) {
  const std::pair<TFileCall, int> faults[] = {{fcOpen, EMFILE}, {fcOpen, EIO},  {fcWrite, ENOSPC},
                                              {fcWrite, EIO},   {fcSync, EIO},  {fcRename, EIO}};
  for (const auto& [call, error] : faults) {
    SCOPED_TRACE(testing::Message() << call << " " << error);
    TTempDir dir;
    const std::string f = dir.File("settings.json");
    WriteFile(f, "old");
    {
      TFileFault fault(call, error);
      try {
        SaveTextAtomic(f, "new", false, true);
        ADD_FAILURE() << "the save reported success";
      } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find(std::strerror(error)), std::string::npos) << e.what();
      }
      EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_EQ(ReadFile(f), "old");
    EXPECT_EQ(SortedFileNames(dir.Path()), std::vector<std::string>{"settings.json"});
  }
}

// Links planted at the names the save uses beside the target are never written through.
TEST(FileUtil, SafeWriteNeverWritesThroughAPlantedLink) {
  for (const char* planted : {".tmp", ".bak"}) {
    SCOPED_TRACE(planted);
    TTempDir dir;
    const std::string victim = dir.File("victim");
    WriteFile(victim, "victim");
    const std::string f = dir.File("settings.json");
    WriteFile(f, "old");
    ASSERT_EQ(::symlink(victim.c_str(), (f + planted).c_str()), 0);
    SaveTextAtomic(f, "new", true, false);
    EXPECT_EQ(ReadFile(f), "new");
    EXPECT_EQ(ReadFile(victim), "victim");
  }
}

// A target that is a symbolic link (a settings file kept with the user's dotfiles): the file it
// leads to gets the new content and the link stays a link.
TEST(FileUtil, SafeWriteToALinkWritesWhereItLeads) {
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> what it holds
    bool existing;
  };
  const TCase cases[] = {
      {"absolute", {{"app/settings.json", "@/dot/settings.json"}}, true},
      {"relative", {{"app/settings.json", "../dot/settings.json"}}, true},
      {"chain", {{"app/settings.json", "hop.json"}, {"app/hop.json", "../dot/settings.json"}}, true},
      {"dangling", {{"app/settings.json", "../dot/settings.json"}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    ForceDirectories(dir.File("app"));
    ForceDirectories(dir.File("dot"));
    const std::string real = dir.File("dot/settings.json");
    if (c.existing) WriteFile(real, "old");
    for (const auto& [link, to] : c.links) {
      const std::string text = to[0] == '@' ? dir.Path() + to.substr(1) : to;
      ASSERT_EQ(::symlink(text.c_str(), dir.File(link).c_str()), 0);
    }
    const std::string f = dir.File("app/settings.json");
    SaveTextAtomic(f, "new", true, false);
    struct stat st {};
    ASSERT_EQ(::lstat(f.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(real), "new");
    EXPECT_EQ(ReadFile(f), "new");
    EXPECT_EQ(Exists(real + ".bak"), c.existing);
    if (c.existing) {
      EXPECT_EQ(ReadFile(real + ".bak"), "old");
    }
  }
  // A loop of links is refused and changes nothing.
  TTempDir dir;
  ASSERT_EQ(::symlink("b", dir.File("a").c_str()), 0);
  ASSERT_EQ(::symlink("a", dir.File("b").c_str()), 0);
  EXPECT_THROW(SaveTextAtomic(dir.File("a"), "new", false, false), EFileError);
  EXPECT_EQ(SortedFileNames(dir.Path()), (std::vector<std::string>{"a", "b"}));
}

// Every writer built on the safe write: a folder where the file belongs fails the write, the
// folder keeps what it holds and nothing half-written stays beside it.
TEST(FileUtil, EveryWriterRefusesAFolderAtTheTargetAndLeavesNothing) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  const std::pair<const char*, std::function<void(const std::string&)>> writers[] = {
      {"text", [](const std::string& f) { SaveTextAtomic(f, "new", false, true); }},
      {"text with backup", [](const std::string& f) { SaveTextAtomic(f, "new", true, false); }},
      {"cache", [&](const std::string& f) { SaveCacheFile(f, bytes); }},
      {"part", [](const std::string& f) { SavePartFile(f, "new", true); }},
      {"streamed", [](const std::string& f) {
         TAtomicFile file(f);
         file.Append("ne");
         file.Append("w");
         file.Commit();
       }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    TTempDir dir;
    const std::string f = dir.File("target");
    WriteFile(f + "/inside", "kept");
    EXPECT_THROW(write(f), EFileError);
    EXPECT_EQ(ReadFile(f + "/inside"), "kept");
    EXPECT_EQ(SortedFileNames(dir.Path()), std::vector<std::string>{"target"});
  }
}

TEST(FileUtil, StreamedSafeWriteCommitsWholeOrNotAtAll) {
  TTempDir dir;
  const std::string f = dir.File("a.bin");
  WriteFile(f, "old");
  {
    TAtomicFile file(f);
    file.Append("half");
    // Dropped before the commit: the old content and nothing else.
  }
  EXPECT_EQ(ReadFile(f), "old");
  EXPECT_EQ(SortedFileNames(dir.Path()), std::vector<std::string>{"a.bin"});
  {
    TAtomicFile file(f);
    file.Append(std::string(3 << 20, 'x'));
    file.Append("end", 3);
    EXPECT_EQ(ReadFile(f), "old") << "the target changes only at the commit";
    file.Commit();
    file.Commit();  // a second call does nothing
  }
  EXPECT_EQ(ReadFile(f), std::string(3 << 20, 'x') + "end");
  EXPECT_EQ(SortedFileNames(dir.Path()), std::vector<std::string>{"a.bin"});

  // Without following links a link at the target is replaced by the file, never written through.
  WriteFile(dir.File("victim"), "victim");
  ASSERT_EQ(::symlink(dir.File("victim").c_str(), dir.File("cache.jpg").c_str()), 0);
  SaveCacheFile(dir.File("cache.jpg"), std::vector<std::uint8_t>{5});
  EXPECT_EQ(ReadFile(dir.File("victim")), "victim");
  EXPECT_EQ(ReadFile(dir.File("cache.jpg")), std::string("\5"));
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
