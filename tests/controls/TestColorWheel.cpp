// The hue and saturation wheel and the swatch bar of the colour tab: picking by pointer (centre,
// outside, the x axis, the locks), the quiet setters, drags and double clicks, the cached disc and
// its rim, and the swatch cells, hover and picks.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <vector>

#include "controls/UColorWheel.h"
#include "controls/USwatchBar.h"
#include "controls/foundation/UThemeTokens.h"
#include "fixtures/Names.h"
#include "uikit/LayoutCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

struct TWheelRig {
  test::TFormHost host{QSize(500, 300)};
  TColorWheel* wheel = new TColorWheel;
  int begins = 0, changes = 0, ends = 0, resets = 0;
  TWheelRig() {
    host.Dock(wheel, TAlign::None);
    wheel->SetBounds(10, 10, 276, 196);
    links += wheel->OnBeginDrag.Connect([this] { ++begins; });
    links += wheel->OnChange.Connect([this] { ++changes; });
    links += wheel->OnEndDrag.Connect([this] { ++ends; });
    links += wheel->OnReset.Connect([this] { ++resets; });
  }
  // A point at an angle (degrees, counter-clockwise from the right) and distance from the centre.
  QPointF At(double degrees, double distance) const {
    const double a = degrees * 3.14159265358979 / 180;
    return wheel->Center() + QPointF(std::cos(a) * distance, -std::sin(a) * distance);
  }
  TConnections links;
};

TEST(ColorWheel, Geometry) {
  TWheelRig rig;
  EXPECT_EQ(rig.wheel->Center(), QPointF(138, 98));
  EXPECT_EQ(rig.wheel->Radius(), 90);
  EXPECT_EQ(rig.wheel->MarkerPos(90, 50), QPointF(138, 53));
  rig.wheel->SetBounds(0, 0, 10, 10);
  EXPECT_EQ(rig.wheel->Radius(), 4);
}

