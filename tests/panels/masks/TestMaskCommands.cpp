// The masks tab's list: what Refresh shows, the panel's target in step with the picked mask, the
// commands (duplicate, delete, invert, rename, combination, remove component, the row menu) and
// the slider edits, each one undo step.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UKeyPreview.h"
#include "core/ULocalizer.h"
#include "panels/UMaskTree.h"
#include "MaskKit.h"

namespace orvid {
namespace {

using test::RadialMask;
using test::StateWith;
using test::TMaskRig;

// The panel's target is a string: "m" and the mask's id for a mask, "g" for no mask. The ids 3 and
// 7 differ from the list positions 0 and 1, so a mix-up of id and index would show.
TEST(MaskBindingScaled, RefreshShowsTheMasksAndTheTargetFollows) {
  TMask brushy = MakeMask(7, MakeRadialComponent(0.5, 0.5, 0.1, 0.1, TMaskOp::moAdd));
  TMaskComponent brush = MakeBrushComponent(MakeBrushStroke(TBrushShape::bsCircle, 0.03, 0.5, false, 0.2, 0.2),
                                            TMaskOp::moSubtract);
  brushy.Components.push_back(brush);
  TMaskRig rig(StateWith({RadialMask(3, "Sky"), brushy}));
  TMaskTree* tree = rig.Binding->Tree();
  ASSERT_EQ(tree->Masks().size(), 2u);
  EXPECT_EQ(tree->Masks()[0].Text, "Sky");
  // An unnamed mask is shown by its id, not by its position.
  EXPECT_EQ(tree->Masks()[1].Text, "Mask 7");
  EXPECT_EQ(tree->Masks()[1].Components[0].Text, "Radial gradient");
  // Only components after the first carry their operation in the text, since the first has nothing
  // to combine with.
  EXPECT_EQ(tree->Masks()[1].Components[1].Text, "Brush \u2014 Subtract");
  EXPECT_EQ(rig.Panel->Masks().size(), 2u);
  EXPECT_EQ(tree->SelectedMask(), -1);
  EXPECT_FALSE(rig.Binding->NameBox()->isEnabled());

  // A mask with an empty name: the tree says "Mask 7", the name box stays empty.
  rig.Panel->SetTarget("m7");
  EXPECT_EQ(tree->SelectedMask(), 1);
  EXPECT_EQ(rig.Binding->NameBox()->text(), "");
  EXPECT_TRUE(rig.Binding->NameBox()->isEnabled());
  // A target that does not exist falls back to "g": no selection.
  rig.Panel->SetTarget("m99");
  EXPECT_EQ(rig.Panel->Target(), "g");
  EXPECT_EQ(rig.Binding->SelectedMaskIndex(), -1);
  // Show mask: the selected mask's id only while one is selected.
  rig.Binding->View()->OnPick(0);
  EXPECT_TRUE(rig.Binding->ShowMask());
  // The switch is on, but with no mask selected the id stays 0.
  EXPECT_EQ(rig.Binding->ShowMaskId(), 0);
  rig.Panel->SetTarget("m3");
  EXPECT_EQ(rig.Binding->ShowMaskId(), 3);
  EXPECT_FALSE(rig.Binding->Feather()->isHidden());  // a radial component has a feather
}

// Undo takes away the very mask the panel points at. The target has to fall back to "g" and the
// tree has to empty itself, with no call from the test besides Undo.
TEST(MaskBindingScaled, UndoingTheTargetedMaskFallsBackInsideRefresh) {
  TMaskRig rig;
  rig.Session.Apply("x", {}, {TMaskBinding::MasksChange({RadialMask(1), RadialMask(2, "", 3)})}, "");
  // A component picked in the tree of a mask that is not selected survives the target change.
  rig.Binding->TreePickComponent(1, 2);
  EXPECT_EQ(rig.Panel->Target(), "m2");
  // Picking a component also changes the target to its mask, and that change must not reset the
  // picked index to 0.
  EXPECT_EQ(rig.Binding->CompIndex(), 2);
  EXPECT_EQ(rig.Binding->Tree()->SelectedComponent(), 2);
  const int looks = rig.Looks;
  rig.Session.Undo();
  EXPECT_EQ(rig.Panel->Target(), "g");
  EXPECT_TRUE(rig.Binding->Masks().empty());
  EXPECT_TRUE(rig.Binding->Tree()->Rows().empty());
  EXPECT_EQ(rig.Binding->Tree()->EmptyText(), "No masks yet");
  EXPECT_GT(rig.Looks, looks);  // the target change asks for a new look
}

// Covers two restricted states. Without a session the tree is empty and the density slider shows
// its default of 100. A read-only session still allows selecting masks, but nothing that would
// record a step.
TEST(MaskBindingScaled, NoSessionAndReadOnly) {
  TMaskRig rig(StateWith({RadialMask(1)}));
  rig.Binding->SetSession(nullptr);
  EXPECT_TRUE(rig.Binding->Tree()->Rows().empty());
  EXPECT_EQ(rig.Binding->Density()->Value(), 100);
  rig.Binding->SetSession(&rig.Session);
  rig.Session.SetReadOnly(true);
  rig.Panel->SetTarget("m1");
  EXPECT_EQ(rig.Binding->SelectedMaskIndex(), 0);
  EXPECT_FALSE(rig.Binding->NameBox()->isEnabled());
  EXPECT_FALSE(rig.Binding->Density()->isEnabled());
  EXPECT_FALSE(rig.Binding->Feather()->isEnabled());
  // Tries duplicate, delete and invert in turn, all with a mask selected, so only the read-only
  // state can hold them back.
  for (int i = 0; i < 3; ++i) rig.Binding->ActionPicked(i);
  rig.Binding->RemoveComponent(0);
  rig.Binding->ToolPicked(TMaskBinding::kToolRadial);
  EXPECT_EQ(rig.Session.StepCount(), 0);
  EXPECT_EQ(rig.Binding->Armed(), -1);
  // Shape, eraser, mode and view chips still work.
  rig.Binding->Modes()->OnPick(2);
  rig.Binding->BrushOpts()->OnPick(0);
  EXPECT_EQ(rig.Binding->Mode(), 2);
  EXPECT_TRUE(rig.Binding->BrushErase());
}

// A language change gives the chips new texts, and the chosen tool, mode, brush option, view and
// shape must survive it. The picks differ from index 0 where possible, so a reset to the first
// chip would be noticed.
TEST(MaskBindingScaled, LanguageKeepsTheChipsAndGivesTwoPartHints) {
  TMaskRig rig(StateWith({RadialMask(1)}));
  rig.Binding->ToolPicked(TMaskBinding::kToolBrush);
  rig.Binding->Modes()->OnPick(3);
  rig.Binding->BrushOpts()->OnPick(0);
  rig.Binding->View()->OnPick(0);
  rig.Binding->Shapes()->OnPick(2);
  rig.Binding->ApplyLanguage();
  EXPECT_TRUE(rig.Binding->Tools()->Selected(TMaskBinding::kToolBrush));
  EXPECT_TRUE(rig.Binding->Modes()->Selected(3));
  EXPECT_TRUE(rig.Binding->BrushOpts()->Selected(0));
  EXPECT_TRUE(rig.Binding->View()->Selected(0));
  EXPECT_TRUE(rig.Binding->Shapes()->Selected(2));
  EXPECT_FALSE(rig.Binding->Shapes()->Selected(0));
  // A tool's hint has a title and, after a line break, how to use it, whereas a shape's hint is
  // the title alone.
  EXPECT_EQ(rig.Binding->Tools()->Items()[1].Hint, "Radial gradient\nDrag from the centre outwards");
  EXPECT_EQ(rig.Binding->Shapes()->Items()[0].Hint, "Circle");
  EXPECT_EQ(rig.Binding->Captions()[2]->text(), "Mode");
  EXPECT_EQ(rig.Binding->ColorSat()->Caption(), "Min. saturation");
}

// A mask's settings live under keys that start with its id, such as "m3.exposure". Duplicating
// copies them to the new id in the same step as the mask list, and each value keeps its kind: the
// text "12" must not turn into a number.
TEST(MaskCommandsScaled, DuplicateKeepsEachValuesKind) {
  TMaskList masks{RadialMask(3, "Sky")};
  for (int i = 4; i <= 8; ++i) masks.push_back(RadialMask(i));
  const std::string curve = R"({"points":[[0,0],[1,1]]})";
  TMaskRig rig(StateWith(masks, {TEditChange::Number("m3.exposure", 0.7), TEditChange::Json("m3.curve", curve),
                                 TEditChange::Text("m3.note", "12"), TEditChange::Number("m30.exposure", 2)}));
  rig.Panel->SetTarget("m3");
  rig.Binding->ActionPicked(0);
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskDuplicate");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Sky"});
  EXPECT_EQ(rig.LastStep().Focus, "masks/list");
  const TMaskList after = rig.Masks();
  ASSERT_EQ(after.size(), 7u);
  // Ids run from 3 to 8, so the copy gets the next free one, 9, and goes to the end of the list.
  EXPECT_EQ(after[6].Id, 9);
  EXPECT_EQ(after[6].Name, "Sky 2");
  EXPECT_EQ(after[6].Components, after[0].Components);
  const IEditState s = rig.Session.State();
  TEditValue v;
  ASSERT_TRUE(s->ValueOf("m9.exposure", v));
  EXPECT_EQ(v.Kind, TEditValueKind::evNumber);
  EXPECT_DOUBLE_EQ(v.Num, 0.7);
  ASSERT_TRUE(s->ValueOf("m9.curve", v));
  EXPECT_EQ(v.Kind, TEditValueKind::evJson);
  EXPECT_EQ(v.Text, curve);
  ASSERT_TRUE(s->ValueOf("m9.note", v));
  EXPECT_EQ(v.Kind, TEditValueKind::evText);
  EXPECT_EQ(v.Text, "12");
  // A prefix test without the dot would take "m30.exposure" for one of m3's keys and copy it to
  // "m90.exposure".
  EXPECT_FALSE(s->Has("m90.exposure"));  // m30 is another mask's scope
  EXPECT_EQ(rig.Panel->Target(), "m9");
  // An unnamed source keeps an empty name.
  rig.Panel->SetTarget("m4");
  rig.Binding->ActionPicked(0);
  EXPECT_EQ(rig.Masks().back().Name, "");
  // The step's label uses the default name even though the stored name stays empty.
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Mask 4"});
}

