// The viewer's tools with the mouse as the window system delivers it: crop handles and their
// drags, the rotation zone, the straighten line, the overlay hooks, the split divider and its
// captions. Run at scale 1 and 2: every report is in picture units whatever the scale.
#include <gtest/gtest.h>

#include <QPainter>
#include <string>
#include <vector>

#include "controls/foundation/UTextMeasure.h"
#include "render/ui/ViewerKit.h"

namespace orvid {
namespace {

using test::TViewerHost;
using enum TCropHandle;

// A 400 x 300 viewer showing an 800 x 600 photo: local units are half the picture's.
struct TCropViewer : TViewerHost {
  TCropViewer() : TViewerHost(400, 300) {
    Viewer->SetLinear(test::FlatImage(800, 600, 20000, 20000, 20000), false);
    Viewer->SetCropMode(true);
    Viewer->SetCropRect({200, 160, 600, 440});  // local 100, 80 .. 300, 220
  }
};

TEST(ViewerToolsScaled, CropHandleAtTable) {
  TCropViewer host;
  struct TCase {
    double X, Y;
    TCropHandle Want;
  } cases[] = {
      {100, 80, chTopLeft},     {300, 80, chTopRight},   {100, 220, chBottomLeft}, {300, 220, chBottomRight},
      {91, 71, chTopLeft},      {309, 229, chBottomRight}, {90, 70, chRotate},
      {109, 150, chLeft},       {91, 150, chLeft},       {300, 150, chRight},      {200, 80, chTop},
      {200, 229, chBottom},     {110, 150, chMove},      {200, 150, chMove},       {295, 150, chRight},
      {200, 50, chRotate},      {70, 150, chRotate},     {330, 150, chRotate},     {200, 250, chRotate},
      {200, 30, chNone},        {50, 150, chNone},       {350, 150, chNone},       {200, 270, chNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.X) + ", " + std::to_string(c.Y));
    EXPECT_EQ(host.Viewer->CropHandleAt(c.X, c.Y), c.Want);
  }
  // A frame without width or height has no handles, and presses on it pan.
  for (const TRectD zero : {TRectD{200, 160, 200, 440}, TRectD{200, 160, 600, 160}}) {
    host.Viewer->SetCropRect(zero);
    EXPECT_EQ(host.Viewer->CropHandleAt(100, 150), chNone);
    EXPECT_EQ(host.Viewer->CropHandleAt(100, 80), chNone);
  }
  host.Viewer->ZoomIn();
  host.Viewer->ZoomIn();
  int begun = 0;
  const TConnection viewerCropBeginLink = host.Viewer->OnCropBegin.Connect([&](TCropHandle) { ++begun; });
  const double before = host.Viewer->State().OriginX();
  test::DragMouse(host.Viewer, {100, 150}, {60, 150});
  EXPECT_EQ(begun, 0);
  EXPECT_NE(host.Viewer->State().OriginX(), before);
}

TEST(ViewerToolsScaled, CropDragReportsPictureUnitsSinceThePress) {
  TCropViewer host;
  std::vector<std::string> log;
  std::vector<std::pair<double, double>> drags;
  const TConnection viewerCropBeginLink =
      host.Viewer->OnCropBegin.Connect([&](TCropHandle h) { log.push_back("begin " + std::to_string(int(h))); });
  const TConnection viewerCropDragLink =
      host.Viewer->OnCropDrag.Connect([&](TCropHandle h, double dx, double dy) { drags.emplace_back(dx, dy); });
  const TConnection viewerCropEndLink = host.Viewer->OnCropEnd.Connect([&] { log.push_back("end"); });
  test::DragMouse(host.Viewer, {100, 80}, {110, 86}, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"begin " + std::to_string(int(chTopLeft)), "end"}));
  // At scale 1 the zoom is 0.5; at scale 2 it is 1 with twice the device pixels: 10 units are 20.
  ASSERT_EQ(drags.size(), 2u);
  EXPECT_DOUBLE_EQ(drags[0].first, 10);
  EXPECT_DOUBLE_EQ(drags[0].second, 6);
  EXPECT_DOUBLE_EQ(drags[1].first, 20);
  EXPECT_DOUBLE_EQ(drags[1].second, 12);
  // The viewer never moves the frame itself.
  EXPECT_EQ(host.Viewer->CropRect().L, 200);
}

