/*
 * Runs a check for a newer version and tells its outcome in a small modal dialog. The dialog opens
 * with a waiting text; the check's callback hands the outcome to ShowResult, which words it, keeps
 * the download address and reveals the second button for a newer version. Texts go through
 * ShowText, which places the buttons and sizes the window anew. The link held by the window ties
 * the check to it, so it is cancelled before another check starts and before the window goes.
 */
#include "app/UFormUpdate.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "app/UWebLink.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"

namespace orvid {
namespace {

// The text spans 24 to 24 + 432 = 456, which is also the buttons' right edge, so a window 480 wide
// keeps a margin of 24 on both sides.
constexpr int kUpdateWidth = 480;
constexpr double kTextLeft = 24, kTextTop = 24, kTextWidth = 432, kTextMinHeight = 40;
constexpr double kButtonsRight = 456, kButtonHeight = 28;

// Measured with the font the button draws with (the style sheet sets it), so no caption is cut.
double ButtonWidth(QPushButton* button) {
  // Before its first show a button may not have taken its style sheet font yet; polishing it here
  // makes font() answer the final one.
  button->ensurePolished();
  return std::max(100.0, std::round(MeasureTextWidth(button->text(), button->font())) + 32);
}

}  // namespace

std::string UpdateResultText(const TUpdateResult& r) {
  switch (r.State) {
    case TUpdateState::usNewer:
      return LocFormat("update.newer", ShortVersionText(r.Latest), r.Date, ShortVersionText(r.Running));
    case TUpdateState::usCurrent:
      return LocFormat("update.current", ShortVersionText(r.Running));
    case TUpdateState::usFailed:
      break;
  }
  // The HTTP status goes first, then the error's text key; the raw error text is used only when
  // neither is set.
  const std::string reason = r.HttpStatus > 0        ? LocFormat("update.httpStatus", r.HttpStatus)
                             : !r.ErrorKey.empty() ? LocText(r.ErrorKey)
                                                   : r.Error;
  return LocFormat("update.failed", reason);
}

TFormUpdate::TFormUpdate(QWidget* owner) : QDialog(owner) {
  setObjectName("formUpdate");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  setWindowTitle(QStr(LocText("update.title")));

  FText = new QLabel(this);
  FText->setObjectName("text");
  FText->setTextFormat(Qt::PlainText);  // outside text (an error message) is never rich text
  FText->setWordWrap(true);
  FText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font = FText->font();
  font.setPixelSize(13);
  FText->setFont(font);
  // The mask drops the top byte and the padding keeps six digits: 0xFF0A0B0C becomes #0a0b0c.
  FText->setStyleSheet(QString("color: #%1; font-size: 13px;").arg(ThemeText & 0xFFFFFF, 6, 16, QChar('0')));

  FOpen = new QPushButton(QStr(LocText("update.open")), this);
  FOpen->setObjectName("open");
  // Buttons in a QDialog are auto-default, so Enter could press one; ShowResult makes this one the
  // default for a newer version only.
  FOpen->setAutoDefault(false);
  FOpen->hide();
  connect(FOpen, &QPushButton::clicked, this, &TFormUpdate::OpenClick);
  FClose = new QPushButton(QStr(LocText("about.close")), this);
  FClose->setObjectName("close");
  FClose->setAutoDefault(false);
  connect(FClose, &QPushButton::clicked, this, &QDialog::reject);
  for (QPushButton* b : {FOpen, FClose}) b->resize(static_cast<int>(ButtonWidth(b)), static_cast<int>(kButtonHeight));

  // Comes last because the layout measures both buttons.
  ShowText(LocText("update.checking"));
}

TFormUpdate::~TFormUpdate() {
  if (FLink) FLink->Cancel();
}

void TFormUpdate::StartCheck() {
  if (FLink) FLink->Cancel();
  FLink = NewUpdateLink();
  // Delivered only while the link lives, and the window cancels it before it goes.
  CheckForUpdateAsync(FLink, [this](const TUpdateResult& result) { ShowResult(result); });
}

void TFormUpdate::ShowText(const std::string& text) {
  FText->setText(QStr(text));
  const double h = std::max(kTextMinHeight, std::round(MeasureTextHeight(FText->text(), kTextWidth, 13)));
  FText->setGeometry(static_cast<int>(kTextLeft), static_cast<int>(kTextTop), static_cast<int>(kTextWidth),
                     static_cast<int>(h));
  // A one-line text gets the minimum height of 40, so the buttons stand at 40 + 24 + 16 = 80 and
  // the window is 80 + 28 + 24 = 132 high.
  const double y = h + kTextTop + 16;
  const double closeWidth = ButtonWidth(FClose);
  FClose->setGeometry(static_cast<int>(kButtonsRight - closeWidth), static_cast<int>(y), static_cast<int>(closeWidth),
                      static_cast<int>(kButtonHeight));
  const double openWidth = ButtonWidth(FOpen);
  // Placed even while hidden, so ShowResult only has to make it visible.
  FOpen->setGeometry(static_cast<int>(kButtonsRight - closeWidth - 8 - openWidth), static_cast<int>(y),
                     static_cast<int>(openWidth), static_cast<int>(kButtonHeight));
  setFixedSize(kUpdateWidth, static_cast<int>(std::lrint(y + kButtonHeight + 24)));
}

void TFormUpdate::ShowResult(const TUpdateResult& result) {
  ShowText(UpdateResultText(result));
  FUrl = result.DownloadUrl;
  const bool newer = result.State == TUpdateState::usNewer;
  FOpen->setVisible(newer);
  FOpen->setDefault(newer);
  if (newer) FOpen->setFocus();
}

void TFormUpdate::OpenClick() {
  // The check only hands on pages of the product's own site; anything else is not opened.
  if (IsProductPage(FUrl)) OpenWebLink(FUrl);
  accept();
}

void TFormUpdate::Execute() {
  TFormUpdate form(QApplication::activeWindow());
  form.StartCheck();
  form.exec();
  if (form.FLink) form.FLink->Cancel();
}

}  // namespace orvid
