#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvid {

// What a background loader shares with its workers and every result it queued, so that it lives
// until the last of them is gone. The owner replaces the wanted list whole (first = most wanted);
// workers take from its front; a queued result reaches the handler only while the link is alive
// and its generation is still the one noted when the key was taken.
template <class TEvent>
class TWantedLink {
 public:
  // Main thread only.
  bool Alive = true;
  TEvent Handler;

  // Guards Generation (raised on the main thread, read by workers), Wanted and Wake.
  std::mutex Lock;
  std::int32_t Generation = 0;
  std::deque<std::string> Wanted;
  // A manual-reset event: set while a worker may find work, and to stop the workers.
  bool Wake = false;
  std::condition_variable WakeChanged;

  // Main thread: the new wanted list; the workers wake when it is not empty.
  void SetWanted(const std::vector<std::string>& keys) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Wanted.assign(keys.begin(), keys.end());
      Wake = !Wanted.empty();
    }
    WakeChanged.notify_all();
  }

  // Main thread, inside a queued result: calls the handler while the link is alive and the
  // generation unchanged.
  template <class... TArgs>
  void Deliver(std::int32_t generation, TArgs&&... args) const {
    if (!Alive || Generation != generation || !Handler) return;
    // A copy, so that a handler that replaces the handler or frees the loader stays safe.
    const TEvent handler = Handler;
    handler(std::forward<TArgs>(args)...);
  }
};

}  // namespace orvid
