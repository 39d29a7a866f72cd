#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/UAppLocalization.h"
#include "core/UJson.h"
#include "core/ULocalizer.h"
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

// The literal keys of the look-up calls in a source text: a look-up function's name (a whole
// word) right before "(", then blanks and a quoted key without escapes. Scanned by hand: a regular
// expression over every source took most of a minute under the sanitiser.
void KeysUsedIn(const std::string& text, const std::string& where, std::vector<TUsedKey>& out) {
  static const std::string kFunctions[] = {"LocText", "LocFormat", "LocPlural", "Tr", "TrFmt", "TrPlural"};
  const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
    std::size_t start = open;
    while (start > 0 && isWord(text[start - 1])) --start;
    const std::string fn = text.substr(start, open - start);
    if (std::find(std::begin(kFunctions), std::end(kFunctions), fn) == std::end(kFunctions)) continue;
    std::size_t at = open + 1;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || text[at] != '"') continue;
    const std::size_t end = text.find_first_of("\"\\", at + 1);
    if (end == std::string::npos || end == at + 1 || text[end] != '"') continue;
    out.push_back({text.substr(at + 1, end - at - 1), fn == "LocPlural" || fn == "TrPlural", where});
  }
}

// Every key the program's sources pass as a literal to a look-up function.
std::vector<TUsedKey> KeysUsedInSources() {
  const fs::path root = fs::path(ORVID_TEST_DATA).parent_path().parent_path();
  std::vector<TUsedKey> out;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string name = top.path().filename().string();
    if (!top.is_directory() || name.starts_with(".") || name.starts_with("build") || name == "tests") continue;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      KeysUsedIn(test::ReadFile(entry.path().string()), entry.path().filename().string(), out);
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
  std::map<TAppLanguage, std::map<std::string, std::string>> tables;
  for (const TEmbeddedResource* r = EmbeddedResourceTable(); r->Name != nullptr; ++r) {
    const std::string name(r->Name);
    if (!name.starts_with("lang/") || std::count(name.begin(), name.end(), '/') != 2) continue;
    TAppLanguage language;
    const std::string code = name.substr(name.rfind('/') + 1, name.size() - name.rfind('/') - 6);
    ASSERT_TRUE(TLocalizer::TryParseLanguageCode(code, language)) << name;
    // Each language's table once, not once for each of its areas.
    auto table = tables.find(language);
    if (table == tables.end()) table = tables.emplace(language, TableOf(language)).first;
    const TJson area = ParseJson(std::string(reinterpret_cast<const char*>(r->Data), r->Size));
    ASSERT_TRUE(area.is_object()) << name;
    for (const auto& [k, v] : area.items()) EXPECT_EQ(table->second.count(k), 1u) << name << " " << k;
    ++areas;
  }
  EXPECT_EQ(areas % kAppLanguages.size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Words that fit: each language says a thing one way.

const std::map<std::string, std::string>& Table(TAppLanguage l) {
  static std::map<TAppLanguage, std::map<std::string, std::string>> tables;
  auto it = tables.find(l);
  if (it == tables.end()) it = tables.emplace(l, TableOf(l)).first;
  return it->second;
}

// The code points of a UTF-8 text (the tables are valid UTF-8).
std::u32string Utf32(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string Utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool IsLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

// The words of a text in lower case (Latin letters with their accents).
std::vector<std::string> LowerWords(const std::string& text) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : Utf32(text) + U' ') {
    if (IsLetter(c)) {
      const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE);
      word.push_back(upper ? c + 0x20 : c);
    } else if (!word.empty()) {
      words.push_back(Utf8(word));
      word.clear();
    }
  }
  return words;
}

// The localizer on the shipped tables for one test; a fresh one afterwards.
struct TShippedTables {
  TShippedTables() {
    FreeLocalizer();
    Localizer().SetTextProvider(LanguageResourceText);
  }
  ~TShippedTables() { FreeLocalizer(); }
};

