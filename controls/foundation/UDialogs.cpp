#include "controls/foundation/UDialogs.h"

#include <QApplication>
#include <QFileDialog>

#include "controls/foundation/UFormDialog.h"
#include "controls/foundation/UQtString.h"
#include "core/ULocalizer.h"

namespace orvid {
namespace {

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
    return StdStr(QFileDialog::getExistingDirectory(QApplication::activeWindow(), QStr(title), QStr(startFolder)));
  }

  std::vector<std::string> ChooseOpenFiles(const TFileChoice& choice) override {
    const QString filter = QStr(QtFileFilterText(choice.Filters));
    std::vector<std::string> out;
    if (choice.Multiple) {
      for (const QString& f : QFileDialog::getOpenFileNames(QApplication::activeWindow(), QStr(choice.Title),
                                                            QStr(choice.Folder), filter))
        out.push_back(StdStr(f));
    } else {
      const QString f =
          QFileDialog::getOpenFileName(QApplication::activeWindow(), QStr(choice.Title), QStr(choice.Folder), filter);
      if (!f.isEmpty()) out.push_back(StdStr(f));
    }
    return out;
  }

  std::string ChooseSaveFile(const TFileChoice& choice) override {
    QFileDialog dialog(QApplication::activeWindow(), QStr(choice.Title), QStr(choice.Folder),
                       QStr(QtFileFilterText(choice.Filters)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStr(choice.DefaultSuffix));
    if (!choice.FileName.empty()) dialog.selectFile(QStr(choice.FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
    return StdStr(dialog.selectedFiles().constFirst());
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
    if (patterns.empty()) patterns = "*";
    out += (out.empty() ? "" : ";;") + f.Name + " (" + patterns + ")";
  }
  return out;
}

}  // namespace orvid
