/*
 * Checks how presets in several file formats, loose or inside archives, are read into collections
 * and then stored in the presets folder. Reading and storing are separate stages: ImportPresets
 * writes nothing to the presets folder and turns what it cannot read into messages, and
 * SaveImportResult or SaveImportResults stores the outcome one collection at a time. Archives are
 * built in memory, often with false sizes or checksums, so that each limit can be met without a
 * huge file. The storing tests look at the folder tree afterwards, because an old collection must
 * be replaced whole or be left as it was, with no temporary files beside it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "ForeignPresetTexts.h"
#include "ImportTestSupport.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "fixtures/Names.h"
#include "presets/UPresetImport.h"
#include "presets/UPresetPack.h"
#include "fixtures/FileFaults.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using test::EmptyPresetText;
using test::PresetText;
using test::TZipBuilder;
using test::TZipItem;
using Strings = std::vector<std::string>;

// The fixture gives each test a work folder for the chosen files, a separate temporary folder that
// must be empty after an import, and a presets folder of its own.
class PresetImport : public test::TImportTest {};

// Underscores always become spaces, but a dash does so only in a name that has neither spaces nor
// underscores: "summer-film-look" is split, while "my_presets-v2" keeps its dash. Runs of spaces
// shrink to one, and a name with nothing left falls back to "Imported".
TEST(PresetImportNames, CollectionNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my_presets-v2", "my presets-v2"}, {"summer-film-look", "summer film look"}, {"Moody_Film", "Moody Film"},
      {"  a  __ b ", "a b"},              {"", "Imported"},                          {"___", "Imported"},
      {"-", "Imported"},                  {"B&W", "B&W"},                            {"a_b-c", "a b-c"}};
  for (const auto& [raw, clean] : cases) EXPECT_EQ(CleanCollectionName(raw), clean) << raw;
}

// Both kinds of slash separate folders, since archives may have been made on Windows. A dot in a
// folder name or at the start of a file name does not begin an extension, and only the last dot
// counts. The extension is given in small letters.
TEST(PresetImportNames, BaseNamesAndExtensions) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Film/Velvia.xmp", "Velvia", ".xmp"},
      {"a\\b\\c.LrTemplate", "c", ".lrtemplate"},
      {"/home/u/Moody_Film.zip", "Moody_Film", ".zip"},
      {"noext", "noext", ""},
      {"a.b.c", "a.b", ".c"},
      {"dir.d/file", "file", ""},
      {".DS_Store", ".DS_Store", ""},
  };
  for (const auto& [name, base, ext] : cases) {
    EXPECT_EQ(PresetBaseName(name), base) << name;
    EXPECT_EQ(LowerExtension(name), ext) << name;
  }
}

TEST(PresetImportNames, SafeAndJunkEntries) {
  // Two dots anywhere in the name are enough for a refusal, even in the harmless "x.." and "..x".
  // The expectation is therefore worked out from the name, and the last two of the list must be
  // refused.
  for (const char* safe : {"a.xmp", "Film/Velvia.xmp", "a\\b.xmp", "x..", "..x"})
    EXPECT_EQ(IsSafeEntryPath(safe), std::string_view(safe).find("..") == std::string_view::npos) << safe;
  for (const char* unsafe : {"", "../x.xmp", "/x.xmp", "\\x.xmp", "C:x.xmp", "a\\..\\x.xmp", "a/../x"})
    EXPECT_FALSE(IsSafeEntryPath(unsafe)) << unsafe;
  // The length is given because the text has a zero byte inside. Without it the view would end
  // after "x.zip" and the path would look fine.
  EXPECT_FALSE(IsSafeEntryPath(std::string_view("x.zip\0/y", 8)));

  // The system folder is recognized in any letter case at the start of the path, but deeper down
  // only in capitals, as the list of fine names shows. The file names are compared without regard
  // to case.
  for (const char* junk : {"__MACOSX/._Warm.xmp", "__macosx/a.xmp", "a/__MACOSX/b.xmp", ".DS_Store", "sub/.ds_store",
                           "Thumbs.db", "x\\THUMBS.DB", "x/._y.ovpreset", "._a"})
    EXPECT_TRUE(IsJunkEntry(junk)) << junk;
  for (const char* fine : {"a/__macosx/b.xmp", "Warm.xmp", "a._b", "DS_Store"}) EXPECT_FALSE(IsJunkEntry(fine)) << fine;
}

// A full byte-order mark is dropped, and each byte that is not valid UTF-8 becomes one replacement
// character. Half a mark is not a mark, so its two bytes give two replacements. BytesIntoText must
// agree with BytesToText on short, long, valid and damaged input alike.
TEST(PresetImportNames, BytesToText) {
  EXPECT_EQ(BytesToText("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(BytesToText("\xEF\xBB"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(BytesToText("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
  // follows, and "b" is one.
  EXPECT_EQ(BytesToText("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // Taking the bytes over gives the same text.
  for (const std::string bytes : {"\xEF\xBB\xBF{}", "\xEF\xBB", "caf\xC3\xA9", "a\xFF" "b", "", "plain ascii, 17+",
                                  "0123456\xC3\xA9"})
    EXPECT_EQ(BytesIntoText(std::string(bytes)), BytesToText(bytes)) << bytes;
}

// A chosen file of each kind, with what it gives.
TEST_F(PresetImport, ChosenFiles) {
  // One row stands for one chosen file. A file gives either collections or one message, so a
  // single reason per row is enough.
  struct TCase {
    std::string Name;
    std::string Bytes;
    Strings Collections;
    Strings Messages;
    TImportWhy Why;  // of the one message, if any: its words in the user's language
  };
  // One byte over the limit. The content would not be a valid preset either, so the message also
  // proves that the size is looked at first.
  const std::string tooBig(kMaxImportFileBytes + 1, ' ');
  const std::vector<TCase> cases = {
      {"x.txt", "words", {}, {"x.txt: a kind of file that is not known"}, TImportWhy::iwUnknownKind},
      {"noext", "words", {}, {"noext: a kind of file that is not known"}, TImportWhy::iwUnknownKind},
      {"Moody_Film.ovpreset", PresetText("Warm"), {"Moody Film"}, {}, TImportWhy::iwNone},
      {"Bom.OVPRESET", "\xEF\xBB\xBF" + PresetText("Warm"), {"Bom"}, {}, TImportWhy::iwNone},
      {"big.ovpreset", tooBig, {}, {"big.ovpreset: too big"}, TImportWhy::iwTooBig},
      {"bad.ovpreset", "not json", {}, {"bad.ovpreset: not an Orvid preset"}, TImportWhy::iwNotOwnPreset},
      {"new.ovpreset", R"({"format": 2, "name": "N", "edit": {}})", {}, {"new.ovpreset: not an Orvid preset"},
       TImportWhy::iwNotOwnPreset},
      {"Warm.xmp", "<x:xmpmeta/>", {}, {"Warm: not a Camera Raw preset"}, TImportWhy::iwNotCameraRaw},
      {"Big.xmp", tooBig, {}, {"Big.xmp: too big"}, TImportWhy::iwTooBig},
      {"Warm.lrtemplate", "s = {}", {}, {"Warm: not a Lightroom template"}, TImportWhy::iwNotLightroom},
      {"Warm.costyle", "<style/>", {}, {"Warm: not a Capture One style"}, TImportWhy::iwNotCaptureOne},
      {"Warm.onp", "{}", {}, {"Warm.onp: not an ON1 preset"}, TImportWhy::iwNotOn1},
      {"broken.zip", "PK but no archive", {}, {"broken.zip: not a ZIP archive"}, TImportWhy::iwDamaged},
      {"broken.ovpresets", "", {}, {"broken.ovpresets: not a ZIP archive"}, TImportWhy::iwDamaged},
      {"broken.onpreset", "x", {}, {"broken.onpreset: not a ZIP archive"}, TImportWhy::iwDamaged},
      {"broken.costylepack", "x", {}, {"broken.costylepack: not a ZIP archive"}, TImportWhy::iwDamaged},
  };
  // Archive and loose file take the same way in, and the extension alone decides the reader. The
  // extension counts in any letter case, as "Bom.OVPRESET" shows.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Chosen(c.Name, c.Bytes);
    const TImportResult r = ImportPresets(path);
    EXPECT_EQ(r.Source, path);
    EXPECT_EQ(CollectionNames(r), c.Collections);
    EXPECT_EQ(test::Messages(r), c.Messages);
    // The message is fixed text, while Why selects the words shown to the user, so each reason
    // that occurs must have a key of its own text.
    if (!r.Unreadable.empty()) {
      EXPECT_EQ(r.Unreadable[0].Why, c.Why);
      EXPECT_FALSE(ImportWhyKey(c.Why).empty());
    }
  }
  // Not there, or a folder: the system's reason.
  const TImportResult missing = ImportPresets(Work.File("missing.zip"));
  ASSERT_EQ(missing.Unreadable.size(), 1u);
  // Searching from position 0 and expecting 0 tests the beginning of the message only; the rest is
  // the system's own wording and may differ.
  EXPECT_EQ(missing.Unreadable[0].Message.rfind("missing.zip: Cannot open", 0), 0u) << missing.Unreadable[0].Message;
  EXPECT_EQ(missing.Unreadable[0].Why, TImportWhy::iwNone) << "the system says why";
  EXPECT_EQ(missing.Unreadable[0].Cause, TErrorCause::System(ENOENT));
  // A folder can carry the extension of a preset. It must be turned down as unreadable and not be
  // listed or walked.
  fs::create_directories(Work.File("folder.ovpreset"));
  const TImportResult folder = ImportPresets(Work.File("folder.ovpreset"));
  ASSERT_EQ(folder.Unreadable.size(), 1u);
  EXPECT_EQ(folder.Unreadable[0].Message.rfind("folder.ovpreset: Not a readable file", 0), 0u)
      << folder.Unreadable[0].Message;
  // An empty path means that no file was chosen, which is not an error.
  EXPECT_TRUE(ImportPresets("").Unreadable.empty());
}

TEST_F(PresetImport, ALoosePresetKeepsItsNameAndValues) {
  // The name comes from inside the file with its outer spaces removed, not from the file name
  // "Sunset".
  const TImportResult r = ImportPresets(Chosen("Sunset.ovpreset", PresetText("  Golden hour ", 1.25)));
  ASSERT_EQ(r.Collections.size(), 1u);
  ASSERT_EQ(r.Collections[0].Presets.size(), 1u);
  const TImportedPreset& p = r.Collections[0].Presets[0];
  EXPECT_EQ(p.Name, "Golden hour");
  EXPECT_EQ(p.Info.Format, "Orvid");
  EXPECT_EQ(p.Info.Converted, 1);
  EXPECT_FALSE(p.Skipped);
  ASSERT_EQ(p.Snapshot.Values.size(), 1u);
  EXPECT_EQ(p.Snapshot.Values[0].Key, "g.exposure");
  EXPECT_EQ(p.Snapshot.Values[0].Value.Num, 1.25);
  // The group is known from the stored preset and has to survive, because replace mode resets by
  // group.
  EXPECT_TRUE(p.Snapshot.Groups.Has(TEditGroup::egTone));
}

TEST_F(PresetImport, ArchiveWalk) {
  // One byte above the limit for a single preset, inside an archive this time. The walk has to
  // report it and go on.
  TZipItem huge;
  huge.Name = "Presets/Huge.ovpreset";
  huge.Data = std::string(kMaxImportFileBytes + 1, ' ');
  TZipItem crc;
  crc.Name = "Presets/Crc.ovpreset";
  crc.Data = PresetText("Crc");
  // The data is in order and just the stated checksum is wrong, so the entry must be read to the
  // end before the fault shows.
  crc.StatedCrc = 1;
  TZipItem locked;
  locked.Name = "Presets/Locked.ovpreset";
  locked.Data = PresetText("Locked");
  // The lowest flag bit marks a ZIP entry as encrypted.
  locked.Flags = 1;
  TZipItem shrunk;
  shrunk.Name = "Presets/Shrunk.ovpreset";
  shrunk.Data = PresetText("Shrunk");
  // The data is not really packed this way. The number alone must lead to a refusal, before
  // anything is unpacked.
  shrunk.Method = 14;
  const std::string portraits = TZipBuilder().Add("P1.ovpreset", PresetText("P1")).Build();
  const std::string path = Chosen("Film_Looks.zip",
                                  TZipBuilder()
                                      .Add("A/Warm.xmp", "<x/>")
                                      .Add("A/Warm.lrtemplate", "s = {}")
                                      .Add("a/warm.LRTEMPLATE", "s = {}")
                                      .Add("B/Solo.lrtemplate", "s = {}")
                                      .Add("__MACOSX/._Warm.xmp", "junk")
                                      .Add(".DS_Store", "junk")
                                      .Add("sub/Thumbs.db", "junk")
                                      .Add("x/._y.ovpreset", "junk")
                                      .Add("../x.xmp", "escape")
                                      .Add("/x.xmp", "escape")
                                      .Add("C:x.xmp", "escape")
                                      .Add("a\\..\\x.xmp", "escape")
                                      .Folder("Presets")
                                      .Add("readme.txt", "words")
                                      .Stored("pic.jpg", "\xFF\xD8")
                                      .Add("Presets/Cool.ovpreset", PresetText("Cool"))
                                      .Add("Presets/Bad.ovpreset", "{")
                                      .Item(huge)
                                      .Item(crc)
                                      .Item(locked)
                                      .Item(shrunk)
                                      .Add("x.onp", "{}")
                                      .Add("s.costyle", "<style/>")
                                      .Stored("deep/Portraits.zip", portraits)
                                      .Add("Presets/Empty.ovpreset", EmptyPresetText("Empty"))
                                      .Build());
  // One damaged entry never ends the walk. Junk, names that lead out of the archive, folders and
  // files of unknown kinds are passed over without a message, unlike an unknown file that was
  // chosen by itself.
  const TImportResult r = ImportPresets(path);
  // Presets from all folders of the archive go into one collection named after the archive, and
  // the nested archive makes a second one from its own file name. "Empty" comes after the nested
  // archive and still joins the first.
  EXPECT_EQ(CollectionNames(r), (Strings{"Film Looks", "Portraits"}));
  EXPECT_EQ(PresetNames(r.Collections[0]), (Strings{"Cool", "Empty"}));
  EXPECT_FALSE(r.Collections[0].Presets[0].Skipped);
  // A preset without any usable value is listed but marked as skipped, so that the user can be
  // told about it.
  EXPECT_TRUE(r.Collections[0].Presets[1].Skipped);
  EXPECT_EQ(PresetNames(r.Collections[1]), (Strings{"P1"}));
  // The messages follow the order of the entries. "Warm" appears once although three files bear
  // that name: a template beside an .xmp of the same folder and name, letter case aside, is taken
  // as the same preset and left out. "Solo" has no such partner and is read.
  EXPECT_EQ(test::Messages(r), (Strings{"Warm: not a Camera Raw preset",
                                    "Solo: not a Lightroom template",
                                    "Presets/Bad.ovpreset: not an Orvid preset",
                                    "Presets/Huge.ovpreset: too big",
                                    "Presets/Crc.ovpreset: the entry's checksum does not match",
                                    "Presets/Locked.ovpreset: the entry is encrypted",
                                    "Presets/Shrunk.ovpreset: the entry's compression method 14 is not supported",
                                    "x.onp: not an ON1 preset",
                                    "s: not a Capture One style"}));
  EXPECT_TRUE(test::TreeOf(Tmp.Path()).empty());
}

TEST_F(PresetImport, AnArchiveOfNothingGivesNothing) {
  // Entries of unknown kinds in an archive are no error, so an archive of pictures gives neither a
  // collection nor a message.
  const TImportResult r =
      ImportPresets(Chosen("pictures.zip", TZipBuilder().Add("a.jpg", "x").Add("notes.txt", "y").Folder("f").Build()));
  EXPECT_TRUE(r.Collections.empty());
  EXPECT_TRUE(r.Unreadable.empty());
}

// Each level holds one preset and the next archive: four deep, the innermost is not opened.
TEST_F(PresetImport, NestingStopsBelowThreeLevels) {
  // The innermost archive is built first, since each outer one needs its finished bytes.
  std::string inner = TZipBuilder().Add("P4.ovpreset", PresetText("P4")).Build();
  // Level 3 wraps L4.zip, level 2 wraps L3.zip and level 1 wraps L2.zip. The outer file then wraps
  // L1.zip, so three nested levels are opened and L4.zip is the fourth.
  for (int level = 3; level >= 1; --level)
    inner = TZipBuilder()
                .Add("P" + std::to_string(level) + ".ovpreset", PresetText("P" + std::to_string(level)))
                .Stored("L" + std::to_string(level + 1) + ".zip", inner)
                .Build();
  const std::string outer =
      TZipBuilder().Add("P0.ovpreset", PresetText("P0")).Stored("dir/L1.zip", inner).Build();
  const TImportResult r = ImportPresets(Chosen("Outer.zip", outer));
  EXPECT_EQ(CollectionNames(r), (Strings{"Outer", "L1", "L2", "L3"}));
  // The refused archive is named in a message, and the presets of the levels above it are kept.
  EXPECT_EQ(test::Messages(r), (Strings{"L4.zip: not opened"}));
  EXPECT_TRUE(test::TreeOf(Tmp.Path()).empty());
}

TEST_F(PresetImport, NestedArchivesOfEveryKind) {
  // The manifest comes after the preset, so the pack's name cannot depend on the manifest being
  // its first entry. The name is cleaned like a file name: " Night_Pack " becomes "Night Pack" and
  // wins over "Mine".
  const std::string pack = TZipBuilder()
                               .Add("presets/A.ovpreset", PresetText("A"))
                               .Add("manifest.json", R"({"name": " Night_Pack "})")
                               .Build();
  const std::string outer = TZipBuilder()
                                .Stored("Packs/Mine.ovpresets", pack)
                                .Stored("Bad.zip", "not an archive")
                                .Add("B&W.onpreset", TZipBuilder().Add("x.onp", "{}").Add("y.txt", "").Build())
                                .Add("Styles.costylepack", TZipBuilder().Add("My_Set/a.costyle", "<style/>").Build())
                                .Build();
  const TImportResult r = ImportPresets(Chosen("Outer.zip", outer));
  // An archive whose entries all fail leaves no empty collection behind, just its messages.
  EXPECT_EQ(CollectionNames(r), (Strings{"Night Pack"}));
  EXPECT_EQ(test::Messages(r), (Strings{"Bad.zip: not a ZIP archive", "x.onp: not an ON1 preset",
                                    "My_Set/a.costyle: not a Capture One style"}));
  EXPECT_TRUE(test::TreeOf(Tmp.Path()).empty());
}

// Archives that lie or try to get out: one message each (or silence for names that would lead
// out), nothing written anywhere, the temporary folders gone.
TEST_F(PresetImport, HostileArchives) {
  TZipItem lying;
  lying.Name = "lie.ovpreset";
  lying.Data = PresetText("Lie");
  // The entry holds more than the 10 bytes it admits to. Reading has to stop at the stated size
  // and not simply trust the data to end there.
  lying.StatedSize = 10;
  TZipItem bomb;
  bomb.Name = "bomb.ovpreset";
  // 64 MiB of zeros pack into very little and the entry states 1024 bytes, so unpacking must be
  // limited while it runs, not checked afterwards.
  bomb.Data = std::string(64u << 20, '\0');
  bomb.StatedSize = 1024;
  TZipItem crc;
  crc.Name = "crc.ovpreset";
  crc.Data = PresetText("Crc");
  crc.StatedCrc = 7;
  // The same trick one level down, where the bytes go to a temporary file instead of being read as
  // a preset.
  TZipItem nestedBomb;
  nestedBomb.Name = "in/bomb.zip";
  nestedBomb.Data = std::string(64u << 20, '\0');
  nestedBomb.StatedSize = 1024;
  std::string fourDeep = TZipBuilder().Add("P.ovpreset", PresetText("P")).Build();
  // Four more wrappings around the archive with the preset, and the table adds a fifth. The only
  // preset thus lies below the deepest level that is opened, and no collection results.
  for (int i = 0; i < 4; ++i) fourDeep = TZipBuilder().Stored("deeper.zip", fourDeep).Build();
  TZipBuilder many;
  // The loop runs up to and including 100000, which makes one entry more than allowed. The entries
  // are empty to keep the archive small.
  for (int i = 0; i <= 100000; ++i) many.Stored(std::to_string(i) + ".xmp", "");
  const std::string good = TZipBuilder().Add("a.ovpreset", PresetText("A")).Add("b.ovpreset", PresetText("B")).Build();
  // These four bytes begin the first record of the archive's directory, so everything before them
  // is entry data.
  const std::size_t directoryAt = good.find("PK\x01\x02");

  struct TCase {
    const char* Name;
    std::string Bytes;
    Strings Messages;
  };
  // The names that lead out are given no message, for loose presets and nested archives alike. The
  // cut directory keeps 30 bytes of its first record, which needs at least 46, and then the last
  // 22 bytes, which are the end record. The archive is thus recognized as one, but its directory
  // cannot be read.
  const std::vector<TCase> cases = {
      {"lying size", TZipBuilder().Item(lying).Build(),
       {"lie.ovpreset: the entry holds more than its stated size"}},
      {"bomb", TZipBuilder().Item(bomb).Build(), {"bomb.ovpreset: the entry holds more than its stated size"}},
      {"nested bomb", TZipBuilder().Item(nestedBomb).Build(), {"in/bomb.zip: the entry holds more than its stated size"}},
      {"crc", TZipBuilder().Item(crc).Build(), {"crc.ovpreset: the entry's checksum does not match"}},
      {"names that lead out",
       TZipBuilder()
           .Add("../x.ovpreset", PresetText("X"))
           .Add("/x.ovpreset", PresetText("X"))
           .Add("C:x.ovpreset", PresetText("X"))
           .Add("a\\..\\x.ovpreset", PresetText("X"))
           .Stored("../evil.zip", good)
           .Stored("/evil.zip", good)
           .Build(),
       {}},
      {"four deep", TZipBuilder().Stored("deeper.zip", fourDeep).Build(), {"deeper.zip: not opened"}},
      {"100,001 entries", many.Build(), {"h.zip: the archive has more than 100000 entries"}},
      {"directory cut short", good.substr(0, directoryAt + 30) + good.substr(good.size() - 22),
       {"h.zip: the archive's directory is damaged"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Chosen("h.zip", c.Bytes);
    const TImportResult r = ImportPresets(path);
    EXPECT_EQ(test::Messages(r), c.Messages);
    EXPECT_TRUE(r.Collections.empty());
    // Temporary files must be gone after a failure as well.
    EXPECT_TRUE(test::TreeOf(Tmp.Path()).empty());
    // The chosen file is the only thing in the work folder, so no entry was written beside it.
    EXPECT_EQ(test::TreeOf(Work.Path()), (Strings{"h.zip"}));
    // Importing only reads. Even the presets folder is not created before something is stored.
    EXPECT_FALSE(fs::exists(PresetsFolder()));
  }
}

// Stated sizes count against 2 GiB per import: what passes it is not opened.
TEST_F(PresetImport, InflationBudget) {
  TZipBuilder presets;
  for (int i = 0; i < 258; ++i) {
    TZipItem item;
    item.Name = test::Numbered("p", i, ".ovpreset");
    item.Data = PresetText("P");
    // Counting what is stated lets the test reach the limit with tiny entries. It also means that
    // an entry uses up its share even when reading it fails.
    item.StatedSize = kMaxImportFileBytes;  // a lie: it holds far less
    presets.Item(item);
  }
  const TImportResult r = ImportPresets(Chosen("budget.zip", presets.Build()));
  ASSERT_EQ(r.Unreadable.size(), 258u);
  // Entry 255 is still opened and fails on its own false size, while entry 256 is refused
  // unopened. So 256 entries of the largest size fit into the budget exactly and the next one does
  // not.
  EXPECT_EQ(r.Unreadable[255].Message, "p255.ovpreset: the entry holds less than its stated size");
  EXPECT_EQ(r.Unreadable[256].Message, "p256.ovpreset: not opened");
  EXPECT_EQ(r.Unreadable[257].Message, "p257.ovpreset: not opened");

  TZipItem nested;
  nested.Name = "first.zip";
  nested.Data = TZipBuilder().Build();
  nested.Deflate = false;
  // A stored entry is as large packed as unpacked, so both sizes have to be raised together to
  // look consistent.
  nested.StatedSize = nested.StatedCompressed = kMaxNestedArchiveBytes;
  TZipItem second = nested;
  second.Name = "second.zip";
  TZipItem tooLarge = nested;
  tooLarge.Name = "third.zip";
  // One byte above what a single nested archive may have.
  tooLarge.StatedSize = tooLarge.StatedCompressed = kMaxNestedArchiveBytes + 1;
  const TImportResult n = ImportPresets(Chosen("nested.zip", TZipBuilder().Item(nested).Item(second).Item(tooLarge).Build()));
  ASSERT_EQ(n.Unreadable.size(), 3u);
  // The first archive is within the limit and gets opened, and only then is it found that the file
  // ends too early. Its stated size has been charged by then, so the second, which states the
  // same, no longer fits.
  EXPECT_EQ(n.Unreadable[0].Message, "first.zip: the archive is cut short");
  EXPECT_EQ(n.Unreadable[1].Message, "second.zip: not opened");
  EXPECT_EQ(n.Unreadable[2].Message, "third.zip: not opened");
  EXPECT_TRUE(test::TreeOf(Tmp.Path()).empty());
}

TEST_F(PresetImport, StopsAtFiveThousandPresets) {
  TZipBuilder b;
  for (int i = 0; i < kMaxImportPresets + 3; ++i) b.Stored(test::Numbered("p", i, ".ovpreset"), PresetText("P"));
  // This entry would give a message if it were read. The empty list of messages below shows that
  // the walk stops at the limit and does not merely drop presets.
  b.Add("late.ovpreset", "not read any more");
  const TImportResult r = ImportPresets(Chosen("Many.zip", b.Build()));
  ASSERT_EQ(r.Collections.size(), 1u);
  EXPECT_EQ(r.Collections[0].Presets.size(), static_cast<std::size_t>(kMaxImportPresets));
  EXPECT_TRUE(r.Unreadable.empty());
}

// ---- saving ----

TImportResult ResultOf(std::string source, std::vector<TImportedCollection> collections) {
  // Builds a result by hand, so that the storing tests do not depend on any reader.
  TImportResult r;
  r.Source = std::move(source);
  r.Collections = std::move(collections);
  return r;
}

// A skipped preset has neither values nor groups and a converted count of 0, just as a reader
// leaves one that held nothing usable.
TImportedPreset Imported(const std::string& name, bool skipped = false, std::string format = "Orvid") {
  TImportedPreset p;
  p.Name = name;
  p.Skipped = skipped;
  p.Info.Format = std::move(format);
  p.Info.Converted = skipped ? 0 : 1;
  if (!skipped) {
    p.Snapshot.Groups = MakeEditGroups({TEditGroup::egTone});
    p.Snapshot.Values = {test::NumberValue("g.exposure", 0.25)};
  }
  return p;
}

Strings ImportedFiles(const std::string& collection) {
  return test::TreeOf(JoinPath(PresetCategoryFolder(TPresetCategory::pcImported), collection));
}

TEST_F(PresetImport, SavingWritesUsableCollections) {
  // Starts at -1 so that a count which is never written would be noticed.
  std::int32_t skipped = -1;
  const TImportResult r =
      ResultOf("/some/where/Film_Looks.zip",
               {{"Film Looks", {Imported(" Warm "), Imported("Nothing", true), Imported("Warm", false, "ON1")}},
                {"All skipped", {Imported("A", true), Imported("B", true)}}});
  // The two usable presets are stored. The skipped ones are counted over all collections, one in
  // the first and two in the second.
  EXPECT_EQ(SaveImportResult(r, skipped), 2);
  EXPECT_EQ(skipped, 3);
  // Both names are "Warm" once trimmed, so the second file gets a number while the name inside
  // both stays "Warm". No folder is made for a collection with nothing to store.
  EXPECT_EQ(ImportedFiles("Film Looks"), (Strings{"Warm (2).ovpreset", "Warm.ovpreset"}));
  EXPECT_FALSE(fs::exists(JoinPath(PresetCategoryFolder(TPresetCategory::pcImported), "All skipped")));
  const std::vector<TPreset> listed = LoadPresets(TPresetCategory::pcImported);
  ASSERT_EQ(listed.size(), 2u);
  for (const TPreset& p : listed) {
    EXPECT_EQ(p.Name, "Warm");
    EXPECT_EQ(p.Collection, "Film Looks");
    // Just the file name is kept as the source, not the folder it came from.
    EXPECT_EQ(p.Source, "Film_Looks.zip");
    ASSERT_EQ(p.Snapshot.Values.size(), 1u);
    EXPECT_EQ(p.Snapshot.Values[0].Value.Num, 0.25);
  }
  // Two presets of one name have no promised order in the list, so either may be the one with the
  // other format.
  EXPECT_EQ(listed[0].Import.Format == "ON1" || listed[1].Import.Format == "ON1", true);
  // Nothing of the writing stays beside the categories.
  EXPECT_EQ(test::TreeOf(PresetsFolder()),
            (Strings{"imported", "imported/Film Looks", "imported/Film Looks/Warm (2).ovpreset",
                     "imported/Film Looks/Warm.ovpreset"}));
}

TEST_F(PresetImport, SavingTheSameFileTwiceLeavesOneCopy) {
  const std::string path = Chosen("Film_Looks.zip", TZipBuilder()
                                                        .Add("a.ovpreset", PresetText("A"))
                                                        .Add("b.ovpreset", PresetText("B"))
                                                        .Build());
  std::int32_t skipped = 0;
  EXPECT_EQ(SaveImportResult(ImportPresets(path), skipped), 2);
  const Strings once = ImportedFiles("Film Looks");
  EXPECT_EQ(once, (Strings{"A.ovpreset", "B.ovpreset"}));
  // The second import replaces the collection. Adding to it would leave files such as "A
  // (2).ovpreset".
  EXPECT_EQ(SaveImportResult(ImportPresets(path), skipped), 2);
  EXPECT_EQ(ImportedFiles("Film Looks"), once);
}

TEST_F(PresetImport, AnAllSkippedCollectionKeepsTheOldOne) {
  std::int32_t skipped = 0;
  SaveImportResult(ResultOf("a.zip", {{"Film", {Imported("Old")}}}), skipped);
  // A collection with nothing usable must not replace a good one, or the import would end with an
  // empty folder where presets used to be.
  EXPECT_EQ(SaveImportResult(ResultOf("b.zip", {{"Film", {Imported("New", true)}}}), skipped), 0);
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(ImportedFiles("Film"), (Strings{"Old.ovpreset"}));
}

TEST_F(PresetImport, NamesOfOneFolderAreMergedAndReplaceItOnce) {
  std::int32_t skipped = 0;
  SaveImportResult(ResultOf("old.zip", {{"a-b", {Imported("Old")}}}), skipped);
  // Both names turn into the folder name "a-b". Their presets have to be joined before writing:
  // stored one after the other, the second would replace the first and only X and Y would remain.
  // The older content still goes, since the folder is replaced once.
  EXPECT_EQ(SaveImportResult(ResultOf("new.zip", {{"a/b", {Imported("X")}}, {"a:b", {Imported("X"), Imported("Y")}}}),
                             skipped),
            3);
  EXPECT_EQ(ImportedFiles("a-b"), (Strings{"X (2).ovpreset", "X.ovpreset", "Y.ovpreset"}));
  // Letter case makes two folders.
  SaveImportResult(ResultOf("c.zip", {{"Film", {Imported("F")}}, {"film", {Imported("f")}}}), skipped);
  // The two names differ in letter case only, and neither may replace the other. This needs a file
  // system that tells the cases apart.
  EXPECT_EQ(ImportedFiles("Film"), (Strings{"F.ovpreset"}));
  EXPECT_EQ(ImportedFiles("film"), (Strings{"f.ovpreset"}));
}

TEST_F(PresetImport, AnOldCollectionThatIsALinkIsReplacedNotFollowed) {
  test::TTempDir elsewhere;
  test::WriteFile(elsewhere.File("Keep.ovpreset"), PresetText("Keep"));
  fs::create_directories(PresetCategoryFolder(TPresetCategory::pcImported));
  // The stored collection is a link to a folder elsewhere. Removing it must take away the link
  // alone; following it would delete files that do not belong to the presets.
  fs::create_directory_symlink(elsewhere.Path(), JoinPath(PresetCategoryFolder(TPresetCategory::pcImported), "Film"));
  std::int32_t skipped = 0;
  EXPECT_EQ(SaveImportResult(ResultOf("a.zip", {{"Film", {Imported("New")}}}), skipped), 1);
  EXPECT_EQ(ImportedFiles("Film"), (Strings{"New.ovpreset"}));
  EXPECT_EQ(test::TreeOf(elsewhere.Path()), (Strings{"Keep.ovpreset"}));
}

// A write that fails part way (the file size limit stands in for a full disk) keeps the old
// collection as it was and leaves nothing behind.
TEST_F(PresetImport, AFailedWriteKeepsTheOldCollection) {
  std::int32_t skipped = 0;
  SaveImportResult(ResultOf("a.zip", {{"Film", {Imported("Old")}}}), skipped);
  // The long name is written into the preset file and makes it larger than the 2000 bytes allowed
  // below, while a short preset stays under them.
  const TImportedPreset big = Imported(std::string(3000, 'n'));

  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Passing the size limit raises a signal that ends the process by default. With the signal
  // ignored, the write fails with an error that the code can report.
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered, so the old value can be set again without special rights.
  small.rlim_cur = 2000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // "Small" comes first and can be written, so the failure strikes when part of the new collection
  // already exists. The error reaches the caller here, unlike in SaveImportResults, which reports
  // it per collection.
  EXPECT_THROW(SaveImportResult(ResultOf("b.zip", {{"Film", {Imported("Small"), big}}}), skipped), EFileError);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The old handling is put back only after the limit, so no write can meet the signal while the
  // limit is still low.
  std::signal(SIGXFSZ, oldSignal);

  EXPECT_EQ(ImportedFiles("Film"), (Strings{"Old.ovpreset"}));
  // The whole tree is compared, because a half-written folder could also have stayed beside the
  // categories.
  EXPECT_EQ(test::TreeOf(PresetsFolder()), (Strings{"imported", "imported/Film", "imported/Film/Old.ovpreset"}));
}

// Loose preset files bring one preset each: every import adds to "Imported", a preset of the same
// name (letter case aside) taking the place of the older one. A pack or archive of the same
// collection name still replaces it as a whole.
TEST_F(PresetImport, LooseFilesAddToImported) {
  std::int32_t skipped = 0;
  const std::string warm = Chosen("Warm.xmp", test::XmpText(R"(crs:Name="Warm" crs:Exposure2012="+0.50")"));
  const std::string fade = Chosen("Fade.lrtemplate", test::TemplateText("\t\t\tExposure2012 = 1,\n", "Fade"));
  EXPECT_EQ(SaveImportResult(ImportPresets(warm), skipped), 1);
  EXPECT_EQ(SaveImportResult(ImportPresets(fade), skipped), 1);
  // Loads from disk each time, so it shows what is stored at that moment. The list is sorted to be
  // independent of the loading order, and a preset without values reads as 0.
  auto imported = [] {
    std::vector<std::tuple<std::string, std::string, std::string, double>> out;
    for (const TPreset& p : LoadPresets(TPresetCategory::pcImported))
      out.emplace_back(p.Collection, p.Name, p.Source, p.Snapshot.Values.empty() ? 0.0 : p.Snapshot.Values[0].Value.Num);
    std::sort(out.begin(), out.end());
    return out;
  };
  using T = std::tuple<std::string, std::string, std::string, double>;
  ASSERT_EQ(imported().size(), 2u);
  EXPECT_EQ(std::get<1>(imported()[0]), "Fade");
  EXPECT_EQ(std::get<2>(imported()[0]), "Fade.lrtemplate");
  // The collection is "Imported" and not "Warm": a loose file names its preset, not a collection.
  EXPECT_EQ(imported()[1], (T{"Imported", "Warm", "Warm.xmp", 0.5}));

  // Another file with a preset of the same name replaces it; the other one stays.
  const std::string warmer =
      Chosen("warmer.xmp", test::XmpText(R"(crs:Exposure2012="+0.75")", test::XmpAlt("Name", "WARM")));
  // "WARM" and "Warm" are one preset here, so the count stays at two although a third file was
  // imported. The older file has to go, because its name differs in letter case and would
  // otherwise stay beside the new one.
  EXPECT_EQ(SaveImportResult(ImportPresets(warmer), skipped), 1);
  ASSERT_EQ(imported().size(), 2u);
  EXPECT_EQ(std::get<1>(imported()[0]), "Fade");
  EXPECT_EQ(imported()[1], (T{"Imported", "WARM", "warmer.xmp", 0.75}));
  EXPECT_EQ(ImportedFiles("Imported"), (Strings{"Fade.ovpreset", "WARM.ovpreset"}));

  // An archive named so brings a collection of its own, which replaces the stored one whole.
  const std::string pack = Chosen("Imported.zip", TZipBuilder().Add("X.ovpreset", PresetText("X")).Build());
  // Replacing or adding depends on where the collection came from, not on its name: this one is
  // called "Imported" too, yet Fade and WARM are gone afterwards.
  EXPECT_EQ(SaveImportResult(ImportPresets(pack), skipped), 1);
  EXPECT_EQ(ImportedFiles("Imported"), (Strings{"X.ovpreset"}));
  // Nothing of the writing stays beside the categories.
  EXPECT_EQ(test::TreeOf(PresetsFolder()), (Strings{"imported", "imported/Imported", "imported/Imported/X.ovpreset"}));
}

// The files of one import are stored together: a collection several of them fill is written and
// counted once, each preset names its own file, and a folder the disk refuses is reported as such
// while the others are stored.
TEST_F(PresetImport, SeveralFilesAreStoredTogether) {
  const std::vector<TImportResult> results = {
      ImportPresets(Chosen("Warm.xmp", test::XmpText(R"(crs:Name="Warm" crs:Exposure2012="+0.50")"))),
      ImportPresets(Chosen("Film_Looks.zip", TZipBuilder()
                                                 .Add("Bad.ovpreset", PresetText("Bad"))
                                                 .Add("Good.ovpreset", PresetText("Good"))
                                                 .Add("Empty.ovpreset", EmptyPresetText("Empty"))
                                                 .Build())),
      ImportPresets(Chosen("Fade.lrtemplate", test::TemplateText("\t\t\tExposure2012 = 1,\n", "Fade")))};
  // The collections stand in the order in which the results first name them. The third result
  // belongs to the first collection again, so "Imported" holds two presets and is listed once.
  TImportSaved saved = SaveImportResults(results);
  ASSERT_EQ(saved.Collections.size(), 2u);
  EXPECT_EQ(saved.Collections[0].Name, "Imported");
  EXPECT_EQ(saved.Collections[0].Stored, 2);
  EXPECT_EQ(saved.Collections[1].Name, "Film Looks");
  EXPECT_EQ(saved.Collections[1].Stored, 2);
  EXPECT_EQ(saved.Collections[1].Skipped, 1);
  EXPECT_EQ(saved.Stored, 4);
  EXPECT_EQ(saved.Skipped, 1);
  // Although Warm and Fade share a folder, each must name its own file, so the source is kept per
  // preset when results are joined.
  for (const TPreset& p : LoadPresets(TPresetCategory::pcImported))
    EXPECT_EQ(p.Source, p.Name == "Warm"   ? "Warm.xmp"
                        : p.Name == "Fade" ? "Fade.lrtemplate"
                                           : "Film_Looks.zip")
        << p.Name;

  // The archive's folder cannot be written this time: "Imported" is stored all the same.
  test::TFileFault fault(fcOpen, EIO, "/Bad.ovpreset");
  // The fault refuses to open any path that ends in "/Bad.ovpreset", which hits the archive's
  // collection while it is being written. That collection comes first this time, so the test also
  // shows that the work goes on after a failure.
  saved = SaveImportResults({ImportPresets(Chosen("Film_Looks.zip", TZipBuilder()
                                                                       .Add("Bad.ovpreset", PresetText("Bad"))
                                                                       .Add("New.ovpreset", PresetText("New"))
                                                                       .Build())),
                             ImportPresets(Chosen("Cool.xmp", test::XmpText(R"(crs:Name="Cool" crs:Exposure2012="-1")")))});
  ASSERT_EQ(saved.Collections.size(), 2u);
  EXPECT_EQ(saved.Collections[0].Name, "Film Looks");
  EXPECT_EQ(saved.Collections[0].Stored, 0);
  // The cause is kept as the system's error number, so the user can be told what the disk said.
  EXPECT_EQ(saved.Collections[0].Failure.Cause, TErrorCause::System(EIO)) << saved.Collections[0].Failure.Message;
  EXPECT_EQ(saved.Collections[1].Stored, 1);
  EXPECT_FALSE(saved.Collections[1].Failure.Failed());
  // The total leaves out the failed collection, even if some of its files had been written before
  // the error.
  EXPECT_EQ(saved.Stored, 1);
  // Makes sure the fault was really met, as the checks around it would prove little otherwise.
  EXPECT_GE(fault.Hits(), 1);
  // The failed collection still has its earlier files and nothing of "New", so the replacement is
  // all or nothing.
  EXPECT_EQ(ImportedFiles("Film Looks"), (Strings{"Bad.ovpreset", "Good.ovpreset"}));
  // Cool is added to the presets of the first import, as loose files do not replace the
  // collection.
  EXPECT_EQ(ImportedFiles("Imported"), (Strings{"Cool.ovpreset", "Fade.ovpreset", "Warm.ovpreset"}));
}

}  // namespace
}  // namespace orvid
