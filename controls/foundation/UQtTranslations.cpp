#include "controls/foundation/UQtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstring>
#include <span>
#include <vector>

#include "core/ULocalizer.h"

namespace orvid {

// Not in the unnamed namespace: TQtTranslations::TTableTexts, which the header names, holds them.
struct TTableText {
  const char* Context;
  const char* Source;
  const char* Key;
};

namespace {

// Texts of Qt's file dialogs that some of the system's catalogues lack (the kind column names a
// folder "Folder" in French, Italian and Spanish): said from our own tables instead.
constexpr TTableText kGapTexts[] = {
    {"QAbstractFileIconProvider", "Folder", "dialog.qt.folder"},
    {"QAbstractFileIconProvider", "Drive", "dialog.qt.drive"},
    {"QAbstractFileIconProvider", "Shortcut", "dialog.qt.shortcut"},
    {"QAbstractFileIconProvider", "Unknown", "dialog.qt.unknown"},
};

// The key names of shortcuts as the menus show them ("Ctrl+Shift+C"): the words of our tables, as
// the guide writes them, not those of Qt's catalogues ("Control+Mayúsculas" in Spanish, "Shift"
// in Italian).
constexpr TTableText kKeyNames[] = {
    {"QShortcut", "Ctrl", "key.ctrl"}, {"QShortcut", "Shift", "key.shift"}, {"QShortcut", "Del", "key.del"},
    {"QShortcut", "Home", "key.home"}, {"QShortcut", "End", "key.end"},
};

}  // namespace

// Texts of Qt said from our tables. Qt asks from its own threads too (the file dialog's kind
// column is filled by a worker): the texts are taken once, on the main thread, in the language of
// the moment, and only read then.
class TQtTranslations::TTableTexts : public QTranslator {
 public:
  explicit TTableTexts(std::span<const TTableText> texts) : entries_(texts) {
    for (const TTableText& t : entries_) texts_.push_back(QString::fromStdString(LocText(t.Key)));
  }
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (context == nullptr || source == nullptr) return {};
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (std::strcmp(context, entries_[i].Context) == 0 && std::strcmp(source, entries_[i].Source) == 0)
        return texts_[i];
    return {};
  }
  bool isEmpty() const override { return false; }

 private:
  std::span<const TTableText> entries_;
  std::vector<QString> texts_;
};

TQtTranslations::TQtTranslations(const QString& folder)
    : folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder) {
  Apply();
  languageLink_ = Localizer().AddListener([this](TLocalizer& sender) { OnLanguage(sender); });
}

TQtTranslations::~TQtTranslations() {
  for (QTranslator* t : {keys_.get(), translator_.get(), gaps_.get()})
    if (t != nullptr) QCoreApplication::removeTranslator(t);
}

void TQtTranslations::OnLanguage(TLocalizer&) { Apply(); }

void TQtTranslations::Apply() {
  const TAppLanguage language = Localizer().Language();
  const QString code = QString::fromLatin1(LanguageCode(language).data(),
                                           static_cast<qsizetype>(LanguageCode(language).size()));
  if (keys_ && code == applied_) return;
  // Qt tells every widget of the change (QEvent::LanguageChange) on removal and installation;
  // an open file dialog puts up its texts again.
  for (std::unique_ptr<QTranslator>* t : {&keys_, &translator_, &gaps_}) {
    if (*t) QCoreApplication::removeTranslator(t->get());
    t->reset();
  }
  installed_.clear();
  applied_ = code;
  if (language != TAppLanguage::alEnglish) {
    auto translator = std::make_unique<QTranslator>();
    // A system without Qt's translations keeps Qt's English texts.
    if (translator->load(QStringLiteral("qtbase_") + code, folder_)) {
      // Installed before Qt's catalogue: asked only when it has nothing.
      gaps_ = std::make_unique<TTableTexts>(kGapTexts);
      QCoreApplication::installTranslator(gaps_.get());
      QCoreApplication::installTranslator(translator.get());
      translator_ = std::move(translator);
      installed_ = code;
    }
  }
  // Installed last, so asked first: in every language, whatever Qt's catalogue says.
  keys_ = std::make_unique<TTableTexts>(kKeyNames);
  QCoreApplication::installTranslator(keys_.get());
}

}  // namespace orvid
