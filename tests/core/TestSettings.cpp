#include <gtest/gtest.h>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/USettings.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::Exists;
using test::ReadFile;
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
  EXPECT_FALSE(Exists(file + ".tmp"));

  // A damaged file is replaced by the next save and becomes the backup.
  WriteFile(file, "garbage");
  s.Load();
  s.Save();
  EXPECT_EQ(ReadFile(file + ".bak"), "garbage");
}

TEST(Settings, OldSettingsFileIsMovedInOnce) {
  TTempDir profile;
  TScopedEnv env("USERPROFILE", profile.Path().c_str());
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
  TScopedEnv env("USERPROFILE", profile.Path().c_str());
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
