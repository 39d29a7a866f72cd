/*
 * Flattens masks and their components into one run of equally spaced rows, paints them and reports
 * clicks through events. SetItems stores new content and ends in Rebuild, which derives rows_ from
 * masks_ and open_; painting and clicks then index those vectors without further checks. So masks_
 * and open_ must stay equally long, and a change to either needs a Rebuild before the next paint
 * or click. A click leaves the selection alone: it changes only when SetItems passes another one.
 */
#include "panels/UMaskTree.h"

#include <QPainter>

#include "controls/UDevelopIcons.h"
#include "controls/foundation/UQtString.h"
#include "panels/URowList.h"

namespace orvid {

TMaskTree::TMaskTree(QWidget* parent) : TRowListBase(parent, kPitch) {
  SetHandOverRows(true);
  resize(276, static_cast<int>(kPitch));
}

void TMaskTree::SetItems(std::vector<TMaskTreeMask> masks, int selectedMask, int selectedComponent,
                         std::string emptyText) {
  const int oldSel = selMask_;
  masks_ = std::move(masks);
  // Flags go by position, not by mask: whatever mask now stands second takes the flag of the
  // former second one.
  open_.resize(masks_.size(), false);
  selMask_ = selectedMask;
  selComp_ = selectedComponent;
  // The range test guards the index into open_, as -1 may be passed for no selection. Selecting
  // the same index again does not reopen a mask the user has closed.
  if (selectedMask >= 0 && selectedMask < static_cast<int>(masks_.size()) && selectedMask != oldSel)
    open_[static_cast<std::size_t>(selectedMask)] = true;
  emptyText_ = std::move(emptyText);
  Rebuild();
}

void TMaskTree::Rebuild() {
  rows_.clear();
  for (int m = 0; m < static_cast<int>(masks_.size()); ++m) {
    // With two masks of 2 and 3 components and only the second open, the rows become {0,-1},
    // {1,-1}, {1,0}, {1,1}, {1,2}.
    rows_.push_back({m, -1});
    if (!open_[static_cast<std::size_t>(m)]) continue;
    const int n = static_cast<int>(masks_[static_cast<std::size_t>(m)].Components.size());
    for (int c = 0; c < n; ++c) rows_.push_back({m, c});
  }
  SetRowCount(static_cast<int>(rows_.size()));
}

QRectF TMaskTree::ChevronRect(int row) { return QRectF(4, kPitch * row + 4, 16, 16); }

void TMaskTree::Pick(const TRow& row) {
  if (row.Component < 0) {
    if (OnPickMask) OnPickMask(row.Mask, -1);
  } else if (OnPickComponent) {
    OnPickComponent(row.Mask, row.Component);
  }
}

void TMaskTree::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool) {
  const int index = RowAt(y);
  if (index < 0) return;
  // A copy, since a pick handler may call SetItems, which clears rows_ while the row is still
  // needed.
  const TRow row = rows_[static_cast<std::size_t>(index)];
  if (button == Qt::LeftButton) {
    // Only a mask with components has a working chevron; on any other row the same spot counts as
    // a pick. Toggling does not pick.
    if (row.Component < 0 && !masks_[static_cast<std::size_t>(row.Mask)].Components.empty() &&
        ChevronRect(index).contains(QPointF(x, y))) {
      open_[static_cast<std::size_t>(row.Mask)] = !open_[static_cast<std::size_t>(row.Mask)];
      Rebuild();
      return;
    }
    Pick(row);
  } else if (button == Qt::RightButton) {
    // The pick may refill the tree: the menu takes the row as it was clicked.
    Pick(row);
    if (OnRowMenu) OnRowMenu(row.Mask, row.Component, QPointF(x, y));
  }
}

void TMaskTree::Paint(QPainter& canvas) {
  const double w = width();
  if (rows_.empty()) {
    const QRectF first(0, 0, w, kRowHeight);
    PaintListRowOutline(canvas, first);
    PaintListRowText(canvas, first, 8, 8, QStr(emptyText_), kListRowTextEmpty);
    return;
  }
  const float opacity = static_cast<float>(canvas.opacity());
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const TRow& r = rows_[static_cast<std::size_t>(i)];
    const double indent = r.Component >= 0 ? kIndent : 0;
    const QRectF row(indent, kPitch * i, w - indent, kRowHeight);
    // A mask's own row is selected only while no component is. With selMask_ 1 and selComp_ 2, row
    // {1,2} is selected and row {1,-1} is merely marked as its parent.
    const bool selected =
        r.Mask == selMask_ && ((r.Component < 0 && selComp_ < 0) || (r.Component >= 0 && r.Component == selComp_));
    const bool parent = r.Mask == selMask_ && r.Component < 0 && selComp_ >= 0;
    const std::uint32_t fill =
        selected ? kListRowSelected : (i == HoverRow() || parent) ? kListRowHover : kListRowFill;
    const std::uint32_t text = selected || parent ? kListRowTextStrong : kListRowText;
    PaintListRowBox(canvas, row, fill);
    const TMaskTreeMask& mask = masks_[static_cast<std::size_t>(r.Mask)];
    if (r.Component < 0) {
      if (!mask.Components.empty())
        DrawChevronIcon(canvas, ChevronRect(i), open_[static_cast<std::size_t>(r.Mask)], kListRowTextEmpty, opacity);
      PaintListRowText(canvas, row, 24, 8, QStr(mask.Text), text);
    } else {
      const TMaskTreeComponent& comp = mask.Components[static_cast<std::size_t>(r.Component)];
      if (comp.Painter) comp.Painter(canvas, QRectF(row.left() + 6, row.center().y() - 8, 16, 16), text, opacity);
      PaintListRowText(canvas, row, 28, 8, QStr(comp.Text), text);
    }
  }
}

}  // namespace orvid
