#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/UEditGroups.h"
#include "core/UErrorCause.h"
#include "presets/UPresets.h"

namespace orvid {

class TZipReader;
struct TZipEntry;

// Importing presets: a chosen file (a preset, a pack or an archive of them, nested up to three
// levels) is searched for presets, which are gathered into named collections and then saved as
// imported preset files. A bad file never raises: it becomes one message of the result.

struct TImportedPreset {
  std::string Name;
  TEditSnapshot Snapshot;
  TPresetImportInfo Info;
  bool Skipped = false;  // nothing usable came out of it: counted, not saved
};

struct TImportedCollection {
  std::string Name;
  std::vector<TImportedPreset> Presets;  // in the order found
  // Set for the presets of a loose preset file: they join the stored collection of that name (a
  // preset of the same name replaced, the others kept). Otherwise the collection, a pack's or an
  // archive's own, replaces the stored one as a whole.
  bool AddToStored = false;
};

// Why a file or entry gave nothing, where the system gave no reason of its own. Each has its
// words in the language tables (ImportWhyKey).
enum class TImportWhy : std::uint8_t {
  iwNone,           // the system's reason (Cause) says it, or nothing is known beyond the message
  iwNotOwnPreset,   // an ".ovpreset" that is not one of ours
  iwNotOn1,         // not an ON1 preset
  iwNotCameraRaw,   // an ".xmp" that is not a Camera Raw preset
  iwNotLightroom,   // not a Lightroom template
  iwNotCaptureOne,  // not a Capture One style
  iwUnknownKind,    // a kind of file the import does not read
  iwTooBig,         // larger than a preset file may be
  iwNotOpened,      // an archive nested too deep, or past what one import may unpack
  iwDamaged,        // its content is damaged or of a form that is not read (an archive's, a reader's)
};
// "preset.import.why.<id>"; empty for iwNone.
std::string ImportWhyKey(TImportWhy why);

// A file or entry that gave nothing: File is its name as met (a chosen file's or an entry's),
// Message "name: why" in English for the log, Cause the system's reason where it gave one, Why
// ours where it did not.
struct TImportFailure : TFailure {
  TImportWhy Why = TImportWhy::iwNone;
};

struct TImportResult {
  std::string Source;                            // the chosen file
  std::vector<TImportedCollection> Collections;  // in the order of each one's first preset
  // One per file or entry that gave nothing, in the order met.
  std::vector<TImportFailure> Unreadable;
};

// A preset file, or an archive entry holding one, is read up to this size.
inline constexpr std::uint64_t kMaxImportFileBytes = kMaxPresetFileBytes;
// One import gathers at most this many presets.
inline constexpr std::int32_t kMaxImportPresets = 5000;
// An archive inside an archive is opened up to this size, and only from an archive at most
// this deep (the chosen file is depth 0).
inline constexpr std::uint64_t kMaxNestedArchiveBytes = UINT64_C(1572864000);
inline constexpr int kMaxNestingDepth = 2;
// Every byte inflated during one import counts against this.
inline constexpr std::uint64_t kImportInflateBudget = UINT64_C(2) << 30;

// The stored name of the collection of presets that name none; shown in the user's language.
inline constexpr std::string_view kDefaultCollection = "Imported";
// A collection's name as the user reads it: the default collection's in the current language
// ("preset.collection.imported"), any other as it is. Main thread (the localiser).
std::string ShownCollectionName(std::string_view name);

// Gathers one import.
class TCollector {
 public:
  void Add(const std::string& collection, TImportedPreset preset);
  // The entry or file `name` gave nothing, for one of our reasons, or for what an error raised
  // (its cause when it has one, else a damaged content).
  void Fail(const std::string& name, TImportWhy why);
  void Fail(const std::string& name, const std::exception& error);
  bool Full() const { return FCount > kMaxImportPresets - 1; }
  TImportResult Result(const std::string& source) const;

  // Takes bytes about to be inflated from the import's budget; false, taking nothing, when
  // they do not fit in what is left.
  bool Spend(std::uint64_t bytes);

