/*
 * Runs a modal dialog of fixed width with a message, an optional input line with its error text,
 * and a button row. The constructor creates and docks the widgets; Setup then fills in the texts,
 * shows or hides the input rows, fits the height to the message and validates once, and later
 * edits validate again. AskText, Confirm and Inform each put one such dialog on the stack and
 * block in exec(). A validator has to be set before Setup, whose first check decides whether OK
 * starts enabled.
 */
#include "controls/foundation/UFormDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UText.h"

namespace orvid {
namespace {

constexpr int kWidth = 460;
// Only the starting height; FitHeight replaces it during Setup.
constexpr int kDesignHeight = 200;
constexpr double kSide = 16;
constexpr double kMessageTop = 16, kMessageBottom = 8, kMessageMinHeight = 20;
constexpr double kInputHeight = 26, kInputBottom = 8;
constexpr double kErrorHeight = 36;
// Tied to the row's padding: 10 above and 16 below leave 26, the height of the buttons.
constexpr double kButtonRowHeight = 52;

// Drops the alpha byte and pads to six digits: 0xFF00A0FF gives "color: #00a0ff;".
QString ColourSheet(std::uint32_t argb) {
  return QString("color: #%1;").arg(argb & 0xFFFFFF, 6, 16, QChar('0'));
}

}  // namespace

TFormDialog::TFormDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("formDialog");
  // A fixed border with the close button only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setFixedSize(kWidth, kDesignHeight);
  dock_ = new TDockLayout(this);

  LayoutButtons = new QWidget(this);
  LayoutButtons->setObjectName("buttons");
  // A layout row only: the dialog's own background shows through.
  LayoutButtons->setStyleSheet("QWidget#buttons { background: transparent; }");
  SetWidgetBounds(LayoutButtons, QRectF(0, 0, kWidth, kButtonRowHeight));
  auto* row = new TDockLayout(LayoutButtons);
  row->SetPadding(QMarginsF(16, 10, 16, 16));
  ButtonOk = new QPushButton(LayoutButtons);
  ButtonOk->setObjectName("ok");
  ButtonOk->setText(QStr(LocText("dialog.ok")));
  ButtonOk->resize(100, 26);
  ButtonOk->setDefault(true);
  // With auto-default off on both buttons, Cancel does not become the default when it gets the
  // focus, so Enter still means OK.
  ButtonOk->setAutoDefault(false);
  connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  ButtonCancel = new QPushButton(LayoutButtons);
  ButtonCancel->setObjectName("cancel");
  ButtonCancel->setText(QStr(LocText("dialog.cancel")));
  ButtonCancel->resize(100, 26);
  ButtonCancel->setAutoDefault(false);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Of two right-aligned buttons at one position the one added first sits at the edge.
  row->Add(ButtonOk, TAlign::Right);
  // In the 460 wide row OK lands at 460 - 16 - 100 = 344 and Cancel at 344 - 8 - 100 = 236.
  row->Add(ButtonCancel, TAlign::Right, QMarginsF(0, 0, 8, 0));

  LabelMessage = new QLabel(this);
  LabelMessage->setObjectName("message");
  LabelMessage->setWordWrap(true);
  LabelMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelMessage->resize(kWidth - 2 * static_cast<int>(kSide), 40);
  EditInput = new QLineEdit(this);
  EditInput->setObjectName("input");
  EditInput->resize(kWidth - 2 * static_cast<int>(kSide), static_cast<int>(kInputHeight));
  connect(EditInput, &QLineEdit::textChanged, this, [this] { Validate(); });
  LabelError = new QLabel(this);
  LabelError->setObjectName("error");
  LabelError->setWordWrap(true);
  LabelError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelError->setStyleSheet(ColourSheet(ThemeAccentLight));
  LabelError->resize(kWidth - 2 * static_cast<int>(kSide), static_cast<int>(kErrorHeight));

