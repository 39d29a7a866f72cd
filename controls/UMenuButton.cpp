/*
 * Ties an icon button to a context menu: a click closes the menu if it is open, otherwise it asks
 * OnItems for rows, opens them under the button and passes the picked key to OnPick.
 */
#include "controls/UMenuButton.h"

#include "controls/UDevelopIcons.h"
#include "controls/foundation/UQtString.h"

namespace orvid {

TMenuButton::TMenuButton(QWidget* owner, TIconPainter painter, const std::string& hint, double width, double height)
    : QObject(owner) {
  if (!painter) painter = DrawMenuIcon;
  button_ = CreateIconButton(owner, std::move(painter), hint, width, height);
  connect(button_, &QPushButton::clicked, this, [this] { ButtonClick(); });
  menu_ = new TContextMenu(owner);
}

// The menu's pick handler captures this object, so the menu must go with it; where the owner has
// already deleted the menu, the QPointer is null and the delete does nothing.
TMenuButton::~TMenuButton() { delete menu_.data(); }

void TMenuButton::SetHint(const std::string& hint) {
  if (button_ != nullptr) button_->setToolTip(QStr(hint));
}

void TMenuButton::ButtonClick() {
  if (menu_ == nullptr || button_ == nullptr) return;
  if (menu_->IsOpen()) {
    menu_->Close();
    return;
  }
  if (!OnItems) return;
  std::vector<TContextMenuItem> rows = OnItems();
  if (rows.empty()) return;
  // The pick handler is looked up when a row is picked, so a handler set later still counts.
  OpenContextMenuAt(menu_, button_, QPointF(0, button_->height() + 2), std::move(rows), [this](const std::string& key) {
    if (OnPick) OnPick(key);
  });
}

}  // namespace orvid
