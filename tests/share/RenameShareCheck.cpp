// Batch renames on a real share reached by two clients (scripts/share-check.sh mounts one server
// folder twice with sshfs): one client renames, the other, run as another computer (its own mount
// and process namespaces, another boot id), shows the folder as the window does. No test of
// CTest's: it needs the mounts.
//
//   orvid_rename_share_check make  <folder> <photos>
//   orvid_rename_share_check run   <folder> <photos> <pause ms>   waits that long at every second
//                                                               call of the file layer
//   orvid_rename_share_check stop  <folder> <photos> <call> <mark> <process|share>
//                                  before the run's <call>-th call from its note on (over both
//                                  phases), writes <mark> and stops its process (SIGSTOP, for the
//                                  caller to continue or kill), or waits half a second (for the
//                                  caller to stall its share) and goes on
//   orvid_rename_share_check show  <folder>                      one look at the folder, as the
//                                                               window's; prints what it moved
//   orvid_rename_share_check take  <folder>                      the photographer's take-over of
//                                                               every run the look shows
//   orvid_rename_share_check check <folder> <photos> [said]       0 when every photo is whole (and
//                                                               the run said what is)
// A run prints what it says of its photos on its last line: "said renamed <n> kept <n> stuck <n>".
#include <signal.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/UPhotoFolder.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"

