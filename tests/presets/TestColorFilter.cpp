/*
 * Checks the edit changes that a colour filter makes for a photo. A filter id and the photo's
 * state, which may be null, go into ColorFilterChanges; Describe turns the result into short
 * strings, and MasksOf reads the mask list back from its first change. Solid filters write "g."
 * keys, while graduated ones write the whole mask list first and then the keys of the mask they
 * added. The last test ties the filters to the preset list, where PresetChanges must lead to the
 * same changes.
 */
#include <gtest/gtest.h>

#include "PresetTestSupport.h"
#include "core/UEditState.h"
#include "develop/UMasks.h"
#include "presets/UColorFilter.h"

namespace orvid {
namespace {

using V = std::vector<std::string>;

// Writes a removal as "-key", a number as "key=18.0" and other values as "key=json". The order is
// kept, so comparing the strings also checks the order of the changes.
std::vector<std::string> Describe(const std::vector<TEditChange>& changes) {
  std::vector<std::string> out;
  for (const TEditChange& c : changes) {
    if (c.Remove) out.push_back("-" + c.Key);
    else if (c.Value.Kind == TEditValueKind::evNumber) out.push_back(c.Key + "=" + FormatEditNumber(c.Value.Num));
    else out.push_back(c.Key + "=json");
  }
  return out;
}

IEditState WithMasks(const TMaskList& masks) {
  TEditState::TMap map;
  map["masks"] = TEditValue{TEditValueKind::evJson, 0, MasksToJson(masks)};
  map["g.exposure"] = TEditValue{TEditValueKind::evNumber, 1, {}};
  return TEditState::Make(map);
}

// The masks that the first change writes.
TMaskList MasksOf(const std::vector<TEditChange>& changes) {
  // EXPECT is used because the ASSERT macros of GoogleTest work only in functions that return
  // void.
  EXPECT_FALSE(changes.empty());
  EXPECT_EQ(changes[0].Key, "masks");
  return MasksFromJson(changes[0].Value.Text);
}

TEST(ColorFilters, SolidFilters) {
  // A filter sets the filter keys it needs and removes the others, so it replaces an earlier solid
  // filter instead of mixing with what that one left behind.
  EXPECT_EQ(Describe(ColorFilterChanges("w81a", nullptr, "")),
            (V{"g.filterMired=18.0", "-g.filterHue", "-g.filterDensity", "-g.filterNd"}));
  EXPECT_EQ(Describe(ColorFilterChanges("skylight", nullptr, "")),
            (V{"-g.filterMired", "g.filterHue=350.0", "g.filterDensity=12.0", "-g.filterNd"}));
  // This id differs from the one above in a single capital letter, yet it is another filter, one
  // that works through the colour mix. Ids must therefore be matched with letter case.
  EXPECT_EQ(Describe(ColorFilterChanges("skyLight", nullptr, "")),
            (V{"-g.filterMired", "-g.filterHue", "-g.filterDensity", "-g.filterNd", "g.mixBlueLum=-22.0",
               "g.mixAquaLum=-16.0", "g.mixBlueSat=12.0", "g.mixAquaSat=8.0"}));
  // Wrong case, an empty id, a shortened id and a trailing blank all count as unknown, and an
  // unknown id gives no changes rather than an error.
  for (const char* id : {"SKYLIGHT", "", "w81", "nd06 "}) EXPECT_TRUE(ColorFilterChanges(id, nullptr, "").empty()) << id;
  TColorFilterDef def;
  EXPECT_FALSE(FindColorFilter("Skylight", def));
  EXPECT_TRUE(def.Id.empty());
  ASSERT_TRUE(FindColorFilter("tobacco06", def));
  EXPECT_EQ(def.Nd, 1.3);
  EXPECT_EQ(def.Transition, TFilterTransition::ftMedium);
}

TEST(ColorFilters, GraduatedFiltersAddAMask) {
  // The expected components show the three shapes. A plain filter has one linear component;
  // blueBottom has its distances taken from 1, so 0.30 and 0.56 become 0.70 and 0.44; the two
  // "rev" filters need a second component that is intersected with the first.
  struct Case {
    const char* id;
    std::vector<TMaskComponent> components;
    V values;
  } cases[] = {
      {"nd06", {MakeLinearComponent(0.5, 0.18, 0.5, 0.68, TMaskOp::moAdd)},
       {"-m1.filterMired", "-m1.filterHue", "-m1.filterDensity", "m1.filterNd=2.0"}},
      {"blueBottom", {MakeLinearComponent(0.5, 1 - 0.30, 0.5, 1 - 0.56, TMaskOp::moAdd)},
       {"-m1.filterMired", "m1.filterHue=215.0", "m1.filterDensity=45.0", "-m1.filterNd"}},
      {"nd06rev",
       {MakeLinearComponent(0.5, 0.5, 0.5, 0.0, TMaskOp::moAdd),
        MakeLinearComponent(0.5, 0.5, 0.5, 0.53, TMaskOp::moIntersect)},
       {"-m1.filterMired", "-m1.filterHue", "-m1.filterDensity", "m1.filterNd=2.0"}},
      {"sunsetRev",
       {MakeLinearComponent(0.5, 0.5, 0.5, 0.0, TMaskOp::moAdd),
        MakeLinearComponent(0.5, 0.5, 0.5, 0.53, TMaskOp::moIntersect)},
       {"-m1.filterMired", "m1.filterHue=24.0", "m1.filterDensity=55.0", "-m1.filterNd"}},
      {"nd09hard", {MakeLinearComponent(0.5, 0.42, 0.5, 0.50, TMaskOp::moAdd)},
       {"-m1.filterMired", "-m1.filterHue", "-m1.filterDensity", "m1.filterNd=3.0"}},
      {"skyGrad", {MakeLinearComponent(0.5, 0.18, 0.5, 0.68, TMaskOp::moAdd)},
       {"-m1.filterMired", "-m1.filterHue", "-m1.filterDensity", "-m1.filterNd", "m1.mixBlueLum=-40.0",
        "m1.mixAquaLum=-30.0", "m1.mixBlueSat=24.0", "m1.mixAquaSat=16.0"}},
  };
  for (const Case& c : cases) {
    // Without a photo state the new mask is the first one, which is why its id is 1 and its keys
    // begin with "m1.".
    const auto changes = ColorFilterChanges(c.id, nullptr, "ND grad 0.6");
    const TMaskList masks = MasksOf(changes);
    ASSERT_EQ(masks.size(), 1u) << c.id;
    EXPECT_EQ(masks[0].Id, 1);
    EXPECT_EQ(masks[0].Name, "ND grad 0.6");
    EXPECT_EQ(masks[0].Density, 1);
    EXPECT_FALSE(masks[0].Invert);
    // ASSERT, because the loop below indexes both lists by the expected size.
    ASSERT_EQ(masks[0].Components.size(), c.components.size()) << c.id;
    for (std::size_t i = 0; i < c.components.size(); ++i) {
      // A tolerance is needed because values such as 1 - 0.56 have no exact binary form.
      EXPECT_NEAR(masks[0].Components[i].Y1, c.components[i].Y1, 1e-9) << c.id;
      EXPECT_NEAR(masks[0].Components[i].Y2, c.components[i].Y2, 1e-9) << c.id;
      EXPECT_EQ(masks[0].Components[i].X1, 0.5);
      EXPECT_EQ(masks[0].Components[i].Op, c.components[i].Op) << c.id;
    }
    // Skips the first change, the mask list that MasksOf has already read.
    EXPECT_EQ(Describe({changes.begin() + 1, changes.end()}), c.values) << c.id;
  }
}

TEST(ColorFilters, NewMaskJoinsThePhotosMasks) {
  // Ids 2 and 7 leave gaps on purpose: the new mask must get 8, one more than the highest, and not
  // 3 from the count or 1 as the first free id.
  TMaskList masks = {MakeMask(2, MakeLinearComponent(0, 0, 1, 1, TMaskOp::moAdd)),
                     MakeMask(7, MakeLinearComponent(0, 0, 1, 1, TMaskOp::moAdd))};
  masks[1].Name = "Sky";
  const auto changes = ColorFilterChanges("nd03", WithMasks(masks), "ND");
  const TMaskList after = MasksOf(changes);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], masks[0]);
  EXPECT_EQ(after[1], masks[1]);
  EXPECT_EQ(after[2].Id, 8);
  // The value keys must carry the new mask's id, or the filter would change another mask.
  EXPECT_EQ(changes.back().Key, "m8.filterNd");

