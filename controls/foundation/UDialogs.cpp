#include "controls/foundation/UDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UText.h"

namespace orvid {
namespace {

// A small modal prompt: message, optional input with live validation, OK and maybe Cancel.
class TPromptDialog : public QDialog {
 public:
  TPromptDialog(const std::string& title, const std::string& message, const std::string& okCaption, bool withCancel,
                bool withInput, const std::string& defaultText, TTextValidator validate)
      : QDialog(QApplication::activeWindow()), validate_(std::move(validate)) {
    setObjectName("promptDialog");
    setWindowTitle(QStr(title));
    setModal(true);
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    auto* label = new QLabel(QStr(message), this);
    label->setObjectName("message");
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(label);
    if (withInput) {
      input_ = new QLineEdit(QStr(defaultText), this);
      input_->setObjectName("input");
      column->addWidget(input_);
      error_ = new QLabel(this);
      error_->setObjectName("error");
      error_->setWordWrap(true);
      error_->setStyleSheet(QString("color: #%1;").arg(ThemeAccentLight & 0xFFFFFF, 6, 16, QChar('0')));
      column->addWidget(error_);
      connect(input_, &QLineEdit::textChanged, this, [this] { Validate(); });
    }
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStr(okCaption), QDialogButtonBox::AcceptRole);
    ok_->setObjectName("ok");
    ok_->setDefault(true);
    if (withCancel) buttons->addButton(QStr(LocText("dialog.cancel")), QDialogButtonBox::RejectRole)->setObjectName("cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    Validate();
    if (input_ != nullptr) {
      input_->setFocus();
      input_->selectAll();
    }
  }

  std::string Text() const { return input_ != nullptr ? StdStr(input_->text()) : std::string(); }

 private:
  void Validate() {
    if (input_ == nullptr) return;
    const std::string text = Text();
    const std::string error = validate_ ? validate_(text) : std::string();
    ok_->setEnabled(error.empty());
    // An empty box shows no error, even when it is one (OK stays off silently).
    error_->setText(text.empty() ? QString() : QStr(error));
  }

  TTextValidator validate_;
  QLineEdit* input_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// The built-in dialogs until the program sets its own.
class TBuiltInDialogs : public IDialogs {
 public:
  bool Confirm(const std::string& title, const std::string& message, const std::string& okCaption) override {
    TPromptDialog dialog(title, message, okCaption, true, false, "", nullptr);
    return dialog.exec() == QDialog::Accepted;
  }

  bool AskText(const std::string& title, const std::string& prompt, const std::string& okCaption,
               const std::string& defaultText, const TTextValidator& validate, std::string& value) override {
    value.clear();
    TPromptDialog dialog(title, prompt, okCaption, true, true, defaultText, validate);
    if (dialog.exec() != QDialog::Accepted) return false;
    value = Trim(dialog.Text());
    return true;
  }

  void Message(const std::string& title, const std::string& message) override {
    TPromptDialog dialog(title, message, LocText("dialog.ok"), false, false, "", nullptr);
    dialog.exec();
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
