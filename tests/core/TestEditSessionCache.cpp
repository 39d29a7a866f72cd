#include <gtest/gtest.h>

#include <memory>

#include "core/UBoundSession.h"
#include "core/UEditSessionCache.h"

namespace orvid {
namespace {

std::shared_ptr<TEditSession> NewSession() { return std::make_shared<TEditSession>(nullptr, 200, nullptr); }

void Modify(TEditSession& s) { s.Apply("l", {}, {TEditChange::Number("g.exposure", 1)}, "base/tone", ""); }

std::string Id(int i) { return "/photos/IMG_" + std::to_string(i) + ".CR2"; }

}  // namespace

TEST(EditSessionCache, EvictsTheLeastRecentlyUsedUnmodifiedSession) {
  TEditSessionCache cache(20);
  std::vector<std::weak_ptr<TEditSession>> held;
  for (int i = 1; i <= 20; ++i) {
    auto s = NewSession();
    held.push_back(s);
    cache.Add(Id(i), std::move(s));
  }
  EXPECT_EQ(cache.Count(), 20);
  ASSERT_TRUE(cache.Find(Id(1)));  // used again: now the most recent
  Modify(*cache.Find(Id(2)));      // unsaved edits: never evicted
  cache.Add(Id(21), NewSession());
  EXPECT_EQ(cache.Count(), 20);
  EXPECT_TRUE(held[0].lock());
  EXPECT_TRUE(held[1].lock());
  EXPECT_TRUE(held[2].expired());  // IMG_3 was the least recently used unmodified one: freed
  EXPECT_FALSE(cache.Find(Id(3)));
  EXPECT_TRUE(cache.Find(Id(2)));
}

TEST(EditSessionCache, ModifiedAndDraggingSessionsStay) {
  TEditSessionCache cache(3);
  std::vector<std::shared_ptr<TEditSession>> s;
  for (int i = 0; i < 4; ++i) s.push_back(NewSession());
  Modify(*s[0]);
  Modify(*s[1]);
  s[2]->BeginGesture("l", {}, "base/tone");  // in the middle of a drag, even without a change yet
  for (int i = 0; i < 3; ++i) cache.Add(Id(i), s[i]);
  cache.Add(Id(3), s[3]);  // no candidate but the new one, which is kept
  EXPECT_EQ(cache.Count(), 4);

  s[0]->MarkSaved();  // no longer modified
  auto extra = NewSession();
  std::weak_ptr<TEditSession> weakExtra = extra;
  cache.Add(Id(4), std::move(extra));
  EXPECT_EQ(cache.Count(), 3);
  EXPECT_FALSE(cache.Find(Id(0)));
  EXPECT_TRUE(cache.Find(Id(2)));
  EXPECT_FALSE(cache.Find(Id(3)));  // unmodified and older than the one just added
  EXPECT_TRUE(cache.Find(Id(4)));
  EXPECT_FALSE(weakExtra.expired());
}

TEST(EditSessionCache, KeysKeepCaseDistinctFilesApart) {
  TEditSessionCache cache(20);
  auto lower = NewSession();
  auto upper = NewSession();
  cache.Add("/photos/img_1.cr2", lower);
  EXPECT_FALSE(cache.Find("/photos/IMG_1.CR2"));  // another file on a case-sensitive file system
  cache.Add("/photos/IMG_1.CR2", upper);
  EXPECT_EQ(cache.Count(), 2);
  EXPECT_EQ(cache.Find("/photos/img_1.cr2"), lower);
  EXPECT_EQ(cache.Find("/photos/IMG_1.CR2"), upper);
  // Virtual copies have ids of their own.
  auto copy = NewSession();
  cache.Add("/photos/img_1.cr2|2", copy);
  EXPECT_EQ(cache.Find("/photos/img_1.cr2|2"), copy);
  EXPECT_EQ(cache.Find("/photos/img_1.cr2"), lower);
}

TEST(EditSessionCache, ReplaceReAddRemoveAndClear) {
  TEditSessionCache cache(2);
  auto a = NewSession();
  auto b = NewSession();
  std::weak_ptr<TEditSession> weakA = a;
  cache.Add(Id(1), a);
  cache.Add(Id(2), b);
  a.reset();
  // A new session under an existing key frees the old one.
  auto a2 = NewSession();
  cache.Add(Id(1), a2);
  EXPECT_TRUE(weakA.expired());
  EXPECT_EQ(cache.Find(Id(1)), a2);
  // Adding the same session again keeps it and only refreshes its use: Id(2) becomes the most recent.
  cache.Add(Id(2), b);
  EXPECT_EQ(cache.Find(Id(2)), b);
  std::weak_ptr<TEditSession> weakA2 = a2;
  a2.reset();
  cache.Add(Id(3), NewSession());
  EXPECT_TRUE(weakA2.expired());
  EXPECT_EQ(cache.Find(Id(2)), b);

  cache.Remove("/nothing/here.CR2");  // absent: nothing happens
  EXPECT_EQ(cache.Count(), 2);
  cache.Remove(Id(2));
  EXPECT_FALSE(cache.Find(Id(2)));
  EXPECT_EQ(cache.Count(), 1);
  cache.Add(Id(4), nullptr);  // nothing to store
  EXPECT_EQ(cache.Count(), 1);
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(TEditSessionCache(0).MaxSessions(), 1);
}

TEST(EditSessionCache, AListenerMayRemoveItsSessionWhileNotified) {
  TEditSessionCache cache(5);
  auto s = NewSession();
  TEditSession* raw = s.get();
  const TConnection link =
      s->AddChangedListener([&](TEditSession&, TEditChangeKind, const std::string&) { cache.Remove(Id(1)); });
  cache.Add(Id(1), std::move(s));
  Modify(*raw);  // the cache frees the session inside its own notification
  EXPECT_EQ(cache.Count(), 0);
}

TEST(EditSessionCache, ThePinnedSessionIsNeverEvicted) {
  TEditSessionCache cache(2);
  auto bound = NewSession();
  cache.Add(Id(0), bound);
  cache.Pin(bound.get());
  // Many unmodified sessions come and go (a sync over photos that already match): the pinned one
  // is the least recently used all the time, and stays.
  for (int i = 1; i <= 30; ++i) cache.Add(Id(i), NewSession());
  EXPECT_EQ(cache.Find(Id(0)), bound);
  EXPECT_EQ(cache.Count(), 2);
  // Unpinned, it goes like any other.
  cache.Pin(nullptr);
  cache.Add(Id(31), NewSession());
  cache.Add(Id(32), NewSession());
  EXPECT_EQ(cache.Find(Id(0)), nullptr);
}

TEST(EditSessionCache, TheBoundSessionLivesUntilEveryHolderMovedOn) {
  TEditSessionCache cache(1);
  TBoundSession bound(cache);
  std::vector<std::string> seen;
  // A holder of the bound session: it still reads the old one when told about the next.
  TEditSession* held = nullptr;
  const TConnection link = bound.OnRebind.Connect([&](TEditSession* next) {
    if (held != nullptr) seen.push_back(held->State()->Has("g.exposure") ? "old edited" : "old");
    held = next;
  });
  auto a = NewSession();
  std::weak_ptr<TEditSession> weakA = a;
  cache.Add(Id(1), a);
  bound.Bind(Id(1), std::move(a));
  EXPECT_EQ(cache.Pinned(), held);
  EXPECT_EQ(bound.Path(), Id(1));
  EXPECT_EQ(bound.For(Id(1)).get(), held);
  EXPECT_EQ(bound.For(Id(2)), nullptr);
  Modify(*held);
  held->MarkSaved();
  // The cache lets it go (removed, or pushed out by others), the owner keeps it.
  cache.Remove(Id(1));
  cache.Add(Id(2), NewSession());
  ASSERT_FALSE(weakA.expired());
  // Bound to the next one: the holder hears of it while the old one is alive, then it is freed.
  auto b = cache.Find(Id(2));
  bound.Bind(Id(2), b);
  EXPECT_EQ(seen, std::vector<std::string>{"old edited"});
  EXPECT_TRUE(weakA.expired());
  EXPECT_EQ(held, b.get());
  EXPECT_EQ(cache.Pinned(), b.get());
  // An empty id binds nothing.
  bound.Bind(std::string(), b);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(bound.Session(), nullptr);
  EXPECT_EQ(bound.Path(), "");
  EXPECT_EQ(cache.Pinned(), nullptr);
}

}  // namespace orvid
