#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/UErrors.h"
#include "core/UFileMoves.h"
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
// passing name the note becomes "<mark>.finish"; a run that has to take its new names back turns
// it into "<mark>.back" until every file has its passing name again, then into "<mark>.undo".
//
// Whether a run still goes is watched, never assumed from a file's time (another machine's clock
// is not ours) or from a lock alone (a lock taken through one client of a share is granted again
// through another and on the server): the run rewrites a counter in its notes (the beat) every
// beat while it lives and before each change of phase. Another process takes the run as over only
// once it has watched a note unchanged for a whole watch by its own clock, or, where the note was
// written on a local file system of this very boot and is read on one, once the note's lock is
// free. It then takes the note over by renaming it to a name of its own ("<mark>.<8 hex>" and the
// phase), which the run, if it still lives, finds gone at its next beat: it moves nothing more.
// A run moves a file only while its last beat that was seen to land is younger than half a watch,
// asked right before the call that moves it.
//
// A call already on its way when the run stops (a process stopped, a share that stalls) may still
// land after another process took the run over and put it back: a file under a passing name with
// no note. Three things put it back under the name it came from (the photo with its sidecars):
// the run itself, once it finds its note gone; the process that took it over, which watches for
// one more watch; and any sweep that finds such a file, once its own watch shows it unchanged.
// Each puts a photo's group back only under the group's claim (URenameClaim), which records the
// one name the photo goes to: whoever claims the group first decides it, and whoever comes later
// waits while the claim beats, takes it over when it stops, and carries out what it records, so
// that a group is never split between two names. Where another file took the photo's name
// meanwhile, the whole group takes one free name beside it, and that is said; nothing is ever
// deleted for it.

// One file of a run: its old, passing and new name (full paths).
struct TRunFile {
  std::string Old, Passing, New;
};

// What a stop at this point of a run is put right by.
enum class TRunPhase {
  rhUndo,    // files under their old or passing names: back to the old names
  rhFinish,  // files under their passing or new names: on to the new names, else back
  rhBack,    // files under their passing or new names: back to the passing names, then rhUndo
};

// The pace of the beat and how long a note must stay unchanged before its run counts as over.
struct TRunTiming {
  std::chrono::milliseconds Beat{1000};
  int Watch = 10;  // beats
};
// For tests: a faster pace (or, with a long beat, none between the phases' own beats).
void SetRunTiming(const TRunTiming& timing);
TRunTiming RunTiming();

// How often a move of a file is tried, and the pause between tries.
struct TMovePolicy {
  int Attempts = 1;
  std::chrono::milliseconds Pause{0};
};

// Raised where a run finds its notes are no longer its own (another process took the run over,
// or they were removed) or cannot show that it lives: it moves nothing more.
class ERunNotesLost : public EOrvidError {
 public:
  ERunNotesLost();
};

// The notes of one run (or of a run another process left, taken over to put it right), one in
// each folder of its files' old names, and the thread that beats them. Belongs to the thread that
// moves the files; the beat runs on a thread of its own.
class TRunNotes {
 public:
  TRunNotes();
  // Stops beating and lets go of the notes' locks; notes that were not removed stay, for the sweep.
  ~TRunNotes();
  TRunNotes(const TRunNotes&) = delete;
  TRunNotes& operator=(const TRunNotes&) = delete;

  // Writes (flushed, locked) the notes of these files, named by the run's mark, in the phase
  // rhUndo, and starts beating; a note takes its name as `policy` says a move is tried. Raises
  // EFileError, no note left.
  void Write(const std::vector<TRunFile>& files, const std::string& mark, const TMovePolicy& policy);
  // Takes over the note of a run that is over, as it was seen (`seen`: the bytes its head held
  // all through the watch; `fd`: the note opened and locked, where its free lock proved the run
  // over, else -1, taken either way): renames it to a name of its own, checks that it still holds
  // what was seen (else gives the name back) and starts beating. The note's files, or nothing when
  // another process was quicker or the run showed it lives. Never raises.
  std::optional<std::vector<TRunFile>> Claim(const std::string& note, const std::string& seen, int fd);
  // Renames every note to the phase given, after a beat (waited for at most a watch). Raises
  // ERunNotesLost, or EFileError with every note in its phase before.
  void Turn(TRunPhase phase);
  // Removes every note: the run is over and every file under the names the notes led to.
  void Remove();
  // Before each move: returns while the notes are this run's and its last beat that landed is
  // young enough (waiting a while for a late one); else raises ERunNotesLost.
  void Hold();
  TRunPhase Phase() const;

 private:
  struct TNote;
  struct TTurning;
  void StartBeating();
  // Writes the next beat into every note and reads it back; on the beat's thread once it runs.
  void Beat();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<TNote>> notes_;
  std::uint64_t beat_ = 0;      // the counter the notes hold
  std::uint64_t beats_ = 0;     // beats tried
  std::uint64_t turns_ = 0;     // changes of the notes' names begun or ended
  std::int64_t heldUntil_ = 0;  // RunClockMs
  bool lost_ = false;
  bool stop_ = false;
  bool beatNow_ = false;  // a beat is asked for before a turn
  bool turning_ = false;  // the notes are being renamed
  std::thread beater_;
};

