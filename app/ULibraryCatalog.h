#pragma once
#include <memory>
#include <string>

#include "core/UErrorCause.h"
#include "core/USignal.h"

namespace orvid {

class TCatalogDb;
class TCatalogManager;
class TFolderIndex;

// How the open catalogue's index database came up.
enum class TIndexDbState { idNone, idOpen, idRecovered, idTooNew, idFailed };

// The library's catalogues: the manager of the catalogue folder, the one catalogue open (its
// folder index) and that catalogue's index database. What went wrong comes back to the caller,
// which tells the user; no widget. Main thread only.
class TLibraryCatalog {
 public:
  explicit TLibraryCatalog(std::string folder);
  ~TLibraryCatalog();
  TLibraryCatalog(const TLibraryCatalog&) = delete;
  TLibraryCatalog& operator=(const TLibraryCatalog&) = delete;

  TCatalogManager& Manager() const { return *FManager; }
  // The open catalogue's folders; nullptr when none is open.
  TFolderIndex* Index() const { return FIndex.get(); }
  // Its index database; nullptr when none is open or it could not be used.
  TCatalogDb* Db() const { return FDb.get(); }

  // The catalogue to open at start: the stored one when it is still there, else the first one;
  // empty when there is none.
  std::string StartName(const std::string& stored) const;

  // Opens the named catalogue in place of the open one (none for an empty name); raises what
  // reading it raised, and then none is open. A file that could not be read opens empty (see the
  // index's LoadFailure).
  void Open(const std::string& name);
  // Lets go of the open catalogue and its index database.
  void Close();
  // Opens the open catalogue's index database (again). A database of a newer program is left as
  // it is and not used; a failure names the database file.
  TIndexDbState OpenDb(TFailure& failure);
  void CloseDb();

  // A command starts: a save that failed before hides no success of it.
  void NewCommand() { FSaveFailed = false; }
  // The last save of the folder index failed (until the next command).
  bool SaveFailed() const { return FSaveFailed; }
  // Saves the open catalogue's folder index; false with the failure when it could not be written.
  bool SaveIndex(TFailure& failure);

  // Adds a folder to the open catalogue; its path as stored, and whether it was there already.
  // The next folder dialog starts beside it. Raises what the index raises.
  std::string AddFolder(const std::string& chosen, bool& known);
  // Where the folder dialog starts: beside the folder added last.
  const std::string& LastBrowseDir() const { return FLastBrowseDir; }
  // Renames the open catalogue and answers its new name; the index database stays closed (the
  // caller opens it again, also after a failure). Raises what the manager raises.
  std::string Rename(const std::string& name);
  // Deletes the open catalogue's files, after which none is open, and answers the catalogue to
  // open in its place (the first one left; empty when none is). Raises what the manager raised,
  // with the catalogue list read again; none is open then either.
  std::string DeleteOpen();

  // The open catalogue's folders changed.
  TSignal<void()> OnIndexChange;

 private:
  std::unique_ptr<TCatalogManager> FManager;
  std::unique_ptr<TFolderIndex> FIndex;
  std::unique_ptr<TCatalogDb> FDb;
  bool FSaveFailed = false;
  std::string FLastBrowseDir;
  TConnection FIndexLink;  // the open catalogue's changes; ends before the catalogue
};

}  // namespace orvid
