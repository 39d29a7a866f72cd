// The copy, sync and new-preset commands' remembered choices and the sync's candidates, without a
// window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/UEditCarry.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"
#include "render/UPhotoIntake.h"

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

// What a sync did, in words: how many photos changed and why the others did not (they had the
// edits, are read-only, cannot be developed here), and what it left out where a photo does not
// use it, in each language with its own plural forms.
TEST(EditCarry, SyncResultSaysWhatChangedAndWhyTheRestDidNot) {
  Localizer().SetTextProvider(&LanguageResourceText);
  const TEditGroups wb = MakeEditGroups({TEditGroup::egWhiteBalance});
  struct TCase {
    TAppLanguage Language;
    TEditCarry::TSyncTally Tally;
    const char* Text;
  };
  const TCase cases[] = {
      {TAppLanguage::alEnglish, {3, 0, 0, 0, 0, {}}, "Edits applied to 3 photos"},
      {TAppLanguage::alEnglish, {0, 1, 0, 0, 0, {}}, "Nothing to change: the photo already has these edits"},
      {TAppLanguage::alEnglish, {0, 2, 0, 0, 0, {}}, "Nothing to change: the 2 photos already have these edits"},
      {TAppLanguage::alEnglish, {2, 1, 0, 0, 0, {}}, "Edits applied to 2 photos (1 already had them)"},
      {TAppLanguage::alEnglish, {0, 1, 2, 0, 0, {}}, "Edits applied to 0 photos (1 already had them, 2 are read-only)"},
      {TAppLanguage::alFrench, {0, 1, 0, 0, 0, {}}, "Rien à changer\u00a0: la photo a déjà ces retouches"},
      {TAppLanguage::alFrench, {1, 2, 0, 0, 0, {}}, "Retouches appliquées à 1 photo (2 les avaient déjà)"},
      {TAppLanguage::alGerman, {0, 3, 0, 0, 0, {}}, "Nichts zu ändern: Die 3 Fotos haben diese Bearbeitungen schon"},
      {TAppLanguage::alGerman, {2, 0, 1, 0, 0, {}}, "Bearbeitungen auf 2 Fotos übertragen (1 ist schreibgeschützt)"},
      // Photos known not to develop are left alone and counted; a group a photo does not use is
      // named, whether the photo changed otherwise or not.
      {TAppLanguage::alEnglish, {1, 0, 0, 3, 0, {}}, "Edits applied to 1 photo (3 cannot be developed here)"},
      {TAppLanguage::alEnglish, {0, 0, 0, 1, 0, {}}, "Edits applied to 0 photos (1 cannot be developed here)"},
      {TAppLanguage::alEnglish, {1, 1, 0, 0, 2, wb},
       "Edits applied to 1 photo (1 already had them, “White balance” does not carry between RAW and JPEG, PNG or "
       "TIFF: 2 photos keep their own)"},
      {TAppLanguage::alGerman, {1, 0, 0, 2, 1, wb},
       "Bearbeitungen auf 1 Foto übertragen (2 können hier nicht entwickelt werden, „Weißabgleich“ wird zwischen RAW "
       "und JPEG, PNG, TIFF nicht übertragen: 1 Foto behält seine Werte)"},
      {TAppLanguage::alFrench, {0, 0, 0, 1, 1, wb},
       "Retouches appliquées à 0 photo (1 ne peut pas être développée ici, «\u00a0Balance des blancs\u00a0» ne se "
       "transmet pas entre RAW et JPEG, PNG ou TIFF\u00a0: 1 photo garde ses réglages)"},
  };
  for (const TCase& c : cases) {
    const test::TLanguageScope speaking(c.Language);
    EXPECT_EQ(TEditCarry::SyncResultText(c.Tally), c.Text) << c.Text;
  }
}

