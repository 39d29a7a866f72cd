// The start-up switches through the real program on a virtual X display, each with its own
// profile holding a catalogue of a small photo folder: each switch's window appears (seen in the
// display's window list) or its line reaches the log; then the program is closed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/window/WindowCatalog.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"
#include "core/USettings.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

extern char** environ;

namespace orvid {
namespace {

// Runs a program with its output in a pipe; returns what it wrote (empty when it did not run).
std::string OutputOf(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = -1;
  const bool ok = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; ok && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (ok) ::waitpid(pid, &status, 0);
  return out;
}

// A process of ours, asked to close (as at log-out) and waited for when it goes.
class TChild {
 public:
  TChild(std::vector<std::string> args, const std::vector<std::string>& extraEnv, int stdoutFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v(*e);
      bool replaced = false;
      for (const std::string& x : extraEnv) replaced |= v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TChild() { Stop(); }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  bool Running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Asks it to close and waits; one that has not ended after half a minute is killed and
  // reported as -1.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      status = -1;
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Xvfb on a free display number, which it tells through a pipe.
std::pair<std::unique_ptr<TChild>, std::string> StartDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  auto xvfb = std::make_unique<TChild>(
      std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
      std::vector<std::string>{});
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  return {std::move(xvfb), number.empty() ? std::string() : ":" + number};
}

std::string ReadIfThere(const std::string& file) { return test::Exists(file) ? test::ReadFile(file) : std::string(); }

// One run: a profile with settings (so no first-run welcome) and a catalogue of two photos.
struct TRun {
  std::string Label;
  std::vector<std::string> Args;
  std::string Window;  // a window title that must appear, or
  std::string Log;     // a text that must reach the log
  test::TTempDir Profile;
  std::unique_ptr<TChild> Display;
  std::string DisplayName;
  std::unique_ptr<TChild> Program;
  bool Seen = false;
  std::string Windows;

  void Prepare() {
    test::TScopedEnv home("USERPROFILE", Profile.Path().c_str());
    FreeAppSettings();
    const std::string photos = Profile.File("photos");
    test::WriteFile(photos + "/a.jpg", test::MakeJpeg(48, 32, 90, 120, 150));
    test::WriteFile(photos + "/b.jpg", test::MakeJpeg(48, 32, 150, 120, 90));
    MakeCatalog("Switches", {photos});
    AppSettings().Save();
    FreeAppSettings();
  }
  void Start() {
    std::tie(Display, DisplayName) = StartDisplay();
    ASSERT_FALSE(DisplayName.empty()) << "Xvfb did not start";
    std::vector<std::string> args{ORVID_EXE, "-lang=en"};
    args.insert(args.end(), Args.begin(), Args.end());
    Program = std::make_unique<TChild>(
        args, std::vector<std::string>{"USERPROFILE=" + Profile.Path(), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + DisplayName,
                                       // the update check fails at once, never on the network
                                       "ORVID_UPDATE_URL=http://127.0.0.1:9/latest.json"});
  }
  std::string LogText() const { return ReadIfThere(Profile.File("orvid/logs/orvid.log")); }
  void Look() {
    if (Seen) return;
    if (!Window.empty()) {
      Windows = OutputOf({"xwininfo", "-root", "-tree", "-display", DisplayName});
      Seen = Windows.find("\"" + Window + "\"") != std::string::npos;
    } else {
      Seen = LogText().find(Log) != std::string::npos;
    }
  }
};

// Starts the runs together, waits until each one's sign is there (the sanitised build starts
// slowly and the preset preview waits 14 s), then closes them.
void RunTogether(const std::vector<std::unique_ptr<TRun>>& runs) {
  for (auto& r : runs) r->Prepare();
  for (auto& r : runs) r->Start();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  for (bool all = false; !all && std::chrono::steady_clock::now() < end;) {
    all = true;
    for (auto& r : runs) {
      r->Look();
      all &= r->Seen;
    }
    if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  for (auto& r : runs) {
    SCOPED_TRACE(r->Label);
    EXPECT_TRUE(r->Seen) << r->Windows << r->LogText();
    ASSERT_TRUE(r->Program != nullptr);
    EXPECT_TRUE(r->Program->Running()) << "the program ended by itself";
    const int status = r->Program->Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(Switches, EachSwitchActsOnceTheWindowIsUp) {
  ASSERT_FALSE(OutputOf({"xwininfo", "-version"}).empty()) << "xwininfo is needed to list the windows";
  // The English titles from a localizer of its own: other tests of this program change the shared one.
  TLocalizer english;
  english.SetTextProvider(&LanguageResourceText);
  english.SetLanguage(TAppLanguage::alEnglish);
  auto LocText = [&](std::string_view key) { return english.Tr(key); };
  struct TRow {
    const char* Label;
    std::vector<std::string> Args;
    std::string Window;  // a window with this title appears, or
    std::string Log;     // this text reaches the log
    bool Built = true;   // false while the command behind the switch does nothing yet
  };
  const TRow table[] = {
      {"preset preview", {"-presetpreview=3"}, "", "INFO switch: preset preview 3: gpu tiles=0 pref=False\r\n"},
      {"gallery", {"-gallery", "-develop", "-geometry", "-about"}, "Orvid - Style gallery", ""},
      {"focus", {"-focus=color/grading"}, "", "INFO switch: focus color/grading\r\n"},
      {"geometry", {"-geometry"}, "", "INFO switch: geometry\r\n"},
      {"prefs", {"-prefs"}, LocText("prefs.title"), ""},
      {"updates", {"/UPDATES"}, LocText("update.title"), ""},
      {"export", {"-export"}, LocText("export.title"), ""},
      {"rename", {"-rename"}, LocText("rename.title"), ""},
      {"syncedits", {"-syncedits"}, LocText("editgroups.sync.title"), ""},
      {"import presets", {"-importpresets=/nonexistent/a.xmp"}, LocText("preset.import.title"), ""},
      {"guide", {"-guide"}, LocText("guide.title"), ""},
      {"welcome", {"-welcome"}, LocText("welcome.title"), ""},
      {"report", {"-report"}, LocText("report.title"), ""},
      {"about", {"/About"}, LocText("menu.about"), ""},
  };
  std::vector<const TRow*> rows;
  for (const TRow& row : table)
    if (row.Built) rows.push_back(&row);
  // At most six programs at a time.
  constexpr std::size_t kBatch = 6;
  TRun* gallery = nullptr;
  std::vector<std::unique_ptr<TRun>> kept;
  for (std::size_t first = 0; first < rows.size(); first += kBatch) {
    std::vector<std::unique_ptr<TRun>> runs;
    for (std::size_t i = first; i < std::min(rows.size(), first + kBatch); ++i) {
      auto r = std::make_unique<TRun>();
      r->Label = rows[i]->Label;
      r->Args = rows[i]->Args;
      r->Window = rows[i]->Window;
      r->Log = rows[i]->Log;
      if (r->Label == "gallery") gallery = r.get();
      runs.push_back(std::move(r));
    }
    RunTogether(runs);
    for (auto& r : runs) kept.push_back(std::move(r));
  }
  // The gallery, alive as long as the preset preview's 14 s, ran no switch action.
  ASSERT_NE(gallery, nullptr);
  EXPECT_EQ(gallery->LogText().find("INFO switch:"), std::string::npos) << gallery->LogText();
  EXPECT_EQ(gallery->Windows.find("\"Orvid\""), std::string::npos);
}

}  // namespace
}  // namespace orvid