  // A photo that holds the most masks there can be gets none more.
  TMaskList full;
  for (int i = 1; i <= kMaxMasks; ++i) full.push_back(MakeMask(i, MakeLinearComponent(0, 0, 1, 1, TMaskOp::moAdd)));
  EXPECT_TRUE(ColorFilterChanges("nd03", WithMasks(full), "ND").empty());
  // One mask below the limit the filter still fits, and the list ends up exactly full.
  full.pop_back();
  EXPECT_EQ(MasksOf(ColorFilterChanges("nd03", WithMasks(full), "ND")).size(), static_cast<std::size_t>(kMaxMasks));

  // Unreadable masks read as none: the new mask is the only one.
  TEditState::TMap damaged;
  damaged["masks"] = TEditValue{TEditValueKind::evJson, 0, "{oops"};
  const TMaskList fresh = MasksOf(ColorFilterChanges("sunset", TEditState::Make(damaged), "S"));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].Id, 1);
}

TEST(ColorFilters, ListedAsPresets) {
  const auto list = ColorFilterPresets();
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kColorFilterCount));
  EXPECT_EQ(list[0].Id, "w81a");
  EXPECT_EQ(list[37].Id, "blueBottom");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const TPreset& p = list[i];
    EXPECT_EQ(p.FilterId, p.Id);
    EXPECT_EQ(p.Name, p.Id);
    EXPECT_EQ(p.NameKey, "filter." + p.Id);
    EXPECT_EQ(p.Order, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(p.Category, TPresetCategory::pcBuiltIn);
    // A listed filter has neither a file nor values of its own; its changes are worked out from
    // FilterId when it is applied.
    EXPECT_TRUE(p.FileName.empty() && p.Snapshot.Values.empty());
    TColorFilterDef def;
    ASSERT_TRUE(FindColorFilter(p.Id, def));
    EXPECT_EQ(p.Collection, def.Group);
    EXPECT_FALSE(ColorFilterChanges(p.Id, nullptr, "x").empty()) << p.Id;
  }
  EXPECT_EQ(list[11].Collection, "special");
  EXPECT_EQ(list[14].Collection, "sky");

  // A filter goes through the filter's changes, a preset through its values.
  EXPECT_EQ(Describe(PresetChanges(list[0], nullptr, "")), Describe(ColorFilterChanges("w81a", nullptr, "")));
  TPreset preset;
  preset.Snapshot.Groups = MakeEditGroups({TEditGroup::egTone});
  preset.Snapshot.Values = {test::NumberValue("g.contrast", 10)};
  TEditState::TMap map;
  map["g.exposure"] = TEditValue{TEditValueKind::evNumber, 1, {}};
  // Exposure belongs to the tone group but is not among the preset's values, so applying the
  // preset removes it. Removals come before the values that are set.
  EXPECT_EQ(Describe(PresetChanges(preset, TEditState::Make(map), "")), (V{"-g.exposure", "g.contrast=10.0"}));
}

}  // namespace
}  // namespace orvid
