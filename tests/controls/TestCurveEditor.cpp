// The curve editor with the real mouse and keys: insertion on the curve, refused insertions,
// removals by right and double click and by key, drags limited by the neighbours, nudges, a
// disabled editor, the label and what it paints.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "controls/UCurveEditor.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Puts an editor into a real form and writes its begin, change, end and step signals into one
// list, so a test can check the order and number of signals as well as the resulting points. The
// connected lambdas hold this rig's address, so a rig must stay where it was built.
struct TEditorRig {
  test::TFormHost host{QSize(400, 300)};
  TCurveEditor* editor = new TCurveEditor;
  std::vector<std::string> events;
  TEditorRig() {
    host.Dock(editor, TAlign::None);
    // The same size as the default one, which leaves an inner area of 260 by 216 pixels. A pixel
    // is therefore 1/260 in X and 1/216 in Y.
    editor->SetBounds(10, 10, 276, 232);
    links += editor->OnBeginDrag.Connect([this] { events.push_back("begin"); });
    links += editor->OnChange.Connect([this] { events.push_back("change"); });
    links += editor->OnEndDrag.Connect([this] { events.push_back("end"); });
    // Any step kind other than csRemove is recorded as "nudge".
    links += editor->OnStep.Connect(
        [this](TCurveStepKind k) { events.push_back(k == TCurveStepKind::csRemove ? "remove" : "nudge"); });
    // The editor ends at (286, 242), so each test starts with the pointer outside it.
    test::MoveMouse(host.Form(), {390, 290});
  }
  QPointF At(double x, double y) const { return editor->PointToLocal({x, y}); }
  // Reads the points as they are now, so after a drag or nudge it gives the new place. The index
  // must be in range, as nothing checks it.
  QPointF Point(int i) const { return editor->PointToLocal(editor->Points()[static_cast<std::size_t>(i)]); }
  // Declared last and so destroyed first, while the event list and the host still exist.
  TConnections links;
};

using TEvents = std::vector<std::string>;

TEST(CurveEditor, DefaultsAndMapping) {
  TCurveEditor editor;
  EXPECT_EQ(editor.size(), QSize(276, 232));
  EXPECT_TRUE(IsIdentityCurve(editor.Points()));
  EXPECT_EQ(editor.Probe(), -1);
  EXPECT_EQ(editor.LineColor(), ThemeText);
  EXPECT_EQ(editor.InnerRect(), QRectF(8, 8, 260, 216));
  // Y grows upwards: 8 + 0.5 * 260 = 138 across, and 8 + (1 - 0.25) * 216 = 170 down.
  EXPECT_EQ(editor.PointToLocal({0.5, 0.25}), QPointF(138, 170));
  // A position left of and below the inner area is clamped to the corner (0, 0).
  const TCurvePoint back = editor.LocalToPoint({-20, 400});
  EXPECT_EQ(back.X, 0);
  EXPECT_EQ(back.Y, 0);
  // A single point is no curve; a selection past the end is dropped.
  editor.SetPoints({{0, 0}, {0.5, 0.6}, {1, 1}});
  editor.SetPoints({{0.3, 0.3}});
  EXPECT_TRUE(IsIdentityCurve(editor.Points()));
  EXPECT_EQ(editor.Selected(), -1);
}

TEST(CurveEditor, HitTestPrefersTheNearestAndTheLaterOnTies) {
  TCurveEditor editor;
  editor.SetPoints({{0, 0}, {0.5, 0.5}, {0.52, 0.5}, {1, 1}});
  // The two points are 0.02 * 260 = 5.2 pixels apart, so both are within reach of a pointer
  // between them.
  const QPointF a = editor.PointToLocal({0.5, 0.5}), b = editor.PointToLocal({0.52, 0.5});
  EXPECT_EQ(editor.HitPoint(a), 1);
  EXPECT_EQ(editor.HitPoint((a + b) / 2), 2);  // equal distance: the later point
  // The reach is 9 pixels, inclusive; half a pixel more misses.
  EXPECT_EQ(editor.HitPoint(a + QPointF(-9, 0)), 1);
  EXPECT_EQ(editor.HitPoint(a + QPointF(-9.5, 0)), -1);
}

