// Screenshots of the retouch tab on a real photo for a person to look at: a selected heal spot
// with its dashed source and the link between them, an unselected clone spot, a brushed spot
// with its band, two red-eye circles with their list, and the spot count line.
#include <gtest/gtest.h>

#include "panels/DevelopViewerHost.h"
#include "controls/UChipBar.h"
#include "fixtures/TestRaw.h"
#include "panels/UDevelopBinding.h"
#include "panels/UGeometryBinding.h"
#include "panels/URetouchBinding.h"
#include "panels/URetouchRouting.h"
#include "panels/USpotBinding.h"
#include "render/ui/UImageViewer.h"
#include "uikit/ShotCheck.h"

namespace orvid {
namespace {

TEST(RetouchShots, SpotsAndRedEyeOnARealPhoto) {
  const ILinearImage linear = test::DevelopedTestRaw();
  ASSERT_TRUE(linear);
  const int w = linear->NativeWidth(), h = linear->NativeHeight();
  test::TDevelopViewerHost shot;
  TDevelopPanel* panel = shot.panel;
  TImageViewer* viewer = shot.viewer;
  TEditSession session(EmptyEditState(), 200);
  TDevelopBinding develop(panel);
  TGeometryBinding geometry(panel);
  TSpotBinding spots(panel);
  TRetouchBinding redEye(panel);
  TRetouchRouter router(spots, redEye);
  geometry.SetSourceSize(w, h);
  auto rebuild = [&] {
    viewer->SetLook(develop.BuildLook(w, h, 0));
    viewer->SetGeometry(geometry.BuildGeometry(false));
  };
  const TConnection developLookChangedLink = develop.OnLookChanged.Connect(rebuild);
  const TConnection spotsLookChangedLink = spots.OnLookChanged.Connect(rebuild);
  const TConnection redEyeLookChangedLink = redEye.OnLookChanged.Connect(rebuild);
  develop.SetSession(&session);
  geometry.SetSession(&session);
  spots.SetSession(&session);
  redEye.SetSession(&session);
  spots.SetViewer(viewer);
  redEye.SetViewer(viewer);
  viewer->SetLinear(linear, false);
  rebuild();
  const TConnection viewerOverlayMouseLink =
      viewer->OnOverlayMouse.Connect([&](TOverlayMouseKind kind, double x, double y, bool& taken,
                                         Qt::CursorShape& cursor) { router.Mouse(kind, x, y, taken, cursor); });
  const TConnection viewerOverlayPaintLink =
      viewer->OnOverlayPaint.Connect([&](QPainter& canvas) { router.Paint(canvas); });
  viewer->SetOverlayMode(true);
  panel->SetTab(TDevelopTab::dtRetouch);
  test::PumpEvents();
  viewer->RefineTimerTick();
  const QImage clean = test::Grab(viewer);
  const QPointF c(viewer->width() / 2.0, viewer->height() / 2.0);

  // A clone spot, a brushed heal spot, two red eyes sized by a drag, then a heal spot that stays
  // selected.
  spots.Tools()->OnPick(TSpotBinding::kCloneChip);
  test::Click(viewer, c + QPointF(-250, -150));
  spots.Tools()->OnPick(TSpotBinding::kHealChip);
  test::DragMouse(viewer, c + QPointF(-260, 120), c + QPointF(-120, 180), 12);
  redEye.Tool()->OnPick(0);
  test::DragMouse(viewer, c + QPointF(150, -170), c + QPointF(162, -170), 3);
  test::DragMouse(viewer, c + QPointF(230, -165), c + QPointF(243, -165), 3);
  spots.Tools()->OnPick(TSpotBinding::kHealChip);
  test::Click(viewer, c + QPointF(40, 60));
  ASSERT_EQ(spots.Spots().size(), 3u);
  ASSERT_EQ(redEye.Spots().size(), 2u);
  viewer->RefineTimerTick();
  test::PumpEvents();
  test::Shoot(shot.host.Form(), "retouch-spots-redeye");
  // Each spot and each eye is drawn where it was put.
  const QImage marked = test::Grab(viewer);
  for (const QPointF& at : {c + QPointF(-250, -150), c + QPointF(-190, 150), c + QPointF(156, -170),
                            c + QPointF(236, -165), c + QPointF(40, 60)})
    EXPECT_FALSE(test::ChangedBox(clean, marked, QRectF(at - QPointF(20, 20), QSizeF(40, 40))).isEmpty())
        << at.x() << "," << at.y();

  spots.SetViewer(nullptr);
  redEye.SetViewer(nullptr);
  spots.SetSession(nullptr);
  redEye.SetSession(nullptr);
  geometry.SetSession(nullptr);
  develop.SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
