#pragma once
#include <atomic>
#include <functional>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/UEditState.h"
#include "develop/UBgraPicture.h"

namespace orvid {

// Finished thumbnails on disk, so that a folder shown again need not be decoded again. One file
// holds one thumbnail of one photo key, made for one edit, one state of the photo file and one
// largest side: "OVT1", the rotation and the source kind (each a little-endian 32-bit integer),
// then the picture as a JPEG. Files lie in "thumbs/<first two digits of the key hash>/" of the
// application folder. Every operation swallows its errors: a bad file is a miss.

inline constexpr int kThumbnailQuality = 85;
inline constexpr std::size_t kThumbnailHeaderBytes = 12;
// Cache files are outside input: larger ones are never read.
inline constexpr std::uint64_t kThumbnailMaxFileBytes = std::uint64_t{8} << 20;
// Source kinds: made from the photo's developed JPEG, or from anything else.
inline constexpr int kThumbSourceOther = 0;
inline constexpr int kThumbSourceDeveloped = 1;

// <application folder>/thumbs
std::string ThumbnailFolder();
// The folder of the key's thumbnails: ThumbnailFolder/<first two characters of PhotoKeyHash>.
std::string ThumbnailSubfolder(const std::string& key);
// The cache file of the key, edit and largest side; empty when the key is empty or its photo file
// is not a regular file that can be examined. An empty edit names the same file as none.
std::string ThumbnailFileName(const std::string& key, const IEditState& state, int maxSide);

// The picture of a cache file's bytes: false for a file of 12 bytes or less, a wrong magic, a
// rotation that is not 0, 90, 180 or 270, a JPEG whose frame exceeds maxSide on a side, or one
// that does not decode. The picture is decoded to at most maxSide on its long side.
bool DecodeThumbnailFile(std::span<const std::uint8_t> bytes, int maxSide, IBgraPicture& picture, int& rotation,
                         int& sourceKind);
// The bytes of a cache file; empty when the picture cannot be encoded.
std::vector<std::uint8_t> EncodeThumbnailFile(const TBgraPicture& picture, int rotation, int sourceKind);

// A hit fills the outputs (else they stay empty: no picture, 0, 0) and touches the file when its
// time is a day or more away from now, so that pruning finds the least recently used files.
bool LoadCachedThumbnail(const std::string& key, const IEditState& state, int maxSide, IBgraPicture& picture,
                         int& rotation, int& sourceKind);
// Writes the thumbnail under its name (over an old copy in one step), then deletes the key's other
// thumbnails (other edits, file states and sizes). Gives up silently on any error, leaving no
// ".part" behind.
void StoreCachedThumbnail(const std::string& key, const IEditState& state, int maxSide, const IBgraPicture& picture,
                          int rotation, int sourceKind);
// Deletes every thumbnail of the key. Never raises.
void ForgetCachedThumbnails(const std::string& key);

// One file below the thumbnail folder, for pruning. Time: FileStamp of its last write, 0 for a
// ".part" file (any letter case), so that those go first.
struct TCacheFile {
  std::string Path;
  std::int64_t Size = 0;
  std::int64_t Time = 0;
};

// Deletes the oldest files until the cache takes at most `limit` bytes, and every ".part" file;
// equal times go in path order. Returns how many files were deleted. A file that vanishes or
// cannot be deleted is passed over; a folder that cannot be listed ends the prune. A set `stop`
// ends it before the next file. Never raises.
int PruneThumbnailCache(std::int64_t limit, const std::atomic<bool>* stop = nullptr);

// Prunes on a thread of its own (pruning waits on the disk). Only one prune runs in the process
// at a time. Belongs to one thread.
class TThumbnailPruner {
 public:
  TThumbnailPruner() = default;
  // Stops a running prune at its next file and waits for it.
  ~TThumbnailPruner();
  TThumbnailPruner(const TThumbnailPruner&) = delete;
  TThumbnailPruner& operator=(const TThumbnailPruner&) = delete;

  // Starts a prune to `limit` bytes; false when one is running anywhere in the process.
  bool Start(std::int64_t limit);
  // Waits for this pruner's prune to end; the number of files it deleted (0 when none ran).
  int Wait();
  // For tests: run on the prune thread before each prune (nothing: none).
  static void SetTestHook(std::function<void()> hook);

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int deleted_ = 0;  // written by the thread, read after joining it
};

}  // namespace orvid
