/*
 * Loads photos on one worker thread and hands a preview, then on request a developed linear image,
 * to a handler on the main thread. TPhotoLoader gives each request a generation and a cancel
 * token; the worker keeps a single pending request, which a newer one replaces while the running
 * one is cancelled. Results travel as closures through the main queue and are discarded there if
 * the shared TLoaderLink shows a newer generation or a loader that is gone. FLock guards the
 * pending request, the current token and the flags, while the fields of the link are touched only
 * on the main thread and need no lock.
 */
#include "render/UPhotoLoader.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <utility>

#include "core/UByteReader.h"
#include "core/UErrors.h"
#include "core/UVirtualCopy.h"
#include "develop/UMemoryRoom.h"
#include "render/UViewRender.h"

namespace orvid {

namespace {

constexpr int kPreviewMinSide = 1024;
constexpr int kRasterPreviewSide = 2048;
// A picture that could not be decoded: the file not there to read, unreadable, or too large for
// the memory the process has.
TFailure RasterFailure(const std::string& key, const TRasterInfo& info) { return RasterLoadFailure(KeyPath(key), info); }

// Forwards to a TRawFile that lives as long as the photo. DevelopLinear is overridden to go
// straight to TRawFile::DevelopLinear, so the base class's route through a 16-bit bitmap is not
// taken.
class TRawFilePhoto final : public IRawPhoto {
 public:
  TRawFilePhoto(const std::string& key, const IRawCancelToken& token, const TLibRawApi& api,
                std::chrono::milliseconds openDeadline, const TRawStepObserver& observer)
      : file_(KeyPath(key), token, api, openDeadline, observer) {}
  const TRawMetadata& Metadata() const override { return file_.Metadata(); }
  TRawPicture ScreenPicture(int minSide, bool smallest, bool allowDevelop, bool& upright) override {
    return file_.ScreenPicture(minSide, smallest, allowDevelop, upright);
  }
  TRawPicture Develop(const TRawDevelopOptions& options) override { return file_.Develop(options); }
  ILinearImage DevelopLinear(const TRawDevelopOptions& options, const TRawFile::TNativeSizeOf& nativeOf) override {
    return file_.DevelopLinear(options, nativeOf);
  }

 private:
  TRawFile file_;
};

}  // namespace

// The default for photos that implement only Develop. It does not convert anything: the options
// must already ask for linear 16-bit data in three colours, and a picture of another form is
// refused.
ILinearImage IRawPhoto::DevelopLinear(const TRawDevelopOptions& options, const TRawFile::TNativeSizeOf& nativeOf) {
  TRawPicture picture = Develop(options);
  if (!picture || !picture->IsBitmap() || picture->Bits() != 16 || picture->Colors() != 3)
    throw ERawError(LIBRAW_NOT_IMPLEMENTED, kRawNotLinearText);
  // The picture's own size stands as the native size unless nativeOf overwrites it.
  int nativeW = picture->Width(), nativeH = picture->Height();
  if (nativeOf) nativeOf(picture->Width(), picture->Height(), nativeW, nativeH);
  // Wraps the library's memory without copying; it is released with the last reference.
  return RawLinearImage(std::move(picture), nativeW, nativeH);
}

namespace {

class TFilePhotoReader final : public IPhotoReader {
 public:
  // Without a table the process-wide library is taken at each open, so that its absence is
  // reported per photo.
  TFilePhotoReader(const TLibRawApi* api, std::chrono::milliseconds openDeadline, TRawStepObserver observer)
      : api_(api), openDeadline_(openDeadline), observer_(std::move(observer)) {}
  bool IsRaster(const std::string& key) const override { return IsRasterFile(key); }
  std::unique_ptr<IRawPhoto> OpenRaw(const std::string& key, const IRawCancelToken& token) const override {
    return std::make_unique<TRawFilePhoto>(key, token, api_ != nullptr ? *api_ : LibRawApi(), openDeadline_,
                                           observer_);
  }
  ILinearImage LoadRaster(const std::string& key, int maxSide, TRasterInfo& info) const override {
    return LoadRasterLinear(key, maxSide, info);
  }
  TRawMetadata RasterSummary(const std::string& key, const TRasterInfo& info) const override {
    return RasterMetadataSummary(key, info);
  }

