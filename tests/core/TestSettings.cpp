#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/USettings.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::Exists;
using test::ReadFile;
using test::SortedFileNames;
using test::TFileFault;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

const std::string kBom = "\xEF\xBB\xBF";

TEST(Settings, FirstRunAndFirstSave) {
  TTempDir dir;
  TAppSettings s(dir.File("orvid/settings.json"));
  s.Load();
  EXPECT_TRUE(s.FirstRun());
  s.SetLanguageCode("it");
  s.Save();
  EXPECT_EQ(ReadFile(dir.File("orvid/settings.json")),
            kBom +
                "{\n  \"version\": 1,\n  \"language\": \"it\",\n  \"catalog\": \"\",\n  \"thumbSize\": 0,\n"
                "  \"prefs\": {}\n}");
  EXPECT_FALSE(Exists(dir.File("orvid/settings.json.bad")));
  s.Load();
  EXPECT_TRUE(s.FirstRun() == false);
}

TEST(Settings, RoundTripOfEveryMember) {
  TTempDir dir;
  TAppSettings s(dir.File("settings.json"));
  s.SetLanguageCode("de");
  s.SetCatalogName("Reisen «2024»");
  s.SetThumbSize(180);
  s.SetWindow(TSavedWindow{true, -8, 20, 1600, 900, true});
  s.Prefs().SetInt("performance.photoCache", 1200);
  s.Save();

  TAppSettings r(dir.File("settings.json"));
  r.Load();
  EXPECT_FALSE(r.FirstRun());
  EXPECT_EQ(r.LanguageCode(), "de");
  EXPECT_EQ(r.CatalogName(), "Reisen «2024»");
  EXPECT_EQ(r.ThumbSize(), 180);
  EXPECT_TRUE(r.Window().Valid);
  EXPECT_EQ(r.Window().Left, -8);
  EXPECT_EQ(r.Window().Height, 900);
  EXPECT_TRUE(r.Window().Maximized);
  EXPECT_EQ(r.Prefs().Int("performance.photoCache"), 1200);
}

TEST(Settings, WindowPlacementTable) {
  struct TCase {
    const char* window;
    bool valid;
    bool maximized;
  };
  const TCase cases[] = {
      {R"({"x": 1, "y": 2, "w": 800, "h": 600, "maximized": true})", true, true},
      {R"({"x": 1, "y": 2, "w": 800, "h": 600})", true, false},                        // no "maximized"
      {R"({"x": 1, "y": 2, "w": 800, "h": 600, "maximized": 1})", true, false},        // not a Boolean
      {R"({"x": 1, "y": 2, "w": 150, "h": 600, "maximized": true})", false, false},   // too narrow
      {R"({"x": 1, "y": 2, "w": 800, "h": 20001})", false, false},                    // too tall
      {R"({"x": 1, "w": 800, "h": 600})", false, false},                              // "y" missing
      {R"({"x": 1.5, "y": 2, "w": 800, "h": 600})", false, false},                    // not an integer
      {R"([1, 2, 800, 600])", false, false},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    WriteFile(dir.File("settings.json"), std::string(R"({"catalog": "A", "window": )") + c.window + "}");
    TAppSettings s(dir.File("settings.json"));
    s.Load();
    EXPECT_EQ(s.Window().Valid, c.valid) << c.window;
    EXPECT_EQ(s.Window().Maximized, c.maximized) << c.window;
    EXPECT_EQ(s.CatalogName(), "A");
    EXPECT_FALSE(Exists(dir.File("settings.json.bad"))) << c.window;
    // A placement that was not valid is not written back.
    s.Save();
    EXPECT_EQ(ReadFile(dir.File("settings.json")).find("\"window\"") != std::string::npos, c.valid) << c.window;
  }
}

TEST(Settings, DamagedFilesAreQuarantined) {
  struct TCase {
    std::string content;
    std::string language;  // what stays after loading
    std::string catalog;
    int thumbSize;
  };
  const TCase cases[] = {
      {"", "", "", 0},
      {"{\"language\": \"fr\",", "", "", 0},   // cut short
      {"null", "", "", 0},
      {"[{\"language\": \"fr\"}]", "", "", 0},
      {"\"fr\"", "", "", 0},
      {std::string(200, '['), "", "", 0},  // nested past the bound
      // A bad preference number ends the reading: the language is emptied, what came before stays.
      {R"({"language": "fr", "catalog": "Trips", "thumbSize": 120,
           "prefs": {"performance.photoCache": 900, "performance.thumbWorkers": 2.5}})",
       "", "Trips", 120},
  };
  for (const TCase& c : cases) {
    TTempDir dir;
    const std::string file = dir.File("settings.json");
    WriteFile(file, c.content);
    TAppSettings s(file);
    s.Load();
    EXPECT_FALSE(s.FirstRun()) << c.content;
    EXPECT_EQ(s.LanguageCode(), c.language) << c.content;
    EXPECT_EQ(s.CatalogName(), c.catalog) << c.content;
    EXPECT_EQ(s.ThumbSize(), c.thumbSize) << c.content;
    ASSERT_TRUE(Exists(file + ".bad")) << c.content;
    EXPECT_EQ(ReadFile(file + ".bad"), c.content);
    EXPECT_EQ(ReadFile(file), c.content);  // the damaged file itself is not touched by loading
  }
}

