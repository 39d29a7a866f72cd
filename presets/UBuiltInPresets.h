#pragma once
#include <string>
#include <string_view>

#include "presets/UPresets.h"

namespace orvid {

// The presets that come with the program: a fixed table, written as ordinary preset files into
// the built-in folder at every start.

inline constexpr int kBuiltInPresetCount = 37;

// One row of the table: id, collection and the compact form of its groups and values.
struct TBuiltInRow {
  std::string_view Id;
  std::string_view Collection;
  std::string_view Spec;
};

const TBuiltInRow& BuiltInRow(int index);

// The language key of a built-in collection's name ("Classics" is "preset.collection.classics");
// empty for a name that is none of the table's collections.
std::string BuiltInCollectionKey(std::string_view collection);

// The preset of row `index` (0-based). Raises EInvalidOperation for a malformed spec and
// EArgumentException for an index outside the table.
TPreset BuiltInPreset(int index);
// The preset of an id and spec text as the table holds them; the same errors.
TPreset ParseBuiltInSpec(std::string_view id, std::string_view collection, std::string_view spec, int order);

// Brings the built-in folder in line with the table: writes missing or changed files, deletes
// every other preset file below it and its empty direct subfolders. Never follows a link to a
// folder. Raises EFileError when a folder cannot be made or a preset cannot be written.
void InstallBuiltInPresets();

}  // namespace orvid
