/*
 * Feeds small presets, written as text, to the readers for Camera Raw XMP, Lightroom templates,
 * Capture One styles and ON1 JSON, and compares the imported result with values worked out by
 * hand. A reader takes the text and a fallback name and returns whether the text is of its format.
 * True may still come with Skipped set, when nothing usable was found. The helpers expect true and
 * hand back the preset, so a test looks only at its values, edit groups, counts and ignored words.
 * The property list tests cover the parser on its own, because ON1 files carry such lists as
 * Base64 inside their JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ForeignPresetTexts.h"
#include "core/UErrors.h"
#include "core/UJson.h"
#include "presets/UOn1Presets.h"
#include "presets/UPresetMapper.h"
#include "presets/UPresetReaders.h"

namespace orvid {
namespace {

using namespace test;
using Strings = std::vector<std::string>;

// The spelling matters: the tests build keys such as g.mixRedSat by putting these words between
// "g.mix" and a suffix.
const char* const kMixColors[] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};

// The expectation is not fatal, so a refused text is reported here and the preset is still
// returned as the reader left it. Pass a group pointer only where the group name is under test.
TImportedPreset Xmp(const std::string& text, std::string* group = nullptr) {
  TImportedPreset p;
  std::string g;
  EXPECT_TRUE(ReadXmpPreset(text, "Fallback", p, g));
  if (group) *group = g;
  return p;
}

// ---- Camera Raw XMP

TEST(XmpPreset, SettingsAreMappedAndCounted) {
  const TImportedPreset p = Xmp(XmpText(R"(crs:Exposure2012="+0.50" crs:Contrast2012="-20" crs:WhiteBalance="As Shot")"));
  EXPECT_EQ(p.Info.Format, "Lightroom XMP");
  EXPECT_EQ(p.Name, "Fallback");
  // NumOf gives an optional: comparing it with a number also fails when the key is absent, and
  // EXPECT_FALSE on it means that no value was stored, not that the value is zero.
  EXPECT_EQ(NumOf(p, "g.exposure"), 0.5);
  EXPECT_EQ(NumOf(p, "g.contrast"), -20);
  // Exposure and contrast are the two counted settings. The white balance "As Shot" changes
  // nothing, so it adds neither to a count nor to the ignored words.
  EXPECT_EQ(p.Info.Converted, 2);
  EXPECT_EQ(p.Info.Approximated, 0);
  EXPECT_TRUE(p.Info.Ignored.empty());
  EXPECT_FALSE(p.Skipped);
  EXPECT_EQ(p.Snapshot.Groups, MakeEditGroups({TEditGroup::egTone}));
}

// A readable number outside the range is pulled to the nearest limit: exposure 7 becomes 5, blacks
// -300 becomes -100, a sharpening radius of 0.1 becomes 0.5. Text that is no finite plain decimal
// is dropped and must not turn into 0: nan, an overflowing 1e999, hexadecimal 0x10 and the decimal
// comma in 12,5.
TEST(XmpPreset, ValuesAreClampedAndUnreadableOnesSkipped) {
  const TImportedPreset p = Xmp(XmpText(
      R"(crs:Exposure2012="7" crs:Contrast2012="nan" crs:Highlights2012="1e999" crs:Shadows2012="0x10" )"
      R"(crs:Whites2012="12,5" crs:Blacks2012="-300" crs:GrainSize="25" crs:SharpenRadius="0.1")"));
  EXPECT_EQ(NumOf(p, "g.exposure"), 5);
  EXPECT_FALSE(NumOf(p, "g.contrast"));
  EXPECT_FALSE(NumOf(p, "g.highlights"));
  EXPECT_FALSE(NumOf(p, "g.shadows"));
  EXPECT_FALSE(NumOf(p, "g.whites"));
  EXPECT_EQ(NumOf(p, "g.blacks"), -100);
  EXPECT_FALSE(NumOf(p, "g.grainSize"));  // the default
  EXPECT_EQ(NumOf(p, "g.sharpRadius"), 0.5);
  // The group is marked although the grain size left no value, so the snapshot still says that the
  // preset speaks about grain.
  EXPECT_TRUE(p.Snapshot.Groups.Has(TEditGroup::egGrain));
}

// The older split toning settings and the newer colour grading ones share target keys. Shadow hue
// is first 30 and then replaced by 200, while the saturation of 20 stays because no later setting
// touches it. The count of 4 is made of hue 30, saturation 20, hue 200 and midtone luminance -10;
// the blending of 50 leaves no value and is not in it.
TEST(XmpPreset, LaterRowsReplaceEarlierOnes) {
  const TImportedPreset p = Xmp(XmpText(
      R"(crs:SplitToningShadowHue="30" crs:SplitToningShadowSaturation="20" crs:ColorGradeShadowHue="200" )"
      R"(crs:ColorGradeBlending="50" crs:ColorGradeMidtoneLum="-10")"));
  EXPECT_EQ(NumOf(p, "g.gradeShadowsHue"), 200);
  EXPECT_EQ(NumOf(p, "g.gradeShadowsSat"), 20);
  EXPECT_FALSE(NumOf(p, "g.gradeBlend"));
  EXPECT_EQ(NumOf(p, "g.gradeMidtonesLum"), -10);
  EXPECT_EQ(p.Info.Approximated, 4);  // a replaced value counts too
}

// Black and white is expressed as saturation -100 in all eight mixer colours, which wins over the
// preset's own red saturation of 30. The gray mixer's blue of -40 goes to the luminance of that
// colour.
TEST(XmpPreset, BlackAndWhite) {
  const TImportedPreset gray = Xmp(XmpText(R"(crs:ConvertToGrayscale="True" crs:GrayMixerBlue="-40" crs:SaturationAdjustmentRed="30")"));
  for (const char* c : kMixColors) EXPECT_EQ(NumOf(gray, std::string("g.mix") + c + "Sat"), -100) << c;
  EXPECT_EQ(NumOf(gray, "g.mixBlueLum"), -40);
  EXPECT_TRUE(gray.Snapshot.Groups.Has(TEditGroup::egMixer));

  // The monochrome profile name is enough to switch to black and white without the grayscale flag.
  const TImportedPreset mono = Xmp(XmpText(R"(crs:Name="Adobe Monochrome")"));
  EXPECT_EQ(NumOf(mono, "g.mixAquaSat"), -100);
  // An explicit false flag outweighs the profile name, and since the name gives no other value the
  // preset ends up skipped.
  const TImportedPreset colour = Xmp(XmpText(R"(crs:Name="Adobe Monochrome" crs:ConvertToGrayscale="false")"));
  EXPECT_TRUE(colour.Skipped);
}

// The order of the values is fixed by colour, and within red by hue before saturation, not by the
// order in the text: magenta is written before aqua here but comes out after it.
TEST(XmpPreset, MixerRowsRunColourByColour) {
  const TImportedPreset p = Xmp(XmpText(
      R"(crs:HueAdjustmentRed="5" crs:SaturationAdjustmentRed="6" crs:LuminanceAdjustmentMagenta="-7" crs:HueAdjustmentAqua="8")"));
  Strings keys;
  for (const TSnapshotValue& v : p.Snapshot.Values) keys.push_back(v.Key);
  EXPECT_EQ(keys, (Strings{"g.mixRedHue", "g.mixRedSat", "g.mixAquaHue", "g.mixMagentaLum"}));
}

// Names lose their outer blanks and have their entities decoded. The curve with the unknown suffix
// Extra is not the identity, so it would show up in the number of values if it were read.
TEST(XmpPreset, NameGroupCurvesAndIgnoredWords) {
  const std::string body = XmpAlt("Name", " Warm &amp; Soft ") + XmpAlt("Group", "Film &lt;1&gt;") +
                           XmpCurve("ToneCurvePV2012", {{0, 0}, {128, 140}, {255, 255}}) +
                           XmpCurve("ToneCurvePV2012Red", {{0, 0}, {255, 255}}) +
                           XmpCurve("ToneCurvePV2012Extra", {{0, 30}, {255, 255}}) +
                           "   <crs:GradientBasedCorrections><rdf:Seq/></crs:GradientBasedCorrections>\n";
  std::string group;
  // Settings that cannot be carried over leave a word instead of a value. A temperature shift of
  // 0.0001 and a parametric value of 0 count as not set and leave no word.
  const TImportedPreset p = Xmp(XmpText(R"(crs:RGBTable="ABC" crs:PostCropVignetteAmount="-10" crs:AutoLateralCA="True" )"
                                        R"(crs:IncrementalTemperature="0.0001" crs:ShadowTint="3" crs:ParametricDarks="0")",
                                        body),
                                &group);
  EXPECT_EQ(p.Name, "Warm & Soft");
  EXPECT_EQ(group, "Film <1>");
  // Points are divided by 255 and rounded to four decimals: 128 / 255 gives 0.502 and 140 / 255
  // gives 0.549. The red curve runs straight from 0,0 to 255,255 and so is not stored.
  EXPECT_EQ(JsonOf(p, "g.curveLuma"), "[[0,0],[0.502,0.549],[1,1]]");
  EXPECT_FALSE(JsonOf(p, "g.curveR"));
  EXPECT_EQ(p.Snapshot.Values.size(), 1u);
  EXPECT_TRUE(p.Snapshot.Groups.Has(TEditGroup::egCurve));
  EXPECT_EQ(p.Info.Ignored, (Strings{"calibration", "lens", "local", "lut", "vignette"}));
}

TEST(XmpPreset, WhatIsNotAPreset) {
  TImportedPreset p;
  std::string group = "old";
  // A photo's sidecar has no Camera Raw settings; a packet without a description tag is none either.
  EXPECT_FALSE(ReadXmpPreset("<x:xmpmeta><rdf:Description xmp:Rating=\"3\"/></x:xmpmeta>", "F", p, group));
  // A refused text still clears the group, so a caller that uses one variable for several files
  // does not keep the name of the previous one.
  EXPECT_TRUE(group.empty());
  EXPECT_FALSE(ReadXmpPreset("camera-raw-settings but no tag", "F", p, group));
  // The description tag is never closed with an angle bracket, so its attributes are not taken
  // even though the marker is there.
  EXPECT_FALSE(ReadXmpPreset("camera-raw-settings <rdf:Description crs:Exposure2012=\"1\"", "F", p, group));
  // Settings written as elements are not read: a preset with nothing usable.
  const TImportedPreset empty = Xmp(XmpText("", "   <crs:Exposure2012>1</crs:Exposure2012>\n"));
  EXPECT_TRUE(empty.Skipped);
}

// A curve ends at the closing tag of exactly its own name. The first one therefore swallows the
// Red tags inside it, and they are not reported again as a curve of their own. Blue is never
// closed, so it is passed over and the search goes on inside it, where Green is found and runs to
// the first closing Green tag.
TEST(XmpPreset, CurveElementsPairWithTheirOwnClosingTag) {
  const std::string text =
      "<crs:ToneCurvePV2012>a</crs:ToneCurvePV2012Red><crs:ToneCurvePV2012Red>b</crs:ToneCurvePV2012Red>"
      "</crs:ToneCurvePV2012><crs:ToneCurvePV2012Blue>never closed<crs:ToneCurvePV2012Green>c"
      "<crs:ToneCurvePV2012Green>d</crs:ToneCurvePV2012Green><crs:ToneCurvePV2012X>";
  const auto curves = FindXmpCurves(text);
  ASSERT_EQ(curves.size(), 2u);
  EXPECT_EQ(curves[0].first, "ToneCurvePV2012");
  EXPECT_EQ(curves[0].second, "a</crs:ToneCurvePV2012Red><crs:ToneCurvePV2012Red>b</crs:ToneCurvePV2012Red>");
  EXPECT_EQ(curves[1].first, "ToneCurvePV2012Green");
  EXPECT_EQ(curves[1].second, "c<crs:ToneCurvePV2012Green>d");

  // A pair is kept or dropped as a whole, so the flat list always has an x followed by its y.
  // Blanks, a plus sign and exponents are accepted, while x, 1e999 and a lone dot lose their pair.
  // No range is applied at this stage: 100 and -3 come through as they are.
  EXPECT_EQ(ReadXmpCurvePoints("<rdf:li> 0 , 1 </rdf:li><rdf:li>x, 2</rdf:li><rdf:li>1e2,-3</rdf:li>"
                               "<rdf:li>1e999, 2</rdf:li><rdf:li>.,.</rdf:li><rdf:li>+4,5</rdf:li>"),
            (std::vector<double>{0, 1, 100, -3, 4, 5}));
}

// ---- Lightroom templates

TImportedPreset Template(const std::string& text) {
  TImportedPreset p;
  EXPECT_TRUE(ReadLrTemplate(text, "Fallback", p));
  return p;
}

// Covers a mix of layouts: blanks around the comma, a nested table, a text where a number is
// expected, and curve numbers both one to a line and two to a line. The Look table has no
// RGBTable, so it leaves no ignored word.
TEST(LrTemplate, SettingsTitleAndCurves) {
  const TImportedPreset p = Template(TemplateText(
      "\t\t\tContrast2012 = -15,\n\t\t\tExposure2012 = 0.35,\n\t\t\tConvertToGrayscale = true,\n"
      "\t\t\tGrainAmount = 12  ,  \n\t\t\tLook = {\n\t\t\t\tName = \"x\",\n\t\t\t\tAmount = 7,\n\t\t\t},\n"
      "\t\t\tClarity2012 = \"text\",\n"
      "\t\t\tToneCurvePV2012 = {\n\t\t\t\t0,\n\t\t\t\t0,\n\t\t\t\t64,\n\t\t\t\t50,\n"
      "\t\t\t\t192, 210,\n\t\t\t\t255,\n\t\t\t\t255,\n\t\t\t},\n"
      "\t\t\tToneCurvePV2012Red = { 0, 40, 255, 255 },\n"));
  EXPECT_EQ(p.Info.Format, "Lightroom lrtemplate");
  EXPECT_EQ(p.Name, "Faded Film");
  EXPECT_EQ(NumOf(p, "g.contrast"), -15);
  EXPECT_EQ(NumOf(p, "g.exposure"), 0.35);
  EXPECT_EQ(NumOf(p, "g.grainAmount"), 12);
  EXPECT_EQ(NumOf(p, "g.mixRedSat"), -100);
  EXPECT_FALSE(NumOf(p, "g.clarity"));
  // The numbers are paired in sequence whatever the line breaks, then divided by 255: 64 and 50
  // become 0.251 and 0.1961, 192 and 210 become 0.7529 and 0.8235.
  EXPECT_EQ(JsonOf(p, "g.curveLuma"), "[[0,0],[0.251,0.1961],[0.7529,0.8235],[1,1]]");
  EXPECT_FALSE(JsonOf(p, "g.curveR"));  // a table on one line is empty
  EXPECT_TRUE(p.Info.Ignored.empty());
}

TEST(LrTemplate, IdentityCurveLocalTablesAndLut) {
  const TImportedPreset p = Template(TemplateText(
      "\t\t\tToneCurvePV2012 = {\n\t\t\t\t0, 0, 255, 255,\n\t\t\t},\n"
      "\t\t\tGradientBasedCorrections = {\n\t\t\t\t{ What = \"Correction\" },\n\t\t\t},\n"
      "\t\t\tLook = { Parameters = { RGBTable = \"x\" } },\n",
      ""));
  EXPECT_EQ(p.Name, "Fallback");
  EXPECT_TRUE(p.Skipped);
  // An identity curve stores no value, which is why the preset is skipped, but its group is marked
  // all the same.
  EXPECT_TRUE(p.Snapshot.Groups.Has(TEditGroup::egCurve));
  EXPECT_EQ(p.Info.Ignored, (Strings{"local", "lut"}));
}

TEST(LrTemplate, ScalarLinesReadLikeThePattern) {
  // name = value, with the trailing blanks and then one comma cut.
  struct TCase {
    const char* line;
    // No value here means that the line must not produce an exposure at all.
    std::optional<double> exposure;
  };
  // With two commas only the last is cut, and the remaining "1.5," is no number. TRUE reads as 1
  // whatever its case. A hyphen in the name or a missing equals sign keeps the line from being a
  // setting.
  const TCase cases[] = {
      {"\t\t\tExposure2012 = 1.5,", 1.5},     {"Exposure2012=1.5", 1.5},     {"  Exposure2012 = 1.5 ,  ", 1.5},
      {"Exposure2012 = 1.5,,", std::nullopt}, {"Exposure2012 = ,", std::nullopt}, {"Exposure2012 =", std::nullopt},
      {"Exposure2012 = TRUE,", 1.0},          {"Exposure-2012 = 1", std::nullopt}, {"Exposure2012 1", std::nullopt},
  };
  for (const TCase& c : cases) {
    const TImportedPreset p = Template(TemplateText(std::string(c.line) + "\n"));
    EXPECT_EQ(NumOf(p, "g.exposure"), c.exposure) << c.line;
  }
}

TEST(LrTemplate, WhatIsNotATemplate) {
  TImportedPreset p;
  // The word settings with a bare Exposure is not enough, and neither is Exposure2012 without
  // settings. Settings together with ProcessVersion is accepted even when no line can be read, and
  // then gives a skipped preset.
  EXPECT_FALSE(ReadLrTemplate("s = { value = { settings = { Exposure = 1 } } }", "F", p));
  EXPECT_FALSE(ReadLrTemplate("s = { Exposure2012 = 1 }", "F", p));
  EXPECT_TRUE(ReadLrTemplate("settings ProcessVersion", "F", p));
  EXPECT_TRUE(p.Skipped);
}

// ---- Capture One styles

TImportedPreset Style(const std::vector<std::pair<std::string, std::string>>& elements) {
  TImportedPreset p;
  EXPECT_TRUE(ReadCostyle(StyleText(elements), "Fallback", p));
  return p;
}

// Brightness is divided by 50, so 100 gives an exposure of 2, and 400 would give 8 and is held at
// 5. Highlight recovery changes its sign, and an unreadable contrast is dropped.
TEST(CostyleStyle, BasicAdjustments) {
  const TImportedPreset p = Style({{"Name", " Warm &amp; Soft "}, {"Brightness", "100"}, {"HighlightRecovery", "30"},
                                   {"Contrast", "abc"}, {"Saturation", "10"}, {"Saturation", "15"},
                                   {"ClarityStructure", "-5"}});
  EXPECT_EQ(p.Info.Format, "Capture One");
  EXPECT_EQ(p.Name, "Warm & Soft");
  EXPECT_EQ(NumOf(p, "g.exposure"), 2);
  EXPECT_EQ(NumOf(p, "g.highlights"), -30);
  EXPECT_FALSE(NumOf(p, "g.contrast"));
  // The last of two equal elements wins. Unlike a replaced XMP value, the first one is not
  // counted: the 4 below are exposure, highlights, saturation and texture.
  EXPECT_EQ(NumOf(p, "g.saturation"), 15);
  EXPECT_EQ(NumOf(p, "g.texture"), -5);
  EXPECT_EQ(p.Info.Converted, 0);
  EXPECT_EQ(p.Info.Approximated, 4);
  EXPECT_EQ(NumOf(Style({{"Brightness", "400"}}), "g.exposure"), 5);
  EXPECT_EQ(Style({{"Brightness", "1"}}).Name, "Fallback");
}

// The three parts are red, green and blue, turned into hue and saturation. For 1;0.5;0 the hue is
// 60 * (0.5 - 0) / 1 = 30 and the saturation (1 - 0) / 1 = 100 percent; 0.5;0.25;0 has the same
// ratios, and its fourth part is ignored. Two parts are too few to be read.
TEST(CostyleStyle, ColourBalance) {
  const TImportedPreset p = Style({{"ColorBalanceShadow", "1;0.5;0"}, {"ColorBalanceHighlight", "1;1;0.995"},
                                   {"ColorBalance", "1;0.5"}, {"ColorBalanceMidtone", "0.5;0.25;0;9"}});
  EXPECT_EQ(NumOf(p, "g.gradeShadowsHue"), 30);
  EXPECT_EQ(NumOf(p, "g.gradeShadowsSat"), 100);
  EXPECT_EQ(NumOf(p, "g.gradeMidtonesHue"), 30);
  EXPECT_FALSE(NumOf(p, "g.gradeHighlightsSat"));
  EXPECT_FALSE(NumOf(p, "g.gradeGlobalSat"));
  // The colour 1;1;0.995 has a saturation of only 0.5 percent, too weak to be stored, yet it marks
  // the grading group. Pure black, below, does not even do that.
  const TImportedPreset weak = Style({{"ColorBalanceShadow", "1;1;0.995"}});
  EXPECT_TRUE(weak.Skipped);
  EXPECT_TRUE(weak.Snapshot.Groups.Has(TEditGroup::egGrading));
  EXPECT_TRUE(Style({{"ColorBalance", "0;0;0"}}).Snapshot.Groups.IsEmpty());
}

// The file has fewer mixer colours than the preset, so neighbours are filled in: orange takes half
// of yellow's 40, and purple takes magenta's -10 unchanged. The toning of the dark tones replaces
// the shadow colour balance, so hue 200 wins over 30.
TEST(CostyleStyle, BlackAndWhiteAndToning) {
  const TImportedPreset p = Style({{"BwEnabled", "1"}, {"BwYellow", "40"}, {"BwMagenta", "-10"},
                                   {"ColorBalanceShadow", "1;0.5;0"}, {"BwDarkHue", "200"},
                                   {"BwDarkSaturation", "25"}, {"BwLightHue", "50"}, {"BwLightSaturation", "0"}});
  EXPECT_EQ(NumOf(p, "g.mixYellowLum"), 40);
  EXPECT_EQ(NumOf(p, "g.mixOrangeLum"), 20);
  EXPECT_EQ(NumOf(p, "g.mixMagentaLum"), -10);
  EXPECT_EQ(NumOf(p, "g.mixPurpleLum"), -10);
  for (const char* c : kMixColors) EXPECT_EQ(NumOf(p, std::string("g.mix") + c + "Sat"), -100) << c;
  EXPECT_EQ(NumOf(p, "g.gradeShadowsHue"), 200);
  EXPECT_EQ(NumOf(p, "g.gradeShadowsSat"), 25);
  // A toning saturation of 0 means no toning, so its hue of 50 is not stored either.
  EXPECT_FALSE(NumOf(p, "g.gradeHighlightsHue"));
  // The switch has to be 1: with 0.5 the black and white values are left out.
  EXPECT_FALSE(NumOf(Style({{"BwEnabled", "0.5"}, {"BwRed", "10"}}), "g.mixRedLum"));
}

TEST(CostyleStyle, CurvesGrainAndIgnoredWords) {
  const TImportedPreset p = Style({{"GradationCurveY", "0,0;0.25,0.3;1,1"}, {"GradationCurveRed", "0,0;1,1"},
                                   {"GradationCurveBlue", "0,0;0.5;0.5,0.7,1;1,1;x,2"}, {"FilmGrainAmount", "30"},
                                   {"FilmGrainGranularity", "80"}, {"Vignetting", "0"},
                                   {"WhiteBalanceTemperature", "x"}});
  // These points are already on a scale from 0 to 1, so they are stored without the division by
  // 255 used for the Lightroom curves.
  EXPECT_EQ(JsonOf(p, "g.curveLuma"), "[[0,0],[0.25,0.3],[1,1]]");
  EXPECT_FALSE(JsonOf(p, "g.curveR"));
  EXPECT_FALSE(JsonOf(p, "g.curveB"));  // only 0,0 and 1,1 are pairs: the identity
  EXPECT_EQ(NumOf(p, "g.grainAmount"), 30);
  // The granularity is halved, 80 to 40. Without a grain amount it is not used at all, as the last
  // check shows.
  EXPECT_EQ(NumOf(p, "g.grainSize"), 40);
  EXPECT_EQ(p.Info.Converted, 1);
  // Here the presence of the element decides, not its value: a vignetting of 0 and an unreadable
  // temperature both leave their word.
  EXPECT_EQ(p.Info.Ignored, (Strings{"vignette", "whiteBalance"}));
  EXPECT_FALSE(NumOf(Style({{"FilmGrainGranularity", "80"}}), "g.grainSize"));
}

TEST(CostyleStyle, WhatIsNotAStyle) {
  TImportedPreset p;
  EXPECT_FALSE(ReadCostyle("<style><E K=\"Contrast\" V=\"5\"/></style>", "F", p));
  EXPECT_TRUE(ReadCostyle("<SL/>", "F", p));
  EXPECT_TRUE(p.Skipped);
}

// ---- property lists and ON1

TEST(Plist, ParsesValuesAndFindsKeysIgnoringCase) {
  const std::unique_ptr<TPlist> root = ParsePlist(PlistDoc(
      "<dict>\n  <key>Name</key>\n  <string>A &amp;lt; B</string>\n  <key>n</key><integer> 42 </integer>"
      "<key>r</key><real>x</real><key>e</key><string/><key>t</key><true/><key>f</key><false/>"
      "<key>d</key><data>\n  AQID\n  BA==\n</data><key>bad</key><data>***</data>"
      "<key>a</key><array><real>1</real><dict></dict></array></dict>"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Kind, TPlistKind::pkDict);
  // Entities are decoded exactly once: the text holds an escaped ampersand followed by "lt;", and
  // a second pass would wrongly turn it into an angle bracket.
  EXPECT_EQ(root->Str("NAME"), "A &lt; B");
  EXPECT_EQ(root->Real("N", -1), 42);
  // A real that cannot be read has the value 0. The default is for a missing key or a value of
  // another kind.
  EXPECT_EQ(root->Real("r", -1), 0);
  EXPECT_EQ(root->Real("missing", -1), -1);
  EXPECT_EQ(root->Real("t", -1), -1);  // a bool is no number
  EXPECT_TRUE(root->Flag("t", false));
  EXPECT_FALSE(root->Flag("f", true));
  EXPECT_TRUE(root->Flag("Name", true));
  EXPECT_EQ(root->Str("e"), "");
  // Line breaks and blanks inside the data are passed over: AQID gives 1, 2, 3 and BA== gives 4.
  // Data that is not Base64 gives no bytes and raises nothing.
  EXPECT_EQ(root->Get("d")->Bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(root->Get("bad")->Bytes.empty());
  const TPlist* a = root->Get("a");
  ASSERT_EQ(a->Items.size(), 2u);
  EXPECT_EQ(a->Get("x"), nullptr);  // only a dict answers
  EXPECT_EQ(a->Items[1]->Kind, TPlistKind::pkDict);
  // Text without a tag, or a list without a value, gives null. Errors are raised for lists that
  // start a value and then break, as the next test shows.
  EXPECT_FALSE(ParsePlist("no tag at all"));
  EXPECT_FALSE(ParsePlist("<?xml?><plist>"));
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The messages are compared in full because they are what tells one fault from another. An empty
// dict written as a single tag is not accepted, although an empty string is. An unknown tag is cut
// to 64 characters plus dots, so that a damaged file cannot produce an endless message.
TEST(Plist, MalformedListsRaise) {
  const std::pair<std::string, std::string> cases[] = {
      {PlistDoc("<dict><key>a</key><real>1</real><dict/></dict>"), "plist: a key was expected"},
      {PlistDoc("<array><dict/></array>"), "plist: unknown tag dict/"},
      {PlistDoc("<dict><key>a</key></dict>"), "plist: unknown tag /dict"},
      {"<plist><dict><key>a</key>", "plist: a value was expected"},
      {"<plist><array><real>1</real>", "plist: a value was expected"},
      {"<plist><dict>", "plist: a key was expected"},
      {"<plist><date>2020</date>", "plist: unknown tag date"},
      {"<plist><" + std::string(1000, 'x'), "plist: unknown tag " + std::string(64, 'x') + "..."},
      {"<plist>" + Repeat("<array>", 65), "plist: too deeply nested"},
  };
  for (const auto& [text, message] : cases) {
    try {
      ParsePlist(text);
      // Reached only when nothing was raised. The text is cut to 80 characters because some cases
      // are very long.
      ADD_FAILURE() << "no error for " << text.substr(0, 80);
    } catch (const EReadError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // The limit itself is allowed: 64 nested arrays parse, and the 65th in the table above raises.
  EXPECT_TRUE(ParsePlist("<plist>" + Repeat("<array>", 64) + Repeat("</array>", 64)));
}

// A colour needs three finite floats. The short data decodes to 10 bytes, fewer than the 12 that
// three floats take. Exact comparison works because 1, 0.5 and 0 have exact binary forms.
TEST(Plist, Colours) {
  const std::unique_ptr<TPlist> root = ParsePlist(PlistDoc(
      "<dict>" + PColor("c", 1, 0.5f, 0) + PColor("nan", std::numeric_limits<float>::quiet_NaN(), 0, 0) +
      PColor("inf", 0, std::numeric_limits<float>::infinity(), 0) +
      "<key>short</key><data>AAAAAAAAAAAAAA==</data><key>s</key><string>x</string></dict>"));
  double r = -1, g = -1, b = -1;
  EXPECT_TRUE(PlistColor(root->Get("c"), r, g, b));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 0.5);
  EXPECT_EQ(b, 0);
  for (const char* key : {"nan", "inf", "short", "s", "missing"}) EXPECT_FALSE(PlistColor(root->Get(key), r, g, b)) << key;
}

std::vector<TImportedPreset> On1(const std::string& text, std::string* collection = nullptr) {
  std::vector<TImportedPreset> presets;
  std::string c;
  EXPECT_TRUE(ReadOn1Json(text, "Fallback", presets, c));
  if (collection) *collection = c;
  return presets;
}

// Puts the filters into one layer of one entry named P. When nothing was read, an empty preset
// comes back, so that taking the first element never reaches past the end.
TImportedPreset On1Filters(const std::vector<std::string>& filters) {
  const std::vector<TImportedPreset> all = On1(OnpText({{PlistDoc(PLayer(filters)), "P"}}));
  return all.empty() ? TImportedPreset{} : all[0];
}

// Equal filters in a layer are summed before scaling: contrast (0.2 + 0.1) * 100 = 30. Medium and
// large dynamic contrast are averaged into clarity: (0.2 + 0.4) / 2 * 100 = 30. The sums are
// compared with a tolerance because 0.1 and 0.2 have no exact binary form.
TEST(On1Preset, FiltersAddUp) {
  const TImportedPreset p = On1Filters({
      PFilter("ONCoreFilterToneEnhancer", PReal("ToneEnhancerContrast", 0.2) + PReal("ToneEnhancerExposure", 0.7)),
      PFilter("ONCoreFilterToneEnhancer", PReal("ToneEnhancerContrast", 0.1)),
      PFilter("ONCoreFilterDynamicContrast", PReal("DynamicContrastMedium", 0.2) + PReal("DynamicContrastLarge", 0.4)),
  });
  EXPECT_EQ(p.Info.Format, "ON1");
  EXPECT_EQ(p.Name, "P");
  EXPECT_NEAR(*NumOf(p, "g.contrast"), 30, 1e-9);
  EXPECT_EQ(NumOf(p, "g.exposure"), 0.7);
  EXPECT_NEAR(*NumOf(p, "g.clarity"), 30, 1e-9);
  // Each kept sum counts: the second enhancer adds 0 to the exposure and counts it again.
  EXPECT_EQ(p.Info.Approximated, 5);
  EXPECT_EQ(p.Info.Converted, 0);
}

TEST(On1Preset, DisabledFiltersAndLayers) {
  const std::string off = PBool("enabled", false);
  const std::string contrast = PReal("ToneEnhancerContrast", 0.5);
  // Three layers: one with its filter switched off, one switched off as a whole, and one that is
  // on because it has no enabled key. Only the third may have an effect, and the glow in the
  // second must not leave an ignored word. The odd letter case in the third shows that keys are
  // matched without regard to case.
  const std::string plist = PlistDoc(
      "<array>" + PLayer({PFilter("ONCoreFilterToneEnhancer", contrast, off)}) +
      PLayer({PFilter("ONCoreFilterToneEnhancer", contrast), PFilter("ONCoreFilterGlow", "")}, off) +
      PLayer({"<dict><key>filterclass</key><string>ONCoreFilterToneEnhancer</string><key>FILTERPARAMS</key><dict>" +
              PReal("toneenhancershadows", 0.25) + "</dict></dict>"}) +
      "</array>");
  const std::vector<TImportedPreset> all = On1(OnpText({{plist, std::nullopt}}));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Name, "Fallback");
  EXPECT_FALSE(NumOf(all[0], "g.contrast"));
  EXPECT_EQ(NumOf(all[0], "g.shadows"), 25);
  EXPECT_TRUE(all[0].Info.Ignored.empty());
}

TEST(On1Preset, GrainSplitToneAndBlackAndWhite) {
  const TImportedPreset grain = On1Filters({PFilter("ONCoreFilterFilmGrain", PReal("FilmGrainAmount", 0.3))});
  EXPECT_NEAR(*NumOf(grain, "g.grainAmount"), 30, 1e-9);
  // The filter gives only an amount, and the size of 35 is filled in for it.
  EXPECT_EQ(NumOf(grain, "g.grainSize"), 35);

  const TImportedPreset split = On1Filters({PFilter(
      "ONCoreFilterSplitTone", PColor("SplitToneShadowColor", 1, 0.5f, 0) + PReal("SplitToneShadowAmount", 0.5) +
                                   PColor("SplitToneHiliteColor", 0, 0, 1) + PReal("SplitToneBalance", 0.75))});
  // A balance of 0.75 gives 50, as (0.75 - 0.5) * 200 does. The shadow saturation is that of the
  // colour, 100 percent, times the amount of 0.5.
  EXPECT_EQ(NumOf(split, "g.gradeBalance"), 50);
  EXPECT_EQ(NumOf(split, "g.gradeShadowsHue"), 30);
  EXPECT_EQ(NumOf(split, "g.gradeShadowsSat"), 50);
  EXPECT_EQ(NumOf(split, "g.gradeHighlightsHue"), 240);  // put even at amount 0
  EXPECT_FALSE(NumOf(split, "g.gradeHighlightsSat"));
  const TImportedPreset plain = On1Filters({PFilter("ONCoreFilterSplitTone", "")});
  EXPECT_TRUE(plain.Skipped);
  EXPECT_TRUE(plain.Snapshot.Groups.Has(TEditGroup::egGrading));

  const TImportedPreset bw = On1Filters({
      PFilter("ONCoreFilterBlackAndWhite", PColor("BlackAndWhiteShadowColor", 1, 0.5f, 0) +
                                               PReal("BlackAndWhiteShadowAmount", 0.4) +
                                               PColor("BlackAndWhiteHiliteColor", 0, 1, 0) +
                                               PReal("BlackAndWhiteGrainAmount", 0.2)),
      PFilter("ONCoreFilterBlackAndWhiteColorResponse",
              PReal("BlackAndWhiteColorResponseYellow", 0.4) + PReal("BlackAndWhiteColorResponseMagenta", -0.1)),
  });
  EXPECT_EQ(NumOf(bw, "g.gradeShadowsHue"), 30);
  EXPECT_NEAR(*NumOf(bw, "g.gradeShadowsSat"), 40, 1e-9);
  // This differs from split toning above, where the highlight hue is stored even at amount 0.
  EXPECT_FALSE(NumOf(bw, "g.gradeHighlightsHue"));  // no amount
  for (const char* c : kMixColors) EXPECT_EQ(NumOf(bw, std::string("g.mix") + c + "Sat"), -100) << c;
  EXPECT_NEAR(*NumOf(bw, "g.grainAmount"), 20, 1e-9);
  EXPECT_EQ(NumOf(bw, "g.grainSize"), 35);
  EXPECT_NEAR(*NumOf(bw, "g.mixYellowLum"), 40, 1e-9);
  // The neighbours are filled as for Capture One styles: orange gets half of yellow's 40, and
  // purple gets the whole of magenta's -10.
  EXPECT_NEAR(*NumOf(bw, "g.mixOrangeLum"), 20, 1e-9);
  EXPECT_NEAR(*NumOf(bw, "g.mixPurpleLum"), -10, 1e-9);

  // A colour of NaN floats is no colour: nothing reaches the preset.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const TImportedPreset bad = On1Filters({PFilter(
      "ONCoreFilterSplitTone", PColor("SplitToneShadowColor", nan, nan, nan) + PReal("SplitToneShadowAmount", 1))});
  EXPECT_TRUE(bad.Skipped);
}

TEST(On1Preset, DenoiseAndIgnoredWords) {
  const TImportedPreset p = On1Filters({
      PFilter("ONCoreFilterDenoiseAI", PReal("LumaAmount", 0.5) + PReal("SharpenAmount", 2)),
      PFilter("ONCoreFilterAdjustmentNew", PReal("AdjustmentRawTint", 3)),
      PFilter("ONCoreFilterColorEnhancer", "<key>ColorEnhancerHSB</key><array><dict>" +
                                               PReal("ColorEnhancerHue", 0) + "</dict><dict>" +
                                               PReal("ColorEnhancerBrightness", 0.1) + "</dict></array>"),
      PFilter("ONCoreFilterVignette", ""), PFilter("ONCoreFilterBorders", ""), PFilter("ONCoreFilterColorTable", ""),
      PFilter("ONCoreFilterMaskBug", ""), PFilter("ONCoreFilterSomethingNew", ""),
      PFilter("ONCoreFilterBlendingOptions", PReal("Opacity", 0.5)),
  });
  EXPECT_EQ(NumOf(p, "g.noiseLum"), 50);
  // At the factor of 100 that turns the luma amount 0.5 into 50, an amount of 2 would be 200; it
  // comes out as 150.
  EXPECT_EQ(NumOf(p, "g.sharpAmount"), 150);
  // The words are in alphabetical order, not in that of the filters: whiteBalance comes from the
  // second filter and stands last.
  EXPECT_EQ(p.Info.Ignored, (Strings{"colorRanges", "effects", "local", "lut", "textures", "vignette", "whiteBalance"}));
  EXPECT_TRUE(p.Snapshot.Groups.Has(TEditGroup::egDetail));
}

TEST(On1Preset, DocumentNamesAndEntries) {
  const std::string one = PlistDoc(PLayer({PFilter("ONCoreFilterToneEnhancer", PReal("ToneEnhancerWhites", 0.1))}));
  std::string collection;
  // The second entry decodes to text without a property list and is dropped without failing the
  // others. The collection takes the first name found in the extra object: a is a number, b has no
  // name, c has one, and d comes too late.
  const std::vector<TImportedPreset> all =
      On1(OnpText({{one, "First"}, {"no tag here", "Second"}, {one, std::nullopt}},
                  R"({"a": 1, "b": {"id": 2}, "c": {"name": "Moody_Looks"}, "d": {"name": "Later"}})"),
          &collection);
  EXPECT_EQ(collection, "Moody_Looks");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name, "First");
  EXPECT_EQ(all[1].Name, "Fallback");

  // Wrapped Base64 and a metadata object without a name.
  std::string wrapped = Base64Of(one);
  // The size is read again on each pass because the text grows by four characters per insertion.
  // The step of 62 thus leaves 58 characters of Base64 between two breaks and never lands inside
  // an escape.
  for (std::size_t i = 60; i < wrapped.size(); i += 62) wrapped.insert(i, "\\r\\n");  // a JSON escape of CR LF
  const std::vector<TImportedPreset> w =
      On1(R"({"settings": {"x": {"data": ")" + wrapped + R"(", "metadata": {}}}})");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Name, "Fallback");
}

TEST(On1Preset, WhatIsNotAnOn1Preset) {
  std::vector<TImportedPreset> presets;
  std::string c;
  // A wrong root, a wrong type, bad Base64 or data without a property list is answered with false,
  // not with an exception. Raising is kept for a property list that is there but malformed.
  for (const std::string& text : {std::string("[]"), std::string("not json"), std::string(R"({"settings": []})"),
                                  std::string(R"({"settings": {"a": {"data": 5}}})"),
                                  std::string(R"({"settings": {"a": {"data": "!!"}}})"),
                                  OnpText({{"plain words", "X"}})})
    EXPECT_FALSE(ReadOn1Json(text, "F", presets, c)) << text;
  // A malformed list is the file's error.
  EXPECT_THROW(ReadOn1Json(OnpText({{PlistDoc("<array><dict/></array>"), "X"}}), "F", presets, c), EReadError);
}

}  // namespace
}  // namespace orvid
