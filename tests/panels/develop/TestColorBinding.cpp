// The colour binding on a real edit session with a test clock: wheel drags, zone and band
// swatches, sliders, black and white, resets, undo bringing a zone or band into view, the wide
// view, mask targets and read-only sessions.
#include <gtest/gtest.h>

#include <QLocale>

#include "controls/UChipBar.h"
#include "controls/UColorWheel.h"
#include "controls/UOrvidSlider.h"
#include "controls/USwatchBar.h"
#include "controls/foundation/UDockLayout.h"
#include "core/UEditParams.h"
#include "panels/UColorBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Drives a colour binding the way a user would and checks what it leaves in an edit session. Each
// test but the last builds its own rig: a form holding a develop panel, a session that reads its
// time from the rig, and a binding joining the two. Input goes in through mouse events, slider
// values or direct widget callbacks. Results are read back from the session's keys, from the
// label, focus and merge key of the current step, and from the widgets, which must agree with the
// session. Time stands still unless a test moves it, so a test decides itself which edits fall
// close enough together to merge.
struct TColorRig {
  test::TFormHost host{QSize(600, 1500)};
  TDevelopPanel* panel = new TDevelopPanel;
  // Read by the session through the lambda below, so it has to be declared, and thereby
  // initialised, before the session. Tests add 10000 to start a step of its own and 100 to stay
  // within the merge window.
  std::int64_t now = 1000;
  TEditSession session{EmptyEditState(), 200, [this] { return now; }};
  TColorBinding binding{panel};
  int edited = 0, looks = 0;
  // A default-constructed QLocale copies the current default, and members are initialised before
  // the constructor's body runs, so this holds the locale from before the switch to C.
  QLocale savedLocale;

  TColorRig() {
    // Step labels contain formatted numbers such as "Red Saturation -30", and the tests compare
    // them as text, so the format must not depend on the machine's locale.
    QLocale::setDefault(QLocale::c());
    panel->resize(330, panel->height());
    host.Dock(panel, TAlign::Left);
    panel->SetTab(TDevelopTab::dtColor);
    panel->FocusTo("color/mixer");
    // As the main window does: the column widens (to 536 units for the items, beside the
    // scroll bar), then the binding follows.
    links += panel->OnExpandedChange.Connect([this] {
      // What the panel needs around its scrolled content, measured rather than assumed. Adding it
      // to 536 + 24 gives a content width of 560, which leaves 536 for the items once the 24 are
      // taken off.
      const int chrome = panel->width() - panel->Scroll()->Content()->width();
      panel->SetBounds(0, 0, panel->Expanded() ? 536 + 24 + chrome : 330, panel->height());
      binding.ExpandedChanged();
    });
    // Both counters are connected before the session is attached, so a signal raised by attaching
    // would be counted as well and would upset the exact counts in the first test.
    links += binding.OnEdited.Connect([this] { ++edited; });
    links += binding.OnLookChanged.Connect([this] { ++looks; });
    binding.SetSession(&session);
  }
  // Detaches the binding while session, panel and form all still exist. The members then go in
  // reverse order of declaration, links first and the form last.
  ~TColorRig() {
    binding.SetSession(nullptr);
    QLocale::setDefault(savedLocale);
  }
  // Applies all the changes as one step, whatever their number, and then moves the clock on so
  // that the next edit can't merge with it. It bypasses the binding, which has to pick the new
  // values up from the session.
  void Set(std::vector<TEditChange> changes) {
    session.Apply("x", {}, changes, "");
    now += 10000;
  }
  // A missing key reads as 0 here, the same as a stored 0. Where a test must show that a key was
  // removed, it has to ask Has instead.
  double Num(const std::string& key) const { return session.State()->Num(key, 0); }
  bool Has(const std::string& key) const { return session.State()->Has(key); }
  const TEditStep& Top() const { return session.StepAt(session.CurrentStep()); }
  // A point on a wheel, in whole units from its centre, as pointers deliver them.
  static QPointF At(TColorWheel* w, double dx, double dy) { return w->Center() + QPointF(dx, dy); }
  // Presses the first chip of the bar. The rectangle is read at the moment of the click, so the
  // click still lands after the layout has changed.
  void PickChip(TChipBar* bar) { test::Click(bar, bar->ChipRects()[0].center()); }
  void PickSwatch(TSwatchBar* bar, int i) { test::Click(bar, bar->DiscRect(i).center()); }
  // Declared last so that it is destroyed first, before the binding whose signals these handlers
  // listen to and before the counters they write.
  TConnections links;
};

