/*
 * Checks the nine-cell place picker: hit testing and geometry, picks and their notification, and
 * hover painting. Cells are numbered 0 to 8 row by row, -1 means no cell, and the wp constants
 * serve as cell indexes. Clicks and mouse moves are aimed with CellRect, so the interaction tests
 * rely on the geometry that the first test verifies.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "export/ui/UPlacePicker.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Expected fills as 0xAARRGGBB: the chosen cell, the hovered cell and a cell that is neither.
constexpr std::uint32_t kChosen = 0xFF8A5A26, kHot = 0xFF505050, kCell = 0xFF404040;

TEST(PlacePicker, CellsFillTheControlWithFourPixelGaps) {
  struct TCase {
    double Width, X, Y;
    int Cell;
  };
  // At 132 x 84 a cell is 41.33 x 25.33; stretched to 300 it is 97.33 wide.
  const TCase cases[] = {
      {132, 0, 0, 0},      {132, 20, 12, 0},   {132, 43, 12, -1},  {132, 50, 12, 1},  {132, 88, 12, -1},
      {132, 95, 12, 2},    {132, 66, 27, -1},  {132, 66, 42, 4},   {132, 131, 83, 8}, {132, 10, 60, 6},
      {132, 140, 40, -1},  {300, 99, 12, -1},  {300, 102, 12, 1},  {300, 299, 83, 8}, {300, 200, 56, -1},
      {300, 250, 42, 5},
  };
  TPlacePicker picker;
  for (const TCase& c : cases) {
    picker.resize(static_cast<int>(c.Width), 84);
    // At width 132 the columns start at 0, 45.33 and 90.67, so x = 43 is in a gap and x = 50 in
    // cell 1. The point (10, 60) is in column 0 of the third row, which starts at 58.67, hence
    // cell 6.
    EXPECT_EQ(picker.CellAt(c.X, c.Y), c.Cell) << c.Width << " at " << c.X << "," << c.Y;
  }
  picker.resize(132, 84);
  // Cell sizes are thirds, which doubles can't hold exactly, so edges are compared with a
  // tolerance.
  EXPECT_NEAR(picker.CellRect(8).right(), 132, 1e-9);
  EXPECT_NEAR(picker.CellRect(8).bottom(), 84, 1e-9);
  EXPECT_NEAR(picker.CellRect(1).left() - picker.CellRect(0).right(), 4, 1e-9);
}

TEST(PlacePickerScaled, ClicksReportPicksAndSetPlaceStaysQuiet) {
  test::TFormHost host;
  auto* picker = new TPlacePicker(host.Form());
  host.Dock(picker, TAlign::None);
  SetWidgetBounds(picker, QRectF(10, 10, 132, 84));
  picker->show();
  EXPECT_EQ(picker->Place(), wpBottomRight);
  EXPECT_EQ(picker->Hover(), -1);
  int fired = 0;
  const TConnection pickerChangeLink = picker->OnChange.Connect([&] { ++fired; });

  // One call repeats the current place and one changes it; neither may fire, since only a user's
  // click is reported.
  picker->SetPlace(wpBottomRight);
  picker->SetPlace(wpTop);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(picker->Place(), wpTop);

  test::Click(picker, picker->CellRect(wpTopLeft).center());
  EXPECT_EQ(picker->Place(), wpTopLeft);
  EXPECT_EQ(fired, 1);
  // The chosen cell again: reported again, nothing changes.
  test::Click(picker, picker->CellRect(wpTopLeft).center());
  EXPECT_EQ(fired, 2);
  // The gap between two cells hits nothing.
  test::Click(picker, {picker->CellRect(0).right() + 2, 10});
  // The click was at x = 41.33 + 2 = 43.33, the middle of the four-pixel gap, at a height inside
  // the top row.
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(picker->Place(), wpTopLeft);
}

TEST(PlacePickerScaled, HoverLightsACellUntilTheMouseLeaves) {
  test::TFormHost host;
  auto* picker = new TPlacePicker(host.Form());
  host.Dock(picker, TAlign::None);
  SetWidgetBounds(picker, QRectF(10, 10, 132, 84));
  picker->show();
  const QPointF centre = picker->CellRect(wpCenter).center();
  test::MoveMouse(picker, centre);
  EXPECT_EQ(picker->Hover(), wpCenter);
  QImage grab = test::Grab(picker);
  EXPECT_TRUE(test::ColourNear(test::PixelAt(grab, centre), kHot));
  // Bottom right is the initial place, so it shows the chosen colour without any click.
  EXPECT_TRUE(test::ColourNear(test::PixelAt(grab, picker->CellRect(wpBottomRight).center()), kChosen));
  EXPECT_TRUE(test::ColourNear(test::PixelAt(grab, picker->CellRect(wpTop).center()), kCell));
  // The point is far outside the picker, which ends at (142, 94) on the form.
  test::MoveMouse(host.Form(), {600, 600});
  EXPECT_EQ(picker->Hover(), -1);
  // A grab is a still picture, so a new one is needed to see the hover colour gone.
  grab = test::Grab(picker);
  EXPECT_TRUE(test::ColourNear(test::PixelAt(grab, centre), kCell));
}

TEST(PlacePickerShots, HoveredCell) {
  test::TFormHost host(QSize(200, 120));
  auto* picker = new TPlacePicker(host.Form());
  host.Dock(picker, TAlign::None);
  SetWidgetBounds(picker, QRectF(20, 18, 132, 84));
  picker->show();
  // The chosen cell differs from the one hovered below, and its repaint is pumped before the idle
  // grab so that it doesn't count as a hover change.
  picker->SetPlace(wpTopRight);
  test::PumpEvents();
  const QImage idle = test::Grab(picker);
  test::MoveMouse(picker, picker->CellRect(wpCenter).center());
  test::Shoot(host.Form(), "placepicker-hover");
  // The hovered cell changes, and nothing else.
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(picker)), picker->CellRect(wpCenter)));
}

}  // namespace
}  // namespace orvid
