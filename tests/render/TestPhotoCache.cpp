#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "develop/UBgraPicture.h"
#include "develop/ULinearImage.h"
#include "develop/UMemoryRoom.h"
#include "develop/UPixelBufferPool.h"
#include "fixtures/TempDir.h"
#include "render/UPhotoCache.h"

namespace orvid {
namespace {

using test::TTempDir;
using test::WriteFile;

IBgraPicture Picture(int w, int h, std::uint8_t fill = 0x5A) {
  auto p = TBgraPicture::Create(w, h);
  std::memset(p->Bits(), fill, static_cast<std::size_t>(p->Bytes()));
  return p;
}

ILinearImage Linear(int w, int h, int nw, int nh) { return TLinearImage::Create(w, h, nw, nh); }

void SetMtime(const std::string& path, std::int64_t seconds, long ns) {
  const timespec times[2] = {{static_cast<time_t>(seconds), ns}, {static_cast<time_t>(seconds), ns}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct TPhotos {
  TTempDir dir;
  std::string Add(const std::string& name) {
    const std::string path = dir.File(name);
    WriteFile(path, "0123456789");
    SetMtime(path, 1700000000, 123456789);
    return path;
  }
};

// An entry holding a 10 x 10 preview: 400 bytes.
TPhotoCacheEntry& WithPreview(TPhotoCache& cache, const std::string& path) {
  TPhotoCacheEntry& e = cache.GetEntry(path);
  cache.SetPreview(e, Picture(10, 10), 0);
  return e;
}

TEST(PhotoCache, EntriesCountTheirPicturesAndImage) {
  TPhotos photos;
  TPhotoCache cache(1 << 30);
  TPhotoCacheEntry& e = cache.GetEntry(photos.Add("a.dng"));
  EXPECT_EQ(e.Bytes(), 0);
  cache.SetPreview(e, Picture(10, 5), 90);
  cache.SetDeveloped(e, Picture(4, 3), "/dev/x.jpg");
  cache.SetLinear(e, Linear(6, 4, 12, 8));
  EXPECT_EQ(e.Bytes(), 200 + 48 + 144);
  EXPECT_EQ(cache.Bytes(), 392);
  EXPECT_EQ(e.PreviewRotation, 90);
  EXPECT_EQ(e.DevelopedFile, "/dev/x.jpg");
}

TEST(PhotoCache, CopiesShareTheirMastersEntryAndLetterCaseCounts) {
  TPhotos photos;
  const std::string a = photos.Add("a.dng");
  const std::string upper = photos.Add("A.dng");
  TPhotoCache cache(1 << 30);
  TPhotoCacheEntry& master = cache.GetEntry(a);
  EXPECT_EQ(cache.Find(a + "|2"), &master);
  EXPECT_EQ(&cache.GetEntry(a + "|3"), &master);
  EXPECT_EQ(master.Path(), a);
  EXPECT_EQ(cache.Find(upper), nullptr);
  EXPECT_NE(&cache.GetEntry(upper), &master);
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(PhotoCacheKey(a + "|2"), a);
}

TEST(PhotoCache, ChangedOrMissingFilesAreMisses) {
  TPhotos photos;
  const std::string a = photos.Add("a.dng");
  const std::string b = photos.Add("b.dng");
  TPhotoCache cache(1 << 30);
  cache.GetEntry(a);
  cache.GetEntry(b);
  cache.Protect(a);
  ASSERT_NE(cache.Find(a), nullptr);

  // Same size, new time (a nanosecond later).
  SetMtime(a, 1700000000, 123456790);
  EXPECT_EQ(cache.Find(a), nullptr);
  EXPECT_EQ(cache.Count(), 1u) << "the stale entry is dropped";
  // Its protection went with it: a new entry of the same photo can be trimmed.
  WithPreview(cache, a);
  cache.SetBudget(0);
  EXPECT_EQ(cache.Count(), 0u);

  TPhotoCache other(1 << 30);
  other.GetEntry(b);
  std::filesystem::remove(b);
  EXPECT_EQ(other.Find(b), nullptr);
  EXPECT_EQ(other.Count(), 0u);
  // An entry made for a missing file never matches.
  other.GetEntry(b);
  EXPECT_EQ(other.Find(b), nullptr);
}

TEST(PhotoCache, TrimDropsLeastRecentlyUsedButNeverTheProtectedEntry) {
  TPhotos photos;
  const std::string a = photos.Add("a.dng"), b = photos.Add("b.dng"), c = photos.Add("c.dng");
  TPhotoCache cache(1 << 30);
  WithPreview(cache, a);
  WithPreview(cache, b);
  WithPreview(cache, c);
  ASSERT_NE(cache.Find(a), nullptr);  // b is now the oldest use
  cache.SetBudget(800);
  EXPECT_EQ(cache.Find(b), nullptr);
  EXPECT_NE(cache.Find(a), nullptr);
  EXPECT_NE(cache.Find(c), nullptr);

  // The photo on screen stays even when it alone exceeds the budget.
  TPhotoCacheEntry& big = cache.GetEntry(b);
  cache.SetLinear(big, Linear(100, 100, 100, 100));
  cache.Protect(b + "|2");
  cache.SetBudget(100);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_NE(cache.Find(b), nullptr);

  cache.Remove(b);
  EXPECT_EQ(cache.Count(), 0u);
  WithPreview(cache, b);
  cache.Trim();
  EXPECT_EQ(cache.Count(), 0u) << "removing the entry ended its protection";

  WithPreview(cache, a);
  cache.Protect(a);
  cache.Clear();
  WithPreview(cache, a);
  cache.Trim();
  EXPECT_EQ(cache.Count(), 0u) << "clearing ended the protection too";
  cache.Protect("");
  cache.Remove(c);  // no entry: nothing happens
}

// What a develop may count on the cache to give back: every entry's bytes but the photo on
// screen's, as they change, and nothing once the cache is gone.
TEST(PhotoCache, TellsTheDevelopsWhatItWouldGiveBack) {
  TPhotos photos;
  const std::string a = photos.Add("a.dng"), b = photos.Add("b.dng");
  const std::int64_t before = GiveBackBytes();
  {
    TPhotoCache cache(1 << 30);
    WithPreview(cache, a);
    EXPECT_EQ(GiveBackBytes() - before, 400);
    TPhotoCacheEntry& e = WithPreview(cache, b);
    cache.SetLinear(e, Linear(10, 10, 10, 10));
    EXPECT_EQ(GiveBackBytes() - before, 400 + 400 + 600);
    cache.Protect(b);
    EXPECT_EQ(GiveBackBytes() - before, 400);
    cache.SetBudget(1000);
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(GiveBackBytes() - before, 0);
    cache.Protect("");
    EXPECT_EQ(GiveBackBytes() - before, 1000);
  }
  EXPECT_EQ(GiveBackBytes(), before);
}

TEST(PhotoCache, LinearImageKeepsTheLargerScale) {
  TPhotos photos;
  TPhotoCache cache(1 << 30);
  TPhotoCacheEntry& e = cache.GetEntry(photos.Add("a.dng"));
  const ILinearImage full = Linear(40, 20, 40, 20);
  const ILinearImage half = Linear(20, 10, 40, 20);
  cache.SetLinear(e, half);
  cache.SetLinear(e, full);
  EXPECT_EQ(e.Linear(), full);
  cache.SetLinear(e, half);
  EXPECT_EQ(e.Linear(), full) << "a half-size develop after the full one";
  const ILinearImage fullAgain = Linear(40, 20, 40, 20);
  cache.SetLinear(e, fullAgain);
  EXPECT_EQ(e.Linear(), fullAgain) << "the same scale replaces";
  cache.SetLinear(e, nullptr);
  EXPECT_EQ(e.Linear(), nullptr);
}

// A viewer keeps showing a picture after the cache let go of it (AddressSanitizer checks the reads).
TEST(PhotoCache, HandedOutPicturesOutliveTheirEntries) {
  TPhotos photos;
  const std::string a = photos.Add("a.dng");
  TPhotoCache cache(1 << 30);
  TPhotoCacheEntry& e = cache.GetEntry(a);
  cache.SetPreview(e, Picture(8, 8, 0x21), 0);
  cache.SetDeveloped(e, Picture(8, 8, 0x42), "x.jpg");
  const IBgraPicture shown = e.Preview();
  const IBgraPicture developed = e.Developed();
  cache.SetPreview(e, Picture(8, 8, 0x63), 0);
  EXPECT_EQ(shown->PixelAt(7, 7), 0x21212121u);
  cache.SetBudget(0);
  ASSERT_EQ(cache.Count(), 0u);
  EXPECT_EQ(shown->PixelAt(0, 0), 0x21212121u);
  EXPECT_EQ(developed->PixelAt(3, 4), 0x42424242u);
}

// The blocks the pixel-buffer pool keeps for the next pictures count against the budget: they
// get what the entries leave, and never push an entry out.
TEST(PhotoCache, ThePixelBufferPoolKeepsOnlyWhatTheEntriesLeave) {
  constexpr std::int64_t MiB = 1 << 20;
  TPhotos photos;
  const std::string a = photos.Add("a.dng");
  TPixelBufferPool& pool = PixelBufferPool();
  pool.Clear();
  // Four freed 4 MiB pictures in the pool, a 6 MiB image in the cache.
  std::vector<ILinearImage> freed;
  for (int i = 0; i < 4; ++i) freed.push_back(Linear(1024, 683, 1024, 683));
  freed.clear();
  ASSERT_EQ(pool.KeptCount(), 4);
  TPhotoCache cache(16 * MiB);
  cache.SetLinear(cache.GetEntry(a), Linear(1024, 1024, 1024, 1024));
  cache.Trim();
  EXPECT_NE(cache.Find(a), nullptr);
  EXPECT_LE(static_cast<std::int64_t>(pool.KeptBytes()), 16 * MiB - cache.Bytes());
  EXPECT_EQ(pool.KeptCount(), 2);
  // Entries over the budget leave the pool nothing.
  cache.Protect(a);
  cache.SetBudget(4 * MiB);
  EXPECT_NE(cache.Find(a), nullptr);
  EXPECT_EQ(pool.KeptBytes(), 0u);
  pool.Clear();
}

}  // namespace
}  // namespace orvid
