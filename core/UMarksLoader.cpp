/*
 * Reads photo marks on a worker thread and hands them to a handler through the main queue. The
 * loader puts wanted ids into a shared link; the worker pops one under the link's lock, reads its
 * marks and posts a closure that calls Deliver. The queue is held as a plain pointer, so it must
 * outlive the worker.
 */
#include "core/UMarksLoader.h"

#include <cassert>
#include <utility>

#include "core/UErrors.h"
#include "core/UPhotoMarksStore.h"

namespace orvid {

namespace {

TPhotoMarks LoadOrNone(const std::string& id) {
  try {
    TMarksLoadFlags flags;
    return LoadPhotoMarks(id, flags);
  } catch (...) {
    // A damaged sidecar shows as a photo without marks; the worker must go on.
    return TPhotoMarks::None();
  }
}

}  // namespace

TMarksWorker::TMarksWorker(std::shared_ptr<TMarksLink> link, IMainQueue* queue)
    : FLink(std::move(link)), queue_(queue) {
  // Started in the body, when every member that Execute uses has been initialised.
  thread_ = std::thread([this] { Execute(); });
}

TMarksWorker::~TMarksWorker() {
  Terminate();
  {
    std::lock_guard<std::mutex> guard(FLink->Lock);
    // Wake is the wait's condition, so a notification without it would leave the worker asleep and
    // the join below would never return.
    FLink->Wake = true;
  }
  FLink->WakeChanged.notify_all();
  WaitFor();
}

void TMarksWorker::Terminate() {
  std::lock_guard<std::mutex> guard(FLink->Lock);
  terminated_ = true;
}

void TMarksWorker::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TMarksWorker::Execute() {
  TMarksLink& link = *FLink;
  for (;;) {
    std::string id;
    std::int32_t generation = 0;
    {
      std::unique_lock<std::mutex> lock(link.Lock);
      if (terminated_) return;
      if (link.Wanted.empty()) {
        // Cleared under the same lock that saw the list empty, so a wake-up set later is not lost.
        // After waking, the loop checks termination and the list afresh.
        link.Wake = false;
        link.WakeChanged.wait(lock, [&] { return link.Wake; });
        continue;
      }
      id = std::move(link.Wanted.front());
      link.Wanted.pop_front();
      generation = link.Generation;
    }
    // The lock is not held while reading, so the main thread can replace the list meanwhile.
    TPhotoMarks marks = LoadOrNone(id);
    // The closure shares ownership of the link, so it can run after the loader is gone. It carries
    // the generation read together with the id, which Reset increments.
    queue_->Post([ref = FLink, id = std::move(id), marks = std::move(marks), generation] {
      ref->Deliver(generation, id, marks);
    });
  }
}

TMarksLoader::TMarksLoader(IMainQueue* queue) : FLink(std::make_shared<TMarksLink>()), owner_(std::this_thread::get_id()) {
  if (queue == nullptr) throw EArgumentException("The marks loader needs a main-thread queue");
  FWorker = std::make_unique<TMarksWorker>(FLink, queue);
}

TMarksLoader::~TMarksLoader() {
  CheckThread();
  FLink->Alive = false;
  FLink->Handler = nullptr;
  {
    std::lock_guard<std::mutex> guard(FLink->Lock);
    FLink->Wanted.clear();
  }
  FWorker.reset();  // asks the thread to end, wakes it and waits for it
}

const TMarksEvent& TMarksLoader::OnResult() const {
  CheckThread();
  return FLink->Handler;
}

void TMarksLoader::SetOnResult(TMarksEvent handler) {
  CheckThread();
  FLink->Handler = std::move(handler);
}

void TMarksLoader::SetWanted(const std::vector<std::string>& ids) {
  CheckThread();
  FLink->SetWanted(ids);
}

void TMarksLoader::Reset() {
  CheckThread();
  std::lock_guard<std::mutex> guard(FLink->Lock);
  ++FLink->Generation;
  FLink->Wanted.clear();
  FLink->Wake = false;
}

void TMarksLoader::CheckThread() const { assert(std::this_thread::get_id() == owner_); }

}  // namespace orvid
