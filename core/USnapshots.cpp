/*
 * Names saved edit states, stamps them with the time and works out the changes between two states.
 * Names are trimmed both when checked and when MakeSnapshot stores them, so the two agree on what
 * a name is. UniqueSnapshotName is driven by the "taken" result of CheckSnapshotName.
 */
#include "core/USnapshots.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {

std::string CheckSnapshotName(const std::vector<TNamedSnapshot>& snapshots, std::string_view name,
                              std::int32_t ignoredIndex) {
  const std::string t = Trim(name);
  if (t.empty()) return "snapshot.name.empty";
  if (Utf16Length(t) > MaxSnapshotNameLength) return "snapshot.name.long";
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    // The cast keeps the comparison signed: -1 matches no index instead of turning into a huge
    // unsigned one.
    if (static_cast<std::int64_t>(i) == ignoredIndex) continue;
    if (SameTextAZ(Trim(snapshots[i].Name), t)) return "snapshot.name.taken";
  }
  return "";
}

std::string UniqueSnapshotName(const std::vector<TNamedSnapshot>& snapshots, std::string_view base) {
  std::string candidate(base);
  // Each try adds the number to the base, not to the last candidate: with "Look" and "look 2"
  // present, "Look" becomes "Look 3".
  for (std::int64_t n = 2; CheckSnapshotName(snapshots, candidate, -1) == "snapshot.name.taken"; ++n)
    candidate = std::string(base) + " " + FormatInt(n);
  return candidate;
}

TNamedSnapshot MakeSnapshot(std::string_view name, IEditState state) {
  return TNamedSnapshot{Trim(name), NowUtcTimestamp(), state ? std::move(state) : EmptyEditState()};
}

std::vector<TEditChange> DiffEditStates(const IEditState& from, const IEditState& to) {
  std::vector<TEditChange> changes;
  if (to) {
    for (const std::string& key : to->Keys()) {
      TEditValue b;
      to->ValueOf(key, b);
      TEditValue a;
      // The kind must match too, as text and JSON both keep their value in Text. With a null
      // `from`, each key of `to` is a set.
      if (from && from->ValueOf(key, a) && a.Kind == b.Kind && a.Num == b.Num && a.Text == b.Text) continue;
      switch (b.Kind) {
        case TEditValueKind::evNumber: changes.push_back(TEditChange::Number(key, b.Num)); break;
        case TEditValueKind::evText: changes.push_back(TEditChange::Text(key, b.Text)); break;
        case TEditValueKind::evJson: changes.push_back(TEditChange::Json(key, b.Text)); break;
      }
    }
  }
  if (from) {
    for (const std::string& key : from->Keys())
      if (!to || !to->Has(key)) changes.push_back(TEditChange::Delete(key));
  }
  return changes;
}

std::string FormatUtcTimestamp(std::int64_t unixMs) {
  std::int64_t secs = unixMs / 1000;
  std::int64_t ms = unixMs % 1000;
  // Division rounds toward zero, so times before 1970 borrow a second: -1 ms becomes second -1 and
  // 999 ms, 1969-12-31T23:59:59.999Z.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // Null means the year does not fit; the cleared struct gives the print below defined values.
  if (::gmtime_r(&t, &tm) == nullptr) tm = std::tm{};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string NowUtcTimestamp() {
  using namespace std::chrono;
  return FormatUtcTimestamp(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace orvid
