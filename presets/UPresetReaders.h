#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "presets/UPresetImport.h"

namespace orvid {

// The readers of other programs' preset formats. Each answers false when the text is not of its
// kind; a reader may raise for a text it cannot finish, which the import reports for the file.

// A Camera Raw XMP preset; `group` is the preset group the file names (empty when none).
bool ReadXmpPreset(std::string_view text, const std::string& fallbackName, TImportedPreset& preset,
                   std::string& group);
// A Lightroom ".lrtemplate" develop template.
bool ReadLrTemplate(std::string_view text, const std::string& fallbackName, TImportedPreset& preset);
// A Capture One ".costyle" style.
bool ReadCostyle(std::string_view text, const std::string& fallbackName, TImportedPreset& preset);
// An ON1 ".onp" file with one or more presets; `collection` is the category it names (or empty).
bool ReadOn1Json(std::string_view text, const std::string& fallbackName, std::vector<TImportedPreset>& presets,
                 std::string& collection);

}  // namespace orvid
