#include "controls/foundation/UDialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

#include "controls/foundation/UFormDialog.h"
#include "controls/foundation/UQtString.h"
#include "core/ULocalizer.h"

namespace orvid {
namespace {

// Qt's own file dialog (used where the system offers none) sizes its columns for English sample
// texts and its side bar for its first entry, so translated headers ("Änderungsdatum",
// "Dimensione"), the folder kind ("Verzeichnis") and places ("Ordinateur") were cut. When it is
// shown, each column is widened to its header and the longest text it is known to hold, the side
// bar to its widest entry, and the dialog by what they grew. Wider widths (Qt keeps the user's
// between runs) stay.
void FitFileDialog(QFileDialog& dialog) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
  auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
  if (tree == nullptr || sidebar == nullptr || splitter == nullptr || splitter->count() != 2) return;
  // The cells as the file system model writes them: sizes and dates in the system's locale, the
  // kind of a folder through the translations.
  const QLocale system = QLocale::system();
  const QString samples[] = {
      {},
      system.formattedDataSize(988'880'000'000),
      QFileIconProvider().type(QFileInfo(QDir::homePath())),
      system.toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58)), QLocale::ShortFormat),
  };
  const QFontMetrics cells(tree->font());
  const int cellMargin = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) + 4;
  QHeaderView* header = tree->header();
  for (int column = 1; column < header->count(); ++column) {
    if (header->isSectionHidden(column)) continue;
    int need = header->sectionSizeHint(column);
    if (column < static_cast<int>(std::size(samples)) && !samples[column].isEmpty())
      need = std::max(need, cells.horizontalAdvance(samples[column]) + cellMargin);
    if (need > header->sectionSize(column)) header->resizeSection(column, need);
  }
  // The dialog grows by what the side bar lacks and by what the columns no longer show.
  const int sideNeed = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() + 4;
  const int side = std::max(sideNeed, splitter->sizes().constFirst());
  const int sideGrow = side - splitter->sizes().constFirst();
  const int columnsGrow = tree->isVisibleTo(&dialog) ? std::max(0, header->length() - tree->viewport()->width()) : 0;
  int width = dialog.width() + sideGrow + columnsGrow;
  if (const QScreen* screen = dialog.screen()) width = std::min(width, screen->availableGeometry().width());
  if (width > dialog.width()) dialog.resize(width, dialog.height());
  if (sideGrow > 0) splitter->setSizes({side, std::max(0, splitter->width() - side - splitter->handleWidth())});
}

// Fits the file dialog once, when it is first shown: its layout has given every part its size,
// and the dialog is placed over its parent afterwards, at its new size.
class TFitOnShow : public QObject {
 public:
  explicit TFitOnShow(QFileDialog& dialog) : QObject(&dialog), dialog_(dialog) { dialog.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_ && event->type() == QEvent::Show) {
      dialog_.removeEventFilter(this);
      FitFileDialog(dialog_);
    }
    return false;
  }

 private:
  QFileDialog& dialog_;
};

// The real dialogs: the form dialog for questions and prompts, Qt's file dialogs for files.
class TBuiltInDialogs : public IDialogs {
 public:
  bool Confirm(const std::string& title, const std::string& message, const std::string& okCaption) override {
    return TFormDialog::Confirm(title, message, okCaption);
  }

  bool AskText(const std::string& title, const std::string& prompt, const std::string& okCaption,
               const std::string& defaultText, const TTextValidator& validate, std::string& value) override {
    return TFormDialog::AskText(title, prompt, okCaption, defaultText, validate, value);
  }

  void Message(const std::string& title, const std::string& message) override {
    TFormDialog::Inform(title, message, LocText("dialog.ok"));
  }

  std::string ChooseFolder(const std::string& title, const std::string& startFolder) override {
    QFileDialog dialog(QApplication::activeWindow(), QStr(title), QStr(startFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = Run(dialog);
    return chosen.isEmpty() ? std::string() : StdStr(chosen.constFirst());
  }

  std::vector<std::string> ChooseOpenFiles(const TFileChoice& choice) override {
    QFileDialog dialog(QApplication::activeWindow(), QStr(choice.Title), QStr(choice.Folder),
                       QStr(QtFileFilterText(choice.Filters)));
    dialog.setFileMode(choice.Multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    std::vector<std::string> out;
    for (const QString& f : Run(dialog)) out.push_back(StdStr(f));
    return out;
  }

  std::string ChooseSaveFile(const TFileChoice& choice) override {
    QFileDialog dialog(QApplication::activeWindow(), QStr(choice.Title), QStr(choice.Folder),
                       QStr(QtFileFilterText(choice.Filters)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStr(choice.DefaultSuffix));
    if (!choice.FileName.empty()) dialog.selectFile(QStr(choice.FileName));
    const QStringList chosen = Run(dialog);
    return chosen.isEmpty() ? std::string() : StdStr(chosen.constFirst());
  }

 private:
  // The chosen paths; none when cancelled.
  static QStringList Run(QFileDialog& dialog) {
    new TFitOnShow(dialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
  }
};

IDialogs* gDialogs = nullptr;

}  // namespace

IDialogs& Dialogs() {
  static TBuiltInDialogs builtIn;
  return gDialogs != nullptr ? *gDialogs : builtIn;
}

void SetDialogs(IDialogs* dialogs) { gDialogs = dialogs; }

std::string QtFileFilterText(const std::vector<TFileFilter>& filters) {
  std::string out;
  for (const TFileFilter& f : filters) {
    std::string patterns;
    for (const std::string& p : f.Patterns) {
      if (p.empty()) continue;
      patterns += (patterns.empty() ? "" : " ") + (p == "*.*" ? std::string("*") : p);
    }
    if (patterns.empty()) patterns.push_back('*');
    out += (out.empty() ? "" : ";;") + f.Name + " (" + patterns + ")";
  }
  return out;
}

}  // namespace orvid
