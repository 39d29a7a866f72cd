#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UEditHistory.h"
#include "core/UEditState.h"
#include "core/USignal.h"

namespace orvid {

enum class TEditChangeKind : std::uint8_t { ckEdit, ckUndo, ckRedo };

class TEditSession;

// A change listener: the session, the kind of change and the focus of the step.
using TEditChangedEvent = std::function<void(TEditSession& sender, TEditChangeKind kind, const std::string& focus)>;
using TEditChangedSignal = TSignal<void(TEditSession& sender, TEditChangeKind kind, const std::string& focus)>;

// Milliseconds of a monotonic clock.
using TEditClock = std::function<std::int64_t()>;
// Milliseconds since an arbitrary fixed point of the system's monotonic clock.
std::int64_t DefaultEditClock();

// The editing of one photo while it is open: the current state, the state last saved, the undo
// history, a running drag gesture and the listeners that redraw. Main thread only.
//
// Notifications come last in every operation, so a listener may close or free the session while it
// is notified; the remaining listeners of that notification are then skipped. A listener is
// connected for as long as the connection it was given lives, and never called after the end of
// either side.
class TEditSession {
 public:
  TEditSession(IEditState initial, std::int32_t maxSteps, TEditClock clock = nullptr);
  ~TEditSession();
  TEditSession(const TEditSession&) = delete;
  TEditSession& operator=(const TEditSession&) = delete;

  const IEditState& State() const { return state_; }
  const TEditHistory& History() const { return history_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  std::int32_t MergeWindowMs() const { return mergeWindowMs_; }
  void SetMergeWindowMs(std::int32_t value) { mergeWindowMs_ = value; }
  bool InGesture() const { return inGesture_; }

  // Called before the listeners.
  TEditChangedSignal OnChanged;
  // Called after OnChanged, in the order added, until the connection ends.
  TConnection AddChangedListener(TEditChangedEvent listener) { return listeners_.Connect(std::move(listener)); }

  // One step (merging with the step below when the merge key matches within the window).
  // False when read-only or when the changes alter nothing.
  bool Apply(const std::string& labelKey, const std::vector<std::string>& labelArgs,
             const std::vector<TEditChange>& changes, const std::string& focus, const std::string& mergeKey = {});

  // A drag: every update notifies, the whole drag becomes one step.
  void BeginGesture(const std::string& labelKey, const std::vector<std::string>& labelArgs, const std::string& focus);
  bool UpdateGesture(const std::vector<TEditChange>& changes);
  // The same, moving the values into the state (a brush move sends a mask list of megabytes).
  bool UpdateGesture(std::vector<TEditChange>&& changes);
  void SetGestureLabel(const std::vector<std::string>& labelArgs);
  void EndGesture();
  void CancelGesture();

  bool Undo();
  bool Redo();

  // True with the top step's Before when the last step is still the caller's, with nothing since.
  bool LastStepBase(const IEditState& expected, IEditState& base) const;
  // Rewrites the last step's result without adding a step.
  bool ReviseLast(const IEditState& expected, const std::string& labelKey, const std::vector<std::string>& labelArgs,
                  const std::vector<TEditChange>& changes);

  // Positions: 0 is the state before the oldest step, k the state after the k-th step.
  std::int32_t StepCount() const { return history_.UndoCount() + history_.RedoCount(); }
  std::int32_t CurrentStep() const { return history_.UndoCount(); }
  // 1 <= position <= StepCount; raises std::out_of_range otherwise.
  const TEditStep& StepAt(std::int32_t position) const;
  // The position is clamped to 0 .. StepCount.
  IEditState StateAt(std::int32_t position) const;
  bool GoToStep(std::int32_t position);

  bool UndoLabel(std::string& labelKey, std::vector<std::string>& labelArgs) const;
  bool RedoLabel(std::string& labelKey, std::vector<std::string>& labelArgs) const;

  void MarkSaved() { saved_ = state_; }
  bool Modified() const { return !state_->SameAs(saved_); }

 private:
  std::int64_t Now() const { return clock_(); }
  // Must be the last thing an operation does: `this` may be gone when it returns.
  void Notify(TEditChangeKind kind, std::string focus);
  // A gesture's next state: notifies when it differs.
  bool GestureTo(IEditState next);

  IEditState state_;
  IEditState saved_;
  TEditHistory history_;
  TEditClock clock_;
  bool readOnly_ = false;
  std::int32_t mergeWindowMs_ = 600;
  bool inGesture_ = false;
  IEditState gestureStart_;
  TEditStep gestureStep_;
  TEditChangedSignal listeners_;
  // Cleared by the destructor, so a notification in progress sees that the session is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvid
