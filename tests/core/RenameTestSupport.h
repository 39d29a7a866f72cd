#pragma once
#include <gtest/gtest.h>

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
#include "core/ULeftovers.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"
#include "fixtures/DirList.h"
#include "fixtures/TempDir.h"

// What the tests of batch renames share: a folder's listing, the sweep a shown folder gets, and
// runs that wait at a file call while something else happens.
namespace orvid::test {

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
    return entry.first.find(".reserve-") != std::string::npos || entry.second.starts_with("orvid reservation ") ||
           (reserved.count(entry.first) != 0 && entry.second.empty());
  });
  for (auto& [name, bytes] : files)
    if (IsRenameRunNoteName(name) || IsRenameRunNoteDraftName(name)) bytes.clear();
  return files;
}

// The sweep of the runs in a folder, as the window's sweeper makes it when the folder is shown;
// or as one ten minutes later would (`later`: every file older than the sweep's age).
inline int SweepRuns(const std::string& folder, bool later = false, TRunsSeen* runs = nullptr) {
  const std::int64_t now = std::time(nullptr);
  return ClearLeftovers(RenameRunPlace(folder), later ? now + kLeftoverAgeSeconds : now - kLeftoverAgeSeconds,
                        nullptr, runs);
}

// The notes of runs in a folder.
inline std::vector<std::string> RunNotes(const std::string& dir) {
  std::vector<std::string> notes;
  for (const std::string& name : SortedFileNames(dir))
    if (IsRenameRunNoteName(name)) notes.push_back(name);
  return notes;
}

// While alive, runs beat at this pace (the program's own: a beat a second, a watch of ten).
class TRunPace {
 public:
  explicit TRunPace(std::chrono::milliseconds beat, int watch = 15) { SetRunTiming({beat, watch}); }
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

// A run on a thread of its own that waits at its `pauseAt`-th file call (its own thread's, counted
// from 0, of the kinds `counted` takes) until resumed; with `slow`, every call of its thread waits
// that long. On a share (`onShare`) no thread has the no-replace rename or hard links.
class TPausedRun {
 public:
  TPausedRun(const TRenamePlan& plan, int pauseAt, bool onShare = false,
             std::chrono::microseconds slow = std::chrono::microseconds(0))
      : pauseAt_(pauseAt) {
    SetFileFaultHook([this, onShare, slow](TFileCall call, const std::string&) {
      if (onShare && call == fcRenameNoReplace) return EINVAL;
      if (onShare && call == fcLink) return EPERM;
      std::unique_lock<std::mutex> guard(lock_);
      if (std::this_thread::get_id() != runner_) return 0;
      if (slow.count() > 0) {
        guard.unlock();
        std::this_thread::sleep_for(slow);
        guard.lock();
      }
      // A rename is asked about twice (as a no-replace rename first): counted once.
      if (call == fcRenameNoReplace) return 0;
      if (calls_++ == pauseAt_) {
        paused_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return resumed_; });
      }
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
  void Resume() {
    std::lock_guard<std::mutex> guard(lock_);
    resumed_ = true;
    changed_.notify_all();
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
  const int pauseAt_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::thread::id runner_;
  int calls_ = 0;
  bool paused_ = false, resumed_ = false, ended_ = false, done_ = false;
  TRenameFailure failure_;
  std::thread thread_;
};

}  // namespace orvid::test