// Starts one short of the limit, so the first duplicate succeeds and the second is refused. The
// refusal changes neither the list nor the step count.
TEST(MaskCommandsScaled, DuplicateStopsAtThirtyTwoMasks) {
  TMaskList masks;
  for (int i = 1; i <= 31; ++i) masks.push_back(RadialMask(i));
  TMaskRig rig(StateWith(masks));
  rig.Panel->SetTarget("m5");
  rig.Binding->ActionPicked(0);
  EXPECT_EQ(rig.Masks().size(), 32u);
  EXPECT_EQ(rig.Panel->Target(), "m32");
  rig.Binding->ActionPicked(0);
  EXPECT_EQ(rig.Masks().size(), 32u);
  EXPECT_EQ(rig.Session.StepCount(), 1);
}

// Deleting has to remove the mask and all of its own keys in a single step, so that one Undo
// brings back a state equal to the one before. Keys of the other mask stay.
TEST(MaskCommandsScaled, DeleteAndUndoRestoreEveryKeyInOneStep) {
  TMaskRig rig(StateWith({RadialMask(3, "Sky"), RadialMask(4)},
                         {TEditChange::Number("m3.exposure", 1), TEditChange::Json("m3.curve", "[1,2]"),
                          TEditChange::Number("m4.exposure", 2)}));
  const IEditState before = rig.Session.State();
  rig.Panel->SetTarget("m3");
  rig.Binding->ActionPicked(1);
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskDelete");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Sky"});
  EXPECT_FALSE(rig.Session.State()->Has("m3.exposure"));
  EXPECT_FALSE(rig.Session.State()->Has("m3.curve"));
  EXPECT_TRUE(rig.Session.State()->Has("m4.exposure"));
  EXPECT_EQ(rig.Panel->Target(), "g");
  rig.Session.Undo();
  EXPECT_TRUE(rig.Session.State()->SameAs(before));
  // Deleting the last mask removes the key.
  rig.Panel->SetTarget("m3");
  rig.Binding->DeleteMask(3);
  // Two deletions follow the undone one and take its place in the history. The id 77 matches no
  // mask and records nothing, hence a current step of 2.
  rig.Binding->DeleteMask(4);
  rig.Binding->DeleteMask(77);
  // An empty list is stored as no key at all, which makes the state match one that never had
  // masks.
  EXPECT_FALSE(rig.Session.State()->Has("masks"));
  EXPECT_EQ(rig.Session.CurrentStep(), 2);
}

