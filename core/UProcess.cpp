/*
 * Starts a program with posix_spawn and watches it until it ends, runs late or is cancelled. Its
 * error output comes through a pipe that is read while it runs, since a full pipe would block the
 * program. The loop in RunHidden checks for the end first, then for a reason to stop, then waits a
 * short slice on the pipe.
 */
#include "core/UProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace orvid {

namespace {

constexpr std::size_t kKeptErrorBytes = 65536;
constexpr int kSliceMs = 50;

// Cuts from the front: 65000 bytes plus 4096 new ones make 69096, so the oldest 3560 go.
void KeepTail(std::string& text, const char* data, std::size_t size) {
  text.append(data, size);
  if (text.size() > kKeptErrorBytes) text.erase(0, text.size() - kKeptErrorBytes);
}

// Reads what is there without waiting; false once the pipe is closed.
bool DrainPipe(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      KeepTail(text, buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // An empty pipe is still open; another error counts as closed, which ends the polling.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

struct TSpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  TSpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

TProcessRun RunHidden(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                      const TProcessCancel& cancel) {
  TProcessRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.ErrorText = std::strerror(errno);
    return run;
  }
  TSpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDERR_FILENO);
  // File actions run in the order they were added, so the pipe is already on standard error when
  // the higher descriptors are closed.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // Its own group, so a time-out ends whatever it started too; default signal handling and an
  // empty mask whatever ours are.
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  ::close(fds[1]);
  // posix_spawn returns its error instead of setting errno. Our write end is closed by now, or the
  // read end would never report the end of the output.
  if (rc != 0) {
    ::close(fds[0]);
    run.ErrorText = std::strerror(rc);
    return run;
  }
  run.Started = true;
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  bool pipeOpen = true;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool late = now >= deadline;
    // Cancel is not asked once the time is up, so TimedOut and Cancelled are never both set.
    const bool stop = !late && cancel && cancel();
    if (late || stop) {
      ::kill(-pid, SIGKILL);
      // The killed program must still be waited for, or it would stay behind as a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.TimedOut = late;
      run.Cancelled = stop;
      if (pipeOpen) DrainPipe(fds[0], run.ErrorText);
      ::close(fds[0]);
      return run;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // With 3000 ms left this waits 50, with 20 it waits 20; the floor of 1 keeps the last fraction
    // from spinning.
    const int wait = static_cast<int>(std::clamp<long long>(left, 1, kSliceMs));
    // A closed pipe would make poll return at once, so from then on the slice is a plain sleep.
    if (pipeOpen) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, wait) > 0) pipeOpen = DrainPipe(fds[0], run.ErrorText);
    } else {
      ::poll(nullptr, 0, wait);
    }
  }
  // Picks up what was written just before the end; the pipe does not block, so a surviving
  // grandchild that holds it cannot delay the return.
  if (pipeOpen) DrainPipe(fds[0], run.ErrorText);
  ::close(fds[0]);
  if (status != -1 && WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace orvid
