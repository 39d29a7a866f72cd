#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ULeftovers.h"

namespace orvid {

// What the window knows of the renames in a folder that are not this program's to carry out:
// runs whose note names another computer as their owner, and files a stopped run left under a
// passing name whose old name another file has now. Neither is ever moved here on a guess; the
// photos are shown under the names the user knows and nothing is written for them.

// A photo of a run another computer owns: the name the user knows it by, where its file is now
// (full paths; the same when it has not moved yet; empty where the look did not find it, and the
// listing of the folder then finds it under its old or new name), and its new name.
struct TElsewherePhoto {
  std::string Old, At, New;
};

struct TElsewhereRun {
  TForeignRun Seen;     // as the look found it: what the take-over is given
  std::string Note;     // the run's note (which run the click on the offer takes)
  std::string Host;     // the computer that owns it
  std::int64_t Started = 0;  // seconds since the epoch, by the owner's clock
  bool Silent = false;  // its owner has said nothing for long, by this computer's watch
  bool Here = false;    // its owner is another process of this computer: never offered
  std::vector<TElsewherePhoto> Photos;
};

// A file under a passing name whose old name another file has: it stays for the user to decide.
struct TNameTaken {
  std::string Passing, Old;
};

// An entry under a name the rename reads that is no note it can read (a FIFO, a link, a cut note):
// nothing was moved on its say.
struct TBadEntry {
  std::string Path, Why;  // Why in English
};

struct TFolderRenames {
  std::string Folder;
  std::vector<TElsewhereRun> Runs;
  std::vector<TNameTaken> Taken;
  std::vector<TBadEntry> Bad;
  bool Empty() const { return Runs.empty() && Taken.empty() && Bad.empty(); }
  // The first run whose owner has said nothing for long; null when none.
  const TElsewhereRun* Silent() const;
};

// What the sweep's look at the folder found of them.
TFolderRenames RenamesOf(const std::string& folder, const TRunsSeen& runs);

// The words (in the language shown when called).
// The mark on such a photo: being renamed on the host.
std::string RenamingOnWords(const std::string& host);
// A write asked for such a photo, refused.
std::string RenamingRefusedWords(const std::string& name, const std::string& host);
// What the status line says of the folder's runs elsewhere that still go; empty for none.
std::string RenamesGoingWords(const TFolderRenames& renames);
// The offer of a silent run: started where and when, not finished, put back here?
std::string PutBackOfferWords(const TElsewhereRun& run);
// Files under a passing name beside the file that has their name; empty for none.
std::string NamesTakenWords(const TFolderRenames& renames);
// Entries nothing was moved for; empty for none.
std::string BadEntriesWords(const TFolderRenames& renames);
// The start of a run as the offer says it: the time, with the day when it is not today.
std::string RunStartText(std::int64_t started);

// How putting a run back here ended.
struct TPutBackHereOutcome {
  enum TState {
    phDone,    // this computer owns the run now and put it right (Stuck names what it could not)
    phGone,    // its note went meanwhile: the run ended, or another took it; nothing moved here
    phAlive,   // its owner spoke again since the look: nothing moved
    phFailed,  // nothing moved: Error says why
  } State = phFailed;
  int Photos = 0;                  // photos put right
  bool Finished = false;           // on to their new names (the run was past its turn), else back
  std::vector<std::string> Stuck;  // files still under another name, where they are
  std::string Error;               // English, for the log and the words of a failure
};

// The outcome of a click on the offer.
std::string PutBackOutcomeWords(const TElsewhereRun& run, const TPutBackHereOutcome& outcome);

// Makes this computer the owner of the run (written into its note) and puts its photos back
// under their old names, as its owner would. Blocks while files move. Never raises.
using TPutBackHereCall =
    std::function<TPutBackHereOutcome(const TElsewhereRun& run, const std::atomic<bool>* stop)>;
TPutBackHereOutcome PutBackHere(const TElsewhereRun& run, const std::atomic<bool>* stop);
// For tests: what the click calls instead of the engine (empty: the engine again).
void SetPutBackHereCall(TPutBackHereCall call);

// Puts one run back on a thread of its own; progress and the outcome come back through the
// main-thread queue. Belongs to the main thread.
class TPutBackHereJob {
 public:
  using TDone = std::function<void(const TPutBackHereOutcome& outcome)>;
  TPutBackHereJob() = default;
  // Asks the work to stop at its next safe point and waits for it.
  ~TPutBackHereJob();
  TPutBackHereJob(const TPutBackHereJob&) = delete;
  TPutBackHereJob& operator=(const TPutBackHereJob&) = delete;

  // False while a run is being put back.
  bool Start(const TElsewhereRun& run, TDone done);
  bool Busy() const { return busy_ != nullptr && busy_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> busy_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace orvid
