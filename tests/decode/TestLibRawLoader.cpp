#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "decode/ULibRaw.h"
#include "fixtures/TempDir.h"

using namespace orvid;
using namespace orvid::test;
namespace fs = std::filesystem;

namespace {

std::string Fake(const std::string& name) { return std::string(ORVID_FAKE_LIB_DIR) + "/liborvid_fake_libraw_" + name + ".so"; }

// Places a file (a fake library, or text that is no library) at a path inside the tree.
void Place(const std::string& root, const std::string& rel, const std::string& what) {
  const fs::path target = fs::path(root) / rel;
  fs::create_directories(target.parent_path());
  if (what == "text")
    WriteFile(target.string(), "this is not a library\n");
  else
    fs::copy_file(Fake(what), target, fs::copy_options::overwrite_existing);
}

// The candidates of a program in root/app/bin, without the system's own copy.
std::vector<std::string> TreeCandidates(const std::string& root) {
  auto list = LibRawCandidatePaths(root + "/app/bin");
  EXPECT_EQ(list.back(), kLibRawFileName);
  list.pop_back();
  return list;
}

}  // namespace

TEST(LibRawLoader, CandidateOrder) {
  const std::string lib = kLibRawFileName;
  EXPECT_EQ(LibRawCandidatePaths("/p/a/b/c/d/e/f/bin"),
            (std::vector<std::string>{"/p/a/b/c/d/e/f/bin/" + lib, "/p/a/b/c/d/e/f/bin/libs/" + lib,
                                      "/p/a/b/c/d/e/f/libs/linux64/" + lib, "/p/a/b/c/d/e/libs/linux64/" + lib,
                                      "/p/a/b/c/d/libs/linux64/" + lib, "/p/a/b/c/libs/linux64/" + lib,
                                      "/p/a/b/libs/linux64/" + lib, "/p/a/libs/linux64/" + lib, lib}));
  // A short path stops at the root; a trailing separator changes nothing.
  EXPECT_EQ(LibRawCandidatePaths("/t/bin/"),
            (std::vector<std::string>{"/t/bin/" + lib, "/t/bin/libs/" + lib, "/t/libs/linux64/" + lib,
                                      "/libs/linux64/" + lib, lib}));
  EXPECT_EQ(LibRawCandidatePaths(""), (std::vector<std::string>{lib}));
}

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

  TLibRawLoader loading(TreeCandidates(root.Path()));
  const TLibRawApi* first = &loading.Api();
  fs::remove(root.Path() + "/app/bin/" + lib);
  EXPECT_EQ(&loading.Api(), first);
}

TEST(LibRawLoader, ProcessWideLibraryIsTheInstalledOne) {
  TLibRawProblem problem;
  std::string version;
  ASSERT_TRUE(LibRawStatus(problem, version)) << version;
  EXPECT_EQ(version.rfind("0.20.", 0), 0u) << version;
  const TLibRawApi& api = LibRawApi();
  EXPECT_EQ(&api, &LibRawApi());
  EXPECT_EQ((api.versionNumber() >> 8) & 0xFF, 20);
  EXPECT_STREQ(api.strerror(-5), "No thumbnail in file");
}

TEST(LibRawLoader, ThreadsAskingAtOnceShareOneLoad) {
  TTempDir root;
  Place(root.Path(), std::string("app/bin/") + kLibRawFileName, "good_a");
  TLibRawLoader loader(TreeCandidates(root.Path()));
  std::vector<const TLibRawApi*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &loader.Api(); });
  for (auto& t : threads) t.join();
  for (const TLibRawApi* api : seen) EXPECT_EQ(api, seen[0]);
}
