/*
 * Checks the built-in preset table against its parsed form, its JSON form and the folder it is
 * installed to. The parsing tests stay in memory, while the install tests call
 * InstallBuiltInPresets, change the folder, often call it again and then read what is there.
 * Builtin and Files both work below the same category folder, so expected paths and listed paths
 * can be compared directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "PresetTestSupport.h"
#include "core/UAppLocalization.h"
#include "core/UErrors.h"
#include "core/UJson.h"
#include "core/ULocalizer.h"
#include "presets/UBuiltInPresets.h"
#include "presets/UColorFilter.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using P = TPresetCategory;
using G = TEditGroup;

class BuiltInPresets : public test::TPresetFolderTest {
 protected:
  std::string Builtin(const std::string& rel) const { return CategoryFile(P::pcBuiltIn, rel); }

  // Every file below the built-in folder, as paths relative to it.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    const fs::path root = PresetCategoryFolder(P::pcBuiltIn);
    // The iterator does not enter linked folders by default, so a link shows up as one entry
    // marked "@" and nothing behind it is listed. lexically_relative works on the text of the
    // path; resolving the link instead would give the path of its target.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
      out.insert(it->path().lexically_relative(root).string() + (it->is_symlink() ? "@" : ""));
    return out;
  }
};

TEST_F(BuiltInPresets, EveryRowParses) {
  std::set<std::string> ids;
  for (int i = 0; i < kBuiltInPresetCount; ++i) {
    const TPreset p = BuiltInPreset(i);
    const TBuiltInRow& row = BuiltInRow(i);
    EXPECT_EQ(p.Id, row.Id);
    EXPECT_EQ(p.Name, p.Id);
    EXPECT_EQ(p.NameKey, "preset.builtin." + p.Id);
    EXPECT_EQ(p.Order, i + 1);
    EXPECT_EQ(p.Category, P::pcBuiltIn);
    EXPECT_EQ(p.FileName, Builtin(std::string(row.Collection) + "/" + p.Id + ".ovpreset"));
    EXPECT_TRUE(p.Source.empty() && p.FilterId.empty() && p.Import.Format.empty());
    // insert reports false for an id already seen, so two rows with one id fail here.
    EXPECT_TRUE(ids.insert(p.Id).second) << p.Id;
    const std::set<std::string_view> collections = {"Classics", "B&W", "Film", "Special"};
    EXPECT_TRUE(collections.count(row.Collection)) << p.Id;
    // Every part of the spec is one value; no key is given twice.
    const std::size_t parts = static_cast<std::size_t>(std::count(row.Spec.begin(), row.Spec.end(), ';'));
    // The groups part comes first and each value follows a ';', so the separators count the
    // values: "groups=color;g.contrast=10;g.clarity=10" has two of each.
    EXPECT_EQ(p.Snapshot.Values.size(), parts) << p.Id;
    // The edit state holds one value per key, so a key given twice would make this count smaller
    // than the number of parts, although the list above would still match.
    EXPECT_EQ(SnapshotEditState(p.Snapshot)->Count(), static_cast<std::int32_t>(parts)) << p.Id;
    // The file form keeps all of it.
    TPreset back;
    ASSERT_TRUE(ParsePreset(PresetToJson(p), back, P::pcBuiltIn)) << p.Id;
    EXPECT_EQ(back.Order, p.Order);
    EXPECT_EQ(back.Snapshot.Groups, p.Snapshot.Groups);
    EXPECT_TRUE(SnapshotEditState(back.Snapshot)->SameAs(SnapshotEditState(p.Snapshot))) << p.Id;
  }
  EXPECT_EQ(BuiltInPreset(0).Snapshot.Groups, MakeEditGroups({G::egColor}));
  // The curve text holds commas and brackets but no ';', so splitting the spec leaves it in one
  // piece.
  EXPECT_EQ(BuiltInPreset(4).Snapshot.Values.back().Value.Text, "[[0,0.02],[0.3,0.27],[0.7,0.73],[1,0.98]]");
  EXPECT_TRUE(BuiltInPreset(5).Snapshot.Groups.IsEmpty());  // portrait
  EXPECT_EQ(BuiltInPreset(12).Snapshot.Groups, MakeEditGroups({G::egDetail}));  // crisp
  EXPECT_EQ(BuiltInPreset(36).Id, "nightPlus");
  EXPECT_DOUBLE_EQ(BuiltInPreset(36).Snapshot.Values[1].Value.Num, -0.55);
  // Valid indices run from 0 to 36; the first one past the end and the one before the start must
  // both raise.
  EXPECT_THROW(BuiltInPreset(37), EArgumentException);
  EXPECT_THROW(BuiltInPreset(-1), EArgumentException);
}

TEST_F(BuiltInPresets, MalformedSpecsRaise) {
  // The cases fix how strict the parser is: key and group names are compared with letter case, a
  // number must use up its whole text ("1,5" is not read as 1), infinity is refused, and a
  // trailing ';' or ',' leaves an empty last piece that is an error rather than ignored.
  struct Case {
    const char* spec;
    const char* message;
  } cases[] = {
      {"groups=color;=5", "Preset t: bad part \"=5\""},
      {"g.contrast", "Preset t: bad part \"g.contrast\""},
      {"g.contrast=10;", "Preset t: bad part \"\""},
      {"", "Preset t: bad part \"\""},
      {"g.Contrast=1", "Preset t: unknown key \"g.Contrast\""},
      {"contrast=1", "Preset t: unknown key \"contrast\""},
      {"g.contrast=1,5", "Preset t: bad number \"1,5\""},
      {"g.contrast=", "Preset t: bad number \"\""},
      {"g.contrast=inf", "Preset t: bad number \"inf\""},
      {"groups=tone,Color", "Preset t: unknown group \"Color\""},
      {"groups=tone,", "Preset t: unknown group \"\""},
  };
  for (const Case& c : cases) {
    try {
      ParseBuiltInSpec("t", "Classics", c.spec, 1);
      // Reached when nothing was thrown; without it a spec that is wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << c.spec;
    } catch (const EInvalidOperation& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // An empty group list is valid, unlike the trailing comma above, and means no groups. Exponents
  // are read, so -1e-1 gives -0.1, and curve text is stored as JSON without being checked: "[x"
  // passes.
  const TPreset ok = ParseBuiltInSpec("t", "Film", "groups=;g.exposure=-1e-1;g.curveR=[x", 3);
  EXPECT_TRUE(ok.Snapshot.Groups.IsEmpty());
  EXPECT_DOUBLE_EQ(ok.Snapshot.Values[0].Value.Num, -0.1);
  EXPECT_EQ(ok.Snapshot.Values[1].Value.Kind, TEditValueKind::evJson);
}

TEST_F(BuiltInPresets, TitlesExistInEveryLanguage) {
  std::vector<std::string> keys;
  for (int i = 0; i < kBuiltInPresetCount; ++i) keys.push_back(BuiltInPreset(i).NameKey);
  for (const TPreset& f : ColorFilterPresets()) {
    keys.push_back(f.NameKey);
    // Filters of one group add the same key again, which merely repeats a check.
    keys.push_back("filter.group." + f.Collection);
  }
  for (TAppLanguage l : kAppLanguages) {
    const TJson table = ParseJson(LanguageResourceText(l));
    // Looks in the language's own text, so a title borrowed from another language cannot hide a
    // gap.
    for (const std::string& k : keys) EXPECT_TRUE(table.contains(k)) << LanguageCode(l) << " " << k;
  }
}

TEST_F(BuiltInPresets, FirstInstallWritesTheTable) {
  InstallBuiltInPresets();
  // Compares the exact text, including the alphabetical order of the edit keys and numbers such as
  // 10.0. Installing rewrites files whose text differs, so a change of format here means that
  // installed files are written again.
  EXPECT_EQ(ReadFile(Builtin("Classics/vivid.ovpreset")),
            "{\n  \"format\": 1,\n  \"name\": \"vivid\",\n  \"nameKey\": \"preset.builtin.vivid\",\n  \"order\": 1,\n"
            "  \"groups\": [\n    \"color\"\n  ],\n  \"edit\": {\n    \"g.clarity\": 10.0,\n    \"g.contrast\": 10.0,\n"
            "    \"g.saturation\": 12.0,\n    \"g.vibrance\": 35.0\n  }\n}");
  const auto listed = LoadPresets(P::pcBuiltIn);
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kBuiltInPresetCount));
  for (int i = 0; i < kBuiltInPresetCount; ++i) {
    // The file text above holds neither id nor collection, so this also shows that loading
    // recovers both, and that the list comes back in table order.
    EXPECT_EQ(listed[i].Id, BuiltInRow(i).Id);
    EXPECT_EQ(listed[i].Collection, BuiltInRow(i).Collection);
    EXPECT_EQ(listed[i].NameKey, "preset.builtin." + listed[i].Id);
  }
  EXPECT_EQ(Files().size(), static_cast<std::size_t>(kBuiltInPresetCount + 4));  // and the 4 folders
}

TEST_F(BuiltInPresets, UpToDateFilesAreNotWritten) {
  InstallBuiltInPresets();
  // Two days back, so that any write during the second install leaves a clearly different time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (int i = 0; i < kBuiltInPresetCount; ++i) fs::last_write_time(BuiltInPreset(i).FileName, old);
  // A byte-order mark in front of the same text counts as the same text.
  const std::string muted = Builtin("Classics/muted.ovpreset");
  WriteFile(muted, "\xEF\xBB\xBF" + ReadFile(muted));
  // Writing the mark has just renewed the file's time, so it has to be set back before installing
  // again.
  fs::last_write_time(muted, old);
  InstallBuiltInPresets();
  for (int i = 0; i < kBuiltInPresetCount; ++i) EXPECT_EQ(test::MTime(BuiltInPreset(i).FileName), old) << i;
}

TEST_F(BuiltInPresets, FolderIsBroughtInLineWithTheTable) {
  InstallBuiltInPresets();
  const std::string vivid = Builtin("Classics/vivid.ovpreset");
  // Taken before the file is overwritten, since this is the text the second install must restore.
  const std::string expected = ReadFile(vivid);
  WriteFile(vivid, R"({"name":"mine","edit":{"g.exposure":5}})");
  fs::remove(Builtin("Film/filmTriX.ovpreset"));
  // Larger than any preset may be: written anew too.
  WriteFile(Builtin("B&W/bwSoft.ovpreset"), std::string(kMaxPresetFileBytes + 1, ' '));
  WriteFile(Builtin("Classics/old.ovpreset"), "{}");
  WriteFile(Builtin("Classics/Vivid.ovpreset"), expected);  // differs from vivid only in letter case
  WriteFile(Builtin("Classics/notes.txt"), "mine");
  WriteFile(Builtin("loose.ovpreset"), "{}");
  WriteFile(Builtin("x/y/z.ovpreset"), "{}");
  // An empty folder directly below the built-in folder is removed, but deeper ones stay: "empty"
  // is missing from the expected list, while "x/y", emptied by the removal of z.ovpreset, and
  // "x/deeper/empty" are in it.
  fs::create_directories(Builtin("empty"));
  fs::create_directories(Builtin("x/deeper/empty"));
  WriteFile(Builtin("texts/readme.txt"), "keep");
  // A link to a folder outside is never followed, and kept.
  WriteFile(Dir.File("outside/z.ovpreset"), "{}");
  fs::create_directories(Dir.File("outside-empty"));
  fs::create_directory_symlink(Dir.File("outside"), Builtin("linked"));
  fs::create_directory_symlink(Dir.File("outside-empty"), Builtin("linked-empty"));
  // A stale link to a file goes as a link.
  WriteFile(Dir.File("target.ovpreset"), "{}");
  fs::create_symlink(Dir.File("target.ovpreset"), Builtin("Special/link.ovpreset"));

  InstallBuiltInPresets();

  EXPECT_EQ(ReadFile(vivid), expected);
  EXPECT_TRUE(test::Exists(Builtin("Film/filmTriX.ovpreset")));
  EXPECT_EQ(ReadFile(Builtin("B&W/bwSoft.ovpreset")), PresetToJson(BuiltInPreset(16)));
  std::set<std::string> files = Files();
  for (int i = 0; i < kBuiltInPresetCount; ++i) {
    const TBuiltInRow& r = BuiltInRow(i);
    // Taking out the table's own files, each of which must be there once, leaves in the set just
    // what the install chose to keep.
    EXPECT_EQ(files.erase(std::string(r.Collection) + "/" + std::string(r.Id) + ".ovpreset"), 1u) << r.Id;
  }
  // Gone are the preset files that no row names, at whatever depth, and the file link. Other
  // files, the folders that hold them and the folder links remain.
  EXPECT_EQ(files, (std::set<std::string>{"B&W", "Classics", "Classics/notes.txt", "Film", "Special", "linked@",
                                          "linked-empty@", "texts", "texts/readme.txt", "x", "x/deeper",
                                          "x/deeper/empty", "x/y"}));
  EXPECT_TRUE(test::Exists(Dir.File("outside/z.ovpreset")));
  EXPECT_TRUE(test::Exists(Dir.File("outside-empty")));
  // Removing the stale link must not remove the file it points to.
  EXPECT_TRUE(test::Exists(Dir.File("target.ovpreset")));
}

TEST_F(BuiltInPresets, FailuresRaise) {
  // The built-in folder's name is taken by a file.
  WriteFile(PresetCategoryFolder(P::pcBuiltIn), "x");
  EXPECT_THROW(InstallBuiltInPresets(), EFileError);
  // The file has to go first, or no folder could be created under that name.
  fs::remove(PresetCategoryFolder(P::pcBuiltIn));
  // A preset's name is taken by a folder: the rows before it are written.
  fs::create_directories(Builtin("Classics/warm.ovpreset"));
  EXPECT_THROW(InstallBuiltInPresets(), EFileError);
  // Rows are written in table order and the first failure ends the install: muted stands before
  // warm and is there, cool stands after it and is not.
  EXPECT_TRUE(test::Exists(Builtin("Classics/muted.ovpreset")));
  EXPECT_FALSE(test::Exists(Builtin("Classics/cool.ovpreset")));
}

// A built-in preset file the user made read-only stays as it is; the rest are still installed.
TEST_F(BuiltInPresets, AReadOnlyFileIsKeptAndTheRestInstalled) {
  InstallBuiltInPresets();
  const std::string vivid = Builtin("Classics/vivid.ovpreset");
  const std::string mine = R"({"name":"mine","edit":{"g.exposure":5}})";
  WriteFile(vivid, mine);
  // 0444 takes away the owner's write permission too. Unlike the folder in the test above, this
  // must not raise.
  ASSERT_EQ(::chmod(vivid.c_str(), 0444), 0);
  // vivid is the table's first row, so restoring this later file proves that the install went on
  // past it.
  fs::remove(Builtin("Film/filmTriX.ovpreset"));
  InstallBuiltInPresets();
  EXPECT_EQ(ReadFile(vivid), mine);
  EXPECT_TRUE(test::Exists(Builtin("Film/filmTriX.ovpreset")));
}

TEST_F(BuiltInPresets, PresetWithoutGroupsChangesOnlyItsValues) {
  TEditState::TMap map;
  map["g.contrast"] = TEditValue{TEditValueKind::evNumber, 40, {}};
  map["g.exposure"] = TEditValue{TEditValueKind::evNumber, 1, {}};
  map["g.clarity"] = TEditValue{TEditValueKind::evNumber, 33, {}};
  const IEditState photo = TEditState::Make(map);
  const TPreset portrait = BuiltInPreset(5);
  const IEditState after = photo->Apply(PresetChanges(portrait, photo, ""));
  EXPECT_EQ(after->Num("g.contrast", 0), 40);
  EXPECT_EQ(after->Num("g.exposure", 0), 1);
  // The preset's value replaces the photo's 33 rather than being added to it. Contrast and
  // exposure survive because the preset names no group whose other values would be cleared.
  EXPECT_EQ(after->Num("g.clarity", 0), -8);
  // The photo's three keys, clarity among them, plus four that the preset adds.
  EXPECT_EQ(after->Count(), 7);
}

}  // namespace
}  // namespace orvid
