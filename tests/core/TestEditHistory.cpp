/*
 * Checks which pushes merge into the step before, what undo, redo and revision do to the two
 * lists, and how the limit drops old steps. Steps are pushed with a window of 600, in the unit of
 * their times, and read back by index or through an out parameter. Undo and redo move a step
 * between the lists, and a push empties the redo list. After an undo, a redo or a revision, the
 * next push starts a new step even inside the window.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/UEditHistory.h"

namespace orvid {
namespace {

// Tests that compare pointers keep the result in a variable rather than calling this again with
// the same value.
IEditState Exposure(double v) {
  return EmptyEditState()->Apply({TEditChange::Number("g.exposure", v)});
}

// The default merge key is not empty, so steps made with it merge when their times are close. Pass
// "" to keep them apart.
TEditStep Step(IEditState before, IEditState after, std::int64_t time, std::string mergeKey = "g.exposure",
               std::string arg = "") {
  TEditStep s;
  s.LabelKey = "develop.param.exposure";
  s.LabelArgs = {arg};
  s.Focus = "base/tone";
  s.MergeKey = std::move(mergeKey);
  s.Before = std::move(before);
  s.After = std::move(after);
  s.Time = time;
  return s;
}

}  // namespace

TEST(EditHistory, MergeWindowTable) {
  const IEditState s0 = EmptyEditState(), s1 = Exposure(1), s2 = Exposure(2), s3 = Exposure(3);
  struct Push {
    IEditState before, after;
    std::int64_t time;
    const char* key;
  };
  struct Case {
    const char* what;
    std::vector<Push> pushes;
    // Steps left on the undo list after all pushes. In the last row the k steps run s1 to s2 and
    // back to s1, so they cancel out and only step a remains.
    int steps;
  } cases[] = {
      {"inside the window", {{s0, s1, 0, "k"}, {s1, s2, 500, "k"}}, 1},
      {"at the window", {{s0, s1, 0, "k"}, {s1, s2, 600, "k"}}, 1},
      {"past the window", {{s0, s1, 0, "k"}, {s1, s2, 601, "k"}}, 2},
      {"the window slides with each merge", {{s0, s1, 0, "k"}, {s1, s2, 500, "k"}, {s2, s3, 1000, "k"}}, 1},
      {"same time", {{s0, s1, 7, "k"}, {s1, s2, 7, "k"}}, 1},
      {"clock went backwards", {{s0, s1, 100, "k"}, {s1, s2, 99, "k"}}, 2},
      {"other merge key", {{s0, s1, 0, "k"}, {s1, s2, 10, "j"}}, 2},
      {"merge keys are case-sensitive", {{s0, s1, 0, "k"}, {s1, s2, 10, "K"}}, 2},
      {"empty merge keys never merge", {{s0, s1, 0, ""}, {s1, s2, 10, ""}}, 2},
      {"a merge that nets to nothing removes the step", {{s0, s1, 0, "k"}, {s1, Exposure(0)->Apply({TEditChange::Delete("g.exposure")}), 10, "k"}}, 0},
      {"only the merged step goes", {{s0, s1, 0, "a"}, {s1, s2, 700, "k"}, {s2, s1, 800, "k"}}, 1},
  };
  // The window is inclusive, 600 merges and 601 does not, and it is measured from the latest
  // merge: times 0, 500 and 1000 give one step although the ends lie 1000 apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit is far above the number of pushes, so a low count can only come from merging.
    TEditHistory h(200);
    for (const Push& p : c.pushes) h.Push(Step(p.before, p.after, p.time, p.key, std::to_string(p.time)), 600);
    ASSERT_EQ(h.UndoCount(), c.steps);
  }

  // A merged step keeps the first Before and takes the last After, label and time.
  TEditHistory h(200);
  h.Push(Step(s0, s1, 0, "k", "one"), 600);
  h.Push(Step(s1, s2, 500, "k", "two"), 600);
  h.Push(Step(s2, s3, 1000, "k", "three"), 600);
  ASSERT_EQ(h.UndoCount(), 1);
  const TEditStep& top = h.UndoStepAt(0);
  // Identity, not equal content: the history must hand back the very states it was given.
  EXPECT_EQ(top.Before.get(), s0.get());
  EXPECT_EQ(top.After.get(), s3.get());
  EXPECT_EQ(top.LabelArgs, std::vector<std::string>{"three"});
  EXPECT_EQ(top.Time, 1000);
  EXPECT_EQ(top.MergeKey, "k");
}

TEST(EditHistory, NoMergeAfterUndoRedoOrRevision) {
  const IEditState s0 = EmptyEditState(), s1 = Exposure(1), s2 = Exposure(2), s3 = Exposure(3);
  TEditHistory h(200);
  h.Push(Step(s0, s1, 0), 600);
  // 700 after the first step is past the window, so the list holds two steps before the undo.
  h.Push(Step(s1, s2, 700), 600);
  TEditStep out;
  ASSERT_TRUE(h.Undo(out));
  EXPECT_EQ(out.After.get(), s2.get());
  EXPECT_EQ(h.RedoCount(), 1);
  h.Push(Step(s1, s3, 710), 600);  // inside the window, same key, yet after an undo
  EXPECT_EQ(h.UndoCount(), 2);
  EXPECT_EQ(h.RedoCount(), 0);     // a push always empties the redo list
  h.Push(Step(s3, s2, 720), 600);  // the push after that may merge again
  EXPECT_EQ(h.UndoCount(), 2);
  // The push at 720 merged into the step from 710, so the count stayed at 2 and the last step now
  // ends at s2.
  EXPECT_EQ(h.UndoStepAt(1).After.get(), s2.get());

  // Undo and redo bring the lists back to where they were, yet the push at 730, only 10 later,
  // must become a third step.
  ASSERT_TRUE(h.Undo(out));
  ASSERT_TRUE(h.Redo(out));
  h.Push(Step(s2, s3, 730), 600);
  EXPECT_EQ(h.UndoCount(), 3);

  // Before is null because a revision keeps the Before of the step it changes.
  TEditStep revised = Step(nullptr, s1, 740);
  ASSERT_TRUE(h.ReviseLast(revised));
  h.Push(Step(s1, s2, 750), 600);
  EXPECT_EQ(h.UndoCount(), 4);
}

TEST(EditHistory, LimitUndoRedoOrderAndPeeks) {
  TEditHistory h(200);
  IEditState prev = EmptyEditState();
  for (int i = 1; i <= 201; ++i) {
    IEditState next = Exposure(i);
    // The empty merge key keeps every push a step of its own, so push 201 goes over the limit and
    // the oldest step falls out.
    h.Push(Step(prev, next, i * 1000, ""), 600);
    prev = next;
  }
  EXPECT_EQ(h.UndoCount(), 200);
  EXPECT_EQ(h.UndoStepAt(0).After->Num("g.exposure", 0), 2);  // the former second step
  EXPECT_THROW(h.UndoStepAt(200), std::out_of_range);
  EXPECT_THROW(h.UndoStepAt(-1), std::out_of_range);

  TEditStep a, b, peek;
  ASSERT_TRUE(h.Undo(a));  // undone first
  ASSERT_TRUE(h.Undo(b));  // undone second
  // Index 0 of the redo list is the step that would be redone next, which is the one undone last.
  EXPECT_EQ(h.RedoStepAt(0).After.get(), b.After.get());
  EXPECT_EQ(h.RedoStepAt(1).After.get(), a.After.get());
  EXPECT_THROW(h.RedoStepAt(2), std::out_of_range);
  ASSERT_TRUE(h.PeekRedo(peek));
  EXPECT_EQ(peek.After.get(), b.After.get());
  ASSERT_TRUE(h.PeekUndo(peek));
  // Steps 201 and 200 were undone, so 199 is on top.
  EXPECT_EQ(peek.After->Num("g.exposure", 0), 199);
  EXPECT_EQ(h.UndoCount() + h.RedoCount(), 200);

  h.Clear();
  EXPECT_FALSE(h.Undo(peek));
  // peek still held step 199, so an empty After shows that a refused Undo clears its out
  // parameter.
  EXPECT_FALSE(peek.After);
  EXPECT_FALSE(h.Redo(peek));
  EXPECT_FALSE(h.PeekUndo(peek));
  EXPECT_FALSE(h.PeekRedo(peek));

  // A limit of 0 is raised to 1, and the second push below then replaces the first step.
  TEditHistory one(0);
  EXPECT_EQ(one.MaxSteps(), 1);
  one.Push(Step(EmptyEditState(), Exposure(1), 0, ""), 600);
  one.Push(Step(Exposure(1), Exposure(2), 1, ""), 600);
  EXPECT_EQ(one.UndoCount(), 1);
}

TEST(EditHistory, ReviseLast) {
  const IEditState s0 = EmptyEditState(), s1 = Exposure(1), s2 = Exposure(2);
  TEditHistory h(200);
  TEditStep out;
  EXPECT_FALSE(h.ReviseLast(Step(s0, s1, 0)));

  h.Push(Step(s0, s1, 0), 600);
  h.Push(Step(s1, s2, 1000), 600);
  // Leaves one step on each list, so the revision below has a redo list to empty.
  ASSERT_TRUE(h.Undo(out));
  // Refused on an empty undo list, leaving the redo list as it was.
  TEditHistory undone(5);
  undone.Push(Step(s0, s1, 0), 600);
  ASSERT_TRUE(undone.Undo(out));
  EXPECT_FALSE(undone.ReviseLast(Step(s0, s2, 0)));
  EXPECT_EQ(undone.RedoCount(), 1);

  // Only After, the label with its arguments, and the time are taken over; the merge key and focus
  // set here must not reach the step.
  TEditStep r = Step(nullptr, s2, 5000, "ignored", "new");
  r.Focus = "ignored/too";
  r.LabelKey = "develop.edit.preset";
  ASSERT_TRUE(h.ReviseLast(r));
  EXPECT_EQ(h.RedoCount(), 0);
  ASSERT_EQ(h.UndoCount(), 1);
  const TEditStep& top = h.UndoStepAt(0);
  EXPECT_EQ(top.Before.get(), s0.get());
  EXPECT_EQ(top.After.get(), s2.get());
  EXPECT_EQ(top.LabelKey, "develop.edit.preset");
  EXPECT_EQ(top.LabelArgs, std::vector<std::string>{"new"});
  EXPECT_EQ(top.Focus, "base/tone");
  EXPECT_EQ(top.MergeKey, "g.exposure");
  EXPECT_EQ(top.Time, 5000);

  // Back at its Before: the step goes.
  ASSERT_TRUE(h.ReviseLast(Step(nullptr, EmptyEditState(), 6000)));
  // The revised After equals the Before the step had kept, so the step would change nothing and is
  // removed.
  EXPECT_EQ(h.UndoCount(), 0);
}

}  // namespace orvid
