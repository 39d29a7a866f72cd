/*
 * Takes presets through a pack and back: WritePresetPack makes a zip of preset entries plus a
 * manifest, and ImportPresets turns such a file into named collections. Packs for the reader come
 * partly from the writer and partly from TZipBuilder, which can also make archives with odd
 * entries or a wrong checksum. The fixture tests work on files in the Work folder, while the plain
 * tests hand JSON text straight to the parsing functions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>

#include "ImportTestSupport.h"
#include "ToolRun.h"
#include "core/UErrors.h"
#include "core/UJson.h"
#include "fixtures/Names.h"
#include "presets/UPresetPack.h"
#include "presets/UZipArchive.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using test::PresetText;
using test::TZipBuilder;
using test::TZipItem;
using Strings = std::vector<std::string>;

// TEST_F names its suite after the fixture class, so this empty subclass gives the tests their
// name. The plain TEST cases use PresetPackFiles because gtest does not allow both kinds in one
// suite.
class PresetPack : public test::TImportTest {};

TPreset Custom(const std::string& name, double exposure) {
  TPreset p;
  p.Category = TPresetCategory::pcCustom;
  p.Name = name;
  p.Id = name;
  // Lens gets no value below, so a round trip also shows that a group without values survives.
  p.Snapshot.Groups = MakeEditGroups({TEditGroup::egTone, TEditGroup::egCurve, TEditGroup::egLens});
  p.Snapshot.Values = {test::JsonValue("g.curveLuma", "[[0,0.1],[1,0.9]]"), test::NumberValue("g.exposure", exposure)};
  return p;
}

Strings EntryNames(const std::string& path) {
  Strings out;
  const TZipReader zip = TZipReader::OpenFile(path);
  for (const TZipEntry& e : zip.Entries()) out.push_back(e.Name);
  return out;
}

TEST_F(PresetPack, WrittenPacksReadBackWhole) {
  // "Warm" and "warm" differ only in case and would collide on some file systems, so the second
  // entry becomes warm-2. The slash in "a/b" would make a folder and turns into a dash. The
  // manifest and the presets read back keep the true names.
  const std::vector<TPreset> presets = {Custom("Warm", 0.5), Custom("warm", -0.25), Custom("Cool", 1), Custom("a/b", 2)};
  const std::string target = Work.File("out.ovpresets");
  WritePresetPack(target, "  Moody_Film ", presets);
  EXPECT_EQ(EntryNames(target), (Strings{"presets/Warm.ovpreset", "presets/warm-2.ovpreset", "presets/Cool.ovpreset",
                                         "presets/a-b.ovpreset", "manifest.json"}));
  // The temporary file must be gone too, so the pack is all that is left in the folder.
  EXPECT_EQ(test::TreeOf(Work.Path()), (Strings{"out.ovpresets"}));

  std::string output;
  // unzip and Python's zipfile check the archive independently, so a mistake shared by the writer
  // and TZipReader would still show.
  EXPECT_EQ(test::RunTool({"unzip", "-t", target}, "", &output), 0) << output;
  const std::string script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    sys.stdout.write(z.read('manifest.json').decode('utf-8'))
)";
  ASSERT_EQ(test::RunPython(script, {target}, &output), 0) << output;
  const TJson manifest = ParseJson(output);
  // Keys are compared in file order, which is not alphabetical, so this also relies on TJson
  // keeping the order of insertion.
  Strings keys;
  for (const auto& [k, v] : manifest.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"format", "kind", "name", "created", "app", "presets"}));
  EXPECT_EQ(manifest["format"], 1);
  EXPECT_EQ(manifest["kind"], "orvid-presets");
  // The writer trims the name but keeps the underscore; the import below shows it as a space.
  EXPECT_EQ(manifest["name"], "Moody_Film");
  EXPECT_EQ(manifest["app"], "Orvid");
  // yyyy-mm-ddThh:nn:ss.zzzZ
  const std::string created = manifest["created"].get<std::string>();
  // Each d stands for one digit and every other character for itself. The sizes are compared first
  // because the loop indexes both strings.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  ASSERT_EQ(created.size(), shape.size()) << created;
  for (std::size_t i = 0; i < shape.size(); ++i)
    EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(created[i])) != 0 : created[i] == shape[i])
        << created;
  ASSERT_EQ(manifest["presets"].size(), 4u);
  EXPECT_EQ(manifest["presets"][1], (TJson{{"file", "presets/warm-2.ovpreset"}, {"name", "warm"}}));
  EXPECT_EQ(manifest["presets"][3], (TJson{{"file", "presets/a-b.ovpreset"}, {"name", "a/b"}}));

  const TImportResult r = ImportPresets(target);
  EXPECT_TRUE(r.Unreadable.empty());
  ASSERT_EQ(r.Collections.size(), 1u);
  EXPECT_EQ(r.Collections[0].Name, "Moody Film");
  ASSERT_EQ(r.Collections[0].Presets.size(), presets.size());
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const TImportedPreset& p = r.Collections[0].Presets[i];
    EXPECT_EQ(p.Name, presets[i].Name);
    EXPECT_EQ(p.Info.Format, "Orvid");
    // Counts the two values, not the three groups.
    EXPECT_EQ(p.Info.Converted, 2);
    EXPECT_FALSE(p.Skipped);
    EXPECT_EQ(p.Snapshot.Groups, presets[i].Snapshot.Groups);
    ASSERT_EQ(p.Snapshot.Values.size(), 2u);
    for (std::size_t v = 0; v < 2; ++v) {
      EXPECT_EQ(p.Snapshot.Values[v].Key, presets[i].Snapshot.Values[v].Key);
      EXPECT_TRUE(EditValuesEqual(p.Snapshot.Values[v].Value, presets[i].Snapshot.Values[v].Value))
          << p.Snapshot.Values[v].Value.Text;
    }
  }
}

// One preset that is not custom refuses the whole pack, wherever it stands: it comes last in the
// first list and first in the second.
TEST_F(PresetPack, RefusesWhatIsNotTheUsersOwn) {
  const std::string target = Work.File("out.ovpresets");
  TPreset imported = Custom("Imp", 1);
  imported.Category = TPresetCategory::pcImported;
  TPreset builtIn = Custom("Built", 1);
  builtIn.Category = TPresetCategory::pcBuiltIn;
  for (const std::vector<TPreset>& list : {std::vector<TPreset>{Custom("A", 1), imported},
                                           std::vector<TPreset>{builtIn, Custom("A", 1)}}) {
    try {
      WritePresetPack(target, "Pack", list);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidOperation& e) {
      EXPECT_STREQ(e.what(), "Only the user's own presets go into a pack");
    }
  }
  try {
    WritePresetPack(target, "Pack", {});
    ADD_FAILURE() << "no error";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "No preset to put in the pack");
  }
  // The refusals come before anything is written, so not even a ".part" file appears.
  EXPECT_TRUE(test::TreeOf(Work.Path()).empty());
}

TEST_F(PresetPack, AFailedWriteKeepsTheOldTarget) {
  const std::string target = Work.File("out.ovpresets");
  test::WriteFile(target, "the old pack");
  // A stale ".part" is replaced and gone afterwards.
  test::WriteFile(target + ".part", "half of an earlier try");
  WritePresetPack(target, "Pack", {Custom("A", 1)});
  EXPECT_EQ(EntryNames(target), (Strings{"presets/A.ovpreset", "manifest.json"}));
  EXPECT_FALSE(fs::exists(target + ".part"));

  const std::string before = test::ReadFile(target);
  // A folder that is not empty now holds the ".part" name, so the writer can neither replace it
  // nor open it as a file. The write has to fail before the target is touched.
  fs::create_directories(target + ".part/in the way");
  EXPECT_THROW(WritePresetPack(target, "Pack", {Custom("B", 1)}), EFileError);
  EXPECT_EQ(test::ReadFile(target), before);
  test::WriteFile(Work.File("plain"), "a file where a folder should be");
  EXPECT_THROW(WritePresetPack(Work.File("plain/x.ovpresets"), "Pack", {Custom("B", 1)}), EFileError);
}

TEST_F(PresetPack, ReadingPacks) {
  // Without a "name", the preset takes its entry's file name, as the "Fallback" case expects.
  std::string nameKeyOnly = R"({"nameKey": "preset.builtin.warm", "groups": ["tone"], "edit": {}})";
  struct TCase {
    const char* Name;
    std::string File;
    std::string Bytes;
    Strings Collections;
    Strings Presets;
    Strings Messages;
  };
  TZipItem badManifest;
  badManifest.Name = "manifest.json";
  badManifest.Data = R"({"name": "X"})";
  // This does not match the data, so reading the manifest fails. That costs the whole pack: the
  // intact preset A is not imported either.
  badManifest.StatedCrc = 3;
  // The collection takes the pack's file name if there is no manifest at the top level, and
  // "Imported" if there is one without a usable name. The manifest is found whatever its case.
  // Entries that are not presets, or lie under __MACOSX or "..", are passed over without a
  // message, while a preset of a newer format is reported.
  const std::vector<TCase> cases = {
      {"no manifest", "Portraits.ovpresets", TZipBuilder().Add("presets/A.ovpreset", PresetText("A")).Build(),
       {"Portraits"}, {"A"}, {}},
      {"manifest without a name", "P.ovpresets",
       TZipBuilder().Add("presets/A.ovpreset", PresetText("A")).Add("manifest.json", R"({"kind": "x"})").Build(),
       {"Imported"}, {"A"}, {}},
      {"manifest not JSON", "P.ovpresets",
       TZipBuilder().Add("presets/A.ovpreset", PresetText("A")).Add("Manifest.JSON", "{oops").Build(),
       {"Imported"}, {"A"}, {}},
      {"manifest in a folder is not one", "P.ovpresets",
       TZipBuilder().Add("presets/A.ovpreset", PresetText("A")).Add("x/manifest.json", R"({"name": "N"})").Build(),
       {"P"}, {"A"}, {}},
      {"name from the entry", "P.ovpresets",
       TZipBuilder().Add("presets/Fallback.ovpreset", nameKeyOnly).Add("manifest.json", R"({"name": "Set"})").Build(),
       {"Set"}, {"Fallback"}, {}},
      {"newer format and others", "P.ovpresets",
       TZipBuilder()
           .Add("presets/new.ovpreset", R"({"format": 2, "name": "N", "edit": {}})")
           .Add("presets/readme.txt", "words")
           .Add("__MACOSX/presets/._A.ovpreset", "junk")
           .Add("../A.ovpreset", PresetText("Out"))
           .Add("presets/B.ovpreset", PresetText("B"))
           .Build(),
       {"P"}, {"B"}, {"presets/new.ovpreset: not an Orvid preset"}},
      {"manifest that cannot be read", "P.ovpresets",
       TZipBuilder().Item(badManifest).Add("presets/A.ovpreset", PresetText("A")).Build(), {}, {},
       {"P.ovpresets: the entry's checksum does not match"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TImportResult r = ImportPresets(Chosen(c.File, c.Bytes));
    EXPECT_EQ(CollectionNames(r), c.Collections);
    Strings presets;
    for (const TImportedCollection& col : r.Collections)
      for (const std::string& n : PresetNames(col)) presets.push_back(n);
    EXPECT_EQ(presets, c.Presets);
    EXPECT_EQ(test::Messages(r), c.Messages);
  }
}

TEST(PresetPackFiles, OwnPresetFiles) {
  TImportedPreset p;
  EXPECT_FALSE(LoadOwnPresetFile("{", "F", p));
  EXPECT_FALSE(LoadOwnPresetFile(R"({"format": 2, "name": "N", "edit": {}})", "F", p));
  ASSERT_TRUE(LoadOwnPresetFile(R"({"name": "  ", "nameKey": "k", "edit": {}})", "Fallback", p));
  EXPECT_EQ(p.Name, "Fallback");
  EXPECT_TRUE(p.Skipped);
  // Groups without values still say something: the preset resets them.
  ASSERT_TRUE(LoadOwnPresetFile(
      R"({"name": "G", "groups": ["tone"], "import": {"format": "ON1", "converted": 9}, "edit": {}})", "F", p));
  // The same p held Skipped = true after the call before, so a load must reset it.
  EXPECT_FALSE(p.Skipped);
  // The "import" block in the file is not taken over: ON1 and 9 give way to Orvid and 0.
  EXPECT_EQ(p.Info.Format, "Orvid");
  EXPECT_EQ(p.Info.Converted, 0);
  EXPECT_TRUE(p.Info.Ignored.empty());
}

// Only a string under "name" in a JSON object counts; other input gives an empty name instead of
// an error. A leading UTF-8 byte order mark is skipped.
TEST(PresetPackFiles, PackNames) {
  EXPECT_EQ(ReadPackName(R"({"name": "  Moody_Film  "})"), "Moody_Film");
  EXPECT_EQ(ReadPackName(R"({"name": 3})"), "");
  EXPECT_EQ(ReadPackName(R"(["name"])"), "");
  EXPECT_EQ(ReadPackName("\xEF\xBB\xBF{\"name\": \"B\"}"), "B");
  EXPECT_EQ(ReadPackName(""), "");
}

// The writer accepts two presets more than the cap; it is the import that stops at
// kMaxImportPresets and still returns the collection.
TEST_F(PresetPack, APackCountsTowardsTheCap) {
  std::vector<TPreset> presets;
  for (int i = 0; i < kMaxImportPresets + 2; ++i) presets.push_back(Custom(test::Numbered("P", i), 1));
  const std::string target = Work.File("big.ovpresets");
  WritePresetPack(target, "Big", presets);
  const TImportResult r = ImportPresets(target);
  ASSERT_EQ(r.Collections.size(), 1u);
  EXPECT_EQ(r.Collections[0].Presets.size(), static_cast<std::size_t>(kMaxImportPresets));
}

}  // namespace
}  // namespace orvid
