/*
 * Keeps the user's favourites and preset order in one JSON file and applies that order to lists of
 * presets. Presets are named there by PresetKey, and orders are filed under PresetOrderScope. Each
 * change loads the whole document, replaces one member and saves it again, so other members
 * survive. Loading never reports a problem: a missing or unusable file reads as an empty object,
 * and a failed save is dropped.
 */
#include "presets/UPresetArrangement.h"

#include <cerrno>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/UText.h"

namespace orvid {
namespace {

// The arrangement is a few keys per preset; anything near this size is not ours.
constexpr std::uint64_t kMaxArrangementBytes = UINT64_C(8) << 20;

// Missing and damaged are kept apart because only a damaged file has to be put aside before a
// save.
enum class TFileState { fsMissing, fsRead, fsDamaged };

// Whatever the result, out is an object, so callers can look up members without checking.
TFileState ReadArrangement(TJson& out) {
  out = TJson::object();
  const std::string file = ArrangementFile();
  struct stat st {};
  // lstat looks at a link itself, so a link to nowhere is not taken for a missing file. Other
  // errors go on to the read, which then decides.
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return TFileState::fsMissing;
  const std::optional<std::string> text = TryReadFileBytes(file, kMaxArrangementBytes);
  if (!text) return TFileState::fsDamaged;
  const std::optional<TJson> doc = TryParseJson(*text);
  if (!doc || !doc->is_object()) return TFileState::fsDamaged;
  out = std::move(*doc);
  return TFileState::fsRead;
}

// Elements that are not strings are skipped, and anything but an array gives an empty list.
std::vector<std::string> StringElements(const TJson* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array()) return out;
  for (const TJson& v : *array)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// The keys without empty ones and later repeats.
TJson CleanKeys(const std::vector<std::string>& keys) {
  TJson out = TJson::array();
  std::unordered_set<std::string> seen;
  for (const std::string& k : keys)
    if (!k.empty() && seen.insert(k).second) out.push_back(k);
  return out;
}

// Replaced members move to the end of their object.
void ReplaceMember(TJson& object, const std::string& name, TJson value) {
  object.erase(name);
  object[name] = std::move(value);
}

void WriteFavorites(const std::vector<std::string>& keys) {
  TJson a = LoadArrangement();
  ReplaceMember(a, "favorites", CleanKeys(keys));
  SaveArrangement(a);
}

}  // namespace

std::string PresetKey(const TPreset& preset) {
  // A colour filter is known by its own id alone. Other keys are category/collection/id, or
  // category/id without a collection, so equal ids in two collections stay apart.
  if (!preset.FilterId.empty()) return "filter:" + preset.FilterId;
  std::string key(PresetCategoryName(preset.Category));
  key += '/';
  if (!preset.Collection.empty()) key += preset.Collection + "/";
  return key + preset.Id;
}

// An empty scope means that no order is kept, and SavePresetOrder ignores it. Each imported
// collection has its own order.
std::string PresetOrderScope(const TPreset& preset) {
  if (!preset.FilterId.empty()) return "";
  switch (preset.Category) {
    case TPresetCategory::pcBuiltIn: return "";
    case TPresetCategory::pcCustom: return "custom";
    case TPresetCategory::pcImported: return "imported/" + preset.Collection;
  }
  return "";
}

std::string ArrangementFile() { return JoinPath(PresetsFolder(), "arrangement.json"); }

TJson ArrangementFromText(std::string_view text) {
  std::optional<TJson> doc = TryParseJson(text);
  if (!doc || !doc->is_object()) return TJson::object();
  return std::move(*doc);
}

TJson LoadArrangement() {
  TJson a;
  ReadArrangement(a);
  return a;
}

void SaveArrangement(TJson& arrangement) {
  try {
    if (!arrangement.is_object()) arrangement = TJson::object();
    // The format is added only when absent, so a number already in the file is kept.
    if (!arrangement.contains("format")) arrangement["format"] = 1;
    const std::string file = ArrangementFile();
    TJson current;
    // What cannot be read is kept aside before it is replaced; when it cannot be, it stays.
    if (ReadArrangement(current) == TFileState::fsDamaged && !QuarantineFile(file)) return;
    SaveTextAtomic(file, WriteJson(arrangement, TJsonWriteOptions{}), false, true);
  } catch (...) {
    // A lost change of favourites or order is not worth an error.
  }
}

std::vector<std::string> LoadFavorites(const TJson& arrangement) {
  if (!arrangement.is_object()) return {};
  const auto it = arrangement.find("favorites");
  return StringElements(it == arrangement.end() ? nullptr : &*it);
}

std::vector<std::string> LoadFavorites() { return LoadFavorites(LoadArrangement()); }

void SaveFavorites(const std::vector<std::string>& keys) { WriteFavorites(keys); }

void SetPresetFavorite(const TPreset& preset, bool favorite) {
  const std::string key = PresetKey(preset);
  std::vector<std::string> keys;
  // The key is taken out first and added last, so marking a favourite again moves it to the end:
  // a, b, c with a marked gives b, c, a.
  for (std::string& k : LoadFavorites())
    if (k != key) keys.push_back(std::move(k));
  if (favorite) keys.push_back(key);
  WriteFavorites(keys);
}

std::vector<std::string> LoadPresetOrder(const TJson& arrangement, std::string_view scope) {
  if (!arrangement.is_object()) return {};
  const auto order = arrangement.find("order");
  if (order == arrangement.end() || !order->is_object()) return {};
  const auto it = order->find(std::string(scope));
  return StringElements(it == order->end() ? nullptr : &*it);
}

std::vector<std::string> LoadPresetOrder(std::string_view scope) { return LoadPresetOrder(LoadArrangement(), scope); }

void SavePresetOrder(std::string_view scope, const std::vector<std::string>& keys) {
  if (scope.empty()) return;
  TJson a = LoadArrangement();
  const auto order = a.find("order");
  // An order member of another type is replaced by an empty object; otherwise the orders of the
  // other scopes stay.
  if (order == a.end() || !order->is_object()) ReplaceMember(a, "order", TJson::object());
  ReplaceMember(a["order"], std::string(scope), CleanKeys(keys));
  SaveArrangement(a);
}

std::vector<TPreset> ApplyPresetOrder(const std::vector<TPreset>& presets, const std::vector<std::string>& keys) {
  // Each key takes the first preset of that key not yet taken.
  std::unordered_map<std::string, std::vector<std::size_t>> byKey;
  // Filled from the last preset to the first, so the back of each list is the earliest index. With
  // keys A, B, A the list of A is 2, 0; the first A asked for takes 0 and the second takes 2.
  for (std::size_t i = presets.size(); i-- > 0;) byKey[PresetKey(presets[i])].push_back(i);
  std::vector<bool> taken(presets.size(), false);
  std::vector<TPreset> out;
  out.reserve(presets.size());
  for (const std::string& k : keys) {
    const auto it = byKey.find(k);
    // A saved key may belong to a preset that is gone, or be repeated more often than there are
    // presets; both are skipped.
    if (it == byKey.end() || it->second.empty()) continue;
    const std::size_t i = it->second.back();
    it->second.pop_back();
    taken[i] = true;
    out.push_back(presets[i]);
  }
  // Presets the order does not mention follow in their given sequence, so none is lost: A, B, C
  // with the keys C, X gives C, A, B.
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (!taken[i]) out.push_back(presets[i]);
  return out;
}

std::string FreePresetName(std::string_view name) {
  const std::string trimmed = Trim(name);
  std::unordered_set<std::string> used;
  for (const TPreset& p : LoadPresets(TPresetCategory::pcCustom)) used.insert(LowerAZ(Trim(p.Name)));
  std::string candidate = trimmed;
  // Names are compared trimmed and without regard to A-Z case, and each number is added to the
  // original name: with "warm" and "Warm 2" in use, "Warm" becomes "Warm 3". The used names are
  // finite, so the loop ends.
  for (int n = 2; used.count(LowerAZ(candidate)); ++n) candidate = trimmed + " " + std::to_string(n);
  return candidate;
}

TPreset DuplicatePreset(const TPreset& preset, std::string_view name) {
  if (!preset.FilterId.empty()) throw EInvalidOperation("A colored filter is not a preset file");
  return CreateCustomPreset(TPresetCategory::pcCustom, FreePresetName(name), PresetKey(preset), preset.Snapshot);
}

}  // namespace orvid
