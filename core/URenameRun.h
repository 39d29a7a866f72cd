#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ULeftovers.h"

namespace orvid {

// The note a batch rename keeps while it moves files, so that a run a stop cuts short is put
// right afterwards: every file either under its old name or under its new one, the whole run
// finished or the whole run undone, never a file replaced.
//
// A run moves each file twice: from its old name to a passing name (the old name and the run's
// mark, ".orvid-rename-" and eight hex digits), then, once every file has its passing name, to
// its new name. Before the first move the run writes, in each folder it moves files in, a note
// "<mark>.undo" that lists the files there with their three names; once every file has its
// passing name the note becomes "<mark>.finish"; a run that has to take its new names back again
// turns it into "<mark>.back". The run holds a lock on the note while it goes.

// One file of a run: its old, passing and new name (full paths).
struct TRunFile {
  std::string Old, Passing, New;
};

// What a stop at this point of a run is put right by.
enum class TRunPhase {
  rhUndo,    // files under their old or passing names: back to the old names
  rhFinish,  // files under their passing or new names: on to the new names, else back
  rhBack,    // the run gives the old names back: from the passing names, and from new names a
             // file could not leave
};

// The notes of one run, one in each folder of its files' old names. Belongs to the run's thread.
class TRunNotes {
 public:
  TRunNotes();
  // Lets go of the notes' locks; notes that were not removed stay, for the sweep.
  ~TRunNotes();
  TRunNotes(const TRunNotes&) = delete;
  TRunNotes& operator=(const TRunNotes&) = delete;

  // Writes (flushed, locked) the notes of these files, named by the run's mark, in the phase
  // rhUndo. Raises EFileError, no note left.
  void Write(const std::vector<TRunFile>& files, const std::string& mark);
  // Renames every note to the phase given. Raises EFileError, every note in its phase before.
  void Turn(TRunPhase phase);
  // Removes every note: the run is over and every file under the names the notes led to.
  void Remove();

 private:
  struct TNote;
  std::vector<std::unique_ptr<TNote>> notes_;
};

// The mark of a run drawn as `draw`: ".orvid-rename-" and eight upper-case hex digits.
std::string RenameRunMark(std::uint32_t draw);
inline constexpr std::size_t kRenameRunMarkSize = 22;
// Whether `text` is a run's mark.
bool IsRenameRunMark(std::string_view text);

// A name a run's note has: the run's mark and ".undo", ".finish" or ".back".
bool IsRenameRunNoteName(std::string_view name);

// Puts right the run a note is of, unless the run is still going (its note is locked; or, where
// nothing tells, the note was changed since `before`, seconds since the epoch, or on another
// machine or before this machine started): clears the reservations a stopped move left on the
// run's names, then moves each file as the note's phase says, never over a file. True when every
// file has the names the note leads to, and the note is gone; otherwise the note stays for the
// next sweep. Never raises.
bool PutRenameRunRight(const std::string& note, std::int64_t before);

// A folder's runs that a stop cut short, as a place to clear (ClearLeftovers): their notes, put
// right as PutRenameRunRight does, and the reservations stopped moves left there.
TLeftoverPlace RenameRunPlace(const std::string& folder);

}  // namespace orvid
