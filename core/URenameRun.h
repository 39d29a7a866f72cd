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
// run's mark, ".orvid-rename-" and eight hex digits), then, once every file has its passing name,
// to its new name. Before its first move the run writes, in each folder, a note "<mark>.note"
// (through the safe write) that lists the files there with their three names, the phase and the
// run's owner: this computer's boot, the process's id and start time, and the host name. Each
// change of phase rewrites the note before the moves it describes.
//
// One owner moves a run's files: the run itself; after its process is gone, the same computer,
// once it proves the process gone (the same boot, and the process's id absent or started at
// another time: a stopped process is not gone). That computer puts the run back (or on, as its
// phase says) the next time it shows the folder. Another computer never moves, removes or renames
// a file of a run whose note names another owner, however long the note stays still: it shows
// the run (TForeignRun), and only the photographer's explicit take-over (TakeOverRun) makes it
// the owner. An owner that finds its note naming another owner moves nothing more.
//
// The run beats (rewrites a counter in its notes) only to show the photographer on another
// computer that it lives; nothing is decided on it but whether to offer the take-over.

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

// The pace of the beat, the watch a file under a passing name without a note waits (by this
// computer's clock) before it goes back, and how long a note stays still before its run is
// offered to the photographer.
struct TRunTiming {
  std::chrono::milliseconds Beat{1000};
  int Watch = 30;  // beats
  std::chrono::milliseconds Silent{120000};
};
// For tests: a faster pace.
void SetRunTiming(const TRunTiming& timing);
TRunTiming RunTiming();

// How often a move of a file is tried, and the pause between tries.
struct TMovePolicy {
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
// This process as a run's owner.
TRunOwner ThisRunOwner();
// Test seam: the boot id and host name this thread (or, with `process`, every thread) sees, to
// play a second computer in one process; nothing restores the machine's own.
struct TRenameIdentity {
  std::string Boot, Host;
};
void SetRenameIdentity(std::optional<TRenameIdentity> identity, bool process = false);

// Raised where a run finds its note naming another owner (the photographer took it over on
// another computer), or gone: it moves nothing more.
class ERunTakenOver : public EOrvidError {
 public:
  explicit ERunTakenOver(std::string host);
  // The host the note names now; empty when the note is gone.
  const std::string& Host() const { return host_; }

 private:
  std::string host_;
};

// The notes of one run, one in each folder of its files, and the thread that beats them. Belongs
// to the thread that moves the files; the beat runs on a thread of its own.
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
  // Makes this process the owner of a note (the owner proven gone, or the photographer's
  // take-over): rewrites it with this owner (draft, then rename over it) and reads it back. The
  // note's files; nothing when it changed from `seen` (its head as it was looked at; empty: any)
  // or is no note of ours. Never raises.
  std::optional<std::vector<TRunFile>> Adopt(const std::string& note, const std::string& seen);
  // Rewrites every note in the phase given. Raises ERunTakenOver, or EFileError with every note
  // in its phase before.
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

// Puts files a run moved to passing names back to their old names, never over another file (the
// run itself, when another took it over in its first phase: nothing). Files whose old name another
// file holds stay under their passing names and are told in `left`; the files not moved are returned.
std::vector<std::string> PutBackPassing(const std::vector<TRunFile>& files, const TMovePolicy& policy,
                                        std::vector<TLeftUnderPassing>& left);
// Whether the file waits under its passing name: there, and not also under its old name.
bool WaitsUnderPassingName(const TRunFile& f);

// The mark of a run drawn as `draw`: ".orvid-rename-" and eight upper-case hex digits.
std::string RenameRunMark(std::uint32_t draw);
inline constexpr std::size_t kRenameRunMarkSize = 22;
bool IsRenameRunMark(std::string_view text);
// A run's note: its mark and ".note".
bool IsRenameRunNoteName(std::string_view name);
// A note while it is written (the safe write's temporary of a note's name).
bool IsRenameRunNoteDraftName(std::string_view name);
// A passing name: a file's old name and a run's mark, then nothing (a photo) or what a sidecar's
// name adds to its photo's (".dop", ".v" and a number and ".dop", ".xmp").
bool IsRenameRunPassingName(std::string_view name);
// The file a passing name is of (its old name from the passing name alone; no new name).
std::optional<TRunFile> PassingFile(const std::string& path);

// Looks at the runs in a folder (the run entries of its listing): puts right those of this
// computer whose process is proven gone, reports those it may not move (TRunsSeen::Foreign), puts
// back files under passing names that stayed without a note for a watch by this computer's clock
// (TRunsSeen::Left where another file holds the old name) and names damaged entries
// (TRunsSeen::Bad). Never waits for a watch: a run or a file still watched counts in Going, and
// the folder is looked at again. Never raises.
TRunsSeen SettleRenameRuns(const std::string& folder, const std::vector<TRunEntry>& entries,
                           const std::atomic<bool>* stop = nullptr);

// A folder's runs, as a place to clear (ClearLeftovers).
TLeftoverPlace RenameRunPlace(const std::string& folder);

// The photographer's take-over of a run another computer (or a stopped process) owns: this
// process writes itself into the note as the owner and puts the run back (or on) as its owner
// would. Blocks while files move: call it off the main thread (TLeftoverSweeper::Do). Never raises.
TTakeOver TakeOverRun(const TForeignRun& run, const std::atomic<bool>* stop = nullptr);

}  // namespace orvid
