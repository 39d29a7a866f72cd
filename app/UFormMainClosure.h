#pragma once
#include <string>

#include "panels/UMetadataLoader.h"

namespace orvid {

class TFormMain;
struct TPhotoResult;
struct TThumbnailResult;

// One owner for the handlers the window hands to its loaders and panels: they reach the window
// only while it lives (its take-down clears Window first), whatever is still queued.
struct TFormMainClosure {
  TFormMain* Window = nullptr;
  int Unreadable = 0;  // catalogue files that could not be read

  void PhotoArrived(TPhotoResult& result) const;
  void MetadataArrived(const std::string& path, const IPhotoMetadata& metadata) const;
  void DevelopedStored(const std::string& key, bool stored) const;
  void SurveyResult(const TThumbnailResult& result) const;
  // The "status.catalogsSkipped" text.
  std::string CatalogsSkippedText() const;
};

}  // namespace orvid
