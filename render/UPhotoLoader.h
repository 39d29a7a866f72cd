#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/UMainQueue.h"
#include "decode/ULibRaw.h"
#include "decode/URasterSource.h"
#include "develop/ULinearImage.h"

namespace orvid {

// Loads the photo on screen away from the main thread: one worker with a single slot for the next
// request. A new request replaces the waiting one and cancels the running one, so only the latest
// photo asked for is worked on. Per request the worker delivers a preview (an embedded JPEG or a
// small 8-bit picture) and then, when asked, a developed 16-bit linear image; results reach the
// handler on the main thread only while the loader lives and nothing newer was asked for.

enum class TPhotoStage { psPreview, psDeveloped, psFailed };

struct TPhotoResult {
  std::string Path;  // the photo key of the request
  TPhotoStage Stage = TPhotoStage::psPreview;
  bool HasMetadata = false;
  TRawMetadata Metadata;
  std::vector<std::uint8_t> JpegData;  // an embedded JPEG preview, for the receiver to decode
  std::vector<std::uint8_t> Bgra;      // blue, green, red, 255 per pixel, rows without gaps
  ILinearImage Linear;
  std::int32_t Width = 0;  // of Bgra or Linear; 0 for a JPEG preview
  std::int32_t Height = 0;
  bool HalfSize = false;
  std::int32_t Rotation = 0;  // clockwise turn the receiver applies to the preview
  // A preview without a picture that only looked for the file's embedded pictures (a develop
  // request makes no quick develop of its own): the file may still be shown from one.
  bool OnlyEmbedded = false;
  std::string ErrorMessage;  // English, for the log
  TFailure Failure;          // the file and the cause, to be put in the user's words
  bool Unavailable = false;  // the RAW library cannot be used
  TLibRawProblem Problem = TLibRawProblem::lrpNotFound;
  std::string FoundVersion;
};

// Runs on the main thread. The result is freed when the handler returns: a handler that keeps a
// picture moves the byte arrays out or takes a reference to the linear image.
using TPhotoResultEvent = std::function<void(TPhotoResult& result)>;

// Shared by the loader, its worker and every queued result. Main thread only.
class TLoaderLink {
 public:
  bool Alive = true;
  std::int32_t Generation = 0;
  TPhotoResultEvent Handler;
};

struct TPhotoRequest {
  std::string Path;
  bool Develop = false;
  bool HalfSize = false;
  bool SkipPreview = false;
  std::int32_t Generation = 0;
  IRawCancelToken Token;
};

// ---- what the worker reads photos with (the files themselves, or a stand-in in tests) ----

// One open RAW file.
class IRawPhoto {
 public:
  virtual ~IRawPhoto() = default;
  virtual const TRawMetadata& Metadata() const = 0;
  virtual TRawPicture ScreenPicture(int minSide, bool smallest, bool allowDevelop, bool& upright) = 0;
  virtual TRawPicture Develop(const TRawDevelopOptions& options) = 0;
  // A 16-bit linear develop as a linear image (TRawFile::DevelopLinear); by default Develop's
  // picture wrapped.
  virtual ILinearImage DevelopLinear(const TRawDevelopOptions& options, const TRawFile::TNativeSizeOf& nativeOf);
};

class IPhotoReader {
 public:
  virtual ~IPhotoReader() = default;
  virtual bool IsRaster(const std::string& key) const = 0;
  // Raises ERawError or ELibRawUnavailable.
  virtual std::unique_ptr<IRawPhoto> OpenRaw(const std::string& key, const IRawCancelToken& token) const = 0;
  // Nil when the file cannot be read.
  virtual ILinearImage LoadRaster(const std::string& key, int maxSide, TRasterInfo& info) const = 0;
  virtual TRawMetadata RasterSummary(const std::string& key, const TRasterInfo& info) const = 0;
};

// RAW files through the RAW library, JPEG, PNG and TIFF through the raster decoder. A RAW file
// that the library does not open within the deadline fails with a time-out error.
std::shared_ptr<const IPhotoReader> FilePhotoReader();
// The same through another entry-point table (a stand-in library in tests) and deadline, each
// file telling the observer, when one is given, the steps of its decode.
std::shared_ptr<const IPhotoReader> FilePhotoReader(const TLibRawApi& api, std::chrono::milliseconds openDeadline,
                                                    TRawStepObserver observer = nullptr);

// ---- steps of the work, exposed for tests ----

// An 8-bit RGB picture as blue, green, red, 255. Raises ERawError for any other picture.
std::vector<std::uint8_t> ProcessedToBgra(const TRawProcessedImage& picture);

// The full-resolution size a develop stands for: its own size, or at half size the metadata's
// size (turned with the rotation), twice the develop's size when the metadata has none.
void DevelopNativeSize(bool halfSize, int pictureW, int pictureH, const TRawMetadata& metadata, int& nativeW,
                       int& nativeH);

// The worker thread with its one-request slot.
class TPhotoWorker {
 public:
  TPhotoWorker(std::shared_ptr<TLoaderLink> link, IMainQueue* queue, std::shared_ptr<const IPhotoReader> reader,
               int delayMs);
  ~TPhotoWorker();  // Shutdown
  TPhotoWorker(const TPhotoWorker&) = delete;
  TPhotoWorker& operator=(const TPhotoWorker&) = delete;

