// The curve binding on a real edit session with a test clock: drags on the editor, nudges and
// removals, chip bullets and the section mark, mask targets, resets, undo bringing the changed
// channel into view, the drag of a tone on the photo, and the named-curves menu on real files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UCurveEditor.h"
#include "controls/UMenuButton.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "develop/UNamedCurves.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"
#include "panels/UCurveBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Two points that lift the black end: input 0 gives 0.25 and input 1 stays at 1. The tests compare
// these texts as whole strings after a save or an apply, so the same points written with other
// spacing or decimals would not match.
const std::string kLift = "[[0.0000,0.2500],[1.0000,1.0000]]";
// Point 1, at input 0.5, is pulled below the diagonal to 0.2 and is the one the tests nudge, drag
// and delete. Without it the ends (0,0) and (1,1) are left, which is the identity.
const std::string kMid = "[[0.0000,0.0000],[0.5000,0.2000],[1.0000,1.0000]]";

// The member order matters: the session's clock reads now and the binding takes the panel, so both
// come first. The links are declared last and so go first, before the binding and the counters
// their handlers write to.
struct TCurveRig {
  test::TAppDataDir app;
  test::TFormHost host{QSize(340, 900)};
  TDevelopPanel* panel = new TDevelopPanel;
  // The clock the session sees. It moves only when a test adds to it, so whether steps merge does
  // not depend on the speed of the machine.
  std::int64_t now = 1000;
  TEditSession session{EmptyEditState(), 200, [this] { return now; }};
  TCurveBinding binding{panel};
  int edited = 0, looks = 0, armed = 0;
  std::vector<std::pair<std::string, std::string>> messages;

  // The initial edits go in as one step before the binding sees the session. Step counts therefore
  // start at 1 with initial edits and at 0 without them.
  explicit TCurveRig(std::vector<TEditChange> initial = {}) {
    host.Dock(panel, TAlign::Client);
    panel->SetTab(TDevelopTab::dtCurve);
    if (!initial.empty()) {
      session.Apply("x", {}, initial, "");
      // Moves the clock far past the setup step, so that a test's first edit does not lie close to
      // it in time. The nudges that are meant to merge are only 100 apart.
      now += 10000;
    }
    // The handlers are connected before SetSession, so they would also count what attaching
    // raises. Tests that expect exactly one signal after one edit rely on attaching raising none.
    links += binding.OnEdited.Connect([this] { ++edited; });
    links += binding.OnLookChanged.Connect([this] { ++looks; });
    links += binding.OnArmedChanged.Connect([this] { ++armed; });
    links +=
        binding.OnMessage.Connect([this](const std::string& k, const std::string& a) { messages.emplace_back(k, a); });
    binding.SetSession(&session);
    // Mouse positions are worked out from the geometry of the editor and the chips, so pending
    // layout events have to run first.
    test::PumpEvents();
  }
  // Detaches the binding while the session, the panel and the links are all still alive, since
  // members are destroyed only after this body.
  ~TCurveRig() { binding.SetSession(nullptr); }
  TCurveEditor* Editor() const { return binding.Editor(); }
  // Takes curve coordinates from 0 to 1 with y growing upwards and gives a position in the editor,
  // where y grows downwards.
  QPointF At(double x, double y) const { return Editor()->PointToLocal({x, y}); }
  // Reads the editor's points at the time of the call, so it has to be called again after an edit.
  // The index must be below the current number of points.
  QPointF Point(int i) const { return Editor()->PointToLocal(Editor()->Points()[static_cast<std::size_t>(i)]); }
  TPanelSection* Section() const { return panel->Section(TDevelopTab::dtCurve, "curve"); }
  const TEditStep& Top() const { return session.StepAt(session.CurrentStep()); }
  std::string Text(const std::string& key) const { return session.State()->Text(key); }
  // Chip 0 is luma, 2 red, 3 green and 4 blue. The rectangles are asked for on every pick because
  // a bullet widens a chip and shifts those after it.
  void PickChip(int i) { test::Click(binding.Channels(), binding.Channels()->ChipRects()[static_cast<std::size_t>(i)].center()); }
  // Gives one entry per menu row, separators included, so keys and enabled flags share their
  // indices. The flags are appended, so a caller that reuses its vector must clear it first.
  std::vector<std::string> MenuKeys(std::vector<bool>* enabled = nullptr) {
    std::vector<std::string> keys;
    for (const TContextMenuItem& row : binding.NamedMenuItems()) {
      keys.push_back(row.Separator ? "-" : row.Key);
      if (enabled != nullptr) enabled->push_back(row.Enabled);
    }
    return keys;
  }
  TConnections links;
};

