// The rename tests' other client: a show of a folder, as a second client of a share reaches it,
// that takes a stopped run over and puts its photos back. At call <at> of its putting back
// (counted from its taking the run's note over, of the calls of its moving thread that may change
// the folder: opens, renames, links, deletes) it stops its process (SIGSTOP) for the test to kill
// or continue it. A program of its own, so that the test never forks a process whose threads run.
//
//   orvid_rename_taker <folder> <words> <at> <share|local> <beat ms> <watch beats>
//
// It writes to <words> the files it names as waiting under passing names. Exit: 0 when it ended
// before call <at>, 9 when it went on after it, 64 on wrong arguments.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"

namespace orvid {
namespace {

int Take(const std::string& folder, const std::string& words, int at, bool onShare) {
  std::atomic<int> calls{0};
  std::mutex lock;
  std::optional<std::thread::id> mover;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    // A share has neither the no-replace rename nor hard links.
    if (onShare && call == fcRenameNoReplace) return EINVAL;
    if (onShare && call == fcLink) return EPERM;
    {
      std::lock_guard<std::mutex> guard(lock);
      // From its taking the note over (renaming it to a name of its own).
      const std::string name = ExtractFileName(path);
      if (!mover && call == fcRename && IsRenameRunNoteName(name) && name.size() > kRenameRunMarkSize + 9 &&
          name[kRenameRunMarkSize] == '.') {
        mover = std::this_thread::get_id();
        return 0;
      }
      if (mover != std::this_thread::get_id()) return 0;
    }
    const bool changes = call == fcOpen || call == fcRename || call == fcLink || call == fcDelete;
    if (changes && calls++ == at) ::raise(SIGSTOP);
    return 0;
  });
  // The show's own thread reaches the folder as another client: the run's locks are not seen.
  const std::thread::id self = std::this_thread::get_id();
  SetFileClientHook([self](const std::string&) { return std::this_thread::get_id() == self; });
  TRunsSeen seen;
  const std::int64_t now = std::time(nullptr);
  ClearLeftovers(RenameRunPlace(folder), now - kLeftoverAgeSeconds, nullptr, &seen);
  SetFileClientHook({});
  SetFileFaultHook({});
  std::string text;
  for (const TRunOutcome& o : seen.Settled)
    for (const std::string& s : o.Stuck) text += s + "\n";
  if (FILE* f = std::fopen(words.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  return calls.load() > at ? 9 : 0;
}

}  // namespace
}  // namespace orvid

int main(int argc, char** argv) {
  using namespace orvid;
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <folder> <words> <at> <share|local> <beat ms> <watch beats>\n", argv[0]);
    return 64;
  }
  SetRunTiming({std::chrono::milliseconds(std::atoi(argv[5])), std::atoi(argv[6])});
  SetRenameRetryPause(1);
  try {
    return Take(argv[1], argv[2], std::atoi(argv[3]), std::string(argv[4]) == "share");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
}
