#include "core/UAppLocalization.h"

#include <cstdlib>

#include "core/UResources.h"
#include "core/USettings.h"
#include "core/UText.h"

namespace orvid {

std::string LanguageResourceText(TAppLanguage language) {
  const auto data = FindResource("lang/" + std::string(LanguageCode(language)) + ".json");
  return data ? std::string(*data) : std::string();
}

std::string SystemLanguageCode() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string v(value);
    if (v == "C" || v == "POSIX" || StartsWithAZ(v, "C.") || StartsWithAZ(v, "POSIX.")) return "en";
    return LowerAZ(v.substr(0, v.find_first_of("_.@")));
  }
  return std::string();
}

bool CommandLineLanguage(const std::vector<std::string>& args, TAppLanguage& language) {
  for (const std::string& a : args) {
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
    return;
  }
  TAppSettings& settings = AppSettings();
  if (TLocalizer::TryParseLanguageCode(settings.LanguageCode(), language)) {
    loc.SetLanguage(language);
    return;
  }
  language = TLocalizer::ResolveInitialLanguage("", SystemLanguageCode());
  loc.SetLanguage(language);
  settings.SetLanguageCode(std::string(LanguageCode(language)));
  try {
    settings.Save();
  } catch (const std::exception&) {
    // The choice is made again at the next start.
  }
}

bool ChangeLanguage(TAppLanguage language) {
  Localizer().SetLanguage(language);
  TAppSettings& settings = AppSettings();
  settings.SetLanguageCode(std::string(LanguageCode(language)));
  try {
    settings.Save();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace orvid