TEST(CurveBindingScaled, DragBackToTheDiagonalRemovesTheKey) {
  TCurveRig rig({TEditChange::Json("g.curveLuma", kLift)});
  EXPECT_TRUE(rig.Section()->Modified());
  ASSERT_EQ(rig.Editor()->Points().size(), 2u);
  EXPECT_EQ(rig.Editor()->Points()[0].Y, 0.25);
  // The drag ends 20 pixels left of and 30 below the plot's corner. The point must be held at
  // (0,0) for the curve to become exactly the diagonal, which is what turns the edit into a
  // removal.
  test::DragMouse(rig.Editor(), rig.Point(0), rig.At(0, 0) + QPointF(-20, 30), 3);
  ASSERT_EQ(rig.session.StepCount(), 2);
  EXPECT_FALSE(rig.session.State()->Has("g.curveLuma"));  // a removal, not an identity array
  const TEditStep& step = rig.Top();
  EXPECT_EQ(step.LabelKey, "develop.edit.curve");
  EXPECT_EQ(step.LabelArgs, std::vector<std::string>{"Luma"});
  EXPECT_EQ(step.Focus, "curve/curve");
  // Unlike a key nudge, a drag's step carries no merge key.
  EXPECT_TRUE(step.MergeKey.empty());
  EXPECT_FALSE(rig.Section()->Modified());
  EXPECT_EQ(rig.edited, 1);
  EXPECT_EQ(rig.looks, 1);
  EXPECT_FALSE(rig.session.InGesture());
}

TEST(CurveBindingScaled, InsertionIsOneStepWithTheCurveText) {
  TCurveRig rig;
  // The press lands on an empty place well above the diagonal and adds a point, which the same
  // drag then moves down to 0.8. Both belong to one gesture, so undo takes them back together.
  test::DragMouse(rig.Editor(), rig.At(0.5, 0.9), rig.At(0.5, 0.8), 2);
  ASSERT_EQ(rig.session.StepCount(), 1);
  const std::string text = rig.Text("g.curveLuma");
  EXPECT_EQ(text, CurveToJson(rig.Editor()->Points()));
  EXPECT_EQ(CurveFromJson(text).size(), 3u);
  EXPECT_EQ(rig.Editor()->Points().size(), 3u);
  EXPECT_TRUE(rig.Section()->Modified());
}

TEST(CurveBindingScaled, NudgesMergeAndRemovalsDoNot) {
  TCurveRig rig({TEditChange::Json("g.curveLuma", kMid)});
  test::Click(rig.Editor(), rig.Point(1));  // selects; no move, no step
  EXPECT_EQ(rig.session.StepCount(), 1);
  for (int i = 0; i < 3; ++i) {
    test::PressKey(rig.Editor(), Qt::Key_Up);
    // Keeps the presses close in time, so that they fall into one step along with their common
    // merge key.
    rig.now += 100;
  }
  ASSERT_EQ(rig.session.StepCount(), 2);
  EXPECT_EQ(rig.Top().MergeKey, "g.curveLuma");
  // Each press adds 1/255, so 0.2 becomes about 0.21176 after three. The tolerance leaves room for
  // the text holding only four decimals, here 0.2118.
  EXPECT_NEAR(CurveFromJson(rig.Text("g.curveLuma"))[1].Y, 0.2 + 3.0 / 255, 1e-4);
  // The removal comes as soon after the last nudge as the nudges came after each other, and on the
  // same channel, yet it must stay a step of its own.
  test::PressKey(rig.Editor(), Qt::Key_Delete);
  ASSERT_EQ(rig.session.StepCount(), 3);
  EXPECT_TRUE(rig.Top().MergeKey.empty());
  EXPECT_FALSE(rig.session.State()->Has("g.curveLuma"));  // two points left: the identity
}

