#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "export/ExportPictures.h"
#include "export/GifOracle.h"
#include "export/UDevelopAhead.h"
#include "export/UExporter.h"
#include "fixtures/MemoryRoom.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

TEST(DevelopAhead, PhotosInFlightFromCoresAndMemory) {
  struct TCase {
    int cores;
    std::int64_t available;
    int expected;
  };
  const TCase cases[] = {
      {8, 22 * kGiB, 4},  // half the cores
      {4, 22 * kGiB, 2},
      {2, 22 * kGiB, 1},
      {1, 22 * kGiB, 1},
      {64, 64 * kGiB, 32},
      {8, 2 * kGiB, 2},                                // half of 2 GiB holds two photos
      {8, 2 * kExportPhotoPeakBytes - 1, 1},           // not even one: still one
      {8, 0, 1},
      {8, -1, 1},  // unknown
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ExportPhotosInFlight(c.cores, c.available), c.expected) << c.cores << " cores, " << c.available;
  EXPECT_GE(ExportPhotosInFlight(), 1);
}

TEST(DevelopAhead, ReadsAheadFromCoresAndMemoryLeft) {
  struct TCase {
    int cores;
    std::int64_t available;
    int inFlight;
    int expected;
  };
  const TCase cases[] = {
      {4, 22 * kGiB, 2, 2},   // half the cores
      {8, 22 * kGiB, 4, 4},
      {2, 22 * kGiB, 1, 1},
      {4, 2 * kGiB, 2, 2},    // half of 2 GiB less two photos in flight: 2 x 100 MB
      {4, kGiB, 2, 0},        // the photos in flight take half the memory
      {4, 2 * (2 * kExportPhotoPeakBytes + kExportSensorDataBytes), 2, 1},
      {4, -1, 1, 0},          // unknown
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ExportReadsAhead(c.cores, c.available, c.inFlight), c.expected)
        << c.cores << " cores, " << c.available << ", " << c.inFlight << " in flight";
  EXPECT_GE(ExportReadsAhead(1), 0);
}

// The run's own figures come from the memory the process can still take, within its control
// group's limit: a machine with memory to spare in a group of 600 MB develops one photo at a time
// and reads none ahead.
TEST(DevelopAhead, TheRunsFiguresTakeTheGroupsRoom) {
  const test::TScopedMemoryRoom room(std::int64_t{600} << 20);
  EXPECT_EQ(ExportPhotosInFlight(), 1);
  EXPECT_EQ(ExportReadsAhead(1), 0);
}

// Develops that the test lets finish one by one, noting what began and how many ran at once.
class TGatedDevelops {
 public:
  TDevelopedSource Develop(const std::string& key) {
    std::unique_lock<std::mutex> guard(lock_);
    begun_.push_back(key);
    maxRunning_ = std::max(maxRunning_, ++running_);
    changed_.notify_all();
    const bool opened = changed_.wait_for(guard, 60s, [&] { return open_.count(key) != 0; });
    --running_;
    finished_.insert(key);
    changed_.notify_all();
    if (!opened) throw EOrvidError("the test never let " + key + " finish");
    if (key == failing_) throw EOrvidError("cannot develop " + key);
    TDevelopedSource source;
    source.Metadata.Model = key;
    source.Image = TLinearImage::Create(2, 2, 2, 2);
    images_[key] = source.Image;
    return source;
  }
  void Open(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    open_.insert(key);
    changed_.notify_all();
  }
  void OpenAll(const std::vector<std::string>& keys) {
    for (const std::string& k : keys) Open(k);
  }
  // Waits until `n` develops have begun (false after a minute).
  bool WaitBegun(std::size_t n) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return begun_.size() >= n; });
  }
  bool WaitFinished(const std::string& key) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return finished_.count(key) != 0; });
  }
  std::vector<std::string> Begun() {
    std::lock_guard<std::mutex> guard(lock_);
    return begun_;
  }
  int MaxRunning() {
    std::lock_guard<std::mutex> guard(lock_);
    return maxRunning_;
  }
  std::weak_ptr<const TLinearImage> ImageOf(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    return images_.at(key);
  }
  void Fail(const std::string& key) { failing_ = key; }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> begun_;
  std::set<std::string> open_, finished_;
  std::map<std::string, std::weak_ptr<const TLinearImage>> images_;
  int running_ = 0, maxRunning_ = 0;
  std::string failing_;
};

