/*
 * Keeps sets of five channel curves as named JSON files in one folder, and reads and compares the
 * same sets in an edit state. Curve texts go through CleanCurveText when they are read, compared
 * and written, so comparing two texts is enough to compare two curves. Nothing is cached: a lookup
 * by id or by name loads the whole folder again. Functions that change a saved curve write the
 * file first and update the caller's record afterwards.
 */
#include "develop/UNamedCurves.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/UAppFolder.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {
namespace {

// The loops below walk this list, so a channel left out would be neither read, compared nor saved.
// Its order is also the order of the changes CurveSetChanges returns.
constexpr TCurveChannel kChannels[] = {ccLuma, ccRgb, ccRed, ccGreen, ccBlue};

// The edit state's key for a channel. It is built from CurveKey, not from CurveChannelName, which
// names the member in a curve file.
std::string ChannelKey(std::string_view scope, TCurveChannel channel) {
  return std::string(scope) + "." + CurveKey(channel);
}

// Anything at all under the name counts, a folder or a dangling link too.
bool NameInUse(const std::string& path) {
  // symlink_status does not follow a link, so a dangling one is still found; exists(path) would
  // follow it and report the name as free.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Trims before testing, so a name of blanks alone raises too. Callers run it before they touch the
// disk.
std::string CheckedName(std::string_view name) {
  std::string trimmed = Trim(name);
  if (trimmed.empty()) throw EArgumentException("A named curve needs a name");
  return trimmed;
}

}  // namespace

const char* CurveChannelName(TCurveChannel channel) {
  switch (channel) {
    case ccLuma: return "luma";
    case ccRgb: return "rgb";
    case ccRed: return "red";
    case ccGreen: return "green";
    case ccBlue: return "blue";
  }
  // Reached only by a value outside the five channels.
  return "luma";
}

std::string CurvesFolder() { return JoinPath(AppDataFolder(), "curves"); }

std::string CleanCurveText(std::string_view text) {
  // CurveFromJson reads a damaged text as the identity, which CurveToJson writes as "". Four
  // decimals can bring two points closer than the gap, which a second reading widens again: read
  // until the text stays, so that equal curves always give equal texts.
  std::string clean = CurveToJson(CurveFromJson(Trim(text)));
  // The bound ends the loop even for a text that never settles; one that is already stable costs a
  // single extra reading.
  for (int pass = 0; pass < 4; ++pass) {
    std::string again = CurveToJson(CurveFromJson(clean));
    if (again == clean) break;
    clean = std::move(again);
  }
  return clean;
}

TCurveSet ReadCurveSet(const IEditState& state, std::string_view scope) {
  TCurveSet set;
  if (!state) return set;
  for (TCurveChannel ch : kChannels) set[ch] = CleanCurveText(state->Text(ChannelKey(scope, ch)));
  return set;
}

// Right only for canonical texts: an identity curve counts as empty once CleanCurveText has turned
// it into "".
bool IsEmptyCurveSet(const TCurveSet& set) {
  return std::all_of(set.begin(), set.end(), [](const std::string& s) { return s.empty(); });
}

// Both sides are canonical, so a mere difference in formatting gives no change. If the state has
// luma and red curves and the set has the same luma and a blue one, the result is a removal of
// red, then a Json change for blue. The changes are returned, not applied.
std::vector<TEditChange> CurveSetChanges(const IEditState& state, std::string_view scope, const TCurveSet& set) {
  const TCurveSet now = ReadCurveSet(state, scope);
  std::vector<TEditChange> changes;
  for (TCurveChannel ch : kChannels) {
    const std::string wanted = CleanCurveText(set[ch]);
    if (wanted == now[ch]) continue;
    const std::string key = ChannelKey(scope, ch);
    // An empty text that differs from the present one means the state holds a curve here, so the
    // removal has something to remove.
    changes.push_back(wanted.empty() ? TEditChange::Delete(key) : TEditChange::Json(key, wanted));
  }
  return changes;
}

// Channels without a curve are left out, but "curves" itself is written even when empty. Id and
// FileName are not stored, since LoadNamedCurves takes them from the file's path.
std::string NamedCurveToJson(const TNamedCurve& curve) {
  TJson doc = TJson::object();
  doc["format"] = 1;
  doc["name"] = Trim(curve.Name);
  TJson curves = TJson::object();
  for (TCurveChannel ch : kChannels) {
    const std::string text = CleanCurveText(curve.Curves[ch]);
    // Parsed so that the curve is stored as a JSON array and not as a quoted string:
    // NamedCurveFromJson skips members that are not arrays.
    if (!text.empty()) curves[CurveChannelName(ch)] = ParseJson(text);
  }
  doc["curves"] = std::move(curves);
  TJsonWriteOptions options;
  options.Indent = 2;
  // The curve numbers keep CurveToJson's four decimals.
  options.FormatFloat = [](double v) { return FormatFixed(v, 4); };
  return WriteJson(doc, options);
}

bool NamedCurveFromJson(std::string_view text, TNamedCurve& curve) {
  // Cleared first and filled only at the end, so a false result leaves an empty record and never
  // half a curve.
  curve = TNamedCurve{};
  const std::optional<TJson> doc = TryParseJson(text);
  if (!doc || !doc->is_object()) return false;
  const auto name = doc->find("name");
  if (name == doc->end() || !name->is_string()) return false;
  TNamedCurve read;
  read.Name = Trim(name->get<std::string>());
  if (read.Name.empty()) return false;
  const auto curves = doc->find("curves");
  // A missing "curves" is accepted and leaves all channels empty; a member that is not an array
  // leaves just its own channel empty.
  if (curves != doc->end() && curves->is_object())
    for (TCurveChannel ch : kChannels) {
      const auto member = curves->find(CurveChannelName(ch));
      if (member != curves->end() && member->is_array())
        read.Curves[ch] = CleanCurveText(WriteJson(*member, TJsonWriteOptions{-1, false, {}}));
    }
  curve = std::move(read);
  return true;
}

std::vector<TNamedCurve> LoadNamedCurves() {
  const std::string folder = CurvesFolder();
  std::vector<std::string> files = ListFolderFiles(folder);
  // The folder's order is the file system's; a fixed one keeps equal names in place.
  std::sort(files.begin(), files.end());
  std::vector<TNamedCurve> list;
  for (const std::string& path : files) {
    if (ExtractFileExt(path) != kNamedCurveExtension) continue;
    try {
      const std::optional<std::string> text = ReadFileCapped(path, kNamedCurveMaxBytes);
      if (!text) continue;
      TNamedCurve curve;
      if (!NamedCurveFromJson(*text, curve)) continue;
      curve.FileName = path;
      const std::string file = ExtractFileName(path);
      // The extension test above makes this cut valid: "Soft (2).ovcurve" gives the Id "Soft (2)".
      curve.Id = file.substr(0, file.size() - kNamedCurveExtension.size());
      list.push_back(std::move(curve));
    } catch (const std::exception&) {
      // One unreadable file leaves only itself out.
    }
  }
  // Must be the stable sort, or names that compare equal would lose the path order set above.
  std::stable_sort(list.begin(), list.end(),
                   [](const TNamedCurve& a, const TNamedCurve& b) { return CompareTextAZ(a.Name, b.Name) < 0; });
  return list;
}

bool FindNamedCurve(std::string_view id, TNamedCurve& curve) {
  curve = TNamedCurve{};
  for (TNamedCurve& c : LoadNamedCurves())
    if (c.Id == id) {
      curve = std::move(c);
      return true;
    }
  return false;
}

// Pass the curve's own Id when renaming, so that it does not clash with itself. CreateNamedCurve
// and RenameNamedCurve do not ask this, so a caller that wants unique names must.
bool NamedCurveNameTaken(std::string_view name, std::string_view exceptId) {
  const std::string trimmed = Trim(name);
  for (const TNamedCurve& c : LoadNamedCurves())
    if (c.Id != exceptId && SameTextAZ(Trim(c.Name), trimmed)) return true;
  return false;
}

// Rewrites the whole file from the record, so FileName must be set beforehand.
void WriteNamedCurve(const TNamedCurve& curve) { SaveTextAtomic(curve.FileName, NamedCurveToJson(curve), false, false); }

TNamedCurve CreateNamedCurve(std::string_view name, const TCurveSet& curves) {
  TNamedCurve curve;
  curve.Name = CheckedName(name);
  for (TCurveChannel ch : kChannels) curve.Curves[ch] = CleanCurveText(curves[ch]);
  const std::string folder = CurvesFolder();
  ForceDirectories(folder);
  const std::string stem = CleanFileName(curve.Name, "curve");
  std::string id = stem;
  // With "Soft.ovcurve" and "Soft (2).ovcurve" in use, the stem "Soft" ends as "Soft (3)". Only
  // the file name gets the number; Name stays as given.
  for (int n = 2; NameInUse(JoinPath(folder, id + std::string(kNamedCurveExtension))); ++n)
    id = stem + " (" + std::to_string(n) + ")";
  curve.Id = id;
  curve.FileName = JoinPath(folder, id + std::string(kNamedCurveExtension));
  WriteNamedCurve(curve);
  return curve;
}

// Works on a copy: if the write raises, the caller's record keeps its old curves.
void SetNamedCurveCurves(TNamedCurve& curve, const TCurveSet& curves) {
  TNamedCurve next = curve;
  for (TCurveChannel ch : kChannels) next.Curves[ch] = CleanCurveText(curves[ch]);
  WriteNamedCurve(next);
  curve = std::move(next);
}

// Changes only the name inside the file. A curve with the Id "Soft" renamed to "Warm" stays in
// "Soft.ovcurve", so Ids held elsewhere remain valid.
void RenameNamedCurve(TNamedCurve& curve, std::string_view name) {
  TNamedCurve next = curve;
  next.Name = CheckedName(name);
  WriteNamedCurve(next);
  curve = std::move(next);
}

void DeleteNamedCurve(const TNamedCurve& curve) {
  // A record without a file name has no file to remove.
  if (curve.FileName.empty()) return;
  if (!DeleteFileIfExists(curve.FileName))
    throw EFileError("Cannot delete the file \"" + curve.FileName + "\": " + std::strerror(errno));
}

}  // namespace orvid
