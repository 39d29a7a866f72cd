#pragma once
#include "controls/foundation/UOrvidControl.h"

namespace orvid {

// The base of the develop column's painted lists of one-line rows at a fixed pitch (the history
// and snapshot lists, the mask tree, the red-eye list): the row count, the height that follows
// it (at least one row), the row under a y and the hovered row. Derived lists paint and act on
// presses; they hear of hover changes through HoverChanged.
class TRowListBase : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TRowListBase(QWidget* parent = nullptr, double pitch = 26);

  double Pitch() const { return pitch_; }
  int RowCount() const { return rowCount_; }
  int HoverRow() const { return hover_; }
  // Trunc(y / pitch), or -1 above the list or past the last row.
  int RowAt(double y) const;

 protected:
  // Stores the count, forgets a hovered row that no longer exists, sets the height to
  // max(count, 1) rows and repaints.
  void SetRowCount(int count);
  // Shows the hand over rows while the pointer moves (off by default).
  void SetHandOverRows(bool on) { handOverRows_ = on; }
  // After the hovered row changed (-1: none), or when the pointer left the list (also when no
  // row was hovered).
  virtual void HoverChanged(int row) {}
  // Sets the hovered row; false when it did not change.
  bool SetHoverRow(int row);

  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseLeave() override;

 private:
  double pitch_;
  int rowCount_ = 0;
  int hover_ = -1;
  bool handOverRows_ = false;
};

}  // namespace orvid
