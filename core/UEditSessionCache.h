#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditSession.h"

namespace orvid {

// The edit sessions of the photos opened recently, so that going back to a photo finds its undo
// history and unsaved edits. Least recently used sessions are dropped beyond the limit, but never
// one with unsaved edits, inside a drag, or pinned (the one the window edits). Main thread only.
class TEditSessionCache {
 public:
  struct TEntry {
    std::string Key;
    std::shared_ptr<TEditSession> Session;
    std::int64_t LastUse = 0;
  };

  explicit TEditSessionCache(std::int32_t maxSessions);
  ~TEditSessionCache();
  TEditSessionCache(const TEditSessionCache&) = delete;
  TEditSessionCache& operator=(const TEditSessionCache&) = delete;

  // The session of the photo, or nullptr; a hit counts as a use.
  std::shared_ptr<TEditSession> Find(std::string_view photoId);
  // Stores the session under the photo's key (dropping another one stored there) and evicts
  // beyond the limit, never the session just added.
  void Add(std::string_view photoId, std::shared_ptr<TEditSession> session);
  void Remove(std::string_view photoId);
  void Clear();
  // The session that is never evicted (nullptr for none); Remove and Clear still drop its entry.
  void Pin(const TEditSession* session) { pinned_ = session; }
  const TEditSession* Pinned() const { return pinned_; }
  std::int32_t Count() const { return static_cast<std::int32_t>(entries_.size()); }
  std::int32_t MaxSessions() const { return maxSessions_; }

 private:
  // The path key of a photo id: case-distinct file names stay two photos.
  static std::string KeyOf(std::string_view photoId);
  void Evict(const TEditSession* keep);

  std::vector<TEntry> entries_;  // insertion order
  std::int32_t maxSessions_;
  std::int64_t tick_ = 0;
  const TEditSession* pinned_ = nullptr;
};

}  // namespace orvid
