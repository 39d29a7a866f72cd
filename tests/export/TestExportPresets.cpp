/*
 * Checks named export presets in two layers. The first tests work on lists and JSON text alone: a
 * cleaned name is the key, compared without regard to A-Z case, and list operations return a new
 * list that the caller must keep. The fixture tests then save and load the real file below a
 * temporary data folder, with faults injected to see when a save must refuse and leave the old
 * file alone. Loading and saving are linked by more than the file: a failed read blocks later
 * saves until a read succeeds.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "export/UExportPresets.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::Exists;
using test::ReadFile;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

// The saved file starts with these three bytes, while the text from ExportPresetsToJson does not
// have them; the reader accepts both.
const std::string kBom = "\xEF\xBB\xBF";

// Keeps the list's order, so comparing the result checks the sorting as well as the names.
std::vector<std::string> Names(const TExportPresetList& list) {
  std::vector<std::string> out;
  for (const TExportPreset& p : list) out.push_back(p.Name);
  return out;
}

// Sets the quality unchecked, so 500 reaches the code under test as it is. The tests also use the
// quality as a mark to tell whose settings were stored.
TExportSettings WithQuality(int quality) {
  TExportSettings s;
  s.Quality = quality;
  return s;
}

// The limit of 60 counts UTF-16 units, and control characters become one space each without runs
// being merged. 59 letters and the emoji make 61 units, so the emoji is dropped whole; 58 and the
// emoji make exactly 60 and stay.
TEST(ExportPresets, CleanNameTable) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const std::pair<std::string, std::string> cases[] = {
      {"  Web\t1080  ", "Web 1080"},
      {std::string("A\x01\nB"), "A  B"},
      {"\t\r\n ", ""},
      {std::string(55, 'a') + "     " + std::string(10, 'b'), std::string(55, 'a')},  // cut at 60, then trimmed
      {std::string(60, 'x'), std::string(60, 'x')},
      {std::string(59, 'a') + emoji + "b", std::string(59, 'a')},  // the character does not fit whole
      {std::string(58, 'a') + emoji + "b", std::string(58, 'a') + emoji},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPresetName(in), out) << in;
  // 60 characters of two bytes each are 60 units: kept whole.
  std::string accents;
  for (int i = 0; i < 61; ++i) accents += "\xC3\xA9";
  // The input is 61 characters in 122 bytes, and 120 bytes must remain. A limit counted in bytes
  // would leave only 30 characters.
  EXPECT_EQ(CleanPresetName(accents), accents.substr(0, 120));
}

TEST(ExportPresets, AddReplaceFindRemove) {
  TExportPresetList list = AddOrReplacePreset({}, "  Web\t1080  ", WithQuality(80));
  ASSERT_EQ(Names(list), std::vector<std::string>{"Web 1080"});
  // A name that differs only in case replaces the entry and brings its own spelling along.
  list = AddOrReplacePreset(list, "web 1080", WithQuality(70));
  ASSERT_EQ(Names(list), std::vector<std::string>{"web 1080"});
  EXPECT_EQ(list[0].Settings.Quality, 70);
  // Stored settings are normalised; an empty name changes nothing.
  list = AddOrReplacePreset(list, "Print", WithQuality(500));
  // The cast relies on the preset being there: a result of -1 would turn into a huge index.
  EXPECT_EQ(list[static_cast<std::size_t>(FindExportPreset(list, "PRINT"))].Settings.Quality, 100);
  EXPECT_EQ(Names(AddOrReplacePreset(list, " \t ", WithQuality(5))), Names(list));
  // Sorted folding A-Z only: "_" sorts before letters, other characters after them.
  for (const char* n : {"Zed", "apple", "_x", "\xC3\x84rger", "alpha2"}) list = AddOrReplacePreset(list, n, {});
  EXPECT_EQ(Names(list),
            (std::vector<std::string>{"_x", "alpha2", "apple", "Print", "web 1080", "Zed", "\xC3\x84rger"}));
  // The query is cleaned and folded like a stored name, and the result is the position in the
  // sorted list, counted from 0.
  EXPECT_EQ(FindExportPreset(list, " zED "), 5);
  EXPECT_EQ(FindExportPreset(list, "\xC3\xA4rger"), -1);  // only A-Z fold
  EXPECT_EQ(FindExportPreset(list, "nothing"), -1);
  list = RemoveExportPreset(list, "  APPLE ");
  EXPECT_EQ(FindExportPreset(list, "apple"), -1);
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(RemoveExportPreset(list, "nothing").size(), 6u);
}

// The three filter fields stay as they are in the current settings, and the other fields checked
// come from the preset. The preset's own filter values differ on purpose, so that copying them
// would show.
TEST(ExportPresets, ApplyKeepsTheScopeFilterOfTheDialog) {
  TExportSettings current;
  current.FilterStatuses = 3;
  current.FilterColors = 4;
  current.FilterMinRating = 2;
  current.Quality = 10;
  TExportSettings preset;
  preset.Quality = 95;
  preset.FilterStatuses = 31;
  preset.FilterMinRating = 0;
  preset.Format = efPng;
  preset.BitDepth = 16;
  const TExportSettings s = ApplyExportPreset(current, preset);
  EXPECT_EQ(s.Quality, 95);
  EXPECT_EQ(s.Format, efPng);
  EXPECT_EQ(s.BitDepth, 16);
  EXPECT_EQ(s.FilterStatuses, 3);
  EXPECT_EQ(s.FilterColors, 4);
  EXPECT_EQ(s.FilterMinRating, 2);
}

// An entry without a usable text name is dropped, while missing or non-object settings only fall
// back to the defaults. Of two names equal but for case the first wins, unlike in
// AddOrReplacePreset: "Print" keeps its 500, clamped to 100, and the 20 of "PRINT" is ignored.
TEST(ExportPresets, ReadingTheFileText) {
  const TExportPresetList list = ExportPresetsFromJson(kBom + R"({"presets": [
      {"name": "Print", "settings": {"quality": 500, "format": 3}},
      {"name": "PRINT", "settings": {"quality": 20}},
      {"name": "  Web  "},
      {"name": "Odd", "settings": [1, 2]},
      {"name": 5, "settings": {}},
      {"name": "   "},
      "text",
      {"settings": {"quality": 1}},
      {"name": "Blog\u00e9", "settings": {"quality": 60, "unknown": true}}
  ]})");
  ASSERT_EQ(Names(list), (std::vector<std::string>{"Blog\xC3\xA9", "Odd", "Print", "Web"}));
  EXPECT_EQ(list[0].Settings.Quality, 60);
  // 90 is the default quality, as the array given for the settings holds nothing to read.
  EXPECT_EQ(list[1].Settings.Quality, 90);
  EXPECT_EQ(list[2].Settings.Quality, 100);
  EXPECT_EQ(list[2].Settings.Format, efTiff);
  EXPECT_EQ(list[3].Settings.Quality, 90);
  // Text of the wrong shape or cut short gives an empty list and does not throw.
  for (const char* text : {"", "[]", "{}", R"({"presets": {}})", R"({"presets": 1})", "{\"presets\": [", "null"})
    EXPECT_TRUE(ExportPresetsFromJson(text).empty()) << text;
}

TEST(ExportPresets, FileTextRoundTrip) {
  TExportPresetList list = AddOrReplacePreset({}, "Web", WithQuality(80));
  TExportSettings s;
  s.Author = "Zoë";
  s.Scales = {1, 2};
  list = AddOrReplacePreset(list, "Retina ✓", s);
  const std::string text = ExportPresetsToJson(list);
  EXPECT_TRUE(text.starts_with("{\n  \"presets\": [\n    {\n      \"name\": \"Retina \xE2\x9C\x93\",\n")) << text;
  EXPECT_NE(text.find("\n        \"quality\": 80,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"scales\": [\n          1,\n          2\n        ]"), std::string::npos) << text;
  const TExportPresetList back = ExportPresetsFromJson(text);
  ASSERT_EQ(Names(back), Names(list));
  EXPECT_EQ(back[0].Settings.Author, "Zoë");
  // Writing what was read must give the same text, which covers every written field without naming
  // it.
  EXPECT_EQ(ExportPresetsToJson(back), text);
  EXPECT_EQ(ExportPresetsToJson({}), "{\n  \"presets\": []\n}");
}

class ExportPresetsFile : public ::testing::Test {
 protected:
  TTempDir dir_;
  // Must stay declared after dir_, whose path it takes; members are initialised in the order of
  // declaration.
  TScopedEnv profile_{"XDG_DATA_HOME", dir_.Path().c_str()};
  std::string Path() const { return dir_.File("orvid/export-presets.json"); }
};

TEST_F(ExportPresetsFile, SaveAndLoad) {
  EXPECT_EQ(ExportPresetsPath(), Path());
  // No file yet is an ordinary start: an empty list, no exception.
  EXPECT_TRUE(LoadExportPresets().empty());
  const TExportPresetList list = AddOrReplacePreset(AddOrReplacePreset({}, "b", WithQuality(50)), "A", {});
  SaveExportPresets(list);
  EXPECT_EQ(ReadFile(Path()), kBom + ExportPresetsToJson(list));
  EXPECT_EQ(test::TemporaryFileNames(ExtractFileDir(Path())), std::vector<std::string>{});
  const TExportPresetList back = LoadExportPresets();
  EXPECT_EQ(Names(back), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(back[1].Settings.Quality, 50);
}

TEST_F(ExportPresetsFile, ADamagedFileKeepsABadCopy) {
  for (const std::string& damaged :
       {std::string("{\"presets\": [{\"name\": \"Print\""), std::string("[1]"), std::string("{\"presets\": 3}")}) {
    // Clears the last round's ".bad" copy, which could otherwise pass for this round's.
    std::filesystem::remove_all(dir_.File("orvid"));
    std::filesystem::create_directories(dir_.File("orvid"));
    WriteFile(Path(), damaged);
    EXPECT_TRUE(LoadExportPresets().empty());
    ASSERT_TRUE(Exists(Path() + ".bad")) << damaged;
    EXPECT_EQ(ReadFile(Path() + ".bad"), damaged);
    SaveExportPresets(AddOrReplacePreset({}, "New", {}));
    // The save replaces the damaged file but must leave the copy made by the load untouched.
    EXPECT_EQ(ReadFile(Path() + ".bad"), damaged);
    EXPECT_EQ(Names(LoadExportPresets()), std::vector<std::string>{"New"});
  }
}

TEST_F(ExportPresetsFile, ARefusedSaveRaisesAndKeepsTheOldFile) {
  SaveExportPresets(AddOrReplacePreset({}, "Old", {}));
  const std::string before = ReadFile(Path());
  const TExportPresetList next = AddOrReplacePreset({}, "New", {});

  {
    // The fault lasts until the end of this block, so the comparison after it reads the file
    // undisturbed.
    test::TFileFault fault(fcWrite, ENOSPC);  // the disk is full
    EXPECT_THROW(SaveExportPresets(next), EFileError);
  }
  EXPECT_EQ(ReadFile(Path()), before);

  TExportSettings badPath;
  badPath.Watermark.ImagePath = "/marks/\xC0\xAF.png";  // not UTF-8: would not name its file again
  EXPECT_THROW(SaveExportPresets(AddOrReplacePreset({}, "X", badPath)), EFileError);
  EXPECT_EQ(ReadFile(Path()), before);

  // A damaged file whose ".bad" copy cannot be made is left alone.
  WriteFile(Path(), "{damaged");
  {
    // Limited to the ".bad" path, so it is the failed copy that has to stop the save.
    test::TFileFault fault(fcWrite, ENOSPC, ".bad");
    EXPECT_THROW(SaveExportPresets(next), EFileError);
  }
  EXPECT_EQ(ReadFile(Path()), "{damaged");
}

// Presets that could not be read for a moment are never replaced by the few the user held then:
// saves are refused until a read succeeds again.
TEST_F(ExportPresetsFile, AFileThatCouldNotBeReadIsNotSavedOver) {
  const TExportPresetList stored = AddOrReplacePreset(AddOrReplacePreset({}, "Web", {}), "Print", {});
  for (const auto& [call, error] : test::kReadFaults) {
    std::filesystem::remove_all(dir_.File("orvid"));
    // Goes through in later rounds because the round before ended with a successful load.
    SaveExportPresets(stored);
    const std::string before = ReadFile(Path());
    TExportPresetList held;
    {
      test::TFileFault fault(call, error, "export-presets.json");
      held = LoadExportPresets();
      EXPECT_THROW(SaveExportPresets(AddOrReplacePreset(held, "New", {})), EFileError) << call;
    }
    EXPECT_TRUE(held.empty()) << call;
    // Readable again, but what is held still came from the failed read.
    EXPECT_THROW(SaveExportPresets(AddOrReplacePreset(held, "New", {})), EFileError) << call;
    EXPECT_EQ(ReadFile(Path()), before) << call;
    // A file that cannot be read is not taken for a damaged one, so no copy is made.
    EXPECT_FALSE(Exists(Path() + ".bad")) << call;
    // This successful load lifts the refusal: the two stored presets are back, and saving them
    // with "New" gives three.
    held = LoadExportPresets();
    EXPECT_EQ(held.size(), 2u) << call;
    SaveExportPresets(AddOrReplacePreset(held, "New", {}));
    EXPECT_EQ(LoadExportPresets().size(), 3u) << call;
  }
}

TEST_F(ExportPresetsFile, NoApplicationFolderRaises) {
  WriteFile(dir_.File("orvid"), "a file where the folder belongs");
  EXPECT_THROW(SaveExportPresets(AddOrReplacePreset({}, "New", {})), EFileError);
  // Loading under the same obstacle gives an empty list, where saving raises.
  EXPECT_TRUE(LoadExportPresets().empty());
}

}  // namespace
}  // namespace orvid
