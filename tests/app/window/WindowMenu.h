#pragma once
#include <gtest/gtest.h>

#include <string>

#include "controls/UContextMenu.h"
#include "uikit/UiKit.h"

namespace orvid {

// Picks a command of the open context menu by clicking the middle of its row, found by the menu's
// own hit test.
inline void PickMenu(TContextMenu* menu, const std::string& key) {
  const auto& items = menu->Items();
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    if (items[static_cast<std::size_t>(i)].Key != key) continue;
    double top = -1, bottom = -1;
    for (double y = 0; y < menu->height(); y += 0.5)
      if (menu->RowAt(y) == i) {
        if (top < 0) top = y;
        bottom = y;
      }
    if (top < 0) break;
    test::Click(menu, {30, (top + bottom) / 2});
    return;
  }
  ADD_FAILURE() << "no menu command " << key;
}

}  // namespace orvid
