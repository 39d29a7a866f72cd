/*
 * Turns what a look at a folder found of renames owned elsewhere into plain records, puts them
 * into words, and carries out a put-back when one is asked for. RenamesOf copies the look's
 * result, and the word functions read those records without touching the disk. PutBackHere gives a
 * run's stored Seen to TakeOverRun; TPutBackHereJob does this on a thread and posts the outcome to
 * the main queue. Threads share the replaceable call, guarded by CallLock, and the two atomic
 * flags of a job.
 */
#include "app/URenameElsewhere.h"

#include <ctime>
#include <mutex>
#include <utility>

#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/UMainQueue.h"
#include "core/URenameRun.h"

namespace orvid {
namespace {

// A static inside a function is made at its first use, and C++ makes that safe between threads, so
// the lock exists whichever caller comes first.
std::mutex& CallLock() {
  static std::mutex lock;
  return lock;
}

TPutBackHereCall& CallSeam() {
  static TPutBackHereCall call;
  return call;
}

// "“a.jpg”, “b.jpg”" for at most five names, then an ellipsis.
std::string NameList(const std::vector<std::string>& names) {
  // Seven names give five and the ellipsis; exactly five give no ellipsis.
  constexpr std::size_t kNamed = 5;
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kNamed; ++i)
    list += (list.empty() ? "" : ", ") + LocFormat("rename.stuckFile", names[i]);
  if (names.size() > kNamed) list += ", \u2026";
  return list;
}

}  // namespace

// The pointer leads into Runs, so it holds until that vector changes or this object goes.
const TElsewhereRun* TFolderRenames::Silent() const {
  for (const TElsewhereRun& run : Runs)
    if (run.Silent && !run.Here) return &run;
  return nullptr;
}

// Seen keeps the whole entry because the take-over needs it; the fields beside it are copies for
// the words and the photo list.
TFolderRenames RenamesOf(const std::string& folder, const TRunsSeen& runs) {
  TFolderRenames renames;
  renames.Folder = folder;
  for (const TForeignRun& foreign : runs.Foreign) {
    TElsewhereRun run;
    run.Seen = foreign;
    run.Note = foreign.Note;
    run.Host = foreign.Host;
    run.Started = foreign.Started;
    run.Silent = foreign.Silent;
    run.Here = foreign.ThisComputer;
    for (const TForeignPhoto& photo : foreign.Photos) {
      // The photo's own file comes first; where the look did not find it, the folder's listing
      // looks under its other names.
      run.Photos.push_back({photo.Old, photo.Files.empty() ? std::string() : photo.Files.front().Now, photo.New});
    }
    renames.Runs.push_back(std::move(run));
  }
  for (const TLeftUnderPassing& left : runs.Left) renames.Taken.push_back({left.Passing, left.Old});
  for (const TBadRunEntry& bad : runs.Bad) renames.Bad.push_back({bad.Path, bad.Why});
  return renames;
}

std::string RenamingOnWords(const std::string& host) { return LocFormat("rename.elsewhere.mark", host); }

std::string RenamingRefusedWords(const std::string& name, const std::string& host) {
  return LocFormat("rename.elsewhere.refused", name, host);
}

std::string RenamesGoingWords(const TFolderRenames& renames) {
  std::string text;
  for (const TElsewhereRun& run : renames.Runs) {
    // The sentence is about runs still going, so silent ones are left out, and a run without
    // photos would be told as a count of zero.
    if (run.Silent || run.Photos.empty()) continue;
    const auto count = static_cast<std::int64_t>(run.Photos.size());
    // The count goes in twice: first to choose the plural form, then as a value in the text.
    text.append(text.empty() ? "" : " ").append(LocPlural("rename.elsewhere.going", count, count, run.Host));
  }
  return text;
}

std::string PutBackOfferWords(const TElsewhereRun& run) {
  return LocFormat("rename.elsewhere.offer", run.Host, RunStartText(run.Started));
}

std::string NamesTakenWords(const TFolderRenames& renames) {
  std::string text;
  for (const TNameTaken& taken : renames.Taken)
    text.append(text.empty() ? "" : " ")
        .append(LocFormat("rename.nameTaken", ExtractFileName(taken.Passing), ExtractFileName(taken.Old)));
  return text;
}

std::string BadEntriesWords(const TFolderRenames& renames) {
  std::string text;
  for (const TBadEntry& bad : renames.Bad)
    text.append(text.empty() ? "" : " ").append(LocFormat("rename.badEntry", ExtractFileName(bad.Path), bad.Why));
  return text;
}

