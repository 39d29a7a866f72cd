#pragma once
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/UEditGroups.h"
#include "presets/UPresetImport.h"

namespace orvid {

// Turns the settings of a foreign preset into this program's edit values: each value is clamped
// to its parameter's range, a value at the parameter's default is dropped, the groups that were
// offered a value are owned, and what was converted exactly, approximately or not at all is
// counted for the import report.
class TMapper {
 public:
  void Own(TEditGroup group) { FGroups.Include(group); }
  void Put(const std::string& key, double value, bool approximate, double defaultValue, double minimum,
           double maximum);
  // The same with the range and default of the key's row (core/UEditKeys.h), which every key
  // the readers write has.
  void Put(const std::string& key, double value, bool approximate);
  // Sums into the key's current number (0 when none): approximate, default 0.
  void Add(const std::string& key, double value, double minimum, double maximum);
  // The same with the range of the key's row; its default is 0.
  void Add(const std::string& key, double value);
  void PutJson(const std::string& key, const std::string& json, bool approximate);
  void Ignore(const std::string& word);

  bool HasValues() const { return !FValues.empty() || !FJson.empty(); }
  TEditSnapshot Snapshot() const;

  // What the mapper holds, for readers and tests.
  std::optional<double> Number(const std::string& key) const;
  TEditGroups Groups() const { return FGroups; }
  int Converted() const { return FConverted; }
  int Approximated() const { return FApprox; }
  std::vector<std::string> IgnoredWords() const { return {FIgnored.begin(), FIgnored.end()}; }

 private:
  struct TLessAZ {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  void AddKey(const std::string& key);
  void OwnGroupOf(const std::string& key);

  std::vector<std::string> FKeys;  // in the order of their first value, each once
  std::unordered_set<std::string> FKeySet;
  std::unordered_map<std::string, double> FValues;
  std::unordered_map<std::string, std::string> FJson;
  TEditGroups FGroups;
  int FConverted = 0;
  int FApprox = 0;
  std::set<std::string, TLessAZ> FIgnored;  // sorted ignoring letter case, without duplicates
};

TImportedPreset MakeImportedPreset(const TMapper& mapper, const std::string& format, const std::string& name);

// x and y of each point, alternating, in 0..scale. The mapper owns the curve group in any case;
// a usable curve is put as an exact JSON value.
void PutCurve(TMapper& mapper, const std::string& key, const std::vector<double>& points, double scale);
// The curve's text "[[x,y],...]", or nullopt when there are fewer than two usable points or the
// curve is the identity. Points whose x does not rise are dropped; more than 16 points are reduced
// by removing the least deviating interior points first.
std::optional<std::string> CurvePointsToJson(const std::vector<double>& points, double scale);

// Hue in degrees (0..360) and saturation (0..1).
void RgbToHueSat(double r, double g, double b, double& hue, double& saturation);

// A decimal number with a point ("+12.5", " -3e-2 "); no hexadecimal, no infinities or NaN.
std::optional<double> ParseImportNumber(std::string_view text);

}  // namespace orvid
