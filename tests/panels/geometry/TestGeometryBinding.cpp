// The geometry binding on a real session and a 6000 x 4000 source: shape chips, turns and
// mirrors, the angle slider, crop drags, free rotation and straighten lines from the viewer's
// events, section resets and the geometry built for the viewer under the effect eyes.
#include <gtest/gtest.h>

#include <cmath>

#include "BindingRig.h"
#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "core/ULocalizer.h"
#include "develop/USpots.h"
#include "panels/UGeometryBinding.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

// A 3:2 landscape source. The pixel values expected in the tests below are worked out from this
// size.
constexpr int kW = 6000, kH = 4000;

// Gives the binding an editable session and a source size, which the crop and the built geometry
// both need. As the session belongs to the base, the destructor detaches the binding before the
// session goes away.
struct TGeometryRig : test::TPanelRig {
  TGeometryBinding binding{panel};
  int edited = 0, changed = 0;
  TGeometryRig() {
    links += binding.OnEdited.Connect([this] { ++edited; });
    links += binding.OnChanged.Connect([this] { ++changed; });
    binding.SetSession(&session);
    binding.SetSourceSize(kW, kH);
    // Setting the session and the size may announce changes, so counting starts after both.
    edited = changed = 0;
  }
  ~TGeometryRig() { binding.SetSession(nullptr); }
  // The fallback of -999 lies outside the values these tests expect, so a missing key cannot pass
  // for a stored one.
  double Num(const char* key, double def = -999) const { return session.State()->Num(key, def); }
  TRectD Crop() const { return binding.CropRectPx(); }
  // Calls the chip bar's handler directly instead of clicking, so the binding is reached whatever
  // the enabled state of the bar, and has to refuse a pick by itself.
  void Pick(TChipBar* bar, int index) { bar->OnPick(index); }
  TPanelSection* Section(const char* id) const { return panel->Section(TDevelopTab::dtGeometry, id); }
  TConnections links;
};

TEST(GeometryBindingScaled, ControlsAndTheirOrder) {
  TGeometryRig rig;
  // The order matters to the other tests, which address sliders by index: 0 is the angle, and 1
  // and 2 are the perspective sliders.
  ASSERT_EQ(rig.binding.Sliders().size(), 3u);
  EXPECT_EQ(rig.binding.Shapes()->Count(), 6);
  EXPECT_EQ(rig.binding.Tools()->Count(), 5);
  TOrvidSlider* angle = rig.binding.Sliders()[0];
  EXPECT_EQ(angle->Caption(), "Straighten");
  EXPECT_EQ(angle->parentWidget(), rig.Section("crop")->Content());
  EXPECT_LT(rig.binding.Shapes()->y(), rig.binding.Tools()->y());
  EXPECT_LT(rig.binding.Tools()->y(), angle->y());
  EXPECT_EQ(rig.binding.Sliders()[2]->parentWidget(), rig.Section("perspective")->Content());
}

TEST(GeometryBindingScaled, AngleDragIsOneStepAndTypedChangesMerge) {
  TGeometryRig rig;
  TOrvidSlider* angle = rig.binding.Sliders()[0];
  angle->OnBeginDrag();
  // Three values inside one drag leave a single step, labelled with the last of them.
  for (double v : {0.5, 1.7, 2.5}) angle->SetValue(v);
  angle->OnEndDrag();
  ASSERT_EQ(rig.session.StepCount(), 1);
  EXPECT_EQ(rig.Top().LabelKey, "develop.param.angle");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"+2.5\u00B0"});
  EXPECT_EQ(rig.Top().Focus, "geometry/crop");
  EXPECT_EQ(rig.edited, 1);
  rig.Later();
  angle->SetValue(3);
  // A pause of 300 still falls inside the merge window, so 3 and 3.4 share the second step. The
  // 1000 that Later() adds does not, which keeps that step apart from the drag.
  rig.now += 300;
  angle->SetValue(3.4);
  EXPECT_EQ(rig.session.StepCount(), 2);
  EXPECT_EQ(rig.Top().MergeKey, "g.angle");
  EXPECT_DOUBLE_EQ(rig.Num("g.angle"), 3.4);
  rig.Later();
  rig.binding.Sliders()[1]->SetValue(-30);
  EXPECT_EQ(rig.Top().Focus, "geometry/perspective");
  EXPECT_TRUE(rig.Section("perspective")->Modified());
}

