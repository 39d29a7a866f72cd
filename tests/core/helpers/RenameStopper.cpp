// The rename tests' kill: runs of rename plans, each in a child process that ends (exit code 7, as
// a kill would end it) before call <at> of the file layer that may change the folder (reads,
// examinations, syncs and the no-replace rename a rename is first tried as are not counted).
// A small program of its own that forks the runs: a fork of the sanitised test program, grown
// large, paid in every child for the copy-on-write faults of the sanitiser's tables, and a
// program started afresh for each run paid for the sanitiser's start.
//
//   orvid_rename_stopper
//
// It reads one run a line from standard input, its fields apart by tabs:
//
//   <at> <share|local> <appears> <when> <from> <to> [<from> <to> ...]
//
// and answers each with a line holding the child's exit code: 7 when it stopped, 0 when the run
// went to its end, 3 on a fault, 64 on a wrong line (-1 when the child did not exit). At the first
// call on a path that holds <when> (none when it is empty), the file <appears> is written, as
// another program would make it ("theirs"). On a share there is no no-replace rename and no hard
// link. The run's beats come a minute apart, so its calls come in one order.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/UFileSeam.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"

namespace orvid {
namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// In the child: the run, ended at its call `at`.
int Run(const std::vector<std::string>& f) {
  if (f.size() < 6 || f.size() % 2 != 0) return 64;
  const int at = std::atoi(f[0].c_str());
  const bool onShare = f[1] == "share";
  const std::string& appears = f[2];
  const std::string& when = f[3];
  TRenamePlan plan;
  for (std::size_t i = 4; i + 1 < f.size(); i += 2) plan.Items.push_back({f[i], f[i + 1]});
  int calls = 0;
  bool appeared = when.empty();
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (onShare && call == fcRenameNoReplace) return EINVAL;
    if (onShare && call == fcLink) return EPERM;
    if (!appeared && path.find(when) != std::string::npos) {
      // Not through the file layer: this is another program's file.
      std::ofstream(appears, std::ios::binary) << "theirs";
      appeared = true;
    }
    if (call == fcRead || call == fcStat || call == fcSync || call == fcRenameNoReplace) return 0;
    if (calls++ == at) ::_exit(7);
    return 0;
  });
  try {
    std::string error;
    ExecuteRenamePlan(plan, error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  return 0;
}

}  // namespace
}  // namespace orvid

int main() {
  using namespace orvid;
  SetRunTiming({std::chrono::seconds(60), 10});
  SetRenameRetryPause(1);
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> fields = Fields(line);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int code = Run(fields);
      std::fflush(stderr);
      ::_exit(code);
    }
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::cout << (pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1) << std::endl;
  }
  return 0;
}
