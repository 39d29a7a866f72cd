/*
 * Forwards finished photo, metadata and developed-image results to the main window and survey
 * thumbnails straight to its survey grid, dropping them silently once Window is null.
 */
#include "app/UFormMainClosure.h"

#include "app/UFormMain.h"
#include "core/ULocalizer.h"
#include "panels/USurveyGrid.h"
#include "render/UThumbnailLoader.h"

namespace orvid {

void TFormMainClosure::PhotoArrived(TPhotoResult& result) const {
  if (Window != nullptr) Window->PhotoArrived(result);
}

void TFormMainClosure::MetadataArrived(const std::string& path, const IPhotoMetadata& metadata) const {
  if (Window != nullptr) Window->MetadataArrived(path, metadata);
}

void TFormMainClosure::DevelopedStored(const std::string& key, bool stored) const {
  if (Window != nullptr) Window->DevelopedStored(key, stored);
}

void TFormMainClosure::SurveyResult(const TThumbnailResult& result) const {
  // The order matters: Survey() is called through Window. With no grid the result is dropped.
  if (Window == nullptr || Window->Survey() == nullptr) return;
  // A missing surface counts as a failure even when Failed is unset, so SetPicture never gets a
  // null one.
  if (result.Failed || result.Surface == nullptr)
    Window->Survey()->SetFailed(result.Path);
  else
    Window->Survey()->SetPicture(result.Path, result.Surface, result.Rotation);
}

// Reads Unreadable at each call, so the words follow its current value.
std::string TFormMainClosure::CatalogsSkippedText() const {
  return LocPlural("status.catalogsSkipped", Unreadable, Unreadable);
}

}  // namespace orvid
