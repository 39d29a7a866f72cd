#include "app/UDiskCleanup.h"

#include "app/UAppLeftovers.h"
#include "core/ULeftovers.h"
#include "render/UThumbnailCache.h"

namespace orvid {

TDiskCleanup::TDiskCleanup() = default;

TDiskCleanup::~TDiskCleanup() { Stop(); }

void TDiskCleanup::SweepAppFolder() {
  if (!FSweeper) FSweeper = std::make_unique<TLeftoverSweeper>();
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
