#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace orvid {

// Asked right before the call that moves a file, so that a mover that must no longer move
// anything (a batch rename another process took over) stops there: what it raises ends the
// move, nothing moved and nothing of it left.
using TMoveGuard = std::function<void()>;

// Renames the file `from` to `to` only when `to` does not exist: never replaces a file that is
// there or appears meanwhile. Atomically where the file system has a no-replace rename; else
// through a second name (a hard link), the move done only once the first name is gone; else, as
// on shares that have neither, through a reservation of the name (MoveOverReservation). Raises
// EFileError (the target untouched) otherwise; the Try form returns false with errno set (EEXIST
// for a taken name).
void MoveFileNoReplace(const std::string& from, const std::string& to);
bool TryMoveFileNoReplace(const std::string& from, const std::string& to, const TMoveGuard& guard = {});

// The move through a reservation (core/UNameReservation): the name is taken with a file of the
// move's own, and the file is renamed over it only while it still holds the move's token. 0, or
// the error number: EEXIST when the name is taken; then `to` is as it was and `from` stays.
int MoveOverReservation(const std::string& from, const std::string& to, const TMoveGuard& guard = {});

// Writes the bytes to the first free name of base, base + "-2", ... (PlaceUnderFreeName) through a
// flushed temporary file, never replacing a file; a name that already holds exactly these bytes
// counts as written. Returns the name; raises EFileError.
std::string WriteFileUnderFreeName(const std::string& base, std::string_view bytes);

// Clears what a move stopped half way left: the reservation the note names, only while it is the
// file the move made, and the note with it, or once nothing of the reservation is under the name;
// what the sweep moved aside while it looked is settled first. A note of the earlier version goes
// alone. What stood under the name and is not the reservation goes back there, never over a file.
// False when the note stays: no note of ours, or the name cannot be examined just now. Never
// raises.
bool ClearLeftReservation(const std::string& note);
// Clears what a sweep moved aside from a reservation's name whose note is gone since (the mover
// withdrew it meanwhile): a file holding a reservation's token goes; anything else goes back under
// the name it was moved from, never over a file, or stays visible under its aside name. True when
// nothing is left under the aside name. Never raises.
bool ClearLeftAside(const std::string& aside);

}  // namespace orvid
