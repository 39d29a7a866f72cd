/*
 * These tests pin down how a developed JPEG is named, stored, replaced and dropped in a folder
 * cache. The name joins a hash of the photo's key with a hash of the edit, the file's size and its
 * time, so a lookup recomputes the name and finds nothing once one of them changes. StoreDeveloped
 * and ReadDevelopedJpeg meet only through that name, and a store that succeeds clears the photo's
 * older JPEGs. The last tests run stores from many tasks at once and through TDevelopedStore,
 * which works in the background and reports through a main queue that the test drains by hand.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <tbb/task_group.h>

#include "bench/BenchImages.h"
#include "core/UEditState.h"
#include "core/UFileUtil.h"
#include "core/UMainQueue.h"
#include "core/UMd5.h"
#include "decode/UJpegCodec.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/QueueWait.h"
#include "fixtures/TempDir.h"
#include "render/UDevelopedCache.h"

namespace orvid {
namespace {

using test::TTempDir;
using test::WriteFile;
using test::WaitPending;

constexpr std::int64_t k2024 = test::k2024Seconds;

void SetMtime(const std::string& path, std::int64_t seconds, long ns = 0) { test::SetFileTime(path, seconds, ns); }

IEditState State(std::vector<TEditChange> changes) { return EmptyEditState()->Apply(changes); }

IEditState Exposure(double ev) { return State({TEditChange::Number("g.exposure", ev)}); }

// An application folder of its own and photo files in it.
struct TCacheFolder : test::TAppDataDir {
  // Returns bare names in sorted order, so a test can count or search them without depending on
  // directory order. Nothing here filters by extension.
  std::vector<std::string> Jpegs() const {
    std::vector<std::string> names;
    for (const std::string& f : ListFolderFiles(DevelopedFolder())) names.push_back(ExtractFileName(f));
    std::sort(names.begin(), names.end());
    return names;
  }
};

ILinearImage SmallPhoto() { return bench::SyntheticImage(48, 32); }

TEST(DevelopedNames, FileStampCountsMillisecondsFrom1899) {
  TTempDir dir;
  const std::string file = dir.File("f");
  WriteFile(file, "x");
  SetMtime(file, k2024);
  // The stamp is the Unix time in milliseconds plus 2209161600000, which is the 25569 days from 30
  // December 1899 to 1970. Here 1704067200000 + 2209161600000 = 3913228800000, with no local time
  // offset in it.
  EXPECT_EQ(FileStamp(file), INT64_C(3913228800000));
  // A file that cannot be found gives an empty result, not a stamp of zero.
  EXPECT_FALSE(FileStamp(dir.File("missing")));

  struct Case {
    std::int64_t ns, ms;
  };
  // Nanoseconds round to the nearest millisecond and exact halves go to the even one: 500000 gives
  // 0, while 1500000 and 2500000 both give 2. The negative rows show the same rule before 1970,
  // where plain integer division would turn -1500000 into -1 instead of -2.
  const Case cases[] = {{0, 0},        {499999, 0}, {500000, 0},  {500001, 1},   {1500000, 2},
                        {2500000, 2},  {-1, 0},     {-500000, 0}, {-1500000, -2}, {-1500001, -2}};
  for (const Case& c : cases)
    EXPECT_EQ(FileStampFromNs(c.ns), INT64_C(2209161600000) + c.ms) << c.ns << " ns";
}

TEST(DevelopedNames, KeyHashIsOfTheExactAbsoluteKey) {
  EXPECT_EQ(PhotoKeyHash("/p/a.dng"), Md5Hex("/p/a.dng"));
  // The path is cleaned up as text: "." goes away and "x/.." cancels out, so two spellings of one
  // path share a hash.
  EXPECT_EQ(PhotoKeyHash("/p/./x/../a.dng"), Md5Hex("/p/a.dng"));
  EXPECT_EQ(PhotoKeyHash("/p/a.dng|2"), Md5Hex("/p/a.dng|2")) << "the copy suffix stays";
  EXPECT_NE(PhotoKeyHash("/p/a.dng"), PhotoKeyHash("/p/A.dng")) << "letter case counts";
  // A relative key is completed with the current directory before hashing, so its hash depends on
  // where the process runs.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(PhotoKeyHash("rel/a.dng"), Md5Hex(cwd + "/rel/a.dng"));
}

TEST(DevelopedNames, FingerprintLinesInKeyOrder) {
  // A null state and an empty one both give an empty fingerprint, which stands for "no edit".
  EXPECT_EQ(EditFingerprint(nullptr), "");
  EXPECT_EQ(EditFingerprint(EmptyEditState()), "");
  const IEditState s = State({TEditChange::Number("g.exposure", 0.5), TEditChange::Text("g.curveLuma", "[[0,0],[1,1]]"),
                              TEditChange::Json("masks", "[]"), TEditChange::Number("B", 1)});
  // Keys sort by byte value, so "B" comes before "g.curveLuma" whatever order the changes were
  // made in. Each entry is key=value with a newline after it, the last one included. Text and JSON
  // values go in as they are.
  EXPECT_EQ(EditFingerprint(s), Md5Hex("B=1\ng.curveLuma=[[0,0],[1,1]]\ng.exposure=0.5\nmasks=[]\n"));

  struct Case {
    double value;
    const char* text;
  };
  // Numbers are written with up to 15 significant digits, so 1.0 / 3 ends after fifteen threes.
  // Small values stay in plain notation down to 0.00001 and switch to an exponent at 1E-6; 1e16 is
  // written as 1E16, without a plus sign or padding. A change to this text changes the hash, and
  // JPEGs already stored would no longer be found.
  const Case numbers[] = {{5500, "5500"},      {0.1, "0.1"},        {-2.5, "-2.5"},          {1e-6, "1E-6"},
                          {0.00005, "0.00005"}, {0.00001, "0.00001"}, {123456789012345, "123456789012345"},
                          {1e16, "1E16"},       {1.0 / 3, "0.333333333333333"}};
  for (const Case& c : numbers)
    EXPECT_EQ(EditFingerprint(State({TEditChange::Number("k", c.value)})), Md5Hex(std::string("k=") + c.text + "\n"))
        << c.text;
}

TEST(DevelopedNames, NameChangesWithTheKeyTheEditAndTheFile) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  const std::string upper = folder.Photo("A.dng");
  const IEditState edit = State({TEditChange::Number("g.exposure", 0.5), TEditChange::Number("g.contrast", 10)});
  // Same two values applied in the opposite order; the sorted fingerprint has to make both states
  // equal.
  const IEditState sameOtherOrder =
      State({TEditChange::Number("g.contrast", 10), TEditChange::Number("g.exposure", 0.5)});

  const std::string name = DevelopedFileName(photo, edit);
  // The version part is fingerprint, file size in bytes, file stamp and a format tag, joined by
  // "|". The fixture's photo is 11 bytes long and carries the 2024 time, hence 11 and
  // 3913228800000. Only the first 16 hex digits of its MD5 go into the file name, after the full
  // key hash.
  const std::string versionText = EditFingerprint(edit) + "|11|3913228800000|v1";
  EXPECT_EQ(name, JoinPath(DevelopedFolder(), PhotoKeyHash(photo) + "-" + Md5Hex(versionText).substr(0, 16) + ".jpg"));
  EXPECT_EQ(DevelopedFileName(photo, sameOtherOrder), name) << "key order is irrelevant";
  EXPECT_NE(DevelopedFileName(photo + "|2", edit), name) << "a copy is not its master";
  // Size and time are read from the path without "|2", since no file has the suffixed name; the
  // suffix still counts in the key hash, which keeps the two names apart.
  EXPECT_FALSE(DevelopedFileName(photo + "|2", edit).empty()) << "a copy names its master's file";
  EXPECT_NE(DevelopedFileName(upper, edit), name) << "a.dng and A.dng are two photos";
  EXPECT_NE(DevelopedFileName(photo, Exposure(0.6)), name);

  // An empty name means there is nothing to cache: no edit, no key, or no regular file behind the
  // key.
  EXPECT_EQ(DevelopedFileName(photo, EmptyEditState()), "");
  EXPECT_EQ(DevelopedFileName(photo, nullptr), "");
  EXPECT_EQ(DevelopedFileName("", edit), "");
  EXPECT_EQ(DevelopedFileName(folder.dir.File("photos/missing.dng"), edit), "");
  std::filesystem::create_directories(folder.dir.File("photos/folder.dng"));
  EXPECT_EQ(DevelopedFileName(folder.dir.File("photos/folder.dng"), edit), "") << "a folder is no photo";

  // One second later with the same contents, so the stamp alone makes the difference.
  SetMtime(photo, k2024 + 1);
  const std::string touched = DevelopedFileName(photo, edit);
  EXPECT_NE(touched, name) << "touching the photo";
  WriteFile(photo, "a longer photo");
  // Writing the file also moved its time, so the time is put back; what differs from the touched
  // state is the size, 14 bytes instead of 11.
  SetMtime(photo, k2024 + 1);
  EXPECT_NE(DevelopedFileName(photo, edit), touched) << "same time, other size";
}

TEST(DevelopedStore, StoresOnceAndReplacesOlderEdits) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  const std::string other = folder.Photo("b.dng");
  const ILinearImage image = SmallPhoto();
  const std::string hash = PhotoKeyHash(photo);

  ASSERT_TRUE(StoreDeveloped(photo, Exposure(0.5), image, NeutralWhiteBalance()));
  // The second photo has the same edit and is there to show that replacing or forgetting the first
  // leaves it alone.
  ASSERT_TRUE(StoreDeveloped(other, Exposure(0.5), image, NeutralWhiteBalance()));
  const std::string first = DevelopedFileName(photo, Exposure(0.5));
  ASSERT_TRUE(FileExists(first));
  const std::vector<std::uint8_t> bytes = ReadDevelopedJpeg(photo, Exposure(0.5));
  const std::string onDisk = test::ReadFile(first);
  ASSERT_EQ(bytes, std::vector<std::uint8_t>(onDisk.begin(), onDisk.end()));
  const IBgraPicture picture = DecodeJpeg(bytes);
  ASSERT_TRUE(picture);
  // The 48 x 32 image is scaled up to a long edge of 2048; the short edge is 2048 * 32 / 48 =
  // 1365.33, stored as 1365.
  EXPECT_EQ(picture->Width(), 2048);
  EXPECT_EQ(picture->Height(), 1365);

  // The same edit again finds the file and writes nothing.
  struct stat before {};
  ::stat(first.c_str(), &before);
  EXPECT_TRUE(StoreDeveloped(photo, Exposure(0.5), image, NeutralWhiteBalance()));
  struct stat after {};
  ::stat(first.c_str(), &after);
  // A rewrite that puts a new file in place by renaming would show up as another inode number,
  // even with identical bytes.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // A new edit deletes the photo's older JPEG, and only that one.
  ASSERT_TRUE(StoreDeveloped(photo, Exposure(0.7), image, NeutralWhiteBalance()));
  EXPECT_FALSE(FileExists(first));
  EXPECT_TRUE(ReadDevelopedJpeg(photo, Exposure(0.5)).empty());
  EXPECT_FALSE(ReadDevelopedJpeg(photo, Exposure(0.7)).empty());
  EXPECT_FALSE(ReadDevelopedJpeg(other, Exposure(0.5)).empty());
  // One JPEG for each of the two photos: the new edit of the first and the untouched one of the
  // second.
  EXPECT_EQ(folder.Jpegs().size(), 2u);

  // Takes no edit, because the JPEGs are found by the photo's key and not by the full name.
  ForgetDeveloped(photo);
  EXPECT_TRUE(ReadDevelopedJpeg(photo, Exposure(0.7)).empty());
  EXPECT_FALSE(ReadDevelopedJpeg(other, Exposure(0.5)).empty());
  EXPECT_EQ(folder.Jpegs().size(), 1u);
  // An empty key and a photo that does not exist have to be accepted quietly; the calls just need
  // to return.
  ForgetDeveloped("");
  ForgetDeveloped(folder.dir.File("nothing.dng"));
}

TEST(DevelopedStore, FailuresReturnFalseAndLeaveNoPartFile) {
  const ILinearImage image = SmallPhoto();
  {
    TCacheFolder folder;
    const std::string photo = folder.Photo("a.dng");
    EXPECT_FALSE(StoreDeveloped(photo, EmptyEditState(), image, NeutralWhiteBalance())) << "no edit";
    EXPECT_FALSE(StoreDeveloped(photo, Exposure(1), nullptr, NeutralWhiteBalance())) << "no image";
    EXPECT_FALSE(StoreDeveloped(folder.dir.File("gone.dng"), Exposure(1), image, NeutralWhiteBalance()));
    // These requests are turned down before anything touches the disk, so not even the folder is
    // created.
    EXPECT_FALSE(DirectoryExists(DevelopedFolder()));
  }
  {
    // A file where the developed folder belongs.
    TCacheFolder folder;
    const std::string photo = folder.Photo("a.dng");
    WriteFile(DevelopedFolder(), "in the way");
    EXPECT_FALSE(StoreDeveloped(photo, Exposure(1), image, NeutralWhiteBalance()));
  }
  {
    // The new JPEG has its name before the older ones go: a rename that does not happen (as when
    // the program is stopped there) leaves the older one, and one that cannot be deleted (a folder
    // of that name) stays beside the new one.
    TCacheFolder folder;
    const std::string photo = folder.Photo("a.dng");
    ASSERT_TRUE(StoreDeveloped(photo, Exposure(0.5), image, NeutralWhiteBalance()));
    {
      // The fault is tied to the name the new JPEG would get and ends with this block, so the
      // later store of the same edit can rename normally.
      test::TFileFault fault(fcRename, EIO, DevelopedFileName(photo, Exposure(1)));
      EXPECT_FALSE(StoreDeveloped(photo, Exposure(1), image, NeutralWhiteBalance()));
      EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_FALSE(ReadDevelopedJpeg(photo, Exposure(0.5)).empty()) << "the older JPEG went before the new one came";
    EXPECT_EQ(test::SortedFileNames(DevelopedFolder()).size(), 1u) << "no \".part\" stays";
    // The name has the photo's hash and 16 hex digits, so it looks like an older JPEG of this
    // photo and the cleanup tries to remove it. Failing to do so must not turn the store into a
    // failure.
    const std::string blocker = JoinPath(DevelopedFolder(), PhotoKeyHash(photo) + "-0123456789abcdef.jpg");
    std::filesystem::create_directories(blocker);
    EXPECT_TRUE(StoreDeveloped(photo, Exposure(1), image, NeutralWhiteBalance()));
    EXPECT_TRUE(FileExists(DevelopedFileName(photo, Exposure(1))));
    EXPECT_TRUE(DirectoryExists(blocker));
  }
  {
    // A half file left by an earlier attempt, or a link planted at its name, is never written
    // through; a write the disk refuses stores nothing and leaves nothing behind.
    TCacheFolder folder;
    const std::string photo = folder.Photo("a.dng");
    const std::string name = DevelopedFileName(photo, Exposure(1));
    WriteFile(name + ".part", "half a picture");
    WriteFile(folder.dir.File("victim"), "victim");
    ASSERT_EQ(::symlink(folder.dir.File("victim").c_str(), (name + ".tmp").c_str()), 0);
    EXPECT_TRUE(StoreDeveloped(photo, Exposure(1), image, NeutralWhiteBalance()));
    // If the store had opened the ".tmp" name and followed the link, the JPEG's bytes would have
    // replaced this text.
    EXPECT_EQ(test::ReadFile(folder.dir.File("victim")), "victim");
    EXPECT_TRUE(DecodeJpeg(ReadDevelopedJpeg(photo, Exposure(1))));

    {
      // No path is given here, unlike the rename fault above. One hit shows that the store gives
      // up after the first refused write.
      test::TFileFault fault(fcWrite, ENOSPC);
      EXPECT_FALSE(StoreDeveloped(photo, Exposure(2), image, NeutralWhiteBalance()));
      EXPECT_EQ(fault.Hits(), 1);
    }
    EXPECT_FALSE(FileExists(DevelopedFileName(photo, Exposure(2))));
    // The planted link is all that holds ".tmp".
    EXPECT_EQ(test::TemporaryFileNames(DevelopedFolder()), std::vector<std::string>{ExtractFileName(name) + ".tmp"});
  }
}

// Stores from pool tasks never wait on each other inside their renders.
TEST(DevelopedStore, ConcurrentStoresFromPoolTasksFinish) {
  TCacheFolder folder;
  const std::vector<std::string> photos = {folder.Photo("a.dng"), folder.Photo("b.dng"), folder.Photo("c.dng")};
  const ILinearImage image = SmallPhoto();
  std::atomic<int> stored{0};
  // The group runs on a separate thread so that this one can give up waiting if the stores block
  // each other.
  auto all = std::async(std::launch::async, [&] {
    tbb::task_group group;
    for (int i = 0; i < 24; ++i)
      group.run([&, i] {
        // The remainders by 3 and by 2 combine into six pairs of photo and exposure over 24 tasks,
        // four of each. Tasks therefore race both on the same file name and on replacing another
        // edit of the same photo.
        if (StoreDeveloped(photos[static_cast<std::size_t>(i % 3)], Exposure(i % 2 ? 0.5 : 1.0), image,
                           NeutralWhiteBalance()))
          ++stored;
      });
    group.wait();
  });
  if (all.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "the stores did not finish";
    // The future from std::async waits for its thread when destroyed, so leaving the test normally
    // would hang as well; _Exit ends the process without running destructors.
    std::_Exit(1);
  }
  // A store that finds its JPEG already there counts as a success too, so all 24 return true.
  EXPECT_EQ(stored.load(), 24);
  const std::vector<std::string> names = folder.Jpegs();
  ASSERT_EQ(names.size(), 3u) << "one developed JPEG per photo";
  for (const std::string& photo : photos) {
    const std::string prefix = PhotoKeyHash(photo) + "-";
    // Which of the two exposures survives depends on the order of the tasks, so the file is looked
    // up by the photo's hash, not by its full name. rfind with position 0 tests for a prefix.
    const auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    ASSERT_NE(it, names.end()) << photo;
    const std::string jpeg = test::ReadFile(JoinPath(DevelopedFolder(), *it));
    EXPECT_TRUE(DecodeJpeg({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()})) << photo;
  }
}


TEST(DevelopedStore, NotifiesOnTheMainQueueWithTheHandlerOfTheRequest) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  TManualMainQueue queue;
  std::vector<std::pair<std::string, bool>> first, second;
  {
    TDevelopedStore store(&queue);
    store.SetOnStored([&](const std::string& key, bool ok) { first.emplace_back(key, ok); });
    store.Store(photo, Exposure(0.5), SmallPhoto(), NeutralWhiteBalance());
    // An empty edit is still answered, with a false notice, whereas the null edit and null image
    // below give no notice at all.
    store.Store(photo, EmptyEditState(), SmallPhoto(), NeutralWhiteBalance());
    store.Store(photo, nullptr, SmallPhoto(), NeutralWhiteBalance());   // nothing happens
    store.Store(photo, Exposure(0.5), nullptr, NeutralWhiteBalance());  // nothing happens
    // Changing the handler must not affect requests already made: the earlier ones still report to
    // the first handler, even though their notices run later.
    store.SetOnStored([&](const std::string& key, bool ok) { second.emplace_back(key, ok); });
    store.Store(photo, Exposure(0.5), SmallPhoto(), NeutralWhiteBalance());
    // Three of the five requests post a notice: the two saves and the empty edit. Waiting for them
    // here lets the next check show that finished work alone does not call a handler.
    ASSERT_TRUE(WaitPending(queue, 3));
    EXPECT_TRUE(first.empty()) << "notices run on the main thread only";
    // The queue has to run while the store still exists, because destroying the store drops its
    // notices.
    queue.RunDue();
  }
  EXPECT_EQ(first, (std::vector<std::pair<std::string, bool>>{{photo, true}, {photo, false}}));
  EXPECT_EQ(second, (std::vector<std::pair<std::string, bool>>{{photo, true}}));
  EXPECT_EQ(queue.PendingCount(), 0u);
}

TEST(DevelopedStore, DestroyingFinishesQueuedStoresWithoutNotices) {
  TCacheFolder folder;
  const std::vector<std::string> photos = {folder.Photo("a.dng"), folder.Photo("b.dng"), folder.Photo("c.dng")};
  // The queue and the counter are declared outside the block, so they outlive the store and the
  // handler that refers to them.
  TManualMainQueue queue;
  int notices = 0;
  {
    TDevelopedStore store(&queue);
    store.SetOnStored([&](const std::string&, bool) { ++notices; });
    // The store is destroyed right after these requests, so its destructor has to wait for
    // whatever is still queued or running.
    for (const std::string& photo : photos) store.Store(photo, Exposure(0.3), SmallPhoto(), NeutralWhiteBalance());
  }
  for (const std::string& photo : photos)
    EXPECT_FALSE(ReadDevelopedJpeg(photo, Exposure(0.3)).empty()) << "the last save's JPEG is written";
  // Runs whatever was posted before or during destruction; the count must stay at zero, since a
  // handler called now would belong to a store that is gone.
  queue.RunDue();
  EXPECT_EQ(notices, 0);
}

}  // namespace
}  // namespace orvid
