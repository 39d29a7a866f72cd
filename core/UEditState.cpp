/*
 * Holds edit values as an immutable map from key to number, text or JSON text, and converts it
 * from and to JSON. Apply leaves the state as it is and returns a new one, or the same object when
 * no change took effect, so undo steps can share states and comparisons can often end at the
 * pointer. Numbers are equal within a tolerance, and both applying and loading leave out numbers
 * that are not finite.
 */
#include "core/UEditState.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/UJson.h"
#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {

bool EditValuesEqual(const TEditValue& a, const TEditValue& b) {
  if (a.Kind != b.Kind) return false;
  if (a.Kind == TEditValueKind::evNumber) return std::fabs(a.Num - b.Num) <= kEditNumberTolerance;
  return a.Text == b.Text;
}

TEditChange TEditChange::Number(std::string key, double value) {
  return TEditChange{std::move(key), false, TEditValue{TEditValueKind::evNumber, value, {}}};
}

TEditChange TEditChange::Text(std::string key, std::string text) {
  return TEditChange{std::move(key), false, TEditValue{TEditValueKind::evText, 0, std::move(text)}};
}

TEditChange TEditChange::Json(std::string key, std::string jsonText) {
  return TEditChange{std::move(key), false, TEditValue{TEditValueKind::evJson, 0, std::move(jsonText)}};
}

TEditChange TEditChange::Delete(std::string key) { return TEditChange{std::move(key), true, TEditValue{}}; }

// Apply may return shared_from_this(), which needs the state to be owned by a shared_ptr; creating
// states here meets that.
IEditState TEditState::Make(TMap map) { return std::make_shared<const TEditState>(TPassKey{}, std::move(map)); }

std::vector<std::string> TEditState::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(map_.size());
  for (const auto& [key, value] : map_) keys.push_back(key);
  // The hash map has no dependable order, so sorting makes the list the same for the same keys.
  std::sort(keys.begin(), keys.end(),
            [](const std::string& a, const std::string& b) { return CompareUtf16Ordinal(a, b) < 0; });
  return keys;
}

bool TEditState::Has(std::string_view key) const { return map_.find(key) != map_.end(); }

double TEditState::Num(std::string_view key, double defaultValue) const {
  const auto it = map_.find(key);
  if (it == map_.end() || it->second.Kind != TEditValueKind::evNumber) return defaultValue;
  return it->second.Num;
}

std::string TEditState::Text(std::string_view key, std::string_view defaultText) const {
  return std::string(TextView(key, defaultText));
}

// The view points into this state or into defaultText, so it must not outlive whichever it came
// from. A number under the key gives the default, not its digits.
std::string_view TEditState::TextView(std::string_view key, std::string_view defaultText) const {
  const auto it = map_.find(key);
  if (it == map_.end() || it->second.Kind == TEditValueKind::evNumber) return defaultText;
  return it->second.Text;
}

bool TEditState::ValueOf(std::string_view key, TEditValue& out) const {
  const auto it = map_.find(key);
  if (it == map_.end()) {
    out = TEditValue{};
    return false;
  }
  out = it->second;
  return true;
}

namespace {

// The map without one key: the first change that alters a key copies everything else, not the
// value it replaces (a mask list can be megabytes).
TEditState::TMap CopyWithout(const TEditState::TMap& map, const std::string& key) {
  TEditState::TMap copy;
  copy.reserve(map.size());
  for (const auto& entry : map)
    if (entry.first != key) copy.insert(entry);
  return copy;
}

// Changes taken by value (Take) are moved into the new state instead of copied.
template <bool Take, typename TChanges>
IEditState ApplyChanges(const TEditState& state, TChanges& changes) {
  // The map is copied only when a change really alters it: a slider drag applies one change per
  // mouse move, and a no-op must cost a lookup, not an allocation.
  const TEditState::TMap& map = state.Map();
  std::optional<TEditState::TMap> copy;
  for (auto& change : changes) {
    // Each change sees the result of those before it, so a later change to the same key wins.
    const TEditState::TMap& working = copy ? *copy : map;
    const auto it = working.find(change.Key);
    if (change.Remove) {
      if (it == working.end()) continue;
      if (!copy) copy.emplace(CopyWithout(map, change.Key));
      else copy->erase(change.Key);
      continue;
    }
    // A NaN is not within tolerance of any number, itself included, so once stored it would make a
    // state differ from another with the same content.
    if (change.Value.Kind == TEditValueKind::evNumber && !std::isfinite(change.Value.Num)) continue;
    // A number within tolerance is dropped and the stored one kept exactly as it was.
    if (it != working.end() && EditValuesEqual(it->second, change.Value)) continue;
    // After this, `it` still belongs to the old map and is not used again; the assignment below
    // puts the key back.
    if (!copy) copy.emplace(CopyWithout(map, change.Key));
    TEditValue value;
    if constexpr (Take) value = std::move(change.Value);
    else value = change.Value;
    // The field that the kind does not use is reset, so leftovers from the caller are not stored.
    if (value.Kind == TEditValueKind::evNumber) value.Text.clear();
    else value.Num = 0;
    (*copy)[change.Key] = std::move(value);
  }
  // Adding a new key and deleting it in one list still yields a new object with equal content, so
  // callers detect a change with SameAs, not by comparing pointers.
  if (!copy) return state.shared_from_this();
  return TEditState::Make(std::move(*copy));
}

}  // namespace

