#include "app/UMarksEditor.h"

#include "core/UFolderIndex.h"
#include "core/UPhotoMarksStore.h"
#include "core/UVirtualCopy.h"

namespace orvid {
namespace {

// Marks that cannot be read show as none; a newer format is shown and not changed.
TPhotoMarks ReadMarks(const std::string& id, bool& readOnly) {
  readOnly = false;
  try {
    TMarksLoadFlags flags;
    TPhotoMarks marks = LoadPhotoMarks(id, flags);
    readOnly = flags.TooNew;
    return marks;
  } catch (const std::exception&) {
    return TPhotoMarks::None();
  }
}

}  // namespace

void TMarksEditor::Load(const std::string& id) {
  FPath = id;
  FReadOnly = false;
  FMarks = id.empty() ? TPhotoMarks::None() : ReadMarks(id, FReadOnly);
}

bool TMarksEditor::IsShown(const std::string& id) const {
  return !id.empty() && !FPath.empty() && TFolderIndex::PathKey(KeyPath(id)) == TFolderIndex::PathKey(KeyPath(FPath));
}

std::vector<std::pair<std::string, TPhotoMarks>> TMarksEditor::Save(const std::string& id, const TPhotoMarks& marks,
                                                                     bool& xmpWritten) {
  xmpWritten = true;
  std::vector<std::pair<std::string, TPhotoMarks>> shared = SavePhotoMarks(id, marks, xmpWritten);
  if (IsShown(id)) FMarks = marks;
  for (const auto& [path, stored] : shared)
    if (IsShown(path)) FMarks = stored;
  return shared;
}

TPhotoMarks TMarksEditor::Reload(const std::string& id) {
  bool readOnly = false;
  const TPhotoMarks stored = ReadMarks(id, readOnly);
  if (IsShown(id)) {
    FMarks = stored;
    FReadOnly = readOnly;
  }
  return stored;
}

bool TMarksEditor::Commit(const std::string& id, const TPhotoMarks& marks, bool byPanel) {
  TMarksChange change;
  change.Id = id;
  try {
    // A ".dop" that cannot be written (newer format, unreadable) refuses both sidecars.
    change.Shared = Save(id, marks, change.XmpWritten);
    change.Marks = marks;
    change.Saved = true;
    change.Panel = !byPanel && IsShown(id);
  } catch (const std::exception& e) {
    // The message names the photo and says why in the user's words.
    change.Failure = FailureOf(e);
    change.Failure.File = KeyPath(id);
    // Unreadable marks show as none, as when the photo is shown.
    change.Marks = Reload(id);
    change.Panel = IsShown(id);
  }
  OnChange(change);
  return change.Saved;
}

bool TMarksEditor::SetField(TPhotoMarks& marks, TMarkField field, int value) {
  switch (field) {
    case mfRating:
      marks.Rating = value;
      break;
    case mfColor:
      if (value < mcNone || value > mcWhite) return false;
      marks.Color = static_cast<TMarkColor>(value);
      break;
    case mfStatus:
      if (value < rsUnset || value > rsRejected) return false;
      marks.Status = static_cast<TReviewStatus>(value);
      break;
  }
  marks.Normalize();
  return true;
}

}  // namespace orvid
