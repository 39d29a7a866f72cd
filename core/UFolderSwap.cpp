#include "core/UFolderSwap.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <sys/stat.h>

#include "core/UErrors.h"
#include "core/UFileUtil.h"

namespace orvid {
namespace {

constexpr std::string_view kOldSuffix = "-old";
constexpr std::string_view kNoteSuffix = "-swap";
// A note names a path below its folder; anything longer is no note of ours.
constexpr std::uint64_t kMaxNoteBytes = 4096;

// Anything at the path, a link too.
bool Taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A path below a folder, every part of it a plain name: what a note may name.
bool IsPathBelow(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

void SwapInFolder(const std::string& fresh, const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) RaiseFileError("Cannot replace", target);
    RenameFileOver(fresh, target);
    return;
  }
  if (TryExchangePaths(fresh, target)) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) RaiseFileError("Cannot replace", target);

  // Two renames, with a moment between them when the target is missing: the note, on the disk
  // before the first of them, tells the next start how to put the old folder back.
  const std::string below = JoinPath(ExtractFileDir(fresh), "");
  if (!target.starts_with(below) || !IsPathBelow(std::string_view(target).substr(below.size())))
    throw EArgumentException("The folder \"" + target + "\" is not below \"" + below + "\"");
  const std::string note = fresh + std::string(kNoteSuffix);
  const std::string old = fresh + std::string(kOldSuffix);
  TAtomicWrite how;
  how.FollowLinks = false;
  WriteFileAtomic(note, {std::string_view(target).substr(below.size())}, how);
  try {
    RenameFileOver(target, old);
  } catch (const EFileError&) {
    DeleteFileIfExists(note);
    throw;
  }
  try {
    RenameFileOver(fresh, target);
  } catch (const EFileError&) {
    // The old folder goes back; should even that fail, the note stays for the next start.
    try {
      RenameFileOver(old, target);
      DeleteFileIfExists(note);
    } catch (const EFileError&) {
    }
    throw;
  }
  // The new folder's name is on the disk before the old folder goes.
  SyncFolder(ExtractFileDir(target));
  if (DeleteTree(old)) DeleteFileIfExists(note);
}

int RecoverFolderSwaps(const std::string& folder, std::string_view freshPrefix) {
  int done = 0;
  for (const std::string& note : ListFolderFiles(folder)) {
    const std::string name = ExtractFileName(note);
    if (name.size() <= kNoteSuffix.size() || !name.ends_with(kNoteSuffix) ||
        !IsPrivateFolderName(std::string_view(name).substr(0, name.size() - kNoteSuffix.size()), freshPrefix))
      continue;
    struct stat st {};
    if (::lstat(note.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::optional<std::string> below;
    try {
      below = ReadFileCapped(note, kMaxNoteBytes);
    } catch (const EFileError&) {
      continue;  // not readable now: the next start tries again
    }
    if (!below || !IsPathBelow(*below)) continue;
    const std::string fresh = note.substr(0, note.size() - kNoteSuffix.size());
    const std::string old = fresh + std::string(kOldSuffix);
    const std::string target = JoinPath(folder, *below);
    try {
      // Stopped between the two renames: the old folder goes back.
      if (!Taken(target) && Taken(old)) RenameFileOver(old, target);
    } catch (const EFileError&) {
      continue;
    }
    // The target is whole: what the swap left goes, the note last.
    if (DeleteTree(old) && DeleteTree(fresh) && DeleteFileIfExists(note)) ++done;
  }
  return done;
}

}  // namespace orvid