TEST(CurveBindingScaled, ChipsMarkTheChannelsThatHoldCurves) {
  // Red holds a readable curve and blue a text that cannot be read. A bullet shows that the key is
  // present, not that its curve can be used.
  TCurveRig rig({TEditChange::Json("g.curveR", kLift), TEditChange::Json("g.curveB", "damaged")});
  TChipBar* chips = rig.binding.Channels();
  ASSERT_EQ(chips->Count(), 5);
  // Widths follow the captions: a bullet makes a chip wider.
  EXPECT_GT(chips->ChipRects()[2].width(), TChipBar::ChipWidth(TChipItem{"R"}));
  EXPECT_GT(chips->ChipRects()[4].width(), TChipBar::ChipWidth(TChipItem{"B"}));  // damaged still marks
  EXPECT_EQ(chips->ChipRects()[3].width(), TChipBar::ChipWidth(TChipItem{"G"}));
  EXPECT_EQ(chips->ChipRects()[2].width(), TChipBar::ChipWidth(TChipItem{"R \u2022"}));
  EXPECT_TRUE(rig.Section()->Modified());

  rig.PickChip(2);
  EXPECT_EQ(rig.binding.Channel(), ccRed);
  EXPECT_EQ(rig.Editor()->LineColor(), 0xFFE5534Bu);
  EXPECT_EQ(rig.Editor()->Points()[0].Y, 0.25);
  rig.PickChip(4);
  EXPECT_TRUE(IsIdentityCurve(rig.Editor()->Points()));  // a damaged text reads as the identity
  EXPECT_EQ(rig.Editor()->LineColor(), 0xFF4A90D9u);

  // The section reset removes every channel in one step.
  rig.Section()->OnReset();
  // The setup is step 1 and the reset step 2, so picking chips in between added nothing to the
  // history.
  ASSERT_EQ(rig.session.StepCount(), 2);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.reset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Tone curve"});
  EXPECT_FALSE(rig.Section()->Modified());
  EXPECT_EQ(chips->ChipRects()[2].width(), TChipBar::ChipWidth(TChipItem{"R"}));
  rig.Section()->OnReset();
  EXPECT_EQ(rig.session.StepCount(), 2);  // nothing left to reset
}

TEST(CurveBindingScaled, MaskTargetAndChannelReset) {
  TCurveRig rig;
  rig.panel->SetMasks({{3, "Sky"}});
  rig.panel->SetTarget("m3");
  rig.PickChip(2);
  // A click without a drag is enough: the new point at (0.5, 0.9) lies off the diagonal, so the
  // channel gets a key. It must carry the mask's prefix, not that of the whole photo.
  test::Click(rig.Editor(), rig.At(0.5, 0.9));
  EXPECT_TRUE(rig.session.State()->Has("m3.curveR"));
  EXPECT_FALSE(rig.session.State()->Has("g.curveR"));
  EXPECT_EQ(rig.binding.ChannelKey(ccRed), "m3.curveR");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"R"});

  // This bar resets only the channel on show and has its own label key, while the section's reset
  // clears all channels under another one.
  test::Click(rig.binding.ResetBar(), rig.binding.ResetBar()->ChipRects()[0].center());
  EXPECT_FALSE(rig.session.State()->Has("m3.curveR"));
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.curveReset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"R"});
  const int steps = rig.session.StepCount();
  test::Click(rig.binding.ResetBar(), rig.binding.ResetBar()->ChipRects()[0].center());
  // With the key already gone, a second reset must not leave an empty step in the history.
  EXPECT_EQ(rig.session.StepCount(), steps);
  // Back on the whole photo the mask's curve is not shown.
  rig.panel->SetTarget("g");
  EXPECT_TRUE(IsIdentityCurve(rig.Editor()->Points()));
}

