/*
 * Keeps edit sessions in a vector searched by path key, with a growing tick marking how recently
 * each was used. Find and Add stamp an entry with the next tick, and Add then evicts those with
 * the lowest ticks that may go. Sessions taken out are first moved to a local and released when it
 * leaves scope, after the entry is gone, so a destructor that calls back finds a consistent list.
 */
#include "core/UEditSessionCache.h"

#include "core/UFolderIndex.h"

namespace orvid {

std::string TEditSessionCache::KeyOf(std::string_view photoId) { return TFolderIndex::PathKey(std::string(photoId)); }

// A limit of zero or less becomes 1.
TEditSessionCache::TEditSessionCache(std::int32_t maxSessions) : maxSessions_(maxSessions <= 0 ? 1 : maxSessions) {}

TEditSessionCache::~TEditSessionCache() { Clear(); }

std::shared_ptr<TEditSession> TEditSessionCache::Find(std::string_view photoId) {
  const std::string key = KeyOf(photoId);
  for (TEntry& e : entries_) {
    if (e.Key == key) {
      e.LastUse = ++tick_;
      return e.Session;
    }
  }
  return nullptr;
}

void TEditSessionCache::Add(std::string_view photoId, std::shared_ptr<TEditSession> session) {
  if (!session) return;
  std::string key = KeyOf(photoId);
  // The replaced session is released only after the list is consistent again, in case its
  // destruction reaches back into the cache.
  std::shared_ptr<TEditSession> replaced;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->Key == key) {
      replaced = std::move(it->Session);
      entries_.erase(it);
      break;
    }
  }
  entries_.push_back(TEntry{std::move(key), session, ++tick_});
  // The entry holds a copy of the pointer, so `session` is still set here.
  Evict(session.get());
}

void TEditSessionCache::Remove(std::string_view photoId) {
  const std::string key = KeyOf(photoId);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->Key == key) {
      std::shared_ptr<TEditSession> gone = std::move(it->Session);
      entries_.erase(it);
      return;
    }
  }
}

void TEditSessionCache::Clear() {
  std::vector<TEntry> gone;
  gone.swap(entries_);
}

void TEditSessionCache::Evict(const TEditSession* keep) {
  std::vector<std::shared_ptr<TEditSession>> gone;
  while (entries_.size() > static_cast<std::size_t>(maxSessions_)) {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const TEditSession* s = it->Session.get();
      if (s == keep || s == pinned_ || s->Modified() || s->InGesture()) continue;
      // With a limit of 2 and ticks 4, 7 and 9, the last just added, the entry with tick 4 goes;
      // if it has unsaved edits, 7 goes instead.
      if (victim == entries_.end() || it->LastUse < victim->LastUse) victim = it;
    }
    if (victim == entries_.end()) break;  // stays above the limit until a later Add finds one
    gone.push_back(std::move(victim->Session));
    entries_.erase(victim);
  }
}

}  // namespace orvid

