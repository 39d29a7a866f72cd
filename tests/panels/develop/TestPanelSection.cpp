// The collapsible section: sizes, header zones, items, and what its clicks report.
#include <gtest/gtest.h>

#include <QLabel>

#include "controls/foundation/UThemeTokens.h"
#include "panels/UPanelSection.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Checks a collapsible section docked at the top of a form: how its height follows its items and
// its open state, which header zone a point belongs to, what clicks report and what the header
// paints. The heights add up from a header of 30 and a column with 4 above and below the items.
// The flags decide which buttons the header has, and with them where the zones lie, so the rig
// sets them before docking.
struct TSectionRig {
  test::TFormHost host{QSize(320, 400)};
  TPanelSection* section = new TPanelSection;
  TSectionRig() {
    section->SetFlags(kResetAndEye);
    section->SetTitle("Tone");
    host.Dock(section, TAlign::Top);
  }
};

// The width of 100 does not last: the section stretches an item to its own width less 12 on each
// side.
QLabel* Item(double height) {
  auto* l = new QLabel("item");
  l->resize(100, static_cast<int>(height));
  return l;
}

TEST(PanelSectionScaled, SizesFollowItemsAndState) {
  TSectionRig rig;
  EXPECT_EQ(rig.section->height(), 38);  // empty and open: header, 4 above, 4 below
  rig.section->SetExpanded(false);
  EXPECT_EQ(rig.section->height(), 30);
  rig.section->SetExpanded(true);
  QLabel* a = Item(22);
  QLabel* b = Item(44);
  rig.section->AddItem(a, 4);
  rig.section->AddItem(b, 8);
  // 4 + (22 + 4 + 1) + (44 + 8 + 1) = 84 of column, + 30 + 4.
  EXPECT_EQ(rig.section->NextY(), 84);
  EXPECT_EQ(rig.section->height(), 118);
  // The second argument of AddItem is the gap below that item: a starts at 4, and b at 4 + 22 + 4
  // + 1 = 31.
  EXPECT_EQ(a->y(), 4);
  EXPECT_EQ(b->y(), 31);
  EXPECT_EQ(a->x(), 12);
  EXPECT_EQ(a->width(), rig.section->width() - 24);
  // Hiding an item takes its height, gap and spacing away.
  a->hide();
  // After a hide the test asks for the layout itself, whereas the resize further down needs no
  // such call.
  rig.section->Relayout();
  EXPECT_EQ(rig.section->height(), 118 - 27);
  EXPECT_EQ(b->y(), 4);
  // An item that grows grows the section at once.
  b->resize(b->width(), 54);
  // The label grew from 44 to 54, and the section follows by the same 10.
  EXPECT_EQ(rig.section->height(), 118 - 27 + 10);
  // Closed, the items stay but take no height.
  rig.section->SetExpanded(false);
  EXPECT_EQ(rig.section->height(), 30);
  // Cleared while closed; opening it afterwards must give the height of an empty section, not the
  // one it had before.
  rig.section->Clear();
  rig.section->SetExpanded(true);
  EXPECT_EQ(rig.section->height(), 38);
  EXPECT_TRUE(rig.section->Content()->findChildren<QLabel*>().isEmpty());
}

TEST(PanelSectionScaled, HeightReachesParentWhileHidden) {
  TSectionRig rig;
  auto* below = new TOrvidControl;
  below->resize(10, 20);
  // Only a starting place: once docked to the top it is expected right under the section, at 38.
  below->move(0, 1000);
  rig.host.Dock(below, TAlign::Top);
  rig.section->hide();
  rig.section->show();
  EXPECT_EQ(below->y(), 38);
  rig.section->hide();
  rig.section->AddItem(Item(22), 4);
  // The hidden section still takes on its new height, 38 + 22 + 4 + 1 = 65, and the control below
  // moves there once the section is shown again.
  EXPECT_EQ(rig.section->height(), 38 + 27);
  rig.section->show();
  EXPECT_EQ(below->y(), 38 + 27);
}

