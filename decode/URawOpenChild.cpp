/*
 * Tries to open a RAW file in a separate helper process, so that a crash or an endless loop in the
 * library ends the child and not the caller. OpenInChild spawns the helper with the file's path,
 * WaitChild polls it against the deadline and the cancel token, and the exit status is turned into
 * a TChildOpen. RawOpenHelperMain does the opening and returns the codes that OpenInChild tells
 * apart. The helper's path is shared state behind a mutex.
 */
#include "decode/URawOpenChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"

extern char** environ;

namespace orvid {
namespace {

constexpr const char* kHelperName = "orvid-rawopen";

struct THelper {
  std::mutex Lock;
  std::string Path;
};
// Never deleted, so the lock and path stay usable while other static objects are destroyed at
// exit.
THelper& Helper() {
  static THelper* helper = new THelper;
  return *helper;
}

// Waits for the child until it ends or `until`, watching the token; true when it ended (status set).
bool WaitChild(pid_t pid, int pidfd, std::chrono::steady_clock::time_point until, const IRawCancelToken& token,
               int& status, bool& cancelled) {
  cancelled = false;
  // Short waits first: most opens end within milliseconds.
  int step = 1;
  for (;;) {
    // Asked before the token and the deadline, so a child that has already ended counts as ended
    // even when time is up.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      status = 0;
      return true;  // reaped elsewhere: nothing left to wait for
    }
    if (token && token->GetCancelled()) {
      cancelled = true;
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // The cast drops fractions: 0.4 ms left would become a wait of 0 and spin, the added 1 makes
    // it 1 ms.
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
    // Waits grow 1, 2, 4, 8, 16, 20 ms; the cap bounds how late a cancellation is noticed.
    const int wait = std::min({step, left, 20});
    if (pidfd >= 0) {
      // A pidfd turns readable when the process ends, which cuts the wait short; the sleep below
      // has to run its full time.
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, wait);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    step = std::min(step * 2, 20);
  }
}

}  // namespace

std::string RawOpenHelper() {
  THelper& h = Helper();
  std::lock_guard<std::mutex> guard(h.Lock);
  return h.Path.empty() ? JoinPath(ProgramFolder(), kHelperName) : h.Path;
}

void SetRawOpenHelper(const std::string& path) {
  THelper& h = Helper();
  std::lock_guard<std::mutex> guard(h.Lock);
  // An empty path brings back the default beside the program.
  h.Path = path;
}

TChildOpen OpenInChild(const std::string& path, std::chrono::milliseconds deadline, const IRawCancelToken& token) {
  const std::string helper = RawOpenHelper();
  if (::access(helper.c_str(), X_OK) != 0) return TChildOpen::coNoHelper;
  const auto until = std::chrono::steady_clock::now() + deadline;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return TChildOpen::coNoHelper;
  // The child says nothing: its exit status is its answer.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  std::string helperArg = helper, pathArg = path;
  char* argv[] = {helperArg.data(), pathArg.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return TChildOpen::coNoHelper;
  // Gives -1 where the kernel lacks the call; WaitChild then sleeps between checks.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  bool cancelled = false;
  const bool ended = WaitChild(pid, pidfd, until, token, status, cancelled);
  if (!ended) {
    ::kill(pid, SIGKILL);
    // The killed child must still be reaped, or it would stay a zombie; a signal only restarts the
    // wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  if (!ended) return cancelled ? TChildOpen::coCancelled : TChildOpen::coTimedOut;
  if (WIFSIGNALED(status)) return TChildOpen::coCrashed;
  // A helper that could not load the library says nothing of the file.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return TChildOpen::coNoHelper;
  // Exit codes 0 and 1 both end here: the answer is that the open came back, not that it
  // succeeded.
  return TChildOpen::coReturned;
}

int RawOpenHelperMain(const std::string& path) {
  TLibRawLoader loader(LibRawCandidatePaths(ProgramFolder()), false);
  const TLibRawApi* api = nullptr;
  try {
    api = &loader.Api();
  } catch (...) {
    return 2;
  }
  libraw_data_t* handle = api->init(0);
  if (handle == nullptr) return 2;
  const int code = api->open_file(handle, path.c_str());
  api->close(handle);
  return code == 0 ? 0 : 1;
}

}  // namespace orvid
