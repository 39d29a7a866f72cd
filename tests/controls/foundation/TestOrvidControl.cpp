/*
 * Sends a recording control through Qt's event system and checks what the base control makes of
 * it: opacity, mouse, wheel and key input, hit testing, resizing, focus and hints. The probe
 * overrides the protected handlers and appends a line to its log in the input ones, so a test
 * reads both the calls and their order from one vector. Logs are compared whole, so a test clears
 * what earlier steps left behind before the step it checks. Where a result depends on events Qt
 * delivers later, the test pumps them first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "controls/foundation/UOrvidControl.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A control that fills itself with one colour and writes down what happens to it.
class TProbe : public TOrvidControl {
 public:
  explicit TProbe(QWidget* parent = nullptr, std::uint32_t fill = 0) : TOrvidControl(parent), fill_(fill) {}
  std::vector<std::string> log;
  std::vector<QPointF> points;
  bool takeWheel = false;
  // Off by default, since pointer moves made for other reasons would otherwise put enter and leave
  // lines into logs that are compared whole.
  bool logHover = false;
  int resized = 0;

 protected:
  void Paint(QPainter& canvas) override {
    // Zero doubles as "no fill", so such a probe lets what is behind it show through. Other values
    // are read as ARGB, 0xFFFFFFFF being opaque white.
    if (fill_ != 0) canvas.fillRect(rect(), QColor::fromRgba(fill_));
  }
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool doubleClick) override {
    log.push_back(std::string("down ") + Button(button) + (doubleClick ? " double" : ""));
    // Grows on presses only, so one click leaves exactly one point.
    points.emplace_back(x, y);
  }
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, double, double) override {
    log.push_back(std::string("up ") + Button(button));
  }
  bool MouseWheel(Qt::KeyboardModifiers, int delta, double, double) override {
    log.push_back("wheel " + std::to_string(delta));
    // False leaves the wheel to the parent, true ends it here.
    return takeWheel;
  }
  void DblClick() override { log.push_back("dblclick"); }
  void DoMouseEnter() override {
    if (logHover) log.push_back("enter");
  }
  void DoMouseLeave() override {
    if (logHover) log.push_back("leave");
  }
  void KeyDown(TKeyArgs& key) override {
    log.push_back("key " + std::to_string(key.Key));
    key.Handled = key.Key == vkReturn;
  }
  void Resized() override { ++resized; }

 private:
  static const char* Button(Qt::MouseButton b) { return b == Qt::LeftButton ? "left" : b == Qt::RightButton ? "right" : "other"; }
  std::uint32_t fill_;
};

TEST(OrvidControlScaled, OpacityMultipliesUpTheChain) {
  test::TFormHost host(QSize(200, 100));
  auto* back = new TProbe(nullptr, ThemeImageBlack);
  host.Dock(back, TAlign::Client);
  auto* outer = new TProbe(back);  // paints nothing itself
  outer->SetBounds(0, 0, 100, 100);
  outer->SetOpacity(0.5);
  auto* inner = new TProbe(outer, 0xFFFFFFFF);
  inner->SetBounds(10, 10, 50, 50);
  inner->SetOpacity(0.5);
  outer->show();
  inner->show();
  // 0.5 of its own times 0.5 of the outer one. White then lands at 255 * 0.25 = 63.75 over black,
  // hence 64 with one step for rounding.
  EXPECT_DOUBLE_EQ(inner->AbsoluteOpacity(), 0.25);
  test::PumpEvents();
  const QImage shot = test::Grab(host.Form());
  const QColor c = test::PixelAt(shot, inner->LocalToAbsolute(QPointF(25, 25)));
  EXPECT_NEAR(c.red(), 64, 1);  // white at a quarter over black
  EXPECT_NEAR(c.green(), 64, 1);
  // Right of the outer control, which ends at x = 100, so the backdrop must be untouched.
  EXPECT_EQ(test::PixelAt(shot, {150, 50}).red(), 0);
  // Opacity is kept within 0..1.
  inner->SetOpacity(7);
  EXPECT_DOUBLE_EQ(inner->Opacity(), 1);
}

TEST(OrvidControlScaled, MouseEventsInLocalUnitsAndDoubleClickOrder) {
  test::TFormHost host(QSize(300, 200));
  auto* probe = new TProbe;
  host.Dock(probe, TAlign::None);
  probe->SetBounds(40, 30, 100, 80);
  test::PumpEvents();

  test::Click(probe, {10.5, 7.25});
  ASSERT_EQ(probe->points.size(), 1u);
  // Qt hands widgets whole units of the screen's pixels: within half a unit.
  EXPECT_NEAR(probe->points[0].x(), 10.5, 0.5);
  EXPECT_NEAR(probe->points[0].y(), 7.25, 0.5);

  probe->log.clear();
  test::DoubleClick(probe, {20, 20});
  // Qt sends the second press as a double click event instead of a plain press. The control still
  // gets its MouseDown for it, and DblClick runs after that but before the release.
  const std::vector<std::string> expect = {"down left", "up left", "down left double", "dblclick", "up left"};
  EXPECT_EQ(probe->log, expect);

  // The right button: the same events, no double click handler (controls act on the left one).
  probe->log.clear();
  test::DoubleClick(probe, {20, 20}, Qt::RightButton);
  const std::vector<std::string> right = {"down right", "up right", "down right double", "up right"};
  EXPECT_EQ(probe->log, right);
}

TEST(OrvidControl, EnterLeaveAndWheelGoingToTheParent) {
  test::TFormHost host(QSize(300, 200));
  auto* parent = new TProbe;
  host.Dock(parent, TAlign::Client);
  auto* child = new TProbe(parent);
  child->SetBounds(10, 10, 50, 50);
  child->show();
  child->logHover = true;
  test::PumpEvents();
  // Parks the pointer outside the child, which spans 10 to 60, so that the next move is a real
  // entry; the log is cleared of anything this move caused.
  test::MoveMouse(host.Form(), {200, 150});
  child->log.clear();
  test::MoveMouse(child, {5, 5});
  test::MoveMouse(child, {100, 100});
  EXPECT_EQ(child->log, (std::vector<std::string>{"enter", "leave"}));

  parent->log.clear();
  child->log.clear();
  EXPECT_FALSE(test::TurnWheel(child, {5, 5}, 120));  // nobody takes it
  EXPECT_EQ(child->log, std::vector<std::string>{"wheel 120"});
  EXPECT_EQ(parent->log, std::vector<std::string>{"wheel 120"});
  child->takeWheel = true;
  parent->log.clear();
  EXPECT_TRUE(test::TurnWheel(child, {5, 5}, -240));
  EXPECT_TRUE(parent->log.empty());
}

TEST(OrvidControl, HitTestOffLetsTheMouseThrough) {
  test::TFormHost host(QSize(300, 200));
  auto* below = new TProbe;
  host.Dock(below, TAlign::Client);
  auto* above = new TProbe(below);
  above->SetBounds(0, 0, 100, 100);
  above->SetHitTest(false);
  above->show();
  EXPECT_FALSE(above->HitTest());
  test::PumpEvents();
  test::Click(above, {50, 50});
  EXPECT_TRUE(above->log.empty());
  EXPECT_EQ(below->log, (std::vector<std::string>{"down left", "up left"}));
}

TEST(OrvidControl, ResizedRunsAtOnceAlsoWhileHidden) {
  auto* probe = new TProbe;
  std::unique_ptr<QWidget> parent(new QWidget);
  probe->setParent(parent.get());
  int told = 0;
  // Declared after the parent, so the link is destroyed before the probe that the parent deletes.
  const TConnection probeResizedLink = probe->OnResized.Connect([&] {
    ++told;
    EXPECT_EQ(probe->width(), 50);  // the new size is there when it is told
  });
  probe->SetBounds(5, 5, 50, 40);
  // Checked without pumping or showing: Qt holds back the resize event of a hidden widget, so the
  // count can only come from the SetBounds call itself.
  EXPECT_EQ(probe->resized, 1);
  EXPECT_EQ(told, 1);
  probe->SetBounds(8, 8, 50, 40);  // moving is not resizing
  EXPECT_EQ(probe->resized, 1);
  parent->show();  // Qt's own late event for the same size tells nothing again
  test::PumpEvents();
  EXPECT_EQ(probe->resized, 1);
  parent->hide();
}

TEST(OrvidControl, FocusKeysAndTheDefaults) {
  test::TFormHost host(QSize(300, 200));
  auto* probe = new TProbe;
  host.Dock(probe, TAlign::Top);
  EXPECT_EQ(probe->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(probe->hasMouseTracking());
  EXPECT_TRUE(probe->HitTest());
  probe->SetCanFocus(true);
  probe->setFocus();
  test::PumpEvents();
  ASSERT_TRUE(probe->hasFocus());
  test::PressKey(probe, Qt::Key_Return);
  test::PressKey(probe, Qt::Key_A);
  // Handlers get translated key codes: Qt's own value for Return is 0x01000004, not 13. The A is
  // logged too, though the probe marks only Return as handled.
  EXPECT_EQ(probe->log, (std::vector<std::string>{"key 13", "key 65"}));
  probe->Tag = 3;
  probe->TagString = "base/wb";
  EXPECT_EQ(probe->LocalToAbsolute(QPointF(1, 2)), QPointF(1, 2));
  probe->SetCursorShape(crHandPoint);
  EXPECT_EQ(probe->cursor().shape(), Qt::PointingHandCursor);
}

TEST(OrvidControl, ChangedHintIsShownAtOnce) {
  test::TFormHost host(QSize(300, 200));
  auto* probe = new TProbe;
  host.Dock(probe, TAlign::Client);
  probe->SetHint("Yellow");
  test::MoveMouse(probe, {20, 20});
  ASSERT_TRUE(probe->underMouse());
  // Sent by hand, so the test need not wait for Qt's hover delay.
  QHelpEvent help(QEvent::ToolTip, QPoint(20, 20), probe->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(probe, &help);
  ASSERT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Yellow");
  probe->SetHint("Red");  // the pointer moved to another item
  // No second help event was sent, so SetHint itself must have changed the open tip.
  EXPECT_EQ(QToolTip::text(), "Red");
  probe->SetHint("");
  // Qt may take a tip down with a short delay, hence a wait with a limit instead of a direct
  // check.
  test::Pump([] { return !QToolTip::isVisible(); }, 2000);
  EXPECT_FALSE(QToolTip::isVisible());
}

}  // namespace
}  // namespace orvid
