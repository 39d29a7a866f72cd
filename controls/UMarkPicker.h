#pragma once
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>

#include "controls/foundation/UPickerCover.h"

namespace orvid {

enum TPickerKind { pkColor, pkStatus };

// The popup list of the colour labels (yellow ... white, none) or of the review statuses (in
// their own order, unset first), each row with its symbol and name and the current value marked
// by an accent bar. It opens beside a badge and reports the picked value's ordinal; the current
// value picked again is reported too.
class TMarkPicker : public TPopupControl {
  Q_OBJECT
 public:
  explicit TMarkPicker(QWidget* owner);

  // Opens in the host under (or, where the host ends, above) the anchor, the badge's rectangle
  // in host coordinates. An open picker closes first, without a pick.
  void Open(QWidget* host, TPickerKind kind, const QRectF& anchor, int current, std::function<void(int)> onPick);

  TPickerKind Kind() const { return kind_; }
  int HoverRow() const { return hover_; }

  static int RowCount(TPickerKind kind);
  static int RowValue(TPickerKind kind, int row);
  // The localised name of a row's value.
  static QString RowText(TPickerKind kind, int row);
  // The size of the list: the widest row text plus 56, 28 a row plus 8.
  static QSizeF SizeFor(TPickerKind kind);
  // The row under a y, -1 for none (the top margin belongs to the first row).
  int RowAt(double y) const;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void Closed() override;

 private:
  TPickerKind kind_ = pkColor;
  int current_ = 0;
  int hover_ = -1;
  std::function<void(int)> onPick_;
};

// Where a popup of this size goes beside an anchor in a host of that size: below the anchor
// (2 apart), else above it when it would pass the host's bottom; moved left to end 2 before the
// host's right edge when it would pass it; never above or left of 0.
QPointF PlaceBesideAnchor(const QRectF& anchor, const QSizeF& size, const QSizeF& host);

}  // namespace orvid