 private:
  const TLibRawApi* api_;
  std::chrono::milliseconds openDeadline_;
  TRawStepObserver observer_;
};

std::shared_ptr<TPhotoResult> NewResult(const TPhotoRequest& request, TPhotoStage stage) {
  auto result = std::make_shared<TPhotoResult>();
  result->Path = request.Path;
  result->Stage = stage;
  return result;
}

// The 8-bit sRGB picture of a linear image, one output pixel per image pixel.
std::vector<std::uint8_t> LinearToBgra(const ILinearImage& image) {
  const int w = image->Width(), h = image->Height();
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  // Zoom counts from the native size, so this ratio maps one image pixel to one output pixel: an
  // image 2048 wide with a native width of 8192 gives 0.25.
  const double zoom = static_cast<double>(w) / image->NativeWidth();
  RenderLinearView(image, zoom, 0, 0, bgra.data(), std::int64_t{w} * 4, w, h, 0xFF000000u);
  return bgra;
}

}  // namespace

std::shared_ptr<const IPhotoReader> FilePhotoReader() {
  static const auto reader = std::make_shared<const TFilePhotoReader>(nullptr, kRawOpenDeadline, nullptr);
  return reader;
}

// The reader keeps the address of the table and not a copy, so the table must outlive the reader
// and whoever shares it.
std::shared_ptr<const IPhotoReader> FilePhotoReader(const TLibRawApi& api, std::chrono::milliseconds openDeadline,
                                                    TRawStepObserver observer) {
  return std::make_shared<const TFilePhotoReader>(&api, openDeadline, std::move(observer));
}

std::vector<std::uint8_t> ProcessedToBgra(const TRawProcessedImage& picture) {
  if (!picture.IsBitmap() || picture.Bits() != 8 || picture.Colors() != 3)
    throw ERawError(LIBRAW_NOT_IMPLEMENTED, "Only 8-bit RGB images can be shown");
  // The picture is read by its stated size: the data must cover it.
  if (!picture.HasValidBitmap())
    throw ERawError(LIBRAW_DATA_ERROR, "The decoded image holds less data than its size needs");
  // Widened before the multiplication, as a product such as 60000 x 40000 does not fit a 32-bit
  // int.
  const std::size_t pixels = static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height());
  std::vector<std::uint8_t> out(pixels * 4);
  const std::uint8_t* src = picture.DataPointer();
  for (std::size_t i = 0; i < pixels; ++i) {
    // Red, green, blue triplets become blue, green, red with an opaque alpha.
    out[4 * i] = src[3 * i + 2];
    out[4 * i + 1] = src[3 * i + 1];
    out[4 * i + 2] = src[3 * i];
    out[4 * i + 3] = 255;
  }
  return out;
}

// Finds the full size that a developed picture stands for, so that a half-size develop is placed
// like a full one. Without a size in the metadata the picture is doubled, 3000 x 2000 to 6000 x
// 4000, which cannot recover an odd full size; with one, UprightSize supplies it.
void DevelopNativeSize(bool halfSize, int pictureW, int pictureH, const TRawMetadata& metadata, int& nativeW,
                       int& nativeH) {
  nativeW = pictureW;
  nativeH = pictureH;
  if (!halfSize) return;
  if (metadata.Width <= 0 || metadata.Height <= 0) {
    nativeW = pictureW * 2;
    nativeH = pictureH * 2;
  } else {
    UprightSize(metadata, nativeW, nativeH);
  }
}

// ---- worker ----

TPhotoWorker::TPhotoWorker(std::shared_ptr<TLoaderLink> link, IMainQueue* queue,
                           std::shared_ptr<const IPhotoReader> reader, int delayMs)
    : FLink(std::move(link)), queue_(queue), reader_(std::move(reader)), FDelayMs(delayMs) {
  // Started in the body, when all members are constructed, because Execute uses the lock and the
  // flags at once.
  thread_ = std::thread([this] { Execute(); });
}

TPhotoWorker::~TPhotoWorker() { Shutdown(); }

// Only the newest request counts. If A is running while B and then C are submitted, A is
// cancelled, B is replaced before it starts and C runs next.
void TPhotoWorker::Submit(TPhotoRequest request) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FCurrentToken) FCurrentToken->Cancel();
    if (FHasPending && FPending.Token) FPending.Token->Cancel();
    FPending = std::move(request);
    FHasPending = true;
    // The flag outlasts the notification, which would be lost if the worker were not waiting at
    // that moment.
    FWake = true;
  }
  wakeChanged_.notify_one();
}

