#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "app/UProgramMain.h"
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

// "--help" and "--version" answer on standard output and end with 0, before any window or second
// start: with no display to open (and the X platform asked for) a window would end the program
// with an error. The words follow "-lang=", else the locale; no application folder is made.
TEST(Smoke, HelpAndVersionAnswerOnTheTerminal) {
  const char* other = std::getenv("ORVID_PROGRAM");
  const std::string program = other != nullptr && *other != '\0' ? other : ORVID_EXE;
  test::TTempDir profile;
  const std::vector<std::string> env = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb",
                                        "XDG_DATA_HOME=" + profile.Path(), "LC_ALL=", "LC_MESSAGES="};
  const std::string version = "Orvid " + AppVersionText() + " (build " + std::to_string(AppBuildNumber()) + ")\n";
  const test::TProgramRun asked = test::RunProgramApart({program, "--version"}, env);
  EXPECT_EQ(asked.ExitCode, 0) << asked.Errors;
  EXPECT_EQ(asked.Output, version);

  struct TCase {
    std::vector<std::string> args;
    const char* lang;  // LANG
    const char* usage;
    const char* exportLine;
  };
  const TCase cases[] = {
      {{"--help"}, "C", "Usage: orvid [switch…]", "  -export              open the export once the window is up"},
      {{"--help"}, "de_DE.UTF-8", "Aufruf: orvid [Schalter…]",
       "  -export              öffnet den Export, sobald das Fenster bereit ist"},
      {{"-lang=fr", "--help"}, "de_DE.UTF-8", "Utilisation\u00a0: orvid [option…]",
       "  -export              ouvre l’export dès que la fenêtre est prête"},
      {{"-gallery", "--help", "-export"}, "it_IT.UTF-8", "Uso: orvid [opzione…]",
       "  -export              apre l’esportazione appena la finestra è pronta"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.lang);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> withLang = env;
    withLang.push_back(std::string("LANG=") + c.lang);
    const test::TProgramRun run = test::RunProgramApart(argv, withLang);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < run.Output.size();) {
      const std::size_t end = run.Output.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "every line ends";
      lines.push_back(run.Output.substr(at, end - at));
      at = end + 1;
    }
    // The version, the usage and one line per switch, each switch in its own.
    ASSERT_EQ(lines.size(), 2u + 18u) << run.Output;
    EXPECT_EQ(lines[0] + "\n", version);
    EXPECT_EQ(lines[1], c.usage);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.exportLine), lines.end()) << run.Output;
    for (const char* word : {"--help", "--version", "-lang=CODE", "-startuplog=FILE", "-export", "-rename",
                             "-syncedits", "-presetpreview=N", "-focus=PLACE", "-importpresets=FILE", "-geometry",
                             "-prefs", "-guide", "-welcome", "-updates", "-report", "-about", "-gallery"}) {
      const std::string start = std::string("  ") + word + " ";
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }), 1)
          << word;
    }
  }
  EXPECT_FALSE(test::Exists(profile.File("orvid"))) << "nothing written";
}

