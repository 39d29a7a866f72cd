// The masks tab's tools on an offscreen viewer showing a 400 x 300 working copy of a 4000 x 3000
// photo (one local unit is ten source pixels at every scale): gradients and their handles, the
// brush and its continuation, the range picks, the subject mask and the limits. The mask list
// keeps five decimals, so positions compare within 1e-5.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <QLabel>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UThemeTokens.h"
#include "develop/UColorGrade.h"
#include "develop/UMaskBrush.h"
#include "develop/UPerceptual.h"
#include "fixtures/Names.h"
#include "panels/UViewerSource.h"
#include "render/ui/ViewerKit.h"
#include "MaskKit.h"

namespace orvid {
namespace {

using test::RadialMask;
using test::StateWith;

ILinearImage Photo(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  auto img = TLinearImage::Create(400, 300, 4000, 3000);
  for (std::int64_t i = 0; i < 400 * 300; ++i) {
    img->Pixels()[i * 3] = r;
    img->Pixels()[i * 3 + 1] = g;
    img->Pixels()[i * 3 + 2] = b;
  }
  return img;
}

struct TToolRig : test::TMaskRig {
  test::TViewerHost View{400, 300};
  explicit TToolRig(IEditState initial = EmptyEditState(), ILinearImage photo = Photo(9000, 9000, 9000))
      : TMaskRig(std::move(initial)) {
    View.Viewer->SetLinear(std::move(photo), false);
    Binding->SetViewer(View.Viewer);
  }
  bool Event(TOverlayMouseKind kind, double x, double y, Qt::CursorShape* shape = nullptr) {
    bool taken = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    Binding->ViewerMouse(kind, x, y, taken, cursor);
    if (shape != nullptr) *shape = cursor;
    return taken;
  }
  bool Down(double x, double y) { return Event(TOverlayMouseKind::omDown, x, y); }
  void Move(double x, double y) { Event(TOverlayMouseKind::omMove, x, y); }
  void Up(double x, double y) { Event(TOverlayMouseKind::omUp, x, y); }
  void Drag(QPointF from, QPointF to, int steps = 3) {
    Down(from.x(), from.y());
    for (int i = 1; i <= steps; ++i) Move(from.x() + (to.x() - from.x()) * i / steps, from.y() + (to.y() - from.y()) * i / steps);
    Up(to.x(), to.y());
  }
  void Arm(int tool) {
    if (Binding->Armed() != tool) Binding->ToolPicked(tool);
  }
};

TEST(MaskToolsScaled, CoordinatesGoThroughTheViewersPicture) {
  TToolRig rig;
  double sx = 0, sy = 0;
  ASSERT_TRUE(ViewerLocalToSource(rig.View.Viewer, 200, 150, sx, sy));
  EXPECT_NEAR(sx, 2000, 1e-6);
  EXPECT_NEAR(sy, 1500, 1e-6);
  const QPointF back = ViewerSourceToLocal(rig.View.Viewer, 2500, 1000);
  EXPECT_NEAR(back.x(), 250, 1e-6);
  EXPECT_NEAR(back.y(), 100, 1e-6);
  // A brush of 6 % of the width has a radius of 120 source pixels: 12 local units.
  EXPECT_NEAR(rig.Binding->BrushRadiusPx(100, 100), 12, 1e-6);
  EXPECT_DOUBLE_EQ(ViewerSourceLengthPx(nullptr, 0, 0, 50, 10), 10);
  EXPECT_FALSE(ViewerLocalToSource(nullptr, 1, 1, sx, sy));
  // Without a linear image the tools take nothing.
  test::TMaskRig bare;
  test::TViewerHost empty(200, 100);
  bare.Binding->SetViewer(empty.Viewer);
  bool taken = false;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  bare.Binding->ToolPicked(TMaskBinding::kToolRadial);
  bare.Binding->ViewerMouse(TOverlayMouseKind::omDown, 50, 50, taken, cursor);
  EXPECT_FALSE(taken);
  EXPECT_EQ(bare.Session.StepCount(), 0);
}

// A quarter turn and a crop set after the mask was drawn: the handles follow the photo, and a
// geometry made for another size of the photo is not used.
TEST(MaskToolsScaled, GeometryMapsSourceToThePicture) {
  TToolRig rig(StateWith({MakeMask(1, MakeRadialComponent(0.25, 0.5, 0.05, 0.05, TMaskOp::moAdd))}));
  rig.Panel->SetTarget("m1");
  TGeometrySettings settings;
  settings.Rot90 = 1;
  settings.HasCrop = true;
  settings.Crop = TRectD{0, 0, 1, 0.5};  // the top half of the turned picture
  const IGeometry geometry = CreateGeometry(4000, 3000, settings, false);
  rig.View.Viewer->SetGeometry(geometry);
  double px = 0, py = 0;
  geometry->SourceToOutput(1000, 1500, px, py);
  const QPointF want = rig.View.Viewer->PictureToLocal(px, py);
  const std::vector<TMaskHandle> handles = rig.Binding->Handles(0);
  ASSERT_EQ(handles.size(), 3u);
  EXPECT_NEAR(handles[0].Pos.x(), want.x(), 1e-6);
  EXPECT_NEAR(handles[0].Pos.y(), want.y(), 1e-6);
  double sx = 0, sy = 0;
  ASSERT_TRUE(ViewerLocalToSource(rig.View.Viewer, want.x(), want.y(), sx, sy));
  EXPECT_NEAR(sx, 1000, 1e-6);
  EXPECT_NEAR(sy, 1500, 1e-6);
  // Dragging the centre by a screen offset moves the mask in source space.
  rig.Drag(want, want + QPointF(0, 10));
  const TMaskComponent k = rig.Masks()[0].Components[0];
  double nx = 0, ny = 0;
  ASSERT_TRUE(ViewerLocalToSource(rig.View.Viewer, want.x(), want.y() + 10, nx, ny));
  EXPECT_NEAR(k.X1, nx / 4000, 1e-5);
  EXPECT_NEAR(k.Y1, ny / 3000, 1e-5);
  EXPECT_NE(std::lround(nx), 1000);  // a quarter turn: down on screen is along the source's x
  rig.View.Viewer->SetGeometry(CreateGeometry(2000, 1500, settings, false));
  ASSERT_TRUE(ViewerLocalToSource(rig.View.Viewer, 100, 50, sx, sy));
  EXPECT_NEAR(sx, 1000, 1e-6);
  EXPECT_NEAR(sy, 500, 1e-6);
}

TEST(MaskToolsScaled, RadialAndLinearClicksAndDrags) {
  TToolRig rig;
  rig.Arm(TMaskBinding::kToolRadial);
  EXPECT_TRUE(rig.Binding->Tools()->Selected(1));
  EXPECT_TRUE(rig.View.Viewer->OverlayMode());
  rig.Drag({200, 150}, {202, 151});  // within 3 px: a click
  ASSERT_EQ(rig.Masks().size(), 1u);
  TMaskComponent k = rig.Masks()[0].Components[0];
  EXPECT_EQ(k.Kind, TMaskKind::mkRadial);
  EXPECT_NEAR(k.X1, 0.5, 1e-5);
  EXPECT_NEAR(k.Y1, 0.5, 1e-5);
  EXPECT_DOUBLE_EQ(k.RX, 0.15);
  EXPECT_DOUBLE_EQ(k.RY, 0.15);
  EXPECT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskNew");
  EXPECT_EQ(rig.Panel->Target(), "m1");
  EXPECT_EQ(rig.Binding->Armed(), -1);  // one gradient per arming
  EXPECT_FALSE(rig.Binding->Tools()->Selected(1));

  // 100 source pixels right and 50 down.
  rig.Arm(TMaskBinding::kToolRadial);
  rig.Drag({100, 100}, {110, 105});
  k = rig.Masks()[1].Components[0];
  EXPECT_NEAR(k.RX, 0.025, 1e-5);
  EXPECT_NEAR(k.RY, 0.0125, 1e-5);
  EXPECT_EQ(rig.Session.StepCount(), 2);  // one step per drag

  // Straight across or straight down: the other radius is a third of the dragged one, never a
  // sliver of nothing.
  struct TStraight {
    QPointF To;
    double RX, RY;
  } straight[] = {{{260, 150}, 0.15, 0.05}, {{200, 90}, 0.05, 0.15}, {{140, 151}, 0.15, 0.05}};
  for (const TStraight& c : straight) {
    rig.Arm(TMaskBinding::kToolRadial);
    rig.Drag({200, 150}, c.To);
    k = rig.Masks().back().Components[0];
    EXPECT_NEAR(k.RX, c.RX, 1e-5) << c.To.x() << "," << c.To.y();
    EXPECT_NEAR(k.RY, c.RY, 1e-5) << c.To.x() << "," << c.To.y();
    rig.Session.Undo();
  }
  ASSERT_EQ(rig.Masks().size(), 2u);

  rig.Arm(TMaskBinding::kToolLinear);
  rig.Drag({40, 60}, {40, 60});
  k = rig.Masks()[2].Components[0];
  EXPECT_EQ(k.Kind, TMaskKind::mkLinear);
  EXPECT_NEAR(k.X2, k.X1, 1e-12);
  EXPECT_NEAR(k.Y2, 0.2 + 0.25, 1e-5);
  rig.Arm(TMaskBinding::kToolLinear);
  rig.Drag({40, 60}, {300, 280});
  k = rig.Masks()[3].Components[0];
  EXPECT_NEAR(k.X1, 0.1, 1e-5);
  EXPECT_NEAR(k.X2, 0.75, 1e-5);
  EXPECT_NEAR(k.Y2, 280.0 / 300, 1e-5);
  EXPECT_EQ(rig.Panel->Target(), "m4");
  // Undo takes the whole drag back.
  rig.Session.Undo();
  EXPECT_EQ(rig.Masks().size(), 3u);
}

TEST(MaskToolsScaled, AddModeAppendsFullMaskGetsANewOneAndTheLimit) {
  TToolRig rig(StateWith({RadialMask(2), RadialMask(1, "", kMaxMaskComponents)}));
  rig.Panel->SetTarget("m2");
  rig.Binding->Modes()->OnPick(2);  // subtract
  rig.Arm(TMaskBinding::kToolLinear);
  rig.Drag({50, 50}, {80, 90});
  TMaskList masks = rig.Masks();
  ASSERT_EQ(masks[0].Components.size(), 2u);
  EXPECT_EQ(masks[0].Components[1].Op, TMaskOp::moSubtract);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskAdd");
  EXPECT_EQ(rig.Binding->CompIndex(), 1);
  EXPECT_EQ(rig.Binding->Mode(), 0);  // the mode goes back to a new mask
  // A mask with 8 components gets a new mask instead.
  rig.Panel->SetTarget("m1");
  rig.Binding->Modes()->OnPick(1);
  rig.Arm(TMaskBinding::kToolRadial);
  rig.Drag({50, 50}, {80, 90});
  masks = rig.Masks();
  ASSERT_EQ(masks.size(), 3u);
  EXPECT_EQ(masks[1].Components.size(), 8u);
  EXPECT_EQ(masks[2].Components[0].Op, TMaskOp::moAdd);
  EXPECT_EQ(rig.Panel->Target(), "m3");
  // With 32 masks nothing is made and the tool stays armed.
  TMaskList many;
  for (int i = 1; i <= kMaxMasks; ++i) many.push_back(RadialMask(i));
  TToolRig full(StateWith(many));
  full.Arm(TMaskBinding::kToolRadial);
  EXPECT_FALSE(full.Down(100, 100));
  full.Up(100, 100);
  EXPECT_EQ(full.Session.StepCount(), 0);
  EXPECT_EQ(full.Binding->Armed(), TMaskBinding::kToolRadial);
}

TEST(MaskToolsScaled, HandlesTurnStretchAndPickTheCurrentComponent) {
  TMask m = MakeMask(1, MakeRadialComponent(0.5, 0.5, 0.05, 0.025, TMaskOp::moAdd));  // RX 200, RY 100 px
  TToolRig rig(StateWith({m}));
  rig.Panel->SetTarget("m1");
  Qt::CursorShape cursor = Qt::ArrowCursor;
  // Over a handle with no tool: the move is taken with the four-way cursor; elsewhere not.
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, 221, 150, &cursor));
  EXPECT_EQ(cursor, Qt::SizeAllCursor);
  EXPECT_FALSE(rig.Event(TOverlayMouseKind::omMove, 300, 250));
  EXPECT_FALSE(rig.Down(300, 250));  // away from the handles: the viewer pans
  rig.Up(300, 250);
  // mhRX dragged straight above the centre.
  rig.Drag({220, 150}, {200, 130});
  TMaskComponent k = rig.Masks()[0].Components[0];
  EXPECT_NEAR(k.Angle, -90, 1e-5);
  EXPECT_NEAR(k.RX, 0.05, 1e-5);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskShape");
  // mhRY now sits at (2100, 1500): dragging it never turns.
  rig.Drag({210, 150}, {215, 140});
  k = rig.Masks()[0].Components[0];
  EXPECT_NEAR(k.Angle, -90, 1e-5);
  EXPECT_NEAR(k.RY, 150.0 / 4000, 1e-5);
  // The centre moves the ellipse, not its radii.
  rig.Drag({200, 150}, {220, 160});
  k = rig.Masks()[0].Components[0];
  EXPECT_NEAR(k.X1, 0.55, 1e-5);
  EXPECT_NEAR(k.Y1, 1600.0 / 3000, 1e-5);
  EXPECT_NEAR(k.RY, 150.0 / 4000, 1e-5);
  EXPECT_EQ(rig.Session.StepCount(), 3);
  // With a tool armed every move is taken with the cross.
  rig.Arm(TMaskBinding::kToolLinear);
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, 300, 250, &cursor));
  EXPECT_EQ(cursor, Qt::CrossCursor);
}

TEST(MaskToolsScaled, EqualDistancesPreferTheCurrentComponent) {
  TMask m = MakeMask(1, MakeRadialComponent(0.5, 0.5, 0.05, 0.05, TMaskOp::moAdd));
  m.Components.push_back(MakeRadialComponent(0.5, 0.5, 0.1, 0.1, TMaskOp::moAdd));
  m.Components.push_back(MakeLuminosityComponent(0.1, 0.5, 0.4, TMaskOp::moAdd));
  TToolRig rig(StateWith({m}));
  struct TCase {
    int Current, Want;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Current);
    rig.Binding->TreePickComponent(0, c.Current);
    TMaskHandle h;
    ASSERT_TRUE(rig.Binding->HandleAt(0, 200, 150, h));
    EXPECT_EQ(h.Kind, TMaskHandleKind::mhCenter);
    EXPECT_EQ(h.Comp, c.Want);
  }
  // A nearer handle wins over the current component's.
  rig.Binding->TreePickComponent(0, 1);
  TMaskHandle h;
  ASSERT_TRUE(rig.Binding->HandleAt(0, 219, 150, h));
  EXPECT_EQ(h.Comp, 0);
  EXPECT_EQ(h.Kind, TMaskHandleKind::mhRX);
  EXPECT_FALSE(rig.Binding->HandleAt(0, 200, 50, h));
  EXPECT_EQ(rig.Binding->Handles(0).size(), 6u);  // the luminosity component has none
}

// A click on a tool chip shows that tool chosen, and only it; the brush's caption, shapes,
// eraser and sliders are on screen while the brush is chosen, and the tools below move up into
// their place while it is not.
TEST(MaskToolsScaled, ChipsShowTheChosenToolAndOnlyTheBrushShowsItsOptions) {
  TToolRig rig;
  TChipBar* tools = rig.Binding->Tools();
  const std::vector<QWidget*> brush = {rig.Binding->Captions()[1], rig.Binding->Shapes(), rig.Binding->BrushOpts(),
                                       rig.Binding->BrushSize(), rig.Binding->BrushFeather()};
  QWidget* combine = rig.Binding->Captions()[2];
  auto chosen = [&] {
    std::vector<int> on;
    for (int i = 0; i < tools->Count(); ++i)
      if (tools->Selected(i)) on.push_back(i);
    return on;
  };
  auto brushShown = [&] {
    int shown = 0;
    for (QWidget* w : brush) shown += w->isVisible();
    return shown;
  };
  ASSERT_TRUE(rig.Panel->isVisible());
  EXPECT_EQ(brushShown(), 0) << "no tool chosen";
  const int withoutBrush = combine->y();
  struct TStep {
    int chip;
    std::vector<int> chosen;
    bool brush;
  };
  const TStep steps[] = {
      {TMaskBinding::kToolBrush, {TMaskBinding::kToolBrush}, true},
      {TMaskBinding::kToolLinear, {TMaskBinding::kToolLinear}, false},
      {TMaskBinding::kToolRadial, {TMaskBinding::kToolRadial}, false},
      {TMaskBinding::kToolBrush, {TMaskBinding::kToolBrush}, true},
      {TMaskBinding::kToolBrush, {}, false},  // picked again: none
      {TMaskBinding::kToolColor, {TMaskBinding::kToolColor}, false},
  };
  // A chip's face, just inside its outline, away from the icon.
  auto face = [&](int chip) {
    const QRectF r = tools->ChipRects()[static_cast<std::size_t>(chip)];
    return test::PixelAt(test::Grab(tools), r.topLeft() + QPointF(3, 3));
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.chip);
    test::Click(tools, tools->ChipRects()[static_cast<std::size_t>(step.chip)].center());
    EXPECT_EQ(chosen(), step.chosen);
    for (int i = 0; i < tools->Count(); ++i)
      EXPECT_EQ(face(i) == QColor::fromRgba(ThemeAccentDark), !step.chosen.empty() && step.chosen[0] == i) << i;
    EXPECT_EQ(brushShown(), step.brush ? 5 : 0);
    if (step.brush)
      EXPECT_GT(combine->y(), rig.Binding->BrushFeather()->y());
    else
      EXPECT_EQ(combine->y(), withoutBrush);
  }
  // A new photo disarms: the options go.
  test::Click(tools, tools->ChipRects()[TMaskBinding::kToolBrush].center());
  ASSERT_EQ(brushShown(), 5);
  TEditSession other(EmptyEditState(), 200, [] { return std::int64_t{0}; });
  rig.Binding->SetSession(&other);
  EXPECT_TRUE(chosen().empty());
  EXPECT_EQ(brushShown(), 0);
  rig.Binding->SetSession(&rig.Session);
}

TEST(MaskToolsScaled, BrushStrokesContinueUntilAToolChip) {
  TToolRig rig(StateWith({RadialMask(5)}));
  rig.Arm(TMaskBinding::kToolBrush);
  // Spacing: 0.15 of the 12-unit radius is below 2, so 2 units.
  rig.Down(100, 100);
  rig.Move(101, 100);  // too close
  rig.Move(102, 100);
  rig.Move(106, 100);
  rig.Up(106, 100);
  TMaskList masks = rig.Masks();
  ASSERT_EQ(masks.size(), 2u);
  const std::int32_t id = masks[1].Id;
  ASSERT_EQ(masks[1].Components[0].Strokes.size(), 1u);
  const TBrushStroke& s = masks[1].Components[0].Strokes[0];
  EXPECT_EQ(s.Points.size(), 6u);
  EXPECT_NEAR(s.Points[2], 0.255, 1e-5);
  EXPECT_NEAR(s.Radius, 0.03, 1e-12);
  EXPECT_NEAR(s.Feather, 0.5, 1e-12);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskNew");
  EXPECT_EQ(rig.Binding->Armed(), TMaskBinding::kToolBrush);  // the brush stays armed

  // Mode, shape, size and another selected mask in between: the next stroke still continues.
  rig.Binding->Modes()->OnPick(2);
  rig.Binding->Shapes()->OnPick(1);
  rig.Binding->BrushSize()->SetValue(10);
  rig.Binding->BrushOpts()->OnPick(0);  // eraser
  rig.Panel->SetTarget("m5");
  rig.Drag({150, 150}, {170, 150});
  masks = rig.Masks();
  ASSERT_EQ(masks.size(), 2u);
  ASSERT_EQ(masks[1].Components.size(), 1u);
  ASSERT_EQ(masks[1].Components[0].Strokes.size(), 2u);
  const TBrushStroke& e = masks[1].Components[0].Strokes[1];
  EXPECT_TRUE(e.Erase);
  EXPECT_EQ(e.Shape, TBrushShape::bsSquare);
  EXPECT_NEAR(e.Radius, 0.05, 1e-12);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskErase");
  EXPECT_EQ(rig.Panel->Target(), test::Numbered("m", id));

  // A tool chip ends the continuation: an eraser with nothing to continue is inert.
  rig.Binding->ToolPicked(TMaskBinding::kToolBrush);  // disarm
  rig.Binding->ToolPicked(TMaskBinding::kToolBrush);  // arm again
  rig.Panel->SetTarget("g");
  const int steps = rig.Session.StepCount();
  EXPECT_FALSE(rig.Down(50, 50));
  rig.Up(50, 50);
  EXPECT_EQ(rig.Session.StepCount(), steps);
}

TEST(MaskToolsScaled, SubtractModeContinuesTheSelectedSubtractiveBrush) {
  TMask m = RadialMask(1);
  m.Components.push_back(MakeBrushComponent(MakeBrushStroke(TBrushShape::bsCircle, 0.02, 0.5, false, 0.1, 0.1),
                                            TMaskOp::moSubtract));
  TToolRig rig(StateWith({m}));
  rig.Binding->TreePickComponent(0, 1);
  rig.Binding->Modes()->OnPick(2);
  rig.Arm(TMaskBinding::kToolBrush);
  rig.Drag({60, 60}, {70, 60});
  TMaskList masks = rig.Masks();
  ASSERT_EQ(masks[0].Components.size(), 2u);
  EXPECT_EQ(masks[0].Components[1].Strokes.size(), 2u);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskBrush");
  // The add mode on the same selection makes a new additive component.
  rig.Binding->ToolPicked(TMaskBinding::kToolBrush);
  rig.Binding->ToolPicked(TMaskBinding::kToolBrush);
  rig.Binding->TreePickComponent(0, 1);
  rig.Binding->Modes()->OnPick(1);
  rig.Drag({60, 60}, {70, 60});
  masks = rig.Masks();
  ASSERT_EQ(masks[0].Components.size(), 3u);
  EXPECT_EQ(masks[0].Components[2].Op, TMaskOp::moAdd);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskAdd");
}

// A brush move writes and reads only its new point; the state's text and the binding's list must
// stay what writing and reading the whole list gives, also when the state changes in between.
TEST(MaskToolLimits, BrushMovesKeepTextAndListAsAWholeWriteAndRead) {
  TMask other = MakeMask(2, MakeColorComponent(359.9999999, 20, 0.12, 0.5, TMaskOp::moAdd));
  TMask brush = MakeMask(4, MakeBrushComponent(MakeBrushStroke(TBrushShape::bsCircle, 0.02, 0.5, false, 0.1, 0.1),
                                               TMaskOp::moAdd));
  brush.Components[0].Strokes[0].Points = {0.1234567, 0.7654321, 0.2, 0.3};
  TToolRig rig(StateWith({other, brush}));
  rig.Binding->TreePickComponent(1, 0);
  rig.Binding->Modes()->OnPick(1);  // add: the stroke goes into the selected brush
  rig.Binding->BrushSize()->SetValue(0.5);  // spacing 2 units
  rig.Arm(TMaskBinding::kToolBrush);
  auto check = [&](int i) {
    SCOPED_TRACE(i);
    const std::string text = rig.Session.State()->Text("masks", "");
    EXPECT_EQ(text, MasksToJson(rig.Binding->Drag().Masks));
    EXPECT_EQ(rig.Binding->Masks(), MasksFromJson(text));
  };
  rig.Down(30, 30);
  check(-1);
  for (int i = 0; i < 60; ++i) {
    // Off the photo's left edge and back: negative numbers too.
    rig.Move(30 - 0.61 * i * (i % 3 == 0 ? -1 : 1) - 2.03 * i, 30 + 0.37 * i);
    check(i);
    if (i == 20) {
      // Another change of the state in the middle of the stroke; the next move writes over it.
      rig.Session.UpdateGesture({TEditChange::Json("masks", MasksToJson({other}))});
      EXPECT_EQ(rig.Binding->Masks().size(), 1u);
    }
  }
  rig.Up(0, 0);
  const TMaskList masks = rig.Masks();
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_EQ(masks, rig.Binding->Masks());
  EXPECT_GT(masks[1].Components[0].Strokes.size(), 1u);
}

// Thousands of moves: once, not at every scale.
TEST(MaskToolLimits, StrokeStopsAtSixThousandNumbers) {
  TToolRig rig;
  rig.Binding->BrushSize()->SetValue(0.5);  // spacing 2 units
  rig.Arm(TMaskBinding::kToolBrush);
  rig.Down(10, 10);
  // Back and forth along one line: 3100 accepted moves.
  double x = 10;
  for (int i = 0; i < 3100; ++i) {
    x = (i / 150) % 2 == 0 ? x + 2 : x - 2;
    rig.Move(x, 10 + (i % 2));
  }
  rig.Up(x, 10);
  const TMaskList masks = rig.Masks();
  EXPECT_EQ(masks[0].Components[0].Strokes[0].Points.size(), static_cast<std::size_t>(kMaxStrokeNumbers));
  EXPECT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.Messages, std::vector<std::string>{"develop.mask.brush.long"}) << "told once";
}

// A mask whose painting has nearly used its work bound: the stroke that would pass it stops where
// it still fits, and the user is told; everything the mask holds is drawn.
TEST(MaskToolLimits, PaintingPastTheMasksWorkBoundIsRefusedAndSaid) {
  // Dabs of the largest tip (radius 0.2) a short step apart: one stamp each.
  auto dabs = [](int n) {
    TBrushStroke s = MakeBrushStroke(TBrushShape::bsCircle, 0.2, 0.5, false, 0.5, 0.5);
    s.Points.clear();
    for (int k = 0; k < n; ++k) {
      s.Points.push_back(k % 2 ? 0.51 : 0.5);
      s.Points.push_back(0.5);
    }
    return s;
  };
  TMask full = MakeMask(1, MakeBrushComponent(dabs(3000), TMaskOp::moAdd));
  full.Components[0].Strokes.push_back(dabs(1));
  // Fill it to within three stamps of its bound.
  std::int64_t oneStamp = BrushWorkBound(4000, 3000);
  ASSERT_TRUE(TakeBrushWork(dabs(1), 0, 4000, 3000, oneStamp));
  oneStamp = BrushWorkBound(4000, 3000) - oneStamp;
  const int more = static_cast<int>((BrushWorkLeft(full, 4000, 3000) - 2 * oneStamp) / oneStamp) + 1;
  full.Components[0].Strokes.back() = dabs(more);
  ASSERT_GE(BrushWorkLeft(full, 4000, 3000), 2 * oneStamp);
  ASSERT_LT(BrushWorkLeft(full, 4000, 3000), 3 * oneStamp);

  TToolRig rig(StateWith({full}));
  rig.Binding->TreePickComponent(0, 0);
  rig.Binding->Modes()->OnPick(1);  // add: the stroke goes into the selected brush
  rig.Binding->BrushSize()->SetValue(40);  // radius 80 units, spacing 12
  rig.Arm(TMaskBinding::kToolBrush);
  rig.Down(100, 100);
  rig.Move(115, 100);
  EXPECT_TRUE(rig.Messages.empty());
  rig.Move(130, 100);
  rig.Move(145, 100);
  rig.Up(145, 100);
  EXPECT_EQ(rig.Messages, std::vector<std::string>{"develop.mask.brush.full"}) << "told once";
  TMaskList masks = rig.Masks();
  ASSERT_EQ(masks[0].Components[0].Strokes.size(), 3u);
  EXPECT_EQ(masks[0].Components[0].Strokes[2].Points.size(), 4u) << "the points that fit";
  EXPECT_GE(BrushWorkLeft(masks[0], 4000, 3000), 0) << "what is kept is drawn whole";

  // The next stroke finds no room for its first dab: refused, nothing recorded.
  const int steps = rig.Session.StepCount();
  rig.Down(200, 200);
  rig.Move(215, 200);
  rig.Up(215, 200);
  EXPECT_EQ(rig.Session.StepCount(), steps);
  EXPECT_EQ(rig.Messages, (std::vector<std::string>{"develop.mask.brush.full", "develop.mask.brush.full"}));
  EXPECT_EQ(rig.Masks(), masks);
}

TEST(MaskToolsScaled, LuminosityAndColourPicks) {
  struct TCase {
    float Perceptual;
    double Lo, Hi;
  } cases[] = {{0.1f, 0, 0.22}, {0.9f, 0.78, 1}, {0.5f, 0.38, 0.62}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Perceptual);
    const auto v = static_cast<std::uint16_t>(std::lround(FromPerceptual(c.Perceptual) * 65535));
    TToolRig rig(EmptyEditState(), Photo(v, v, v));
    rig.Arm(TMaskBinding::kToolLum);
    EXPECT_TRUE(rig.Down(120, 80));
    rig.Up(120, 80);
    const TMaskComponent k = rig.Masks().at(0).Components.at(0);
    EXPECT_EQ(k.Kind, TMaskKind::mkLuminosity);
    EXPECT_NEAR(k.X1, c.Lo, 2e-4);
    EXPECT_NEAR(k.X2, c.Hi, 2e-4);
    EXPECT_DOUBLE_EQ(k.Feather, 0.4);
    EXPECT_EQ(rig.Binding->Armed(), -1);
    EXPECT_EQ(rig.Session.StepCount(), 1);
    EXPECT_EQ(rig.Panel->Target(), "m1");
  }
  TToolRig rig(EmptyEditState(), Photo(30000, 12000, 6000));
  rig.Arm(TMaskBinding::kToolColor);
  rig.Down(0, 0);  // the window is clamped at the corner
  const TMaskComponent k = rig.Masks().at(0).Components.at(0);
  EXPECT_EQ(k.Kind, TMaskKind::mkColor);
  EXPECT_DOUBLE_EQ(k.X1, std::nearbyint(PixelHueSat(30000 / 65535.f, 12000 / 65535.f, 6000 / 65535.f).Hue));
  EXPECT_DOUBLE_EQ(k.X2, 20);
  EXPECT_DOUBLE_EQ(k.Y1, 0.12);
  // Picks in add mode append to the selected mask.
  rig.Binding->Modes()->OnPick(1);
  rig.Arm(TMaskBinding::kToolColor);
  rig.Down(10, 10);
  EXPECT_EQ(rig.Masks().size(), 1u);
  EXPECT_EQ(rig.Masks()[0].Components.size(), 2u);
  EXPECT_EQ(rig.Binding->CompIndex(), 1);
}

ILinearImage DiscPhoto() {
  auto img = TLinearImage::Create(480, 320, 4800, 3200);
  const double radius = std::sqrt(0.1 * 480 * 320 / std::numbers::pi);
  for (int y = 0; y < 320; ++y)
    for (int x = 0; x < 480; ++x) {
      const bool in = (x + 0.5 - 240) * (x + 0.5 - 240) + (y + 0.5 - 160) * (y + 0.5 - 160) <= radius * radius;
      std::uint16_t* p = img->Row(y) + 3 * x;
      p[0] = in ? 42000 : 2500;
      p[1] = in ? 30000 : 2600;
      p[2] = in ? 18000 : 2400;
    }
  return img;
}

TEST(MaskToolsScaled, SubjectFoundNotFoundAndRefused) {
  TToolRig found(EmptyEditState(), DiscPhoto());
  found.Binding->Tools()->OnPick(TMaskBinding::kToolSubject);
  ASSERT_EQ(found.Masks().size(), 1u);
  EXPECT_EQ(found.Masks()[0].Components[0].Kind, TMaskKind::mkSubject);
  EXPECT_EQ(found.Messages, std::vector<std::string>{"develop.mask.subjectFound"});
  EXPECT_EQ(found.Panel->Target(), "m1");

  TToolRig flat;
  flat.Binding->Tools()->OnPick(TMaskBinding::kToolSubject);
  EXPECT_TRUE(flat.Masks().empty());
  EXPECT_EQ(flat.Messages, std::vector<std::string>{"develop.mask.noSubject"});

  TMaskList many;
  for (int i = 1; i <= kMaxMasks; ++i) many.push_back(RadialMask(i));
  TToolRig refused(StateWith(many), DiscPhoto());
  refused.Binding->Tools()->OnPick(TMaskBinding::kToolSubject);
  EXPECT_EQ(refused.Session.StepCount(), 0);
  EXPECT_TRUE(refused.Messages.empty());
}

TEST(MaskToolsScaled, SessionChangeDisarmsAndDropsTheDrag) {
  TToolRig rig;
  rig.Arm(TMaskBinding::kToolRadial);
  rig.Down(100, 100);
  rig.Move(120, 120);
  EXPECT_EQ(rig.Binding->Drag().Kind, TMaskDragKind::mdCreate);
  TEditSession other(EmptyEditState(), 200);
  rig.Binding->SetSession(&other);
  EXPECT_EQ(rig.Binding->Drag().Kind, TMaskDragKind::mdNone);
  EXPECT_EQ(rig.Binding->Armed(), -1);
  rig.Up(120, 120);
  EXPECT_EQ(other.StepCount(), 0);
  rig.Binding->SetSession(nullptr);
}

// Real mouse events through the viewer: the hook takes the press and nothing pans.
TEST(MaskToolsScaled, MouseThroughTheViewer) {
  TToolRig rig;
  rig.Arm(TMaskBinding::kToolRadial);
  test::DragMouse(rig.View.Viewer, {200, 150}, {230, 150}, 3);
  ASSERT_EQ(rig.Masks().size(), 1u);
  EXPECT_NEAR(rig.Masks()[0].Components[0].RX, 0.075, 1e-5);
  EXPECT_EQ(rig.Session.StepCount(), 1);
}

}  // namespace
}  // namespace orvid