// Every count in a text agrees with its number: a text that shows a count before a noun comes
// as a plural pair, and no text leaves the number open with "(s)".
TEST(LanguageWords, CountsComeInPluralPairs) {
  // "%d photos", "%1:d settings", "%s photos" (a count passed as text) in English.
  const std::regex counted(R"((%(\d+:)?[ds]) \(?([a-z]+s)\b)");
  const std::set<std::string> notNouns = {"is", "was", "has", "its", "as", "this", "does"};
  for (const auto& [key, text] : Table(TAppLanguage::alEnglish)) {
    if (key.ends_with(".one") || key.ends_with(".other")) continue;
    for (std::sregex_iterator it(text.begin(), text.end(), counted), end; it != end; ++it)
      EXPECT_TRUE(notNouns.count((*it)[3])) << key << ": \"" << text << "\" counts without plural forms";
  }
  // "file(s)", "fichier(s)", "Katalogdatei(en)": the number decides, not the reader.
  const std::regex open(R"([A-Za-z]\((s|es|en|e|n|i|x)\))");
  for (TAppLanguage l : kAppLanguages)
    for (const auto& [key, text] : Table(l))
      EXPECT_FALSE(std::regex_search(text, open)) << LanguageCode(l) << " " << key << ": " << text;

  // Counts of one in each language, where the word order or the agreement hides it.
  struct TCase {
    TAppLanguage Language;
    const char* Key;
    std::int64_t Count;
    const char* Expected;
  };
  const TShippedTables shipped;
  const TCase cases[] = {
      {TAppLanguage::alEnglish, "rename.status", 1, "1 photo renamed"},
      {TAppLanguage::alGerman, "rename.status", 2, "2 Fotos umbenannt"},
      {TAppLanguage::alFrench, "status.catalogsSkipped", 1, "1 fichier de catalogue illisible ignoré"},
      {TAppLanguage::alItalian, "rename.more", 1, "… e 1 altra"},
      {TAppLanguage::alItalian, "rename.more", 3, "… e altre 3"},
      {TAppLanguage::alGerman, "rename.more", 1, "… und 1 weiteres"},
      {TAppLanguage::alSpanish, "preset.tile.converted", 1, "1 ajuste convertido"},
      {TAppLanguage::alItalian, "preset.tile.approximated", 1, "1 approssimata"},
      {TAppLanguage::alEnglish, "export.sum.colors", 2, "2 colours"},
      {TAppLanguage::alFrench, "export.run.files", 0, "(0 fichier)"},
  };
  for (const TCase& c : cases) {
    Localizer().SetLanguage(c.Language);
    EXPECT_EQ(LocPlural(c.Key, c.Count, c.Count), c.Expected) << LanguageCode(c.Language) << " " << c.Key;
  }
}

// The spot line names the selected spot as a person writes it, not "the 2." selected.
TEST(LanguageWords, SpotLineNamesTheSelectedSpot) {
  struct TCase {
    TAppLanguage Language;
    std::int64_t Count, Selected;
    const char* Expected;
  };
  const TShippedTables shipped;
  const TCase cases[] = {
      {TAppLanguage::alEnglish, 3, 2, "Spot 2 of 3 selected"},
      {TAppLanguage::alEnglish, 1, 1, "1 spot, selected"},
      {TAppLanguage::alItalian, 3, 2, "Macchia 2 di 3 selezionata"},
      {TAppLanguage::alItalian, 1, 1, "1 macchia, selezionata"},
      {TAppLanguage::alFrench, 3, 2, "Tache 2 sur 3 sélectionnée"},
      {TAppLanguage::alFrench, 1, 1, "1 tache, sélectionnée"},
      {TAppLanguage::alSpanish, 3, 2, "Mancha 2 de 3 seleccionada"},
      {TAppLanguage::alSpanish, 1, 1, "1 mancha, seleccionada"},
      {TAppLanguage::alGerman, 3, 2, "Fleck 2 von 3 ausgewählt"},
      {TAppLanguage::alGerman, 1, 1, "1 Fleck, ausgewählt"},
  };
  for (const TCase& c : cases) {
    Localizer().SetLanguage(c.Language);
    EXPECT_EQ(LocPlural("develop.spots.countSelected", c.Count, c.Count, c.Selected), c.Expected)
        << LanguageCode(c.Language) << " " << c.Count;
  }
}

