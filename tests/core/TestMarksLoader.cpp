#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/UDopFile.h"
#include "core/UMarksLoader.h"
#include "fixtures/QueueWait.h"
#include "fixtures/TempDir.h"
#include "fixtures/ThreadWait.h"

namespace orvid {
using test::TTempDir;
using test::WriteFile;
using test::WaitPending;

namespace {


// Photos whose ".dop" gives each its own rating.
struct TPhotos {
  TTempDir tmp;
  std::vector<std::string> ids;
  explicit TPhotos(int count) {
    for (int i = 1; i <= count; ++i) {
      const std::string photo = tmp.File("IMG_" + std::to_string(i) + ".CR2");
      WriteFile(photo, "raw");
      TPhotoMarks m;
      m.Rating = i;
      WriteDopMarks(photo, m, 0);
      ids.push_back(photo);
    }
  }
};

using TResults = std::vector<std::pair<std::string, std::int32_t>>;

// A main-thread queue that, once closed, holds the thread that posts at its gate until the test
// opens it, and tells whether that thread has ended (a thread_local's destructor runs as its
// thread ends).
class TGatedQueue : public IMainQueue {
 public:
  void Post(std::function<void()> action, int delayMs = 0) override {
    struct TEnd {
      std::atomic<bool>* Ended = nullptr;
      ~TEnd() {
        if (Ended != nullptr) *Ended = true;
      }
    };
    thread_local TEnd end;
    end.Ended = &ended_;
    {
      std::unique_lock<std::mutex> lock(lock_);
      held_ = !open_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      held_ = false;
    }
    queued_.Post(std::move(action), delayMs);
  }
  void Close() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_; });
  }
  bool PosterEnded() const { return ended_; }
  TManualMainQueue& Queued() { return queued_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  bool held_ = false;
  std::atomic<bool> ended_{false};
  TManualMainQueue queued_;
};

}  // namespace

TEST(MarksLoader, DeliversWantedPhotosInOrderOnTheMainThread) {
  TPhotos photos(3);
  // A damaged sidecar gives a photo without marks and does not stop the worker.
  const std::string damaged = photos.tmp.File("BAD.CR2");
  WriteFile(damaged, "raw");
  WriteFile(damaged + ".dop", R"({"format": 1, "meta": {"rating": 2.5}})");

  TManualMainQueue queue;
  TResults got;
  TMarksLoader loader(&queue);
  loader.SetOnResult([&](const std::string& id, const TPhotoMarks& m) { got.emplace_back(id, m.Rating); });
  loader.SetWanted({photos.ids[2], damaged, photos.ids[0]});
  ASSERT_TRUE(WaitPending(queue, 3));
  EXPECT_TRUE(got.empty());  // nothing runs off the main queue
  EXPECT_EQ(queue.RunDue(), 3);
  EXPECT_EQ(got, (TResults{{photos.ids[2], 3}, {damaged, 0}, {photos.ids[0], 1}}));

  // The idle worker wakes for a new list; an emptied list reads nothing more.
  got.clear();
  loader.SetWanted({photos.ids[1]});
  ASSERT_TRUE(WaitPending(queue, 1));
  loader.SetWanted({});
  queue.RunDue();
  EXPECT_EQ(got, (TResults{{photos.ids[1], 2}}));

  // Without a handler results are dropped.
  loader.SetOnResult(nullptr);
  loader.SetWanted({photos.ids[0]});
  ASSERT_TRUE(WaitPending(queue, 1));
  EXPECT_EQ(queue.RunDue(), 1);
  EXPECT_EQ(got.size(), 1u);
}

TEST(MarksLoader, ResetDropsResultsInFlightSetWantedDoesNot) {
  TPhotos photos(3);
  TManualMainQueue queue;
  TResults got;
  TMarksLoader loader(&queue);
  loader.SetOnResult([&](const std::string& id, const TPhotoMarks& m) { got.emplace_back(id, m.Rating); });

  // A new wanted list keeps what was already read for the old one.
  loader.SetWanted({photos.ids[0]});
  ASSERT_TRUE(WaitPending(queue, 1));
  loader.SetWanted({photos.ids[1]});
  ASSERT_TRUE(WaitPending(queue, 2));
  queue.RunDue();
  EXPECT_EQ(got, (TResults{{photos.ids[0], 1}, {photos.ids[1], 2}}));

  // A reset drops the result already on its way; later requests arrive again.
  got.clear();
  loader.SetWanted({photos.ids[2]});
  ASSERT_TRUE(WaitPending(queue, 1));
  loader.Reset();
  EXPECT_EQ(queue.RunDue(), 1);
  EXPECT_TRUE(got.empty());
  loader.SetWanted({photos.ids[0]});
  ASSERT_TRUE(WaitPending(queue, 1));
  queue.RunDue();
  EXPECT_EQ(got, (TResults{{photos.ids[0], 1}}));
}

TEST(MarksLoader, DestroyedLoaderCallsNoHandlerForQueuedResults) {
  TPhotos photos(2);
  TGatedQueue queue;
  int calls = 0;
  auto loader = std::make_unique<TMarksLoader>(&queue);
  loader->SetOnResult([&](const std::string&, const TPhotoMarks&) { ++calls; });
  loader->SetWanted(photos.ids);
  ASSERT_TRUE(WaitPending(queue.Queued(), 2));
  // Many more wanted than will be read before the stop; the worker is held with its next result.
  queue.Close();
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back(photos.ids[i % 2]);
  loader->SetWanted(many);
  ASSERT_TRUE(queue.WaitHeld());
  {
    // The worker goes on once the destructor waits for it.
    test::TOpenWhenAsleep opener(test::TThreadProbe(), [&] { queue.Open(); });
    loader.reset();
    // The worker has ended: nothing can be queued any more.
    EXPECT_TRUE(queue.PosterEnded());
    opener.Done();
  }
  const std::size_t queued = queue.Queued().PendingCount();
  EXPECT_GE(queued, 3u);
  // The queued closures keep the link alive and call no handler.
  EXPECT_EQ(queue.Queued().RunDue(), static_cast<int>(queued));
  EXPECT_EQ(calls, 0);
}

TEST(MarksLoader, HandlerMayStopTheLoader) {
  TPhotos photos(2);
  TManualMainQueue queue;
  int calls = 0;
  auto loader = std::make_unique<TMarksLoader>(&queue);
  loader->SetOnResult([&](const std::string&, const TPhotoMarks&) {
    ++calls;
    loader.reset();
  });
  loader->SetWanted(photos.ids);
  ASSERT_TRUE(WaitPending(queue, 2));
  queue.RunDue();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loader, nullptr);
}

TEST(MarksLoader, NeedsAQueue) { EXPECT_THROW(TMarksLoader(nullptr), EArgumentException); }

}  // namespace orvid
