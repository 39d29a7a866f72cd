/*
 * Lists, creates, opens, renames and deletes catalogues, each a ".json" file in one folder with a
 * ".bak" and an index database beside it. Lookups and the check for duplicates see the names found
 * by the last Refresh, not the disk, so the methods that change files refresh the list at the end.
 * The catalogue file is what counts: a failure to move or delete it is raised, while an
 * EOrvidError from the index is swallowed. Names compare without regard to the case of A-Z.
 */
#include "core/UCatalogManager.h"

#include <algorithm>

#include "core/UAppFolder.h"
#include "core/UCatalogDb.h"
#include "core/UFileUtil.h"
#include "core/UFormat.h"
#include "core/UJson.h"
#include "core/UText.h"

namespace orvid {
namespace {

// Names that Windows keeps for devices. The whole name is compared, so "con" is refused and
// "Console" is not.
constexpr const char* kReserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                     "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                     "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Takes an unsigned char because UTF-8 bytes from 0x80 up could be negative as plain chars and so
// fall below 32.
bool IsInvalidChar(unsigned char c) {
  return c < 32 || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

const char* CatalogNameErrorKey(TCatalogNameError code) {
  switch (code) {
    case TCatalogNameError::cneNone:
      return "";
    case TCatalogNameError::cneEmpty:
      return "catalog.error.empty";
    case TCatalogNameError::cneTooLong:
      return "catalog.error.tooLong";
    case TCatalogNameError::cneInvalidChars:
      return "catalog.error.invalidChars";
    case TCatalogNameError::cneReserved:
      return "catalog.error.reserved";
    case TCatalogNameError::cneExists:
      return "catalog.error.exists";
  }
  return "";
}

ECatalogError::ECatalogError(const std::string& trimmedName, TCatalogNameError code)
    : EOrvidError(Fmt("Invalid catalog name \"%s\" (%s)", trimmedName, CatalogNameErrorKey(code))), FCode(code) {}

std::string TCatalogManager::DefaultFolder() { return JoinPath(AppDataFolder(), "catalogs"); }

TCatalogNameError TCatalogManager::ValidateName(const std::string& name) {
  const std::string trimmed = Trim(name);
  if (trimmed.empty()) return TCatalogNameError::cneEmpty;
  if (Utf16Length(trimmed) > kMaxNameLength) return TCatalogNameError::cneTooLong;
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return IsInvalidChar(static_cast<unsigned char>(c)); }))
    return TCatalogNameError::cneInvalidChars;
  // Windows drops a dot at the end of a file name.
  if (trimmed.back() == '.') return TCatalogNameError::cneInvalidChars;
  for (const char* reserved : kReserved)
    if (SameTextAZ(trimmed, reserved)) return TCatalogNameError::cneReserved;
  return TCatalogNameError::cneNone;
}

TCatalogManager::TCatalogManager(std::string folder) : FFolder(std::move(folder)) {}

int TCatalogManager::IndexOfName(const std::string& name) const {
  const std::string trimmed = Trim(name);
  for (std::size_t i = 0; i < FNames.size(); ++i)
    if (SameTextAZ(FNames[i], trimmed)) return static_cast<int>(i);
  return -1;
}

TCatalogNameError TCatalogManager::CheckName(const std::string& name, const std::string& ignore) const {
  const TCatalogNameError reason = ValidateName(name);
  if (reason != TCatalogNameError::cneNone) return reason;
  const int i = IndexOfName(name);
  // ignore is the catalogue being renamed, which may change its own letter case: "trip" to "Trip"
  // finds itself and passes.
  if (i >= 0 && !SameTextAZ(FNames[static_cast<std::size_t>(i)], Trim(ignore))) return TCatalogNameError::cneExists;
  return TCatalogNameError::cneNone;
}

bool TCatalogManager::Exists(const std::string& name) const { return IndexOfName(name) >= 0; }

std::string TCatalogManager::FileNameOf(const std::string& name) const {
  // A name that matches a listed catalogue in another letter case means that catalogue's file.
  const int i = IndexOfName(name);
  const std::string& spelled = i >= 0 ? FNames[static_cast<std::size_t>(i)] : name;
  return JoinPath(FFolder, spelled + ".json");
}

