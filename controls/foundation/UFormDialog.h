#pragma once
#include <QDialog>
#include <string>

#include "controls/foundation/UDialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvid {

class TDockLayout;

// The program's small modal form for yes-or-no questions and one-line text prompts: a message,
// an optional input box validated at every keystroke with its error shown under it, and OK and
// Cancel. 460 wide, as high as the message needs; centred on the active window. Enter presses
// OK only while it is enabled; Escape and closing the window cancel. Texts come localised.
class TFormDialog : public QDialog {
  Q_OBJECT
 public:
  // True on OK, with value = the input less leading and trailing blanks and control
  // characters; false with value empty otherwise. The validator may be empty.
  static bool AskText(const std::string& title, const std::string& prompt, const std::string& okCaption,
                      const std::string& defaultText, const TTextValidator& validate, std::string& value);
  // True when OK was chosen.
  static bool Confirm(const std::string& title, const std::string& message, const std::string& okCaption);
  // A message with an OK button only.
  static void Inform(const std::string& title, const std::string& message, const std::string& okCaption);

  explicit TFormDialog(QWidget* parent = nullptr);

  // Fills the form: title, message, OK caption, the input box with its text (or none), then
  // fits the height and validates.
  void Setup(const std::string& title, const std::string& message, const std::string& okCaption,
             const std::string& defaultText, bool withInput);
  void SetValidator(TTextValidator validator) { validator_ = std::move(validator); }
  // Runs the validator on the input: OK is enabled exactly when it finds nothing; the error
  // shows only while the input is not empty.
  void Validate();
  // The client height for the message at the label's width.
  void FitHeight();

  QLabel* LabelMessage = nullptr;
  QLineEdit* EditInput = nullptr;
  QLabel* LabelError = nullptr;
  QWidget* LayoutButtons = nullptr;
  QPushButton* ButtonOk = nullptr;
  QPushButton* ButtonCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool withInput_ = false;
  TTextValidator validator_;
  TDockLayout* dock_ = nullptr;
};

}  // namespace orvid
