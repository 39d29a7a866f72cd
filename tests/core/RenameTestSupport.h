#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"
#include "fixtures/DirList.h"
#include "fixtures/TempDir.h"

// What the tests of batch renames share: a folder's listing, the sweep a shown folder gets, and
// runs that wait at a file call while something else happens.
namespace orvid::test {

// Photos p1, p2, ... each with its ".dop" and ".xmp" (with `virtualCopy`, the second also with a
// virtual copy's sidecar), every file holding its own name, to be called new_01, new_02, ...
inline TRenamePlan Photos(const TTempDir& folder, int count, bool virtualCopy = false) {
  TRenamePlan plan;
  for (int i = 1; i <= count; ++i) {
    const std::string photo = folder.File("p" + std::to_string(i) + ".dng");
    for (const std::string& path : {photo, photo + ".dop", folder.File("p" + std::to_string(i) + ".xmp")})
      WriteFile(path, ExtractFileName(path));
    if (virtualCopy && i == 2) WriteFile(photo + ".v2.dop", "p2.dng.v2.dop");
    plan.Items.push_back({photo, folder.File("new_0" + std::to_string(i) + ".dng")});
  }
  return plan;
}

// The folder's file names with their bytes.
inline std::map<std::string, std::string> Listing(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : "<dir>";
  return out;
}

// The listing less what only holds a name for a moment (a reservation and its note), which a
// sweep may clear and the move then takes again, and less the bytes of the run's note, which
// beats.
inline std::map<std::string, std::string> QuietListing(const std::string& folder) {
  std::map<std::string, std::string> files = Listing(folder);
  std::set<std::string> reserved;
  for (const auto& [name, bytes] : files)
    if (const std::size_t at = name.find(".reserve-"); at != std::string::npos) reserved.insert(name.substr(0, at));
  std::erase_if(files, [&](const auto& entry) {
    return IsRenameRunNoteDraftName(entry.first) || entry.first.find(".reserve-") != std::string::npos || entry.second.starts_with("orvid reservation ") ||
           (reserved.count(entry.first) != 0 && entry.second.empty());
  });
  for (auto& [name, bytes] : files)
    if (IsRenameRunNoteName(name) || IsRenameRunNoteDraftName(name)) bytes.clear();
  return files;
}

// The look at the runs in a folder, as the window's sweeper makes it when the folder is shown; or
// as one ten minutes later would (`later`: every leftover older than the sweep's age).
inline int SweepRuns(const std::string& folder, bool later = false, TRunsSeen* runs = nullptr) {
  const std::int64_t now = std::time(nullptr);
  return ClearLeftovers(RenameRunPlace(folder), later ? now + kLeftoverAgeSeconds : now - kLeftoverAgeSeconds,
                        nullptr, runs);
}

// Two looks a watch apart, as the sweeper makes them while anything is watched.
inline int SweepRunsTwice(const std::string& folder, TRunsSeen* runs = nullptr) {
  int removed = SweepRuns(folder, false, nullptr);
  const TRunTiming t = RunTiming();
  std::this_thread::sleep_for(t.Beat * t.Watch + std::chrono::milliseconds(5));
  return removed + SweepRuns(folder, false, runs);
}

// The notes of runs in a folder.
inline std::vector<std::string> RunNotes(const std::string& dir) {
  std::vector<std::string> notes;
  for (const std::string& name : SortedFileNames(dir))
    if (IsRenameRunNoteName(name)) notes.push_back(name);
  return notes;
}

// While alive, runs beat at this pace (the program's own: a beat a second, a watch of thirty, two
// minutes of silence before a run is offered).
class TRunPace {
 public:
  explicit TRunPace(std::chrono::milliseconds beat, int watch = 15,
                    std::chrono::milliseconds silent = std::chrono::milliseconds(120000)) {
    SetRunTiming({beat, watch, silent});
  }
  ~TRunPace() { SetRunTiming({}); }
  TRunPace(const TRunPace&) = delete;
  TRunPace& operator=(const TRunPace&) = delete;
};

// While alive, the thread that made it reaches files as a second client of a share does: a lock
// is granted whatever another holds, and no folder counts as local.
class TSecondClient {
 public:
  TSecondClient() {
    const std::thread::id self = std::this_thread::get_id();
    SetFileClientHook([self](const std::string&) { return std::this_thread::get_id() == self; });
  }
  ~TSecondClient() { SetFileClientHook({}); }
  TSecondClient(const TSecondClient&) = delete;
  TSecondClient& operator=(const TSecondClient&) = delete;
};

// Which call of a run it waits at: asked of each file call of the run's own thread (a rename once,
// not also as the no-replace rename it is first tried as), true for the one to wait at.
using TCallPick = std::function<bool(TFileCall call, const std::string& path)>;
// The n-th call of the run's thread, counted from 0.
inline TCallPick NthCall(int n) {
  return [n, calls = 0](TFileCall, const std::string&) mutable { return calls++ == n; };
}
// The first call about a path that ends so, of one of these kinds.
inline TCallPick CallAbout(std::vector<TFileCall> kinds, std::string ending) {
  return [kinds = std::move(kinds), ending = std::move(ending)](TFileCall call, const std::string& path) {
    return path.ends_with(ending) && std::find(kinds.begin(), kinds.end(), call) != kinds.end();
  };
}

// A run on a thread of its own that waits at a call `pauseAt` picks until resumed; with `Slow`,
// every call of its thread waits that long. On a share (`OnShare`) no thread has the no-replace
// rename or hard links. With `WholeRun`, the run's beat waits too while the run waits (a process
// stopped, or its share stalled): every thread but the one that made this object and those that
// call Exempt.
class TPausedRun {
  // The run's beat's files: its notes.
  static bool RunsOwnNote(const std::string& path) {
    const std::string name = ExtractFileName(path);
    return IsRenameRunNoteDraftName(name) || IsRenameRunNoteName(name);
  }

