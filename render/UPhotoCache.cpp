/*
 * Holds decoded pictures and linear images per photo file and drops the least recently used when
 * their bytes exceed a budget. Entries are found by a linear scan over path keys, and Find checks
 * them against the file's present size and modification time. Whatever changes the reclaimable
 * bytes ends in Publish, which reports the difference through AddGiveBackBytes. Storing a picture
 * does not trim, so the budget holds again only after Trim or SetBudget.
 */
#include "render/UPhotoCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>

#include "core/UFolderIndex.h"
#include "core/UVirtualCopy.h"
#include "develop/UMemoryRoom.h"
#include "develop/UPixelBufferPool.h"

namespace orvid {

namespace {

// Size and modification time of the photo's file; false when it has no directory entry.
bool CheckFile(const std::string& key, std::int64_t& size, std::int64_t& timeNs) {
  struct stat st {};
  const std::string path = KeyPath(key);
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<std::int64_t>(st.st_size);
  // Whole nanoseconds, so that two writes within the same second can still be told apart.
  timeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::int64_t PictureBytes(const IBgraPicture& picture) {
  return picture ? std::int64_t{4} * picture->Width() * picture->Height() : 0;
}

}  // namespace

std::string PhotoCacheKey(const std::string& key) { return TFolderIndex::PathKey(KeyPath(key)); }

std::int64_t TPhotoCacheEntry::Bytes() const {
  return PictureBytes(FPreview) + PictureBytes(FDeveloped) + (FLinear ? FLinear->Bytes() : 0);
}

TPhotoCache::TPhotoCache(std::int64_t budgetBytes) : FBudget(budgetBytes), owner_(std::this_thread::get_id()) {}

// Takes back all that this cache has reported, since AddGiveBackBytes is given differences.
TPhotoCache::~TPhotoCache() { AddGiveBackBytes(-published_); }

void TPhotoCache::Publish() {
  std::int64_t giveBack = 0;
  for (const auto& e : FEntries)
    if (FProtectedKey.empty() || PhotoCacheKey(e->FPath) != FProtectedKey) giveBack += e->Bytes();
  // Passes on the change and not the total: with 300 bytes reported before and 200 reclaimable
  // now, it is -100. published_ must follow each report, or the next difference is wrong.
  AddGiveBackBytes(giveBack - published_);
  published_ = giveBack;
}

std::int64_t TPhotoCache::Budget() const {
  CheckThread();
  return FBudget;
}

void TPhotoCache::SetBudget(std::int64_t budgetBytes) {
  CheckThread();
  FBudget = budgetBytes;
  Trim();
}

std::int64_t TPhotoCache::Bytes() const {
  CheckThread();
  std::int64_t sum = 0;
  for (const auto& e : FEntries) sum += e->Bytes();
  return sum;
}

std::size_t TPhotoCache::Count() const {
  CheckThread();
  return FEntries.size();
}

int TPhotoCache::IndexOf(const std::string& cacheKey) const {
  for (std::size_t i = 0; i < FEntries.size(); ++i)
    if (PhotoCacheKey(FEntries[i]->FPath) == cacheKey) return static_cast<int>(i);
  return -1;
}

// Needs a valid index. Destroys the entry, so pointers to it dangle, and later entries move down
// by one index.
void TPhotoCache::Drop(int index) {
  FEntries.erase(FEntries.begin() + index);
  Publish();
}

TPhotoCacheEntry* TPhotoCache::Find(const std::string& path) {
  CheckThread();
  const std::string cacheKey = PhotoCacheKey(path);
  const int i = IndexOf(cacheKey);
  if (i < 0) return nullptr;
  TPhotoCacheEntry* entry = FEntries[static_cast<std::size_t>(i)].get();
  std::int64_t size = 0;
  std::int64_t timeNs = 0;
  if (CheckFile(path, size, timeNs) && size == entry->FFileSize && timeNs == entry->FFileTimeNs) {
    entry->FLastUse = ++FTick;
    return entry;
  }
  // Protection ends with the stale entry; a new entry for the same photo is protected after
  // another Protect call.
  if (cacheKey == FProtectedKey) FProtectedKey.clear();
  Drop(i);
  return nullptr;
}

TPhotoCacheEntry& TPhotoCache::GetEntry(const std::string& path) {
  CheckThread();
  if (TPhotoCacheEntry* found = Find(path)) return *found;
  auto entry = std::make_unique<TPhotoCacheEntry>(path);
  // While the file cannot be examined, Find drops this entry again and each GetEntry makes a new
  // one. Once a file with content is there, the zeros do not match it, so nothing stored meanwhile
  // is taken for its data.
  if (!CheckFile(path, entry->FFileSize, entry->FFileTimeNs)) {
    entry->FFileSize = 0;
    entry->FFileTimeNs = 0;
  }
  entry->FLastUse = ++FTick;
  FEntries.push_back(std::move(entry));
  // The vector holds pointers, so its growth does not move the entries and the reference lasts
  // until this entry is dropped.
  return *FEntries.back();
}

void TPhotoCache::SetPreview(TPhotoCacheEntry& entry, IBgraPicture picture, int rotation) {
  CheckThread();
  entry.FPreview = std::move(picture);
  entry.PreviewRotation = rotation;
  Publish();
}

void TPhotoCache::SetDeveloped(TPhotoCacheEntry& entry, IBgraPicture picture, const std::string& fileName) {
  CheckThread();
  entry.FDeveloped = std::move(picture);
  entry.DevelopedFile = fileName;
  Publish();
}

void TPhotoCache::SetLinear(TPhotoCacheEntry& entry, ILinearImage image) {
  CheckThread();
  // An image of scale 0.5 does not replace a held one of 1.0. Equal scales, within the tolerance,
  // do replace, so a repeated develop takes effect.
  if (image && entry.FLinear && image->Scale() < entry.FLinear->Scale() - 0.000001) return;
  entry.FLinear = std::move(image);
  Publish();
}

void TPhotoCache::Protect(const std::string& path) {
  CheckThread();
  FProtectedKey = path.empty() ? std::string() : PhotoCacheKey(path);
  Publish();
}

void TPhotoCache::Trim() {
  CheckThread();
  std::int64_t bytes = Bytes();
  while (bytes > FBudget) {
    int victim = -1;
    for (std::size_t i = 0; i < FEntries.size(); ++i) {
      const TPhotoCacheEntry& e = *FEntries[i];
      if (!FProtectedKey.empty() && PhotoCacheKey(e.FPath) == FProtectedKey) continue;
      if (victim < 0 || e.FLastUse < FEntries[static_cast<std::size_t>(victim)]->FLastUse)
        victim = static_cast<int>(i);
    }
    // At most the protected entry is left, and the cache may stay above its budget. The difference
    // below is then negative and the pool may keep 0 bytes.
    if (victim < 0) break;
    Drop(victim);
    bytes = Bytes();
  }
  // The blocks the pixel-buffer pool keeps for the next pictures are memory of the same budget:
  // they get what the entries leave (a block saves a first touch, an entry a whole develop).
  PixelBufferPool().KeepAtMost(static_cast<std::size_t>(std::max<std::int64_t>(0, FBudget - bytes)));
}

void TPhotoCache::Remove(const std::string& path) {
  CheckThread();
  const std::string cacheKey = PhotoCacheKey(path);
  const int i = IndexOf(cacheKey);
  if (i >= 0) Drop(i);
  if (cacheKey == FProtectedKey) FProtectedKey.clear();
  Publish();
}

void TPhotoCache::Clear() {
  CheckThread();
  FEntries.clear();
  FProtectedKey.clear();
  Publish();
}

void TPhotoCache::CheckThread() const { assert(std::this_thread::get_id() == owner_); }

}  // namespace orvid
