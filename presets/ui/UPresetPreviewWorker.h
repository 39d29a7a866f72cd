#pragma once
// The thread that makes the preset tiles' pictures: halving the photo's linear image and
// rendering one tile after another, so that the main thread never does pixel work. Results
// come back through the main-thread queue; a dropped or destroyed owner never sees them.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/UEditState.h"
#include "core/UMainQueue.h"
#include "develop/UBgraPicture.h"
#include "develop/UDisplayTransform.h"
#include "develop/ULinearImage.h"
#include "develop/UWhiteBalance.h"

namespace orvid {

inline constexpr int kPreviewSourceSide = 400;

struct TPreviewJob {
  int Index = -1;
  ILinearImage Small;
  IEditState State;
  TWhiteBalanceInfo WhiteBalance;
  int LongSide = 64;
  IDisplayTransform Display;
  std::string LensPath;
};

// Renders one tile; false when it failed. Runs on the worker thread.
using TTileRenderer = std::function<bool(const TPreviewJob& job, IBgraPicture& picture)>;
bool RenderPresetTile(const TPreviewJob& job, IBgraPicture& picture);

class TPresetPreviewWorker {
 public:
  using TTileDone = std::function<void(std::uint64_t generation, int index, bool ok, const IBgraPicture& picture)>;
  using TSmallDone = std::function<void(std::uint64_t generation, const ILinearImage& small)>;

  TPresetPreviewWorker(IMainQueue& queue, TTileRenderer renderer, TTileDone tileDone, TSmallDone smallDone);
  ~TPresetPreviewWorker();
  TPresetPreviewWorker(const TPresetPreviewWorker&) = delete;
  TPresetPreviewWorker& operator=(const TPresetPreviewWorker&) = delete;

  void SetRenderer(TTileRenderer renderer);
  // Jobs carry the generation current when they were given.
  void Render(std::uint64_t generation, TPreviewJob job);
  void Shrink(std::uint64_t generation, ILinearImage source);
  // Forgets every job not yet started (tiles, or the halving).
  void DropTiles();
  void DropShrink();
  // Blocks until nothing is pending or running (tests and take-down).
  void WaitIdle();

 private:
  struct TLink {
    std::atomic<bool> Live{true};
  };
  struct TTask {
    bool IsShrink = false;
    std::uint64_t Generation = 0;
    TPreviewJob Job;
    ILinearImage Source;
  };
  void Run();

  IMainQueue& queue_;
  std::shared_ptr<TLink> link_;
  TTileDone tileDone_;
  TSmallDone smallDone_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<TTask> tasks_;
  TTileRenderer renderer_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace orvid
