#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditState.h"

namespace orvid {

inline constexpr std::size_t MaxSnapshotNameLength = 60;  // UTF-16 units, after trimming
inline constexpr std::size_t MaxSnapshots = 50;

// The complete edit state of a photo kept under a name the user chose.
struct TNamedSnapshot {
  std::string Name;
  std::string Created;  // UTC, "2024-05-01T09:30:00.000Z"
  IEditState State;     // never null
};

// Empty when acceptable, else "snapshot.name.empty", "snapshot.name.long" or "snapshot.name.taken".
// The snapshot at ignoredIndex (-1 for none) is the one being renamed and never clashes.
std::string CheckSnapshotName(const std::vector<TNamedSnapshot>& snapshots, std::string_view name,
                              std::int32_t ignoredIndex);
// The base, else "base 2", "base 3", ... whichever is free first; only a clash changes it.
std::string UniqueSnapshotName(const std::vector<TNamedSnapshot>& snapshots, std::string_view base);
// Trimmed name, now as Created, and the state (the empty state for null).
TNamedSnapshot MakeSnapshot(std::string_view name, IEditState state);
// The changes that turn `from` into `to`: sets first (in key order), then deletes. Either may be null.
std::vector<TEditChange> DiffEditStates(const IEditState& from, const IEditState& to);

// Milliseconds since 1970-01-01 UTC as "yyyy-mm-ddThh:nn:ss.zzzZ".
std::string FormatUtcTimestamp(std::int64_t unixMs);
std::string NowUtcTimestamp();

}  // namespace orvid
