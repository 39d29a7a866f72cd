#pragma once
#include <cstdint>
#include <memory>

#include "core/ULeftovers.h"

namespace orvid {

class TThumbnailPruner;

// What the window clears on disk in the background: what a stopped run left behind (the
// application folder's at start, a photo folder's when it is shown) and the thumbnail cache cut
// to its budget. Both run on their own threads. Main thread only.
class TDiskCleanup {
 public:
  TDiskCleanup();
  // Stops as Stop does.
  ~TDiskCleanup();
  TDiskCleanup(const TDiskCleanup&) = delete;
  TDiskCleanup& operator=(const TDiskCleanup&) = delete;

  // Puts right a preset collection whose replacement was stopped half way (at once), then starts
  // clearing the application folder's leftovers. `runs` hears, on the sweeper's thread, of a
  // photo folder whose stopped runs (a batch rename's) were put right or ended.
  void SweepAppFolder(TLeftoverSweeper::TRunsNotice runs = {});
  // The sweeper a shown photo folder's leftovers go to; nullptr before SweepAppFolder and after
  // Stop.
  TLeftoverSweeper* Sweeper() const { return FSweeper.get(); }

  // Starts cutting the thumbnail cache to `budget` bytes. One prune at a time in the process: a
  // request while one runs is dropped (false), not queued.
  bool Prune(std::int64_t budget);
  // nullptr before the first prune.
  TThumbnailPruner* Pruner() const { return FPruner.get(); }

  // A running prune or sweep stops at its next file and is waited for.
  void Stop();

 private:
  std::unique_ptr<TThumbnailPruner> FPruner;
  std::unique_ptr<TLeftoverSweeper> FSweeper;
};

}  // namespace orvid
