#pragma once
#include <string>
#include <string_view>

namespace orvid {

// A no-replace move where the file system has neither a no-replace rename nor hard links (shares
// such as NFS, SMB or sshfs): the name is taken with a file made exclusively (the reservation)
// that holds a fresh token of this move, and the file is renamed over it only while it still
// holds the token. A note beside it, "<name>.reserve-<12 hex>", has the same token, by which the
// sweep knows what a move stopped half way left under the name, whatever inode numbers a share
// hands out after it is mounted again.
//
// Left open: a file another program renames over the reservation between the last check and the
// rename is replaced. Nothing closes that gap on a file system without a no-replace rename.

// Moves `from` to `to` so. 0, or the error number: EEXIST when the name is taken (also where the
// share answers an exclusive create of a name that is there with another error); then `to` is
// as it was and `from` stays.
int MoveOverReservation(const std::string& from, const std::string& to);

// A name a reservation's note has: the target's name, ".reserve-" and twelve hex digits.
bool IsReservationNoteName(std::string_view name);
// The name a reservation's note is beside (its path less ".reserve-" and the digits).
std::string ReservationTarget(const std::string& note);

// Clears what a move stopped half way left: the reservation the note names, only while it is the
// file the move made (a file of the note's owner holding the note's token, or, stopped before the
// token was whole in it, one nobody may write made within a minute after the note that holds
// nothing but a start of the token), and the note with it, or once nothing of the reservation is
// under the name. A note of the earlier version, which named the reservation by
// its inode number, goes alone. False when the note stays: no note of ours, or the name cannot be
// examined just now. Never raises.
bool ClearLeftReservation(const std::string& note);

}  // namespace orvid
