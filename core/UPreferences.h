#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/UJsonFwd.h"

namespace orvid {

enum class TPrefKind { pkSwitch, pkNumber, pkChoice };

// One row of the preference table.
struct TPrefDef {
  std::string Key;  // "section.name"
  std::string Section;
  TPrefKind Kind = TPrefKind::pkSwitch;
  std::int32_t Default = 0;
  std::int32_t Min = 0;
  std::int32_t Max = 0;
  std::int32_t Step = 1;
  std::vector<std::string> Choices;  // names of the choices of a pkChoice row
  bool RestartNeeded = false;

  std::string LabelKey() const;
  std::string HintKey() const;
  std::string ChoiceKey(int index) const;
  std::int32_t Clamp(std::int64_t value) const;
};

// The table, built once at start and read-only afterwards (safe to read from any thread).
// The row whose key equals `key` ignoring the letter case of A-Z.
bool FindPref(std::string_view key, TPrefDef& def);
const TPrefDef* FindPref(std::string_view key);
std::vector<std::string> PrefSections();
std::vector<TPrefDef> PrefsOfSection(std::string_view section);
const std::vector<TPrefDef>& PrefTable();

// The user's preference values. Only values that differ from their row's default are stored,
// plus keys no row knows, kept as read from the settings file so that a save writes them back.
class TPreferences {
 public:
  // Raise EArgumentException "Unknown preference "key"" when no row has the key.
  std::int32_t Int(std::string_view key) const;
  bool Bool(std::string_view key) const;
  void SetInt(std::string_view key, std::int64_t value);
  void SetBool(std::string_view key, bool value);

  // Removes the entry stored under exactly this key.
  void Reset(std::string_view key);
  void Clear();
  void Assign(const TPreferences& source);

  // Fills the values from the "prefs" object of the settings file (nullptr: nothing). A number
  // that is not a plain 32-bit integer raises EReadError; entries read before it stay.
  void LoadFrom(const TJson* object);
  TJson ToJson() const;

  const std::map<std::string, std::int32_t>& Values() const { return values_; }

 private:
  std::map<std::string, std::int32_t> values_;
};

}  // namespace orvid
