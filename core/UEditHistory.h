#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/UEditState.h"

namespace orvid {

// One user action: the states before and after it, with what the history panel shows.
struct TEditStep {
  std::string LabelKey;                // localisation key of the label
  std::vector<std::string> LabelArgs;  // arguments the label is formatted with
  std::string Focus;                   // "tab/section" where the action happened, or empty
  std::string MergeKey;                // steps with the same non-empty key may merge
  IEditState Before;
  IEditState After;
  std::int64_t Time = 0;  // ms of the session's monotonic clock
};

// Undo and redo store of one edit session. It bounds its length, merges rapid repeats of one
// adjustment and drops steps that net to nothing; it knows nothing of the current state.
class TEditHistory {
 public:
  explicit TEditHistory(std::int32_t maxSteps);

  // Empties the redo list; merges S into the top step when both have the same non-empty merge key
  // and S came within the window after it (inclusive), unless an undo, redo or revision came
  // between. Otherwise appends S and drops the oldest steps over the limit.
  void Push(const TEditStep& step, std::int64_t mergeWindowMs);
  bool Undo(TEditStep& step);
  bool Redo(TEditStep& step);
  bool PeekUndo(TEditStep& step) const;
  bool PeekRedo(TEditStep& step) const;
  // Replaces the top step's result, label and time; drops it when it nets to nothing.
  bool ReviseLast(const TEditStep& step);
  // Oldest first. Raises std::out_of_range for an index outside the list.
  const TEditStep& UndoStepAt(std::int32_t index) const;
  // Index 0 is the next step to redo. Raises std::out_of_range for an index outside the list.
  const TEditStep& RedoStepAt(std::int32_t index) const;
  std::int32_t UndoCount() const { return static_cast<std::int32_t>(undo_.size()); }
  std::int32_t RedoCount() const { return static_cast<std::int32_t>(redo_.size()); }
  std::int32_t MaxSteps() const { return maxSteps_; }
  void Clear();

 private:
  std::vector<TEditStep> undo_;  // oldest first; back is undone next
  std::vector<TEditStep> redo_;  // back is redone next
  std::int32_t maxSteps_;
  bool noMerge_ = false;
};

}  // namespace orvid