  // Replaces the waiting request and cancels the running one.
  void Submit(TPhotoRequest request);
  // Cancels the running request and drops the waiting one.
  void StopCurrent();
  // Ends the thread: cancels everything and waits for the current step to finish.
  void Shutdown();

 private:
  void Execute();
  bool TakePending(TPhotoRequest& request);
  bool IsStale(const TPhotoRequest& request) const;  // with FLock held
  // The wait before a develop, after the preview; false when the request went stale meanwhile.
  bool WaitBeforeDevelop(const TPhotoRequest& request);
  void Process(const TPhotoRequest& request);
  void ProcessRaw(const TPhotoRequest& request);
  void ProcessRaster(const TPhotoRequest& request);
  void Deliver(const TPhotoRequest& request, std::shared_ptr<TPhotoResult> result);
  // A failure, with the photo's facts where its file gave them before it failed.
  void DeliverFailure(const TPhotoRequest& request, const TFailure& failure, const TRawMetadata* metadata = nullptr);

  std::shared_ptr<TLoaderLink> FLink;  // touched only inside closures on the main thread
  IMainQueue* queue_;
  std::shared_ptr<const IPhotoReader> reader_;
  std::mutex FLock;  // guards everything below up to the thread
  std::condition_variable wakeChanged_;  // also wakes the wait before a develop
  bool FWake = false;  // an auto-reset event
  bool terminated_ = false;
  bool FHasPending = false;
  TPhotoRequest FPending;
  IRawCancelToken FCurrentToken;
  const int FDelayMs;
  std::thread thread_;
};

// Belongs to the main thread.
class TPhotoLoader {
 public:
  static constexpr int DefaultDevelopDelayMs = 250;

  explicit TPhotoLoader(IMainQueue* queue = MainQueue(),
                        std::shared_ptr<const IPhotoReader> reader = FilePhotoReader());
  // Stops the worker (a running develop is cancelled); no handler runs afterwards.
  ~TPhotoLoader();
  TPhotoLoader(const TPhotoLoader&) = delete;
  TPhotoLoader& operator=(const TPhotoLoader&) = delete;

  const TPhotoResultEvent& OnResult() const;
  void SetOnResult(TPhotoResultEvent handler);
  // The wait before a develop; taken by the worker when the first Load creates it.
  int DevelopDelayMs() const { return FDevelopDelayMs; }
  void SetDevelopDelayMs(int ms) { FDevelopDelayMs = ms; }

  void Load(const std::string& path, bool develop, bool halfSize, bool skipPreview);
  // Drops results already queued and stops the work in hand.
  void Cancel();

 private:
  void CheckThread() const;

  std::shared_ptr<TLoaderLink> FLink;
  IMainQueue* queue_;
  std::shared_ptr<const IPhotoReader> reader_;
  std::unique_ptr<TPhotoWorker> FWorker;
  int FDevelopDelayMs = DefaultDevelopDelayMs;
  std::thread::id owner_;
};

}  // namespace orvid