std::string PutBackOutcomeWords(const TElsewhereRun& run, const TPutBackHereOutcome& outcome) {
  switch (outcome.State) {
    case TPutBackHereOutcome::phDone:
      // Stuck files come before the count: with one of ten photos stuck, the words name that file
      // and do not report ten as done.
      if (!outcome.Stuck.empty()) return LocFormat("rename.elsewhere.stuck", run.Host, NameList(outcome.Stuck));
      // A run that had begun to give the new names is finished, as its owner would have.
      return LocPlural(outcome.Finished ? "rename.elsewhere.finished" : "rename.elsewhere.done", outcome.Photos,
                       static_cast<std::int64_t>(outcome.Photos), run.Host);
    case TPutBackHereOutcome::phGone:
      return LocFormat("rename.elsewhere.gone", run.Host);
    case TPutBackHereOutcome::phAlive:
      return LocFormat("rename.elsewhere.alive", run.Host);
    // A failure leaves the switch for the return below, which is the one text that carries Error.
    case TPutBackHereOutcome::phFailed:
      break;
  }
  return LocFormat("rename.elsewhere.notTaken", run.Host, outcome.Error);
}

std::string RunStartText(std::int64_t started) {
  const std::time_t at = static_cast<std::time_t>(started);
  const std::time_t now = std::time(nullptr);
  std::tm when{}, today{};
  localtime_r(&at, &when);
  localtime_r(&now, &today);
  char text[32] = {};
  // Another computer's clock may be off by a day: the day is said whenever it is not today here.
  const bool sameDay = when.tm_year == today.tm_year && when.tm_yday == today.tm_yday;
  std::strftime(text, sizeof text, sameDay ? "%H:%M" : "%Y-%m-%d %H:%M", &when);
  return text;
}

TPutBackHereOutcome PutBackHere(const TElsewhereRun& run, const std::atomic<bool>* stop) {
  TPutBackHereCall call;
  {
    // The call is copied under the lock and run after it is released, so a long put-back does not
    // hold up SetPutBackHereCall.
    std::lock_guard<std::mutex> guard(CallLock());
    call = CallSeam();
  }
  if (call) return call(run, stop);
  const TTakeOver taken = TakeOverRun(run.Seen, stop);
  TPutBackHereOutcome outcome;
  outcome.Error = taken.Error;
  // Photos, Stuck and Finished are filled for tkDone alone; in the other states they keep their
  // defaults, while Error is copied above for all of them.
  switch (taken.State) {
    case TTakeOver::tkDone:
      outcome.State = TPutBackHereOutcome::phDone;
      outcome.Photos = static_cast<int>(run.Photos.size());
      outcome.Stuck = taken.Outcome.Stuck;
      outcome.Finished = taken.Outcome.Finished;
      break;
    case TTakeOver::tkGone: outcome.State = TPutBackHereOutcome::phGone; break;
    case TTakeOver::tkAlive: outcome.State = TPutBackHereOutcome::phAlive; break;
    case TTakeOver::tkFailed: outcome.State = TPutBackHereOutcome::phFailed; break;
  }
  return outcome;
}

void SetPutBackHereCall(TPutBackHereCall call) {
  // A put-back that has already copied the earlier call goes on with that one.
  std::lock_guard<std::mutex> guard(CallLock());
  CallSeam() = std::move(call);
}

// The flag is set before the join, which would otherwise wait for the whole run. An outcome
// already posted can still be told after this, so done must not count on the job being alive.
TPutBackHereJob::~TPutBackHereJob() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

bool TPutBackHereJob::Start(const TElsewhereRun& run, TDone done) {
  if (Busy()) return false;
  // A thread that has ended stays joinable until joined, and assigning over a joinable std::thread
  // ends the program.
  if (thread_.joinable()) thread_.join();
  // Each start makes new flags. The thread and the posted answer hold them by shared pointer, so
  // they do not need the job itself.
  busy_ = std::make_shared<std::atomic<bool>>(true);
  stop_ = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([run, done = std::move(done), busy = busy_, stop = stop_]() mutable {
    TPutBackHereOutcome outcome;
    // An exception leaving a thread's function would end the program, so it becomes a failed
    // outcome here.
    try {
      outcome = PutBackHere(run, stop.get());
    } catch (const std::exception& e) {
      outcome.State = TPutBackHereOutcome::phFailed;
      outcome.Error = e.what();
    }
    IMainQueue* queue = MainQueue();
    // Without a queue nobody can be told, and done is not called; the flag is still cleared so
    // that Start works again.
    if (queue == nullptr) {
      busy->store(false);
      return;
    }
    // Busy until the outcome is told, so that a second click waits for the words of the first.
    queue->Post([done = std::move(done), outcome = std::move(outcome), busy] {
      // Cleared before done is called, so that done may itself start the next run.
      busy->store(false);
      done(outcome);
    });
  });
  return true;
}

}  // namespace orvid
