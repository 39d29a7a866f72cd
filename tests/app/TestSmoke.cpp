#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include "core/UAppInfo.h"
#include "core/UHugePages.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "fixtures/VirtualDisplay.h"

namespace orvid {
namespace {

using test::TRunningProgram;
using test::TVirtualDisplay;

// Waits up to a minute (the sanitised build starts slowly) for a file to hold a match.
bool WaitFor(const std::string& file, const std::regex& pattern, TRunningProgram& program, std::string& text) {
  for (int i = 0; i < 600; ++i) {
    text = test::Exists(file) ? test::ReadFile(file) : std::string();
    if (std::regex_search(text, pattern)) return true;
    if (!program.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void StartAndClose(const std::string& display) {
  test::TTempDir profile;
  TRunningProgram program(ORVID_EXE, profile.Path(), {"-lang=it", "-startuplog=" + profile.File("startup.txt")}, display);
  ASSERT_TRUE(program.Started());
  const std::string versionPart = "Orvid " + AppVersionText() + " \\(build " + std::to_string(AppBuildNumber()) + "\\), ";
  const std::regex startLine("(^|\\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} INFO start: " + versionPart +
                             "[^\\r\\n]+\\r\\n");
  std::string log;
  EXPECT_TRUE(WaitFor(profile.File("orvid/logs/orvid.log"), startLine, program, log)) << log;
  // The closing of the splash runs once the loop turns and writes the timing lines.
  std::string timing;
  EXPECT_TRUE(WaitFor(profile.File("startup.txt"), std::regex(" ms  main window up\\n"), program, timing)) << timing;
  // The program started itself once more for the huge-page advice (unless it is set here, or the
  // machine cannot use it), keeping its name and its arguments: the new start got the advice
  // added to GLIBC_TUNABLES and nothing else (mallopt sets the thresholds), and carries what the
  // variable was before the first. (glibc cuts the variable's text in the block a process starts
  // with where it read a value, so the block is searched whole.)
  const char* own = std::getenv("GLIBC_TUNABLES");
  const std::string ownText = own != nullptr ? own : "";
  const std::optional<std::string> second = ProgramTunablesHere(own);
  EXPECT_EQ(test::StartEnvironment(program.Pid(), "ORVID_TUNABLES_BEFORE"),
            !second ? "(unset)" : own != nullptr ? "=" + ownText : std::string("-"));
  const std::string proc = "/proc/" + std::to_string(program.Pid());
  const std::string started = test::ReadFile(proc + "/environ");
  const auto holds = [](const std::string& text, const char* part) { return text.find(part) != std::string::npos; };
  EXPECT_EQ(holds(started, "glibc.malloc.hugetlb=1"), second.has_value() || holds(ownText, "glibc.malloc.hugetlb=1"));
  for (const char* threshold : {"glibc.malloc.mmap_threshold", "glibc.malloc.trim_threshold"})
    EXPECT_EQ(holds(started, threshold), holds(ownText, threshold)) << threshold;
  EXPECT_EQ(test::ReadFile(proc + "/comm"), "orvid\n");
  const std::string args = test::ReadFile(proc + "/cmdline");
  EXPECT_EQ(args.substr(0, args.find('\0')), program.Program());
  // Six marks in order, their times never going back.
  const std::regex line(" *(\\d+) ms  ([^\\n]+)\\n");
  std::vector<std::string> marks;
  long long last = -1;
  for (std::sregex_iterator it(timing.begin(), timing.end(), line), end; it != end; ++it) {
    const long long ms = std::stoll((*it)[1]);
    EXPECT_GE(ms, last) << timing;
    last = ms;
    marks.push_back((*it)[2]);
  }
  EXPECT_EQ(marks, (std::vector<std::string>{"splash", "splash shown", "splash.window", "splash.presets",
                                             "splash.catalog", "main window up"}));
  EXPECT_TRUE(program.Running());
  // A close request takes the window down in order and ends the program cleanly.
  const int status = program.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(test::ReadFile(profile.File("orvid/logs/orvid.log")).find("INFO exit: the window closes\r\n"),
            std::string::npos);
  // With "-lang=" the settings are not read at start; the window saves them when it closes.
  EXPECT_TRUE(test::Exists(profile.File("orvid/settings.json")));
}

TEST(Smoke, ProgramStartsAndWritesItsStartLine) { StartAndClose({}); }

// The real window on a real (virtual) X display: the splash is painted before the loop runs.
TEST(Smoke, ProgramOnAnXDisplay) {
  TVirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  StartAndClose(display.Name());
}

}  // namespace
}  // namespace orvid
