#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/UExporter.h"

namespace orvid {

// An export run keeps every core busy by developing the next photos while the one before is
// rendered, encoded and written: the RAW library's unpack runs on one core, and the writers'
// serial parts leave others idle. The files are still written one photo after the other, in the
// run's order, on the run's own thread; only the develops run ahead.

// What one photo in flight costs at its peak: a 24 MP photo's develop holds about 400 MB.
inline constexpr std::int64_t kExportPhotoPeakBytes = std::int64_t{400} << 20;

// How many photos of a run may be in flight at once (the one being written and those developed
// ahead of it): half the memory the machine has left, at kExportPhotoPeakBytes a photo, and no
// more than half the cores (the develop and the writers of each photo use all of them in turns).
// At least 1; an unknown amount of memory (below 0) allows only 1.
int ExportPhotosInFlight(int cores, std::int64_t availableBytes);
// The same for this machine and process.
int ExportPhotosInFlight();

// Develops a run's photos ahead of their turn on helper threads of its own (they read files, so
// not on the shared pool). The caller develops the first photo itself while the helpers begin the
// next ones, in the run's order; at most `inFlight` photos are under way or waiting at once,
// counting the photo taken last, which its caller is still writing, and at most `inFlight` - 1
// develops run at once, the caller's own first one among them: a develop holds the RAW library's
// buffers, the largest of a photo, and two of them beside a photo being written would more than
// double what one photo needs. With 1 there is no helper and Take develops on the caller's thread.
class TDevelopAhead {
 public:
  using TDevelop = std::function<TDevelopedSource(const std::string& key)>;

  TDevelopAhead(std::vector<std::string> keys, int inFlight, TDevelop develop);
  // Lets the helpers finish the develop they are in (a cancel token given to `develop` cuts that
  // short), joins them and drops what was developed for nobody.
  ~TDevelopAhead();
  TDevelopAhead(const TDevelopAhead&) = delete;
  TDevelopAhead& operator=(const TDevelopAhead&) = delete;

  // The developed source of the photo at `index`, which rises by one from 0 from call to call
  // (the caller has finished with the photos before it): waits for its helper, or develops it
  // here when no helper has begun it. Raises what its develop raised.
  TDevelopedSource Take(std::size_t index);

  int HelperCount() const { return static_cast<int>(helpers_.size()); }

 private:
  enum class TState { sWaiting, sDeveloping, sReady };
  struct TSlot {
    TState State = TState::sWaiting;
    TDevelopedSource Source;
    std::exception_ptr Error;
  };

  void Help();
  // Under the lock: whether a helper may begin the next photo.
  bool MayBegin() const;
  TSlot DevelopNow(std::size_t index);

  const std::vector<std::string> keys_;
  const std::size_t inFlight_;
  const TDevelop develop_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<TSlot> slots_;
  std::size_t next_ = 0;     // the first photo nobody has begun
  std::size_t current_ = 0;  // the photo taken last: those before it are finished
  std::size_t developing_ = 0;  // develops under way, and the caller's first one until it begins
  bool firstReserved_ = false;  // the place of the caller's first develop, held for it
  bool stop_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace orvid
