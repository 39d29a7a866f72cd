#pragma once
#include <string>
#include <utility>
#include <vector>

#include "controls/UFilmstrip.h"
#include "core/UErrorCause.h"
#include "core/UPhotoMarks.h"
#include "core/USignal.h"

namespace orvid {

// A photo's marks after a commit: the marks saved, or after a refusal those its sidecars hold.
struct TMarksChange {
  std::string Id;
  TPhotoMarks Marks;
  bool Saved = false;
  bool XmpWritten = true;  // false when only the ".dop" took them
  // The info panel is to show these marks: it shows the photo and did not make the change itself,
  // or the change was refused.
  bool Panel = false;
  TFailure Failure;  // why it was refused; names the photo, whatever file the write went through
  // The other photos that share the photo's ".xmp" (a RAW+JPEG pair), with their marks as now
  // stored: they took its rating, rejection, colour label and tags.
  std::vector<std::pair<std::string, TPhotoMarks>> Shared;
};

// The marks of the shown photo as the info panel edits them: as last loaded or saved, and whether
// they may be changed (not when its sidecar is of a newer format). A photo and its virtual copies
// share one set of marks. Reads and writes the sidecars; no widget. Main thread only.
class TMarksEditor {
 public:
  // The photo's marks from its sidecars; none for an empty id or marks that cannot be read.
  void Load(const std::string& id);
  // The id is the shown photo or one of its virtual copies (file names compare exactly).
  bool IsShown(const std::string& id) const;
  // Saves the marks to the photo's sidecars; the shown marks follow when it, or a photo sharing its
  // ".xmp", is the shown photo. Raises when the sidecars refused them (a ".dop" of a newer format
  // or that cannot be written refuses both); xmpWritten is false when only the ".dop" took them.
  // The result: the photos sharing the ".xmp" that took the shared marks.
  std::vector<std::pair<std::string, TPhotoMarks>> Save(const std::string& id, const TPhotoMarks& marks,
                                                        bool& xmpWritten);
  // After a failed save: the marks the photo's sidecars hold (none when unreadable); the shown
  // marks and their read-only state follow when it is the shown photo.
  TPhotoMarks Reload(const std::string& id);
  // Saves the marks (Save), or after a refusal takes the stored ones back (Reload), so that the next
  // change tries again; OnChange tells the views either way. `byPanel`: the info panel made the
  // change. False when refused.
  bool Commit(const std::string& id, const TPhotoMarks& marks, bool byPanel);
  // One field set from the strip, the marks normalised; false (and the marks unchanged) for a
  // value the field does not hold.
  static bool SetField(TPhotoMarks& marks, TMarkField field, int value);

  // The photo id whose marks are shown; empty when none.
  const std::string& Path() const { return FPath; }
  const TPhotoMarks& Marks() const { return FMarks; }
  bool ReadOnly() const { return FReadOnly; }

  // A commit's outcome, for the panel, the strip, the index and the facts to follow.
  TSignal<void(const TMarksChange&)> OnChange;

 private:
  std::string FPath;
  TPhotoMarks FMarks = TPhotoMarks::None();
  bool FReadOnly = false;
};

}  // namespace orvid
