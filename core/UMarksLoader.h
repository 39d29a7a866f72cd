#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/UMainQueue.h"
#include "core/UPhotoMarks.h"
#include "core/UWantedLink.h"

namespace orvid {

// Called on the main thread with a photo id and its marks.
using TMarksEvent = std::function<void(const std::string& id, const TPhotoMarks& marks)>;

// Shared by the loader, its worker and every queued result.
using TMarksLink = TWantedLink<TMarksEvent>;

// The worker thread: takes ids from the wanted list in order and queues each result to the
// main thread; waits without time limit while there is nothing to read.
class TMarksWorker {
 public:
  TMarksWorker(std::shared_ptr<TMarksLink> link, IMainQueue* queue);
  ~TMarksWorker();  // Terminate and WaitFor first
  TMarksWorker(const TMarksWorker&) = delete;
  TMarksWorker& operator=(const TMarksWorker&) = delete;

  // Noticed after the photo being read; the caller then sets Wake.
  void Terminate();
  void WaitFor();

 private:
  void Execute();

  std::shared_ptr<TMarksLink> FLink;
  IMainQueue* queue_;
  bool terminated_ = false;  // guarded by the link's Lock
  std::thread thread_;
};

// Reads marks in the background for the filmstrip. Belongs to the main thread.
class TMarksLoader {
 public:
  // Results are queued to the given queue (the process-wide one by default).
  explicit TMarksLoader(IMainQueue* queue = MainQueue());
  // Stops the worker; results still queued are dropped and no handler runs afterwards.
  ~TMarksLoader();
  TMarksLoader(const TMarksLoader&) = delete;
  TMarksLoader& operator=(const TMarksLoader&) = delete;

  const TMarksEvent& OnResult() const;
  void SetOnResult(TMarksEvent handler);

  // Replaces the wanted list (in the order to read); a result already being read still arrives.
  void SetWanted(const std::vector<std::string>& ids);
  // Drops the wanted list and every result not yet delivered.
  void Reset();

 private:
  void CheckThread() const;

  std::shared_ptr<TMarksLink> FLink;
  std::unique_ptr<TMarksWorker> FWorker;
  std::thread::id owner_;
};

}  // namespace orvid
