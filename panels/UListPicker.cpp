/*
 * Pops up a list of photos and masks and reports the key of the row pressed. Open stores the items
 * and the callback, takes the size from SizeFor and shows the list beside its anchor. The mouse
 * handlers find a row with RowAt, and Paint draws it where RowRect says; both rest on kMargin and
 * kRowHeight and must change together, or a press would reach another row than the one drawn.
 */
#include "panels/UListPicker.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controls/UDevelopIcons.h"
#include "controls/UMarkPicker.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kMargin = 4;
constexpr std::uint32_t kMaskBlue = 0xFF3AA9F5;

}  // namespace

void DrawPhotoGlyph(QPainter& canvas, const QRectF& square, std::uint32_t colour) {
  canvas.save();
  QPen pen(QColor::fromRgba(colour), 1.3);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  canvas.drawRoundedRect(square.adjusted(1, 2, -1, -2), 1.5, 1.5);
  // The offsets are fixed, not scaled, and fit the 16 by 16 square Paint passes: there the peak
  // stands at (6.5, 7.5) between feet at (2, 12) and (14, 12).
  const QPointF points[] = {QPointF(square.left() + 2, square.bottom() - 4),
                            QPointF(square.left() + 6.5, square.top() + 7.5),
                            QPointF(square.right() - 2, square.bottom() - 4)};
  canvas.drawPolyline(points, 3);
  canvas.restore();
}

TListPicker::TListPicker(QWidget* owner) : TPopupControl(owner) { setObjectName("listPicker"); }

QSizeF TListPicker::SizeFor(const std::vector<TListPickerItem>& items, double anchorWidth) {
  double w = anchorWidth;
  // The additions make 56, so a text 100 wide asks for 156. Paint starts the text at 40 and ends
  // it 8 from the right edge, which leaves it 108.
  for (const TListPickerItem& item : items) w = std::max(w, MeasureTextWidth(QStr(item.Text), 12) + 8 + 10 + 16 + 10 + 12);
  return QSizeF(w, kRowHeight * static_cast<double>(items.size()) + 2 * kMargin);
}

void TListPicker::Open(QWidget* host, std::vector<TListPickerItem> items, const std::string& currentKey,
                       const QRectF& anchor, std::function<void(const std::string&)> onPick) {
  // Comes before the new callback is stored, because Closed clears onPick_. With a null host the
  // list just stays closed.
  Close();
  if (host == nullptr) return;
  items_ = std::move(items);
  currentKey_ = currentKey;
  onPick_ = std::move(onPick);
  hover_ = -1;
  const QSizeF size = SizeFor(items_, anchor.width());
  ShowOver(host, QRectF(PlaceBesideAnchor(anchor, size, QSizeF(host->size())), size));
}

// Also frees whatever the callback had captured.
void TListPicker::Closed() { onPick_ = nullptr; }

QRectF TListPicker::RowRect(int row) const {
  return QRectF(QPointF(kMargin, row * kRowHeight + kMargin), QPointF(width() - kMargin, row * kRowHeight + kMargin + kRowHeight));
}

int TListPicker::RowAt(double y) const {
  const double r = std::trunc((y - kMargin) / kRowHeight);
  // The sign test is needed because trunc rounds towards zero: a y just above the first row would
  // otherwise count as row 0. The bottom margin gives a row equal to the item count, hence -1.
  return y - kMargin >= 0 && r < static_cast<double>(items_.size()) ? static_cast<int>(r) : -1;
}

void TListPicker::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  const int at = x < 0 || x > width() ? -1 : RowAt(y);
  if (at == hover_) return;
  hover_ = at;
  Repaint();
}

void TListPicker::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double y, bool) {
  if (button != Qt::LeftButton) return;
  const int row = RowAt(y);
  if (row < 0) return;
  // The key goes out as a copy, which stays valid if the callback opens this list again and items_
  // is replaced.
  Pick(onPick_, std::string(items_[static_cast<std::size_t>(row)].Key));
}

void TListPicker::Paint(QPainter& canvas) {
  const float opacity = static_cast<float>(AbsoluteOpacity());
  const QRectF whole(rect());
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor::fromRgba(ThemeRaised));
  canvas.drawRoundedRect(whole, 4, 4);
  canvas.setFont(UiFont(12));
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const TListPickerItem& item = items_[static_cast<std::size_t>(i)];
    const QRectF r = RowRect(i);
    if (i == hover_) {
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(QColor::fromRgba(ThemeControl));
      canvas.drawRoundedRect(r, 3, 3);
    }
    // With no matching key no row gets the accent bar.
    if (item.Key == currentKey_) {
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(QColor::fromRgba(ThemeAccent));
      canvas.drawRoundedRect(QRectF(QPointF(r.left(), r.top() + 5), QPointF(r.left() + 2, r.bottom() - 5)), 1, 1);
    }
    const QRectF glyph(r.left() + 10, r.top() + 6, 16, 16);
    if (item.IsMask)
      DrawTabIcon(canvas, glyph, TDevelopTab::dtMasks, kMaskBlue, opacity);
    else
      DrawPhotoGlyph(canvas, glyph, ThemeTextDim);
    canvas.setPen(QColor::fromRgba(ThemeText));
    canvas.drawText(QRectF(QPointF(glyph.right() + 10, r.top()), QPointF(r.right() - 4, r.bottom())),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStr(item.Text));
  }
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(QColor::fromRgba(ThemeHover), 1));
  // The half-pixel inset keeps the whole width of the 1 wide line inside the popup.
  canvas.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

}  // namespace orvid