TEST(GeometryBindingScaled, CropShapes) {
  // One shape chip index and the crop rectangle it should give, in pixels of the canvas.
  struct TCase {
    int Shape;
    double L, T, R, B;
  };
  // The chip labelled 4:5 gives a crop 5 wide by 4 high on a landscape canvas.
  const TCase cases[] = {{1, 1000, 0, 5000, 4000}, {2, 500, 0, 5500, 4000}, {4, 0, 312.5, 6000, 3687.5}};
  for (const TCase& c : cases) {
    // A fresh rig for each case, so every pick starts from an untouched photo and has to be step
    // number one.
    TGeometryRig rig;
    rig.Pick(rig.binding.Shapes(), c.Shape);
    ASSERT_EQ(rig.session.StepCount(), 1) << c.Shape;
    EXPECT_EQ(rig.Top().LabelKey, "develop.edit.cropShape");
    EXPECT_EQ(rig.Top().Focus, "geometry/crop");
    EXPECT_TRUE(rig.Top().MergeKey.empty());
    EXPECT_DOUBLE_EQ(rig.Num("g.cropAspect"), c.Shape);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rig.binding.Shapes()->Selected(i), i == c.Shape);
    const TRectD r = rig.Crop();
    EXPECT_NEAR(r.L, c.L, 1e-6) << c.Shape;
    EXPECT_NEAR(r.T, c.T, 1e-6) << c.Shape;
    EXPECT_NEAR(r.R, c.R, 1e-6) << c.Shape;
    EXPECT_NEAR(r.B, c.B, 1e-6) << c.Shape;
  }
  TGeometryRig rig;
  rig.Pick(rig.binding.Shapes(), 1);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{LocText("develop.aspect.square")});
  // The crop is stored as fractions of the canvas: the square's edges at 1000 and 5000 of 6000
  // become 1/6 and 5/6.
  EXPECT_NEAR(rig.Num("g.cropL"), 1.0 / 6, 1e-12);
  EXPECT_NEAR(rig.Num("g.cropR"), 5.0 / 6, 1e-12);
  EXPECT_FALSE(rig.session.State()->Has("g.cropT"));  // 0 and 1 are the defaults
  EXPECT_FALSE(rig.session.State()->Has("g.cropB"));
  EXPECT_TRUE(rig.binding.Shapes()->isEnabled());
  // Free keeps the rectangle and records only the shape.
  rig.Later();
  const IEditState before = rig.session.State();
  rig.Pick(rig.binding.Shapes(), 5);
  ASSERT_EQ(rig.session.StepCount(), 2);
  for (const std::string& key : CropSectionKeys())
    if (key != "g.cropAspect") {
      // The same fallback on both sides makes a key that is absent from both states compare equal.
      EXPECT_EQ(before->Num(key, -1), rig.session.State()->Num(key, -1)) << key;
    }
  EXPECT_DOUBLE_EQ(rig.Num("g.cropAspect"), 5);
}

TEST(GeometryBindingScaled, OriginalOnAnUntouchedPhotoRecordsNothing) {
  TGeometryRig rig;
  // The original shape on an uncropped photo changes no value, and a change without effect makes
  // no step.
  rig.Pick(rig.binding.Shapes(), 0);
  EXPECT_EQ(rig.session.StepCount(), 0);
  EXPECT_FALSE(rig.Section("crop")->Modified());
  // Without a source size no chip acts.
  rig.binding.SetSourceSize(0, 0);
  // Without a size there is no canvas to fit a ratio into, so the pick is dropped, the crop is all
  // zeros and no geometry is built.
  rig.Pick(rig.binding.Shapes(), 1);
  EXPECT_EQ(rig.session.StepCount(), 0);
  const TRectD zero = rig.Crop();
  EXPECT_EQ(zero.L, 0);
  EXPECT_EQ(zero.R, 0);
  EXPECT_EQ(zero.B, 0);
  EXPECT_EQ(rig.binding.BuildGeometry(false), nullptr);
}

