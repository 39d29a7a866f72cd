/*
 * Draws the grid of watermark places and turns mouse positions into cells. CellRect is the one
 * source of geometry: CellAt tests against it and Paint draws from it, so the hit area follows the
 * picture at any size. A press goes through SetPlace and then fires OnChange, while moving the
 * mouse changes just FHover and the picture.
 */
#include "export/ui/UPlacePicker.h"

#include <QPainter>

#include "controls/foundation/UThemeTokens.h"

namespace orvid {

namespace {
constexpr double kGap = 4;
constexpr std::uint32_t kChosen = ThemeAccentDark;
constexpr std::uint32_t kHot = ThemeHover;
constexpr std::uint32_t kCell = ThemeControl;
constexpr std::uint32_t kOutline = ThemeOutline;
}  // namespace

TPlacePicker::TPlacePicker(QWidget* parent) : TOrvidControl(parent) {
  resize(132, 84);
  SetCursorShape(crHandPoint);
}

void TPlacePicker::SetPlace(TWatermarkPlace place) {
  if (place == FPlace) return;
  FPlace = place;
  Repaint();
}

// At 132 x 84 a cell is 124 / 3 = 41.33 wide and 76 / 3 = 25.33 high. Index 5 is column 2 of row
// 1, so it starts at 90.67, 29.33.
QRectF TPlacePicker::CellRect(int index) const {
  const double cw = (width() - 2 * kGap) / 3, ch = (height() - 2 * kGap) / 3;
  const double left = (index % 3) * (cw + kGap), top = (index / 3) * (ch + kGap);
  return {left, top, cw, ch};
}

int TPlacePicker::CellAt(double x, double y) const {
  for (int i = 0; i < 9; ++i) {
    const QRectF r = CellRect(i);
    // Both edges belong to the cell, as they do to the painted rectangle.
    if (x >= r.left() && x <= r.right() && y >= r.top() && y <= r.bottom()) return i;
  }
  return -1;
}

void TPlacePicker::Paint(QPainter& canvas) {
  for (int i = 0; i < 9; ++i) {
    std::uint32_t fill = kCell;
    // The place is compared with the cell index, so TWatermarkPlace has to count row by row from
    // 0. The chosen colour wins over the hover colour.
    if (i == FPlace)
      fill = kChosen;
    else if (i == FHover)
      fill = kHot;
    // Half a pixel inwards keeps the 1 wide outline inside the cell.
    const QRectF r = CellRect(i).adjusted(0.5, 0.5, -0.5, -0.5);
    canvas.setPen(QPen(QColor::fromRgba(kOutline), 1));
    canvas.setBrush(QColor::fromRgba(fill));
    canvas.drawRoundedRect(r, 2, 2);
  }
}

void TPlacePicker::MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, double x, double y, bool) {
  const int cell = CellAt(x, y);
  if (cell < 0) return;
  SetPlace(static_cast<TWatermarkPlace>(cell));
  if (OnChange) OnChange();
}

void TPlacePicker::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  const int cell = CellAt(x, y);
  if (cell == FHover) return;
  FHover = cell;
  Repaint();
}

void TPlacePicker::DoMouseLeave() {
  FHover = -1;
  Repaint();
}

}  // namespace orvid
