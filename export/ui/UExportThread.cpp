/*
 * Runs one export on a worker thread and lets other threads follow it and stop it. Execute has
 * photos read and developed ahead through TDevelopAhead, hands the develops as sources to the
 * runner's Photo or Animation call, and gathers the outcomes. Index, fraction, outcomes and the
 * cancelled flag are shared under FLock, while the finished state is an atomic. A cancel travels
 * through that flag, which the progress callbacks report, and through two tokens held by the calls
 * in progress. The owner calls Start once, polls, and then joins with WaitFor or the destructor.
 */
#include "export/ui/UExportThread.h"

#include <exception>
#include <utility>

#include "core/ULog.h"
#include "export/UDevelopAhead.h"

namespace orvid {

bool IsAnimatedGifRun(const TExportSettings& settings, std::size_t count) {
  return settings.Format == efGif && settings.GifAnimated && count > 1;
}

TExportRunner DefaultExportRunner() {
  TExportRunner runner;
  runner.Prepare = [](const std::string& key, const IRawCancelToken& token) { return PrepareSource(key, token); };
  runner.Develop = [](TPreparedSource prepared, const IRawCancelToken& token) {
    return DevelopSource(std::move(prepared), token);
  };
  runner.Photo = [](const std::string& key, int sequence, int count, const TExportSettings& settings,
                    const TTextRasterizer& rasterizer, const TExportProgress& progress, const IRawCancelToken& token,
                    const TSourceOfPhoto& source) {
    // A null source means that nothing was developed ahead, so the exporter is given the key
    // alone.
    if (!source) return ExportPhoto(key, sequence, count, settings, rasterizer, progress, token);
    return ExportPhotoFrom(key, sequence, count, settings, rasterizer, progress, token, source);
  };
  runner.Animation = [](const std::vector<std::string>& keys, const TExportSettings& settings,
                        const TTextRasterizer& rasterizer, const TExportFrameProgress& frameProgress,
                        const IRawCancelToken& token, const TSourceOfFrame& source) {
    if (!source) return ExportAnimatedGif(keys, settings, rasterizer, frameProgress, token);
    // No token is passed on here: a cancel reaches the animation through the false that
    // frameProgress returns.
    return ExportAnimatedGifFrom(keys, settings, rasterizer, frameProgress, source);
  };
  return runner;
}

TExportThread::TExportThread(std::vector<std::string> paths, TExportSettings settings, TExportRunner runner)
    : FPaths(std::move(paths)),
      FSettings(std::move(settings)),
      FToken(std::make_shared<TRawCancelToken>()),
      FTextCancel(std::make_shared<TTextRasterCancel>()),
      FRunner(std::move(runner)) {}

TExportThread::~TExportThread() {
  // Destroying a joinable std::thread ends the process, and the worker uses this object's members,
  // so it has to be joined before they go.
  if (FThread.joinable()) {
    Cancel();
    FThread.join();
  }
}

void TExportThread::Start(std::function<void()> onFinished) {
  // The thread stays joinable until it is joined, and by then FFinished is set, so a second Start
  // does nothing in either state.
  if (FThread.joinable() || FFinished.load()) return;
  FThread = std::thread([this, onFinished = std::move(onFinished)] {
    Execute();
    // Set after Execute has returned, so whoever reads true finds the outcomes complete.
    FFinished.store(true);
    if (onFinished) {
      try {
        onFinished();
      } catch (...) {
        // the owner's poll sees the end all the same
      }
    }
  });
}

void TExportThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TExportThread::Cancel() {
  {
    // The lock covers the flag alone and is released before the tokens are cancelled, so their
    // code does not run under FLock.
    std::lock_guard<std::mutex> g(FLock);
    FCancelled = true;
  }
  FToken->Cancel();
  FTextCancel->Cancel();
}

bool TExportThread::IsCancelled() const {
  std::lock_guard<std::mutex> g(FLock);
  return FCancelled;
}

void TExportThread::Snapshot(std::int32_t& index, double& fraction, bool& finished) const {
  {
    std::lock_guard<std::mutex> g(FLock);
    index = FIndex;
    fraction = FFraction;
  }
  // Read after the lock is released: a true can come with an index and fraction taken just before
  // the end.
  finished = FFinished.load();
}

std::vector<TExportOutcome> TExportThread::Outcomes() const {
  std::lock_guard<std::mutex> g(FLock);
  return FOutcomes;
}

bool TExportThread::PhotoProgress(double fraction) {
  {
    // The lock must be released before IsCancelled, which takes FLock again; std::mutex is not
    // recursive. The false returned after a cancel asks the exporter to stop.
    std::lock_guard<std::mutex> g(FLock);
    FFraction = fraction;
  }
  return !IsCancelled();
}

bool TExportThread::FrameProgress(int frame, double fraction) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FIndex = frame;
    FFraction = fraction;
  }
  return !IsCancelled();
}

