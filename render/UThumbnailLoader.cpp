#include "render/UThumbnailLoader.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "core/UDopFile.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UVirtualCopy.h"
#include "decode/UJpegCodec.h"
#include "decode/URasterSource.h"
#include "render/UDevelopedCache.h"
#include "render/UEditedPicture.h"
#include "render/UPhotoIntake.h"
#include "render/UThumbnailCache.h"

namespace orvid {

namespace {

// The edit of the key's sidecar; nil for none, an empty one, or one that cannot be read.
IEditState ReadEdit(const std::string& key) {
  try {
    IEditState state;
    ReadDopEdit(key, state);
    if (state && !state->IsEmpty()) return state;
  } catch (...) {
    // A damaged sidecar shows the photo unedited.
  }
  return nullptr;
}

bool DevelopedJpegExists(const std::string& key, const IEditState& edit) {
  if (!edit) return false;
  const std::string name = DevelopedFileName(key, edit);
  return !name.empty() && FileExists(name);
}

bool CachedThumbnail(const std::string& key, const IEditState& edit, int maxSide, TThumbnailResult& result) {
  IBgraPicture picture;
  int rotation = 0, kind = 0;
  if (!LoadCachedThumbnail(key, edit, maxSide, picture, rotation, kind)) return false;
  // A thumbnail made before the developed JPEG existed: a better one can be made now.
  if (kind != kThumbSourceDeveloped && DevelopedJpegExists(key, edit)) return false;
  result.Surface = std::move(picture);
  result.Rotation = rotation;
  return true;
}

bool DevelopedThumbnail(const std::string& key, const IEditState& edit, int maxSide, bool diskCache,
                        TThumbnailResult& result) {
  try {
    if (!edit) return false;
    const std::vector<std::uint8_t> jpeg = ReadDevelopedJpeg(key, edit);
    if (jpeg.empty()) return false;
    IBgraPicture picture = DecodeJpeg(jpeg, maxSide);
    if (!picture) return false;
    if (diskCache) StoreCachedThumbnail(key, edit, maxSide, picture, 0, kThumbSourceDeveloped);
    result.Surface = std::move(picture);
    result.Rotation = 0;
    return true;
  } catch (...) {
    // The file itself is tried next.
    return false;
  }
}

[[noreturn]] void RaiseCancelled() { throw ERawError(ERawError::kCancelledCode, "Decoding cancelled"); }

void RasterThumbnail(const std::string& key, const IEditState& edit, int maxSide, bool diskCache,
                     const IRawCancelToken& token, TThumbnailResult& result, TErrorCause& cause) {
  TRasterInfo info;
  const ILinearImage image = LoadRasterLinear(key, maxSide, info, token);
  if (!image && token && token->GetCancelled()) RaiseCancelled();
  // A picture the memory free now cannot hold, or a file that could not be opened, is no fault of
  // the file's bytes.
  if (!image) cause = RasterLoadFailure(KeyPath(key), info).Cause;
  IBgraPicture picture;
  if (image) RenderEditedPicture(image, edit ? edit : EmptyEditState(), RelativeWhiteBalance(), maxSide, picture);
  result.Surface = picture;
  result.Rotation = 0;
  result.Failed = !picture;
  if (diskCache && picture) StoreCachedThumbnail(key, edit, maxSide, picture, 0, kThumbSourceOther);
}

void RawThumbnail(const std::string& key, const IEditState& edit, int maxSide, bool diskCache,
                  const IRawCancelToken& token, TThumbnailResult& result) {
  {
    TRawFile file(KeyPath(key), token);
    const TRawMetadata& metadata = file.Metadata();
    result.Rotation = metadata.Rotation;
    bool upright = false;
    TRawPicture picture = file.ScreenPicture(maxSide, true, true, upright);
    if (picture) result.Surface = PreviewSurface(*picture, maxSide);
    if (upright) result.Rotation = 0;
    picture.reset();
    if (edit && result.Surface) {
      IBgraPicture edited = ApplyEditToPreview(key, result.Surface, result.Rotation, metadata, edit, maxSide);
      if (edited) {
        result.Surface = std::move(edited);
        result.Rotation = 0;
      }
    }
  }
  // The library handing out no picture at all is a failure too.
  result.Failed = !result.Surface;
  if (diskCache && !(token && token->GetCancelled()))
    StoreCachedThumbnail(key, edit, maxSide, result.Surface, result.Rotation, kThumbSourceOther);
}

// Sums of one output row's blocks: source rows [y0, y1), blocks of f columns cut to the width.
void BoxSumRows(const std::uint8_t* rgb, std::int64_t stride, int width, int y0, int y1, int f, int outW,
                std::uint64_t* sums) {
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* src = rgb + stride * y;
    for (int ox = 0; ox < outW; ++ox) {
      const int x1 = std::min(width, (ox + 1) * f);
      std::uint64_t r = 0, g = 0, b = 0;
      for (int x = ox * f; x < x1; ++x) {
        r += src[3 * x];
        g += src[3 * x + 1];
        b += src[3 * x + 2];
      }
      sums[3 * ox] += r;
      sums[3 * ox + 1] += g;
      sums[3 * ox + 2] += b;
    }
  }
}

}  // namespace

