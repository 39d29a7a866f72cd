/*
 * Keeps a list of folder paths in a JSON file and derives from it a tree in which each path hangs
 * under its nearest listed ancestor. The list is the source: Add, Remove and Load change it, then
 * rebuild the tree, then fire OnChange, so handlers see both in step. Every rebuild destroys the
 * old nodes, so no node pointer may be kept across these calls or Refresh. None of them calls Save
 * itself, and Save depends on how the last Load ended.
 */
#include "core/UFolderIndex.h"

#include <algorithm>
#include <filesystem>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/UText.h"

namespace orvid {

// Works on the text alone, so links are not resolved and the path need not exist: "/a//b/./../c/"
// gives "/a/c", and ".." at the root is dropped. An empty path gives the current folder.
std::string TFolderIndex::NormalizePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full.front() != '/') {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) throw EFolderIndexError("Cannot make the path \"" + path + "\" absolute: " + ec.message());
    full = full.empty() ? cwd.string() : JoinPath(cwd.string(), full);
  }
  // The parts are views into `full`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

std::string TFolderIndex::PathKey(const std::string& path) { return path; }

// Expects normalized paths. The added slash keeps "/a/b" from counting as an ancestor of "/a/bc";
// a path is not its own ancestor.
bool TFolderIndex::IsAncestor(const std::string& parent, const std::string& child) {
  std::string prefix = PathKey(parent);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string key = PathKey(child);
  return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

TFolderIndex::TFolderIndex(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TFolderIndex::Name() const {
  const std::string name = ExtractFileName(FFileName);
  return name.substr(0, name.size() - ExtractFileExt(name).size());
}

// A folder that is not listed is ignored and the earlier value stays, so Load must fill the list
// first.
void TFolderIndex::SetLastFolder(const std::string& value) {
  if (value.empty()) {
    FLastFolder.clear();
    return;
  }
  if (Contains(value)) FLastFolder = NormalizePath(value);
}

int TFolderIndex::IndexOf(const std::string& path) const {
  const std::string key = PathKey(NormalizePath(path));
  for (std::size_t i = 0; i < FFolders.size(); ++i)
    if (PathKey(FFolders[i]) == key) return static_cast<int>(i);
  return -1;
}

bool TFolderIndex::Contains(const std::string& path) const { return IndexOf(path) >= 0; }

std::string TFolderIndex::Add(const std::string& path) {
  // Checked before normalizing, which would turn an empty path into the current folder.
  if (Trim(path).empty()) throw EFolderIndexError("Empty folder path");
  const std::string normal = NormalizePath(path);
  const int i = IndexOf(normal);
  if (i >= 0) return FFolders[static_cast<std::size_t>(i)];
  FFolders.push_back(normal);
  RebuildTree();
  Changed();
  return normal;
}

bool TFolderIndex::Remove(const std::string& path) {
  const int i = IndexOf(path);
  if (i < 0) return false;
  const std::string& folder = FFolders[static_cast<std::size_t>(i)];
  // `folder` refers into the list, so this comparison has to come before the erase.
  if (!FLastFolder.empty() && PathKey(FLastFolder) == PathKey(folder)) FLastFolder.clear();
  FFolders.erase(FFolders.begin() + i);
  RebuildTree();
  Changed();
  return true;
}

// Checks again which folders exist, without firing OnChange.
void TFolderIndex::Refresh() { RebuildTree(); }

void TFolderIndex::Changed() { OnChange(*this); }

namespace {

std::string LastComponent(const std::string& path) {
  const std::string name = ExtractFileName(path);
  return name.empty() ? path : name;
}

void SortNodes(std::vector<std::unique_ptr<TFolderNode>>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const auto& a, const auto& b) { return CompareTextAZ(a->Name(), b->Name()) < 0; });
}

}  // namespace

void TFolderIndex::RebuildTree() {
  FRoots.clear();
  std::vector<std::unique_ptr<TFolderNode>> nodes;
  nodes.reserve(FFolders.size());
  for (const std::string& folder : FFolders)
    nodes.push_back(std::make_unique<TFolderNode>(folder, LastComponent(folder), DirectoryExists(folder)));

  std::vector<TFolderNode*> parents(nodes.size(), nullptr);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      if (i == j || !IsAncestor(nodes[j]->Path(), nodes[i]->Path())) continue;
      // All ancestors of a path are prefixes of it, so the longest is the nearest: "/a/b" wins
      // over "/a" for "/a/b/c".
      if (parents[i] == nullptr || nodes[j]->Path().size() > parents[i]->Path().size()) parents[i] = nodes[j].get();
    }
  }
  // Nodes keep their addresses when their owning pointer moves, so parents stay valid.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (TFolderNode* parent = parents[i]) {
      nodes[i]->FParent = parent;
      parent->FChildren.push_back(std::move(nodes[i]));
    } else {
      FRoots.push_back(std::move(nodes[i]));
    }
  }

  SortNodes(FRoots);
  // An explicit stack instead of recursion, so deep nesting cannot exhaust the call stack.
  std::vector<TFolderNode*> pending;
  for (auto& root : FRoots) pending.push_back(root.get());
  while (!pending.empty()) {
    TFolderNode* node = pending.back();
    pending.pop_back();
    SortNodes(node->FChildren);
    for (auto& child : node->FChildren) pending.push_back(child.get());
  }
}

void TFolderIndex::Load() {
  FFolders.clear();
  FLastFolder.clear();
  FLoadError.clear();
  FReadFailed = false;
  try {
    std::optional<std::string> text;
    try {
      text = ReadFileBytes(FFileName);
    } catch (const EFileIoError& e) {
      // A missing file is no error: the list just starts empty.
      if (!e.Missing()) {
        // Nothing was judged: the list stays on disk as it is and is not saved over.
        FLoadError = e.what();
        FReadFailed = true;
      }
    }
    if (text) {
      const TJson doc = ParseJson(*text);
      if (!doc.is_object()) throw EFolderIndexError("The index file is not a JSON object");
      const auto folders = doc.find("folders");
      if (folders != doc.end() && folders->is_array()) {
        for (const TJson& item : *folders) {
          if (!item.is_string()) continue;
          const std::string& path = item.get_ref<const std::string&>();
          // IndexOf normalizes too, so "/a" and "/a/" in the file become one entry.
          if (Trim(path).empty() || IndexOf(path) >= 0) continue;
          FFolders.push_back(NormalizePath(path));
        }
      }
      const auto last = doc.find("lastFolder");
      if (last != doc.end() && last->is_string()) SetLastFolder(last->get<std::string>());
    }
  } catch (const std::exception& e) {
    // Entries read before the failure go too, so a half-read list never stays. FReadFailed remains
    // false, so Save works afterwards.
    FFolders.clear();
    FLastFolder.clear();
    FLoadError = e.what();
    QuarantineFile(FFileName);
  }
  RebuildTree();
  Changed();
}

void TFolderIndex::Save() const {
  // The list was emptied without the file being read, so saving would overwrite the stored
  // folders. Add does not lift this; only another Load can.
  if (FReadFailed) throw EFileError(FLoadError + "; the catalogue was left unchanged");
  TJson doc = TJson::object();
  doc["version"] = 1;
  doc["lastFolder"] = FLastFolder;
  TJson folders = TJson::array();
  for (const std::string& folder : FFolders) folders.push_back(folder);
  doc["folders"] = std::move(folders);
  TJsonWriteOptions options;
  options.Indent = 2;
  SaveTextAtomic(FFileName, WriteJson(doc, options), /*keepBackup=*/true, /*withBom=*/true);
}

}  // namespace orvid