// Stops the work but keeps the thread for the next Submit. FWake is left alone, so an idle worker
// that is woken here sleeps on, while one in WaitBeforeDevelop sees its cancelled token and
// leaves.
void TPhotoWorker::StopCurrent() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FCurrentToken) FCurrentToken->Cancel();
    if (FHasPending) {
      if (FPending.Token) FPending.Token->Cancel();
      FHasPending = false;
      FPending = TPhotoRequest{};
    }
  }
  // Ends a wait before a develop at once.
  wakeChanged_.notify_one();
}

// The order matters: terminated_ is set first, so that a worker freed by the cancel ends instead
// of waiting again, and FWake then releases one that is idle. The join blocks until the running
// step returns, so this must not be called on the worker thread. A second call, as from the
// destructor after the loader's own, finds nothing to join.
void TPhotoWorker::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    terminated_ = true;
  }
  StopCurrent();
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWake = true;
  }
  wakeChanged_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool TPhotoWorker::TakePending(TPhotoRequest& request) {
  std::lock_guard<std::mutex> guard(FLock);
  if (!FHasPending) return false;
  request = std::move(FPending);
  FPending = TPhotoRequest{};
  FHasPending = false;
  // Set under the same lock that takes the request, so Submit and StopCurrent find its token
  // either in the pending request or here, with no gap in which a cancel would miss it.
  FCurrentToken = request.Token;
  return true;
}

// The caller must hold FLock, as WaitBeforeDevelop does for both of its uses.
bool TPhotoWorker::IsStale(const TPhotoRequest& request) const {
  return terminated_ || FHasPending || (request.Token && request.Token->GetCancelled());
}

void TPhotoWorker::Execute() {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (terminated_) return;
    }
    TPhotoRequest request;
    // Tried before waiting, so a request that arrived during Process is taken at once. The FWake
    // it left behind costs one empty round later.
    if (TakePending(request)) {
      Process(request);
      std::lock_guard<std::mutex> guard(FLock);
      // Lets go of the finished request's token, so that a later Submit has nothing to cancel.
      FCurrentToken = nullptr;
    } else {
      std::unique_lock<std::mutex> lock(FLock);
      wakeChanged_.wait(lock, [this] { return FWake; });
      FWake = false;
    }
  }
}

bool TPhotoWorker::WaitBeforeDevelop(const TPhotoRequest& request) {
  // One deadline instead of short sleeps, which each overrun on a busy machine; everything that
  // makes the request stale (a newer request, a cancel, the shutdown) wakes the wait, so that a
  // newer request takes over before any develop work starts.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(FDelayMs, 0));
  std::unique_lock<std::mutex> lock(FLock);
  wakeChanged_.wait_until(lock, until, [&] { return IsStale(request); });
  // Asked again under the lock, since the wait ends both when the time is up and when the request
  // went stale. True means the develop may start.
  return !IsStale(request);
}

// The closure shares the link and owns the result, so it can still run after the worker and the
// loader are gone.
void TPhotoWorker::Deliver(const TPhotoRequest& request, std::shared_ptr<TPhotoResult> result) {
  queue_->Post([link = FLink, generation = request.Generation, result = std::move(result)] {
    // Tested when the closure runs, not when it is posted, because a Load or Cancel may come
    // between: a result of generation 4 is dropped once the link stands at 5.
    if (!link->Alive || link->Generation != generation || !link->Handler) return;
    // A copy, so that a handler that replaces the handler or frees the loader stays safe.
    const TPhotoResultEvent handler = link->Handler;
    handler(*result);
  });
}

void TPhotoWorker::DeliverFailure(const TPhotoRequest& request, const TFailure& failure, const TRawMetadata* metadata) {
  auto result = NewResult(request, TPhotoStage::psFailed);
  result->ErrorMessage = failure.Message;
  result->Failure = failure;
  if (metadata != nullptr) {
    result->HasMetadata = true;
    result->Metadata = *metadata;
  }
  Deliver(request, std::move(result));
}

