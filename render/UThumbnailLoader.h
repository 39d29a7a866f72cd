#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/UEditState.h"
#include "core/UMainQueue.h"
#include "core/UWantedLink.h"
#include "decode/ULibRaw.h"
#include "develop/UBgraPicture.h"

namespace orvid {

// Thumbnails made on a fixed set of worker threads and handed to a handler on the main thread.
// The owner says again and again which photo keys it wants next (nearest first); the workers
// take keys from the front of that list and make each thumbnail from the cheapest source there
// is: the thumbnail disk cache, the developed JPEG, the image file itself, or the RAW file's
// embedded picture with the photo's edit rendered over it.

struct TThumbnailResult {
  std::string Path;           // the photo key exactly as it was wanted
  IBgraPicture Surface;       // may be empty
  std::int32_t Rotation = 0;  // clockwise degrees the picture is turned for display; 0 when rendered
  bool Failed = false;        // no thumbnail could be made
};

// Runs on the main thread; the result is released when it returns (the picture is shared, so a
// handler may keep it).
using TThumbnailEvent = std::function<void(const TThumbnailResult& result)>;

// Makes the thumbnail of one key on a worker thread, reading and writing the disk cache when
// diskCache is set. Nil when the token was cancelled meanwhile: nothing is delivered.
using TThumbnailJob = std::function<std::shared_ptr<TThumbnailResult>(
    const std::string& key, int maxSide, bool diskCache, const IRawCancelToken& token)>;

// Shared by the loader, its workers and every queued result. Besides the wanted list it keeps,
// under Lock, the jobs in progress and the stop request.
class TThumbnailLink : public TWantedLink<TThumbnailEvent> {
 public:
  explicit TThumbnailLink(int maxSide) : MaxSide(maxSide) {}

  // One key being made, the generation it was taken under, the number of its taking and its
  // cancel token.
  struct TJob {
    std::string Key;
    std::int32_t Generation = 0;
    std::uint64_t Serial = 0;
    IRawCancelToken Token;
  };
  std::vector<TJob> InProgress;
  bool Stopping = false;
  // Jobs taken so far; per refreshed key, the count when it was refreshed: the jobs of that key
  // taken up to it started before the change and make it again once they end.
  std::uint64_t Taken = 0;
  std::unordered_map<std::string, std::uint64_t> RefreshedAt;

  // Under Lock: the key was refreshed after this job of it was taken.
  bool Outdated(const std::string& key, std::uint64_t serial) const {
    const auto it = RefreshedAt.find(key);
    return it != RefreshedAt.end() && serial <= it->second;
  }
  // Main thread, inside a queued result: delivers it unless its job was outdated by a refresh.
  void DeliverResult(std::int32_t generation, std::uint64_t serial, const TThumbnailResult& result);

  // Read once by each job; the main thread may change it while jobs run.
  std::atomic<bool> DiskCache{false};
  const int MaxSide;
};

// One worker thread of a loader.
class TThumbnailWorker {
 public:
  TThumbnailWorker(std::shared_ptr<TThumbnailLink> link, IMainQueue* queue, TThumbnailJob job);
  ~TThumbnailWorker();  // the link's Stopping must be set and Wake signalled first
  TThumbnailWorker(const TThumbnailWorker&) = delete;
  TThumbnailWorker& operator=(const TThumbnailWorker&) = delete;

  void WaitFor();

  using TJob = TThumbnailLink::TJob;
  // Under the link's Lock: the first wanted key that no job of this generation is making, taken
  // off the list; keys already in progress in this generation are dropped, keys whose job of an
  // older generation, or one outdated by a refresh, still runs wait in place. False, and Wake
  // reset, when there is none.
  static bool TakeNext(TThumbnailLink& link, TJob& job);

 private:
  void Execute();
  // The next job, waiting for one; false once the loader stops.
  bool Take(TJob& job);
  // The job's result; a failed one when the job raises, nil when it was cancelled.
  std::shared_ptr<TThumbnailResult> Run(const TJob& job);
  void Finish(const TJob& job);

  std::shared_ptr<TThumbnailLink> FLink;
  IMainQueue* queue_;
  TThumbnailJob job_;
  std::thread thread_;
};

// Belongs to the main thread.
class TThumbnailLoader {
 public:
  // `workers` threads (none for 0 or less: nothing is ever made) making thumbnails of at most
  // maxSide pixels on the long side with `job` (MakeThumbnail when empty); results are queued to
  // `queue`.
  TThumbnailLoader(int workers, int maxSide, IMainQueue* queue = MainQueue(), TThumbnailJob job = {});
  // Stops the workers (running RAW decodes are cancelled) and waits for them; results still
  // queued are released without reaching the handler.
  ~TThumbnailLoader();
  TThumbnailLoader(const TThumbnailLoader&) = delete;
  TThumbnailLoader& operator=(const TThumbnailLoader&) = delete;

  const TThumbnailEvent& OnResult() const;
  void SetOnResult(TThumbnailEvent handler);
  bool DiskCache() const;
  void SetDiskCache(bool on);
  int MaxSide() const { return FLink->MaxSide; }

  // Replaces the wanted list (first = most wanted). Jobs in progress go on.
  void SetWanted(const std::vector<std::string>& keys);
  // Starts a new generation: the wanted list is emptied, running jobs are cancelled and results
  // of jobs taken before are dropped on arrival; keys must be wanted again.
  void Reset();
  // The key's photo or edit changed: a job of it taken before (running, or its result on the way)
  // is outdated, its result dropped on arrival, and the key, wanted again, is made afresh once
  // that job ends.
  void Refresh(const std::string& key);

 private:
  void CheckThread() const;
  // Live off, handler released, wishes emptied, jobs cancelled, workers stopped and joined.
  void Stop();

  std::shared_ptr<TThumbnailLink> FLink;
  std::vector<std::unique_ptr<TThumbnailWorker>> FWorkers;
  std::thread::id owner_;
};

// ---- making one thumbnail ----

// The whole job for key at largest side maxSide: the edit from the ".dop" sidecar (an empty one
// counts as none); with diskCache a cached thumbnail (thrown away when it was not made from the
// developed JPEG and that JPEG exists now); the developed JPEG; a raster file rendered with the
// edit; else the RAW file's screen picture with the edit applied. Nil when the token was
// cancelled; a result with Failed when nothing could be made. Never raises.
std::shared_ptr<TThumbnailResult> MakeThumbnail(const std::string& key, int maxSide, bool diskCache,
                                                const IRawCancelToken& token);

// A picture handed out by the RAW library as a picture of at most maxSide on its long side: a
// JPEG is decoded at that size; an 8-bit RGB bitmap is box-reduced by a whole factor. Raises
// ERawError -6 for a JPEG that does not decode and for any other bitmap.
IBgraPicture PreviewSurface(const TRawProcessedImage& picture, int maxSide);

// Interleaved 8-bit RGB rows (no gaps) reduced by f = max(1, ceil(longer side / maxSide)): the
// picture is floor(w / f) x floor(h / f) pixels (at least 1 x 1), each the truncated mean of its
// f x f block cut to the image.
IBgraPicture BoxReduceRgb(const std::uint8_t* rgb, int width, int height, int maxSide);

// The edit rendered over the preview of the RAW file of `key` at maxSide: the preview turned
// upright by `rotation`, for the photo's native size from the metadata, in the camera's white
// balance when the metadata has one, without lens correction. Nil when anything fails.
IBgraPicture ApplyEditToPreview(const std::string& key, const IBgraPicture& preview, int rotation,
                                const TRawMetadata& metadata, const IEditState& state, int maxSide);

}  // namespace orvid