TEST(GeometryBindingScaled, TurnsMirrorsAndTheStraightenTool) {
  TGeometryRig rig;
  rig.Pick(rig.binding.Tools(), 1);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.rotateRight");
  EXPECT_TRUE(rig.Top().LabelArgs.empty());
  // The key counts quarter turns, so one turn to the right is 1.
  EXPECT_DOUBLE_EQ(rig.Num("g.rot90"), 1);
  rig.Later();
  rig.Pick(rig.binding.Tools(), 2);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.mirrorH");
  EXPECT_DOUBLE_EQ(rig.Num("g.flipH"), 1);
  // The tool bar shows the mirror; the turns are never shown selected.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.binding.Tools()->Selected(i), i == 2) << i;
  const IGeometry g = rig.binding.BuildGeometry(false);
  ASSERT_NE(g, nullptr);
  // The quarter turn swaps the sides, giving a canvas 4000 wide and 6000 high. The mirror does not
  // affect the size.
  EXPECT_EQ(g->CanvasWidth(), kH);
  EXPECT_EQ(g->CanvasHeight(), kW);
  // The straighten chip arms and disarms the tool and writes nothing.
  const int steps = rig.session.StepCount();
  // Arming writes no step but must still announce a change, because the viewer's host reads the
  // armed state only when it rebuilds.
  rig.changed = 0;
  rig.Pick(rig.binding.Tools(), 4);
  EXPECT_TRUE(rig.binding.StraightenArmed());
  EXPECT_TRUE(rig.binding.Tools()->Selected(4));
  EXPECT_EQ(rig.changed, 1);
  rig.Pick(rig.binding.Tools(), 4);
  EXPECT_FALSE(rig.binding.StraightenArmed());
  EXPECT_EQ(rig.session.StepCount(), steps);
  // Armed once more, so that it is the loss of the session that disarms the tool.
  rig.Pick(rig.binding.Tools(), 4);
  rig.binding.SetSession(nullptr);
  EXPECT_FALSE(rig.binding.StraightenArmed());
}

TEST(GeometryBindingScaled, CornerDragKeepsTheRatioExceptUnderFree) {
  for (bool free : {false, true}) {
    TGeometryRig rig;
    if (free) {
      rig.Pick(rig.binding.Shapes(), 5);
      rig.Later();
    }
    const int steps = rig.session.StepCount();
    rig.binding.CropBegin(TCropHandle::chBottomRight);
    rig.binding.CropDrag(TCropHandle::chBottomRight, -900, -300);
    // Offsets count from the start of the drag and not from the previous move. Under Free the
    // result is 6000 - 1500 = 4500 by 4000 - 200 = 3800; adding both moves up would give 3600 by
    // 3500.
    rig.binding.CropDrag(TCropHandle::chBottomRight, -1500, -200);
    rig.binding.CropEnd();
    ASSERT_EQ(rig.session.StepCount(), steps + 1);
    EXPECT_EQ(rig.Top().LabelKey, "develop.edit.crop");
    EXPECT_TRUE(rig.Top().LabelArgs.empty());
    // Only the end of the drag counts as an edit; under Free the chip pick before it has raised no
    // such event.
    EXPECT_EQ(rig.edited, 1);
    const TRectD r = rig.Crop();
    EXPECT_NEAR(r.L, 0, 1e-6);
    EXPECT_NEAR(r.T, 0, 1e-6);
    if (free)
      EXPECT_NEAR(r.Width() / r.Height(), 4500.0 / 3800.0, 1e-6);
    else
      EXPECT_NEAR(r.Width() / r.Height(), 1.5, 1e-6);
    // Only the crop rectangle keys entered the gesture.
    for (const std::string& key : rig.session.State()->Keys())
      EXPECT_TRUE(key == "g.cropR" || key == "g.cropB" || (free && key == "g.cropAspect")) << key;
  }
}