const std::vector<std::string> kKeys = {"a", "b", "c", "d", "e", "f"};

// The keys in the order their develops began, those of two helpers that may begin at once sorted:
// which of them reaches the develop first is the threads' race.
std::vector<std::string> BegunSorted(TGatedDevelops& gate,
                                     std::initializer_list<std::pair<std::ptrdiff_t, std::ptrdiff_t>> together) {
  std::vector<std::string> begun = gate.Begun();
  for (const auto& [from, to] : together)
    if (to <= static_cast<std::ptrdiff_t>(begun.size())) std::sort(begun.begin() + from, begun.begin() + to);
  return begun;
}

// Three in flight: the caller develops the first photo while a helper develops the next (two
// develops at once at most, the caller's first among them), in order. Beside the photo being
// written two pictures are held or developed at most: a third develop begins once a picture is
// let go of, a fourth photo only once the caller has moved on.
TEST(DevelopAhead, DevelopsAheadInOrderWithinItsBound) {
  TGatedDevelops gate;
  TDevelopAhead ahead(kKeys, 3, [&](const std::string& key) { return gate.Develop(key); });
  EXPECT_EQ(ahead.HelperCount(), 2);
  ASSERT_TRUE(gate.WaitBegun(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.Begun(), (std::vector<std::string>{"b"}));  // c would be a third develop beside a's
  gate.Open("b");
  ASSERT_TRUE(gate.WaitFinished("b"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.Begun(), (std::vector<std::string>{"b"}));  // b's picture waits beside a's develop
  gate.Open("a");
  TDevelopedSource a = ahead.Take(0);  // developed here
  EXPECT_EQ(a.Metadata.Model, "a");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gate.Begun(), (std::vector<std::string>{"b", "a"}));  // a's picture is still held
  a = TDevelopedSource();  // its rows are rendered
  ASSERT_TRUE(gate.WaitBegun(3));
  EXPECT_EQ(gate.Begun().back(), "c");
  EXPECT_EQ(ahead.Take(1).Metadata.Model, "b");  // a is done: d begins
  ASSERT_TRUE(gate.WaitBegun(4));
  EXPECT_EQ(gate.Begun().back(), "d");
  gate.OpenAll(kKeys);
  for (std::size_t i = 2; i < kKeys.size(); ++i) EXPECT_EQ(ahead.Take(i).Metadata.Model, kKeys[i]);
  EXPECT_EQ(BegunSorted(gate, {{4, 6}}), (std::vector<std::string>{"b", "a", "c", "d", "e", "f"}));
  EXPECT_LE(gate.MaxRunning(), 2);
}

// Two in flight: one develop at a time. The helper begins the second photo once the caller has
// let go of the first one's picture, and not before, so that two photos' pictures never meet; an
// export that failed before it took its develop gives its place back as well.
TEST(DevelopAhead, TwoInFlightDevelopOneAtATime) {
  {
    TGatedDevelops gate;
    TDevelopAhead ahead(kKeys, 2, [&](const std::string& key) { return gate.Develop(key); });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gate.Begun().empty());  // b would be a second develop beside a's
    std::thread opener([&] {
      gate.WaitBegun(1);
      std::this_thread::sleep_for(50ms);
      gate.Open("a");
    });
    TDevelopedSource a = ahead.Take(0);
    EXPECT_EQ(a.Metadata.Model, "a");
    opener.join();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gate.Begun(), (std::vector<std::string>{"a"}));  // b waits until a lets go of its picture
    a = TDevelopedSource();
    ASSERT_TRUE(gate.WaitBegun(2));
    EXPECT_EQ(gate.Begun(), (std::vector<std::string>{"a", "b"}));
    gate.OpenAll(kKeys);
    for (std::size_t i = 1; i < kKeys.size(); ++i) EXPECT_EQ(ahead.Take(i).Metadata.Model, kKeys[i]);
    EXPECT_EQ(gate.MaxRunning(), 1);
  }
  {
    TGatedDevelops gate;
    gate.OpenAll(kKeys);
    TDevelopAhead ahead({"a", "b", "c"}, 2, [&](const std::string& key) { return gate.Develop(key); });
    EXPECT_EQ(ahead.Take(1).Metadata.Model, "b");  // a's export failed before its develop
    EXPECT_EQ(ahead.Take(2).Metadata.Model, "c");
    EXPECT_EQ(gate.Begun(), (std::vector<std::string>{"b", "c"}));
  }
}

