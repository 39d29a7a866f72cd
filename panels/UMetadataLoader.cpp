#include "panels/UMetadataLoader.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "core/UErrors.h"

namespace orvid {

namespace {

TPhotoMetadata ReadOrEmpty(const TMetadataReader& reader, const std::string& path) {
  try {
    return reader ? reader(path) : ReadPhotoMetadata(path);
  } catch (...) {
    // An exception leaving the thread would end the program; a failed read is just empty.
    return TPhotoMetadata();
  }
}

}  // namespace

TMetadataWorker::TMetadataWorker(std::shared_ptr<TMetadataLink> link, IMainQueue* queue, TMetadataReader reader)
    : FLink(std::move(link)), queue_(queue), reader_(std::move(reader)) {
  thread_ = std::thread([this] { Execute(); });
}

TMetadataWorker::~TMetadataWorker() {
  Terminate();
  WaitFor();
}

void TMetadataWorker::Terminate() {
  {
    std::lock_guard<std::mutex> guard(FLink->Lock);
    FLink->Stop = true;
    FLink->Wake = true;
  }
  FLink->WakeChanged.notify_all();
}

void TMetadataWorker::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TMetadataWorker::Execute() {
  TMetadataLink& link = *FLink;
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> lock(link.Lock);
      if (link.Stop) return;
      if (!link.HasWanted) {
        link.Wake = false;
        // The stop flag is part of the condition: a stop that came between the check above and
        // this wait cannot be missed.
        link.WakeChanged.wait(lock, [&] { return link.Wake || link.Stop; });
        continue;
      }
      path = std::move(link.Wanted);
      link.Wanted.clear();
      link.HasWanted = false;
    }
    auto metadata = std::make_shared<const TPhotoMetadata>(ReadOrEmpty(reader_, path));
    queue_->Post([ref = FLink, path = std::move(path), metadata = std::move(metadata)]() mutable {
      // After the loader is gone the metadata is simply released here.
      if (!ref->Alive || !ref->Arrived) return;
      // A copy, so that a handler that frees the loader stays safe.
      const auto arrived = ref->Arrived;
      arrived(path, std::move(metadata));
    });
  }
}

TMetadataLoader::TMetadataLoader(int capacity, IMainQueue* queue, TMetadataReader reader)
    : FLink(std::make_shared<TMetadataLink>()), FCapacity(std::max(capacity, 0)), owner_(std::this_thread::get_id()) {
  if (queue == nullptr) throw EArgumentException("The metadata loader needs a main-thread queue");
  FLink->Arrived = [this](const std::string& path, IPhotoMetadata metadata) { Arrive(path, std::move(metadata)); };
  FWorker = std::make_unique<TMetadataWorker>(FLink, queue, std::move(reader));
}

TMetadataLoader::~TMetadataLoader() {
  CheckThread();
  FLink->Alive = false;
  FLink->Arrived = nullptr;
  {
    std::lock_guard<std::mutex> guard(FLink->Lock);
    FLink->HasWanted = false;
    FLink->Wanted.clear();
  }
  FWorker.reset();  // asks the thread to end, wakes it and waits for it
}

void TMetadataLoader::Request(const std::string& path) {
  CheckThread();
  FCurrent = path;
  if (path.empty()) {
    Cancel();
    return;
  }
  if (const auto hit = FCache.find(path); hit != FCache.end()) {
    Cancel();
    const IPhotoMetadata metadata = hit->second;
    if (FOnResult) {
      const TMetadataEvent handler = FOnResult;
      handler(path, metadata);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> guard(FLink->Lock);
    FLink->Wanted = path;
    FLink->HasWanted = true;
    FLink->Wake = true;
  }
  FLink->WakeChanged.notify_all();
}

void TMetadataLoader::Cancel() {
  CheckThread();
  std::lock_guard<std::mutex> guard(FLink->Lock);
  FLink->HasWanted = false;
  FLink->Wanted.clear();
}

bool TMetadataLoader::Pending() const {
  std::lock_guard<std::mutex> guard(FLink->Lock);
  return FLink->HasWanted;
}

IPhotoMetadata TMetadataLoader::Cached(const std::string& path) const {
  const auto hit = FCache.find(path);
  return hit == FCache.end() ? nullptr : hit->second;
}

void TMetadataLoader::Arrive(const std::string& path, IPhotoMetadata metadata) {
  CheckThread();
  // A file that could not be opened is read again when asked again: it may open then.
  if (metadata && metadata->IsUnread()) {
    if (path == FCurrent && FOnResult) {
      const TMetadataEvent handler = FOnResult;
      handler(path, metadata);
    }
    return;
  }
  if (FCache.find(path) == FCache.end()) {
    FCache.emplace(path, std::move(metadata));
    FOrder.push_back(path);
    while (FOrder.size() > static_cast<std::size_t>(FCapacity)) {
      FCache.erase(FOrder.front());
      FOrder.pop_front();
    }
  }
  if (path != FCurrent || !FOnResult) return;
  const IPhotoMetadata cached = Cached(path);
  if (!cached) return;
  // A copy: the handler may replace the handler or free the loader.
  const TMetadataEvent handler = FOnResult;
  handler(path, cached);
}

void TMetadataLoader::CheckThread() const { assert(std::this_thread::get_id() == owner_); }

}  // namespace orvid
