#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/UErrors.h"
#include "core/UFolderIndex.h"

namespace orvid {

enum class TCatalogNameError { cneNone, cneEmpty, cneTooLong, cneInvalidChars, cneReserved, cneExists };

// The localisation key of a reason ("" for cneNone).
const char* CatalogNameErrorKey(TCatalogNameError code);

class ECatalogError : public EOrvidError {
 public:
  ECatalogError(const std::string& trimmedName, TCatalogNameError code);
  TCatalogNameError Code() const { return FCode; }

 private:
  TCatalogNameError FCode;
};

// The folder of named catalogues: each is "<name>.json" (its folder list) with its index
// "<name>.db" beside it. Names are compared ignoring the case of A-Z, as every stored keyword is;
// file names themselves are compared exactly. Main thread only.
class TCatalogManager {
 public:
  static constexpr std::size_t kMaxNameLength = 100;

  // The folder "catalogs" of the application folder.
  static std::string DefaultFolder();
  // The naming rules, without the check against existing catalogues.
  static TCatalogNameError ValidateName(const std::string& name);

  explicit TCatalogManager(std::string folder);

  const std::string& Folder() const { return FFolder; }
  const std::vector<std::string>& Names() const { return FNames; }
  int Unreadable() const { return FUnreadable; }

  // ValidateName, then cneExists when another listed catalogue has the name.
  TCatalogNameError CheckName(const std::string& name, const std::string& ignore) const;
  bool Exists(const std::string& name) const;
  void Refresh();
  // Raises ECatalogError for an unacceptable name, EFileError when the file cannot be written.
  std::string CreateCatalog(const std::string& name);
  // A loaded folder list; a listed catalogue is opened under its listed spelling.
  std::unique_ptr<TFolderIndex> OpenCatalog(const std::string& name) const;
  // Renames the catalogue whose list is given; its index must be closed.
  void RenameCatalog(TFolderIndex& list, const std::string& newName);
  // Deletes the catalogue's list, its backup and its index files; photos are never touched.
  void DeleteCatalog(const TFolderIndex& list);

 private:
  std::string FileNameOf(const std::string& name) const;
  int IndexOfName(const std::string& name) const;

  std::string FFolder;
  std::vector<std::string> FNames;
  int FUnreadable = 0;
};

}  // namespace orvid
