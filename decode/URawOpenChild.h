#pragma once
#include <chrono>
#include <string>

#include "decode/ULibRaw.h"

namespace orvid {

// The RAW library's open of a file, tried in a process of its own (the program "orvid-rawopen"
// beside ours) before the process's own open of that file: the library's open has no way to be
// stopped, and a damaged file the look at the file cannot judge (one of a format it does not
// know) may keep it going round a loop for good. A child can be ended at its deadline; a thread
// cannot.
enum class TChildOpen {
  coReturned,   // the library's open returned in the child, whether it opened the file or not
  coTimedOut,   // still inside the open at the deadline: the child was ended
  coCancelled,  // the token was cancelled meanwhile: the child was ended
  coCrashed,    // the library ended the child (a fault of the file it read)
  coNoHelper,   // the helper program is not there or could not be started
};

// Runs the helper on `path` and waits until it ends, the deadline passes or the token is
// cancelled; a child still running then is killed and reaped before the call returns.
TChildOpen OpenInChild(const std::string& path, std::chrono::milliseconds deadline, const IRawCancelToken& token);

// The helper program: "orvid-rawopen" in the program's folder, unless one was set.
std::string RawOpenHelper();
// Sets the helper program (tests and benchmarks, whose programs lie elsewhere); empty for the
// default. Call before any open.
void SetRawOpenHelper(const std::string& path);

// What the helper does: the library's open of `path` in a fresh handle. Its exit status: 0 the
// file opened, 1 the library refused it, 2 the library is not usable.
int RawOpenHelperMain(const std::string& path);

}  // namespace orvid
