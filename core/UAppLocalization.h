#pragma once
#include <string>
#include <vector>

#include "core/UErrorCause.h"
#include "core/ULocalizer.h"

namespace orvid {

// The UTF-8 JSON table of a language embedded in the executable ("lang/<code>.json"), or empty.
std::string LanguageResourceText(TAppLanguage language);

// The language code of the user's locale, from LC_ALL, then LC_MESSAGES, then LANG (the first
// that is set and not empty): "de_DE.UTF-8" gives "de", "C" and "POSIX" give "en"; empty when
// none is set.
std::string SystemLanguageCode();

// The language of the first "-lang=" argument (prefix in any letter case); false when there is
// none or its value names none of the languages. `args` are the arguments after the program path.
bool CommandLineLanguage(const std::vector<std::string>& args, TAppLanguage& language);

// Installs the embedded tables and sets the start language: "-lang=", else the code stored in
// the settings, else the system's language, which is then stored and saved (a failed save is
// ignored). Without a usable "-lang=" this loads the settings.
void InitLocalization(const std::vector<std::string>& args);

// Sets the language and stores its code in the settings; false when saving them failed, with why
// in `failure` when one is given.
bool ChangeLanguage(TAppLanguage language, TFailure* failure = nullptr);

}  // namespace orvid