TEST(ColorWheelScaled, ClicksPickHueAndSaturation) {
  struct TCase {
    const char* what;
    double startHue, startSat;
    QPointF offset;  // from the centre
    Qt::KeyboardModifiers modifiers;
    double hue, sat;
  };
  // Offsets are whole units, as pointers deliver them.
  const TCase cases[] = {
      {"centre keeps the hue", 40, 60, {0, 0}, {}, 40, 0},
      {"outside the disc", 0, 0, {95, -95}, {}, 45, 100},
      {"straight below", 0, 0, {0, 45}, {}, 270, 50},
      {"just below the x axis rounds to 0", 10, 10, {130, 1}, {}, 0, 100},
      {"a degree below the x axis", 10, 10, {80, 1}, {}, 359, 89},
      {"left", 0, 0, {-90, 0}, {}, 180, 100},
      {"shift keeps the start hue", 30, 20, {0, -45}, Qt::ShiftModifier, 30, 50},
      {"ctrl keeps the start saturation", 30, 20, {0, -45}, Qt::ControlModifier, 90, 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TWheelRig rig;
    rig.wheel->SetHue(c.startHue);
    rig.wheel->SetSat(c.startSat);
    test::Click(rig.wheel, rig.wheel->Center() + c.offset, Qt::LeftButton, c.modifiers);
    EXPECT_EQ(rig.wheel->Hue(), c.hue);
    EXPECT_EQ(rig.wheel->Sat(), c.sat);
    EXPECT_FALSE(std::signbit(rig.wheel->Hue()));
    EXPECT_EQ(rig.begins, 1);
    EXPECT_EQ(rig.ends, 1);
    EXPECT_EQ(rig.changes, c.hue == c.startHue && c.sat == c.startSat ? 0 : 1);
    EXPECT_FALSE(rig.wheel->Dragging());
  }
}

TEST(ColorWheel, LocksReferToTheDragStart) {
  TWheelRig rig;
  rig.wheel->SetHue(30);
  rig.wheel->SetSat(40);
  const QPointF c = rig.wheel->Center();
  // Shift held from the start: only the saturation follows, whatever the angle.
  test::PressMouse(rig.wheel, c + QPointF(-45, 0), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(rig.wheel->Hue(), 30);
  EXPECT_EQ(rig.wheel->Sat(), 50);
  test::MoveMouse(rig.wheel, c + QPointF(0, 81), Qt::ShiftModifier);
  EXPECT_EQ(rig.wheel->Hue(), 30);
  EXPECT_EQ(rig.wheel->Sat(), 90);
  // The modifiers of each move count: without Shift the hue follows, with Ctrl the saturation
  // goes back to the drag's start.
  test::MoveMouse(rig.wheel, c + QPointF(-27, -27));
  EXPECT_EQ(rig.wheel->Hue(), 135);
  EXPECT_EQ(rig.wheel->Sat(), 42);
  test::MoveMouse(rig.wheel, c + QPointF(0, 81), Qt::ControlModifier);
  EXPECT_EQ(rig.wheel->Hue(), 270);
  EXPECT_EQ(rig.wheel->Sat(), 40);
  test::ReleaseMouse(rig.wheel, c + QPointF(0, 81));
  EXPECT_EQ(rig.begins, 1);
  EXPECT_EQ(rig.ends, 1);
}

TEST(ColorWheel, NoEventWhileTheRoundedValuesStay) {
  TWheelRig rig;
  const QPointF c = rig.wheel->Center();
  test::PressMouse(rig.wheel, c + QPointF(130, 0));  // outside the disc: saturation 100
  EXPECT_EQ(rig.changes, 1);
  test::MoveMouse(rig.wheel, c + QPointF(131, 0));
  test::MoveMouse(rig.wheel, c + QPointF(130, -1));  // 0.44 degrees
  EXPECT_EQ(rig.changes, 1);
  test::MoveMouse(rig.wheel, c + QPointF(130, -3));  // 1.3 degrees
  EXPECT_EQ(rig.changes, 2);
  EXPECT_EQ(rig.wheel->Hue(), 1);
  test::ReleaseMouse(rig.wheel, c + QPointF(130, -3));
  // Moves without a button drag nothing.
  test::MoveMouse(rig.wheel, c + QPointF(0, 20));
  EXPECT_EQ(rig.changes, 2);
  EXPECT_EQ(rig.wheel->Hue(), 1);
}

TEST(ColorWheel, SettersWrapAndClampQuietly) {
  struct TCase {
    double hue, sat, wantHue, wantSat;
  };
  const TCase cases[] = {{-30, 150, 330, 100}, {360, -5, 0, 0}, {725.5, 42.25, 5.5, 42.25}, {-720, 7, 0, 7}};
  TWheelRig rig;
  for (const TCase& c : cases) {
    rig.wheel->SetHue(c.hue);
    rig.wheel->SetSat(c.sat);
    EXPECT_NEAR(rig.wheel->Hue(), c.wantHue, 1e-9) << c.hue;
    EXPECT_GE(rig.wheel->Hue(), 0);
    EXPECT_LT(rig.wheel->Hue(), 360);
    EXPECT_EQ(rig.wheel->Sat(), c.wantSat) << c.sat;
  }
  rig.wheel->SetHue(std::nan(""));
  rig.wheel->SetSat(std::nan(""));
  EXPECT_EQ(rig.wheel->Hue(), 0);  // not a number: left as it was
  EXPECT_EQ(rig.wheel->Sat(), 7);
  EXPECT_EQ(rig.changes + rig.begins + rig.ends + rig.resets, 0);
}

TEST(ColorWheel, DoubleClickMovesThenResets) {
  TWheelRig rig;
  test::DoubleClick(rig.wheel, rig.At(90, 45));
  EXPECT_EQ(rig.wheel->Hue(), 90);
  EXPECT_EQ(rig.wheel->Sat(), 50);
  EXPECT_EQ(rig.changes, 1);
  EXPECT_EQ(rig.resets, 1);
  // The second press started no drag of its own.
  EXPECT_EQ(rig.begins, 1);
  EXPECT_EQ(rig.ends, 1);
  EXPECT_FALSE(rig.wheel->Dragging());
}

TEST(ColorWheel, DisabledWheelIgnoresTheMouse) {
  TWheelRig rig;
  rig.wheel->setEnabled(false);
  test::Click(rig.wheel, rig.At(0, 45));
  test::DoubleClick(rig.wheel, rig.At(0, 45));
  EXPECT_EQ(rig.begins + rig.changes + rig.ends + rig.resets, 0);
  EXPECT_EQ(rig.wheel->Sat(), 0);
}

TEST(ColorWheel, DiscPixels) {
  const QImage disc = BuildColorDisc(360);
  ASSERT_EQ(disc.size(), QSize(360, 360));
  EXPECT_EQ(disc.format(), QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(disc.pixel(0, 0)), 0);  // corner outside the circle
  // Grey at the centre, full colours at the edge, all at value 0.9 (230).
  const QColor centre = disc.pixelColor(180, 180);
  EXPECT_NEAR(centre.red(), 230, 3);
  EXPECT_NEAR(centre.green(), 230, 3);
  EXPECT_NEAR(centre.blue(), 230, 3);
  EXPECT_TRUE(test::ColourNear(disc.pixelColor(357, 180), 0xFFE60000, 6));  // hue 0 at the right
  EXPECT_TRUE(test::ColourNear(disc.pixelColor(180, 2), 0xFF73E600, 6));    // hue 90 at the top
  EXPECT_TRUE(test::ColourNear(disc.pixelColor(2, 180), 0xFF00E6E6, 6));    // hue 180 at the left
  EXPECT_EQ(qAlpha(disc.pixel(357, 180)), 255);
  // The rim: partly covered pixels carry a partial alpha.
  int partial = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 360; ++x) partial += qAlpha(disc.pixel(x, y)) > 0 && qAlpha(disc.pixel(x, y)) < 255;
  EXPECT_GT(partial, 360);
  EXPECT_EQ(BuildColorDisc(0).size(), QSize(1, 1));
}

TEST(ColorWheel, DiscRimHasNoHalo) {
  // Drawn over mid grey, no pixel may come out lighter than the disc's own value 0.9: an
  // unpremultiplied rim taken as premultiplied would add the background on top of the colour.
  const QImage disc = BuildColorDisc(180);
  QImage canvas(180, 180, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(QColor(128, 128, 128));
  {
    QPainter p(&canvas);
    p.drawImage(0, 0, disc);
  }
  int worst = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 180; ++x) {
      const QColor c = canvas.pixelColor(x, y);
      worst = std::max({worst, c.red(), c.green(), c.blue()});
    }
  EXPECT_LE(worst, 231);
}

TEST(ColorWheelScaled, DiscFollowsSizeAndScale) {
  TWheelRig rig;
  test::Grab(rig.wheel);
  const int n = static_cast<int>(std::nearbyint(180 * rig.wheel->devicePixelRatioF()));
  EXPECT_EQ(rig.wheel->DiscPixels(), n);
  rig.wheel->SetBounds(10, 10, 134, 134);
  test::Grab(rig.wheel);
  EXPECT_EQ(rig.wheel->DiscPixels(), static_cast<int>(std::nearbyint(118 * rig.wheel->devicePixelRatioF())));
  // Rendered into a picture of another scale, the disc follows the picture.
  QImage picture(134 * 3, 134 * 3, QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(3);
  rig.wheel->render(&picture);
  EXPECT_EQ(rig.wheel->DiscPixels(), 354);
}

TEST(ColorWheelScaled, PaintsMarkerInItsColour) {
  TWheelRig rig;
  rig.wheel->SetHue(240);
  rig.wheel->SetSat(100);
  const QImage shot = test::Grab(rig.wheel);
  // The marker's fill is the full colour (value 1), the disc under it only 0.9.
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, rig.wheel->MarkerPos(240, 100)), 0xFF0000FF, 8));
}

