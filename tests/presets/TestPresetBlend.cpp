/*
 * Checks the arithmetic that applies a preset to a photo's edit state at a given amount, in
 * replace or add mode. PresetTargetState gives the state at full amount, and BlendPreset gives the
 * changes that lead from the photo towards it, which an edit session can apply as one step. How a
 * key is blended depends on what it is: plain numbers run in a straight line, white balance, color
 * wheels and curves have rules of their own, and values without a range switch over whole. The
 * helpers build states and snapshots in memory and turn the changes into short texts, so both
 * content and order are compared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PresetTestSupport.h"
#include "core/UEditState.h"
#include "develop/UToneCurve.h"
#include "presets/UPresetBlend.h"

namespace orvid {
namespace {

using test::JsonValue;
using test::NumberValue;
using G = TEditGroup;

// Numbers and JSON texts are given apart because each value carries its kind. Values go in as they
// are, even out of range, which some tests rely on.
IEditState State(std::initializer_list<std::pair<const char*, double>> numbers,
                 std::initializer_list<std::pair<const char*, const char*>> json = {}) {
  TEditState::TMap map;
  for (const auto& [k, v] : numbers) map[k] = TEditValue{TEditValueKind::evNumber, v, {}};
  for (const auto& [k, t] : json) map[k] = TEditValue{TEditValueKind::evJson, 0, t};
  return TEditState::Make(std::move(map));
}

// Groups and values are independent. A group listed without a value for one of its keys means that
// replace mode resets that key, while values without groups reset nothing.
TEditSnapshot Snap(std::initializer_list<G> groups, std::vector<TSnapshotValue> values) {
  TEditSnapshot s;
  s.Groups = MakeEditGroups(groups);
  s.Values = std::move(values);
  return s;
}

// "key=value" for a set, "-key" for a delete, in order.
std::vector<std::string> Describe(const std::vector<TEditChange>& changes) {
  std::vector<std::string> out;
  for (const TEditChange& c : changes) {
    if (c.Remove) {
      out.push_back("-" + c.Key);
    } else if (c.Value.Kind == TEditValueKind::evNumber) {
      char buf[64];
      // Two decimals hide rounding noise. Tests that need more look at the numbers themselves.
      std::snprintf(buf, sizeof buf, "%s=%.2f", c.Key.c_str(), c.Value.Num);
      out.push_back(buf);
    } else {
      out.push_back(c.Key + "=" + c.Value.Text);
    }
  }
  return out;
}

using V = std::vector<std::string>;

// A scope is "g" or "m" with something after it. A key of another form gives no parameter name,
// even though KeyScope still returns the part before the dot. Names are matched exactly, including
// letter case, and a mask key has the same range as its counterpart for the whole photo.
TEST(PresetBlend, NamesScopesAndRanges) {
  struct Case {
    const char* key;
    const char* param;
    const char* scope;
    bool has;
    double lo, hi, def;
    // Additive tells whether add mode sums the two values or just takes the preset's. Interpolated
    // tells whether a straight line between the values is right; hues are interpolated but not
    // additive, and white balance is neither, as it has rules of its own.
    bool additive, interpolated;
  } cases[] = {
      {"g.exposure", "exposure", "g", true, -5, 5, 0, true, true},
      {"m3.exposure", "exposure", "m3", true, -5, 5, 0, true, true},
      {"mx.exposure", "exposure", "mx", true, -5, 5, 0, true, true},
      {"m.exposure", "", "m", false, 0, 0, 0, false, false},
      {"gg.exposure", "", "gg", false, 0, 0, 0, false, false},
      {"exposure", "", "", false, 0, 0, 0, false, false},
      {"g.Exposure", "Exposure", "g", false, 0, 0, 0, false, false},
      {"g.filterHue", "filterHue", "g", true, 0, 360, 0, false, true},
      {"g.sharpRadius", "sharpRadius", "g", true, 0.5, 3, 1, false, true},
      {"g.lensFocal", "lensFocal", "g", true, 0, 800, 0, false, true},
      {"g.lensDist", "lensDist", "g", true, 0, 200, 100, true, true},
      {"g.grainSize", "grainSize", "g", true, 0, 100, 25, true, true},
      {"g.vigMidpoint", "vigMidpoint", "g", true, 0, 100, 50, true, true},
      {"g.perspH", "perspH", "g", true, -100, 100, 0, true, true},
      {"g.dehaze", "dehaze", "g", true, -100, 100, 0, true, true},
      {"g.wbKelvin", "wbKelvin", "g", true, 2000, 25000, 5500, false, false},
      {"g.wbTint", "wbTint", "g", true, -150, 150, 0, false, false},
      {"g.gradeGlobalHue", "gradeGlobalHue", "g", true, 0, 360, 0, false, true},
      {"m2.gradeShadowsSat", "gradeShadowsSat", "m2", true, 0, 100, 0, true, true},
      {"g.gradeMidtonesLum", "gradeMidtonesLum", "g", true, -100, 100, 0, true, true},
      {"g.gradeShadowHue", "gradeShadowHue", "g", false, 0, 0, 0, false, false},
      {"g.gradeBlend", "gradeBlend", "g", true, 0, 100, 50, true, true},
      {"g.gradeBalance", "gradeBalance", "g", true, -100, 100, 0, true, true},
      {"g.mixMagentaLum", "mixMagentaLum", "g", true, -100, 100, 0, true, true},
      {"g.mixPinkSat", "mixPinkSat", "g", false, 0, 0, 0, false, false},
      {"g.mixRedSatx", "mixRedSatx", "g", false, 0, 0, 0, false, false},
      {"g.curveLuma", "curveLuma", "g", false, 0, 0, 0, false, false},
      {"g.cropL", "cropL", "g", false, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParamNameOfKey(c.key), c.param) << c.key;
    EXPECT_EQ(KeyScope(c.key), c.scope) << c.key;
    TBlendRange r;
    ASSERT_EQ(BlendRange(c.key, r), c.has) << c.key;
    // Without a range the fields of r mean nothing, so they are not compared.
    if (!c.has) continue;
    EXPECT_EQ(r.Min, c.lo) << c.key;
    EXPECT_EQ(r.Max, c.hi) << c.key;
    EXPECT_EQ(r.Default, c.def) << c.key;
    EXPECT_EQ(r.Additive, c.additive) << c.key;
    EXPECT_EQ(r.Interpolated, c.interpolated) << c.key;
  }
  for (const char* k : {"g.curveLuma", "m4.curveB", "g.curveRgb"}) EXPECT_TRUE(IsCurveKey(k)) << k;
  // A curve key needs both a scope and a known curve name, so the bare "g.curve" and a longer name
  // are refused.
  for (const char* k : {"g.curve", "curveLuma", "g.curveLumaX"}) EXPECT_FALSE(IsCurveKey(k)) << k;
}

TEST(PresetBlend, AmountsAtTheEnds) {
  const IEditState state = State({{"g.exposure", 1}, {"g.contrast", 20}, {"g.vibrance", 5}});
  const TEditSnapshot snap = Snap({G::egTone}, {NumberValue("g.exposure", 2), NumberValue("g.blacks", -10)});
  // An amount that is zero, negative or not a number gives no change at all, not even the deletes
  // of covered keys.
  for (double a : {0.0, -1.0, std::nan("")}) EXPECT_TRUE(BlendPreset(state, snap, a, false).empty()) << a;
  // Amounts above 1 act as 1, so a preset is never pushed beyond its own values.
  for (double a : {1.0, 7.0}) {
    const auto changes = BlendPreset(state, snap, a, false);
    // Sets in key order, then the deletes of the covered group.
    EXPECT_EQ(Describe(changes), (V{"g.blacks=-10.00", "g.exposure=2.00", "-g.contrast"}));
    // The changes at full amount must lead to the very state PresetTargetState describes, since
    // the two are used for the same thing by different callers.
    EXPECT_TRUE(state->Apply(changes)->SameAs(PresetTargetState(state, snap, false)));
  }
  // No state is the empty state.
  EXPECT_EQ(Describe(BlendPreset(nullptr, snap, 1, false)), (V{"g.blacks=-10.00", "g.exposure=2.00"}));
  // A missing value starts from its default, here 0, so half of -10 is -5 and half of 2 is 1.
  EXPECT_EQ(Describe(BlendPreset(nullptr, snap, 0.5, false)), (V{"g.blacks=-5.00", "g.exposure=1.00"}));
}

TEST(PresetBlend, TargetStates) {
  const IEditState photo = State({{"g.exposure", 0.5}, {"g.contrast", 30}, {"g.filterHue", 100},
                                  {"g.sharpRadius", 2}, {"g.vibrance", 5}, {"g.saturation", 90}});
  // Replace mode resets the group's other keys and leaves other groups alone.
  const IEditState replaced = PresetTargetState(photo, Snap({G::egTone}, {NumberValue("g.exposure", 1)}), false);
  // Contrast belongs to the tone group but is not held by the preset, so it is gone. Vibrance,
  // saturation and the others are outside the group and stay.
  EXPECT_EQ(replaced->Keys(), (V{"g.exposure", "g.filterHue", "g.saturation", "g.sharpRadius", "g.vibrance"}));
  EXPECT_EQ(replaced->Num("g.exposure", 0), 1);

  // Each value shows one rule of add mode: exposure is summed, 0.5 + 1.0 = 1.5; hue and radius are
  // not additive and are replaced; vibrance 5 - 5 lands on the default, so its key is dropped;
  // saturation 90 + 40 is held at 100; the curve is taken over as it is.
  const TEditSnapshot add = Snap({G::egTone, G::egColor},
                                 {NumberValue("g.exposure", 1.0), NumberValue("g.filterHue", 30),
                                  NumberValue("g.sharpRadius", 1.5), NumberValue("g.vibrance", -5),
                                  NumberValue("g.saturation", 40), JsonValue("g.curveLuma", "[[0,0.1],[1,1]]")});
  const IEditState added = PresetTargetState(photo, add, true);
  EXPECT_DOUBLE_EQ(added->Num("g.exposure", 0), 1.5);
  EXPECT_EQ(added->Num("g.filterHue", 0), 30);
  EXPECT_EQ(added->Num("g.sharpRadius", 0), 1.5);
  EXPECT_FALSE(added->Has("g.vibrance"));  // back at the default
  EXPECT_EQ(added->Num("g.saturation", 0), 100);  // clamped
  EXPECT_EQ(added->Num("g.contrast", 0), 30);     // covered, not held: kept in add mode
  EXPECT_EQ(added->Text("g.curveLuma"), "[[0,0.1],[1,1]]");
  // The sum 4.5 + 1.0 = 5.5 is held at the upper end of the exposure range.
  EXPECT_EQ(PresetTargetState(State({{"g.exposure", 4.5}}), add, true)->Num("g.exposure", 0), 5);
}

// A key that is missing on one side counts as its default while plain numbers are blended:
// exposure from 1 towards the default 0 at 0.25 gives 0.75, and grain size from 75 towards the
// default 25 at 0.5 gives 50. At full amount a reset key is deleted instead of being stored at its
// default.
TEST(PresetBlend, NumbersBetweenTheEnds) {
  // Color temperature is blended by its reciprocal, not by the kelvin number. 5000 and 10000 are
  // 200 and 100 in units of a millionth; halfway is 150, which is 6666.67 K. In the same way 4000
  // and 8000 meet at 5333.33 and not at 6000.
  struct Case {
    std::vector<std::pair<const char*, double>> photo;
    // When only one side has a white balance value there is nothing to blend with, so it switches
    // over whole at 0.5: a preset's 6500 is missing at 0.4 and fully there at 0.5, and a reset is
    // ignored at 0.49 and deletes the key at 0.5. With a tint on both sides, 10 and 20 at 0.3 give
    // 13.
    std::vector<std::pair<const char*, double>> preset;
    // Left empty, the preset covers no group, so no key of the photo can be reset.
    TEditGroups groups;
    // The range is applied after the blend, not before it: from 4 towards 9 at 0.9 is 8.5, which
    // is held at 5. Limiting the preset to 5 first would give 4.9. Crop values have no range, so
    // any amount above 0 takes the preset's value or deletes the key.
    double amount;
    V expected;
  } cases[] = {
      {{{"g.exposure", 1}}, {{"g.exposure", 2}}, {}, 0.25, {"g.exposure=1.25"}},
      {{{"g.exposure", 1}}, {}, MakeEditGroups({G::egTone}), 0.25, {"g.exposure=0.75"}},
      {{{"g.exposure", 1}}, {}, MakeEditGroups({G::egTone}), 1, {"-g.exposure"}},
      {{{"g.wbKelvin", 5000}}, {{"g.wbKelvin", 10000}}, {}, 0.5, {"g.wbKelvin=6666.67"}},
      {{}, {{"g.wbKelvin", 6500}}, {}, 0.4, {}},
      {{}, {{"g.wbKelvin", 6500}}, {}, 0.5, {"g.wbKelvin=6500.00"}},
      {{{"g.wbKelvin", 6500}}, {}, MakeEditGroups({G::egWhiteBalance}), 0.49, {}},
      {{{"g.wbKelvin", 6500}}, {}, MakeEditGroups({G::egWhiteBalance}), 0.5, {"-g.wbKelvin"}},
      {{}, {{"g.wbTint", 20}}, {}, 0.4, {}},
      {{}, {{"g.wbTint", 20}}, {}, 0.6, {"g.wbTint=20.00"}},
      {{{"g.wbTint", 10}}, {{"g.wbTint", 20}}, {}, 0.3, {"g.wbTint=13.00"}},
      {{{"m2.wbKelvin", 4000}}, {{"m2.wbKelvin", 8000}}, {}, 0.5, {"m2.wbKelvin=5333.33"}},
      {{{"g.grainSize", 75}}, {}, MakeEditGroups({G::egGrain}), 0.5, {"g.grainSize=50.00"}},
      {{{"g.exposure", 4}}, {{"g.exposure", 9}}, {}, 0.9, {"g.exposure=5.00"}},
      {{{"g.cropL", 0.1}}, {{"g.cropL", 0.3}}, {}, 0.01, {"g.cropL=0.30"}},
      {{{"g.cropL", 0.1}}, {}, MakeEditGroups({G::egGeometry}), 0.01, {"-g.cropL"}},
  };
  for (const Case& c : cases) {
    TEditState::TMap map;
    for (const auto& [k, v] : c.photo) map[k] = TEditValue{TEditValueKind::evNumber, v, {}};
    TEditSnapshot snap;
    snap.Groups = c.groups;
    for (const auto& [k, v] : c.preset) snap.Values.push_back(NumberValue(k, v));
    // An empty list of expected changes has no first entry to print, hence the word in its place.
    EXPECT_EQ(Describe(BlendPreset(TEditState::Make(map), snap, c.amount, false)), c.expected)
        << (c.expected.empty() ? "nothing" : c.expected[0]) << " at " << c.amount;
  }
}

// Hue and saturation of one wheel are blended together as a vector, with hue as the angle and
// saturation as the length. Blending the hue by itself would drift through colors that neither
// side has.
TEST(PresetBlend, GradingVectorsPairWithinTheirScope) {
  const TEditSnapshot toGreen = Snap({}, {NumberValue("g.gradeShadowsHue", 120), NumberValue("g.gradeShadowsSat", 40)});
  // The photo's wheel has no length, so it has no direction either: halfway the hue is the
  // preset's full 120 and just the saturation is halved. The saturation change comes before the
  // hue.
  EXPECT_EQ(Describe(BlendPreset(nullptr, toGreen, 0.5, false)), (V{"g.gradeShadowsSat=20.00", "g.gradeShadowsHue=120.00"}));
  // Opposite hues of equal strength cancel out: both keys go.
  const IEditState red = State({{"g.gradeHighlightsSat", 10}});
  const TEditSnapshot cyan = Snap({}, {NumberValue("g.gradeHighlightsHue", 180), NumberValue("g.gradeHighlightsSat", 10)});
  EXPECT_EQ(Describe(BlendPreset(red, cyan, 0.5, false)), (V{"-g.gradeHighlightsSat", "-g.gradeHighlightsHue"}));
  // A hue that comes out negative is turned into 0..360.
  const IEditState blue = State({{"g.gradeGlobalHue", 240}, {"g.gradeGlobalSat", 50}});
  const TEditSnapshot magenta = Snap({}, {NumberValue("g.gradeGlobalHue", 300), NumberValue("g.gradeGlobalSat", 50)});
  // The two vectors stand 60 degrees apart and are both 50 long. Their middle lies 30 degrees from
  // each, so its length is 50 times the cosine of 30 degrees, about 43.3, and its angle is 270.
  // The mean of the saturations would be 50.
  const auto mid = BlendPreset(blue, magenta, 0.5, false);
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_NEAR(mid[0].Value.Num, 50 * std::cos(30 * 3.14159265358979 / 180), 1e-9);
  EXPECT_NEAR(mid[1].Value.Num, 270, 1e-9);
  // A mask's wheel pairs with the mask's own saturation, not the photo's.
  const IEditState masked = State({{"g.gradeShadowsSat", 80}, {"g.gradeShadowsHue", 90}});
  // The mask has no wheel yet and starts from zero, which gives 20. Starting from the photo's 80
  // at hue 90 would give another length and another hue.
  const TEditSnapshot maskPreset = Snap({}, {NumberValue("m2.gradeShadowsHue", 120), NumberValue("m2.gradeShadowsSat", 40)});
  EXPECT_EQ(Describe(BlendPreset(masked, maskPreset, 0.5, false)),
            (V{"m2.gradeShadowsSat=20.00", "m2.gradeShadowsHue=120.00"}));
  // A wheel stored outside its rows is blended from within them: saturation 180 counts as 100.
  const IEditState over = State({{"g.gradeMidtonesSat", 180}, {"g.gradeMidtonesHue", 60}});
  const TEditSnapshot same = Snap({}, {NumberValue("g.gradeMidtonesHue", 60), NumberValue("g.gradeMidtonesSat", 20)});
  // Both vectors point at 60 degrees, so the lengths average: (100 + 20) / 2 = 60. With the stored
  // 180 it would be 100.
  EXPECT_EQ(Describe(BlendPreset(over, same, 0.5, false)), (V{"g.gradeMidtonesSat=60.00", "g.gradeMidtonesHue=60.00"}));
}

TEST(PresetBlend, TextsMasksAndCurves) {
  const TEditSnapshot masks = Snap({G::egMasks}, {JsonValue("masks", R"([{"id":1,"c":[]}])")});
  // A list of masks has no halfway state, so even an amount of 0.1 puts in the whole list.
  EXPECT_EQ(Describe(BlendPreset(nullptr, masks, 0.1, false)), (V{R"(masks=[{"id":1,"c":[]}])"}));

  // A photo without a curve counts as the straight line. At 0.5 that line is at 0.5 and the
  // preset's curve at 0.6, so the middle is 0.55.
  const TEditSnapshot curve = Snap({G::egCurve}, {JsonValue("g.curveLuma", "[[0,0],[0.5,0.6],[1,1]]")});
  EXPECT_EQ(Describe(BlendPreset(nullptr, curve, 0.5, false)),
            (V{"g.curveLuma=[[0.0000,0.0000],[0.5000,0.5500],[1.0000,1.0000]]"}));
  // Towards no curve: a blend that ends at the identity removes the key.
  const IEditState bent = State({}, {{"g.curveLuma", "[[0,0],[0.5,0.6],[1,1]]"}});
  // The preset covers the curve group but holds no curve, so the target is the straight line.
  // Halfway is still bent and therefore kept.
  EXPECT_EQ(Describe(BlendPreset(bent, Snap({G::egCurve}, {}), 0.5, false)),
            (V{"g.curveLuma=[[0.0000,0.0000],[0.5000,0.5500],[1.0000,1.0000]]"}));
  // At full amount the result is the straight line, given as an empty text to say that no curve
  // needs to be stored.
  EXPECT_EQ(BlendCurve("[[0,0.1],[1,0.9]]", "[[0,0],[1,1]]", 1), "");
  // Text that cannot be read as a curve gives no error; against the straight line the result is
  // empty too.
  EXPECT_EQ(BlendCurve("not a curve", "[[0,0],[1,1]]", 0.5), "");
}

// Two curves are blended at the positions of both. The points of b start at 0.03 and go up by
// 0.12, so as written they meet the eighths of a only at 0.75, and the joined list grows too long
// to be kept as it is.
TEST(PresetBlend, CurvesWithManyPositionsUseSixteenEvenOnes) {
  TCurve a, b;
  for (int i = 0; i < 9; ++i) a.push_back({i / 8.0, i / 8.0 * 0.9});
  for (int i = 0; i < 9; ++i) b.push_back({0.03 + i * 0.12, std::min(1.0, 0.03 + i * 0.12)});
  // Normalizing brings b into the form of a stored curve before it becomes text. Reading the
  // result back checks what would really be stored.
  const TCurve blended = CurveFromJson(BlendCurve(CurveToJson(a), CurveToJson(NormalizeCurve(b)), 0.5));
  ASSERT_EQ(blended.size(), 16u);
  // The tolerance covers the four decimals of the curve text: 1/15 is stored as 0.0667, which is
  // off by about 0.00003.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(blended[i].X, i / 15.0, 1e-4) << i;
  // Positions closer than 1e-4 count once.
  EXPECT_EQ(CurveFromJson(BlendCurve("[[0,0],[0.5,0.4],[1,1]]", "[[0,0],[0.50005,0.6],[1,1]]", 0.5)).size(), 3u);
}

TEST(PresetBlend, AddModeBlends) {
  const IEditState photo = State({{"g.exposure", 0.5}});
  const TEditSnapshot snap = Snap({G::egTone}, {NumberValue("g.exposure", 1.0)});
  // The target is the sum, 0.5 + 1.0 = 1.5, and the amount runs between the photo and that sum. At
  // 0.5 this gives 1.0, which is the photo's value plus half of the preset's.
  EXPECT_EQ(Describe(BlendPreset(photo, snap, 1, true)), (V{"g.exposure=1.50"}));
  EXPECT_EQ(Describe(BlendPreset(photo, snap, 0.5, true)), (V{"g.exposure=1.00"}));
  // Other values a preset holds are set, whatever the mode.
  const TEditSnapshot text = Snap({}, {TSnapshotValue{"redeye", TEditValue{TEditValueKind::evText, 0, "x"}}});
  // A plain text has no range and cannot be added to or blended, so it is put in whole at an
  // amount of just 0.2.
  EXPECT_EQ(Describe(BlendPreset(photo, text, 0.2, true)), (V{"redeye=x"}));
}

}  // namespace
}  // namespace orvid
