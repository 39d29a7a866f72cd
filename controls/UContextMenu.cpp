/*
 * Sizes, places, paints and hit-tests a popup list of commands and separators. Open closes the
 * previous menu, stores the rows and handler, and shows the panel at the place worked out by
 * SizeFor and PlaceAt. Mouse moves then keep hover_, cursor and tooltip in step, and a left press
 * on an enabled row hands its key to Pick. SizeFor, RowAt and Paint each walk the rows from the
 * top margin with RowHeight, so they must keep the same row order and heights for clicks to land
 * on the row that is seen.
 */
#include "controls/UContextMenu.h"

#include <QPainter>
#include <algorithm>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kCommand = 28;
constexpr double kSeparator = 9;
constexpr double kMargin = 4;
constexpr double kMinWidth = 170;

double RowHeight(const TContextMenuItem& item) { return item.Separator ? kSeparator : kCommand; }

}  // namespace

TContextMenu::TContextMenu(QWidget* owner) : TPopupControl(owner) { setObjectName("contextMenu"); }

QSizeF TContextMenu::SizeFor(const std::vector<TContextMenuItem>& items) {
  // Two commands and a separator come to 8 + 28 + 28 + 9 = 73 high.
  double width = kMinWidth, height = 2 * kMargin;
  for (const TContextMenuItem& item : items) {
    height += RowHeight(item);
    // Measured at size 12, the font Paint uses. Paint takes 24 of the added 32 for margins and
    // text insets, which leaves 8 spare.
    if (!item.Separator) width = std::max(width, MeasureTextWidth(QStr(item.Text), 12) + 32);
  }
  return QSizeF(width, height);
}

QPointF TContextMenu::PlaceAt(QPointF point, const QSizeF& size, const QSizeF& host) {
  // A 170 x 73 menu at (700, 580) in an 800 x 600 host overflows both ways: x becomes 800 - 170 -
  // 2 = 628, and y flips above the point to 507. The final clamp keeps the top left corner visible
  // when the host is too small.
  double x = point.x(), y = point.y();
  if (x + size.width() > host.width()) x = host.width() - size.width() - 2;
  if (y + size.height() > host.height()) y -= size.height();
  return QPointF(std::max(0.0, x), std::max(0.0, y));
}

void TContextMenu::Open(QWidget* host, std::vector<TContextMenuItem> items, QPointF point,
                        std::function<void(const std::string&)> onPick) {
  // Closing must come before the new handler is stored, because Closed clears onPick_. It also
  // happens when host is null.
  Close();
  if (host == nullptr) return;
  items_ = std::move(items);
  onPick_ = std::move(onPick);
  hover_ = -1;
  setToolTip(QString());
  const QSizeF size = SizeFor(items_);
  ShowOver(host, QRectF(PlaceAt(point, size, QSizeF(host->size())), size));
}

void TContextMenu::Closed() { onPick_ = nullptr; }

int TContextMenu::RowAt(double y) const {
  double top = kMargin;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const TContextMenuItem& item = items_[static_cast<std::size_t>(i)];
    const double bottom = top + RowHeight(item);
    // Disabled rows still return their index, so that their hint can be shown; callers check
    // Enabled themselves. For command, separator, command the rows span 4..32, 32..41 and 41..69,
    // so y = 35 gives -1 and y = 41 gives 2.
    if (y >= top && y < bottom) return item.Separator ? -1 : i;
    top = bottom;
  }
  return -1;
}

void TContextMenu::Paint(QPainter& canvas) {
  const QRectF whole(rect());
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor::fromRgba(ThemeRaised));
  canvas.drawRoundedRect(whole, 4, 4);
  canvas.setFont(UiFont(12));
  double top = kMargin;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const TContextMenuItem& item = items_[static_cast<std::size_t>(i)];
    const QRectF r(QPointF(kMargin, top), QPointF(width() - kMargin, top + RowHeight(item)));
    // Advanced before the separator branch, whose continue would otherwise skip it.
    top = r.bottom();
    if (item.Separator) {
      canvas.setPen(QPen(QColor::fromRgba(ThemeHover), 1));
      canvas.drawLine(QPointF(r.left() + 4, r.top() + 4.5), QPointF(r.right() - 4, r.top() + 4.5));
      continue;
    }
    if (i == hover_ && item.Enabled) {
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(QColor::fromRgba(ThemeControl));
      canvas.drawRoundedRect(r, 3, 3);
    }
    canvas.setPen(QColor::fromRgba(item.Enabled ? ThemeText : ThemeTextDim));
    canvas.drawText(QRectF(QPointF(r.left() + 12, r.top()), QPointF(r.right() - 4, r.bottom())),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStr(item.Text));
  }
  // The outline is drawn last, on top of the row faces.
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(QColor::fromRgba(ThemeHover), 1));
  canvas.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void TContextMenu::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  const int at = x < 0 || x > width() ? -1 : RowAt(y);
  if (at == hover_) return;
  hover_ = at;
  const bool clickable = at >= 0 && items_[static_cast<std::size_t>(at)].Enabled;
  SetCursorShape(clickable ? crHandPoint : crDefault);
  // The row's hint is the menu's tooltip while the row is under the mouse.
  setToolTip(at >= 0 ? QStr(items_[static_cast<std::size_t>(at)].Hint) : QString());
  Repaint();
}

void TContextMenu::DoMouseLeave() {
  if (hover_ == -1) return;
  // Forgetting the row makes a return to it count as a change, so MouseMove sets its hint again.
  hover_ = -1;
  setToolTip(QString());
  Repaint();
}

void TContextMenu::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double y, bool) {
  if (button != Qt::LeftButton) return;
  const int row = RowAt(y);
  if (row < 0 || !items_[static_cast<std::size_t>(row)].Enabled) return;
  // The key is copied because a handler that opens this menu again replaces items_.
  const std::string key = items_[static_cast<std::size_t>(row)].Key;
  Pick(onPick_, key);
}

bool OpenContextMenuAt(TContextMenu* menu, QWidget* control, QPointF point, std::vector<TContextMenuItem> items,
                       std::function<void(const std::string&)> onPick) {
  if (menu == nullptr || control == nullptr) return false;
  QWidget* window = control->window();
  if (window == nullptr || !window->isVisible()) return false;
  // Open works in the host's coordinates, so the point is mapped from the control to its window
  // first.
  menu->Open(window, std::move(items), control->mapTo(window, point), std::move(onPick));
  return true;
}

}  // namespace orvid
