// The drop-down list of edit targets: placement, picks, and closing without a pick.
#include <gtest/gtest.h>

#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "controls/foundation/UQtString.h"
#include "panels/UListPicker.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Opens a drop-down list over a form and checks where it lands, which key it hands to its handler
// and how it paints its rows. Items supplies the three rows, and each Open takes the form, the
// rows, the current key, the anchor and a handler, replacing what an earlier Open set. A pick
// closes the list before the handler runs, while a click elsewhere on the form closes it without
// one.
std::vector<TListPickerItem> Items() {
  return {{"g", "Whole photo", false}, {"m1", "Sky", true}, {"m2", "Mask 2", true}};
}

// The picker is constructed with the back control, so that member has to be declared first.
struct TPickerRig {
  test::TFormHost host{QSize(600, 400)};
  TOrvidControl* back = new TOrvidControl;
  TListPicker* picker = new TListPicker(back);
  TPickerRig() { host.Dock(back, TAlign::Client); }
};

TEST(ListPickerScaled, PlacesItselfBesideTheAnchor) {
  TPickerRig rig;
  // Three rows of 28 and a margin of 4 at top and bottom make 92. The width is the longest label
  // plus 56, but at least the 100 passed in.
  const QSizeF size = TListPicker::SizeFor(Items(), 100);
  EXPECT_EQ(size.height(), 3 * 28 + 8);
  EXPECT_EQ(size.width(), std::max(100.0, MeasureTextWidth("Whole photo", 12) + 56));
  struct TCase {
    QRectF anchor;
    QPointF topLeft;
  } cases[] = {
      {QRectF(20, 30, 100, 26), QPointF(20, 58)},                                   // below, 2 apart
      {QRectF(20, 380, 100, 16), QPointF(20, 380 - size.height() - 2)},             // above near the bottom
      {QRectF(560, 30, 30, 26), QPointF(600 - size.width() - 2, 58)},               // pulled left at the edge
  };
  for (const TCase& c : cases) {
    // Below the first anchor is 30 + 26 + 2 = 58. Below the second the list would end at 380 + 16
    // + 2 + 92 = 490, past the form's 400, so it goes above, to 380 - 92 - 2 = 286.
    rig.picker->Open(rig.host.Form(), Items(), "g", c.anchor, nullptr);
    EXPECT_TRUE(rig.picker->IsOpen());
    EXPECT_EQ(rig.picker->pos(), c.topLeft.toPoint()) << c.anchor.x() << "," << c.anchor.y();
  }
  // Wider than the room: at x 0.
  std::vector<TListPickerItem> wide{{"g", std::string(200, 'W'), false}};
  rig.picker->Open(rig.host.Form(), wide, "g", QRectF(20, 30, 100, 26), nullptr);
  EXPECT_EQ(rig.picker->x(), 0);
}

TEST(ListPickerScaled, PicksAfterClosingAndCoverClosesSilently) {
  TPickerRig rig;
  std::vector<std::string> picked;
  auto onPick = [&](const std::string& key) {
    EXPECT_FALSE(rig.picker->IsOpen());  // the handler runs once the list has closed
    picked.push_back(key);
  };
  rig.picker->Open(rig.host.Form(), Items(), "m1", QRectF(20, 30, 100, 26), onPick);
  test::Click(rig.picker, rig.picker->RowRect(2).center());
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0], "m2");
  // A second open drops the first list's handler.
  int firstCalls = 0;
  rig.picker->Open(rig.host.Form(), Items(), "g", QRectF(20, 30, 100, 26), [&](const std::string&) { ++firstCalls; });
  // Opened again while the first list is still up, with no close in between.
  rig.picker->Open(rig.host.Form(), Items(), "g", QRectF(20, 30, 100, 26), onPick);
  test::Click(rig.picker, rig.picker->RowRect(0).center());
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(picked.back(), "g");
  // The cover: closes, picks nothing.
  rig.picker->Open(rig.host.Form(), Items(), "g", QRectF(20, 30, 100, 26), onPick);
  // The list covers y 58 to 150 from x 20, so this point lies on the form well outside it.
  test::Click(rig.host.Form(), {500, 300});
  EXPECT_FALSE(rig.picker->IsOpen());
  EXPECT_EQ(picked.size(), 2u);
  // Outside the rows (the bottom margin) nothing happens.
  rig.picker->Open(rig.host.Form(), Items(), "g", QRectF(20, 30, 100, 26), onPick);
  // The rows end at 4 + 3 * 28 = 88 and the click lands at 90.
  test::Click(rig.picker, QPointF(20, rig.picker->height() - 2));
  EXPECT_TRUE(rig.picker->IsOpen());
  EXPECT_EQ(rig.picker->RowAt(3), -1);
  EXPECT_EQ(rig.picker->RowAt(4), 0);
}

TEST(ListPickerScaled, MarksCurrentRowAlsoWhenHovered) {
  TPickerRig rig;
  rig.picker->Open(rig.host.Form(), Items(), "m1", QRectF(20, 30, 100, 26), nullptr);
  const QRectF row = rig.picker->RowRect(1);
  test::MoveMouse(rig.picker, row.center());
  EXPECT_EQ(rig.picker->HoverRow(), 1);
  // Row 1 is both current and hovered, so one picture must show both: the accent mark at its left
  // edge and the hover fill further in.
  const QImage shot = test::Grab(rig.picker);
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {row.left() + 1, row.center().y()}), ThemeAccent, 24));
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {row.left() + 40, row.top() + 2}), ThemeControl, 6));
}

}  // namespace
}  // namespace orvid