TEST(ViewerToolsScaled, RotationDragTurnsTheShortWay) {
  TCropViewer host;
  std::vector<double> turns;
  TCropHandle begun = chNone;
  const TConnection viewerCropBeginLink = host.Viewer->OnCropBegin.Connect([&](TCropHandle h) { begun = h; });
  const TConnection viewerCropRotateLink = host.Viewer->OnCropRotate.Connect([&](double d) { turns.push_back(d); });
  // Around the picture's centre (200, 150), 130 units out: left of the frame, in the rotation zone.
  auto at = [](double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180;
    return QPointF(200 + 130 * std::cos(a), 150 + 130 * std::sin(a));
  };
  EXPECT_EQ(host.Viewer->CropHandleAt(at(170).x(), at(170).y()), chRotate);
  test::MoveMouse(host.Viewer, at(170));
  test::PressMouse(host.Viewer, at(170));
  test::MoveMouse(host.Viewer, at(180));
  test::MoveMouse(host.Viewer, at(-170));
  test::ReleaseMouse(host.Viewer, at(-170));
  EXPECT_EQ(begun, chRotate);
  // The window system gives whole positions: the angles are those of the nearest points.
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_NEAR(turns[0], 10, 0.5);
  EXPECT_NEAR(turns[1], 20, 0.5);
}

