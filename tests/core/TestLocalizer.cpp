/*
 * Checks text lookup, plural choice, language codes and change notices on localizers local to each
 * test, then the choice of language at start-up against a settings file in a temporary profile.
 * The first group gets its tables through MakeLocalizer, so each test decides exactly which texts
 * exist. The last group runs InitLocalization and ChangeLanguage, which work on the shared
 * Localizer() and AppSettings(); its fixture frees both before and after each test. Outcomes are
 * read from those shared objects and from the file itself.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/UAppFolder.h"
#include "core/UAppLocalization.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/USettings.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::ReadFile;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

// A localizer with small tables of its own.
TLocalizer MakeLocalizer(std::map<TAppLanguage, std::string> tables) {
  TLocalizer loc;
  // The map is captured by value because the parameter ends with this function, while the provider
  // lives on in the returned localizer.
  loc.SetTextProvider([tables](TAppLanguage l) {
    const auto it = tables.find(l);
    return it == tables.end() ? std::string() : it->second;
  });
  return loc;
}

// The plural entries share a stem and differ in the suffix that TrPlural adds. The number in
// "a.number" is there to be skipped, and "a.pair" takes its arguments by index, counted from zero
// and in reverse order.
const char* kEnglish = R"js({
  "a.only": "English only",
  "a.both": "Both (en)",
  "a.count": "%d photos",
  "p.images.one": "%d image",
  "p.images.other": "%d images",
  "a.number": 5,
  "a.pair": "%1:s before %0:s"
})js";

TEST(Localizer, FallbackChain) {
  TLocalizer loc = MakeLocalizer({{TAppLanguage::alEnglish, kEnglish},
                                  {TAppLanguage::alItalian, R"js({"a.both": "Entrambi", "a.both": "Entrambi (it)"})js"}});
  EXPECT_EQ(loc.Tr("a.both"), "Both (en)");
  loc.SetLanguage(TAppLanguage::alItalian);
  EXPECT_EQ(loc.Tr("a.both"), "Entrambi (it)");  // a later member replaces an earlier one
  // Lookup goes from the current language to English and then to the key itself, so a missing text
  // shows up as its key.
  EXPECT_EQ(loc.Tr("a.only"), "English only");
  EXPECT_EQ(loc.Tr("a.nowhere"), "a.nowhere");
  EXPECT_EQ(loc.Tr("a.number"), "a.number");  // members that are not texts are skipped
  EXPECT_EQ(loc.Tr("A.BOTH"), "A.BOTH");      // keys compare exactly
  loc.SetLanguage(TAppLanguage::alGerman);    // no table at all
  EXPECT_EQ(loc.Tr("a.both"), "Both (en)");
}

TEST(Localizer, BrokenTablesAreEmpty) {
  // An object broken off after its key, and valid JSON whose top level is an array, a text or
  // null, must all give an empty table instead of an error, so that lookup goes on to English.
  for (const char* text : {"", "{\"a.both\": ", "[\"a.both\"]", "\"text\"", "null"}) {
    TLocalizer loc = MakeLocalizer({{TAppLanguage::alEnglish, kEnglish}, {TAppLanguage::alFrench, text}});
    loc.SetLanguage(TAppLanguage::alFrench);
    EXPECT_EQ(loc.Tr("a.both"), "Both (en)") << text;
    EXPECT_TRUE(loc.TableFor(TAppLanguage::alFrench).empty()) << text;
  }
  TLocalizer none;  // no provider installed
  EXPECT_EQ(none.Tr("a.both"), "a.both");
}

TEST(Localizer, Formatting) {
  TLocalizer loc = MakeLocalizer({{TAppLanguage::alEnglish, kEnglish}});
  EXPECT_EQ(loc.TrFmt("a.count", 12), "12 photos");
  EXPECT_EQ(loc.TrFmt("a.count", "twelve"), "%d photos");  // wrong argument kind: unformatted
  EXPECT_EQ(loc.TrFmt("a.count"), "%d photos");            // missing argument: unformatted
  // Index 1 picks "B" and index 0 picks "A", so a translation may reorder the arguments.
  EXPECT_EQ(loc.TrFmt("a.pair", "A", "B"), "B before A");
  EXPECT_EQ(loc.TrFmt("a.missing", 1), "a.missing");
}

TEST(Localizer, PluralRulePerLanguage) {
  for (TAppLanguage l : kAppLanguages) {
    const bool french = l == TAppLanguage::alFrench;
    // French alone treats 0 as singular. A count of -1 is plural in every language, so the sign is
    // not dropped before the test.
    EXPECT_EQ(TLocalizer::IsSingular(l, 0), french);
    EXPECT_TRUE(TLocalizer::IsSingular(l, 1));
    EXPECT_FALSE(TLocalizer::IsSingular(l, 2));
    EXPECT_FALSE(TLocalizer::IsSingular(l, -1));
  }
  TLocalizer loc = MakeLocalizer({{TAppLanguage::alEnglish, kEnglish},
                                  {TAppLanguage::alFrench, R"js({"p.images.one": "%d image (fr)", "p.images.other": "%d images (fr)"})js"}});
  // The count is passed twice: once to choose between the two suffixes and once to fill the %d.
  EXPECT_EQ(loc.TrPlural("p.images", 0, 0), "0 images");
  EXPECT_EQ(loc.TrPlural("p.images", 1, 1), "1 image");
  loc.SetLanguage(TAppLanguage::alFrench);
  EXPECT_EQ(loc.TrPlural("p.images", 0, 0), "0 image (fr)");
  EXPECT_EQ(loc.TrPlural("p.images", 2, 2), "2 images (fr)");
  // With no text in either table the key comes back with the chosen suffix, here the one for a
  // count of 2.
  EXPECT_EQ(loc.TrPlural("p.none", 2, 2), "p.none.other");
}

// A listener that logs its name with the language the sender reports during the call, which shows
// both the calling order and that the new language is already in place. The log is borrowed and
// must outlive the probe.
struct TProbe {
  std::vector<std::string>* log;
  std::string name;
  TLocalizer* removeOnCall = nullptr;
  void OnLanguage(TLocalizer& sender) {
    log->push_back(name + ":" + std::string(LanguageCode(sender.Language())));
    // This runs while SetLanguage is still calling its listeners. The listener built here must
    // compare equal to the one added earlier, since both come from the same object and method.
    if (removeOnCall) removeOnCall->RemoveListener(ListenerOf<&TProbe::OnLanguage>(this));
  }
  void Other(TLocalizer&) { log->push_back(name + ":other"); }
};

TEST(Localizer, Listeners) {
  std::vector<std::string> log;
  TLocalizer loc;
  TProbe a{&log, "a"};
  TProbe b{&log, "b", &loc};  // removes itself when called
  loc.AddListener(ListenerOf<&TProbe::OnLanguage>(&a));
  loc.AddListener(ListenerOf<&TProbe::OnLanguage>(&a));  // same object and method: once
  loc.AddListener(ListenerOf<&TProbe::OnLanguage>(&b));
  loc.AddListener(ListenerOf<&TProbe::Other>(&a));  // same object, other method: a second listener
  loc.SetLanguage(TAppLanguage::alEnglish);         // unchanged: nobody is told
  EXPECT_TRUE(log.empty());
  loc.SetLanguage(TAppLanguage::alGerman);
  // The second adding of a's listener leaves no second "a:de", and b's removal of itself in
  // mid-call does not make the round skip "a:other" behind it.
  EXPECT_EQ(log, (std::vector<std::string>{"a:de", "b:de", "a:other"}));
  log.clear();
  loc.RemoveListener(ListenerOf<&TProbe::Other>(&a));
  loc.SetLanguage(TAppLanguage::alSpanish);
  EXPECT_EQ(log, (std::vector<std::string>{"a:es"}));
}

TEST(Localizer, LanguageCodes) {
  struct TCase {
    const char* code;
    bool ok;
    TAppLanguage language;
  };
  // Letter case, blanks at the ends and a region after "-" or "_" do not matter. The language part
  // must match as a whole: "fra" is not cut down to "fr", and the blank inside "f r" is not
  // removed.
  const TCase cases[] = {
      {"en", true, TAppLanguage::alEnglish}, {"FR", true, TAppLanguage::alFrench},
      {" de\t", true, TAppLanguage::alGerman}, {"es-MX", true, TAppLanguage::alSpanish},
      {"it_IT", true, TAppLanguage::alItalian}, {"fra", false, {}},
      {"", false, {}}, {"-fr", false, {}}, {"pt", false, {}}, {"f r", false, {}},
  };
  for (const TCase& c : cases) {
    TAppLanguage l = TAppLanguage::alEnglish;
    EXPECT_EQ(TLocalizer::TryParseLanguageCode(c.code, l), c.ok) << c.code;
    if (c.ok) {
      EXPECT_EQ(l, c.language) << c.code;
    }
  }
  // The first code wins if it is usable, then the second, then English: "xx" is passed over for
  // "de_AT", and "ja" has no language here.
  EXPECT_EQ(TLocalizer::ResolveInitialLanguage("it", "de"), TAppLanguage::alItalian);
  EXPECT_EQ(TLocalizer::ResolveInitialLanguage("xx", "de_AT"), TAppLanguage::alGerman);
  EXPECT_EQ(TLocalizer::ResolveInitialLanguage("", "ja"), TAppLanguage::alEnglish);
}

TEST(AppLocalization, SystemLanguageFromTheEnvironment) {
  struct TCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* code;
  };
  // Region, encoding and modifier are cut off, so "es_ES@euro" gives "es". The C and POSIX locales
  // count as English, while no variable at all gives an empty code, which leaves the choice to the
  // caller.
  const TCase cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", "de"},
      {"fr_CA.UTF-8", "de_DE", "it_IT", "fr"},  // LC_ALL wins
      {"", "es_ES@euro", "it_IT", "es"},        // an empty value counts as unset
      {nullptr, nullptr, "C", "en"},
      {nullptr, nullptr, "POSIX", "en"},
      {nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const TCase& c : cases) {
    TScopedEnv a("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
    EXPECT_EQ(SystemLanguageCode(), c.code) << (c.lang ? c.lang : "-");
  }
}

TEST(AppLocalization, CommandLineLanguage) {
  struct TCase {
    std::vector<std::string> args;
    bool ok;
    TAppLanguage language;
  };
  // The switch may stand anywhere among the arguments and ignores letter case, but takes exactly
  // one leading dash. An unusable first switch is not made good by a later one.
  const TCase cases[] = {
      {{"-lang=FR"}, true, TAppLanguage::alFrench},
      {{"about", "-LANG=de"}, true, TAppLanguage::alGerman},
      {{"-lang=xx", "-lang=it"}, false, {}},  // the first decides
      {{"-lang="}, false, {}},
      {{"/lang=it", "--lang=it"}, false, {}},
      {{}, false, {}},
  };
  for (const TCase& c : cases) {
    TAppLanguage l = TAppLanguage::alEnglish;
    EXPECT_EQ(CommandLineLanguage(c.args, l), c.ok);
    if (c.ok) {
      EXPECT_EQ(l, c.language);
    }
  }
}

// Runs the start-up choice of the language in a fresh profile and returns the localizer's
// language and the stored language code.
class InitLocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shared objects left by an earlier test would still hold the settings of another profile.
    FreeAppSettings();
    FreeLocalizer();
  }
  void TearDown() override {
    FreeAppSettings();
    FreeLocalizer();
  }
  std::string SettingsFile() const { return JoinPath(AppDataFolder(), "settings.json"); }
  // Must be declared before env_, whose initializer reads its path.
  TTempDir profile_;
  TScopedEnv env_{"XDG_DATA_HOME", profile_.Path().c_str()};
  // Both variables outrank LANG, so the locale of the machine running the tests would otherwise
  // decide the result.
  TScopedEnv lcAll_{"LC_ALL", nullptr};
  TScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
};

TEST_F(InitLocalizationTest, SwitchWinsAndLeavesTheStoredCode) {
  // File, environment and switch each name a different language, so the result tells which of them
  // was used.
  WriteFile(SettingsFile(), R"js({"language": "de"})js");
  TScopedEnv lang("LANG", "it_IT.UTF-8");
  InitLocalization({"-lang=FR"});
  EXPECT_EQ(Localizer().Language(), TAppLanguage::alFrench);
  EXPECT_EQ(ReadFile(SettingsFile()), R"js({"language": "de"})js");
  EXPECT_NE(LocText("module.library"), "module.library");  // the embedded tables are installed
}

TEST_F(InitLocalizationTest, StoredCodeThenSystemLanguage) {
  struct TCase {
    const char* settings;  // nullptr: no file (first run)
    std::vector<std::string> args;
    const char* lang;
    TAppLanguage language;
    const char* stored;  // the code in the file afterwards
  };
  const TCase cases[] = {
      {R"js({"language": "es"})js", {}, "de_DE.UTF-8", TAppLanguage::alSpanish, "es"},
      {nullptr, {}, "de_DE.UTF-8", TAppLanguage::alGerman, "de"},                  // first run: stored at once
      {R"js({"language": "xx"})js", {"-lang=zz"}, "it_IT", TAppLanguage::alItalian, "it"},  // unusable switch
      {R"js({"catalog": "A"})js", {}, "ja_JP.UTF-8", TAppLanguage::alEnglish, "en"},
      {nullptr, {}, "C", TAppLanguage::alEnglish, "en"},
  };
  for (const TCase& c : cases) {
    // SetUp runs once for the test and not for each row, so the shared objects and the file of the
    // previous row are cleared here.
    FreeAppSettings();
    FreeLocalizer();
    DeleteFileIfExists(SettingsFile());
    if (c.settings) WriteFile(SettingsFile(), c.settings);
    TScopedEnv lang("LANG", c.lang);
    InitLocalization(c.args);
    EXPECT_EQ(Localizer().Language(), c.language) << c.lang;
    // A second settings object reads the file again, which shows what was saved and not merely
    // what AppSettings() holds in memory.
    TAppSettings check(SettingsFile());
    check.Load();
    EXPECT_EQ(check.LanguageCode(), c.stored) << c.lang;
    // The first-run mark must outlast the save that InitLocalization has just made, although the
    // file exists by now.
    EXPECT_EQ(AppSettings().FirstRun(), c.settings == nullptr);
  }
}

TEST_F(InitLocalizationTest, FailedSaveIsIgnoredAndChangeLanguageReportsIt) {
  // A folder where the settings file should be makes every save fail.
  test::WriteFile(JoinPath(SettingsFile(), "x"), "");
  TScopedEnv lang("LANG", "fr_FR.UTF-8");
  InitLocalization({});
  EXPECT_EQ(Localizer().Language(), TAppLanguage::alFrench);
  // False reports only the failed save: the new language and the code in memory are kept, as the
  // next two checks show.
  EXPECT_FALSE(ChangeLanguage(TAppLanguage::alGerman));
  EXPECT_EQ(Localizer().Language(), TAppLanguage::alGerman);
  EXPECT_EQ(AppSettings().LanguageCode(), "de");
}

TEST_F(InitLocalizationTest, ChangeLanguageStoresTheCode) {
  TScopedEnv lang("LANG", "en_GB.UTF-8");
  InitLocalization({});
  EXPECT_TRUE(ChangeLanguage(TAppLanguage::alItalian));
  TAppSettings check(SettingsFile());
  check.Load();
  EXPECT_EQ(check.LanguageCode(), "it");
  EXPECT_EQ(LocText("module.develop"), "Sviluppo");
}

}  // namespace
}  // namespace orvid