 private:
  std::vector<std::string> FNames;
  std::unordered_map<std::string, std::vector<TImportedPreset>> FLists;  // names compared exactly
  std::vector<TImportFailure> FUnreadable;
  std::int32_t FCount = 0;
  std::uint64_t budgetLeft_ = kImportInflateBudget;
};

TImportResult ImportPresets(const std::string& path);

// Writes every collection that holds a usable preset as an imported collection, replacing the
// one of that folder as a whole (or, for AddToStored, adding to it); returns the number of
// presets stored, `skipped` the number left out. A collection is first written beside the old one
// and swapped in only when complete, so a failed write leaves the old one as it was (and raises
// EFileError). Collections whose names give one folder are merged into it. Each preset's "source"
// is the chosen file's name with its extension.
std::int32_t SaveImportResult(const TImportResult& result, std::int32_t& skipped);

// What storing the results of several chosen files did, one entry per collection name (in the
// order each name first occurs over the results), so that a name several files fill is stored
// and reported once.
struct TImportSaved {
  struct TCollection {
    std::string Name;
    std::int32_t Stored = 0;   // presets written
    std::int32_t Skipped = 0;  // presets with nothing usable
    TFailure Failure;          // why its folder could not be written; not Failed() when it was
  };
  std::vector<TCollection> Collections;
  std::int32_t Stored = 0, Skipped = 0;
};
// Stores the results of one import of several files together: collections of one folder are
// merged over all the files (a loose file's presets join those of the files before it), each
// preset keeps its own file as its source, and a folder that cannot be written is reported in
// its collections' Failure while the others are stored. Never raises for a write failure.
TImportSaved SaveImportResults(const std::vector<TImportResult>& results);

// What an import stopped half way leaves: a folder written beside the presets folder's categories,
// and a nested archive's private folder in the temporary folder.
bool IsImportStagingName(std::string_view name);
bool IsNestedArchiveFolderName(std::string_view name);
// At start, before the presets are read: a collection whose replacement was stopped half way is
// made whole again (the old one put back where it went missing) and what the replacement left is
// removed (RecoverFolderSwaps). The number of collections put right.
int RecoverImportSwaps();

// One file on disk (loose: the file the user chose).
void ImportFile(TCollector& collector, const std::string& path, const std::string& collection, int depth,
                bool loose);
// An ".xmp", ".lrtemplate" or ".costyle" text; `extension` in lower case with its dot.
void AddTextPreset(TCollector& collector, const std::string& collection, std::string_view extension,
                   std::string_view text, const std::string& sourceName);

std::string CleanCollectionName(std::string_view raw);
// The last part of a path or entry name ("/" and "\" both separate) without its extension.
std::string PresetBaseName(std::string_view path);
bool IsSafeEntryPath(std::string_view name);
bool IsJunkEntry(std::string_view name);
// UTF-8 text of file bytes: a leading byte-order mark dropped, malformed bytes as U+FFFD.
std::string BytesToText(std::string_view bytes);
// The same, taking the bytes over: plain ASCII becomes the text without a copy.
std::string BytesIntoText(std::string&& bytes);

// The extension of an entry's or file's last part, lower case (A-Z), with its dot; empty when
// there is none.
std::string LowerExtension(std::string_view name);

// Converts the text of one archive entry; may raise.
using TEntryConverter = std::function<void(const TZipEntry& entry, const std::string& text)>;
// The entries of a package whose extension (lower case, with its dot) is `extension`, in archive
// order: junk and unsafe names are skipped, the walk ends once the collector is full, and a
// failure to read or convert an entry is that entry's message.
void WalkPresetEntries(TCollector& collector, const TZipReader& zip, std::string_view extension,
                       const TEntryConverter& convert);

// Reads an archive entry that holds one preset text, charging the import's budget. False, with
// the message given to the collector, when it is too big (": too big"), past the budget
// (": not opened") or cannot be read (": " + why).
bool ReadPresetEntry(TCollector& collector, const TZipReader& zip, const TZipEntry& entry, std::string& bytes);

}  // namespace orvid
