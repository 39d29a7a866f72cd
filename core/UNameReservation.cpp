#include "core/UNameReservation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/UErrors.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"

namespace orvid {
namespace {

// The note: the target, this and twelve hex digits (NewFileBeside).
constexpr std::string_view kNoteInfix = ".reserve-";
// What a move writes into its note and into the file that takes the name: this, fresh random hex
// digits and a line end. Nothing else writes it, so it tells the move's file from any other
// under the name, whatever inode number a share gives it.
constexpr std::string_view kMark = "orvid reservation ";
constexpr std::size_t kTokenDigits = 32;
constexpr std::size_t kTokenBytes = kMark.size() + kTokenDigits + 1;
// The reservation's permission bits until it holds the token: its owner may read it, nobody may
// write it (the earlier version made it without any bits, which only root can read).
constexpr mode_t kUnfinishedMode = 0400;
// A file made after the note by more than this is not the reservation the note was written for
// (one stopped before it held the token).
constexpr std::int64_t kReservationSeconds = 60;
// What a note may hold: the token (or, from an earlier version, an inode number).
constexpr std::uint64_t kMaxNoteBytes = 64;

// One move's reservation: the name it takes, its token and its note as made (owner and time).
struct TReservation {
  std::string Target;
  std::string Token;
  std::string Note;
  struct stat Noted {};
};

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool IsToken(std::string_view text) {
  return text.size() == kTokenBytes && text.starts_with(kMark) && text.back() == '\n' &&
         IsLowerHexDigits(text.substr(kMark.size(), kTokenDigits));
}

// A note of ours that names no reservation this version can know: one stopped before its token
// was whole (the name was not taken yet), or one of the earlier version, which named the
// reservation by its inode number, a number a remounted share changes and a user's new file may
// get again: never a reason to delete a file.
bool NamesNoReservation(std::string_view text) {
  if (text.size() < kTokenBytes && kMark.starts_with(text.substr(0, kMark.size())) &&
      IsLowerHexDigits(text.substr(std::min(text.size(), kMark.size()))))
    return true;
  std::uint64_t inode = 0;
  const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), inode);
  return error == std::errc() && at == text.data() + text.size();
}

// A reservation a stop cut short before its token was whole: a file that nobody may write (as the
// move makes it) made just after the note, holding nothing but a start of the token, which no
// user's file is (a user who writes into it in place makes it theirs).
bool IsUnfinished(const struct stat& st, std::string_view held, std::string_view token, const struct stat& noted) {
  const mode_t mode = st.st_mode & 07777;
  if ((mode != kUnfinishedMode && mode != 0) || !token.starts_with(held)) return false;
  const std::int64_t made = Nanoseconds(st.st_ctim), note = Nanoseconds(noted.st_mtim);
  return made >= note && made - note <= kReservationSeconds * 1000000000;
}

// The bytes of a file of at most `size` bytes into `held`: 0; ENOENT when it is gone or has
// grown; else the error of a file that cannot be read just now.
int ReadSmall(const std::string& path, std::size_t size, std::string& held) {
  try {
    const std::optional<std::string> bytes = ReadFileCapped(path, size);
    if (!bytes) return ENOENT;
    held = *bytes;
    return 0;
  } catch (const EFileIoError& e) {
    return e.Missing() ? ENOENT : e.Error();
  } catch (const EFileError& e) {
    return SystemErrorOf(e);
  }
}

enum TReservationState { rsOurs, rsNotThere, rsUnknown };

// A file as it was judged: what the system showed of it and the bytes it held.
struct TJudged {
  struct stat St {};
  std::string Held;
};

