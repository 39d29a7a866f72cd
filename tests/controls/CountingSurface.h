#pragma once
#include <QPainter>

#include "controls/foundation/UOrvidControl.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid::test {

// What lies under a popup, a title bar or a control under test: a plain surface that counts the
// presses and wheel turns that reach it.
class TCountingSurface : public TOrvidControl {
 public:
  using TOrvidControl::TOrvidControl;
  int presses = 0;
  int wheels = 0;

 protected:
  void Paint(QPainter& canvas) override { canvas.fillRect(rect(), QColor::fromRgba(ThemeSurface)); }
  void MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, double, double, bool) override { ++presses; }
  bool MouseWheel(Qt::KeyboardModifiers, int, double, double) override {
    ++wheels;
    return true;
  }
};

}  // namespace orvid::test
