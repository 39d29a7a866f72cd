#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>

namespace orvid::bench {

// Runs `work` in a child process of its own and reads back the plain report it returns: true with
// it in `report` when one came. `status` takes how the child ended and `usage`, when given, what
// it used.
template <typename T, typename F>
bool RunInChild(F&& work, T& report, int& status, rusage* usage = nullptr) {
  static_assert(std::is_trivially_copyable_v<T>, "the report crosses a pipe as bytes");
  status = 0;
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const T r = work();
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  const bool got = pid > 0 && read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  close(fds[0]);
  if (pid > 0) wait4(pid, &status, 0, usage);
  return got;
}

}  // namespace orvid::bench
