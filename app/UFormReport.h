#pragma once
#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvid {

// The product's support address, in the report's introduction and its mail link.
inline constexpr const char* kSupportMail = "support@orvid.app";

// UTF-8 bytes with every byte but letters, digits and - . _ ~ written as %XX (upper case).
std::string PercentEncodeUtf8(const std::string& text);
// "mailto:<address>?subject=<subject>&body=<body>", subject and body percent-encoded.
std::string MailtoLink(const std::string& address, const std::string& subject, const std::string& body);

// The window of the problem report: what it is for, the report in an editable box, and buttons
// that copy it, write the e-mail (copy, then a mail link that asks to paste it) and open the
// log's folder. The program sends nothing by itself.
class TFormReport : public QDialog {
  Q_OBJECT
 public:
  // The report with the caller's facts, shown modally over the active window.
  static void Execute(const std::vector<std::string>& facts);

  TFormReport(QWidget* owner, const std::vector<std::string>& facts);

  void CopyClick();
  void MailClick();
  void FolderClick();

  QPlainTextEdit* Memo() const { return FMemo; }
  QLabel* Copied() const { return FCopied; }

 private:
  // Puts the memo's text on the clipboard; false when there is no clipboard.
  bool CopyText();

  QPlainTextEdit* FMemo = nullptr;
  QLabel* FCopied = nullptr;
};

}  // namespace orvid