void TCatalogManager::Refresh() {
  FNames.clear();
  FUnreadable = 0;
  if (!DirectoryExists(FFolder)) return;
  for (const std::string& path : ListFolderFiles(FFolder)) {
    const std::string file = ExtractFileName(path);
    const std::string ext = ExtractFileExt(file);
    if (!SameTextAZ(ext, ".json")) continue;
    const auto text = TryReadFileBytes(path);
    const auto doc = text ? TryParseJson(*text) : std::nullopt;
    // Valid JSON that is no object, such as [1], counts as unreadable too. A ".bak" file does not
    // get this far, as its extension differs.
    if (doc && doc->is_object())
      FNames.push_back(file.substr(0, file.size() - ext.size()));
    else
      ++FUnreadable;
  }
  std::sort(FNames.begin(), FNames.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareTextAZ(a, b);
    // Names that differ only in case, possible on some file systems, fall back to byte order:
    // "Trip" comes before "trip", whatever order the folder lists them in.
    return c != 0 ? c < 0 : a < b;
  });
}

std::string TCatalogManager::CreateCatalog(const std::string& name) {
  const std::string trimmed = Trim(name);
  const TCatalogNameError reason = CheckName(trimmed, "");
  if (reason != TCatalogNameError::cneNone) throw ECatalogError(trimmed, reason);
  const std::string file = JoinPath(FFolder, trimmed + ".json");
  // An unlisted file of that name (unreadable, or not a catalogue) is left alone.
  if (FileExists(file)) throw EFileError("The file \"" + file + "\" already exists");
  TFolderIndex(file).Save();
  Refresh();
  return trimmed;
}

std::unique_ptr<TFolderIndex> TCatalogManager::OpenCatalog(const std::string& name) const {
  // The name becomes a file name in the catalogue folder: it must not reach outside it.
  const std::string trimmed = Trim(name);
  // Looser than ValidateName, so that a listed file whose name would be refused for a new
  // catalogue, such as "CON", can still be opened.
  if (trimmed.empty()) throw ECatalogError(trimmed, TCatalogNameError::cneEmpty);
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || trimmed == "." || trimmed == "..")
    throw ECatalogError(trimmed, TCatalogNameError::cneInvalidChars);
  auto list = std::make_unique<TFolderIndex>(FileNameOf(name));
  list->Load();
  return list;
}

void TCatalogManager::RenameCatalog(TFolderIndex& list, const std::string& newName) {
  const std::string trimmed = Trim(newName);
  const TCatalogNameError reason = CheckName(trimmed, list.Name());
  if (reason != TCatalogNameError::cneNone) throw ECatalogError(trimmed, reason);
  const std::string oldFile = list.FileName();
  // Built from the new spelling, not through FileNameOf: that would return the listed "trip" for
  // "Trip", and a change of case would do nothing.
  const std::string newFile = JoinPath(FFolder, trimmed + ".json");
  if (oldFile == newFile) return;

  // Moved first: if this raises, the list, its backup and its index still have the old name.
  MoveCatalogFile(oldFile, newFile, /*replace=*/false);

  const std::string oldBak = oldFile + ".bak";
  const std::string newBak = newFile + ".bak";
  if (FileExists(oldBak)) {
    try {
      // The backup is secondary: the catalogue has already moved, so an EOrvidError here does not
      // stop the rename. A backup already under the new name is replaced.
      MoveCatalogFile(oldBak, newBak, /*replace=*/true);
    } catch (const EOrvidError&) {
    }
  }
  try {
    TCatalogDb::MoveFiles(TCatalogDb::DatabaseFileFor(oldFile), TCatalogDb::DatabaseFileFor(newFile));
  } catch (const EOrvidError&) {
  }
  list.SetFileName(newFile);
  Refresh();
}

void TCatalogManager::DeleteCatalog(const TFolderIndex& list) {
  const std::string file = list.FileName();
  // If the catalogue file cannot be deleted, this raises before its backup and index are touched.
  DeleteCatalogFile(file);
  DeleteCatalogFile(file + ".bak");
  try {
    TCatalogDb::DeleteAllFiles(TCatalogDb::DatabaseFileFor(file));
  } catch (const EOrvidError&) {
  }
  Refresh();
}

}  // namespace orvid
