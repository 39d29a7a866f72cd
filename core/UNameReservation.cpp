#include "core/UNameReservation.h"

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
constexpr std::string_view kAsideInfix = ".aside-";

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool IsToken(std::string_view text) {
  return text.size() == kTokenBytes && text.starts_with(kMark) && text.back() == '\n' &&
         IsLowerHexDigits(text.substr(kMark.size(), kTokenDigits));
}

// A note of ours that names no reservation this version can know: one stopped before its token
// was whole (the name was not taken yet), or one of the earlier version, which named the
// reservation by its inode number.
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

}  // namespace

TNameReservation::TNameReservation(std::string target) : target_(std::move(target)) {}

int TNameReservation::Take() {
  token_ = std::string(kMark) + RandomHexDigits(kTokenDigits) + "\n";
  try {
    const std::unique_ptr<TNewFile> note = NewFileBeside(target_, std::string(kNoteInfix));
    note->Append(token_);
    note->Finish(true);
    note_ = note->Path();
  } catch (const EFileError& e) {
    return SystemErrorOf(e);
  }
  if (StatNoFollow(note_, noted_) != 0) {
    const int error = errno;
    SysUnlink(note_);
    return error;
  }
  const int fd = SysOpenFresh(target_, kUnfinishedMode);
  if (fd < 0) {
    // sshfs answers EPERM, SFTP's generic failure, for a name another client made just before.
    const int refused = errno;
    const int error = refused == EEXIST || PathTaken(target_) ? EEXIST : refused;
    SysUnlink(note_);
    return error;
  }
  int error = SysWriteAll(fd, token_, target_) == 0 ? 0 : errno;
  // A refused change of the bits is no failure: reading the name back decides.
  if (error == 0) SysFchmod(fd, 0600, target_);
  if (error == 0 && SysFlush(fd, target_) != 0) error = errno;
  if (SysClose(fd, target_) != 0 && error == 0) error = errno;
  if (error != 0) Withdraw();
  return error;
}

int TNameReservation::Held() const {
  TJudged judged;
  switch (ReservationAt(target_, TLeftNote{note_, token_, noted_}, judged)) {
    case rsOurs:
      return 0;
    case rsNotThere:
      return EEXIST;
    case rsUnknown:
      break;
  }
  return errno != 0 ? errno : EIO;
}

void TNameReservation::Release() { SysUnlink(note_); }

void TNameReservation::Withdraw() {
  TJudged judged;
  switch (ReservationAt(target_, TLeftNote{note_, token_, noted_}, judged)) {
    case rsOurs:
      if (SysUnlink(target_) != 0 && errno != ENOENT) return;
      break;
    case rsNotThere:
      break;
    case rsUnknown:
      return;
  }
  SysUnlink(note_);
}

bool IsReservationNoteName(std::string_view name) { return IsNameBeside(name, kNoteInfix); }

std::string ReservationTarget(const std::string& note) { return note.substr(0, note.rfind(kNoteInfix)); }

std::string NewAsideName(const std::string& note) { return note + std::string(kAsideInfix) + RandomHexDigits(12); }

bool IsReservationAsideName(std::string_view name) {
  return IsNameBeside(name, kAsideInfix) && IsReservationNoteName(name.substr(0, name.rfind(kAsideInfix)));
}

std::string AsideNote(const std::string& aside) { return aside.substr(0, aside.rfind(kAsideInfix)); }

std::optional<TLeftNote> ReadLeftNote(const std::string& note) {
  try {
    if (!IsReservationNoteName(ExtractFileName(note))) return std::nullopt;
    TLeftNote left;
    left.Path = note;
    if (StatNoFollow(note, left.Noted) != 0 || !S_ISREG(left.Noted.st_mode)) return std::nullopt;
    const std::optional<std::string> held = ReadFileCapped(note, kMaxNoteBytes);
    if (!held) return std::nullopt;
    if (IsToken(*held)) {
      left.Token = *held;
    } else if (!NamesNoReservation(*held)) {
      return std::nullopt;
    }
    return left;
  } catch (...) {
    return std::nullopt;
  }
}

TReservationState ReservationAt(const std::string& path, const TLeftNote& note, TJudged& judged) {
  struct stat& st = judged.St;
  const std::string& token = note.Token;
  if (StatNoFollow(path, st) != 0) return errno == ENOENT || errno == ENOTDIR ? rsNotThere : rsUnknown;
  if (token.empty() || !S_ISREG(st.st_mode) || st.st_uid != note.Noted.st_uid ||
      static_cast<std::uint64_t>(st.st_size) > token.size())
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
  return held == token || IsUnfinished(st, held, token, note.Noted) ? rsOurs : rsNotThere;
}

bool IsJudged(const std::string& path, const TJudged& judged) {
  struct stat st {};
  if (StatNoFollow(path, st) != 0 || st.st_ino != judged.St.st_ino || st.st_dev != judged.St.st_dev ||
      st.st_size != judged.St.st_size || Nanoseconds(st.st_mtim) != Nanoseconds(judged.St.st_mtim))
    return false;
  std::string held;
  return (st.st_size == 0 || ReadSmall(path, judged.Held.size(), held) == 0) && held == judged.Held;
}

bool HoldsReservationToken(const std::string& path) {
  struct stat st {};
  if (StatNoFollow(path, st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != kTokenBytes)
    return false;
  std::string held;
  return ReadSmall(path, kTokenBytes, held) == 0 && IsToken(held);
}

bool MayBeReservation(const std::string& path) {
  struct stat st {};
  if (StatNoFollow(path, st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kTokenBytes)
    return false;
  std::string held;
  if (st.st_size > 0 && ReadSmall(path, kTokenBytes, held) != 0) return false;
  if (IsToken(held)) return true;
  const mode_t mode = st.st_mode & 07777;
  const std::string_view mark = kMark;
  return (mode == kUnfinishedMode || mode == 0) && held.size() < kTokenBytes &&
         (mark.starts_with(held) ||
          (held.starts_with(mark) && IsLowerHexDigits(std::string_view(held).substr(mark.size()))));
}

}  // namespace orvid
