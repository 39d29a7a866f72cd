/*
 * Tracks which fixed-height row lies under the pointer: a mouse move turns y into a row, and only
 * a change of row repaints and goes on to the cursor and the derived list's hook.
 */
#include "panels/UDevelopRowList.h"

#include <algorithm>
#include <cmath>

#include "controls/foundation/UDockLayout.h"

namespace orvid {

TRowListBase::TRowListBase(QWidget* parent, double pitch) : TOrvidControl(parent), pitch_(pitch) {
  SetHitTest(true);
  resize(width(), static_cast<int>(pitch_));
}

int TRowListBase::RowAt(double y) const {
  // Tested before the division, because trunc rounds towards zero: at a pitch of 26 a y of -5
  // would give row 0.
  if (y < 0) return -1;
  const double r = std::trunc(y / pitch_);
  return r < rowCount_ ? static_cast<int>(r) : -1;
}

void TRowListBase::SetRowCount(int count) {
  rowCount_ = std::max(0, count);
  if (hover_ >= rowCount_) hover_ = -1;
  SetWidgetBounds(this, QRectF(x(), y(), width(), std::max(rowCount_, 1) * pitch_));
  Repaint();
}

bool TRowListBase::SetHoverRow(int row) {
  if (row == hover_) return false;
  hover_ = row;
  Repaint();
  return true;
}

void TRowListBase::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double, double y) {
  const int row = RowAt(y);
  if (!SetHoverRow(row)) return;
  if (handOverRows_) SetCursorShape(row >= 0 ? crHandPoint : crDefault);
  HoverChanged(row);
}

void TRowListBase::DoMouseLeave() {
  SetHoverRow(-1);
  HoverChanged(-1);
}

}  // namespace orvid
