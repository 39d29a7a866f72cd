#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QPainter>

#include "controls/foundation/UPickerCover.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// What lies under a popup: it must not see anything that lands on the cover.
class TBeneath : public TOrvidControl {
 public:
  using TOrvidControl::TOrvidControl;
  std::vector<std::string> log;

 protected:
  void Paint(QPainter& canvas) override { canvas.fillRect(rect(), QColor::fromRgba(ThemeSurface)); }
  void MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, double, double, bool) override { log.push_back("down"); }
  void MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, double, double) override { log.push_back("up"); }
  bool MouseWheel(Qt::KeyboardModifiers, int, double, double) override {
    log.push_back("wheel");
    return true;
  }
};

// A window that would open a menu on a right click that reached it.
class TMenuWindow : public QWidget {
 public:
  int menus = 0;

 protected:
  void contextMenuEvent(QContextMenuEvent*) override { ++menus; }
};

// A list of four rows 20 high; a left click on a row picks it.
class TListPopup : public TPopupControl {
 public:
  using TPopupControl::TPopupControl;
  int closed = 0;

  void Open(QWidget* host, QPointF at, std::function<void(int)> onPick) {
    Close();
    onPick_ = std::move(onPick);
    ShowOver(host, QRectF(at, QSizeF(120, 80)));
  }
  bool HasHandler() const { return onPick_ != nullptr; }

 protected:
  void Paint(QPainter& canvas) override { canvas.fillRect(rect(), QColor::fromRgba(ThemeRaised)); }
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double, double y, bool) override {
    if (button == Qt::LeftButton) Pick(onPick_, static_cast<int>(y / 20));
  }
  void Closed() override {
    ++closed;
    onPick_ = nullptr;
  }

 private:
  std::function<void(int)> onPick_;
};

struct TScene {
  test::TFormHost host{QSize(400, 300)};
  TBeneath* beneath = new TBeneath;
  QPointer<TListPopup> popup;
  TScene() {
    host.Dock(beneath, TAlign::Client);
    popup = new TListPopup(beneath);
  }
};

TEST(PickerCoverScaled, AnyButtonOrWheelOutsideClosesWithoutReachingBeneath) {
  enum TKind { kLeft, kRight, kMiddle, kWheel };
  for (const TKind kind : {kLeft, kRight, kMiddle, kWheel}) {
    SCOPED_TRACE(kind);
    TScene s;
    int picked = -1;
    s.popup->Open(s.host.Form(), {100, 50}, [&](int row) { picked = row; });
    test::PumpEvents();
    ASSERT_TRUE(s.popup->IsOpen());
    EXPECT_EQ(s.popup->Cover()->geometry(), s.host.Form()->rect());
    const QPointF outside(300, 250);
    if (kind == kWheel)
      EXPECT_TRUE(test::TurnWheel(s.beneath, outside, -120));
    else
      test::Click(s.beneath, outside, kind == kLeft ? Qt::LeftButton : kind == kRight ? Qt::RightButton : Qt::MiddleButton);
    EXPECT_FALSE(s.popup->IsOpen());
    EXPECT_FALSE(s.popup->isVisible());
    EXPECT_FALSE(s.popup->Cover()->isVisible());
    EXPECT_FALSE(s.popup->HasHandler());
    EXPECT_EQ(picked, -1);
    EXPECT_TRUE(s.beneath->log.empty()) << s.beneath->log.front();
    // Once closed the cover is gone: the next click is the widget's.
    test::Click(s.beneath, outside);
    EXPECT_EQ(s.beneath->log, (std::vector<std::string>{"down", "up"}));
  }
}

TEST(PickerCover, RightClickOnTheCoverOpensNoMenuOfTheWindow) {
  TMenuWindow window;
  window.resize(300, 200);
  auto* plain = new QWidget;  // passes a right click on to the window
  Dock(&window, plain, TAlign::Client);
  ASSERT_TRUE(test::ShowActive(&window));
  test::Click(plain, {200, 150}, Qt::RightButton);
  ASSERT_EQ(window.menus, 1);
  auto* popup = new TListPopup(plain);
  popup->Open(&window, {10, 10}, [](int) {});
  test::Click(plain, {200, 150}, Qt::RightButton);
  EXPECT_FALSE(popup->IsOpen());
  EXPECT_EQ(window.menus, 1);
}

