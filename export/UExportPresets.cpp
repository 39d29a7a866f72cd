/*
 * Keeps named export settings as a sorted list of values and carries that list to and from a JSON
 * file. The list operations work on a copy and return it, so the stored file is the only state
 * shared between calls. Names coming in pass through CleanPresetName, and lookups compare the
 * cleaned text with the letter case of A-Z folded. Saving checks every preset first, then the file
 * already there, and writes last.
 */
#include "export/UExportPresets.h"

#include <algorithm>

#include "core/UAppFolder.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/UNumText.h"
#include "core/UText.h"
#include "export/UExportStore.h"

namespace orvid {
namespace {

void SortByName(TExportPresetList& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const TExportPreset& a, const TExportPreset& b) { return CompareTextAZ(a.Name, b.Name) < 0; });
}

// Load and save both judge the stored file by this test. It looks no deeper than the array: a bad
// entry inside does not fail it and is skipped by PresetsFromJsonValue.
bool PresetsShape(const TJson& doc) {
  if (!doc.is_object()) return false;
  const auto it = doc.find("presets");
  return it != doc.end() && it->is_array();
}

TExportPresetList PresetsFromJsonValue(const TJson& doc) {
  TExportPresetList list;
  if (!PresetsShape(doc)) return list;
  for (const TJson& e : doc["presets"]) {
    if (!e.is_object()) continue;
    const auto name = e.find("name");
    if (name == e.end() || !name->is_string()) continue;
    TExportPreset p;
    p.Name = CleanPresetName(name->get<std::string>());
    // Of entries whose names clean to the same text the first wins: after "Web", an entry " web "
    // is dropped with its settings.
    if (p.Name.empty() || FindExportPreset(list, p.Name) >= 0) continue;
    const auto settings = e.find("settings");
    // A named entry without a settings object is kept, with the defaults.
    p.Settings =
        settings != e.end() && settings->is_object() ? ExportSettingsFromJsonValue(*settings) : DefaultExportSettings();
    list.push_back(std::move(p));
  }
  SortByName(list);
  return list;
}

}  // namespace

std::string ExportPresetsPath() { return JoinPath(AppDataFolder(), "export-presets.json"); }

std::string CleanPresetName(std::string_view text) {
  std::string s(text);
  // The cast matters where char is signed: bytes of 128 and up, as in UTF-8 letters beyond ASCII,
  // would be negative there and turn into blanks.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  s = Trim(s);
  // The cut can leave a blank at the end: 59 letters, a blank and another word are cut to 60
  // units, then trimmed to 59.
  if (Utf16Length(s) > PresetNameMaxUnits) s = Trim(TruncateUtf16(s, PresetNameMaxUnits));
  return s;
}

int FindExportPreset(const TExportPresetList& list, std::string_view name) {
  // Only the name sought is cleaned here; those in the list must be clean already.
  const std::string clean = CleanPresetName(name);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (SameTextAZ(list[i].Name, clean)) return static_cast<int>(i);
  return -1;
}

TExportPresetList AddOrReplacePreset(const TExportPresetList& list, std::string_view name,
                                     const TExportSettings& settings) {
  TExportPresetList out = list;
  TExportPreset preset{CleanPresetName(name), NormalizeExportSettings(settings)};
  if (preset.Name.empty()) return out;
  const int i = FindExportPreset(out, preset.Name);
  if (i >= 0)
    out[static_cast<std::size_t>(i)] = std::move(preset);
  else
    out.push_back(std::move(preset));
  SortByName(out);
  return out;
}

TExportPresetList RemoveExportPreset(const TExportPresetList& list, std::string_view name) {
  const std::string clean = CleanPresetName(name);
  TExportPresetList out;
  for (const TExportPreset& p : list)
    if (!SameTextAZ(p.Name, clean)) out.push_back(p);
  return out;
}

TExportSettings ApplyExportPreset(const TExportSettings& current, const TExportSettings& preset) {
  // Starting from the preset means that a field not copied back below comes from it.
  TExportSettings s = preset;
  s.FilterStatuses = current.FilterStatuses;
  s.FilterColors = current.FilterColors;
  s.FilterMinRating = current.FilterMinRating;
  return NormalizeExportSettings(s);
}

std::string ExportPresetsToJson(const TExportPresetList& list) {
  TJson presets = TJson::array();
  for (const TExportPreset& p : list) {
    TJson e = TJson::object();
    e["name"] = p.Name;
    e["settings"] = ExportSettingsToJsonValue(p.Settings);
    presets.push_back(std::move(e));
  }
  TJson doc = TJson::object();
  doc["presets"] = std::move(presets);
  TJsonWriteOptions o;
  o.Indent = 2;
  o.FormatFloat = [](double d) { return FormatShortestPlain(d); };
  return WriteJson(doc, o);
}

TExportPresetList ExportPresetsFromJson(std::string_view text) {
  const std::optional<TJson> doc = TryParseJson(text);
  return doc ? PresetsFromJsonValue(*doc) : TExportPresetList{};
}

TExportPresetList LoadExportPresets() {
  // Any failure gives an empty list, so a caller cannot tell it from having no presets.
  try {
    const std::optional<TJson> doc = ReadStoredJson(ExportPresetsPath(), PresetsShape);
    return doc ? PresetsFromJsonValue(*doc) : TExportPresetList{};
  } catch (...) {
    return {};
  }
}

void SaveExportPresets(const TExportPresetList& list) {
  const std::string path = ExportPresetsPath();
  for (const TExportPreset& p : list)
    if (!IsValidUtf8(p.Name) || !ExportSettingsStorable(p.Settings))
      throw EFileError("The preset \"" + Utf16ToUtf8(Utf8ToUtf16(p.Name)) +
                       "\" holds a name or path that is not valid UTF-8 and cannot be stored");
  // Must come before the write, which replaces the old content.
  if (!KeepDamagedStoredJson(path, PresetsShape))
    throw EFileError("The file \"" + path + "\" could not be read, or no \".bad\" copy of its damaged " +
                     "content could be made; it is left as it is");
  SaveTextAtomic(path, ExportPresetsToJson(list), false, true);
}

}  // namespace orvid
