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

// A batch rename moves each file twice: from its old name to a passing name (the old name and the
// run's mark, ".orvid-rename-" and eight hex digits), then to its new name. Before its first move
// the run writes in each folder a note "<mark>.note" (safe write): the files with their three
// names, the phase, and the owner (boot, process id and start time, host name); each change of
// phase rewrites it before the moves it describes.
//
// One owner moves a run's files: the run; after its process is gone, its own computer, once it
// proves the process gone (the same boot, the process id absent or started at another time: a
// stopped process is not gone), at its next look at the folder. Another computer never moves,
// removes or renames a file of a run whose note names another owner: it shows the run
// (TForeignRun) until the photographer takes it over (TakeOverRun). An owner that finds its note
// naming another moves nothing more. The beat only shows the photographer that a run lives.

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

// The beat's pace, the watch (by this computer's clock) a file without a note waits before it goes
// back, and how long a note stays still before its run is offered to the photographer.
struct TRunTiming {
  std::chrono::milliseconds Beat{1000};
  int Watch = 30;  // beats
  std::chrono::milliseconds Silent{120000};
};
void SetRunTiming(const TRunTiming& timing);
TRunTiming RunTiming();

struct TMovePolicy {  // how often a move is tried, and the pause between tries
  int Attempts = 1;
  std::chrono::milliseconds Pause{0};
};

// Who a run's note names as the one that moves its files.
struct TRunOwner {
  std::string Boot;         // "/proc/sys/kernel/random/boot_id" of its computer
  std::int64_t Pid = 0;
  std::uint64_t Start = 0;  // the process's start time, field 22 of /proc/<pid>/stat
  std::string Host;
  bool operator==(const TRunOwner&) const = default;
};
TRunOwner ThisRunOwner();  // this process as a run's owner
// Test seam: the boot id and host name this thread (with `process`, every thread) sees, to play a
// second computer; nothing: the machine's own.
struct TRenameIdentity {
  std::string Boot, Host;
};
void SetRenameIdentity(std::optional<TRenameIdentity> identity, bool process = false);

// Raised where a run finds its note naming another owner, or gone: it moves nothing more.
class ERunTakenOver : public EOrvidError {
 public:
  explicit ERunTakenOver(std::string host);
  // The host the note names now; empty when the note is gone.
  const std::string& Host() const { return host_; }

 private:
  std::string host_;
};

// The notes of one run, one in each folder of its files. Belongs to the thread that moves the
// files; the beat runs on a thread of its own.
class TRunNotes {
 public:
  TRunNotes();
  // Stops beating; notes that were not removed stay, for the owner's computer to put right.
  ~TRunNotes();
  TRunNotes(const TRunNotes&) = delete;
  TRunNotes& operator=(const TRunNotes&) = delete;

  // Writes the notes of these files, named by the run's mark, in the phase rhUndo with this
  // process as the owner, and starts beating. Raises EFileError, no note left.
  void Write(const std::vector<TRunFile>& files, const std::string& mark, const TMovePolicy& policy);
  // Makes this process the owner of a note (its owner proven gone, or the photographer's word):
  // rewrites it (draft, rename over) unless it changed from `seen` (its head as looked at; empty:
  // any), and reads it back. The note's files, or nothing. Never raises.
  std::optional<std::vector<TRunFile>> Adopt(const std::string& note, const std::string& seen);
  // Rewrites every note in the phase given. Raises ERunTakenOver, or EFileError (all as before).
  void Turn(TRunPhase phase);
  // Removes every note still this owner's: the run is over.
  void Remove();
  // Before each move: re-reads the notes' owner; raises ERunTakenOver when it is another.
  void Hold();
  TRunPhase Phase() const;

 private:
  struct TNote;
  void StartBeating();
  void Rewrite(TNote& note, TRunPhase phase);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<TNote>> notes_;
  TRunOwner owner_;
  std::string mark_;
  std::uint64_t beat_ = 0;
  bool stop_ = false;
  std::thread beater_;
};

// A no-replace move (TryMoveFileNoReplace) tried as the policy says, the guard asked right before
// each call that moves the file; false with errno set.
bool TryMoveWithPolicy(const std::string& from, const std::string& to, const TMovePolicy& policy,
                       const TMoveGuard& guard = {});

// How putting a run right ended.
struct TSettled {
  bool Whole = false;     // every file has the names the notes led to, and the notes are gone
  bool Finished = false;  // ... its new names (else its old ones)
  std::string Blocked;    // a file whose new name was taken, so that the run went back
  std::string TakenName;  // that name
  std::vector<std::string> Stuck;  // files that could not be moved, where they are (notes stay)
  std::vector<TLeftUnderPassing> Left;  // files whose old name another file holds
};
// Moves a run's files on from the phase its notes are in, as their owner: from rhFinish on to the
// new names, or (a new name taken, or a move failed) back; from rhBack and rhUndo back to the old
// names. Each file is looked for under any of its three names. Raises ERunTakenOver.
TSettled SettleRun(TRunNotes& notes, const std::vector<TRunFile>& files, const TMovePolicy& policy);

// The file is under its passing name, and not also under its old name.
bool WaitsUnderPassingName(const TRunFile& f);

// The mark of a run drawn as `draw`: ".orvid-rename-" and eight upper-case hex digits.
std::string RenameRunMark(std::uint32_t draw);
inline constexpr std::size_t kRenameRunMarkSize = 22;
bool IsRenameRunMark(std::string_view text);
// A run's note: its mark and ".note".
bool IsRenameRunNoteName(std::string_view name);
// A note while it is written (the safe write's temporary of a note's name).
bool IsRenameRunNoteDraftName(std::string_view name);
// A passing name: a file's old name and a run's mark, then nothing (a photo) or what a sidecar adds
// (".dop", ".v<n>.dop", ".xmp").
bool IsRenameRunPassingName(std::string_view name);
// The file a passing name is of (its old name from the passing name alone; no new name).
std::optional<TRunFile> PassingFile(const std::string& path);

// Looks at the runs in a folder (the run entries of its listing): puts right those of this
// computer whose process is proven gone, reports those it may not move (Foreign), puts back files
// under passing names that stayed without a note for a watch by this computer's clock (Left where
// another file holds the old name), names damaged entries (Bad). Never waits: what is still
// watched counts in Going, for another look. Never raises.
TRunsSeen SettleRenameRuns(const std::string& folder, const std::vector<TRunEntry>& entries,
                           const std::atomic<bool>* stop = nullptr);

// A folder's runs, as a place to clear (ClearLeftovers).
TLeftoverPlace RenameRunPlace(const std::string& folder);

// The photographer's take-over of a run another computer (or a stopped process) owns: this
// process writes itself into the note as the owner and puts the run back (or on) as its owner
// would. Blocks while files move: call it off the main thread (TLeftoverSweeper::Do). Never raises.
TTakeOver TakeOverRun(const TForeignRun& run, const std::atomic<bool>* stop = nullptr);

}  // namespace orvid
