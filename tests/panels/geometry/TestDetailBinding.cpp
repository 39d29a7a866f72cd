// The detail binding on a real session: which sliders a mask target disables, resets that work
// whatever the target, defaults that delete, the effect eyes in the detail settings and the
// 100 % chip.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "BindingRig.h"
#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "panels/UDetailBinding.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

// The base constructs the panel, clock and session before the binding member is built on the
// panel, and tears them down after it. The three counters record the binding's events, so a test
// can tell a finished edit, a change of the look and a zoom request apart.
struct TDetailRig : test::TPanelRig {
  TDetailBinding binding{panel};
  int edited = 0, looks = 0, zooms = 0;
  TDetailRig() {
    links += binding.OnEdited.Connect([this] { ++edited; });
    links += binding.OnLookChanged.Connect([this] { ++looks; });
    links += binding.OnZoom100.Connect([this] { ++zooms; });
    binding.SetSession(&session);
    // Attaching the session may already raise some of these events, so the counters start again
    // from zero and a test sees only what it causes itself.
    edited = looks = 0;
  }
  // The session lives in the base and is destroyed after this body runs, so the binding lets go of
  // it while it still exists.
  ~TDetailRig() { binding.SetSession(nullptr); }
  // Looks a slider up by object name. An unknown name records a test failure and returns null, and
  // the callers use the result at once, so a name passed here has to be one the binding really
  // creates.
  TOrvidSlider* Slider(const char* name) const {
    for (TOrvidSlider* s : binding.Sliders())
      if (s->objectName() == name) return s;
    ADD_FAILURE() << name;
    return nullptr;
  }
  TPanelSection* Section(TDevelopTab tab, const char* id) const { return panel->Section(tab, id); }
  TConnections links;
};

TEST(DetailBindingScaled, SlidersGoToTheirSectionsInTableOrder) {
  TDetailRig rig;
  const char* names[] = {"sharpAmount", "sharpRadius", "sharpMasking", "noiseLum",     "noiseColor",
                         "texture",     "clarity",     "dehaze",       "vigAmount",    "vigMidpoint",
                         "vigRoundness", "vigFeather", "vigHighlights"};
  // An assertion rather than an expectation, because the loop below indexes the sliders up to the
  // length of the name list.
  ASSERT_EQ(rig.binding.Sliders().size(), std::size(names));
  for (int i = 0; i < static_cast<int>(std::size(names)); ++i) {
    EXPECT_EQ(rig.binding.Sliders()[static_cast<std::size_t>(i)]->objectName(), names[i]);
    EXPECT_EQ(rig.binding.Sliders()[static_cast<std::size_t>(i)]->Tag, i);
  }
  // The zoom chip is the first item of the sharpening section, the sliders follow it.
  EXPECT_EQ(rig.binding.ZoomChip()->parentWidget(), rig.Section(TDevelopTab::dtDetail, "sharpen")->Content());
  EXPECT_LT(rig.binding.ZoomChip()->y(), rig.Slider("sharpAmount")->y());
  EXPECT_EQ(rig.Slider("vigFeather")->parentWidget(), rig.Section(TDevelopTab::dtBase, "vignette")->Content());
  EXPECT_EQ(rig.Slider("sharpRadius")->Caption(), "Radius");
  // With an empty edit state the slider shows its parameter's default, which is 50 here and not
  // zero.
  EXPECT_DOUBLE_EQ(rig.Slider("vigMidpoint")->Value(), 50);
}

// A row added to the parameter table of one of its sections gets its slider, none is left out.
TEST(DetailBindingScaled, EveryRowOfItsSectionsHasOneSlider) {
  TDetailRig rig;
  // Multisets keep duplicates, so the comparison fails for a row without a slider, for a slider
  // without a row and for two sliders made from one row.
  std::multiset<std::string> rows, sliders;
  for (const auto& table : kEditParamArrays)
    for (const TEditParamDef& d : table)
      if (d.SectionId == "sharpen" || d.SectionId == "noise" || d.SectionId == "presence" || d.SectionId == "vignette")
        rows.insert(std::string(d.Name));
  for (const TOrvidSlider* s : rig.binding.Sliders()) sliders.insert(s->objectName().toStdString());
  EXPECT_EQ(sliders, rows);
  EXPECT_EQ(TDetailBinding::kSliderCount, rows.size());
}

