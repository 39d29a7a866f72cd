#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "presets/UPresetImport.h"
#include "presets/UPresets.h"

namespace orvid {

// Preset packs (".ovpresets"): a ZIP archive of the user's own preset files under "presets/" and
// a "manifest.json" that names the pack. Read through the import, into one collection.

inline constexpr std::string_view kPackExtension = ".ovpresets";
inline constexpr std::string_view kOwnFormatName = "Orvid";

// Writes the pack through target + ".part", which replaces the target only once it is whole.
// Raises EInvalidOperation for no preset or a preset that is not custom (before anything is
// written) and EFileError when the file cannot be written.
void WritePresetPack(const std::string& target, std::string_view packName, const std::vector<TPreset>& presets);

// Walks a pack into the collection its manifest names (else the fallback).
void ImportPack(TCollector& collector, const std::string& path, const std::string& fallbackCollection);

// One of our own preset files as an imported preset; false when it does not parse.
bool LoadOwnPresetFile(std::string_view text, const std::string& fallbackName, TImportedPreset& preset);

// The trimmed "name" of a manifest; empty when there is none.
std::string ReadPackName(std::string_view manifestText);

}  // namespace orvid
