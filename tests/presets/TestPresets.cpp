/*
 * Checks how presets become JSON text and are read back, and how they are stored, listed, renamed
 * and deleted as .ovpreset files in one folder per category. Files come from the Create functions
 * or are written raw at a CategoryFile path, which lets damaged and misplaced ones be listed too.
 * Results are read back from disk with LoadPresets or ReadFile, so a change made just to the
 * record in memory is noticed. Several cases build on files left by their earlier steps, so the
 * order of those steps matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <filesystem>

#include "PresetTestSupport.h"
#include "core/UErrors.h"
#include "core/UJson.h"
#include "core/UParallel.h"
#include "fixtures/FileFaults.h"
#include "presets/UPresets.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using test::JsonValue;
using test::NumberValue;
using test::ReadFile;
using test::WriteFile;
using P = TPresetCategory;

class PresetStore : public test::TPresetFolderTest {};

TPreset FullPreset() {
  TPreset p;
  p.Name = "Warm \"look\"";
  p.NameKey = "preset.key";
  p.Source = "custom/x";
  p.Category = P::pcBuiltIn;
  p.Order = 7;
  p.Import = {"ON1", 3, 1, {"lens", "masks"}};
  // Grading is named before tone, yet the expected text lists tone first: the order of the
  // arguments must not reach the file.
  p.Snapshot.Groups = MakeEditGroups({TEditGroup::egGrading, TEditGroup::egTone});
  // The keys are not in sorted order here, while the text has g.curveLuma, g.exposure,
  // m2.contrast. The curve is given as JSON text and must come out as a nested array, not as a
  // quoted string.
  p.Snapshot.Values = {NumberValue("g.exposure", 1), JsonValue("g.curveLuma", "[[0,0.1],[1,1]]"),
                       NumberValue("m2.contrast", -12.5)};
  return p;
}

std::vector<std::string> Ids(const std::vector<TPreset>& list) {
  std::vector<std::string> out;
  for (const TPreset& p : list) out.push_back(p.Id);
  return out;
}

TEST_F(PresetStore, FileTextIsFixedAndReadsBack) {
  const TPreset p = FullPreset();
  const std::string text = PresetToJson(p);
  // Compared byte for byte, so indentation, member order and number form belong to the format: the
  // exposure given as 1 is written 1.0, while the curve's integers stay 1.
  EXPECT_EQ(text,
            "{\n  \"format\": 1,\n  \"name\": \"Warm \\\"look\\\"\",\n  \"nameKey\": \"preset.key\",\n"
            "  \"source\": \"custom/x\",\n  \"order\": 7,\n  \"groups\": [\n    \"tone\",\n    \"grading\"\n  ],\n"
            "  \"import\": {\n    \"format\": \"ON1\",\n    \"converted\": 3,\n    \"approximated\": 1,\n"
            "    \"ignored\": [\n      \"lens\",\n      \"masks\"\n    ]\n  },\n"
            "  \"edit\": {\n    \"g.curveLuma\": [\n      [\n        0,\n        0.1\n      ],\n      [\n        1,\n"
            "        1\n      ]\n    ],\n    \"g.exposure\": 1.0,\n    \"m2.contrast\": -12.5\n  }\n}");
  TPreset back;
  ASSERT_TRUE(ParsePreset(text, back, P::pcBuiltIn));
  EXPECT_EQ(back.Name, p.Name);
  EXPECT_EQ(back.NameKey, p.NameKey);
  EXPECT_EQ(back.Source, p.Source);
  EXPECT_EQ(back.Order, 7);
  EXPECT_EQ(back.Import, p.Import);
  EXPECT_EQ(back.Snapshot.Groups, p.Snapshot.Groups);
  // Compared as edit states, not as lists of values, because sorting in the text can change the
  // order in which the values come back.
  EXPECT_TRUE(SnapshotEditState(back.Snapshot)->SameAs(SnapshotEditState(p.Snapshot)));
  // A second write of what was read gives the same bytes.
  EXPECT_EQ(PresetToJson(back), text);

  // Optional members are left out; "order" belongs to built-in presets only.
  TPreset custom;
  // An order of 4 on a custom record must be missing from the text, while name, groups and edit
  // are written even when empty.
  custom.Category = P::pcCustom;
  custom.Order = 4;
  EXPECT_EQ(PresetToJson(custom), "{\n  \"format\": 1,\n  \"name\": \"\",\n  \"groups\": [],\n  \"edit\": {}\n}");
}

// A numeric format must be 1, so 2 and 1.5 are refused, while a missing one or the string "9"
// passes. A name or a nameKey is required, and edit must be an object. Group names match exactly:
// "Tone" and "tone " are dropped without failing the file. Of the four edit members in the longest
// row, two are kept.
TEST_F(PresetStore, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    std::size_t groups;  // number of groups
    std::size_t values;
  } cases[] = {
      {R"({"format":1,"name":"A","edit":{}})", true, "A", 0, 0},
      {R"({"name":"A","edit":{}})", true, "A", 0, 0},
      {R"({"format":2,"name":"A","edit":{}})", false, "", 0, 0},
      {R"({"format":1.5,"name":"A","edit":{}})", false, "", 0, 0},
      {R"({"format":"9","name":"A","edit":{}})", true, "A", 0, 0},
      {R"({"name":"A"})", false, "", 0, 0},
      {R"({"name":"A","edit":[1]})", false, "", 0, 0},
      {R"({"name":"","edit":{}})", false, "", 0, 0},
      {R"({"name":5,"edit":{}})", false, "", 0, 0},
      {R"({"nameKey":"k","edit":{}})", true, "", 0, 0},
      {R"({"name":"A","groups":["Tone","tone ","x",3],"edit":{}})", true, "A", 0, 0},
      {R"({"name":"A","groups":["tone","spots","tone"],"edit":{}})", true, "A", 2, 0},
      {R"({"name":"A","groups":"tone","edit":{}})", true, "A", 0, 0},
      {R"({"name":"A","edit":{"g.exposure":1,"exposure":2,"g.nothing":3,"masks":"[]"}})", true, "A", 0, 2},
      {"\xEF\xBB\xBF{\"name\":\"B\",\"edit\":{}}", true, "B", 0, 0},
      {"[]", false, "", 0, 0},
      {"{\"name\":\"A\",\"edit\":{}", false, "", 0, 0},
      {"", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    TPreset p;
    // A stale Id shows that ParsePreset resets the record. Id and Category are checked before the
    // skip below because they must hold after a refused text too.
    p.Id = "left over";
    EXPECT_EQ(ParsePreset(c.text, p, P::pcImported), c.ok) << c.text;
    EXPECT_EQ(p.Category, P::pcImported);
    EXPECT_TRUE(p.Id.empty()) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(p.Name, c.name) << c.text;
    // Bits has one bit per group, so a repeated group counts once: tone, spots, tone gives 2.
    EXPECT_EQ(std::popcount(p.Snapshot.Groups.Bits), static_cast<int>(c.groups)) << c.text;
    EXPECT_EQ(p.Snapshot.Values.size(), c.values) << c.text;
  }
  TPreset p;
  ASSERT_TRUE(ParsePreset(R"({"name":"A","edit":{"g.exposure":1,"exposure":2}})", p, P::pcCustom));
  EXPECT_EQ(p.Snapshot.Values[0].Key, "g.exposure");
}

// Numbers that become integers are taken only when finite and within 32 bits.
TEST_F(PresetStore, IntegersFromOutsideAreBounded) {
  // Rounding goes to the nearest integer, ties to the even one: 2.5 gives 2 and 3.5 gives 4. A
  // number out of range gives 0, not the nearest limit, so 2147483648 becomes 0. Strings and null
  // give 0 as well, without failing the parse.
  struct Case {
    const char* number;
    std::int32_t expected;
  } cases[] = {
      {"3", 3},          {"2.5", 2},          {"3.5", 4},           {"-7.2", -7},
      {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", -2147483648}, {"-2147483649", 0},
      {"1e300", 0},      {"-1e300", 0},       {"\"5\"", 0},         {"null", 0},
  };
  for (const Case& c : cases) {
    const std::string n = c.number;
    const std::string text = "{\"name\":\"A\",\"order\":" + n + ",\"import\":{\"format\":\"X\",\"converted\":" + n +
                             ",\"approximated\":" + n + ",\"ignored\":[\"a\",1,\"b\"]},\"edit\":{}}";
    TPreset p;
    ASSERT_TRUE(ParsePreset(text, p, P::pcBuiltIn)) << text;
    EXPECT_EQ(p.Order, c.expected) << n;
    EXPECT_EQ(p.Import.Converted, c.expected) << n;
    EXPECT_EQ(p.Import.Approximated, c.expected) << n;
    EXPECT_EQ(p.Import.Ignored, (std::vector<std::string>{"a", "b"}));
  }
}

// The rows share one folder and must run in this order, since the numbers come from files made by
// earlier rows: Warm, Warm and a padded Warm give Warm, Warm (2) and Warm (3). Characters such as
// / and : become a dash, and a name that is empty or just dots falls back to preset, with its own
// numbers.
TEST_F(PresetStore, FileNames) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"Warm", "Warm.ovpreset"}, {"Warm", "Warm (2).ovpreset"}, {"  Warm  ", "Warm (3).ovpreset"},
      {"a/b", "a-b.ovpreset"},   {"...", "preset.ovpreset"},    {"", "preset (2).ovpreset"},
      {"x:y*z?", "x-y-z-.ovpreset"}, {"..", "preset (3).ovpreset"},
  };
  for (const Case& c : cases) {
    const TPreset p = CreateCustomPreset(P::pcCustom, c.name, "", TEditSnapshot{});
    EXPECT_EQ(p.FileName, CategoryFile(P::pcCustom, c.file)) << c.name;
    EXPECT_EQ(p.Id + ".ovpreset", c.file);
    EXPECT_TRUE(test::Exists(p.FileName));
  }
  // Whatever holds the name, also a folder or a dangling link, is never written over.
  fs::create_directories(CategoryFile(P::pcCustom, "Sun.ovpreset"));
  // The link's target does not exist, so a check that follows links would call the name free and
  // the write would create the target. Sun is a folder and Sun (2) a link, which leaves Sun (3).
  fs::create_symlink(Dir.File("nowhere"), CategoryFile(P::pcCustom, "Sun (2).ovpreset"));
  EXPECT_EQ(CreateCustomPreset(P::pcCustom, "Sun", "", {}).Id, "Sun (3)");
  EXPECT_FALSE(test::Exists(Dir.File("nowhere")));
  // An imported collection name becomes a plain folder name too.
  const TPreset imp = CreateImportedPreset("../up", "N", "src", {}, {"Orvid", 0, 0, {}});
  EXPECT_EQ(imp.Collection, "..-up");
  EXPECT_EQ(imp.FileName, CategoryFile(P::pcImported, "..-up/N.ovpreset"));
}

TEST_F(PresetStore, ListsSortedAndSkipsWhatIsNotAPreset) {
  auto put = [&](P c, const std::string& rel, const std::string& text) { WriteFile(CategoryFile(c, rel), text); };
  // Built-in presets sort by order across collections: 1, 2, 2, 3, with Two before Two b in the
  // tie. Deep has order 0 and would come first, but it lies two folders down and is not listed.
  put(P::pcBuiltIn, "Classics/three.ovpreset", R"({"name":"","nameKey":"k3","order":3,"edit":{}})");
  put(P::pcBuiltIn, "Classics/one.ovpreset", R"({"name":"One","order":1,"edit":{}})");
  put(P::pcBuiltIn, "B&W/two.ovpreset", R"({"name":"Two","order":2,"edit":{}})");
  put(P::pcBuiltIn, "B&W/Two-b.ovpreset", R"({"name":"Two b","order":2,"edit":{}})");
  put(P::pcBuiltIn, "x/y/deep.ovpreset", R"({"name":"Deep","order":0,"edit":{}})");
  const auto builtIn = LoadPresets(P::pcBuiltIn);
  EXPECT_EQ(Ids(builtIn), (std::vector<std::string>{"one", "two", "Two-b", "three"}));
  EXPECT_EQ(builtIn[3].Name, "three");  // no name: the id
  EXPECT_EQ(builtIn[3].Collection, "Classics");
  EXPECT_EQ(builtIn[3].FileName, CategoryFile(P::pcBuiltIn, "Classics/three.ovpreset"));

  // Imported presets sort by collection, then by name, ignoring case: apex comes before Pack, and
  // b before Upper, where byte order would reverse both. The loose file has no collection and
  // leads.
  put(P::pcImported, "Pack/b.ovpreset", R"({"name":"b","edit":{}})");
  put(P::pcImported, "Pack/A.ovpreset", R"({"name":"A","edit":{}})");
  put(P::pcImported, "apex/z.ovpreset", R"({"name":"z","edit":{}})");
  put(P::pcImported, "loose.ovpreset", R"({"name":"Loose","edit":{}})");
  // The extension matches in upper case too, but something must stand before it: a file called
  // just .ovpreset is skipped.
  put(P::pcImported, "Pack/upper.OVPRESET", R"({"name":"Upper","edit":{}})");
  put(P::pcImported, "Pack/note.txt", R"({"name":"Note","edit":{}})");
  put(P::pcImported, "Pack/.ovpreset", R"({"name":"Nameless","edit":{}})");
  put(P::pcImported, "Pack/newer.ovpreset", R"({"format":2,"name":"Newer","edit":{}})");
  put(P::pcImported, "Pack/broken.ovpreset", R"({"name":"Broken",)");
  // Larger than the reading limit: skipped like a damaged file.
  put(P::pcImported, "Pack/huge.ovpreset",
      R"({"name":"Huge","edit":{}})" + std::string(kMaxPresetFileBytes, ' '));
  fs::create_directories(CategoryFile(P::pcImported, "Pack/folder.ovpreset"));
  const auto imported = LoadPresets(P::pcImported);
  EXPECT_EQ(Ids(imported), (std::vector<std::string>{"loose", "z", "A", "b", "upper"}));
  EXPECT_EQ(imported[2].Collection, "Pack");
  EXPECT_EQ(SubFolders(P::pcImported), (std::vector<std::string>{"apex", "Pack"}));

  // Subfolders of the custom folder are never read.
  put(P::pcCustom, "c.ovpreset", R"({"name":"C","edit":{}})");
  put(P::pcCustom, "sub/d.ovpreset", R"({"name":"D","edit":{}})");
  EXPECT_EQ(Ids(LoadPresets(P::pcCustom)), (std::vector<std::string>{"c"}));
}

TEST_F(PresetStore, ManyFilesLoadAlikeForAnyThreadCount) {
  // Files read side by side land in the listed order, damaged ones skipped in their places.
  for (int i = 0; i < 120; ++i) {
    // Spreads the files over three collections. Those with i % 17 == 5 are cut off in mid-JSON: 5,
    // 22, 39, 56, 73, 90 and 107. Seven of 120 drop out, which leaves the 113 expected below.
    const std::string name = "Pack " + std::to_string(i % 3) + "/p" + std::to_string(i) + ".ovpreset";
    const std::string text = i % 17 == 5 ? std::string(R"({"name":)")
                                         : R"({"name":"Look )" + std::to_string(i % 40) +
                                               R"(","edit":{"g.exposure":)" + std::to_string(i) + "}}";
    WriteFile(CategoryFile(P::pcImported, name), text);
  }
  auto describe = [](const std::vector<TPreset>& list) {
    std::vector<std::string> out;
    for (const TPreset& p : list)
      out.push_back(p.Collection + "|" + p.Id + "|" + p.Name + "|" + std::to_string(p.Snapshot.Values.size()));
    return out;
  };
  std::vector<std::string> one;
  {
    // Holds for this block, so the load after it runs with the usual thread count and is compared
    // with the single-threaded result.
    TParallelLimit limit(1);
    one = describe(LoadPresets(P::pcImported));
  }
  EXPECT_EQ(one.size(), 113u);
  EXPECT_EQ(describe(LoadPresets(P::pcImported)), one);
}

TEST_F(PresetStore, MissingFoldersListNothing) {
  EXPECT_TRUE(LoadPresets(P::pcCustom).empty());
  EXPECT_TRUE(SubFolders(P::pcImported).empty());
  EXPECT_FALSE(PresetNameExists("x", ""));
}

// W matches w, but É does not match é. The second argument is an Id to leave out of the search, so
// a preset does not clash with its own name; under another Id the name counts as taken.
TEST_F(PresetStore, NamesCompareTrimmedAndFoldingAToZOnly) {
  const TPreset warm = CreateCustomPreset(P::pcCustom, "Warm Été", "", {});
  EXPECT_TRUE(PresetNameExists("  warm Été ", ""));
  EXPECT_FALSE(PresetNameExists("warm éTé", ""));
  EXPECT_FALSE(PresetNameExists("WARM Été", warm.Id));
  EXPECT_TRUE(PresetNameExists("WARM Été", "other"));
}

TEST_F(PresetStore, ChangesOnlyToCustomPresets) {
  TPreset p = CreateCustomPreset(P::pcCustom, "Mine", "", {});
  TEditSnapshot snap;
  snap.Groups = MakeEditGroups({TEditGroup::egTone});
  snap.Values = {NumberValue("g.exposure", 0.25)};
  // Both calls write the file, and the listing below shows that the rename kept the snapshot
  // stored just before it. A rename changes the name inside the text, while Id and FileName stay
  // as they were.
  UpdatePreset(p, snap);
  RenamePreset(p, "  Renamed ");
  EXPECT_EQ(p.Id, "Mine");
  EXPECT_EQ(p.FileName, CategoryFile(P::pcCustom, "Mine.ovpreset"));
  const auto listed = LoadPresets(P::pcCustom);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Name, "Renamed");
  EXPECT_EQ(listed[0].Snapshot.Values.size(), 1u);

  for (P c : {P::pcBuiltIn, P::pcImported}) {
    // The copy still has the FileName of a custom preset, so the refusal must rest on Category
    // alone.
    TPreset other = p;
    other.Category = c;
    EXPECT_THROW(
        {
          try {
            UpdatePreset(other, {});
          } catch (const EInvalidOperation& e) {
            EXPECT_STREQ(e.what(), "Only a custom preset can be changed");
            throw;
          }
        },
        EInvalidOperation);
    EXPECT_THROW(RenamePreset(other, "x"), EInvalidOperation);
  }

  // A failed write raises, and neither the file nor the record changes.
  const std::string before = ReadFile(p.FileName);
  TPreset copy = p;
  {
    test::TFileFault fault(fcWrite, ENOSPC);  // the disk is full
    // The record is changed in place, so the new name may stay in it only once the write has
    // succeeded.
    EXPECT_THROW(RenamePreset(copy, "Lost"), EFileError);
  }
  EXPECT_EQ(copy.Name, "Renamed");
  EXPECT_EQ(ReadFile(p.FileName), before);
  // The custom folder is a file: nothing can be created in it.
  fs::remove_all(PresetCategoryFolder(P::pcCustom));
  WriteFile(PresetCategoryFolder(P::pcCustom), "x");
  EXPECT_THROW(CreateCustomPreset(P::pcCustom, "New", "", {}), EFileError);
  TPreset noFile;
  noFile.Category = P::pcCustom;
  EXPECT_THROW(SavePreset(noFile), EFileError);
}

TEST_F(PresetStore, Deleting) {
  const TPreset a = CreateImportedPreset("Pack", "a", "", {}, {"X", 0, 0, {}});
  const TPreset b = CreateImportedPreset("Pack", "b", "", {}, {"X", 0, 0, {}});
  // This file does not hold the folder: when b, the last preset, is deleted, Pack goes with what
  // is left in it. Deleting a while b remains leaves the folder in place.
  WriteFile(CategoryFile(P::pcImported, "Pack/readme.txt"), "keep?");
  DeletePreset(a);
  EXPECT_FALSE(test::Exists(a.FileName));
  EXPECT_TRUE(test::Exists(b.FileName));
  DeletePreset(b);
  EXPECT_FALSE(test::Exists(CategoryFile(P::pcImported, "Pack")));

  TPreset builtIn = a;
  builtIn.Category = P::pcBuiltIn;
  builtIn.FileName = CategoryFile(P::pcBuiltIn, "Classics/v.ovpreset");
  WriteFile(builtIn.FileName, "{}");
  try {
    DeletePreset(builtIn);
    ADD_FAILURE();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "A built-in preset cannot be deleted");
  }
  EXPECT_TRUE(test::Exists(builtIn.FileName));

  // A custom preset whose file is gone already deletes quietly.
  const TPreset c = CreateCustomPreset(P::pcCustom, "c", "", {});
  fs::remove(c.FileName);
  EXPECT_NO_THROW(DeletePreset(c));
}

TEST_F(PresetStore, DeletingCollectionsStaysInsideTheImportedFolder) {
  const std::string imported = PresetCategoryFolder(P::pcImported);
  WriteFile(imported + "/Keep/a.ovpreset", "{}");
  WriteFile(Dir.File("orvid/presets/outside.txt"), "x");
  WriteFile(Dir.File("orvid/presets/custom/c.ovpreset"), "{}");
  // None of these is the plain name of an existing collection, so the calls must return quietly
  // and remove nothing. An empty name, "." and "Keep/.." lead to the imported folder itself, ".."
  // leads above it, and "Keep/a.ovpreset" is a file inside a collection.
  for (const char* name : {"", ".", "..", "Keep/..", "../custom", "Keep/a.ovpreset", "/", "Missing"})
    DeleteImportedCollection(name);
  // The length is given because the literal holds a zero byte: Keep, the zero and x make six.
  // Taken as a C string it would end after Keep and name a real collection.
  DeleteImportedCollection(std::string("Keep\0x", 6));
  EXPECT_TRUE(test::Exists(imported + "/Keep/a.ovpreset"));
  EXPECT_TRUE(test::Exists(Dir.File("orvid/presets/outside.txt")));
  EXPECT_TRUE(test::Exists(Dir.File("orvid/presets/custom/c.ovpreset")));

  // A collection that is a link to a folder elsewhere goes as a link; the folder stays.
  WriteFile(Dir.File("elsewhere/p.ovpreset"), "{}");
  fs::create_directory_symlink(Dir.File("elsewhere"), imported + "/Linked");
  DeleteImportedCollection("Linked");
  // symlink_status looks at the link itself. A plain exists would follow it and report false for a
  // link left behind after its target was deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(imported + "/Linked")));
  EXPECT_TRUE(test::Exists(Dir.File("elsewhere/p.ovpreset")));

  DeleteImportedCollection("Keep");
  EXPECT_FALSE(test::Exists(imported + "/Keep"));
}

}  // namespace
}  // namespace orvid
