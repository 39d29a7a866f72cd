/*
 * Checks a loader that reads metadata on a worker thread, hands results to the main thread through
 * a queue and keeps them in a cache of limited size. Most tests use TFakeReader, which can hold a
 * read until it is released, and TManualMainQueue, which delivers only when RunDue is called, so
 * the order of reads and deliveries is fixed by the test and not by timing. The loader has one
 * current path: a newer Request replaces it, and a result for another path is cached without being
 * shown. The last tests read real files.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fixtures/FileFaults.h"
#include "fixtures/Names.h"
#include "fixtures/QueueWait.h"
#include "fixtures/TempDir.h"
#include "fixtures/ThreadWait.h"
#include "core/UFileSeam.h"
#include "core/UMainQueue.h"
#include "panels/UMetadataLoader.h"

namespace orvid {
namespace {

// Metadata whose one EXIF row names the path it was read for.
TPhotoMetadata MetaFor(const std::string& path) {
  TPhotoMetadata metadata;
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Path", path);
  metadata.AddSection(std::move(exif));
  return metadata;
}

// A reader that notes every path it starts and holds gated paths until released.
class TFakeReader {
 public:
  // The returned function keeps a pointer to this object and runs on the loader's thread, so the
  // reader must live until the loader has been destroyed.
  TMetadataReader Reader() {
    return [this](const std::string& path) {
      std::unique_lock<std::mutex> lock(lock_);
      // Noted before the wait, so that WaitStarted can see a read that is being held at its gate.
      started_.push_back(path);
      changed_.notify_all();
      // The wait gives up the lock while it sleeps, so Gate, Release and Started still work during
      // a held read.
      changed_.wait(lock, [&] { return gated_.count(path) == 0; });
      if (path == "throws") throw std::runtime_error("damaged");
      if (path.rfind("empty", 0) == 0) return TPhotoMetadata();
      return MetaFor(path);
    };
  }
  void Gate(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    gated_.insert(path);
  }
  void Release(const std::string& path) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      gated_.erase(path);
    }
    // Wakes everyone, because held reads and WaitStarted sleep on the same condition; waking a
    // single one could pick the wrong sleeper.
    changed_.notify_all();
  }
  // Gives up after 30 seconds and returns false, so a read that never starts fails the test
  // instead of hanging it.
  bool WaitStarted(const std::string& path) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const auto& p : started_)
        if (p == path) return true;
      return false;
    });
  }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<std::string> gated_;
  std::vector<std::string> started_;
};

struct TShown {
  std::string Path;
  std::string Row;  // the metadata's path row, empty for empty metadata
};

class MetadataLoaderTest : public ::testing::Test {
 protected:
  // Kept apart from the fixture's set-up because the tests need different capacities. The handler
  // notes an empty row when there is no EXIF section, which is how empty metadata shows up.
  void Make(int capacity) {
    loader = std::make_unique<TMetadataLoader>(capacity, &queue, reader.Reader());
    loader->SetOnResult([this](const std::string& path, const IPhotoMetadata& metadata) {
      const TMetaSection* exif = metadata->Find(mkExif);
      shown.push_back({path, exif != nullptr ? exif->Items().front().Value : std::string()});
    });
  }
  // Runs queued deliveries until the path is cached.
  bool WaitCached(const std::string& path) {
    // One round may deliver a result for another path, so it goes on until the wanted one is
    // cached. It stops early if nothing arrives in the queue, and the count keeps it from running
    // without end.
    for (int i = 0; i < 6000 && !loader->Cached(path); ++i) {
      if (!test::WaitPending(queue, 1)) return false;
      queue.RunDue();
    }
    return loader->Cached(path) != nullptr;
  }

  TFakeReader reader;  // outlives the loader
  TManualMainQueue queue;
  // Declared after the reader and the queue, so it is destroyed before both, which it uses until
  // its worker has ended.
  std::unique_ptr<TMetadataLoader> loader;
  std::vector<TShown> shown;
};

TEST_F(MetadataLoaderTest, ANewWishReplacesOneNotStarted) {
  Make(300);
  reader.Gate("busy");
  loader->Request("busy");
  // The worker must be busy before A is asked for; otherwise A could already be running when B
  // comes, and would be read as well.
  ASSERT_TRUE(reader.WaitStarted("busy"));
  loader->Request("A");
  loader->Request("B");
  reader.Release("busy");
  ASSERT_TRUE(WaitCached("B"));
  EXPECT_EQ(reader.Started(), (std::vector<std::string>{"busy", "B"}));
  EXPECT_EQ(loader->Cached("A"), nullptr);
  EXPECT_NE(loader->Cached("busy"), nullptr);  // read for nobody: cached, not shown
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Path, "B");
  EXPECT_EQ(shown[0].Row, "B");
}

TEST_F(MetadataLoaderTest, AReadOvertakenIsCachedButOnlyTheCurrentIsShown) {
  Make(300);
  reader.Gate("A");
  loader->Request("A");
  ASSERT_TRUE(reader.WaitStarted("A"));
  loader->Request("B");
  reader.Release("A");
  ASSERT_TRUE(WaitCached("B"));
  EXPECT_NE(loader->Cached("A"), nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Path, "B");
  // Going back to A is answered at once from the cache, without a read.
  loader->Request("A");
  // No RunDue is called in between: a cached path calls the handler inside Request itself.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].Row, "A");
  EXPECT_EQ(reader.Started().size(), 2u);
}

TEST_F(MetadataLoaderTest, ACachedPathIsAnsweredInsideRequestAndCancelsTheWish) {
  Make(300);
  loader->Request("A");
  ASSERT_TRUE(WaitCached("A"));
  shown.clear();
  reader.Gate("busy");
  loader->Request("busy");
  ASSERT_TRUE(reader.WaitStarted("busy"));
  loader->Request("B");
  EXPECT_TRUE(loader->Pending());
  loader->Request("A");
  // The read of "busy" is still held at this point, so Pending speaks of a wish that waits and not
  // of a read that runs.
  EXPECT_FALSE(loader->Pending());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Path, "A");
  reader.Release("busy");
  ASSERT_TRUE(WaitCached("busy"));
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(MetadataLoaderTest, AnEmptyPathCancelsAndLaterResultsAreOnlyCached) {
  Make(300);
  reader.Gate("A");
  loader->Request("A");
  ASSERT_TRUE(reader.WaitStarted("A"));
  loader->Request("B");
  // A is being read and B is waiting. The empty path drops B, which is never read, and leaves A to
  // finish with nobody to show it to.
  loader->Request("");
  EXPECT_FALSE(loader->Pending());
  EXPECT_EQ(loader->Current(), "");
  reader.Release("A");
  ASSERT_TRUE(WaitCached("A"));
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(loader->Cached("B"), nullptr);
}

TEST_F(MetadataLoaderTest, EmptyAndFailedReadsAreCachedAsEmptyMetadata) {
  Make(300);
  for (const std::string path : {"empty.jpg", "throws"}) {
    shown.clear();
    loader->Request(path);
    ASSERT_TRUE(WaitCached(path));
    ASSERT_EQ(shown.size(), 1u) << path;
    EXPECT_TRUE(loader->Cached(path)->Sections().empty()) << path;
    loader->Request(path);  // a hit, no second read
    EXPECT_EQ(shown.size(), 2u) << path;
  }
  // Four requests but two reads: a reader that throws leaves an empty entry in the cache, just as
  // a file without metadata does.
  EXPECT_EQ(reader.Started().size(), 2u);
}

TEST_F(MetadataLoaderTest, PathsDifferingInCaseAreDifferentEntries) {
  Make(300);
  loader->Request("/p/a.jpg");
  ASSERT_TRUE(WaitCached("/p/a.jpg"));
  loader->Request("/p/A.jpg");
  // Still missing even if the read has already ended, because a result enters the cache only when
  // the queue delivers it.
  EXPECT_FALSE(loader->Cached("/p/A.jpg"));
  ASSERT_TRUE(WaitCached("/p/A.jpg"));
  EXPECT_EQ(loader->CachedCount(), 2u);
  EXPECT_EQ(shown.back().Row, "/p/A.jpg");
}

TEST_F(MetadataLoaderTest, TheCacheIsFirstInFirstOut) {
  Make(300);
  for (int i = 0; i < 300; ++i) {
    loader->Request(test::Numbered("p", i));
    ASSERT_TRUE(WaitCached(test::Numbered("p", i)));
  }
  // Were the cache to keep what was used last, this hit would save p0 and p300 would push out p1
  // instead.
  loader->Request("p0");  // a hit does not make the first entry younger
  loader->Request("p300");
  ASSERT_TRUE(WaitCached("p300"));
  EXPECT_EQ(loader->CachedCount(), 300u);
  EXPECT_EQ(loader->Cached("p0"), nullptr);
  EXPECT_NE(loader->Cached("p1"), nullptr);
}

TEST_F(MetadataLoaderTest, WithNoRoomResultsAreNeitherCachedNorShown) {
  Make(0);
  loader->Request("A");
  // WaitCached is of no use here, since with a capacity of 0 the path never gets cached; the test
  // waits for the delivery itself.
  ASSERT_TRUE(test::WaitPending(queue, 1));
  queue.RunDue();
  EXPECT_EQ(loader->CachedCount(), 0u);
  EXPECT_TRUE(shown.empty());
}

TEST_F(MetadataLoaderTest, AReceiverMayKeepTheMetadataPastTheCache) {
  IPhotoMetadata kept;
  // With room for one entry, B pushes A out. The metadata held by the receiver must outlast both
  // that and the loader, so the handler's argument shares ownership.
  loader = std::make_unique<TMetadataLoader>(1, &queue, reader.Reader());
  loader->SetOnResult([&](const std::string&, const IPhotoMetadata& metadata) {
    if (!kept) kept = metadata;
  });
  loader->Request("A");
  ASSERT_TRUE(WaitCached("A"));
  loader->Request("B");
  ASSERT_TRUE(WaitCached("B"));
  EXPECT_EQ(loader->Cached("A"), nullptr);
  loader.reset();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Find(mkExif)->Items().front().Value, "A");
}

TEST_F(MetadataLoaderTest, DestroyingWithAReadRunningAndResultsQueuedIsSafe) {
  Make(300);
  loader->Request("A");
  // The result is left in the queue on purpose, so that one delivery is waiting while the next
  // read runs.
  ASSERT_TRUE(test::WaitPending(queue, 1));  // A's result waits in the queue
  reader.Gate("B");
  loader->Request("B");
  ASSERT_TRUE(reader.WaitStarted("B"));
  {
    // The read ends once the destructor waits for the worker.
    test::TOpenWhenAsleep release(test::TThreadProbe(), [&] { reader.Release("B"); });
    loader.reset();
    release.Done();
  }
  // Both results are delivered to a link whose loader is gone: dropped, no handler runs.
  EXPECT_EQ(queue.PendingCount(), 2u);
  queue.RunDue();
  EXPECT_TRUE(shown.empty());
}

TEST_F(MetadataLoaderTest, ALoaderMadeAndDestroyedAtOnceNeverHangs) {
  // The stop can come before the worker first waits; it must not be missed.
  for (int i = 0; i < 200; ++i) {
    Make(300);
    // Every other round also asks for a path, so the stop meets both an idle worker and one with
    // something to do.
    if (i % 2 == 1) loader->Request(test::Numbered("A", i));
    loader.reset();
  }
  // Rounds that got as far as a result have left it in the queue; delivered now, it must not reach
  // the handler.
  queue.RunDue();
  EXPECT_TRUE(shown.empty());
}

TEST_F(MetadataLoaderTest, AHandlerMayDestroyTheLoader) {
  Make(300);
  // Takes the place of the handler set by Make. The loader is gone when it returns, so the code
  // that calls a handler must not touch the loader afterwards.
  loader->SetOnResult([this](const std::string&, const IPhotoMetadata&) { loader.reset(); });
  loader->Request("A");
  ASSERT_TRUE(test::WaitPending(queue, 1));
  queue.RunDue();
  EXPECT_EQ(loader, nullptr);
}

TEST(MetadataLoaderFiles, ReadsRealFilesAndGivesEmptyMetadataForMissingOnes) {
  TManualMainQueue queue;
  // No reader is passed, so the loader uses its default one, which reads the files themselves.
  TMetadataLoader loader(300, &queue);
  std::vector<std::pair<std::string, IPhotoMetadata>> shown;
  loader.SetOnResult([&](const std::string& path, const IPhotoMetadata& metadata) { shown.emplace_back(path, metadata); });
  const std::string canon = std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg";
  for (const std::string& path : {canon, std::string(ORVID_TEST_DATA) + "/metadata/missing.jpg"}) {
    loader.Request(path);
    ASSERT_TRUE(test::WaitPending(queue, 1));
    queue.RunDue();
  }
  ASSERT_EQ(shown.size(), 2u);
  const TMetaSection* exif = shown[0].second->Find(mkExif);
  ASSERT_NE(exif, nullptr);
  EXPECT_TRUE(exif->HasRow("Model"));
  EXPECT_FALSE(shown[0].second->IsUnread());
  EXPECT_TRUE(shown[1].second->Sections().empty());
  EXPECT_TRUE(shown[1].second->IsUnread()) << "nothing is known of a file not there";
}

// A file that could not be opened (not there yet, no permission) is read again at the next wish
// and then kept: its metadata follow the latest read.
TEST(MetadataLoaderFiles, AFileThatCouldNotBeOpenedIsReadAgain) {
  test::TTempDir dir;
  TManualMainQueue queue;
  TMetadataLoader loader(300, &queue);
  std::vector<IPhotoMetadata> shown;
  loader.SetOnResult([&](const std::string&, const IPhotoMetadata& metadata) { shown.push_back(metadata); });
  const std::string photo = dir.File("a.jpg");
  // An ASSERT inside the lambda leaves only the lambda, so each call is wrapped in
  // ASSERT_NO_FATAL_FAILURE to end the test as well.
  auto ask = [&] {
    loader.Request(photo);
    ASSERT_TRUE(test::WaitPending(queue, 1));
    queue.RunDue();
  };
  ASSERT_NO_FATAL_FAILURE(ask());
  test::WriteFile(photo, test::ReadFile(std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg"));
  {
    // The file exists by now, but opening it is refused for as long as this block lasts, so the
    // second read fails for another reason than the first.
    const test::TFileFault refused(fcOpen, EACCES, photo);
    ASSERT_NO_FATAL_FAILURE(ask());
  }
  ASSERT_EQ(shown.size(), 2u);
  for (const IPhotoMetadata& unread : shown) EXPECT_TRUE(unread->IsUnread());
  // A result that could not be read is shown but not cached, which is what makes the next Request
  // read again instead of answering from the cache.
  EXPECT_EQ(loader.Cached(photo), nullptr);
  ASSERT_NO_FATAL_FAILURE(ask());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_FALSE(shown[2]->IsUnread());
  EXPECT_NE(shown[2]->Find(mkExif), nullptr);
  EXPECT_EQ(loader.Cached(photo), shown[2]);
}

}  // namespace
}  // namespace orvid
