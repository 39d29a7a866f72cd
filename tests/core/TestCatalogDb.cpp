/*
 * Exercises the SQLite index behind a catalogue, from creating, migrating and recovering it to
 * moving and deleting its files. Each test works in its own temporary folder and checks both the
 * query results and the files left on disk. Older, newer or damaged databases are prepared first,
 * since Open decides by what it finds at the path. Queries need an open database, while moving,
 * deleting and naming files are static calls that work on paths alone.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/UCatalogDb.h"
#include "core/UFileUtil.h"
#include "fixtures/DirList.h"
#include "fixtures/Names.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::SortedFileNames;
using test::TTempDir;
using test::WriteFile;

namespace {

// Writes a database with the plain engine, the way an older or newer program left it.
void MakeRawDb(const std::string& path, const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const std::string& s : statements) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, s.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << s;
  }
  sqlite3_close(db);
}

// Gives local time in the form 20240101-101010, as damaged copies carry it in their names. The
// offset lets a test occupy the name of a coming second as well.
std::string DamagedStamp(int secondsFromNow) {
  const std::time_t t = std::time(nullptr) + secondsFromNow;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
  return text;
}

}  // namespace

TEST(CatalogDb, NewIndexGetsTheCurrentSchema) {
  TTempDir dir;
  const std::string path = dir.File("deep/catalogs/Travel.db");
  TCatalogDb db(path);
  EXPECT_FALSE(db.IsOpen());
  // Neither deep nor catalogs exists yet, so opening has to make the folders before SQLite can
  // create the file.
  db.Open();
  ASSERT_TRUE(db.IsOpen());
  EXPECT_FALSE(db.Recovered());
  EXPECT_TRUE(db.WalActive());
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), 2);
  EXPECT_EQ(db.QueryString("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.QueryInt("PRAGMA foreign_keys"), 1);
  // SQLite counts this in milliseconds, so a locked database is waited for up to 15 seconds.
  EXPECT_EQ(db.QueryInt("PRAGMA busy_timeout"), 15000);
  EXPECT_EQ(db.QueryColumn("SELECT key || '=' || value FROM info"), (std::vector<std::string>{"created_by=Orvid"}));
  // Names starting with sqlite_ are left out because SQLite adds its own indexes for UNIQUE and
  // some PRIMARY KEY constraints.
  EXPECT_EQ(db.QueryColumn("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE "
                           "'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"info", "photo_tags", "photo_tags_tag", "photos", "photos_rating", "photos_taken",
                                      "tags", "versions", "versions_photo"}));
  // Only folder and file are given, so the four columns summed below are left to the schema.
  db.ExecSQL("INSERT INTO photos (folder, file) VALUES ('/p', 'a.CR2')");
  EXPECT_EQ(db.QueryInt("SELECT status + rating + label + rejected FROM photos"), 0);
  db.Open();  // already open: nothing happens
  EXPECT_TRUE(db.IsOpen());
}

TEST(CatalogDb, VersionOneIsMigratedKeepingItsRows) {
  TTempDir dir;
  const std::string path = dir.File("old.db");
  // This older photos table has no status column, and the tables for tags and versions are absent.
  MakeRawDb(path, {"CREATE TABLE info (key TEXT PRIMARY KEY, value TEXT)",
                   "CREATE TABLE photos (id INTEGER PRIMARY KEY, folder TEXT NOT NULL, file TEXT NOT NULL, size "
                   "INTEGER, modified INTEGER, dop_time INTEGER, xmp_time INTEGER, rating INTEGER NOT NULL DEFAULT "
                   "0, label INTEGER NOT NULL DEFAULT 0, rejected INTEGER NOT NULL DEFAULT 0, taken INTEGER, camera "
                   "TEXT, lens TEXT, iso INTEGER, focal REAL, UNIQUE (folder, file))",
                   "INSERT INTO photos (folder, file, rating) VALUES ('/p', 'a.NEF', 4)", "PRAGMA user_version = 1"});
  TCatalogDb db(path);
  db.Open();
  EXPECT_FALSE(db.Recovered());
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), 2);
  // Joining with NULL would give NULL and so an empty string; the final 0 therefore proves that
  // the old row got a real status value.
  EXPECT_EQ(db.QueryString("SELECT file || ':' || rating || ':' || status FROM photos"), "a.NEF:4:0");
  // The created_by row belongs to a newly made index, so a migrated one keeps its empty info
  // table.
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM info"), 0);
}

TEST(CatalogDb, NewerSchemaIsRefusedAndTheFileLeftAlone) {
  TTempDir dir;
  const std::string path = dir.File("new.db");
  MakeRawDb(path, {"CREATE TABLE future (x)", "INSERT INTO future VALUES (1)", "PRAGMA user_version = 3"});
  // The bytes are taken before the attempt, because even switching the journal mode would alter
  // the file header.
  const std::string before = ReadFile(path);
  TCatalogDb db(path);
  try {
    db.Open();
    FAIL() << "opened a newer index";
  } catch (const ECatalogDbTooNew& e) {
    EXPECT_EQ(std::string(e.what()),
              "The index " + path + " was made by a newer version of the program (schema 3, this one knows 2)");
  }
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.Recovered());
  // Closing after a refused open must be harmless and must not write to the file either.
  db.Close();
  // Compared as a plain condition so that a failure doesn't print two binary files.
  EXPECT_TRUE(ReadFile(path) == before) << "the newer index was changed";
  // A lone file name shows that neither a write-ahead log nor a damaged copy was left beside it.
  EXPECT_EQ(SortedFileNames(dir.Path()), (std::vector<std::string>{"new.db"}));
}

TEST(CatalogDb, DamagedFileIsMovedAsideAndANewIndexMade) {
  TTempDir dir;
  const std::string path = dir.File("Travel.db");
  const std::string text = "this is a text file, not a database, and longer than the header check needs\n";
  // Written twice, the text is 152 bytes, more than the 100 bytes of an SQLite header, so it is
  // refused for its content and not for being short.
  WriteFile(path, text + text);
  // A journal left beside the new database could be taken for its own, so it has to go with the
  // damaged file.
  WriteFile(path + "-journal", "stale journal");
  // Earlier damaged copies of this very second (and the next) must survive.
  const std::string earlier[] = {path + ".damaged-" + DamagedStamp(0), path + ".damaged-" + DamagedStamp(1)};
  for (const std::string& name : earlier) WriteFile(name, "earlier " + name);

  TCatalogDb db(path);
  db.Open();
  ASSERT_TRUE(db.IsOpen());
  EXPECT_TRUE(db.Recovered());
  ASSERT_FALSE(db.DamagedCopy().empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(db.DamagedCopy().rfind(path + ".damaged-", 0), 0u) << db.DamagedCopy();
  EXPECT_EQ(ReadFile(db.DamagedCopy()), text + text);
  for (const std::string& name : earlier) EXPECT_EQ(ReadFile(name), "earlier " + name);
  EXPECT_FALSE(Exists(path + "-journal"));
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), 2);
  db.Close();
  EXPECT_TRUE(db.Recovered());  // describes the last open
  db.Open();
  // The second open finds a healthy file, so the flag and the name of the copy are both reset.
  EXPECT_FALSE(db.Recovered());
  EXPECT_EQ(db.DamagedCopy(), "");
}

TEST(CatalogDb, CloseLeavesNoWriteAheadLogContent) {
  TTempDir dir;
  const std::string path = dir.File("c.db");
  {
    TCatalogDb db(path);
    db.Open();
    // Each insert commits by itself, and so few pages stay below SQLite's default checkpoint
    // limit, so the log still has content before the close.
    for (int i = 0; i < 50; ++i)
      db.ExecSQL("INSERT INTO photos (folder, file) VALUES (:folder, :file)",
                 {std::string("/p"), test::Numbered("f", i)});
    EXPECT_GT(FileSize(path + "-wal").value_or(0), 0);
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    // A missing log counts as size 0, so the close may either remove the file or empty it.
    EXPECT_EQ(FileSize(path + "-wal").value_or(0), 0);
  }
  // With the log empty, the 50 rows can come only from the main database file.
  TCatalogDb again(path);
  again.Open();
  EXPECT_EQ(again.QueryInt("SELECT COUNT(*) FROM photos"), 50);
}

TEST(CatalogDb, StatementsBindValuesAndNeverSpliceThem) {
  TTempDir dir;
  TCatalogDb db(dir.File("c.db"));
  db.Open();
  // Spliced into the statement, the quote would end the literal and the rest would run as SQL.
  // Bound, it is just a folder name.
  const std::string hostile = "x'); DROP TABLE photos; --";
  // A named parameter used twice is given once.
  db.ExecSQL("INSERT INTO photos (folder, file, size) VALUES (:f, :f || '/sub', :size)", {hostile, std::int64_t{7}});
  EXPECT_EQ(db.QueryString("SELECT file FROM photos WHERE folder = :f", {hostile}), hostile + "/sub");
  // The value 7 reached size, so the second value went to the second distinct name and not to the
  // second use of :f.
  EXPECT_EQ(db.QueryInt("SELECT size FROM photos WHERE folder = :f", {hostile}), 7);
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM photos"), 1);

  // No row and NULL both read as 0 or empty.
  EXPECT_EQ(db.QueryInt("SELECT id FROM photos WHERE folder = :f", {std::string("none")}), 0);
  // The row exists but its modified column was never set, so this reads a NULL; the query before
  // it found no row.
  EXPECT_EQ(db.QueryInt("SELECT modified FROM photos"), 0);
  EXPECT_EQ(db.QueryString("SELECT camera FROM photos"), "");
  EXPECT_EQ(db.QueryString("SELECT camera FROM photos WHERE id < 0"), "");
  // The nullptr is bound as NULL, which the file column refuses, and SQLite's constraint error
  // arrives as ECatalogDb.
  EXPECT_THROW(
      db.ExecSQL("INSERT INTO photos (folder, file, focal) VALUES (:a, :b, :c)", {std::string("/q"), nullptr, 1.5}),
      ECatalogDb);
  db.ExecSQL("INSERT INTO photos (folder, file, focal) VALUES (:a, :b, :c)",
             {std::string("/q"), std::string("b"), 1.5});
  EXPECT_EQ(db.QueryString("SELECT focal FROM photos WHERE folder = '/q'"), "1.5");
}

TEST(CatalogDb, BadCallsRaise) {
  TTempDir dir;
  TCatalogDb db(dir.File("c.db"));
  try {
    db.QueryInt("SELECT 1");
    FAIL();
  } catch (const ECatalogDb& e) {
    EXPECT_STREQ(e.what(), "The catalog index is not open");
  }
  EXPECT_THROW(db.Connection(), ECatalogDb);
  db.Open();
  EXPECT_NE(db.Connection(), nullptr);
  // In order: too few values, too many values, a second statement after the first, unknown names,
  // and no statement.
  struct Case {
    const char* sql;
    std::vector<TDbValue> params;
  } cases[] = {
      {"SELECT :a, :b", {std::int64_t{1}}},
      {"SELECT 1", {std::int64_t{1}}},
      {"SELECT 1; DROP TABLE photos", {}},
      {"SELECT nonsense FROM nowhere", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_THROW(db.ExecSQL(c.sql, c.params), ECatalogDb) << c.sql;
  // The count can be read only if the photos table still exists, so the DROP after the valid
  // SELECT never ran.
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM photos"), 0);
}

TEST(CatalogDb, TransactionsCommitOrRollBackWhole) {
  TTempDir dir;
  TCatalogDb db(dir.File("c.db"));
  db.Open();
  db.InTransaction([&] { db.ExecSQL("INSERT INTO photos (folder, file) VALUES ('/p', 'a')"); });
  // The exception leaves InTransaction with its own type once the insert of b is undone, so
  // callers can still catch what they threw.
  EXPECT_THROW(db.InTransaction([&] {
    db.ExecSQL("INSERT INTO photos (folder, file) VALUES ('/p', 'b')");
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  // A failing statement inside rolls back the earlier one too.
  EXPECT_THROW(db.InTransaction([&] {
    db.ExecSQL("INSERT INTO photos (folder, file) VALUES ('/p', 'c')");
    // The pair /p and a was committed above, so this breaks the uniqueness of folder and file and
    // takes c down with it.
    db.ExecSQL("INSERT INTO photos (folder, file) VALUES ('/p', 'a')");
  }),
               ECatalogDb);
  EXPECT_EQ(db.QueryColumn("SELECT file FROM photos ORDER BY file"), (std::vector<std::string>{"a"}));
  // The connection is usable for the next transaction.
  db.InTransaction([&] { db.ExecSQL("INSERT INTO photos (folder, file) VALUES ('/p', 'd')"); });
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM photos"), 2);
}

TEST(CatalogDb, DatabaseFileForTable) {
  // Only the last extension is replaced: Trip.2024.json keeps .2024, and the dot in the folder b.c
  // is not taken for an extension.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a/Travel.json", "/a/Travel.db"},
               {"/a/b.c/Travel", "/a/b.c/Travel.db"},
               {"/a/Trip.2024.json", "/a/Trip.2024.db"}};
  for (const auto& c : cases) EXPECT_EQ(TCatalogDb::DatabaseFileFor(c.in), c.out);
}

TEST(CatalogDb, MoveFilesCarriesCompanionsAndDamagedCopies) {
  struct Case {
    const char* from;
    // The first pair differs only in letter case and the second is a different name; both must end
    // with the same set of files.
    const char* to;
  } cases[] = {{"Travel", "travel"}, {"Travel", "Trips"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    TTempDir dir;
    const std::string o = dir.File(std::string(c.from) + ".db");
    const std::string n = dir.File(std::string(c.to) + ".db");
    for (const char* s : {"", "-wal", "-shm", "-journal", ".damaged-20240101-101010"})
      WriteFile(o + s, std::string("old") + s);
    // An index already at the new name counts as stale and is replaced, unlike a damaged copy.
    WriteFile(n, "stale index");
    WriteFile(dir.File("Other.db"), "other");
    TCatalogDb::MoveFiles(o, n);
    for (const char* s : {"", "-wal", "-shm", "-journal", ".damaged-20240101-101010"}) {
      // The content names the suffix it came from, so a mix-up between companions would show here.
      EXPECT_EQ(ReadFile(n + s), std::string("old") + s);
      EXPECT_FALSE(Exists(o + s));
    }
    EXPECT_EQ(ReadFile(dir.File("Other.db")), "other");
    // An intermediate .rename name must not outlive the move.
    for (const std::string& name : SortedFileNames(dir.Path()))
      EXPECT_EQ(name.find(".rename"), std::string::npos) << name;
  }
}

TEST(CatalogDb, MoveFilesNeverOverwritesADamagedCopy) {
  TTempDir dir;
  const std::string o = dir.File("A.db");
  const std::string n = dir.File("B.db");
  // Both copies carry the same stamp, so after the rename they would need the same name. No main
  // index is present, which shows that copies are handled without one.
  WriteFile(o + ".damaged-20240101-101010", "a's");
  WriteFile(n + ".damaged-20240101-101010", "b's");
  EXPECT_THROW(TCatalogDb::MoveFiles(o, n), EFileError);
  EXPECT_EQ(ReadFile(n + ".damaged-20240101-101010"), "b's");
  EXPECT_EQ(ReadFile(o + ".damaged-20240101-101010"), "a's");
}

TEST(CatalogDb, DeleteAllFilesRemovesOnlyThisIndex) {
  TTempDir dir;
  const std::string d = dir.File("Travel.db");
  // A copy's name can go on after the stamp, as in -2, so the match has to accept more than a
  // fixed length.
  for (const char* s : {"", "-wal", "-shm", "-journal", ".damaged-20240101-101010", ".damaged-20240102-101010-2"})
    WriteFile(d + s, "x");
  // Near misses: a longer extension, the catalogue file itself, another letter case, and damaged
  // copies of other indexes.
  for (const char* other :
       {"Travel.db2", "Travel.json", "travel.db", "Other.db.damaged-20240101-101010", "Travel.dbx.damaged-1"})
    WriteFile(dir.File(other), "keep");
  TCatalogDb::DeleteAllFiles(d);
  EXPECT_EQ(SortedFileNames(dir.Path()),
            (std::vector<std::string>{"Other.db.damaged-20240101-101010", "Travel.db2", "Travel.dbx.damaged-1",
                                      "Travel.json", "travel.db"}));
  EXPECT_NO_THROW(TCatalogDb::DeleteAllFiles(d));  // nothing left to delete
}

TEST(CatalogDb, CorruptErrorsAreRecognisedByTheirPrimaryCode) {
  EXPECT_TRUE(IsCorruptDbError(ECatalogDb("x", SQLITE_CORRUPT)));
  // An extended code holds the primary one in its low byte: 779 & 255 is 11, which is
  // SQLITE_CORRUPT.
  EXPECT_TRUE(IsCorruptDbError(ECatalogDb("x", SQLITE_CORRUPT_INDEX)));
  EXPECT_TRUE(IsCorruptDbError(ECatalogDb("x", SQLITE_NOTADB)));
  EXPECT_FALSE(IsCorruptDbError(ECatalogDb("x", SQLITE_BUSY)));
  EXPECT_FALSE(IsCorruptDbError(ECatalogDb("x")));
  // An exception of another type carries no SQLite code, and its text is not consulted.
  EXPECT_FALSE(IsCorruptDbError(std::runtime_error("corrupt")));
}

}  // namespace orvid