// Positions turn into values by angle and distance. Hue runs anticlockwise from the right edge,
// and y grows downwards, so (-45, 0) is 180 and (0, -54) is 90. Saturation is the distance as a
// share of the radius, which is 90 units here: 54 / 90 gives 60.
TEST(ColorBindingScaled, WheelDragIsOneGestureAndTheCentreRemovesBothKeys) {
  TColorRig rig;
  TColorWheel* wheel = rig.binding.Wheel();
  test::PressMouse(wheel, rig.At(wheel, -45, 0));
  EXPECT_EQ(rig.Num("g.gradeShadowsHue"), 180);  // live
  test::MoveMouse(wheel, rig.At(wheel, 0, -54));
  EXPECT_EQ(rig.Num("g.gradeShadowsHue"), 90);
  EXPECT_EQ(rig.Num("g.gradeShadowsSat"), 60);
  EXPECT_TRUE(rig.binding.Zones()->Items()[0].Marked);
  test::ReleaseMouse(wheel, rig.At(wheel, 0, -54));
  // Press, move and release together make a single step, although the keys already changed in the
  // session at the press. The signals are counted per gesture too, hence the ones below.
  ASSERT_EQ(rig.session.StepCount(), 1);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.gradeText");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Shadows"});
  EXPECT_EQ(rig.Top().Focus, "color/grading");
  EXPECT_EQ(rig.edited, 1);
  EXPECT_EQ(rig.looks, 1);
  EXPECT_EQ(rig.binding.HueSlider()->Value(), 90);
  EXPECT_EQ(rig.binding.SatSlider()->Value(), 60);
  EXPECT_TRUE(rig.panel->Section(TDevelopTab::dtColor, "grading")->Modified());
  // The swatch moves from the zone's grey towards the full hue.
  EXPECT_EQ(rig.binding.Zones()->Items()[0].Color,
            MixColor(0xFF454545, ColorOfRgb(HueSatToRgb(90, 100)), 0.6));

  // Back to the right edge's axis and into the centre: hue 0 and saturation 0 are removals.
  test::PressMouse(wheel, rig.At(wheel, 45, 0));
  // The press lands at angle 0, which is the hue's default, so the key is deleted instead of being
  // stored as 0. The saturation goes only with the move to the centre, where the distance is 0.
  EXPECT_FALSE(rig.Has("g.gradeShadowsHue"));
  test::MoveMouse(wheel, wheel->Center());
  test::ReleaseMouse(wheel, wheel->Center());
  EXPECT_EQ(rig.session.StepCount(), 2);
  EXPECT_FALSE(rig.Has("g.gradeShadowsHue"));
  EXPECT_FALSE(rig.Has("g.gradeShadowsSat"));
  EXPECT_EQ(rig.binding.Zones()->Items()[0].Color, 0xFF454545u);
  EXPECT_FALSE(rig.binding.Zones()->Items()[0].Marked);
  EXPECT_FALSE(rig.panel->Section(TDevelopTab::dtColor, "grading")->Modified());
}

// A hue without saturation has no visible effect, so it neither marks the zone nor tints its
// swatch: the blend towards the hue is 0 and the midtones' own grey remains. Luminance marks the
// zone even though no saturation is set.
TEST(ColorBinding, ZoneSwatchesMarkSaturationOrLuminanceOnly) {
  TColorRig rig;
  rig.Set({TEditChange::Number("g.gradeMidtonesHue", 200)});
  EXPECT_FALSE(rig.binding.Zones()->Items()[1].Marked);
  EXPECT_EQ(rig.binding.Zones()->Items()[1].Color, 0xFF808080u);
  EXPECT_EQ(rig.binding.Zones()->Items()[1].Caption, "Midtones");
  EXPECT_EQ(rig.binding.Zones()->Items()[1].Hint, "Midtones");
  rig.Set({TEditChange::Number("g.gradeMidtonesLum", -5)});
  EXPECT_TRUE(rig.binding.Zones()->Items()[1].Marked);
  EXPECT_TRUE(rig.binding.WideZones()->Items()[1].Marked);
  EXPECT_FALSE(rig.binding.Zones()->Items()[0].Marked);
  // Blending and balance mark the section, not a zone.
  rig.Set({TEditChange::Delete("g.gradeMidtonesHue"), TEditChange::Delete("g.gradeMidtonesLum")});
  EXPECT_FALSE(rig.panel->Section(TDevelopTab::dtColor, "grading")->Modified());
  rig.Set({TEditChange::Number("g.gradeBalance", 20)});
  EXPECT_TRUE(rig.panel->Section(TDevelopTab::dtColor, "grading")->Modified());
  EXPECT_EQ(rig.binding.Balance()->Value(), 20);
  // No blending key was ever written here, so the slider shows its default, which is 50 and not 0.
  EXPECT_EQ(rig.binding.Blend()->Value(), 50);
}

