#include "controls/foundation/UQtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "core/ULocalizer.h"

namespace orvid {

TQtTranslations::TQtTranslations(const QString& folder)
    : folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder) {
  Apply();
  Localizer().AddListener(ListenerOf<&TQtTranslations::OnLanguage>(this));
}

TQtTranslations::~TQtTranslations() {
  Localizer().RemoveListener(ListenerOf<&TQtTranslations::OnLanguage>(this));
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

void TQtTranslations::OnLanguage(TLocalizer&) { Apply(); }

void TQtTranslations::Apply() {
  const TAppLanguage language = Localizer().Language();
  const QString code = QString::fromLatin1(LanguageCode(language).data(),
                                           static_cast<qsizetype>(LanguageCode(language).size()));
  if (translator_ && code == installed_) return;
  // Qt tells every widget of the change (QEvent::LanguageChange) on removal and installation;
  // an open file dialog puts up its texts again.
  if (translator_) {
    QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
  }
  installed_.clear();
  if (language == TAppLanguage::alEnglish) return;
  auto translator = std::make_unique<QTranslator>();
  // A system without Qt's translations keeps Qt's English texts.
  if (!translator->load(QStringLiteral("qtbase_") + code, folder_)) return;
  QCoreApplication::installTranslator(translator.get());
  translator_ = std::move(translator);
  installed_ = code;
}

}  // namespace orvid
