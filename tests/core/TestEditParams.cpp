/*
 * Checks that the constant tables of tabs, sections and slider parameters agree with each other
 * and with the helpers that read them. Tabs are reached by number, sections by tab and id, and
 * parameters by name, so the tests look for wrong positions, duplicates and names that lead
 * nowhere. A scope such as g or m12 joins with a parameter name to form the key of a value, and
 * setting that value to the row's default deletes the key. The last test follows the tables' label
 * keys into the texts of the languages.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <span>

#include "core/UAppLocalization.h"
#include "core/UDevelopTypes.h"
#include "core/UEditGroups.h"
#include "core/UEditParams.h"
#include "core/UJson.h"
#include "core/ULocalizer.h"

namespace orvid {

TEST(DevelopTypes, TabsAndTheirFlags) {
  for (int i = 0; i < kDevelopTabCount; ++i) {
    const TDevelopTabDef& t = kDevelopTabs[static_cast<std::size_t>(i)];
    // The enum's number must equal the row's index, or code that indexes the table by tab would
    // read another tab's row.
    EXPECT_EQ(static_cast<int>(t.Tab), i);
    EXPECT_EQ(t.TitleKey, "develop.tab." + std::string(t.Id));
  }
  EXPECT_EQ(DevelopTabId(TDevelopTab::dtGeometry), "geometry");
  EXPECT_TRUE(TabIsWholePhotoOnly(TDevelopTab::dtDetail));
  EXPECT_TRUE(TabIsWholePhotoOnly(TDevelopTab::dtGeometry));
  EXPECT_FALSE(TabIsWholePhotoOnly(TDevelopTab::dtMasks));
  EXPECT_TRUE(TabHasMaskTarget(TDevelopTab::dtColor));
  EXPECT_FALSE(TabHasMaskTarget(TDevelopTab::dtRetouch));
}

TEST(DevelopTypes, SectionsAndHeaderButtons) {
  // The pair of tab and id has to be unique; the same id may stand under two tabs.
  std::set<std::pair<int, std::string_view>> seen;
  int lastTab = 0;
  for (const TDevelopSectionDef& s : kDevelopSections) {
    EXPECT_TRUE(seen.insert({static_cast<int>(s.Tab), s.Id}).second) << s.Id;
    // The tab number may stay or rise from row to row but not fall, which keeps each tab's
    // sections in one run.
    EXPECT_GE(static_cast<int>(s.Tab), lastTab) << "sections are grouped by tab";
    lastTab = static_cast<int>(s.Tab);
  }
  struct Case {
    TDevelopTab tab;
    std::string_view id;
    std::string_view titleKey;
    bool expanded, reset, eye;
  } cases[] = {
      {TDevelopTab::dtBase, "color", "develop.section.baseColor", true, true, true},
      {TDevelopTab::dtBase, "grain", "develop.section.grain", false, true, true},
      {TDevelopTab::dtGeometry, "crop", "develop.section.crop", true, true, false},
      {TDevelopTab::dtRetouch, "redeye", "develop.section.redeye", true, true, false},
      {TDevelopTab::dtMasks, "tools", "develop.section.maskTools", true, false, false},
      {TDevelopTab::dtMasks, "list", "develop.section.maskList", true, false, false},
      {TDevelopTab::dtMasks, "components", "develop.section.maskComponents", true, false, false},
  };
  for (const Case& c : cases) {
    const TDevelopSectionDef* s = FindDevelopSection(c.tab, c.id);
    // Stops the test here, since the lines below read through the pointer.
    ASSERT_NE(s, nullptr) << c.id;
    EXPECT_EQ(s->TitleKey, c.titleKey);
    EXPECT_EQ(s->Expanded, c.expanded) << c.id;
    EXPECT_EQ(s->Flags.Has(TDevelopSectionFlag::sfReset), c.reset) << c.id;
    EXPECT_EQ(s->Flags.Has(TDevelopSectionFlag::sfEye), c.eye) << c.id;
  }
  // The id "color" exists under the base tab, so this shows that a lookup needs the right tab as
  // well as the id.
  EXPECT_EQ(FindDevelopSection(TDevelopTab::dtColor, "color"), nullptr);
}

TEST(EditParams, ScopesAndKeys) {
  // The detail and geometry tabs work on the whole photo only, so a selected mask's scope is
  // replaced by "g". The base tab keeps "m3", and an empty scope falls back to "g".
  EXPECT_EQ(ScopeForTab(TDevelopTab::dtDetail, "m3"), "g");
  EXPECT_EQ(ScopeForTab(TDevelopTab::dtGeometry, "m3"), "g");
  EXPECT_EQ(ScopeForTab(TDevelopTab::dtBase, "m3"), "m3");
  EXPECT_EQ(ScopeForTab(TDevelopTab::dtMasks, ""), "g");
  EXPECT_EQ(ParamKey(MaskScope(12), "exposure"), "m12.exposure");
  EXPECT_EQ(ParamKey("g", "lensDist"), "g.lensDist");
  EXPECT_EQ(ParamLabelKey("exposure"), "develop.param.exposure");

  // A mask scope is a small m followed by decimal digits up to the end of the text: signs, spaces
  // and hex are refused. 2147483647 is the largest id, and one more is refused rather than wrapped
  // to a negative number.
  struct Case {
    const char* scope;
    bool ok;
    std::int32_t id;
  } cases[] = {
      {"m7", true, 7},        {"m12", true, 12},    {"m2147483647", true, 2147483647},
      {"g", false, 0},        {"M7", false, 0},     {"m", false, 0},
      {"mx", false, 0},       {"m 7", false, 0},    {"m7 ", false, 0},
      {"m0x7", false, 0},     {"m-7", false, 0},    {"m+7", false, 0},
      {"m2147483648", false, 0}, {"m99999999999999999999", false, 0}, {"", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 while the refused rows expect 0, so the test also proves that a failed parse
    // writes zero.
    std::int32_t id = -1;
    EXPECT_EQ(TryParseMaskScope(c.scope, id), c.ok) << c.scope;
    EXPECT_EQ(id, c.id) << c.scope;
  }
  std::int32_t id = 0;
  // The scope built from an id must parse back to that same id.
  EXPECT_TRUE(TryParseMaskScope(MaskScope(305), id));
  EXPECT_EQ(id, 305);
}

TEST(EditParams, TableRowsAndDefaults) {
  std::size_t rows = 0;
  std::set<std::string_view> names;
  for (const auto& array : kEditParamArrays) {
    for (const TEditParamDef& p : array) {
      ++rows;
      // Names must be unique across all the arrays, not just within one, because FindEditParam is
      // given nothing but the name.
      EXPECT_TRUE(names.insert(p.Name).second) << p.Name;
      EXPECT_LT(p.Min, p.Max) << p.Name;
      EXPECT_GE(p.Default, p.Min) << p.Name;
      EXPECT_LE(p.Default, p.Max) << p.Name;
      EXPECT_GT(p.Step, 0) << p.Name;
      // The section has to exist on the row's own tab; an id that is known only on another tab
      // fails.
      EXPECT_NE(FindDevelopSection(p.Tab, p.SectionId), nullptr) << p.Name;
    }
  }
  // The sum of the sizes below: 16 + 3 + 5 + 8 + 5 + 3 = 40. A new row needs both this total and
  // its array's size changed.
  EXPECT_EQ(rows, 40u);
  const std::size_t sizes[] = {16, 3, 5, 8, 5, 3};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(kEditParamArrays[i].size(), sizes[i]);
  // First and last rows pin the ends of the array, which the size alone would not.
  EXPECT_EQ(kBaseParams.front().Name, "temperature");
  EXPECT_EQ(kBaseParams.back().Name, "grainSize");

  struct Case {
    std::string_view name;
    double min, max, def, step;
    int decimals;
  } cases[] = {
      {"grainSize", 0, 100, 25, 1, 0},     {"vigMidpoint", 0, 100, 50, 1, 0}, {"vigFeather", 0, 100, 50, 1, 0},
      {"sharpRadius", 0.5, 3, 1, 0.1, 1},  {"lensDist", 0, 200, 100, 1, 0},   {"lensVig", 0, 200, 100, 1, 0},
      {"lensCa", 0, 200, 100, 1, 0},       {"exposure", -5, 5, 0, 0.01, 2},   {"filterNd", 0, 3, 0, 0.1, 1},
      {"filterMired", -150, 150, 0, 1, 0}, {"filterHue", 0, 360, 0, 1, 0},    {"angle", -45, 45, 0, 0.1, 1},
      {"lensFocal", 0, 800, 0, 1, 0},      {"sharpAmount", 0, 150, 0, 1, 0},
  };
  for (const Case& c : cases) {
    const TEditParamDef* p = FindEditParam(c.name);
    // Ends the test on an unknown name before the pointer is read.
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->Min, c.min) << c.name;
    EXPECT_EQ(p->Max, c.max) << c.name;
    EXPECT_EQ(p->Default, c.def) << c.name;
    EXPECT_EQ(p->Step, c.step) << c.name;
    EXPECT_EQ(p->Decimals, c.decimals) << c.name;
  }
  const TEditParamDef* tint = FindEditParam("tint");
  EXPECT_EQ(tint->TrackFrom, 0xFF4FB26Bu);
  EXPECT_EQ(tint->TrackTo, 0xFFC251B8u);
  EXPECT_EQ(FindEditParam("filterMired")->TrackFrom, 0xFF4A90D9u);
  // The two colours are joined with OR, so a result of 0 means that both are 0 and the row has no
  // track colours.
  EXPECT_EQ(FindEditParam("contrast")->TrackFrom | FindEditParam("contrast")->TrackTo, 0u);
  // Lookup by name is case-sensitive.
  EXPECT_EQ(FindEditParam("Exposure"), nullptr);
}

// A record standing for any settings record a reader fills from the table.
struct TTwoSliders {
  double A = 0;
  double B = 0;
};
using TTwoField = TParamField<TTwoSliders, double>;
// The two rows differ in their name alone, so the name decides what each field table below
// matches.
constexpr std::array<TEditParamDef, 2> kTwoRows = {{
    {"alpha", TDevelopTab::dtBase, "tone", 0, 1, 0, 1, 0, 0, 0},
    {"beta", TDevelopTab::dtBase, "tone", 0, 1, 0, 1, 0, 0, 0},
}};
constexpr TTwoField kBothInOrder[] = {{"alpha", &TTwoSliders::A}, {"beta", &TTwoSliders::B}};
constexpr TTwoField kBothReordered[] = {{"beta", &TTwoSliders::B}, {"alpha", &TTwoSliders::A}};
constexpr TTwoField kOneLeftOut[] = {{"alpha", &TTwoSliders::A}};
// Has as many fields as there are rows, so comparing counts would not notice that beta is missing.
constexpr TTwoField kOneTwice[] = {{"alpha", &TTwoSliders::A}, {"alpha", &TTwoSliders::B}};
// Again the count is right; only a case-sensitive comparison of names finds the mistake.
constexpr TTwoField kOneMisspelt[] = {{"alpha", &TTwoSliders::A}, {"Beta", &TTwoSliders::B}};
constexpr TTwoField kOneTooMany[] = {{"alpha", &TTwoSliders::A}, {"beta", &TTwoSliders::B}, {"gamma", &TTwoSliders::B}};

TEST(EditParams, FieldTablesNameEveryRowOnce) {
  struct TCase {
    const char* what;
    bool ok;
  };
  // Evaluated at compile time, as the readers' own checks are.
  constexpr bool inOrder = MapsEveryRowOnce({kTwoRows}, kBothInOrder);
  constexpr bool reordered = MapsEveryRowOnce({kTwoRows}, kBothReordered);
  constexpr bool leftOut = MapsEveryRowOnce({kTwoRows}, kOneLeftOut);
  constexpr bool twice = MapsEveryRowOnce({kTwoRows}, kOneTwice);
  constexpr bool misspelt = MapsEveryRowOnce({kTwoRows}, kOneMisspelt);
  constexpr bool tooMany = MapsEveryRowOnce({kTwoRows}, kOneTooMany);
  // Only the alpha row is left in the table, so the field for beta names a row that does not
  // exist.
  constexpr bool rowMissing = MapsEveryRowOnce({std::span<const TEditParamDef>(kTwoRows).first(1)}, kBothInOrder);
  // Each table holds one row and the fields come in the opposite order: the tables must be judged
  // together, not one by one.
  constexpr bool twoTables = MapsEveryRowOnce({std::span<const TEditParamDef>(kTwoRows).first(1),
                                               std::span<const TEditParamDef>(kTwoRows).last(1)},
                                              kBothReordered);
  // Results that should be false are negated here, so every entry has to be true and the text
  // names the situation that went wrong.
  const TCase cases[] = {
      {"every row once, in order", inOrder},   {"every row once, reordered", reordered},
      {"split over two tables", twoTables},    {"a row left out", !leftOut},
      {"a row named twice", !twice},           {"a name in another letter case", !misspelt},
      {"a field naming no row", !tooMany},     {"a field whose row is gone", !rowMissing},
  };
  for (const TCase& c : cases) EXPECT_TRUE(c.ok) << c.what;

  // Compares addresses: the lookup returns the table's own row, here the third one, and not a
  // copy.
  EXPECT_EQ(FindParamRow(kBaseParams, "exposure"), &kBaseParams[2]);
  EXPECT_EQ(FindParamRow(kBaseParams, "vigAmount"), nullptr);  // a row of another table
}

TEST(EditParams, ControlsDeleteAKeySetToItsDefault) {
  const TEditParamDef& grain = *FindEditParam("grainSize");
  // Starts from 40, which none of the cases sets, so both a delete and a new value show up as a
  // change.
  const IEditState s = EmptyEditState()->Apply({TEditChange::Number("g.grainSize", 40)});
  struct Case {
    double value;
    bool removes;
  } cases[] = {{25, true}, {25 + 1e-10, true}, {25 - 1e-10, true}, {25.001, false}, {0, false}};
  // A value within a tiny distance of the default counts as the default: 25 + 1e-10 deletes the
  // key, while 25.001 is stored. 0 is stored too, because this row's default is 25 and a missing
  // key would read as 25.
  for (const Case& c : cases) {
    const TEditChange change = ParamValueChange(ParamKey("g", grain.Name), c.value, grain.Default);
    EXPECT_EQ(change.Remove, c.removes) << c.value;
    EXPECT_EQ(change.Key, "g.grainSize");
    const IEditState next = s->Apply({change});
    EXPECT_EQ(next->Has("g.grainSize"), !c.removes) << c.value;
    // After a delete, Num returns the fallback passed to it, so the slider still reads 25;
    // otherwise the stored value comes back.
    EXPECT_EQ(next->Num("g.grainSize", grain.Default), c.removes ? 25 : c.value) << c.value;
  }
  // At the default on a state without the key, nothing changes.
  EXPECT_EQ(EmptyEditState()->Apply({ParamValueChange("g.grainSize", 25, 25)}).get(), EmptyEditState().get());
}

TEST(EditParams, EveryLabelKeyOfTheTablesIsTranslated) {
  // Starts with label keys that the loops below do not produce from the tables.
  std::vector<std::string> keys = {"develop.target.photo", "develop.target.masksList", "develop.target.local",
                                   "develop.edit.paste"};
  for (const TDevelopTabDef& t : kDevelopTabs) keys.emplace_back(t.TitleKey);
  for (const TDevelopSectionDef& s : kDevelopSections) keys.emplace_back(s.TitleKey);
  for (const auto& array : kEditParamArrays)
    for (const TEditParamDef& p : array) keys.push_back(ParamLabelKey(p.Name));
  // The lens parameters need a hint text in addition to their label.
  for (const TEditParamDef& p : kLensParams) keys.push_back(ParamLabelKey(p.Name) + ".hint");
  for (std::string_view id : EditGroupIds) keys.push_back("edit.group." + std::string(id));
  for (TAppLanguage l : kAppLanguages) {
    // Keys are looked up whole at the top level of the parsed object, so the dots are part of the
    // name and not a path.
    const TJson table = ParseJson(LanguageResourceText(l));
    for (const std::string& key : keys) {
      const auto it = table.find(key);
      // The order of the conditions matters: reading the entry is valid only once it is found, and
      // taking it as a string throws unless it is one. An empty text counts as untranslated.
      EXPECT_TRUE(it != table.end() && it->is_string() && !it->get<std::string>().empty())
          << LanguageCode(l) << ": " << key;
    }
  }
}

}  // namespace orvid