// After a removal the selection moves to the component before, but never below 0: picking 2 leaves
// 1, picking 1 leaves 0, and picking 0 stays at 0, where the next component has moved up.
TEST(MaskCommandsScaled, RemoveComponentIndexRules) {
  struct TCase {
    int Picked, WantCurrent;
  } cases[] = {{0, 0}, {2, 1}, {1, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Picked);
    TMaskRig rig(StateWith({RadialMask(1), RadialMask(2, "Face", 3)}));
    const TMaskList before = rig.Masks();
    rig.Binding->TreePickComponent(1, c.Picked);
    // The argument is the same 0 in each case, yet the component that goes is the picked one, as
    // the erase at c.Picked below confirms.
    rig.Binding->RemoveComponent(0);
    const TMaskList after = rig.Masks();
    ASSERT_EQ(after[1].Components.size(), 2u);
    auto want = before[1].Components;
    want.erase(want.begin() + c.Picked);
    EXPECT_EQ(after[1].Components, want);
    EXPECT_EQ(rig.Binding->CompIndex(), c.WantCurrent);
    EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskRemoveComponent");
    EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Face"});
  }
  // The only component: the mask goes, labelled as a deletion.
  TMaskRig rig(StateWith({RadialMask(1)}));
  rig.Binding->TreePickComponent(0, 0);
  // Goes through the chip this time. A mask without components is not kept, so the result is a
  // deletion, label included.
  rig.Binding->CompActions()->OnPick(0);
  EXPECT_TRUE(rig.Masks().empty());
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskDelete");
}

