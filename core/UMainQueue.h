#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace orvid {

// Closures queued to the main thread, optionally after a delay. Post may be called from any
// thread; entries run on the main thread, the earlier due first, and entries due together in
// the order they were posted.
class IMainQueue {
 public:
  virtual ~IMainQueue() = default;
  virtual void Post(std::function<void()> action, int delayMs = 0) = 0;
};

// The process-wide queue (set by the application at start, by tests as they need).
IMainQueue* MainQueue();
void SetMainQueue(IMainQueue* queue);

// The ordered store shared by every queue implementation.
class TTimedActions {
 public:
  void Add(std::int64_t dueMs, std::function<void()> action);
  // Removes and returns the first entry due at or before nowMs, if any.
  bool TakeDue(std::int64_t nowMs, std::function<void()>& action);
  // Due time of the first entry; false when empty.
  bool NextDue(std::int64_t& dueMs) const;
  std::size_t Count() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> entries_;
  std::uint64_t seq_ = 0;
};

// A queue for tests: time stands still until Advance moves its clock.
class TManualMainQueue : public IMainQueue {
 public:
  void Post(std::function<void()> action, int delayMs = 0) override;
  // Runs every entry due now, including ones posted by the entries that run; returns how many ran.
  int RunDue();
  // Moves the clock forward step by step, running what falls due on the way.
  int Advance(std::int64_t ms);
  std::int64_t NowMs() const { return now_; }
  std::size_t PendingCount() const { return actions_.Count(); }
  void Clear() { actions_.Clear(); }

 private:
  TTimedActions actions_;
  std::int64_t now_ = 0;
};

}  // namespace orvid
