#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/UFileUtil.h"

namespace orvid {

// What a run of the program that was stopped half way leaves behind: the safe write's temporary
// files, the caches' ".part" files, private folders of an import. They are cleared once they are
// older than this, so that a write of another copy of the program running now is never taken away.
inline constexpr std::int64_t kLeftoverAgeSeconds = 10 * 60;

// A name the safe write gives the temporary file of a sidecar (".dop", ".xmp" or the ".bak" of
// either): the only leftovers of ours that lie among a user's photos.
bool IsSidecarTemporaryName(std::string_view name);

// A photo of a run as words about it were made: its old and new name (none without a note), the
// name it had then and the file under it.
struct TRunPhoto {
  std::string Old, New, At;
  TFileStamp Stamp;
};

// A file left under a passing name because another file holds its old name (full paths).
struct TLeftUnderPassing {
  std::string Passing, Old;
  bool operator==(const TLeftUnderPassing&) const = default;
};

// What a look at a folder put right of a run (a batch rename's) a stop had cut short.
struct TRunOutcome {
  bool Finished = false;           // the run's files have their new names (else their old ones)
  std::string Blocked;             // a file whose new name was taken, so that the run went back
  std::string TakenName;           // that name
  std::vector<std::string> Stuck;  // files that could not be moved, where they are
  // Files under passing names without a note went back to their old names (no run put right).
  bool Orphans = false;
  // The run's photos where these words put them (the words are told again once a later move
  // makes them false).
  std::vector<TRunPhoto> Photos;
};

// A file of a run another owner moves: its old name and where it lies now (its old, passing or
// new name; empty when under none just now).
struct TRunFileAt {
  std::string Old, Now;
};
// A photo of such a run: its old and new name, its files (the photo first) where they lie now.
struct TForeignPhoto {
  std::string Old, New;
  std::vector<TRunFileAt> Files;
};
// A run in the folder this computer may not move: its note names another computer, or a process
// of this computer that lives (it may be stopped). Its photos are shown under their old names and
// nothing is written for them until the run is over.
struct TForeignRun {
  std::string Note;           // the note's path
  std::string Host;           // the owner's host name
  std::int64_t Started = 0;   // when the run began, seconds since the epoch by its owner's clock
  bool ThisComputer = false;  // owned by a live process of this computer
  // No beat for RunTiming().Silent by this computer's watch: offered to the photographer.
  bool Silent = false;
  std::vector<TForeignPhoto> Photos;
  std::string Seen;  // the note's head as looked at (the take-over checks it)
};

// A run entry that is no regular file, or a note too large, cut or of an unknown form (Why, in
// English): nothing is moved on its say.
struct TBadRunEntry {
  std::string Path, Why;
};

// What the photographer's take-over of a foreign run came to: this computer owns the run and put
// it right (Outcome; its Stuck may name files); the note is gone (the run ended, or another took
// it); the note changed since it was shown (its owner goes on); or the note could not be rewritten
// or read (Error, English, for the log). Nothing moved but with tkDone.
struct TTakeOver {
  enum TState { tkDone, tkGone, tkAlive, tkFailed } State = tkFailed;
  TRunOutcome Outcome;
  std::string Error;
};

struct TRunsSeen {
  int Going = 0;                     // runs or files still watched: looked at again later
  std::vector<TRunOutcome> Settled;  // runs put right now
  int Cleared = 0;                   // drafts of notes removed
  std::vector<TForeignRun> Foreign;  // runs this computer may not move
  std::vector<TLeftUnderPassing> Left;  // files whose old name another file holds
  std::vector<TBadRunEntry> Bad;
  void Add(TRunsSeen other);
};
// Whether a photo (or one of its files) belongs to a run this computer may not move: nothing may
// be written for it (marks, edits, exports) until the run is over.
bool RunsHoldPhoto(const TRunsSeen& runs, const std::string& path);

// A file of a run in a folder's listing: a regular file, and whether the program made it (the
// owner the folder shows the program's new files under).
struct TRunEntry {
  std::string Path;
  bool Ours = false;
};

// One place to clear and what in it counts as a leftover. Deleted are only entries the program
// made (of the owner a folder shows the program's new files under; for the program run as root,
// also those it gave a folder's owner), never through a link. What stopped no-replace moves left
// goes first (ClearLeftReservation, ClearLeftAside), then the run entries are looked at
// (SettleRuns, whoever shows as their owner), then the rest is cleared.
struct TLeftoverPlace {
  std::string Path;
  bool Recursive = false;           // also in the subfolders
  std::vector<std::string> Skip;    // names of subfolders not gone into
  std::function<bool(std::string_view name)> IsFile;    // a regular file that is a leftover
  std::function<bool(std::string_view name)> IsFolder;  // a folder that is one, removed whole
  // The entries of batch renames (notes, files under passing names), and what looks at them.
  std::function<bool(std::string_view name)> IsRunEntry;
  std::function<TRunsSeen(const std::string& folder, const std::vector<TRunEntry>& entries,
                          const std::atomic<bool>* stop)>
      SettleRuns;
};

// Deletes the place's leftovers last changed before `before` (seconds since the epoch); the
// number removed. What the look at the runs found is added to `runs`. A set `stop` ends it before
// the next entry. Never raises.
int ClearLeftovers(const TLeftoverPlace& place, std::int64_t before, const std::atomic<bool>* stop = nullptr,
                   TRunsSeen* runs = nullptr);

// Clears places on a thread of its own (listing a folder waits on the disk): each place asked for
// is cleared once, in order, of what is older than kLeftoverAgeSeconds when its turn comes. A
// place where a run still goes is looked at again a little later, until its runs are over.
// Belongs to one thread.
class TLeftoverSweeper {
 public:
  // Told, on the sweeper's thread, of a place whose runs changed: some were put right, or what
  // they show changed (a run ended or fell silent, a file moved).
  using TRunsNotice = std::function<void(const std::string& place, const TRunsSeen& runs)>;
  explicit TLeftoverSweeper(TRunsNotice notice = {});
  // Stops at the next entry and waits for the thread.
  ~TLeftoverSweeper();
  TLeftoverSweeper(const TLeftoverSweeper&) = delete;
  TLeftoverSweeper& operator=(const TLeftoverSweeper&) = delete;

  // A place already waiting its turn is not added again.
  void Sweep(TLeftoverPlace place);
  // Runs a job on the sweeper's thread, between places (the take-over of a run: TakeOverRun).
  // `stop` is set when the sweeper ends.
  void Do(std::function<void(const std::atomic<bool>* stop)> job);
  // Waits until every place asked for so far is cleared (runs still going aside); the number of
  // entries removed so far.
  int Wait();

 private:
  struct TLater {
    std::chrono::steady_clock::time_point Due;
    TLeftoverPlace Place;
  };
  void Execute();

  TRunsNotice notice_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TLeftoverPlace> waiting_;
  std::deque<std::function<void(const std::atomic<bool>*)>> jobs_;
  std::map<std::string, std::string> told_;  // per place, what the notice last told of its runs
  std::vector<TLater> later_;  // places with runs still going
  bool busy_ = false;
  int removed_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvid
