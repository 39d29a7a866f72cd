// The spot binding on an offscreen viewer: placing spots by a click and by a brushed stroke,
// the three drags, the sliders with and without a selection, the heal and clone chips, the
// actions and the limits. The spot list keeps five decimals, so positions compare within 1e-5.
#include <gtest/gtest.h>

#include <QLabel>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "develop/UGeometry.h"
#include "develop/USpotHeal.h"
#include "panels/UViewerSource.h"
#include "RetouchKit.h"

namespace orvid {
namespace {

using test::TRetouchRig;

constexpr double kEps = 1e-5;

// A heal spot at the middle of the photo with its source a tenth of the width to the right;
// on screen its centre is (600, 400), its radius 24 units and its handle (624, 400).
TSpot MiddleSpot(TSpotMode mode = TSpotMode::smHeal) { return MakeSpot(0.5, 0.5, 0.6, 0.5, 0.02, 0.5, mode); }

void ExpectSameExceptGain(TSpot a, TSpot b) {
  a.Gain = b.Gain = kIdentitySpotGain;
  EXPECT_NEAR(a.X, b.X, kEps);
  EXPECT_NEAR(a.Y, b.Y, kEps);
  EXPECT_NEAR(a.SX, b.SX, kEps);
  EXPECT_NEAR(a.SY, b.SY, kEps);
  EXPECT_NEAR(a.Radius, b.Radius, kEps);
  EXPECT_NEAR(a.Feather, b.Feather, kEps);
  EXPECT_NEAR(a.Opacity, b.Opacity, kEps);
  EXPECT_EQ(a.Mode, b.Mode);
}

TEST(SpotBindingScaled, ClickPlacesAHealSpotWithItsFoundSource) {
  TRetouchRig rig;
  double sx = 0, sy = 0;
  ASSERT_TRUE(ViewerLocalToSource(rig.View.Viewer, test::kSpeck.x(), test::kSpeck.y(), sx, sy));
  ASSERT_NEAR(sx, 1500, 1e-6);
  ASSERT_NEAR(sy, 2000, 1e-6);

  rig.Spots->Tools()->OnPick(TSpotBinding::kHealChip);
  ASSERT_TRUE(rig.Spots->Armed());
  Qt::CursorShape cursor = Qt::ArrowCursor;
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, {100, 100}, &cursor));
  EXPECT_EQ(cursor, Qt::CrossCursor);
  // A wobble within 5 units is still a click.
  EXPECT_TRUE(rig.Down(test::kSpeck));
  rig.Move(test::kSpeck + QPointF(3, 2));
  rig.Up(test::kSpeck + QPointF(3, 2));

  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.spotNew");
  EXPECT_TRUE(rig.LastStep().LabelArgs.empty());
  EXPECT_EQ(rig.LastStep().Focus, "retouch/spots");
  const TSpots spots = rig.StoredSpots();
  ASSERT_EQ(spots.size(), 1u);
  TSpot want = MakeSpot(0.25, 0.5, (1500 + 2.5 * 0.015 * 6000) / 6000, 0.5, 0.015, 0.5, TSpotMode::smHeal);
  ASSERT_TRUE(FindSpotSource(rig.Photo, want, want.SX, want.SY));
  ExpectSameExceptGain(spots[0], want);
  EXPECT_TRUE(spots[0].Points.empty());
  // The speck's surroundings are a gradient, so the heal gains differ from the identity.
  FitSpotGains(rig.Photo, want);
  for (std::size_t i = 0; i < want.Gain.size(); ++i) EXPECT_NEAR(spots[0].Gain[i], want.Gain[i], 1e-4);
  EXPECT_EQ(rig.Spots->Selected(), 0);
  EXPECT_TRUE(rig.Spots->Armed());
  EXPECT_EQ(rig.Edited, 1);
  EXPECT_EQ(StdStr(rig.Spots->Count()->text()), "1 spot, selected");
  EXPECT_TRUE(rig.Panel->Section(TDevelopTab::dtRetouch, "spots")->Modified());
  EXPECT_TRUE(rig.Spots->Actions()->isEnabled());
}

// With a 16:9 crop the viewer shows the part of the 3:2 photo the crop keeps, with empty bands
// above and below. A press in the band below (on the photo's pixels, but cut away by the crop)
// places no spot, whether a click or the start of a stroke, and the pointer is no cross there; a
// click just inside the kept picture places one. So the edit, which a virtual copy takes, holds
// no spot outside the crop.
TEST(SpotBindingScaled, ASpotGoesOnlyOnThePictureTheCropKeeps) {
  TRetouchRig rig;
  TImageViewer* viewer = rig.View.Viewer;
  TGeometrySettings settings;
  settings.HasCrop = true;
  settings.Crop = TRectD{0, 0.10625, 1, 0.95};  // 6000 x 3375
  viewer->SetGeometry(CreateGeometry(6000, 4000, settings, false));
  ASSERT_TRUE(viewer->GeometryForLinear());
  ASSERT_EQ(viewer->GeometryForLinear()->OutputHeight(), 3375);
  const QPointF below = viewer->PictureToLocal(3000, 3375 + 100), above = viewer->PictureToLocal(3000, -50);
  ASSERT_LT(below.y(), viewer->height());
  ASSERT_GT(above.y(), 0);
  double sx = 0, sy = 0;
  ASSERT_TRUE(ViewerLocalToSource(viewer, below.x(), below.y(), sx, sy));
  ASSERT_GT(sy, 0.95 * test::kPhotoH) << "below the crop";
  ASSERT_LT(sy, test::kPhotoH) << "on the photo";
  EXPECT_FALSE(ViewerPointOnPicture(viewer, below.x(), below.y()));
  EXPECT_FALSE(ViewerPointOnPicture(viewer, above.x(), above.y()));

  for (const int chip : {TSpotBinding::kHealChip, TSpotBinding::kCloneChip}) {
    rig.Spots->Tools()->OnPick(chip);
    ASSERT_TRUE(rig.Spots->Armed());
    Qt::CursorShape cursor = Qt::ArrowCursor;
    EXPECT_FALSE(rig.Event(TOverlayMouseKind::omMove, below, &cursor));
    EXPECT_EQ(cursor, Qt::ArrowCursor);
    EXPECT_FALSE(rig.Click(below));
    EXPECT_FALSE(rig.Click(above));
    rig.Drag(below, below - QPointF(80, 120));  // a stroke begun outside, ending inside
    EXPECT_FALSE(rig.Spots->Dragging());
    EXPECT_FALSE(rig.Session.State()->Has(kSpotsKey));
    EXPECT_EQ(rig.Session.StepCount(), 0);
    EXPECT_EQ(rig.Edited, 0);
  }

  // The red-eye tool, which places its spots the same way.
  rig.RedEye->Tool()->OnPick(0);
  ASSERT_TRUE(rig.RedEye->Armed());
  EXPECT_FALSE(rig.Click(below));
  EXPECT_TRUE(rig.StoredRedEye().empty());
  rig.Spots->Tools()->OnPick(TSpotBinding::kHealChip);

  const QPointF inside = viewer->PictureToLocal(3000, 3375 - 40);
  EXPECT_TRUE(ViewerPointOnPicture(viewer, inside.x(), inside.y()));
  Qt::CursorShape cursor = Qt::ArrowCursor;
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, inside, &cursor));
  EXPECT_EQ(cursor, Qt::CrossCursor);
  EXPECT_TRUE(rig.Click(inside));
  const TSpots spots = rig.StoredSpots();
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_LT(spots[0].Y, 0.95);
  EXPECT_GT(spots[0].Y, 0.9);
}

TEST(SpotBindingScaled, BrushedStrokeKeepsAtMost400Points) {
  TRetouchRig rig;
  rig.Spots->Tools()->OnPick(TSpotBinding::kCloneChip);
  // 600 pointer positions in a serpentine 150 x 200 units, each 5 units (25 source pixels) from
  // the last: more than a quarter of the 90-pixel radius, so every one would count.
  const QPointF start(200, 200);
  ASSERT_TRUE(rig.Down(start));
  for (int i = 1; i <= 600; ++i) {
    const int row = i / 30, col = i % 30;
    rig.Move(start + QPointF((row % 2 == 0 ? col : 29 - col) * 5.0, row * 10.0));
    if (i == 300) {
      EXPECT_EQ(rig.Session.StepCount(), 0);  // brushing writes nothing yet
    }
  }
  rig.Up(start + QPointF(0, 200));
  EXPECT_EQ(rig.Spots->Stroke().size(), 0u);
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.spotNew");
  const TSpots spots = rig.StoredSpots();
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].Points.size(), 2u * kMaxSpotPathPoints);
  EXPECT_EQ(spots[0].Mode, TSpotMode::smClone);
  EXPECT_NEAR(spots[0].Radius, 0.015, kEps);
  // The first point is the press.
  EXPECT_NEAR(spots[0].Points[0], 1000 / test::kPhotoW, kEps);
  EXPECT_NEAR(spots[0].Points[1], 1000 / test::kPhotoH, kEps);
  // The stroke made with no offset, then moved off by the source search.
  TSpot made = MakeStrokeSpot(spots[0].Points, 0, 0, 0.015, 0.5, TSpotMode::smClone);
  double sx = 0, sy = 0;
  ASSERT_TRUE(FindSpotSource(rig.Photo, made, sx, sy));
  EXPECT_NEAR(spots[0].SX, sx, 1e-4);
  EXPECT_NEAR(spots[0].SY, sy, 1e-4);
  EXPECT_EQ(spots[0].Gain, kIdentitySpotGain);
  EXPECT_EQ(rig.Spots->Selected(), 0);
}

// Each drag changes only its own field, one step each, with the heal gains refitted.
TEST(SpotBindingScaled, MoveSourceAndResizeDrags) {
  TRetouchRig rig(test::StateWithSpots({MiddleSpot()}));
  Qt::CursorShape cursor = Qt::ArrowCursor;
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, {610, 400}, &cursor));
  EXPECT_EQ(cursor, Qt::SizeAllCursor);
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, {624, 403}, &cursor));
  EXPECT_EQ(cursor, Qt::SizeHorCursor);
  EXPECT_FALSE(rig.Event(TOverlayMouseKind::omMove, {100, 100}, &cursor));

  struct TCase {
    const char* Name;
    QPointF From, To;
    const char* Label;
    std::vector<std::string> Args;
    std::function<void(TSpot&)> Change;
  };
  const TCase cases[] = {
      {"move", {600, 400}, {650, 420}, "develop.edit.spotMove", {},
       [](TSpot& s) { OffsetSpot(s, 250 / test::kPhotoW, 100 / test::kPhotoH); }},
      // The source (dashed, of the selected spot) stayed where it was.
      {"source", {720, 400}, {720, 460}, "develop.edit.spotSource", {}, [](TSpot& s) { s.SY += 300 / test::kPhotoH; }},
      {"resize", {674, 420}, {710, 420}, "develop.edit.spotSize", {""}, [](TSpot& s) { s.Radius = 300 / test::kPhotoW; }},
  };
  TSpot want = MiddleSpot();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int steps = rig.Session.StepCount();
    const TSpot before = rig.StoredSpots()[0];
    rig.Drag(c.From, c.To);
    c.Change(want);
    ASSERT_EQ(rig.Session.StepCount(), steps + 1);
    EXPECT_EQ(rig.LastStep().LabelKey, c.Label);
    EXPECT_EQ(rig.LastStep().LabelArgs, c.Args);
    const TSpot got = rig.StoredSpots()[0];
    ExpectSameExceptGain(got, want);
    TSpot fitted = got;
    FitSpotGains(rig.Photo, fitted);
    for (std::size_t i = 0; i < fitted.Gain.size(); ++i) EXPECT_NEAR(got.Gain[i], fitted.Gain[i], 1e-4);
    EXPECT_NE(got.Gain, before.Gain);
    EXPECT_EQ(rig.Spots->Selected(), 0);
  }
  // A press on a spot that never moves past 5 units changes nothing and leaves no step.
  const int steps = rig.Session.StepCount();
  rig.Drag({650, 420}, {653, 422});
  EXPECT_EQ(rig.Session.StepCount(), steps);
  // The resize stops at the largest radius.
  rig.Drag({710, 420}, {1190, 420});
  EXPECT_NEAR(rig.StoredSpots()[0].Radius, kMaxSpotRadius, kEps);
}

TEST(SpotBindingScaled, SlidersEditTheSelectedSpotOrTheNextOne) {
  TRetouchRig rig(test::StateWithSpots({MiddleSpot()}));
  // No selection: only the next spot's values change.
  rig.Spots->Size()->SetValue(10);
  rig.Spots->Feather()->SetValue(20);
  rig.Spots->Opacity()->SetValue(70);
  EXPECT_EQ(rig.Session.StepCount(), 0);
  EXPECT_NEAR(rig.Spots->NewRadius(), 0.05, 1e-12);
  EXPECT_NEAR(rig.Spots->NewFeather(), 0.2, 1e-12);
  EXPECT_NEAR(rig.Spots->NewOpacity(), 0.7, 1e-12);
  rig.Spots->ToolPicked(TSpotBinding::kHealChip);
  rig.Click({200, 700});
  ASSERT_EQ(rig.StoredSpots().size(), 2u);
  EXPECT_NEAR(rig.StoredSpots()[1].Radius, 0.05, kEps);
  EXPECT_NEAR(rig.StoredSpots()[1].Feather, 0.2, kEps);
  EXPECT_NEAR(rig.StoredSpots()[1].Opacity, 0.7, kEps);
  EXPECT_NEAR(rig.Spots->Size()->Value(), 10, 1e-9);

  // Two quick Size changes of one spot merge into one step.
  rig.Spots->SelectSpot(0);
  EXPECT_NEAR(rig.Spots->Size()->Value(), 4, 1e-9);
  const int steps = rig.Session.StepCount();
  rig.Spots->Size()->SetValue(5);
  rig.Now += 100;
  rig.Spots->Size()->SetValue(6);
  ASSERT_EQ(rig.Session.StepCount(), steps + 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.spotSize");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"6.0"});
  EXPECT_EQ(rig.LastStep().MergeKey, "spots.develop.edit.spotSize0");
  EXPECT_NEAR(rig.StoredSpots()[0].Radius, 0.03, kEps);
  // Another spot's change does not merge with it.
  rig.Spots->SelectSpot(1);
  rig.Spots->Opacity()->SetValue(40);
  EXPECT_EQ(rig.Session.StepCount(), steps + 2);
  EXPECT_EQ(rig.LastStep().MergeKey, "spots.develop.edit.spotOpacity1");
  EXPECT_NEAR(rig.StoredSpots()[1].Opacity, 0.4, kEps);
}

TEST(SpotBindingScaled, CloneChipConvertsTheSelectedHealSpot) {
  TRetouchRig rig(test::StateWithSpots({MiddleSpot()}));
  rig.Spots->SelectSpot(0);
  rig.Spots->Tools()->OnPick(TSpotBinding::kCloneChip);
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.spotMode");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Clone"});
  EXPECT_EQ(rig.StoredSpots()[0].Mode, TSpotMode::smClone);
  EXPECT_TRUE(rig.Spots->Armed());
  EXPECT_EQ(rig.Spots->Mode(), TSpotMode::smClone);
  EXPECT_TRUE(rig.Spots->Tools()->Selected(TSpotBinding::kCloneChip));
  // Again: the spot is a clone already, and the armed tool goes off.
  rig.Spots->Tools()->OnPick(TSpotBinding::kCloneChip);
  EXPECT_EQ(rig.Session.StepCount(), 1);
  EXPECT_FALSE(rig.Spots->Armed());
  EXPECT_FALSE(rig.Spots->Tools()->Selected(TSpotBinding::kCloneChip));
  // Heal converts back and refits.
  rig.Spots->Tools()->OnPick(TSpotBinding::kHealChip);
  EXPECT_EQ(rig.StoredSpots()[0].Mode, TSpotMode::smHeal);
  EXPECT_NE(rig.StoredSpots()[0].Gain, kIdentitySpotGain);
  EXPECT_TRUE(rig.Spots->Tools()->Selected(TSpotBinding::kHealChip));
}

TEST(SpotBindingScaled, ActionsResetAndLimits) {
  // A brushed spot across most of the photo has no other place to come from.
  const TSpot wide = MakeStrokeSpot({0.1, 0.5, 0.9, 0.5}, 0, 0, 0.01, 0.5, TSpotMode::smClone);
  TRetouchRig rig(test::StateWithSpots({MiddleSpot(), wide}));
  rig.Spots->SelectSpot(1);
  rig.Spots->Actions()->OnPick(TSpotBinding::kNewSourceChip);
  EXPECT_EQ(rig.Session.StepCount(), 0);
  rig.Spots->SelectSpot(0);
  rig.Spots->Actions()->OnPick(TSpotBinding::kNewSourceChip);
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.spotSource");
  TSpot want = MiddleSpot();
  ASSERT_TRUE(FindSpotSource(rig.Photo, want, want.SX, want.SY));
  ExpectSameExceptGain(rig.StoredSpots()[0], want);

  rig.Spots->Actions()->OnPick(TSpotBinding::kRemoveChip);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.spotRemove");
  ASSERT_EQ(rig.StoredSpots().size(), 1u);
  EXPECT_EQ(rig.StoredSpots()[0].Points.size(), 4u);
  EXPECT_EQ(rig.Spots->Selected(), -1);
  EXPECT_FALSE(rig.Spots->Actions()->isEnabled());
  EXPECT_EQ(StdStr(rig.Spots->Count()->text()), "1 spot");

  // A redo that takes away the selected spot leaves no selection.
  rig.Session.Undo();
  rig.Spots->SelectSpot(1);
  rig.Session.Redo();
  EXPECT_EQ(rig.Spots->Selected(), -1);
  rig.Spots->SelectSpot(0);
  rig.Panel->Section(TDevelopTab::dtRetouch, "spots")->OnReset();
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.reset");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Spot removal"});
  EXPECT_FALSE(rig.Session.State()->Has(kSpotsKey));
  EXPECT_EQ(rig.Spots->Selected(), -1);
  EXPECT_EQ(StdStr(rig.Spots->Count()->text()), "No spots. Choose Heal or Clone, then click on the photo.");
  rig.Session.Undo();
  EXPECT_EQ(rig.StoredSpots().size(), 1u);
}

TEST(SpotBindingScaled, The201stSpotAndAReadOnlySessionAreRefused) {
  TSpots many;
  for (int i = 0; i < kMaxSpots; ++i) many.push_back(MakeSpot(0.05 + 0.004 * (i % 20), 0.05 + 0.004 * (i / 20), 0.5, 0.5, 0.002, 0.5, TSpotMode::smHeal));
  TRetouchRig rig(test::StateWithSpots(many));
  rig.Spots->ToolPicked(TSpotBinding::kHealChip);
  EXPECT_FALSE(rig.Click({900, 600}));
  EXPECT_EQ(rig.Session.StepCount(), 0);
  EXPECT_EQ(rig.StoredSpots().size(), static_cast<std::size_t>(kMaxSpots));

  TRetouchRig locked(test::StateWithSpots({MiddleSpot()}));
  locked.Spots->ToolPicked(TSpotBinding::kHealChip);
  locked.Session.SetReadOnly(true);
  locked.Spots->RefreshControls();
  EXPECT_FALSE(locked.Click({600, 400}));
  EXPECT_FALSE(locked.Click({200, 200}));
  locked.Spots->ToolPicked(TSpotBinding::kCloneChip);
  EXPECT_EQ(locked.Spots->Mode(), TSpotMode::smHeal);
  EXPECT_FALSE(locked.Spots->Size()->isEnabled());
  EXPECT_EQ(locked.Session.StepCount(), 0);

  // Without a linear image nothing is hit or made.
  TRetouchRig bare(test::StateWithSpots({MiddleSpot()}));
  bare.View.Viewer->SetLinear(nullptr, false);
  bare.Spots->ToolPicked(TSpotBinding::kHealChip);
  EXPECT_FALSE(bare.Click({600, 400}));
  EXPECT_EQ(bare.Spots->HitTest(600, 400).Index, -1);
}

// A session change forgets the tool, the selection and a drag in progress.
TEST(SpotBindingScaled, SessionChangeForgetsToolAndDrag) {
  TRetouchRig rig(test::StateWithSpots({MiddleSpot()}));
  rig.Spots->ToolPicked(TSpotBinding::kHealChip);
  ASSERT_TRUE(rig.Down({600, 400}));
  TEditSession other(EmptyEditState(), 200);
  rig.Spots->SetSession(&other);
  EXPECT_FALSE(rig.Spots->Armed());
  EXPECT_EQ(rig.Spots->Selected(), -1);
  EXPECT_EQ(rig.Spots->DragKind(), TSpotDragKind::sdNone);
  EXPECT_TRUE(rig.Spots->Spots().empty());
  rig.Spots->SetSession(nullptr);
  rig.RedEye->SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
