#pragma once
#include <functional>
#include <string>
#include <vector>

namespace orvid {

// Outside programs (the encoders) run as a list of arguments, never through a shell, so nothing
// in a path or a setting can become a command.

struct TProcessRun {
  int ExitCode = -1;       // -1 when not started, timed out, cancelled or ended by a signal
  bool Started = false;
  bool TimedOut = false;
  bool Cancelled = false;
  std::string ErrorText;  // what the program wrote to its error output (the last 64 KiB), or why it did not start
};

// Asked about every 50 ms while a program runs; true stops it.
using TProcessCancel = std::function<bool()>;

// Runs the program (a full path) with the arguments (argv[0] is the program), with our
// environment and current folder, standard input from /dev/null, its output discarded and its
// error output kept; no other descriptor of ours reaches it. It runs in a process group of its
// own, which is killed when the time-out passes or cancel says so.
TProcessRun RunHidden(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                      const TProcessCancel& cancel = nullptr);

}  // namespace orvid