TEST(CurveBindingScaled, UndoShowsTheChannelItChanged) {
  TCurveRig rig;
  rig.PickChip(2);
  test::Click(rig.Editor(), rig.At(0.5, 0.9));
  // Luma is brought up before the undo, so that red can only come back because the undone step
  // changed it. The redo below is prepared the same way with chip 1.
  rig.PickChip(0);
  EXPECT_EQ(rig.binding.Channel(), ccLuma);
  rig.session.Undo();
  EXPECT_EQ(rig.binding.Channel(), ccRed);
  EXPECT_TRUE(IsIdentityCurve(rig.Editor()->Points()));
  rig.PickChip(1);
  rig.session.Redo();
  EXPECT_EQ(rig.binding.Channel(), ccRed);
  EXPECT_EQ(rig.Editor()->Points().size(), 3u);
}

TEST(CurveBindingScaled, ReadOnlyOrNoSessionEditsNothing) {
  TCurveRig rig({TEditChange::Json("g.curveLuma", kMid)});
  rig.session.SetReadOnly(true);
  // The two reasons for a disabled editor are checked apart: first no session at all, then a
  // read-only one. Only the missing session disables the named-curves button as well.
  rig.binding.SetSession(nullptr);
  EXPECT_FALSE(rig.Editor()->isEnabled());
  EXPECT_FALSE(rig.binding.NamedMenu()->Button()->isEnabled());
  rig.binding.SetSession(&rig.session);
  EXPECT_FALSE(rig.Editor()->isEnabled());
  EXPECT_TRUE(rig.binding.NamedMenu()->Button()->isEnabled());
  // The handlers are called directly because a disabled widget gets no mouse or key input. This
  // checks that the binding itself refuses the edit; the count of 1 below is the setup step alone.
  rig.Editor()->OnStep(TCurveStepKind::csRemove);
  rig.Section()->OnReset();
  test::Click(rig.binding.TargetBar(), rig.binding.TargetBar()->ChipRects()[0].center());
  EXPECT_FALSE(rig.binding.TargetArmed());
  EXPECT_EQ(rig.session.StepCount(), 1);
}

// What the probe handler answers: the tone under the pointer and whether a pixel was found. The
// handler holds it by reference, so the test can change the answer between mouse events.
struct TProbe {
  double Value = 0.5;
  bool Hit = true;
  int Calls = 0;
};

