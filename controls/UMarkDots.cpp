/*
 * Draws colour labels as dots and runs a clickable row of mark symbols. TMarkSlotRow handles
 * layout, hover, hints and clicks, and calls DrawSymbol of the derived class for each slot. Slots
 * and values are separate numbers: a position on screen gives a slot, SlotValue turns it into an
 * ordinal, and the mask, the names and the single choice are all keyed by that ordinal. A click
 * updates the state first and then fires OnChange, so a handler reads the new choice.
 */
#include "controls/UMarkDots.h"

#include <QPainter>
#include <cmath>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"

namespace orvid {
namespace {

constexpr double kSymbolRadius = 9;
constexpr double kDimmed = 0.32;

}  // namespace

void DrawMarkDot(QPainter& canvas, QPointF centre, double radius, TMarkColor colour, double opacity) {
  canvas.save();
  canvas.setOpacity(opacity);
  // A colour outside the theme's palette is drawn like mcNone instead of indexing past the array.
  if (colour != mcNone && colour >= 0 && colour < static_cast<int>(ThemeMarkColors.size())) {
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(ThemeMarkColors[static_cast<std::size_t>(colour)]));
    canvas.drawEllipse(centre, radius, radius);
  } else {
    canvas.setPen(QPen(QColor::fromRgba(ThemeTextDim), 1.5));
    canvas.setBrush(Qt::NoBrush);
    // The smaller radius keeps the pen inside the dot's size: at radius 9 the ring reaches 8 +
    // 0.75 = 8.75. The slash ends about 7 from the centre, within the ring.
    canvas.drawEllipse(centre, radius - 1, radius - 1);
    const double d = 0.55 * radius;
    canvas.drawLine(QPointF(centre.x() - d, centre.y() + d), QPointF(centre.x() + d, centre.y() - d));
  }
  canvas.restore();
}

// All values start selected: 8 slots give (1 << 8) - 1 = 255. names_ has one entry per slot but is
// indexed by ordinal, so the ordinals must lie in 0..slot count - 1. The initialisers read
// slotValues_ after the move, which relies on it being declared first.
TMarkSlotRow::TMarkSlotRow(QWidget* parent, std::vector<int> slotValues)
    : TOrvidControl(parent), slotValues_(std::move(slotValues)), names_(slotValues_.size()),
      mask_((1 << slotValues_.size()) - 1) {
  resize(static_cast<int>(kSlot * SlotCount()), static_cast<int>(kSlot));
  setCursor(crHandPoint);
}

void TMarkSlotRow::SetValueOrdinal(int value) {
  if (value == value_) return;
  value_ = value;
  Repaint();
}

void TMarkSlotRow::SetMultiSelect(bool multi) {
  if (multi == multiSelect_) return;
  multiSelect_ = multi;
  Repaint();
}

void TMarkSlotRow::SetSelectedMask(int mask) {
  // Stray bits go before the comparison: with 8 slots, 0x1FF becomes 0xFF and causes no repaint if
  // all were already selected.
  mask &= (1 << SlotCount()) - 1;
  if (mask == mask_) return;
  mask_ = mask;
  Repaint();
}

void TMarkSlotRow::SetUpAsFilter(const char* objectName, std::string_view keyPrefix,
                                 std::span<const std::string_view> keywords) {
  setObjectName(objectName);
  SetMultiSelect(true);
  // The texts are looked up once, here; a later change of language needs another call to renew
  // them.
  for (std::size_t i = 0; i < keywords.size(); ++i)
    SetName(static_cast<int>(i), LocText(std::string(keyPrefix) + std::string(keywords[i])));
}

void TMarkSlotRow::SetName(int value, const std::string& name) {
  if (value < 0 || value >= static_cast<int>(names_.size())) return;
  names_[static_cast<std::size_t>(value)] = QStr(name);
  // Renews a hint already in use, since MouseMove sets it only when the hovered slot changes.
  if (hover_ >= 0 && SlotValue(hover_) == value) SetHint(names_[static_cast<std::size_t>(value)]);
}

int TMarkSlotRow::SlotAt(double x) const {
  // Negative x must be ruled out first, as truncation would turn -5 / 26 into slot 0. Inside the
  // row, x = 60 gives 2.3, so slot 2.
  if (x < 0 || x >= kSlot * SlotCount()) return -1;
  return static_cast<int>(std::trunc(x / kSlot));
}

void TMarkSlotRow::Paint(QPainter& canvas) {
  // isEnabled() is false also while a parent is disabled; the rings fade with the symbols.
  const double opacity = AbsoluteOpacity() * (isEnabled() ? 1.0 : ThemeDisabledOpacity);
  canvas.setOpacity(opacity);
  const double cy = height() / 2.0;
  for (int i = 0; i < SlotCount(); ++i) {
    const int value = SlotValue(i);
    const QPointF c(kSlot * i + kSlot / 2, cy);
    const bool out = multiSelect_ && (mask_ & (1 << value)) == 0;
    DrawSymbol(canvas, c, value, out ? kDimmed * opacity : opacity);
    // With a brush set, the rings below would be filled and cover the symbol.
    canvas.setBrush(Qt::NoBrush);
    // In a single choice the ring of the chosen value wins over the hover ring; a filter shows
    // just the hover ring, as dimming already tells its state.
    if (!multiSelect_ && value == value_) {
      canvas.setPen(QPen(QColor::fromRgba(ThemeText), 2));
      canvas.drawEllipse(c, kSymbolRadius + 3.5, kSymbolRadius + 3.5);
    } else if (i == hover_) {
      canvas.setPen(QPen(QColor::fromRgba(ThemeTextDim), 1.5));
      canvas.drawEllipse(c, kSymbolRadius + 3, kSymbolRadius + 3);
    }
  }
}

void TMarkSlotRow::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double) {
  const int at = SlotAt(x);
  if (at == hover_) return;
  hover_ = at;
  SetHint(at >= 0 ? names_[static_cast<std::size_t>(SlotValue(at))] : QString());
  Repaint();
}

void TMarkSlotRow::DoMouseLeave() {
  hover_ = -1;
  SetHint(QString());
  Repaint();
}

void TMarkSlotRow::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double, bool) {
  if (button != Qt::LeftButton) return;
  const int at = SlotAt(x);
  if (at < 0) return;
  const int value = SlotValue(at);
  if (multiSelect_) {
    // Toggles one bit; the last one may be cleared too, leaving a mask of 0.
    mask_ ^= 1 << value;
  } else {
    if (value == value_) return;  // the chosen one again: nothing changes
    value_ = value;
  }
  Repaint();
  if (OnChange) OnChange();
}

TMarkDots::TMarkDots(QWidget* parent)
    : TMarkSlotRow(parent, {mcYellow, mcRed, mcOrange, mcGreen, mcAzure, mcPurple, mcWhite, mcNone}) {}

void TMarkDots::DrawSymbol(QPainter& canvas, QPointF centre, int value, double opacity) {
  DrawMarkDot(canvas, centre, kSymbolRadius, static_cast<TMarkColor>(value), opacity);
}

TMarkDots* MakeColorFilter(QWidget* parent) {
  // The row starts with every colour lit, from the full mask set in the base constructor.
  auto* dots = new TMarkDots(parent);
  dots->SetUpAsFilter("filterColors", "marks.color.", MarkColorKeywords);
  return dots;
}

}  // namespace orvid