// A no-replace move (TryMoveFileNoReplace) tried as the policy says, the guard asked right before
// each call that moves the file; false with errno set.
bool TryMoveWithPolicy(const std::string& from, const std::string& to, const TMovePolicy& policy,
                       const TMoveGuard& guard = {});

// How files under passing names went back to the names those carry.
struct TPutBack {
  int Moved = 0;
  // Files whose old name another file had taken meanwhile, with the free name beside it they took
  // (a photo's sidecars follow it there).
  std::vector<std::pair<std::string, std::string>> Aside;
  std::vector<std::string> Stuck;  // could not be moved: still under their passing names
};
// Moves what lies under these files' passing names (or under the run's new names, where a late
// call of its second phase landed: `run` is every file of the run, whose old names those are not)
// back, a photo's group at a time, never over a file: a file already gone (moved by someone else)
// is no failure. Each group is put back under its claim (URenameClaim): its photo goes to the
// name the claim records, its old name or one free numbered name for the whole group, and its
// sidecars beside it, whoever moved the photo. A name another mover's reservation or a move by a
// hard link holds for a moment is waited for up to two watches; a reservation still there then
// is a stopped or dead party's and is cleared, never taken for another file; one file still under
// both names is back, its passing name left for a later sweep. A set `stop` ends it before a group.
TPutBack PutBackPassing(const std::vector<TRunFile>& files, const TMovePolicy& policy,
                        const std::vector<TRunFile>* run = nullptr, const std::atomic<bool>* stop = nullptr);
// Whether the file waits under its passing name: there, and not also under its old name (a move
// by a hard link whose late unlink may still land leaves one file under both for a while).
bool WaitsUnderPassingName(const TRunFile& f);

// How putting a run right ended.
struct TSettled {
  bool Whole = false;     // every file has the names the notes led to, and the notes are gone
  bool Finished = false;  // ... its new names (else its old ones)
  std::string Blocked;    // a file whose new name was taken, so that the run went back
  std::string TakenName;  // that name
  std::vector<std::string> Stuck;  // files that could not be moved, where they are (notes stay)
  // Files whose old name another file had taken, with the free name beside it they took.
  std::vector<std::pair<std::string, std::string>> Aside;
};
// Moves a run's files on from the phase its notes are in, each move tried as the policy says:
// from rhFinish on to the new names, or (a new name taken, or a move failed) back; from rhBack
// and rhUndo back to the old names. The one way a run is put right, by the run itself after a
// failure or by the sweep after a stop. Going back, each photo's group is put back under its
// claim (PutBackPassing). A file under two names of the run at once (a move by a hard link half
// done) is taken for being where it goes; its other name goes where no late call of the run can
// take the second: always on the way to the new names, and, on the way back, where the run is
// known gone (`gone`: the run itself, or a run whose free lock proved it over). Else a passing
// name stays beside the old one, for a later sweep. Raises ERunNotesLost when the notes stop
// being its own.
TSettled SettleRun(TRunNotes& notes, const std::vector<TRunFile>& files, const TMovePolicy& policy,
                   bool gone = false);

// This boot of this machine ("/proc/sys/kernel/random/boot_id"); empty when it cannot be known. A
// free lock tells that its holder is gone only where the holder wrote this same boot.
const std::string& RenameBootId();

// The mark of a run drawn as `draw`: ".orvid-rename-" and eight upper-case hex digits.
std::string RenameRunMark(std::uint32_t draw);
inline constexpr std::size_t kRenameRunMarkSize = 22;
// Whether `text` is a run's mark.
bool IsRenameRunMark(std::string_view text);

// A name a run's note has: the run's mark, the name of whoever took it over (a dot and eight
// lower-case hex digits) or nothing, and ".undo", ".finish" or ".back".
bool IsRenameRunNoteName(std::string_view name);
// A name a note has while it is written, before it takes its name (the safe write's temporary of
// a note's name).
bool IsRenameRunNoteDraftName(std::string_view name);
// A passing name: a file's old name and a run's mark, then nothing (a photo) or what a sidecar's
// name adds to its photo's (".dop", ".v" and a number and ".dop", ".xmp").
bool IsRenameRunPassingName(std::string_view name);
// The file a passing name is of (its old name from the passing name alone; no new name).
std::optional<TRunFile> PassingFile(const std::string& path);

// Watches the notes of runs in a folder (those of `entries` the program made) and puts right each
// run that is over (see above); a run it undid after watching is watched one watch more for calls
// of the run that land late. Files under passing names of runs with no note there are put back
// once a watch shows them unchanged and still without a note; a passing name that is a second
// name of the file under its old name goes once it is older than the leftover age. Claims whose
// group is back go once they are that old. Blocks for a watch when there is anything to watch,
// a second after undoing a run, and for as long as putting back takes: each group may wait two
// watches for a name held by another mover, and up to six for a claim another party holds while
// it beats. A set `stop` ends it early, with the runs it did not finish counted as going. Never
// raises.
TRunsSeen SettleRenameRuns(const std::string& folder, const std::vector<TRunEntry>& entries,
                           const std::atomic<bool>* stop = nullptr);

// A folder's runs that a stop cut short, as a place to clear (ClearLeftovers).
TLeftoverPlace RenameRunPlace(const std::string& folder);

}  // namespace orvid