TEST(CurveBindingScaled, TargetedDragRaisesTheToneUnderThePointer) {
  TCurveRig rig({TEditChange::Json("g.curveLuma", kMid)});
  TProbe probe{0.51};
  const TConnection bindingProbeLink = rig.binding.OnProbe.Connect([&](double, double, TCurveChannel ch, double& v) {
    ++probe.Calls;
    EXPECT_EQ(ch, ccLuma);
    v = probe.Value;
    return probe.Hit;
  });
  // Set back to false before the calls that matter, so that a true afterwards can only come from
  // that call and not from an earlier one.
  bool taken = false;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  rig.binding.ViewerMouse(TOverlayMouseKind::omDown, 10, 500, taken, cursor);
  EXPECT_FALSE(taken);  // not armed
  test::Click(rig.binding.TargetBar(), rig.binding.TargetBar()->ChipRects()[0].center());
  EXPECT_TRUE(rig.binding.TargetArmed());
  EXPECT_EQ(rig.armed, 1);

  // Hovering with the tool armed, without a press, already takes the mouse, shows the up-down
  // cursor and puts the probe line at the probed tone.
  rig.binding.ViewerMouse(TOverlayMouseKind::omMove, 10, 520, taken, cursor);
  EXPECT_TRUE(taken);
  EXPECT_EQ(cursor, crSizeNS);
  EXPECT_EQ(rig.Editor()->Probe(), 0.51);

  taken = false;
  rig.binding.ViewerMouse(TOverlayMouseKind::omDown, 10, 500, taken, cursor);
  EXPECT_TRUE(taken);
  for (double y : {300.0, 100.0, 40.0}) {
    taken = false;
    rig.binding.ViewerMouse(TOverlayMouseKind::omMove, 10, y, taken, cursor);
    EXPECT_TRUE(taken);
    if (y == 300.0) {
      // The press at y 500 picked the point at 0.2. Moving up 200 pixels adds 0.5, so 400 pixels
      // span the whole range. At y 100 the sum would be 1.2, which is held at 1.
      EXPECT_NEAR(CurveFromJson(rig.Text("g.curveLuma"))[1].Y, 0.7, 1e-9);
    }
  }
  taken = false;
  rig.binding.ViewerMouse(TOverlayMouseKind::omUp, 10, 40, taken, cursor);
  EXPECT_FALSE(taken);
  const TCurve after = CurveFromJson(rig.Text("g.curveLuma"));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1].X, 0.5);  // the picked point, not a new one
  EXPECT_EQ(after[1].Y, 1.0);
  // The state's text already changes during the drag, but the whole drag is one step, and the edit
  // and look signals come once, not once per move.
  EXPECT_EQ(rig.session.StepCount(), 2);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Luma"});
  EXPECT_EQ(rig.edited, 1);
  EXPECT_EQ(rig.looks, 1);
  EXPECT_EQ(rig.Editor()->Points()[1].Y, 1.0);

  // Where the probe finds no pixel, the mouse is not taken and the probe line goes.
  probe.Hit = false;
  taken = false;
  rig.binding.ViewerMouse(TOverlayMouseKind::omDown, 10, 500, taken, cursor);
  EXPECT_FALSE(taken);
  rig.binding.ViewerMouse(TOverlayMouseKind::omMove, 10, 500, taken, cursor);
  // A probe value of -1 means that no probe line is shown.
  EXPECT_EQ(rig.Editor()->Probe(), -1);

  test::Click(rig.binding.TargetBar(), rig.binding.TargetBar()->ChipRects()[0].center());
  EXPECT_FALSE(rig.binding.TargetArmed());
  EXPECT_EQ(rig.armed, 2);
}

TEST(CurveBindingScaled, TargetedPickOnAFullCurveTakesNothing) {
  TCurve full;
  // Points lie 1/15 apart, so 0.5 falls midway between points 7 and 8. The power of 1.2 keeps the
  // curve rising but off the diagonal, so it is not taken for the identity.
  for (int i = 0; i < 16; ++i) full.push_back({i / 15.0, std::pow(i / 15.0, 1.2)});
  TCurveRig rig({TEditChange::Json("g.curveLuma", CurveToJson(full))});
  TConnection probe = rig.binding.OnProbe.Connect([](double, double, TCurveChannel, double& v) {
    v = 0.5;  // 0.033 from the nearest points: a new point would be needed
    return true;
  });
  test::Click(rig.binding.TargetBar(), rig.binding.TargetBar()->ChipRects()[0].center());
  bool taken = false;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  rig.binding.ViewerMouse(TOverlayMouseKind::omDown, 10, 500, taken, cursor);
  EXPECT_FALSE(taken);
  EXPECT_FALSE(rig.session.InGesture());
  // Near a point, the same press takes it.
  probe = rig.binding.OnProbe.Connect([](double, double, TCurveChannel, double& v) {
    // This is 0.02 from point 8 and about 0.047 from point 7. With the refused pick at 0.033, it
    // brackets how near a tone must be to take an existing point.
    v = 8 / 15.0 - 0.02;
    return true;
  });
  rig.binding.ViewerMouse(TOverlayMouseKind::omDown, 10, 500, taken, cursor);
  EXPECT_TRUE(taken);
  rig.binding.Disarm();  // leaves the gesture to the session
  // The test ends with this gesture still open, so the rig's destructor also detaches the binding
  // in the middle of one.
  EXPECT_TRUE(rig.session.InGesture());
  EXPECT_EQ(rig.Editor()->Probe(), -1);
}

