#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/UErrors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvid {

class ECatalogDb : public EOrvidError {
 public:
  // engineCode: SQLite's (extended) result code when the database engine raised, else 0.
  explicit ECatalogDb(const std::string& message, int engineCode = 0) : EOrvidError(message), engineCode_(engineCode) {}
  int EngineCode() const { return engineCode_; }

 private:
  int engineCode_;
};

class ECatalogDbTooNew : public ECatalogDb {
 public:
  using ECatalogDb::ECatalogDb;
};

// The engine reported a damaged file or one that is no database at all.
bool IsCorruptDbError(const std::exception& error);

// A value bound to a statement parameter.
using TDbValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// Deletes a file when it exists; raises EFileError when it stays.
void DeleteCatalogFile(const std::string& path);

// Renames a catalogue's file. An existing target is replaced only with `replace`, and never when
// it is the source itself under another letter case. A rename that changes only the letter case
// of A-Z goes through from + ".rename", so that it also works where the file system ignores case;
// when the second step fails the file is put back. Raises EFileError.
void MoveCatalogFile(const std::string& from, const std::string& to, bool replace);

// A catalogue's SQLite index of its photos' marks. Opens with fixed settings, creates or migrates
// the schema, moves a damaged file aside and starts a new one. Main thread only.
class TCatalogDb {
 public:
  static constexpr int kSchemaVersion = 2;
  static constexpr int kBusyTimeoutMs = 15000;

  // The catalogue file's name with its extension replaced by ".db".
  static std::string DatabaseFileFor(const std::string& catalogFile);
  // Deletes the database and its "-wal", "-shm" and "-journal" files; raises EFileError on failure.
  static void DeleteFiles(const std::string& databaseFile);
  // DeleteFiles, then every damaged copy of the database.
  static void DeleteAllFiles(const std::string& databaseFile);
  // Moves the database, its companions and its damaged copies to the new name.
  static void MoveFiles(const std::string& oldFile, const std::string& newFile);

  explicit TCatalogDb(std::string databaseFile);
  ~TCatalogDb();
  TCatalogDb(const TCatalogDb&) = delete;
  TCatalogDb& operator=(const TCatalogDb&) = delete;

  // Raises ECatalogDbTooNew for a newer schema (the file untouched) and passes on other failures.
  void Open();
  // Checkpoints and closes; never raises.
  void Close();

  const std::string& Path() const { return FPath; }
  bool IsOpen() const { return FConnection != nullptr; }
  bool Recovered() const { return FRecovered; }
  const std::string& DamagedCopy() const { return FDamagedCopy; }
  bool WalActive() const { return FWal; }
  // Raises ECatalogDb when not open.
  sqlite3* Connection() const;

  // Statements take parameters written ":name", given in the order of their first appearance.
  // Only one statement per call; values are always bound, never spliced into the text.
  void ExecSQL(std::string_view sql, const std::vector<TDbValue>& params = {});
  // The first column of the first row; 0 (or empty) for no row or NULL.
  std::int64_t QueryInt(std::string_view sql, const std::vector<TDbValue>& params = {});
  std::string QueryString(std::string_view sql, const std::vector<TDbValue>& params = {});
  // The first column of every row, as text.
  std::vector<std::string> QueryColumn(std::string_view sql, const std::vector<TDbValue>& params = {});
  // BEGIN IMMEDIATE, the procedure, COMMIT; a failure rolls back and is passed on.
  void InTransaction(const std::function<void()>& procedure);

 private:
  void Connect();
  void CreateConnection();
  void CheckNotTooNew();
  void EnsureSchema();
  void CreateSchema();
  void MoveAsideDamaged();
  void DropConnection() noexcept;
  using TRowHandler = std::function<void(sqlite3_stmt*)>;
  void Run(std::string_view sql, const std::vector<TDbValue>& params, const TRowHandler& onRow);

  std::string FPath;
  sqlite3* FConnection = nullptr;
  bool FRecovered = false;
  std::string FDamagedCopy;
  bool FWal = false;
};

}  // namespace orvid