// ---- making one thumbnail ----

IBgraPicture BoxReduceRgb(const std::uint8_t* rgb, int width, int height, int maxSide) {
  if (rgb == nullptr || width < 1 || height < 1 || maxSide < 1) return nullptr;
  const int longer = std::max(width, height);
  const int f = std::max(1, (longer + maxSide - 1) / maxSide);
  const int outW = std::max(1, width / f);
  const int outH = std::max(1, height / f);
  auto out = TBgraPicture::Create(outW, outH);
  const std::int64_t stride = std::int64_t{width} * 3;
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(outW) * 3);
  for (int oy = 0; oy < outH; ++oy) {
    // A block past a short side holds only the pixels that are there.
    const int y0 = oy * f;
    const int y1 = std::min(height, y0 + f);
    std::fill(sums.begin(), sums.end(), 0);
    BoxSumRows(rgb, stride, width, y0, y1, f, outW, sums.data());
    std::uint8_t* dst = out->Row(oy);
    for (int ox = 0; ox < outW; ++ox, dst += 4) {
      const std::uint64_t count = std::uint64_t(y1 - y0) * std::uint64_t(std::min(width, (ox + 1) * f) - ox * f);
      dst[0] = static_cast<std::uint8_t>(sums[3 * ox + 2] / count);
      dst[1] = static_cast<std::uint8_t>(sums[3 * ox + 1] / count);
      dst[2] = static_cast<std::uint8_t>(sums[3 * ox] / count);
      dst[3] = 255;
    }
  }
  return out;
}

IBgraPicture PreviewSurface(const TRawProcessedImage& picture, int maxSide) {
  if (picture.IsJpeg()) {
    IBgraPicture decoded = DecodeJpeg(std::span(picture.DataPointer(), picture.DataSize()), maxSide);
    if (!decoded) throw ERawError(LIBRAW_UNSUPPORTED_THUMBNAIL, "The preview cannot be decoded");
    return decoded;
  }
  // The bitmap is read by its stated size: its data must cover it.
  if (!picture.HasValidBitmap() || picture.Bits() != 8 || picture.Colors() != 3)
    throw ERawError(LIBRAW_UNSUPPORTED_THUMBNAIL, "Unsupported preview format");
  return BoxReduceRgb(picture.DataPointer(), picture.Width(), picture.Height(), maxSide);
}

IBgraPicture ApplyEditToPreview(const std::string& key, const IBgraPicture& preview, int rotation,
                                const TRawMetadata& metadata, const IEditState& state, int maxSide) {
  try {
    if (!preview || !state) return nullptr;
    int nativeW = 0, nativeH = 0;
    UprightSize(metadata, nativeW, nativeH);
    const ILinearImage linear = LinearFromBgra(preview, rotation, nativeW, nativeH);
    if (!linear) return nullptr;
    // No photo key: thumbnails get no lens correction.
    IBgraPicture rendered;
    if (!RenderEditedPicture(linear, state, WhiteBalanceInfoFor(key, true, metadata), maxSide, rendered))
      return nullptr;
    return rendered;
  } catch (...) {
    // The unedited preview stays.
    return nullptr;
  }
}

