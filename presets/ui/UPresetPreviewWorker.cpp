/*
 * Runs a single thread that takes halving and tile tasks from the front of one deque and posts
 * each result to the queue, whose delivery calls the owner's callbacks. One mutex guards the
 * deque, the renderer and the busy and stop flags, and is released while pixels are made. The
 * generation given with a task comes back untouched, so the receiver can tell results of an
 * earlier request.
 */
#include "presets/ui/UPresetPreviewWorker.h"

#include <algorithm>
#include <utility>

#include "render/UEditedPicture.h"

namespace orvid {

bool RenderPresetTile(const TPreviewJob& job, IBgraPicture& picture) {
  // The graphics card belongs to the main thread: tiles drawn here are drawn on the CPU.
  return RenderEditedPicture(job.Small, job.State, job.WhiteBalance, job.LongSide, picture, nullptr, nullptr,
                             job.Display, job.LensPath);
}

TPresetPreviewWorker::TPresetPreviewWorker(IMainQueue& queue, TTileRenderer renderer, TTileDone tileDone,
                                           TSmallDone smallDone)
    : queue_(queue),
      link_(std::make_shared<TLink>()),
      tileDone_(std::move(tileDone)),
      smallDone_(std::move(smallDone)),
      renderer_(std::move(renderer)) {
  // Started in the body, once the members Run reads have been initialised.
  thread_ = std::thread([this] { Run(); });
}

TPresetPreviewWorker::~TPresetPreviewWorker() {
  // Results already posted but not yet delivered find this flag down and skip the callback; the
  // closures share the link, so it outlives the worker.
  link_->Live = false;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  // Waits for the task in progress; only waiting ones were cleared.
  thread_.join();
}

void TPresetPreviewWorker::SetRenderer(TTileRenderer renderer) {
  std::lock_guard lock(mutex_);
  renderer_ = std::move(renderer);
}

void TPresetPreviewWorker::Render(std::uint64_t generation, TPreviewJob job) {
  {
    std::lock_guard lock(mutex_);
    TTask task;
    task.Generation = generation;
    task.Job = std::move(job);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

// With tiles A and B waiting, halving S gives S, A, B; a second one goes ahead of S.
void TPresetPreviewWorker::Shrink(std::uint64_t generation, ILinearImage source) {
  {
    std::lock_guard lock(mutex_);
    TTask task;
    task.IsShrink = true;
    task.Generation = generation;
    task.Source = std::move(source);
    // The halving goes first: tiles wait for the small image anyway.
    tasks_.push_front(std::move(task));
  }
  wake_.notify_one();
}

// A tile already being rendered is not stopped and still reports.
void TPresetPreviewWorker::DropTiles() {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](const TTask& t) { return !t.IsShrink; });
}

void TPresetPreviewWorker::DropShrink() {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](const TTask& t) { return t.IsShrink; });
}

void TPresetPreviewWorker::WaitIdle() {
  std::unique_lock lock(mutex_);
  // Idle means results are posted, not yet delivered.
  idle_.wait(lock, [this] { return stop_ || (tasks_.empty() && !busy_); });
}

void TPresetPreviewWorker::Run() {
  for (;;) {
    TTask task;
    TTileRenderer renderer;
    {
      std::unique_lock lock(mutex_);
      // Cleared here, so a task that threw also ends the wait in WaitIdle.
      busy_ = false;
      idle_.notify_all();
      wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (stop_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      // A copy, so SetRenderer can replace the member during a render.
      renderer = renderer_;
      busy_ = true;
    }
    try {
      if (task.IsShrink) {
        ILinearImage small = HalvedToFit(task.Source, kPreviewSourceSide);
        queue_.Post([link = link_, this, g = task.Generation, small = std::move(small)] {
          if (link->Live) smallDone_(g, small);
        });
      } else {
        IBgraPicture picture;
        const bool ok = renderer && renderer(task.Job, picture) && picture;
        queue_.Post([link = link_, this, g = task.Generation, i = task.Job.Index, ok, picture = std::move(picture)] {
          if (link->Live) tileDone_(g, i, ok, picture);
        });
      }
    } catch (...) {
      // A tile that cannot be made keeps its old picture.
    }
  }
}

}  // namespace orvid
