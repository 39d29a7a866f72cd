#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "core/UAppLocalization.h"
#include "core/UJson.h"
#include "core/UPreferences.h"
#include "core/UResources.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

struct TUsedKey {
  std::string key;
  bool plural;
  std::string where;
};

// Every key the program's sources pass as a literal to a look-up function.
std::vector<TUsedKey> KeysUsedInSources() {
  const fs::path root = fs::path(ORVID_TEST_DATA).parent_path().parent_path();
  const std::regex call(R"re(\b(LocText|LocFormat|LocPlural|Tr|TrFmt|TrPlural)\(\s*"([^"\\]+)")re");
  std::vector<TUsedKey> out;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name.starts_with(".") || name.starts_with("build") || name == "tests") continue;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string text = test::ReadFile(entry.path().string());
      for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        const std::string fn = (*it)[1];
        out.push_back({(*it)[2], fn == "LocPlural" || fn == "TrPlural", entry.path().filename().string()});
      }
    }
  }
  return out;
}

// The placeholders of a text: in order when they are positional, sorted when all are indexed.
std::vector<std::string> Placeholders(const std::string& text) {
  static const std::regex ph(R"(%(\d+:)?-?\d*(\.\d*)?[a-zA-Z%])");
  std::vector<std::string> out;
  bool allIndexed = true;
  for (std::sregex_iterator it(text.begin(), text.end(), ph), end; it != end; ++it) {
    if (it->str() == "%%") continue;
    out.push_back(it->str());
    allIndexed = allIndexed && (*it)[1].matched;
  }
  if (allIndexed) std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> TableOf(TAppLanguage l) {
  const std::string text = LanguageResourceText(l);
  std::map<std::string, std::string> out;
  const TJson json = ParseJson(text);
  EXPECT_TRUE(json.is_object());
  for (const auto& [k, v] : json.items()) {
    EXPECT_TRUE(v.is_string()) << k;
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  // One member per line, so that a repeated key (which the parser would merge) shows.
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), out.size() + 2)
      << LanguageCode(l) << ": repeated key or member not on its own line";
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF")) << LanguageCode(l);
  return out;
}

TEST(LanguageTables, AllLanguagesHoldTheSameKeysWithTheSamePlaceholders) {
  const auto english = TableOf(TAppLanguage::alEnglish);
  ASSERT_FALSE(english.empty());
  for (TAppLanguage l : kAppLanguages) {
    const auto table = TableOf(l);
    for (const auto& [key, text] : english) {
      const auto it = table.find(key);
      ASSERT_NE(it, table.end()) << LanguageCode(l) << " lacks " << key;
      EXPECT_FALSE(it->second.empty()) << LanguageCode(l) << " " << key;
      EXPECT_EQ(Placeholders(it->second), Placeholders(text)) << LanguageCode(l) << " " << key;
    }
    for (const auto& [key, text] : table) EXPECT_TRUE(english.count(key)) << LanguageCode(l) << " has extra " << key;
    // Plural keys come in complete pairs.
    for (const auto& [key, text] : table) {
      for (const auto& [suffix, other] : {std::pair{".one", ".other"}, std::pair{".other", ".one"}}) {
        if (key.ends_with(suffix)) {
          const std::string base = key.substr(0, key.size() - std::string(suffix).size());
          EXPECT_TRUE(table.count(base + other)) << LanguageCode(l) << " " << key;
        }
      }
    }
  }
}

TEST(LanguageTables, TranslationsAreNotCopiesOfEnglish) {
  const auto english = TableOf(TAppLanguage::alEnglish);
  for (TAppLanguage l : kAppLanguages) {
    if (l == TAppLanguage::alEnglish) continue;
    std::size_t same = 0;
    for (const auto& [key, text] : TableOf(l)) same += english.at(key) == text ? 1 : 0;
    // A few texts read the same in two languages; most must not.
    EXPECT_LT(same * 10, english.size()) << LanguageCode(l);
  }
}

TEST(LanguageTables, EveryKeyUsedInCodeExists) {
  std::vector<TUsedKey> used = KeysUsedInSources();
  // Keys the preference table builds.
  for (const std::string& s : PrefSections()) used.push_back({"prefs.section." + s, false, "UPreferences"});
  for (const TPrefDef& d : PrefTable()) {
    used.push_back({d.LabelKey(), false, "UPreferences"});
    used.push_back({d.HintKey(), false, "UPreferences"});
    for (int i = 0; i < static_cast<int>(d.Choices.size()); ++i) used.push_back({d.ChoiceKey(i), false, "UPreferences"});
  }
  ASSERT_GE(used.size(), 29u);
  const auto english = TableOf(TAppLanguage::alEnglish);
  for (const TUsedKey& u : used) {
    if (u.plural) {
      EXPECT_TRUE(english.count(u.key + ".one") && english.count(u.key + ".other")) << u.key << " in " << u.where;
    } else {
      EXPECT_TRUE(english.count(u.key)) << u.key << " in " << u.where;
    }
  }
}

TEST(LanguageTables, AreaTablesJoinTheirLanguage) {
  std::size_t areas = 0;
  for (const TEmbeddedResource* r = EmbeddedResourceTable(); r->Name != nullptr; ++r) {
    const std::string name(r->Name);
    if (!name.starts_with("lang/") || std::count(name.begin(), name.end(), '/') != 2) continue;
    TAppLanguage language;
    const std::string code = name.substr(name.rfind('/') + 1, name.size() - name.rfind('/') - 6);
    ASSERT_TRUE(TLocalizer::TryParseLanguageCode(code, language)) << name;
    const auto table = TableOf(language);
    const TJson area = ParseJson(std::string(reinterpret_cast<const char*>(r->Data), r->Size));
    ASSERT_TRUE(area.is_object()) << name;
    for (const auto& [k, v] : area.items()) EXPECT_EQ(table.count(k), 1u) << name << " " << k;
    ++areas;
  }
  EXPECT_EQ(areas % kAppLanguages.size(), 0u);
}

}  // namespace
}  // namespace orvid
