/*
 * Keeps steps on two stacks: a new step goes on the undo stack and empties the redo stack, while
 * Undo and Redo move the top from one to the other and hand out a copy of it. Undo, Redo and
 * ReviseLast set a flag that keeps the next pushed step from merging.
 */
#include "core/UEditHistory.h"

#include <stdexcept>

namespace orvid {

// At least 1, since a limit of 0 would make Push drop the step it has just added.
TEditHistory::TEditHistory(std::int32_t maxSteps) : maxSteps_(maxSteps <= 0 ? 1 : maxSteps) {}

void TEditHistory::Push(const TEditStep& step, std::int64_t mergeWindowMs) {
  redo_.clear();
  if (!noMerge_ && !undo_.empty()) {
    TEditStep& top = undo_.back();
    const std::int64_t elapsed = step.Time - top.Time;
    if (!step.MergeKey.empty() && step.MergeKey == top.MergeKey && elapsed >= 0 && elapsed <= mergeWindowMs) {
      top.After = step.After;
      // Moving the time slides the window: with 500 ms, steps at 0, 400 and 800 merge into one,
      // whose Before is still the first's.
      top.Time = step.Time;
      top.LabelKey = step.LabelKey;
      top.LabelArgs = step.LabelArgs;
      top.Focus = step.Focus;
      // A run of changes that came back to where it started leaves no step.
      if (top.Before && top.Before->SameAs(top.After)) undo_.pop_back();
      return;
    }
  }
  noMerge_ = false;
  undo_.push_back(step);
  if (undo_.size() > static_cast<std::size_t>(maxSteps_))
    undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(undo_.size() - maxSteps_));
}

bool TEditHistory::Undo(TEditStep& step) {
  if (undo_.empty()) {
    step = TEditStep{};
    return false;
  }
  redo_.push_back(std::move(undo_.back()));
  undo_.pop_back();
  noMerge_ = true;
  step = redo_.back();
  return true;
}

bool TEditHistory::Redo(TEditStep& step) {
  if (redo_.empty()) {
    step = TEditStep{};
    return false;
  }
  undo_.push_back(std::move(redo_.back()));
  redo_.pop_back();
  noMerge_ = true;
  step = undo_.back();
  return true;
}

bool TEditHistory::PeekUndo(TEditStep& step) const {
  if (undo_.empty()) {
    step = TEditStep{};
    return false;
  }
  step = undo_.back();
  return true;
}

bool TEditHistory::PeekRedo(TEditStep& step) const {
  if (redo_.empty()) {
    step = TEditStep{};
    return false;
  }
  step = redo_.back();
  return true;
}

// Before, Focus and MergeKey stay as they were; the result is true even when the step is dropped.
bool TEditHistory::ReviseLast(const TEditStep& step) {
  if (undo_.empty()) return false;
  redo_.clear();
  TEditStep& top = undo_.back();
  top.After = step.After;
  top.LabelKey = step.LabelKey;
  top.LabelArgs = step.LabelArgs;
  top.Time = step.Time;
  if (top.Before && top.Before->SameAs(top.After)) undo_.pop_back();
  noMerge_ = true;
  return true;
}

const TEditStep& TEditHistory::UndoStepAt(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= undo_.size())
    throw std::out_of_range("undo step index out of range");
  return undo_[static_cast<std::size_t>(index)];
}

const TEditStep& TEditHistory::RedoStepAt(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= redo_.size())
    throw std::out_of_range("redo step index out of range");
  // The back is redone next, so with three steps index 0 reads element 2 and index 2 reads element
  // 0.
  return redo_[redo_.size() - 1 - static_cast<std::size_t>(index)];
}

void TEditHistory::Clear() {
  undo_.clear();
  redo_.clear();
  noMerge_ = false;
}

}  // namespace orvid
