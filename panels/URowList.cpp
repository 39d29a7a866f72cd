/*
 * Draws one-line rows with a few QPainter helpers and uses them in a small list widget. SetItems
 * stores the texts and the selected index, Paint reads them back, and a left press on a row goes
 * out through OnPick without touching the selection.
 */
#include "panels/URowList.h"

#include <QPainter>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"

namespace orvid {

void PaintListRowBox(QPainter& canvas, const QRectF& row, std::uint32_t fill) {
  // The half-pixel inset centres the 1 px pen inside the edge pixels: a row from 0 to 24 is
  // outlined from 0.5 to 23.5, so the stroke does not spill over the row.
  const QRectF r = row.adjusted(0.5, 0.5, -0.5, -0.5);
  canvas.setPen(QPen(QColor::fromRgba(kListRowOutline), 1));
  canvas.setBrush(QColor::fromRgba(fill));
  canvas.drawRoundedRect(r, 3, 3);
}

void PaintListRowOutline(QPainter& canvas, const QRectF& row) {
  canvas.setPen(QPen(QColor::fromRgba(kListRowOutline), 1));
  canvas.setBrush(Qt::NoBrush);
  canvas.drawRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

void PaintListRowText(QPainter& canvas, const QRectF& row, double left, double right, const QString& text,
                      std::uint32_t colour) {
  const QFont font = UiFont(12);
  canvas.setFont(font);
  canvas.setPen(QColor::fromRgba(colour));
  // Margins wider than the row give a box of width 0 instead of a negative one; a row 276 wide
  // with 10 on each side leaves 256 for the text.
  const QRectF box(row.left() + left, row.top(), std::max(0.0, row.width() - left - right), row.height());
  canvas.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ElideToWidth(text, box.width(), font));
}

TRowList::TRowList(QWidget* parent) : TRowListBase(parent, kPitch) {
  SetHandOverRows(true);
  resize(276, static_cast<int>(kPitch));
}

void TRowList::SetItems(std::vector<std::string> items, int selected, std::string emptyText) {
  items_ = std::move(items);
  selected_ = selected;
  emptyText_ = std::move(emptyText);
  SetRowCount(static_cast<int>(items_.size()));
}

void TRowList::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double y, bool) {
  if (button != Qt::LeftButton) return;
  const int row = RowAt(y);
  if (row >= 0 && OnPick) OnPick(row);
}

void TRowList::Paint(QPainter& canvas) {
  if (items_.empty()) {
    // RowRect is plain arithmetic, so row 0 has a place even with no items.
    const QRectF first = RowRect(0);
    PaintListRowOutline(canvas, first);
    PaintListRowText(canvas, first, 10, 10, QStr(emptyText_), kListRowTextEmpty);
    return;
  }
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const QRectF row = RowRect(i);
    const bool selected = i == selected_;
    // Selection wins over hover, so the selected row keeps its fill under the pointer.
    PaintListRowBox(canvas, row, selected ? kListRowSelected : i == HoverRow() ? kListRowHover : kListRowFill);
    PaintListRowText(canvas, row, 10, 10, QStr(items_[static_cast<std::size_t>(i)]),
                     selected ? kListRowTextStrong : kListRowText);
  }
}

}  // namespace orvid
