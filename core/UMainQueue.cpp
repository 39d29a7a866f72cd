/*
 * Keeps closures in a map ordered by due time and then by a running number, and offers a
 * hand-driven queue on top of it. Post turns a delay into an absolute due time, and RunDue and
 * Advance take entries out one at a time.
 */
#include "core/UMainQueue.h"

#include <atomic>

namespace orvid {
namespace {
std::atomic<IMainQueue*> gQueue{nullptr};
}

IMainQueue* MainQueue() { return gQueue.load(std::memory_order_acquire); }
void SetMainQueue(IMainQueue* queue) { gQueue.store(queue, std::memory_order_release); }

void TTimedActions::Add(std::int64_t dueMs, std::function<void()> action) {
  std::lock_guard<std::mutex> g(lock_);
  // The sequence number keeps keys unique, so two actions due at 100 become (100, 0) and (100, 1)
  // and leave in that order.
  entries_.emplace(std::make_pair(dueMs, seq_++), std::move(action));
}

bool TTimedActions::TakeDue(std::int64_t nowMs, std::function<void()>& action) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = entries_.begin();
  if (it == entries_.end() || it->first.first > nowMs) return false;
  action = std::move(it->second);
  entries_.erase(it);
  return true;
}

bool TTimedActions::NextDue(std::int64_t& dueMs) const {
  std::lock_guard<std::mutex> g(lock_);
  if (entries_.empty()) return false;
  dueMs = entries_.begin()->first.first;
  return true;
}

std::size_t TTimedActions::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

void TTimedActions::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  entries_.clear();
}

void TManualMainQueue::Post(std::function<void()> action, int delayMs) {
  actions_.Add(now_ + (delayMs > 0 ? delayMs : 0), std::move(action));
}

int TManualMainQueue::RunDue() {
  int ran = 0;
  std::function<void()> action;
  while (actions_.TakeDue(now_, action)) {
    // The store's lock is already released here, so an action may post again without deadlock.
    action();
    ++ran;
  }
  return ran;
}

int TManualMainQueue::Advance(std::int64_t ms) {
  const std::int64_t end = now_ + ms;
  int ran = RunDue();
  std::int64_t due = 0;
  while (actions_.NextDue(due) && due <= end) {
    // The clock stops at each due time, so delays posted by actions count from there: from 0,
    // Advance(20) runs an entry due at 10, and what it posts with delay 5 runs at 15.
    if (due > now_) now_ = due;
    ran += RunDue();
  }
  now_ = end;
  return ran + RunDue();
}

}  // namespace orvid
