#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "decode/ULibRaw.h"
#include "export/UExportSettings.h"
#include "export/UExporter.h"
#include "export/ui/UWatermarkFmx.h"

namespace orvid {

// True when the run writes one animated GIF of all its photos: the GIF format with animation on
// and more than one photo.
bool IsAnimatedGifRun(const TExportSettings& settings, std::size_t count);

// What the worker calls to export; the real exporter unless a test puts its own.
struct TExportRunner {
  using TPrepareFn = std::function<TPreparedSource(const std::string& key, const IRawCancelToken& token)>;
  using TDevelopFn = std::function<TDevelopedSource(TPreparedSource prepared, const IRawCancelToken& token)>;
  using TPhotoFn = std::function<TExportOutcome(const std::string& key, int sequence, int count,
                                                const TExportSettings& settings, const TTextRasterizer& rasterizer,
                                                const TExportProgress& progress, const IRawCancelToken& token,
                                                const TSourceOfPhoto& source)>;
  using TAnimationFn = std::function<std::vector<TExportOutcome>(
      const std::vector<std::string>& keys, const TExportSettings& settings, const TTextRasterizer& rasterizer,
      const TExportFrameProgress& frameProgress, const IRawCancelToken& token, const TSourceOfFrame& source)>;

  // The develop of a photo, run ahead of its turn (TDevelopAhead), in two steps: Prepare reads its
  // sensor data (without it the develop is given only the photo's key), Develop develops them.
  // Without Develop nothing is developed ahead and the sources handed on below are null.
  TPrepareFn Prepare;
  TDevelopFn Develop;
  // The photo's export; `source` gives its develop.
  TPhotoFn Photo;
  // The animation; `source` gives the frames' develops.
  TAnimationFn Animation;
  // Photos in flight at most (ExportPhotosInFlight); 0 takes the machine's figure.
  int InFlight = 0;
  // Photos beyond those whose sensor data may be read ahead (ExportReadsAhead); below 0 takes the
  // machine's figure.
  int ReadsAhead = -1;
};
TExportRunner DefaultExportRunner();

// The worker of one export run: the photos one after the other (or all at once as an animated
// GIF) on a thread of its own, the next ones developed ahead meanwhile. The owner starts it, polls
// Snapshot and Outcomes, and joins it.
class TExportThread {
 public:
  TExportThread(std::vector<std::string> paths, TExportSettings settings,
                TExportRunner runner = DefaultExportRunner());
  // Cancels and joins a thread the owner has not joined.
  ~TExportThread();
  TExportThread(const TExportThread&) = delete;
  TExportThread& operator=(const TExportThread&) = delete;

  // Starts the thread once; `onFinished` runs on the worker as its very last act, after the
  // finished state is set.
  void Start(std::function<void()> onFinished = {});
  // Joins the thread (nothing when it never started or was joined).
  void WaitFor();
  // Any thread, any number of times: stops before the next photo, through the progress
  // callbacks inside one, stops a RAW decode and ends a wait for watermark text.
  void Cancel();
  bool IsCancelled() const;
  // The photo (or frame) index and its fraction, read together; finished is the thread's state.
  void Snapshot(std::int32_t& index, double& fraction, bool& finished) const;
  std::vector<TExportOutcome> Outcomes() const;
  bool Finished() const { return FFinished.load(); }

 private:
  void Execute();
  bool PhotoProgress(double fraction);
  bool FrameProgress(int frame, double fraction);
  // What killed exports left in the photo's export folder goes before the run first writes there.
  void ClearLeftoversBefore(const std::string& key);

  std::vector<std::string> FPaths;
  TExportSettings FSettings;
  mutable std::mutex FLock;
  std::int32_t FIndex = 0;
  double FFraction = 0;
  bool FCancelled = false;
  std::vector<TExportOutcome> FOutcomes;
  IRawCancelToken FToken;
  std::shared_ptr<TTextRasterCancel> FTextCancel;
  TExportRunner FRunner;
  std::set<std::string> FSwept;  // folders cleared of leftovers this run (worker thread)
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

}  // namespace orvid
