/*
 * Edits one photo by swapping a pointer to an immutable state, with the states before and after
 * each step kept in the history, so undo, redo and jumps only reassign that pointer. Single edits
 * go through Apply; a drag runs from BeginGesture through UpdateGesture calls to EndGesture, which
 * pushes one step, or to CancelGesture, which pushes none. Apply, Undo, Redo and GoToStep close a
 * running drag first, so the history is complete before they use it.
 */
#include "core/UEditSession.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace orvid {

std::int64_t DefaultEditClock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// saved_ copies state_, which is declared before it, so a new session is unmodified even when a
// null initial state was replaced by the empty one.
TEditSession::TEditSession(IEditState initial, std::int32_t maxSteps, TEditClock clock)
    : state_(initial ? std::move(initial) : EmptyEditState()),
      saved_(state_),
      history_(maxSteps),
      clock_(clock ? std::move(clock) : TEditClock(&DefaultEditClock)) {}

TEditSession::~TEditSession() { *alive_ = false; }

void TEditSession::Notify(TEditChangeKind kind, std::string focus) {
  // The focus lives on this frame: a handler may free the session (the signals then call nobody
  // else) or connect listeners (called from the next notification on).
  const std::shared_ptr<bool> alive = alive_;
  OnChanged(*this, kind, focus);
  // listeners_ is a member, so it may be touched only if the session outlived OnChanged; the local
  // copy of the flag stays readable after the destructor.
  if (!*alive) return;
  listeners_(*this, kind, focus);
}

bool TEditSession::Apply(const std::string& labelKey, const std::vector<std::string>& labelArgs,
                         const std::vector<TEditChange>& changes, const std::string& focus,
                         const std::string& mergeKey) {
  if (readOnly_) return false;
  // A running drag is pushed first, so the Before of this step already holds the drag's result.
  EndGesture();
  IEditState next = state_->Apply(changes);
  if (next->SameAs(state_)) return false;
  TEditStep step;
  step.LabelKey = labelKey;
  step.LabelArgs = labelArgs;
  step.Focus = focus;
  step.MergeKey = mergeKey;
  step.Before = state_;
  step.After = next;
  step.Time = Now();
  history_.Push(step, mergeWindowMs_);
  state_ = std::move(next);
  Notify(TEditChangeKind::ckEdit, focus);
  return true;
}

void TEditSession::BeginGesture(const std::string& labelKey, const std::vector<std::string>& labelArgs,
                                const std::string& focus) {
  if (readOnly_) return;
  EndGesture();
  // EndGesture compares with this start and CancelGesture returns to it. The Before, After and
  // Time set below are overwritten when the drag ends.
  gestureStart_ = state_;
  gestureStep_ = TEditStep{};
  gestureStep_.LabelKey = labelKey;
  gestureStep_.LabelArgs = labelArgs;
  gestureStep_.Focus = focus;
  gestureStep_.Before = state_;
  gestureStep_.After = state_;
  gestureStep_.Time = Now();
  inGesture_ = true;
}

bool TEditSession::UpdateGesture(const std::vector<TEditChange>& changes) {
  // Changes build on the current state, not on the drag's start, so a key set by an earlier update
  // keeps its value until a later one changes it.
  return inGesture_ && GestureTo(state_->Apply(changes));
}

bool TEditSession::UpdateGesture(std::vector<TEditChange>&& changes) {
  // Outside a gesture the && stops before Apply, so the caller's values are not moved from.
  return inGesture_ && GestureTo(state_->Apply(std::move(changes)));
}

bool TEditSession::GestureTo(IEditState next) {
  if (next->SameAs(state_)) return false;
  state_ = std::move(next);
  Notify(TEditChangeKind::ckEdit, gestureStep_.Focus);
  return true;
}

void TEditSession::SetGestureLabel(const std::vector<std::string>& labelArgs) {
  if (inGesture_) gestureStep_.LabelArgs = labelArgs;
}

// Sends no notification, since the updates have already announced this state. The operations that
// call it first rely on that: no handler runs, so the session still exists when it returns.
void TEditSession::EndGesture() {
  if (!inGesture_) return;
  inGesture_ = false;
  IEditState start = std::move(gestureStart_);
  gestureStart_.reset();
  if (state_->SameAs(start)) return;  // a drag that came back to its start leaves no step
  TEditStep step = std::move(gestureStep_);
  gestureStep_ = TEditStep{};
  step.Before = std::move(start);
  step.After = state_;
  step.Time = Now();
  history_.Push(step, mergeWindowMs_);
}

void TEditSession::CancelGesture() {
  if (!inGesture_) return;
  inGesture_ = false;
  IEditState start = std::move(gestureStart_);
  gestureStart_.reset();
  std::string focus = std::move(gestureStep_.Focus);
  gestureStep_ = TEditStep{};
  // Compared before the start is put back; a drag that had no effect is cancelled silently.
  const bool changed = !state_->SameAs(start);
  state_ = std::move(start);
  if (changed) Notify(TEditChangeKind::ckEdit, std::move(focus));
}

