/*
 * Draws a row of colour discs in equal cells and turns mouse positions into item indexes. CellRect
 * splits the width by the number of items, and hit testing, disc placement and captions all start
 * from it, so what is drawn and what is clicked stay aligned. Hover is tracked here, but a click
 * only calls OnPick; selected_ changes through SetItems and SetSelected alone.
 */
#include "controls/USwatchBar.h"

#include <QPainter>
#include <algorithm>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kCaptionFont = 11;
// A caption wider than its cell (a longer language) is drawn smaller, down to this, rather than
// over its neighbours'; past that it is shortened.
constexpr double kSmallestCaptionFont = 9;
constexpr std::uint32_t kDiscOutline = 0x80000000;

}  // namespace

TSwatchBar::TSwatchBar(QWidget* parent) : TOrvidControl(parent) {
  SetHitTest(true);
  resize(276, 54);
}

void TSwatchBar::SetItems(std::vector<TSwatchItem> items, int selected) {
  items_ = std::move(items);
  selected_ = selected;
  // A hover index past the end of a shorter list is dropped; one still in range stays until the
  // mouse moves or leaves.
  if (hover_ >= static_cast<int>(items_.size())) hover_ = -1;
  Repaint();
}

void TSwatchBar::SetSelected(int selected) {
  if (selected == selected_) return;
  selected_ = selected;
  Repaint();
}

void TSwatchBar::SetShowCaptions(bool show) {
  // The flag also picks the radius, so the discs go from 13 to 11 as the height goes from 54 to
  // 34.
  showCaptions_ = show;
  SetSize(width(), show ? 54 : 34);
  Repaint();
}

QRectF TSwatchBar::CellRect(int index) const {
  // The minimum of 1 avoids a division by zero without items. Six items in a width of 276 give
  // cells of 46, so cell 2 runs from 92 to 138.
  const double w = width() / static_cast<double>(std::max<std::size_t>(items_.size(), 1));
  return QRectF(QPointF(index * w, 0), QPointF((index + 1) * w, height()));
}

int TSwatchBar::SwatchAt(QPointF p) const {
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const QRectF c = CellRect(i);
    // Right and bottom edges are exclusive, so with cells of 46 the point x = 46 belongs to cell 1
    // alone. The whole cell counts, not just the disc.
    if (p.x() >= c.left() && p.x() < c.right() && p.y() >= c.top() && p.y() < c.bottom()) return i;
  }
  return -1;
}

QRectF TSwatchBar::DiscRect(int index) const {
  const double r = Radius();
  // The 5 units above the disc leave room for the ring, which reaches 3 + 1.2 beyond it, and for
  // the marker dot, whose top is at 0.
  const QPointF centre(CellRect(index).center().x(), r + 5);
  return QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
}

void TSwatchBar::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  const int i = SwatchAt(QPointF(x, y));
  if (i == hover_) return;
  hover_ = i;
  SetHint(i >= 0 ? QStr(items_[static_cast<std::size_t>(i)].Hint) : QString());
  SetCursorShape(i >= 0 ? crHandPoint : crDefault);
  Repaint();
}

void TSwatchBar::DoMouseLeave() {
  hover_ = -1;
  Repaint();
}

void TSwatchBar::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool) {
  if (button != Qt::LeftButton) return;
  const int i = SwatchAt(QPointF(x, y));
  if (i >= 0 && OnPick) OnPick(i);
}

double TSwatchBar::CaptionFontSize() const {
  if (items_.empty()) return kCaptionFont;
  // Paint shortens captions to this same cell width less 2, so a size that passes here is drawn in
  // full.
  const double room = CellRect(0).width() - 2;
  double size = kCaptionFont;
  // One size serves all captions, so the longest decides. Sizes 11 to 9.5 are measured; 9 is
  // returned untested, and Paint elides whatever is still too wide.
  for (; size > kSmallestCaptionFont; size -= 0.5) {
    const QFont font = UiFont(size);
    const bool fits = std::all_of(items_.begin(), items_.end(),
                                  [&](const TSwatchItem& item) { return MeasureTextWidth(QStr(item.Caption), font) <= room; });
    if (fits) break;
  }
  return size;
}

void TSwatchBar::Paint(QPainter& canvas) {
  const QFont font = UiFont(showCaptions_ ? CaptionFontSize() : kCaptionFont);
  canvas.setFont(font);
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const TSwatchItem& item = items_[static_cast<std::size_t>(i)];
    const QRectF disc = DiscRect(i);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(Colour(item.Color));
    canvas.drawEllipse(disc);
    canvas.setBrush(Qt::NoBrush);
    // Selection wins over hover, so a swatch has one ring at most.
    if (i == selected_) {
      canvas.setPen(QPen(Colour(ThemeAccent), 2.4));
      canvas.drawEllipse(disc.adjusted(-3, -3, 3, 3));
    } else if (i == hover_) {
      canvas.setPen(QPen(Colour(ThemeTextDim), 1.6));
      canvas.drawEllipse(disc.adjusted(-3, -3, 3, 3));
    }
    canvas.setPen(QPen(Colour(kDiscOutline), 1));
    canvas.drawEllipse(disc);
    if (item.Marked) {
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(Colour(ThemeAccent));
      canvas.drawEllipse(QRectF(QPointF(disc.right() - 3, disc.top() - 5), QPointF(disc.right() + 3, disc.top() + 1)));
      canvas.setBrush(Qt::NoBrush);
    }
    if (showCaptions_ && !item.Caption.empty()) {
      const QRectF cell = CellRect(i);
      canvas.setPen(Colour(i == selected_ ? ThemeText : ThemeTextDim));
      // With captions the disc centre is at 18, so the text starts at 18 + 13 + 6 = 37 and its 16
      // units end at 53, inside the height of 54.
      canvas.drawText(QRectF(cell.left(), disc.center().y() + Radius() + 6, cell.width(), 16),
                      Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                      ElideToWidth(QStr(item.Caption), cell.width() - 2, font));
    }
  }
}

}  // namespace orvid
