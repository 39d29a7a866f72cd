#include <gtest/gtest.h>

#include <QWidget>

#include "app/UWindowState.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

TEST(WindowState, PlacementVisibleTable) {
  const QRect screen(0, 0, 1920, 1080);  // a virtual screen of one monitor
  struct TCase {
    QRect rect;
    bool visible;
  };
  const TCase cases[] = {
      {{100, 100, 1280, 800}, true},
      {{1920 - 40, 100, 800, 600}, true},    // 40 + 120 = 160 wide inside
      {{1920 - 39, 100, 800, 600}, false},   // 159
      {{100, 1080 + 40, 800, 200}, true},    // 80 high inside
      {{100, 1080 + 41, 800, 200}, false},   // 79
      {{-400, 100, 440, 600}, true},         // right edge 40: from -120 to 40
      {{-400, 100, 439, 600}, false},
      {{100, -400, 800, 360}, true},         // bottom edge -40: from -120 to -40
      {{100, -400, 800, 359}, false},
      {{5000, 3000, 1280, 800}, false},      // a monitor that is gone
      {{100, 100, 150, 900}, false},         // too narrow to be reached
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsPlacementVisible(c.rect, screen), c.visible)
        << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x" << c.rect.height();
  // Two monitors side by side form one virtual screen.
  EXPECT_TRUE(IsPlacementVisible({3000, 100, 800, 600}, QRect(0, 0, 3840, 1080)));
  EXPECT_FALSE(VirtualScreenRect().isEmpty());
}

TEST(WindowState, CaptureNeedsTwoHundredEachWay) {
  const struct {
    QSize size;
    bool valid;
  } cases[] = {{{800, 600}, true}, {{200, 200}, true}, {{150, 900}, false}, {{900, 199}, false}};
  for (const auto& c : cases) {
    QWidget form;
    form.setMinimumSize(1, 1);
    form.setGeometry(QRect(QPoint(30, 40), c.size));
    const TSavedWindow saved = CaptureWindowState(form, {});
    EXPECT_EQ(saved.Valid, c.valid) << c.size.width() << "x" << c.size.height();
    EXPECT_EQ(saved.Left, 30);
    EXPECT_EQ(saved.Width, c.size.width());
    EXPECT_FALSE(saved.Maximized);
  }
}

TEST(WindowState, RestoreAndCaptureRoundTrip) {
  {
    // An invalid record changes nothing.
    QWidget form;
    form.setGeometry(50, 60, 700, 500);
    RestoreWindowState(form, TSavedWindow{false, 300, 300, 900, 700, true});
    EXPECT_EQ(form.geometry(), QRect(50, 60, 700, 500));
    EXPECT_FALSE(form.isMaximized());
  }
  {
    // A rectangle on a monitor that is gone is not applied; the window still maximises.
    QWidget form;
    form.setGeometry(50, 60, 700, 500);
    RestoreWindowState(form, TSavedWindow{true, 90000, 90000, 900, 700, true});
    EXPECT_EQ(form.normalGeometry(), QRect(50, 60, 700, 500));
    EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
  }
  {
    // A maximised window keeps the normal rectangle it was given, and gives it back on closing.
    QWidget form;
    const TSavedWindow saved{true, 40, 50, 640, 420, true};
    RestoreWindowState(form, saved);
    ASSERT_TRUE(test::ShowActive(&form));
    EXPECT_TRUE(form.isMaximized());
    const TSavedWindow again = CaptureWindowState(form, {});
    EXPECT_TRUE(again.Valid);
    EXPECT_TRUE(again.Maximized);
    EXPECT_EQ(QRect(again.Left, again.Top, again.Width, again.Height), QRect(40, 50, 640, 420));
  }
  {
    // A normal window comes back where it was.
    QWidget form;
    RestoreWindowState(form, TSavedWindow{true, 70, 80, 660, 430, false});
    ASSERT_TRUE(test::ShowActive(&form));
    const TSavedWindow again = CaptureWindowState(form, {});
    EXPECT_EQ(QRect(again.Left, again.Top, again.Width, again.Height), QRect(70, 80, 660, 430));
    EXPECT_FALSE(again.Maximized);
  }
}

}  // namespace
}  // namespace orvid