TEST(CurveEditorScaled, ClickInsertsOnTheCurveAndDrags) {
  TEditorRig rig;
  rig.editor->SetPoints({{0, 0}, {0.5, 0.7}, {1, 1}});
  // Must be taken before the click, because the inserted point becomes part of the curve.
  const double y = EvalCurve(rig.editor->Points(), 0.25);
  test::Click(rig.editor, rig.At(0.25, 0.95));  // far above the curve
  EXPECT_EQ(rig.events, (TEvents{"begin", "change", "end"}));
  ASSERT_EQ(rig.editor->Points().size(), 4u);
  EXPECT_NEAR(rig.editor->Points()[1].X, 0.25, 0.5 / 260);
  EXPECT_NEAR(rig.editor->Points()[1].Y, y, 0.01);  // on the curve, not under the pointer
  EXPECT_EQ(rig.editor->Selected(), 1);
  EXPECT_FALSE(rig.editor->Dragging());
  const TCurvePoint p = rig.editor->Points()[1];
  // Both coordinates are shown on a 0 to 255 scale, rounded: an X of 0.25 is 63.75 and reads 64.
  EXPECT_EQ(rig.editor->LabelText(), QString("%1 \u2192 %2").arg(std::lround(p.X * 255)).arg(std::lround(p.Y * 255)));

  // The new point follows the pointer at once.
  rig.events.clear();
  const double onCurve = EvalCurve(rig.editor->Points(), 0.75);
  test::DragMouse(rig.editor, rig.At(0.75, 0.2), rig.At(0.8, 0.1), 3);
  // One change comes from the insertion and one from each of the three drag steps.
  EXPECT_EQ(rig.events, (TEvents{"begin", "change", "change", "change", "change", "end"}));
  EXPECT_NEAR(rig.editor->Points()[3].X, 0.8, 0.01);
  // The point keeps its distance from the pointer: the pointer went down by 0.1, so the point ends
  // 0.1 below where it was inserted.
  EXPECT_NEAR(rig.editor->Points()[3].Y, onCurve - 0.1, 0.01);
}

TEST(CurveEditorScaled, RefusedInsertionsStartNoDrag) {
  TEditorRig rig;
  // Within 0.01 in X of a point, yet too far from it to hit it.
  rig.editor->SetPoints({{0, 0}, {0.5, 0.5}, {1, 1}});
  // Only 1.3 pixels away in X but about 97 in Y. Press and release are separate so that the drag
  // state can be checked while the button is down.
  test::PressMouse(rig.editor, rig.At(0.505, 0.95));
  EXPECT_FALSE(rig.editor->Dragging());
  test::ReleaseMouse(rig.editor, rig.At(0.505, 0.95));
  // Sixteen points already.
  TCurve full;
  for (int i = 0; i < 16; ++i) full.push_back({i / 15.0, i / 15.0});
  rig.editor->SetPoints(full);
  // X = 0.1 lies midway between 1/15 and 2/15, about 0.033 from each, so the 0.01 spacing rule
  // can't be what refuses this one.
  test::Click(rig.editor, rig.At(0.1, 0.9));
  // The list was not cleared in between, so this covers both refusals.
  EXPECT_TRUE(rig.events.empty());
  EXPECT_EQ(rig.editor->Points().size(), 16u);
  EXPECT_EQ(rig.editor->Selected(), -1);
}

TEST(CurveEditorScaled, RightAndDoubleClickRemoveInnerPointsOnly) {
  const struct {
    bool Double;
    int Index;
    std::size_t Left;
    TEvents Events;
  } cases[] = {
      {false, 0, 3, {}},
      {false, 2, 3, {}},
      {false, 1, 2, {"remove"}},
      // The first press of a double click is an ordinary press on the point.
      {true, 0, 3, {"begin", "end"}},
      {true, 2, 3, {"begin", "end"}},
      {true, 1, 2, {"begin", "end", "remove"}},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps points, selection and events from carrying over.
    TEditorRig rig;
    rig.editor->SetPoints({{0, 0}, {0.5, 0.6}, {1, 1}});
    if (c.Double)
      test::DoubleClick(rig.editor, rig.Point(c.Index));
    else
      test::Click(rig.editor, rig.Point(c.Index), Qt::RightButton);
    EXPECT_EQ(rig.editor->Points().size(), c.Left) << c.Double << c.Index;
    EXPECT_EQ(rig.events, c.Events) << c.Double << c.Index;
    // Two points are left only after a removal. Index 1 would then name the end point, so a kept
    // selection or hover would refer to the wrong one.
    if (c.Left == 2) {
      EXPECT_EQ(rig.editor->Selected(), -1);
      EXPECT_EQ(rig.editor->Hover(), -1);
    }
  }
}

TEST(CurveEditorScaled, DragsStopShortOfTheNeighbours) {
  TEditorRig rig;
  rig.editor->SetPoints({{0, 0}, {0.3, 0.3}, {0.6, 0.6}, {1, 1}});
  test::DragMouse(rig.editor, rig.Point(1), rig.At(0.9, 0.5), 4);
  // The limit is 0.01 before the neighbour at 0.6. It doesn't depend on the pointer's pixel, hence
  // the tight tolerance.
  EXPECT_NEAR(rig.editor->Points()[1].X, 0.59, 1e-9);
  EXPECT_EQ(rig.editor->Selected(), 1);  // stays on the dragged point
  // The last point moves in X, never past 1 and never above it.
  test::DragMouse(rig.editor, rig.Point(3), rig.At(0.8, 1.2), 4);
  EXPECT_NEAR(rig.editor->Points()[3].X, 0.8, 0.01);
  EXPECT_EQ(rig.editor->Points()[3].Y, 1);
  EXPECT_EQ(rig.editor->Points().size(), 4u);
}

