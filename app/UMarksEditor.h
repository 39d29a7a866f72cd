#pragma once
#include <string>

#include "controls/UFilmstrip.h"
#include "core/UPhotoMarks.h"

namespace orvid {

// The marks of the shown photo as the info panel edits them: as last loaded or saved, and whether
// they may be changed (not when its sidecar is of a newer format). A photo and its virtual copies
// share one set of marks. Reads and writes the sidecars; no widget. Main thread only.
class TMarksEditor {
 public:
  // The photo's marks from its sidecars; none for an empty id or marks that cannot be read.
  void Load(const std::string& id);
  // The id is the shown photo or one of its virtual copies (file names compare exactly).
  bool IsShown(const std::string& id) const;
  // Saves the marks to the photo's sidecars; the shown marks follow when it is the shown photo.
  // Raises when the sidecars refused them (a ".dop" of a newer format or that cannot be written
  // refuses both); xmpWritten is false when only the ".dop" took them.
  void Save(const std::string& id, const TPhotoMarks& marks, bool& xmpWritten);
  // After a failed save: the marks the photo's sidecars hold (none when unreadable); the shown
  // marks and their read-only state follow when it is the shown photo.
  TPhotoMarks Reload(const std::string& id);
  // One field set from the strip, the marks normalised; false (and the marks unchanged) for a
  // value the field does not hold.
  static bool SetField(TPhotoMarks& marks, TMarkField field, int value);

  // The photo id whose marks are shown; empty when none.
  const std::string& Path() const { return FPath; }
  const TPhotoMarks& Marks() const { return FMarks; }
  bool ReadOnly() const { return FReadOnly; }

 private:
  std::string FPath;
  TPhotoMarks FMarks = TPhotoMarks::None();
  bool FReadOnly = false;
};

}  // namespace orvid
