// The marks of the library: the shown photo's marks in the info panel, any photo's rating, colour
// label and status from the filmstrip, both saved to the sidecars and copied into the index.
#include "app/UFormMain.h"
#include "app/ULibraryCatalog.h"
#include "core/UCatalogDb.h"
#include "core/UDopFile.h"
#include "core/UErrorCause.h"
#include "core/UFileUtil.h"
#include "core/UFolderIndex.h"
#include "core/UMarksIndex.h"
#include "core/UPhotoMarksStore.h"
#include "core/UVirtualCopy.h"
#include "core/UXmpFile.h"
#include "panels/ULibraryInfo.h"

namespace orvid {

void TFormMain::LoadMarks(const std::string& id) {
  if (id == FMarksEditor.Path()) return;
  // The commit comes back through MarksEdited while the editor still holds the last photo.
  FlushMarksEdit();
  FMarksEditor.Load(id);
  if (!FInfo) return;
  const TPhotoMarks& marks = FMarksEditor.Marks();
  if (id.empty()) {
    FInfo->ShowMarks(marks, false);
    return;
  }
  // A photo another computer renames takes no marks until the renaming is over.
  FInfo->ShowMarks(marks, !FMarksEditor.ReadOnly() && RenamingOn(id).empty());
  if (FStrip) FStrip->SetMarks(id, marks);
  // The index and the tag suggestions learn the photo's marks.
  if (!marks.IsEmpty()) IndexMarks(id, marks);
  RefreshTagSuggestions();
}

void TFormMain::FlushMarksEdit() {
  if (!FMarksEditor.Path().empty() && FInfo) FInfo->FlushPending();
}

void TFormMain::MarksEdited() {
  if (FMarksEditor.Path().empty() || FMarksEditor.ReadOnly() || !FInfo) return;
  if (RefusesRenamedElsewhere(FMarksEditor.Path())) return;
  const TPhotoMarks marks = FInfo->CurrentMarks();
  if (marks.Equals(FMarksEditor.Marks())) return;
  FMarksEditor.Commit(std::string(FMarksEditor.Path()), marks, true);
}

void TFormMain::StripMarkEdit(int index, TMarkField field, int value) {
  if (!FStrip) return;
  const std::string id = FStrip->PathAt(index);
  if (id.empty() || RefusesRenamedElsewhere(id)) return;
  // A virtual copy of the shown photo edits the shown marks.
  TPhotoMarks marks;
  const bool shown = FMarksEditor.IsShown(id);
  if (shown) {
    if (FMarksEditor.ReadOnly() || !FInfo) return;
    marks = FInfo->CurrentMarks();
  } else {
    // The shown photo may share this photo's ".xmp" (a RAW+JPEG pair): the notes or tag being
    // typed for it are saved first, as the shared marks then reach it from its sidecar.
    if (!FMarksEditor.Path().empty() && XmpPath(id) == XmpPath(FMarksEditor.Path())) FlushMarksEdit();
    if (!FStrip->MarksAt(index, marks)) return;
  }
  // Values the enumerations do not hold are no edit.
  if (!TMarksEditor::SetField(marks, field, value)) return;
  FMarksEditor.Commit(id, marks, false);
}

void TFormMain::IndexMarks(const std::string& id, const TPhotoMarks& marks) {
  TCatalogDb* db = FCatalog ? FCatalog->Db() : nullptr;
  if (!db) return;
  // The index is a copy that can be rebuilt: its errors never stop an edit.
  try {
    const std::string photo = KeyPath(id);
    IndexPhotoMarks(*db, PhotoFolderOf(photo), ExtractFileName(photo), marks, FileSize(photo).value_or(-1),
                    FileTimeMs(photo));
  } catch (const std::exception&) {
  }
}

void TFormMain::RefreshTagSuggestions() {
  if (!FInfo) return;
  std::vector<std::string> tags;
  if (TCatalogDb* db = FCatalog ? FCatalog->Db() : nullptr) {
    try {
      tags = TagsByUse(*db);
    } catch (const std::exception&) {
      tags.clear();
    }
  }
  FInfo->SetTagSuggestions(tags);
}

}  // namespace orvid