TEST(MaskCommandsScaled, InvertAndCombination) {
  TMaskRig rig(StateWith({RadialMask(2, "", 3)}));
  rig.Panel->SetTarget("m2");
  rig.Binding->Actions()->OnPick(2);
  EXPECT_TRUE(rig.Masks()[0].Invert);
  EXPECT_TRUE(rig.Binding->Actions()->Selected(2));
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Mask 2"});
  // The first component has no combination: nothing recorded, the stored chip shows again.
  rig.Binding->Ops()->SelectOnly(2);
  // The bar is first put on the refused chip, as a real click would leave it. The binding then has
  // to restore the stored choice, and the count of 1 is still the invert step.
  rig.Binding->Ops()->OnPick(2);
  EXPECT_EQ(rig.Session.StepCount(), 1);
  EXPECT_TRUE(rig.Binding->Ops()->Selected(0));
  EXPECT_FALSE(rig.Binding->Ops()->Selected(2));
  // The second component can be combined, so the same pick now records a step and shows in the
  // tree's text.
  rig.Binding->TreePickComponent(0, 1);
  rig.Binding->Ops()->OnPick(2);
  EXPECT_EQ(rig.Masks()[0].Components[1].Op, TMaskOp::moIntersect);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskOp");
  EXPECT_TRUE(rig.Binding->Ops()->Selected(2));
  EXPECT_EQ(rig.Binding->Tree()->Masks()[0].Components[1].Text, "Linear gradient \u2014 Intersect");
}

// A key preview on the window records the keys that reach it. Return in the name box must commit
// the name and go no further, or the window could act on the same key press.
TEST(MaskCommandsScaled, RenameTrimsCommitsOnReturnBeforeTheKeyPreview) {
  TMaskRig rig(StateWith({RadialMask(5, "Old")}));
  std::vector<std::uint16_t> previewed;
  new TKeyPreview(rig.Host.Form()->window(), [&](TKeyArgs& k) { previewed.push_back(k.Key); });
  rig.Panel->SetTarget("m5");
  QLineEdit* box = rig.Binding->NameBox();
  box->setFocus();
  test::PumpEvents();
  box->setText("  Sky  ");
  test::PressKey(box, Qt::Key_Return);
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.Masks()[0].Name, "Sky");
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskRename");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Sky"});
  EXPECT_EQ(std::count(previewed.begin(), previewed.end(), vkReturn), 0);
  // The same name again records nothing; a blank name labels with the default name.
  box->setText("Sky ");
  rig.Binding->CommitName();
  EXPECT_EQ(rig.Session.StepCount(), 1);
  box->setText("   ");
  box->clearFocus();  // leaving the box commits
  test::PumpEvents();
  EXPECT_EQ(rig.Session.StepCount(), 2);
  EXPECT_EQ(rig.Masks()[0].Name, "");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Mask 5"});
}