void TPhotoWorker::Process(const TPhotoRequest& request) {
  // Nothing leaves a request: the worker must go on with the next one.
  try {
    if (reader_->IsRaster(request.Path))
      ProcessRaster(request);
    else
      ProcessRaw(request);
  } catch (const ELibRawUnavailable& e) {
    // An unusable library is told apart from a bad photo by Unavailable, with the problem and the
    // version found.
    auto result = NewResult(request, TPhotoStage::psFailed);
    result->ErrorMessage = e.what();
    result->Failure = FailureOf(e, KeyPath(request.Path));
    result->Unavailable = true;
    result->Problem = e.Problem();
    result->FoundVersion = e.FoundVersion();
    Deliver(request, std::move(result));
  } catch (const ERawError& e) {
    // A cancelled request ends without a result, since whoever cancelled it no longer waits for
    // one.
    if (!e.IsCancellation()) DeliverFailure(request, FailureOf(e, KeyPath(request.Path)));
  } catch (const std::exception& e) {
    DeliverFailure(request, FailureOf(e, KeyPath(request.Path)));
  } catch (...) {
    DeliverFailure(request, {KeyPath(request.Path), {}, "Unknown error"});
  }
}

// Gives up to two results from one opened file: a preview with the metadata, then the linear
// image. A missing embedded picture does not keep the develop from running, but a failure
// delivered at the preview stage ends the request.
void TPhotoWorker::ProcessRaw(const TPhotoRequest& request) {
  const std::unique_ptr<IRawPhoto> file = reader_->OpenRaw(request.Path, request.Token);
  const TRawMetadata& metadata = file->Metadata();
  if (!request.SkipPreview) {
    auto result = NewResult(request, TPhotoStage::psPreview);
    result->HasMetadata = true;
    result->Metadata = metadata;
    result->Rotation = metadata.Rotation;
    result->OnlyEmbedded = request.Develop;
    bool picturing = true;  // the screen picture, not its conversion, is under way
    try {
      bool upright = false;
      // A quick develop may stand in for the embedded picture only when no real develop follows;
      // otherwise the photo would be developed twice.
      TRawPicture picture = file->ScreenPicture(kPreviewMinSide, false, !request.Develop, upright);
      // An ERawError from here on comes from the conversion. Unless it is a cancellation or has
      // the damaged code, it leads to a preview without a picture and not to a failure.
      picturing = false;
      // The pixels are already turned, and the metadata's rotation would turn them a second time.
      if (upright) result->Rotation = 0;
      if (picture && picture->IsJpeg()) {
        // JPEG data are copied as they are and not decoded here, so Width and Height are not set
        // for them.
        const std::uint8_t* data = picture->DataPointer();
        result->JpegData.assign(data, data + picture->DataSize());
      } else if (picture) {
        result->Bgra = ProcessedToBgra(*picture);
        result->Width = picture->Width();
        result->Height = picture->Height();
      }
    } catch (const ERawError& e) {
      // Damaged picture data are the photo's failure, not a preview without a picture; so is, where
      // a quick develop stands in for a missing embedded picture, what kept it from making one.
      const bool quickDevelopFailed = picturing && !request.Develop && e.FCode != LIBRAW_NO_THUMBNAIL;
      // Passed on to Process, which ends a cancelled request silently.
      if (e.IsCancellation()) throw;
      if (e.FCode == ERawError::kDamagedCode || quickDevelopFailed) {
        // The camera's facts the file gave still go with the failure.
        DeliverFailure(request, FailureOf(e, KeyPath(request.Path)), &metadata);
        return;
      }
      // No picture: the preview still brings the metadata.
      result->JpegData.clear();
      result->Bgra.clear();
      result->Width = 0;
      result->Height = 0;
    }
    Deliver(request, std::move(result));
  }
  if (!request.Develop) return;
  // A stale request ends here without a word; its posted preview is dropped by the generation
  // check.
  if (!WaitBeforeDevelop(request)) return;

  TRawDevelopOptions options = TRawDevelopOptions::Default();
  // Sixteen bits and linear values are what the default IRawPhoto::DevelopLinear relies on when it
  // wraps the picture.
  options.Bits = 16;
  options.Linear = true;
  options.OutputColor = 4;
  options.HalfSize = request.HalfSize;
  // A full-size develop lands in a block of the pixel-buffer pool, the one of a photo before.
  ILinearImage linear = file->DevelopLinear(options, [&](int w, int h, int& nativeW, int& nativeH) {
    DevelopNativeSize(request.HalfSize, w, h, metadata, nativeW, nativeH);
  });
  auto result = NewResult(request, TPhotoStage::psDeveloped);
  result->HasMetadata = true;
  result->Metadata = metadata;
  result->HalfSize = request.HalfSize;
  // The size is read before the move below, which leaves linear empty.
  result->Width = linear->Width();
  result->Height = linear->Height();
  result->Linear = std::move(linear);
  Deliver(request, std::move(result));
}