// One kind of quotation marks per language, opened and closed in pairs, and one apostrophe.
TEST(LanguageWords, OneQuotationStylePerLanguage) {
  struct TStyle {
    TAppLanguage Language;
    std::u32string Open, Close;
  };
  const TStyle styles[] = {
      {TAppLanguage::alEnglish, U"\u201C", U"\u201D"},              // “…”
      {TAppLanguage::alItalian, U"\u00AB", U"\u00BB"},              // «…»
      {TAppLanguage::alFrench, U"\u00AB\u00A0", U"\u00A0\u00BB"},  // « … », no line break inside
      {TAppLanguage::alSpanish, U"\u00AB", U"\u00BB"},              // «…»
      {TAppLanguage::alGerman, U"\u201E", U"\u201C"},              // „…“
  };
  const std::u32string marks = U"\u00AB\u00BB\u201C\u201D\u201E\u201F\u2018\u201A\u2039\u203A\"";
  for (const TStyle& s : styles) {
    for (const auto& [key, text] : Table(s.Language)) {
      const std::u32string t = Utf32(text);
      const std::string where = std::string(LanguageCode(s.Language)) + " " + key + ": " + text;
      bool inside = false;
      for (std::size_t i = 0; i < t.size(); ++i) {
        // A straight quote between spaces is the character itself (a list of characters a name cannot hold).
        if (t[i] == U'"' && i > 0 && i + 1 < t.size() && t[i - 1] == U' ' && t[i + 1] == U' ') continue;
        if (marks.find(t[i]) == std::u32string::npos) continue;
        if (!inside && t.compare(i, s.Open.size(), s.Open) == 0) {
          inside = true;
          i += s.Open.size() - 1;
        } else if (inside && i + 1 >= s.Close.size() && t.compare(i + 1 - s.Close.size(), s.Close.size(), s.Close) == 0) {
          inside = false;  // the closing mark ends the closing sequence
        } else {
          ADD_FAILURE() << where;
          break;
        }
      }
      EXPECT_FALSE(inside) << where;
      // The typographic apostrophe, as the quotation marks are typographic too.
      EXPECT_EQ(text.find('\''), std::string::npos) << where;
    }
  }
}

// French sets a space before : ; ! ? and it must not break there: a no-break space before the
// colon, a narrow one before the others (or a no-break one), never a plain space, so that no
// line begins with the mark. Code that joins texts with a colon takes it from "text.colon".
// A list of characters ("\\ / : * ?") is no sentence and keeps its plain spaces.
TEST(LanguageWords, FrenchMarksKeepTheirSpaceWithoutABreak) {
  const std::u32string listed = U"\\/:*?\"<>|";
  std::size_t marks = 0;
  for (const auto& [key, text] : Table(TAppLanguage::alFrench)) {
    const std::u32string t = Utf32(text);
    for (std::size_t i = 1; i < t.size(); ++i) {
      const char32_t mark = t[i], before = t[i - 1];
      if (mark != U':' && mark != U';' && mark != U'!' && mark != U'?') continue;
      if (before == U' ' && i >= 2 && listed.find(t[i - 2]) != std::u32string::npos) continue;
      if (before == U' ' || before == U'\u2009') ADD_FAILURE() << "fr " << key << ": " << text;
      if (before == U'\u00A0' || before == U'\u202F') ++marks;
    }
  }
  EXPECT_GT(marks, 100u);  // the rule has texts to look at
  for (TAppLanguage l : kAppLanguages) {
    const auto it = Table(l).find("text.colon");
    ASSERT_NE(it, Table(l).end()) << LanguageCode(l);
    EXPECT_EQ(it->second, l == TAppLanguage::alFrench ? "\u00A0: " : ": ") << LanguageCode(l);
  }
}

// A command says the same words in the menu, in its dialog's title and as the step it leaves in
// the history: "Sync edits…" opens "Sync edits" and is undone as "Sync edits"; and in every menu
// that offers it.
TEST(LanguageWords, EditCommandsSayTheSameWordsInMenuDialogAndHistory) {
  struct TSame {
    const char* Menu;
    const char* Other;
    bool Ellipsis;  // the menu's text ends in "…", the other's not
  };
  const TSame same[] = {
      {"menu.syncEdits", "editgroups.sync.title", true},
      {"menu.copyEdits", "editgroups.copy.title", true},
      {"menu.syncEdits", "develop.edit.sync", true},
      {"menu.pasteEdits", "develop.edit.paste", false},
      // The main menu and the filmstrip's menu offer these alike.
      {"menu.virtualCopy", "filmstrip.menu.virtualCopy", false},
      {"menu.rename", "filmstrip.menu.rename", false},
  };
  for (TAppLanguage l : kAppLanguages)
    for (const TSame& s : same)
      EXPECT_EQ(Table(l).at(s.Menu), Table(l).at(s.Other) + (s.Ellipsis ? "\u2026" : ""))
          << LanguageCode(l) << " " << s.Menu << " / " << s.Other;
}