void TExportThread::ClearLeftoversBefore(const std::string& key) {
  // Once a run for each folder it writes into.
  try {
    const std::string folder = ExportFolderFor(key, NormalizeForExport(FSettings));
    // insert reports true for a new folder only, so ten photos of one folder cause one sweep.
    // FSwept is used by the worker alone and needs no lock.
    if (FSwept.insert(folder).second) ClearExportLeftovers(folder);
  } catch (const std::exception&) {
    // The photo's own export says what is wrong with its folder.
  }
}

void TExportThread::Execute() {
  // Anything escaping a std::thread ends the process: what was gathered stays for the summary.
  try {
    const TTextRasterizer rasterizer = FmxTextRasterizer(FTextCancel);
    const int count = static_cast<int>(FPaths.size());
    // The develops ahead report no progress: the bar follows the photo being written. The token
    // stops them with the run.
    const int inFlight = FRunner.InFlight > 0 ? FRunner.InFlight : ExportPhotosInFlight();
    const int readsAhead = FRunner.ReadsAhead >= 0 ? FRunner.ReadsAhead : ExportReadsAhead(inFlight);
    // Without a Develop function the path list is empty and nothing runs ahead. The object lives
    // in this call, and the sources below refer to it, so they must not be kept beyond it.
    TDevelopAhead ahead(
        FRunner.Develop ? FPaths : std::vector<std::string>(), inFlight, readsAhead,
        [this, count](const std::string& key) {
          TPreparedSource prepared;
          prepared.Key = key;
          if (!FRunner.Prepare) return prepared;
          prepared = FRunner.Prepare(key, FToken);
          PrepareForExport(prepared, FSettings, count);
          return prepared;
        },
        [this](TPreparedSource prepared) { return FRunner.Develop(std::move(prepared), FToken); });
    TSourceOfFrame developed;
    if (FRunner.Develop) developed = [&ahead](std::size_t i) { return ahead.Take(i); };
    if (IsAnimatedGifRun(FSettings, FPaths.size())) {
      ClearLeftoversBefore(FPaths.front());
      std::vector<TExportOutcome> outcomes = FRunner.Animation(
          FPaths, FSettings, rasterizer, [this](int frame, double fraction) { return FrameProgress(frame, fraction); },
          FToken, developed);
      std::lock_guard<std::mutex> g(FLock);
      // An animation's outcomes arrive together, so Outcomes() stays empty until the whole GIF is
      // done.
      FOutcomes = std::move(outcomes);
      return;
    }
    const TExportProgress progress = [this](double fraction) { return PhotoProgress(fraction); };
    for (int i = 0; i < count; ++i) {
      if (IsCancelled()) break;
      {
        // Index and fraction change under one lock, so a poll cannot pair the new photo with the
        // fraction of the one before.
        std::lock_guard<std::mutex> g(FLock);
        FIndex = i;
        FFraction = 0;
      }
      ClearLeftoversBefore(FPaths[i]);
      TSourceOfPhoto source;
      if (developed) source = [&developed, i] { return developed(static_cast<std::size_t>(i)); };
      TExportOutcome outcome = FRunner.Photo(FPaths[i], i + 1, count, FSettings, rasterizer, progress, FToken, source);
      // Read before the outcome is moved away. A cancelled photo still enters the list, while the
      // photos after it get no outcome.
      const bool cancelled = outcome.Kind == okCancelled;
      {
        std::lock_guard<std::mutex> g(FLock);
        FOutcomes.push_back(std::move(outcome));
      }
      if (cancelled) break;
    }
  } catch (const std::exception& e) {
    LogError("export", std::string("The export stopped: ") + e.what());
  } catch (...) {
    LogError("export", "The export stopped on an unknown error");
  }
}

}  // namespace orvid
