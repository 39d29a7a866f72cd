/*
 * Feeds preset files of other programs to ImportPresets and checks the collections, preset names,
 * values and messages that come back. The input is built in memory, as single files or as zip
 * archives, and handed over through Chosen under a file name that matters, since collections and
 * unnamed presets can take their names from it. A file that cannot be read adds a message and
 * leaves the others in its archive unaffected.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ForeignPresetTexts.h"
#include "ImportTestSupport.h"
#include "core/UErrors.h"
#include "presets/UOn1Presets.h"
#include "presets/UPresetImport.h"
#include "presets/UPresetReaders.h"

namespace orvid {
namespace {

using namespace test;
using Strings = std::vector<std::string>;

class ForeignPresetImport : public TImportTest {};

// Exposure is 0.5 here while the templates use 1 or -1, so the imported number tells which file
// was read. An empty group leaves the Group element out altogether.
std::string WarmXmp(const std::string& name, const std::string& group = "") {
  return XmpText(R"(crs:Exposure2012="0.5")", XmpAlt("Name", name) + (group.empty() ? "" : XmpAlt("Group", group)));
}

TEST_F(ForeignPresetImport, AnXmpShadowsItsTemplateInAZip) {
  // Both templates named Warm give way to the XMP, including the one whose folder, name and
  // extension differ in letter case. Cold has no XMP beside it and stays.
  const std::string zip = TZipBuilder()
                              .Add("Film/Warm.xmp", WarmXmp("Warm (xmp)", "Ignored Group"))
                              .Add("Film/Warm.lrtemplate", TemplateText("\t\t\tExposure2012 = 1,\n", "Warm (lr)"))
                              .Add("film/WARM.LRTEMPLATE", TemplateText("\t\t\tExposure2012 = 1,\n", "Warm (LR)"))
                              .Add("Film/Cold.lrtemplate", TemplateText("\t\t\tExposure2012 = -1,\n", "Cold"))
                              .Add("Film/Style.costyle", StyleText({{"Contrast", "10"}}))
                              .Build();
  const TImportResult r = ImportPresets(Chosen("Film_Looks.zip", zip));
  EXPECT_TRUE(r.Unreadable.empty());
  // In a zip the archive's name wins over the XMP's own group: "Film_Looks.zip" loses its
  // extension and the underscore becomes a blank.
  ASSERT_EQ(CollectionNames(r), (Strings{"Film Looks"}));
  EXPECT_EQ(PresetNames(r.Collections[0]), (Strings{"Warm (xmp)", "Cold", "Style"}));
  const TImportedPreset& warm = r.Collections[0].Presets[0];
  EXPECT_EQ(warm.Info.Format, "Lightroom XMP");
  EXPECT_EQ(NumOf(warm, "g.exposure"), 0.5);
  EXPECT_EQ(r.Collections[0].Presets[1].Info.Format, "Lightroom lrtemplate");
  EXPECT_EQ(r.Collections[0].Presets[2].Info.Format, "Capture One");

  // A loose XMP goes to the group it names.
  const TImportResult loose = ImportPresets(Chosen("Warm.xmp", WarmXmp("Warm", " Summer ")));
  // Blanks around the group name are trimmed.
  EXPECT_EQ(CollectionNames(loose), (Strings{"Summer"}));

  // Saved, the values and counts survive as an imported preset.
  std::int32_t skipped = -1;
  // Starting skipped at -1 shows that the call sets it, even when nothing is skipped.
  EXPECT_EQ(SaveImportResult(r, skipped), 3);
  EXPECT_EQ(skipped, 0);
}

TEST_F(ForeignPresetImport, StylePackFoldersBecomeCollections) {
  const std::string pack = TZipBuilder()
                               .Add("Moody_Tones/A.costyle", StyleText({{"Name", "Dark"}, {"Contrast", "20"}}))
                               .Add("Moody_Tones/B.costyle", StyleText({{"Saturation", "-30"}}))
                               .Add("Plain.costyle", StyleText({{"Brightness", "50"}}))
                               .Add("Bright/C.costyle", "<nothing/>")
                               .Build();
  const TImportResult r = ImportPresets(Chosen("My Styles.costylepack", pack));
  // A folder names its collection, and a file at the top of the pack falls back to the pack's
  // name. Bright gets no collection, because its one file could not be read.
  ASSERT_EQ(CollectionNames(r), (Strings{"Moody Tones", "My Styles"}));
  // The second style has no Name, so it is called after its file.
  EXPECT_EQ(PresetNames(r.Collections[0]), (Strings{"Dark", "B"}));
  EXPECT_EQ(PresetNames(r.Collections[1]), (Strings{"Plain"}));
  EXPECT_EQ(test::Messages(r), (Strings{"Bright/C.costyle: not a Capture One style"}));
}

TEST_F(ForeignPresetImport, On1PackagesTakeTheirCategoryNames) {
  const std::string plist =
      PlistDoc(PLayer({PFilter("ONCoreFilterToneEnhancer", PReal("ToneEnhancerContrast", 0.2))}));
  const std::string pkg =
      TZipBuilder()
          .Add("a.onp", OnpText({{plist, "One"}, {plist, "Two"}}, R"({"c1": {"name": "Film_Noir"}})"))
          .Add("b.onp", OnpText({{plist, std::nullopt}}))
          .Add("c.onp", OnpText({{PlistDoc("<dict><key>x</key><dict/></dict>"), "Bad"}}))
          .Build();
  const TImportResult r = ImportPresets(Chosen("B&W.onpreset", pkg));
  // The category name comes from inside the first file. The second file has none and falls back to
  // the package name, whose "&" is kept.
  ASSERT_EQ(CollectionNames(r), (Strings{"Film Noir", "B&W"}));
  EXPECT_EQ(PresetNames(r.Collections[0]), (Strings{"One", "Two"}));
  // A preset without a title takes its file's name, without the extension.
  EXPECT_EQ(PresetNames(r.Collections[1]), (Strings{"b"}));
  EXPECT_EQ(test::Messages(r), (Strings{"c.onp: plist: unknown tag dict/"}));
}

// Files written to hurt: each one ends in a result or one message, quickly and in bounded memory.
TEST_F(ForeignPresetImport, HostileFiles) {
  // 8 MiB, the size up to which the large inputs are filled.
  constexpr std::size_t kBig = std::size_t(8) << 20;
  // Repeats unit between head and tail for as long as the whole text, tail included, stays within
  // kBig.
  auto filled = [&](const std::string& head, const std::string& unit, const std::string& tail) {
    std::string s = head;
    while (s.size() + unit.size() + tail.size() <= kBig) s += unit;
    return s + tail;
  };
  // Unclosed curve tags: every opening looks for its closing tag.
  const std::string curves =
      filled(XmpText(R"(crs:Exposure2012="1")").substr(0, 300) + "<crs:ToneCurvePV2012Red>x</crs:ToneCurvePV2012Red>",
             "<crs:ToneCurvePV2012>", "</rdf:Description>");
  // A huge blank run before the last character of a template line.
  const std::string blanks = "s = {\n\tvalue = {\n\t\tsettings = {\n\t\t\tExposure2012 =" +
                             std::string(kBig - 200, ' ') + "1\n\t\t},\n\t},\n}\n";
  // 400,000 points of one curve.
  std::string many = "\t\t\tToneCurvePV2012 = {\n";
  // The first number rises evenly from 0 to 255 and is cut to six characters, so the last point
  // has "255.00"; the second cycles through 0 to 255.
  for (int i = 0; i < 400000; ++i)
    many += "\t\t\t\t" + std::to_string(i * 255.0 / 399999).substr(0, 6) + ", " + std::to_string((i * 7) % 256) + ",\n";
  many += "\t\t\t},\n";
  // A property list nested 10,000 deep.
  std::string deep;
  // None of these is closed, so the parser has to stop at a depth limit of its own.
  for (int i = 0; i < 10000; ++i) deep += "<dict><key>k</key>";
  const std::string numbers = XmpText(R"(crs:Exposure2012="nan" crs:Contrast2012="1e999" crs:Shadows2012="0x10")");

  struct TCase {
    std::string name, bytes;
    Strings unreadable;
    std::size_t presets;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TCase cases[] = {
      {"Curves.xmp", curves, {}, 1},
      {"Blank.lrtemplate", blanks, {}, 1},
      {"Points.lrtemplate", TemplateText(many), {}, 1},
      {"Deep.onp", OnpText({{PlistDoc(deep), "D"}}), {"Deep.onp: plist: too deeply nested"}, 0},
      {"Numbers.xmp", numbers, {}, 1},
      {"Nan.onp",
       OnpText({{PlistDoc(PLayer({PFilter("ONCoreFilterSplitTone", PColor("SplitToneShadowColor", nan, nan, nan) +
                                                                    PReal("SplitToneShadowAmount", 1))})),
                 "N"}}),
       {},
       1},
  };
  for (const TCase& c : cases) {
    const TImportResult r = ImportPresets(Chosen(c.name, c.bytes));
    EXPECT_EQ(test::Messages(r), c.unreadable) << c.name;
    std::size_t count = 0;
    for (const TImportedCollection& col : r.Collections) count += col.Presets.size();
    EXPECT_EQ(count, c.presets) << c.name;
    if (c.name == "Curves.xmp" || c.name == "Blank.lrtemplate") {
      ASSERT_EQ(count, 1u);
      // The valid exposure next to the oversized part must still be read.
      EXPECT_EQ(NumOf(r.Collections[0].Presets[0], "g.exposure"), 1) << c.name;
    }
    if (c.name == "Points.lrtemplate") {
      ASSERT_EQ(count, 1u);
      const std::optional<std::string> curve = JsonOf(r.Collections[0].Presets[0], "g.curveLuma");
      ASSERT_TRUE(curve);
      // Each point opens one bracket and the list around them one more, hence the minus one: 17
      // brackets mean that the 400,000 points were reduced to 16.
      EXPECT_EQ(std::count(curve->begin(), curve->end(), '[') - 1, 16);
    }
    if (c.name == "Numbers.xmp" || c.name == "Nan.onp") {
      // Unusable numbers do not cost the whole preset, but Skipped must show that something was
      // left out.
      EXPECT_TRUE(r.Collections[0].Presets[0].Skipped) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvid
