// Edits carried between photos of different kinds in the real window: a JPEG's or a PNG's white
// balance (relative) never reaches a RAW, a RAW's (absolute) never a JPEG, by a paste, a sync or a
// preset, and the status line says which group stayed the photo's own; a RAW whose picture data
// are missing is known from its file, takes no edit and bears the strip's mark. Pictures in German
// and French.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowEditGroups.h"
#include "app/window/WindowHome.h"
#include "controls/UContextMenu.h"
#include "core/UDopFile.h"
#include "core/UEditGroups.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"
#include "fixtures/RafBuilder.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "presets/UPresets.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

void WriteEdits(const std::string& id, std::vector<TEditChange> changes) {
  WriteDopEdit(id, EmptyEditState()->Apply(changes));
}

std::string SmallDng() {
  test::TDngOptions o;
  o.width = 64;
  o.height = 48;
  return test::BuildDng(o);
}

std::string SmallPng() {
  std::vector<std::uint16_t> samples(48 * 32 * 3, 150);
  return test::BuildPng(test::PngSpec(48, 32, 8, 3, samples));
}

// The key's sentence around a group's name, in the language spoken.
std::string AboutGroup(const std::string& key, const std::string& group) {
  return LocFormat(key, LocText("edit.group." + group));
}

struct TKindsFolder {
  TWindowHome home;
  std::string jpeg, png, raw, raw2, jpeg2;
  TKindsFolder() {
    // a.jpg: white balance never touched; b.png: a relative shift; two RAWs at their own Kelvin;
    // e.jpg: a relative shift of its own.
    jpeg = home.Home().Photo("a.jpg", test::MakeJpeg(48, 32, 200, 120, 80));
    png = home.Home().Photo("b.png", SmallPng());
    raw = home.Home().Photo("c.dng", SmallDng());
    raw2 = home.Home().Photo("d.dng", SmallDng());
    jpeg2 = home.Home().Photo("e.jpg", test::MakeJpeg(48, 32));
    WriteEdits(jpeg, {TEditChange::Number("g.exposure", 1.2)});
    WriteEdits(png, {TEditChange::Number("g.temperature", 30), TEditChange::Number("g.exposure", 0.3)});
    WriteEdits(raw, {TEditChange::Number("g.wbKelvin", 4200)});
    WriteEdits(raw2, {TEditChange::Number("g.wbKelvin", 6500), TEditChange::Number("g.wbTint", 5)});
    WriteEdits(jpeg2, {TEditChange::Number("g.temperature", -20)});
    MakeCatalog("Trip", {PhotosFolder(home)});
  }
  // Every RAW keeps its Kelvin and tint and gets no relative value.
  void ExpectRawsKept(const char* when) const {
    const IEditState c = Edits(raw), d = Edits(raw2);
    EXPECT_DOUBLE_EQ(c->Num("g.wbKelvin", 0), 4200) << when;
    EXPECT_FALSE(c->Has("g.wbTint")) << when;
    EXPECT_DOUBLE_EQ(d->Num("g.wbKelvin", 0), 6500) << when;
    EXPECT_DOUBLE_EQ(d->Num("g.wbTint", 0), 5) << when;
    for (const IEditState& s : {c, d}) {
      EXPECT_FALSE(s->Has("g.temperature")) << when;
      EXPECT_FALSE(s->Has("g.tint")) << when;
    }
  }
};

