#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/UEditState.h"
#include "core/UMainQueue.h"
#include "develop/ULinearImage.h"
#include "develop/UWhiteBalance.h"

namespace orvid {

// Developed pictures of edited photos on disk: a JPEG at 2048 pixels on the long side in the
// folder "developed" of the application folder, named by the photo key, the edit and the state
// of the photo file, so a stale picture is never found.

inline constexpr int kDevelopedLongSide = 2048;
inline constexpr int kDevelopedQuality = 88;
// Developed JPEGs larger than this are not read.
inline constexpr std::uint64_t kDevelopedMaxBytes = std::uint64_t{64} << 20;

// <application folder>/developed
std::string DevelopedFolder();

// MD5 (32 lower-case hex digits) of the photo key made absolute and lexically normal, the copy
// suffix kept. Keys are compared exactly, so "a.dng" and "A.dng" hash apart.
std::string PhotoKeyHash(const std::string& key);
// The start of every cached file name of the key, whatever its version.
std::string PhotoKeyPrefix(const std::string& key);
// Milliseconds since 1899-12-30 00:00 UTC of a modification time in nanoseconds since 1970,
// rounded to the nearest millisecond (halves to even).
std::int64_t FileStampFromNs(std::int64_t mtimeNs);
// The file's modification time as FileStampFromNs; none when the file cannot be examined.
std::optional<std::int64_t> FileStamp(const std::string& path);
// MD5 of the edit's "key=value" lines in key order; empty for a nil or empty state.
std::string EditFingerprint(const IEditState& state);

// The state of a photo key's file that cache names carry: its size and FileStamp as
// "size|stamp"; empty when the key is empty or its file is not a regular file that can be examined.
std::string PhotoFileState(const std::string& key);

// The developed JPEG's full name for the photo key and edit; empty when the edit is empty, the
// key is empty, or the photo file is not a regular file that can be examined.
std::string DevelopedFileName(const std::string& key, const IEditState& state);
// The developed JPEG's bytes; empty when there is no name, no file, or it cannot be read.
std::vector<std::uint8_t> ReadDevelopedJpeg(const std::string& key, const IEditState& state);
// Deletes every developed JPEG of the key. Never raises.
void ForgetDeveloped(const std::string& key);
// Renders the edited photo and writes its developed JPEG, unless it exists already; the photo's
// older developed JPEGs are deleted once it has its name. True when the JPEG exists afterwards. Any thread; never
// raises. The folder is locked only around the file work, never during the render.
bool StoreDeveloped(const std::string& key, const IEditState& state, const ILinearImage& linear,
                    const TWhiteBalanceInfo& whiteBalance);

// Called on the main thread with the photo key and whether its developed JPEG exists.
using TDevelopedStored = std::function<void(const std::string& key, bool stored)>;

// Stores developed JPEGs in the background, one after the other in the order asked, on a thread
// of its own. Belongs to the main thread.
class TDevelopedStore {
 public:
  // Notices are queued to the given queue (the process-wide one by default).
  explicit TDevelopedStore(IMainQueue* queue = MainQueue());
  // Finishes every store already asked for (the last save's JPEG is written), then ends its
  // thread; no notice reaches a handler afterwards.
  ~TDevelopedStore();
  TDevelopedStore(const TDevelopedStore&) = delete;
  TDevelopedStore& operator=(const TDevelopedStore&) = delete;

  // Nothing happens without an image or a state. The handler set now receives the notice.
  void Store(const std::string& key, const IEditState& state, const ILinearImage& linear,
             const TWhiteBalanceInfo& whiteBalance);

  const TDevelopedStored& OnStored() const;
  void SetOnStored(TDevelopedStored handler);

 private:
  struct TLink {
    bool Alive = true;  // main thread only
  };
  struct TJob {
    std::string Key;
    IEditState State;
    ILinearImage Linear;
    TWhiteBalanceInfo WhiteBalance;
    TDevelopedStored Handler;
  };

  void Execute();
  void CheckThread() const;

  std::shared_ptr<TLink> FLink;
  TDevelopedStored FOnStored;
  IMainQueue* queue_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<TJob> jobs_;  // guarded by lock_
  bool stopping_ = false;  // guarded by lock_
  std::thread worker_;
  std::thread::id owner_;
};

}  // namespace orvid
