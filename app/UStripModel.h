#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/URenameElsewhere.h"
#include "core/UPhotoMarks.h"
#include "panels/UStripView.h"

namespace orvid {

class TLeftoverSweeper;

// The shown folder's photos and which of them the filmstrip shows: the folder's files, its view
// (search, filter, sort) kept per folder, and the facts the view needs, read on a thread. The
// facts run parallel to the files. No widget; main thread only.
class TStripModel {
 public:
  TStripModel();
  ~TStripModel();
  TStripModel(const TStripModel&) = delete;
  TStripModel& operator=(const TStripModel&) = delete;

  // Reads the folder's photos (none for an empty path or a folder that is not there), with the
  // renames set for it, and its stored view; the last folder's facts are dropped. Leftovers of a
  // stopped run in the folder go to the sweeper when there is one. The shown list stays until the
  // next Refresh.
  void ShowFolder(const std::string& path, TLeftoverSweeper* sweeper);

  // The renames of the folder that are not this program's to carry out (TFolderRenames): the
  // photos of a run another computer owns are listed by their files under the names the user
  // knows, a file under a passing name whose old name is taken under the passing name. They
  // hold for the folder they name, from its next ShowFolder on, until replaced.
  void SetRenames(TFolderRenames renames);
  const TFolderRenames& Renames() const { return FRenames; }
  // The name (a file name, with a copy's numeral) the user knows the photo by: its old one while
  // another computer renames it.
  std::string KnownName(const std::string& id) const;
  // The computer that renames the photo now; empty when none does (writes are free).
  std::string RenamingOn(const std::string& id) const;

  // Orders the files by the view into the shown list; before the facts arrive, a view that needs
  // them keeps the folder's order. False when the list came out the same as before.
  bool Refresh();
  // The place of the photo in the shown list (ids are paths, compared exactly); -1 when absent.
  int ShownIndexOf(const std::string& id) const;

  // The view changed: it is stored for the folder.
  void SetView(const TStripView& view);
  // A command of the sort menu ("name", "date", "rating", "up", "down"); false for any other.
  bool PickSort(const std::string& command);

  // Facts may be read: there are files, none are read or being read.
  bool CanStartFacts() const;
  // Reads the facts of the files on the reader's thread; done gets them through the main-thread
  // queue. A reader still running is cancelled first.
  void StartFacts(TStripFactsLoader::TDone done);
  // The facts the reader found; false (and nothing taken) when they are not one per file.
  bool TakeFacts(std::vector<TPhotoFacts> facts);
  // A photo's marks were saved: the facts of it and its virtual copies follow. False when there
  // are no facts to change; facts being read meanwhile take them when they arrive, as what they
  // read may be older.
  bool UpdateMarks(const std::string& id, const TPhotoMarks& marks);
  // The view orders or filters by marks, so a change of marks can change the shown list.
  bool DependsOnMarks() const;
  // Stops the reader for good (the window's take-down): no facts arrive after this.
  void EndFacts();

  // A virtual copy made of the photo goes after the photo and its copies, with the same facts, in
  // both lists. Its place in the shown list; -1 when the photo is not shown.
  int InsertCopy(const std::string& photo, const std::string& copy);
  // The photos (and only those, ids compared exactly) leave both lists and their facts.
  void Forget(const std::vector<std::string>& ids);

  // The line over the filmstrip: the folder's name and its photo count, or why there are none.
  std::string FolderLabel() const;
  // Some of the folder's photos are filtered out.
  bool Filtered() const { return FShown.size() < FFiles.size(); }

  const std::string& FolderPath() const { return FFolderPath; }
  bool FolderMissing() const { return FFolderMissing; }
  const std::vector<std::string>& Files() const { return FFiles; }
  const std::vector<std::string>& Shown() const { return FShown; }
  const TStripView& View() const { return FView; }
  bool FactsReady() const { return FFactsReady; }
  const std::vector<TPhotoFacts>& Facts() const { return FFacts; }
  bool FactsBusy() const;

 private:
  bool HasFacts() const { return FFactsReady && FFacts.size() == FFiles.size(); }

  // The photo files of the folder with the renames applied, ordered by the names the user knows.
  // A run photo's file not found where the look saw it is looked for under its other names.
  std::vector<std::string> ListPhotos(const std::string& path);
  // The run photo whose file the id is; null when none.
  const TElsewherePhoto* RunPhotoOf(const std::string& id, const TElsewhereRun** run = nullptr) const;

  std::string FFolderPath;
  bool FFolderMissing = false;
  TFolderRenames FRenames;
  std::vector<std::string> FFiles;
  std::vector<std::string> FShown;
  TStripView FView;
  std::vector<TPhotoFacts> FFacts;
  bool FFactsReady = false;
  // Marks saved while the facts were being read, in the order saved.
  std::vector<std::pair<std::string, TPhotoMarks>> FMarksWhileReading;
  std::unique_ptr<TStripFactsLoader> FFactsLoader;
};

}  // namespace orvid
