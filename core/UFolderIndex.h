#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UErrors.h"
#include "core/USignal.h"

namespace orvid {

class EFolderIndexError : public EOrvidError {
 public:
  using EOrvidError::EOrvidError;
};

// One listed folder in the catalogue's tree; a folder inside another listed folder is its child.
class TFolderNode {
 public:
  TFolderNode(std::string path, std::string name, bool available)
      : FPath(std::move(path)), FName(std::move(name)), FAvailable(available) {}
  TFolderNode(const TFolderNode&) = delete;
  TFolderNode& operator=(const TFolderNode&) = delete;

  const std::string& Path() const { return FPath; }
  const std::string& Name() const { return FName; }
  bool Available() const { return FAvailable; }
  const TFolderNode* Parent() const { return FParent; }
  const std::vector<std::unique_ptr<TFolderNode>>& Children() const { return FChildren; }

 private:
  friend class TFolderIndex;
  std::string FPath;
  std::string FName;
  bool FAvailable = false;
  TFolderNode* FParent = nullptr;
  std::vector<std::unique_ptr<TFolderNode>> FChildren;
};

// One catalogue's list of photo folders, kept in the order added, with the folder last shown and
// the folder tree. Changes are saved only when the owner calls Save. Main thread only.
class TFolderIndex {
 public:
  // Absolute and lexically normal ("." and ".." resolved, repeated separators merged), without a
  // trailing separator; the root stays "/". Raises EFolderIndexError when a relative path cannot
  // be made absolute.
  static std::string NormalizePath(const std::string& path);
  // The key under which paths are compared. File names are case-sensitive here, so the key is
  // the path itself: two names that differ in letter case are two files.
  static std::string PathKey(const std::string& path);
  // The child lies strictly inside the parent folder ("/photos" is not an ancestor of "/photos2").
  static bool IsAncestor(const std::string& parent, const std::string& child);

  explicit TFolderIndex(std::string fileName);
  TFolderIndex(const TFolderIndex&) = delete;
  TFolderIndex& operator=(const TFolderIndex&) = delete;

  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string fileName) { FFileName = std::move(fileName); }
  // The catalogue's name: the file name without folder and extension.
  std::string Name() const;
  const std::vector<std::string>& Folders() const { return FFolders; }
  const std::vector<std::unique_ptr<TFolderNode>>& Roots() const { return FRoots; }
  const std::string& LastFolder() const { return FLastFolder; }
  // Empty clears; a listed folder is kept in its normalised form; anything else is ignored.
  void SetLastFolder(const std::string& value);
  const std::string& LoadError() const { return FLoadError; }
  // After every change of the list, the last folder or the tree.
  TSignal<void(TFolderIndex& sender)> OnChange;

  // Lists a folder and returns its listed form (the earlier spelling when already listed).
  std::string Add(const std::string& path);
  bool Remove(const std::string& path);
  bool Contains(const std::string& path) const;
  // Rebuilds the tree so that Available is current; fires no event.
  void Refresh();
  // A missing file is an empty catalogue; one read but not valid loads empty with LoadError set
  // and a ".bad" copy beside it. One the system could not read loads empty with LoadError set and
  // is never saved over. Never raises for the file's content.
  void Load();
  // Raises EFileError when the file cannot be written, or could not be read at the last Load.
  void Save() const;

 private:
  int IndexOf(const std::string& path) const;
  void RebuildTree();
  void Changed();

  std::string FFileName;
  std::vector<std::string> FFolders;
  std::vector<std::unique_ptr<TFolderNode>> FRoots;
  std::string FLastFolder;
  std::string FLoadError;
  bool FReadFailed = false;
};

}  // namespace orvid
