/*
 * Shows a popup list of colour labels or review statuses and hands the value of the clicked row to
 * a callback. Open stores the kind, the current value and the callback, then sizes the list and
 * places it beside the anchor. Mouse positions become rows in RowAt and rows become values in
 * RowValue: colours go through the display order in kColorRows, while a status row is its own
 * ordinal. Sizing, painting and hit testing share kRow and kMargin and have to agree.
 */
#include "controls/UMarkPicker.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controls/UMarkDots.h"
#include "controls/UStatusIcons.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UMarkTypes.h"

namespace orvid {
namespace {

constexpr double kRow = 28;
constexpr double kMargin = 4;
constexpr TMarkColor kColorRows[] = {mcYellow, mcRed, mcOrange, mcGreen, mcAzure, mcPurple, mcWhite, mcNone};

}  // namespace

// Prefers the place 2 below the anchor and flips above it when the host is too short. For a list
// 232 high in a host 600 high, an anchor from 560 to 580 gives 582 + 232 = 814, too far down, so y
// becomes 560 - 232 - 2 = 326. The final clamp to 0 keeps the top left corner in view when the
// list doesn't fit.
QPointF PlaceBesideAnchor(const QRectF& anchor, const QSizeF& size, const QSizeF& host) {
  double x = anchor.left();
  double y = anchor.bottom() + 2;
  if (y + size.height() > host.height()) y = anchor.top() - size.height() - 2;
  if (x + size.width() > host.width()) x = host.width() - size.width() - 2;
  return QPointF(std::max(0.0, x), std::max(0.0, y));
}

TMarkPicker::TMarkPicker(QWidget* owner) : TPopupControl(owner) { setObjectName("markPicker"); }

int TMarkPicker::RowCount(TPickerKind kind) {
  return kind == pkColor ? static_cast<int>(std::size(kColorRows)) : static_cast<int>(ReviewStatusKeywords.size());
}

int TMarkPicker::RowValue(TPickerKind kind, int row) {
  // Also guards the kColorRows lookup; RowText turns the -1 into an empty text.
  if (row < 0 || row >= RowCount(kind)) return -1;
  return kind == pkColor ? static_cast<int>(kColorRows[row]) : row;
}

QString TMarkPicker::RowText(TPickerKind kind, int row) {
  const int value = RowValue(kind, row);
  if (value < 0) return QString();
  const auto index = static_cast<std::size_t>(value);
  const std::string key = kind == pkColor ? "marks.color." + std::string(MarkColorKeywords[index])
                                          : "marks.status." + std::string(ReviewStatusKeywords[index]);
  return QStr(LocText(key));
}

QSizeF TMarkPicker::SizeFor(TPickerKind kind) {
  double widest = 0;
  for (int i = 0; i < RowCount(kind); ++i) widest = std::max(widest, MeasureTextWidth(RowText(kind, i), 12));
  // The fixed parts add up to 56. Paint starts the text at 4 + 10 + 16 + 10 = 40 and ends it 8
  // before the right edge, so the widest text has 8 to spare. Eight colour rows are 28 * 8 + 8 =
  // 232 high.
  return QSizeF(widest + 8 + 10 + 16 + 10 + 12, kRow * RowCount(kind) + 2 * kMargin);
}

void TMarkPicker::Open(QWidget* host, TPickerKind kind, const QRectF& anchor, int current,
                       std::function<void(int)> onPick) {
  // Has to come before the new callback is stored, because Closed clears onPick_.
  Close();
  if (host == nullptr) return;
  kind_ = kind;
  current_ = current;
  onPick_ = std::move(onPick);
  hover_ = -1;
  const QSizeF size = SizeFor(kind);
  ShowOver(host, QRectF(PlaceBesideAnchor(anchor, size, QSizeF(host->size())), size));
}

// Also releases whatever the callback captured.
void TMarkPicker::Closed() { onPick_ = nullptr; }

int TMarkPicker::RowAt(double y) const {
  // Truncation goes toward zero, so the margin above the first row counts as row 0, while the one
  // below the last row gives -1: with 8 rows, y = 2 yields 0 and y = 230 yields 8, which is out of
  // range.
  const double r = std::trunc((y - kMargin) / kRow);
  return r >= 0 && r < RowCount(kind_) ? static_cast<int>(r) : -1;
}

void TMarkPicker::Paint(QPainter& canvas) {
  // The symbol functions take an absolute opacity, so the control's own has to be passed on to
  // them.
  const double opacity = AbsoluteOpacity();
  const QRectF whole(rect());
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(QColor::fromRgba(ThemeRaised));
  canvas.drawRoundedRect(whole, 4, 4);
  canvas.setFont(UiFont(12));
  for (int i = 0; i < RowCount(kind_); ++i) {
    const int value = RowValue(kind_, i);
    const QRectF r(QPointF(kMargin, kRow * i + kMargin), QPointF(width() - kMargin, kRow * i + kMargin + kRow));
    if (i == hover_) {
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(QColor::fromRgba(ThemeControl));
      canvas.drawRoundedRect(r, 3, 3);
    }
    // A current value that matches no row leaves the list without an accent bar.
    if (value == current_) {
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(QColor::fromRgba(ThemeAccent));
      canvas.drawRoundedRect(QRectF(QPointF(r.left(), r.top() + 5), QPointF(r.left() + 2, r.bottom() - 5)), 1, 1);
    }
    const QRectF symbol(QPointF(r.left() + 10, r.top() + 6), QPointF(r.left() + 26, r.top() + 22));
    if (kind_ == pkStatus)
      DrawStatusIcon(canvas, symbol, static_cast<TReviewStatus>(value), opacity);
    else
      DrawMarkDot(canvas, symbol.center(), 7, static_cast<TMarkColor>(value), opacity);
    canvas.setPen(QColor::fromRgba(ThemeText));
    canvas.drawText(QRectF(QPointF(symbol.right() + 10, r.top()), QPointF(r.right() - 4, r.bottom())),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, RowText(kind_, i));
  }
  // Drawn last so that the outline lies over the rows, and without a brush so that it doesn't
  // cover them.
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(QColor::fromRgba(ThemeHover), 1));
  canvas.drawRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

void TMarkPicker::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  // RowAt looks at y alone, so x is checked here.
  const int at = x < 0 || x > width() ? -1 : RowAt(y);
  if (at == hover_) return;
  hover_ = at;
  SetCursorShape(at >= 0 ? crHandPoint : crDefault);
  Repaint();
}

void TMarkPicker::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double y, bool) {
  if (button != Qt::LeftButton) return;
  const int row = RowAt(y);
  // A press outside the rows picks nothing and leaves the list as it is.
  if (row < 0) return;
  Pick(onPick_, RowValue(kind_, row));
}

}  // namespace orvid
