// Carrying edits to other photos: what a target takes of a snapshot or a preset, and what a sync
// counts, with the photos' edits held by the test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/UEditState.h"
#include "presets/UColorFilter.h"
#include "presets/UEditTransfer.h"

namespace orvid {
namespace {

using G = TEditGroup;
using K = TEditKind;

TSnapshotValue Number(const char* key, double v) {
  TSnapshotValue s;
  s.Key = key;
  s.Value.Kind = TEditValueKind::evNumber;
  s.Value.Num = v;
  return s;
}

// White balance and tone taken from a RAW.
TEditSnapshot RawLook() {
  TEditSnapshot snap;
  snap.Groups = MakeEditGroups({G::egWhiteBalance, G::egTone});
  snap.Values = {Number("g.exposure", 1), Number("g.wbKelvin", 4200), Number("g.wbTint", 12)};
  snap.Kind = K::ekRaw;
  return snap;
}

IEditState StateOf(std::initializer_list<std::pair<const char*, double>> values) {
  std::vector<TEditChange> changes;
  for (const auto& [key, v] : values) changes.push_back(TEditChange::Number(key, v));
  return EmptyEditState()->Apply(changes);
}

// The photos of a sync as the test holds them: their state, whether it is read-only, whether they
// develop and their kind.
struct TPhotos {
  struct TPhoto {
    IEditState State = EmptyEditState();
    bool ReadOnly = false;
    bool Develops = true;
    TEditKind Kind = K::ekRaw;
  };
  std::map<std::string, TPhoto> Photos;
  std::vector<std::string> Applied;  // every photo offered changes, in order