TEST(ColorBinding, SwatchPicksShowTheirZoneAndBand) {
  TColorRig rig;
  rig.Set({TEditChange::Number("g.gradeHighlightsHue", 210), TEditChange::Number("g.gradeHighlightsSat", 35),
           TEditChange::Number("g.gradeHighlightsLum", -12), TEditChange::Number("g.mixBlueLum", -40)});
  // Swatches count shadows, midtones, highlights, global from 0, so 2 is the highlights. One pick
  // has to move the narrow controls and the wide view's swatch bar together.
  rig.PickSwatch(rig.binding.Zones(), 2);
  EXPECT_EQ(rig.binding.Zone(), TGradeZone::gzHighlights);
  EXPECT_EQ(rig.binding.Zones()->Selected(), 2);
  EXPECT_EQ(rig.binding.WideZones()->Selected(), 2);
  EXPECT_EQ(rig.binding.Wheel()->Hue(), 210);
  EXPECT_EQ(rig.binding.Wheel()->Sat(), 35);
  EXPECT_EQ(rig.binding.LumSlider()->Value(), -12);
  EXPECT_EQ(rig.binding.WideWheel(TGradeZone::gzHighlights)->Hue(), 210);
  EXPECT_EQ(rig.binding.WideLum(TGradeZone::gzHighlights)->Value(), -12);
  EXPECT_EQ(rig.session.StepCount(), 1);  // picking writes nothing
  rig.PickSwatch(rig.binding.Bands(), 5);
  EXPECT_EQ(rig.binding.Band(), TMixerBand::mbBlue);
  EXPECT_EQ(rig.binding.BandLumSlider()->Value(), -40);
  EXPECT_TRUE(rig.binding.Bands()->Items()[5].Marked);
  EXPECT_FALSE(rig.binding.Bands()->Items()[4].Marked);
  EXPECT_EQ(rig.binding.Bands()->Items()[5].Hint, "Blue");
  EXPECT_TRUE(rig.binding.Bands()->Items()[5].Caption.empty());
  // The band's disc keeps its fixed colour for hue 240 although its luminance is at -40. Unlike a
  // zone's swatch it shows which band it is, and an edit is shown by the mark alone.
  EXPECT_EQ(rig.binding.Bands()->Items()[5].Color, ColorOfRgb(HsvToRgb(240, 1, 0.92)));
  EXPECT_TRUE(rig.panel->Section(TDevelopTab::dtColor, "mixer")->Modified());
}

// Covers the three ways a slider can write: a drag, which is one gesture; mouse-wheel notches,
// which merge by key; and a value set outside a drag, which is a step at once.
TEST(ColorBinding, SliderDragAndMergedWheelSteps) {
  TColorRig rig;
  TOrvidSlider* sat = rig.binding.SatSlider();
  sat->OnBeginDrag();
  sat->SetValue(20);
  sat->SetValue(35);
  sat->OnEndDrag();
  ASSERT_EQ(rig.session.StepCount(), 1);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.gradeText");
  // A slider's label names the zone, the property and the final value in one string. A drag on the
  // wheel changes two properties and names only the zone.
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Shadows Saturation 35"});
  EXPECT_TRUE(rig.Top().MergeKey.empty());
  EXPECT_EQ(rig.binding.Wheel()->Sat(), 35);  // the wheel follows once the drag is over
  EXPECT_EQ(rig.edited, 1);
  // Mouse-wheel steps on the shadows hue within the merge window: one step.
  rig.now += 10000;
  TOrvidSlider* hue = rig.binding.HueSlider();
  for (int i = 0; i < 3; ++i) {
    // Three notches of 120, each worth 1 degree, take the hue from 0 to 3. They are 100 apart on
    // the clock and carry the same merge key, so they end up in one step whose label shows the
    // last value.
    ASSERT_TRUE(test::TurnWheel(hue, hue->TrackRect().center(), 120));
    rig.now += 100;
  }
  EXPECT_EQ(rig.session.StepCount(), 2);
  EXPECT_EQ(rig.Num("g.gradeShadowsHue"), 3);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Shadows Hue 3"});
  EXPECT_EQ(rig.Top().MergeKey, "g.gradeShadowsHue");
  EXPECT_EQ(rig.binding.Wheel()->Hue(), 3);
  // A typed value on a mixer slider: its own label and focus; back at the default it is removed.
  rig.now += 10000;
  rig.binding.BandSatSlider()->SetValue(-30);
  EXPECT_EQ(rig.Num("g.mixRedSat"), -30);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.mixerText");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Red Saturation -30"});
  EXPECT_EQ(rig.Top().Focus, "color/mixer");
  rig.now += 10000;
  rig.binding.Blend()->SetValue(50);  // already the default: no step
  EXPECT_EQ(rig.session.StepCount(), 3);
  rig.binding.Blend()->SetValue(70);
  EXPECT_EQ(rig.Num("g.gradeBlend"), 70);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Blending 70"});
  rig.now += 10000;
  // Removal goes by the slider's own default and not by zero: going back to 50 deletes the key
  // rather than storing 50.
  rig.binding.Blend()->SetValue(50);
  EXPECT_FALSE(rig.Has("g.gradeBlend"));
}

