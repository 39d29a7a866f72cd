#pragma once
#include <QString>
#include <memory>

#include "core/USignal.h"

class QTranslator;

namespace orvid {

class TLocalizer;

// Qt's own texts (the file dialogs, the text fields' context menus, the standard buttons) in the
// program's language: Qt's catalogue "qtbase_<code>" from the system's Qt translations, installed
// when this is made and again at every language change, for as long as it lives. English needs
// none. The key names of shortcuts in menus come from our own tables in every language, so that
// the menus write a shortcut as the guide does. Main thread only; at most one at a time.
class TQtTranslations {
 public:
  // `folder`: where the catalogues are; empty: Qt's own translations folder.
  explicit TQtTranslations(const QString& folder = {});
  ~TQtTranslations();
  TQtTranslations(const TQtTranslations&) = delete;
  TQtTranslations& operator=(const TQtTranslations&) = delete;

  // The language code of the catalogue installed now; empty when none is (English, or none
  // found for the language).
  QString Installed() const { return installed_; }

 private:
  class TTableTexts;

  void OnLanguage(TLocalizer& sender);
  void Apply();

  QString folder_;
  QString installed_;
  QString applied_;  // the language the translators were made for
  std::unique_ptr<QTranslator> translator_;
  std::unique_ptr<QTranslator> gaps_;
  std::unique_ptr<QTranslator> keys_;
  TConnection languageLink_;
};

}  // namespace orvid
