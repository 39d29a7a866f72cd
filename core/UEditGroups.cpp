/*
 * Sorts edit keys into groups and carries the values of chosen groups from one photo to another. A
 * capture reads a state's keys into a snapshot, EditSnapshotFor cuts that down to what the target
 * kind takes, and EditSnapshotChanges turns the rest into deletes and sets; nothing here changes
 * the state itself. Two process-wide statics at the end hold the copied edits between calls.
 */
#include "core/UEditGroups.h"

#include <unordered_set>

#include "core/UEditKeys.h"

namespace orvid {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// m, one or more decimal digits, then "." (whatever follows).
bool IsMaskScopedKey(std::string_view key) {
  if (key.size() <= 2 || key[0] != 'm') return false;
  std::size_t i = 1;
  while (i < key.size() && key[i] >= '0' && key[i] <= '9') ++i;
  // i must have moved past 1, so "m12.exposure" passes while "m.exposure" and "masks" do not.
  return i > 1 && i < key.size() && key[i] == '.';
}

bool Hit(TEditGroup& out, TEditGroup group) {
  out = group;
  return true;
}

}  // namespace

// Unscoped rows come first, then mask keys, then "g." names by exact row before family:
// "g.mixTealHue" has no row and falls to "mix", the mixer, while a bare "exposure" gets no group.
bool EditGroupOfKey(std::string_view key, TEditGroup& group) {
  if (const TEditKeyDef* row = FindEditKey(key, true)) return Hit(group, row->Group);
  if (IsMaskScopedKey(key)) return Hit(group, TEditGroup::egMasks);
  if (!StartsWith(key, "g.")) return false;
  const std::string_view name = key.substr(2);
  if (const TEditKeyDef* row = FindEditKey(name)) return Hit(group, row->Group);
  if (const TEditKeyFamily* family = FindEditKeyFamily(name)) return Hit(group, family->Group);
  return false;
}

namespace {
bool InGroups(std::string_view key, TEditGroups groups) {
  TEditGroup g;
  // g is unset when the lookup fails, so the lookup must stay left of the &&.
  return EditGroupOfKey(key, g) && groups.Has(g);
}
}  // namespace

bool EditKindIgnoresKey(TEditKind kind, std::string_view key) {
  if (kind != TEditKind::ekRaster || !StartsWith(key, "g.")) return false;
  const TEditKeyDef* row = FindEditKey(key.substr(2));
  return row != nullptr && row->RasterIgnores;
}

TEditSnapshot CaptureEditSnapshot(const IEditState& state, TEditGroups groups, std::string source, TEditKind kind) {
  TEditSnapshot snap;
  snap.Groups = groups;
  snap.Source = std::move(source);
  snap.Kind = kind;
  if (!state) return snap;
  for (const std::string& key : state->Keys()) {
    if (!InGroups(key, groups) || EditKindIgnoresKey(kind, key)) continue;
    TSnapshotValue v;
    v.Key = key;
    state->ValueOf(key, v.Value);
    snap.Values.push_back(std::move(v));
  }
  return snap;
}

TEditKind SnapshotKind(const TEditSnapshot& snapshot) {
  if (snapshot.Kind != TEditKind::ekAny) return snapshot.Kind;
  TEditKind shown = TEditKind::ekAny;
  for (const TSnapshotValue& v : snapshot.Values) {
    TEditGroup g;
    if (!EditGroupOfKey(v.Key, g) || !GroupIsKindBound(g)) continue;
    // One absolute value settles it as RAW at once; a relative one is only provisional, since an
    // absolute one may still follow.
    if (EditKindIgnoresKey(TEditKind::ekRaster, v.Key)) return TEditKind::ekRaw;
    shown = TEditKind::ekRaster;
  }
  return shown;
}

TEditSnapshot EditSnapshotFor(const TEditSnapshot& snapshot, TEditKind target, TEditGroups* leftOut) {
  const TEditKind source = SnapshotKind(snapshot);
  TEditGroups skipped;
  if (source != TEditKind::ekAny && target != TEditKind::ekAny && source != target)
    for (int g = 0; g < kEditGroupCount; ++g)
      if (GroupIsKindBound(static_cast<TEditGroup>(g)) && snapshot.Groups.Has(static_cast<TEditGroup>(g)))
        skipped.Include(static_cast<TEditGroup>(g));
  if (leftOut != nullptr) *leftOut = skipped;
  TEditSnapshot taken;
  // With white balance (bit 0) and tone (bit 1) the bits are 3; a RAW snapshot going to a raster
  // skips bit 0 and keeps 2, so no delete reaches the photo's white balance.
  taken.Groups = TEditGroups{static_cast<std::uint16_t>(snapshot.Groups.Bits & ~skipped.Bits)};
  taken.Source = snapshot.Source;
  taken.Kind = source;
  for (const TSnapshotValue& v : snapshot.Values)
    if (!InGroups(v.Key, skipped) && !EditKindIgnoresKey(target, v.Key)) taken.Values.push_back(v);
  return taken;
}

std::vector<TEditChange> EditSnapshotChanges(const IEditState& state, const TEditSnapshot& snapshot) {
  return EditSnapshotChanges(state, snapshot, TEditKind::ekAny, nullptr);
}

std::vector<TEditChange> EditSnapshotChanges(const IEditState& state, const TEditSnapshot& snapshot,
                                             TEditKind target, TEditGroups* leftOut) {
  const TEditSnapshot taken = EditSnapshotFor(snapshot, target, leftOut);
  std::vector<TEditChange> changes;
  if (state) {
    // Views into taken's keys, valid because taken is not changed after this.
    std::unordered_set<std::string_view> values;
    for (const TSnapshotValue& v : taken.Values) values.insert(v.Key);
    // With tone taken and only "g.exposure" in the snapshot, a state's "g.contrast" is deleted.
    for (const std::string& key : state->Keys())
      if (InGroups(key, taken.Groups) && !values.count(key) && !EditKindIgnoresKey(target, key))
        changes.push_back(TEditChange::Delete(key));
  }
  for (const TSnapshotValue& v : taken.Values) changes.push_back(TEditChange{v.Key, false, v.Value});
  return changes;
}

TEditSnapshot& CopiedEdits() {
  static TEditSnapshot snapshot;
  return snapshot;
}

bool& HasCopiedEdits() {
  static bool has = false;
  return has;
}

}  // namespace orvid
