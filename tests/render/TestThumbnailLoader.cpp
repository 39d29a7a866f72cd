/*
 * Drives the thumbnail loader with a scripted job, then makes thumbnails from files on disk, and
 * last checks the single steps of reduction, preview decoding and editing. In the loader tests the
 * job runs on worker threads and records what it did in a TScript under its mutex, while results
 * wait in a manual queue until the test thread runs it. A test therefore fills the script, sets
 * the wanted list, waits for a start or a queued result, drains the queue and then compares. The
 * order of starts and the order of deliveries are recorded apart, because a held key can start
 * first and arrive last. In the file tests the thumbnail's size often tells which source it came
 * from.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>


#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchImages.h"
#include "core/UDopFile.h"
#include "core/UEditState.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UMainQueue.h"
#include "decode/UJpegCodec.h"
#include "fixtures/FakePicture.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "render/UDevelopedCache.h"
#include "render/UThumbnailCache.h"
#include "render/UThumbnailLoader.h"

namespace orvid {
namespace {

using namespace std::chrono_literals;
using test::WriteFile;

// ---- the loader with a stand-in job ----

// What the stand-in job does per key: by default it returns a small picture at once; a held key
// waits until released (or, when it heeds the token, until cancelled).
struct TScript {
  // Guards the members below, which workers and the test thread share. Tests fill the sets without
  // it only before the first SetWanted, when there is nothing for a job to run on.
  std::mutex Lock;
  // Signalled when a job starts and when a key is released. A cancelled token does not signal it,
  // which is why a held job wakes by itself every millisecond.
  std::condition_variable Changed;
  std::set<std::string> Held;
  // False plays a job that goes on after its token is cancelled; true lets a cancelled token end
  // the hold.
  bool HeedCancel = false;
  std::set<std::string> Throws;
  std::set<std::string> Nothing;  // returns nil: a cancelled job
  // Keys in the order their jobs began, including those that later throw or return nil.
  std::vector<std::string> Started;
  std::vector<bool> DiskFlags;
  // Weak, so that the script keeps no picture alive and a test can see whether dropped results
  // were freed. Entries come in the order jobs finish, not start, and jobs that throw or return
  // nil add none.
  std::vector<std::weak_ptr<const TBgraPicture>> Pictures;

  // Wakes every waiter, since held jobs and WaitStarted share one condition variable and a single
  // wake-up could go to the wrong one.
  void Release(const std::string& key) {
    std::lock_guard<std::mutex> g(Lock);
    Held.erase(key);
    Changed.notify_all();
  }
  // Counts starts since the script was made, not since the last call. It gives false after 60
  // seconds, and says nothing about whether the jobs have ended.
  bool WaitStarted(std::size_t n) {
    std::unique_lock<std::mutex> l(Lock);
    return Changed.wait_for(l, 60s, [&] { return Started.size() >= n; });
  }
  std::vector<std::string> StartedKeys() {
    std::lock_guard<std::mutex> g(Lock);
    return Started;
  }
  // The returned job keeps a pointer to this script, so the script must outlive the loader that
  // runs it.
  TThumbnailJob Job() {
    return [this](const std::string& key, int maxSide, bool disk, const IRawCancelToken& token) {
      // Held for the whole job except inside wait_for, which gives it up while sleeping; that lets
      // other jobs run while one key is held.
      std::unique_lock<std::mutex> l(Lock);
      // Recorded before the hold, so that WaitStarted can see a job that is still waiting for its
      // release.
      Started.push_back(key);
      DiskFlags.push_back(disk);
      Changed.notify_all();
      while (Held.count(key) != 0 && !(HeedCancel && token->GetCancelled())) Changed.wait_for(l, 1ms);
      if (Throws.count(key) != 0) throw std::runtime_error("broken");
      if (Nothing.count(key) != 0) return std::shared_ptr<TThumbnailResult>();
      auto result = std::make_shared<TThumbnailResult>();
      result->Path = key;
      result->Surface = TBgraPicture::Create(2, 2);
      // Carries the size the job was given back to the test, which has no other view of that
      // argument.
      result->Rotation = maxSide;
      Pictures.push_back(result->Surface);
      return result;
    };
  }
};

// A loader wired to its own queue and script. The script is declared before the loader because the
// job points into it.
struct TBench {
  TManualMainQueue Queue;
  TScript Script;
  std::unique_ptr<TThumbnailLoader> Loader;
  // Filled by the loader's handler and read without a lock: the tests rely on the handler running
  // inside Queue.RunDue, on their own thread.
  std::vector<TThumbnailResult> Results;

  explicit TBench(int workers, int maxSide = 256) {
    Loader = std::make_unique<TThumbnailLoader>(workers, maxSide, &Queue, Script.Job());
    Loader->SetOnResult([this](const TThumbnailResult& r) { Results.push_back(r); });
  }
  ~TBench() {
    // Held jobs end so that the workers can be joined.
    {
      // No signal is needed, as held jobs look again within a millisecond. The lock must be gone
      // before the loader is destroyed, or the jobs could not get it back and the join would wait
      // for ever.
      std::lock_guard<std::mutex> g(Script.Lock);
      Script.Held.clear();
    }
    Loader.reset();
  }
  // Runs the queue until Results holds n entries in total, counting those already there; false
  // after 60 seconds.
  bool RunUntilResults(std::size_t n) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      Queue.RunDue();
      if (Results.size() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Gives results that should not come the time to show themselves, so that a test can check their
  // absence.
  void RunFor(std::chrono::milliseconds span) {
    for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
      Queue.RunDue();
      std::this_thread::sleep_for(1ms);
    }
    // Picks up what was queued during the last sleep.
    Queue.RunDue();
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& r : Results) paths.push_back(r.Path);
    return paths;
  }
};

// With a single worker the order of starts is the order of the list. "a" is taken first, then the
// list becomes x, c, y, so "b" must not run at all and "c" comes after "x".
TEST(ThumbnailLoader, OneWorkerTakesFromTheFrontOfTheLatestList) {
  TBench b(1);
  b.Script.Held = {"a"};
  b.Loader->SetWanted({"a", "b", "c"});
  ASSERT_TRUE(b.Script.WaitStarted(1));
  // The list changes while "a" is made: "b" and "c" are no longer wanted.
  b.Loader->SetWanted({"x", "c", "y"});
  b.Script.Release("a");
  ASSERT_TRUE(b.RunUntilResults(4));
  // Four results are in; a fifth, such as a leftover "b", would turn up in this span and spoil the
  // comparison.
  b.RunFor(30ms);
  EXPECT_EQ(b.Paths(), (std::vector<std::string>{"a", "x", "c", "y"}));
  EXPECT_EQ(b.Script.StartedKeys(), b.Paths());
  EXPECT_EQ(b.Results[0].Rotation, 256) << "the job gets the loader's size";
  EXPECT_EQ(b.Loader->MaxSide(), 256);
  EXPECT_TRUE(b.Results[0].Surface);
  EXPECT_FALSE(b.Results[0].Failed);
}

// The second worker is free while "a" is held, so it would start "a" again if the loader did not
// know that the key is running.
TEST(ThumbnailLoader, AKeyWishedAgainWhileItRunsIsMadeOnce) {
  TBench b(2);
  b.Script.Held = {"a"};
  b.Loader->SetWanted({"a"});
  ASSERT_TRUE(b.Script.WaitStarted(1));
  b.Loader->SetWanted({"a", "b", "a"});
  ASSERT_TRUE(b.Script.WaitStarted(2));
  // Delivers "b" while "a" is still held, which settles the order b, a expected below, and leaves
  // the free worker time to take "a" a second time by mistake.
  b.RunFor(30ms);
  b.Script.Release("a");
  ASSERT_TRUE(b.RunUntilResults(2));
  b.RunFor(50ms);
  EXPECT_EQ(b.Script.StartedKeys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(b.Paths(), (std::vector<std::string>{"b", "a"}));
}

// A refresh outdates what was taken of the key before it: a running job's result (or one on its
// way) is dropped, and the key, wanted again, is made once more after the job ends.
TEST(ThumbnailLoader, ARefreshedKeyIsMadeAgainAfterItsRunningJob) {
  TBench b(2);
  b.Script.Held = {"a"};
  b.Loader->SetWanted({"a"});
  ASSERT_TRUE(b.Script.WaitStarted(1));
  // Comes while the first job is held, so that job's picture is outdated before it exists.
  b.Loader->Refresh("a");
  b.Loader->SetWanted({"a", "b"});
  ASSERT_TRUE(b.RunUntilResults(1));
  EXPECT_EQ(b.Paths(), std::vector<std::string>{"b"}) << "the refreshed key waits for its running job";
  b.Script.Release("a");
  ASSERT_TRUE(b.RunUntilResults(2));
  b.RunFor(30ms);
  EXPECT_EQ(b.Script.StartedKeys(), (std::vector<std::string>{"a", "b", "a"}));
  ASSERT_EQ(b.Paths(), (std::vector<std::string>{"b", "a"})) << "the outdated result is dropped";
  {
    std::lock_guard<std::mutex> g(b.Script.Lock);
    // Finishing order: "b" is 0, the outdated "a" is 1 and the repeated "a" is 2. Paths alone
    // could not tell the two jobs for "a" apart.
    ASSERT_EQ(b.Script.Pictures.size(), 3u);
    EXPECT_EQ(b.Results[1].Surface, b.Script.Pictures[2].lock()) << "the result is the second job's";
  }

  // A result already queued when the refresh comes is dropped as well, and the key made again.
  b.Results.clear();
  // The queue is watched but not run, so the result of "c" is still on its way when the refresh
  // comes.
  b.Loader->SetWanted({"c"});
  while (b.Queue.PendingCount() == 0) std::this_thread::sleep_for(1ms);
  b.Loader->Refresh("c");
  b.Loader->SetWanted({"c"});
  // Three jobs started above, so "c" is the fourth and its repeat the fifth.
  ASSERT_TRUE(b.Script.WaitStarted(5));
  // Compares picture identity, since both jobs for "c" deliver the same path. Pictures[4] is the
  // fifth job's, and it has to be the last result delivered.
  auto secondArrived = [&] {
    std::lock_guard<std::mutex> g(b.Script.Lock);
    return b.Script.Pictures.size() == 5 && !b.Results.empty() && b.Results.back().Surface &&
           b.Results.back().Surface == b.Script.Pictures[4].lock();
  };
  for (auto end = std::chrono::steady_clock::now() + 60s; !secondArrived() && std::chrono::steady_clock::now() < end;) {
    b.Queue.RunDue();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(secondArrived()) << "the last word is the second job's";
}

// Covers both places a result can be in when the reset comes: already in the queue ("quick") and
// still being made ("slow").
TEST(ThumbnailLoader, ResetDropsResultsOfEarlierJobsAndCancelsThem) {
  TBench b(2);
  b.Script.Held = {"slow"};
  b.Script.HeedCancel = true;
  b.Loader->SetWanted({"slow", "quick"});
  ASSERT_TRUE(b.Script.WaitStarted(2));
  // "quick" is queued, "slow" runs: after the reset neither reaches the handler.
  while (b.Queue.PendingCount() == 0) std::this_thread::sleep_for(1ms);
  // Nobody releases "slow", so its hold can end here only through the cancelled token.
  b.Loader->Reset();
  b.RunFor(100ms);
  EXPECT_TRUE(b.Results.empty());
  EXPECT_EQ(b.Script.StartedKeys().size(), 2u) << "the wanted list went with the reset";
  {
    std::lock_guard<std::mutex> g(b.Script.Lock);
    // "slow" adds a picture as well: cancelling ends its wait, and the scripted job then goes on
    // to return a result, which the loader has to drop.
    ASSERT_EQ(b.Script.Pictures.size(), 2u);
    for (const auto& picture : b.Script.Pictures) EXPECT_TRUE(picture.expired()) << "dropped results are freed";
  }

  // Keys wanted after the reset arrive.
  b.Loader->SetWanted({"quick"});
  ASSERT_TRUE(b.RunUntilResults(1));
  EXPECT_EQ(b.Paths(), std::vector<std::string>{"quick"});
}

// The held job outlives the reset, because HeedCancel stays false. The new wish for "a" must
// neither run beside the old job nor be lost when that job ends.
TEST(ThumbnailLoader, AKeyWishedAgainAfterResetWaitsForItsOldJobAndArrives) {
  TBench b(2);
  b.Script.Held = {"a"};  // the old job does not heed its token
  b.Loader->SetWanted({"a"});
  ASSERT_TRUE(b.Script.WaitStarted(1));
  b.Loader->Reset();
  b.Loader->SetWanted({"a", "b"});
  ASSERT_TRUE(b.RunUntilResults(1));
  EXPECT_EQ(b.Paths(), std::vector<std::string>{"b"}) << "the other worker passes over the waiting key";
  b.Script.Release("a");
  ASSERT_TRUE(b.RunUntilResults(2));
  b.RunFor(30ms);
  EXPECT_EQ(b.Paths(), (std::vector<std::string>{"b", "a"})) << "the old job's result is dropped, the new one arrives";
  EXPECT_EQ(b.Script.StartedKeys(), (std::vector<std::string>{"a", "b", "a"}));
}

// One worker takes bad, gone, ok in turn, so the arrival of "ok" also shows that the worker
// carries on after an exception and after a nil result.
TEST(ThumbnailLoader, FailuresAreDeliveredAndCancelledJobsAreNot) {
  TBench b(1);
  b.Script.Throws = {"bad"};
  b.Script.Nothing = {"gone"};
  b.Loader->SetDiskCache(true);
  EXPECT_TRUE(b.Loader->DiskCache());
  b.Loader->SetWanted({"bad", "gone", "ok"});
  ASSERT_TRUE(b.RunUntilResults(2));
  b.RunFor(30ms);
  ASSERT_EQ(b.Paths(), (std::vector<std::string>{"bad", "ok"}));
  EXPECT_TRUE(b.Results[0].Failed);
  EXPECT_FALSE(b.Results[0].Surface);
  EXPECT_FALSE(b.Results[1].Failed);
  // Declared after the bench, so it is released before the bench's destructor takes the same
  // mutex.
  std::lock_guard<std::mutex> g(b.Script.Lock);
  EXPECT_EQ(b.Script.DiskFlags, (std::vector<bool>{true, true, true}));
}

// Uses a queue and a script of its own instead of TBench, because both have to outlive the loader
// and be looked at afterwards.
TEST(ThumbnailLoader, DestroyingStopsWorkersAndFreesQueuedResultsUnseen) {
  TManualMainQueue queue;
  TScript script;
  int seen = 0;
  {
    TThumbnailLoader loader(3, 256, &queue, script.Job());
    loader.SetOnResult([&](const TThumbnailResult&) { ++seen; });
    // "held" is not released in this test, so its cancelled token is what lets the worker be
    // joined.
    script.HeedCancel = true;
    script.Held = {"held"};
    loader.SetWanted({"a", "b", "held"});
    ASSERT_TRUE(script.WaitStarted(3));
    while (queue.PendingCount() < 2) std::this_thread::sleep_for(1ms);
  }  // the held job is cancelled, every worker joined
  // At least two, for "a" and "b"; the check leaves open whether the cancelled job queues
  // something too.
  EXPECT_GE(queue.PendingCount(), 2u);
  // The queued entries run after the loader is gone and must not call its handler.
  queue.RunDue();
  EXPECT_EQ(seen, 0);
  // Read without the lock, since the workers have been joined and no job can add to the list.
  for (const auto& picture : script.Pictures) EXPECT_TRUE(picture.expired());

  // Without workers nothing is made; an empty list and a loader that goes at once are fine.
  {
    TThumbnailLoader idle(0, 256, &queue, script.Job());
    idle.SetWanted({"a"});
    idle.SetWanted({});
  }
  { TThumbnailLoader quick(4, 256, &queue, script.Job()); }
  // Still the three from the first loader: neither the one without workers nor the one destroyed
  // at once started a job.
  EXPECT_EQ(script.StartedKeys().size(), 3u);
  EXPECT_THROW(TThumbnailLoader(1, 256, nullptr), EArgumentException);
}

// ---- making thumbnails of real files ----

// An application folder and a photo folder of their own.
struct TFiles : test::TAppDataDir {
  // Shared by all Make calls of one test, so once cancelled it stays cancelled for the calls that
  // follow.
  IRawCancelToken Token = std::make_shared<TRawCancelToken>();

  // Writes a flat picture, so its brightness can be read at the centre whatever the scaling did.
  std::string Jpeg(const std::string& name, int w, int h, std::uint8_t grey) {
    test::TJpegSpec spec;
    spec.width = w;
    spec.height = h;
    spec.samples.assign(std::size_t(w) * h * 3, grey);
    const std::string path = dir.File(name);
    WriteFile(path, test::BuildJpeg(spec));
    return path;
  }
  std::string Dng(const std::string& name, int orientation) {
    test::TDngOptions o;
    o.orientation = orientation;
    o.previews = {{true, 320, 240}};
    const std::string path = dir.File(name);
    WriteFile(path, test::BuildDng(o));
    return path;
  }
  // Calls the real job on the test thread, without a loader or queue. The edit is not passed in:
  // the key names the file, and the edit comes from its sidecar.
  std::shared_ptr<TThumbnailResult> Make(const std::string& key, bool disk, int maxSide = 256) {
    return MakeThumbnail(key, maxSide, disk, Token);
  }
};

IEditState Exposure(double ev) { return EmptyEditState()->Apply({TEditChange::Number("g.exposure", ev)}); }

// Reads the centre pixel, with green in bits 8 to 15: 0xFFC8783C gives 0x78, which is 120.
int Green(const IBgraPicture& p) { return int((p->PixelAt(p->Width() / 2, p->Height() / 2) >> 8) & 255); }

TEST(ThumbnailMaking, RasterFileRenderedWithItsEdit) {
  TFiles f;
  const std::string plain = f.Jpeg("plain.jpg", 400, 300, 100);
  const std::string edited = f.Jpeg("edited.jpg", 400, 300, 100);
  WriteDopEdit(edited, Exposure(1));

  const auto a = f.Make(plain, true);
  const auto b = f.Make(edited, true);
  ASSERT_TRUE(a && a->Surface && b && b->Surface);
  EXPECT_EQ(a->Path, plain);
  EXPECT_FALSE(a->Failed);
  EXPECT_EQ(a->Rotation, 0);
  EXPECT_EQ(a->Surface->Width(), 256);
  // 300 * 256 / 400 = 192, so the longer side meets the size asked exactly.
  EXPECT_EQ(a->Surface->Height(), 192);
  EXPECT_NEAR(Green(a->Surface), 100, 3);
  EXPECT_GT(Green(b->Surface), Green(a->Surface) + 30) << "the edit's exposure shows";

  // Both went to the disk cache; the next call is a hit.
  IBgraPicture cached;
  // Preset to values the lookup should not return, so that a kind left unset would fail the check.
  int rotation = -1, kind = -1;
  ASSERT_TRUE(LoadCachedThumbnail(edited, Exposure(1), 256, cached, rotation, kind));
  EXPECT_EQ(kind, kThumbSourceOther);
  EXPECT_NEAR(Green(cached), Green(b->Surface), 3);

  // An empty edit in the sidecar is no edit: same pixels, same cache file.
  std::filesystem::remove_all(ThumbnailFolder());
  WriteDopEdit(plain, EmptyEditState());
  const auto c = f.Make(plain, true);
  ASSERT_TRUE(c && c->Surface);
  EXPECT_EQ(Green(c->Surface), Green(a->Surface));
  // A null edit names the cache file of the unedited picture, which is where the empty edit has to
  // land.
  EXPECT_TRUE(FileExists(ThumbnailFileName(plain, nullptr, 256)));

  // Without the disk cache nothing is written.
  std::filesystem::remove_all(ThumbnailFolder());
  // The folder was removed just before, so its absence afterwards shows that this call wrote
  // nothing.
  ASSERT_TRUE(f.Make(edited, false)->Surface);
  EXPECT_FALSE(DirectoryExists(ThumbnailFolder()));
}

// Orientation 6 stands for a quarter turn clockwise. Without an edit the pixels stay 256 x 192 and
// Rotation carries the 90; with one, the turn is in the pixels and Rotation is 0.
TEST(ThumbnailMaking, RawPreviewKeepsItsRotationUntilAnEditTurnsItUpright) {
  TFiles f;
  const std::string raw = f.Dng("turned.dng", 6);
  const auto plain = f.Make(raw, true);
  ASSERT_TRUE(plain && plain->Surface);
  EXPECT_FALSE(plain->Failed);
  EXPECT_EQ(plain->Rotation, 90) << "from the file's orientation";
  EXPECT_EQ(plain->Surface->Width(), 256) << "the embedded JPEG at the size asked";
  EXPECT_EQ(plain->Surface->Height(), 192);
  const std::uint32_t colour = plain->Surface->PixelAt(10, 10);
  EXPECT_NEAR(int(colour >> 16 & 255), 200, 4) << "the preview's colour";
  EXPECT_NEAR(int(colour >> 8 & 255), 120, 4);
  EXPECT_NEAR(int(colour & 255), 60, 4);
  IBgraPicture cached;
  int rotation = 0, kind = -1;
  ASSERT_TRUE(LoadCachedThumbnail(raw, nullptr, 256, cached, rotation, kind));
  EXPECT_EQ(rotation, 90);
  EXPECT_EQ(kind, kThumbSourceOther);

  WriteDopEdit(raw, Exposure(1));
  const auto edited = f.Make(raw, true);
  ASSERT_TRUE(edited && edited->Surface);
  EXPECT_EQ(edited->Rotation, 0);
  EXPECT_EQ(edited->Surface->Width(), 192) << "rendered upright";
  EXPECT_EQ(edited->Surface->Height(), 256);
  EXPECT_GT(Green(edited->Surface), Green(plain->Surface) + 20);
  EXPECT_FALSE(FileExists(ThumbnailFileName(raw, nullptr, 256))) << "the unedited thumbnail was replaced";
  EXPECT_TRUE(FileExists(ThumbnailFileName(raw, Exposure(1), 256)));
}

// The two sources differ in shape, so the height tells which one was used: the 4:3 preview gives
// 192, the 3:2 developed picture 256 * 32 / 48 = 170.67, rounded to 171.
TEST(ThumbnailMaking, DevelopedJpegBeatsACachedPreviewThumbnail) {
  TFiles f;
  const std::string raw = f.Dng("edited.dng", 1);
  WriteDopEdit(raw, Exposure(0.5));
  const auto first = f.Make(raw, true);
  ASSERT_TRUE(first && first->Surface);
  EXPECT_EQ(first->Surface->Height(), 192) << "made from the 4:3 preview";

  // The developed JPEG (of a 3:2 picture here) appears: the cached preview thumbnail goes.
  ASSERT_TRUE(StoreDeveloped(raw, Exposure(0.5), bench::SyntheticImage(48, 32), NeutralWhiteBalance()));
  // File, edit and size are the same as in the first call, so a cache lookup that ignored the kind
  // of source would return the old 192 rows.
  const auto second = f.Make(raw, true);
  ASSERT_TRUE(second && second->Surface);
  EXPECT_EQ(second->Surface->Width(), 256);
  EXPECT_EQ(second->Surface->Height(), 171);
  EXPECT_EQ(second->Rotation, 0);
  IBgraPicture cached;
  int rotation = 0, kind = -1;
  ASSERT_TRUE(LoadCachedThumbnail(raw, Exposure(0.5), 256, cached, rotation, kind));
  EXPECT_EQ(kind, kThumbSourceDeveloped);

  // A cached thumbnail made from the developed JPEG is used as it is, even when the JPEG is gone.
  ForgetDeveloped(raw);
  // A fresh thumbnail would now have to come from the preview and be 192 high, so 171 proves a
  // cache hit.
  const auto third = f.Make(raw, true);
  ASSERT_TRUE(third && third->Surface);
  EXPECT_EQ(third->Surface->Height(), 171);

  // Without the disk cache the developed JPEG is still the first source.
  ASSERT_TRUE(StoreDeveloped(raw, Exposure(0.5), bench::SyntheticImage(48, 32), NeutralWhiteBalance()));
  std::filesystem::remove_all(ThumbnailFolder());
  // With the thumbnail folder gone as well, 171 rows can come from nothing but the developed JPEG.
  const auto fourth = f.Make(raw, false);
  ASSERT_TRUE(fourth && fourth->Surface);
  EXPECT_EQ(fourth->Surface->Height(), 171);
}

TEST(ThumbnailMaking, FilesThatCannotBeReadFailAndCancelledJobsGiveNothing) {
  TFiles f;
  const std::string canon = std::string(ORVID_TEST_DATA) + "/CanonRaw.cr2";
  struct Case {
    const char* what;
    std::string key;
  };
  const Case cases[] = {
      {"a RAW header without a picture", canon},
      {"a missing RAW file", f.dir.File("missing.nef")},
      {"a missing raster file", f.dir.File("missing.jpg")},
      {"a damaged raster file", [&] {
         // The bytes begin with JPEG's start marker and go on as plain text. The space also ends
         // the hex escape before it.
         WriteFile(f.dir.File("broken.jpg"), "\xFF\xD8 not much");
         return f.dir.File("broken.jpg");
       }()},
      // Damaged picture data: the structure shows it at the open; the decode of the quick develop
      // (no embedded picture fits) shows the other, and the tiny bitmap is not shown instead.
      {"a RAW whose picture data lost a marker", [&] {
         WriteFile(f.dir.File("marker.dng"), test::DamagedLosslessDng(test::TDngDamage::ScanMarkerGone));
         return f.dir.File("marker.dng");
       }()},
      {"a RAW whose picture data hold zeros", [&] {
         WriteFile(f.dir.File("zeros.dng"), test::DamagedLosslessDng(test::TDngDamage::ZerosInData));
         return f.dir.File("zeros.dng");
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = f.Make(c.key, true);
    // A failure is a result with Failed set and no surface; nil is kept for cancelled jobs, as the
    // end of this test checks.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Failed);
    EXPECT_FALSE(result->Surface);
    EXPECT_EQ(result->Path, c.key);
  }
  EXPECT_FALSE(DirectoryExists(ThumbnailFolder())) << "failures are not cached";

  // Comes last because the token cannot be used again. The files made below are whole, so
  // cancelling is the sole reason for nil.
  f.Token->Cancel();
  EXPECT_FALSE(f.Make(f.Jpeg("big.jpg", 600, 400, 50), true)) << "a cancelled raster decode";
  EXPECT_FALSE(f.Make(f.Dng("a.dng", 1), true)) << "a cancelled RAW decode";
}

// The processor time this process has used so far, every thread's.
std::chrono::microseconds ProcessCpuTime() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  // Adds user and system time, whole seconds and microseconds apart, because rusage splits them
  // that way.
  return std::chrono::seconds(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         std::chrono::microseconds(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

// A Phase One file cut short behind its own TIFF header (as a camera writes one): the library's open
// of it goes round a loop of reads past its end that nothing stops. The thumbnail job answers at
// once, from a look at the file, and leaves nothing running: no core is kept busy afterwards.
TEST(ThumbnailMaking, ACutPhaseOneFileIsAnsweredAtOnceAndKeepsNoCoreBusy) {
  TFiles f;
  for (const bool behindTiffHeader : {true, false}) {
    SCOPED_TRACE(behindTiffHeader ? "behind a TIFF header" : "at the start");
    const std::string path = f.dir.File(behindTiffHeader ? "cut-tiff.iiq" : "cut.iiq");
    WriteFile(path, test::TruncatedPhaseOneFile(behindTiffHeader));
    const auto before = std::chrono::steady_clock::now();
    const auto result = f.Make(path, false);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Failed);
    // Taken after the answer, so the work of the call itself does not count. A thread left
    // spinning would add about 1000 ms during the sleep, far above the 200 ms allowed.
    const std::chrono::microseconds cpu = ProcessCpuTime();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(ProcessCpuTime() - cpu, std::chrono::milliseconds(200)) << "processor time used after the answer";
  }
}

TEST(ThumbnailMaking, RawWithoutEmbeddedPictureUsesAQuickDevelop) {
  TFiles f;
  const auto result = f.Make(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw", false);
  ASSERT_TRUE(result && result->Surface);
  EXPECT_FALSE(result->Failed);
  EXPECT_EQ(result->Rotation, 0) << "a develop comes out upright";
  // The develop (1216 x 912: this file's data cannot be halved) reduced by 5.
  EXPECT_EQ(result->Surface->Width(), 243);
  EXPECT_EQ(result->Surface->Height(), 182);
}

// ---- steps ----

std::vector<std::uint8_t> Pattern(int w, int h) {
  // Values change with column, row and channel, so a shifted block or swapped channels show. At x
  // 1, y 2, channel 1 the value is 7 + 26 + 50 = 83.
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb[(std::size_t(y) * w + x) * 3 + c] = static_cast<std::uint8_t>((x * 7 + y * 13 + c * 50) % 256);
  return rgb;
}

// The block mean worked out pixel by pixel.
std::uint32_t BlockMean(const std::vector<std::uint8_t>& rgb, int w, int h, int f, int ox, int oy) {
  // Blocks are cut at the right and bottom edges and divided by the pixels really summed: at 5000
  // x 10 with factor 20, a block has 20 * 10 = 200. The block must start inside the picture, or n
  // would be 0 in the division.
  std::uint64_t sum[3] = {0, 0, 0}, n = 0;
  for (int y = oy * f; y < std::min(h, oy * f + f); ++y)
    for (int x = ox * f; x < std::min(w, ox * f + f); ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += rgb[(std::size_t(y) * w + x) * 3 + c];
  return 0xFF000000u | std::uint32_t(sum[0] / n) << 16 | std::uint32_t(sum[1] / n) << 8 | std::uint32_t(sum[2] / n);
}

TEST(ThumbnailSteps, BoxReductionByAWholeFactor) {
  struct Case {
    // f is the expected factor, the longer side over maxSide rounded up: 513 / 256 gives 3. Output
    // sides are whole blocks, 513 / 3 = 171 and 100 / 3 = 33, but at least 1.
    int w, h, maxSide, outW, outH, f;
  };
  const Case cases[] = {
      {5000, 3000, 256, 250, 150, 20},  // 5000 / 256 rounds up to 20
      {5000, 10, 256, 250, 1, 20},      // blocks cut to the 10 rows there are
      {3, 2, 256, 3, 2, 1},             // small enough: each pixel as it is
      {10, 1, 3, 2, 1, 4},              // two whole blocks; columns 8 and 9 fall away
      {512, 512, 256, 256, 256, 2},
      {513, 100, 256, 171, 33, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::vector<std::uint8_t> rgb = Pattern(c.w, c.h);  // exactly the size: reads past it are caught
    const IBgraPicture p = BoxReduceRgb(rgb.data(), c.w, c.h, c.maxSide);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->Width(), c.outW);
    ASSERT_EQ(p->Height(), c.outH);
    // The corners and the middle are enough to show wrong strides and blocks that run over an
    // edge.
    for (const auto& [x, y] : {std::pair{0, 0}, {c.outW - 1, 0}, {c.outW / 2, c.outH / 2}, {c.outW - 1, c.outH - 1}})
      EXPECT_EQ(p->PixelAt(x, y), BlockMean(rgb, c.w, c.h, c.f, x, y)) << x << "," << y;
  }
  EXPECT_FALSE(BoxReduceRgb(nullptr, 4, 4, 2));
}

TEST(ThumbnailSteps, PreviewSurfaceAcceptsJpegsAndEightBitRgbOnly) {
  test::TJpegSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.samples.assign(640 * 480 * 3, 77);
  const std::string jpeg = test::BuildJpeg(spec);
  const IBgraPicture decoded =
      PreviewSurface(*test::MakeProcessedPicture(true, 640, 480, 3, 8, {jpeg.begin(), jpeg.end()}), 256);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Width(), 256);
  EXPECT_EQ(decoded->Height(), 192);

  // An uncompressed bitmap goes down by a whole factor: 600 / 256 rounds up to 3, giving 200 x
  // 133. The JPEG above meets 256 exactly.
  const IBgraPicture bitmap = PreviewSurface(*test::MakeProcessedPicture(false, 600, 400, 3, 8, Pattern(600, 400)), 256);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Width(), 200);
  EXPECT_EQ(bitmap->Height(), 133);

  struct Case {
    const char* what;
    TRawPicture picture;
    const char* message;
  };
  // Apart from the fault under test the bitmaps are consistent: 96 bytes are 4 * 4 * 3 samples of
  // two bytes, 16 are one channel, and 47 is one short of the 48 needed.
  Case cases[] = {
      {"a JPEG that does not decode", test::MakeProcessedPicture(true, 10, 10, 3, 8, {0xFF, 0xD8, 1, 2}),
       "The preview cannot be decoded"},
      {"16 bits", test::MakeProcessedPicture(false, 4, 4, 3, 16, std::vector<std::uint8_t>(96)),
       "Unsupported preview format"},
      {"one colour", test::MakeProcessedPicture(false, 4, 4, 1, 8, std::vector<std::uint8_t>(16)),
       "Unsupported preview format"},
      {"less data than the size", test::MakeProcessedPicture(false, 4, 4, 3, 8, std::vector<std::uint8_t>(47)),
       "Unsupported preview format"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      PreviewSurface(*c.picture, 256);
      // Reached only when the call returns without throwing; otherwise the case would pass in
      // silence.
      ADD_FAILURE() << "no error";
    } catch (const ERawError& e) {
      EXPECT_EQ(e.FCode, -6);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ThumbnailSteps, EditOverAPreviewNeedsAPictureAndAnEdit) {
  auto preview = TBgraPicture::Create(40, 30);
  std::fill(preview->Bits(), preview->Bits() + preview->Bytes(), 90);
  TRawMetadata metadata;
  metadata.Width = 4000;
  metadata.Height = 3000;
  metadata.Rotation = 270;
  // Turned by 270 degrees the 40 x 30 preview stands 30 x 40, and fitted to 64 that is 30 * 64 /
  // 40 = 48 by 64.
  const IBgraPicture edited = ApplyEditToPreview("a.nef", preview, 270, metadata, Exposure(1), 64);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->Width(), 48) << "upright";
  EXPECT_EQ(edited->Height(), 64);
  // These three calls spoil the picture, the edit and the size in turn; the answer is nil each
  // time, not an exception.
  EXPECT_FALSE(ApplyEditToPreview("a.nef", nullptr, 0, metadata, Exposure(1), 64));
  EXPECT_FALSE(ApplyEditToPreview("a.nef", preview, 0, metadata, nullptr, 64));
  EXPECT_FALSE(ApplyEditToPreview("a.nef", preview, 0, metadata, Exposure(1), 4)) << "too small to render";
}

}  // namespace
}  // namespace orvid