// What stands under a reservation's name now: the reservation whose note has this token and
// these facts (`noted`), nothing of it, or unknown (errno set: it cannot be examined or read just
// now). The reservation is a file of the note's owner holding the token, or one cut short before
// the token was whole in it (IsUnfinished). The file judged so is kept in `judged`.
TReservationState ReservationAt(const std::string& path, std::string_view token, const struct stat& noted,
                                TJudged& judged) {
  struct stat& st = judged.St;
  if (StatNoFollow(path, st) != 0) return errno == ENOENT || errno == ENOTDIR ? rsNotThere : rsUnknown;
  if (!S_ISREG(st.st_mode) || st.st_uid != noted.st_uid || static_cast<std::uint64_t>(st.st_size) > token.size())
    return rsNotThere;
  std::string& held = judged.Held;
  held.clear();
  if (st.st_size > 0) {
    if (const int error = ReadSmall(path, token.size(), held)) {
      if (error == ENOENT) return rsNotThere;
      errno = error;
      return rsUnknown;
    }
  }
  return held == token || IsUnfinished(st, held, token, noted) ? rsOurs : rsNotThere;
}

// Whether the file at `path` is the one judged: the same file with the same bytes.
bool IsJudged(const std::string& path, const TJudged& judged) {
  struct stat st {};
  if (StatNoFollow(path, st) != 0 || st.st_ino != judged.St.st_ino || st.st_dev != judged.St.st_dev ||
      st.st_size != judged.St.st_size || Nanoseconds(st.st_mtim) != Nanoseconds(judged.St.st_mtim))
    return false;
  std::string held;
  return (st.st_size == 0 || ReadSmall(path, judged.Held.size(), held) == 0) && held == judged.Held;
}

// Where what stands under a reservation's name goes while it is looked at: the note's name, this
// and twelve hex digits, a name of this sweep's own.
constexpr std::string_view kAsideInfix = ".aside-";

// What was moved aside from `target`: deleted when it is the file judged the reservation; else
// (a file that took the name just before the move, such as a photo a move renamed over its own
// reservation) back under its name, never over a file; when another file took the name
// meanwhile, it stays aside, under its visible name, and the note stays for the next sweep. True
// when nothing of the reservation is left.
bool SettleAside(const std::string& aside, const std::string& target, const TJudged* judged, std::string_view token,
                 const struct stat& noted) {
  bool reservation = false;
  if (judged != nullptr) {
    reservation = IsJudged(aside, *judged);
  } else {
    TJudged now;
    switch (ReservationAt(aside, token, noted, now)) {
      case rsOurs:
        reservation = now.Held == token;
        break;
      case rsNotThere:
        break;
      case rsUnknown:
        return false;
    }
  }
  if (reservation) return SysUnlink(aside) == 0 || errno == ENOENT;
  return TryMoveFileNoReplace(aside, target) || errno == ENOENT;
}

// Removes what a stopped move left under its name while it is still the reservation; true when
// nothing of it is left there, so that its note may go. A check and a delete by name would delete
// what the move renames over its reservation between the two, should it still go: what is under
// the name is moved aside first (one step on the server) and judged there.
bool RemoveReservation(const std::string& path, std::string_view token, const struct stat& noted,
                       const std::string& note) {
  TJudged judged;
  switch (ReservationAt(path, token, noted, judged)) {
    case rsOurs:
      break;
    case rsNotThere:
      return true;
    case rsUnknown:
      return false;
  }
  const std::string aside = note + std::string(kAsideInfix) + RandomHexDigits(12);
  if (SysRename(path, aside) != 0) return errno == ENOENT;
  return SettleAside(aside, path, &judged, token, noted);
}

// What a sweep stopped between moving a file aside and settling it left beside the note.
bool SettleLeftAsides(const std::string& note, std::string_view token, const struct stat& noted) {
  bool whole = true;
  const std::string prefix = ExtractFileName(note) + std::string(kAsideInfix);
  for (const std::string& path : ListFolderFiles(ExtractFileDir(note))) {
    const std::string name = ExtractFileName(path);
    if (name.size() == prefix.size() + 12 && name.starts_with(prefix) && IsLowerHexDigits(name.substr(prefix.size())) &&
        !SettleAside(path, ReservationTarget(note), nullptr, token, noted))
      whole = false;
  }
  return whole;
}

