// The copy, sync and new-preset commands' remembered choices and the sync's candidates, without a
// window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/UEditCarry.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"

namespace orvid {
namespace {

TEST(EditCarry, StartsFromTheLookGroupsAndThePassAllFilter) {
  const TEditCarry carry;
  const TEditGroups look = MakeEditGroups(
      {TEditGroup::egWhiteBalance, TEditGroup::egTone, TEditGroup::egPresence, TEditGroup::egColor,
       TEditGroup::egCurve, TEditGroup::egGrading, TEditGroup::egMixer, TEditGroup::egFilter, TEditGroup::egGrain,
       TEditGroup::egDetail, TEditGroup::egVignette});
  EXPECT_EQ(TEditCarry::DefaultGroups(), look);
  EXPECT_EQ(carry.CopyGroups(), look);
  EXPECT_EQ(carry.SyncGroups(), look);
  // Geometry, masks, red eye, lens and spots belong to one photo.
  for (const TEditGroup g : {TEditGroup::egGeometry, TEditGroup::egMasks, TEditGroup::egRedEye, TEditGroup::egLens,
                             TEditGroup::egSpots})
    EXPECT_FALSE(carry.CopyGroups().Has(g)) << static_cast<int>(g);
  TEditGroups preset = look;
  EXPECT_EQ(carry.PresetGroups(), preset.Exclude(TEditGroup::egWhiteBalance));
  EXPECT_TRUE(carry.SyncFilter().IsAll());
  EXPECT_EQ(carry.SyncFilter(), DefaultPhotoFilter());
}

TEST(EditCarry, EachModeKeepsItsOwnChoice) {
  TEditCarry carry;
  const TEditGroups curves = MakeEditGroups({TEditGroup::egCurve});
  const TEditGroups tone = MakeEditGroups({TEditGroup::egTone});
  const TEditGroups color = MakeEditGroups({TEditGroup::egColor});
  TPhotoFilter rejected;
  rejected.Statuses = 1 << rsRejected;

  carry.CopyChosen(curves);
  EXPECT_EQ(carry.CopyGroups(), curves);
  EXPECT_EQ(carry.SyncGroups(), TEditCarry::DefaultGroups()) << "a copy leaves the sync's choice";
  carry.SyncChosen(tone, rejected);
  carry.PresetChosen(color);
  EXPECT_EQ(carry.CopyGroups(), curves);
  EXPECT_EQ(carry.SyncGroups(), tone);
  EXPECT_EQ(carry.SyncFilter(), rejected);
  EXPECT_EQ(carry.PresetGroups(), color);
}

TEST(EditCarry, SyncCandidatesLeaveOutOnlyTheShownPhoto) {
  struct Case {
    const char* what;
    std::vector<std::string> strip;
    std::string shown;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"the shown photo goes, the order stays", {"/p/c.jpg", "/p/a.jpg", "/p/b.jpg"}, "/p/a.jpg",
       {"/p/c.jpg", "/p/b.jpg"}},
      // Names are case-sensitive here: "A.jpg" is another photo.
      {"another letter case is another photo", {"/p/a.jpg", "/p/A.jpg"}, "/p/a.jpg", {"/p/A.jpg"}},
      {"a virtual copy of the shown photo stays", {"/p/a.jpg", "/p/a.jpg|2"}, "/p/a.jpg", {"/p/a.jpg|2"}},
      {"a shown copy leaves its photo in", {"/p/a.jpg", "/p/a.jpg|2"}, "/p/a.jpg|2", {"/p/a.jpg"}},
      {"no shown photo: all of the strip", {"/p/a.jpg", "/p/b.jpg"}, "", {"/p/a.jpg", "/p/b.jpg"}},
      {"a strip of the shown photo alone", {"/p/a.jpg"}, "/p/a.jpg", {}},
      {"an empty strip", {}, "/p/a.jpg", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(TEditCarry::SyncCandidates(c.strip, c.shown), c.candidates) << c.what;
}

// What a sync did, in words: how many photos changed and why the others did not, in each
// language with its own plural forms.
TEST(EditCarry, SyncResultSaysWhatChangedAndWhyTheRestDidNot) {
  Localizer().SetTextProvider(&LanguageResourceText);
  struct TCase {
    TAppLanguage Language;
    std::int64_t Changed, Same, Locked;
    const char* Text;
  };
  const TCase cases[] = {
      {TAppLanguage::alEnglish, 3, 0, 0, "Edits applied to 3 photos"},
      {TAppLanguage::alEnglish, 0, 1, 0, "Nothing to change: the photo already has these edits"},
      {TAppLanguage::alEnglish, 0, 2, 0, "Nothing to change: the 2 photos already have these edits"},
      {TAppLanguage::alEnglish, 2, 1, 0, "Edits applied to 2 photos (1 already had them)"},
      {TAppLanguage::alEnglish, 0, 1, 2, "Edits applied to 0 photos (1 already had them, 2 are read-only)"},
      {TAppLanguage::alFrench, 0, 1, 0, "Rien à changer\u00a0: la photo a déjà ces retouches"},
      {TAppLanguage::alFrench, 1, 2, 0, "Retouches appliquées à 1 photo (2 les avaient déjà)"},
      {TAppLanguage::alGerman, 0, 3, 0, "Nichts zu ändern: Die 3 Fotos haben diese Bearbeitungen schon"},
      {TAppLanguage::alGerman, 2, 0, 1, "Bearbeitungen auf 2 Fotos übertragen (1 ist schreibgeschützt)"},
  };
  for (const TCase& c : cases) {
    const test::TLanguageScope speaking(c.Language);
    EXPECT_EQ(TEditCarry::SyncResultText(c.Changed, c.Same, c.Locked), c.Text) << c.Text;
  }
}

}  // namespace
}  // namespace orvid
