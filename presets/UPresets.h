#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditGroups.h"
#include "core/UEditState.h"
#include "core/UErrors.h"

namespace orvid {

// Presets: named sets of develop settings, one small JSON file each. Nothing is kept in memory;
// every list is read from disk when asked for.

enum class TPresetCategory : std::uint8_t { pcBuiltIn, pcCustom, pcImported };

// "built-in", "custom", "imported": the folder of the category and the first part of preset keys.
std::string_view PresetCategoryName(TPresetCategory category);

// How an imported preset was converted.
struct TPresetImportInfo {
  std::string Format;  // "Lightroom XMP", "Capture One", ...; empty when not imported
  std::int32_t Converted = 0;
  std::int32_t Approximated = 0;
  std::vector<std::string> Ignored;  // words of the kinds of settings left out

  bool operator==(const TPresetImportInfo&) const = default;
};

struct TPreset {
  std::string Id;       // the file name without its extension
  std::string Name;     // shown when NameKey is empty
  std::string NameKey;  // localisation key shown instead of Name
  TPresetCategory Category = TPresetCategory::pcBuiltIn;
  std::string Source;      // where the preset came from; stored only
  std::string Collection;  // the collection subfolder; empty for custom presets
  TPresetImportInfo Import;
  std::int32_t Order = 0;  // position of a built-in preset in its table, from 1
  std::string FileName;    // full path of the file
  TEditSnapshot Snapshot;
  std::string FilterId;  // a colour filter listed as a preset; such a record has no file

  bool IsCustom() const { return Category == TPresetCategory::pcCustom; }
  bool CanDelete() const { return Category == TPresetCategory::pcCustom || Category == TPresetCategory::pcImported; }
};

inline constexpr std::string_view kPresetExtension = ".ovpreset";
// Preset files larger than this are not read.
inline constexpr std::uint64_t kMaxPresetFileBytes = UINT64_C(8) << 20;

std::string PresetsFolder();
std::string PresetCategoryFolder(TPresetCategory category);

// The empty state with the snapshot's values set in order.
IEditState SnapshotEditState(const TEditSnapshot& snapshot);

// The file text: UTF-8 JSON indented by 2, members in their fixed order, no byte-order mark.
std::string PresetToJson(const TPreset& preset);
// Reads a file text into `out` (cleared first, its category set). False for text that is not a
// JSON object, a newer format, no "edit" object, or neither a name nor a name key.
bool ParsePreset(std::string_view text, TPreset& out, TPresetCategory category);

// True when the file name ends with ".ovpreset" (letter case of A-Z ignored).
bool IsPresetFileName(std::string_view fileName);

// Appends every readable preset file lying directly in the folder.
void LoadPresetFolder(const std::string& folder, const std::string& collection, TPresetCategory category,
                      std::vector<TPreset>& list);
// Names of the category folder's subfolders (symbolic links to folders included), A-Z folded order.
std::vector<std::string> SubFolders(TPresetCategory category);
// Every preset of the category, sorted.
std::vector<TPreset> LoadPresets(TPresetCategory category);

// A custom preset other than `exceptId` whose trimmed name equals the trimmed name (A-Z folded).
bool PresetNameExists(std::string_view name, std::string_view exceptId);
// The file-name-safe form of a name; "preset" when nothing is left.
std::string PresetFileBase(std::string_view name);

// Writes the preset's file through the safe write; raises EFileError on failure.
void SavePreset(const TPreset& preset);
TPreset CreatePreset(TPresetCategory category, std::string_view collection, std::string_view name,
                     std::string_view source, const TEditSnapshot& snapshot, const TPresetImportInfo& importInfo);
TPreset CreateCustomPreset(TPresetCategory category, std::string_view name, std::string_view source,
                           const TEditSnapshot& snapshot);
TPreset CreateImportedPreset(std::string_view collection, std::string_view name, std::string_view source,
                             const TEditSnapshot& snapshot, const TPresetImportInfo& importInfo);
// Both raise EInvalidOperation "Only a custom preset can be changed" for other presets.
void UpdatePreset(TPreset& preset, const TEditSnapshot& snapshot);
void RenamePreset(TPreset& preset, std::string_view name);
// Raises EInvalidOperation "A built-in preset cannot be deleted" unless CanDelete, EFileError
// when the file cannot be deleted. An imported collection left without presets goes too.
void DeletePreset(const TPreset& preset);
// Removes the folder of an imported collection with everything in it; a symbolic link is removed
// as a link. Names that are not a plain file name are ignored. Never raises.
void DeleteImportedCollection(std::string_view collection);

}  // namespace orvid