TEST(ColorBinding, BlackAndWhite) {
  TColorRig rig;
  rig.Set({TEditChange::Number("g.mixRedSat", -100), TEditChange::Number("g.mixBlueSat", -100),
           TEditChange::Number("g.mixGreenLum", 20), TEditChange::Number("g.mixAquaHue", 10)});
  TChipBar* mono = rig.binding.Mono();
  // Only two bands are at -100, so the picture doesn't count as black and white yet and the press
  // switches it on. It writes the saturation of all bands and leaves hue and luminance as they
  // were.
  rig.PickChip(mono);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.mono");
  EXPECT_TRUE(rig.Top().LabelArgs.empty());
  EXPECT_EQ(rig.Top().Focus, "color/mixer");
  for (int b = 0; b < MixerBandCount; ++b)
    EXPECT_EQ(rig.Num("g." + MixerKey(static_cast<TMixerBand>(b), "Sat")), -100) << b;
  EXPECT_EQ(rig.Num("g.mixGreenLum"), 20);
  EXPECT_EQ(rig.Num("g.mixAquaHue"), 10);
  rig.now += 10000;
  // Switching off deletes every band's saturation key. The -100 that red and blue had before the
  // first press is not brought back.
  rig.PickChip(mono);
  for (int b = 0; b < MixerBandCount; ++b) EXPECT_FALSE(rig.Has("g." + MixerKey(static_cast<TMixerBand>(b), "Sat"))) << b;
  EXPECT_EQ(rig.Num("g.mixGreenLum"), 20);
  // One step for the preparation, one for switching on and one for switching off, however many
  // bands each press touched.
  EXPECT_EQ(rig.session.StepCount(), 3);
  // Every band at -99.5 or below already counts as black and white: the chip shows it and a
  // press brings the colours back.
  std::vector<TEditChange> nearly;
  for (int b = 0; b < MixerBandCount; ++b)
    nearly.push_back(TEditChange::Number("g." + MixerKey(static_cast<TMixerBand>(b), "Sat"), b == 3 ? -99.5 : -100));
  rig.Set(nearly);
  EXPECT_EQ(rig.session.StepCount(), 4);
  rig.PickChip(mono);
  EXPECT_FALSE(rig.Has("g.mixGreenSat"));
  EXPECT_FALSE(rig.Has("g.mixRedSat"));
}

TEST(ColorBinding, MonoChipShowsTheState) {
  TColorRig rig;
  TChipBar* mono = rig.binding.Mono();
  const QRectF chip = mono->ChipRects()[0];
  // Samples the chip 3 units in from its left edge at half height. The pointer is first parked in
  // the form's far corner, because a hover would change the colour and spoil the comparison.
  auto face = [&] {
    test::MoveMouse(rig.host.Form(), {590, 1490});  // no hover
    return test::PixelAt(test::Grab(mono), {chip.left() + 3, chip.center().y()});
  };
  const QColor off = face();
  rig.PickChip(mono);
  EXPECT_NE(face(), off);
  // The undo goes straight to the session, without a click on the chip, so the old colour can only
  // return if the chip follows the state.
  rig.session.Undo();
  EXPECT_EQ(face(), off);
}