// Takes the reservation back while it is still ours, and the note once nothing of it is under
// the name; else the note stays, for the sweep.
// The move's own: nothing but the move itself renames onto the name, so a check and a delete by
// name meet no other rename of ours.
void Withdraw(const TReservation& r) {
  TJudged judged;
  switch (ReservationAt(r.Target, r.Token, r.Noted, judged)) {
    case rsOurs:
      if (SysUnlink(r.Target) != 0 && errno != ENOENT) return;
      break;
    case rsNotThere:
      break;
    case rsUnknown:
      return;
  }
  SysUnlink(r.Note);
}

// Writes the note with a fresh token, flushed: 0, or the error with no note left.
int WriteNote(TReservation& r) {
  r.Token = std::string(kMark) + RandomHexDigits(kTokenDigits) + "\n";
  try {
    const std::unique_ptr<TNewFile> note = NewFileBeside(r.Target, std::string(kNoteInfix));
    note->Append(r.Token);
    note->Finish(true);
    r.Note = note->Path();
  } catch (const EFileError& e) {
    return SystemErrorOf(e);
  }
  if (StatNoFollow(r.Note, r.Noted) == 0) return 0;
  const int error = errno;
  ::unlink(r.Note.c_str());
  return error;
}

// The error of an exclusive create that failed: a name that is there now is taken, whatever the
// file system answered (sshfs answers EPERM, SFTP's generic failure, for a name another client
// made just before).
int CreateError(int error, const std::string& path) { return error == EEXIST || PathTaken(path) ? EEXIST : error; }

// Takes the name with a file made exclusively that holds the token, which nobody may write until
// it does (so that one a stop leaves empty is told from a user's file). 0, or the error with
// nothing of the reservation left where it can be taken back.
int TakeName(const TReservation& r) {
  const int fd = SysOpenFresh(r.Target, kUnfinishedMode);
  if (fd < 0) {
    const int error = CreateError(errno, r.Target);
    ::unlink(r.Note.c_str());
    return error;
  }
  int error = SysWriteAll(fd, r.Token, r.Target) == 0 ? 0 : errno;
  // A refused change of the bits is no failure: reading the name back decides.
  if (error == 0) ::fchmod(fd, 0600);
  if (error == 0 && SysFlush(fd, r.Target) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) Withdraw(r);
  return error;
}

// 0 while the name holds the reservation; EEXIST when another file is there now (written into or
// replaced meanwhile: someone else's, left as it is); else the error of a name that cannot be
// read just now.
int StillReserved(const TReservation& r) {
  TJudged judged;
  switch (ReservationAt(r.Target, r.Token, r.Noted, judged)) {
    case rsOurs:
      return 0;
    case rsNotThere:
      return EEXIST;
    case rsUnknown:
      break;
  }
  return errno != 0 ? errno : EIO;
}

}  // namespace

int MoveOverReservation(const std::string& from, const std::string& to) {
  TReservation r;
  r.Target = to;
  if (const int error = WriteNote(r)) return error;
  if (const int error = TakeName(r)) return error;
  int error = StillReserved(r);
  if (error == 0 && SysRename(from, to) != 0) error = errno;
  if (error == 0) {
    SysUnlink(r.Note);
  } else {
    Withdraw(r);
  }
  return error;
}

bool IsReservationNoteName(std::string_view name) { return IsNameBeside(name, kNoteInfix); }

std::string ReservationTarget(const std::string& note) { return note.substr(0, note.rfind(kNoteInfix)); }

bool ClearLeftReservation(const std::string& note) {
  try {
    if (!IsReservationNoteName(ExtractFileName(note))) return false;
    struct stat noted {};
    if (StatNoFollow(note, noted) != 0 || !S_ISREG(noted.st_mode)) return false;
    const std::optional<std::string> held = ReadFileCapped(note, kMaxNoteBytes);
    if (!held) return false;
    const std::string target = ReservationTarget(note);
    if (IsToken(*held)) {
      if (!SettleLeftAsides(note, *held, noted) || !RemoveReservation(target, *held, noted, note)) return false;
    } else if (!NamesNoReservation(*held)) {
      return false;
    }
    return SysUnlink(note) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace orvid
