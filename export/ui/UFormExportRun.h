#pragma once
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "export/UExportSettings.h"
#include "export/ui/UExportThread.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orvid {

// The modal window of one export run: the worker exports while a 150 ms poll shows the photo
// under way and the bar; at the end a summary of what was done, skipped and failed, and a button
// that opens the output folder. It cannot be closed while the worker runs; Cancel stops the
// worker after the photo under way.
class TFormExportRun : public QDialog {
  Q_OBJECT
 public:
  // Exports the photos behind the modal window over the active window and returns when the user
  // closes it. Nothing at all for no photos.
  static void Run(const std::vector<std::string>& paths, const TExportSettings& settings);
  static void Run(const std::vector<std::string>& paths, const TExportSettings& settings, TExportRunner runner);

  TFormExportRun(QWidget* owner, std::vector<std::string> paths, TExportSettings settings,
                 TExportRunner runner = DefaultExportRunner());
  // Cancels the worker and waits for it.
  ~TFormExportRun() override;

  // Starts the worker and the poll.
  void Start();

  // The poll: progress while the worker runs, the summary once it has ended.
  void TimerTick();
  void ShowSummary();
  // Cancel during the run, Close at the end.
  void ButtonClick();
  void OpenFolderClick();

  bool Finished() const { return FFinished; }
  bool Cancelling() const { return FCancelling; }
  const std::string& OutputFolder() const { return FOutputFolder; }
  TExportThread* Thread() const { return FThread.get(); }

  QLabel* FTitle = nullptr;
  QLabel* FDetail = nullptr;
  QLabel* FSummary = nullptr;
  QProgressBar* FBar = nullptr;
  QPushButton* FButton = nullptr;
  QPushButton* FOpen = nullptr;
  QTimer* FTimer = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape: nothing while the worker runs.
  void reject() override;

 private:
  struct TLink;
  void BuildControls();
  // The button row, the summary at that height and the window's height to match.
  void LayoutButtons(double summaryHeight);
  // The failure lines that fit below the summary's text `above`, each after a line break.
  static std::string FailureList(const std::string& above, const std::vector<std::string>& lines);

  std::unique_ptr<TExportThread> FThread;
  std::vector<std::string> FPaths;
  TExportSettings FSettings;
  TExportRunner FRunner;
  bool FFinished = false;
  bool FCancelling = false;
  std::string FOutputFolder;
  // Lets the worker's last post find the window only while it lives.
  std::shared_ptr<TLink> FLink;
};

}  // namespace orvid
