// Screenshots of the masks tab for a person to look at: the tab with an open tree and a
// subtracting component selected, the row menu, the empty tree, and masks drawn with the mouse
// on a real photo with their outlines, handles, the brush cursor and the red show-mask tint.
#include <gtest/gtest.h>

#include "panels/DevelopViewerHost.h"
#include "controls/UChipBar.h"
#include "fixtures/TestRaw.h"
#include "panels/UDevelopBinding.h"
#include "panels/UMaskTree.h"
#include "render/ui/UImageViewer.h"
#include "MaskKit.h"
#include "controls/UContextMenu.h"
#include "uikit/ShotCheck.h"

namespace orvid {
namespace {

using test::RadialMask;
using test::StateWith;

TEST(MaskShots, TabWithTreeMenuAndEmptyTree) {
  test::TFormHost host(QSize(1020, 900));
  TMask sky = RadialMask(1, "Sky");
  sky.Components.push_back(MakeBrushComponent(MakeBrushStroke(TBrushShape::bsCircle, 0.03, 0.5, false, 0.2, 0.2),
                                              TMaskOp::moSubtract));
  TMask lum = MakeMask(2, MakeLuminosityComponent(0.2, 0.7, 0.4, TMaskOp::moAdd));
  lum.Components.push_back(MakeColorComponent(210, 20, 0.12, 0.5, TMaskOp::moIntersect));
  const IEditState state = StateWith({sky, lum, RadialMask(3)});
  TEditSession a(state, 200), b(state, 200), empty(EmptyEditState(), 200);
  std::vector<TDevelopPanel*> panels;
  std::vector<std::unique_ptr<TMaskBinding>> bindings;
  TEditSession* sessions[] = {&a, &b, &empty};
  for (int i = 0; i < 3; ++i) {
    auto* panel = new TDevelopPanel;
    panel->move(i * 340, 0);
    panel->resize(330, 900);
    host.Dock(panel, TAlign::Left, QMarginsF(0, 0, 10, 0));
    panel->SetTab(TDevelopTab::dtMasks);
    bindings.push_back(std::make_unique<TMaskBinding>(panel));
    bindings.back()->SetSession(sessions[i]);
    panels.push_back(panel);
  }
  bindings[0]->TreePickComponent(0, 1);
  bindings[0]->Modes()->OnPick(2);
  bindings[0]->Tools()->OnPick(TMaskBinding::kToolBrush);
  bindings[1]->TreePickComponent(1, 0);
  TMaskTree* tree = bindings[1]->Tree();
  test::PumpEvents();
  const QImage before = test::Grab(host.Form());
  test::Click(tree, {150, 12}, Qt::RightButton);
  const QImage shot = test::Shoot(host.Form(), "masks-tab");
  // The row's menu opens at the click, inside the window, and is drawn there.
  TContextMenu* menu = bindings[1]->RowMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->isVisible());
  const QRectF placed(menu->mapTo(host.Form(), QPoint(0, 0)), QSizeF(menu->size()));
  EXPECT_TRUE(test::Inside(placed, QRectF(0, 0, 1020, 900)));
  EXPECT_TRUE(placed.adjusted(-8, -8, 8, 8).contains(tree->mapTo(host.Form(), QPointF(150, 12))));
  EXPECT_GT(test::ChangedBox(before, shot, placed).width(), placed.width() * 0.8);
  for (auto& binding : bindings) binding->SetSession(nullptr);
}

TEST(MaskShots, MasksOnARealPhoto) {
  const ILinearImage linear = test::DevelopedTestRaw();
  ASSERT_TRUE(linear);
  const int w = linear->NativeWidth(), h = linear->NativeHeight();
  test::TDevelopViewerHost shot;
  test::TFormHost& host = shot.host;
  TDevelopPanel* panel = shot.panel;
  TImageViewer* viewer = shot.viewer;
  TEditSession session(EmptyEditState(), 200);
  TDevelopBinding develop(panel);
  TMaskBinding masks(panel);
  auto rebuild = [&] { viewer->SetLook(develop.BuildLook(w, h, masks.ShowMaskId())); };
  const TConnection developLookChangedLink = develop.OnLookChanged.Connect(rebuild);
  const TConnection masksLookChangedLink = masks.OnLookChanged.Connect(rebuild);
  develop.SetSession(&session);
  masks.SetSession(&session);
  masks.SetViewer(viewer);
  viewer->SetLinear(linear, false);
  panel->SetTab(TDevelopTab::dtMasks);
  masks.UpdateOverlay();  // the main window does this on every tab change
  test::PumpEvents();
  const QPointF c(viewer->width() / 2.0, viewer->height() / 2.0);

  // A linear gradient, then a radial one added to the same mask, both drawn with the mouse.
  masks.Tools()->OnPick(TMaskBinding::kToolLinear);
  test::DragMouse(viewer, c + QPointF(-260, -200), c + QPointF(-200, -80), 4);
  masks.Modes()->OnPick(1);
  masks.Tools()->OnPick(TMaskBinding::kToolRadial);
  test::DragMouse(viewer, c + QPointF(60, 20), c + QPointF(200, 110), 4);
  ASSERT_EQ(masks.Masks().size(), 1u);
  ASSERT_EQ(masks.Masks()[0].Components.size(), 2u);
  session.Apply("x", {}, {TEditChange::Number("m1.exposure", 1.5)}, "base/tone");
  // The brush armed with the pointer over the photo shows its cursor and core ring.
  masks.Tools()->OnPick(TMaskBinding::kToolBrush);
  viewer->RefineTimerTick();
  const QImage away = test::Grab(viewer);
  test::MoveMouse(viewer, c + QPointF(-120, 120));
  viewer->RefineTimerTick();
  const QImage outlines = test::Shoot(host.Form(), "masks-photo-outlines");
  // The brush's rings are centred on the pointer.
  const QRectF rings = test::ChangedBox(away, test::Grab(viewer));
  EXPECT_FALSE(rings.isEmpty());
  EXPECT_NEAR(rings.center().x(), c.x() - 120, 3) << test::Describe(rings);
  EXPECT_NEAR(rings.center().y(), c.y() + 120, 3) << test::Describe(rings);

  const QImage photo = test::Grab(viewer);
  masks.View()->OnPick(0);
  viewer->RefineTimerTick();
  test::Shoot(host.Form(), "masks-photo-show-mask");
  // The mask is laid over the photo where the gradients reach.
  EXPECT_GT(test::ChangedBox(photo, test::Grab(viewer)).width(), viewer->width() * 0.3);
  masks.SetViewer(nullptr);
  masks.SetSession(nullptr);
  develop.SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
