#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/UJsonFwd.h"

namespace orvid {

// The complete, non-destructive edit of one photo: an immutable map from edit key to value.
// States are shared between threads without locks; applying changes yields a new state, or the
// very same object when nothing changes.

enum class TEditValueKind : std::uint8_t { evNumber, evText, evJson };

struct TEditValue {
  TEditValueKind Kind = TEditValueKind::evNumber;
  double Num = 0;    // evNumber only
  std::string Text;  // evText: the text; evJson: unparsed JSON text (object or array)
};

// Numbers within this distance count as equal (inclusive); a NaN equals nothing.
inline constexpr double kEditNumberTolerance = 1e-9;

// Same kind and number within tolerance, or identical text.
bool EditValuesEqual(const TEditValue& a, const TEditValue& b);

struct TEditChange {
  std::string Key;
  bool Remove = false;  // the change deletes the key; Value is ignored
  TEditValue Value;

  static TEditChange Number(std::string key, double value);
  static TEditChange Text(std::string key, std::string text);
  static TEditChange Json(std::string key, std::string jsonText);
  static TEditChange Delete(std::string key);
};

class TEditState;
using IEditState = std::shared_ptr<const TEditState>;

class TEditState : public std::enable_shared_from_this<TEditState> {
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct TPassKey {
    explicit TPassKey() = default;
  };

 public:
  using TMap = std::unordered_map<std::string, TEditValue, THash, std::equal_to<>>;

  // States are only made through Make, so every state is owned by a shared pointer.
  static IEditState Make(TMap map);
  TEditState(TPassKey, TMap map) : map_(std::move(map)) {}

  std::int32_t Count() const { return static_cast<std::int32_t>(map_.size()); }
  bool IsEmpty() const { return map_.empty(); }
  // All keys, sorted by UTF-16 code units (case-sensitive: "B" before "a", "m10.x" before "m2.x").
  std::vector<std::string> Keys() const;
  bool Has(std::string_view key) const;
  // The number of an evNumber key; the default when absent or not a number.
  double Num(std::string_view key, double defaultValue) const;
  // The text of an evText or evJson key; the default when absent or a number.
  std::string Text(std::string_view key, std::string_view defaultText = {}) const;
  // The same without a copy: valid while this state lives (a mask list can be megabytes).
  std::string_view TextView(std::string_view key, std::string_view defaultText = {}) const;
  // False (and a zero evNumber value) when the key is absent.
  bool ValueOf(std::string_view key, TEditValue& out) const;
  // Changes in order, each seeing the earlier ones. Sets that change nothing (numbers within
  // tolerance, identical texts) and deletes of absent keys are skipped; when all are skipped the
  // result is this very object. Numbers that are not finite never enter a state: such sets are skipped.
  IEditState Apply(const std::vector<TEditChange>& changes) const;
  // The same, moving the values in instead of copying them.
  IEditState Apply(std::vector<TEditChange>&& changes) const;
  // Same keys with matching values; a text and a JSON value with the same text match here.
  bool SameAs(const IEditState& other) const;
  bool SameAs(const TEditState* other) const;
  // A JSON object with the members in Keys order; JSON values are parsed (a text that does not
  // parse becomes a string member).
  TJson ToJson() const;

  const TMap& Map() const { return map_; }

 private:
  const TMap map_;
};

// The one shared state without keys.
const IEditState& EmptyEditState();

// A state from a JSON object: numbers, strings, and objects or arrays (kept as compact, escaped
// JSON text); true, false and null are skipped; a later duplicate key wins. Nil, a value that is
// not an object, or an object that leaves nothing gives EmptyEditState itself.
IEditState EditStateFromJson(const TJson* value);
inline IEditState EditStateFromJson(const TJson& value) { return EditStateFromJson(&value); }

// The number text of edit states in files: up to 15 significant digits, exponent form outside
// 1e-4 .. 1e15 (5E-5, 1.5E20), and ".0" after a text without "." or "E" (5500.0, -1.0, 0.0).
std::string FormatEditNumber(double value);
// Write options for a file holding edit states.
TJsonWriteOptions EditJsonWriteOptions(int indent = 2);
// The compact form of a JSON value kept as text in a state: no spaces, characters below 32 and
// above 127 escaped, numbers in the shortest plain form that reads back exactly.
std::string EditJsonText(const TJson& value);

}  // namespace orvid