TEST(GeometryBindingScaled, EveryMoveStartsFromTheStartRectangle) {
  TGeometryRig one, many;
  one.binding.CropBegin(TCropHandle::chLeft);
  one.binding.CropDrag(TCropHandle::chLeft, 1200, 0);
  one.binding.CropEnd();
  many.binding.CropBegin(TCropHandle::chLeft);
  // The twelve moves end at the same offset of 1200 as the single one. If each move started from
  // the last result, the offsets would add up to 7800, more than the width of the canvas.
  for (int i = 1; i <= 12; ++i) many.binding.CropDrag(TCropHandle::chLeft, 100.0 * i, 0);
  many.binding.CropEnd();
  EXPECT_EQ(one.session.StepCount(), 1);
  EXPECT_EQ(many.session.StepCount(), 1);
  // Compared exactly, without a tolerance: the moves in between must not leave even a rounding
  // difference.
  for (const char* key : {"g.cropL", "g.cropT", "g.cropR", "g.cropB"}) EXPECT_EQ(one.Num(key), many.Num(key)) << key;
}

TEST(GeometryBindingScaled, ADragNeverMakesTheCropSmallerThan16Pixels) {
  TGeometryRig rig;
  rig.Pick(rig.binding.Shapes(), 5);
  rig.Later();
  rig.binding.CropBegin(TCropHandle::chTopLeft);
  // The offset carries the corner far beyond the opposite one. The crop has to stop at its
  // smallest size instead of turning inside out, and the small tolerance allows for the conversion
  // from stored fractions.
  rig.binding.CropDrag(TCropHandle::chTopLeft, 9000, 9000);
  rig.binding.CropEnd();
  const TRectD r = rig.Crop();
  EXPECT_GE(r.Width(), 16 - 1e-6);
  EXPECT_GE(r.Height(), 16 - 1e-6);
  // Drags outside an open drag are ignored.
  const IEditState state = rig.session.State();
  // The drag has already ended, so a late move, a late rotation and a second end must leave the
  // state alone.
  rig.binding.CropDrag(TCropHandle::chTopLeft, -50, -50);
  rig.binding.CropRotate(10);
  rig.binding.CropEnd();
  EXPECT_EQ(rig.session.State(), state);
}

TEST(GeometryBindingScaled, FreeRotationRoundsAndStopsAt45) {
  TGeometryRig rig;
  rig.binding.Sliders()[0]->SetValue(10);
  rig.Later();
  rig.binding.CropBegin(TCropHandle::chRotate);
  // The turn is added to the angle held when the drag began: 10 + 12.345 = 22.345, rounded to one
  // decimal as 22.3.
  rig.binding.CropRotate(12.345);
  EXPECT_DOUBLE_EQ(rig.Num("g.angle"), 22.3);
  // Again from the starting 10, which gives 90 and is cut to the limit of 45.
  rig.binding.CropRotate(80);
  EXPECT_DOUBLE_EQ(rig.Num("g.angle"), 45);
  rig.binding.CropEnd();
  // The slider change is the first step and the whole rotation gesture the second.
  ASSERT_EQ(rig.session.StepCount(), 2);
  EXPECT_EQ(rig.Top().LabelKey, "develop.param.angle");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"+45.0\u00B0"});
  EXPECT_EQ(rig.Top().Focus, "geometry/crop");
  EXPECT_EQ(rig.edited, 1);
  rig.Later();
  rig.binding.CropBegin(TCropHandle::chRotate);
  rig.binding.CropRotate(-45);  // back to 0: no key at all
  rig.binding.CropEnd();
  EXPECT_FALSE(rig.session.State()->Has("g.angle"));
  rig.Later();
  rig.binding.CropBegin(TCropHandle::chRotate);
  // Starts from 0 after the previous gesture, so the lower limit of -45 is what stops it.
  rig.binding.CropRotate(-200);
  rig.binding.CropEnd();
  EXPECT_DOUBLE_EQ(rig.Num("g.angle"), -45);
}