TEST(PanelSectionScaled, HeaderZones) {
  TSectionRig rig;
  // The zones are measured from the right edge. With a width of 320 the eye is hit at 300 and
  // still at 289, the reset at 278 and still at 268, and 260 is already the title.
  const double w = rig.section->width();
  struct TCase {
    TDevelopSectionFlags flags;
    double x, y;
    TSectionZone zone;
  } cases[] = {
      {kResetAndEye, w - 20, 15, TSectionZone::szEye},     // the eye is rightmost
      {kResetAndEye, w - 28 - 3, 15, TSectionZone::szEye},  // 3 wider on each side
      {kResetAndEye, w - 42, 15, TSectionZone::szReset},
      {kResetAndEye, w - 50 - 2, 15, TSectionZone::szReset},
      {kResetAndEye, w - 42, 7 - 4, TSectionZone::szReset},  // 4 taller
      {kResetAndEye, w - 60, 15, TSectionZone::szTitle},
      {kResetAndEye, 40, 15, TSectionZone::szTitle},
      {kResetAndEye, 40, 31, TSectionZone::szNone},
      {kResetOnly, w - 20, 15, TSectionZone::szReset},  // reset alone takes the eye's place
      {kResetOnly, w - 42, 15, TSectionZone::szTitle},
      {kNoSectionFlags, w - 20, 15, TSectionZone::szTitle},
      {kNoSectionFlags, w - 20, 30, TSectionZone::szTitle},
  };
  for (const TCase& c : cases) {
    // The flags are set before each probe because they move the zones: w - 42 is the reset when
    // both buttons are there, but the title when the reset stands alone at w - 20.
    rig.section->SetFlags(c.flags);
    EXPECT_EQ(rig.section->HitZone(c.x, c.y), c.zone) << c.x << "," << c.y << " flags " << int(c.flags.Bits);
  }
}

TEST(PanelSectionScaled, ClicksReportTheirZone) {
  TSectionRig rig;
  int toggles = 0, resets = 0, effects = 0;
  bool lastExpanded = true, lastSolo = false;
  // The handler gets the state after the click, so the first click on the open section reports
  // false.
  const TConnection sectionToggledLink = rig.section->OnToggled.Connect([&](bool expanded, bool solo) {
    ++toggles;
    lastExpanded = expanded;
    lastSolo = solo;
  });
  const TConnection sectionResetLink = rig.section->OnReset.Connect([&] { ++resets; });
  const TConnection sectionEffectChangedLink = rig.section->OnEffectChanged.Connect([&] { ++effects; });
  test::Click(rig.section, {60, 15});
  EXPECT_EQ(toggles, 1);
  EXPECT_FALSE(lastExpanded);
  EXPECT_FALSE(rig.section->Expanded());
  EXPECT_EQ(rig.section->height(), 30);
  test::Click(rig.section, {60, 15}, Qt::LeftButton, Qt::AltModifier);
  EXPECT_TRUE(lastExpanded);
  EXPECT_TRUE(lastSolo);
  test::Click(rig.section, {60, 15}, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_TRUE(lastSolo);  // Ctrl stands in for Alt where the window manager takes Alt+click
  test::Click(rig.section, {60, 15}, Qt::RightButton);
  // The plain, Alt and Ctrl clicks each toggled once; the right click did not.
  EXPECT_EQ(toggles, 3);
  test::Click(rig.section, rig.section->ZoneRect(TSectionZone::szReset).center());
  EXPECT_EQ(resets, 1);
  test::Click(rig.section, rig.section->ZoneRect(TSectionZone::szEye).center());
  // The section switches its effect state itself and then only reports that it changed, without
  // the new value.
  EXPECT_EQ(effects, 1);
  EXPECT_FALSE(rig.section->EffectOn());
  // The clicks on the two buttons must not also fold the section.
  EXPECT_EQ(toggles, 3);
}

TEST(PanelSectionScaled, PaintsEyeOffInAccentAndDotOnlyWithButtons) {
  TSectionRig rig;
  rig.section->SetModified(true);
  rig.section->SetEffectOn(false);
  test::MoveMouse(rig.section, rig.section->ZoneRect(TSectionZone::szEye).center());
  QImage shot = test::Grab(rig.section);
  // Captures the picture by reference, so after a new grab the same lambda searches the new one.
  // Steps of half a unit keep small marks from being missed on a scaled display.
  auto accentIn = [&](const QRectF& r) {
    for (double x = r.left(); x < r.right(); x += 0.5)
      for (double y = r.top(); y < r.bottom(); y += 0.5)
        if (test::ColourNear(test::PixelAt(shot, {x, y}), ThemeAccent, 24)) return true;
    return false;
  };
  const QRectF eye = rig.section->ZoneRect(TSectionZone::szEye);
  const QRectF reset = rig.section->ZoneRect(TSectionZone::szReset);
  EXPECT_TRUE(accentIn(eye));  // off: accent even while hovered
  // The dot is sought in a box of 6 by 6 that starts 12 left of the reset button and is centred on
  // y 15, the middle of the header.
  EXPECT_TRUE(accentIn(QRectF(reset.left() - 12, 12, 6, 6)));  // the modified dot
  rig.section->SetFlags(kNoSectionFlags);
  shot = test::Grab(rig.section);
  // The section is still modified with its effect off, yet without buttons the right 60 of the
  // header must show no accent at all.
  EXPECT_FALSE(accentIn(QRectF(rig.section->width() - 60, 0, 60, 30)));
}

}  // namespace
}  // namespace orvid