IEditState TEditState::Apply(const std::vector<TEditChange>& changes) const {
  return ApplyChanges<false>(*this, changes);
}

// A named rvalue reference is an lvalue, so it binds to TChanges& as a non-const vector whose
// values can be moved out. Keys are still copied, and skipped changes keep their values.
IEditState TEditState::Apply(std::vector<TEditChange>&& changes) const { return ApplyChanges<true>(*this, changes); }

bool TEditState::SameAs(const IEditState& other) const { return SameAs(other.get()); }

bool TEditState::SameAs(const TEditState* other) const {
  if (other == nullptr) return false;
  if (other == this) return true;
  // With equal sizes, finding each key of this map in the other proves that the key sets match, so
  // no second pass is needed.
  if (other->map_.size() != map_.size()) return false;
  for (const auto& [key, value] : map_) {
    const auto it = other->map_.find(key);
    if (it == other->map_.end()) return false;
    const TEditValue& o = it->second;
    if (value.Kind == TEditValueKind::evNumber) {
      // Written as a negated <= so that a NaN difference counts as unequal.
      if (o.Kind != TEditValueKind::evNumber || !(std::fabs(value.Num - o.Num) <= kEditNumberTolerance))
        return false;
    } else {
      // Text and JSON are equal here when their strings match, whereas EditValuesEqual also
      // compares the kinds.
      if (o.Kind == TEditValueKind::evNumber || o.Text != value.Text) return false;
    }
  }
  return true;
}

TJson TEditState::ToJson() const {
  TJson out = TJson::object();
  for (const std::string& key : Keys()) {
    const TEditValue& value = map_.find(key)->second;
    switch (value.Kind) {
      case TEditValueKind::evNumber:
        out[key] = value.Num;
        break;
      case TEditValueKind::evJson: {
        std::optional<TJson> parsed = TryParseJson(value.Text);
        if (parsed) out[key] = std::move(*parsed);
        else out[key] = value.Text;
        break;
      }
      case TEditValueKind::evText:
        out[key] = value.Text;
        break;
    }
  }
  return out;
}

const IEditState& EmptyEditState() {
  static const IEditState empty = TEditState::Make({});
  return empty;
}

namespace {
// Made during start-up, before any thread can ask for it.
[[maybe_unused]] const bool kEmptyMade = (EmptyEditState(), true);
}  // namespace

IEditState EditStateFromJson(const TJson* value) {
  if (value == nullptr || !value->is_object()) return EmptyEditState();
  TEditState::TMap map;
  for (auto it = value->begin(); it != value->end(); ++it) {
    const TJson& member = it.value();
    TEditValue v;
    if (member.is_number()) {
      const double d = member.get<double>();
      if (!std::isfinite(d)) continue;
      v.Kind = TEditValueKind::evNumber;
      v.Num = d;
    } else if (member.is_string()) {
      v.Kind = TEditValueKind::evText;
      v.Text = member.get<std::string>();
    } else if (member.is_object() || member.is_array()) {
      v.Kind = TEditValueKind::evJson;
      v.Text = EditJsonText(member);
    } else {
      // Booleans and nulls have no value kind, so such members are dropped and ToJson will not
      // write them back.
      continue;
    }
    map[it.key()] = std::move(v);
  }
  if (map.empty()) return EmptyEditState();
  return TEditState::Make(std::move(map));
}

std::string FormatEditNumber(double value) {
  std::string s = FormatGeneral(value, 15);
  // Returned before the suffix is added, so the text for an infinity or NaN gets no ".0".
  if (!std::isfinite(value)) return s;
  // A whole number keeps the look of a float: "3" becomes "3.0", while "2.5" and text with an
  // exponent stay as they are.
  if (s.find('.') == std::string::npos && s.find('E') == std::string::npos) s += ".0";
  return s;
}

TJsonWriteOptions EditJsonWriteOptions(int indent) {
  TJsonWriteOptions o;
  o.Indent = indent;
  o.FormatFloat = &FormatEditNumber;
  return o;
}

// EditStateFromJson stores this text as the value of objects and arrays, and such values are
// compared as strings. Changing the options would make the same content differ from text produced
// earlier.
std::string EditJsonText(const TJson& value) {
  TJsonWriteOptions o;
  o.Indent = -1;
  o.EscapeNonAscii = true;
  o.FormatFloat = &FormatShortestPlain;
  return WriteJson(value, o);
}

}  // namespace orvid
