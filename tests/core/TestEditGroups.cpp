/*
 * Checks how an edit key is sorted into a group, how a snapshot captures chosen groups of an edit
 * state, and how that snapshot turns into changes for another state. Control runs from
 * EditGroupOfKey through CaptureEditSnapshot to EditSnapshotChanges, whose list is then applied to
 * a target or split into sets and deletes. States are built by applying changes to the empty
 * state, so a test writes just the keys it needs. The clipboard test works on shared state and
 * puts it back when done.
 */
#include <gtest/gtest.h>

#include "core/UEditGroups.h"
#include "core/UEditParams.h"

namespace orvid {
namespace {

using G = TEditGroup;
using C = TEditChange;

// Keeps the order of the change list, so comparing the result with a literal list checks the order
// of the changes as well as their keys.
std::vector<std::string> KeysOf(const std::vector<TEditChange>& changes, bool removes) {
  std::vector<std::string> keys;
  for (const auto& c : changes)
    if (c.Remove == removes) keys.push_back(c.Key);
  return keys;
}

}  // namespace

// A mask key is an m, at least one digit and a dot: "m1." counts with nothing after the dot, while
// "m.x", "mx2.a" and "m2" do not. Letter case matters, and g.exposure2 does not pass as
// g.exposure.
TEST(EditGroups, KeysToGroups) {
  struct Case {
    const char* key;
    bool has;
    // Compared only when has is true; in the other rows it is filler.
    G group;
  } cases[] = {
      {"masks", true, G::egMasks},        {"redeye", true, G::egRedEye},
      {"spots", true, G::egSpots},        {"m2.exposure", true, G::egMasks},
      {"m12.curveLuma", true, G::egMasks}, {"m1.", true, G::egMasks},
      {"m3.temperature", true, G::egMasks}, {"m.x", false, G::egMasks},
      {"M2.x", false, G::egMasks},        {"m2", false, G::egMasks},
      {"mx2.a", false, G::egMasks},       {"g.wbKelvin", true, G::egWhiteBalance},
      {"g.tint", true, G::egWhiteBalance}, {"g.blacks", true, G::egTone},
      {"g.exposure", true, G::egTone},    {"g.Exposure", false, G::egTone},
      {"g.exposure2", false, G::egTone},  {"g.dehaze", true, G::egPresence},
      {"g.vibrance", true, G::egColor},   {"g.curveLuma", true, G::egCurve},
      {"g.gradeShadowHue", true, G::egGrading}, {"g.mixRedHue", true, G::egMixer},
      {"g.filterNd", true, G::egFilter},  {"g.filterMired", true, G::egFilter},
      {"g.grainSize", true, G::egGrain},  {"g.noiseLum", true, G::egDetail},
      {"g.sharpRadius", true, G::egDetail}, {"g.cropAspect", true, G::egGeometry},
      {"g.rot90", true, G::egGeometry},   {"g.angle", true, G::egGeometry},
      {"g.cropX", false, G::egGeometry},  {"g.vigAmount", true, G::egVignette},
      {"g.lensProfile", true, G::egLens}, {"g.lensDist", true, G::egLens},
      {"g.", false, G::egTone},           {"x.exposure", false, G::egTone},
      {"exposure", false, G::egTone},     {"", false, G::egTone},
      {"G.exposure", false, G::egTone},   {"Masks", false, G::egMasks},
  };
  for (const Case& c : cases) {
    // Starts as a group that only the "spots" row expects, so in the other rows a call that
    // returns true without writing g fails.
    G g = G::egSpots;
    EXPECT_EQ(EditGroupOfKey(c.key, g), c.has) << c.key;
    if (c.has) {
      EXPECT_EQ(g, c.group) << c.key;
    }
  }
  // Every slider parameter of the whole photo has a group.
  for (const auto& array : kEditParamArrays)
    for (const TEditParamDef& p : array) {
      // Left unset because only the return value is asked for: whether a group exists, not which
      // one.
      G g;
      EXPECT_TRUE(EditGroupOfKey(ParamKey("g", p.Name), g)) << p.Name;
    }
  // The ids are indexed by the enum's number, so their order has to follow the enum; these two
  // samples would catch a shift.
  EXPECT_EQ(EditGroupIds[static_cast<int>(G::egWhiteBalance)], "wb");
  EXPECT_EQ(EditGroupIds[static_cast<int>(G::egSpots)], "spots");
}

TEST(EditGroups, CaptureTakesOnlyTheChosenGroupsInKeyOrder) {
  // The temperature and the unknown key lie outside the two groups chosen below, so neither may
  // turn up in the snapshot.
  const IEditState s = EmptyEditState()->Apply({
      C::Number("g.exposure", 1), C::Number("g.contrast", 20), C::Number("g.temperature", 5),
      C::Json("masks", "[{\"id\":2}]"), C::Number("m2.exposure", -1), C::Number("m10.exposure", 2),
      C::Text("g.unknown", "kept"),
  });
  const TEditSnapshot snap = CaptureEditSnapshot(s, MakeEditGroups({G::egTone, G::egMasks}), "IMG_1.CR2");
  std::vector<std::string> keys;
  for (const auto& v : snap.Values) keys.push_back(v.Key);
  // The order is that of plain text, not of mask numbers: m10 comes before m2 because '1' sorts
  // before '2', and m2 before masks because a digit sorts before a letter.
  EXPECT_EQ(keys, (std::vector<std::string>{"g.contrast", "g.exposure", "m10.exposure", "m2.exposure", "masks"}));
  // Index 4 is "masks" by the order checked above; its value must still be marked as JSON after
  // the capture.
  EXPECT_EQ(snap.Values[4].Value.Kind, TEditValueKind::evJson);
  EXPECT_EQ(snap.Source, "IMG_1.CR2");
  EXPECT_TRUE(snap.Groups.Has(G::egMasks));
  EXPECT_FALSE(snap.Groups.Has(G::egWhiteBalance));

  // A null state counts as one without values, yet the snapshot still names all the groups that
  // were asked for.
  const TEditSnapshot none = CaptureEditSnapshot(nullptr, TEditGroups::All());
  EXPECT_TRUE(none.Values.empty());
  EXPECT_EQ(none.Groups, TEditGroups::All());
}

TEST(EditGroups, ApplyingASnapshotTakesOverItsGroupsEntirely) {
  const IEditState source = EmptyEditState()->Apply({C::Number("g.exposure", 0.7), C::Number("g.tint", 9)});
  // The masks group is chosen although the source has no mask. That emptiness is carried too, and
  // it is what deletes the target's m2.exposure below.
  const TEditSnapshot tone = CaptureEditSnapshot(source, MakeEditGroups({G::egTone, G::egMasks}));
  const IEditState target = EmptyEditState()->Apply({
      C::Number("g.exposure", -2), C::Number("g.contrast", 30), C::Number("g.tint", 1),
      C::Number("m2.exposure", 1), C::Text("g.unknown", "x"),
  });
  const std::vector<TEditChange> changes = EditSnapshotChanges(target, tone);
  // Contrast and the mask value exist only in the target but belong to the captured groups, so
  // they are deleted. The tint and the unknown key belong to neither group and are not mentioned.
  EXPECT_EQ(KeysOf(changes, true), (std::vector<std::string>{"g.contrast", "m2.exposure"}));
  EXPECT_EQ(KeysOf(changes, false), (std::vector<std::string>{"g.exposure"}));
  const IEditState result = target->Apply(changes);
  const IEditState expect = EmptyEditState()->Apply(
      {C::Number("g.exposure", 0.7), C::Number("g.tint", 1), C::Text("g.unknown", "x")});
  // Compared by content, since the two states were built along different paths and are separate
  // objects.
  EXPECT_TRUE(result->SameAs(expect));

  // Without groups only the snapshot's own values are set; a nil target gets no deletes.
  TEditSnapshot bare;
  bare.Values.push_back({"g.exposure", TEditValue{TEditValueKind::evNumber, 3, {}}});
  bare.Values.push_back({"g.notes", TEditValue{TEditValueKind::evText, 0, "t"}});
  const std::vector<TEditChange> only = EditSnapshotChanges(target, bare);
  EXPECT_TRUE(KeysOf(only, true).empty());
  EXPECT_EQ(KeysOf(only, false), (std::vector<std::string>{"g.exposure", "g.notes"}));
  // The single change sets g.exposure, the one value the snapshot holds.
  EXPECT_EQ(EditSnapshotChanges(nullptr, tone).size(), 1u);
}

// A white balance carries only between photos of one kind: a RAW's absolute one and a JPEG's
// relative one mean nothing on the other. To a photo of the other kind the group is left out whole,
// whatever the snapshot holds of it (values, or none at all: the photo keeps its own, nothing of it
// is deleted); between photos of one kind it is taken over entirely, except the keys the photo
// ignores, which are never touched. A capture leaves out what its photo ignores.
TEST(EditGroups, AWhiteBalanceCarriesOnlyToItsKind) {
  using K = TEditKind;
  const IEditState raw = EmptyEditState()->Apply(
      {C::Number("g.wbKelvin", 5000), C::Number("g.wbTint", -12), C::Number("g.exposure", 0.5)});
  // The Kelvin here is a key that a raster ignores. It is present so that the cases can show it is
  // neither captured from this photo nor deleted on it.
  const IEditState jpeg = EmptyEditState()->Apply(
      {C::Number("g.temperature", 10), C::Number("g.exposure", -1), C::Number("g.wbKelvin", 7000)});
  // Holds no white balance key, so only the kind given at capture can tell what sort of photo it
  // came from.
  const IEditState toneOnly = EmptyEditState()->Apply({C::Number("g.exposure", 2)});
  const TEditGroups wb = MakeEditGroups({G::egWhiteBalance});
  const TEditGroups wbAndTone = MakeEditGroups({G::egWhiteBalance, G::egTone});
  struct TCase {
    const char* What;
    TEditSnapshot Snapshot;
    IEditState Target;
    K TargetKind;
    std::vector<std::string> Sets, Deletes;
    // The groups expected to be dropped for the target's kind; empty where the snapshot is taken
    // over whole.
    TEditGroups LeftOut;
  } cases[] = {
      {"a RAW's white balance on a JPEG: left out, the JPEG's own stays", CaptureEditSnapshot(raw, wbAndTone, "", K::ekRaw),
       jpeg, K::ekRaster, {"g.exposure"}, {}, wb},
      {"a JPEG's untouched white balance on a RAW: its Kelvin stays",
       CaptureEditSnapshot(toneOnly, wbAndTone, "", K::ekRaster), raw, K::ekRaw, {"g.exposure"}, {}, wb},
      {"a JPEG's relative value on a RAW: not written",
       CaptureEditSnapshot(jpeg, wb, "", K::ekRaster), raw, K::ekRaw, {}, {}, wb},
      {"a RAW as shot on a JPEG: its shift stays", CaptureEditSnapshot(toneOnly, wbAndTone, "", K::ekRaw), jpeg,
       K::ekRaster, {"g.exposure"}, {}, wb},
      {"RAW to RAW: taken over, as shot deletes the Kelvin", CaptureEditSnapshot(toneOnly, wbAndTone, "", K::ekRaw),
       raw, K::ekRaw, {"g.exposure"}, {"g.wbKelvin", "g.wbTint"}, {}},
      {"JPEG to JPEG: taken over, the stale Kelvin untouched", CaptureEditSnapshot(toneOnly, wbAndTone, "", K::ekRaster),
       jpeg, K::ekRaster, {"g.exposure"}, {"g.temperature"}, {}},
      {"no kind known, but an absolute value shows a RAW's", CaptureEditSnapshot(raw, wbAndTone), jpeg, K::ekRaster,
       {"g.exposure"}, {}, wb},
      {"no kind known, relative values show a JPEG's", CaptureEditSnapshot(jpeg->Apply({C::Delete("g.wbKelvin")}), wb),
       raw, K::ekRaw, {}, {}, wb},
      {"nothing tells the kind: the group applies, as before", CaptureEditSnapshot(toneOnly, wbAndTone), jpeg,
       K::ekRaster, {"g.exposure"}, {"g.temperature"}, {}},
      {"a target of no known kind takes all", CaptureEditSnapshot(raw, wbAndTone, "", K::ekRaw), jpeg, K::ekAny,
       {"g.exposure", "g.wbKelvin", "g.wbTint"}, {"g.temperature"}, {}},
  };
  for (const TCase& c : cases) {
    // Starts full, so a row that expects nothing left out also proves that the call overwrites the
    // set.
    TEditGroups leftOut = TEditGroups::All();
    const std::vector<TEditChange> changes = EditSnapshotChanges(c.Target, c.Snapshot, c.TargetKind, &leftOut);
    EXPECT_EQ(KeysOf(changes, false), c.Sets) << c.What;
    EXPECT_EQ(KeysOf(changes, true), c.Deletes) << c.What;
    EXPECT_EQ(leftOut, c.LeftOut) << c.What;
    // What a preset blends from: the same groups and values.
    TEditGroups presetLeftOut;
    // Filters the snapshot by kind alone, without a target state, and has to leave out the same
    // groups as the change list did.
    const TEditSnapshot taken = EditSnapshotFor(c.Snapshot, c.TargetKind, &presetLeftOut);
    EXPECT_EQ(presetLeftOut, c.LeftOut) << c.What;
    // Reads as an implication: once something was left out, the white balance must be gone from
    // the filtered groups. Where nothing was left out it demands nothing.
    EXPECT_FALSE(taken.Groups.Has(G::egWhiteBalance) && !c.LeftOut.IsEmpty()) << c.What;
  }
  // What the source does not show is not carried: the JPEG's stale absolute value stays home.
  const TEditSnapshot fromJpeg = CaptureEditSnapshot(jpeg, wbAndTone, "a.jpg", K::ekRaster);
  std::vector<std::string> keys;
  for (const auto& v : fromJpeg.Values) keys.push_back(v.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"g.exposure", "g.temperature"}));
  EXPECT_EQ(fromJpeg.Kind, K::ekRaster);
  // No kind on either side: as the plain form.
  TEditGroups none = TEditGroups::All();
  const TEditSnapshot all = CaptureEditSnapshot(toneOnly, wbAndTone);
  // Only the number of changes is compared, with ekAny passed on one side and no kind named on the
  // other.
  EXPECT_EQ(EditSnapshotChanges(jpeg, all, K::ekAny, &none).size(), EditSnapshotChanges(jpeg, all).size());
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_TRUE(EditKindIgnoresKey(K::ekRaster, "g.wbKelvin"));
  EXPECT_FALSE(EditKindIgnoresKey(K::ekRaw, "g.wbKelvin"));
  // The rule is tied to the whole photo's key: the same name under a mask scope is not ignored.
  EXPECT_FALSE(EditKindIgnoresKey(K::ekRaster, "m1.wbKelvin"));
}

TEST(EditGroups, ClipboardStartsEmptyAndHoldsACopy) {
  // Holds only if no earlier test in the same process has left a copy behind.
  EXPECT_FALSE(HasCopiedEdits());
  CopiedEdits() = CaptureEditSnapshot(EmptyEditState()->Apply({C::Number("g.exposure", 1)}),
                                      MakeEditGroups({G::egTone}), "a");
  // The flag is separate from the snapshot and is set by hand; here storing a snapshot and raising
  // the flag are two steps.
  HasCopiedEdits() = true;
  EXPECT_EQ(CopiedEdits().Values.size(), 1u);
  // Both the snapshot and the flag are reset, because they outlive this test and later ones in the
  // process would see them.
  CopiedEdits() = {};
  HasCopiedEdits() = false;
}

}  // namespace orvid