TEST(DevelopAhead, OneInFlightDevelopsOnTheCallersThread) {
  std::vector<std::thread::id> threads;
  TDevelopAhead ahead({"a", "b"}, 1, [&](const std::string& key) {
    threads.push_back(std::this_thread::get_id());
    TDevelopedSource s;
    s.Metadata.Model = key;
    return s;
  });
  EXPECT_EQ(ahead.HelperCount(), 0);
  EXPECT_TRUE(threads.empty());  // nothing before it is asked for
  EXPECT_EQ(ahead.Take(0).Metadata.Model, "a");
  EXPECT_EQ(ahead.Take(1).Metadata.Model, "b");
  EXPECT_EQ(threads, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
  // One photo never gets a helper, whatever may be in flight.
  TDevelopAhead alone({"a"}, 4, [](const std::string&) { return TDevelopedSource(); });
  EXPECT_EQ(alone.HelperCount(), 0);
}

TEST(DevelopAhead, AFailedDevelopRaisesAtItsTurn) {
  TGatedDevelops gate;
  gate.Fail("b");
  gate.OpenAll(kKeys);
  TDevelopAhead ahead({"a", "b", "c"}, 3, [&](const std::string& key) { return gate.Develop(key); });
  EXPECT_EQ(ahead.Take(0).Metadata.Model, "a");
  try {
    ahead.Take(1);
    ADD_FAILURE() << "no error";
  } catch (const EOrvidError& e) {
    EXPECT_STREQ(e.what(), "cannot develop b");
  }
  EXPECT_EQ(ahead.Take(2).Metadata.Model, "c");
}

// A photo whose export failed before it took its develop: the develop's memory goes when the
// next photo's turn comes, not at the end of the run.
TEST(DevelopAhead, ADevelopNobodyTookGoesAtTheNextTurn) {
  TGatedDevelops gate;
  gate.OpenAll(kKeys);
  TDevelopAhead ahead({"a", "b", "c", "d"}, 3, [&](const std::string& key) { return gate.Develop(key); });
  EXPECT_EQ(ahead.Take(0).Metadata.Model, "a");
  ASSERT_TRUE(gate.WaitFinished("b"));
  const std::weak_ptr<const TLinearImage> b = gate.ImageOf("b");
  EXPECT_FALSE(b.expired());
  EXPECT_EQ(ahead.Take(2).Metadata.Model, "c");
  // Its helper may still be handing it over: it goes once it has, long before the run ends.
  for (int i = 0; i < 5000 && !b.expired(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(b.expired());
}

// The third frame developed before the second: the animation still shows them in the keys' order.
TEST(DevelopAhead, AnimationFramesKeepTheKeysOrder) {
  test::TTempDir dir;
  const int greys[] = {40, 200, 120};
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    test::TJpegSpec spec;
    spec.width = 60;
    spec.height = 40;
    spec.quality = 95;
    spec.samples.assign(static_cast<std::size_t>(spec.width) * spec.height * 3, static_cast<std::uint8_t>(greys[i]));
    keys.push_back(dir.File("frame" + std::to_string(i) + ".jpg"));
    test::WriteFile(keys.back(), test::BuildJpeg(spec));
  }
  TGatedDevelops gate;
  gate.Open("0");
  std::thread opener([&] {
    // The third frame is developed once the first is in the file, the second after the third.
    gate.WaitFinished("2");
    gate.Open("1");
  });
  TDevelopAhead ahead(keys, 3, [&](const std::string& key) {
    const std::string index(1, key[key.size() - 5]);
    gate.Develop(index);
    return DevelopSource(key, nullptr);
  });
  TExportSettings s = DefaultExportSettings();
  s.Format = efGif;
  s.Folder = xfSameFolder;
  s.GifDither = gdNone;
  const std::vector<TExportOutcome> outs = ExportAnimatedGifFrom(
      keys, s, {},
      [&](int frame, double fraction) {
        if (frame == 0 && fraction == 1.0) gate.Open("2");
        return true;
      },
      [&](std::size_t i) { return ahead.Take(i); });
  opener.join();
  ASSERT_EQ(outs.size(), 1u);
  ASSERT_EQ(outs[0].Kind, okDone) << outs[0].Message;
  const std::string file = test::ReadFile(outs[0].Target);
  const test::TGifRead gif = test::ReadGifWithGiflib(std::vector<std::uint8_t>(file.begin(), file.end()));
  ASSERT_TRUE(gif.Ok) << gif.Error;
  ASSERT_EQ(gif.Frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const test::TGifFrameRead& f = gif.Frames[static_cast<std::size_t>(i)];
    const std::vector<std::uint8_t>& palette = f.Palette.empty() ? gif.Palette : f.Palette;
    const int index = f.Indices[f.Indices.size() / 2];
    EXPECT_NEAR(palette[3 * static_cast<std::size_t>(index) + 1], greys[i], 12) << "frame " << i;
  }
}

// Two in flight and two read ahead: while the caller develops and writes the first photo, the
// sensor data of the next three are read (each on a helper of its own), not the fifth's; one
// develop at a time, the caller's among them, the lowest photo first; and as a helper is free
// again, it reads the next photo's data.
TEST(DevelopAhead, ReadsSensorDataAheadOfTheDevelops) {
  TGatedDevelops reads, develops;
  TDevelopAhead ahead(
      kKeys, 2, 2,
      [&](const std::string& key) {
        reads.Develop(key);
        TPreparedSource named;
        named.Key = key;
        return named;
      },
      [&](TPreparedSource prepared) { return develops.Develop(prepared.Key); });
  EXPECT_EQ(ahead.HelperCount(), 3);
  ASSERT_TRUE(reads.WaitBegun(3));
  std::this_thread::sleep_for(50ms);
  std::vector<std::string> begun = reads.Begun();
  std::sort(begun.begin(), begun.end());
  EXPECT_EQ(begun, (std::vector<std::string>{"b", "c", "d"}));
  // d's data come first; its develop waits for its turn.
  reads.Open("d");
  ASSERT_TRUE(reads.WaitFinished("d"));
  reads.OpenAll({"a", "b", "c"});
  std::thread first([&] { EXPECT_EQ(ahead.Take(0).Metadata.Model, "a"); });
  ASSERT_TRUE(develops.WaitBegun(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(develops.Begun(), std::vector<std::string>{"a"});
  EXPECT_EQ(reads.Begun().size(), 4u);  // a's, by the caller
  develops.Open("a");
  first.join();
  // Moved on: b develops; its helper, free again, reads e's data, within the window.
  std::thread second([&] { EXPECT_EQ(ahead.Take(1).Metadata.Model, "b"); });
  ASSERT_TRUE(develops.WaitBegun(2));
  develops.Open("b");
  second.join();
  ASSERT_TRUE(reads.WaitBegun(5));
  EXPECT_EQ(reads.Begun()[4], "e");
  develops.OpenAll(kKeys);
  reads.OpenAll(kKeys);
  for (std::size_t i = 2; i < kKeys.size(); ++i) EXPECT_EQ(ahead.Take(i).Metadata.Model, kKeys[i]);
  EXPECT_EQ(develops.Begun(), kKeys);
  EXPECT_EQ(develops.MaxRunning(), 1);
}

}  // namespace
}  // namespace orvid
