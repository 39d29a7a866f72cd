#pragma once
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "controls/UContextMenu.h"
#include "controls/UIconButton.h"
#include "core/USignal.h"

namespace orvid {

// An icon button with a drop-down menu whose rows are asked for at each click; the menu opens
// 2 below the button's lower left corner, and a click while it is open closes it. The button,
// the menu and this object belong to the owner widget; the caller places Button() in its layout.
class TMenuButton : public QObject {
  Q_OBJECT
 public:
  // Without a painter the button shows the menu icon.
  TMenuButton(QWidget* owner, TIconPainter painter, const std::string& hint, double width, double height);
  ~TMenuButton() override;

  QPushButton* Button() const { return button_; }
  TContextMenu* Menu() const { return menu_; }
  void SetHint(const std::string& hint);

  // The rows, built at each click; none: nothing opens.
  TSignal<std::vector<TContextMenuItem>()> OnItems;
  // The picked row's key.
  TSignal<void(const std::string& key)> OnPick;

  // What a click on the button does.
  void ButtonClick();

 private:
  QPointer<QPushButton> button_;
  QPointer<TContextMenu> menu_;
};

}  // namespace orvid
