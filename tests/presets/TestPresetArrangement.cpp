/*
 * Checks how favorites and preset orders are kept together in one JSON file, and how a stored
 * order is applied to a list of presets. Each save reads the file anew, changes its own member and
 * writes the whole back, so the tests alternate between the two kinds of save and edit the file in
 * between. Presets are referred to by text keys built from category, collection and id, and a save
 * cleans the list it is given while a load hands back what is stored. Damage and write failures
 * must neither raise nor lose the user's data.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "PresetTestSupport.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "presets/UPresetArrangement.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using P = TPresetCategory;
using V = std::vector<std::string>;

class Arrangement : public test::TPresetFolderTest {};

// Only the fields that keys and scopes are made of are filled in; such a preset has no file behind
// it.
TPreset Preset(P category, const std::string& collection, const std::string& id) {
  TPreset p;
  p.Category = category;
  p.Collection = collection;
  p.Id = id;
  return p;
}

// A set FilterId is what makes the key "filter:..." whatever the category says, so the category
// keeps its default here.
TPreset Filter(const std::string& id) {
  TPreset p;
  p.FilterId = id;
  p.Id = id;
  return p;
}

// The scope names the list a preset is ordered in, and an empty scope means it has no order of its
// own. An empty collection is left out of the key together with its slash, as in "custom/Warm".
TEST_F(Arrangement, KeysAndScopes) {
  struct Case {
    TPreset preset;
    const char* key;
    const char* scope;
  } cases[] = {
      {Preset(P::pcBuiltIn, "Classics", "vivid"), "built-in/Classics/vivid", ""},
      {Preset(P::pcBuiltIn, "", "loose"), "built-in/loose", ""},
      {Preset(P::pcCustom, "", "Warm"), "custom/Warm", "custom"},
      {Preset(P::pcImported, "Pack", "a"), "imported/Pack/a", "imported/Pack"},
      {Filter("w81a"), "filter:w81a", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PresetKey(c.preset), c.key);
    EXPECT_EQ(PresetOrderScope(c.preset), c.scope) << c.key;
  }
}

TEST_F(Arrangement, FirstSaveMakesTheFile) {
  // Loading alone must not create the file; only the first save does.
  EXPECT_TRUE(LoadFavorites().empty());
  EXPECT_TRUE(LoadPresetOrder("custom").empty());
  EXPECT_FALSE(test::Exists(ArrangementFile()));
  SetPresetFavorite(Preset(P::pcCustom, "", "a"), true);
  // With a byte-order mark, "format" added, written whole through a temporary file.
  EXPECT_EQ(ReadFile(ArrangementFile()), "\xEF\xBB\xBF{\n  \"favorites\": [\n    \"custom/a\"\n  ],\n  \"format\": 1\n}");
  EXPECT_EQ(test::TemporaryFileNames(ExtractFileDir(ArrangementFile())), std::vector<std::string>{});
  EXPECT_EQ(LoadFavorites(), V{"custom/a"});
}

TEST_F(Arrangement, FavoritesAreCleanedAndMoved) {
  // The list holds a number, an empty text and a duplicate on purpose. Loading drops just the
  // number, since it is not a text; the empty and repeated entries go when the list is next saved.
  WriteFile(ArrangementFile(), R"({"keep":{"x":1},"favorites":[5,"custom/a","","custom/a","custom/b"]})");
  EXPECT_EQ(LoadFavorites(), (V{"custom/a", "", "custom/a", "custom/b"}));
  // Marking a favorite again removes its old mentions and puts it at the end, which turns a, "",
  // a, b into b, a.
  SetPresetFavorite(Preset(P::pcCustom, "", "a"), true);
  EXPECT_EQ(LoadFavorites(), (V{"custom/b", "custom/a"}));
  SetPresetFavorite(Filter("nd06"), true);
  SetPresetFavorite(Preset(P::pcCustom, "", "b"), false);
  // Unmarking a preset that is not in the list changes nothing.
  SetPresetFavorite(Preset(P::pcCustom, "", "gone"), false);
  EXPECT_EQ(LoadFavorites(), (V{"custom/a", "filter:nd06"}));
  SaveFavorites({"x", "", "y", "x"});
  EXPECT_EQ(LoadFavorites(), (V{"x", "y"}));
  // Members the program does not know stay.
  EXPECT_EQ(LoadArrangement()["keep"]["x"], 1);
}

TEST_F(Arrangement, OrdersAndFavoritesNeverOverwriteEachOther) {
  SavePresetOrder("custom", {"custom/b", "custom/a", "custom/b", ""});
  SetPresetFavorite(Preset(P::pcCustom, "", "a"), true);
  SavePresetOrder("imported/Pack", {"imported/Pack/z"});
  // An empty scope has no order to store, so this save is ignored and the load below gives an
  // empty list.
  SavePresetOrder("", {"built-in/Classics/vivid"});
  EXPECT_EQ(LoadPresetOrder("custom"), (V{"custom/b", "custom/a"}));
  EXPECT_EQ(LoadPresetOrder("imported/Pack"), (V{"imported/Pack/z"}));
  EXPECT_EQ(LoadPresetOrder(""), V{});
  EXPECT_EQ(LoadFavorites(), V{"custom/a"});
  // A file changed by someone else meanwhile is what the next save starts from.
  WriteFile(ArrangementFile(), R"({"format":1,"order":"broken","favorites":["custom/q"]})");
  // "order" is a text here, not an object. The save puts a proper object in its place and still
  // keeps the favorites found in the file.
  SavePresetOrder("custom", {"custom/c"});
  EXPECT_EQ(LoadFavorites(), V{"custom/q"});
  EXPECT_EQ(LoadPresetOrder("custom"), V{"custom/c"});

  const TJson a = ArrangementFromText(R"({"order":{"custom":["a",2,"b"],"x":"y"}})");
  EXPECT_EQ(LoadPresetOrder(a, "custom"), (V{"a", "b"}));
  EXPECT_EQ(LoadPresetOrder(a, "x"), V{});
  // A document whose root is not an object counts as an empty arrangement.
  EXPECT_TRUE(ArrangementFromText("[1]").empty());
}

TEST_F(Arrangement, DamagedFileIsKeptAsBad) {
  const std::string damaged = "{\"favorites\": [\"custom/a\"";
  WriteFile(ArrangementFile(), damaged);
  EXPECT_TRUE(LoadFavorites().empty());
  // The save starts from an empty list because the damaged text cannot be read, so the copy with
  // ".bad" has to be made before the file is replaced.
  SetPresetFavorite(Preset(P::pcCustom, "", "b"), true);
  EXPECT_EQ(ReadFile(ArrangementFile() + ".bad"), damaged);
  EXPECT_EQ(LoadFavorites(), V{"custom/b"});
  // A readable file is not copied again.
  SetPresetFavorite(Preset(P::pcCustom, "", "c"), true);
  EXPECT_EQ(ReadFile(ArrangementFile() + ".bad"), damaged);

  // When the damaged file cannot be kept aside it is not replaced either.
  WriteFile(ArrangementFile(), "not json");
  {
    // The fault makes just the write of the ".bad" copy fail as on a full disk. It lives in its
    // own scope so that the reads below run without it.
    test::TFileFault fault(fcWrite, ENOSPC, ".bad");
    SetPresetFavorite(Preset(P::pcCustom, "", "d"), true);
  }
  EXPECT_EQ(ReadFile(ArrangementFile()), "not json");
  EXPECT_EQ(ReadFile(ArrangementFile() + ".bad"), damaged);
}

TEST_F(Arrangement, WriteFailuresAreQuiet) {
  // The presets folder is a file: nothing can be written, nothing raises.
  WriteFile(PresetsFolder(), "x");
  EXPECT_NO_THROW(SetPresetFavorite(Preset(P::pcCustom, "", "a"), true));
  EXPECT_TRUE(LoadFavorites().empty());
  fs::remove(PresetsFolder());
  // The file's name is taken by a folder.
  fs::create_directories(ArrangementFile());
  // A folder under the file's own name cannot be replaced by a file, and the save gives up without
  // a sound.
  EXPECT_NO_THROW(SavePresetOrder("custom", {"custom/a"}));
  EXPECT_TRUE(fs::is_directory(ArrangementFile()));
}

TEST_F(Arrangement, StoredOrder) {
  const std::vector<TPreset> presets = {Preset(P::pcCustom, "", "a"), Preset(P::pcCustom, "", "b"),
                                        Preset(P::pcCustom, "", "c"), Preset(P::pcCustom, "", "a")};
  auto ids = [](const std::vector<TPreset>& list) {
    std::string s;
    for (const TPreset& p : list) s += p.Id;
    return s;
  };
  const std::vector<TPreset> three(presets.begin(), presets.begin() + 3);
  // Mentioned presets come first in the mentioned order, an unknown key is skipped and the rest
  // follow in their old order: c, then a, then the left-over b.
  EXPECT_EQ(ids(ApplyPresetOrder(three, {"custom/c", "custom/x", "custom/a"})), "cab");
  // Two presets of one key: each mention takes the next of them.
  EXPECT_EQ(ids(ApplyPresetOrder(presets, {"custom/c", "custom/x", "custom/a"})), "caba");
  // The first two mentions take the two presets of key a, the third finds none left, and b and c
  // follow.
  EXPECT_EQ(ids(ApplyPresetOrder(presets, {"custom/a", "custom/a", "custom/a"})), "aabc");
  EXPECT_EQ(ids(ApplyPresetOrder(presets, {})), "abca");
}

TEST_F(Arrangement, DuplicatingFindsAFreeName) {
  TEditSnapshot snap;
  snap.Groups = MakeEditGroups({TEditGroup::egTone});
  snap.Values = {test::NumberValue("g.exposure", 0.3)};
  const TPreset warm = CreateCustomPreset(P::pcCustom, "Warm", "", snap);
  // This name differs from "Warm 2" only in letter case, yet it counts as taken, which is why the
  // copy below becomes "Warm 3".
  CreateCustomPreset(P::pcCustom, "warm 2", "", {});
  EXPECT_EQ(FreePresetName("  Cold "), "Cold");
  const TPreset copy = DuplicatePreset(warm, " Warm ");
  EXPECT_EQ(copy.Name, "Warm 3");
  EXPECT_EQ(copy.Source, "custom/Warm");
  EXPECT_EQ(copy.FileName, PresetCategoryFolder(P::pcCustom) + "/Warm 3.ovpreset");
  EXPECT_EQ(copy.Snapshot.Groups, snap.Groups);
  const auto listed = LoadPresets(P::pcCustom);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].Source, "custom/Warm");
  EXPECT_EQ(listed[2].Snapshot.Values.size(), 1u);
  // Copying a preset does not make the copy a favorite.
  EXPECT_TRUE(LoadFavorites().empty());

  try {
    // A filter has no preset file to copy, so the call must raise before it looks for a name or
    // writes.
    DuplicatePreset(Filter("w81a"), "x");
    ADD_FAILURE();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "A colored filter is not a preset file");
  }
}

}  // namespace
}  // namespace orvid