TEST(CurveBindingScaled, NamedCurvesSaveApplyUpdateRenameDelete) {
  TCurveRig rig({TEditChange::Json("g.curveLuma", kMid), TEditChange::Json("g.curveR", kLift)});
  std::vector<bool> enabled;
  EXPECT_EQ(rig.MenuKeys(&enabled), (std::vector<std::string>{"none", "-", "save", "update", "rename", "delete"}));
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, true, false, false, false}));

  {
    test::TScriptedDialogs dialogs;
    dialogs.AnswerText("a/b:c");
    rig.binding.NamedMenuPick("save");
    EXPECT_EQ(dialogs.Calls()[0].Title, "Save curve");
    EXPECT_TRUE(dialogs.Calls()[0].DefaultText.empty());
  }
  // The id is the file name without its extension, with the slash and the colon replaced by
  // dashes. The name shown to the user keeps them, as the message shows.
  EXPECT_EQ(rig.binding.ChosenId(), "a-b-c");
  EXPECT_EQ(rig.messages.back(), (std::pair<std::string, std::string>{"develop.curve.named.saved", "a/b:c"}));
  TNamedCurve stored;
  ASSERT_TRUE(FindNamedCurve("a-b-c", stored));
  EXPECT_EQ(stored.Curves[ccLuma], kMid);
  EXPECT_EQ(stored.Curves[ccRed], kLift);
  {
    // The same name in other letter case is refused by the check.
    test::TScriptedDialogs dialogs;
    // The spaces around the name and its capitals must not get it past the check for duplicates.
    dialogs.AnswerText(" A/B:C ");
    rig.binding.NamedMenuPick("save");
    EXPECT_EQ(dialogs.Calls()[0].Error, "A saved curve with this name already exists.");
    dialogs.AnswerText("  ");
    rig.binding.NamedMenuPick("save");
    EXPECT_EQ(dialogs.Calls()[1].Error, "Write a name.");
  }
  enabled.clear();
  // There is still one saved row, so neither refused name created a file. The first save also left
  // its curve chosen, which is what enables update, rename and delete.
  EXPECT_EQ(rig.MenuKeys(&enabled),
            (std::vector<std::string>{"apply:a-b-c", "-", "save", "update", "rename", "delete"}));
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true, true, true, true}));
  EXPECT_EQ(rig.binding.NamedMenuItems()[3].Text, "Update “a/b:c”");

  // A curve with only luma resets the other channels; a second apply changes nothing.
  TNamedCurve only;
  only.Name = "Only luma";
  only.Curves[ccLuma] = kLift;
  // Written straight into the folder, so the pick below has to find a file the binding did not
  // create. Its id "only" comes from the file name, not from the name stored inside.
  test::WriteFile(JoinPath(CurvesFolder(), "only.ovcurve"), NamedCurveToJson(only));
  rig.binding.NamedMenuPick("apply:only");
  EXPECT_EQ(rig.Text("g.curveLuma"), kLift);
  EXPECT_FALSE(rig.session.State()->Has("g.curveR"));
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.namedCurve");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Only luma"});
  EXPECT_EQ(rig.messages.back().first, "develop.curve.named.applied");
  const int steps = rig.session.StepCount();
  rig.binding.NamedMenuPick("apply:only");
  EXPECT_EQ(rig.session.StepCount(), steps);
  EXPECT_EQ(rig.messages.back(), (std::pair<std::string, std::string>{"develop.curve.named.same", "Only luma"}));
  EXPECT_EQ(rig.binding.ChosenId(), "only");
  rig.binding.NamedMenuPick("apply:missing");
  EXPECT_EQ(rig.binding.ChosenId(), "only");

  // Update writes the target's curves into the chosen file.
  rig.session.Apply("x", {}, {TEditChange::Json("g.curveB", kMid)}, "");
  // The blue curve was applied to the session directly, not through the editor, so the update has
  // to collect the channels from the session's state.
  rig.binding.NamedMenuPick("update");
  ASSERT_TRUE(FindNamedCurve("only", stored));
  EXPECT_EQ(stored.Curves[ccBlue], kMid);
  EXPECT_EQ(rig.messages.back().first, "develop.curve.named.updated");

  {
    test::TScriptedDialogs dialogs;
    dialogs.AnswerText("Punch");
    rig.binding.NamedMenuPick("rename");
    EXPECT_EQ(dialogs.Calls()[0].DefaultText, "Only luma");
  }
  // Renaming changes only the name stored in the file. The id and the file stay, so the curve is
  // still found as "only".
  ASSERT_TRUE(FindNamedCurve("only", stored));
  EXPECT_EQ(stored.Name, "Punch");
  {
    test::TScriptedDialogs dialogs;
    // The first answer declines and must leave the file in place; the second one deletes it and
    // clears the chosen id.
    dialogs.AnswerConfirm(false).AnswerConfirm(true);
    rig.binding.NamedMenuPick("delete");
    EXPECT_TRUE(test::Exists(stored.FileName));
    rig.binding.NamedMenuPick("delete");
    EXPECT_EQ(dialogs.Calls()[1].Text, "Delete the saved curve “Punch”? Photos that use it keep their curves.");
  }
  EXPECT_FALSE(test::Exists(stored.FileName));
  EXPECT_TRUE(rig.binding.ChosenId().empty());
  EXPECT_EQ(rig.messages.back(), (std::pair<std::string, std::string>{"develop.curve.named.deleted", "Punch"}));
}

