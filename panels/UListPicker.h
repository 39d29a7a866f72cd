#pragma once
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UPickerCover.h"

class QPainter;

namespace orvid {

struct TListPickerItem {
  std::string Key;   // reported when picked
  std::string Text;  // shown
  bool IsMask = false;
};

// The photo glyph of the target bar and the picker: a framed landscape.
void DrawPhotoGlyph(QPainter& canvas, const QRectF& square, std::uint32_t colour);

// The painted drop-down list of the develop panel's edit targets: one row per item with a glyph,
// the current key marked by an accent bar. It opens over a cover in its host, under (or above)
// an anchor, and reports the picked row's key after it has closed.
class TListPicker : public TPopupControl {
  Q_OBJECT
 public:
  static constexpr double kRowHeight = 28;

  explicit TListPicker(QWidget* owner);

  // An open list closes first, without a pick. The anchor is in host coordinates.
  void Open(QWidget* host, std::vector<TListPickerItem> items, const std::string& currentKey, const QRectF& anchor,
            std::function<void(const std::string&)> onPick);

  const std::vector<TListPickerItem>& Items() const { return items_; }
  int HoverRow() const { return hover_; }
  // The size the items need with an anchor of this width.
  static QSizeF SizeFor(const std::vector<TListPickerItem>& items, double anchorWidth);
  QRectF RowRect(int row) const;
  int RowAt(double y) const;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void Closed() override;

 private:
  std::vector<TListPickerItem> items_;
  std::string currentKey_;
  int hover_ = -1;
  std::function<void(const std::string&)> onPick_;
};

}  // namespace orvid
