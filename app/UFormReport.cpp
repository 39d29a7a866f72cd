/*
 * Shows the problem report in an editable box and hands it to the clipboard, the mail program or,
 * through the log's folder, to the user. The constructor places introduction, box, buttons and
 * confirmation line from top to bottom, each position computed from the one above, and fixes the
 * window's height from the last. Copying and mailing read the box as it stands, so the user's
 * edits count.
 */
#include "app/UFormReport.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <cmath>
#include <filesystem>

#include "app/UAppDialogKit.h"
#include "app/UProblemReport.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UShell.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"

namespace orvid {
namespace {

constexpr double kReportWidth = 720, kReportLeft = 24, kWidth = 672, kMemoHeight = 340;

}  // namespace

std::string PercentEncodeUtf8(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Three characters per byte is the most the result can need.
  out.reserve(text.size() * 3);
  // Read as unsigned, because a negative char would give a negative index into kHex. The two bytes
  // of "é", C3 and A9, become "%C3%A9".
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string MailtoLink(const std::string& address, const std::string& subject, const std::string& body) {
  // The address goes in as it is and must already be valid in a link.
  return "mailto:" + address + "?subject=" + PercentEncodeUtf8(subject) + "&body=" + PercentEncodeUtf8(body);
}

TFormReport::TFormReport(QWidget* owner, const std::vector<std::string>& facts) : QDialog(owner) {
  setObjectName("formReport");
  SetupAppDialog(this, QStr(LocText("report.title")));

  const QString intro = QStr(LocFormat("report.intro", std::string(kSupportMail)));
  QLabel* introLabel = MakeDialogLabel(this, intro, kReportLeft, 24, kWidth, 13, ThemeText);
  introLabel->setObjectName("intro");

  // The introduction starts at 24 and a gap of 12 follows: a height of 36 puts the box at 72.
  const double memoTop = introLabel->height() + 24 + 12;
  FMemo = new QPlainTextEdit(this);
  FMemo->setObjectName("memo");
  FMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The system's fixed-pitch font, at the program's 11 (its sizes are pixels at scale 1).
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  FMemo->setFont(mono);
  // A font from a style sheet wins over setFont, so the same font is given in the box's own sheet
  // as well.
  FMemo->setStyleSheet(QString("font-family: \"%1\"; font-size: 11px;").arg(mono.family()));
  FMemo->setPlainText(QStr(BuildProblemReport(facts, 40)));
  FMemo->setGeometry(static_cast<int>(kReportLeft), static_cast<int>(memoTop), static_cast<int>(kWidth),
                     static_cast<int>(kMemoHeight));

  const double row = memoTop + kMemoHeight + 12;
  QPushButton* mail = MakeDialogButton(this, QStr(LocText("report.mail")), "mail", kReportLeft, row);
  mail->setDefault(true);
  // QRect's right() is the last pixel inside, hence the 1 before the gap of 8: a button at 24 that
  // is 100 wide ends at 123, and the next starts at 132.
  QPushButton* copy = MakeDialogButton(this, QStr(LocText("report.copy")), "copy", mail->geometry().right() + 1 + 8, row);
  QPushButton* folder =
      MakeDialogButton(this, QStr(LocText("report.folder")), "folder", copy->geometry().right() + 1 + 8, row);
  QPushButton* close = MakeDialogButton(this, QStr(LocText("about.close")), "close", 0, row);
  // Moved once its width is known, so that its right edge meets the box's at 696.
  close->move(static_cast<int>(kReportLeft + kWidth) - close->width(), static_cast<int>(row));
  connect(mail, &QPushButton::clicked, this, &TFormReport::MailClick);
  connect(copy, &QPushButton::clicked, this, &TFormReport::CopyClick);
  connect(folder, &QPushButton::clicked, this, &TFormReport::FolderClick);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  FCopied = MakeDialogLabel(this, QStr(LocText("report.copied")), kReportLeft, row + 28 + 4, kWidth, 12, ThemeAccent);
  FCopied->setObjectName("copied");
  // Given the full width because MailClick later puts a different text in it.
  FCopied->resize(static_cast<int>(kWidth), 18);
  FCopied->hide();

  // The hidden confirmation line has its space from the start, so the window does not grow when it
  // appears. With the box at 72 the buttons are at 424 and the height is 494.
  setFixedSize(static_cast<int>(kReportWidth), static_cast<int>(std::lround(row + 28 + 4 + 18 + 24 - 4)));
  mail->setFocus();
}

bool TFormReport::CopyText() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(FMemo->toPlainText());
  return true;
}

void TFormReport::CopyClick() {
  if (!CopyText()) return;
  // Set again because MailClick may have left its own message here.
  FCopied->setText(QStr(LocText("report.copied")));
  FCopied->show();
}

void TFormReport::MailClick() {
  // Copied before the link opens, so the report is there to paste when the mail program comes up.
  CopyText();
  FCopied->setText(QStr(LocText("report.mailCopied")));
  FCopied->show();
  // Only a short request to paste goes into the link: the report may be longer than a link can be.
  const std::string link = MailtoLink(kSupportMail, "Orvid problem report", LocText("report.mailBody") + "\r\n\r\n");
  // The link is already encoded, and strict mode rejects a bad character instead of repairing it.
  QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(link), QUrl::StrictMode));
}

void TFormReport::FolderClick() {
  const std::string folder = LogFolder();
  std::error_code error;
  // The folder may not exist yet. A failure lands in the error code instead of being thrown, and
  // opening is tried regardless.
  std::filesystem::create_directories(folder, error);
  OpenFolderInShell(folder);
}

void TFormReport::Execute(const std::vector<std::string>& facts) {
  TFormReport form(QApplication::activeWindow(), facts);
  form.exec();
}

}  // namespace orvid
