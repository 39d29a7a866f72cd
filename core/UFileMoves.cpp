#include "core/UFileMoves.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/UErrors.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UNameReservation.h"

namespace orvid {
namespace {

// What a file system, a kernel or a sandbox without the call answers (EOPNOTSUPP is ENOTSUP); a
// real refusal (EPERM where the folder forbids it) meets the same refusal in the ways after.
bool Lacks(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

// Both names lead to one file after a link: the move is done once the first goes. When it cannot
// go, the second goes again (while it is still that file, known as one also where a share gives
// the two names different inode numbers), so that the file is under one name and a second try
// meets the first name's own refusal, not a name of its own.
bool DropFirstName(const std::string& from, const std::string& to) {
  if (SysUnlink(from) == 0 || errno == ENOENT) return true;
  const int error = errno;
  if (OneFileUnderBothNames(from, to)) SysUnlink(to);
  errno = error;
  return false;
}

bool HoldsBytes(const std::string& path, std::string_view bytes) {
  const std::optional<std::int64_t> size = FileSize(path);
  if (!size || static_cast<std::uint64_t>(*size) != bytes.size()) return false;
  const std::optional<std::string> held = TryReadFileBytes(path, bytes.size());
  return held && *held == bytes;
}

// What was moved aside from `target` while it was looked at: deleted when it is the reservation
// (`reservation`); else (a file that took the name just before, such as a photo a move renamed
// over its own reservation) back under its name, never over a file; when another file took the
// name meanwhile, it stays aside, under its visible name. True when nothing is left aside.
bool SettleAside(const std::string& aside, const std::string& target, bool reservation) {
  if (reservation) return SysUnlink(aside) == 0 || errno == ENOENT;
  return TryMoveFileNoReplace(aside, target) || errno == ENOENT;
}

// Removes what a stopped move left under its name while it is still the reservation; true when
// nothing of it is left there, so that its note may go. A check and a delete by name would delete
// what the move renames over its reservation between the two, should it still go: what is under
// the name is moved aside first (one step on the server) and judged there.
bool RemoveReservation(const TLeftNote& note) {
  const std::string target = ReservationTarget(note.Path);
  TJudged judged;
  switch (ReservationAt(target, note, judged)) {
    case rsOurs:
      break;
    case rsNotThere:
      return true;
    case rsUnknown:
      return false;
  }
  const std::string aside = NewAsideName(note.Path);
  if (SysRename(target, aside) != 0) return errno == ENOENT;
  return SettleAside(aside, target, IsJudged(aside, judged));
}

// What a sweep stopped between moving a file aside and settling it left beside the note.
bool SettleLeftAsides(const TLeftNote& note) {
  bool whole = true;
  const std::string prefix = ExtractFileName(note.Path);
  for (const std::string& path : ListFolderFiles(ExtractFileDir(note.Path))) {
    if (!IsReservationAsideName(ExtractFileName(path)) || ExtractFileName(AsideNote(path)) != prefix) continue;
    TJudged now;
    const TReservationState state = ReservationAt(path, note, now);
    if (state == rsUnknown || !SettleAside(path, ReservationTarget(note.Path), state == rsOurs && now.Held == note.Token))
      whole = false;
  }
  return whole;
}

}  // namespace

bool TryMoveFileNoReplace(const std::string& from, const std::string& to, const TMoveGuard& guard) {
  if (guard) guard();
  if (SysRenameNoReplace(from, to) == 0) return true;
  if (errno != EINVAL && !Lacks(errno)) return false;
  // A hard link refuses an existing target just the same.
  if (guard) guard();
  if (SysLink(from, to) == 0) return DropFirstName(from, to);
  if (!Lacks(errno)) return false;
  const int error = MoveOverReservation(from, to, guard);
  errno = error;
  return error == 0;
}

void MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (!TryMoveFileNoReplace(from, to)) RaiseFileError("Cannot move \"" + from + "\" to", to);
}

int MoveOverReservation(const std::string& from, const std::string& to, const TMoveGuard& guard) {
  TNameReservation reservation(to);
  if (const int error = reservation.Take()) return error;
  int error = reservation.Held();
  if (error == 0 && guard) {
    try {
      guard();
    } catch (...) {
      reservation.Withdraw();
      throw;
    }
  }
  if (error == 0 && SysRename(from, to) != 0) error = errno;
  if (error == 0) {
    reservation.Release();
  } else {
    reservation.Withdraw();
  }
  return error;
}

std::string WriteFileUnderFreeName(const std::string& base, std::string_view bytes) {
  const std::string dir = ExtractFileDir(base);
  if (!dir.empty()) ForceDirectories(dir);
  std::unique_ptr<TNewFile> file = NewFileBeside(base, ".tmp-");
  file->Append(bytes);
  file->Finish(true);
  struct TDeleteUnlessPlaced {
    std::string path;
    bool placed = false;
    ~TDeleteUnlessPlaced() {
      if (!placed) SysUnlink(path);
    }
  } temp{file->Path()};
  const std::string name = PlaceUnderFreeName(
      base,
      [&](const std::string& candidate) {
        if (HoldsBytes(candidate, bytes)) return true;
        if (!TryMoveFileNoReplace(temp.path, candidate)) return false;
        temp.placed = true;
        return true;
      },
      "Cannot keep a copy at \"" + base + "\"");
  SyncFolder(dir);
  return name;
}

bool ClearLeftReservation(const std::string& note) {
  try {
    const std::optional<TLeftNote> left = ReadLeftNote(note);
    if (!left) return false;
    if (!left->Token.empty() && (!SettleLeftAsides(*left) || !RemoveReservation(*left))) return false;
    return SysUnlink(note) == 0;
  } catch (...) {
    return false;
  }
}

bool ClearLeftAside(const std::string& aside) {
  try {
    if (!IsReservationAsideName(ExtractFileName(aside)) || PathTakenNow(AsideNote(aside))) return false;
    const std::string target = ReservationTarget(AsideNote(aside));
    return SettleAside(aside, target, HoldsReservationToken(aside));
  } catch (...) {
    return false;
  }
}

}  // namespace orvid