TEST(DetailBindingScaled, AMaskTargetDisablesOnlyTheBaseTabSliders) {
  TDetailRig rig;
  // The mask gets its own texture value, 70 against the photo's 30, so the values checked below
  // show which of the two the slider reads.
  rig.Seed({TEditChange::Number("g.texture", 30), TEditChange::Number("g.vigAmount", -20),
            TEditChange::Number("m1.texture", 70)});
  rig.panel->SetMasks({{1, "Sky"}});
  // The target "m1" refers to the mask given above with number 1; "g" is the whole photo, as in
  // the prefixes of the keys.
  rig.panel->SetTarget("m1");
  for (const char* name : {"texture", "clarity", "dehaze", "vigAmount", "vigHighlights"})
    EXPECT_FALSE(rig.Slider(name)->isEnabled()) << name;
  for (const char* name : {"sharpAmount", "sharpRadius", "noiseLum", "noiseColor"})
    EXPECT_TRUE(rig.Slider(name)->isEnabled()) << name;
  // They show the whole photo's values, never the mask's.
  EXPECT_DOUBLE_EQ(rig.Slider("texture")->Value(), 30);
  EXPECT_DOUBLE_EQ(rig.Slider("vigAmount")->Value(), -20);
  rig.panel->SetTarget("g");
  for (TOrvidSlider* s : rig.binding.Sliders()) EXPECT_TRUE(s->isEnabled()) << s->objectName().toStdString();
}

TEST(DetailBindingScaled, PresenceResetUnderAMaskTargetRemovesTheWholePhotoKeys) {
  TDetailRig rig;
  // Three keys belong to the presence section. The sharpening amount belongs to another one and
  // has to survive the reset.
  rig.Seed({TEditChange::Number("g.texture", 30), TEditChange::Number("g.clarity", 10),
            TEditChange::Number("g.dehaze", 5), TEditChange::Number("g.sharpAmount", 40)});
  rig.panel->SetMasks({{1, "Sky"}});
  rig.panel->SetTarget("m1");
  const int steps = rig.session.StepCount();
  rig.Section(TDevelopTab::dtBase, "presence")->OnReset();
  // The three removals together make one step, so a single undo can bring the whole section back.
  ASSERT_EQ(rig.session.StepCount(), steps + 1);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.reset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Presence"});
  EXPECT_EQ(rig.Top().Focus, "base/presence");
  for (const char* key : {"g.texture", "g.clarity", "g.dehaze"}) EXPECT_FALSE(rig.session.State()->Has(key)) << key;
  EXPECT_TRUE(rig.session.State()->Has("g.sharpAmount"));
  EXPECT_FALSE(rig.Section(TDevelopTab::dtBase, "presence")->Modified());
  EXPECT_TRUE(rig.Section(TDevelopTab::dtDetail, "sharpen")->Modified());
  // Nothing left to reset: no step.
  rig.Section(TDevelopTab::dtBase, "presence")->OnReset();
  EXPECT_EQ(rig.session.StepCount(), steps + 1);
}

TEST(DetailBindingScaled, EditsWriteWholePhotoKeysAndDefaultsDelete) {
  TDetailRig rig;
  TOrvidSlider* radius = rig.Slider("sharpRadius");
  // A value set outside a drag becomes a step of its own. It carries its key as the merge key,
  // which lets quick changes of the same slider join.
  radius->SetValue(1.6);
  EXPECT_DOUBLE_EQ(rig.session.State()->Num("g.sharpRadius", 0), 1.6);
  EXPECT_EQ(rig.Top().LabelKey, "develop.param.sharpRadius");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"1.6"});  // a setting, not a change
  EXPECT_EQ(rig.Top().Focus, "detail/sharpen");
  EXPECT_EQ(rig.Top().MergeKey, "g.sharpRadius");
  // The clock moves past the merge window, so the return to the default is not joined to the step
  // before.
  rig.Later();
  radius->SetValue(1);  // the default: no value at all
  EXPECT_FALSE(rig.session.State()->Has("g.sharpRadius"));
  // A drag is one step labelled with its last value, and ends with the edited event.
  TOrvidSlider* vig = rig.Slider("vigAmount");
  // The test raises the begin and end events itself, as a mouse drag would, and the values set
  // between them belong to one gesture.
  vig->OnBeginDrag();
  vig->SetValue(-10);
  vig->SetValue(-25);
  vig->OnEndDrag();
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"-25"});
  EXPECT_EQ(rig.Top().Focus, "base/vignette");
  // One event in the whole test: the two radius changes, made outside a drag, have not raised it.
  EXPECT_EQ(rig.edited, 1);
  EXPECT_TRUE(rig.Section(TDevelopTab::dtBase, "vignette")->Modified());
  EXPECT_FALSE(rig.Section(TDevelopTab::dtDetail, "noise")->Modified());
}