std::shared_ptr<TThumbnailResult> MakeThumbnail(const std::string& key, int maxSide, bool diskCache,
                                                const IRawCancelToken& token) {
  auto result = std::make_shared<TThumbnailResult>();
  // Why no thumbnail came: without a word of why, the file gave no picture.
  TErrorCause cause = TErrorCause::Unreadable();
  try {
    result->Path = key;
    // Judged here, off the main thread, for the strip's mark and the window's edits.
    TPhotoIntake::Develops(key);
    const IEditState edit = ReadEdit(key);
    if (diskCache && CachedThumbnail(key, edit, maxSide, *result)) return result;
    if (DevelopedThumbnail(key, edit, maxSide, diskCache, *result)) return result;
    if (IsRasterFile(key))
      RasterThumbnail(key, edit, maxSide, diskCache, token, *result, cause);
    else
      RawThumbnail(key, edit, maxSide, diskCache, token, *result);
  } catch (const ERawError& e) {
    if (e.IsCancellation()) return nullptr;
    result->Failed = true;
    cause = FailureOf(e, KeyPath(key)).Cause;
  } catch (const std::exception& e) {
    result->Failed = true;
    cause = FailureOf(e, KeyPath(key)).Cause;
  } catch (...) {
    result->Failed = true;
    cause = {};
  }
  if (result->Failed) TPhotoIntake::Failed(key, cause);
  return result;
}

// ---- worker ----

TThumbnailWorker::TThumbnailWorker(std::shared_ptr<TThumbnailLink> link, IMainQueue* queue, TThumbnailJob job)
    : FLink(std::move(link)), queue_(queue), job_(std::move(job)) {
  thread_ = std::thread([this] { Execute(); });
}

TThumbnailWorker::~TThumbnailWorker() { WaitFor(); }

void TThumbnailWorker::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool TThumbnailWorker::TakeNext(TThumbnailLink& link, TJob& job) {
  for (auto it = link.Wanted.begin(); it != link.Wanted.end();) {
    const auto running = std::find_if(link.InProgress.begin(), link.InProgress.end(),
                                      [&](const TThumbnailLink::TJob& e) { return e.Key == *it; });
    if (running == link.InProgress.end()) {
      job.Key = std::move(*it);
      link.Wanted.erase(it);
      job.Generation = link.Generation;
      job.Serial = ++link.Taken;
      job.Token = std::make_shared<TRawCancelToken>();
      link.InProgress.push_back(job);
      return true;
    }
    // Wanted again while its job of this generation runs: that job's result answers the wish,
    // unless the key was refreshed since the job was taken.
    if (running->Generation == link.Generation && !link.Outdated(running->Key, running->Serial)) {
      it = link.Wanted.erase(it);
      continue;
    }
    // Its job's result will be dropped on arrival: the key waits for it to end.
    ++it;
  }
  link.Wake = false;
  return false;
}

bool TThumbnailWorker::Take(TJob& job) {
  TThumbnailLink& link = *FLink;
  std::unique_lock<std::mutex> lock(link.Lock);
  for (;;) {
    if (link.Stopping) return false;
    if (TakeNext(link, job)) return true;
    link.WakeChanged.wait(lock, [&] { return link.Wake || link.Stopping; });
  }
}

void TThumbnailWorker::Execute() {
  for (;;) {
    // Nothing may leave the thread: the worker goes on with the next key.
    TJob job;
    try {
      if (!Take(job)) return;
    } catch (...) {
      continue;  // a key that could not be taken for want of memory may be wanted again
    }
    try {
      std::shared_ptr<TThumbnailResult> result = Run(job);
      if (result) {
        queue_->Post([ref = FLink, result = std::move(result), generation = job.Generation, serial = job.Serial] {
          ref->DeliverResult(generation, serial, *result);
        });
      }
    } catch (...) {
      // No result without memory for it; the key may be wanted again.
    }
    Finish(job);
  }
}

