// The marks of the library: the shown photo's marks in the info panel, any photo's rating, colour
// label and status from the filmstrip, both saved to the sidecars and copied into the index.
#include "app/UFormMain.h"
#include "core/UCatalogDb.h"
#include "core/UDopFile.h"
#include "core/UFileUtil.h"
#include "core/UFolderIndex.h"
#include "core/UMarksIndex.h"
#include "core/UPhotoMarksStore.h"
#include "core/UVirtualCopy.h"
#include "panels/ULibraryInfo.h"

namespace orvid {
namespace {

// A photo and its virtual copies share one set of marks; file names compare exactly.
bool SamePhotoFile(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && TFolderIndex::PathKey(KeyPath(a)) == TFolderIndex::PathKey(KeyPath(b));
}

}  // namespace

std::string PhotoFolderOf(const std::string& path) { return ExtractFileDir(KeyPath(path)); }

void TFormMain::LoadMarks(const std::string& id) {
  if (id == FMarksPath) return;
  // 1. The commit comes back through MarksEdited while FMarksPath still names the last photo.
  FlushMarksEdit();
  // 2.
  FMarksPath = id;
  FMarksReadOnly = false;
  FMarks = TPhotoMarks::None();
  if (!FInfo) return;
  // 3.
  if (id.empty()) {
    FInfo->ShowMarks(FMarks, false);
    return;
  }
  // 4.
  try {
    TMarksLoadFlags flags;
    FMarks = LoadPhotoMarks(id, flags);
    FMarksReadOnly = flags.TooNew;
  } catch (const std::exception&) {
    FMarks = TPhotoMarks::None();
  }
  // 5.
  FInfo->ShowMarks(FMarks, !FMarksReadOnly);
  if (FStrip) FStrip->SetMarks(id, FMarks);
  // 6.
  if (!FMarks.IsEmpty()) IndexMarks(id, FMarks);
  RefreshTagSuggestions();
}

void TFormMain::FlushMarksEdit() {
  if (!FMarksPath.empty() && FInfo) FInfo->FlushPending();
}

void TFormMain::MarksEdited() {
  if (FMarksPath.empty() || FMarksReadOnly || !FInfo) return;
  const TPhotoMarks marks = FInfo->CurrentMarks();
  if (marks.Equals(FMarks)) return;
  SaveMarks(FMarksPath, marks, false);
}

void TFormMain::StripMarkEdit(int index, TMarkField field, int value) {
  if (!FStrip) return;
  // 1.
  const std::string id = FStrip->PathAt(index);
  if (id.empty()) return;
  // 2. A virtual copy of the shown photo edits the shown marks.
  TPhotoMarks marks;
  const bool shown = SamePhotoFile(id, FMarksPath);
  if (shown) {
    if (FMarksReadOnly || !FInfo) return;
    marks = FInfo->CurrentMarks();
  } else if (!FStrip->MarksAt(index, marks)) {
    return;
  }
  // 3. Values the enumerations do not hold are no edit.
  switch (field) {
    case mfRating:
      marks.Rating = value;
      break;
    case mfColor:
      if (value < mcNone || value > mcWhite) return;
      marks.Color = static_cast<TMarkColor>(value);
      break;
    case mfStatus:
      if (value < rsUnset || value > rsRejected) return;
      marks.Status = static_cast<TReviewStatus>(value);
      break;
  }
  marks.Normalize();
  // 4.
  SaveMarks(id, marks, shown);
}

bool TFormMain::SaveMarks(const std::string& id, const TPhotoMarks& marks, bool showInPanel) {
  try {
    bool xmpWritten = true;
    // A ".dop" that cannot be written (newer format, unreadable) refuses both sidecars.
    SavePhotoMarks(id, marks, xmpWritten);
    if (SamePhotoFile(id, FMarksPath)) {
      FMarks = marks;
      if (showInPanel && FInfo) FInfo->ShowMarks(marks, true);
    }
    if (FStrip) FStrip->SetMarks(id, marks);
    IndexMarks(id, marks);
    UpdateFactsMarks(id, marks);
    RefreshTagSuggestions();
    if (!xmpWritten) SetStatusKey("marks.xmpSkipped");
    return true;
  } catch (const std::exception& e) {
    // The message names the photo, whatever file the write went through, and says why in the
    // user's words; the views go back to what the sidecars hold, so the next change tries again.
    TFailure failure = FailureOf(e);
    failure.File = KeyPath(id);
    SetStatusFailure("marks.saveFailed", failure);
    ShowStoredMarks(id);
    return false;
  }
}

void TFormMain::ShowStoredMarks(const std::string& id) {
  TPhotoMarks stored = TPhotoMarks::None();
  bool readOnly = false;
  try {
    TMarksLoadFlags flags;
    stored = LoadPhotoMarks(id, flags);
    readOnly = flags.TooNew;
  } catch (const std::exception&) {
    // Unreadable marks show as none, as when the photo is shown.
  }
  if (SamePhotoFile(id, FMarksPath)) {
    FMarks = stored;
    FMarksReadOnly = readOnly;
    if (FInfo) FInfo->ShowMarks(stored, !readOnly);
  }
  if (FStrip) FStrip->SetMarks(id, stored);
  UpdateFactsMarks(id, stored);
}

void TFormMain::IndexMarks(const std::string& id, const TPhotoMarks& marks) {
  if (!FDb) return;
  // The index is a copy that can be rebuilt: its errors never stop an edit.
  try {
    const std::string photo = KeyPath(id);
    IndexPhotoMarks(*FDb, PhotoFolderOf(photo), ExtractFileName(photo), marks, FileSize(photo).value_or(-1),
                    FileTimeMs(photo));
  } catch (const std::exception&) {
  }
}

void TFormMain::RefreshTagSuggestions() {
  if (!FInfo) return;
  std::vector<std::string> tags;
  if (FDb) {
    try {
      tags = TagsByUse(*FDb);
    } catch (const std::exception&) {
      tags.clear();
    }
  }
  FInfo->SetTagSuggestions(tags);
}

}  // namespace orvid