TEST(DetailBindingScaled, TheNoiseEyeLeavesTheStateAndGivesNoNoiseReduction) {
  TDetailRig rig;
  rig.Seed({TEditChange::Number("g.noiseLum", 40), TEditChange::Number("g.noiseColor", 25),
            TEditChange::Number("g.sharpAmount", 60)});
  const IEditState before = rig.session.State();
  TPanelSection* noise = rig.Section(TDevelopTab::dtDetail, "noise");
  // The eye is switched and its event then raised by hand. The binding answers by announcing a new
  // look, while the stored values and the sliders stay as they are.
  noise->SetEffectOn(false);
  noise->OnEffectChanged();
  EXPECT_GE(rig.looks, 1);
  const TDetailSettings s = rig.binding.BuildSettings();
  EXPECT_EQ(s.NoiseLum, 0);
  EXPECT_EQ(s.NoiseColor, 0);
  EXPECT_EQ(s.SharpAmount, 60);
  EXPECT_EQ(rig.session.State(), before);
  EXPECT_DOUBLE_EQ(rig.Slider("noiseLum")->Value(), 40);
  // No event is raised this time. The settings still come back with 40, because the eye is read
  // whenever they are built.
  noise->SetEffectOn(true);
  EXPECT_EQ(rig.binding.BuildSettings().NoiseLum, 40);
  // Without a session: the defaults, all zero with radius 1, and nothing editable.
  rig.binding.SetSession(nullptr);
  EXPECT_TRUE(SameDetailSettings(rig.binding.BuildSettings(), DefaultDetailSettings()));
  for (TOrvidSlider* s2 : rig.binding.Sliders()) EXPECT_FALSE(s2->isEnabled());
  EXPECT_DOUBLE_EQ(rig.Slider("noiseLum")->Value(), 0);
}

TEST(DetailBindingScaled, TheZoomChipAsksForTheViewAndWritesNothing) {
  TDetailRig rig;
  TChipBar* chip = rig.binding.ZoomChip();
  ASSERT_EQ(chip->Count(), 1);
  // The chip sits on the detail tab, so that tab is shown and waiting events are run before the
  // chip's rectangle is used as the place to click.
  rig.panel->SetTab(TDevelopTab::dtDetail);
  test::PumpEvents();
  test::Click(chip, chip->ChipRects()[0].center());
  EXPECT_EQ(rig.zooms, 1);
  EXPECT_EQ(rig.session.StepCount(), 0);
  EXPECT_EQ(rig.edited, 0);
}

TEST(DetailBindingScaled, UndoRefreshesAndAReadOnlySessionDisablesEverything) {
  TDetailRig rig;
  rig.Slider("clarity")->SetValue(35);
  rig.session.Undo();
  EXPECT_DOUBLE_EQ(rig.Slider("clarity")->Value(), 0);
  // At least one announcement for the edit and one for its undo.
  EXPECT_GE(rig.looks, 2);
  rig.session.SetReadOnly(true);
  // This session is declared after the rig and so is destroyed before it. The binding has to be
  // detached at the end of the test, since the rig's own destructor would come too late.
  TEditSession other(EmptyEditState(), 200);
  other.SetReadOnly(true);
  rig.binding.SetSession(&other);
  for (TOrvidSlider* s : rig.binding.Sliders()) EXPECT_FALSE(s->isEnabled());
  rig.Section(TDevelopTab::dtDetail, "sharpen")->OnReset();
  EXPECT_EQ(other.StepCount(), 0);
  rig.binding.SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
