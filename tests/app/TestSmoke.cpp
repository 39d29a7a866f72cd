#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "core/UAppInfo.h"
#include "fixtures/TempDir.h"

extern char** environ;

namespace orvid {
namespace {

// Starts the built program as a user would, with its own profile folder, and stops it again.
class TRunningProgram {
 public:
  // Off screen, or on the X display named.
  TRunningProgram(const std::string& profile, std::vector<std::string> args, const std::string& display = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v(*e);
      if (!v.starts_with("USERPROFILE=") && !v.starts_with("QT_QPA_PLATFORM=") && !v.starts_with("DISPLAY="))
        env.push_back(v);
    }
    env.push_back("USERPROFILE=" + profile);
    env.push_back(display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb");
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    args.insert(args.begin(), ORVID_EXE);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, ORVID_EXE, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~TRunningProgram() { Stop(); }
  bool Started() const { return pid_ > 0; }
  bool Running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Asks the program to close, as the desktop does at log-out; returns its wait status.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// A virtual X display of its own (Xvfb picks a free number and tells it through a pipe).
class TVirtualDisplay {
 public:
  TVirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24",
                                     "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && ::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~TVirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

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
  TRunningProgram program(profile.Path(), {"-lang=it", "-startuplog=" + profile.File("startup.txt")}, display);
  ASSERT_TRUE(program.Started());
  const std::string versionPart = "Orvid " + AppVersionText() + " \\(build " + std::to_string(AppBuildNumber()) + "\\), ";
  const std::regex startLine("(^|\\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} INFO start: " + versionPart +
                             "[^\\r\\n]+\\r\\n");
  std::string log;
  EXPECT_TRUE(WaitFor(profile.File("orvid/logs/orvid.log"), startLine, program, log)) << log;
  // The closing of the splash runs once the loop turns and writes the timing lines.
  std::string timing;
  EXPECT_TRUE(WaitFor(profile.File("startup.txt"), std::regex(" ms  main window up\\n"), program, timing)) << timing;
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