// ---- Swatch bar ----

std::vector<TSwatchItem> Swatches(int n) {
  std::vector<TSwatchItem> items;
  for (int i = 0; i < n; ++i)
    items.push_back({test::Numbered("S", i), test::Numbered("hint ", i), 0xFF204080u + 0x101010u * i, i == 2});
  return items;
}

struct TSwatchRig {
  test::TFormHost host{QSize(400, 200)};
  TSwatchBar* bar = new TSwatchBar;
  std::vector<int> picks;
  TSwatchRig() {
    host.Dock(bar, TAlign::None);
    bar->SetBounds(10, 10, 276, 54);
    links += bar->OnPick.Connect([this](int i) { picks.push_back(i); });
    test::MoveMouse(host.Form(), {390, 190});
  }
  TConnections links;
};

TEST(SwatchBar, CellsAndHitTesting) {
  TSwatchRig rig;
  EXPECT_EQ(rig.bar->SwatchAt({10, 10}), -1);  // no items, no swatch
  rig.bar->SetItems(Swatches(8), -1);
  EXPECT_EQ(rig.bar->CellRect(1), QRectF(34.5, 0, 34.5, 54));
  struct TCase {
    QPointF p;
    int index;
  };
  const TCase cases[] = {{{0, 0}, 0}, {{34.4, 50}, 0}, {{34.5, 10}, 1}, {{275.9, 53.9}, 7}, {{276, 10}, -1}, {{-1, 10}, -1},
                         {{100, 54}, -1}};
  for (const TCase& c : cases) EXPECT_EQ(rig.bar->SwatchAt(c.p), c.index) << c.p.x() << "," << c.p.y();
  EXPECT_EQ(rig.bar->DiscRect(0), QRectF(17.25 - 13, 5, 26, 26));
  rig.bar->SetShowCaptions(false);
  EXPECT_EQ(rig.bar->height(), 34);
  EXPECT_EQ(rig.bar->DiscRect(0), QRectF(17.25 - 11, 5, 22, 22));
  rig.bar->SetShowCaptions(true);
  EXPECT_EQ(rig.bar->height(), 54);
}

// Captions wider than their cells (a longer language) are drawn smaller, then shortened, never
// over their neighbours'.
TEST(SwatchBar, CaptionsStayInTheirCells) {
  test::TLayoutCheck check;
  TSwatchRig rig;
  auto items = [](std::vector<std::string> captions) {
    std::vector<TSwatchItem> list;
    for (std::string& c : captions) list.push_back(TSwatchItem{std::move(c), "", 0xFF808080, false});
    return list;
  };
  rig.bar->SetItems(items({"Shadows", "Midtones", "Highlights", "Global"}), 0);
  EXPECT_EQ(rig.bar->CaptionFontSize(), 11);
  rig.bar->SetItems(items({"Ombres", "Tons moyens", "Tons clairs", "Global"}), 1);
  EXPECT_LT(rig.bar->CaptionFontSize(), 11);
  EXPECT_GE(rig.bar->CaptionFontSize(), 9);
  EXPECT_TRUE(check.Problems(rig.host.Form()).empty()) << check.Describe(check.Problems(rig.host.Form()));
  rig.bar->SetItems(items({"Ombres portées très longues", "Tons moyens", "Hautes lumières éclatantes", "Global"}), 1);
  EXPECT_EQ(rig.bar->CaptionFontSize(), 9);
  EXPECT_TRUE(check.Problems(rig.host.Form()).empty()) << check.Describe(check.Problems(rig.host.Form()));
}

TEST(SwatchBarScaled, ClickReportsAndNeverSelects) {
  TSwatchRig rig;
  test::Click(rig.bar, {100, 20});
  EXPECT_TRUE(rig.picks.empty());  // empty bar
  test::Grab(rig.bar);             // and paints nothing, without failing
  rig.bar->SetItems(Swatches(4), 1);
  test::Click(rig.bar, {250, 20});
  test::Click(rig.bar, {20, 20}, Qt::RightButton);
  EXPECT_EQ(rig.picks, std::vector<int>{3});
  EXPECT_EQ(rig.bar->Selected(), 1);
}

TEST(SwatchBarScaled, HoverShowsTheHintAndLeavingClearsIt) {
  TSwatchRig rig;
  rig.bar->SetItems(Swatches(8), 0);
  test::MoveMouse(rig.bar, {2.5 * 34.5, 20});
  EXPECT_EQ(rig.bar->HoverIndex(), 2);
  EXPECT_EQ(rig.bar->Hint(), QStringLiteral("hint 2"));
  EXPECT_EQ(rig.bar->cursor().shape(), Qt::PointingHandCursor);
  test::MoveMouse(rig.host.Form(), {390, 190});
  EXPECT_EQ(rig.bar->HoverIndex(), -1);
}

TEST(SwatchBarScaled, PaintsSelectionAndMarker) {
  TSwatchRig rig;
  rig.bar->SetItems(Swatches(4), 1);
  const QImage shot = test::Grab(rig.bar);
  const QRectF d1 = rig.bar->DiscRect(1), d2 = rig.bar->DiscRect(2);
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, d1.center()), 0xFF305090, 4));
  // The selected swatch's ring, 3 outside its disc, in the accent.
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {d1.center().x(), d1.bottom() + 3}), ThemeAccent, 40));
  // The marker dot at the upper right of a marked swatch only.
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {d2.right(), d2.top() - 2}), ThemeAccent, 30));
  EXPECT_FALSE(test::ColourNear(test::PixelAt(shot, {d1.right(), d1.top() - 2}), ThemeAccent, 30));
}

}  // namespace
}  // namespace orvid
