#include "core/UFolderSwap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/UErrors.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"

namespace orvid {
namespace {

constexpr std::string_view kOldSuffix = "-old";
constexpr std::string_view kNoteSuffix = "-swap";
// A note names a path below its folder; anything longer is no note of ours.
constexpr std::uint64_t kMaxNoteBytes = 4096;

bool HasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A path below a folder, every part of it a plain name without control characters (a note
// that ends in a line break names another folder than the swap's): what a note may name.
bool IsPathBelow(std::string_view path) {
  if (path.empty() || HasControlCharacters(path)) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Closes a descriptor when it goes.
struct TDescriptor {
  int fd = -1;
  ~TDescriptor() {
    if (fd >= 0) SysClose(fd);
  }
};

// Stopped between the two renames: the old folder goes back to the target `below` in `folder`,
// reached without following a link (a link on the way would lead the old folder out of the
// folder). False when the target cannot be reached so, or the move fails; true when the target
// is there (put back now or before).
bool PutOldFolderBack(const std::string& folder, std::string_view below, const std::string& oldName) {
  const TDescriptor root{SysOpen(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (root.fd < 0) return false;
  const std::size_t slash = below.rfind('/');
  const std::string name(slash == std::string_view::npos ? below : below.substr(slash + 1));
  const TDescriptor parent{slash == std::string_view::npos ? SysDup(root.fd)
                                                           : OpenFolderBeneath(root.fd, below.substr(0, slash))};
  if (parent.fd < 0) return false;
  struct stat st {};
  const std::string target = JoinPath(folder, std::string(below));
  const std::string old = JoinPath(folder, oldName);
  if (StatNoFollowAt(parent.fd, name, st, target) == 0) return true;
  if (errno != ENOENT) return false;
  if (StatNoFollowAt(root.fd, oldName, st, old) != 0) return errno == ENOENT;
  return SysRenameAt(root.fd, oldName, parent.fd, name, target) == 0;
}

}  // namespace

void SwapInFolder(const std::string& fresh, const std::string& target) {
  struct stat st {};
  if (StatNoFollow(target, st) != 0) {
    if (errno != ENOENT) RaiseFileError("Cannot replace", target);
    RenameFileOver(fresh, target);
    return;
  }
  if (TryExchangePaths(fresh, target)) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) RaiseFileError("Cannot replace", target);

  // Two renames, with a moment between them when the target is missing: the note, on the disk
  // before the first of them, tells the next start how to put the old folder back.
  const std::string below = JoinPath(ExtractFileDir(fresh), "");
  const std::string_view relative = std::string_view(target).substr(std::min(below.size(), target.size()));
  // The next start trusts no note that names such a path, so none is written.
  if (target.starts_with(below) && HasControlCharacters(relative))
    throw EFileError("Cannot replace the folder \"" + target + "\" in two steps: its path holds control characters",
                     TErrorCause::System(EINVAL), target);
  if (!target.starts_with(below) || !IsPathBelow(relative))
    throw EArgumentException("The folder \"" + target + "\" is not below \"" + below + "\"");
  const std::string note = fresh + std::string(kNoteSuffix);
  const std::string old = fresh + std::string(kOldSuffix);
  TAtomicWrite how;
  how.FollowLinks = false;
  WriteFileAtomic(note, {relative}, how);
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
    if (StatNoFollow(note, st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::optional<std::string> below;
    try {
      below = ReadFileCapped(note, kMaxNoteBytes);
    } catch (const EFileError&) {
      continue;  // not readable now: the next start tries again
    }
    if (!below || !IsPathBelow(*below)) continue;
    const std::string fresh = note.substr(0, note.size() - kNoteSuffix.size());
    const std::string old = fresh + std::string(kOldSuffix);
    if (!PutOldFolderBack(folder, *below, ExtractFileName(old))) continue;
    // The target is whole: what the swap left goes, the note last.
    if (DeleteTree(old) && DeleteTree(fresh) && DeleteFileIfExists(note)) ++done;
  }
  return done;
}

}  // namespace orvid
