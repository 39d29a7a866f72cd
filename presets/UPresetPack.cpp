/*
 * Writes the user's presets into one ZIP pack and reads such packs and single preset files back.
 * Writing builds the manifest and the entries side by side in memory, and touches the disk only in
 * the final save. Reading takes the collection name from the manifest first, because the walk over
 * the preset entries that follows files each preset under it. Both a pack's entries and a loose
 * text can be turned into an imported preset by LoadOwnPresetFile.
 */
#include "presets/UPresetPack.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <unordered_set>

#include "core/UAppFolder.h"
#include "core/UJson.h"
#include "core/UText.h"
#include "presets/UZipArchive.h"

namespace orvid {
namespace {

constexpr std::string_view kManifestName = "manifest.json";

// yyyy-mm-ddThh:nn:ss.zzzZ in UTC.
std::string UtcStamp(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  ::gmtime_r(&seconds, &t);
  char text[80];  // room for any values of the fields: never cut
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

}  // namespace

void WritePresetPack(const std::string& target, std::string_view packName, const std::vector<TPreset>& presets) {
  if (presets.empty()) throw EInvalidOperation("No preset to put in the pack");
  // The whole list is checked before the first entry is added, so one wrong preset refuses the
  // pack.
  for (const TPreset& p : presets)
    if (p.Category != TPresetCategory::pcCustom) throw EInvalidOperation("Only the user's own presets go into a pack");

  const auto now = std::chrono::system_clock::now();
  TJson manifest = TJson::object();
  manifest["format"] = 1;
  manifest["kind"] = "orvid-presets";
  manifest["name"] = Trim(packName);
  manifest["created"] = UtcStamp(now);
  manifest["app"] = "Orvid";
  manifest["presets"] = TJson::array();

  TZipWriter zip(std::chrono::system_clock::to_time_t(now));
  std::unordered_set<std::string> used;  // base names, A-Z folded
  for (const TPreset& p : presets) {
    const std::string base = CleanFileName(p.Name, "preset");
    std::string chosen = base;
    // Clashes are judged without letter case, so the entries stay apart when unpacked where case
    // does not count: Look, look, Look become Look, look-2, Look-3.
    for (int n = 2; used.count(LowerAZ(chosen)) != 0; ++n) chosen = base + "-" + std::to_string(n);
    used.insert(LowerAZ(chosen));
    const std::string entry = "presets/" + chosen + std::string(kPresetExtension);
    zip.Add(entry, PresetToJson(p));
    manifest["presets"].push_back(TJson{{"file", entry}, {"name", p.Name}});
  }
  // Added last because its list needs the entry names chosen in the loop; ImportPack finds it by
  // name, wherever it stands.
  zip.Add(kManifestName, WriteJson(manifest));
  SavePartFile(target, zip.Finish(), true);
}

void ImportPack(TCollector& collector, const std::string& path, const std::string& fallbackCollection) {
  const TZipReader zip = TZipReader::OpenFile(path);
  std::string collection = fallbackCollection;
  for (const TZipEntry& e : zip.Entries()) {
    if (!SameTextAZ(e.Name, kManifestName)) continue;
    // A manifest over the limit is passed over and the fallback name stays. The budget is charged
    // before the read, so nothing is inflated that it does not cover.
    if (e.Size <= kMaxImportFileBytes) {
      // A manifest that cannot be read ends the pack; the import reports it for the pack.
      if (!collector.Spend(e.Size)) throw EZipError("not opened");
      collection = CleanCollectionName(ReadPackName(BytesToText(zip.Read(e, kMaxImportFileBytes))));
    }
    break;
  }
  WalkPresetEntries(collector, zip, kPresetExtension, [&](const TZipEntry& e, const std::string& text) {
    TImportedPreset p;
    if (LoadOwnPresetFile(text, PresetBaseName(e.Name), p))
      collector.Add(collection, std::move(p));
    else
      collector.Fail(e.Name, TImportWhy::iwNotOwnPreset);
  });
}

bool LoadOwnPresetFile(std::string_view text, const std::string& fallbackName, TImportedPreset& preset) {
  TPreset p;
  // On failure the caller's preset is left as it was.
  if (!ParsePreset(text, p, TPresetCategory::pcImported)) return false;
  preset = TImportedPreset{};
  preset.Name = Trim(p.Name);
  if (preset.Name.empty()) preset.Name = fallbackName;
  preset.Snapshot = std::move(p.Snapshot);
  preset.Info.Format = std::string(kOwnFormatName);
  preset.Info.Converted = static_cast<std::int32_t>(preset.Snapshot.Values.size());
  // A preset that owns groups but holds no values still counts as usable here, unlike in
  // MakeImportedPreset, which goes by values alone.
  preset.Skipped = preset.Snapshot.Values.empty() && preset.Snapshot.Groups.IsEmpty();
  return true;
}

std::string ReadPackName(std::string_view manifestText) {
  const std::optional<TJson> json = TryParseJson(manifestText);
  // Text that is no JSON, a root that is no object and a name that is no string all end as an
  // empty name rather than an error.
  if (!json || !json->is_object()) return "";
  const auto it = json->find("name");
  if (it == json->end() || !it->is_string()) return "";
  return Trim(it->get<std::string>());
}

}  // namespace orvid
