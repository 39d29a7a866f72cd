#include "app/UDiskCleanup.h"

#include "app/UAppLeftovers.h"

#include <utility>

#include "presets/UPresetImport.h"
#include "render/UThumbnailCache.h"

namespace orvid {

TDiskCleanup::TDiskCleanup() = default;

TDiskCleanup::~TDiskCleanup() { Stop(); }

void TDiskCleanup::SweepAppFolder(TLeftoverSweeper::TRunsNotice runs) {
  // A preset collection whose replacement a stop cut short is made whole first, on this thread:
  // the presets are read next.
  RecoverImportSwaps();
  if (!FSweeper) FSweeper = std::make_unique<TLeftoverSweeper>(std::move(runs));
  for (TLeftoverPlace& place : AppFolderLeftoverPlaces()) FSweeper->Sweep(std::move(place));
}

bool TDiskCleanup::Prune(std::int64_t budget) {
  if (!FPruner) FPruner = std::make_unique<TThumbnailPruner>();
  return FPruner->Start(budget);
}

void TDiskCleanup::Stop() {
  FPruner.reset();
  FSweeper.reset();
}

}  // namespace orvid
