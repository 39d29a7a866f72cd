/*
 * Keeps a catalogue's index in an SQLite file and manages that file with its companions and
 * damaged copies. Open leads through Connect, which opens the connection, refuses a newer schema,
 * asks for WAL and creates or migrates the tables; if that reports corruption, the file is moved
 * aside and Connect runs once more on a new one. Statements go through Run, which prepares, binds
 * and steps them and turns engine errors into ECatalogDb. The static file functions work on names
 * alone and use no connection.
 */
#include "core/UCatalogDb.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>

#include "core/UFileMoves.h"
#include "core/UFileUtil.h"
#include "core/UFormat.h"
#include "core/UText.h"

namespace orvid {
namespace {

constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};
constexpr std::string_view kDamagedMark = ".damaged-";

// Run in this order: the indexes and the INSERT need their tables. A column added here also needs
// a step in EnsureSchema for existing files, as status has. Deleting a photo takes its versions
// and photo_tags rows along, but leaves the tags.
constexpr const char* kSchema[] = {
    "CREATE TABLE info (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE photos (id INTEGER PRIMARY KEY, folder TEXT NOT NULL, file TEXT NOT NULL, size INTEGER, "
    "modified INTEGER, dop_time INTEGER, xmp_time INTEGER, rating INTEGER NOT NULL DEFAULT 0, "
    "label INTEGER NOT NULL DEFAULT 0, rejected INTEGER NOT NULL DEFAULT 0, taken INTEGER, "
    "status INTEGER NOT NULL DEFAULT 0, camera TEXT, lens TEXT, iso INTEGER, focal REAL, UNIQUE (folder, file))",
    "CREATE TABLE versions (id INTEGER PRIMARY KEY, photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE "
    "CASCADE, version_no INTEGER NOT NULL, name TEXT NOT NULL DEFAULT '', created INTEGER)",
    "CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE)",
    "CREATE TABLE photo_tags (photo_id INTEGER NOT NULL REFERENCES photos(id) ON DELETE CASCADE, "
    "tag_id INTEGER NOT NULL REFERENCES tags(id), PRIMARY KEY (photo_id, tag_id))",
    "CREATE INDEX photos_rating ON photos(rating)",
    "CREATE INDEX photos_taken ON photos(taken)",
    "CREATE INDEX versions_photo ON versions(photo_id)",
    "CREATE INDEX photo_tags_tag ON photo_tags(tag_id)",
    "INSERT INTO info (key, value) VALUES ('created_by', 'Orvid')",
};

// Names in the folder of `databaseFile` that start with its file name + ".damaged-".
std::vector<std::string> DamagedCopies(const std::string& databaseFile) {
  std::vector<std::string> found;
  const std::string dir = ExtractFileDir(databaseFile);
  const std::string prefix = ExtractFileName(databaseFile) + std::string(kDamagedMark);
  for (const std::string& path : ListFolderFiles(dir.empty() ? "." : dir)) {
    const std::string name = ExtractFileName(path);
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
  }
  return found;
}

// Resolves to one second, so two calls can return the same text and the caller has to find a free
// name.
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Finalizes the statement on each way out of Run, exceptions included; SQLite ignores a null
// statement.
class TStatement {
 public:
  explicit TStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~TStatement() { sqlite3_finalize(stmt_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

std::string ColumnText(sqlite3_stmt* stmt) {
  if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) return {};
  // Text first, then bytes: the text call may convert the value, and the length must be that of
  // the converted form. Passing the length keeps embedded zero bytes.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  const int bytes = sqlite3_column_bytes(stmt, 0);
  return text ? std::string(text, static_cast<std::size_t>(bytes)) : std::string();
}

}  // namespace

void DeleteCatalogFile(const std::string& path) {
  if (!DeleteFileIfExists(path)) RaiseFileError("Cannot delete", path);
}

bool IsCorruptDbError(const std::exception& error) {
  const auto* db = dynamic_cast<const ECatalogDb*>(&error);
  if (db == nullptr) return false;
  // The low byte of an extended code is its primary code: 267 & 0xFF gives 11, SQLITE_CORRUPT.
  const int primary = db->EngineCode() & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void MoveCatalogFile(const std::string& from, const std::string& to, bool replace) {
  if (from == to) return;
  // Where the file system ignores case, "trip.db" and "Trip.db" are one file; without SameFile
  // this would delete the source.
  if (replace && PathTaken(to) && !SameFile(from, to)) DeleteCatalogFile(to);
  if (!SameTextAZ(from, to)) {
    MoveFileNoReplace(from, to);
    return;
  }
  const std::string step = from + ".rename";
  MoveFileNoReplace(from, step);
  if (!TryMoveFileNoReplace(step, to)) {
    // Saved first, since the move back may overwrite errno; the error raised is that of the failed
    // step, whether or not the move back worked.
    const int error = errno;
    TryMoveFileNoReplace(step, from);
    RaiseFileError("Cannot move \"" + from + "\" to", to, error);
  }
}

std::string TCatalogDb::DatabaseFileFor(const std::string& catalogFile) {
  // "a/Trip.json" loses the five characters of ".json" and becomes "a/Trip.db".
  return catalogFile.substr(0, catalogFile.size() - ExtractFileExt(catalogFile).size()) + ".db";
}

void TCatalogDb::DeleteFiles(const std::string& databaseFile) {
  // The database goes first: if it cannot be deleted, this raises with the companions still in
  // place.
  DeleteCatalogFile(databaseFile);
  for (const char* suffix : kCompanions) DeleteCatalogFile(databaseFile + suffix);
}

void TCatalogDb::DeleteAllFiles(const std::string& databaseFile) {
  DeleteFiles(databaseFile);
  const std::string dir = ExtractFileDir(databaseFile);
  for (const std::string& name : DamagedCopies(databaseFile)) DeleteCatalogFile(JoinPath(dir, name));
}

void TCatalogDb::MoveFiles(const std::string& oldFile, const std::string& newFile) {
  if (oldFile == newFile) return;
  // SQLite finds the companions by the database's name, so they must move with it; a WAL left
  // behind would cost the committed changes in it. A missing file is skipped, but a failed move
  // ends the loop and raises.
  for (const std::string suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string from = oldFile + suffix;
    if (!PathTaken(from)) continue;
    MoveCatalogFile(from, newFile + suffix, /*replace=*/true);
  }
  // Damaged copies are the user's only trace of a lost index: they are never replaced.
  const std::string oldDir = ExtractFileDir(oldFile);
  const std::size_t oldNameLength = ExtractFileName(oldFile).size();
  std::exception_ptr firstError;
  for (const std::string& name : DamagedCopies(oldFile)) {
    const std::string from = JoinPath(oldDir, name);
    // Keeps what follows the old name: "Trip.db.damaged-x" becomes "Tour.db.damaged-x", with an
    // oldNameLength of 7.
    const std::string to = newFile + name.substr(oldNameLength);
    if (from == to) continue;
    try {
      MoveCatalogFile(from, to, /*replace=*/false);
    } catch (const EFileError&) {
      // One copy that cannot move does not hold up the others; the first error is raised after the
      // loop.
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

TCatalogDb::TCatalogDb(std::string databaseFile) : FPath(std::move(databaseFile)) {}

TCatalogDb::~TCatalogDb() { Close(); }

sqlite3* TCatalogDb::Connection() const {
  if (FConnection == nullptr) throw ECatalogDb("The catalog index is not open");
  return FConnection;
}

void TCatalogDb::Open() {
  if (IsOpen()) return;
  DropConnection();
  FRecovered = false;
  FDamagedCopy.clear();
  std::error_code ec;
  // An absolute path has a parent even when FPath is a bare file name.
  const std::filesystem::path full = std::filesystem::absolute(FPath, ec);
  if (ec) throw ECatalogDb("Cannot resolve the index path \"" + FPath + "\": " + ec.message());
  ForceDirectories(full.parent_path().string());

  bool damaged = false;
  try {
    Connect();
  } catch (const ECatalogDb& e) {
    // Only corruption leads to a new index. A busy or newer file raises and stays where it is.
    if (!IsCorruptDbError(e)) throw;
    damaged = true;
  }
  if (!damaged) return;
  MoveAsideDamaged();
  FRecovered = true;
  Connect();
}

void TCatalogDb::Close() {
  if (FConnection == nullptr) return;
  try {
    // Moves the WAL's content into the database and empties the WAL. On failure the committed
    // changes are still in the WAL, so the error can be dropped.
    ExecSQL("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (...) {
  }
  DropConnection();
}

void TCatalogDb::DropConnection() noexcept {
  if (FConnection != nullptr) sqlite3_close_v2(FConnection);
  FConnection = nullptr;
}

void TCatalogDb::CreateConnection() {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(FPath.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand out a connection even when opening fails. Its message must be copied before
    // the close that frees it; without a connection the code's general text is used.
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw ECatalogDb("Cannot open the catalog index \"" + FPath + "\": " + message, rc);
  }
  FConnection = db;
  try {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    ExecSQL("PRAGMA busy_timeout = " + std::to_string(kBusyTimeoutMs));
    ExecSQL("PRAGMA encoding = 'UTF-8'");
    ExecSQL("PRAGMA locking_mode = NORMAL");
    ExecSQL("PRAGMA synchronous = NORMAL");
    // SQLite keeps this setting per connection and usually starts with it off; without it ON
    // DELETE CASCADE would do nothing.
    ExecSQL("PRAGMA foreign_keys = ON");
  } catch (...) {
    DropConnection();
    throw;
  }
}

void TCatalogDb::CheckNotTooNew() {
  const std::int64_t version = QueryInt("PRAGMA user_version");
  if (version > kSchemaVersion)
    throw ECatalogDbTooNew(Fmt("The index %s was made by a newer version of the program (schema %d, this one knows %d)",
                               FPath, version, kSchemaVersion));
}

void TCatalogDb::Connect() {
  CreateConnection();
  try {
    // The version is checked before anything that writes: a newer program's file stays as it was,
    // and switching to WAL would already rewrite its header.
    CheckNotTooNew();
    ExecSQL("PRAGMA journal_mode = WAL");
    // SQLite may keep another journal mode without raising an error, so the mode in force is read
    // back.
    FWal = SameTextAZ(QueryString("PRAGMA journal_mode"), "wal");
    EnsureSchema();
  } catch (...) {
    DropConnection();
    throw;
  }
}

void TCatalogDb::EnsureSchema() {
  CheckNotTooNew();
  if (QueryInt("PRAGMA user_version") == kSchemaVersion) return;
  InTransaction([this] {
    // Read again under the write lock: another process may have created or migrated the tables
    // since the check above. If the version is 2 by now, neither branch runs.
    const std::int64_t version = QueryInt("PRAGMA user_version");
    if (version == 0)
      CreateSchema();
    else if (version == 1)
      ExecSQL("ALTER TABLE photos ADD COLUMN status INTEGER NOT NULL DEFAULT 0");
    ExecSQL("PRAGMA user_version = " + std::to_string(kSchemaVersion));
  });
}

void TCatalogDb::CreateSchema() {
  for (const char* statement : kSchema) ExecSQL(statement);
}

void TCatalogDb::MoveAsideDamaged() {
  // Two recoveries within one second must not overwrite the first damaged copy.
  FDamagedCopy = PlaceUnderFreeName(
      FPath + std::string(kDamagedMark) + LocalStamp(),
      [this](const std::string& name) { return TryMoveFileNoReplace(FPath, name); },
      "Cannot move the damaged index \"" + FPath + "\" aside");
  // The database itself has moved by now; this removes its companions, which SQLite could
  // otherwise apply to the new file of that name.
  DeleteFiles(FPath);
}

void TCatalogDb::Run(std::string_view sql, const std::vector<TDbValue>& params, const TRowHandler& onRow) {
  sqlite3* db = Connection();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  TStatement stmt(raw);
  if (rc != SQLITE_OK) throw ECatalogDb(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  // Blank text or a lone comment prepares without error but gives no statement.
  if (raw == nullptr) throw ECatalogDb("Empty statement");
  // tail points behind the first statement: "SELECT 1; SELECT 2" leaves " SELECT 2" and raises
  // before anything has run. Trailing blanks are allowed.
  if (!Trim(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail))).empty())
    throw ECatalogDb("Only one statement can run at a time");

  // A name used twice counts once. The count must match because SQLite would read an unbound
  // parameter as NULL without complaint.
  const int expected = sqlite3_bind_parameter_count(raw);
  if (static_cast<std::size_t>(expected) != params.size())
    throw ECatalogDb(Fmt("The statement takes %d parameters, %d were given", expected, params.size()));
  for (int i = 0; i < expected; ++i) {
    const TDbValue& value = params[static_cast<std::size_t>(i)];
    if (std::holds_alternative<std::int64_t>(value))
      rc = sqlite3_bind_int64(raw, i + 1, std::get<std::int64_t>(value));
    else if (std::holds_alternative<double>(value))
      rc = sqlite3_bind_double(raw, i + 1, std::get<double>(value));
    else if (const auto* text = std::get_if<std::string>(&value))
      rc = sqlite3_bind_text64(raw, i + 1, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else
      rc = sqlite3_bind_null(raw, i + 1);
    if (rc != SQLITE_OK) throw ECatalogDb(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  }

  for (;;) {
    rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
      // The row is valid only during this call, so handlers copy what they keep.
      if (onRow) onRow(raw);
      continue;
    }
    if (rc == SQLITE_DONE) return;
    throw ECatalogDb(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  }
}

void TCatalogDb::ExecSQL(std::string_view sql, const std::vector<TDbValue>& params) { Run(sql, params, nullptr); }

std::int64_t TCatalogDb::QueryInt(std::string_view sql, const std::vector<TDbValue>& params) {
  std::int64_t result = 0;
  bool first = true;
  Run(sql, params, [&](sqlite3_stmt* stmt) {
    if (first && sqlite3_column_type(stmt, 0) != SQLITE_NULL) result = sqlite3_column_int64(stmt, 0);
    first = false;
  });
  return result;
}

std::string TCatalogDb::QueryString(std::string_view sql, const std::vector<TDbValue>& params) {
  std::string result;
  bool first = true;
  Run(sql, params, [&](sqlite3_stmt* stmt) {
    if (first) result = ColumnText(stmt);
    first = false;
  });
  return result;
}

std::vector<std::string> TCatalogDb::QueryColumn(std::string_view sql, const std::vector<TDbValue>& params) {
  std::vector<std::string> result;
  Run(sql, params, [&](sqlite3_stmt* stmt) { result.push_back(ColumnText(stmt)); });
  return result;
}

void TCatalogDb::InTransaction(const std::function<void()>& procedure) {
  // Takes the write lock at once, so that no other writer can change what the procedure reads
  // before it writes. It stands outside the try, since a failed BEGIN leaves nothing to roll back.
  // Transactions do not nest.
  ExecSQL("BEGIN IMMEDIATE");
  try {
    procedure();
    ExecSQL("COMMIT");
  } catch (...) {
    // SQLite may have rolled back by itself, and then ROLLBACK fails; that error is dropped so the
    // first one reaches the caller.
    try {
      ExecSQL("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

}  // namespace orvid