TEST(ColorBinding, ResetsOfZoneBandAndSection) {
  TColorRig rig;
  rig.Set({TEditChange::Number("g.gradeShadowsHue", 30), TEditChange::Number("g.gradeShadowsLum", 10),
           TEditChange::Number("g.gradeMidtonesSat", 40), TEditChange::Number("g.gradeBlend", 80),
           TEditChange::Number("g.mixRedHue", 15), TEditChange::Number("g.mixRedLum", 5),
           TEditChange::Number("g.mixBlueSat", -20)});
  // Shadows and red are what the binding shows at the start, so the two reset chips act on them
  // without a pick. A zone's reset spares the other zones and the blending, which belongs to no
  // zone.
  rig.PickChip(rig.binding.WheelReset());
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.gradeReset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Shadows"});
  EXPECT_EQ(rig.Top().Focus, "color/grading");
  EXPECT_FALSE(rig.Has("g.gradeShadowsHue"));
  EXPECT_FALSE(rig.Has("g.gradeShadowsLum"));
  EXPECT_TRUE(rig.Has("g.gradeMidtonesSat"));
  EXPECT_TRUE(rig.Has("g.gradeBlend"));
  const int steps = rig.session.StepCount();
  rig.PickChip(rig.binding.WheelReset());  // nothing left to reset: no step
  EXPECT_EQ(rig.session.StepCount(), steps);

  rig.PickChip(rig.binding.BandReset());
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.mixerReset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Red"});
  EXPECT_FALSE(rig.Has("g.mixRedHue"));
  EXPECT_FALSE(rig.Has("g.mixRedLum"));
  EXPECT_TRUE(rig.Has("g.mixBlueSat"));

  TPanelSection* grading = rig.panel->Section(TDevelopTab::dtColor, "grading");
  // The reset in the section's header is wider than the chip: it clears all zones together with
  // the blending, yet leaves the mixer's keys alone.
  test::Click(grading, grading->ZoneRect(TSectionZone::szReset).center());
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.reset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Colour grading"});
  EXPECT_EQ(rig.Top().Focus, "color/grading");
  EXPECT_FALSE(rig.Has("g.gradeMidtonesSat"));
  EXPECT_FALSE(rig.Has("g.gradeBlend"));
  EXPECT_TRUE(rig.Has("g.mixBlueSat"));
  TPanelSection* mixer = rig.panel->Section(TDevelopTab::dtColor, "mixer");
  test::Click(mixer, mixer->ZoneRect(TSectionZone::szReset).center());
  EXPECT_EQ(rig.Top().Focus, "color/mixer");
  // After both section resets no key may be left over, not even one holding a default, or the
  // state would differ from an empty one.
  EXPECT_TRUE(rig.session.State()->SameAs(EmptyEditState()));
  // The eye only asks for a new look.
  rig.looks = 0;
  test::Click(mixer, mixer->ZoneRect(TSectionZone::szEye).center());
  EXPECT_EQ(rig.looks, 1);
}

// Builds three steps, highlights saturation, shadows luminance and blue hue, and then takes them
// back in reverse. Each undo or redo must show the zone or band it changed, and keep the selection
// if that one is already shown.
TEST(ColorBinding, UndoBringsTheChangedZoneOrBandIntoView) {
  TColorRig rig;
  rig.PickSwatch(rig.binding.Zones(), 2);
  rig.binding.SatSlider()->SetValue(25);  // highlights
  rig.now += 10000;
  rig.PickSwatch(rig.binding.Zones(), 0);
  rig.binding.LumSlider()->SetValue(-10);  // shadows
  rig.now += 10000;
  rig.PickSwatch(rig.binding.Bands(), 5);
  rig.binding.BandHueSlider()->SetValue(12);  // blue
  rig.now += 10000;
  // Moves the view away from blue. Otherwise the first undo would find the band already selected
  // and prove nothing.
  rig.PickSwatch(rig.binding.Bands(), 0);
  rig.PickSwatch(rig.binding.Zones(), 0);
  rig.session.Undo();  // the blue hue
  EXPECT_EQ(rig.binding.Band(), TMixerBand::mbBlue);
  EXPECT_EQ(rig.binding.Bands()->Selected(), 5);
  rig.session.Undo();  // the shadows, on view: stays
  EXPECT_EQ(rig.binding.Zone(), TGradeZone::gzShadows);
  rig.session.Undo();  // the highlights, while shadows are shown
  EXPECT_EQ(rig.binding.Zone(), TGradeZone::gzHighlights);
  EXPECT_EQ(rig.binding.Zones()->Selected(), 2);
  EXPECT_EQ(rig.binding.WideZones()->Selected(), 2);
  // Midtones are picked for the same reason: the redo has to bring the highlights back by itself.
  rig.PickSwatch(rig.binding.Zones(), 1);
  rig.session.Redo();
  EXPECT_EQ(rig.binding.Zone(), TGradeZone::gzHighlights);
  EXPECT_EQ(rig.binding.SatSlider()->Value(), 25);
}

