#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/UExporter.h"

namespace orvid {

// An export run keeps every core busy by developing the next photos while the one before is
// rendered, encoded and written: the writers' serial parts leave cores idle, and the RAW library's
// unpack of a compressed file runs on one core. The files are still written one photo after the
// other, in the run's order, on the run's own thread; only the sensor data are read and the
// develops made ahead.

// What one photo in flight costs at its peak: a 24 MP photo's develop holds about 400 MB.
inline constexpr std::int64_t kExportPhotoPeakBytes = std::int64_t{400} << 20;
// What a photo whose sensor data are read ahead holds until its develop: a 24 MP photo's values
// and the library's own buffers, about 100 MB.
inline constexpr std::int64_t kExportSensorDataBytes = std::int64_t{100} << 20;

// How many photos of a run may be in flight at once (the one being written and those developed
// ahead of it): half the memory the machine has left, at kExportPhotoPeakBytes a photo, and no
// more than half the cores (the develop and the writers of each photo use all of them in turns).
// At least 1; an unknown amount of memory (below 0) allows only 1.
int ExportPhotosInFlight(int cores, std::int64_t availableBytes);
// The same for this machine and process: the memory it can still take, within its control group's
// limit (MemoryRoomBytes).
int ExportPhotosInFlight();
// How many photos beyond those in flight may have their sensor data read ahead, each on a core of
// its own: what is left of half the memory after the photos in flight, at kExportSensorDataBytes a
// photo, and no more than half the cores. 0 for an unknown amount of memory.
int ExportReadsAhead(int cores, std::int64_t availableBytes, int inFlight);
int ExportReadsAhead(int inFlight);

// Develops a run's photos ahead of their turn on helper threads of its own (they read files, so
// not on the shared pool). The caller develops the first photo itself while the helpers begin the
// next ones, in the run's order. Each photo goes through two steps: `prepare` reads its sensor data
// (one core for the files the library unpacks), `develop` develops them (every core). At most
// `inFlight` photos are developed, under way or waiting at once, counting the photo taken last,
// which its caller is still writing; `readsAhead` more may have their sensor data read meanwhile.
// At most `inFlight` - 1 develops run at once, the caller's own first one among them, in the
// photos' order (a photo whose data are still being read holds back the develops after it): a
// develop holds the run's largest buffers, and two of them beside a photo being written would more
// than double what one photo needs. For the same reason a develop ahead also
// counts the developed pictures still held (waiting, or taken and not yet released: the export
// lets go of a photo's picture once its rows are rendered), so it begins as the photo before it
// lets go of its picture; the photo the caller waits for develops in any case. With `inFlight` 1
// and no reads ahead there is no helper and Take develops on the caller's thread.
class TDevelopAhead {
 public:
  using TPrepare = std::function<TPreparedSource(const std::string& key)>;
  using TDevelop = std::function<TDevelopedSource(TPreparedSource prepared)>;
  // A develop in one step (its preparation only names the photo).
  using TDevelopKey = std::function<TDevelopedSource(const std::string& key)>;

  TDevelopAhead(std::vector<std::string> keys, int inFlight, int readsAhead, TPrepare prepare, TDevelop develop);
  TDevelopAhead(std::vector<std::string> keys, int inFlight, TDevelopKey develop);
  // Lets the helpers finish the step they are in (a cancel token given to the steps cuts that
  // short), joins them and drops what was prepared or developed for nobody.
  ~TDevelopAhead();
  TDevelopAhead(const TDevelopAhead&) = delete;
  TDevelopAhead& operator=(const TDevelopAhead&) = delete;

  // The developed source of the photo at `index`, which rises by one from 0 from call to call
  // (the caller has finished with the photos before it): waits for its helper, or develops it
  // here when no helper has begun it. Raises what its steps raised.
  TDevelopedSource Take(std::size_t index);

  int HelperCount() const { return static_cast<int>(helpers_.size()); }

 private:
  enum class TState { sWaiting, sPreparing, sPrepared, sDeveloping, sReady };
  struct TSlot {
    TState State = TState::sWaiting;
    TPreparedSource Prepared;
    TDevelopedSource Source;
    std::exception_ptr Error;
  };

  void Help();
  // Under the lock: whether a helper may read the next photo's sensor data, and whether the one
  // holding the prepared photo at `index` may develop it.
  bool MayPrepare() const;
  bool MayDevelop(std::size_t index) const;
  // Both steps of the photo at `index` on this thread, without the lock.
  TSlot PrepareNow(std::size_t index);
  void DevelopNow(TSlot& slot);

  const std::vector<std::string> keys_;
  const std::size_t inFlight_;
  const std::size_t readsAhead_;
  const TPrepare prepare_;
  const TDevelop develop_;
  // The lock and its signal, shared with the pictures handed out, which count themselves out when
  // they go (after the run too).
  struct TSync {
    std::mutex Lock;
    std::condition_variable Changed;
    std::size_t Pictures = 0;  // developed pictures alive: waiting, or taken and not yet released
  };
  // The developed picture, counted among those held until its last holder lets go of it.
  ILinearImage Counted(ILinearImage image);

  const std::shared_ptr<TSync> sync_ = std::make_shared<TSync>();
  std::mutex& lock_ = sync_->Lock;
  std::condition_variable& changed_ = sync_->Changed;
  std::vector<TSlot> slots_;
  std::size_t next_ = 0;     // the first photo nobody has begun
  std::size_t current_ = 0;  // the photo taken last: those before it are finished
  std::size_t developing_ = 0;  // develops under way, and the caller's first one until it begins
  bool firstReserved_ = false;  // the place of the caller's first develop, held for it
  bool stop_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace orvid