std::shared_ptr<TThumbnailResult> TThumbnailWorker::Run(const TJob& job) {
  try {
    return job_(job.Key, FLink->MaxSide, FLink->DiskCache.load(), job.Token);
  } catch (const ERawError& e) {
    if (e.IsCancellation()) return nullptr;
  } catch (...) {
  }
  auto failed = std::make_shared<TThumbnailResult>();
  failed->Path = job.Key;
  failed->Failed = true;
  return failed;
}

void TThumbnailWorker::Finish(const TJob& job) {
  TThumbnailLink& link = *FLink;
  {
    std::lock_guard<std::mutex> guard(link.Lock);
    std::erase_if(link.InProgress, [&](const TThumbnailLink::TJob& e) { return e.Token == job.Token; });
    // A key that waited for this job may be taken now.
    if (link.Wanted.empty()) return;
    link.Wake = true;
  }
  link.WakeChanged.notify_one();
}

void TThumbnailLink::DeliverResult(std::int32_t generation, std::uint64_t serial, const TThumbnailResult& result) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    const auto it = RefreshedAt.find(result.Path);
    if (it != RefreshedAt.end()) {
      if (serial <= it->second) return;
      // Results of a key arrive in the order its jobs were taken: the refresh is answered.
      RefreshedAt.erase(it);
    }
  }
  Deliver(generation, result);
}

// ---- loader ----

TThumbnailLoader::TThumbnailLoader(int workers, int maxSide, IMainQueue* queue, TThumbnailJob job)
    : FLink(std::make_shared<TThumbnailLink>(maxSide)), owner_(std::this_thread::get_id()) {
  if (queue == nullptr) throw EArgumentException("The thumbnail loader needs a main-thread queue");
  if (!job) job = MakeThumbnail;
  try {
    for (int i = 0; i < workers; ++i) FWorkers.push_back(std::make_unique<TThumbnailWorker>(FLink, queue, job));
  } catch (...) {
    Stop();
    throw;
  }
}

TThumbnailLoader::~TThumbnailLoader() {
  CheckThread();
  Stop();
}

void TThumbnailLoader::Stop() {
  FLink->Alive = false;
  FLink->Handler = nullptr;
  {
    std::lock_guard<std::mutex> guard(FLink->Lock);
    FLink->Wanted.clear();
    for (const auto& entry : FLink->InProgress) entry.Token->Cancel();
    FLink->Stopping = true;
    FLink->Wake = true;
  }
  FLink->WakeChanged.notify_all();
  for (const auto& worker : FWorkers) worker->WaitFor();
  FWorkers.clear();
}

const TThumbnailEvent& TThumbnailLoader::OnResult() const {
  CheckThread();
  return FLink->Handler;
}

void TThumbnailLoader::SetOnResult(TThumbnailEvent handler) {
  CheckThread();
  FLink->Handler = std::move(handler);
}

bool TThumbnailLoader::DiskCache() const { return FLink->DiskCache.load(); }

void TThumbnailLoader::SetDiskCache(bool on) {
  CheckThread();
  FLink->DiskCache.store(on);
}

void TThumbnailLoader::SetWanted(const std::vector<std::string>& keys) {
  CheckThread();
  FLink->SetWanted(keys);
}

void TThumbnailLoader::Reset() {
  CheckThread();
  std::lock_guard<std::mutex> guard(FLink->Lock);
  ++FLink->Generation;
  FLink->Wanted.clear();
  FLink->Wake = false;
  // Results of earlier jobs are dropped by their generation now.
  FLink->RefreshedAt.clear();
  for (const auto& entry : FLink->InProgress) entry.Token->Cancel();
}

void TThumbnailLoader::Refresh(const std::string& key) {
  CheckThread();
  std::lock_guard<std::mutex> guard(FLink->Lock);
  FLink->RefreshedAt[key] = FLink->Taken;
}

void TThumbnailLoader::CheckThread() const { assert(std::this_thread::get_id() == owner_); }

}  // namespace orvid
