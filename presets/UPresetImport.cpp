/*
 * Reads preset files and archives of several programs into collections in memory, then stores
 * those collections as folders of the imported category. ImportFile picks a reader by file
 * extension and, for a ZIP archive, may come back to itself through WalkZip and
 * ImportNestedArchive. The readers hand their presets and failures to one TCollector, which also
 * holds the byte budget shared by nested archives, so a bad file becomes an entry in the report
 * and the rest can go on. Saving is a separate step: FoldersOf groups the collections by folder
 * name, and WriteImportFolder builds a folder aside, flushes it and swaps it in.
 */
#include "presets/UPresetImport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UFolderSwap.h"
#include "core/UJson.h"
#include "core/ULocalizer.h"
#include "core/UText.h"
#include "presets/UPresetPack.h"
#include "presets/UPresetReaders.h"
#include "presets/UZipArchive.h"

namespace orvid {
namespace fs = std::filesystem;

namespace {

// Expects the form LowerExtension gives: lower case, with the dot.
bool IsPresetEntryExtension(std::string_view ext) {
  return ext == ".xmp" || ext == ".lrtemplate" || ext == ".costyle" || ext == ".onp" || ext == ".ovpreset";
}

// WriteImportFolder, IsImportStagingName and RecoverImportSwaps must agree on this prefix, or a
// folder left by an interrupted import would not be recognised.
constexpr char kStagingPrefix[] = ".import-";
constexpr char kNestedPrefix[] = "orvid-import-";

bool IsArchiveExtension(std::string_view ext) {
  return ext == ".zip" || ext == ".onpreset" || ext == ".costylepack" || ext == kPackExtension;
}

// Folders in the name are kept: "Set/Warm.XMP" becomes "Set/Warm". A name such as ".xmp" counts as
// having no extension and stays whole.
std::string WithoutExtension(std::string_view name) {
  const std::size_t ext = LowerExtension(name).size();
  return std::string(name.substr(0, name.size() - ext));
}

// A nested archive goes to a private temporary folder under its bare name, created afresh
// (never through a link), and is imported from there.
void ImportNestedArchive(TCollector& c, const TZipReader& zip, const TZipEntry& entry, int depth) {
  // Declared before the file so that it outlives both the writing and the import below.
  TPrivateFolder folder(TemporaryRoot(), kNestedPrefix);
  const std::string file = JoinPath(folder.Path(), std::string(ZipEntryFileName(entry.Name)));
  TNewFile out(file, 0600);
  // The limit is applied to the extracted bytes too, since the size checked by WalkZip is just
  // what the archive declares.
  zip.Extract(entry, kMaxNestedArchiveBytes, [&](const std::uint8_t* p, std::size_t n) { out.Append(p, n); });
  out.Finish(false);
  // The presets go to a collection named after the nested archive, not after the one around it.
  // The file must be finished before this call opens it again.
  ImportFile(c, file, CleanCollectionName(PresetBaseName(entry.Name)), depth + 1, false);
}

// One text can hold several presets. `sourceName` goes to the reader, while `failName` is the name
// shown in the report.
void AddOn1Presets(TCollector& c, std::string_view text, const std::string& sourceName,
                   const std::string& collection, const std::string& failName) {
  std::vector<TImportedPreset> presets;
  std::string found;
  if (!ReadOn1Json(text, sourceName, presets, found)) {
    c.Fail(failName, TImportWhy::iwNotOn1);
    return;
  }
  // A collection name found in the text wins over the one the caller suggests.
  const std::string target = CleanCollectionName(found.empty() ? collection : found);
  for (TImportedPreset& p : presets) c.Add(target, std::move(p));
}

void AddOwnPreset(TCollector& c, std::string_view text, const std::string& sourceName, const std::string& collection,
                  const std::string& failName) {
  TImportedPreset p;
  if (LoadOwnPresetFile(text, sourceName, p))
    c.Add(collection, std::move(p));
  else
    c.Fail(failName, TImportWhy::iwNotOwnPreset);
}

// A ZIP archive of presets and of further archives.
void WalkZip(TCollector& c, const std::string& path, const std::string& collection, int depth) {
  // A failure to open is not caught here; it reaches ImportFile, which reports it under the
  // archive's name.
  const TZipReader zip = TZipReader::OpenFile(path);
  // An ".lrtemplate" gives way to the XMP form of the same preset.
  std::unordered_set<std::string> xmpNames;
  // The XMP names are gathered in a pass of their own because an archive may list a template
  // before its XMP form. The folder is part of the comparison and letter case is not:
  // "Set/Warm.lrtemplate" gives way to "set/warm.xmp".
  for (const TZipEntry& e : zip.Entries())
    if (!IsJunkEntry(e.Name) && LowerExtension(e.Name) == ".xmp") xmpNames.insert(LowerAZ(WithoutExtension(e.Name)));

  for (const TZipEntry& e : zip.Entries()) {
    if (c.Full()) break;
    // These entries are passed over without a failure in the report.
    if (IsJunkEntry(e.Name) || e.Name.empty() || e.IsFolder() || !IsSafeEntryPath(e.Name)) continue;
    const std::string ext = LowerExtension(e.Name);
    if (IsPresetEntryExtension(ext)) {
      // Tested before the entry is read, so a template that gives way costs nothing of the budget.
      if (ext == ".lrtemplate" && xmpNames.count(LowerAZ(WithoutExtension(e.Name))) != 0) continue;
      std::string bytes;
      // ReadPresetEntry has already reported the reason when it returns false.
      if (!ReadPresetEntry(c, zip, e, bytes)) continue;
      const std::string text = BytesIntoText(std::move(bytes));
      const std::string source = PresetBaseName(e.Name);
      // A reader's error ends this archive; the caller reports it once, for the archive.
      if (ext == ".ovpreset")
        AddOwnPreset(c, text, source, collection, e.Name);
      else if (ext == ".onp")
        AddOn1Presets(c, text, source, collection, e.Name);
      else
        AddTextPreset(c, collection, ext, text, source);
    } else if (IsArchiveExtension(ext)) {
      // `depth` is that of the archive being walked, 0 for the chosen file. Spend comes last, so
      // an archive refused by the other two tests takes nothing from the budget.
      if (depth > kMaxNestingDepth || e.Size > kMaxNestedArchiveBytes || !c.Spend(e.Size)) {
        c.Fail(e.Name, TImportWhy::iwNotOpened);
        continue;
      }
      // An error in making the folder or extracting the archive costs this entry alone; the walk
      // goes on with the next one.
      try {
        ImportNestedArchive(c, zip, e, depth);
      } catch (const std::exception& x) {
        c.Fail(e.Name, x);
      }
    }
  }
}

// A preset file read whole, or nothing (with ": too big" given) past the limit.
bool ReadLoosePreset(TCollector& c, const std::string& path, std::string& text) {
  std::optional<std::string> bytes = ReadFileCapped(path, kMaxImportFileBytes);
  if (!bytes) {
    c.Fail(ExtractFileName(path), TImportWhy::iwTooBig);
    return false;
  }
  text = BytesIntoText(std::move(*bytes));
  return true;
}

// The finished folder reaches the disk before it replaces anything: its files are written
// unflushed and the file system is flushed once (a flush per file costs a journal commit each).
void FlushFileSystemOf(const std::string& folder) {
  // O_DIRECTORY makes the open fail when the path is not a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseFileError("Cannot open", folder);
  const int rc = ::syncfs(fd);
  // Kept at once, since close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (rc != 0) RaiseFileError("Cannot flush", folder, error);
}

}  // namespace

// FNames keeps the order in which collections first appear, and Result lists them in that order. A
// name is added to it just once, together with its list.
void TCollector::Add(const std::string& collection, TImportedPreset preset) {
  auto [it, added] = FLists.try_emplace(collection);
  if (added) FNames.push_back(collection);
  it->second.push_back(std::move(preset));
  ++FCount;
}

namespace {

struct TWhyText {
  TImportWhy Why;
  std::string_view Id;       // the last part of its language key
  std::string_view English;  // for the log
};
// A reason without a row here gets an empty language key and "not read" in the log, so a new
// TImportWhy value needs its row.
constexpr TWhyText kWhyTexts[] = {
    {TImportWhy::iwNotOwnPreset, "notOwnPreset", "not an Orvid preset"},
    {TImportWhy::iwNotOn1, "notOn1", "not an ON1 preset"},
    {TImportWhy::iwNotCameraRaw, "notCameraRaw", "not a Camera Raw preset"},
    {TImportWhy::iwNotLightroom, "notLightroom", "not a Lightroom template"},
    {TImportWhy::iwNotCaptureOne, "notCaptureOne", "not a Capture One style"},
    {TImportWhy::iwUnknownKind, "unknownKind", "a kind of file that is not known"},
    {TImportWhy::iwTooBig, "tooBig", "too big"},
    {TImportWhy::iwNotOpened, "notOpened", "not opened"},
    {TImportWhy::iwDamaged, "damaged", "damaged"},
};

const TWhyText* FindWhy(TImportWhy why) {
  for (const TWhyText& w : kWhyTexts)
    if (w.Why == why) return &w;
  return nullptr;
}

}  // namespace

// For example, iwTooBig gives "preset.import.why.tooBig".
std::string ImportWhyKey(TImportWhy why) {
  const TWhyText* w = FindWhy(why);
  return w != nullptr ? "preset.import.why." + std::string(w->Id) : std::string();
}

// The default collection is kept under one fixed name and translated just for display, so a
// comparison with kDefaultCollection works in any language.
std::string ShownCollectionName(std::string_view name) {
  return name == kDefaultCollection ? LocText("preset.collection.imported") : std::string(name);
}

// The message is for the log and stays English, as in "Warm.xmp: too big"; `Why` carries the
// reason for the translated text.
void TCollector::Fail(const std::string& name, TImportWhy why) {
  TImportFailure failure;
  failure.File = name;
  const TWhyText* w = FindWhy(why);
  failure.Message = name + ": " + std::string(w != nullptr ? w->English : "not read");
  failure.Why = why;
  FUnreadable.push_back(std::move(failure));
}

void TCollector::Fail(const std::string& name, const std::exception& error) {
  TImportFailure failure;
  // Assigns the base part alone, which brings the error's message and cause; the file's name is
  // then put in front of the message.
  static_cast<TFailure&>(failure) = FailureOf(error);
  failure.File = name;
  failure.Message = name + ": " + failure.Message;
  // The archive's and the readers' own findings have no words but English: the user reads that
  // the content could not be read, the log keeps the detail.
  if (failure.Cause.Kind == TCauseKind::ckNone) failure.Why = TImportWhy::iwDamaged;
  FUnreadable.push_back(std::move(failure));
}

// Comparing before subtracting keeps the unsigned budget from wrapping. A refusal takes nothing:
// with 100 left, 120 is refused and a later 80 still fits, leaving 20.
bool TCollector::Spend(std::uint64_t bytes) {
  if (bytes > budgetLeft_) return false;
  budgetLeft_ -= bytes;
  return true;
}

TImportResult TCollector::Result(const std::string& source) const {
  TImportResult r;
  r.Source = source;
  // Add puts a name in FNames together with its list, so the lookup finds one for each name.
  for (const std::string& name : FNames) r.Collections.push_back({name, FLists.at(name)});
  r.Unreadable = FUnreadable;
  return r;
}

bool IsImportStagingName(std::string_view name) { return IsPrivateFolderName(name, kStagingPrefix); }

// Uses the same parent folder and prefix as the staging folder in WriteImportFolder; the two must
// change together.
int RecoverImportSwaps() { return RecoverFolderSwaps(PresetsFolder(), kStagingPrefix); }

bool IsNestedArchiveFolderName(std::string_view name) { return IsPrivateFolderName(name, kNestedPrefix); }

// "my_film-set" becomes "my film-set" and "my-film-set" becomes "my film set". The result is not
// empty as long as kDefaultCollection is not.
std::string CleanCollectionName(std::string_view raw) {
  std::string s = ReplaceAll(Trim(raw), "_", " ");
  // Hyphens count as word breaks just when the name has no space by now; otherwise they are taken
  // as part of the name.
  if (s.find(' ') == std::string::npos) s = ReplaceAll(s, "-", " ");
  std::string collapsed;
  collapsed.reserve(s.size());
  for (const char ch : s)
    if (ch != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed.push_back(ch);
  // Trimmed again because underscores at the ends have become spaces: "_Warm_" is " Warm " at this
  // point.
  collapsed = Trim(collapsed);
  return collapsed.empty() ? std::string(kDefaultCollection) : collapsed;
}

// The result includes the dot: "Set/a.tar.ZIP" gives ".zip". A leading dot starts a hidden file's
// name, not an extension, so ".xmp" gives "".
std::string LowerExtension(std::string_view name) {
  const std::string_view file = ZipEntryFileName(name);
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return LowerAZ(file.substr(dot));
}

// Drops the folders and the last extension: "Set/Warm.v2.xmp" gives "Warm.v2".
std::string PresetBaseName(std::string_view path) { return WithoutExtension(ZipEntryFileName(path)); }

// The test is strict and looks at the text alone: ".." is refused anywhere, so "a..b.xmp" fails as
// well as "../a.xmp", and so is a colon at any place.
bool IsSafeEntryPath(std::string_view name) {
  // A NUL would cut the name short where the system takes it.
  return !name.empty() && name.find("..") == std::string_view::npos && name.front() != '/' && name.front() != '\\' &&
         name.find(':') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Files that macOS and Windows add by themselves. The "._" companions carry the same extension as
// the real file, so they would otherwise be read as presets.
bool IsJunkEntry(std::string_view name) {
  if (StartsWithAZ(name, "__MACOSX") || name.find("/__MACOSX/") != std::string_view::npos) return true;
  const std::string_view file = ZipEntryFileName(name);
  return file.substr(0, 2) == "._" || SameTextAZ(file, ".DS_Store") || SameTextAZ(file, "Thumbs.db");
}

std::string BytesToText(std::string_view bytes) { return ToValidUtf8(StripBom(bytes)); }

std::string BytesIntoText(std::string&& bytes) {
  // Plain ASCII, the common case, is already the text: it is taken over rather than copied.
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Collects the bits of all the bytes; one test at the end then tells whether some byte was 0x80
  // or above.
  std::uint64_t high = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    // Copied with memcpy because the string's data may not be aligned for a 64-bit read.
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < n; ++i) high |= static_cast<unsigned char>(bytes[i]);
  // The mask holds the top bit of each byte; the tail loop's bytes fall in the lowest one. A UTF-8
  // byte-order mark has top bits set, so a text that starts with one takes the converting path
  // below.
  if ((high & UINT64_C(0x8080808080808080)) == 0) return std::move(bytes);
  return ToValidUtf8(StripBom(bytes));
}

// `extension` must be lower case with its dot, as it is compared with LowerExtension's result.
// Entries of other kinds are passed over without a failure.
void WalkPresetEntries(TCollector& collector, const TZipReader& zip, std::string_view extension,
                       const TEntryConverter& convert) {
  for (const TZipEntry& e : zip.Entries()) {
    if (IsJunkEntry(e.Name) || !IsSafeEntryPath(e.Name)) continue;
    if (LowerExtension(e.Name) != extension) continue;
    if (collector.Full()) break;
    std::string bytes;
    if (!ReadPresetEntry(collector, zip, e, bytes)) continue;
    // Caught per entry, so a reader's error costs one preset here, whereas in WalkZip it ends the
    // archive.
    try {
      convert(e, BytesIntoText(std::move(bytes)));
    } catch (const std::exception& x) {
      collector.Fail(e.Name, x);
    }
  }
}

// Reports its own failures, so a caller just moves on when it returns false.
bool ReadPresetEntry(TCollector& collector, const TZipReader& zip, const TZipEntry& entry, std::string& bytes) {
  if (entry.Size > kMaxImportFileBytes) {
    collector.Fail(entry.Name, TImportWhy::iwTooBig);
    return false;
  }
  // Charged by the declared size before reading, and not given back when the read fails.
  if (!collector.Spend(entry.Size)) {
    collector.Fail(entry.Name, TImportWhy::iwNotOpened);
    return false;
  }
  try {
    // The limit is given to the read as well, because entry.Size is what the archive declares.
    bytes = zip.Read(entry, kMaxImportFileBytes);
    return true;
  } catch (const std::exception& x) {
    collector.Fail(entry.Name, x);
    return false;
  }
}

void AddTextPreset(TCollector& collector, const std::string& collection, std::string_view extension,
                   std::string_view text, const std::string& sourceName) {
  TImportedPreset p;
  // The caller's collection comes first, then the group named in the file, then the default. Just
  // the XMP reader supplies such a group.
  auto into = [&](const std::string& fromFile) {
    return !collection.empty() ? collection : !fromFile.empty() ? fromFile : std::string(kDefaultCollection);
  };
  if (extension == ".xmp") {
    std::string group;
    if (ReadXmpPreset(text, sourceName, p, group))
      collector.Add(into(group), std::move(p));
    else
      collector.Fail(sourceName, TImportWhy::iwNotCameraRaw);
  } else if (extension == ".lrtemplate") {
    if (ReadLrTemplate(text, sourceName, p))
      collector.Add(into(""), std::move(p));
    else
      collector.Fail(sourceName, TImportWhy::iwNotLightroom);
  } else if (extension == ".costyle") {
    if (ReadCostyle(text, sourceName, p))
      collector.Add(into(""), std::move(p));
    else
      collector.Fail(sourceName, TImportWhy::iwNotCaptureOne);
  }
}

// Standard exceptions end here as an entry in the report, so callers need not expect them. `depth`
// counts the archives around this file, and `loose` marks a file the user chose directly.
void ImportFile(TCollector& collector, const std::string& path, const std::string& collection, int depth,
                bool loose) {
  if (path.empty()) return;
  const std::string fileName = ExtractFileName(path);
  const std::string ext = LowerExtension(fileName);
  try {
    std::string text;
    if (ext == ".zip") {
      WalkZip(collector, path, collection, depth);
    } else if (ext == ".onpreset") {
      WalkPresetEntries(collector, TZipReader::OpenFile(path), ".onp", [&](const TZipEntry& e, const std::string& t) {
        AddOn1Presets(collector, t, PresetBaseName(e.Name), collection, e.Name);
      });
    } else if (ext == ".costylepack") {
      WalkPresetEntries(collector, TZipReader::OpenFile(path), ".costyle", [&](const TZipEntry& e, const std::string& t) {
        // A folder inside the package names the collection.
        const std::size_t cut = e.Name.find_first_of("/\\", 1);
        // The first folder alone counts: "Warm_Set/More/a.costyle" goes to "Warm Set". The search
        // starts at the second character, so the name cut out is not empty.
        const std::string into = cut != std::string::npos ? CleanCollectionName(e.Name.substr(0, cut)) : collection;
        TImportedPreset p;
        if (ReadCostyle(t, PresetBaseName(e.Name), p))
          collector.Add(into, std::move(p));
        else
          collector.Fail(e.Name, TImportWhy::iwNotCaptureOne);
      });
    } else if (ext == kPackExtension) {
      ImportPack(collector, path, collection);
    } else if (ext == ".ovpreset") {
      if (ReadLoosePreset(collector, path, text)) AddOwnPreset(collector, text, PresetBaseName(path), collection, fileName);
    } else if (ext == ".xmp" || ext == ".lrtemplate" || ext == ".costyle") {
      // A loose file passes no collection, which lets an XMP preset's own group decide; otherwise
      // the collection would be named after the file.
      if (ReadLoosePreset(collector, path, text))
        AddTextPreset(collector, loose ? std::string() : collection, ext, text, PresetBaseName(path));
    } else if (ext == ".onp") {
      if (ReadLoosePreset(collector, path, text)) AddOn1Presets(collector, text, PresetBaseName(path), collection, fileName);
    } else {
      collector.Fail(fileName, TImportWhy::iwUnknownKind);
    }
  } catch (const std::exception& x) {
    collector.Fail(fileName, x);
  }
}

// Gathers the presets in memory; storing them is left to SaveImportResult or SaveImportResults.
TImportResult ImportPresets(const std::string& path) {
  TCollector collector;
  ImportFile(collector, path, CleanCollectionName(PresetBaseName(path)), 0, true);
  TImportResult result = collector.Result(path);
  // A loose preset file brings one preset, not a collection of its own: it joins what is stored.
  const std::string ext = LowerExtension(ExtractFileName(path));
  // The flag makes WriteImportFolder carry the stored files over. Without it the swap would leave
  // the collection with this one preset.
  if (ext == ".xmp" || ext == ".lrtemplate" || ext == ".costyle")
    for (TImportedCollection& c : result.Collections) c.AddToStored = true;
  return result;
}

namespace {

// One folder of the imported category and what goes into it: the collections whose names give
// that folder, each with the file name of the chosen file it came from.
struct TImportFolder {
  std::string Name;
  struct TPart {
    // Points into the import result, which must stay alive and unchanged while the folder list is
    // in use.
    const TImportedCollection* Collection;
    std::string Source;
  };
  std::vector<TPart> Parts;
  bool Usable = false;      // some preset is not skipped
  bool AddToStored = true;  // every part adds to what is stored
};

// Folders come in the order their names first appear. Collections with different names share a
// folder when PresetFileBase gives the same text for both.
std::vector<TImportFolder> FoldersOf(const std::vector<const TImportResult*>& results) {
  std::vector<TImportFolder> folders;
  for (const TImportResult* r : results) {
    const std::string source = ExtractFileName(r->Source);
    for (const TImportedCollection& c : r->Collections) {
      const std::string name = PresetFileBase(c.Name);
      auto it = std::find_if(folders.begin(), folders.end(), [&](const TImportFolder& f) { return f.Name == name; });
      // Takes the iterator from insert, since growing the vector invalidates the old one. The
      // flags start as false and true because they are combined below by "or" and "and".
      if (it == folders.end()) it = folders.insert(folders.end(), TImportFolder{name, {}, false, true});
      it->Parts.push_back({&c, source});
      // One collection that replaces is enough to make the whole folder replace what is stored.
      it->AddToStored = it->AddToStored && c.AddToStored;
      for (const TImportedPreset& p : c.Presets) it->Usable = it->Usable || !p.Skipped;
    }
  }
  return folders;
}

// The stored files that stay when presets join a collection: every plain file of the folder but
// those of a preset whose name one of the new presets takes. A folder that is a link is not
// followed (it is replaced, as a whole collection would be).
std::vector<std::string> FilesKeptBeside(const std::string& target, const TImportFolder& f) {
  std::vector<std::string> kept;
  struct stat st {};
  // lstat looks at the link itself, so a missing folder, a link and a plain file alike give an
  // empty list.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kept;
  std::vector<TPreset> stored;
  LoadPresetFolder(target, f.Name, TPresetCategory::pcImported, stored);
  // Names are compared trimmed and without regard to case, so a new "warm" replaces a stored
  // "Warm". Skipped presets replace nothing.
  std::unordered_set<std::string> replaced;
  for (const TPreset& old : stored)
    for (const TImportFolder::TPart& part : f.Parts)
      for (const TImportedPreset& p : part.Collection->Presets)
        if (!p.Skipped && SameTextAZ(Trim(p.Name), Trim(old.Name))) replaced.insert(ExtractFileName(old.FileName));
  std::error_code ec;
  for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat entry {};
    // A plain file that was not loaded as a preset is kept too, since its name is not in
    // `replaced`. Subfolders and links are left out.
    if (::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && replaced.count(name) == 0)
      kept.push_back(name);
  }
  // A listing cut short must not pass for a full one: the files it missed would vanish with the
  // swap.
  if (ec) RaiseFileError("Cannot read the folder", target, ec.value());
  return kept;
}

// Writes one folder beside the old one and swaps it in; the number of presets written. Raises
// EFileError, the old folder then as it was.
std::int32_t WriteImportFolder(const TImportFolder& f, std::int32_t& skipped) {
  const std::string importedFolder = PresetCategoryFolder(TPresetCategory::pcImported);
  const std::string target = JoinPath(importedFolder, f.Name);
  ForceDirectories(importedFolder);
  // Written beside the presets folder's categories, where no listing looks, then swapped in.
  TPrivateFolder staging(PresetsFolder(), kStagingPrefix);
  // File names already taken in the new folder, by kept files and by presets written so far.
  std::unordered_set<std::string> used;
  if (f.AddToStored) {
    // The files that stay are given a second name in the new folder (a copy where the file
    // system has no such names).
    for (const std::string& name : FilesKeptBeside(target, f)) {
      const std::string from = JoinPath(target, name), to = JoinPath(staging.Path(), name);
      // A hard link fails across file systems, among other cases; the bytes are then copied.
      if (::link(from.c_str(), to.c_str()) != 0) WriteNewFile(to, ReadFileBytes(from));
      used.insert(name);
    }
  }
  std::int32_t written = 0;
  for (const TImportFolder::TPart& part : f.Parts) {
    for (const TImportedPreset& p : part.Collection->Presets) {
      if (p.Skipped) {
        ++skipped;
        continue;
      }
      TPreset preset;
      preset.Category = TPresetCategory::pcImported;
      preset.Name = Trim(p.Name);
      preset.Source = part.Source;
      // The folder's name is stored, not the collection's, so collections that share a folder end
      // up as one.
      preset.Collection = f.Name;
      preset.Import = p.Info;
      preset.Snapshot = p.Snapshot;
      const std::string base = PresetFileBase(p.Name);
      std::string fileName = base + std::string(kPresetExtension);
      // Presets of the same name do not overwrite one another: a second "Warm" is written as "Warm
      // (2)" and a third as "Warm (3)", before the extension.
      for (int n = 2; used.count(fileName) != 0; ++n)
        fileName = base + " (" + std::to_string(n) + ")" + std::string(kPresetExtension);
      used.insert(fileName);
      WriteNewFile(JoinPath(staging.Path(), fileName), PresetToJson(preset));
      ++written;
    }
  }
  // The order matters: the new files are flushed before the swap makes them current, and the
  // parent folder is synced after it so that the change of names is on disk too. An error before
  // the swap leaves the stored folder as it was.
  FlushFileSystemOf(staging.Path());
  SwapInFolder(staging.Path(), target);
  SyncFolder(importedFolder);
  return written;
}

// Meant for a folder that is not Usable: its presets are all skipped, so their number is the
// count.
std::int32_t SkippedIn(const TImportFolder& f) {
  std::int32_t n = 0;
  for (const TImportFolder::TPart& part : f.Parts) n += static_cast<std::int32_t>(part.Collection->Presets.size());
  return n;
}

}  // namespace

// An error from a folder passes to the caller and ends the loop; folders swapped in before it stay
// stored.
std::int32_t SaveImportResult(const TImportResult& result, std::int32_t& skipped) {
  std::int32_t stored = 0;
  skipped = 0;
  // Collections whose names give one folder are written into it together, so each folder is
  // replaced once.
  for (const TImportFolder& f : FoldersOf({&result})) {
    // A folder with nothing to write is left alone, as swapping in an empty one would wipe the
    // stored presets.
    if (f.Usable)
      stored += WriteImportFolder(f, skipped);
    else
      skipped += SkippedIn(f);
  }
  return stored;
}

TImportSaved SaveImportResults(const std::vector<TImportResult>& results) {
  TImportSaved saved;
  // The reference points into a vector that may grow. The first loop makes an entry for each
  // collection, so later calls just find one and the reference holds.
  auto entryOf = [&](const std::string& name) -> TImportSaved::TCollection& {
    for (TImportSaved::TCollection& c : saved.Collections)
      if (c.Name == name) return c;
    saved.Collections.push_back({name, 0, 0, {}});
    return saved.Collections.back();
  };
  std::vector<const TImportResult*> all;
  for (const TImportResult& r : results) {
    all.push_back(&r);
    for (const TImportedCollection& c : r.Collections) entryOf(c.Name);
  }
  // Grouping across all the results matters when two chosen files give the same folder: written
  // one after the other, the second would replace the first.
  for (const TImportFolder& f : FoldersOf(all)) {
    TFailure failure;
    if (f.Usable) {
      // A failure is kept for this folder and the next one is still written.
      try {
        // The count is dropped because skipped presets are counted per collection below, which
        // also covers folders that failed or were not written.
        std::int32_t ignored = 0;
        WriteImportFolder(f, ignored);
      } catch (const std::exception& e) {
        failure = FailureOf(e);
      }
    }
    // A folder is swapped in whole or not at all, so after a failure none of its presets count as
    // stored and each of its collections gets the failure.
    for (const TImportFolder::TPart& part : f.Parts) {
      TImportSaved::TCollection& entry = entryOf(part.Collection->Name);
      for (const TImportedPreset& p : part.Collection->Presets) {
        if (p.Skipped)
          ++entry.Skipped;
        else if (!failure.Failed())
          ++entry.Stored;
      }
      if (failure.Failed()) entry.Failure = failure;
    }
  }
  for (const TImportSaved::TCollection& c : saved.Collections) {
    saved.Stored += c.Stored;
    saved.Skipped += c.Skipped;
  }
  return saved;
}

}  // namespace orvid
