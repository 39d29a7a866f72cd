/*
 * Holds a switch to reporting what the user does and nothing else: a left click and Space flip it
 * and fire OnSwitch, while SetChecked changes the state silently. One counter runs through the
 * whole test, so each expected number includes the steps before it.
 */
#include <gtest/gtest.h>

#include "controls/USwitch.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

TEST(SwitchScaled, ClickAndSpaceFlipItCodeDoesNotReport) {
  test::TFormHost host;
  auto* sw = new TSwitch(host.Form());
  host.Dock(sw, TAlign::None);
  sw->SetBounds(20, 20, 44, 22);
  int reported = 0;
  const TConnection swSwitchLink = sw->OnSwitch.Connect([&] { ++reported; });
  EXPECT_FALSE(sw->IsChecked());
  sw->SetChecked(true);
  EXPECT_EQ(reported, 0);
  test::Click(sw, {10, 11});
  EXPECT_FALSE(sw->IsChecked());
  EXPECT_EQ(reported, 1);
  // The knob and the accent show the state.
  test::MoveMouse(host.Form(), {600, 600});
  EXPECT_FALSE(test::ColourNear(test::PixelAt(test::Grab(sw), {22, 11}), ThemeAccent, 30));
  sw->SetCanFocus(true);
  sw->setFocus();
  test::PressKey(sw, Qt::Key_Space);
  EXPECT_TRUE(sw->IsChecked());
  EXPECT_EQ(reported, 2);
  EXPECT_TRUE(test::ColourNear(test::PixelAt(test::Grab(sw), {14, 11}), ThemeAccent, 30));
  // A disabled switch keeps its state.
  sw->setEnabled(false);
  // The count stays at 2, one from the click and one from Space, so a disabled switch neither
  // flips nor reports.
  test::Click(sw, {10, 11});
  EXPECT_TRUE(sw->IsChecked());
  EXPECT_EQ(reported, 2);
}

}  // namespace
}  // namespace orvid
