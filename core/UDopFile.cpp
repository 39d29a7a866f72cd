/*
 * Keeps a photo's edit, snapshots and marks as members of one JSON sidecar beside it. The readers
 * parse the file afresh on each call and return a code for its state with whatever could be read.
 * The writers load the present object through OpenDopForWrite, change their own member and save
 * the whole object, so members they do not touch survive. Since each save rests on what was read
 * just before, two writes to one sidecar must not overlap. Edits and snapshots of a virtual copy
 * go to the copy's own sidecar, but marks go to the photo's.
 */
#include "core/UDopFile.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <sys/stat.h>

#include "core/UFileSeam.h"
#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UFormat.h"
#include "core/UJson.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"

namespace orvid {

namespace {

// A whole-number member: only a JSON integer counts; a missing member or another type is 0, and a
// number with a fraction or an exponent raises rather than being guessed at.
std::int64_t DopInt(const TJson& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  // is_number_integer also holds for unsigned values, so those are left to the range check below;
  // 9223372036854775808 fails it and reaches the throw.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const std::uint64_t u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  if (it->is_number()) throw EReadError(Fmt("\"%s\" is not a whole number", key));
  return 0;
}

std::string DopString(const TJson& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Replacing a member moves it to the end, as every writer does.
void SetMember(TJson& object, const char* key, TJson value) {
  object.erase(key);
  object[key] = std::move(value);
}

// A failed read and an invalid file both lack an object and give DopUnreadable. A format that is
// not a whole number raises EReadError from DopInt.
std::int32_t OpenResult(const TDopParse& parsed) {
  if (parsed.State == drMissing) return DopMissing;
  if (!parsed.Object) return DopUnreadable;
  return DopInt(*parsed.Object, "format") > DopFormat ? DopTooNew : DopRead;
}

// The marks held by a parsed sidecar; raises like the readers.
void MarksFromObject(const TJson& object, TPhotoMarks& marks, std::int64_t& xmpStamp) {
  marks = TPhotoMarks::None();
  xmpStamp = 0;
  const auto meta = object.find("meta");
  if (meta != object.end() && meta->is_object()) {
    const std::int64_t rating = DopInt(*meta, "rating");
    // Limits before narrowing: 5000000000 becomes 2147483647, where a bare cast would give
    // 705032704.
    marks.Rating = static_cast<std::int32_t>(std::clamp<std::int64_t>(rating, INT32_MIN, INT32_MAX));
    marks.Color = ParseMarkColor(DopString(*meta, "color"));
    marks.Status = ParseReviewStatus(DopString(*meta, "status"));
    marks.Notes = DopString(*meta, "notes");
    const auto tags = meta->find("tags");
    if (tags != meta->end() && tags->is_array())
      for (const TJson& t : *tags)
        if (t.is_string()) marks.AddTag(t.get_ref<const std::string&>());
    marks.Normalize();
  }
  const auto xmp = object.find("xmp");
  if (xmp != object.end() && xmp->is_object()) xmpStamp = DopInt(*xmp, "time");
}

// A read that failed says nothing about the file: it may hold every edit, snapshot and mark.
void RefuseFailedRead(const TDopParse& read) {
  if (read.State == drFailed)
    throw EFileError(Fmt("%s; the sidecar was left unchanged", read.Error), read.Cause, read.File);
}

// Marks that could not be read were shown to the user as none; writing over them would drop
// the notes and tags the file still holds.
void CheckHeldMarks(const TJson& object, const std::string& photo) {
  // The values are discarded; the reading is done only to see whether it raises, as a rating of
  // 3.5 does.
  try {
    TPhotoMarks held;
    std::int64_t heldStamp = 0;
    MarksFromObject(object, held, heldStamp);
  } catch (const EReadError& e) {
    throw EReadError(Fmt("The marks in %s cannot be read (%s); the file was left unchanged", DopPath(photo), e.what()));
  }
}

void SaveDop(std::string_view id, const TJson& object) {
  SaveTextAtomic(DopPath(id), WriteJson(object, EditJsonWriteOptions(2)), false, true);
}

TJson EditJson(const IEditState& state) { return state ? state->ToJson() : TJson::object(); }

}  // namespace

EDopTooNew::EDopTooNew(const std::string& path)
    : EOrvidError(Fmt("%s was written by a newer version of the program", path)) {}

// The suffix follows the whole name, so a.jpg and a.png get separate sidecars, a.jpg.dop and
// a.png.dop.
std::string DopPath(std::string_view id) {
  if (IsVirtualKey(id)) return CopyDopPath(id, KeyCopy(id));
  return KeyPath(id) + ".dop";
}

// Good only for comparing with other stamps from here: in a zone two hours ahead of UTC, a write
// at 12:00 UTC is stamped 10:00 UTC. A file that cannot be examined gives 0.
std::int64_t FileTimeMs(const std::string& path) {
  struct stat st {};
  if (SysStat(path, st) != 0) return 0;
  // The UTC write time is read as a local time and converted to UTC once more, so stamps stored
  // by earlier versions keep comparing equal.
  const std::time_t utc = st.st_mtim.tv_sec;
  std::tm tm{};
  std::time_t shifted = utc;
  if (::gmtime_r(&utc, &tm) != nullptr) {
    // gmtime_r sets this to 0, which would make mktime assume standard time; -1 lets it decide
    // from the date.
    tm.tm_isdst = -1;
    const std::time_t t = ::mktime(&tm);
    if (t != static_cast<std::time_t>(-1)) shifted = t;
  }
  return static_cast<std::int64_t>(shifted) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

TDopParse ParseDopFile(const std::string& path) {
  TDopParse out;
  std::string text;
  try {
    text = ReadFileBytes(path);
  } catch (const EFileIoError& e) {
    // A missing file returns the result as constructed. Any other I/O error is kept apart as
    // drFailed, so that writers refuse instead of starting a new sidecar over it.
    if (!e.Missing()) {
      out.State = drFailed;
      out.Error = e.what();
      out.Cause = e.Cause();
      out.File = e.File();
    }
    return out;
  } catch (const EFileError& e) {
    // No regular file, or one far too large to be ours: not ours to replace either.
    out.State = drFailed;
    out.Error = e.what();
    out.Cause = e.Cause();
    out.File = e.File();
    return out;
  }
  try {
    TJson value = ParseJson(text);
    if (value.is_object()) {
      out.State = drRead;
      out.Object = std::move(value);
      return out;
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the text; as drInvalid it would let a writer
    // replace a good sidecar.
    throw;
  } catch (const std::exception&) {
  }
  // Reached both by text that does not parse and by valid JSON that is no object, such as [1].
  out.State = drInvalid;
  return out;
}

// A sidecar of a newer format still yields its edit together with DopTooNew, but the writers raise
// EDopTooNew for it.
std::int32_t ReadDopEdit(std::string_view id, IEditState& state) {
  state = EmptyEditState();
  const TDopParse parsed = ParseDopFile(DopPath(id));
  const std::int32_t code = OpenResult(parsed);
  const std::optional<TJson>& object = parsed.Object;
  if (!object) return code;
  const auto edit = object->find("edit");
  if (edit != object->end() && edit->is_object()) state = EditStateFromJson(&*edit);
  return code;
}

std::int32_t ReadDopSnapshots(std::string_view id, std::vector<TNamedSnapshot>& snapshots) {
  snapshots.clear();
  const TDopParse parsed = ParseDopFile(DopPath(id));
  const std::int32_t code = OpenResult(parsed);
  const std::optional<TJson>& object = parsed.Object;
  if (!object) return code;
  const auto list = object->find("snapshots");
  if (list == object->end() || !list->is_array()) return code;
  for (const TJson& item : *list) {
    if (!item.is_object()) continue;
    if (snapshots.size() >= MaxSnapshots) break;
    TNamedSnapshot s;
    s.Name = DopString(item, "name");
    s.Created = DopString(item, "created");
    const auto edit = item.find("edit");
    s.State = edit != item.end() && edit->is_object() ? EditStateFromJson(&*edit) : EmptyEditState();
    if (!Trim(s.Name).empty()) snapshots.push_back(std::move(s));
  }
  return code;
}

std::int32_t ReadDopMarks(std::string_view id, TPhotoMarks& marks, std::int64_t& xmpStamp) {
  marks = TPhotoMarks::None();
  xmpStamp = 0;
  const TDopParse parsed = ParseDopFile(DopPath(KeyPath(id)));
  const std::int32_t code = OpenResult(parsed);
  if (parsed.Object) MarksFromObject(*parsed.Object, marks, xmpStamp);
  return code;
}

// Loads the sidecar for a change, or starts an empty object when it is missing or damaged. False
// means there is nothing to save. The caller's object is assigned only at the end, so a raise or
// false leaves it as it was.
bool OpenDopForWrite(std::string_view id, bool nothingToStore, TJson& object) {
  const std::string path = DopPath(id);
  // A sidecar the user locked is refused before a damaged one would be copied aside.
  RefuseReadOnlyFile(path);
  TDopParse read = ParseDopFile(path);
  RefuseFailedRead(read);
  // Clearing something that was never stored must not create a sidecar.
  if (read.State == drMissing && nothingToStore) return false;
  if (read.State == drInvalid) {
    // The damaged file may be the only copy of the user's edits: it is replaced only once a copy
    // of it is safe.
    if (!QuarantineFile(path))
      throw EFileError(Fmt("%s cannot be read and no copy of it could be kept in %s.bad; it was left unchanged",
                           path, path));
  }
  std::optional<TJson>& parsed = read.Object;
  if (!parsed) parsed = TJson::object();
  const std::int64_t format = DopInt(*parsed, "format");
  if (format > DopFormat) throw EDopTooNew(path);
  // Only an absent, zero or negative format is set; an older positive one stays as it is.
  if (format <= 0) SetMember(*parsed, "format", DopFormat);

  const std::string photo = KeyPath(id);
  // Rebuilt on every write: when the photo cannot be examined, only its name is kept and any
  // former size and time go.
  TJson raw = TJson::object();
  raw["name"] = ExtractFileName(photo);
  struct stat st {};
  if (SysStat(photo, st) == 0) {
    raw["size"] = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : std::int64_t{-1};
    // The true UTC time, unlike FileTimeMs, which shifts it.
    raw["modified"] = FormatUtcTimestamp(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                                         st.st_mtim.tv_nsec / 1000000);
  }
  SetMember(*parsed, "raw", std::move(raw));
  object = std::move(*parsed);
  return true;
}

void WriteDopEdit(std::string_view id, const IEditState& state) {
  const bool empty = !state || state->IsEmpty();
  TJson object;
  if (!OpenDopForWrite(id, empty, object)) return;
  // The file itself stays, since it may hold snapshots or marks.
  if (empty) object.erase("edit");
  else SetMember(object, "edit", state->ToJson());
  SaveDop(id, object);
}

void WriteDopSnapshots(std::string_view id, const std::vector<TNamedSnapshot>& snapshots) {
  TJson object;
  if (!OpenDopForWrite(id, snapshots.empty(), object)) return;
  if (snapshots.empty()) {
    object.erase("snapshots");
  } else {
    // The stored list is replaced whole, so the caller passes every snapshot that is to remain.
    TJson list = TJson::array();
    for (const TNamedSnapshot& s : snapshots) {
      TJson item = TJson::object();
      item["name"] = s.Name;
      item["created"] = s.Created;
      item["edit"] = EditJson(s.State);
      list.push_back(std::move(item));
    }
    SetMember(object, "snapshots", std::move(list));
  }
  SaveDop(id, object);
}

void CreateCopyDop(std::string_view id, const IEditState& state) {
  if (!IsVirtualKey(id)) throw std::invalid_argument("Not the path of a virtual copy");
  const std::string path = DopPath(id);
  struct stat st {};
  if (SysStat(path, st) == 0) throw EFileError(Fmt("%s already exists", path));
  TJson object;
  // The result can be ignored: it is false only when nothingToStore is true.
  OpenDopForWrite(id, false, object);
  TJson copy = TJson::object();
  copy["number"] = KeyCopy(id);
  copy["created"] = NowUtcTimestamp();
  SetMember(object, "copy", std::move(copy));
  if (state && !state->IsEmpty()) SetMember(object, "edit", state->ToJson());
  SaveDop(id, object);
}

void WriteDopMarks(std::string_view id, const TPhotoMarks& marks, std::int64_t xmpStamp) {
  TPhotoMarks m = marks;
  m.Normalize();
  const std::string photo = KeyPath(id);
  TJson object;
  if (!OpenDopForWrite(photo, m.IsEmpty(), object)) return;
  CheckHeldMarks(object, photo);
  auto meta = object.find("meta");
  if (meta == object.end() || !meta->is_object()) {
    SetMember(object, "meta", TJson::object());
    // SetMember erases and inserts, so the old iterator cannot be used.
    meta = object.find("meta");
  }
  // Only these five are replaced; other members of meta survive. A value at its default is left
  // out rather than stored.
  for (const char* key : {"rating", "color", "status", "notes", "tags"}) meta->erase(key);
  if (m.Rating > 0) (*meta)["rating"] = m.Rating;
  if (m.Color != mcNone) (*meta)["color"] = std::string(MarkColorKeywords[m.Color]);
  if (m.Status != rsUnset) (*meta)["status"] = std::string(ReviewStatusKeywords[m.Status]);
  if (!m.Notes.empty()) (*meta)["notes"] = m.Notes;
  if (!m.Tags.empty()) (*meta)["tags"] = m.Tags;
  // A missing stamp reads back as 0, so none is stored for 0 or less.
  if (xmpStamp <= 0) object.erase("xmp");
  else SetMember(object, "xmp", TJson{{"time", xmpStamp}});
  SaveDop(photo, object);
}

// Makes the checks of WriteDopMarks in the same order without saving, so a caller can learn of a
// refusal beforehand. Keep the two in step.
void CheckDopMarksWritable(std::string_view id) {
  const std::string photo = KeyPath(id);
  const std::string path = DopPath(photo);
  RefuseReadOnlyFile(path);
  const TDopParse read = ParseDopFile(path);
  RefuseFailedRead(read);
  // A missing file is made and an invalid one kept aside and replaced: both can be written.
  if (read.State != drRead) return;
  if (DopInt(*read.Object, "format") > DopFormat) throw EDopTooNew(path);
  CheckHeldMarks(*read.Object, photo);
}

}  // namespace orvid
