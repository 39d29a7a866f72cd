/*
 * Keeps the photos of one folder and derives from them the list the strip shows. ShowFolder fills
 * FFiles and drops the old facts, Refresh filters and sorts FFiles into FShown, and StartFacts
 * reads facts that come back through TakeFacts. FFacts, once ready, runs parallel to FFiles, so
 * InsertCopy and Forget change both at the same index. FRenames maps files to the names the user
 * knows and counts only for its own folder. SetView, TakeFacts and SetRenames leave FShown as it
 * is until Refresh runs.
 */
#include "app/UStripModel.h"

#include <algorithm>
#include <filesystem>

#include "app/UAppLeftovers.h"
#include "core/UFileUtil.h"
#include "core/UFolderIndex.h"
#include "core/ULeftovers.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UPhotoFolder.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"

namespace orvid {
namespace {

// Ids are paths: compared exactly.
bool SameId(const std::string& a, const std::string& b) { return TFolderIndex::PathKey(a) == TFolderIndex::PathKey(b); }

// A photo and its virtual copies share the file.
bool SamePhoto(const std::string& a, const std::string& b) { return SameId(KeyPath(a), KeyPath(b)); }

// The place after the last entry of the photo; -1 when the list holds none of it.
int AfterLastOf(const std::vector<std::string>& list, const std::string& path) {
  // Searched from the end, so for the list a, b, copy of b, the answer for b is 3, behind its last
  // copy.
  for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
    if (SamePhoto(list[static_cast<std::size_t>(i)], path)) return i + 1;
  return -1;
}

}  // namespace

TStripModel::TStripModel() : FView(DefaultStripView()), FFactsLoader(std::make_unique<TStripFactsLoader>()) {}

TStripModel::~TStripModel() = default;

void TStripModel::ShowFolder(const std::string& path, TLeftoverSweeper* sweeper) {
  FFolderPath = path;
  // An empty path means no folder, not a missing one; FolderLabel has a text for each.
  FFolderMissing = !path.empty() && !DirectoryExists(path);
  FFiles.clear();
  if (!path.empty() && !FFolderMissing) {
    // The folder's leftovers go on the sweeper's thread, which also looks at the batch renames
    // with files here (which takes a while on a share); the folder is listed again with what it
    // found (SetRenames). Until then a photo under a passing name is not listed.
    if (sweeper != nullptr) sweeper->Sweep(PhotoFolderLeftoverPlace(path));
    try {
      // If the listing throws, FFiles stays empty and the rest of the reset still runs.
      FFiles = ListPhotos(path);
    } catch (const std::exception& e) {
      LogError("status", "folder: " + path + ": " + e.what());
    }
  }
  // The last folder's facts are not this one's.
  if (FFactsLoader) FFactsLoader->Cancel();
  FMarksWhileReading.clear();
  FFacts.clear();
  FFactsReady = false;
  FView = path.empty() ? DefaultStripView() : LoadStripView(path);
}

// With renames known for the folder, files are gathered in three steps: the photos of the runs,
// the taken names, then the remaining photo files. A file enters once, so the first step that
// finds it decides the name it is sorted under.
std::vector<std::string> TStripModel::ListPhotos(const std::string& path) {
  const bool here = !FRenames.Empty() && SameId(FRenames.Folder, path);
  if (!here) return ListPhotoFiles(path, true);
  const std::vector<std::string> files = ListFolderFiles(path);
  const auto inFolder = [&files](const std::string& file) {
    return !file.empty() && std::any_of(files.begin(), files.end(), [&](const std::string& f) { return SameId(f, file); });
  };
  // Each photo by its file, ordered by the name the user knows it by.
  std::vector<std::pair<std::string, std::string>> photos;  // known path, file
  const auto listed = [&photos](const std::string& file) {
    return std::any_of(photos.begin(), photos.end(), [&](const auto& p) { return SameId(p.second, file); });
  };
  // The runs are changed in place: a corrected At is what RunPhotoOf later matches ids against.
  for (TElsewhereRun& run : FRenames.Runs)
    for (TElsewherePhoto& photo : run.Photos) {
      // Where the look saw it, else under its old or its new name, as the listing has it now; a
      // name another photo of the run goes to or comes from may be that photo's file.
      const auto othersName = [&](const std::string& name) {
        return std::any_of(run.Photos.begin(), run.Photos.end(), [&](const TElsewherePhoto& other) {
          return &other != &photo && (SameId(other.New, name) || SameId(other.Old, name));
        });
      };
      // Say this photo goes from a.jpg to b.jpg and another from b.jpg to c.jpg. If only b.jpg is
      // in the folder, it may be the other photo's file, so it is not taken for this one.
      if (!inFolder(photo.At))
        for (const std::string* name : {&photo.Old, &photo.New})
          if (inFolder(*name) && !othersName(*name)) {
            photo.At = *name;
            break;
          }
      if (inFolder(photo.At) && !listed(photo.At)) photos.emplace_back(photo.Old, photo.At);
    }
  for (const TNameTaken& taken : FRenames.Taken)
    if (inFolder(taken.Passing) && !listed(taken.Passing)) photos.emplace_back(taken.Passing, taken.Passing);
  for (const std::string& file : files)
    if (IsPhotoFile(ExtractFileName(file)) && !listed(file)) photos.emplace_back(file, file);
  // A file that was a.jpg and is now z.jpg keeps the place of a.jpg. Only the file's present path
  // goes into the result.
  std::stable_sort(photos.begin(), photos.end(),
                   [](const auto& a, const auto& b) { return CompareUtf16Ordinal(a.first, b.first) < 0; });
  std::vector<std::string> sorted;
  sorted.reserve(photos.size());
  for (auto& [known, file] : photos) sorted.push_back(std::move(file));
  return ExpandWithCopies(sorted, files);
}

void TStripModel::SetRenames(TFolderRenames renames) { FRenames = std::move(renames); }

// A virtual copy is found through its photo's file, because KeyPath leaves out the copy. The
// pointers lead into FRenames and are valid until SetRenames replaces it; run is written only on a
// match.
const TElsewherePhoto* TStripModel::RunPhotoOf(const std::string& id, const TElsewhereRun** run) const {
  if (FRenames.Runs.empty() || !SameId(FRenames.Folder, FFolderPath)) return nullptr;
  const std::string path = KeyPath(id);
  for (const TElsewhereRun& r : FRenames.Runs)
    for (const TElsewherePhoto& photo : r.Photos)
      if (SameId(photo.At, path)) {
        if (run != nullptr) *run = &r;
        return &photo;
      }
  return nullptr;
}

std::string TStripModel::KnownName(const std::string& id) const {
  const TElsewherePhoto* photo = RunPhotoOf(id);
  if (photo == nullptr) return CopyDisplayName(id);
  return IsVirtualKey(id) ? CopyDisplayName(MakeKey(photo->Old, KeyCopy(id))) : ExtractFileName(photo->Old);
}

std::string TStripModel::RenamingOn(const std::string& id) const {
  const TElsewhereRun* run = nullptr;
  // The condition sets run before run->Host is read; without a match the text is empty.
  return RunPhotoOf(id, &run) != nullptr ? run->Host : std::string();
}

bool TStripModel::Refresh() {
  std::vector<int> order;
  // While the view needs facts that are not there yet, all files are shown in listing order,
  // unfiltered.
  if (FView.NeedsFacts() && !FFactsReady) {
    order.resize(FFiles.size());
    for (std::size_t i = 0; i < FFiles.size(); ++i) order[i] = static_cast<int>(i);
  } else if (FRenames.Runs.empty() || !SameId(FRenames.Folder, FFolderPath)) {
    order = ApplyStripView(FView, FFiles, FFactsReady ? FFacts : std::vector<TPhotoFacts>());
  } else {
    // Searched and sorted by the names the user knows.
    std::vector<std::string> known;
    known.reserve(FFiles.size());
    // One name goes in for each file, in the order of FFiles, so the indices ApplyStripView
    // returns for the names fit FFiles too.
    for (const std::string& id : FFiles) {
      const TElsewherePhoto* photo = RunPhotoOf(id);
      known.push_back(photo == nullptr ? id : IsVirtualKey(id) ? MakeKey(photo->Old, KeyCopy(id)) : photo->Old);
    }
    order = ApplyStripView(FView, known, FFactsReady ? FFacts : std::vector<TPhotoFacts>());
  }
  std::vector<std::string> shown;
  shown.reserve(order.size());
  for (int i : order) shown.push_back(FFiles[static_cast<std::size_t>(i)]);
  // False means the same photos in the same order, so nothing on screen has to change.
  if (shown == FShown) return false;
  FShown = std::move(shown);
  return true;
}

int TStripModel::ShownIndexOf(const std::string& id) const {
  for (std::size_t i = 0; i < FShown.size(); ++i)
    if (SameId(FShown[i], id)) return static_cast<int>(i);
  return -1;
}

void TStripModel::SetView(const TStripView& view) {
  FView = view;
  if (!FFolderPath.empty()) SaveStripView(FFolderPath, FView);
}

// "up" and "down" change only the direction and keep the sort key; an unknown command returns
// before anything is saved.
bool TStripModel::PickSort(const std::string& command) {
  TStripView view = FView;
  if (command == "name")
    view.Sort = ssName;
  else if (command == "date")
    view.Sort = ssDate;
  else if (command == "rating")
    view.Sort = ssRating;
  else if (command == "up")
    view.Descending = false;
  else if (command == "down")
    view.Descending = true;
  else
    return false;
  SetView(view);
  return true;
}

bool TStripModel::CanStartFacts() const { return !FFactsReady && !FactsBusy() && !FFiles.empty(); }

bool TStripModel::FactsBusy() const { return FFactsLoader && FFactsLoader->Busy(); }

void TStripModel::StartFacts(TStripFactsLoader::TDone done) {
  // From here UpdateMarks gathers marks for this read, and TakeFacts lays them over what the
  // reader brings.
  FMarksWhileReading.clear();
  if (FFactsLoader) FFactsLoader->Start(FFiles, std::move(done));
}

bool TStripModel::TakeFacts(std::vector<TPhotoFacts> facts) {
  // Facts belong to files by index alone, so another count is refused: 10 facts no longer fit once
  // InsertCopy has made the list 11 long.
  if (facts.size() != FFiles.size()) return false;
  FFacts = std::move(facts);
  FFactsReady = true;
  // Moved out before the loop, because UpdateMarks may append to the member while the saved marks
  // are walked. They are applied in the order they came, so the latest for a photo wins.
  std::vector<std::pair<std::string, TPhotoMarks>> saved = std::move(FMarksWhileReading);
  FMarksWhileReading.clear();
  for (const auto& [id, marks] : saved) UpdateMarks(id, marks);
  return true;
}

bool TStripModel::UpdateMarks(const std::string& id, const TPhotoMarks& marks) {
  if (!HasFacts()) {
    // A reader's result may already wait in the queue, its thread ended.
    FMarksWhileReading.emplace_back(id, marks);
    return false;
  }
  // A photo and its virtual copies all get the marks, so one call may change several entries.
  for (std::size_t i = 0; i < FFiles.size(); ++i)
    if (SamePhoto(FFiles[i], id)) FFacts[i].Marks = marks;
  return true;
}

bool TStripModel::DependsOnMarks() const { return FView.HasFilter() || FView.Sort == ssRating; }

// Without a loader StartFacts starts nothing and FactsBusy is false, which is why the other
// methods test the pointer.
void TStripModel::EndFacts() { FFactsLoader.reset(); }

// Returns the copy's place in FShown, or -1 when the photo is not shown; the copy is then still
// added to FFiles if the photo is there.
int TStripModel::InsertCopy(const std::string& photo, const std::string& copy) {
  const std::string path = KeyPath(photo);
  const int fileAt = AfterLastOf(FFiles, path);
  if (fileAt >= 0) {
    const bool facts = HasFacts();
    FFiles.insert(FFiles.begin() + fileAt, copy);
    if (facts) {
      // fileAt is at least 1 here, and the entry before it belongs to the same file, so the copy
      // starts with its facts.
      const TPhotoFacts entry = FFacts[static_cast<std::size_t>(fileAt - 1)];
      FFacts.insert(FFacts.begin() + fileAt, entry);
    }
  }
  const int shownAt = AfterLastOf(FShown, path);
  if (shownAt >= 0) FShown.insert(FShown.begin() + shownAt, copy);
  return shownAt;
}

// Whole ids are compared, so forgetting a photo leaves its virtual copies unless their ids are
// given too.
void TStripModel::Forget(const std::vector<std::string>& ids) {
  auto forgotten = [&ids](const std::string& entry) {
    for (const std::string& key : ids)
      if (SameId(entry, key)) return true;
    return false;
  };
  const bool facts = HasFacts();
  // Walked from the end, so an erase does not shift the entries still to be checked.
  for (int i = static_cast<int>(FFiles.size()) - 1; i >= 0; --i) {
    if (!forgotten(FFiles[static_cast<std::size_t>(i)])) continue;
    FFiles.erase(FFiles.begin() + i);
    if (facts) FFacts.erase(FFacts.begin() + i);
  }
  // A reader still running reads the old list: its facts would not match.
  if (!FFactsReady && FFactsLoader) FFactsLoader->Cancel();
  std::erase_if(FShown, forgotten);
}

std::string TStripModel::FolderLabel() const {
  if (FFolderPath.empty()) return LocText("filmstrip.noFolder");
  if (FFolderMissing) return LocFormat("filmstrip.notFound", FFolderPath);
  std::string name = std::filesystem::path(FFolderPath).filename().string();
  // A path such as "/" or one ending in a slash has no last name, so the whole path is shown.
  if (name.empty()) name = FFolderPath;
  const auto total = static_cast<std::int64_t>(FFiles.size());
  // FShown is drawn from FFiles, so equal sizes mean nothing is filtered out. With 12 of 40 shown,
  // the plural form follows 40 and the text gets both numbers.
  if (FShown.size() == FFiles.size()) return LocPlural("filmstrip.images", total, name, total);
  return LocPlural("filmstrip.imagesShown", total, name, static_cast<std::int64_t>(FShown.size()), total);
}

}  // namespace orvid