TEST(GeometryBindingScaled, StraightenLines) {
  TGeometryRig rig;
  rig.Pick(rig.binding.Tools(), 4);
  // A level line gives the current angle: no step, but the tool disarms.
  rig.binding.StraightenLine({1000, 2000}, {5000, 2000});
  EXPECT_EQ(rig.session.StepCount(), 0);
  EXPECT_FALSE(rig.binding.StraightenArmed());
  // A slanted line is one step with the angle rounded to two decimals, shown with one.
  rig.Pick(rig.binding.Tools(), 4);
  rig.binding.StraightenLine({1000, 2000}, {5000, 2100});
  ASSERT_EQ(rig.session.StepCount(), 1);
  // The line drops 100 over a run of 4000, about 1.432 degrees. A line falling to the right gives
  // a negative angle, so -1.43 is stored and the label shows -1.4.
  const double expected = std::nearbyint(-std::atan2(100.0, 4000.0) * 180 / M_PI * 100) / 100;
  EXPECT_DOUBLE_EQ(rig.Num("g.angle"), expected);
  EXPECT_EQ(rig.Top().LabelKey, "develop.param.angle");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{SignedValueText(expected, 1) + "\u00B0"});
  EXPECT_TRUE(rig.Top().MergeKey.empty());
  EXPECT_FALSE(rig.binding.StraightenArmed());
  // The level line before it ended without an edited event, because it changed nothing.
  EXPECT_EQ(rig.edited, 1);
}

TEST(GeometryBindingScaled, SectionResets) {
  TGeometryRig rig;
  // A reset with nothing to remove makes no step.
  rig.Section("perspective")->OnReset();
  EXPECT_EQ(rig.session.StepCount(), 0);
  // Two keys for each section: the angle and the quarter turn belong to the crop section and must
  // outlast the perspective reset.
  rig.Seed({TEditChange::Number("g.perspV", 20), TEditChange::Number("g.perspH", -5),
            TEditChange::Number("g.angle", 3), TEditChange::Number("g.rot90", 1)});
  const int steps = rig.session.StepCount();
  rig.Section("perspective")->OnReset();
  ASSERT_EQ(rig.session.StepCount(), steps + 1);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Perspective"});
  EXPECT_EQ(rig.Top().Focus, "geometry/perspective");
  EXPECT_FALSE(rig.session.State()->Has("g.perspV"));
  EXPECT_FALSE(rig.session.State()->Has("g.perspH"));
  EXPECT_TRUE(rig.session.State()->Has("g.angle"));
  EXPECT_TRUE(rig.Section("crop")->Modified());
  rig.Section("crop")->OnReset();
  // With both sections reset, no key of the seed is left, the quarter turn included.
  EXPECT_TRUE(rig.session.State()->Keys().empty());
  EXPECT_FALSE(rig.Section("crop")->Modified());
}