namespace orvid {
namespace {

std::string Numbered(const char* stem, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%02d", stem, i);
  return text;
}

// Each photo: the picture, its ".dop" and its ".xmp"; the second also a virtual copy's sidecar.
// Every file holds its own first name, so that a file under a wrong name shows.
std::vector<std::string> FilesOf(const std::string& stem, int i) {
  const std::string photo = Numbered(stem.c_str(), i) + ".dng";
  std::vector<std::string> files = {photo, photo + ".dop", Numbered(stem.c_str(), i) + ".xmp"};
  if (i == 2) files.push_back(photo + ".v2.dop");
  return files;
}

int Make(const std::string& folder, int photos) {
  ForceDirectories(folder);
  for (int i = 1; i <= photos; ++i)
    for (const std::string& name : FilesOf("p", i)) WriteFileAtomic(JoinPath(folder, name), {name});
  return 0;
}

// What the run said, on its last line.
void Said(bool done, const TRenameFailure& failure, int photos) {
  if (done) {
    std::printf("said renamed %d kept 0 stuck 0\n", photos);
    return;
  }
  std::printf("said renamed %zu kept %zu stuck %zu\n", failure.Renamed.size(), failure.Kept.size(),
              failure.Stuck.size() + failure.Pending.size());
}

TRenamePlan PlanOf(const std::string& folder, int photos) {
  TRenamePlan plan;
  for (int i = 1; i <= photos; ++i)
    plan.Items.push_back({JoinPath(folder, Numbered("p", i) + ".dng"), JoinPath(folder, Numbered("new_", i) + ".dng")});
  return plan;
}

int Execute(const TRenamePlan& plan, int photos) {
  TRenameFailure failure;
  const bool done = ExecuteRenamePlan(plan, failure);
  SetFileFaultHook({});
  if (done) {
    std::printf("renamed\n");
  } else {
    std::printf("failed%s: %s\n", failure.StoodDown ? " (stood down)" : "", failure.Failure.Message.c_str());
  }
  Said(done, failure, photos);
  return done ? 0 : 1;
}

int Run(const std::string& folder, int photos, int pauseMs) {
  int calls = 0;
  if (pauseMs > 0)
    SetFileFaultHook([&](TFileCall, const std::string&) {
      // The run's own calls, not its beat's.
      static const std::thread::id runner = std::this_thread::get_id();
      if (std::this_thread::get_id() == runner && calls++ % 2 == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      return 0;
    });
  return Execute(PlanOf(folder, photos), photos);
}

// Stops the run (its whole process, or its share as the caller stalls it) before a call from its
// note on: what a closed laptop lid, a kill or a share that stalls does to it.
int Stop(const std::string& folder, int photos, int at, const std::string& mark, bool process) {
  const std::thread::id runner = std::this_thread::get_id();
  bool counting = false, stopped = false;
  int calls = 0;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (std::this_thread::get_id() != runner || stopped || call == fcRenameNoReplace) return 0;
    if (!counting) {
      counting = call == fcRename && IsRenameRunNoteName(ExtractFileName(path));
      return 0;
    }
    if (calls++ != at) return 0;
    stopped = true;
    if (FILE* f = std::fopen(mark.c_str(), "w")) {
      std::fprintf(f, "%d\n", at);
      std::fclose(f);
    }
    if (process) {
      ::raise(SIGSTOP);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return 0;
  });
  const int result = Execute(PlanOf(folder, photos), photos);
  if (!stopped) std::fprintf(stderr, "run calls %d\n", calls);
  return result;
}

// The calls of a look that change a folder (but the probe the sweep makes to know its owner).
std::atomic<int> gMoves{0};
void CountMoves() {
  SetFileFaultHook([](TFileCall call, const std::string& path) {
    if ((call == fcRename || call == fcLink || call == fcDelete || call == fcRenameNoReplace) &&
        path.find(".orvid.probe-") == std::string::npos)
      ++gMoves;
    return 0;
  });
}

TRunsSeen Look(const std::string& folder) {
  TRunsSeen runs;
  ClearLeftovers(RenameRunPlace(folder), static_cast<std::int64_t>(std::time(nullptr)) - kLeftoverAgeSeconds, nullptr,
                 &runs);
  return runs;
}

int Show(const std::string& folder) {
  CountMoves();
  TRunsSeen runs = Look(folder);
  // As the window's sweeper, which looks again while files are watched (not while another
  // computer's run goes, which may take long).
  const TRunTiming timing = RunTiming();
  for (int i = 0; i < 3 && runs.Going > 0 && runs.Foreign.empty(); ++i) {
    std::this_thread::sleep_for(timing.Beat * timing.Watch / 2 + std::chrono::milliseconds(100));
    runs = Look(folder);
  }
  SetFileFaultHook({});
  int silent = 0;
  for (const TForeignRun& run : runs.Foreign) silent += run.Silent ? 1 : 0;
  // Words that blame another file must name a file a fresh look finds.
  bool right = true;
  for (const TLeftUnderPassing& left : runs.Left) right = right && PathTakenNow(left.Old) && PathTakenNow(left.Passing);
  std::printf("going %d, put right %zu, foreign %zu, silent %d, left %zu, bad %zu, moves %d, words %s\n", runs.Going,
              runs.Settled.size(), runs.Foreign.size(), silent, runs.Left.size(), runs.Bad.size(), gMoves.load(),
              right ? "true" : "FALSE");
  return 0;
}

int Take(const std::string& folder) {
  const TRunsSeen runs = Look(folder);
  int done = 0;
  for (const TForeignRun& run : runs.Foreign) {
    const TTakeOver taken = TakeOverRun(run);
    done += taken.State == TTakeOver::tkDone ? 1 : 0;
    if (taken.State != TTakeOver::tkDone) std::printf("take-over %d: %s\n", taken.State, taken.Error.c_str());
  }
  std::printf("foreign %zu, taken over %d\n", runs.Foreign.size(), done);
  return 0;
}

// Every photo under its old name or its new one with its own sidecars, all of them the same way,
// nothing else in the folder; and, given what the run said ("said ..."), that it said what is.
// Prints what is wrong by kind: lost (a file under no name), hidden (under a passing name),
// split (some photos under old names, some under new), left (anything else), false (the run's
// words).
int Check(const std::string& folder, int photos, const std::string& said) {
  std::map<std::string, std::string> found;
  for (const std::string& path : ListFolderFiles(folder)) found[ExtractFileName(path)] = ReadFileBytes(path);
  int numbered = 0;
  for (const auto& [name, bytes] : found)
    if (name.find(" (") != std::string::npos) ++numbered;
  std::map<std::string, std::string> before, after;
  for (int i = 1; i <= photos; ++i) {
    const std::vector<std::string> old = FilesOf("p", i), renamed = FilesOf("new_", i);
    for (std::size_t k = 0; k < old.size(); ++k) {
      before[old[k]] = old[k];
      after[renamed[k]] = old[k];
    }
  }
  const bool oldNames = found == before, newNames = found == after;
  bool wrongWords = false;
  if (!said.empty()) {
    std::size_t renamed = 0, kept = 0, stuck = 0;
    if (std::sscanf(said.c_str(), "said renamed %zu kept %zu stuck %zu", &renamed, &kept, &stuck) != 3)
      wrongWords = true;
    // Files still under passing names when the run spoke are put right by whoever took it over.
    else if (stuck == 0)
      wrongWords = !((oldNames && kept == static_cast<std::size_t>(photos) && renamed == 0) ||
                     (newNames && renamed == static_cast<std::size_t>(photos) && kept == 0));
  }
  if (oldNames || newNames) {
    std::printf("whole: %s names%s\n", oldNames ? "old" : "new", wrongWords ? "; FALSE WORDS" : "");
    return wrongWords ? 3 : 0;
  }
  // Where each file's bytes are now.
  int lost = 0, hidden = 0, left = 0, atOld = 0, atNew = 0, split = 0;
  std::map<std::string, std::string> held;  // bytes -> name
  for (const auto& [name, bytes] : found) held[bytes] = name;
  for (const auto& [name, bytes] : before) {
    const auto it = held.find(bytes);
    if (it == held.end()) ++lost;
    else if (it->second.find(".orvid-rename-") != std::string::npos) ++hidden;
    else if (it->second == name) ++atOld;
    else if (after.count(it->second) != 0) ++atNew;
  }
  if (atOld > 0 && atNew > 0) split = 1;
  for (const auto& [name, bytes] : found)
    if (before.count(bytes) == 0 || (before.count(name) == 0 && after.count(name) == 0 &&
                                     name.find(".orvid-rename-") == std::string::npos))
      ++left;
  // A photo apart from its sidecars, under a name none of the group has.
  for (int i = 1; i <= photos; ++i) {
    std::set<std::string> stems;
    for (const std::string& name : FilesOf("p", i)) {
      const auto it = held.find(name);
      if (it == held.end()) continue;
      const std::string& now = it->second;
      stems.insert(now.substr(0, now.find('.')));
    }
    if (stems.size() > 1) split = 1;
  }
  std::printf("NOT WHOLE: lost %d hidden %d split %d numbered %d left %d%s:", lost, hidden, split, numbered, left,
              wrongWords ? " FALSE WORDS" : "");
  for (const auto& [name, bytes] : found) std::printf(" %s=%s", name.c_str(), bytes.substr(0, 40).c_str());
  std::printf("\n");
  return 2;
}

}  // namespace
}  // namespace orvid

int main(int argc, char** argv) {
  using namespace orvid;
  const std::string what = argc > 1 ? argv[1] : "";
  // ORVID_CHECK_WATCH_MS: the watch a file under a passing name without a note waits, and the
  // silence before a run is offered, shorter than the program's.
  if (const char* watch = std::getenv("ORVID_CHECK_WATCH_MS"); watch != nullptr && std::atoi(watch) > 0)
    SetRunTiming({std::chrono::milliseconds(std::atoi(watch) / 10), 10, std::chrono::milliseconds(std::atoi(watch))});
  try {
    if (what == "make" && argc == 4) return Make(argv[2], std::atoi(argv[3]));
    if (what == "run" && argc == 5) return Run(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "stop" && argc == 7)
      return Stop(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], std::string(argv[6]) == "process");
    if (what == "take" && argc == 3) return Take(argv[2]);
    if (what == "show" && argc == 3) return Show(argv[2]);
    if (what == "check" && (argc == 4 || argc == 5)) return Check(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  std::fprintf(stderr, "usage: %s make|run|stop|show|check <folder> ...\n", argv[0]);
  return 64;
}
