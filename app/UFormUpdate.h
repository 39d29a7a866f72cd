#pragma once
#include <QDialog>
#include <string>

#include "app/UUpdateCheck.h"

class QLabel;
class QPushButton;

namespace orvid {

// The localised text of an outcome, with the versions in short form.
std::string UpdateResultText(const TUpdateResult& result);

// The small modal window of the update command: it says that it checks, starts a check and shows
// the outcome when it arrives; for a newer version it offers to open the download page.
class TFormUpdate : public QDialog {
  Q_OBJECT
 public:
  // Builds the window over the active one, starts the check and shows it modally; closing it (by
  // any means) cancels the link, so a late outcome is dropped.
  static void Execute();

  explicit TFormUpdate(QWidget* owner = nullptr);
  ~TFormUpdate() override;

  // Starts the check whose outcome this window shows.
  void StartCheck();
  // Shows a text and places the buttons under it.
  void ShowText(const std::string& text);
  void ShowResult(const TUpdateResult& result);

  QLabel* Text() const { return FText; }
  QPushButton* OpenButton() const { return FOpen; }
  QPushButton* CloseButton() const { return FClose; }
  const std::string& Url() const { return FUrl; }

 private:
  void OpenClick();

  QLabel* FText = nullptr;
  QPushButton* FOpen = nullptr;
  QPushButton* FClose = nullptr;
  TUpdateLinkRef FLink;
  std::string FUrl;
};

}  // namespace orvid