TEST(CurveBinding, ChosenFileGoneOrUnwritable) {
  TCurveRig rig({TEditChange::Json("g.curveLuma", kMid)});
  {
    test::TScriptedDialogs dialogs;
    dialogs.AnswerText("Contrast");
    rig.binding.NamedMenuPick("save");
  }
  const std::string file = JoinPath(CurvesFolder(), "Contrast.ovcurve");
  const std::string before = test::ReadFile(file);
  // The session now holds another curve than the file. Otherwise the comparison below would also
  // hold if the failed update had written its text.
  rig.session.Apply("x", {}, {TEditChange::Json("g.curveLuma", kLift)}, "");
  {
    // Makes renaming fail while the fault is in scope. The saved file must then keep its old
    // content whole, and the chosen curve must stay chosen.
    test::TFileFault fault(fcRename, EIO);
    rig.binding.NamedMenuPick("update");
  }
  EXPECT_EQ(test::ReadFile(file), before);
  EXPECT_EQ(rig.messages.back().first, "develop.curve.named.failed");
  EXPECT_FALSE(rig.messages.back().second.empty());
  EXPECT_EQ(rig.binding.ChosenId(), "Contrast");

  // Saving where the folder cannot be made reports too and keeps the chosen curve.
  std::filesystem::remove(file);
  // Removes only an empty folder and throws otherwise, so the saved curve goes first and the
  // failed update must not have left another file behind. A plain file then takes the folder's
  // path, so the folder cannot be created.
  std::filesystem::remove(CurvesFolder());
  test::WriteFile(CurvesFolder(), "not a folder");
  {
    test::TScriptedDialogs dialogs;
    dialogs.AnswerText("Second");
    rig.binding.NamedMenuPick("save");
  }
  EXPECT_EQ(rig.messages.back().first, "develop.curve.named.failed");
  EXPECT_EQ(rig.binding.ChosenId(), "Contrast");

  // The chosen curve's file is gone: the commands show their texts for no chosen curve.
  std::vector<bool> enabled;
  EXPECT_EQ(rig.MenuKeys(&enabled), (std::vector<std::string>{"none", "-", "save", "update", "rename", "delete"}));
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, true, false, false, false}));
  EXPECT_EQ(rig.binding.NamedMenuItems()[3].Text, "Update saved curve");
  // With no file behind the chosen curve, the three commands must do nothing, without even a
  // failure message.
  const std::size_t count = rig.messages.size();
  rig.binding.NamedMenuPick("update");
  rig.binding.NamedMenuPick("rename");
  rig.binding.NamedMenuPick("delete");
  EXPECT_EQ(rig.messages.size(), count);
}

}  // namespace
}  // namespace orvid