TEST(ColorBinding, RefreshLeavesAWheelAloneDuringItsDrag) {
  TColorRig rig;
  rig.Set({TEditChange::Number("g.gradeMidtonesHue", 200), TEditChange::Number("g.gradeMidtonesSat", 30)});
  TColorWheel* wheel = rig.binding.Wheel();
  // 72 of 90 units straight up gives hue 90 and saturation 80 for the shadows, and the button
  // stays down through the next steps.
  test::PressMouse(wheel, rig.At(wheel, 0, -72));
  // Something refreshes the binding mid-drag (here the other zone is picked).
  rig.binding.Zones()->OnPick(1);
  // The midtones hold 200 and 30. Had the refresh loaded them into the wheel, the value would have
  // jumped away under the pointer.
  EXPECT_EQ(wheel->Hue(), 90);
  EXPECT_EQ(wheel->Sat(), 80);
  // The angle of (-13, -71) is about 100.4, stored as 100. It goes to the shadows, the zone the
  // drag began on, although the midtones are now picked.
  test::MoveMouse(wheel, rig.At(wheel, -13, -71));
  test::ReleaseMouse(wheel, rig.At(wheel, -13, -71));
  // The drag wrote its own zone.
  EXPECT_EQ(rig.Num("g.gradeShadowsHue"), 100);
  EXPECT_EQ(rig.Num("g.gradeMidtonesHue"), 200);
}