TEST(CurveEditorScaled, KeysNudgeAndRemove) {
  TEditorRig rig;
  rig.editor->SetPoints({{0, 0}, {0.5, 0.5}, {0.53, 0.6}, {1, 1}});
  test::PressKey(rig.editor, Qt::Key_Right);  // nothing selected
  EXPECT_TRUE(rig.events.empty());
  // The click selects the point and gives the editor the focus; its own begin and end are cleared
  // before the keys are counted.
  test::Click(rig.editor, rig.Point(1));
  EXPECT_TRUE(rig.editor->hasFocus());
  rig.events.clear();
  test::PressKey(rig.editor, Qt::Key_Right, Qt::ShiftModifier);
  // 0.5 + 10/255 is about 0.539, so the nudge is cut to 0.53 - 0.01.
  EXPECT_NEAR(rig.editor->Points()[1].X, 0.52, 1e-9);  // 10/255 would pass the neighbour
  test::PressKey(rig.editor, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_NEAR(rig.editor->Points()[1].Y, 0.5 + 10.0 / 255, 1e-9);
  test::PressKey(rig.editor, Qt::Key_Left);
  EXPECT_NEAR(rig.editor->Points()[1].X, 0.52 - 1.0 / 255, 1e-9);
  test::PressKey(rig.editor, Qt::Key_Down);
  // Ten steps up with Shift and one down without it leave nine.
  EXPECT_NEAR(rig.editor->Points()[1].Y, 0.5 + 9.0 / 255, 1e-9);
  // The shortened nudge still reports a step.
  EXPECT_EQ(rig.events, (TEvents{"nudge", "nudge", "nudge", "nudge"}));
  rig.events.clear();
  test::PressKey(rig.editor, Qt::Key_Backspace);
  EXPECT_EQ(rig.events, TEvents{"remove"});
  EXPECT_EQ(rig.editor->Points().size(), 3u);
  EXPECT_EQ(rig.editor->Selected(), -1);
  // An end point stays.
  test::Click(rig.editor, rig.Point(0));
  rig.events.clear();
  test::PressKey(rig.editor, Qt::Key_Delete);
  EXPECT_TRUE(rig.events.empty());
  EXPECT_EQ(rig.editor->Points().size(), 3u);
}

TEST(CurveEditorScaled, DisabledIgnoresMouseAndKeys) {
  TEditorRig rig;
  rig.editor->SetPoints({{0, 0}, {0.5, 0.6}, {1, 1}});
  // Selects the point while the editor is still enabled, so the later keys have something they
  // could move or remove.
  test::Click(rig.editor, rig.Point(1));
  rig.editor->setEnabled(false);
  rig.events.clear();
  test::Click(rig.editor, rig.At(0.25, 0.9));
  test::Click(rig.editor, rig.Point(1), Qt::RightButton);
  test::DragMouse(rig.editor, rig.Point(1), rig.At(0.7, 0.9));
  test::PressKey(rig.editor, Qt::Key_Up);
  test::PressKey(rig.editor, Qt::Key_Delete);
  EXPECT_TRUE(rig.events.empty());
  EXPECT_EQ(rig.editor->Points().size(), 3u);
  EXPECT_EQ(rig.editor->Points()[1].Y, 0.6);
}

TEST(CurveEditorScaled, PaintsProbeLineColourAndDisabledFade) {
  TEditorRig rig;
  rig.editor->SetProbe(-1);
  // The curve is still the identity here, so it passes well below this spot and only the probe can
  // change the pixel.
  const QColor noProbe = test::PixelAt(test::Grab(rig.editor), rig.At(0.3, 0.8));
  rig.editor->SetProbe(0.3);
  const QColor probe = test::PixelAt(test::Grab(rig.editor), rig.At(0.3, 0.8));
  EXPECT_GT(probe.lightness(), noProbe.lightness() + 60);
  EXPECT_TRUE(test::ColourNear(noProbe, 0xFF262626, 6));

  rig.editor->SetLineColor(0xFFE5534B);
  // On the identity curve and away from its end points, so the pixel shows the line itself.
  const QColor line = test::PixelAt(test::Grab(rig.editor), rig.At(0.62, 0.62));
  EXPECT_GT(line.red(), line.green() + 60);

  rig.editor->setEnabled(false);
  // The same pixel and line colour as before, so the drop in red comes from disabling alone.
  const QColor faded = test::PixelAt(test::Grab(rig.editor), rig.At(0.62, 0.62));
  EXPECT_LT(faded.red(), line.red() - 30);
}

}  // namespace
}  // namespace orvid
