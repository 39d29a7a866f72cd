#pragma once
#include <QPointF>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "core/UEditSession.h"
#include "core/USnapshots.h"
#include "panels/UDevelopRowList.h"
#include "core/USignal.h"

class QLabel;

namespace orvid {

class TChipBar;
class TVertScrollBox;

// A painted list of one-line rows with an optional right-aligned side text, one marked row and
// the rows above a limit dimmed. It reports picks, hovers and right clicks and changes nothing.
class TRowsList : public TRowListBase {
  Q_OBJECT
 public:
  static constexpr double kRowHeight = 26;
  explicit TRowsList(QWidget* parent = nullptr);

  void SetRows(std::vector<std::string> texts, std::vector<std::string> sides, int marked, int dimBefore);
  const std::vector<std::string>& Texts() const { return texts_; }
  const std::vector<std::string>& Sides() const { return sides_; }
  int Marked() const { return marked_; }
  int DimBefore() const { return dimBefore_; }

  TSignal<void(int row)> OnRowPick;
  TSignal<void(int row)> OnRowHover;
  // The point is in window coordinates.
  TSignal<void(int row, QPointF at)> OnRowRight;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void HoverChanged(int row) override;

 private:
  std::vector<std::string> texts_;
  std::vector<std::string> sides_;
  int marked_ = -1;
  int dimBefore_ = 0;
};

// Turns a step's label key and arguments into the text of its row.
using THistoryStepText = std::function<std::string(const std::string& labelKey, const std::vector<std::string>& args)>;

// The develop module's history column: the photo's named snapshots with a chip for a new one,
// and the steps of the session's history, newest first, down to "Opened", with the current
// position marked and the undone steps dimmed. It reports clicks and hovers; its owner moves in
// the history, previews states and manages snapshots, and calls Refresh after every change.
class THistoryPanel : public TOrvidControl {
  Q_OBJECT
 public:
  explicit THistoryPanel(QWidget* parent = nullptr);

  void SetSession(TEditSession* session);
  TEditSession* Session() const { return session_; }
  void SetSnapshots(std::vector<TNamedSnapshot> snapshots);
  const std::vector<TNamedSnapshot>& Snapshots() const { return snapshots_; }
  void Refresh();
  void ApplyLanguage();

  THistoryStepText StepText;
  // History position of a clicked row.
  TSignal<void(int position)> OnPick;
  // The position under the pointer, active while it is a row other than the current one; the
  // pointer gone: the step count + 1, inactive.
  TSignal<void(int position, bool active)> OnPreview;
  TSignal<void()> OnSnapshotNew;
  TSignal<void(int index)> OnSnapshotPick;
  TSignal<void(int index, bool active)> OnSnapshotPreview;
  TSignal<void(int index, QPointF at)> OnSnapshotMenu;

  // A snapshot's creation time as the side text: local "dd/mm hh:nn" with the locale's
  // separators; empty when the text is no ISO 8601 UTC time.
  static std::string SnapshotTimeText(const std::string& created);

  int Count() const { return count_; }
  TRowsList* SnapList() const { return snapList_; }
  TRowsList* List() const { return list_; }
  TChipBar* NewChip() const { return new_; }
  QLabel* Hint() const { return hint_; }
  QLabel* SnapTitle() const { return snapTitle_; }
  QLabel* HistTitle() const { return histTitle_; }
  TVertScrollBox* Scroll() const { return scroll_; }

 protected:
  void Resized() override;

 private:
  void Relayout();

  QLabel* snapTitle_ = nullptr;
  QLabel* histTitle_ = nullptr;
  QLabel* hint_ = nullptr;
  TChipBar* new_ = nullptr;
  TRowsList* snapList_ = nullptr;
  TVertScrollBox* scroll_ = nullptr;
  TRowsList* list_ = nullptr;
  TEditSession* session_ = nullptr;
  std::vector<TNamedSnapshot> snapshots_;
  bool hasSnapshotRows_ = false;
  int count_ = 0;
  // Last: the links end before anything they reach.
  TConnections links_;
};

}  // namespace orvid