TEST(ColorBindingScaled, WideViewWheelsActOnTheirZone) {
  TColorRig rig;
  rig.Set({TEditChange::Number("g.gradeGlobalLum", 8)});
  TPanelSection* grading = rig.panel->Section(TDevelopTab::dtColor, "grading");
  const int narrowHeight = grading->height();
  // Blending and balance keep their own width in a column wider than it.
  ASSERT_GT(rig.panel->Scroll()->Content()->width() - 24, 276);
  EXPECT_EQ(rig.binding.Blend()->width(), 276);
  EXPECT_EQ(rig.binding.Balance()->width(), 276);
  // The click makes the panel report the change, the rig's handler then widens the panel, and the
  // binding lays itself out for the new width. All of this has happened when the call returns.
  rig.PickChip(rig.binding.ExpandChip());
  ASSERT_TRUE(rig.panel->Expanded());
  EXPECT_TRUE(rig.binding.Wide()->isVisible());
  for (QWidget* w : std::initializer_list<QWidget*>{rig.binding.Zones(), rig.binding.Wheel(), rig.binding.HueSlider(),
                                                    rig.binding.SatSlider(), rig.binding.LumSlider()})
    EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(rig.binding.Blend()->width(), 536);
  EXPECT_EQ(rig.binding.Balance()->width(), 536);
  EXPECT_EQ(rig.binding.Wide()->width(), 536);
  // The last of the four wheels ends flush with the view, 402 + 134 = 536. Its luminance slider is
  // inset by 4 on both sides, 402 + 4 = 406 and 134 - 8 = 126, and starts 2 below the wheel, at 56
  // + 134 + 2 = 192.
  EXPECT_EQ(rig.binding.WideWheel(TGradeZone::gzGlobal)->geometry(), QRect(402, 56, 134, 134));
  EXPECT_EQ(rig.binding.WideLum(TGradeZone::gzGlobal)->geometry(), QRect(406, 192, 126, 49));
  EXPECT_EQ(rig.binding.WideZones()->width(), 536);
  EXPECT_NE(grading->height(), narrowHeight);
  EXPECT_EQ(rig.binding.WideLum(TGradeZone::gzGlobal)->Value(), 8);
  EXPECT_EQ(rig.binding.WideLum(TGradeZone::gzGlobal)->Caption(), QStringLiteral("Lum."));
  // Below the wide view's lowest item sits the reset chip.
  EXPECT_GT(rig.binding.WheelReset()->y(), rig.binding.Wide()->y() + 240);

  TColorWheel* highlights = rig.binding.WideWheel(TGradeZone::gzHighlights);
  // The wide wheels are smaller, with a radius of about 59. The end point lies 49.7 from the
  // centre, which gives 84, at an angle of 120. Using a wide wheel also selects its zone in both
  // swatch bars.
  test::DragMouse(highlights, rig.At(highlights, 10, 0), rig.At(highlights, -25, -43));
  EXPECT_EQ(rig.Num("g.gradeHighlightsHue"), 120);
  EXPECT_EQ(rig.Num("g.gradeHighlightsSat"), 84);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Highlights"});
  EXPECT_EQ(rig.binding.Zone(), TGradeZone::gzHighlights);
  EXPECT_EQ(rig.binding.WideZones()->Selected(), 2);
  EXPECT_EQ(rig.binding.Zones()->Selected(), 2);
  // The wide luminance slider of a zone.
  rig.now += 10000;
  // Writes to the midtones without making them the current zone. The reset that follows therefore
  // still clears the highlights and keeps this value.
  rig.binding.WideLum(TGradeZone::gzMidtones)->SetValue(-15);
  EXPECT_EQ(rig.Num("g.gradeMidtonesLum"), -15);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Midtones Luminance -15"});
  // The reset chip still resets the current zone; a double click on a wheel resets its zone.
  rig.PickChip(rig.binding.WheelReset());
  EXPECT_FALSE(rig.Has("g.gradeHighlightsHue"));
  EXPECT_TRUE(rig.Has("g.gradeMidtonesLum"));
  TColorWheel* global = rig.binding.WideWheel(TGradeZone::gzGlobal);
  // Unlike the slider above, the double click also selects its zone. It clears the luminance of 8
  // set at the start, so the reset covers more than the two values the wheel itself shows.
  test::DoubleClick(global, global->Center());
  EXPECT_FALSE(rig.Has("g.gradeGlobalLum"));
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.gradeReset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Global"});
  EXPECT_EQ(rig.binding.Zone(), TGradeZone::gzGlobal);

  // A narrower column (the main window's 560 less the scroll bar) shares its width out.
  rig.panel->SetBounds(0, 0, 560, rig.panel->height());
  const QWidget* wide = rig.binding.Wide();
  EXPECT_LT(wide->width(), 536);
  EXPECT_LE(global->geometry().right(), wide->width());
  EXPECT_LE(rig.binding.WideLum(TGradeZone::gzGlobal)->geometry().right(), wide->width());
  EXPECT_EQ(rig.binding.Blend()->width(), wide->width());

  // Collapsing runs the same path back, and the section must return to exactly the height noted at
  // the start.
  rig.PickChip(rig.binding.ExpandChip());
  EXPECT_FALSE(rig.panel->Expanded());
  EXPECT_EQ(rig.binding.Blend()->width(), 276);
  EXPECT_EQ(rig.binding.Balance()->width(), 276);
  EXPECT_FALSE(rig.binding.Wide()->isVisible());
  EXPECT_TRUE(rig.binding.Wheel()->isVisible());
  EXPECT_EQ(grading->height(), narrowHeight);
  // Another tab leaves the wide view on the panel's own.
  rig.PickChip(rig.binding.ExpandChip());
  rig.panel->SetTab(TDevelopTab::dtBase);
  EXPECT_FALSE(rig.panel->Expanded());
  EXPECT_FALSE(rig.binding.Wide()->isVisible());
}

// The target is the prefix of the keys: "g" gives g.gradeShadowsSat and "m4" gives
// m4.gradeShadowsSat, where 4 is the mask's id. Both scopes hold different values, so a read or
// write in the wrong one shows up.
TEST(ColorBinding, MaskTargetReadsAndWritesItsScope) {
  TColorRig rig;
  rig.Set({TEditChange::Number("g.gradeShadowsSat", 10), TEditChange::Number("m4.gradeShadowsSat", 70)});
  rig.panel->SetMasks({{4, "Sky"}});
  rig.panel->SetTarget("m4");
  EXPECT_EQ(rig.binding.SatSlider()->Value(), 70);
  EXPECT_EQ(rig.binding.Wheel()->Sat(), 70);
  rig.binding.SatSlider()->SetValue(45);
  EXPECT_EQ(rig.Num("m4.gradeShadowsSat"), 45);
  EXPECT_EQ(rig.Num("g.gradeShadowsSat"), 10);
  rig.now += 10000;
  rig.PickChip(rig.binding.Mono());
  EXPECT_EQ(rig.Num("m4.mixRedSat"), -100);
  EXPECT_FALSE(rig.Has("g.mixRedSat"));
  rig.panel->SetTarget("g");
  EXPECT_EQ(rig.binding.SatSlider()->Value(), 10);
}

