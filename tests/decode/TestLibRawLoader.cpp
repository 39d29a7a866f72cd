/*
 * Checks how a LibRaw library is looked for, judged and reported, with small fake libraries laid
 * out in temporary folder trees. Place builds a tree, TreeCandidates turns it into the list of
 * paths to try, and a TLibRawLoader is then asked through Status, which reports a failure in its
 * arguments, or through Api, which throws it. Both must tell the same story, and a loader keeps
 * its first answer. One test leaves the fakes aside and needs a real LibRaw 0.20.x on the machine.
 * Another alters modes, owners and links, and skips its ownership cases unless it runs as root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/ULog.h"
#include "decode/ULibRaw.h"
#include "fixtures/TempDir.h"

using namespace orvid;
using namespace orvid::test;
namespace fs = std::filesystem;

namespace {

// The folder is fixed at compile time by ORVID_FAKE_LIB_DIR; "good_a" gives
// liborvid_fake_libraw_good_a.so in it.
std::string Fake(const std::string& name) { return std::string(ORVID_FAKE_LIB_DIR) + "/liborvid_fake_libraw_" + name + ".so"; }

// Places a file (a fake library, or text that is no library) at a path inside the tree.
// The file and its folder are writable by their owner alone, whatever the umask.
void Place(const std::string& root, const std::string& rel, const std::string& what) {
  const fs::path target = fs::path(root) / rel;
  fs::create_directories(target.parent_path());
  // create_directories obeys the umask, so the mode is set outright. This touches the direct
  // parent alone; folders higher up keep the mode they were created with.
  fs::permissions(target.parent_path(), fs::perms(0755));
  // The word "text" is reserved. Any other value has to name an existing fake, or copy_file throws
  // and the test fails.
  if (what == "text")
    WriteFile(target.string(), "this is not a library\n");
  else
    fs::copy_file(Fake(what), target, fs::copy_options::overwrite_existing);
  // Has to follow the copy, because copy_file gives a new file the mode of its source.
  fs::permissions(target, fs::perms(0755));
}

// Compares the end of a line, so whatever precedes the message does not matter. The search covers
// just what LogTail(20) returns, so ask soon after the load in question.
bool LogHasLine(const std::string& ending) {
  const std::vector<std::string> lines = LogTail(20);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(ending); });
}

// The candidates of a program in root/app/bin, without the system's own copy.
std::vector<std::string> TreeCandidates(const std::string& root) {
  // The last entry is the bare file name, which leaves the search to the system; kept in, it would
  // let an installed LibRaw turn a "not found" case into a success. The list still climbs above
  // root, so those cases count on no library in a libs/linux64 folder further up.
  auto list = LibRawCandidatePaths(root + "/app/bin");
  EXPECT_EQ(list.back(), kLibRawFileName);
  list.pop_back();
  return list;
}

}  // namespace

TEST(LibRawLoader, CandidateOrder) {
  const std::string lib = kLibRawFileName;
  // The climb starts at the parent of bin and ends after six folders: f, e, d, c, b and a are
  // tried, /p and the root are not.
  EXPECT_EQ(LibRawCandidatePaths("/p/a/b/c/d/e/f/bin"),
            (std::vector<std::string>{"/p/a/b/c/d/e/f/bin/" + lib, "/p/a/b/c/d/e/f/bin/libs/" + lib,
                                      "/p/a/b/c/d/e/f/libs/linux64/" + lib, "/p/a/b/c/d/e/libs/linux64/" + lib,
                                      "/p/a/b/c/d/libs/linux64/" + lib, "/p/a/b/c/libs/linux64/" + lib,
                                      "/p/a/b/libs/linux64/" + lib, "/p/a/libs/linux64/" + lib, lib}));
  // A short path stops at the root; a trailing separator changes nothing.
  EXPECT_EQ(LibRawCandidatePaths("/t/bin/"),
            (std::vector<std::string>{"/t/bin/" + lib, "/t/bin/libs/" + lib, "/t/libs/linux64/" + lib,
                                      "/libs/linux64/" + lib, lib}));
  // Without a program folder there is nothing to climb from, and the bare name alone remains.
  EXPECT_EQ(LibRawCandidatePaths(""), (std::vector<std::string>{lib}));
}

// Each case gets its own tree, and Status and Api of one loader are compared with the same
// expectations.
TEST(LibRawLoader, OutcomesOverFolderTrees) {
  const std::string lib = kLibRawFileName;
  struct TCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, what
    bool ok;
    TLibRawProblem problem;
    std::string version;
    std::string detail;  // expected message when not ok
    std::string loaded;  // relative path of the library used when ok
  };
  // A file that does not load is skipped and the search goes on, but a library that loads and
  // lacks functions ends it: the "missing" case has good_b next in line and still fails. For cases
  // that succeed, the problem field is a filler that is not compared.
  const std::vector<TCase> cases = {
      {"nothing there", {}, false, TLibRawProblem::lrpNotFound, "", lib + " not found", ""},
      {"beside the program wins over libs",
       {{"app/bin/" + lib, "good_a"}, {"app/bin/libs/" + lib, "good_b"}}, true, {}, "0.20.2-A", "", "app/bin/" + lib},
      {"libs folder", {{"app/bin/libs/" + lib, "good_b"}}, true, {}, "0.20.2-B", "", "app/bin/libs/" + lib},
      {"ancestor libs folder", {{"libs/linux64/" + lib, "good_b"}}, true, {}, "0.20.2-B", "", "libs/linux64/" + lib},
      {"nearer ancestor first",
       {{"app/libs/linux64/" + lib, "good_a"}, {"libs/linux64/" + lib, "good_b"}}, true, {}, "0.20.2-A", "",
       "app/libs/linux64/" + lib},
      {"a file that is no library is passed over",
       {{"app/bin/" + lib, "text"}, {"app/bin/libs/" + lib, "good_b"}}, true, {}, "0.20.2-B", "",
       "app/bin/libs/" + lib},
      {"only a file that is no library", {{"app/bin/" + lib, "text"}}, false, TLibRawProblem::lrpNotFound, "",
       lib + " not found", ""},
      {"missing functions named in order",
       {{"app/bin/" + lib, "missing"}, {"app/bin/libs/" + lib, "good_b"}}, false, TLibRawProblem::lrpBadLibrary, "",
       lib + " does not export: libraw_unpack libraw_set_gamma", ""},
      {"newer minor version", {{"app/bin/" + lib, "newer"}}, false, TLibRawProblem::lrpWrongVersion,
       "0.21.0-Release", "LibRaw 0.21.0-Release found, 0.20.x needed", ""},
      {"other major version", {{"app/bin/" + lib, "major"}}, false, TLibRawProblem::lrpWrongVersion,
       "1.20.0-Release", "LibRaw 1.20.0-Release found, 0.20.x needed", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir root;
    for (const auto& [rel, what] : c.files) Place(root.Path(), rel, what);
    TLibRawLoader loader(TreeCandidates(root.Path()));
    // Status must overwrite both. No case expects the version "x", so a version left untouched
    // shows up, also where the right answer is an empty string.
    TLibRawProblem problem = TLibRawProblem::lrpBadLibrary;
    std::string version = "x";
    EXPECT_EQ(loader.Status(problem, version), c.ok);
    EXPECT_EQ(version, c.version);
    if (c.ok) {
      EXPECT_EQ(loader.LoadedPath(), root.Path() + "/" + c.loaded);
      EXPECT_NE(loader.Api().versionNumber, nullptr);
      EXPECT_EQ(loader.Api().unpack_thumb_ex, nullptr);  // optional: the fakes lack it
    } else {
      EXPECT_EQ(problem, c.problem);
      // Status has already settled the failure; Api must now throw it with the same problem and
      // version, plus the full message.
      try {
        loader.Api();
        ADD_FAILURE() << "no exception";
      } catch (const ELibRawUnavailable& e) {
        EXPECT_EQ(e.what(), c.detail);
        EXPECT_EQ(e.Problem(), c.problem);
        EXPECT_EQ(e.FoundVersion(), c.version);
      }
    }
  }
}

// A loader searches once and keeps the result, failure as well as success.
TEST(LibRawLoader, TheFirstOutcomeStands) {
  const std::string lib = kLibRawFileName;
  TTempDir root;
  TLibRawLoader failing(TreeCandidates(root.Path()));
  TLibRawProblem problem;
  std::string version;
  EXPECT_FALSE(failing.Status(problem, version));
  // A library placed later is not looked at again.
  Place(root.Path(), "app/bin/" + lib, "good_a");
  EXPECT_FALSE(failing.Status(problem, version));
  EXPECT_THROW(failing.Api(), ELibRawUnavailable);

  // A new loader on the same tree does find the library, so the failure above belonged to the
  // first loader and not to the process.
  TLibRawLoader loading(TreeCandidates(root.Path()));
  const TLibRawApi* first = &loading.Api();
  // On Linux a loaded library stays mapped after its file is deleted, so the table must keep its
  // address and remain in use.
  fs::remove(root.Path() + "/app/bin/" + lib);
  EXPECT_EQ(&loading.Api(), first);
}

TEST(LibRawLoader, ProcessWideLibraryIsTheInstalledOne) {
  TLibRawProblem problem;
  std::string version;
  // Fatal on failure, since the calls below go through the functions of the loaded library.
  ASSERT_TRUE(LibRawStatus(problem, version)) << version;
  EXPECT_EQ(version.rfind("0.20.", 0), 0u) << version;
  const TLibRawApi& api = LibRawApi();
  EXPECT_EQ(&api, &LibRawApi());
  // LibRaw packs its version as major, minor and patch, one byte each from bit 16 down: 0.20.2 is
  // 0x001402, and shifting by 8 leaves 0x14, which is 20.
  EXPECT_EQ((api.versionNumber() >> 8) & 0xFF, 20);
  // A known text for a known code shows that the pointer is bound to the function it is named
  // after.
  EXPECT_STREQ(api.strerror(-5), "No thumbnail in file");
}

TEST(LibRawLoader, ThreadsAskingAtOnceShareOneLoad) {
  TTempDir root;
  Place(root.Path(), std::string("app/bin/") + kLibRawFileName, "good_a");
  TLibRawLoader loader(TreeCandidates(root.Path()));
  // Sized ahead, so that each thread writes an element of its own and no lock is needed; the join
  // below comes before any reading.
  std::vector<const TLibRawApi*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &loader.Api(); });
  for (auto& t : threads) t.join();
  for (const TLibRawApi* api : seen) EXPECT_EQ(api, seen[0]);
}

TEST(LibRawLoader, PlantedCandidatesArePassedOver) {
  const std::string lib = kLibRawFileName;
  const std::string near = "app/bin/" + lib;
  // The effective user decides whether chown to another user can succeed.
  const bool root = ::geteuid() == 0;
  constexpr uid_t kSomeoneElse = 65534;
  struct TCase {
    const char* name;
    std::function<void(const std::string& root)> spoil;  // of the nearest candidate
    std::string reason;                                   // empty: the nearest is taken
    bool needsRoot;                                       // only root can give files away
  };
  auto chmodPath = [](const std::string& path, int mode) { fs::permissions(path, fs::perms(mode)); };
  // ASSERT_EQ leaves just this lambda, not the test. The group is set to the caller's own, so the
  // owner is what makes the file foreign.
  auto chownPath = [](const std::string& path) { ASSERT_EQ(::chown(path.c_str(), kSomeoneElse, ::getegid()), 0); };
  // Moves the nearest library into another folder and leaves a link to it.
  auto linkFrom = [near](const std::string& root, int folderMode) {
    Place(root, "shared/" + std::string(kLibRawFileName), "good_a");
    fs::permissions(root + "/shared", fs::perms(folderMode));
    // create_symlink fails on an existing path, so the placed file has to go first. app/bin keeps
    // mode 0755, which leaves the folder of the link's target as the one possible reason for a
    // refusal.
    fs::remove(root + "/" + near);
    fs::create_symlink(root + "/shared/" + kLibRawFileName, root + "/" + near);
  };
  // Each spoiled case breaks one rule: 0775 adds writing for the group, 0757 for others, on either
  // the file or its folder.
  const std::vector<TCase> cases = {
      {"safe", [](const std::string&) {}, "", false},
      {"folder writable by its group", [&](const std::string& r) { chmodPath(r + "/app/bin", 0775); },
       "the folder is writable by others than its owner", false},
      {"folder writable by anyone", [&](const std::string& r) { chmodPath(r + "/app/bin", 0757); },
       "the folder is writable by others than its owner", false},
      {"file writable by its group", [&](const std::string& r) { chmodPath(r + "/" + near, 0775); },
       "the file is writable by others than its owner", false},
      {"file writable by anyone", [&](const std::string& r) { chmodPath(r + "/" + near, 0757); },
       "the file is writable by others than its owner", false},
      {"file of another user", [&](const std::string& r) { chownPath(r + "/" + near); },
       "the file belongs to another user", true},
      {"folder of another user", [&](const std::string& r) { chownPath(r + "/app/bin"); },
       "the folder belongs to another user", true},
      {"link into a safe folder", [&](const std::string& r) { linkFrom(r, 0755); }, "", false},
      {"link into a folder writable by anyone", [&](const std::string& r) { linkFrom(r, 0777); },
       "the folder is writable by others than its owner", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;  // an ordinary user cannot make a file someone else's
    TTempDir tree;
    Place(tree.Path(), near, "good_a");
    // The fallback reports another version, so 0.20.2-B tells that the nearest library was
    // skipped.
    Place(tree.Path(), "libs/linux64/" + lib, "good_b");
    c.spoil(tree.Path());
    std::string why, real;
    EXPECT_EQ(TrustedLibraryFile(tree.Path() + "/" + near, why, real), c.reason.empty());
    EXPECT_EQ(why, c.reason);
    // The resolved path is handed out on acceptance alone. It is compared in canonical form, since
    // the temporary folder may itself lie behind a link.
    EXPECT_EQ(real, c.reason.empty() ? fs::canonical(tree.Path() + "/" + near).string() : "");

    TLibRawLoader loader(TreeCandidates(tree.Path()));
    TLibRawProblem problem;
    std::string version;
    ASSERT_TRUE(loader.Status(problem, version));
    const std::string taken = c.reason.empty() ? near : "libs/linux64/" + lib;
    // LoadedPath gives the candidate as it stood in the list, with a link left unresolved, unlike
    // the log line checked below.
    EXPECT_EQ(loader.LoadedPath(), tree.Path() + "/" + taken);
    EXPECT_EQ(version, c.reason.empty() ? "0.20.2-A" : "0.20.2-B");
    if (!c.reason.empty()) {
      EXPECT_TRUE(LogHasLine("passed over, " + c.reason + ": " + tree.Path() + "/" + near));
    }
    // The log names the file itself, behind any link.
    const std::string loaded = fs::canonical(tree.Path() + "/" + taken).string();
    EXPECT_TRUE(LogHasLine("LibRaw " + version + " loaded from " + loaded)) << loaded;
  }

  // A planted library alone is not loaded at all.
  TTempDir tree;
  Place(tree.Path(), near, "good_a");
  fs::permissions(tree.Path() + "/app/bin", fs::perms(0777));
  TLibRawLoader loader(TreeCandidates(tree.Path()));
  // With no fallback in the tree, the refusal has to end as an unavailable library.
  EXPECT_THROW(loader.Api(), ELibRawUnavailable);
  EXPECT_EQ(loader.LoadedPath(), "");
}
