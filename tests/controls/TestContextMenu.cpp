/*
 * Checks a popup menu and the button that opens one: sizes and placement through static functions,
 * then rows, picks, hover and closing through simulated mouse input. TMenuRig lays a
 * press-counting surface under the menu, so a click that leaked through would show in its count.
 * Rows supplies the standard menu and kRowY the middle of each of its rows, and the two must
 * change together. Picked keys travel from the handler given to Open, or from the button's OnPick,
 * into the rig's list.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QPushButton>
#include <string>
#include <vector>

#include "CountingSurface.h"
#include "controls/UContextMenu.h"
#include "controls/UMenuButton.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// One enabled command, one disabled, a separator and another enabled command. The separator takes
// an index too, so "reset" is row 3.
std::vector<TContextMenuItem> Rows() {
  return {TContextMenuItem::Command("copy", "Copy settings"), TContextMenuItem::Command("paste", "Paste settings", false),
          TContextMenuItem::Line(), TContextMenuItem::Command("reset", "Reset")};
}

// Row tops: 4, 32, 60 (the separator, 9 high), 69.
constexpr double kRowY[] = {18, 46, 64, 83};

// The menu is created as a child of back but opened on the form, so its positions are in form
// coordinates.
struct TMenuRig {
  test::TFormHost host{QSize(800, 600)};
  test::TCountingSurface* back = new test::TCountingSurface;
  TContextMenu* menu = nullptr;
  std::vector<std::string> picks;
  TMenuRig() {
    host.Dock(back, TAlign::Client);
    menu = new TContextMenu(back);
  }
  // Each call hands over a fresh handler that appends the picked key; rows is moved from, which is
  // fine as it is a copy.
  void Open(QPointF at, std::vector<TContextMenuItem> rows = Rows()) {
    menu->Open(host.Form(), std::move(rows), at, [this](const std::string& key) { picks.push_back(key); });
  }
};

TEST(ContextMenu, ItemsAndSizes) {
  const TContextMenuItem line = TContextMenuItem::Line();
  EXPECT_TRUE(line.Separator);
  EXPECT_FALSE(line.Enabled);
  EXPECT_EQ(line.Key, "");
  EXPECT_TRUE(TContextMenuItem::Command("a", "A").Enabled);
  // 170 is the least width; the height is 8 of padding and one row of 28.
  EXPECT_EQ(TContextMenu::SizeFor({TContextMenuItem::Command("a", "A")}), QSizeF(170, 36));
  EXPECT_EQ(TContextMenu::SizeFor(Rows()), QSizeF(170, 8 + 28 * 3 + 9));
  const std::string longText = "Synchronise the settings of every selected photo";
  const double w = MeasureTextWidth(QStr(longText), 12) + 32;
  // Guards the next check: if the text were narrower, the minimum width would win and the text's
  // own width would go untested.
  ASSERT_GT(w, 170);
  EXPECT_EQ(TContextMenu::SizeFor({TContextMenuItem::Command("a", longText), TContextMenuItem::Line()}), QSizeF(w, 45));
  EXPECT_EQ(TContextMenu::SizeFor({}), QSizeF(170, 8));
}

TEST(ContextMenu, Placement) {
  const QSizeF size(170, 100), host(800, 600);
  struct TCase {
    const char* what;
    QPointF point;
    QPointF at;
  };
  const TCase cases[] = {
      {"at the point", {100, 100}, {100, 100}},
      {"ends exactly at the edges", {630, 500}, {630, 500}},
      {"moved left at the right edge", {700, 100}, {628, 100}},
      {"upwards from the point at the bottom", {100, 550}, {100, 450}},
      {"both", {790, 590}, {628, 490}},
  };
  // A menu that would cross the right edge ends 2 short of it, 800 - 170 - 2 = 628, while at the
  // bottom it flips to end at the point, 550 - 100 = 450. One that ends exactly on the edges, 630
  // + 170 = 800, isn't moved.
  for (const TCase& c : cases) EXPECT_EQ(TContextMenu::PlaceAt(c.point, size, host), c.at) << c.what;
  // The host is smaller than the menu both ways, so the position stops at 0, 0 instead of going
  // negative.
  EXPECT_EQ(TContextMenu::PlaceAt({10, 60}, size, QSizeF(100, 80)), QPointF(0, 0));
}

TEST(ContextMenuScaled, RowsUnderTheMouse) {
  TMenuRig rig;
  rig.Open({100, 100});
  struct TCase {
    double y;
    int row;
  };
  // A row owns its top edge but not its bottom one, and the separator and the padding belong to no
  // row. The disabled row 1 is still found here; refusing it is left to the click.
  for (const TCase c : {TCase{0, -1}, {3.9, -1}, {4, 0}, {31.9, 0}, {32, 1}, {60, -1}, {68.9, -1}, {69, 3}, {96.9, 3},
                        {97, -1}})
    EXPECT_EQ(rig.menu->RowAt(c.y), c.row) << c.y;
}

TEST(ContextMenuScaled, OnlyEnabledCommandsPick) {
  TMenuRig rig;
  rig.Open({100, 100});
  test::Click(rig.menu, {50, kRowY[1]});  // disabled
  test::Click(rig.menu, {50, kRowY[2]});  // separator
  test::Click(rig.menu, {50, kRowY[0]}, Qt::RightButton);
  // None of the three clicks closes the menu, so a miss on a dead row lets the user try again.
  EXPECT_TRUE(rig.menu->IsOpen());
  EXPECT_TRUE(rig.picks.empty());
  test::Click(rig.menu, {50, kRowY[3]});
  EXPECT_EQ(rig.picks, (std::vector<std::string>{"reset"}));
  EXPECT_FALSE(rig.menu->IsOpen());
  EXPECT_FALSE(rig.menu->Cover()->isVisible());
  // The cover and the menu took the clicks; none reached the surface beneath.
  EXPECT_EQ(rig.back->presses, 0);
}

TEST(ContextMenuScaled, HandlerRunsAfterCloseAndMayOpenAnother) {
  TMenuRig rig;
  TContextMenu* second = new TContextMenu(rig.back);
  bool firstOpenInHandler = true;
  // Notes whether the first menu is still open when its handler runs, then opens a second from
  // inside the handler. If the menu closed after the handler, the state captured here would be
  // true.
  rig.menu->Open(rig.host.Form(), Rows(), {100, 100}, [&](const std::string& key) {
    firstOpenInHandler = rig.menu->IsOpen();
    second->Open(rig.host.Form(), {TContextMenuItem::Command("sub", key + " more")}, {300, 100},
                 [&](const std::string& k) { rig.picks.push_back(k); });
  });
  test::Click(rig.menu, {50, kRowY[0]});
  EXPECT_FALSE(firstOpenInHandler);
  ASSERT_TRUE(second->IsOpen());
  EXPECT_FALSE(rig.menu->IsOpen());
  test::Click(second, {50, 18});
  EXPECT_EQ(rig.picks, (std::vector<std::string>{"sub"}));
  // A click outside closes without a pick; a new Open replaces the one before.
  rig.Open({100, 100});
  test::Click(rig.host.Form(), {600, 500});
  EXPECT_FALSE(rig.menu->IsOpen());
  rig.Open({100, 100});
  // Opens again without closing; the single "x" added below shows that the earlier rows and
  // handler are gone.
  rig.Open({200, 200}, {TContextMenuItem::Command("x", "X")});
  EXPECT_EQ(rig.menu->geometry().topLeft(), QPoint(200, 200));
  test::Click(rig.menu, {50, 18});
  EXPECT_EQ(rig.picks, (std::vector<std::string>{"sub", "x"}));
  EXPECT_EQ(rig.back->presses, 0);
}

TEST(ContextMenuScaled, HoverLightsEnabledRowsOnly) {
  TMenuRig rig;
  rig.Open({100, 100});
  auto face = [&](int row) {
    // Samples 8 inside the right edge, clear of the short labels. The 100s are the point where the
    // menu was opened, as the grab is of the whole form.
    return test::PixelAt(test::Grab(rig.host.Form()), QPointF(100 + rig.menu->width() - 8, 100 + kRowY[row]));
  };
  test::MoveMouse(rig.menu, {50, kRowY[0]});
  EXPECT_EQ(rig.menu->HoverRow(), 0);
  EXPECT_TRUE(test::ColourNear(face(0), ThemeControl));
  test::MoveMouse(rig.menu, {50, kRowY[1]});
  EXPECT_EQ(rig.menu->HoverRow(), 1);  // hovered, but a disabled row shows nothing
  EXPECT_TRUE(test::ColourNear(face(1), ThemeRaised));
  EXPECT_TRUE(test::ColourNear(face(0), ThemeRaised));
  test::MoveMouse(rig.host.Form(), {600, 500});
  EXPECT_EQ(rig.menu->HoverRow(), -1);
}

TEST(ContextMenuScaled, OpenAtAControl) {
  TMenuRig rig;
  auto* inner = new TOrvidControl(rig.back);
  inner->SetBounds(50, 60, 200, 100);
  inner->show();
  EXPECT_TRUE(OpenContextMenuAt(rig.menu, inner, {10, 20}, Rows(), [&](const std::string& k) { rig.picks.push_back(k); }));
  EXPECT_EQ(rig.menu->parentWidget(), rig.host.Form());
  // The point is mapped from the control to the form: 50 + 10 and 60 + 20.
  EXPECT_EQ(rig.menu->geometry().topLeft(), QPoint(60, 80));
  rig.menu->Close();
  // Without a control, or with one that isn't on a window, the call reports false and the menu
  // stays closed.
  EXPECT_FALSE(OpenContextMenuAt(rig.menu, nullptr, {0, 0}, Rows(), nullptr));
  TOrvidControl loose;  // not on a shown window
  EXPECT_FALSE(OpenContextMenuAt(rig.menu, &loose, {0, 0}, Rows(), nullptr));
  EXPECT_FALSE(rig.menu->IsOpen());
}

TEST(MenuButtonScaled, OpensBelowAndTogglesOff) {
  TMenuRig rig;
  auto* owner = new TOrvidControl(rig.back);
  owner->SetBounds(100, 50, 300, 40);
  owner->show();
  auto* button = new TMenuButton(owner, nullptr, "Curves", 26, 24);
  button->Button()->move(20, 8);
  button->Button()->show();
  EXPECT_EQ(button->Button()->size(), QSize(26, 24));
  EXPECT_EQ(button->Button()->toolTip(), "Curves");
  button->SetHint("Named curves");
  EXPECT_EQ(button->Button()->toolTip(), "Named curves");
  int asked = 0;
  std::vector<TContextMenuItem> rows;
  // rows is captured by reference, so changing it below changes what the button offers at its next
  // opening.
  const TConnection buttonItemsLink = button->OnItems.Connect([&] {
    ++asked;
    return rows;
  });
  test::Click(button->Button(), {10, 10});
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(button->Menu()->IsOpen());  // no rows: nothing opens
  rows = Rows();
  test::Click(button->Button(), {10, 10});
  ASSERT_TRUE(button->Menu()->IsOpen());
  // Left-aligned with the button and 2 below it: 120 and 84 in form coordinates.
  EXPECT_EQ(button->Menu()->geometry().topLeft(), QPoint(100 + 20, 50 + 8 + 24 + 2));
  // A second click on the button closes the menu without a pick or a new opening.
  test::Click(button->Button(), {10, 10});
  EXPECT_FALSE(button->Menu()->IsOpen());
  // Still 2: the closing click doesn't ask for the items again.
  EXPECT_EQ(asked, 2);
  button->ButtonClick();
  ASSERT_TRUE(button->Menu()->IsOpen());
  button->ButtonClick();
  EXPECT_FALSE(button->Menu()->IsOpen());
  // The pick handler set after opening still gets the key.
  button->ButtonClick();
  // Connected while the menu is already open, so the button has to look up its listeners at pick
  // time and not when it opens.
  const TConnection buttonPickLink = button->OnPick.Connect([&](const std::string& k) { rig.picks.push_back(k); });
  test::Click(button->Menu(), {50, kRowY[3]});
  EXPECT_EQ(rig.picks, (std::vector<std::string>{"reset"}));
}

}  // namespace
}  // namespace orvid