TEST(ColorBinding, ReadOnlySessionDisablesEverything) {
  TColorRig rig;
  rig.Set({TEditChange::Number("g.gradeShadowsSat", 30), TEditChange::Number("g.mixRedHue", 5)});
  // Detached while the session becomes read-only and attached again, so the binding meets a
  // session that is already locked. The edits had to be made before that.
  rig.binding.SetSession(nullptr);
  rig.session.SetReadOnly(true);
  rig.binding.SetSession(&rig.session);
  const int steps = rig.session.StepCount();
  TColorBinding& b = rig.binding;
  for (QWidget* w : std::initializer_list<QWidget*>{b.Wheel(), b.HueSlider(), b.SatSlider(), b.LumSlider(), b.Blend(),
                                                    b.Balance(), b.BandHueSlider(), b.BandSatSlider(), b.BandLumSlider(),
                                                    b.WideWheel(TGradeZone::gzGlobal), b.WideLum(TGradeZone::gzShadows)})
    EXPECT_FALSE(w->isEnabled());
  test::Click(b.Wheel(), b.Wheel()->Center());
  rig.PickChip(b.Mono());
  rig.PickChip(b.WheelReset());
  rig.PickChip(b.BandReset());
  // Calling the callbacks directly gets past the disabled widget, so the binding itself must
  // refuse to begin a gesture.
  b.SatSlider()->OnBeginDrag();
  b.SatSlider()->OnEndDrag();
  TPanelSection* grading = rig.panel->Section(TDevelopTab::dtColor, "grading");
  test::Click(grading, grading->ZoneRect(TSectionZone::szReset).center());
  EXPECT_EQ(rig.session.StepCount(), steps);
  EXPECT_EQ(rig.Num("g.gradeShadowsSat"), 30);
  // Without a session the values are the defaults.
  b.SetSession(nullptr);
  EXPECT_EQ(b.SatSlider()->Value(), 0);
  EXPECT_EQ(b.Blend()->Value(), 50);
  EXPECT_FALSE(b.SatSlider()->isEnabled());
}

// The selected zone belongs to the binding and outlives a change of session, while a drag belongs
// to the session it began on. Global, swatch 3, therefore stays selected and shows the new
// session's hue of 77.
TEST(ColorBinding, SessionSwitchDropsTheDragAndKeepsTheSelection) {
  TColorRig rig;
  rig.PickSwatch(rig.binding.Zones(), 3);
  TEditSession other(EmptyEditState(), 200);
  other.Apply("x", {}, {TEditChange::Number("g.gradeGlobalHue", 77)}, "");
  // Begins the gesture on the rig's session by callback, with no mouse button held, so the switch
  // happens in the middle of a drag.
  rig.binding.Wheel()->OnBeginDrag();
  rig.binding.SetSession(&other);
  EXPECT_EQ(rig.binding.Zone(), TGradeZone::gzGlobal);
  EXPECT_EQ(rig.binding.Wheel()->Hue(), 77);
  rig.binding.Wheel()->OnChange();  // no drag any more: writes nothing
  EXPECT_EQ(other.StepCount(), 1);
  // The second session is a local declared after the rig and is destroyed before it, so the
  // binding must let go of it here.
  rig.binding.SetSession(&rig.session);
  rig.session.CancelGesture();  // the old session's gesture was left to its owner
}

// Channels are clamped to 0..1, scaled to 255 and rounded, with alpha full: 0.5 becomes 127.5 and
// so 0x80, -2 becomes 0, 2 becomes 0xFF and 0.2 becomes 51, which is 0x33. A mix of 0 or 1 must
// return its end colour exactly, since an unsaturated zone is compared with its plain grey.
TEST(ColorBinding, SwatchColours) {
  EXPECT_EQ(ColorOfRgb({1, 0.5, -2}), 0xFFFF8000u);
  EXPECT_EQ(ColorOfRgb({2, 0, 0.2}), 0xFFFF0033u);
  EXPECT_EQ(MixColor(0xFF454545, 0xFFFF0000, 0), 0xFF454545u);
  EXPECT_EQ(MixColor(0xFF454545, 0xFFFF0000, 1), 0xFFFF0000u);
  EXPECT_EQ(MixColor(0xFF000000, 0xFFFF0000, 0.5), 0xFF800000u);
}

}  // namespace
}  // namespace orvid
