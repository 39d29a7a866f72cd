/*
 * Drives an edit session with direct changes, gestures, undo, redo, step jumps and revisions, and
 * checks the resulting state, the list of steps and the notifications sent to listeners. Most
 * tests go through one fixture that owns the session, supplies its time and records the kind and
 * focus of each notification. States are compared by pointer where the session must hand back the
 * very same object, and by value elsewhere. The last tests connect and disconnect listeners, or
 * destroy the session, in the middle of a notification.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/UEditSession.h"

namespace orvid {
namespace {

using C = TEditChange;
using K = TEditChangeKind;

struct TNote {
  K kind;
  std::string focus;
};

// A session on a fake clock that records its notifications.
struct TFixture {
  // Milliseconds, read by the session through the clock lambda. Tests move it by hand, so the
  // merge window can be crossed without waiting.
  std::int64_t now = 1000;
  std::unique_ptr<TEditSession> session;
  std::vector<TNote> notes;
  // Keeps the recording listener connected: a connection that goes out of scope takes its listener
  // with it. Being declared last, it is destroyed before the session and the notes it writes to.
  TConnection link;

  explicit TFixture(IEditState initial = nullptr) {
    // Both lambdas capture this, so a fixture has to stay where it was built.
    session = std::make_unique<TEditSession>(std::move(initial), 200, [this] { return now; });
    link = session->AddChangedListener([this](TEditSession&, K kind, const std::string& focus) {
      notes.push_back({kind, focus});
    });
  }
  TEditSession& S() { return *session; }
  // The changed key is also passed as the merge key, so repeated sets of one key can share a step
  // while sets of different keys stay apart. The label argument is the six-decimal text of the
  // value: 0.75 gives "0.750000".
  bool Set(const std::string& key, double v, const std::string& focus = "base/tone") {
    return S().Apply("develop.param.x", {std::to_string(v)}, {C::Number(key, v)}, focus, key);
  }
  double Exposure() { return S().State()->Num("g.exposure", 0); }
};

}  // namespace

TEST(EditSession, StartsFromTheInitialOrEmptyState) {
  TEditSession empty(nullptr, 200, nullptr);
  // A null initial state is replaced by the shared empty state, so even the pointers are equal.
  EXPECT_EQ(empty.State().get(), EmptyEditState().get());
  EXPECT_FALSE(empty.Modified());
  EXPECT_EQ(empty.MergeWindowMs(), 600);
  EXPECT_FALSE(empty.ReadOnly());
  EXPECT_FALSE(empty.InGesture());
  EXPECT_EQ(empty.History().MaxSteps(), 200);
  const IEditState start = EmptyEditState()->Apply({C::Number("g.exposure", 1)});
  TEditSession s(start, 200, nullptr);
  EXPECT_EQ(s.State().get(), start.get());
  // The initial state counts as saved, so a session that starts with edits is still unmodified.
  EXPECT_FALSE(s.Modified());
  // The default clock runs forward.
  const std::int64_t t = DefaultEditClock();
  EXPECT_GE(DefaultEditClock(), t);
}

TEST(EditSession, ApplyMakesStepsAndMergesWithinTheWindow) {
  TFixture f;
  // An empty list and the delete of an absent key both leave the state as it was, so Apply returns
  // false, records no step and notifies nobody.
  EXPECT_FALSE(f.S().Apply("l", {}, {}, "base/tone", ""));
  EXPECT_FALSE(f.S().Apply("l", {}, {C::Delete("g.exposure")}, "base/tone", ""));
  EXPECT_TRUE(f.notes.empty());
  EXPECT_EQ(f.S().StepCount(), 0);

  ASSERT_TRUE(f.Set("g.exposure", 0.5));
  // 300 ms lies inside the 600 ms window, so the set to 0.75 below joins the first step and puts
  // its own label argument there.
  f.now += 300;
  const IEditState before = f.S().State();
  EXPECT_FALSE(f.Set("g.exposure", 0.5 + 1e-10));  // alters nothing by more than the tolerance
  EXPECT_EQ(f.S().State().get(), before.get());
  ASSERT_TRUE(f.Set("g.exposure", 0.75));
  EXPECT_EQ(f.S().StepCount(), 1);
  EXPECT_EQ(f.S().StepAt(1).LabelArgs, std::vector<std::string>{std::to_string(0.75)});
  // Merging saves a step but not a notification: the two accepted sets each gave one, the refused
  // set between them gave none.
  EXPECT_EQ(f.notes.size(), 2u);
  EXPECT_EQ(f.notes[0].kind, K::ckEdit);
  EXPECT_EQ(f.notes[0].focus, "base/tone");

  // The clock goes from 1300 to 1901, which is 601 ms after the last accepted change and just
  // outside the window, so the same key now starts a second step.
  f.now += 601;
  ASSERT_TRUE(f.Set("g.exposure", 1));
  EXPECT_EQ(f.S().StepCount(), 2);
  std::string key;
  std::vector<std::string> args;
  ASSERT_TRUE(f.S().UndoLabel(key, args));
  EXPECT_EQ(key, "develop.param.x");
  // With nothing to redo, the call also empties key, which still held the undo label from above.
  EXPECT_FALSE(f.S().RedoLabel(key, args));
  EXPECT_TRUE(key.empty());
}

TEST(EditSession, ReadOnlyRefusesEveryChange) {
  TFixture f;
  ASSERT_TRUE(f.Set("g.exposure", 1));
  // Set at the same time as the exposure but under another merge key, so it makes a second step.
  ASSERT_TRUE(f.Set("g.contrast", 10));
  f.notes.clear();
  f.S().SetReadOnly(true);
  const IEditState state = f.S().State();
  EXPECT_FALSE(f.Set("g.exposure", 2));
  f.S().BeginGesture("l", {}, "base/tone");
  EXPECT_FALSE(f.S().InGesture());
  EXPECT_FALSE(f.S().UpdateGesture({C::Number("g.exposure", 3)}));
  EXPECT_FALSE(f.S().Undo());
  EXPECT_FALSE(f.S().Redo());
  EXPECT_FALSE(f.S().GoToStep(0));
  // Filled beforehand, so that the null check after the call proves a refusal resets the output
  // instead of leaving an old state in it.
  IEditState base = state;
  EXPECT_FALSE(f.S().LastStepBase(state, base));
  EXPECT_FALSE(base);
  EXPECT_FALSE(f.S().ReviseLast(state, "l", {}, {C::Number("g.contrast", 20)}));
  // Here too the outputs start with junk, to show that a refused label call clears both.
  std::string key = "x";
  std::vector<std::string> args{"y"};
  EXPECT_FALSE(f.S().UndoLabel(key, args));
  EXPECT_TRUE(key.empty());
  EXPECT_TRUE(args.empty());
  EXPECT_EQ(f.S().State().get(), state.get());
  EXPECT_EQ(f.S().StepCount(), 2);
  EXPECT_TRUE(f.notes.empty());
  // The state can still be read.
  EXPECT_EQ(f.S().StateAt(0).get(), EmptyEditState().get());
}

TEST(EditSession, AGestureIsOneStep) {
  TFixture f;
  f.S().BeginGesture("develop.param.exposure", {"0"}, "base/tone");
  EXPECT_TRUE(f.S().InGesture());
  // Thirty updates, 16 ms apart, take the exposure from 0.1 to 3.0. Each one alters the state and
  // so notifies at once, although no step exists yet.
  for (int i = 1; i <= 30; ++i) {
    f.now += 16;
    EXPECT_TRUE(f.S().UpdateGesture({C::Number("g.exposure", i / 10.0)}));
  }
  EXPECT_FALSE(f.S().UpdateGesture({C::Number("g.exposure", 3.0)}));  // no change, no notification
  // Replaces the arguments given at the start, so the recorded step shows the final "3.00" and not
  // "0".
  f.S().SetGestureLabel({"3.00"});
  EXPECT_EQ(f.S().StepCount(), 0);  // nothing recorded while dragging
  f.S().EndGesture();
  EXPECT_FALSE(f.S().InGesture());
  // One for each effective update: neither the begin, the new label nor the end of the drag sends
  // a notification of its own.
  EXPECT_EQ(f.notes.size(), 30u);
  ASSERT_EQ(f.S().StepCount(), 1);
  // Steps are counted from 1, because position 0 stands for the state before the first step.
  const TEditStep& step = f.S().StepAt(1);
  EXPECT_EQ(step.LabelKey, "develop.param.exposure");
  EXPECT_EQ(step.LabelArgs, std::vector<std::string>{"3.00"});
  EXPECT_EQ(step.Before.get(), EmptyEditState().get());
  EXPECT_EQ(step.After->Num("g.exposure", 0), 3.0);
  // 1000 + 30 * 16 = 1480: the step carries the time at which the drag ended, not the time it
  // began.
  EXPECT_EQ(step.Time, f.now);
  EXPECT_TRUE(step.MergeKey.empty());

  // A drag that returns to its start leaves no step.
  f.S().BeginGesture("l", {}, "base/tone");
  // The drag starts at 3.0, leaves for 1 and comes back, so its end finds no difference to record.
  f.S().UpdateGesture({C::Number("g.exposure", 1)});
  f.S().UpdateGesture({C::Number("g.exposure", 3)});
  f.S().EndGesture();
  EXPECT_EQ(f.S().StepCount(), 1);
  EXPECT_FALSE(f.S().UpdateGesture({C::Number("g.exposure", 1)}));  // outside a gesture
}

TEST(EditSession, CancellingAGestureRestoresItsStart) {
  TFixture f;
  ASSERT_TRUE(f.Set("g.exposure", 1));
  // Held by pointer, because a cancel has to bring back this very object and not just an equal
  // state.
  const IEditState start = f.S().State();
  f.notes.clear();
  f.S().BeginGesture("l", {}, "geometry/crop");
  f.S().UpdateGesture({C::Number("g.angle", 5)});
  f.S().CancelGesture();
  EXPECT_FALSE(f.S().InGesture());
  EXPECT_EQ(f.S().State().get(), start.get());
  // One notification for the update and one for the cancel, which repeats the focus given at the
  // start of the gesture so that listeners know what was reset.
  ASSERT_EQ(f.notes.size(), 2u);
  EXPECT_EQ(f.notes[1].focus, "geometry/crop");
  EXPECT_EQ(f.S().StepCount(), 1);

  f.notes.clear();
  f.S().BeginGesture("l", {}, "geometry/crop");
  f.S().CancelGesture();  // nothing had changed: no notification
  EXPECT_TRUE(f.notes.empty());
  f.S().CancelGesture();  // outside a gesture
  f.S().EndGesture();
  EXPECT_TRUE(f.notes.empty());
}

TEST(EditSession, OperationsDuringAGestureRecordItFirst) {
  {
    TFixture f;
    f.S().BeginGesture("drag", {}, "base/tone");
    f.S().UpdateGesture({C::Number("g.exposure", 1)});
    // The running drag is closed as step 1 before this change is applied as step 2. Otherwise the
    // change would end up inside the drag's step and could not be undone alone.
    ASSERT_TRUE(f.Set("g.contrast", 10));
    EXPECT_FALSE(f.S().InGesture());
    EXPECT_EQ(f.S().StepCount(), 2);
    EXPECT_EQ(f.S().StepAt(1).LabelKey, "drag");
  }
  {
    TFixture f;
    f.S().BeginGesture("drag", {}, "base/tone");
    f.S().UpdateGesture({C::Number("g.exposure", 1)});
    ASSERT_TRUE(f.S().Undo());  // records the drag and undoes it at once
    EXPECT_FALSE(f.S().InGesture());
    EXPECT_EQ(f.S().State().get(), EmptyEditState().get());
    EXPECT_EQ(f.S().CurrentStep(), 0);
    EXPECT_EQ(f.notes.back().kind, K::ckUndo);
    ASSERT_TRUE(f.S().Redo());
    EXPECT_EQ(f.Exposure(), 1);
    EXPECT_EQ(f.notes.back().kind, K::ckRedo);
  }
  {
    TFixture f;
    f.S().BeginGesture("first", {}, "base/tone");
    f.S().UpdateGesture({C::Number("g.exposure", 1)});
    f.S().BeginGesture("second", {}, "base/tone");  // a new drag records the running one
    f.S().UpdateGesture({C::Number("g.exposure", 2)});
    f.S().EndGesture();
    ASSERT_EQ(f.S().StepCount(), 2);
    EXPECT_EQ(f.S().StepAt(1).LabelKey, "first");
    // The second drag starts from the result of the first, so its Before holds 1 and undoing it
    // leaves the first drag in place.
    EXPECT_EQ(f.S().StepAt(2).Before->Num("g.exposure", 0), 1);
  }
}

TEST(EditSession, PositionsAndGoToStep) {
  TFixture f;
  // Three steps with a focus each, so the focus in a later notification tells which step it refers
  // to.
  ASSERT_TRUE(f.Set("g.exposure", 1, "base/tone"));
  f.now += 1000;
  ASSERT_TRUE(f.Set("g.vigAmount", 10, "base/vignette"));
  f.now += 1000;
  ASSERT_TRUE(f.Set("g.angle", 3, "geometry/crop"));
  const IEditState last = f.S().State();
  f.notes.clear();

  EXPECT_EQ(f.S().StateAt(0).get(), EmptyEditState().get());
  EXPECT_EQ(f.S().StateAt(5).get(), last.get());  // clamped to position 3
  EXPECT_EQ(f.S().StateAt(-2).get(), EmptyEditState().get());
  EXPECT_FALSE(f.S().GoToStep(3));  // already there
  EXPECT_FALSE(f.S().GoToStep(9));  // clamped to 3
  EXPECT_TRUE(f.notes.empty());

  ASSERT_TRUE(f.S().GoToStep(0));
  // A jump over three steps sends a single notification. Going back, it carries the focus of the
  // last step undone, which here is step 1.
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_EQ(f.notes[0].kind, K::ckUndo);
  EXPECT_EQ(f.notes[0].focus, "base/tone");
  EXPECT_EQ(f.S().CurrentStep(), 0);
  EXPECT_EQ(f.S().StepCount(), 3);
  EXPECT_EQ(f.S().State().get(), EmptyEditState().get());
  EXPECT_EQ(f.S().StepAt(3).Focus, "geometry/crop");  // redo steps follow, next to redo first
  EXPECT_EQ(f.S().StateAt(2)->Num("g.vigAmount", 0), 10);
  EXPECT_EQ(f.S().StateAt(3).get(), last.get());
  // Steps run from 1 to 3 here. StateAt clamps a position outside the range, but StepAt throws,
  // since no step could stand in for a missing one.
  EXPECT_THROW(f.S().StepAt(0), std::out_of_range);
  EXPECT_THROW(f.S().StepAt(4), std::out_of_range);

  ASSERT_TRUE(f.S().GoToStep(2));
  ASSERT_EQ(f.notes.size(), 2u);
  EXPECT_EQ(f.notes[1].kind, K::ckRedo);
  // Going forward from 0 to 2, the focus is again that of the last step passed, now step 2.
  EXPECT_EQ(f.notes[1].focus, "base/vignette");
  EXPECT_EQ(f.S().CurrentStep(), 2);
  EXPECT_FALSE(f.S().State()->Has("g.angle"));
  std::string key;
  std::vector<std::string> args;
  EXPECT_TRUE(f.S().RedoLabel(key, args));
  // The label belongs to step 3, the next one to redo, whose value 3 was written as "3.000000".
  EXPECT_EQ(args, std::vector<std::string>{std::to_string(3.0)});
}

TEST(EditSession, ModifiedFollowsTheSavedState) {
  TFixture f(EmptyEditState()->Apply({C::Number("g.exposure", 1)}));
  EXPECT_FALSE(f.S().Modified());
  ASSERT_TRUE(f.Set("g.exposure", 2));
  EXPECT_TRUE(f.S().Modified());
  // Undoing returns to the initial state, which is the saved one until MarkSaved is called, so the
  // session is unmodified again.
  ASSERT_TRUE(f.S().Undo());
  EXPECT_FALSE(f.S().Modified());
  ASSERT_TRUE(f.S().Redo());
  // Moves the saved mark to the state with exposure 2. The undo that follows goes back to the
  // initial state, which now counts as a modification.
  f.S().MarkSaved();
  EXPECT_FALSE(f.S().Modified());
  ASSERT_TRUE(f.S().Undo());
  EXPECT_TRUE(f.S().Modified());
}

// LastStepBase gives the state before the latest step, but only to a caller who passes the state
// which that step produced. ReviseLast makes the same check and then replaces the step's result
// with new changes applied to that base.
TEST(EditSession, LastStepBaseAndReviseLast) {
  TFixture f;
  IEditState base;
  EXPECT_FALSE(f.S().LastStepBase(f.S().State(), base));  // no step yet
  ASSERT_TRUE(f.S().Apply("develop.edit.preset", {"50"}, {C::Number("g.exposure", 1), C::Number("g.contrast", 10)},
                          "base/tone", ""));
  const IEditState applied = f.S().State();
  ASSERT_TRUE(f.S().LastStepBase(applied, base));
  EXPECT_EQ(base.get(), EmptyEditState().get());
  EXPECT_FALSE(f.S().LastStepBase(nullptr, base));
  EXPECT_FALSE(f.S().LastStepBase(EmptyEditState(), base));

  f.notes.clear();
  // Far outside the 600 ms merge window: a revision replaces the step all the same.
  f.now += 5000;
  ASSERT_TRUE(f.S().ReviseLast(applied, "develop.edit.preset", {"80"}, {C::Number("g.exposure", 1.6)}));
  EXPECT_EQ(f.S().StepCount(), 1);
  EXPECT_EQ(f.S().StepAt(1).LabelArgs, std::vector<std::string>{"80"});
  EXPECT_FALSE(f.S().State()->Has("g.contrast"));  // revised from the base, not from the applied state
  EXPECT_EQ(f.Exposure(), 1.6);
  ASSERT_EQ(f.notes.size(), 1u);
  // ReviseLast takes no focus, so the notification uses the one the step was applied with.
  EXPECT_EQ(f.notes[0].focus, "base/tone");
  // The same result again changes nothing; an outdated expected state is refused.
  EXPECT_FALSE(f.S().ReviseLast(f.S().State(), "l", {}, {C::Number("g.exposure", 1.6)}));
  EXPECT_FALSE(f.S().ReviseLast(applied, "l", {}, {C::Number("g.exposure", 2)}));
  // Revising back to the base drops the step.
  ASSERT_TRUE(f.S().ReviseLast(f.S().State(), "l", {}, {}));
  EXPECT_EQ(f.S().StepCount(), 0);
  EXPECT_EQ(f.S().State().get(), EmptyEditState().get());

  // Anything done after the step ends its revisions.
  struct Case {
    const char* what;
    // Runs between the step and the question for its base.
    std::function<void(TFixture&)> after;
  } cases[] = {
      {"undo", [](TFixture& x) { x.S().Undo(); }},
      {"a step undone after a new one", [](TFixture& x) { x.S().Undo(), x.Set("g.exposure", 1), x.S().Undo(); }},
      {"another change", [](TFixture& x) { x.now += 1000, x.Set("g.contrast", 5); }},
      {"a running gesture", [](TFixture& x) { x.S().BeginGesture("l", {}, ""); }},
  };
  // Each case gets a fresh session with one step, and the caller keeps that step's state. After
  // the action the base must be refused, or a late revision could overwrite newer work.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFixture g;
    ASSERT_TRUE(g.Set("g.exposure", 1));
    const IEditState mine = g.S().State();
    c.after(g);
    EXPECT_FALSE(g.S().LastStepBase(mine, base));
  }
  // A merge into the step below keeps it the caller's only while nothing else came between.
  TFixture m;
  // Both sets have the same key and the same time, so they merge. The merged step is still the
  // latest one, and its base can be had.
  ASSERT_TRUE(m.Set("g.exposure", 1));
  ASSERT_TRUE(m.Set("g.exposure", 2));
  EXPECT_TRUE(m.S().LastStepBase(m.S().State(), base));
  // A revision is never merged into by the next change.
  ASSERT_TRUE(m.S().ReviseLast(m.S().State(), "l", {}, {C::Number("g.exposure", 3)}));
  // Key and time are those of the earlier sets, which did merge; after the revision this set
  // starts step 2 instead.
  ASSERT_TRUE(m.Set("g.exposure", 4));
  EXPECT_EQ(m.S().StepCount(), 2);
}

TEST(EditSession, ListenersInOrderAddedAndRemovedSafely) {
  TFixture f;
  std::vector<std::string> calls;
  // Declared ahead of the listeners because the lambda of a disconnects b and assigns late through
  // references.
  TConnection a, b, b2, b7, late;
  const TConnection first = f.S().OnChanged.Connect([&](TEditSession& sender, K, const std::string&) {
    EXPECT_EQ(&sender, f.session.get());
    calls.push_back("onChanged");
  });
  a = f.S().AddChangedListener([&](TEditSession& s, K, const std::string&) {
    calls.push_back("a");
    // A listener removed now is not called any more, not even later in this notification; one
    // added now is called from the next notification on.
    if (b.Connected()) {
      // Once disconnected, b reports false, so this branch runs a single time and adds just one
      // late listener.
      b.Disconnect();
      late = s.AddChangedListener([&](TEditSession&, K, const std::string&) { calls.push_back("late"); });
    }
  });
  b = f.S().AddChangedListener([&](TEditSession&, K, const std::string&) { calls.push_back("b"); });
  b2 = f.S().AddChangedListener([&](TEditSession&, K, const std::string&) { calls.push_back("b2"); });
  {
    // A listener whose owner went before the session is never called.
    const TConnection gone =
        f.S().AddChangedListener([&](TEditSession&, K, const std::string&) { calls.push_back("gone"); });
  }
  b7 = f.S().AddChangedListener([&](TEditSession&, K, const std::string&) { calls.push_back("b7"); });
  ASSERT_TRUE(f.Set("g.exposure", 1));
  // b was removed by a just before its turn, late has to wait for the next notification, and the
  // connection called gone ended with its block.
  EXPECT_EQ(calls, (std::vector<std::string>{"onChanged", "a", "b2", "b7"}));
  calls.clear();
  f.now += 1000;
  ASSERT_TRUE(f.Set("g.exposure", 2));
  EXPECT_EQ(calls, (std::vector<std::string>{"onChanged", "a", "b2", "b7", "late"}));
  EXPECT_EQ(f.notes.size(), 2u);
  // A session that goes first leaves its listeners' connections with nothing to remove.
  f.session.reset();
  EXPECT_FALSE(a.Connected());
}

TEST(EditSession, AListenerMayFreeTheSessionWhileNotified) {
  // Each action ends in a notification during which the first listener destroys the session. The
  // call must therefore touch no member after notifying, and must not go on to the second
  // listener.
  struct Case {
    const char* what;
    std::function<void(TEditSession&)> action;
  } cases[] = {
      {"apply", [](TEditSession& s) { s.Apply("l", {}, {C::Number("g.a", 1)}, "base/tone", "g.a"); }},
      {"gesture update",
       [](TEditSession& s) {
         // Beginning a gesture sends no notification, so the session is freed inside
         // UpdateGesture; from then on s refers to a destroyed object.
         s.BeginGesture("l", {}, "base/tone");
         s.UpdateGesture({C::Number("g.a", 1)});
       }},
      {"undo", [](TEditSession& s) { s.Undo(); }},
      {"go to step", [](TEditSession& s) { s.GoToStep(0); }},
      {"revise",
       [](TEditSession& s) { s.ReviseLast(s.State(), "l", {}, {C::Number("g.b", 5)}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TEditSession> session = std::make_unique<TEditSession>(nullptr, 200, nullptr);
    // Gives undo, the jump and the revision a step to work on. It is applied before the listeners
    // connect, so it does not free the session yet.
    session->Apply("l", {}, {C::Number("g.b", 1)}, "base/tone", "");
    int later = 0;
    // The unique_ptr is the sole owner, so the reset destroys the session while its own
    // notification is running.
    const TConnection freeing =
        session->AddChangedListener([&](TEditSession&, K, const std::string&) { session.reset(); });
    const TConnection after = session->AddChangedListener([&](TEditSession&, K, const std::string&) { ++later; });
    c.action(*session);
    EXPECT_FALSE(session);
    EXPECT_EQ(later, 0);
  }
  // Freed from OnChanged while a gesture is cancelled.
  auto session = std::make_unique<TEditSession>(nullptr, 200, nullptr);
  // The gesture is changed before anyone listens, which makes the cancel the first notification to
  // reach the listeners below.
  session->BeginGesture("l", {}, "base/tone");
  session->UpdateGesture({C::Number("g.a", 1)});
  int later = 0;
  const TConnection freeing = session->OnChanged.Connect([&](TEditSession&, K, const std::string& focus) {
    session.reset();
    EXPECT_EQ(focus, "base/tone");  // the focus outlives the session
  });
  const TConnection after = session->AddChangedListener([&](TEditSession&, K, const std::string&) { ++later; });
  session->CancelGesture();
  EXPECT_EQ(later, 0);
  EXPECT_FALSE(session);
}

}  // namespace orvid
