#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "presets/UPresetImport.h"

namespace orvid {

class TMapper;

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

// Camera Raw settings by name, as both Camera Raw forms deliver them.
class TCrs {
 public:
  std::map<std::string, double> Scalars;               // a later occurrence replaces an earlier one
  std::map<std::string, std::vector<double>> Curves;   // x and y of each point, alternating, 0..255
  bool HasLocal = false;                               // local corrections (masks)
  bool HasLut = false;                                 // a colour lookup or look table

  std::optional<double> Has(const std::string& name) const;
  bool NonZero(const std::string& name) const;
};

void MapCameraRawSettings(const TCrs& crs, TMapper& mapper);
// The points of one XMP curve element's content.
std::vector<double> ReadXmpCurvePoints(std::string_view content);
// The curve elements "<crs:ToneCurvePV2012...>content</crs:same name>" of an XMP text, from left
// to right, each content running to the first closing tag of its own name.
std::vector<std::pair<std::string, std::string_view>> FindXmpCurves(std::string_view text);

}  // namespace orvid