// Decodes the file separately for each stage: limited to kRasterPreviewSide for the preview, then
// again for the develop. A preview that fails ends the request, so the same file is not tried a
// second time.
void TPhotoWorker::ProcessRaster(const TPhotoRequest& request) {
  TRasterInfo previewInfo;
  if (!request.SkipPreview) {
    const ILinearImage image = reader_->LoadRaster(request.Path, kRasterPreviewSide, previewInfo);
    if (!image) {
      DeliverFailure(request, RasterFailure(request.Path, previewInfo));
      return;
    }
    auto result = NewResult(request, TPhotoStage::psPreview);
    result->HasMetadata = true;
    result->Metadata = reader_->RasterSummary(request.Path, previewInfo);
    result->Width = image->Width();
    result->Height = image->Height();
    result->Bgra = LinearToBgra(image);
    Deliver(request, std::move(result));
  }
  if (!request.Develop) return;
  if (!WaitBeforeDevelop(request)) return;

  int limit = 0;
  // Half the longer side that the preview pass reported: 6000 x 4000 gives a limit of 3000. With
  // the preview skipped nothing fills previewInfo, and while its width is 0 the limit stays 0 and
  // the result is not marked as half size.
  if (request.HalfSize && previewInfo.Width > 0) limit = std::max(1, std::max(previewInfo.Width, previewInfo.Height) / 2);
  TRasterInfo info;
  ILinearImage image = reader_->LoadRaster(request.Path, limit, info);
  if (!image) {
    DeliverFailure(request, RasterFailure(request.Path, info));
    return;
  }
  auto result = NewResult(request, TPhotoStage::psDeveloped);
  result->HasMetadata = true;
  result->Metadata = reader_->RasterSummary(request.Path, info);
  result->HalfSize = limit > 0;
  result->Width = image->Width();
  result->Height = image->Height();
  result->Linear = std::move(image);
  Deliver(request, std::move(result));
}

// ---- loader ----

TPhotoLoader::TPhotoLoader(IMainQueue* queue, std::shared_ptr<const IPhotoReader> reader)
    : FLink(std::make_shared<TLoaderLink>()),
      queue_(queue),
      reader_(std::move(reader)),
      owner_(std::this_thread::get_id()) {
  // Refused here, on the caller's thread, since the worker would otherwise meet the null pointer
  // only during a load.
  if (queue_ == nullptr) throw EArgumentException("The photo loader needs a main-thread queue");
  if (!reader_) throw EArgumentException("The photo loader needs a photo reader");
}

TPhotoLoader::~TPhotoLoader() {
  CheckThread();
  // Closures still in the main queue, or posted while Shutdown waits for the worker, can run after
  // the loader is gone. They hold the link alive, find Alive false and do nothing.
  FLink->Alive = false;
  FLink->Handler = nullptr;
  if (FWorker) FWorker->Shutdown();
  FWorker.reset();
}

const TPhotoResultEvent& TPhotoLoader::OnResult() const {
  CheckThread();
  return FLink->Handler;
}

void TPhotoLoader::SetOnResult(TPhotoResultEvent handler) {
  CheckThread();
  FLink->Handler = std::move(handler);
}

void TPhotoLoader::Load(const std::string& path, bool develop, bool halfSize, bool skipPreview) {
  CheckThread();
  // Raised before the request is submitted, so results of earlier loads that already wait in the
  // main queue are out of date from here on.
  ++FLink->Generation;
  // The thread starts with the first Load, and the worker takes the develop delay as it is at that
  // moment.
  if (!FWorker) FWorker = std::make_unique<TPhotoWorker>(FLink, queue_, reader_, FDevelopDelayMs);
  TPhotoRequest request;
  request.Path = path;
  request.Develop = develop;
  request.HalfSize = halfSize;
  request.SkipPreview = skipPreview;
  request.Generation = FLink->Generation;
  request.Token = std::make_shared<TRawCancelToken>();
  FWorker->Submit(std::move(request));
}

void TPhotoLoader::Cancel() {
  CheckThread();
  // Also discards results that were posted but not yet handled, which cancelling the token alone
  // would not do.
  ++FLink->Generation;
  if (FWorker) FWorker->StopCurrent();
}

void TPhotoLoader::CheckThread() const { assert(std::this_thread::get_id() == owner_); }

}  // namespace orvid