TEST(PickerCoverScaled, APickClosesFirstAndTheHandlerMayReopen) {
  TScene s;
  std::vector<int> picks;
  std::function<void(int)> onPick = [&](int row) {
    EXPECT_FALSE(s.popup->IsOpen());  // closed before the handler runs
    picks.push_back(row);
    if (picks.size() == 1) s.popup->Open(s.host.Form(), {100, 50}, onPick);
  };
  s.popup->Open(s.host.Form(), {100, 50}, onPick);
  test::Click(s.popup, {60, 30});  // row 1
  EXPECT_EQ(picks, std::vector<int>{1});
  EXPECT_TRUE(s.popup->IsOpen());  // opened again by the handler
  EXPECT_TRUE(s.popup->HasHandler());
  test::Click(s.popup, {60, 70});  // row 3
  EXPECT_EQ(picks, (std::vector<int>{1, 3}));
  EXPECT_FALSE(s.popup->IsOpen());
  // The right button does nothing on a row.
  s.popup->Open(s.host.Form(), {100, 50}, onPick);
  test::Click(s.popup, {60, 30}, Qt::RightButton);
  EXPECT_TRUE(s.popup->IsOpen());
  EXPECT_EQ(picks.size(), 2u);
}

TEST(PickerCover, NoPopupEverBecomesAWindow) {
  const auto windows = QApplication::topLevelWidgets().size();
  TScene s;
  const auto withHost = QApplication::topLevelWidgets().size();
  EXPECT_EQ(withHost, windows + 1);
  auto check = [&] {
    EXPECT_FALSE(s.popup->isWindow());
    EXPECT_FALSE(s.popup->Cover()->isWindow());
    EXPECT_EQ(QApplication::topLevelWidgets().size(), withHost);
  };
  check();
  for (int i = 0; i < 3; ++i) {
    s.popup->Open(s.host.Form(), {10, 10 + 20.0 * i}, [](int) {});
    check();
    EXPECT_EQ(s.popup->parentWidget(), s.host.Form());
    EXPECT_EQ(s.popup->Cover()->parentWidget(), s.host.Form());
    // The cover is in front of everything else, the popup in front of the cover.
    const auto kids = s.host.Form()->children();
    EXPECT_EQ(kids.back(), s.popup.data());
    EXPECT_EQ(kids[kids.size() - 2], s.popup->Cover());
    s.popup->Close();
    check();
    EXPECT_NE(s.popup->parentWidget(), s.host.Form());
    EXPECT_TRUE(s.popup->isHidden());
  }
  s.popup->Close();  // closing a closed popup only runs Closed()
  EXPECT_EQ(s.popup->closed, 7);  // each Open closes first
}

TEST(PickerCover, CoverFollowsTheHostAndThePopupGoesWithItsOwner) {
  TScene s;
  s.popup->Open(s.host.Form(), {10, 10}, [](int) {});
  SetWidgetBounds(s.host.Form(), QRectF(0, 0, 500, 350));
  test::PumpEvents();
  EXPECT_EQ(s.popup->Cover()->geometry(), QRect(0, 0, 500, 350));
  QPointer<TPickerCover> cover = s.popup->Cover();
  delete s.beneath;  // the owner goes while its popup is open
  EXPECT_TRUE(s.popup.isNull());
  EXPECT_TRUE(cover.isNull());

  TScene closed;  // and while it is closed
  closed.popup->Open(closed.host.Form(), {10, 10}, [](int) {});
  closed.popup->Close();
  cover = closed.popup->Cover();
  delete closed.beneath;
  EXPECT_TRUE(closed.popup.isNull());
  EXPECT_TRUE(cover.isNull());
}

}  // namespace
}  // namespace orvid
