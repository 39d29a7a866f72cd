// The library's catalogues without a window: real catalogue files and real SQLite index databases
// in a temporary application folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ULibraryCatalog.h"
#include "core/UCatalogDb.h"
#include "core/UCatalogManager.h"
#include "core/UFolderIndex.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

std::string CatalogFile(const std::string& name) { return TCatalogManager::DefaultFolder() + "/" + name + ".json"; }

TEST(LibraryCatalog, TheOneToStartWithAndOpening) {
  test::TAppDataDir home;
  TLibraryCatalog catalog(TCatalogManager::DefaultFolder());
  EXPECT_EQ(catalog.StartName("Trip"), "");
  catalog.Open("");
  EXPECT_EQ(catalog.Index(), nullptr);
  TFailure failure;
  EXPECT_EQ(catalog.OpenDb(failure), TIndexDbState::idNone);

  catalog.Manager().CreateCatalog("Home");
  catalog.Manager().CreateCatalog("Trip");
  EXPECT_EQ(catalog.StartName("Trip"), "Trip");
  EXPECT_EQ(catalog.StartName("Gone"), "Home");  // the first one

  int changes = 0;
  TConnection link = catalog.OnIndexChange.Connect([&] { ++changes; });
  catalog.Open("Trip");
  ASSERT_NE(catalog.Index(), nullptr);
  EXPECT_EQ(catalog.Index()->Name(), "Trip");
  catalog.Index()->Add(home.dir.Path());
  EXPECT_EQ(changes, 1);
  // Another catalogue takes its place; the one let go tells nothing more.
  catalog.Open("Home");
  EXPECT_EQ(catalog.Index()->Name(), "Home");
  catalog.Index()->Add(home.dir.Path());
  EXPECT_EQ(changes, 2);
  // A name that would reach outside the catalogue folder raises, and then none is open.
  EXPECT_ANY_THROW(catalog.Open("../Trip"));
  EXPECT_EQ(catalog.Index(), nullptr);
}

TEST(LibraryCatalog, IndexDatabaseStates) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& db)> Spoil;
    TIndexDbState State;
  };
  const TCase cases[] = {
      {"sound", [](const std::string&) {}, TIndexDbState::idOpen},
      {"too new",
       [](const std::string& db) {
         TCatalogDb index(db);
         index.Open();
         index.ExecSQL("PRAGMA user_version = 99");
       },
       TIndexDbState::idTooNew},
      {"damaged", [](const std::string& db) { test::WriteFile(db, std::string(8192, 'x')); },
       TIndexDbState::idRecovered},
      {"a folder in its place", [](const std::string& db) { fs::create_directories(db + "/x"); },
       TIndexDbState::idFailed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TAppDataDir home;
    TLibraryCatalog catalog(TCatalogManager::DefaultFolder());
    catalog.Manager().CreateCatalog("Trip");
    const std::string db = TCatalogDb::DatabaseFileFor(CatalogFile("Trip"));
    c.Spoil(db);
    const std::string bytes = fs::is_regular_file(db) ? test::ReadFile(db) : std::string();
    catalog.Open("Trip");
    TFailure failure;
    EXPECT_EQ(catalog.OpenDb(failure), c.State);
    const bool usable = c.State == TIndexDbState::idOpen || c.State == TIndexDbState::idRecovered;
    EXPECT_EQ(catalog.Db() != nullptr, usable);
    EXPECT_EQ(failure.Failed(), c.State == TIndexDbState::idFailed);
    if (c.State == TIndexDbState::idFailed) {
      EXPECT_EQ(failure.File, db);
    }
    // A newer program's database is left to it, byte for byte.
    if (c.State == TIndexDbState::idTooNew) {
      EXPECT_EQ(test::ReadFile(db), bytes);
    }
    catalog.CloseDb();
    EXPECT_EQ(catalog.Db(), nullptr);
  }
}

TEST(LibraryCatalog, AFailedSaveIsKeptUntilTheNextCommand) {
  test::TAppDataDir home;
  TLibraryCatalog catalog(TCatalogManager::DefaultFolder());
  catalog.Manager().CreateCatalog("Trip");
  catalog.Open("Trip");
  const std::string photos = home.dir.File("trips/photos");
  fs::create_directories(photos);
  bool known = true;
  EXPECT_EQ(catalog.AddFolder(photos, known), photos);
  EXPECT_FALSE(known);
  EXPECT_EQ(catalog.LastBrowseDir(), home.dir.File("trips"));  // the next dialog starts beside it
  catalog.AddFolder(photos, known);
  EXPECT_TRUE(known);
  TFailure failure;
  EXPECT_TRUE(catalog.SaveIndex(failure));
  EXPECT_FALSE(catalog.SaveFailed());

  // A folder where the catalogue's file is written.
  const std::string file = CatalogFile("Trip");
  fs::remove(file);
  fs::create_directories(file + "/x");
  EXPECT_FALSE(catalog.SaveIndex(failure));
  EXPECT_TRUE(catalog.SaveFailed());
  EXPECT_EQ(failure.File, file);
  catalog.NewCommand();
  EXPECT_FALSE(catalog.SaveFailed());
  fs::remove_all(file);
  EXPECT_TRUE(catalog.SaveIndex(failure));
  EXPECT_FALSE(catalog.SaveFailed());
}

TEST(LibraryCatalog, RenameAndDelete) {
  test::TAppDataDir home;
  TLibraryCatalog catalog(TCatalogManager::DefaultFolder());
  for (const char* name : {"Home", "Trip", "Work"}) catalog.Manager().CreateCatalog(name);
  catalog.Open("Trip");
  TFailure failure;
  ASSERT_EQ(catalog.OpenDb(failure), TIndexDbState::idOpen);
  // The database is let go for the rename and stays closed.
  EXPECT_EQ(catalog.Rename("Travel"), "Travel");
  EXPECT_EQ(catalog.Db(), nullptr);
  EXPECT_TRUE(fs::exists(CatalogFile("Travel")));
  EXPECT_FALSE(fs::exists(CatalogFile("Trip")));
  ASSERT_EQ(catalog.OpenDb(failure), TIndexDbState::idOpen);

  // The first one left takes the place of the one deleted.
  EXPECT_EQ(catalog.DeleteOpen(), "Home");
  EXPECT_EQ(catalog.Index(), nullptr);
  EXPECT_EQ(catalog.Db(), nullptr);
  EXPECT_FALSE(fs::exists(CatalogFile("Travel")));
  EXPECT_FALSE(fs::exists(TCatalogDb::DatabaseFileFor(CatalogFile("Travel"))));

  // A deletion that fails half-way raises with none open and the list read again.
  catalog.Open("Work");
  fs::create_directories(CatalogFile("Work") + ".bak/x");
  EXPECT_ANY_THROW(catalog.DeleteOpen());
  EXPECT_EQ(catalog.Index(), nullptr);
  EXPECT_FALSE(catalog.Manager().Exists("Work"));
  EXPECT_EQ(catalog.Manager().Names(), std::vector<std::string>{"Home"});
  fs::remove_all(CatalogFile("Work") + ".bak");

  // The last one deleted leaves none to open.
  catalog.Open("Home");
  EXPECT_EQ(catalog.DeleteOpen(), "");
}

}  // namespace
}  // namespace orvid
