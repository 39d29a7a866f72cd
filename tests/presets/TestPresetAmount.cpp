// The amount target: the last applied preset, blended again at the slider's amount as one step of
// the photo's real edit session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/UEditGroups.h"
#include "core/UEditSession.h"
#include "core/UEditState.h"
#include "presets/UPresetAmount.h"
#include "presets/UPresetBlend.h"

namespace orvid {
namespace {

// A key that is not stored reads as -99, outside the -5..5 range of exposure, so a deleted value
// can never pass for a stored 0.
double Exposure(const TEditSession& session) { return session.State()->Num("g.exposure", -99); }

// A session at the given exposure with the preset "Bright" (exposure 2) applied at full amount in
// replace mode, and the target remembering it.
struct TAmountRig {
  TEditSession session;
  TPreset preset;
  TPresetAmount amount;

  explicit TAmountRig(double exposure = 0)
      : session(EmptyEditState()->Apply({TEditChange::Number("g.exposure", exposure)}), 200) {
    const bool additive = false;
    preset.Name = "Bright";
    preset.Snapshot = CaptureEditSnapshot(EmptyEditState()->Apply({TEditChange::Number("g.exposure", 2)}),
                                          MakeEditGroups({TEditGroup::egTone}));
    // The state has to be taken before the preset goes in, because Applied receives it as the
    // starting point of later blends, next to the state the session has afterwards. Taken after
    // the Apply, the amounts would all run from exposure 2 to exposure 2.
    const IEditState base = session.State();
    EXPECT_TRUE(session.Apply(TPresetAmount::LabelKey(additive), {"Bright"},
                              BlendPreset(base, preset.Snapshot, 1.0, additive), std::string()));
    amount.Applied(preset, "Bright", "/photos/a.jpg", base, session.State(), additive);
  }
};

TEST(PresetAmount, SliderRevisesTheOneStep) {
  TAmountRig rig;
  EXPECT_EQ(rig.amount.Photo(), "/photos/a.jpg");
  EXPECT_EQ(Exposure(rig.session), 2);
  ASSERT_TRUE(rig.amount.StillLast(rig.session));
  // The amounts go down and up again to show that each one is blended from the photo before the
  // preset. 50 gives 1 and 25 then gives 0.5; blending onward from the last result would give 1.25
  // instead.
  for (const double percent : {50.0, 25.0, 100.0, 75.0}) {
    EXPECT_TRUE(rig.amount.Revise(rig.session, percent)) << percent;
    EXPECT_DOUBLE_EQ(Exposure(rig.session), 2 * percent / 100) << percent;
    EXPECT_EQ(rig.session.StepCount(), 1) << "the gesture stays one step";
    EXPECT_TRUE(rig.amount.StillLast(rig.session)) << percent;
  }
  std::string key;
  std::vector<std::string> args;
  ASSERT_TRUE(rig.session.UndoLabel(key, args));
  EXPECT_EQ(key, "develop.edit.preset");
  // Its undo goes back to the photo before the preset.
  ASSERT_TRUE(rig.session.Undo());
  EXPECT_EQ(Exposure(rig.session), 0);
}

TEST(PresetAmount, ModeChosenLaterLabelsTheStep) {
  TAmountRig rig(1);
  EXPECT_EQ(Exposure(rig.session), 2);
  rig.amount.SetAdditive(true);
  // Replace mode put 2 in the place of the photo's 1. The same starting point in add mode gives 1
  // + 2 = 3, while adding to the current exposure would give 4.
  EXPECT_TRUE(rig.amount.Revise(rig.session, 100));
  EXPECT_EQ(Exposure(rig.session), 3) << "added to the exposure it was applied to";
  std::string key;
  std::vector<std::string> args;
  ASSERT_TRUE(rig.session.UndoLabel(key, args));
  EXPECT_EQ(key, "develop.edit.presetAdd");
  EXPECT_EQ(rig.session.StepCount(), 1);
}

TEST(PresetAmount, AnythingElseDoneSinceEndsIt) {
  {
    TAmountRig rig;
    // The other edit touches contrast and leaves exposure at 2, so the exposure check below shows
    // whether the refused Revise changed anything.
    ASSERT_TRUE(rig.session.Apply("develop.edit.slider", {}, {TEditChange::Number("g.contrast", 10)}, std::string()));
    EXPECT_FALSE(rig.amount.StillLast(rig.session)) << "another edit";
    EXPECT_FALSE(rig.amount.Revise(rig.session, 50));
    EXPECT_EQ(Exposure(rig.session), 2) << "the other edit's step is never revised";
    EXPECT_EQ(rig.session.StepCount(), 2);
  }
  {
    TAmountRig rig;
    ASSERT_TRUE(rig.session.Undo());
    EXPECT_FALSE(rig.amount.StillLast(rig.session)) << "an undo";
  }
  {
    TAmountRig rig;
    rig.amount.Drop();
    EXPECT_TRUE(rig.amount.Photo().empty());
    EXPECT_FALSE(rig.amount.StillLast(rig.session));
    EXPECT_FALSE(rig.amount.Revise(rig.session, 50));
    EXPECT_EQ(Exposure(rig.session), 2);
  }
}

TEST(PresetAmount, AmountThatChangedNothingMakesTheStepAgain) {
  TAmountRig rig;
  // At 0 % the preset changes nothing, which leaves no step of it.
  rig.amount.Revise(rig.session, 0);
  EXPECT_EQ(Exposure(rig.session), 0);
  EXPECT_TRUE(rig.amount.StillLast(rig.session));
  EXPECT_TRUE(rig.amount.Revise(rig.session, 50));
  EXPECT_DOUBLE_EQ(Exposure(rig.session), 1);
  EXPECT_TRUE(rig.amount.StillLast(rig.session));
}

TEST(PresetAmount, BusyWhileItsOwnChangeRuns) {
  TPresetAmount amount;
  EXPECT_FALSE(amount.Busy());
  {
    // The guard marks the amount as busy for as long as it lives, so the inner scope is what ends
    // the busy state.
    const TPresetAmount::TBusy busy(amount);
    EXPECT_TRUE(amount.Busy());
  }
  EXPECT_FALSE(amount.Busy());
}

}  // namespace
}  // namespace orvid
