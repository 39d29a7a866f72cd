#include "presets/UPresetReaders.h"

namespace orvid {

// No foreign format is converted yet: every text is "not of its kind".

bool ReadXmpPreset(std::string_view, const std::string&, TImportedPreset&, std::string& group) {
  group.clear();
  return false;
}

bool ReadLrTemplate(std::string_view, const std::string&, TImportedPreset&) { return false; }

bool ReadCostyle(std::string_view, const std::string&, TImportedPreset&) { return false; }

bool ReadOn1Json(std::string_view, const std::string&, std::vector<TImportedPreset>& presets,
                 std::string& collection) {
  presets.clear();
  collection.clear();
  return false;
}

}  // namespace orvid
