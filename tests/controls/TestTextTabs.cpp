/*
 * Tests a row of equally wide tabs that reports clicks but leaves the choice of the current tab to
 * its owner. The rig collects the picked indexes and reads the underline colour from a grabbed
 * picture, so the tests compare what is reported, what is stored and what is painted. The index
 * moves only through SetIndex here, and may point past the last tab.
 */
#include <gtest/gtest.h>

#include <vector>

#include "controls/UTextTabs.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Starts without captions, so a test can check the empty state before calling SetTexts. The mouse
// is parked at (390, 110), off the tabs, to keep hover out of the first checks.
struct TTabsRig {
  test::TFormHost host{QSize(400, 120)};
  TTextTabs* tabs = new TTextTabs;
  std::vector<int> picks;
  TTabsRig() {
    host.Dock(tabs, TAlign::None);
    tabs->SetBounds(0, 10, 300, tabs->height());
    links += tabs->OnPick.Connect([this](int i) { picks.push_back(i); });
    test::MoveMouse(host.Form(), {390, 110});
  }
  // Works for three tabs over the 300 wide row only: tab 1 is read at 300 / 3 + 50 = 150, its
  // middle, and 1.5 above the bottom edge.
  QColor Underline(int i) const {
    return test::PixelAt(test::Grab(tabs), QPointF(300.0 * i / 3 + 50, tabs->height() - 1.5));
  }
  TConnections links;
};

TEST(TextTabs, TabAtAPoint) {
  TTabsRig rig;
  EXPECT_EQ(rig.tabs->height(), 38);
  EXPECT_EQ(rig.tabs->TabAt(10), -1);  // no tabs
  rig.tabs->SetTexts({"Library", "Folders", "Presets"});
  struct TCase {
    double x;
    int tab;
  };
  // Three tabs share 300, so a boundary belongs to the tab on its right: 99.9 is tab 0 and 100 is
  // tab 1. Points off either end count as the nearest tab.
  for (const TCase c : {TCase{0, 0}, {99.9, 0}, {100, 1}, {199.9, 1}, {200, 2}, {299.9, 2}, {-40, 0}, {900, 2}})
    EXPECT_EQ(rig.tabs->TabAt(c.x), c.tab) << c.x;
  // Without width nothing is under the mouse.
  rig.tabs->SetBounds(0, 10, 0, 38);
  EXPECT_EQ(rig.tabs->TabAt(0), -1);
}

TEST(TextTabsScaled, ClicksAndIndex) {
  TTabsRig rig;
  test::Click(rig.tabs, {150, 19});
  EXPECT_TRUE(rig.picks.empty());  // no tabs: nothing to report
  rig.tabs->SetTexts({"Library", "Folders", "Presets"});
  EXPECT_EQ(rig.tabs->Index(), 0);
  test::Click(rig.tabs, {250, 19});
  test::Click(rig.tabs, {50, 19});  // the current tab too
  test::Click(rig.tabs, {150, 19}, Qt::RightButton);
  // The click at 250 gives 2 and the one at 50 gives 0; the right click at 150 adds nothing.
  EXPECT_EQ(rig.picks, (std::vector<int>{2, 0}));
  EXPECT_EQ(rig.tabs->Index(), 0);  // clicks never change it
  EXPECT_TRUE(test::ColourNear(rig.Underline(0), ThemeAccent));
  rig.tabs->SetIndex(2);
  EXPECT_TRUE(test::ColourNear(rig.Underline(2), ThemeAccent));
  EXPECT_TRUE(test::ColourNear(rig.Underline(0), 0xFF2A2A2A));
  // Out of range: no tab is current, no underline.
  rig.tabs->SetIndex(3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(test::ColourNear(rig.Underline(i), 0xFF2A2A2A)) << i;
  // New captions keep the index.
  rig.tabs->SetIndex(1);
  rig.tabs->SetTexts({"A", "B"});
  EXPECT_EQ(rig.tabs->Index(), 1);
}

TEST(TextTabsScaled, Hover) {
  TTabsRig rig;
  rig.tabs->SetTexts({"Library", "Folders", "Presets"});
  test::MoveMouse(rig.tabs, {120, 19});
  EXPECT_EQ(rig.tabs->HoverIndex(), 1);
  EXPECT_EQ(rig.tabs->cursor().shape(), Qt::PointingHandCursor);
  test::MoveMouse(rig.host.Form(), {390, 110});
  EXPECT_EQ(rig.tabs->HoverIndex(), -1);
  EXPECT_EQ(rig.tabs->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace orvid
