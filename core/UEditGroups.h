#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditState.h"

namespace orvid {

// The groups of settings that copy, paste, sync and presets work on. Every edit key belongs to
// at most one group; a key of no group is never copied, synced or stored in a preset. A new group
// goes last before egCount and gets its id in EditGroupIds.
enum class TEditGroup : std::uint8_t {
  egWhiteBalance,
  egTone,
  egPresence,
  egColor,
  egCurve,
  egGrading,
  egMixer,
  egFilter,
  egGrain,
  egDetail,
  egGeometry,
  egMasks,
  egRedEye,
  egLens,
  egVignette,
  egSpots,
  // Not a group: their number, which everything sized by the groups follows.
  egCount,
};
inline constexpr int kEditGroupCount = static_cast<int>(TEditGroup::egCount);

// Ids stored in preset files; the UI label key is "edit.group." + id.
inline constexpr std::array<std::string_view, kEditGroupCount> EditGroupIds = {
    "wb",     "tone",   "presence", "color", "curve",  "grading", "mixer",    "filter",
    "grain",  "detail", "geometry", "masks", "redeye", "lens",    "vignette", "spots",
};

// A set of groups, one bit per group in declaration order.
struct TEditGroups {
  std::uint16_t Bits = 0;

  static constexpr TEditGroups All() { return TEditGroups{static_cast<std::uint16_t>((1u << kEditGroupCount) - 1)}; }
  constexpr bool Has(TEditGroup g) const { return (Bits >> static_cast<int>(g)) & 1u; }
  constexpr TEditGroups& Include(TEditGroup g) {
    Bits = static_cast<std::uint16_t>(Bits | (1u << static_cast<int>(g)));
    return *this;
  }
  constexpr TEditGroups& Exclude(TEditGroup g) {
    Bits = static_cast<std::uint16_t>(Bits & ~(1u << static_cast<int>(g)));
    return *this;
  }
  constexpr bool IsEmpty() const { return Bits == 0; }
  constexpr bool operator==(const TEditGroups&) const = default;
};
// A group past the width of Bits would be shifted out: left out of copy, sync and presets without
// a word. All 16 bits are taken; a seventeenth group needs a wider Bits first.
static_assert(kEditGroupCount <= std::numeric_limits<decltype(TEditGroups::Bits)>::digits,
              "the edit groups do not fit TEditGroups::Bits");
static_assert([] {
  for (std::size_t i = 0; i < EditGroupIds.size(); ++i) {
    if (EditGroupIds[i].empty()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (EditGroupIds[j] == EditGroupIds[i]) return false;
  }
  return true;
}(), "every edit group needs an id of its own in EditGroupIds");

constexpr TEditGroups MakeEditGroups(std::initializer_list<TEditGroup> groups) {
  TEditGroups out;
  for (TEditGroup g : groups) out.Include(g);
  return out;
}

// The kind of photo edit values were made on, as far as carrying them goes: a RAW file's white
// balance is absolute (Kelvin and tint, from the camera's as shot), a JPEG, PNG or TIFF file's is
// relative (a shift of its colours). The one's values mean nothing on the other. ekAny: not known
// (a preset of an older version, a built-in preset).
enum class TEditKind : std::uint8_t { ekAny, ekRaw, ekRaster };

// Whether a photo of the kind takes no notice of an edit key of the scope "g": a JPEG, PNG or TIFF
// file ignores the keys whose row says so (the absolute white balance; its develop reads only the
// relative one). Which groups carry only between photos of one kind is in the rows too
// (core/UEditKeys.h).
bool EditKindIgnoresKey(TEditKind kind, std::string_view key);

struct TSnapshotValue {
  std::string Key;
  TEditValue Value;
};

// The values of chosen groups, taken from one state.
struct TEditSnapshot {
  TEditGroups Groups;                 // the groups it speaks for, also those it holds no value of
  std::vector<TSnapshotValue> Values;
  std::string Source;                 // where the values came from, e.g. a photo's display name
  TEditKind Kind = TEditKind::ekAny;  // the kind of photo they came from
};

// The group of a key (exact, case-sensitive): the group of its row, or of the family its name
// begins with (core/UEditKeys.h); every mask-scoped key is the masks'. False when it belongs to none.
bool EditGroupOfKey(std::string_view key, TEditGroup& group);

// The values of the state's keys in the chosen groups, in Keys order, less those a photo of the
// kind ignores (what it does not show is not carried to another photo). A nil state gives none.
TEditSnapshot CaptureEditSnapshot(const IEditState& state, TEditGroups groups, std::string source = {},
                                  TEditKind kind = TEditKind::ekAny);

// The kind a snapshot's values are of: its own when known, else the one its white balance values
// show (an absolute value: a RAW's; relative ones only: a JPEG's, PNG's or TIFF's); ekAny when
// nothing tells.
TEditKind SnapshotKind(const TEditSnapshot& snapshot);
// What of the snapshot a photo of the kind takes: on a photo of the other kind a kind-bound group
// is left out whole (neither its values nor its deletes: the photo keeps its own); values the
// photo ignores go too. `leftOut` (when given) gets the groups left out.
TEditSnapshot EditSnapshotFor(const TEditSnapshot& snapshot, TEditKind target, TEditGroups* leftOut = nullptr);

// The changes that make a state take over the snapshot's groups entirely: deletes of the state's
// keys in those groups that the snapshot lacks, then the snapshot's values in order.
std::vector<TEditChange> EditSnapshotChanges(const IEditState& state, const TEditSnapshot& snapshot);
// The same for a photo of the kind: only what EditSnapshotFor gives it, and no delete of a key it
// ignores (it keeps its own value, or none).
std::vector<TEditChange> EditSnapshotChanges(const IEditState& state, const TEditSnapshot& snapshot,
                                             TEditKind target, TEditGroups* leftOut);

// The copied-edits clipboard of the process (main thread only).
TEditSnapshot& CopiedEdits();
bool& HasCopiedEdits();

}  // namespace orvid
