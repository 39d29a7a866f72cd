/*
 * Tests the manager of a folder of catalogues, where each is a JSON file with an index and other
 * companions named after it. Names are validated first, then compared with the listed ones
 * ignoring case, and only then does the file system have its say. A refused name therefore raises
 * ECatalogError with a reason code, while a file that blocks the new name raises EFileError.
 * Refresh fills the list that these comparisons use, so tests that add files by hand call it
 * before relying on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/UCatalogDb.h"
#include "core/UCatalogManager.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/UResources.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::SortedFileNames;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;
using E = TCatalogNameError;

namespace {

// Turns a refusal into a comparable value, with cneNone when nothing was thrown. Other exceptions,
// EFileError among them, pass through and fail the test.
E CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECatalogError& e) {
    return e.Code();
  }
  return E::cneNone;
}

// A file system that refuses the no-replace rename and hard links, as shares often do; none when off.
std::unique_ptr<test::TRefusedCalls> ShareWhen(bool on) {
  // The caller holds the returned object for as long as the refusals should last; null leaves the
  // file calls as they are.
  if (!on) return nullptr;
  return std::make_unique<test::TRefusedCalls>(
      std::initializer_list<std::pair<TFileCall, int>>{{fcRenameNoReplace, ENOSYS}, {fcLink, EOPNOTSUPP}});
}

}  // namespace

TEST(CatalogManager, DefaultFolderIsInTheApplicationFolder) {
  // The default folder follows this variable, so it is set for the test instead of depending on
  // the user's own environment.
  TScopedEnv profile("XDG_DATA_HOME", "/home/u");
  EXPECT_EQ(TCatalogManager::DefaultFolder(), "/home/u/orvid/catalogs");
}

TEST(CatalogManager, ValidateNameTable) {
  // The names are std::string because several are built at run time, such as the runs of 100 and
  // 101 characters around the length limit.
  struct Case {
    std::string name;
    E result;
  } cases[] = {
      {"Travel", E::cneNone},
      {"", E::cneEmpty},
      {" \t ", E::cneEmpty},
      {std::string(100, 'x'), E::cneNone},
      {std::string(101, 'x'), E::cneTooLong},
      {"  " + std::string(100, 'x') + " ", E::cneNone},
      // Length counts characters, not bytes.
      {[] {
         std::string s;
         // Each round adds one character of two bytes in UTF-8, so the name has 200 bytes but 100
         // characters and is just within the limit.
         for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
         return s;
       }(),
       E::cneNone},
      {"a\tb", E::cneInvalidChars},
      {"a:b", E::cneInvalidChars},
      {"name.", E::cneInvalidChars},
      {"..", E::cneInvalidChars},
      {"a\x7F"
       "b",
       E::cneNone},
      {"Aux", E::cneReserved},
      {"lpt9", E::cneReserved},
      {" con ", E::cneReserved},
      {"LPT10", E::cneNone},
      {"COM0", E::cneNone},
      {"CON.txt", E::cneNone},
      {"CON1", E::cneNone},
  };
  // Blanks at the ends are trimmed before the checks: the padded 100 characters pass, a name of
  // blanks is empty, and " con " is still reserved.
  for (const auto& c : cases) EXPECT_EQ(TCatalogManager::ValidateName(c.name), c.result) << c.name;
  for (char bad : std::string("\\/:*?\"<>|"))
    EXPECT_EQ(TCatalogManager::ValidateName(std::string("a") + bad + "b"), E::cneInvalidChars) << bad;
}

TEST(CatalogManager, ReasonKeysAndErrorMessage) {
  EXPECT_STREQ(CatalogNameErrorKey(E::cneEmpty), "catalog.error.empty");
  EXPECT_STREQ(CatalogNameErrorKey(E::cneTooLong), "catalog.error.tooLong");
  EXPECT_STREQ(CatalogNameErrorKey(E::cneInvalidChars), "catalog.error.invalidChars");
  EXPECT_STREQ(CatalogNameErrorKey(E::cneReserved), "catalog.error.reserved");
  EXPECT_STREQ(CatalogNameErrorKey(E::cneExists), "catalog.error.exists");
  // Every reason has its text in each language's table.
  for (TAppLanguage language : kAppLanguages) {
    const auto json = FindResource("lang/" + std::string(LanguageCode(language)) + ".json");
    ASSERT_TRUE(json) << LanguageCode(language);
    const auto table = ParseLanguageTable(*json);
    // A missing key gives a count of 0, so a language added without these texts fails here with
    // its code and key.
    for (E code : {E::cneEmpty, E::cneTooLong, E::cneInvalidChars, E::cneReserved, E::cneExists})
      EXPECT_EQ(table.count(CatalogNameErrorKey(code)), 1u) << LanguageCode(language) << " " << CatalogNameErrorKey(code);
  }
  const ECatalogError error("Aux", E::cneReserved);
  // The message holds the text key and not a translation, so it reads the same in every language.
  EXPECT_STREQ(error.what(), "Invalid catalog name \"Aux\" (catalog.error.reserved)");
  EXPECT_EQ(error.Code(), E::cneReserved);
}

TEST(CatalogManager, RefreshListsReadableCataloguesInOrder) {
  TTempDir dir;
  TCatalogManager manager(dir.File("catalogs"));
  manager.Refresh();  // a missing folder lists nothing
  EXPECT_TRUE(manager.Names().empty());
  // Written out of order and in mixed case: sorting by bytes would put Beta before alpha, whereas
  // the list expected below ignores case.
  for (const char* name : {"gamma", "Beta", "alpha"})
    WriteFile(dir.File("catalogs/" + std::string(name) + ".json"), "{}");
  // Neither an upper-case extension nor a leading byte order mark keeps a catalogue off the list.
  WriteFile(dir.File("catalogs/notes.JSON"), "\xEF\xBB\xBF{\"folders\": []}");
  // This file and the next two are the three unreadable ones: valid JSON that is not an object,
  // JSON cut short, and an empty file.
  WriteFile(dir.File("catalogs/array.json"), "[1]");
  WriteFile(dir.File("catalogs/broken.json"), "{\"folders\": ");
  WriteFile(dir.File("catalogs/empty.json"), "");
  // From here on, names without the extension, a file in a subfolder and a folder called
  // folder.json are passed over without being counted as unreadable.
  WriteFile(dir.File("catalogs/alpha.json.bak"), "{}");
  WriteFile(dir.File("catalogs/alpha.db"), "x");
  WriteFile(dir.File("catalogs/jsonfile"), "{}");
  WriteFile(dir.File("catalogs/sub/inner.json"), "{}");
  ForceDirectories(dir.File("catalogs/folder.json"));
  manager.Refresh();
  EXPECT_EQ(manager.Names(), (std::vector<std::string>{"alpha", "Beta", "gamma", "notes"}));
  EXPECT_EQ(manager.Unreadable(), 3);
}

TEST(CatalogManager, CreateCheckAndExistsCompareNamesIgnoringCase) {
  TTempDir dir;
  TCatalogManager manager(dir.File("catalogs"));
  // The trimmed name is returned, and it is the one used for the file.
  EXPECT_EQ(manager.CreateCatalog("  Travel "), "Travel");
  EXPECT_EQ(ReadFile(dir.File("catalogs/Travel.json")),
            "\xEF\xBB\xBF{\n  \"version\": 1,\n  \"lastFolder\": \"\",\n  \"folders\": []\n}");
  EXPECT_FALSE(Exists(dir.File("catalogs/Travel.db")));  // made when first opened
  EXPECT_EQ(manager.Names(), (std::vector<std::string>{"Travel"}));

  EXPECT_TRUE(manager.Exists("Travel"));
  EXPECT_TRUE(manager.Exists(" travel "));
  EXPECT_FALSE(manager.Exists("Trips"));
  EXPECT_EQ(manager.CheckName("TRAVEL", ""), E::cneExists);
  // The second argument is the catalogue's present name, which doesn't count as taken; otherwise
  // changing only its letter case would be refused.
  EXPECT_EQ(manager.CheckName("TRAVEL", "Travel"), E::cneNone);
  EXPECT_EQ(manager.CheckName("Trips", ""), E::cneNone);
  EXPECT_EQ(manager.CheckName("Aux", ""), E::cneReserved);

  EXPECT_EQ(CodeOf([&] { manager.CreateCatalog("travel"); }), E::cneExists);
  EXPECT_EQ(CodeOf([&] { manager.CreateCatalog("a/b"); }), E::cneInvalidChars);
  EXPECT_EQ(CodeOf([&] { manager.CreateCatalog(""); }), E::cneEmpty);
  // None of the three refusals left a file behind.
  EXPECT_EQ(SortedFileNames(dir.File("catalogs")), (std::vector<std::string>{"Travel.json"}));
}

TEST(CatalogManager, CreateNeverReplacesAnUnlistedFile) {
  TTempDir dir;
  const std::string broken = dir.File("catalogs/Old.json");
  // The JSON is cut off, so the catalogue isn't listed and the name Old looks free to the name
  // check.
  WriteFile(broken, "{\"folders\": [\"/p/a\"");
  TCatalogManager manager(dir.File("catalogs"));
  manager.Refresh();
  EXPECT_EQ(manager.Unreadable(), 1);
  // The refusal comes from the file that is in the way, hence EFileError; replacing it would lose
  // folders that could still be rescued by hand.
  EXPECT_THROW(manager.CreateCatalog("Old"), EFileError);
  EXPECT_EQ(ReadFile(broken), "{\"folders\": [\"/p/a\"");
}

TEST(CatalogManager, OpenCatalogLoadsTheListedFile) {
  TTempDir dir;
  TCatalogManager manager(dir.File("catalogs"));
  manager.CreateCatalog("Travel");
  {
    // The list is gone at the end of this block, so the folder found later must have come from
    // disk.
    auto list = manager.OpenCatalog("Travel");
    list->Add("/p/a");
    list->Save();
  }
  auto list = manager.OpenCatalog("travel");
  // The file takes the listed spelling and not the one asked for, so two spellings can't lead to
  // two files.
  EXPECT_EQ(list->FileName(), dir.File("catalogs/Travel.json"));
  EXPECT_EQ(list->Folders(), (std::vector<std::string>{"/p/a"}));
  // An unlisted but valid name gives an empty list bound to the file it would use.
  auto fresh = manager.OpenCatalog("Unknown");
  EXPECT_EQ(fresh->FileName(), dir.File("catalogs/Unknown.json"));
  EXPECT_TRUE(fresh->Folders().empty());
  // A name never reaches outside the catalogue folder.
  EXPECT_EQ(CodeOf([&] { manager.OpenCatalog("../settings"); }), E::cneInvalidChars);
  // The name check runs before a path is built, which stops two dots from naming the parent
  // folder.
  EXPECT_EQ(CodeOf([&] { manager.OpenCatalog(".."); }), E::cneInvalidChars);
  EXPECT_EQ(CodeOf([&] { manager.OpenCatalog(" "); }), E::cneEmpty);
}

// Also on a share that refuses the no-replace rename and hard links.
TEST(CatalogManager, RenameMovesEveryFileOfTheCatalogue) {
  // The listed field is the name expected afterwards: " travel " loses its blanks and becomes a
  // change of letter case only.
  struct Case {
    const char* to;
    const char* listed;
    bool share;
  } cases[] = {{"Trips", "Trips", false}, {"TRAVEL", "TRAVEL", false}, {" travel ", "travel", false},
               {"Trips", "Trips", true},  {"TRAVEL", "TRAVEL", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.to << (c.share ? " on a share" : ""));
    TTempDir dir;
    const std::string f = dir.File("catalogs");
    TCatalogManager manager(f);
    manager.CreateCatalog("Travel");
    auto list = manager.OpenCatalog("Travel");
    list->Add("/p/a");
    list->Save();  // leaves Travel.json.bak
    {
      // The block closes the index before the rename, so no open connection holds the files and
      // the row is in the main file.
      TCatalogDb db(TCatalogDb::DatabaseFileFor(list->FileName()));
      db.Open();
      db.ExecSQL("INSERT INTO tags (name) VALUES ('kept')");
    }
    WriteFile(f + "/Travel.db.damaged-20240101-101010", "damaged");
    // A second catalogue shows that the rename touches only its own files and that the list is
    // sorted again.
    WriteFile(f + "/Other.json", "{}");
    manager.Refresh();

    {
      // The refusals are limited to the rename, so the setup and the later checks use the normal
      // file calls.
      const std::unique_ptr<test::TRefusedCalls> share = ShareWhen(c.share);
      manager.RenameCatalog(*list, c.to);
      if (share) {
        // At least one refused link proves that the fallback was really reached and the share rows
        // didn't pass by the ordinary way.
        EXPECT_GT(share->Hits(fcLink), 0);
      }
    }
    const std::string n = c.listed;
    // The caller's list object is updated in place, so a later save goes to the new file.
    EXPECT_EQ(list->FileName(), f + "/" + n + ".json");
    EXPECT_EQ(list->Name(), n);
    EXPECT_EQ(manager.Names(), (std::vector<std::string>{"Other", n}));
    // The exact listing also rules out leftovers under the old name, and shows that the backup
    // moved along.
    EXPECT_EQ(SortedFileNames(f), (std::vector<std::string>{"Other.json", n + ".db", n + ".db.damaged-20240101-101010",
                                                            n + ".json", n + ".json.bak"}));
    auto reopened = manager.OpenCatalog(n);
    EXPECT_EQ(reopened->Folders(), (std::vector<std::string>{"/p/a"}));
    TCatalogDb db(TCatalogDb::DatabaseFileFor(reopened->FileName()));
    db.Open();
    // A lost index would be made afresh without the tag, and a damaged one would be flagged, so
    // these two checks show that the original arrived.
    EXPECT_FALSE(db.Recovered());
    EXPECT_EQ(db.QueryString("SELECT name FROM tags"), "kept");
  }
}

// Also on a share that refuses the no-replace rename and hard links.
TEST(CatalogManager, RenameRefusalsLeaveEverythingInPlace) {
  for (const bool onShare : {false, true}) {
    SCOPED_TRACE(onShare ? "on a share" : "");
    // Held for the whole pass, so creating the catalogues must also work under the refusals.
    const std::unique_ptr<test::TRefusedCalls> share = ShareWhen(onShare);
    TTempDir dir;
    const std::string f = dir.File("catalogs");
    TCatalogManager manager(f);
    manager.CreateCatalog("Travel");
    manager.CreateCatalog("Trips");
    auto list = manager.OpenCatalog("Travel");
    // Taken before the attempts, so that a partly done rename would show as a difference.
    const auto before = SortedFileNames(f);

    // Matches the listed Trips despite the letter case, so it is refused by name before a file is
    // touched.
    EXPECT_EQ(CodeOf([&] { manager.RenameCatalog(*list, "trips"); }), E::cneExists);
    EXPECT_EQ(CodeOf([&] { manager.RenameCatalog(*list, "a*b"); }), E::cneInvalidChars);
    manager.RenameCatalog(*list, " Travel ");  // the same name: nothing changes
    EXPECT_EQ(SortedFileNames(f), before);
    EXPECT_EQ(list->FileName(), f + "/Travel.json");

    // A file of the new name that is not a listed catalogue is never replaced.
    WriteFile(f + "/Notes.json", "not json");
    // Refreshing leaves Notes unlisted because it can't be read, so the name passes the check and
    // only the file itself can stop the rename.
    manager.Refresh();
    EXPECT_THROW(manager.RenameCatalog(*list, "Notes"), EFileError);
    EXPECT_EQ(ReadFile(f + "/Notes.json"), "not json");
    EXPECT_TRUE(Exists(f + "/Travel.json"));
    EXPECT_EQ(list->FileName(), f + "/Travel.json");
    // The same for a change of letter case only: the catalogue goes back to its name.
    WriteFile(f + "/TRAVEL.json", "[\"another file\"]");
    EXPECT_THROW(manager.RenameCatalog(*list, "TRAVEL"), EFileError);
    EXPECT_EQ(ReadFile(f + "/TRAVEL.json"), "[\"another file\"]");
    EXPECT_TRUE(Exists(f + "/Travel.json"));
    // A change of case goes through this intermediate name, so a failure has to move the file back
    // from it.
    EXPECT_FALSE(Exists(f + "/Travel.json.rename"));
    EXPECT_EQ(SortedFileNames(f), (std::vector<std::string>{"Notes.json", "TRAVEL.json", "Travel.json", "Trips.json"}));
  }
}

TEST(CatalogManager, DeleteRemovesTheCatalogueAndItsIndexOnly) {
  TTempDir dir;
  const std::string f = dir.File("catalogs");
  // The photos lie outside the catalogue folder and are only referred to by the list, so deleting
  // the catalogue must not follow that path.
  const std::string photos = dir.File("photos");
  WriteFile(photos + "/a.CR2", "raw");
  WriteFile(photos + "/a.CR2.dop", "{}");
  TCatalogManager manager(f);
  manager.CreateCatalog("Travel");
  // The name begins with Travel, so a deletion that matched by bare prefix would take this
  // catalogue and its index too.
  manager.CreateCatalog("Travel2");
  auto list = manager.OpenCatalog("Travel");
  list->Add(photos);
  list->Save();
  // The contents are not real databases, so the files must be found by name and removed without
  // opening them.
  for (const char* s :
       {".db", ".db-wal", ".db-shm", ".db-journal", ".db.damaged-20240101-101010", ".db.damaged-20240101-101011-2"})
    WriteFile(f + "/Travel" + s, "x");
  WriteFile(f + "/Travel2.db", "other index");

  manager.DeleteCatalog(*list);
  // Travel.json.bak, left by the save above, must be gone as well.
  EXPECT_EQ(SortedFileNames(f), (std::vector<std::string>{"Travel2.db", "Travel2.json"}));
  EXPECT_EQ(manager.Names(), (std::vector<std::string>{"Travel2"}));
  EXPECT_EQ(SortedFileNames(photos), (std::vector<std::string>{"a.CR2", "a.CR2.dop"}));
}

}  // namespace orvid