  // Top rows go in the order of their y.
  LabelMessage->move(0, 0);
  EditInput->move(0, 1);
  LabelError->move(0, 2);
  dock_->Add(LabelMessage, TAlign::Top, QMarginsF(kSide, kMessageTop, kSide, kMessageBottom));
  dock_->Add(EditInput, TAlign::Top, QMarginsF(kSide, 0, kSide, kInputBottom));
  dock_->Add(LabelError, TAlign::Top, QMarginsF(kSide, 0, kSide, 0));
  dock_->Add(LayoutButtons, TAlign::Bottom);
}

void TFormDialog::Setup(const std::string& title, const std::string& message, const std::string& okCaption,
                        const std::string& defaultText, bool withInput) {
  withInput_ = withInput;
  setWindowTitle(QStr(title));
  LabelMessage->setText(QStr(message));
  ButtonOk->setText(QStr(okCaption));
  ButtonCancel->setText(QStr(LocText("dialog.cancel")));
  // The explicit hide is what makes the dock layout skip these rows; a child merely not shown yet
  // would still take room.
  EditInput->setVisible(withInput);
  LabelError->setVisible(withInput);
  EditInput->setText(withInput ? QStr(defaultText) : QString());
  FitHeight();
  // Needed besides the textChanged connection: an empty default leaves the text unchanged, so no
  // signal comes.
  Validate();
}

void TFormDialog::FitHeight() {
  // Applies the style first, so that the text is measured in the font it will be drawn with.
  LabelMessage->ensurePolished();
  const double labelWidth = kWidth - 2 * kSide;
  const double measured = MeasureTextHeight(LabelMessage->text(), labelWidth, LabelMessage->font());
  const double labelHeight = std::max(kMessageMinHeight, measured);
  LabelMessage->resize(static_cast<int>(labelWidth), static_cast<int>(std::ceil(labelHeight)));
  double height = kMessageTop + labelHeight + kMessageBottom + kButtonRowHeight;
  // A message 20 high gives 16 + 20 + 8 + 52 = 96, or 170 with input. The last 4 stay free between
  // the error text, docked from the top, and the buttons at the bottom.
  if (withInput_) height += kInputHeight + kInputBottom + kErrorHeight + 4;
  setFixedSize(kWidth, static_cast<int>(std::lrint(height)));
  // A hidden dialog gets its resize event only when shown, so the rows are placed in the new
  // height here.
  dock_->Reflow();
}

void TFormDialog::Validate() {
  const std::string text = StdStr(EditInput->text());
  const std::string error = validator_ ? validator_(text) : std::string();
  ButtonOk->setEnabled(error.empty());
  // An empty text that is refused only disables OK; the reason appears once something is typed.
  LabelError->setText(text.empty() ? QString() : QStr(error));
}

void TFormDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (withInput_ && EditInput->isVisible()) {
    EditInput->setFocus();
    // Typing then replaces the default text.
    EditInput->selectAll();
  }
}

bool TFormDialog::AskText(const std::string& title, const std::string& prompt, const std::string& okCaption,
                          const std::string& defaultText, const TTextValidator& validate, std::string& value) {
  // Cleared first, so that a cancelled dialog leaves it empty.
  value.clear();
  TFormDialog dialog(QApplication::activeWindow());
  dialog.SetValidator(validate);
  dialog.Setup(title, prompt, okCaption, defaultText, true);
  if (dialog.exec() != QDialog::Accepted) return false;
  value = Trim(StdStr(dialog.EditInput->text()));
  return true;
}

bool TFormDialog::Confirm(const std::string& title, const std::string& message, const std::string& okCaption) {
  TFormDialog dialog(QApplication::activeWindow());
  dialog.Setup(title, message, okCaption, "", false);
  return dialog.exec() == QDialog::Accepted;
}

void TFormDialog::Inform(const std::string& title, const std::string& message, const std::string& okCaption) {
  TFormDialog dialog(QApplication::activeWindow());
  dialog.Setup(title, message, okCaption, "", false);
  // Only after Setup, which still writes this button's caption; Setup must not run again on this
  // dialog. OK keeps its place, being nearest the edge.
  delete dialog.ButtonCancel;
  dialog.ButtonCancel = nullptr;
  dialog.exec();
}

}  // namespace orvid
