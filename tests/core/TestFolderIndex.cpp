/*
 * Exercises TFolderIndex from its path rules up to its JSON file. The first tests check how paths
 * are normalised and compared, and how a flat list of folders becomes a tree, which Render
 * flattens to a string so that a whole shape fits in one expectation. Those that need no disk name
 * a file under /nowhere and call neither Load nor Save. The later ones work in a temporary folder
 * and follow one distinction: a damaged file is copied aside and loads as empty, while a file that
 * could not be read must stay untouched on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/UFileUtil.h"
#include "core/UFolderIndex.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::SortedFileNames;
using test::TFileFault;
using test::TTempDir;
using test::WriteFile;

namespace {

// "Name(Child Child(Grandchild)) Name" with each node's parent checked on the way.
std::string Render(const std::vector<std::unique_ptr<TFolderNode>>& nodes, const TFolderNode* parent = nullptr) {
  std::string out;
  for (const auto& node : nodes) {
    // Roots are rendered with a null parent, so a root that claims a parent fails here; the
    // recursion passes each node as the parent its children must report.
    EXPECT_EQ(node->Parent(), parent) << node->Path();
    if (!out.empty()) out += ' ';
    out += node->Name();
    // Children are rendered first and then wrapped: May gives "May", its parent "2024(May)", and
    // the root "Photos(2024(May))".
    if (!node->Children().empty()) out += "(" + Render(node->Children(), node.get()) + ")";
  }
  return out;
}

std::string TreeOf(const std::vector<std::string>& folders) {
  TFolderIndex index("/nowhere/c.json");
  for (const std::string& f : folders) index.Add(f);
  return Render(index.Roots());
}

}  // namespace

TEST(FolderIndex, NormalizePathTable) {
  // A relative path is resolved against the working directory, so that expectation is built at run
  // time; the check for "/" avoids expecting "//sub/dir".
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/photos", "/photos"},
      {"/photos/", "/photos"},
      {"/photos//2024/./a/../", "/photos/2024"},
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/a/b/../../..", "/"},
      {"sub/dir", cwd == "/" ? "/sub/dir" : cwd + "/sub/dir"},
      {"/Fotos/Été", "/Fotos/Été"},
  };
  // In "/photos//2024/./a/../" the empty part and the dot vanish and ".." cancels "a", leaving
  // "/photos/2024". Going up from the root stays at the root, so the three steps up in
  // "/a/b/../../.." still give "/".
  for (const auto& c : cases) EXPECT_EQ(TFolderIndex::NormalizePath(c.in), c.out) << c.in;
}

TEST(FolderIndex, PathKeysKeepCaseDistinctNamesApart) {
  EXPECT_NE(TFolderIndex::PathKey("/Photos"), TFolderIndex::PathKey("/photos"));
  EXPECT_NE(TFolderIndex::PathKey("/fotos/Été"), TFolderIndex::PathKey("/fotos/été"));
  // A path is its own key, byte for byte: nothing folded, trimmed or normalised.
  const char* const paths[] = {"/photos/a.CR2", "/Photos/A.cr2", "/fotos/Été", "/p/trailing/", "/p/x/../y", ""};
  for (const char* path : paths) EXPECT_EQ(TFolderIndex::PathKey(path), std::string(path)) << path;
}

TEST(FolderIndex, IsAncestorTable) {
  struct Case {
    const char* parent;
    const char* child;
    bool result;
  } cases[] = {
      {"/photos", "/photos/2024", true},
      {"/photos", "/photos/2024/May", true},
      {"/photos/", "/photos/2024", true},
      {"/photos", "/photos2", false},
      {"/photos", "/photos", false},
      {"/photos/2024", "/photos", false},
      {"/", "/photos", true},
      {"/", "/", false},
      {"/Photos", "/photos/2024", false},
  };
  // Ancestry goes by whole path parts, not by text prefix: "/photos2" begins with "/photos" yet is
  // not below it. It is also strict, so no path is its own ancestor, not even "/".
  for (const auto& c : cases)
    EXPECT_EQ(TFolderIndex::IsAncestor(c.parent, c.child), c.result) << c.parent << " " << c.child;
}

TEST(FolderIndex, FolderTreeTable) {
  struct Case {
    std::vector<std::string> folders;
    std::string tree;
  } cases[] = {
      {{"/p/Photos", "/p/Photos/2024", "/p/Photos/2024/May"}, "Photos(2024(May))"},
      // Listed in another order, the nearest listed ancestor still wins.
      {{"/p/Photos/2024/May", "/p/Photos", "/p/Photos/2024"}, "Photos(2024(May))"},
      {{"/p/Photos/2024/May", "/p/Photos"}, "Photos(May)"},
      {{"/p/photos", "/p/photos2"}, "photos photos2"},
      {{"/p/photos2", "/p/photos/x"}, "photos2 x"},
      {{"/data/b", "/", "/c"}, "/(b c)"},
      // Names sort without regard to A-Z case.
      {{"/x/gamma", "/x/Beta", "/x/alpha"}, "alpha Beta gamma"},
      {{"/x/Photos", "/x/photos"}, "Photos photos"},
  };
  // Only listed folders get a node. With 2024 unlisted, May hangs directly under Photos, and "x"
  // becomes a root because "/p/photos" is not in the list.
  for (const auto& c : cases) EXPECT_EQ(TreeOf(c.folders), c.tree) << c.tree;
}

TEST(FolderIndex, AddRemoveContainsAndChangeEvents) {
  TFolderIndex index("/nowhere/c.json");
  int changes = 0;
  const TConnection link = index.OnChange.Connect([&](TFolderIndex& sender) {
    EXPECT_EQ(&sender, &index);
    ++changes;
  });
  EXPECT_EQ(index.Add("/p/Photos/"), "/p/Photos");
  // Another spelling of a listed folder normalises to the same path, so it is returned without a
  // second entry and without a second event.
  EXPECT_EQ(index.Add("/p/Photos/./"), "/p/Photos");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(index.Contains("/p/Photos"));
  EXPECT_FALSE(index.Contains("/p/PHOTOS"));
  // A different letter case is a different folder here.
  EXPECT_EQ(index.Add("/p/photos"), "/p/photos");
  EXPECT_EQ(index.Folders(), (std::vector<std::string>{"/p/Photos", "/p/photos"}));
  EXPECT_EQ(changes, 2);

  for (const char* blank : {"", "   ", "\t\n"}) EXPECT_THROW(index.Add(blank), EFolderIndexError) << blank;
  try {
    index.Add(" ");
  } catch (const EFolderIndexError& e) {
    EXPECT_STREQ(e.what(), "Empty folder path");
  }

  EXPECT_FALSE(index.Remove("/p/other"));
  // The count also covers the blank Adds above: neither a rejected Add nor a Remove that finds
  // nothing may fire the event.
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(index.Remove("/p/Photos/"));
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(index.Folders(), (std::vector<std::string>{"/p/photos"}));
  EXPECT_EQ(Render(index.Roots()), "photos");
}

TEST(FolderIndex, LastFolderFollowsTheList) {
  TFolderIndex index("/nowhere/c.json");
  index.Add("/p/a");
  index.Add("/p/b");
  index.SetLastFolder("/p/unlisted");
  EXPECT_EQ(index.LastFolder(), "");
  index.SetLastFolder("/p/a/");
  EXPECT_EQ(index.LastFolder(), "/p/a");
  // An unlisted folder is ignored and does not clear the earlier choice; only removing the chosen
  // folder or passing an empty string clears it.
  index.SetLastFolder("/p/unlisted");
  EXPECT_EQ(index.LastFolder(), "/p/a");
  index.Remove("/p/b");
  EXPECT_EQ(index.LastFolder(), "/p/a");
  index.Remove("/p/a");
  EXPECT_EQ(index.LastFolder(), "");
  index.Add("/p/c");
  index.SetLastFolder("/p/c");
  index.SetLastFolder("");
  EXPECT_EQ(index.LastFolder(), "");
}

TEST(FolderIndex, AvailabilityIsRenewedByRefresh) {
  TTempDir dir;
  const std::string there = dir.File("there");
  TFolderIndex index(dir.File("c.json"));
  index.Add(there);
  // Must be an ASSERT, since the next line indexes the first root.
  ASSERT_EQ(index.Roots().size(), 1u);
  EXPECT_FALSE(index.Roots()[0]->Available());
  ForceDirectories(there);
  // Roots() is fetched again after this call, so the test does not depend on the earlier node
  // surviving it.
  index.Refresh();
  EXPECT_TRUE(index.Roots()[0]->Available());
}

TEST(FolderIndex, SaveWritesTheFileAndLoadReadsItBack) {
  TTempDir dir;
  const std::string file = dir.File("cat/Travel.json");
  TFolderIndex index(file);
  EXPECT_EQ(index.Name(), "Travel");
  index.Add("/p/b");
  index.Add("/p/a \"quoted\"");
  index.SetLastFolder("/p/b");
  index.Save();
  // Compares every byte: a UTF-8 byte order mark, two-space indents, fixed key order and no final
  // line break. Folders keep the order they were added in, so "/p/b" stays ahead of "/p/a", unlike
  // the sorted tree.
  EXPECT_EQ(ReadFile(file),
            "\xEF\xBB\xBF{\n  \"version\": 1,\n  \"lastFolder\": \"/p/b\",\n  \"folders\": [\n    \"/p/b\",\n"
            "    \"/p/a \\\"quoted\\\"\"\n  ]\n}");

  TFolderIndex again(file);
  int changes = 0;
  const TConnection link = again.OnChange.Connect([&](TFolderIndex&) { ++changes; });
  again.Load();
  // Loading two folders fires one event, not one for each.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(again.Folders(), index.Folders());
  EXPECT_EQ(again.LastFolder(), "/p/b");
  EXPECT_EQ(again.LoadError(), "");

  // Saving again keeps the previous content as the backup.
  again.Remove("/p/b");
  again.Save();
  EXPECT_EQ(ReadFile(file + ".bak").substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(ReadFile(file + ".bak"), ReadFile(file));
}

TEST(FolderIndex, LoadSkipsBadEntriesAndDropsAnUnlistedLastFolder) {
  TTempDir dir;
  const std::string file = dir.File("c.json");
  WriteFile(file, R"({"version": 7, "lastFolder": "/p/gone",
    "folders": [12, "", "  ", "/p/a", null, "/p/a/", "/p/b", {"x": 1}, "/p/A"]})");
  TFolderIndex index(file);
  index.Load();
  // The number, null, object and blank strings are skipped, and "/p/a/" is dropped as a duplicate
  // of "/p/a". Version 7 does not stop the load.
  EXPECT_EQ(index.Folders(), (std::vector<std::string>{"/p/a", "/p/b", "/p/A"}));
  EXPECT_EQ(index.LastFolder(), "");
  EXPECT_EQ(index.LoadError(), "");
  EXPECT_FALSE(Exists(file + ".bad"));
}

TEST(FolderIndex, UnreadableFilesLoadEmptyWithAnErrorAndACopy) {
  struct Case {
    const char* content;
    const char* error;  // nullptr: any message
  } cases[] = {
      {R"(["/p/a"])", "The index file is not a JSON object"},
      {"\"text\"", "The index file is not a JSON object"},
      {R"({"folders": ["/p/a")", nullptr},
      {"\xEF\xBB\xBF", nullptr},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string file = dir.File("c.json");
    WriteFile(file, c.content);
    TFolderIndex index(file);
    // Put in before loading to show that Load replaces the list even when it fails, and does not
    // merge into it.
    index.Add("/p/old");
    int changes = 0;
    const TConnection link = index.OnChange.Connect([&](TFolderIndex&) { ++changes; });
    index.Load();
    EXPECT_TRUE(index.Folders().empty()) << c.content;
    EXPECT_TRUE(index.Roots().empty());
    EXPECT_EQ(changes, 1);
    if (c.error)
      EXPECT_EQ(index.LoadError(), c.error);
    else
      EXPECT_FALSE(index.LoadError().empty());
    // The copy holds the original bytes, including a lone byte order mark.
    EXPECT_EQ(ReadFile(file + ".bad"), c.content);
  }
}

TEST(FolderIndex, EachDamagedVersionKeepsItsOwnCopy) {
  TTempDir dir;
  const std::string file = dir.File("c.json");
  for (const char* content : {"[1]", "{cut"}) {
    WriteFile(file, content);
    // A new index each time, so the free name for the second copy must be found from what is on
    // disk.
    TFolderIndex(file).Load();
  }
  EXPECT_EQ(ReadFile(file + ".bad"), "[1]");
  EXPECT_EQ(ReadFile(file + ".bad-2"), "{cut");
}

// A read the system refuses is no damaged file: the catalogue shows the error, keeps no copy, and
// its list on disk is never replaced by the empty one in memory.
TEST(FolderIndex, FailedReadNeverLosesTheList) {
  for (const auto& [call, error] : test::kReadFaults) {
    SCOPED_TRACE(testing::Message() << call << " " << error);
    TTempDir dir;
    const std::string file = dir.File("c.json");
    const std::string content = R"({"folders": ["/p/a", "/p/b"], "lastFolder": "/p/b"})";
    WriteFile(file, content);
    TFolderIndex index(file);
    {
      // The fault is confined to this block, so the reads further down reach the real file again.
      TFileFault fault(call, error, "", 0, 1);
      index.Load();
    }
    EXPECT_TRUE(index.Folders().empty());
    EXPECT_NE(index.LoadError().find(std::strerror(error)), std::string::npos) << index.LoadError();
    index.Add("/p/new");
    // Saving now would overwrite two folders with just "/p/new", so Save must throw while the last
    // read has failed.
    EXPECT_THROW(index.Save(), EFileError);
    EXPECT_EQ(ReadFile(file), content);
    // Neither a damaged copy, a backup nor a temporary file may be left beside the original.
    EXPECT_EQ(SortedFileNames(dir.Path()), std::vector<std::string>{"c.json"});
    // A read that succeeds clears the error and brings back the list from disk, discarding
    // "/p/new".
    index.Load();
    EXPECT_EQ(index.Folders(), (std::vector<std::string>{"/p/a", "/p/b"}));
    EXPECT_EQ(index.LoadError(), "");
  }
}

TEST(FolderIndex, MissingFileIsAnEmptyCatalogue) {
  TTempDir dir;
  TFolderIndex index(dir.File("none.json"));
  index.Add("/p/a");
  // A missing file is no error, but the folder added in memory is still dropped.
  index.Load();
  EXPECT_TRUE(index.Folders().empty());
  EXPECT_EQ(index.LoadError(), "");
  EXPECT_FALSE(Exists(dir.File("none.json.bad")));
}

}  // namespace orvid