bool TEditSession::Undo() {
  if (readOnly_) return false;
  // The drag becomes the top step here, so an undo in the middle of a drag that changed something
  // takes back the whole drag.
  EndGesture();
  TEditStep step;
  if (!history_.Undo(step)) return false;
  state_ = step.Before;
  Notify(TEditChangeKind::ckUndo, std::move(step.Focus));
  return true;
}

bool TEditSession::Redo() {
  if (readOnly_) return false;
  EndGesture();
  TEditStep step;
  if (!history_.Redo(step)) return false;
  state_ = step.After;
  Notify(TEditChangeKind::ckRedo, std::move(step.Focus));
  return true;
}

bool TEditSession::LastStepBase(const IEditState& expected, IEditState& base) const {
  base.reset();
  // The last step can be revised only while it is the newest one: no drag running, nothing undone,
  // and the state still equal to what the caller expects. Equality is by content, so `expected`
  // may be a different object.
  if (readOnly_ || inGesture_ || history_.RedoCount() > 0 || history_.UndoCount() == 0 || !expected) return false;
  const TEditStep& top = history_.UndoStepAt(history_.UndoCount() - 1);
  if (!top.After || !top.After->SameAs(state_) || !state_->SameAs(expected)) return false;
  base = top.Before;
  return true;
}

bool TEditSession::ReviseLast(const IEditState& expected, const std::string& labelKey,
                              const std::vector<std::string>& labelArgs, const std::vector<TEditChange>& changes) {
  IEditState base;
  if (!LastStepBase(expected, base)) return false;
  // Applied to the state before the last step, so the revision replaces that step's result: a step
  // from 10 to 20 revised to 30 becomes one step from 10 to 30.
  IEditState next = base->Apply(changes);
  // A revision that gives the same state also leaves the old label in place.
  if (next->SameAs(state_)) return false;
  std::string focus = history_.UndoStepAt(history_.UndoCount() - 1).Focus;
  TEditStep step;
  step.LabelKey = labelKey;
  step.LabelArgs = labelArgs;
  step.Focus = focus;
  step.Before = base;
  step.After = next;
  step.Time = Now();
  history_.ReviseLast(step);
  state_ = std::move(next);
  Notify(TEditChangeKind::ckEdit, std::move(focus));
  return true;
}

const TEditStep& TEditSession::StepAt(std::int32_t position) const {
  if (position < 1 || position > StepCount()) throw std::out_of_range("edit step position out of range");
  if (position <= history_.UndoCount()) return history_.UndoStepAt(position - 1);
  // With 3 steps to undo and 2 to redo, position 4 is redo entry 0 and position 5 is redo entry 1.
  return history_.RedoStepAt(position - history_.UndoCount() - 1);
}

IEditState TEditSession::StateAt(std::int32_t position) const {
  const std::int32_t k = std::clamp(position, 0, StepCount());
  // Covers an empty history, where StepAt(1) would throw, and a running drag, whose latest values
  // are in state_ but not yet in any step.
  if (k == CurrentStep()) return state_;
  if (k == 0) return StepAt(1).Before;
  return StepAt(k).After;
}

bool TEditSession::GoToStep(std::int32_t position) {
  if (readOnly_) return false;
  EndGesture();
  // Read after EndGesture, which may have added a step and so moved both the current position and
  // the upper bound.
  const std::int32_t start = CurrentStep();
  const std::int32_t k = std::clamp(position, 0, StepCount());
  if (k == start) return false;
  std::string focus;
  TEditStep step;
  // At most one of the two loops runs, and listeners hear once, with the focus of the last step
  // crossed: going from 5 to 2 undoes steps 5, 4 and 3 and reports the focus of step 3.
  while (history_.UndoCount() > k && history_.Undo(step)) {
    state_ = step.Before;
    focus = step.Focus;
  }
  while (history_.UndoCount() < k && history_.Redo(step)) {
    state_ = step.After;
    focus = step.Focus;
  }
  Notify(k < start ? TEditChangeKind::ckUndo : TEditChangeKind::ckRedo, std::move(focus));
  return true;
}

bool TEditSession::UndoLabel(std::string& labelKey, std::vector<std::string>& labelArgs) const {
  labelKey.clear();
  labelArgs.clear();
  TEditStep step;
  if (readOnly_ || !history_.PeekUndo(step)) return false;
  labelKey = std::move(step.LabelKey);
  labelArgs = std::move(step.LabelArgs);
  return true;
}

bool TEditSession::RedoLabel(std::string& labelKey, std::vector<std::string>& labelArgs) const {
  labelKey.clear();
  labelArgs.clear();
  TEditStep step;
  if (readOnly_ || !history_.PeekRedo(step)) return false;
  labelKey = std::move(step.LabelKey);
  labelArgs = std::move(step.LabelArgs);
  return true;
}

}  // namespace orvid