// The walk of the issue: a JPEG's edits (its white balance never touched) and a PNG's (a relative
// shift) pasted and synced onto RAWs, and a RAW's onto JPEGs, in German and French: each target of
// the other kind keeps its white balance as it was, takes the rest, and the line names the group.
TEST(CarryKindsWindow, AWhiteBalanceStaysWithItsKind) {
  TKindsFolder f;
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 5; }, 20000));
  ASSERT_EQ(strip.Paths(), (std::vector<std::string>{f.jpeg, f.png, f.raw, f.raw2, f.jpeg2}));
  test::TModalDriver driver;
  const auto go = [](QWidget* d) { test::ClickButton(d, "go"); };

  // German: the JPEG's edits, white balance chosen (as by default), pasted onto the RAW at 4200 K.
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    strip.SelectIndex(0, true);
    driver.Then(go);
    form.MenuCopyEditsClick();
    strip.SelectIndex(2, true);
    form.MenuPasteEditsClick();
    EXPECT_EQ(Status(form), AboutGroup("edit.pastedExcept", "wb"));
    EXPECT_NE(Status(form).find("Weißabgleich"), std::string::npos);
    test::Shoot(&form, "CarryKindsWindow.JpegPastedOnRawDe");
  }
  EXPECT_DOUBLE_EQ(Edits(f.raw)->Num("g.exposure", 0), 1.2);
  f.ExpectRawsKept("the JPEG's paste");

  // French: the PNG's white balance alone, pasted onto the RAW at 6500 K: nothing to paste.
  {
    const test::TLanguageScope speaking(TAppLanguage::alFrench);
    strip.SelectIndex(1, true);
    driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egWhiteBalance}); });
    form.MenuCopyEditsClick();
    strip.SelectIndex(3, true);
    form.MenuPasteEditsClick();
    EXPECT_EQ(Status(form), AboutGroup("edit.pasteUnused", "wb"));
    EXPECT_NE(Status(form).find("Balance des blancs"), std::string::npos);
    test::Shoot(&form, "CarryKindsWindow.PngPastedOnRawFr");
  }
  f.ExpectRawsKept("the PNG's paste");
  const auto dSession = form.Edit().CachedSession(f.raw2);
  EXPECT_TRUE(dSession == nullptr || dSession->StepCount() == 0) << "nothing pasted, no step";

  // A RAW's edits onto the JPEGs: each keeps its relative white balance.
  strip.SelectIndex(3, true);
  driver.Then(go);
  form.MenuCopyEditsClick();
  for (const int index : {0, 4}) {
    strip.SelectIndex(index, true);
    form.MenuPasteEditsClick();
    EXPECT_EQ(Status(form), "Nothing pasted: “White balance” does not carry between RAW and JPEG, PNG or TIFF, the "
                            "photo keeps its own")
        << index;
  }
  EXPECT_FALSE(Edits(f.jpeg)->Has("g.wbKelvin"));
  EXPECT_FALSE(Edits(f.jpeg)->Has("g.temperature"));
  EXPECT_DOUBLE_EQ(Edits(f.jpeg2)->Num("g.temperature", 0), -20);
  EXPECT_FALSE(Edits(f.jpeg2)->Has("g.wbKelvin"));

  // The syncs, from the JPEG in French and from the PNG in German: the RAWs keep theirs; the other
  // pictures, of the same kind, take the source's white balance entirely. The JPEG's sync gave the
  // PNG the JPEG's edits: it gets its shift back first, by a paste.
  const auto syncFrom = [&](int source, TAppLanguage language, const char* shot, double exposure) {
    const test::TLanguageScope speaking(language);
    ASSERT_TRUE(test::ShowActive(&form));
    strip.SelectIndex(source, true);
    driver.Then(go);
    form.MenuSyncEditsClick();
    const std::string said = Status(form);
    EXPECT_NE(said.find(LocPlural("edit.syncUnused", 2, 2, LocText("edit.group.wb"))), std::string::npos) << said;
    test::Shoot(&form, shot);
    f.ExpectRawsKept(shot);
    EXPECT_DOUBLE_EQ(Edits(f.raw)->Num("g.exposure", 0), exposure) << shot;
    EXPECT_DOUBLE_EQ(Edits(f.raw2)->Num("g.exposure", 0), exposure) << shot;
  };
  syncFrom(0, TAppLanguage::alFrench, "CarryKindsWindow.JpegSyncedFr", 1.2);
  EXPECT_FALSE(Edits(f.jpeg2)->Has("g.temperature")) << "the JPEG's white balance, to a picture";
  CopiedEdits() = CaptureEditSnapshot(
      EmptyEditState()->Apply({TEditChange::Number("g.temperature", 30), TEditChange::Number("g.exposure", 0.3)}),
      MakeEditGroups({TEditGroup::egWhiteBalance, TEditGroup::egTone}), "other.png", TEditKind::ekRaster);
  strip.SelectIndex(1, true);
  form.MenuPasteEditsClick();
  EXPECT_EQ(Status(form), "Edits pasted");
  syncFrom(1, TAppLanguage::alGerman, "CarryKindsWindow.PngSyncedDe", 0.3);
  EXPECT_DOUBLE_EQ(Edits(f.jpeg2)->Num("g.temperature", 0), 30) << "the PNG's shift, to a picture";
  EXPECT_DOUBLE_EQ(Edits(f.jpeg)->Num("g.temperature", 0), 30);

  // From a RAW, synced: the pictures keep their shift, the other RAW takes the Kelvin.
  {
    const test::TLanguageScope speaking(TAppLanguage::alGerman);
    ASSERT_TRUE(test::ShowActive(&form));
    strip.SelectIndex(2, true);
    driver.Then(go);
    form.MenuSyncEditsClick();
    EXPECT_NE(Status(form).find(LocPlural("edit.syncUnused", 3, 3, LocText("edit.group.wb"))), std::string::npos)
        << Status(form);
  }
  for (const std::string& picture : {f.jpeg, f.png, f.jpeg2}) {
    EXPECT_DOUBLE_EQ(Edits(picture)->Num("g.temperature", 0), 30) << picture;
    EXPECT_FALSE(Edits(picture)->Has("g.wbKelvin")) << picture;
  }
  EXPECT_DOUBLE_EQ(Edits(f.raw2)->Num("g.wbKelvin", 0), 4200) << "RAW to RAW carries";
  EXPECT_EQ(driver.Answered(), 6);
  HasCopiedEdits() = false;
}

// A preset recorded on a JPEG with its white balance, applied to a RAW: the RAW keeps its Kelvin
// and says so; the file records the kind it was made on.
TEST(CarryKindsWindow, APresetFromAPictureLeavesARawsWhiteBalance) {
  TKindsFolder f;
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 5; }, 20000));
  strip.SelectIndex(1, true);
  test::TModalDriver driver;
  driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egWhiteBalance, TEditGroup::egTone}); });
  {
    test::TScriptedDialogs dialogs;
    dialogs.AnswerText("Warm");
    form.PresetNew();
  }
  ASSERT_EQ(driver.Answered(), 1);
  TPreset warm;
  for (const TPreset& p : LoadPresets(TPresetCategory::pcCustom))
    if (p.Name == "Warm") warm = p;
  ASSERT_FALSE(warm.FileName.empty());
  EXPECT_EQ(warm.Snapshot.Kind, TEditKind::ekRaster);
  EXPECT_NE(test::ReadFile(warm.FileName).find("\"kind\": \"raster\""), std::string::npos);

  strip.SelectIndex(2, true);
  form.PresetApply(warm);
  EXPECT_EQ(Status(form), "Preset “Warm” applied; “White balance” does not carry between RAW and JPEG, PNG or TIFF: "
                          "the photo keeps its own");
  EXPECT_DOUBLE_EQ(Edits(f.raw)->Num("g.exposure", 0), 0.3);
  f.ExpectRawsKept("the preset");
  // The same preset on a picture takes its white balance.
  strip.SelectIndex(4, true);
  form.PresetApply(warm);
  EXPECT_EQ(Status(form), "Preset “Warm” applied");
  EXPECT_DOUBLE_EQ(Edits(f.jpeg2)->Num("g.temperature", 0), 30);
}

// A RAF whose picture data are missing, in a synced folder: the file check refuses it before the
// RAW library opens it, so the strip shows no preview but the mark of a photo that cannot be
// developed; a sync leaves it without a
// sidecar and counts it, a paste and a preset are refused and the strip's menu offers no rotation.
// A whole RAF beside it takes the edits. Pictures of the mark and the summary in German and French.
TEST(CarryKindsWindow, ARafWithoutPictureDataTakesNoEdits) {
  TWindowHome home;
  const std::string a = home.Home().Photo("a.jpg", test::MakeJpeg(48, 32, 200, 120, 80));
  const std::string b = home.Home().Photo("b.jpg", test::MakeJpeg(48, 32));
  const std::string missing = home.Home().Photo("c.raf", test::RafWithoutPictureData());
  const std::string metadata =
      home.Home().Photo("d.raf", test::ReadFile(std::string(ORVID_TEST_DATA) + "/metadata/FujiFilm.raf"));
  test::TRafOptions o;
  o.Data = test::RafFlatData(o.Width, o.Height);
  const std::string whole = home.Home().Photo("e.raf", test::BuildRaf(o));
  WriteEdits(a, {TEditChange::Number("g.exposure", 0.5)});
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump(
      [&] {
        return strip.Count() == 5 && strip.ThumbState(2) == tsFailed && strip.ThumbState(3) == tsFailed &&
               strip.ThumbState(4) == tsReady;
      },
      20000));
  // The missing picture is known from the file, before any edit.
  EXPECT_FALSE(strip.MarkedUndevelopable(0));
  EXPECT_TRUE(strip.MarkedUndevelopable(2));
  EXPECT_TRUE(strip.MarkedUndevelopable(3));
  EXPECT_FALSE(strip.MarkedUndevelopable(4));

  test::TModalDriver driver;
  const std::pair<TAppLanguage, const char*> languages[] = {{TAppLanguage::alGerman, "De"},
                                                            {TAppLanguage::alFrench, "Fr"}};
  for (const auto& [language, suffix] : languages) {
    const test::TLanguageScope speaking(language);
    ASSERT_TRUE(test::ShowActive(&form));
    strip.SelectIndex(0, true);
    driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egTone}); });
    form.MenuSyncEditsClick();
    test::Shoot(&form, QString("CarryKindsWindow.RafSynced") + suffix);
  }
  EXPECT_EQ(Status(form), "Edits applied to 0 photos (2 already had them, 2 cannot be developed here)");
  for (const std::string& left : {missing, metadata}) {
    EXPECT_FALSE(fs::exists(DopPath(left))) << left;
    const auto session = form.Edit().CachedSession(left);
    EXPECT_TRUE(session == nullptr || session->StepCount() == 0) << left;
  }
  EXPECT_DOUBLE_EQ(Edits(b)->Num("g.exposure", 0), 0.5);
  EXPECT_DOUBLE_EQ(Edits(whole)->Num("g.exposure", 0), 0.5);

  // A paste and a preset are refused; the menu offers the revert alone of the edits.
  CopiedEdits() = CaptureEditSnapshot(EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.7)}),
                                      MakeEditGroups({TEditGroup::egTone}), "other.jpg", TEditKind::ekRaster);
  HasCopiedEdits() = true;
  strip.SelectIndex(2, true);
  form.MenuPasteEditsClick();
  EXPECT_EQ(Status(form), "Not applied: this photo cannot be developed here");
  TPreset bright;
  bright.Name = "Bright";
  bright.Snapshot = CopiedEdits();
  form.PresetApply(bright);
  EXPECT_EQ(Status(form), "Not applied: this photo cannot be developed here");
  EXPECT_FALSE(fs::exists(DopPath(missing)));
  HasCopiedEdits() = false;
  form.StripContextMenu(2, QPointF(100, 700));
  const std::vector<TContextMenuItem> items = test::Part<TContextMenu>(form, "StripMenu").Items();
  for (const TContextMenuItem& item : items) {
    if (item.Key == "rotateLeft" || item.Key == "rotateRight") {
      EXPECT_FALSE(item.Enabled) << item.Key;
    }
  }
  test::Part<TContextMenu>(form, "StripMenu").Close();
}

}  // namespace
}  // namespace orvid
