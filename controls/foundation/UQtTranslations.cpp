#include "controls/foundation/UQtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/ULocalizer.h"

namespace orvid {

namespace {

struct TGapText {
  const char* Context;
  const char* Source;
  const char* Key;
};

// Texts of Qt's file dialogs that some of the system's catalogues lack (the kind column names a
// folder "Folder" in French, Italian and Spanish): said from our own tables instead.
constexpr TGapText kGapTexts[] = {
    {"QAbstractFileIconProvider", "Folder", "dialog.qt.folder"},
    {"QAbstractFileIconProvider", "Drive", "dialog.qt.drive"},
    {"QAbstractFileIconProvider", "Shortcut", "dialog.qt.shortcut"},
    {"QAbstractFileIconProvider", "Unknown", "dialog.qt.unknown"},
};

}  // namespace

// Asked only after Qt's own catalogue found nothing (translators installed later are asked first).
// Qt asks from its own threads too (the file dialog's kind column is filled by a worker): the
// texts are taken once, on the main thread, in the language of the moment, and only read then.
class TQtTranslations::TGaps : public QTranslator {
 public:
  TGaps() {
    for (const TGapText& t : kGapTexts) texts_.push_back(QString::fromStdString(LocText(t.Key)));
  }
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (context == nullptr || source == nullptr) return {};
    for (std::size_t i = 0; i < std::size(kGapTexts); ++i)
      if (std::strcmp(context, kGapTexts[i].Context) == 0 && std::strcmp(source, kGapTexts[i].Source) == 0)
        return texts_[i];
    return {};
  }
  bool isEmpty() const override { return false; }

 private:
  std::vector<QString> texts_;
};

TQtTranslations::TQtTranslations(const QString& folder)
    : folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder) {
  Apply();
  languageLink_ = Localizer().AddListener([this](TLocalizer& sender) { OnLanguage(sender); });
}

TQtTranslations::~TQtTranslations() {
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
  if (gaps_) QCoreApplication::removeTranslator(gaps_.get());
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
  if (gaps_) {
    QCoreApplication::removeTranslator(gaps_.get());
    gaps_.reset();
  }
  installed_.clear();
  if (language == TAppLanguage::alEnglish) return;
  auto translator = std::make_unique<QTranslator>();
  // A system without Qt's translations keeps Qt's English texts.
  if (!translator->load(QStringLiteral("qtbase_") + code, folder_)) return;
  gaps_ = std::make_unique<TGaps>();
  QCoreApplication::installTranslator(gaps_.get());
  QCoreApplication::installTranslator(translator.get());
  translator_ = std::move(translator);
  installed_ = code;
}

}  // namespace orvid
