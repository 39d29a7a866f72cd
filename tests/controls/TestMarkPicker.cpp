/*
 * Checks the pop-up list for choosing a colour mark or a review status, from its static row
 * tables, size and placement arithmetic up to a live picker driven by mouse and wheel. The live
 * tests share a rig whose picker opens over a surface that counts the presses and wheel turns
 * reaching it. Values passed to the pick callback collect in a vector, so a test can tell a pick
 * from a plain close. Row positions rest on a 4-pixel top margin and rows 28 high.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <optional>
#include <vector>

#include "CountingSurface.h"
#include "controls/UMarkPicker.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

struct TPickerRig {
  test::TFormHost host{QSize(800, 600)};
  // What lies under the picker: it must see nothing while the picker is open.
  test::TCountingSurface* strip = new test::TCountingSurface;
  // Built in the constructor body, after the strip that is its first parent has been docked. Open
  // then makes it a child of the host form.
  TMarkPicker* picker = nullptr;
  std::vector<int> picks;
  TPickerRig() {
    host.Dock(strip, TAlign::Client);
    picker = new TMarkPicker(strip);
  }
  void Open(TPickerKind kind, QRectF anchor, int current) {
    // The callback holds this rig's address, so a rig must not be copied or moved once the picker
    // is open.
    picker->Open(host.Form(), kind, anchor, current, [this](int v) { picks.push_back(v); });
  }
  // The middle of row i in the picker's own coordinates: 4 of margin plus half of 28 gives 18, so
  // row 3 is clicked at y = 102.
  QPointF Row(int i) const { return {40, 28.0 * i + 18}; }
};

TEST(MarkPicker, RowsAndTexts) {
  ASSERT_EQ(TMarkPicker::RowCount(pkColor), 8);
  ASSERT_EQ(TMarkPicker::RowCount(pkStatus), 5);
  // Display order differs from the enum's: mcNone has the value 0 yet comes last.
  const std::vector<int> colours{mcYellow, mcRed, mcOrange, mcGreen, mcAzure, mcPurple, mcWhite, mcNone};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(TMarkPicker::RowValue(pkColor, i), colours[i]);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TMarkPicker::RowValue(pkStatus, i), i);  // unset first
  // One past the last row gives -1, which is no mark's value.
  EXPECT_EQ(TMarkPicker::RowValue(pkColor, 8), -1);
  EXPECT_EQ(TMarkPicker::RowText(pkColor, 0), "Yellow");
  EXPECT_EQ(TMarkPicker::RowText(pkColor, 7), "None");
  EXPECT_EQ(TMarkPicker::RowText(pkStatus, 0), "Not set");
  EXPECT_EQ(TMarkPicker::RowText(pkStatus, 3), "Pending approval");
}

TEST(MarkPicker, SizesFollowTheWidestName) {
  double widestColour = 0, widestStatus = 0;
  for (int i = 0; i < 8; ++i) widestColour = std::max(widestColour, MeasureTextWidth(TMarkPicker::RowText(pkColor, i), 12));
  for (int i = 0; i < 5; ++i) widestStatus = std::max(widestStatus, MeasureTextWidth(TMarkPicker::RowText(pkStatus, i), 12));
  // The heights are the rows plus 4 above and below: 8 * 28 + 8 = 232, and 5 * 28 + 8 = 148.
  EXPECT_EQ(TMarkPicker::SizeFor(pkColor), QSizeF(widestColour + 56, 232));
  EXPECT_EQ(TMarkPicker::SizeFor(pkStatus), QSizeF(widestStatus + 56, 148));
}

TEST(MarkPicker, PlacementBesideTheAnchor) {
  const QSizeF size(106, 232), host(800, 600);
  struct TCase {
    const char* what;
    QRectF anchor;
    QPointF at;
  };
  // A gap of 2 separates list and anchor. At y = 352 the list starts at 352 + 14 + 2 = 368 and
  // ends exactly at 600, so it stays below; at 500 it would end at 748, so it goes above, at 500 -
  // 2 - 232 = 266. At the right edge x becomes 800 - 106 - 2 = 692, and negative results become 0.
  const TCase cases[] = {
      {"below", {100, 100, 20, 14}, {100, 116}},
      {"fits exactly below", {100, 352, 20, 14}, {100, 368}},
      {"above near the bottom", {100, 500, 20, 14}, {100, 266}},
      {"moved left at the right edge", {750, 100, 20, 14}, {692, 116}},
      {"above, never past the top", {100, 200, 20, 390}, {100, 0}},
      {"in a host narrower than itself", {10, 10, 10, 10}, {0, 22}},
  };
  for (const TCase& c : cases) {
    // The narrow host is chosen by the case's text, so both strings must change together.
    const QSizeF h = std::string(c.what) == "in a host narrower than itself" ? QSizeF(80, 600) : host;
    EXPECT_EQ(PlaceBesideAnchor(c.anchor, size, h), c.at) << c.what;
  }
}

TEST(MarkPickerScaled, OpensBelowOrAboveTheBadge) {
  TPickerRig rig;
  const QSizeF size = TMarkPicker::SizeFor(pkColor);
  rig.Open(pkColor, QRectF(200, 100, 16, 16), mcRed);
  ASSERT_TRUE(rig.picker->IsOpen());
  EXPECT_EQ(rig.picker->geometry(), QRectF(QPointF(200, 118), size).toRect());
  // Near the bottom its bottom edge is 2 above the badge's top.
  rig.Open(pkColor, QRectF(200, 560, 16, 16), mcRed);
  // QRect::bottom() is one less than the true edge, hence the + 1.
  EXPECT_EQ(rig.picker->geometry().bottom() + 1, 558);
  EXPECT_EQ(rig.picker->parentWidget(), rig.host.Form());
  EXPECT_FALSE(rig.picker->isWindow());
  EXPECT_TRUE(rig.picks.empty());  // opening anew picked nothing
}

TEST(MarkPickerScaled, PickClosesFirstThenReports) {
  TPickerRig rig;
  // Starts true so that a handler that never runs fails the check below.
  bool openInHandler = true;
  rig.picker->Open(rig.host.Form(), pkStatus, QRectF(100, 100, 16, 16), rsApproved, [&](int v) {
    rig.picks.push_back(v);
    openInHandler = rig.picker->IsOpen();
    // The handler may open the picker again.
    rig.picker->Open(rig.host.Form(), pkColor, QRectF(100, 100, 16, 16), mcNone, [&](int c) { rig.picks.push_back(c); });
  });
  test::Click(rig.picker, rig.Row(3));
  // One value only: reopening inside the handler must not run the new callback.
  EXPECT_EQ(rig.picks, (std::vector<int>{rsApproval}));
  EXPECT_FALSE(openInHandler);
  ASSERT_TRUE(rig.picker->IsOpen());
  EXPECT_EQ(rig.picker->Kind(), pkColor);
  // The right button does nothing; the current value picked again is still reported.
  test::Click(rig.picker, rig.Row(7), Qt::RightButton);
  EXPECT_TRUE(rig.picker->IsOpen());
  test::Click(rig.picker, rig.Row(7));
  EXPECT_EQ(rig.picks, (std::vector<int>{rsApproval, mcNone}));
  EXPECT_FALSE(rig.picker->IsOpen());
  EXPECT_EQ(rig.strip->presses, 0);
}

TEST(MarkPickerScaled, OutsideClickOrWheelClosesWithoutPick) {
  enum TKind { kLeft, kRight, kWheel };
  for (const TKind kind : {kLeft, kRight, kWheel}) {
    SCOPED_TRACE(kind);
    TPickerRig rig;
    // The list spans y from 118 to 350, so the point (600, 400) is outside it whatever its width.
    rig.Open(pkColor, QRectF(100, 100, 16, 16), mcNone);
    if (kind == kWheel)
      EXPECT_TRUE(test::TurnWheel(rig.host.Form(), {600, 400}, -120));
    else
      test::Click(rig.host.Form(), {600, 400}, kind == kLeft ? Qt::LeftButton : Qt::RightButton);
    EXPECT_FALSE(rig.picker->IsOpen());
    EXPECT_FALSE(rig.picker->Cover()->isVisible());
    EXPECT_TRUE(rig.picks.empty());
    EXPECT_EQ(rig.strip->presses + rig.strip->wheels, 0);
  }
}

TEST(MarkPickerScaled, HoverAndCurrentInPixels) {
  TPickerRig rig;
  rig.Open(pkColor, QRectF(100, 100, 16, 16), mcOrange);  // orange is row 2
  // The picker is a child of the form, so its position turns local points into points of the
  // form's grab.
  const QPointF origin = rig.picker->pos();
  auto pixel = [&](QPointF local) { return test::PixelAt(test::Grab(rig.host.Form()), origin + local); };
  // Row 1 starts at y = 32; this point is 2 below that, clear of the text.
  EXPECT_TRUE(test::ColourNear(pixel({60, 28.0 * 1 + 6}), ThemeRaised));
  // The accent bar of the current row, 2 wide at the row's left.
  EXPECT_TRUE(test::ColourNear(pixel({5, 28.0 * 2 + 18}), ThemeAccent, 10));
  EXPECT_TRUE(test::ColourNear(pixel({5, 28.0 * 1 + 18}), ThemeRaised));
  // A row's symbol: the dot in the 16 x 16 box 10 in from the row's left.
  EXPECT_TRUE(test::ColourNear(pixel({4 + 18, 28.0 * 2 + 4 + 14}), ThemeMarkColors[mcOrange], 8));
  test::MoveMouse(rig.picker, rig.Row(1));
  EXPECT_EQ(rig.picker->HoverRow(), 1);
  EXPECT_TRUE(test::ColourNear(pixel({60, 28.0 * 1 + 6}), ThemeControl));
  // No leave handling: the last row stays lit once the mouse is off the list.
  test::MoveMouse(rig.host.Form(), {700, 500});
  EXPECT_EQ(rig.picker->HoverRow(), 1);
  EXPECT_EQ(rig.picker->RowAt(0), 0);  // the top margin belongs to the first row
  // The list is 232 high, so this is the first y beyond it.
  EXPECT_EQ(rig.picker->RowAt(232), -1);
}

}  // namespace
}  // namespace orvid