  TSyncHooks Hooks() {
    TSyncHooks h;
    h.StateOf = [this](const std::string& id) { return Photos.at(id).State; };
    h.ReadOnly = [this](const std::string& id) { return Photos.at(id).ReadOnly; };
    h.Apply = [this](const std::string& id, const std::vector<TEditChange>& changes) {
      Applied.push_back(id);
      TPhoto& p = Photos.at(id);
      if (p.ReadOnly) return false;
      const IEditState after = p.State->Apply(changes);
      const bool changed = !after->SameAs(p.State);
      p.State = after;
      return changed;
    };
    h.TargetOf = [this](const std::string& id) {
      TEditTarget t;
      t.Id = id;
      t.Develops = Photos.at(id).Develops;
      t.Kind = Photos.at(id).Kind;
      return t;
    };
    return h;
  }
};

TEST(EditTransfer, ATargetOfTheOtherKindKeepsItsOwnWhiteBalance) {
  const IEditState state = StateOf({{"g.temperature", 20}, {"g.contrast", 30}});
  struct TCase {
    TEditKind Target;
    TEditGroups LeftOut;
    std::vector<std::string> Keys;  // after the changes
  } cases[] = {
      // A RAW takes everything; the tone group's contrast goes, the relative white balance too.
      {K::ekRaw, {}, {"g.exposure", "g.wbKelvin", "g.wbTint"}},
      // A raster keeps its white balance whole, its own relative shift included.
      {K::ekRaster, MakeEditGroups({G::egWhiteBalance}), {"g.exposure", "g.temperature"}},
      // Nothing known of the target: the snapshot as it is.
      {K::ekAny, {}, {"g.exposure", "g.wbKelvin", "g.wbTint"}},
  };
  for (const TCase& c : cases) {
    const TEditTake take = TEditTake::Of(RawLook(), TEditTarget::OfKind(c.Target));
    EXPECT_EQ(take.LeftOut, c.LeftOut) << static_cast<int>(c.Target);
    EXPECT_EQ(state->Apply(take.Changes(state))->Keys(), c.Keys) << static_cast<int>(c.Target);
  }
}

TEST(EditTransfer, APresetGivesTheSameChangesToApplyPreviewAndTile) {
  TPreset preset;
  preset.Snapshot = RawLook();
  const IEditState state = StateOf({{"g.exposure", 0.5}, {"g.wbTint", 3}});
  TEditGroups leftOut;
  // Replaced on a raster: the tone is the preset's, the white balance group stays out.
  const std::vector<TEditChange> replace =
      PresetChangesFor(preset, state, false, TEditTarget::OfKind(K::ekRaster), "", &leftOut);
  EXPECT_EQ(leftOut, MakeEditGroups({G::egWhiteBalance}));
  const IEditState replaced = state->Apply(replace);
  EXPECT_DOUBLE_EQ(replaced->Num("g.exposure", 0), 1);
  EXPECT_DOUBLE_EQ(replaced->Num("g.wbTint", 0), 3);
  // Added on a RAW: the exposure adds up, the white balance (not additive) is set.
  const IEditState added =
      state->Apply(PresetChangesFor(preset, state, true, TEditTarget::OfKind(K::ekRaw), "", &leftOut));
  EXPECT_TRUE(leftOut.IsEmpty());
  EXPECT_DOUBLE_EQ(added->Num("g.exposure", 0), 1.5);
  EXPECT_DOUBLE_EQ(added->Num("g.wbKelvin", 0), 4200);
  // A colour filter makes its own changes whatever the mode and the kind.
  TPreset filter = ColorFilterPresets().front();
  for (const bool additive : {false, true}) {
    const std::vector<TEditChange> changes =
        PresetChangesFor(filter, state, additive, TEditTarget::OfKind(K::ekRaster), "F", &leftOut);
    EXPECT_TRUE(leftOut.IsEmpty());
    EXPECT_EQ(state->Apply(changes)->Text("masks", ""),
              state->Apply(ColorFilterChanges(filter.FilterId, state, "F"))->Text("masks", ""));
  }
}

TEST(EditTransfer, ASyncCountsEachTargetOnceWithItsReason) {
  TPhotos photos;
  photos.Photos["changed"] = {};
  photos.Photos["same"] = {StateOf({{"g.exposure", 1}, {"g.wbKelvin", 4200}, {"g.wbTint", 12}})};
  photos.Photos["locked"] = {EmptyEditState(), true};
  photos.Photos["blind"] = {EmptyEditState(), false, false};
  photos.Photos["jpeg"] = {StateOf({{"g.temperature", 5}}), false, true, K::ekRaster};
  photos.Photos["jpegSame"] = {StateOf({{"g.exposure", 1}}), false, true, K::ekRaster};
  const std::vector<std::string> order = {"changed", "same", "locked", "blind", "jpeg", "jpegSame"};
  const TSyncTally tally = SyncEdits(RawLook(), order, photos.Hooks());
  EXPECT_EQ(tally.Changed, 2);  // "changed" and "jpeg"
  EXPECT_EQ(tally.Same, 2);     // "same" and "jpegSame", which has all it uses
  EXPECT_EQ(tally.Locked, 1);
  EXPECT_EQ(tally.Undevelopable, 1);
  EXPECT_EQ(tally.LeftOut, 2);
  EXPECT_EQ(tally.LeftOutGroups, MakeEditGroups({G::egWhiteBalance}));
  // A photo that does not develop is never offered changes; the others once each, in order.
  EXPECT_EQ(photos.Applied, (std::vector<std::string>{"changed", "same", "locked", "jpeg", "jpegSame"}));
  EXPECT_DOUBLE_EQ(photos.Photos["jpeg"].State->Num("g.temperature", 0), 5) << "its own white balance";
  EXPECT_FALSE(photos.Photos["jpeg"].State->Has("g.wbKelvin"));
  EXPECT_TRUE(photos.Photos["locked"].State->IsEmpty());

  // A raster that uses nothing of a white-balance-only sync is left out, not counted as the same.
  TEditSnapshot wbOnly = RawLook();
  wbOnly.Groups = MakeEditGroups({G::egWhiteBalance});
  wbOnly.Values.erase(wbOnly.Values.begin());
  const TSyncTally unused = SyncEdits(wbOnly, {"jpeg"}, photos.Hooks());
  EXPECT_EQ(unused.Changed + unused.Same, 0);
  EXPECT_EQ(unused.LeftOut, 1);
}

TEST(EditTransfer, ATargetIsAskedOfThePhotoIntake) {
  // A file that is not there cannot be developed; its kind follows from its name.
  for (const auto& [id, kind] : {std::pair<std::string, TEditKind>{"/nowhere/a.jpg", K::ekRaster},
                                 std::pair<std::string, TEditKind>{"/nowhere/a.NEF", K::ekRaw}}) {
    const TEditTarget target = TEditTarget::Of(id);
    EXPECT_EQ(target.Id, id);
    EXPECT_EQ(target.Kind, kind) << id;
    EXPECT_FALSE(target.Develops) << id;
  }
}

}  // namespace
}  // namespace orvid
