#pragma once
#include <QPointF>
#include <QSizeF>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UPickerCover.h"

namespace orvid {

// One row of a menu: a command reported by its key, or a separator line.
struct TContextMenuItem {
  std::string Key;
  std::string Text;  // already localised
  bool Separator = false;
  bool Enabled = true;
  std::string Hint;  // already localised: the row's tooltip (why a greyed row does nothing)

  static TContextMenuItem Command(std::string key, std::string text, bool enabled = true, std::string hint = {}) {
    return {std::move(key), std::move(text), false, enabled, std::move(hint)};
  }
  static TContextMenuItem Line() { return {"", "", true, false, {}}; }
};

// The program's one menu: a rounded panel of text rows over a cover that closes it on any click
// or wheel turn outside. A left click on an enabled command closes the menu and then reports
// the row's key, so the handler may open another menu. Separators and disabled rows do nothing.
// One menu object serves every opening; rows and handler belong to one opening.
class TContextMenu : public TPopupControl {
  Q_OBJECT
 public:
  explicit TContextMenu(QWidget* owner);

  // Opens at a point of the host (its top left corner there, moved left at the host's right
  // edge and up from the point at its bottom). An open menu closes first, without a pick.
  void Open(QWidget* host, std::vector<TContextMenuItem> items, QPointF point,
            std::function<void(const std::string& key)> onPick);

  const std::vector<TContextMenuItem>& Items() const { return items_; }
  int HoverRow() const { return hover_; }

  // The size for these rows: 8 plus 28 a command and 9 a separator high; as wide as the widest
  // caption plus 32, at least 170.
  static QSizeF SizeFor(const std::vector<TContextMenuItem>& items);
  // Where a menu of this size opens at a point of a host of that size.
  static QPointF PlaceAt(QPointF point, const QSizeF& size, const QSizeF& host);
  // The command row under a y; -1 for a separator and outside the rows.
  int RowAt(double y) const;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;
  void Closed() override;

 private:
  std::vector<TContextMenuItem> items_;
  int hover_ = -1;
  std::function<void(const std::string&)> onPick_;
};

// Opens the menu in the window of a control at a point of the control. False, and nothing
// opens, when there is no control or its window is not shown.
bool OpenContextMenuAt(TContextMenu* menu, QWidget* control, QPointF point, std::vector<TContextMenuItem> items,
                       std::function<void(const std::string& key)> onPick);

}  // namespace orvid
