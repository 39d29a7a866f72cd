/*
 * Keeps a fixed table of known preferences and a map of the user's own values. AddPref settles the
 * range of a row as the table is built; FindPref then matches keys without regard to A-Z case, and
 * Int and SetInt address the map by the row's own spelling. Int answers from the map or else from
 * the row's default, and SetInt clamps before it stores. LoadFrom and ToJson carry the map from
 * and to JSON. The map has no lock, unlike the table, which needs none once built.
 */
#include "core/UJson.h"
#include "core/UPreferences.h"

#include <limits>

#include "core/UErrors.h"
#include "core/UText.h"

namespace orvid {
namespace {

// The range is settled before the default is clamped, since Clamp reads Min and Max. A choice is
// held as its index, so two choices give the range 0 to 1 whatever limits the caller passed.
void AddPref(std::vector<TPrefDef>& table, TPrefDef def) {
  if (def.Kind == TPrefKind::pkSwitch) {
    def.Min = 0;
    def.Max = 1;
  } else if (def.Kind == TPrefKind::pkChoice) {
    def.Min = 0;
    def.Max = static_cast<std::int32_t>(def.Choices.size()) - 1;
  }
  if (def.Step <= 0) def.Step = 1;
  def.Default = def.Clamp(def.Default);
  table.push_back(std::move(def));
}

void AddSwitchPref(std::vector<TPrefDef>& table, const char* key, const char* section, std::int32_t def) {
  AddPref(table, TPrefDef{key, section, TPrefKind::pkSwitch, def, 0, 1, 1, {}, false});
}

void AddNumberPref(std::vector<TPrefDef>& table, const char* key, const char* section, std::int32_t def,
                   std::int32_t min, std::int32_t max, std::int32_t step, bool restartNeeded) {
  AddPref(table, TPrefDef{key, section, TPrefKind::pkNumber, def, min, max, step, {}, restartNeeded});
}

void AddChoicePref(std::vector<TPrefDef>& table, const char* key, const char* section, std::int32_t def,
                   std::vector<std::string> choices) {
  AddPref(table, TPrefDef{key, section, TPrefKind::pkChoice, def, 0, 0, 1, std::move(choices), false});
}

// A choice is saved as its position in the list, so reordering or removing one changes what stored
// values mean. The order of the rows also decides the order in which PrefSections and
// PrefsOfSection return them.
std::vector<TPrefDef> BuildPrefTable() {
  std::vector<TPrefDef> t;
  AddSwitchPref(t, "library.writeXmp", "library", 1);
  AddChoicePref(t, "image.background", "image", 0, {"dark", "mid", "black"});
  AddSwitchPref(t, "image.colorManaged", "image", 1);
  AddNumberPref(t, "performance.thumbWorkers", "performance", 3, 1, 8, 1, false);
  AddNumberPref(t, "performance.thumbMemory", "performance", 256, 64, 2048, 64, false);
  AddNumberPref(t, "performance.thumbDisk", "performance", 1024, 0, 20480, 256, false);
  AddNumberPref(t, "performance.photoCache", "performance", 600, 200, 4000, 100, false);
  AddSwitchPref(t, "performance.useGpu", "performance", 0);
  AddChoicePref(t, "performance.gpuPreference", "performance", 0, {"high", "saving"});
  AddSwitchPref(t, "updates.checkAtStart", "updates", 0);
  return t;
}

// Built on first use (at the latest during static initialisation, below), so that a reader
// in another unit's initialisation never sees it unbuilt; never changes afterwards.
const std::vector<TPrefDef>& Table() {
  static const std::vector<TPrefDef> table = BuildPrefTable();
  return table;
}
[[maybe_unused]] const bool gTableBuilt = !Table().empty();

const TPrefDef& RowOf(std::string_view key) {
  const TPrefDef* def = FindPref(key);
  if (def == nullptr) throw EArgumentException("Unknown preference \"" + std::string(key) + "\"");
  return *def;
}

}  // namespace

std::string TPrefDef::LabelKey() const { return "prefs.item." + Key; }
std::string TPrefDef::HintKey() const { return "prefs.item." + Key + ".hint"; }
std::string TPrefDef::ChoiceKey(int index) const {
  // Index 1 of image.background gives "prefs.item.image.background.mid"; an index out of range
  // gives a key that ends in the dot.
  const std::string name = index >= 0 && static_cast<std::size_t>(index) < Choices.size() ? Choices[static_cast<std::size_t>(index)] : "";
  return "prefs.item." + Key + "." + name;
}
// Takes 64 bits so that the comparison comes before the narrowing: 5000000000 for
// performance.thumbDisk becomes 20480. Step plays no part, so 300 stays 300 for
// performance.thumbMemory.
std::int32_t TPrefDef::Clamp(std::int64_t value) const {
  if (value < Min) return Min;
  if (value > Max) return Max;
  return static_cast<std::int32_t>(value);
}

const std::vector<TPrefDef>& PrefTable() { return Table(); }

const TPrefDef* FindPref(std::string_view key) {
  for (const TPrefDef& d : Table())
    if (SameTextAZ(d.Key, key)) return &d;
  return nullptr;
}

bool FindPref(std::string_view key, TPrefDef& def) {
  const TPrefDef* d = FindPref(key);
  if (d != nullptr) def = *d;
  return d != nullptr;
}

std::vector<std::string> PrefSections() {
  std::vector<std::string> out;
  for (const TPrefDef& d : Table()) {
    bool seen = false;
    for (const std::string& s : out) seen = seen || s == d.Section;
    if (!seen) out.push_back(d.Section);
  }
  return out;
}

std::vector<TPrefDef> PrefsOfSection(std::string_view section) {
  std::vector<TPrefDef> out;
  for (const TPrefDef& d : Table())
    if (d.Section == section) out.push_back(d);
  return out;
}

std::int32_t TPreferences::Int(std::string_view key) const {
  const TPrefDef& def = RowOf(key);
  const auto it = values_.find(def.Key);
  return it != values_.end() ? it->second : def.Default;
}

bool TPreferences::Bool(std::string_view key) const { return Int(key) != 0; }

void TPreferences::SetInt(std::string_view key, std::int64_t value) {
  const TPrefDef& def = RowOf(key);
  const std::int32_t v = def.Clamp(value);
  // The default is stored as absence: for performance.thumbWorkers, 20 is stored as 8, while 3
  // removes the entry.
  if (v == def.Default)
    values_.erase(def.Key);
  else
    values_[def.Key] = v;
}

void TPreferences::SetBool(std::string_view key, bool value) { SetInt(key, value ? 1 : 0); }

// Works without a row lookup, so it can also drop a key no row knows, and an absent key is no
// error.
void TPreferences::Reset(std::string_view key) {
  const auto it = values_.find(std::string(key));
  if (it != values_.end()) values_.erase(it);
}

void TPreferences::Clear() { values_.clear(); }

void TPreferences::Assign(const TPreferences& source) {
  if (&source == this) return;
  values_ = source.values_;
}

void TPreferences::LoadFrom(const TJson* object) {
  Clear();
  if (object == nullptr || !object->is_object()) return;
  for (const auto& [name, value] : object->items()) {
    if (!value.is_number()) continue;
    // Only a plain integer counts; 2.5, 2.0 and 1e3 are not one.
    const auto number = value.is_number_float() ? std::nullopt
                                                : JsonToInt(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max());
    if (!number) throw EReadError("Preference \"" + name + "\" is not an integer");
    const auto v = static_cast<std::int32_t>(*number);
    if (const TPrefDef* def = FindPref(name)) {
      // A value out of range is dropped, not clamped as in SetInt: 9 for performance.thumbWorkers
      // leaves the default 3, and ToJson will not write the 9 back.
      if (v >= def->Min && v <= def->Max && v != def->Default) values_[def->Key] = v;
    } else {
      values_[name] = v;
    }
  }
}

// Values at their default are absent here, so a default changed in the table applies wherever no
// value was stored.
TJson TPreferences::ToJson() const {
  TJson out = TJson::object();
  for (const auto& [k, v] : values_) out[k] = v;
  return out;
}

}  // namespace orvid
