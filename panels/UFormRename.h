#pragma once
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/UFileUtil.h"
#include "core/URenamePlan.h"
#include "core/USignal.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QKeyEvent;
class QPushButton;

namespace orvid {

class IMainQueue;
class TChipBar;
class TQtMainQueue;
struct TRenameRunLink;

// The items of a plan carried out (none after a failure), whether it undid the last renaming, and,
// for each item, the photo's file as it was under its old name before the run (unknown where none
// was), which tells it apart from another file under its name later.
using TRenameDone =
    std::function<void(const std::vector<TRenameItem>& items, bool undo, const std::vector<TFileStamp>& stamps)>;

// The facts of a photo for the name fields; never raises.
TRenameFacts ReadRenameFacts(const std::string& path);

// A renaming another computer started in the folder and left silent, offered to be put back
// here: the words of the offer, and the click that takes it over (the window's owner does it).
struct TRenameOffer {
  std::string Words;
  std::function<void()> Take;
  bool Empty() const { return Words.empty() || !Take; }
};

// The batch rename window: scope, name scheme with field chips, live preview with the first
// problem, rename and a one-step undo while it is open. A renaming runs on a thread of its own;
// the window keeps painting, shows how far it got and can stop it at a safe point.
class TFormRename : public QDialog {
 public:
  // `before` runs before each renaming or undo (the caller lets go of the files); `after` gets the
  // plan's items (unchanged ones among them), or nothing after a failure.
  // `offer`, when given, shows above the scheme with its button.
  static void Execute(const std::vector<std::string>& all, const std::string& current,
                      const std::function<void()>& before, const TRenameDone& after, TRenameOffer offer = {});

  TFormRename(const std::vector<std::string>& all, const std::string& current, std::function<void()> before,
              TRenameDone after, QWidget* parent = nullptr, TRenameOffer offer = {});
  // The click on the offer: handed to the owner once, the offer then says it is under way.
  void TakeOffer();
  // A renaming still going is stopped at its next safe point and waited for; `after` is told.
  ~TFormRename() override;

  void UpdatePlan();
  void PickScope(int index);
  void PickDigits(int index);
  void PickField(int index);
  void Rename();
  void Undo();
  // Asks the renaming that goes to stop at its next safe point.
  void Stop();
  bool Running() const { return FRunning; }
  // Shows how far the renaming got, once it has taken longer than a moment.
  void ShowProgress();
  TRenameScheme SchemeFromControls() const;

  std::vector<std::string> FAll, FCurrent, FPaths;
  bool FScopeAll = false;
  std::map<std::string, TRenameFacts> FFacts;
  TChipBar* FScope = nullptr;
  TChipBar* FFields = nullptr;
  TChipBar* FDigits = nullptr;
  int FDigitsTag = 0;
  QLineEdit* FTemplate = nullptr;
  QLineEdit* FStart = nullptr;
  QPlainTextEdit* FPreview = nullptr;
  QLabel* FProblem = nullptr;
  QLabel* FDone = nullptr;
  QPushButton* FRename = nullptr;
  QPushButton* FUndo = nullptr;
  QPushButton* FClose = nullptr;
  QPushButton* FStop = nullptr;
  QLabel* FOffer = nullptr;  // null without an offer
  QPushButton* FTakeOffer = nullptr;
  TRenamePlan FPlan, FLast;
  bool FHasLast = false;

  // How long a renaming goes before it shows how far it got, in milliseconds.
  int FProgressDelayMs = 400;

 protected:
  void done(int result) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Carry(const TRenamePlan& plan, bool undo);
  // On the main thread, once the run's thread has ended.
  void RunEnded();
  // The photos that have their new names after a run, as the window and its caller follow them.
  static std::vector<TRenameItem> Applied(const TRenamePlan& plan, bool ok, const TRenameFailure& failure);
  // Tells the caller where the photos are after a run.
  void TellAfter(const std::vector<TRenameItem>& applied, bool undo);
  void SetRunning(bool running);
  void LayoutButtons();
  std::function<void()> FBefore;
  TRenameDone FAfter;
  TRenameOffer FOfferMade;
  // The run that goes: its plan, whether it undoes, the link its thread shares, and the thread.
  bool FRunning = false;
  bool FCloseWhenDone = false;
  TRenamePlan FRunPlan;
  bool FRunUndo = false;
  std::shared_ptr<TRenameRunLink> FRunLink;
  std::thread FRunThread;
  QTimer FProgressTick;
  QElapsedTimer FRunClock;
  // The queue results come back through where the program has set none (tests of the window).
  std::unique_ptr<TQtMainQueue> FOwnQueue;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