TEST(Settings, EachDamagedVersionKeepsItsOwnCopy) {
  TTempDir dir;
  const std::string file = dir.File("settings.json");
  for (const char* content : {"{broken", "[2]"}) {
    WriteFile(file, content);
    TAppSettings s(file);
    s.Load();
  }
  EXPECT_EQ(ReadFile(file + ".bad"), "{broken");
  EXPECT_EQ(ReadFile(file + ".bad-2"), "[2]");
}

// A read the system refuses (a passing disk error, a full descriptor table) is no damaged file: the
// session runs on defaults, nothing is kept aside, and no save ever replaces the user's settings.
TEST(Settings, FailedReadKeepsDefaultsAndNeverSavesOver) {
  for (const auto& [call, error] : test::kReadFaults) {
    SCOPED_TRACE(testing::Message() << call << " " << error);
    TTempDir dir;
    const std::string file = dir.File("settings.json");
    const std::string content = kBom + R"({"language": "fr", "catalog": "Trips", "prefs": {"library.writeXmp": false}})";
    WriteFile(file, content);
    TAppSettings s(file);
    {
      TFileFault fault(call, error, "", 0, 1);
      s.Load();
      EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_FALSE(s.FirstRun());
    EXPECT_EQ(s.LanguageCode(), "");
    EXPECT_EQ(s.CatalogName(), "");
    s.SetLanguageCode("de");
    EXPECT_THROW(s.Save(), EFileError);
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(SortedFileNames(dir.Path()), std::vector<std::string>{"settings.json"});
    // The next start reads them whole.
    s.Load();
    EXPECT_EQ(s.CatalogName(), "Trips");
    s.Save();
  }
}

// A second running copy of the program is allowed; each save replaces the file whole, so the last
// writer wins and a reader never finds the file missing or cut short.
TEST(Settings, TwoProcessesSavingNeverLeaveAHalfFile) {
  // On a memory file system the flushes cost nothing; what is judged is the naming.
  TScopedEnv tmp("TMPDIR", DirectoryExists("/dev/shm") ? "/dev/shm" : std::getenv("TMPDIR"));
  TTempDir dir;
  const std::string file = dir.File("settings.json");
  const std::string names[2] = {std::string(4000, 'a'), std::string(6000, 'b')};
  // A saver process: `count` saves, or saves until it is killed when count is 0.
  auto saver = [&](int id, int count) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    TAppSettings s(file);
    s.SetCatalogName(names[id]);
    for (int i = 0; count == 0 || i < count; ++i) {
      s.SetThumbSize(i);
      try {
        s.Save();
      } catch (...) {
        ::_exit(3);
      }
    }
    ::_exit(0);
  };
  // Whole: the byte-order mark, a JSON object, one saver's full name.
  auto whole = [&](const std::string& text) {
    if (text.compare(0, kBom.size(), kBom) != 0) return false;
    const std::optional<TJson> doc = TryParseJson(text.substr(kBom.size()));
    if (!doc || !doc->is_object() || !doc->contains("catalog") || !(*doc)["catalog"].is_string()) return false;
    const std::string name = (*doc)["catalog"].get<std::string>();
    return name == names[0] || name == names[1];
  };
  {
    TAppSettings first(file);
    first.SetCatalogName(names[0]);
    first.Save();
  }

  const pid_t a = saver(0, 1000);
  const pid_t b = saver(1, 1000);
  int reads = 0, running = 2, status = 0;
  bool allExited = true;
  while (running > 0) {
    const std::optional<std::string> text = TryReadFileBytes(file);
    ASSERT_TRUE(text.has_value()) << "the file went missing";
    ASSERT_TRUE(whole(*text)) << "a reader saw " << text->size() << " bytes";
    ++reads;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0; --running)
      allExited = allExited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  EXPECT_TRUE(allExited);
  EXPECT_GT(reads, 10);
  (void)a;
  (void)b;

  // Both killed at any moment: the file is still one saver's whole version.
  std::mt19937 random(68);
  for (int round = 0; round < 25; ++round) {
    const pid_t x = saver(0, 0);
    const pid_t y = saver(1, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    ::kill(x, SIGKILL);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
    ::kill(y, SIGKILL);
    ::waitpid(x, &status, 0);
    ::waitpid(y, &status, 0);
    const std::optional<std::string> text = TryReadFileBytes(file);
    ASSERT_TRUE(text.has_value()) << "round " << round;
    ASSERT_TRUE(whole(*text)) << "round " << round;
  }
  TAppSettings last(file);
  last.Load();
  EXPECT_FALSE(Exists(file + ".bad"));
}

TEST(Settings, MembersOfTheWrongTypeAreSkipped) {
  TTempDir dir;
  const std::string file = dir.File("settings.json");
  WriteFile(file, kBom + R"({"version": 7, "language": 3, "catalog": ["x"], "thumbSize": "big", "prefs": [1]})");
  TAppSettings s(file);
  s.Load();
  EXPECT_EQ(s.LanguageCode(), "");
  EXPECT_EQ(s.CatalogName(), "");
  EXPECT_EQ(s.ThumbSize(), 0);
  EXPECT_FALSE(Exists(file + ".bad"));
}

TEST(Settings, UnknownPreferencesAreWrittenBack) {
  TTempDir dir;
  const std::string file = dir.File("settings.json");
  WriteFile(file, R"({"prefs": {"future.option": 42, "performance.useGpu": 1}})");
  TAppSettings s(file);
  s.Load();
  s.Save();
  TAppSettings r(file);
  r.Load();
  EXPECT_EQ(r.Prefs().Values().at("future.option"), 42);
  EXPECT_TRUE(r.Prefs().Bool("performance.useGpu"));
}

TEST(Settings, TwoSavesLeaveOneBackupWithThePreviousContent) {
  TTempDir dir;
  const std::string file = dir.File("settings.json");
  TAppSettings s(file);
  s.SetCatalogName("First");
  s.Save();
  const std::string first = ReadFile(file);
  s.SetCatalogName("Second");
  s.Save();
  EXPECT_EQ(ReadFile(file + ".bak"), first);
  EXPECT_NE(ReadFile(file).find("Second"), std::string::npos);
  EXPECT_EQ(SortedFileNames(dir.Path()), (std::vector<std::string>{"settings.json", "settings.json.bak"}));

  // A damaged file is replaced by the next save and becomes the backup.
  WriteFile(file, "garbage");
  s.Load();
  s.Save();
  EXPECT_EQ(ReadFile(file + ".bak"), "garbage");
}

TEST(Settings, OldSettingsFileIsMovedInOnce) {
  TTempDir profile;
  TScopedEnv env("XDG_DATA_HOME", profile.Path().c_str());
  const std::string old = profile.File("Orvid-settings.json");
  WriteFile(old, R"({"catalog": "Old"})");
  WriteFile(old + ".bak", "older");

  FreeAppSettings();
  TAppSettings& s = AppSettings();
  EXPECT_EQ(s.FileName(), JoinPath(AppDataFolder(), "settings.json"));
  EXPECT_EQ(s.CatalogName(), "Old");
  EXPECT_FALSE(s.FirstRun());
  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(Exists(old + ".bak"));
  FreeAppSettings();

  // With a settings file in place, an old one is never moved over it.
  WriteFile(old, R"({"catalog": "Stale"})");
  EXPECT_EQ(AppSettings().CatalogName(), "Old");
  EXPECT_EQ(ReadFile(old), R"({"catalog": "Stale"})");
  FreeAppSettings();
}

TEST(Settings, MigrationNeverOverwritesAndNeverRaises) {
  TTempDir profile;
  TScopedEnv env("XDG_DATA_HOME", profile.Path().c_str());
  WriteFile(profile.File("Orvid-settings.json"), "old");
  // The target's folder cannot be made (a file stands in its place): the old file stays.
  WriteFile(profile.File("blocked"), "");
  MigrateOldSettings(profile.File("blocked/settings.json"));
  EXPECT_EQ(ReadFile(profile.File("Orvid-settings.json")), "old");
  // An existing target keeps its content.
  WriteFile(profile.File("new/settings.json"), "new");
  MigrateOldSettings(profile.File("new/settings.json"));
  EXPECT_EQ(ReadFile(profile.File("new/settings.json")), "new");
  EXPECT_TRUE(Exists(profile.File("Orvid-settings.json")));
}

}  // namespace
}  // namespace orvid
