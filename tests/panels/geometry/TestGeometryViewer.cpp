// The geometry binding wired to a real viewer as the main window will do it: mouse drags on the
// crop frame, a Ctrl + drag straighten line and the tab switch into and out of crop mode.
#include <gtest/gtest.h>

#include "BindingRig.h"
#include "GeometryViewerHost.h"
#include "controls/UChipBar.h"

namespace orvid {
namespace {

// The pixels are all alike: i % 3 gives the three interleaved channels 9000, 13000 and 17000.
ILinearImage FlatPhoto(int w, int h) {
  auto img = TLinearImage::Create(w, h, w, h);
  std::uint16_t* p = img->Pixels();
  for (int i = 0; i < w * h * 3; ++i) p[i] = static_cast<std::uint16_t>(9000 + (i % 3) * 4000);
  return img;
}

struct TViewerRig : test::TPanelRig {
  TImageViewer* viewer = new TImageViewer;
  TGeometryBinding binding{panel};
  std::unique_ptr<test::TGeometryViewerHost> host2;
  TViewerRig() {
    host.Form()->resize(1000, 700);
    host.Layout()->SetAlign(panel, TAlign::Right);
    panel->resize(330, panel->height());
    host.Dock(viewer, TAlign::Client);
    binding.SetSession(&session);
    host2 = std::make_unique<test::TGeometryViewerHost>(panel, viewer, &binding, FlatPhoto(600, 400));
    // The resize and docking events have to run before a test converts picture positions to widget
    // positions.
    test::PumpEvents();
  }
  // The reset ends the host before the session is detached. Left to member order, host2 would go
  // after this body, when the binding already has no session.
  ~TViewerRig() {
    host2.reset();
    binding.SetSession(nullptr);
  }
};

TEST(GeometryViewerScaled, TheGeometryTabPutsTheViewerInCropMode) {
  TViewerRig rig;
  EXPECT_FALSE(rig.viewer->CropMode());
  rig.panel->SetTab(TDevelopTab::dtGeometry);
  EXPECT_TRUE(rig.viewer->CropMode());
  EXPECT_DOUBLE_EQ(rig.viewer->CropRect().R, 600);
  EXPECT_DOUBLE_EQ(rig.viewer->CropRect().B, 400);
  rig.binding.Tools()->OnPick(4);
  EXPECT_TRUE(rig.viewer->StraightenTool());
  rig.binding.Tools()->OnPick(4);
  // The tab is still Geometry here, so clearing developShown has to be enough to end crop mode.
  rig.host2->developShown = false;
  rig.host2->Rebuild();
  EXPECT_FALSE(rig.viewer->CropMode());
}

TEST(GeometryViewerScaled, DraggingTheRightEdgeCropsInOneStep) {
  TViewerRig rig;
  rig.panel->SetTab(TDevelopTab::dtGeometry);
  rig.binding.Shapes()->OnPick(5);  // free, so only the right edge moves
  rig.Later();
  test::PumpEvents();
  const QPointF right = rig.viewer->PictureToLocal(600, 200);
  const QPointF inside = rig.viewer->PictureToLocal(450, 200);
  // Two pixels inside the edge and at half height, so the grab meets the right edge and not a
  // corner.
  ASSERT_EQ(rig.viewer->CropHandleAt(right.x() - 2, right.y()), TCropHandle::chRight);

  // Both ends are shifted by the same two pixels, so the edge travels from 600 to 450 and cropR
  // becomes 450 / 600 = 0.75.
  test::DragMouse(rig.viewer, {right.x() - 2, right.y()}, {inside.x() - 2, inside.y()}, 5);
  // Picking the shape was the first step, the whole drag is the second.
  ASSERT_EQ(rig.session.StepCount(), 2);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.crop");
  EXPECT_NEAR(rig.session.State()->Num("g.cropR", 1), 0.75, 0.01);
  EXPECT_NEAR(rig.viewer->CropRect().R, 450, 6);
  EXPECT_FALSE(rig.session.State()->Has("g.cropL"));
}

TEST(GeometryViewerScaled, ACtrlDragStraightens) {
  TViewerRig rig;
  rig.panel->SetTab(TDevelopTab::dtGeometry);
  test::PumpEvents();
  const QPointF a = rig.viewer->PictureToLocal(100, 200);
  const QPointF b = rig.viewer->PictureToLocal(500, 230);
  // The line falls 30 over a run of 400, about 4.3 degrees, and levelling it takes a negative
  // angle, clear of the -3 checked below.
  test::DragMouse(rig.viewer, a, b, 4, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(rig.session.StepCount(), 1);
  EXPECT_EQ(rig.Top().LabelKey, "develop.param.angle");
  EXPECT_LT(rig.session.State()->Num("g.angle", 0), -3);
}

}  // namespace
}  // namespace orvid
