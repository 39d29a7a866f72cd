/*
 * Describes where leftovers of interrupted work may lie, as a list of paths with tests on file or
 * folder names. Nothing is scanned or deleted here; the caller receives the places by value. One
 * function covers the application's own folders, the other a single photo folder.
 */
#include "app/UAppLeftovers.h"

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/URenameRun.h"
#include "presets/UPresetImport.h"
#include "presets/UPresets.h"
#include "render/UDevelopedCache.h"
#include "render/UThumbnailCache.h"

namespace orvid {

std::vector<TLeftoverPlace> AppFolderLeftoverPlaces() {
  std::vector<TLeftoverPlace> places;
  TLeftoverPlace app;
  app.Path = AppDataFolder();
  app.Recursive = true;
  // Holds the folder's bare name, not its full path.
  app.Skip = {ExtractFileName(ThumbnailFolder())};
  app.IsFile = [](std::string_view name) { return IsSafeWriteTemporaryName(name); };
  places.push_back(std::move(app));

  TLeftoverPlace developed;
  developed.Path = DevelopedFolder();
  // The length test refuses a name that is nothing but the suffix: "a.part" has six characters and
  // matches, ".part" has five and does not.
  developed.IsFile = [](std::string_view name) { return name.size() > 5 && name.ends_with(".part"); };
  places.push_back(std::move(developed));

  // An old collection moved aside by a stopped swap is not one of these: RecoverImportSwaps, run
  // before the sweep, puts it back or removes it.
  TLeftoverPlace presets;
  presets.Path = PresetsFolder();
  // Only the folder test is set, so this place names no files of its own to collect.
  presets.IsFolder = [](std::string_view name) { return IsImportStagingName(name); };
  places.push_back(std::move(presets));

  TLeftoverPlace temporary;
  temporary.Path = TemporaryRoot();
  temporary.IsFolder = [](std::string_view name) { return IsNestedArchiveFolderName(name); };
  places.push_back(std::move(temporary));
  return places;
}

TLeftoverPlace PhotoFolderLeftoverPlace(const std::string& folder) {
  // Starts from the rename run's place and sets just the file test, so whatever else that place
  // carries stays in force.
  TLeftoverPlace place = RenameRunPlace(folder);
  place.IsFile = [](std::string_view name) { return IsSidecarTemporaryName(name); };
  return place;
}

}  // namespace orvid
