#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decode/ULibRaw.h"
#include "develop/UBgraPicture.h"
#include "develop/ULinearImage.h"

namespace orvid {

// The cache key of a photo key: the exact path key of its file, so a virtual copy shares the
// entry of its master.
std::string PhotoCacheKey(const std::string& key);

// What was decoded for one photo file. Pictures and the linear image are shared values: whoever
// holds one keeps it alive after the entry drops it.
class TPhotoCacheEntry {
 public:
  explicit TPhotoCacheEntry(std::string path) : FPath(std::move(path)) {}

  // The photo key the entry was made for.
  const std::string& Path() const { return FPath; }
  const IBgraPicture& Preview() const { return FPreview; }
  const IBgraPicture& Developed() const { return FDeveloped; }
  const ILinearImage& Linear() const { return FLinear; }
  // 4 x width x height of each picture plus the linear image's bytes.
  std::int64_t Bytes() const;

  std::string DevelopedFile;  // the developed JPEG that Developed was read from
  TRawMetadata Meta;
  bool HasMeta = false;
  int PreviewRotation = 0;      // clockwise degrees that show the preview upright
  bool PreviewChecked = false;  // a preview result arrived, with or without a picture

 private:
  friend class TPhotoCache;

  std::string FPath;
  std::int64_t FFileSize = 0;
  std::int64_t FFileTimeNs = 0;  // the photo file's modification time
  std::int64_t FLastUse = 0;
  IBgraPicture FPreview;
  IBgraPicture FDeveloped;
  ILinearImage FLinear;
};

// Keeps in memory what was decoded for the photos looked at, within a byte budget: least
// recently used entries go first, never the protected one (the photo on screen), and an entry
// whose photo file changed on disk is dropped when next looked for. Main thread only.
class TPhotoCache {
 public:
  explicit TPhotoCache(std::int64_t budgetBytes);
  ~TPhotoCache();
  TPhotoCache(const TPhotoCache&) = delete;
  TPhotoCache& operator=(const TPhotoCache&) = delete;

  std::int64_t Budget() const;
  // Stores the budget and trims to it.
  void SetBudget(std::int64_t budgetBytes);
  // Sum of the entries' bytes.
  std::int64_t Bytes() const;
  std::size_t Count() const;

  // The photo's entry, counted as used, or nil; an entry whose file changed or is gone is
  // dropped. The pointer stays valid until the next call that adds or drops entries.
  TPhotoCacheEntry* Find(const std::string& path);
  // Find, else a new entry for the photo (not trimmed).
  TPhotoCacheEntry& GetEntry(const std::string& path);
  void SetPreview(TPhotoCacheEntry& entry, IBgraPicture picture, int rotation);
  void SetDeveloped(TPhotoCacheEntry& entry, IBgraPicture picture, const std::string& fileName);
  // Keeps the held image when the new one has a smaller scale; nil clears it.
  void SetLinear(TPhotoCacheEntry& entry, ILinearImage image);
  // The photo's entry is never trimmed away; an empty path protects nothing.
  void Protect(const std::string& path);
  // Drops least recently used entries (never the protected one) until the budget holds; the
  // pixel-buffer pool may then keep only what the entries leave of the budget.
  void Trim();
  void Remove(const std::string& path);
  void Clear();

 private:
  int IndexOf(const std::string& cacheKey) const;
  void Drop(int index);
  void CheckThread() const;
  // Tells the develops what the cache would give back for a picture's memory (AddGiveBackBytes):
  // every entry's bytes but the protected one's.
  void Publish();

  std::vector<std::unique_ptr<TPhotoCacheEntry>> FEntries;  // in the order made
  std::int64_t FBudget = 0;
  std::int64_t FTick = 0;
  std::string FProtectedKey;
  std::int64_t published_ = 0;
  std::thread::id owner_;
};

}  // namespace orvid
