/*
 * Runs small shell scripts through RunHidden and checks what the returned TProcessRun says of
 * them. Standard output is not kept, so a script reports through its exit code, its error output
 * or a file in the test's temporary folder. The limit is in milliseconds and generous except in
 * the last test, which means to reach it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "core/UProcess.h"
#include "core/UText.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::ReadFile;
using test::TTempDir;
using test::WriteScript;

// Each argument on its own, NUL-terminated, as the program received it.
std::vector<std::string> SplitNul(const std::string& bytes) {
  // Each argument ends in NUL, so the split gives one empty piece too many: "a", NUL, "b", NUL
  // becomes "a", "b", "". Only that last piece goes; an empty argument further in stays.
  std::vector<std::string> out = SplitText(bytes, '\0');
  out.pop_back();
  return out;
}

TEST(Process, ArgumentsArriveVerbatimWithoutAShell) {
  TTempDir dir;
  const std::string record = dir.File("args");
  const std::string program = dir.File("with blank/record");
  WriteScript(program, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record + "'\n");
  // A shell would alter each of these: split at the blank, strip the quotes, expand the star or
  // run the touch, whose file is looked for below.
  const std::vector<std::string> args{"a b",   "\"quoted\"", "$(touch " + dir.File("pwned") + ")",
                                      "'s' ;", "*",          "",
                                      "x\ty",  "`id`"};
  const TProcessRun run = RunHidden(program, args, 10000);
  ASSERT_TRUE(run.Started) << run.ErrorText;
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(SplitNul(ReadFile(record)), args);
  EXPECT_FALSE(test::Exists(dir.File("pwned")));
}

TEST(Process, ExitCodeAndErrorOutput) {
  TTempDir dir;
  const std::string program = dir.File("fail");
  // Standard output is not kept; standard input is empty.
  WriteScript(program, "echo ignored; echo 'it broke' >&2; if read x; then exit 9; fi; exit 3\n");
  const TProcessRun run = RunHidden(program, {}, 10000);
  EXPECT_TRUE(run.Started);
  EXPECT_EQ(run.ExitCode, 3);
  EXPECT_EQ(run.ErrorText, "it broke\n");
  EXPECT_FALSE(run.TimedOut);
  EXPECT_FALSE(run.Cancelled);
}

TEST(Process, AMissingProgramDoesNotStart) {
  TTempDir dir;
  // The second path exists but is a folder, which cannot be executed either.
  for (const std::string& program : {dir.File("nothing"), dir.Path()}) {
    const TProcessRun run = RunHidden(program, {}, 1000);
    EXPECT_FALSE(run.Started) << program;
    EXPECT_EQ(run.ExitCode, -1);
    EXPECT_FALSE(run.ErrorText.empty());
  }
}

TEST(Process, OurDescriptorsDoNotReachTheProgram) {
  TTempDir dir;
  const int fd = ::open(dir.Path().c_str(), O_RDONLY);  // inheritable
  // Numbers 0 to 2 are the standard streams, which the program has open in any case, so they would
  // prove nothing.
  ASSERT_GE(fd, 3);
  const std::string program = dir.File("fds");
  WriteScript(program, "if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then exit 7; fi; exit 0\n");
  const TProcessRun run = RunHidden(program, {}, 10000);
  ::close(fd);
  EXPECT_EQ(run.ExitCode, 0);
}

// Running, not only a zombie waiting for whoever adopted it.
bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // The state letter follows the name in parentheses, which may itself hold a ")", hence the
  // search from the end: in "42 (sh) Z 1" the last ")" is at 6 and the state at 8.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The time-out and the cancel both end the program and what it started.
TEST(Process, TimeOutAndCancelKillTheProcessGroup) {
  for (const bool byCancel : {false, true}) {
    TTempDir dir;
    const std::string program = dir.File("hang");
    const std::string childPid = dir.File("child");
    WriteScript(program, "sleep 60 & echo $! > '" + childPid + "'; echo waiting >&2; wait\n");
    int asked = 0;
    // Says no three times and yes on the fourth, so it passes only if RunHidden keeps asking while
    // the program runs.
    const TProcessCancel cancel = [&] { return byCancel && ++asked > 3; };
    const auto start = std::chrono::steady_clock::now();
    // The cancel round gets a minute, so that the time-out cannot be what ends it.
    const TProcessRun run = RunHidden(program, {}, byCancel ? 60000 : 300, cancel);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(run.Started);
    EXPECT_EQ(run.ExitCode, -1);
    EXPECT_EQ(run.TimedOut, !byCancel);
    EXPECT_EQ(run.Cancelled, byCancel);
    EXPECT_LT(seconds, 10);
    const std::string text = ReadFile(childPid);
    ASSERT_FALSE(text.empty());
    const pid_t child = static_cast<pid_t>(std::stol(text));
    // The signal takes a moment to land.
    for (int i = 0; i < 100 && Alive(child); ++i) ::usleep(20000);
    EXPECT_FALSE(Alive(child)) << "byCancel " << byCancel;
  }
}

}  // namespace
}  // namespace orvid