TEST(GeometryBindingScaled, TheGeometryHonoursTheEyes) {
  TGeometryRig rig;
  EXPECT_EQ(rig.binding.BuildGeometry(false), nullptr);  // an identity needs no geometry
  rig.Seed({TEditChange::Number("g.perspV", 40)});
  ASSERT_NE(rig.binding.BuildGeometry(false), nullptr);
  TPanelSection* persp = rig.Section("perspective");
  rig.changed = 0;
  // Perspective is the only edit so far, so closing its eye leaves an identity and the build
  // returns null, while the key stays in the state.
  persp->SetEffectOn(false);
  persp->OnEffectChanged();
  EXPECT_EQ(rig.changed, 1);
  EXPECT_EQ(rig.binding.BuildGeometry(false), nullptr);
  EXPECT_TRUE(rig.session.State()->Has("g.perspV"));
  // Opened again without raising the event, which is enough because the eyes are read at each
  // build.
  persp->SetEffectOn(true);
  // The whole canvas while cropping, the crop otherwise.
  rig.Seed({TEditChange::Number("g.cropL", 0.25)});
  const IGeometry whole = rig.binding.BuildGeometry(true);
  const IGeometry cropped = rig.binding.BuildGeometry(false);
  ASSERT_TRUE(whole && cropped);
  EXPECT_EQ(whole->OutputWidth(), kW);
  EXPECT_LT(cropped->OutputWidth(), kW);
  // The lens eye leaves out the photo's lens correction, here the manual one.
  rig.binding.SetPhotoPath(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw");
  // The perspective and crop edits from above are still in place, so a geometry exists even with
  // the lens eye closed and its lens can be asked for.
  rig.Seed({TEditChange::Number("g.lensManDist", 30)});
  ASSERT_NE(rig.binding.BuildGeometry(false)->Lens(), nullptr);
  rig.panel->Section(TDevelopTab::dtGeometry, "lens")->SetEffectOn(false);
  EXPECT_EQ(rig.binding.BuildGeometry(false)->Lens(), nullptr);
  rig.panel->Section(TDevelopTab::dtGeometry, "lens")->SetEffectOn(true);
  // And the retouch tab's spots eye the spots.
  TSpot spot;
  spot.X = 0.3;
  spot.SX = 0.6;
  rig.Seed({TEditChange::Json("spots", SpotsToJson({spot}))});
  EXPECT_NE(rig.binding.BuildGeometry(false)->Spots(), nullptr);
  rig.panel->Section(TDevelopTab::dtRetouch, "spots")->SetEffectOn(false);
  EXPECT_EQ(rig.binding.BuildGeometry(false)->Spots(), nullptr);
  rig.panel->Section(TDevelopTab::dtRetouch, "spots")->SetEffectOn(true);
  rig.binding.SetSession(nullptr);
  // Without a session there is no geometry, not even for the whole canvas.
  EXPECT_EQ(rig.binding.BuildGeometry(true), nullptr);
}

TEST(GeometryBindingScaled, NothingEditsWithoutAnEditableSession) {
  TGeometryRig rig;
  rig.session.SetReadOnly(true);
  // Shorter-lived than the rig, so the binding has to be detached from it before the test returns.
  TEditSession other(EmptyEditState(), 200);
  other.SetReadOnly(true);
  rig.binding.SetSession(&other);
  for (TOrvidSlider* s : rig.binding.Sliders()) EXPECT_FALSE(s->isEnabled());
  // Each way into the binding is tried in turn: shape and tool chips, a crop drag, a straighten
  // line and a section reset. None may write a step, and the tool chip may not arm the tool
  // either.
  rig.Pick(rig.binding.Shapes(), 1);
  rig.Pick(rig.binding.Tools(), 0);
  rig.Pick(rig.binding.Tools(), 4);
  rig.binding.CropBegin(TCropHandle::chLeft);
  rig.binding.CropDrag(TCropHandle::chLeft, 100, 0);
  rig.binding.CropEnd();
  rig.binding.StraightenLine({0, 0}, {100, 30});
  rig.Section("crop")->OnReset();
  EXPECT_EQ(other.StepCount(), 0);
  EXPECT_FALSE(rig.binding.StraightenArmed());
  rig.binding.SetSession(nullptr);
}

TEST(GeometryBindingScaled, ASessionChangeForgetsAnOpenDrag) {
  TGeometryRig rig;
  rig.binding.CropBegin(TCropHandle::chRight);
  // The drag is left open on purpose, so the change of session happens in the middle of a gesture.
  rig.binding.CropDrag(TCropHandle::chRight, -600, 0);
  TEditSession other(EmptyEditState(), 200);
  rig.binding.SetSession(&other);
  // The viewer could still send the rest of the old drag. It must not reach the new session, which
  // has to stay without steps and without keys.
  rig.binding.CropDrag(TCropHandle::chRight, -900, 0);
  rig.binding.CropEnd();
  EXPECT_EQ(other.StepCount(), 0);
  EXPECT_TRUE(other.State()->Keys().empty());
  rig.binding.SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
