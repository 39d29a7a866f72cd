/*
 * Finds user interface texts by key, trying the current language, then English, then giving back
 * the key itself. A language's table is parsed from the provider's JSON when it is first needed
 * and then kept, so the provider has to be set before the first lookup. Formatting and the plural
 * choice build on that lookup. Listeners are told of a change once the new language is in place,
 * so they can fetch their texts at once.
 */
#include "core/ULocalizer.h"

#include <algorithm>

#include "core/UJson.h"
#include "core/UText.h"

namespace orvid {
namespace {

struct TLanguageInfo {
  const char* Code;
  const char* DisplayName;
};

// Indexed by the enum's value: the rows must stay in the order of TAppLanguage.
constexpr TLanguageInfo kLanguageInfo[kAppLanguageCount] = {
    {"en", "English (UK)"}, {"it", "Italiano"}, {"fr", "Français"}, {"es", "Español"}, {"de", "Deutsch"}};

std::unique_ptr<TLocalizer>& Instance() {
  static std::unique_ptr<TLocalizer> instance;
  return instance;
}

std::size_t IndexOf(TAppLanguage language) { return static_cast<std::size_t>(language); }

}  // namespace

std::string_view LanguageCode(TAppLanguage language) { return kLanguageInfo[IndexOf(language)].Code; }
std::string_view LanguageDisplayName(TAppLanguage language) { return kLanguageInfo[IndexOf(language)].DisplayName; }

TLocalizer::TTable ParseLanguageTable(std::string_view json) {
  TLocalizer::TTable table;
  if (json.empty()) return table;
  const std::optional<TJson> root = TryParseJson(json);
  if (!root || !root->is_object()) return table;
  for (const auto& [name, value] : root->items())
    if (value.is_string()) table[name] = value.get<std::string>();
  return table;
}

void TLocalizer::SetLanguage(TAppLanguage language) {
  if (language == language_) return;
  language_ = language;
  // A listener may add or remove listeners while being told.
  listeners_(*this);
}

const TLocalizer::TTable& TLocalizer::TableFor(TAppLanguage language) {
  std::unique_ptr<TTable>& slot = tables_[IndexOf(language)];
  if (!slot) {
    // The empty table is stored before the provider is asked, so a language without text, or whose
    // provider raised, is not asked for again. A provider set later does not refill it.
    slot = std::make_unique<TTable>();
    if (provider_) *slot = ParseLanguageTable(provider_(language));
  }
  return *slot;
}

bool TLocalizer::TryFind(std::string_view key, std::string& text) {
  const std::string k(key);
  const TTable& current = TableFor(language_);
  if (auto it = current.find(k); it != current.end()) {
    text = it->second;
    return true;
  }
  if (language_ == TAppLanguage::alEnglish) return false;
  const TTable& english = TableFor(TAppLanguage::alEnglish);
  if (auto it = english.find(k); it != english.end()) {
    text = it->second;
    return true;
  }
  return false;
}

std::string TLocalizer::Tr(std::string_view key) {
  std::string text;
  return TryFind(key, text) ? text : std::string(key);
}

std::string TLocalizer::TrFmt(std::string_view key, std::span<const TFormatArg> args) {
  std::string text = Tr(key);
  try {
    return FormatText(text, args);
  } catch (const EFormatError&) {
    return text;
  }
}

std::string TLocalizer::TrPlural(std::string_view key, std::int64_t count, std::span<const TFormatArg> args) {
  // A count of 0 for "photos" gives "photos.one" in French and "photos.other" in English.
  const std::string full = std::string(key) + (IsSingular(language_, count) ? ".one" : ".other");
  return TrFmt(full, args);
}

bool TLocalizer::IsSingular(TAppLanguage language, std::int64_t count) {
  if (language == TAppLanguage::alFrench) return count == 0 || count == 1;
  return count == 1;
}

bool TLocalizer::TryParseLanguageCode(std::string_view code, TAppLanguage& language) {
  std::string c = LowerAZ(Trim(code));
  // Drops the region: "fr_fr" becomes "fr". "fra" has no separator, stays whole and matches no
  // code.
  const std::size_t cut = c.find_first_of("-_");
  if (cut != std::string::npos) c.resize(cut);
  for (TAppLanguage l : kAppLanguages) {
    if (c == LanguageCode(l)) {
      language = l;
      return true;
    }
  }
  return false;
}

TAppLanguage TLocalizer::ResolveInitialLanguage(std::string_view stored, std::string_view system) {
  TAppLanguage l = TAppLanguage::alEnglish;
  // A stored choice wins over the system's language; an unreadable one falls through.
  if (TryParseLanguageCode(stored, l)) return l;
  if (TryParseLanguageCode(system, l)) return l;
  return TAppLanguage::alEnglish;
}

TLocalizer& Localizer() {
  auto& instance = Instance();
  if (!instance) instance = std::make_unique<TLocalizer>();
  return *instance;
}

// References from Localizer() dangle after this. The next call makes a new instance in English,
// without provider or listeners.
void FreeLocalizer() { Instance().reset(); }

std::string LocLabelValue(std::string_view label, std::string_view value) {
  std::string text(label);
  text += Localizer().Tr("text.colon");
  text += value;
  return text;
}

}  // namespace orvid