// SliderMasks returns an edited copy of the mask list and the label for the step, without
// recording anything. The table can therefore try values one after another, each from the same
// stored masks, and the step count is still 0 afterwards.
TEST(MaskCommandsScaled, SliderTableAndRangeStops) {
  TMask lum = MakeMask(1, MakeLuminosityComponent(0.2, 0.6, 0.4, TMaskOp::moAdd));
  TMaskComponent colour = MakeColorComponent(30, 100, 0.1, 0.5, TMaskOp::moAdd);
  lum.Components.push_back(colour);
  TMaskRig rig(StateWith({lum}));
  rig.Panel->SetTarget("m1");
  std::string label;
  struct TCase {
    int Tag;
    double Value;
    // A pointer to member lets each row name the field it expects to change.
    double TMaskComponent::*Field;
    double Want;
    const char* Label;
  } cases[] = {
      {TMaskBinding::kFeatherTag, 130, &TMaskComponent::Feather, 1, "develop.edit.maskFeather"},
      {TMaskBinding::kLumLoTag, 90, &TMaskComponent::X1, 0.6, "develop.edit.maskRange"},  // stops at "Tones to"
      {TMaskBinding::kLumHiTag, 10, &TMaskComponent::X2, 0.2, "develop.edit.maskRange"},  // stops at "Tones from"
      {TMaskBinding::kLumLoTag, 35, &TMaskComponent::X1, 0.35, "develop.edit.maskRange"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Tag);
    const TMaskList out = rig.Binding->SliderMasks(c.Tag, c.Value, label);
    EXPECT_NEAR(out[0].Components[0].*c.Field, c.Want, 1e-12);
    EXPECT_EQ(label, c.Label);
  }
  // Density belongs to the mask as a whole, unlike the fields above, which belong to the selected
  // component.
  EXPECT_DOUBLE_EQ(rig.Binding->SliderMasks(TMaskBinding::kDensityTag, 40, label)[0].Density, 0.4);
  EXPECT_EQ(label, "develop.edit.maskDensity");
  // The luminosity sliders show the component; the colour ones are hidden.
  EXPECT_FALSE(rig.Binding->LumLo()->isHidden());
  EXPECT_TRUE(rig.Binding->ColorHue()->isHidden());
  EXPECT_DOUBLE_EQ(rig.Binding->LumHi()->Value(), 60);
  // A colour range of 100 from the file shows the slider at its end and stays 100.
  rig.Binding->TreePickComponent(0, 1);
  EXPECT_FALSE(rig.Binding->ColorRange()->isHidden());
  EXPECT_TRUE(rig.Binding->LumLo()->isHidden());
  // The slider ends at 90. Showing the component must not write that value back, or merely
  // selecting it would alter the file's 100.
  EXPECT_DOUBLE_EQ(rig.Binding->ColorRange()->Value(), 90);
  EXPECT_DOUBLE_EQ(rig.Masks()[0].Components[1].X2, 100);
  EXPECT_EQ(rig.Session.StepCount(), 0);
  struct TColourCase {
    int Tag;
    double Value;
    double TMaskComponent::*Field;
    // Hue and range keep the slider's scale and are only clamped, 400 to 359 and 0 to 1, while
    // saturation is divided by 100.
    double Want;
  } colours[] = {{TMaskBinding::kColorHueTag, 400, &TMaskComponent::X1, 359},
                 {TMaskBinding::kColorRangeTag, 0, &TMaskComponent::X2, 1},
                 {TMaskBinding::kColorSatTag, 45, &TMaskComponent::Y1, 0.45}};
  for (const TColourCase& c : colours) {
    SCOPED_TRACE(c.Tag);
    EXPECT_NEAR(rig.Binding->SliderMasks(c.Tag, c.Value, label)[0].Components[1].*c.Field, c.Want, 1e-12);
  }
  // Without a selected mask the copy is unchanged and the label still given.
  rig.Panel->SetTarget("g");
  EXPECT_EQ(rig.Binding->SliderMasks(TMaskBinding::kFeatherTag, 10, label), rig.Binding->Masks());
  EXPECT_EQ(label, "develop.edit.maskFeather");
}

