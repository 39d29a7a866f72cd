#pragma once
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvid {

// A name held for a no-replace move where the file system has neither a no-replace rename nor
// hard links (shares such as NFS, SMB or sshfs): a file made exclusively under the name (the
// reservation) holds a fresh token of the move, and a note beside it, "<name>.reserve-<12 hex>",
// holds the same token, by which a sweep knows what a move stopped half way left under the name,
// whatever inode numbers a share hands out after it is mounted again. The move itself, and the
// clearing of what a stopped one left, are in core/UFileMoves.
//
// Left open: a file another program renames over the reservation between the last check and the
// rename is replaced. Nothing closes that gap on a file system without a no-replace rename.
class TNameReservation {
 public:
  explicit TNameReservation(std::string target);
  // Writes the note, flushed, and takes the name with a file made exclusively that holds the
  // token, which nobody may write until it does (so that one a stop leaves empty is told from a
  // user's file). 0, or the error number with nothing left: EEXIST when the name is taken (also
  // where the share answers an exclusive create of a name that is there with another error).
  int Take();
  // 0 while the name holds the reservation; EEXIST when another file is there now (written into or
  // replaced meanwhile: someone else's, left as it is); else the error of a name that cannot be
  // read just now.
  int Held() const;
  // A file was renamed over the reservation: its note goes.
  void Release();
  // Takes the reservation back while it is still ours, and the note once nothing of it is under
  // the name; else the note stays, for the sweep. Nothing but the move itself renames onto the
  // name, so a check and a delete by name meet no other rename of ours.
  void Withdraw();
  const std::string& Target() const { return target_; }

 private:
  std::string target_, token_, note_;
  struct stat noted_ {};
};

// A name a reservation's note has: the target's name, ".reserve-" and twelve hex digits.
bool IsReservationNoteName(std::string_view name);
// The name a reservation's note is beside (its path less ".reserve-" and the digits).
std::string ReservationTarget(const std::string& note);
// Where a sweep moves what stands under a reservation's name while it judges it: the note's path,
// ".aside-" and twelve hex digits, a name of that sweep's own.
std::string NewAsideName(const std::string& note);
bool IsReservationAsideName(std::string_view name);
// The note an aside was made for.
std::string AsideNote(const std::string& aside);

// A reservation's note as a sweep reads it.
struct TLeftNote {
  std::string Path;
  // The token; empty where the note names no reservation this version can know (one stopped
  // before its token was whole, or one of the earlier version, which named the reservation by an
  // inode number a remounted share changes): never a reason to delete a file.
  std::string Token;
  struct stat Noted {};
};
// The note read; nothing when it is no note of ours or cannot be read just now.
std::optional<TLeftNote> ReadLeftNote(const std::string& note);

// What stands under a name against a note: the reservation (a file of the note's owner holding
// the note's token, or, stopped before the token was whole in it, one nobody may write made
// within a minute after the note that holds nothing but a start of the token), nothing of it, or
// unknown (errno set: it cannot be examined or read just now). The file judged so is kept.
enum TReservationState { rsOurs, rsNotThere, rsUnknown };
struct TJudged {
  struct stat St {};
  std::string Held;
};
TReservationState ReservationAt(const std::string& path, const TLeftNote& note, TJudged& judged);
// Whether the file at `path` is the one judged: the same file with the same bytes.
bool IsJudged(const std::string& path, const TJudged& judged);
// Whether the file holds a reservation's whole token and nothing else (which only a move of ours
// writes), judged by its bytes alone where its note is gone. False where it cannot be read.
bool HoldsReservationToken(const std::string& path);
// Whether the file may be a reservation another move holds right now: its whole token, or a
// start of one in a file nobody may write (as a move makes it before the token is in).
bool MayBeReservation(const std::string& path);

}  // namespace orvid