 public:
  struct TOptions {
    bool OnShare = false;
    std::chrono::microseconds Slow{0};
    bool WholeRun = false;
    // Asked of each file call of a thread that goes on while the run waits (another process).
    std::function<void(TFileCall call, const std::string& path)> Others = {};
    // With `WholeRun`, which calls of threads not exempt wait (the run's own notes' when empty):
    // the run's beat's, not those of threads another process's work starts.
    std::function<bool(TFileCall call, const std::string& path)> Held = {};
  };
  TPausedRun(const TRenamePlan& plan, TCallPick pauseAt, TOptions options) : pick_(std::move(pauseAt)) {
    exempt_.push_back(std::this_thread::get_id());
    SetFileFaultHook([this, options](TFileCall call, const std::string& path) {
      if (options.OnShare && call == fcRenameNoReplace) return EINVAL;
      if (options.OnShare && call == fcLink) return EPERM;
      std::unique_lock<std::mutex> guard(lock_);
      const std::thread::id self = std::this_thread::get_id();
      if (self != runner_) {
        // The rest of the run waits with it.
        if (options.WholeRun && std::find(exempt_.begin(), exempt_.end(), self) == exempt_.end() &&
            (options.Held ? options.Held(call, path) : RunsOwnNote(path)))
          changed_.wait(guard, [&] { return !paused_ || ended_; });
        else if (options.Others && self != exempt_.front()) {
          guard.unlock();
          options.Others(call, path);
        }
        return 0;
      }
      if (options.Slow.count() > 0) {
        guard.unlock();
        std::this_thread::sleep_for(options.Slow);
        guard.lock();
      }
      // A rename is asked about twice (as a no-replace rename first): counted once.
      if (call == fcRenameNoReplace || !pick_ || !pick_(call, path)) return 0;
      pick_ = {};
      paused_ = true;
      changed_.notify_all();
      changed_.wait(guard, [&] { return !paused_; });
      return 0;
    });
    std::unique_lock<std::mutex> guard(lock_);
    thread_ = std::thread([this, plan] {
      {
        std::lock_guard<std::mutex> started(lock_);
        runner_ = std::this_thread::get_id();
      }
      TRenameFailure failure;
      const bool done = ExecuteRenamePlan(plan, failure);
      std::lock_guard<std::mutex> ended(lock_);
      done_ = done;
      failure_ = failure;
      ended_ = true;
      changed_.notify_all();
    });
  }
  TPausedRun(const TRenamePlan& plan, int pauseAt, bool onShare = false,
             std::chrono::microseconds slow = std::chrono::microseconds(0))
      : TPausedRun(plan, NthCall(pauseAt), TOptions{onShare, slow, false}) {}
  ~TPausedRun() {
    Resume();
    if (thread_.joinable()) thread_.join();
    SetFileFaultHook({});
  }
  TPausedRun(const TPausedRun&) = delete;
  TPausedRun& operator=(const TPausedRun&) = delete;

  // Waits until the run waits at its call (true) or has ended without reaching it.
  bool Paused() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return paused_ || ended_; });
    return paused_ && !ended_;
  }
  // Lets the run go on; with `next`, to wait again at the call it picks.
  void Resume(TCallPick next = {}) {
    std::lock_guard<std::mutex> guard(lock_);
    pick_ = std::move(next);
    paused_ = false;
    changed_.notify_all();
  }
  // The calling thread goes on while the run waits, as another process does.
  void Exempt() {
    std::lock_guard<std::mutex> guard(lock_);
    exempt_.push_back(std::this_thread::get_id());
  }
  // Waits for the run's end: whether every photo got its new name, and the failure otherwise.
  bool Done(TRenameFailure* failure = nullptr) {
    Resume();
    if (thread_.joinable()) thread_.join();
    SetFileFaultHook({});
    if (failure != nullptr) *failure = failure_;
    return done_;
  }

 private:
  TCallPick pick_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread::id runner_;
  std::vector<std::thread::id> exempt_;
  bool paused_ = false, ended_ = false, done_ = false;
  TRenameFailure failure_;
  std::thread thread_;
};

}  // namespace orvid::test

namespace orvid::test {

// While alive, the calling thread plays another computer: another boot id and host name.
class TOtherComputer {
 public:
  explicit TOtherComputer(std::string host = "other-host") {
    SetRenameIdentity(TRenameIdentity{"00000000-1111-2222-3333-444444444444", std::move(host)});
  }
  ~TOtherComputer() { SetRenameIdentity(std::nullopt); }
  TOtherComputer(const TOtherComputer&) = delete;
  TOtherComputer& operator=(const TOtherComputer&) = delete;
};

}  // namespace orvid::test
