/*
 * Keeps presets as JSON files in one folder per category and turns them into records and back.
 * Loading lists the preset files of a folder, reads and parses them in parallel, then sorts the
 * records; saving renders a record to JSON and writes it to its FileName. Category, id and
 * collection are not stored in the JSON: they come from where the file lies and what it is called.
 * No list is cached here, so each load reads the disk again. Creating must come first, since it
 * gives a record the file name that updating, renaming and deleting work on.
 */
#include "presets/UPresets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/UParallel.h"
#include "core/UText.h"

namespace orvid {
namespace fs = std::filesystem;

namespace {

// A number from outside JSON as a 32-bit integer: rounded half to even, 0 when it is not a
// finite number or does not fit.
std::int32_t RoundedInt32(const TJson& value) {
  // The range test comes before the cast because casting a double outside the 32-bit range is
  // undefined. It is written as a negated "inside" test so that NaN, for which both comparisons
  // are false, also gives 0. Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const std::optional<double> d = JsonToDouble(value);
  if (!d) return 0;
  const double r = std::nearbyint(*d);
  if (!(r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max())) return 0;
  return static_cast<std::int32_t>(r);
}

// The pointer refers into the object and lives no longer than it does. Null means the member is
// absent; a member holding JSON null still gives a pointer, so callers test the type as well.
const TJson* Member(const TJson& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A missing member and one of another type both give an empty text, so a reader cannot tell them
// apart.
std::string StringMember(const TJson& object, const char* name) {
  const TJson* v = Member(object, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// Something, of any kind, already has this name (a dangling link too).
bool NameTaken(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself rather than its target. Any failure of the call counts as "not
  // taken".
  return ::lstat(path.c_str(), &st) == 0;
}

// The name must end with the extension, which is cut by length without a check. Callers ensure
// this by testing with IsPresetFileName or by having appended the extension themselves.
std::string WithoutPresetExtension(const std::string& fileName) {
  return fileName.substr(0, fileName.size() - kPresetExtension.size());
}

// Sort key of names: A-Z folded, then compared by UTF-16 code units.
int CompareNames(const std::string& foldedA, const std::string& foldedB) {
  return CompareUtf16Ordinal(foldedA, foldedB);
}

}  // namespace

// These words are also the folder names on disk, so changing one would leave the presets already
// saved under the old word unfound.
std::string_view PresetCategoryName(TPresetCategory category) {
  switch (category) {
    case TPresetCategory::pcBuiltIn: return "built-in";
    case TPresetCategory::pcCustom: return "custom";
    case TPresetCategory::pcImported: return "imported";
  }
  return "custom";
}

std::string PresetsFolder() { return JoinPath(AppDataFolder(), "presets"); }

std::string PresetCategoryFolder(TPresetCategory category) {
  return JoinPath(PresetsFolder(), std::string(PresetCategoryName(category)));
}

// Applies the values as one batch of changes on top of the empty state, so the result holds
// nothing from any photo's current edit.
IEditState SnapshotEditState(const TEditSnapshot& snapshot) {
  std::vector<TEditChange> changes;
  changes.reserve(snapshot.Values.size());
  for (const TSnapshotValue& v : snapshot.Values) {
    TEditChange c;
    c.Key = v.Key;
    c.Value = v.Value;
    changes.push_back(std::move(c));
  }
  return EmptyEditState()->Apply(changes);
}

// Empty or unknown parts are left out, and ParsePreset falls back to the defaults of a fresh
// record for them. A member added here needs its counterpart there, or it is lost at the next
// load.
std::string PresetToJson(const TPreset& preset) {
  TJson o = TJson::object();
  o["format"] = 1;
  o["name"] = preset.Name;
  if (!preset.NameKey.empty()) o["nameKey"] = preset.NameKey;
  if (!preset.Source.empty()) o["source"] = preset.Source;
  if (preset.Category == TPresetCategory::pcBuiltIn) o["order"] = preset.Order;
  TJson groups = TJson::array();
  // Groups are stored by their id texts, not their numbers, so a file does not depend on the order
  // of the enumeration.
  for (int i = 0; i < kEditGroupCount; ++i)
    if (preset.Snapshot.Groups.Has(static_cast<TEditGroup>(i))) groups.push_back(std::string(EditGroupIds[i]));
  o["groups"] = std::move(groups);
  // The kind of photo the values were recorded on: a white balance carries only to that kind.
  if (preset.Snapshot.Kind != TEditKind::ekAny) o["kind"] = preset.Snapshot.Kind == TEditKind::ekRaw ? "raw" : "raster";
  // The format decides whether the whole block is written: with an empty format the counts and
  // ignored words are not saved either.
  if (!preset.Import.Format.empty()) {
    TJson imp = TJson::object();
    imp["format"] = preset.Import.Format;
    imp["converted"] = preset.Import.Converted;
    imp["approximated"] = preset.Import.Approximated;
    TJson ignored = TJson::array();
    for (const std::string& word : preset.Import.Ignored) ignored.push_back(word);
    imp["ignored"] = std::move(ignored);
    o["import"] = std::move(imp);
  }
  o["edit"] = SnapshotEditState(preset.Snapshot)->ToJson();
  return WriteJson(o, EditJsonWriteOptions(2));
}

// The category comes from the caller. On false the record may be partly filled and must not be
// used. Members of the wrong type are mostly skipped, but a missing "edit" object rejects the
// file, and an exception from parsing is turned into false.
bool ParsePreset(std::string_view text, TPreset& out, TPresetCategory category) {
  out = TPreset{};
  out.Category = category;
  try {
    const std::optional<TJson> doc = TryParseJson(text);
    if (!doc || !doc->is_object()) return false;
    const TJson& o = *doc;
    // A file without a numeric format is accepted; a number above 1 is refused as a newer layout,
    // before anything else is read.
    if (const TJson* f = Member(o, "format"); f != nullptr && f->is_number()) {
      const std::optional<double> format = JsonToDouble(*f);
      if (format && *format > 1) return false;
    }
    out.Name = StringMember(o, "name");
    out.NameKey = StringMember(o, "nameKey");
    out.Source = StringMember(o, "source");
    if (const TJson* order = Member(o, "order")) out.Order = RoundedInt32(*order);
    if (const TJson* imp = Member(o, "import"); imp != nullptr && imp->is_object()) {
      out.Import.Format = StringMember(*imp, "format");
      if (const TJson* n = Member(*imp, "converted")) out.Import.Converted = RoundedInt32(*n);
      if (const TJson* n = Member(*imp, "approximated")) out.Import.Approximated = RoundedInt32(*n);
      if (const TJson* ignored = Member(*imp, "ignored"); ignored != nullptr && ignored->is_array())
        for (const TJson& word : *ignored)
          if (word.is_string()) out.Import.Ignored.push_back(word.get<std::string>());
    }
    const TJson* edit = Member(o, "edit");
    if (edit == nullptr || !edit->is_object()) return false;
    const IEditState state = EditStateFromJson(*edit);
    if (const TJson* groups = Member(o, "groups"); groups != nullptr && groups->is_array()) {
      for (const TJson& g : *groups) {
        if (!g.is_string()) continue;
        const std::string& name = g.get_ref<const std::string&>();
        // A group id that matches none of the known ones adds nothing, and the rest of the file is
        // still read.
        for (int i = 0; i < kEditGroupCount; ++i)
          if (name == EditGroupIds[i]) out.Snapshot.Groups.Include(static_cast<TEditGroup>(i));
      }
    }
    // Any other word, or none, is a kind not known: the values tell what they can.
    const std::string kind = StringMember(o, "kind");
    if (kind == "raw") out.Snapshot.Kind = TEditKind::ekRaw;
    if (kind == "raster") out.Snapshot.Kind = TEditKind::ekRaster;
    // Keys that belong to no edit group are dropped. The values are not checked against the
    // "groups" list, so a value can be present although its group is not included.
    for (const std::string& key : state->Keys()) {
      TEditGroup group;
      if (!EditGroupOfKey(key, group)) continue;
      TSnapshotValue v;
      v.Key = key;
      state->ValueOf(key, v.Value);
      out.Snapshot.Values.push_back(std::move(v));
    }
  } catch (const std::exception&) {
    return false;
  }
  // Either name is enough. When only the key is present, ReadPresetFiles fills Name from the id.
  return !out.Name.empty() || !out.NameKey.empty();
}

// The length test must come first: for a shorter name the subtraction would wrap around and substr
// would throw.
bool IsPresetFileName(std::string_view fileName) {
  // A file called only ".ovpreset" would give a preset without id.
  return fileName.size() > kPresetExtension.size() &&
         SameTextAZ(fileName.substr(fileName.size() - kPresetExtension.size()), kPresetExtension);
}

namespace {

// One file to read; Collection is the name of the subfolder it was found in, empty for the
// category folder itself.
struct TPresetFile {
  std::string Path, FileName, Collection;
};

// Appends to the list without clearing it, so several folders can be gathered before one parallel
// read. The file name is taken before the path is moved away.
void ListPresetFiles(const std::string& folder, const std::string& collection, std::vector<TPresetFile>& files) {
  for (std::string& path : ListFolderFiles(folder)) {
    std::string fileName = ExtractFileName(path);
    if (IsPresetFileName(fileName)) files.push_back({std::move(path), std::move(fileName), collection});
  }
}

// Reading and parsing thousands of small files is most of a reload: the files are read side by
// side, each into its own slot, and appended in the listed order whatever the thread count.
void ReadPresetFiles(const std::vector<TPresetFile>& files, TPresetCategory category, std::vector<TPreset>& list) {
  std::vector<TPreset> read(files.size());
  // One char per file rather than vector<bool>, whose packed bits would make threads writing
  // neighbouring entries touch the same memory.
  std::vector<char> ok(files.size(), 0);
  ParallelRows(
      static_cast<std::int64_t>(files.size()),
      [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
          const TPresetFile& file = files[static_cast<std::size_t>(i)];
          const std::optional<std::string> text = TryReadFileBytes(file.Path, kMaxPresetFileBytes);
          // A file that cannot be read or parsed keeps its 0 here and is left out of the result
          // without an error, so one bad file does not stop the load.
          if (!text) continue;
          TPreset& p = read[static_cast<std::size_t>(i)];
          if (!ParsePreset(StripBom(*text), p, category)) continue;
          p.FileName = file.Path;
          p.Id = WithoutPresetExtension(file.FileName);
          p.Collection = file.Collection;
          if (p.Name.empty()) p.Name = p.Id;
          ok[static_cast<std::size_t>(i)] = 1;
        }
      },
      16);
  list.reserve(list.size() + files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (ok[i] != 0) list.push_back(std::move(read[i]));
}

}  // namespace

// Appends to the list in the order the files were listed; unlike LoadPresets it does not sort.
void LoadPresetFolder(const std::string& folder, const std::string& collection, TPresetCategory category,
                      std::vector<TPreset>& list) {
  std::vector<TPresetFile> files;
  ListPresetFiles(folder, collection, files);
  ReadPresetFiles(files, category, list);
}

// Looks one level deep. A missing folder gives an empty list, and an error midway ends the walk
// with the names found so far.
std::vector<std::string> SubFolders(TPresetCategory category) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(PresetCategoryFolder(category), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) names.push_back(it->path().filename().string());
  }
  // Names that differ only in case compare equal when folded; the exact bytes then decide, so
  // "Film" comes before "film" whatever order the disk gave.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareNames(LowerAZ(a), LowerAZ(b));
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

// A missing category folder gives an empty list. Custom presets are read from the top folder
// alone; the other categories also take in their direct subfolders.
std::vector<TPreset> LoadPresets(TPresetCategory category) {
  std::vector<TPreset> list;
  const std::string folder = PresetCategoryFolder(category);
  if (!DirectoryExists(folder)) return list;
  std::vector<TPresetFile> files;
  ListPresetFiles(folder, "", files);
  if (category != TPresetCategory::pcCustom)
    for (const std::string& sub : SubFolders(category)) ListPresetFiles(JoinPath(folder, sub), sub, files);
  ReadPresetFiles(files, category, list);

  // The folded texts are made once, not at every comparison.
  struct TEntry {
    std::string A, B;
    std::size_t Index;
  };
  // Sorting moves these small keys instead of whole presets. Index points into the list, which
  // must therefore stay unchanged until the sort is done.
  std::vector<TEntry> keys;
  keys.reserve(list.size());
  const bool builtIn = category == TPresetCategory::pcBuiltIn;
  for (std::size_t i = 0; i < list.size(); ++i)
    keys.push_back(builtIn ? TEntry{{}, LowerAZ(list[i].Id), i}
                           : TEntry{LowerAZ(list[i].Collection), LowerAZ(list[i].Name), i});
  // Built-in presets go by Order, then by id. The others go by collection, then by name, and the
  // empty collection sorts first, so presets outside any subfolder lead the list.
  std::stable_sort(keys.begin(), keys.end(), [&](const TEntry& x, const TEntry& y) {
    if (builtIn) {
      if (list[x.Index].Order != list[y.Index].Order) return list[x.Index].Order < list[y.Index].Order;
      return CompareNames(x.B, y.B) < 0;
    }
    const int c = CompareNames(x.A, y.A);
    return c != 0 ? c < 0 : CompareNames(x.B, y.B) < 0;
  });
  std::vector<TPreset> sorted;
  sorted.reserve(list.size());
  for (const TEntry& e : keys) sorted.push_back(std::move(list[e.Index]));
  return sorted;
}

// Compares trimmed names of custom presets without regard to A-Z case. Passing a preset's own id
// lets it keep its name in a rename. Creating and renaming do not call this, so a caller that
// wants unique names must ask first.
bool PresetNameExists(std::string_view name, std::string_view exceptId) {
  const std::string wanted = Trim(name);
  for (const TPreset& p : LoadPresets(TPresetCategory::pcCustom)) {
    if (!exceptId.empty() && p.Id == exceptId) continue;
    if (SameTextAZ(Trim(p.Name), wanted)) return true;
  }
  return false;
}

std::string PresetFileBase(std::string_view name) { return CleanFileName(std::string(name), "preset"); }

void SavePreset(const TPreset& preset) {
  // Thrown before anything is written: a record made by ParsePreset alone has no FileName yet.
  if (preset.FileName.empty()) throw EFileError("The preset \"" + preset.Name + "\" has no file");
  SaveTextAtomic(preset.FileName, PresetToJson(preset), false, false);
}

// The id follows the file name, while Name keeps the trimmed text as given. If "Warm.ovpreset"
// exists, a second "Warm" becomes "Warm (2).ovpreset" with the id "Warm (2)" and still the name
// "Warm".
TPreset CreatePreset(TPresetCategory category, std::string_view collection, std::string_view name,
                     std::string_view source, const TEditSnapshot& snapshot, const TPresetImportInfo& importInfo) {
  TPreset p;
  p.Category = category;
  p.Name = Trim(name);
  p.Source = std::string(source);
  p.Import = importInfo;
  p.Snapshot = snapshot;
  std::string folder = PresetCategoryFolder(category);
  if (!collection.empty()) {
    // The record takes the cleaned folder name, not the given text, so it matches what LoadPresets
    // reports for the same file later.
    p.Collection = PresetFileBase(collection);
    folder = JoinPath(folder, p.Collection);
  }
  ForceDirectories(folder);
  const std::string base = PresetFileBase(name);
  std::string fileName = base + std::string(kPresetExtension);
  for (int n = 2; NameTaken(JoinPath(folder, fileName)); ++n)
    fileName = base + " (" + std::to_string(n) + ")" + std::string(kPresetExtension);
  p.FileName = JoinPath(folder, fileName);
  p.Id = WithoutPresetExtension(fileName);
  SavePreset(p);
  return p;
}

TPreset CreateCustomPreset(TPresetCategory category, std::string_view name, std::string_view source,
                           const TEditSnapshot& snapshot) {
  return CreatePreset(category, "", name, source, snapshot, TPresetImportInfo{});
}

TPreset CreateImportedPreset(std::string_view collection, std::string_view name, std::string_view source,
                             const TEditSnapshot& snapshot, const TPresetImportInfo& importInfo) {
  return CreatePreset(TPresetCategory::pcImported, collection, name, source, snapshot, importInfo);
}

namespace {
void RequireCustom(const TPreset& preset) {
  if (!preset.IsCustom()) throw EInvalidOperation("Only a custom preset can be changed");
}
}  // namespace

void UpdatePreset(TPreset& preset, const TEditSnapshot& snapshot) {
  RequireCustom(preset);
  // The record changes only once its file holds the change.
  TPreset changed = preset;
  changed.Snapshot = snapshot;
  SavePreset(changed);
  preset = std::move(changed);
}

// Changes the name inside the file; the file name and the id stay as they were, so whatever refers
// to the preset by id still finds it.
void RenamePreset(TPreset& preset, std::string_view name) {
  RequireCustom(preset);
  TPreset changed = preset;
  changed.Name = Trim(name);
  SavePreset(changed);
  preset = std::move(changed);
}

// A file already gone is no error, and a directory at that path is left alone. A failed unlink
// raises before the collection is touched.
void DeletePreset(const TPreset& preset) {
  if (!preset.CanDelete()) throw EInvalidOperation("A built-in preset cannot be deleted");
  struct stat st {};
  if (!preset.FileName.empty() && ::lstat(preset.FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (::unlink(preset.FileName.c_str()) != 0 && errno != ENOENT)
      throw EFileError("Cannot delete \"" + preset.FileName + "\": " + std::strerror(errno));
  }
  // Only an imported preset lies in a collection that may be left empty.
  if (preset.Category != TPresetCategory::pcImported || preset.Collection.empty()) return;
  // One remaining preset file keeps the collection; files of other kinds do not count.
  for (const std::string& path : ListFolderFiles(ExtractFileDir(preset.FileName)))
    if (IsPresetFileName(ExtractFileName(path))) return;
  DeleteImportedCollection(preset.Collection);
}

// Removes the collection's folder with everything in it, not just the presets.
void DeleteImportedCollection(std::string_view collection) {
  try {
    // The name must be a single folder directly under the imported folder. An empty name or "."
    // would mean that folder itself, ".." its parent, and a slash could lead elsewhere.
    if (collection.empty() || collection == "." || collection == ".." ||
        collection.find('/') != std::string_view::npos || collection.find('\0') != std::string_view::npos)
      return;
    const fs::path path = fs::path(PresetCategoryFolder(TPresetCategory::pcImported)) / std::string(collection);
    std::error_code ec;
    // symlink_status does not follow a link, which is what lets the next test tell a linked folder
    // from a real one.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return;
    if (fs::is_symlink(st)) {
      // The link goes, whatever it points to stays.
      fs::remove(path, ec);
    } else if (fs::is_directory(st)) {
      fs::remove_all(path, ec);
    }
  } catch (...) {
    // Never raises: a collection that cannot be removed stays.
  }
}

}  // namespace orvid
