#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "export/UExportSettings.h"

namespace orvid {

// A named set of export settings the user saved. Names are unique in a list without regard to
// the letter case of A-Z.
struct TExportPreset {
  std::string Name;          // as cleaned by CleanPresetName
  TExportSettings Settings;  // normalised
};

// Kept sorted by name (A-Z folded); every operation returns a new list.
using TExportPresetList = std::vector<TExportPreset>;

inline constexpr std::size_t PresetNameMaxUnits = 60;  // UTF-16 units

std::string ExportPresetsPath();

// Control characters become blanks, the ends are trimmed, and a name over 60 UTF-16 units is cut
// there (never inside a character) and trimmed again.
std::string CleanPresetName(std::string_view text);
// Index of the preset of that (cleaned) name, or -1.
int FindExportPreset(const TExportPresetList& list, std::string_view name);
// Replaces the preset of that name (taking the new name's letter case) or adds one; an empty
// cleaned name leaves the list as it is.
TExportPresetList AddOrReplacePreset(const TExportPresetList& list, std::string_view name,
                                     const TExportSettings& settings);
TExportPresetList RemoveExportPreset(const TExportPresetList& list, std::string_view name);
// The preset's settings with the marks filter of the current ones kept.
TExportSettings ApplyExportPreset(const TExportSettings& current, const TExportSettings& preset);

// "export-presets.json": {"presets": [{"name": ..., "settings": {...}}, ...]}, indented by 2.
std::string ExportPresetsToJson(const TExportPresetList& list);
TExportPresetList ExportPresetsFromJson(std::string_view text);

// The stored list, or an empty one. A file that does not parse is first copied to ".bad".
TExportPresetList LoadExportPresets();
// Stores the list through the safe write. Raises EFileError when it cannot be written (the old
// file stays as it was), also when a damaged old file could not first be kept as ".bad".
void SaveExportPresets(const TExportPresetList& list);

}  // namespace orvid