// Arguments nothing recognises ("--bogus-switch", "-h", "-v", a value switch in the wrong letter
// case) are ignored as the start-up rules say, and the window comes up; but each is named on one
// line of standard error, pointing to "--help", in the language of "-lang=". Known switches give
// no line.
TEST(Smoke, AnUnknownSwitchIsNamedAndTheWindowStillComesUp) {
  TVirtualDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  struct TStart {
    std::string Lang;
    std::vector<std::string> Lines;
    test::TTempDir Profile;
    std::unique_ptr<TRunningProgram> Program;
  };
  TStart starts[2];
  starts[0].Lang = "-lang=en";
  starts[0].Lines = {"orvid: unknown switch “--bogus-switch” ignored; orvid --help lists the switches",
                     "orvid: unknown switch “-h” ignored; orvid --help lists the switches",
                     "orvid: unknown switch “-v” ignored; orvid --help lists the switches",
                     "orvid: unknown switch “-FOCUS=color” ignored; orvid --help lists the switches"};
  starts[1].Lang = "-lang=de";
  starts[1].Lines = {"orvid: unbekannter Schalter „--bogus-switch“ wird übergangen; orvid --help listet die Schalter auf",
                     "orvid: unbekannter Schalter „-h“ wird übergangen; orvid --help listet die Schalter auf",
                     "orvid: unbekannter Schalter „-v“ wird übergangen; orvid --help listet die Schalter auf",
                     "orvid: unbekannter Schalter „-FOCUS=color“ wird übergangen; orvid --help listet die Schalter auf"};
  for (TStart& s : starts)
    s.Program = std::make_unique<TRunningProgram>(
        ORVID_EXE, s.Profile.Path(),
        std::vector<std::string>{s.Lang, "--bogus-switch", "-h", "-v", "-FOCUS=color",
                                 "-startuplog=" + s.Profile.File("startup.txt")},
        display.Name(), s.Profile.File("errors.txt"));
  for (TStart& s : starts) {
    SCOPED_TRACE(s.Lang);
    ASSERT_TRUE(s.Program->Started());
    std::string timing;
    EXPECT_TRUE(WaitFor(s.Profile.File("startup.txt"), std::regex(" ms  main window up\n"), *s.Program, timing))
        << timing;
    EXPECT_TRUE(s.Program->Running());
    const int status = s.Program->Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string errors = test::ReadFile(s.Profile.File("errors.txt"));
    // Its lines in the order of the arguments, and no other line about an argument.
    std::size_t at = 0;
    for (const std::string& line : s.Lines) {
      const std::size_t found = errors.find(line + "\n", at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << errors;
      at = found + line.size();
    }
    const std::string word = s.Lang == "-lang=de" ? "Schalter „" : "switch “";
    std::size_t named = 0;
    for (std::size_t i = errors.find(word); i != std::string::npos; i = errors.find(word, i + 1)) ++named;
    EXPECT_EQ(named, s.Lines.size()) << errors;
  }
}

// Which arguments are nothing the program or its UI framework knows.
TEST(Smoke, UnknownArgumentsAreWhatNoSwitchOrOptionTakes) {
  const std::vector<std::string> args = {"-export", "/About", "--about", "about", "-lang=DE", "-LANG=fr", "-StartUpLog=x",
                                         "-presetpreview=3", "-PresetPreview=3", "-focus=a", "-importpresets=b",
                                         "--help", "--version", "-help", "-develop", "-platform", "xcb", "--style=Fusion",
                                         "-display", ":3", "-reverse", "photo.jpg", "-"};
  EXPECT_EQ(UnknownArguments(args),
            (std::vector<std::string>{"--about", "about", "-PresetPreview=3", "-help", "-develop", "photo.jpg", "-"}));
  EXPECT_EQ(UnknownArguments({"-gallery", "-develop", "/DEVELOP-MASK", "-develop-masks"}),
            std::vector<std::string>{"-develop-masks"});
  EXPECT_TRUE(UnknownArguments({}).empty());
}

// Without a display the program says so in one line and ends with exit code 1: no abort inside
// the UI framework, no core dump, nothing written. The line follows "-lang=", else the locale; an
// unknown argument still gets its own line first.
TEST(Smoke, WithoutADisplayOneLineAndExitCodeOne) {
  const char* other = std::getenv("ORVID_PROGRAM");
  const std::string program = other != nullptr && *other != '\0' ? other : ORVID_EXE;
  test::TTempDir profile;
  const std::vector<std::string> env = {"WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb", "XDG_DATA_HOME=" + profile.Path(),
                                        "LC_ALL=", "LC_MESSAGES="};
  const struct {
    std::vector<std::string> Args;
    const char* Display;
    const char* Lang;
    std::string Errors;  // a regular expression
  } cases[] = {
      {{}, "", "C", "orvid: no display could be opened \\([^\n]*\\)\n"},
      {{}, ":87", "C", "orvid: no display could be opened \\([^\n]*:87[^\n]*\\)\n"},
      {{"-lang=de", "-about"}, "", "C", "orvid: es ließ sich kein Bildschirm öffnen \\([^\n]*\\)\n"},
      {{"--bogus-switch"}, "", "fr_FR.UTF-8",
       "orvid\u00a0: option inconnue «\u00a0--bogus-switch\u00a0» ignorée\u00a0; orvid --help liste les options\n"
       "orvid\u00a0: aucun écran n’a pu être ouvert \\([^\n]*\\)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Display + std::string(" ") + c.Lang);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    std::vector<std::string> withEnv = env;
    withEnv.push_back(std::string("DISPLAY=") + c.Display);
    withEnv.push_back(std::string("LANG=") + c.Lang);
    const test::TProgramRun run = test::RunProgramApart(argv, withEnv);
    EXPECT_EQ(run.Signal, 0) << run.Errors;
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    EXPECT_TRUE(std::regex_match(run.Errors, std::regex(c.Errors))) << run.Errors;
    EXPECT_EQ(run.Output, "");
  }
  EXPECT_FALSE(test::Exists(profile.File("orvid"))) << "nothing written";
}

}  // namespace
}  // namespace orvid