TEST(ViewerToolsScaled, StraightenLineOfFourUnitsOrMore) {
  TCropViewer host;
  std::vector<std::pair<TPointD, TPointD>> lines;
  const TConnection viewerStraightenLink =
      host.Viewer->OnStraighten.Connect([&](const TPointD& a, const TPointD& b) { lines.emplace_back(a, b); });
  int cropBegun = 0;
  const TConnection viewerCropBeginLink = host.Viewer->OnCropBegin.Connect([&](TCropHandle) { ++cropBegun; });
  host.Viewer->SetStraightenTool(true);
  EXPECT_EQ(host.Viewer->cursor().shape(), Qt::CrossCursor);
  test::DragMouse(host.Viewer, {150, 150}, {153, 150});
  EXPECT_TRUE(lines.empty());
  test::DragMouse(host.Viewer, {150, 150}, {154, 150});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_DOUBLE_EQ(lines[0].first.X, 300);
  EXPECT_DOUBLE_EQ(lines[0].first.Y, 300);
  EXPECT_DOUBLE_EQ(lines[0].second.X, 308);
  // Without the tool, Ctrl draws the line; a press on a handle is then still the line's.
  host.Viewer->SetStraightenTool(false);
  test::DragMouse(host.Viewer, {100, 80}, {300, 100}, 4, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_DOUBLE_EQ(lines[1].second.Y, 200);
  EXPECT_EQ(cropBegun, 0);
}

// The hook that takes the press owns the gesture: moves and the release are its, nothing pans.
// One that does not take it leaves pan, double click and crop as they were.
TEST(ViewerToolsScaled, HookThatTakesThePressOwnsTheGesture) {
  TViewerHost host(400, 300);
  host.Viewer->SetLinear(test::FlatImage(1600, 1200, 20000, 20000, 20000), false);
  host.Viewer->Zoom100();
  bool take = true;
  std::vector<std::string> log;
  const TConnection viewerOverlayMouseLink = host.Viewer->OnOverlayMouse.Connect(
      [&](TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
        const char* names[] = {"down", "move", "up"};
        log.push_back(std::string(names[int(kind)]) + (taken ? " taken" : ""));
        if (kind == TOverlayMouseKind::omDown) taken = take;
        if (kind == TOverlayMouseKind::omMove && !taken) {
          taken = true;
          cursor = Qt::SizeVerCursor;
        }
      });
  int moved = 0;
  const TConnection viewerViewMovedLink = host.Viewer->OnViewMoved.Connect([&] { ++moved; });
  // Off: the hook hears nothing.
  test::DragMouse(host.Viewer, {200, 150}, {150, 120}, 2);
  EXPECT_TRUE(log.empty());
  EXPECT_GT(moved, 0);

  host.Viewer->SetOverlayMode(true);
  test::MoveMouse(host.Viewer, {210, 160});
  EXPECT_EQ(log, std::vector<std::string>{"move"});
  EXPECT_EQ(host.Viewer->cursor().shape(), Qt::SizeVerCursor);
  test::MoveMouse(host.Viewer, {200, 150});
  log.clear();
  moved = 0;
  const double ox = host.Viewer->State().OriginX(), zoom = host.Viewer->Zoom();
  test::DragMouse(host.Viewer, {200, 150}, {150, 120}, 3);
  EXPECT_EQ(log, (std::vector<std::string>{"down", "move taken", "move taken", "move taken", "up taken"}));
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(host.Viewer->State().OriginX(), ox);
  EXPECT_EQ(host.Viewer->Zoom(), zoom);

  take = false;
  test::DragMouse(host.Viewer, {200, 150}, {150, 120}, 2);
  EXPECT_GT(moved, 0);
  EXPECT_NE(host.Viewer->State().OriginX(), ox);
  test::DoubleClick(host.Viewer, {200, 150});
  EXPECT_TRUE(host.Viewer->IsFit());
}

// Hooks are painted on every paint, only in overlay mode and only over a linear image.
TEST(ViewerToolsScaled, HookPaintsInLocalUnits) {
  TViewerHost host(200, 150);
  int painted = 0;
  const TConnection viewerOverlayPaintLink = host.Viewer->OnOverlayPaint.Connect([&](QPainter& canvas) {
    ++painted;
    canvas.fillRect(QRectF(20, 30, 10, 10), Qt::red);
  });
  host.Viewer->SetOverlayMode(true);
  test::Grab(host.Viewer);
  EXPECT_EQ(painted, 0);
  host.Viewer->SetLinear(test::FlatImage(100, 80, 20000, 20000, 20000), false);
  const QImage grab = test::Grab(host.Viewer);
  EXPECT_GT(painted, 0);
  EXPECT_EQ(test::PixelAt(grab, {25, 35}), QColor(Qt::red));
  EXPECT_NE(test::PixelAt(grab, {35, 35}), QColor(Qt::red));
  host.Viewer->SetOverlayMode(false);
  painted = 0;
  test::Grab(host.Viewer);
  EXPECT_EQ(painted, 0);
}

// Within 7 units of the divider a press drags it, even in overlay mode; over a crop edge the
// edge wins.
TEST(ViewerToolsScaled, DividerGrabsBeforeHooksButNotBeforeCropEdges) {
  TCropViewer host;
  host.Viewer->SetCropMode(false);
  host.Viewer->SetSplitMode(true);
  int hookPresses = 0;
  const TConnection viewerOverlayMouseLink =
      host.Viewer->OnOverlayMouse.Connect([&](TOverlayMouseKind kind, double, double, bool& taken, Qt::CursorShape&) {
        if (kind == TOverlayMouseKind::omDown) ++hookPresses;
        taken = true;
      });
  host.Viewer->SetOverlayMode(true);
  test::DragMouse(host.Viewer, {206, 150}, {306, 150});
  EXPECT_EQ(hookPresses, 0);
  EXPECT_DOUBLE_EQ(host.Viewer->SplitPos(), 306.0 / 400);
  test::DragMouse(host.Viewer, {246, 150}, {100, 150});  // 60 units away: the hook's
  EXPECT_EQ(hookPresses, 1);
  EXPECT_DOUBLE_EQ(host.Viewer->SplitPos(), 306.0 / 400);
  test::DragMouse(host.Viewer, {306, 150}, {1000, 150});
  EXPECT_DOUBLE_EQ(host.Viewer->SplitPos(), 1);
  host.Viewer->CenterSplit();
  EXPECT_DOUBLE_EQ(host.Viewer->SplitPos(), 0.5);

  host.Viewer->SetOverlayMode(false);
  host.Viewer->SetCropMode(true);
  host.Viewer->SetCropRect({400, 160, 600, 440});  // its left edge on the divider
  TCropHandle begun = chNone;
  const TConnection viewerCropBeginLink = host.Viewer->OnCropBegin.Connect([&](TCropHandle h) { begun = h; });
  test::DragMouse(host.Viewer, {202, 150}, {220, 150});
  EXPECT_EQ(begun, chLeft);
  EXPECT_DOUBLE_EQ(host.Viewer->SplitPos(), 0.5);
}

// A caption whose box would leave the control is not drawn at all.
TEST(ViewerToolsScaled, CaptionsLeavingTheControlAreNotDrawn) {
  TViewerHost host(300, 200);
  host.Viewer->SetLinear(test::FlatImage(300, 200, 30000, 30000, 30000), false);
  host.Viewer->SetSplitMode(true);
  QString wide = "M";
  while (MeasureTextWidth(wide, 11) < 200) wide += "M";
  const QColor picture = test::PixelAt(test::Grab(host.Viewer), {100, 22});
  ASSERT_EQ(picture, test::PixelAt(test::Grab(host.Viewer), {200, 22}));
  struct TCase {
    QString Before, After;
    bool LeftBox, RightBox;
  } cases[] = {{"Before", "After", true, true}, {wide, wide, false, false}, {wide, "After", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Before.toStdString() + " | " + c.After.toStdString());
    host.Viewer->SetBeforeCaption(c.Before);
    host.Viewer->SetAfterCaption(c.After);
    const QImage grab = test::Grab(host.Viewer);
    // Just inside each box, clear of the text.
    EXPECT_EQ(test::PixelAt(grab, {137, 22}) != picture, c.LeftBox);
    EXPECT_EQ(test::PixelAt(grab, {163, 22}) != picture, c.RightBox);
  }
}

}  // namespace
}  // namespace orvid
