/*
 * Chooses the language of the program and builds its table of texts from the embedded resources.
 * InitLocalization hands LanguageResourceText to the localizer, then takes the first source that
 * names a known language: the command line, the saved settings, the system's locale.
 * ChangeLanguage switches at run time and saves the choice.
 */
#include "core/UAppLocalization.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/UResources.h"
#include "core/USettings.h"
#include "core/UText.h"

namespace orvid {

namespace {

// The members of one table text, one line each, without the braces and trailing commas.
void AppendMemberLines(std::string_view text, std::string& out) {
  // A text without an opening brace before its last closing one adds nothing.
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return;
  std::string_view body = text.substr(open + 1, close - open - 1);
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == ',')) line.remove_suffix(1);
    std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    // The comma goes before each member but the first, so tables can be joined in a row without
    // one left over at the end.
    if (!out.empty()) out += ",\n";
    out += "  ";
    out += line.substr(first);
  }
}

}  // namespace

// The table of a language is "lang/<code>.json" followed by every "lang/<area>/<code>.json", so
// each area of the program keeps its texts in files of its own; the result keeps one member per
// line, so a key given twice still shows as two lines.
std::string LanguageResourceText(TAppLanguage language) {
  const std::string code(LanguageCode(language));
  const auto base = FindResource("lang/" + code + ".json");
  if (!base) return std::string();
  std::vector<std::pair<std::string_view, std::string_view>> areas;
  const std::string suffix = "/" + code + ".json";
  for (const TEmbeddedResource* r = EmbeddedResourceTable(); r->Name != nullptr; ++r) {
    const std::string_view name(r->Name);
    // Exactly one folder may stand between "lang/" and the file. For "lang/dialogs/fr.json" the
    // first slash from position 5 is at 12, and 20 - 8 = 12. "lang/fr.json" has no slash there, so
    // the base table is not added twice.
    if (name.starts_with("lang/") && name.ends_with(suffix) && name.find('/', 5) == name.size() - suffix.size()) {
      areas.emplace_back(name, std::string_view(reinterpret_cast<const char*>(r->Data), r->Size));
    }
  }
  // Sorted by name, so the result does not depend on the order of the resource table.
  std::sort(areas.begin(), areas.end());
  std::string members;
  AppendMemberLines(*base, members);
  for (const auto& area : areas) AppendMemberLines(area.second, members);
  return "{\n" + members + "\n}\n";
}

std::string SystemLanguageCode() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset; the first one with a value decides alone.
    if (value == nullptr || *value == '\0') continue;
    const std::string v(value);
    if (v == "C" || v == "POSIX" || StartsWithAZ(v, "C.") || StartsWithAZ(v, "POSIX.")) return "en";
    // "de_AT.UTF-8" is cut at the underscore and gives "de".
    return LowerAZ(v.substr(0, v.find_first_of("_.@")));
  }
  return std::string();
}

bool CommandLineLanguage(const std::vector<std::string>& args, TAppLanguage& language) {
  for (const std::string& a : args) {
    // The first "-lang=" decides: with an unknown code the result is false, even if a later
    // argument names a good one.
    if (StartsWithAZ(a, "-lang=")) return TLocalizer::TryParseLanguageCode(std::string_view(a).substr(6), language);
  }
  return false;
}

void InitLocalization(const std::vector<std::string>& args) {
  TLocalizer& loc = Localizer();
  loc.SetTextProvider([](TAppLanguage l) { return LanguageResourceText(l); });
  TAppLanguage language = TAppLanguage::alEnglish;
  if (CommandLineLanguage(args, language)) {
    loc.SetLanguage(language);
    // Returns before the settings are touched, so a language given on the command line holds for
    // this run only.
    return;
  }
  TAppSettings& settings = AppSettings();
  if (TLocalizer::TryParseLanguageCode(settings.LanguageCode(), language)) {
    loc.SetLanguage(language);
    return;
  }
  language = TLocalizer::ResolveInitialLanguage("", SystemLanguageCode());
  loc.SetLanguage(language);
  // Saved so that later starts keep this language even if the system's locale changes.
  settings.SetLanguageCode(std::string(LanguageCode(language)));
  try {
    settings.Save();
  } catch (const std::exception&) {
    // The choice is made again at the next start.
  }
}

bool ChangeLanguage(TAppLanguage language, TFailure* failure) {
  // Switched before saving: if the save fails, the new language still holds for this run, and the
  // caller learns why through failure.
  Localizer().SetLanguage(language);
  TAppSettings& settings = AppSettings();
  settings.SetLanguageCode(std::string(LanguageCode(language)));
  try {
    settings.Save();
    return true;
  } catch (const std::exception& e) {
    if (failure != nullptr) *failure = FailureOf(e, settings.FileName());
    return false;
  }
}

}  // namespace orvid