// One word for one thing in each language, spelt one way: each entry gives the word the tables
// use and the forms that must not come back beside it (a misspelling, a second name for the
// filmstrip, a loan word where the language has its own, a second verb for one command).
TEST(LanguageWords, OneWordForOneThing) {
  struct TTerm {
    TAppLanguage Language;
    const char* Used;
    std::vector<std::string> Others;
  };
  const TTerm terms[] = {
      {TAppLanguage::alFrench, "vignettage", {"vignetage"}},
      {TAppLanguage::alFrench, "bandeau", {"le film", "du film", "au film", "pellicule"}},
      {TAppLanguage::alFrench, "fils d’exécution", {"thread", "threads"}},
      {TAppLanguage::alGerman, "Kopie erstellen", {"Kopie anlegen"}},
      {TAppLanguage::alItalian, "vignettatura", {"vignetatura"}},
      {TAppLanguage::alSpanish, "viñeteado", {"viñetado", "vineteado"}},
  };
  for (const TTerm& term : terms) {
    const std::vector<std::string> used = LowerWords(term.Used);
    bool found = false;
    for (const auto& [key, text] : Table(term.Language)) {
      const std::vector<std::string> words = LowerWords(text);
      found = found || std::search(words.begin(), words.end(), used.begin(), used.end()) != words.end();
      for (const std::string& other : term.Others) {
        const std::vector<std::string> o = LowerWords(other);
        if (std::search(words.begin(), words.end(), o.begin(), o.end()) != words.end())
          ADD_FAILURE() << LanguageCode(term.Language) << " " << key << ": \"" << other << "\" where the tables say \""
                        << term.Used << "\": " << text;
      }
    }
    EXPECT_TRUE(found) << LanguageCode(term.Language) << " never says \"" << term.Used << "\"";
  }
}

// The prompts of the one-line text dialogs (names of a catalogue, curve, snapshot or preset)
// end alike, with a colon (in French after a no-break space). English keeps its own texts, some
// with a colon and some without.
TEST(LanguageWords, NamePromptsEndWithAColon) {
  const char* const prompts[] = {"catalog.dialog.namePrompt", "develop.curve.named.prompt", "snapshot.ask.prompt",
                                 "preset.name.prompt", "export.preset.savePrompt"};
  for (TAppLanguage l : kAppLanguages) {
    if (l == TAppLanguage::alEnglish) continue;
    const std::string colon = l == TAppLanguage::alFrench ? "\u00A0:" : ":";
    for (const char* key : prompts) {
      const std::string& text = Table(l).at(key);
      EXPECT_TRUE(text.ends_with(colon) && !text.ends_with(" " + colon)) << LanguageCode(l) << " " << key << ": " << text;
    }
  }
}

// One form of address per language: "Sie" in German, "tú" in Spanish, "vous" in French, "tu" in
// Italian. Each list holds words of the other form; a word that is also a third person ("tiene",
// "quiera") is listed with the word before it that makes it speak to the reader.
TEST(LanguageWords, OneFormOfAddressPerLanguage) {
  const std::map<TAppLanguage, std::vector<std::string>> otherForm = {
      {TAppLanguage::alGerman,
       {"du", "dich", "dir", "dein", "deine", "deinen", "deinem", "deiner", "deines", "euch", "euer", "eure", "gib",
        "nimm", "wähle", "öffne", "füge", "klicke", "ziehe", "spendier", "spendiere", "schau", "sieh", "lies", "mach",
        "mache", "hol", "hole", "leg", "lege", "drücke", "benutze", "verwende", "speichere", "lösche", "prüfe",
        "warte", "tippe", "versuche"}},
      {TAppLanguage::alSpanish,
       {"usted", "ustedes", "aplique", "elija", "seleccione", "pulse", "haga", "abra", "escriba", "arrastre", "use",
        "utilice", "compruebe", "espere", "pruebe", "cree", "introduzca", "añada", "cambie", "guarde", "cierre",
        "cuando quiera", "si quiere", "si desea", "no tiene permiso", "puede usted"}},
      {TAppLanguage::alFrench, {"tu", "te", "toi", "ta", "tes"}},
      {TAppLanguage::alItalian, {"lei", "prema", "inserisca", "apra", "attenda", "voglia", "desidera", "vuole"}},
  };
  for (const auto& [language, phrases] : otherForm) {
    for (const auto& [key, text] : Table(language)) {
      const std::vector<std::string> words = LowerWords(text);
      for (const std::string& phrase : phrases) {
        const std::vector<std::string> p = LowerWords(phrase);
        if (std::search(words.begin(), words.end(), p.begin(), p.end()) != words.end())
          ADD_FAILURE() << LanguageCode(language) << " " << key << ": \"" << phrase << "\" in " << text;
      }
    }
  }
}

