// The start-up switches through the real program on a virtual X display, each with its own
// profile holding a catalogue of a small photo folder: each switch's window appears (seen in the
// display's window list) or its line reaches the log; then the program is closed.
#include <gtest/gtest.h>

#include <sys/wait.h>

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
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/VirtualDisplay.h"

namespace orvid {
namespace {

std::string ReadIfThere(const std::string& file) { return test::Exists(file) ? test::ReadFile(file) : std::string(); }
std::string Tail(const std::string& text) { return text.size() <= 1500 ? text : "..." + text.substr(text.size() - 1500); }

// One run: a profile with settings (so no first-run welcome) and a catalogue of two photos.
struct TRun {
  std::string Label;
  std::vector<std::string> Args;
  std::string Window;  // a window title that must appear, or
  std::string Log;     // a text that must reach the log
  test::TTempDir Profile;
  std::unique_ptr<test::TVirtualDisplay> Display;
  std::unique_ptr<test::TRunningProgram> Program;
  bool Seen = false;
  std::string Windows;

  void Prepare() {
    test::TScopedEnv home("XDG_DATA_HOME", Profile.Path().c_str());
    FreeAppSettings();
    const std::string photos = Profile.File("photos");
    test::WriteFile(photos + "/a.jpg", test::MakeJpeg(48, 32, 90, 120, 150));
    test::WriteFile(photos + "/b.jpg", test::MakeJpeg(48, 32, 150, 120, 90));
    MakeCatalog("Switches", {photos});
    AppSettings().Save();
    FreeAppSettings();
  }
  void Start() {
    Display = std::make_unique<test::TVirtualDisplay>();
    ASSERT_FALSE(Display->Name().empty()) << "Xvfb did not start";
    std::vector<std::string> args{"-lang=en"};
    args.insert(args.end(), Args.begin(), Args.end());
    // The update check fails at once, never on the network.
    test::TScopedEnv update("ORVID_UPDATE_URL", "http://127.0.0.1:9/latest.json");
    Program = std::make_unique<test::TRunningProgram>(ORVID_EXE, Profile.Path(), args, Display->Name());
  }
  std::string LogText() const { return ReadIfThere(Profile.File("orvid/logs/orvid.log")); }
  void Look() {
    if (Seen || !Display || Display->Name().empty()) return;
    if (!Window.empty()) {
      Windows = test::RunProgram({"xwininfo", "-root", "-tree", "-display", Display->Name()}).Output;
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
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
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
    // Only the ends of the window list and the log: a report cut in the middle still shows them.
    ASSERT_TRUE(r->Program != nullptr);
    EXPECT_TRUE(r->Seen) << "display " << r->Display->Name() << (r->Display->Running() ? "" : " (its server ended)")
                         << "\n" << Tail(r->Windows) << Tail(r->LogText());
    EXPECT_TRUE(r->Program->Running()) << "the program ended by itself";
    const int status = r->Program->Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST(Switches, EachSwitchActsOnceTheWindowIsUp) {
  ASSERT_EQ(test::RunProgram({"xwininfo", "-version"}).ExitCode, 0) << "xwininfo is needed to list the windows";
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
  // At most four sanitised programs at a time: on a machine busy with other tests more of them
  // could not all come up in time.
  constexpr std::size_t kBatch = 4;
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
