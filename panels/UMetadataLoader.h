#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/UMainQueue.h"
#include "decode/UMetadata.h"

namespace orvid {

// Metadata once read is never changed; a receiver may keep it.
using IPhotoMetadata = std::shared_ptr<const TPhotoMetadata>;

// Called on the main thread with the path last asked for and its metadata.
using TMetadataEvent = std::function<void(const std::string& path, const IPhotoMetadata& metadata)>;

// How the worker reads a photo (ReadPhotoMetadata; tests give their own).
using TMetadataReader = std::function<TPhotoMetadata(const std::string& path)>;

// Shared by the loader, its worker and every queued delivery, so that it outlives all of them.
struct TMetadataLink {
  // Main thread only.
  bool Alive = true;
  std::function<void(const std::string& path, IPhotoMetadata metadata)> Arrived;

  // Guard Wanted, HasWanted, Wake and Stop.
  std::mutex Lock;
  std::string Wanted;
  bool HasWanted = false;
  bool Wake = false;  // a manual-reset event: set when a path is wanted or the worker must stop
  bool Stop = false;
  std::condition_variable WakeChanged;
};

// The one background thread: reads the wanted path, queues the result, waits for the next wish.
class TMetadataWorker {
 public:
  TMetadataWorker(std::shared_ptr<TMetadataLink> link, IMainQueue* queue, TMetadataReader reader);
  ~TMetadataWorker();  // stops and waits for the thread
  TMetadataWorker(const TMetadataWorker&) = delete;
  TMetadataWorker& operator=(const TMetadataWorker&) = delete;

  // Ends the loop after the read in progress; wakes the thread.
  void Terminate();
  void WaitFor();

 private:
  void Execute();

  std::shared_ptr<TMetadataLink> FLink;
  IMainQueue* queue_;
  TMetadataReader reader_;
  std::thread thread_;
};

// Reads the metadata of the photo the user looks at without blocking the user interface. The
// newest request replaces one not yet started; results are kept in a first-in-first-out cache
// (but for those of a file that could not be opened) and handed over only for the path last
// asked for. Belongs to the main thread.
class TMetadataLoader {
 public:
  explicit TMetadataLoader(int capacity, IMainQueue* queue = MainQueue(), TMetadataReader reader = {});
  // Stops the worker (a read in progress is finished first); queued results are dropped.
  ~TMetadataLoader();
  TMetadataLoader(const TMetadataLoader&) = delete;
  TMetadataLoader& operator=(const TMetadataLoader&) = delete;

  // Makes the path current: a cached one is answered before this returns, any other is read.
  // An empty path only cancels.
  void Request(const std::string& path);
  // Drops the wish not yet taken; a read already running is not stopped.
  void Cancel();

  const TMetadataEvent& OnResult() const { return FOnResult; }
  void SetOnResult(TMetadataEvent handler) { FOnResult = std::move(handler); }

  // Whether a wish waits for the worker.
  bool Pending() const;
  const std::string& Current() const { return FCurrent; }
  int Capacity() const { return FCapacity; }
  std::size_t CachedCount() const { return FCache.size(); }
  // The cached metadata of a path, or null.
  IPhotoMetadata Cached(const std::string& path) const;

 private:
  void Arrive(const std::string& path, IPhotoMetadata metadata);
  void CheckThread() const;

  std::shared_ptr<TMetadataLink> FLink;
  std::unique_ptr<TMetadataWorker> FWorker;
  std::map<std::string, IPhotoMetadata> FCache;
  std::deque<std::string> FOrder;  // cache keys, oldest first
  int FCapacity;
  std::string FCurrent;
  TMetadataEvent FOnResult;
  std::thread::id owner_;
};

}  // namespace orvid