// British spellings in "English (UK)": "colour", "centre", "catalogue". The folder "licenses" and
// the name "PNG Reference Library License" are names, not words of ours.
TEST(LanguageWords, EnglishIsBritish) {
  const std::regex american(
      R"(\b([Cc]olor\w*|COLOR\w*|[Cc]enter\w*|[Gg]ray\w*|\w+iz(e|es|ed|ing|ation)|\w+yz(e|es|ed|ing)|[Ff]avorite\w*|)"
      R"([Bb]ehavior\w*|[Cc]atalog|[Cc]atalogs|[Dd]ialog|[Dd]ialogs|\w+eled|\w+eling|[Tt]oward|[Ll]icense[sd]?|)"
      R"([Ll]icensing|[Aa]nalog|[Ff]iber\w*)\b)");
  const std::set<std::string> sameInBoth = {"size", "sized", "sizes", "resize", "resized", "resizing", "seize", "prize"};
  for (const auto& [key, text] : Table(TAppLanguage::alEnglish)) {
    std::string words = std::regex_replace(text, std::regex("\u201Clicenses\u201D|\"licenses\"|Library License"), "");
    for (std::sregex_iterator it(words.begin(), words.end(), american), end; it != end; ++it) {
      std::string word = it->str();
      std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!sameInBoth.count(word)) ADD_FAILURE() << key << ": \"" << it->str() << "\" in " << text;
    }
  }
}

// A shortcut is written with the language's own key names ("key.ctrl", "key.shift", "key.del"),
// as the guide's list and the menus show them, and keys pressed together without spaces
// ("Ctrl+A"); a key with a mouse action takes spaces ("Ctrl + click").
TEST(LanguageWords, ShortcutsUseTheLanguagesKeyNames) {
  const std::set<std::string> modifiers = {"Ctrl",  "Control", "Strg", "Shift", "Maj", "Maiusc", "Mayús",
                                           "Mayúsculas", "Umschalt", "Alt", "Meta"};
  const std::set<std::string> deleteKeys = {"Del", "Delete", "Canc", "Suppr", "Supr", "Entf", "Supr."};
  // The second key is looked at ahead, so that it is the first of the next combination too.
  const std::regex combination(R"(([^\s(+]+)( ?)\+(?=( ?)([^\s)+,:.;]+)))");
  const std::regex inParentheses(R"(\(([^()\s]+)\))");
  // A no-break space (French, before a colon) ends a key name as a space does.
  const std::regex noBreak("\u00A0|\u202F");
  for (TAppLanguage l : kAppLanguages) {
    const auto& table = Table(l);
    const std::set<std::string> own = {table.at("key.ctrl"), table.at("key.shift")};
    for (const auto& [key, shown] : table) {
      const std::string where = std::string(LanguageCode(l)) + " " + key + ": " + shown;
      const std::string text = std::regex_replace(shown, noBreak, " ");
      for (std::sregex_iterator it(text.begin(), text.end(), combination), end; it != end; ++it) {
        const std::string first = (*it)[1], second = (*it)[4];
        if (!modifiers.count(first)) continue;
        EXPECT_TRUE(own.count(first)) << "\"" << first << "\" in " << where;
        const bool spaced = (*it)[2].length() + (*it)[3].length() > 0;
        const bool keyPressed = modifiers.count(second) || second.size() == 1 || second.starts_with("F");
        EXPECT_EQ(spaced, !keyPressed) << "\"" << it->str() << second << "\" in " << where;
      }
      for (std::sregex_iterator it(text.begin(), text.end(), inParentheses), end; it != end; ++it)
        if (deleteKeys.count((*it)[1])) {
          EXPECT_EQ((*it)[1], table.at("key.del")) << where;
        }
    }
  }
}

// The main menu's button shows "⋯": the texts that send the reader there name it so.
TEST(LanguageWords, TheMenuIsNamedByItsButton) {
  for (TAppLanguage l : kAppLanguages)
    for (const auto& [key, text] : Table(l))
      for (const char* other : {"\u2261", "\u2630"})
        EXPECT_EQ(text.find(other), std::string::npos) << LanguageCode(l) << " " << key << ": " << text;
}

}  // namespace
}  // namespace orvid
