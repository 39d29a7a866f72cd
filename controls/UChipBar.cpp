/*
 * Lays out, paints and hit-tests a wrapping row of small buttons and reports which one was
 * pressed. SetItems measures the chips and stores their rectangles, which Paint and ChipAt then
 * share, so what is drawn and what can be clicked agree. Items, selection flags and rectangles are
 * parallel vectors with one index, and SetItems is where all three are brought to the same length.
 * A press only fires OnPick; the selection changes through the setters.
 */
#include "controls/UChipBar.h"

#include <QPainter>
#include <QPainterPath>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kWrapWidth = 276;
constexpr double kChipHeight = 26;
constexpr double kGap = 4;
constexpr double kTextPadding = 24;
constexpr double kIconChipWidth = 36;
constexpr double kFontSize = 11;

}  // namespace

TChipBar::TChipBar(QWidget* parent) : TOrvidControl(parent) { resize(static_cast<int>(kWrapWidth), static_cast<int>(kChipHeight)); }

double TChipBar::ChipWidth(const TChipItem& item) {
  return item.Text.empty() ? kIconChipWidth : MeasureTextWidth(QStr(item.Text), kFontSize) + kTextPadding;
}

std::vector<QRectF> TChipBar::LayoutChips(const std::vector<double>& widths, double& height) {
  // Widths 100, 100, 100 give x = 0 and 104; the third would end at 308, past 276, so it starts a
  // row at y = 30 and the height is 56. No widths at all still give one row's height, 26.
  std::vector<QRectF> rects;
  rects.reserve(widths.size());
  double x = 0, y = 0;
  for (const double w : widths) {
    // Without the x > 0 test, a chip wider than the bar would leave an empty row above itself.
    if (x > 0 && x + w > kWrapWidth) {
      x = 0;
      y += kChipHeight + kGap;
    }
    rects.emplace_back(x, y, w, kChipHeight);
    x += w + kGap;
  }
  height = y + kChipHeight;
  return rects;
}

void TChipBar::SetItems(std::vector<TChipItem> items) {
  items_ = std::move(items);
  selected_.resize(items_.size(), false);
  std::vector<double> widths;
  widths.reserve(items_.size());
  for (const TChipItem& item : items_) widths.push_back(ChipWidth(item));
  double h = 0;
  rects_ = LayoutChips(widths, h);
  if (h != height()) SetSize(width(), h);
  Repaint();
}

void TChipBar::SetSelected(int index, bool selected) {
  if (index < 0 || index >= Count() || selected_[index] == selected) return;
  selected_[index] = selected;
  Repaint();
}

void TChipBar::SelectOnly(int index) {
  // With an index out of range no i matches, so every flag ends up false.
  for (int i = 0; i < Count(); ++i) selected_[i] = i == index;
  Repaint();
}

int TChipBar::ChipAt(QPointF p) const {
  for (int i = 0; i < static_cast<int>(rects_.size()); ++i) {
    const QRectF& r = rects_[i];
    if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom()) return i;
  }
  return -1;
}

void TChipBar::Paint(QPainter& canvas) {
  const float opacity = static_cast<float>(AbsoluteOpacity());
  canvas.setFont(UiFont(kFontSize));
  for (int i = 0; i < Count(); ++i) {
    const QRectF r = rects_[i];
    const bool selected = selected_[i];
    // Selection wins over hover, so a selected chip looks the same under the mouse.
    const std::uint32_t face = selected ? ThemeAccentDark : i == hover_ ? ThemeHover : ThemeControl;
    // The outline lies on the half-pixel grid inside the chip.
    const QRectF edge = r.adjusted(0.5, 0.5, -0.5, -0.5);
    canvas.setPen(QPen(QColor::fromRgba(ThemeOutline), 1));
    canvas.setBrush(QColor::fromRgba(face));
    canvas.drawRoundedRect(edge, 3, 3);
    const std::uint32_t content = selected ? ThemeTextStrong : ThemeText;
    const TChipItem& item = items_[i];
    // For a chip without caption, 36 x 26, this leaves a 20 x 20 square.
    const QRectF iconRect = r.adjusted(8, 3, -8, -3);
    if (!item.Text.empty()) {
      canvas.setPen(QColor::fromRgba(content));
      canvas.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QStr(item.Text));
    } else if (item.Painter) {
      item.Painter(canvas, iconRect, content, opacity);
    } else {
      DrawGeometryGlyph(canvas, iconRect, item.Glyph, content, opacity);
    }
  }
}

void TChipBar::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  const int at = ChipAt({x, y});
  // Moves within one chip stop here; hint, cursor and repaint follow only when the chip under the
  // mouse changes.
  if (at == hover_) return;
  hover_ = at;
  SetHint(at >= 0 ? QStr(items_[at].Hint) : QString());
  SetCursorShape(at >= 0 ? crHandPoint : crDefault);
  Repaint();
}

void TChipBar::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool) {
  if (button != Qt::LeftButton) return;
  // The press is located afresh, so it does not depend on an earlier move having set hover_.
  const int at = ChipAt({x, y});
  if (at >= 0 && OnPick) OnPick(at);
}

void TChipBar::DoMouseLeave() {
  hover_ = -1;
  Repaint();
}

}  // namespace orvid
