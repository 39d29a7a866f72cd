#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/UFormat.h"
#include "core/USignal.h"

namespace orvid {

enum class TAppLanguage { alEnglish, alItalian, alFrench, alSpanish, alGerman };

constexpr int kAppLanguageCount = 5;
constexpr std::array<TAppLanguage, kAppLanguageCount> kAppLanguages = {
    TAppLanguage::alEnglish, TAppLanguage::alItalian, TAppLanguage::alFrench, TAppLanguage::alSpanish,
    TAppLanguage::alGerman};

// "en", "it", "fr", "es", "de": what the settings store and "-lang=" names.
std::string_view LanguageCode(TAppLanguage language);
// The name the language menu shows, in the language itself.
std::string_view LanguageDisplayName(TAppLanguage language);

// The JSON text of a language's table; empty when there is none.
using TLanguageTextProvider = std::function<std::string(TAppLanguage)>;

class TLocalizer;

// A listener of language changes.
using TLocalizerListener = std::function<void(TLocalizer& sender)>;

// Texts of the user interface by key, in the current language. Main thread only.
class TLocalizer {
 public:
  using TTable = std::unordered_map<std::string, std::string>;

  void SetLanguage(TAppLanguage language);
  TAppLanguage Language() const { return language_; }

  // The key's text in the current language, else in English, else the key itself.
  std::string Tr(std::string_view key);
  // Tr formatted with the arguments; when the placeholders do not fit them, the text unformatted.
  std::string TrFmt(std::string_view key, std::span<const TFormatArg> args);
  template <typename... A>
  std::string TrFmt(std::string_view key, A&&... args) {
    const std::vector<TFormatArg> list{detail::ToFormatArg(std::forward<A>(args))...};
    return TrFmt(key, std::span<const TFormatArg>(list));
  }
  // TrFmt of key + ".one" or key + ".other" by the plural rule of the current language; the
  // caller passes the count among the arguments when the text shows it.
  std::string TrPlural(std::string_view key, std::int64_t count, std::span<const TFormatArg> args);
  template <typename... A>
  std::string TrPlural(std::string_view key, std::int64_t count, A&&... args) {
    const std::vector<TFormatArg> list{detail::ToFormatArg(std::forward<A>(args))...};
    return TrPlural(key, count, std::span<const TFormatArg>(list));
  }

  // French treats 0 as singular; the other languages only 1.
  static bool IsSingular(TAppLanguage language, std::int64_t count);

  // Called after every change of the language, in the order added, until the connection ends.
  TConnection AddListener(TLocalizerListener listener) { return listeners_.Connect(std::move(listener)); }

  // Accepts "FR", " fr ", "fr-CA", "fr_FR"; refuses "fra" and "".
  static bool TryParseLanguageCode(std::string_view code, TAppLanguage& language);
  static TAppLanguage ResolveInitialLanguage(std::string_view stored, std::string_view system);

  // The language's table, loaded through the provider on first use and kept.
  const TTable& TableFor(TAppLanguage language);

  const TLanguageTextProvider& TextProvider() const { return provider_; }
  void SetTextProvider(TLanguageTextProvider provider) { provider_ = std::move(provider); }

 private:
  bool TryFind(std::string_view key, std::string& text);

  TLanguageTextProvider provider_;
  std::array<std::unique_ptr<TTable>, kAppLanguageCount> tables_;
  TAppLanguage language_ = TAppLanguage::alEnglish;
  TSignal<void(TLocalizer& sender)> listeners_;
};

// Fills a table from the JSON text of a language: every member with a text value, later
// members replacing earlier ones; anything that is not a JSON object gives nothing.
TLocalizer::TTable ParseLanguageTable(std::string_view json);

// The process-wide localizer, created on first use.
TLocalizer& Localizer();
// Frees the process-wide localizer (process end, tests).
void FreeLocalizer();

inline std::string LocText(std::string_view key) { return Localizer().Tr(key); }
template <typename... A>
std::string LocFormat(std::string_view key, A&&... args) {
  return Localizer().TrFmt(key, std::forward<A>(args)...);
}
// A label and its value joined by a colon as the current language writes it: "Stars: All", and
// in French a no-break space before the colon, "Étoiles : Toutes". The one place where code
// puts a colon between texts the user reads.
std::string LocLabelValue(std::string_view label, std::string_view value);
template <typename... A>
std::string LocPlural(std::string_view key, std::int64_t count, A&&... args) {
  return Localizer().TrPlural(key, count, std::forward<A>(args)...);
}

}  // namespace orvid
