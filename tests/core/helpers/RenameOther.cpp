// A second computer for the rename tests: a process whose boot id is another, which looks at a
// folder as the window does, or takes every run it shows over, and says what it did.
//
//   orvid_rename_other show <folder>   prints "foreign <n> silent <n> settled <n> left <n> bad <n>
//                                      moves <n>": the calls it made that change the folder
//   orvid_rename_other take <folder>   prints "taken <n> of <n>"
//
// ORVID_CHECK_WATCH_MS sets the watch and the silence before an offer (a tenth of it a beat).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/UFileSeam.h"
#include "core/ULeftovers.h"
#include "core/URenameRun.h"

int main(int argc, char** argv) {
  using namespace orvid;
  if (argc != 3) return 64;
  SetRenameIdentity(TRenameIdentity{"00000000-1111-2222-3333-444444444444", "other-process"}, true);
  if (const char* watch = std::getenv("ORVID_CHECK_WATCH_MS"); watch != nullptr && std::atoi(watch) > 0)
    SetRunTiming({std::chrono::milliseconds(std::atoi(watch) / 10), 10, std::chrono::milliseconds(std::atoi(watch))});
  std::atomic<int> moves{0};
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if ((call == fcRename || call == fcLink || call == fcDelete || call == fcRenameNoReplace) &&
        path.find(".orvid.probe-") == std::string::npos)
      ++moves;
    return 0;
  });
  TRunsSeen runs;
  ClearLeftovers(RenameRunPlace(argv[2]), static_cast<std::int64_t>(std::time(nullptr)) - kLeftoverAgeSeconds, nullptr,
                 &runs);
  if (std::string(argv[1]) == "take") {
    SetFileFaultHook({});
    int taken = 0;
    for (const TForeignRun& run : runs.Foreign) taken += TakeOverRun(run).State == TTakeOver::tkDone ? 1 : 0;
    std::printf("taken %d of %zu\n", taken, runs.Foreign.size());
    return 0;
  }
  int silent = 0;
  for (const TForeignRun& run : runs.Foreign) silent += run.Silent ? 1 : 0;
  std::printf("foreign %zu silent %d settled %zu left %zu bad %zu moves %d\n", runs.Foreign.size(), silent,
              runs.Settled.size(), runs.Left.size(), runs.Bad.size(), moves.load());
  return 0;
}