// Changes to the same slider of the same mask within a short time merge into one step: 80 and then
// 70 after 100 give one step that holds 0.7. After a pause of 5000 a new step starts.
TEST(MaskCommandsScaled, DensityStepsMergeByMaskAndDragsAreOneStep) {
  TMaskRig rig(StateWith({RadialMask(3), RadialMask(4)}));
  rig.Panel->SetTarget("m4");
  TOrvidSlider* density = rig.Binding->Density();
  density->SetValue(80);
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.maskDensity");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"80"});
  // The key ends with the mask's id, 4, which keeps the same slider on another mask from merging
  // into this step.
  EXPECT_EQ(rig.LastStep().MergeKey, "masks.develop.edit.maskDensity4");
  EXPECT_EQ(LocFormat(rig.LastStep().LabelKey, rig.LastStep().LabelArgs[0]), "Mask density 80");
  rig.Now += 100;
  density->SetValue(70);
  EXPECT_EQ(rig.Session.StepCount(), 1);
  EXPECT_DOUBLE_EQ(rig.Masks()[1].Density, 0.7);
  rig.Now += 5000;
  density->SetValue(60);
  EXPECT_EQ(rig.Session.StepCount(), 2);

  // A drag: live changes, one step with the final value, and an edited notice at the end.
  const int edited = rig.Edited;
  const double y = density->TrackRect().center().y();
  // The drag sends several values but counts as one step, separate from the one before although
  // the clock did not move. The pointer may not land exactly on 25, so the checks use the slider's
  // own final value.
  test::DragMouse(density, {density->ValueToX(60), y}, {density->ValueToX(25), y}, 5);
  EXPECT_EQ(rig.Session.StepCount(), 3);
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{TMaskBinding::SliderArg(density->Value())});
  EXPECT_NEAR(rig.Masks()[1].Density, density->Value() / 100, 1e-9);
  EXPECT_GT(rig.Edited, edited);
  // The brush sliders edit nothing.
  rig.Binding->BrushSize()->SetValue(12);
  EXPECT_DOUBLE_EQ(rig.Binding->BrushSizePct(), 12);
  EXPECT_EQ(rig.Session.StepCount(), 3);
}

// A right click first selects what is under the pointer, here a component of a mask that is not
// the target, and the menu then acts on that selection. Otherwise the command would hit mask 2.
TEST(MaskCommandsScaled, RowMenuOnAComponentOfAnotherMaskRemovesThatComponent) {
  TMaskRig rig(StateWith({RadialMask(1, "", 2), RadialMask(2, "", 3)}));
  rig.Panel->SetTarget("m2");  // opens mask 2: rows m1, m2, c0, c1, c2
  TMaskTree* tree = rig.Binding->Tree();
  // Open mask 1 too and right-click its second component.
  test::Click(tree, TMaskTree::ChevronRect(0).center());
  ASSERT_EQ(tree->Rows()[2], (TMaskTree::TRow{0, 1}));
  // Rows are 26 high, so y 64 is in row 2, which is mask 1's second component once that mask is
  // open.
  test::Click(tree, {150, 2 * 26 + 12}, Qt::RightButton);
  EXPECT_EQ(rig.Panel->Target(), "m1");
  EXPECT_EQ(rig.Binding->CompIndex(), 1);
  TContextMenu* menu = rig.Binding->RowMenu();
  ASSERT_TRUE(menu->isVisible());
  ASSERT_EQ(menu->Items().size(), 1u);
  EXPECT_EQ(menu->Items()[0].Key, "removeComponent");
  EXPECT_EQ(menu->Items()[0].Text, "Remove this component");
  test::Click(menu, {40, 18});
  const TMaskList after = rig.Masks();
  ASSERT_EQ(after[0].Components.size(), 1u);
  // The linear component was the one clicked, so the radial one has to remain.
  EXPECT_EQ(after[0].Components[0].Kind, TMaskKind::mkRadial);
  // The mask row's menu: duplicate, invert, a line, delete.
  test::Click(tree, {150, 12}, Qt::RightButton);
  ASSERT_TRUE(menu->isVisible());
  std::vector<std::string> keys;
  for (const TContextMenuItem& i : menu->Items()) keys.push_back(i.Key);
  // The empty key is the separating line.
  EXPECT_EQ(keys, (std::vector<std::string>{"duplicate", "invert", "", "delete"}));
  // The menu has 4 above its first item and items of 28, so y 46 is the middle of the second one,
  // invert.
  test::Click(menu, {40, 4 + 28 + 14});
  EXPECT_TRUE(rig.Masks()[0].Invert);
}

}  // namespace
}  // namespace orvid