// What a paste did, in words: pasted, nothing to change, and the groups it left out because the
// photo does not use them.
TEST(EditCarry, PasteResultNamesWhatThePhotoDoesNotUse) {
  Localizer().SetTextProvider(&LanguageResourceText);
  const TEditGroups wb = MakeEditGroups({TEditGroup::egWhiteBalance});
  const TEditGroups wbTone = MakeEditGroups({TEditGroup::egWhiteBalance, TEditGroup::egTone});
  struct TCase {
    TAppLanguage Language;
    bool Changed;
    TEditGroups LeftOut, Pasted;
    const char* Text;
  };
  const TCase cases[] = {
      {TAppLanguage::alEnglish, true, {}, wbTone, "Edits pasted"},
      {TAppLanguage::alEnglish, false, {}, wbTone, "Nothing to change: the photo already has these edits"},
      {TAppLanguage::alEnglish, true, wb, wbTone,
       "Edits pasted; “White balance” does not carry between RAW and JPEG, PNG or TIFF: the photo keeps its own"},
      {TAppLanguage::alEnglish, false, wb, wb,
       "Nothing pasted: “White balance” does not carry between RAW and JPEG, PNG or TIFF, the photo keeps its own"},
      {TAppLanguage::alEnglish, false, wb, wbTone,
       "Nothing to change: the photo already has these edits; “White balance” does not carry between RAW and JPEG, "
       "PNG or TIFF"},
      {TAppLanguage::alGerman, true, wb, wbTone,
       "Bearbeitungen eingefügt; „Weißabgleich“ wird zwischen RAW und JPEG, PNG, TIFF nicht übertragen: Das Foto "
       "behält seine Werte"},
      {TAppLanguage::alGerman, false, wb, wb,
       "Nichts eingefügt: „Weißabgleich“ wird zwischen RAW und JPEG, PNG, TIFF nicht übertragen, das Foto behält "
       "seine Werte"},
      {TAppLanguage::alFrench, true, wb, wbTone,
       "Retouches collées\u00a0; «\u00a0Balance des blancs\u00a0» ne se transmet pas entre RAW et JPEG, PNG ou "
       "TIFF\u00a0: la photo garde ses réglages"},
      {TAppLanguage::alFrench, false, wb, wb,
       "Rien n’a été collé\u00a0: «\u00a0Balance des blancs\u00a0» ne se transmet pas entre RAW et JPEG, PNG ou "
       "TIFF, la photo garde ses réglages"},
  };
  for (const TCase& c : cases) {
    const test::TLanguageScope speaking(c.Language);
    EXPECT_EQ(TEditCarry::PasteResultText(c.Changed, c.LeftOut, c.Pasted), c.Text) << c.Text;
  }
}

// A photo's kind follows from its file's name: a JPEG, PNG or TIFF file (a virtual copy of one too)
// has no camera white balance, so it is of the relative kind and ignores the absolute values; a
// RAW file is of the absolute kind and ignores nothing.
TEST(EditCarry, APictureFileIsOfTheRelativeKind) {
  for (const std::string id : {"/p/a.jpg", "/p/a.JPG|2", "/p/b.png", "/p/c.tif"}) {
    const TEditKind kind = TPhotoIntake::KindOf(id);
    EXPECT_EQ(kind, TEditKind::ekRaster) << id;
    EXPECT_TRUE(EditKindIgnoresKey(kind, "g.wbKelvin")) << id;
    EXPECT_TRUE(EditKindIgnoresKey(kind, "g.wbTint")) << id;
    for (const char* key : {"g.temperature", "g.tint", "g.exposure", "m1.wbKelvin"})
      EXPECT_FALSE(EditKindIgnoresKey(kind, key)) << id << key;
  }
  for (const std::string id : {"/p/a.nef", "/p/a.dng|3", "/p/a.CR3", "/p/a.raf"}) {
    const TEditKind kind = TPhotoIntake::KindOf(id);
    EXPECT_EQ(kind, TEditKind::ekRaw) << id;
    for (const char* key : {"g.wbKelvin", "g.wbTint", "g.temperature"}) EXPECT_FALSE(EditKindIgnoresKey(kind, key)) << id << key;
  }
}

}  // namespace
}  // namespace orvid
