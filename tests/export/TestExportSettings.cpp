/*
 * Checks export settings along the path they travel: record to JSON text, text back to a
 * normalised record, and record to "export.json" and back. Reading never rejects a single bad
 * value; it clamps it or falls back to the default, so many tests feed in a bad value and look at
 * the repaired one. A second group works on helpers that derive something from a record, such as
 * output size, name suffix, file name, bit depth and the marks filter; several are called with
 * records that were not normalised first. The file tests run in a temporary data folder and care
 * most about what is left on disk after a load or save goes wrong. Most tests are tables, so a new
 * rule usually means a new row.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <locale>

#include "core/UAppLocalization.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "export/UExportSettings.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::Exists;
using test::ReadFile;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

// The UTF-8 byte-order mark. A saved file starts with it, and the JSON reader has to skip it.
const std::string kBom = "\xEF\xBB\xBF";

// Every stored field of two records, compared one by one so that a failure names the field.
void ExpectSameSettings(const TExportSettings& a, const TExportSettings& b) {
  // Comparing the JSON form limits the check to what is stored: ScaleFactor and GamutCounter have
  // no key there, so a difference in them does not show here.
  EXPECT_EQ(ExportSettingsToJson(a), ExportSettingsToJson(b));
}

// The exact text fixes the key names, their order and the numbers behind the enums, such as 0 for
// efJpeg and 8 for wpBottomRight. Files hold these numbers, so renumbering an enum would change
// what an existing file means.
TEST(ExportSettings, DefaultsAndTheirJsonForm) {
  const TExportSettings d = DefaultExportSettings();
  EXPECT_EQ(d.Format, efJpeg);
  EXPECT_EQ(d.Scales, std::vector<double>{1.0});
  EXPECT_EQ(d.Watermark.FontName, "Segoe UI");
  EXPECT_EQ(d.Watermark.Place, wpBottomRight);
  EXPECT_EQ(d.GamutCounter, nullptr);
  // Field order, "watermark" last, compact; the defaults are already normal.
  EXPECT_EQ(ExportSettingsToJson(d),
            R"({"format":0,"quality":90,"maxSize":false,"maxSizeKB":500,"chroma":0,"jpegOptimize":true,)"
            R"("jpegProgressive":false,"lossless":false,"avifSpeed":6,"avifDepth":10,"jxlEffort":7,"bits":8,)"
            R"("pngLevel":6,"tiffCompression":1,"gifColors":256,"gifDither":1,"gifAnimated":false,"gifDelay":1500,)"
            R"("gifLoop":true,"space":0,"intent":0,"embedProfile":true,"resize":false,"resizeMode":0,)"
            R"("longSide":2048,"shortSide":1080,"fitWidth":1920,"fitHeight":1080,"percent":50,"megapixels":12,)"
            R"("scales":[1],"sharpen":0,"sharpenAmount":1,"dpi":240,"metadata":2,"author":"","copyright":"",)"
            R"("folder":1,"subfolder":"Export","customFolder":"","nameTemplate":"{name}","conflict":0,)"
            R"("openFolder":false,"filterStatuses":31,"filterColors":255,"filterRating":0,)"
            R"("watermark":{"on":false,"kind":0,"text":"","image":"","font":"Segoe UI","bold":false,)"
            R"("italic":false,"size":4,"opacity":55,"color":16777215,"shadow":true,"place":8,"direction":0,)"
            R"("margin":3,"tiled":false}})");
  ExpectSameSettings(NormalizeExportSettings(d), d);
}

// A row gives only the keys it is about; the others keep their defaults. Plain numbers are rounded
// and clamped to the nearest limit (quality 37.5 gives 38, 250 gives 100, -1e300 gives 1), while
// an enum number out of range gives the default instead of the nearest value (format 8 becomes
// efJpeg). A value of the wrong type, such as true for quality, also gives the default.
TEST(ExportSettings, JsonInNormalisedRecordOut) {
  struct TCase {
    const char* json;
    // A predicate and not an expected record, so a row can check just the fields it is about.
    std::function<bool(const TExportSettings&)> holds;
  };
  // Some rows depend on two keys. "bits" 16 survives with format 3 (efTiff) but drops to 8 with
  // format 0 (efJpeg). "webpLossless" is read into Lossless when "lossless" is absent; with both
  // present, "lossless" decides. A watermark whose text, or image path for kind 1, is blank is
  // switched off. Colours keep their low 24 bits: 4278194466 is 0xFF001122 and gives 0x001122.
  const TCase cases[] = {
      {R"({"format": 8})", [](const auto& s) { return s.Format == efJpeg; }},
      {R"({"format": -1})", [](const auto& s) { return s.Format == efJpeg; }},
      {R"({"format": 3.4})", [](const auto& s) { return s.Format == efTiff; }},
      {R"({"format": "3"})", [](const auto& s) { return s.Format == efJpeg; }},
      {R"({"quality": 250})", [](const auto& s) { return s.Quality == 100; }},
      {R"({"quality": 37.5})", [](const auto& s) { return s.Quality == 38; }},
      {R"({"quality": -1e300})", [](const auto& s) { return s.Quality == 1; }},
      {R"({"quality": 18446744073709551615})", [](const auto& s) { return s.Quality == 100; }},
      {R"({"quality": true})", [](const auto& s) { return s.Quality == 90; }},
      {R"({"maxSizeKB": 5})", [](const auto& s) { return s.MaxSizeKB == 10; }},
      {R"({"avifDepth": 9})", [](const auto& s) { return s.AvifDepth == 10; }},
      {R"({"avifDepth": 12})", [](const auto& s) { return s.AvifDepth == 12; }},
      {R"({"bits": 16, "format": 0})", [](const auto& s) { return s.BitDepth == 8; }},
      {R"({"bits": 16, "format": 3})", [](const auto& s) { return s.BitDepth == 16; }},
      {R"({"bits": 12, "format": 1})", [](const auto& s) { return s.BitDepth == 8; }},
      {R"({"scales": [4, 2, 2, 0.75]})",
       [](const auto& s) {
         // 0.75 is dropped, the repeated 2 is folded into one and the rest is sorted ascending.
         return s.Scales == std::vector<double>{2, 4};
       }},
      {R"({"scales": []})", [](const auto& s) { return s.Scales == std::vector<double>{1}; }},
      {R"({"scales": ["2"]})", [](const auto& s) { return s.Scales == std::vector<double>{1}; }},
      {R"({"scales": [1.5000000001, null, 3]})",
       [](const auto& s) {
         // A value a hair away from 1.5 snaps to it, and the null is skipped without costing the
         // rest of the array.
         return s.Scales == std::vector<double>{1.5, 3};
       }},
      {R"({"scales": 2})", [](const auto& s) { return s.Scales == std::vector<double>{1}; }},
      {R"({"scales": [0.5, 2], "format": 4, "gifAnimated": true})",
       [](const auto& s) { return s.GifAnimated && s.Scales == std::vector<double>{1}; }},
      {R"({"scales": [0.5, 2], "format": 0, "gifAnimated": true})",
       [](const auto& s) {
         // Format 0 clears GifAnimated, so both scales stay. In the row above, format 4 keeps the
         // animation and the scales shrink to {1}. The animation flag therefore has to be settled
         // against the format before it may affect the scales.
         return !s.GifAnimated && s.Scales == std::vector<double>{0.5, 2};
       }},
      {R"({"webpLossless": true})", [](const auto& s) { return s.Lossless; }},
      {R"({"webpLossless": true, "lossless": false})", [](const auto& s) { return !s.Lossless; }},
      {R"({"lossless": 1})", [](const auto& s) { return !s.Lossless; }},
      {R"({"watermark": {"on": true, "kind": 0, "text": "   "}})", [](const auto& s) { return !s.Watermark.Enabled; }},
      {R"({"watermark": {"on": true, "kind": 0, "text": "(c) Me"}})",
       [](const auto& s) { return s.Watermark.Enabled; }},
      {R"({"watermark": {"on": true, "kind": 1, "text": "(c) Me", "image": " "}})",
       [](const auto& s) { return !s.Watermark.Enabled; }},
      {R"({"watermark": {"color": 33554431}})", [](const auto& s) { return s.Watermark.ColorRgb == 0xFFFFFF; }},
      {R"({"watermark": {"color": 4278194466}})", [](const auto& s) { return s.Watermark.ColorRgb == 0x001122; }},
      {R"({"watermark": {"color": -1}})", [](const auto& s) { return s.Watermark.ColorRgb == 0xFFFFFF; }},
      {R"({"watermark": {"size": 99, "opacity": -4, "margin": "wide", "font": ""}})",
       [](const auto& s) {
         // One object with four repairs: 99 is clamped to 40 and -4 to 0, while "wide" is no
         // number and the empty font no name, so those two get their defaults.
         return s.Watermark.SizePct == 40 && s.Watermark.Opacity == 0 && s.Watermark.MarginPct == 3 &&
                s.Watermark.FontName == "Segoe UI";
       }},
      {R"({"watermark": [1]})", [](const auto& s) { return s.Watermark.Opacity == 55; }},
      {R"({"percent": 0.2, "megapixels": 1000, "dpi": 0})",
       [](const auto& s) { return s.Percent == 1 && s.Megapixels == 400 && s.Dpi == 1; }},
      {R"({"longSide": 3, "fitHeight": 99999999999})",
       [](const auto& s) { return s.LongSide == 16 && s.FitHeight == 65000; }},
      {R"({"subfolder": "", "nameTemplate": ""})",
       [](const auto& s) { return s.Subfolder == "Export" && s.NameTemplate == "{name}"; }},
      {R"({"author": 2024, "copyright": 1.5, "customFolder": false})",
       [](const auto& s) { return s.Author == "2024" && s.Copyright == "1.5" && s.CustomFolder.empty(); }},
      {R"({"filterStatuses": 255, "filterColors": 1023, "filterRating": 9})",
       [](const auto& s) { return s.FilterStatuses == 31 && s.FilterColors == 255 && s.FilterMinRating == 5; }},
      {R"({"space": 3, "intent": 1, "resizeMode": 5})",
       [](const auto& s) { return s.Space == osProPhoto && s.Intent == riPerceptual && s.ResizeMode == rmLongSide; }},
  };
  // A predicate cannot be printed, so the JSON input is what identifies a failing row.
  for (const TCase& c : cases) EXPECT_TRUE(c.holds(ExportSettingsFromJson(c.json))) << c.json;
}

TEST(ExportSettings, TextsWithoutAnObjectGiveTheDefaults) {
  const std::string defaults = ExportSettingsToJson(DefaultExportSettings());
  // A text is taken whole or not at all: the object cut off after "quality": 5 gives the default
  // 90, not 5, and one surplus closing brace is enough to refuse the text. Compare -1e300 in the
  // table above, which still fits a double and is merely clamped.
  for (const char* text : {"", "   ", "[1, 2]", "\"x\"", "42", "null", "{\"quality\": 5", "{\"a\":1}}", "\xEF\xBB\xBF",
                           // beyond any double: the parser refuses the whole text
                           "{\"quality\": 5, \"margin\": 1e400}"})
    EXPECT_EQ(ExportSettingsToJson(ExportSettingsFromJson(text)), defaults) << text;
  // A byte-order mark before an object is fine.
  EXPECT_EQ(ExportSettingsFromJson(kBom + R"({"quality": 50})").Quality, 50);
}

// The values are picked to break a careless writer or reader: repeating fractions, quotes and
// backslashes, control characters, and characters inside and outside the 16-bit range.
TEST(ExportSettings, RoundTripKeepsEveryByte) {
  TExportSettings s = DefaultExportSettings();
  s.Format = efTiff;
  s.BitDepth = 16;
  // 33.33… has no exact decimal form, so it comes back equal only if enough digits are written.
  // The comparison below allows no tolerance.
  s.Percent = 100.0 / 3.0;
  s.Megapixels = 0.05;
  s.Scales = {0.5, 1.5, 4};
  s.Author = "Zoë \"Z\" Ünal\\ 😀";
  s.Copyright = std::string("tab\there\x01") + "\x7F";
  s.CustomFolder = "/home/me/Pictures/ünïcode";
  s.Watermark.Enabled = true;
  s.Watermark.Text = "© 2024 — 写真";
  // In doubles this sum is 0.7999999999999999, not 0.8. A writer that rounds to fewer digits would
  // store 0.8 and read back a different number.
  s.Watermark.SizePct = 0.7 + 0.1;
  s.Watermark.ColorRgb = 0x123456;
  // Reading normalises as well, so the record must be normal beforehand; otherwise a repair could
  // pass for a loss in the round trip.
  s = NormalizeExportSettings(s);

  const std::string text = ExportSettingsToJson(s);
  // The text must be printable ASCII throughout, so tabs, control characters and bytes from 127 up
  // have to be escaped. The cast is needed because plain char may be signed, which would turn
  // bytes from 128 up into negative numbers.
  for (const char c : text) ASSERT_TRUE(static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127);
  // The emoji is U+1F600, beyond 16 bits, and is written as a surrogate pair: 0x1F600 - 0x10000 =
  // 0xF600, whose upper ten bits give d83d and lower ten de00.
  EXPECT_NE(text.find(R"("author":"Zo\u00eb \"Z\" \u00dcnal\\ \ud83d\ude00")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("copyright":"tab\there\u0001\u007f")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("size":0.7999999999999999)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("scales":[0.5,1.5,4])"), std::string::npos) << text;

  const TExportSettings back = ExportSettingsFromJson(text);
  EXPECT_EQ(back.Author, s.Author);
  EXPECT_EQ(back.Copyright, s.Copyright);
  EXPECT_EQ(back.Watermark.Text, s.Watermark.Text);
  EXPECT_EQ(back.Percent, s.Percent);
  // Writing the re-read record again covers the stored fields not compared one by one above.
  EXPECT_EQ(ExportSettingsToJson(back), text);
}

// Each stored field, changed alone: it is written under its key and read back from it.
TEST(ExportSettings, EveryFieldIsWrittenAndReadUnderItsKey) {
  using TSet = std::function<void(TExportSettings&)>;
  struct TCase {
    const char* written;  // the key and value as they appear in the file
    TSet set;
  };
  // Each row needs a value that differs from the default and survives normalisation. That is why
  // three rows set a second field: 16 bits needs a format such as efPng, GifAnimated needs efGif,
  // and an enabled watermark needs a text. A new stored field needs a row here as well as its
  // place in the defaults text.
  const TCase cases[] = {
      {R"("format":3)", [](auto& s) { s.Format = efTiff; }},
      {R"("quality":55)", [](auto& s) { s.Quality = 55; }},
      {R"("maxSize":true)", [](auto& s) { s.MaxSizeOn = true; }},
      {R"("maxSizeKB":800)", [](auto& s) { s.MaxSizeKB = 800; }},
      {R"("chroma":1)", [](auto& s) { s.Chroma = jcHalf; }},
      {R"("jpegOptimize":false)", [](auto& s) { s.JpegOptimize = false; }},
      {R"("jpegProgressive":true)", [](auto& s) { s.JpegProgressive = true; }},
      {R"("lossless":true)", [](auto& s) { s.Lossless = true; }},
      {R"("avifSpeed":3)", [](auto& s) { s.AvifSpeed = 3; }},
      {R"("avifDepth":12)", [](auto& s) { s.AvifDepth = 12; }},
      {R"("jxlEffort":4)", [](auto& s) { s.JxlEffort = 4; }},
      {R"("bits":16)", [](auto& s) { s.Format = efPng; s.BitDepth = 16; }},
      {R"("pngLevel":9)", [](auto& s) { s.PngLevel = 9; }},
      {R"("tiffCompression":0)", [](auto& s) { s.TiffCompression = tcNone; }},
      {R"("gifColors":64)", [](auto& s) { s.GifColors = 64; }},
      {R"("gifDither":0)", [](auto& s) { s.GifDither = gdNone; }},
      {R"("gifAnimated":true)", [](auto& s) { s.Format = efGif; s.GifAnimated = true; }},
      {R"("gifDelay":300)", [](auto& s) { s.GifDelayMs = 300; }},
      {R"("gifLoop":false)", [](auto& s) { s.GifLoop = false; }},
      {R"("space":2)", [](auto& s) { s.Space = osAdobeRgb; }},
      {R"("intent":1)", [](auto& s) { s.Intent = riPerceptual; }},
      {R"("embedProfile":false)", [](auto& s) { s.EmbedProfile = false; }},
      {R"("resize":true)", [](auto& s) { s.Resize = true; }},
      {R"("resizeMode":4)", [](auto& s) { s.ResizeMode = rmMegapixels; }},
      {R"("longSide":3000)", [](auto& s) { s.LongSide = 3000; }},
      {R"("shortSide":720)", [](auto& s) { s.ShortSide = 720; }},
      {R"("fitWidth":800)", [](auto& s) { s.FitWidth = 800; }},
      {R"("fitHeight":600)", [](auto& s) { s.FitHeight = 600; }},
      {R"("percent":25.5)", [](auto& s) { s.Percent = 25.5; }},
      {R"("megapixels":2.5)", [](auto& s) { s.Megapixels = 2.5; }},
      {R"("scales":[1,2])", [](auto& s) { s.Scales = {1, 2}; }},
      {R"("sharpen":2)", [](auto& s) { s.Sharpen = shPrintMatte; }},
      {R"("sharpenAmount":2)", [](auto& s) { s.SharpenAmount = saHigh; }},
      {R"("dpi":300)", [](auto& s) { s.Dpi = 300; }},
      {R"("metadata":1)", [](auto& s) { s.Metadata = xmCopyright; }},
      {R"("author":"Ann")", [](auto& s) { s.Author = "Ann"; }},
      {R"("copyright":"(c) Ann")", [](auto& s) { s.Copyright = "(c) Ann"; }},
      {R"("folder":2)", [](auto& s) { s.Folder = xfCustom; }},
      {R"("subfolder":"Out")", [](auto& s) { s.Subfolder = "Out"; }},
      {R"("customFolder":"/srv/out")", [](auto& s) { s.CustomFolder = "/srv/out"; }},
      {R"("nameTemplate":"{seq}")", [](auto& s) { s.NameTemplate = "{seq}"; }},
      {R"("conflict":2)", [](auto& s) { s.Conflict = xcSkip; }},
      {R"("openFolder":true)", [](auto& s) { s.OpenFolderAtEnd = true; }},
      {R"("filterStatuses":5)", [](auto& s) { s.FilterStatuses = 5; }},
      {R"("filterColors":3)", [](auto& s) { s.FilterColors = 3; }},
      {R"("filterRating":4)", [](auto& s) { s.FilterMinRating = 4; }},
      {R"("on":true)", [](auto& s) { s.Watermark.Enabled = true; s.Watermark.Text = "x"; }},
      {R"("kind":1)", [](auto& s) { s.Watermark.Kind = wkImage; }},
      {R"("text":"Mark")", [](auto& s) { s.Watermark.Text = "Mark"; }},
      {R"("image":"/srv/logo.png")", [](auto& s) { s.Watermark.ImagePath = "/srv/logo.png"; }},
      {R"("font":"DejaVu Sans")", [](auto& s) { s.Watermark.FontName = "DejaVu Sans"; }},
      {R"("bold":true)", [](auto& s) { s.Watermark.Bold = true; }},
      {R"("italic":true)", [](auto& s) { s.Watermark.Italic = true; }},
      {R"("size":7.5)", [](auto& s) { s.Watermark.SizePct = 7.5; }},
      {R"("opacity":80)", [](auto& s) { s.Watermark.Opacity = 80; }},
      {R"("color":1193046)", [](auto& s) { s.Watermark.ColorRgb = 0x123456; }},
      {R"("shadow":false)", [](auto& s) { s.Watermark.Shadow = false; }},
      {R"("place":0)", [](auto& s) { s.Watermark.Place = static_cast<TWatermarkPlace>(0); }},
      {R"("direction":2)", [](auto& s) { s.Watermark.Direction = wdDiagonalUp; }},
      {R"("margin":10)", [](auto& s) { s.Watermark.MarginPct = 10; }},
      {R"("tiled":true)", [](auto& s) { s.Watermark.Tiled = true; }},
  };
  const std::string defaults = ExportSettingsToJson(DefaultExportSettings());
  for (const TCase& c : cases) {
    TExportSettings s = DefaultExportSettings();
    c.set(s);
    // Without this step the text could hold a value that reading would repair, and the read-back
    // check below would fail for that reason.
    s = NormalizeExportSettings(s);
    const std::string text = ExportSettingsToJson(s);
    EXPECT_NE(text.find(c.written), std::string::npos) << c.written << " not in " << text;
    // Guards the row itself: a row that set the default value would find its pair in the text and
    // prove nothing.
    EXPECT_NE(text, defaults) << c.written;
    // If the reader did not know the key, the field would return as its default and the second
    // text would differ from the first.
    EXPECT_EQ(ExportSettingsToJson(ExportSettingsFromJson(text)), text) << c.written << " not read back";
  }
}

// The same repairs for values set in code, including ones JSON cannot carry, such as NaN, infinity
// and the unstored ScaleFactor.
TEST(ExportSettings, NormalisationRepairsWhatCallersSet) {
  TExportSettings s = DefaultExportSettings();
  s.Quality = 0;
  s.Percent = std::nan("");
  // Infinity counts as no number and gives the default 12, not the upper limit of 400 that a
  // finite 1000 is clamped to.
  s.Megapixels = INFINITY;
  // A negative factor is replaced by 1, which leaves the target sizes as they are.
  s.ScaleFactor = -2;
  s.Watermark.SizePct = std::nan("");
  s.Watermark.ColorRgb = 0xFF102030;
  s.Format = static_cast<TExportFormat>(200);
  s.Space = static_cast<TOutputSpace>(9);
  const TExportSettings n = NormalizeExportSettings(s);
  EXPECT_EQ(n.Quality, 1);
  EXPECT_EQ(n.Percent, 50);
  EXPECT_EQ(n.Megapixels, 12);
  EXPECT_EQ(n.ScaleFactor, 1);
  EXPECT_EQ(n.Watermark.SizePct, 4);
  EXPECT_EQ(n.Watermark.ColorRgb, 0x102030u);
  EXPECT_EQ(n.Format, efJpeg);
  EXPECT_EQ(n.Space, osSrgb);
  // The counter pointer passes through; it is never written.
  std::atomic<std::int32_t> counter{0};
  s.GamutCounter = &counter;
  EXPECT_EQ(NormalizeExportSettings(s).GamutCounter, &counter);
  // Leaving out the first letter makes the search match the name in either capitalisation.
  EXPECT_EQ(ExportSettingsToJson(NormalizeExportSettings(s)).find("amut"), std::string::npos);
}

// The target is multiplied by ScaleFactor and divided by the matching side to give one factor for
// both sides. That factor is capped at 1, so a picture is not enlarged.
TEST(ExportSettings, OutputSizeTable) {
  struct TCase {
    int w, h;
    bool resize;
    TResizeMode mode;
    double scale;  // ScaleFactor
    int outW, outH;
    // The factor before the sides are rounded, not the ratio of the sides. For 5x3 at 50 percent
    // it is 0.5, although the width 2 is 0.4 of 5.
    double outScale;
  };
  // With a long side of 2048 and ScaleFactor 2, 6000x4000 aims at 4096: 4096 / 6000 * 4000 =
  // 2730.67, so 2731. ScaleFactor 4 would aim at 8192, above 6000, and leaves the size alone. The
  // fit box takes the smaller factor: for 4000x4000 the default 1920x1080 gives 0.48 and 0.27, so
  // both sides become 1080. The 12 megapixel row takes a square root because the factor applies to
  // both sides. Source sides of zero or less count as 1.
  const TCase cases[] = {
      {6000, 4000, true, rmLongSide, 1, 2048, 1365, 2048.0 / 6000},
      {4000, 6000, true, rmLongSide, 1, 1365, 2048, 2048.0 / 6000},
      {1000, 800, true, rmLongSide, 1, 1000, 800, 1},
      {2048, 1000, true, rmLongSide, 1, 2048, 1000, 1},  // exactly the target: untouched
      {6000, 4000, true, rmShortSide, 1, 1620, 1080, 1080.0 / 4000},
      {4000, 6000, true, rmShortSide, 1, 1080, 1620, 1080.0 / 4000},
      {4000, 4000, true, rmFitBox, 1, 1080, 1080, 1080.0 / 4000},
      {6000, 2000, true, rmFitBox, 1, 1920, 640, 1920.0 / 6000},
      {6000, 4000, true, rmPercent, 1, 3000, 2000, 0.5},
      {5, 3, true, rmPercent, 1, 2, 2, 0.5},  // 2.5 and 1.5 round to even
      {6000, 4000, true, rmMegapixels, 1, 4243, 2828, std::sqrt(12e6 / 24e6)},
      {6000, 4000, true, rmLongSide, 2, 4096, 2731, 4096.0 / 6000},
      {6000, 4000, true, rmLongSide, 0.5, 1024, 683, 1024.0 / 6000},
      {6000, 4000, true, rmLongSide, 4, 6000, 4000, 1},  // would enlarge
      {6000, 4000, false, rmLongSide, 0.5, 3000, 2000, 0.5},
      {6000, 4000, false, rmLongSide, 1, 6000, 4000, 1},
      {6000, 4000, false, rmLongSide, 2, 6000, 4000, 1},
      {6001, 4001, false, rmLongSide, 0.5, 3000, 2000, 0.5},  // 3000.5 and 2000.5 halve to even
      {0, -5, false, rmLongSide, 1, 1, 1, 1},
      {1, 1, true, rmLongSide, 1, 1, 1, 1},
      {100000, 1, true, rmLongSide, 1, 2048, 1, 0.02048},  // a side never rounds to 0
  };
  for (const TCase& c : cases) {
    TExportSettings s = DefaultExportSettings();
    s.Resize = c.resize;
    s.ResizeMode = c.mode;
    s.ScaleFactor = c.scale;
    // Start values that no row expects, so an output left unwritten fails the row.
    int w = -1, h = -1;
    double scale = -1;
    ComputeOutputSize(c.w, c.h, s, w, h, scale);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " mode " << int(c.mode) << " scale " << c.scale;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " mode " << int(c.mode) << " scale " << c.scale;
    // The sides are integers and must match exactly; the factor comes from floating-point division
    // or a square root, so it gets a small tolerance.
    EXPECT_NEAR(scale, c.outScale, 1e-12) << c.w << "x" << c.h;
  }
}

// The record goes in without NormalizeExportSettings, so ComputeOutputSize has to apply the limits
// and defaults itself.
TEST(ExportSettings, OutputSizeTakesTargetsAsGivenAndClamped) {
  TExportSettings s = DefaultExportSettings();
  s.Resize = true;
  s.LongSide = 3;  // clamped to 16
  int w, h;
  double scale;
  ComputeOutputSize(6000, 4000, s, w, h, scale);
  EXPECT_EQ(w, 16);
  // 16 / 6000 * 4000 = 10.67, rounded to 11.
  EXPECT_EQ(h, 11);
  s.ResizeMode = rmPercent;
  s.Percent = std::nan("");  // the default 50
  ComputeOutputSize(6000, 4000, s, w, h, scale);
  EXPECT_EQ(w, 3000);
  s.ResizeMode = rmLongSide;
  s.LongSide = 2000;
  s.ScaleFactor = INFINITY;  // no usable factor: taken as 1
  ComputeOutputSize(6000, 4000, s, w, h, scale);
  EXPECT_EQ(w, 2000);
}

TEST(ExportSettings, ScalesAndTheirSuffixes) {
  struct TCase {
    std::vector<double> in, out;
  };
  // ValidScales gets raw lists here. 3.0000005 and 0.4999995 snap to 3 and 0.5, 7 is dropped, and
  // the result is sorted. When nothing usable remains, as with an empty list or NaN and infinity,
  // the result is {1}, so a caller has at least one scale to export.
  const TCase cases[] = {
      {{1}, {1}},        {{4, 2, 2, 0.75}, {2, 4}}, {{}, {1}}, {{3.0000005, 0.4999995, 7}, {0.5, 3}},
      {{1.000002}, {1}}, {{NAN, INFINITY}, {1}},
  };
  for (const TCase& c : cases) {
    TExportSettings s;
    s.Scales = c.in;
    EXPECT_EQ(ValidScales(s), c.out);
  }
  struct TSuffix {
    double scale;
    const char* suffix;
  };
  // A scale that is practically 1 gets no suffix: 0.9999995 is off by 5e-7 and counts as 1, while
  // 1.00001 is off by 1e-5 and is spelled out.
  const TSuffix suffixes[] = {{1, ""},    {1.0000001, ""}, {0.9999995, ""}, {0.5, "@0.5x"},   {1.5, "@1.5x"},
                              {2, "@2x"}, {3, "@3x"},      {4, "@4x"},      {1.25, "@1.25x"}, {1.00001, "@1.00001x"}};
  for (const TSuffix& c : suffixes) EXPECT_EQ(ScaleSuffix(c.scale), c.suffix) << c.scale;

  // A program-wide locale whose decimal separator is a comma changes neither suffixes nor files.
  struct TCommaPoint : std::numpunct<char> {
    // The one override: built on the classic locale, the test locale differs from it in the
    // decimal separator alone.
    char do_decimal_point() const override { return ','; }
  };
  // The locale counts references to the facet and deletes it, so the bare new needs no delete. The
  // call returns the previous global locale, which is kept for restoring.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new TCommaPoint));
  EXPECT_EQ(ScaleSuffix(1.5), "@1.5x");
  TExportSettings s;
  s.Percent = 12.5;
  // The closing comma in the search text belongs to the JSON; it shows that the number ends right
  // after 12.5.
  EXPECT_NE(ExportSettingsToJson(s).find("\"percent\":12.5,"), std::string::npos);
  EXPECT_EQ(ExportSettingsFromJson(R"({"percent": 12.5})").Percent, 12.5);
  // The global locale belongs to the whole process, so later tests would inherit the comma. The
  // checks above are EXPECT and not ASSERT, which lets a failure still reach this line.
  std::locale::global(before);
}

TEST(ExportSettings, SanitizeFileNameTable) {
  // Each forbidden character becomes one underscore, which covers both kinds of slash and control
  // characters. Spaces are trimmed at both ends but dots only at the end, so ".hidden" keeps its
  // dot. A name made of dots and spaces comes out empty, and the caller has to supply another
  // name. Characters beyond ASCII pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_1", "IMG_1"},
      {"a/b?", "a_b_"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {std::string("tab\there\x01"), "tab_here_"},
      {"  name .  ", "name"},
      {"name...", "name"},
      {"...", ""},
      {" . . ", ""},
      {".hidden", ".hidden"},
      {"Zoë ünïcode 写真", "Zoë ünïcode 写真"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeFileName(in), out) << in;
}

TEST(ExportSettings, NameTemplateTable) {
  // 2024-03-09 12:00 as days since 1899-12-30.
  const double date = 45360.5;
  struct TCase {
    const char* tmpl;
    const char* name;
    const char* model;
    int seq, count;
    const char* out;
  };
  // The number is padded to the digits of the count, with at least two: 7 of 150 gives 007 and 7
  // of 9 gives 07, while 12345 is not cut. Placeholders match in any case, and unknown or unclosed
  // ones stay as typed. The result is sanitised after filling in, so a slash in the model cannot
  // start a folder. If nothing is left, as with "...", the picture's name is used, and "photo" if
  // that is empty too.
  const TCase cases[] = {
      {"{Name}_{SEQ}", "IMG_1", "", 3, 12, "IMG_1_03"},
      {"{name}-{seq}", "a", "", 7, 9, "a-07"},
      {"{name}-{seq}", "a", "", 7, 150, "a-007"},
      {"{name}-{seq}", "a", "", 7, 1, "a-07"},
      {"{name}-{seq}", "a", "", 12345, 0, "a-12345"},
      {"{name}_{date}", "b", "", 1, 1, "b_20240309"},
      {"{model}_{name}", "c", "EOS R5/II: \"x\"", 1, 1, "EOS R5_II_ _x__c"},
      {"a/b?", "n", "", 1, 1, "a_b_"},
      {"...", "", "", 1, 1, "photo"},
      {"...", "IMG_2", "", 1, 1, "IMG_2"},
      {"{name}", "{seq}{date}", "", 4, 10, "{seq}{date}"},  // a name is never expanded again
      {"{NAME}{Model}", "d", "{name}", 1, 1, "d{name}"},
      {"{nam}{seq", "e", "", 1, 1, "{nam}{seq"},
      {"{name}-II", "IMG_0001-II", "", 1, 1, "IMG_0001-II-II"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ExpandNameTemplate(c.tmpl, c.name, c.model, c.seq, c.count, date), c.out) << c.tmpl;
  // Day 1 is 1899-12-31; no date (or a broken one) is today.
  EXPECT_EQ(ExpandNameTemplate("{date}", "x", "", 1, 1, 1.0), "18991231");
  // Eight digits and the closing zero fit with room to spare.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Local time, because {date} must give the user's calendar day, which can differ from the UTC
  // one.
  localtime_r(&now, &local);
  std::strftime(today, sizeof today, "%Y%m%d", &local);
  // Zero, a negative number, NaN and a number far beyond the calendar all stand for a missing
  // date.
  for (const double none : {0.0, -3.0, std::nan(""), 1e300}) {
    const std::string got = ExpandNameTemplate("{date}", "x", "", 1, 1, none);
    EXPECT_EQ(got.size(), 8u);
    // With year, month and day at fixed widths, text order equals date order. The reference day
    // was read first, so the result can be equal or later but not earlier.
    EXPECT_GE(got, today) << none;  // may pass midnight between the two readings
  }
}

TEST(ExportSettings, FormatGroupsBitDepthSpaceAndSizeLimit) {
  struct TCase {
    TExportFormat format;
    bool lossless;
    int expectDepth16;  // ExportBitDepth with BitDepth 16 and AvifDepth 12
    bool limit;
    TOutputSpace space;  // with Space osAdobeRgb
  };
  // PNG, TIFF and JXL give 16 bits here, and so does AVIF with its depth of 12; JPEG, WebP, GIF
  // and HEIC stay at 8. Lossless lifts the size limit for WebP, AVIF and JXL, but HEIC ignores
  // that flag. GIF is forced to sRGB because it embeds no profile, so a viewer could not tell that
  // the numbers mean another space.
  const TCase cases[] = {
      {efJpeg, false, 8, true, osAdobeRgb},   {efPng, false, 16, false, osAdobeRgb},
      {efWebp, false, 8, true, osAdobeRgb},   {efWebp, true, 8, false, osAdobeRgb},
      {efTiff, false, 16, false, osAdobeRgb}, {efGif, false, 8, false, osSrgb},
      {efAvif, false, 16, true, osAdobeRgb},  {efAvif, true, 16, false, osAdobeRgb},
      {efJxl, false, 16, true, osAdobeRgb},   {efJxl, true, 16, false, osAdobeRgb},
      {efHeic, true, 8, true, osAdobeRgb},
  };
  for (const TCase& c : cases) {
    TExportSettings s;
    s.Format = c.format;
    s.Lossless = c.lossless;
    // Set for formats that cannot hold it too, since the record is not normalised: ExportBitDepth
    // itself has to bring JPEG down to 8.
    s.BitDepth = 16;
    s.AvifDepth = 12;
    s.Space = osAdobeRgb;
    s.MaxSizeOn = true;
    EXPECT_EQ(ExportBitDepth(s), c.expectDepth16) << int(c.format);
    EXPECT_EQ(SizeLimitApplies(s), c.limit) << int(c.format);
    EXPECT_EQ(EffectiveOutputSpace(s), c.space) << int(c.format);
    // Without the switch, no format may report a limit, whatever the row expected above.
    s.MaxSizeOn = false;
    EXPECT_FALSE(SizeLimitApplies(s));
  }
  TExportSettings avif8;
  avif8.Format = efAvif;
  avif8.AvifDepth = 8;
  EXPECT_EQ(ExportBitDepth(avif8), 8);
  EXPECT_TRUE(FormatStoresDpi(efTiff));
  EXPECT_FALSE(FormatStoresDpi(efWebp));
  EXPECT_FALSE(FormatEmbedsProfile(efGif));
  EXPECT_TRUE(FormatEmbedsProfile(efHeic));
  // The array is indexed by the enum value, so its order must follow TExportFormat. The entries
  // carry no dot.
  EXPECT_EQ(ExportExtensions[efTiff], "tif");
  EXPECT_EQ(ExportExtensions[efHeic], "heic");
}

TEST(ExportSettings, KilobytesInTheUsersLanguage) {
  // The localizer is shared by the whole program, so the provider and language set here outlive
  // this test.
  Localizer().SetTextProvider([](TAppLanguage l) { return LanguageResourceText(l); });
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  // Megabytes start at 1000 KB, but the division is by 1024: 1000 / 1024 = 0.98 rounds to 1.0 and
  // is shown without the ".0". Likewise 1075 gives 1.05, just below the half, and shows as 1,
  // while 1126 gives 1.1.
  const std::pair<std::int64_t, const char*> english[] = {{0, "0 KB"},         {999, "999 KB"},  {1000, "1 MB"},
                                                          {1024, "1 MB"},      {1536, "1.5 MB"}, {1075, "1 MB"},
                                                          {1126, "1.1 MB"},    {1280, "1.3 MB"},  // 1.25 rounds up
                                                          {100000, "97.7 MB"}, {10240, "10 MB"}};
  for (const auto& [kb, text] : english) EXPECT_EQ(FormatKilobytes(kb, "."), text) << kb;
  Localizer().SetLanguage(TAppLanguage::alFrench);
  // The unit comes from the language, the decimal separator from the argument.
  EXPECT_EQ(FormatKilobytes(1536, ","), "1,5 Mo");
  EXPECT_EQ(FormatKilobytes(500, ","), "500 Ko");
  // Puts English back so that later tests do not run in French.
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

TEST(ExportSettings, MarksFilter) {
  TExportSettings s;
  EXPECT_TRUE(ExportFilterIsOpen(s));
  // Colour 7 and status 4 are the highest bits of the default masks 255 and 31, so this checks the
  // upper edge of both.
  EXPECT_TRUE(ExportFilterAccepts(s, 0, 7, 4));
  s.FilterMinRating = 3;
  s.FilterColors = 0b00000100;  // red only
  s.FilterStatuses = 0b00011;   // unset, approved
  EXPECT_FALSE(ExportFilterIsOpen(s));
  struct TCase {
    int rating, color, status;
    bool accepted;
  };
  // Rating, colour and status must all pass: the rating is a minimum, the other two pick a bit in
  // their mask. Numbers outside the mask, such as 99, -1 or 40, are rejected; they have to be
  // caught before any shift, because shifting by a negative count or past the type's width is
  // undefined in C++.
  const TCase cases[] = {{3, 2, 0, true},  {5, 2, 1, true},   {2, 2, 0, false},  {3, 1, 0, false},
                         {3, 2, 4, false}, {3, 99, 0, false}, {3, -1, 0, false}, {3, 2, 40, false}};
  for (const TCase& c : cases)
    EXPECT_EQ(ExportFilterAccepts(s, c.rating, c.color, c.status), c.accepted)
        << c.rating << " " << c.color << " " << c.status;
  s = TExportSettings{};
  // 127 lacks bit 7 of the full mask 255, and one colour left out is enough for the filter to
  // count as set.
  s.FilterColors = 127;
  EXPECT_FALSE(ExportFilterIsOpen(s));
}

// ---- "export.json" ----------------------------------------------------------------------------

class ExportSettingsFile : public ::testing::Test {
 protected:
  // Must be declared before profile_: members are initialised in order of declaration, and
  // profile_ reads the path of this folder. Destruction runs the other way round, so the folder
  // outlasts the variable that points to it.
  TTempDir dir_;
  TScopedEnv profile_{"XDG_DATA_HOME", dir_.Path().c_str()};
  // The "orvid" folder does not exist when a test starts, so a first save has to create it.
  std::string Path() const { return dir_.File("orvid/export.json"); }
};

TEST_F(ExportSettingsFile, MissingFileGivesDefaultsAndSaveWritesTheSafeWay) {
  EXPECT_EQ(ExportSettingsPath(), Path());
  ExpectSameSettings(LoadExportSettings(), DefaultExportSettings());
  TExportSettings s;
  s.Quality = 77;
  s.Author = "Zoë";
  ASSERT_TRUE(SaveExportSettings(s));
  EXPECT_EQ(ReadFile(Path()), kBom + ExportSettingsToJson(s));
  // A finished save leaves neither a temporary file nor a ".bak" copy beside the settings.
  EXPECT_EQ(test::TemporaryFileNames(ExtractFileDir(Path())), std::vector<std::string>{});
  EXPECT_FALSE(Exists(Path() + ".bak"));
  EXPECT_EQ(LoadExportSettings().Quality, 77);
  // Reading and writing again keeps the bytes.
  ASSERT_TRUE(SaveExportSettings(LoadExportSettings()));
  // Also shows that the byte-order mark is skipped on loading and not doubled on saving.
  EXPECT_EQ(ReadFile(Path()), kBom + ExportSettingsToJson(s));
}

TEST_F(ExportSettingsFile, DamagedFilesAreKeptAsBadBeforeTheNextSave) {
  struct TCase {
    std::string content;
    bool damaged;
  };
  // An empty file, or one with just a mark and white space, holds nothing worth keeping and is not
  // called damaged. Text that is not a complete JSON object is, and gets a ".bad" copy.
  const TCase cases[] = {
      {"", false},           {kBom + "  \n", false},       {"[1, 2]", true}, {"{\"quality\": 50", true},
      {"\x89PNG\r\n", true}, {"{\"quality\": 50}", false},
  };
  for (const TCase& c : cases) {
    // Clears the ".bad" file of the previous row, which would otherwise make an undamaged row
    // fail.
    std::filesystem::remove_all(dir_.File("orvid"));
    std::filesystem::create_directories(dir_.File("orvid"));
    WriteFile(Path(), c.content);
    const TExportSettings loaded = LoadExportSettings();
    // Checked before any save, so loading alone has to make the copy.
    EXPECT_EQ(Exists(Path() + ".bad"), c.damaged) << c.content;
    if (c.damaged) {
      EXPECT_EQ(ReadFile(Path() + ".bad"), c.content);
      ExpectSameSettings(loaded, DefaultExportSettings());
    }
    ASSERT_TRUE(SaveExportSettings(loaded));
    if (c.damaged) {
      // The save that follows must not replace the copy with the new settings or lose it.
      EXPECT_EQ(ReadFile(Path() + ".bad"), c.content);
    }
  }
}

TEST_F(ExportSettingsFile, SaveWithoutLoadStillKeepsADamagedFile) {
  std::filesystem::create_directories(dir_.File("orvid"));
  WriteFile(Path(), "{broken");
  // Nothing was loaded before this, so saving has to inspect the file in place itself before it
  // writes over it.
  ASSERT_TRUE(SaveExportSettings(DefaultExportSettings()));
  EXPECT_EQ(ReadFile(Path() + ".bad"), "{broken");
  // When no copy can be made, the damaged file is left alone and nothing is written.
  WriteFile(Path(), "{broken again");
  {
    // The fault is aimed at the ".bad" file, so what fails is the copy and not the write of the
    // settings.
    test::TFileFault fault(fcWrite, ENOSPC, ".bad");
    EXPECT_FALSE(SaveExportSettings(DefaultExportSettings()));
  }
  EXPECT_EQ(ReadFile(Path()), "{broken again");
  // The earlier copy survives the failed attempt too, so it must not be emptied before the new one
  // is complete.
  EXPECT_EQ(ReadFile(Path() + ".bad"), "{broken");
}

// A file that cannot be read may still hold good settings. Loading then gives defaults, and saving
// those would wipe out the stored quality of 61, so saving is refused until a load succeeds.
TEST_F(ExportSettingsFile, AFileThatCouldNotBeReadIsNotSavedOver) {
  TExportSettings stored;
  stored.Quality = 61;
  for (const auto& [call, error] : test::kReadFaults) {
    // Each fault starts from an empty folder, so a ".bad" file can only come from the current
    // round.
    std::filesystem::remove_all(dir_.File("orvid"));
    ASSERT_TRUE(SaveExportSettings(stored));
    const std::string before = ReadFile(Path());
    TExportSettings held;
    {
      test::TFileFault fault(call, error, "export.json");
      held = LoadExportSettings();
      EXPECT_FALSE(SaveExportSettings(held)) << call;
    }
    ExpectSameSettings(held, DefaultExportSettings());
    // The fault is gone by now, but the record still holds the defaults from the failed load, so
    // the refusal has to outlast the fault.
    EXPECT_FALSE(SaveExportSettings(held)) << call;
    EXPECT_EQ(ReadFile(Path()), before) << call;
    // Unreadable is not the same as damaged: the content is unknown, so no ".bad" copy is made.
    EXPECT_FALSE(Exists(Path() + ".bad")) << call;
    held = LoadExportSettings();
    EXPECT_EQ(held.Quality, 61) << call;
    // The load just above succeeded, which lifts the refusal.
    EXPECT_TRUE(SaveExportSettings(held)) << call;
  }
}

// Failure is reported by the return value: an exception escaping a save would fail this test.
TEST_F(ExportSettingsFile, FailedSavesNeverRaiseAndKeepTheOldFile) {
  TExportSettings s;
  s.Quality = 60;
  ASSERT_TRUE(SaveExportSettings(s));
  const std::string before = ReadFile(Path());
  // The disk is full.
  {
    test::TFileFault fault(fcWrite, ENOSPC);
    s.Quality = 61;
    EXPECT_FALSE(SaveExportSettings(s));
    // One hit means the save gave up at the first failed write and did not try again.
    EXPECT_EQ(fault.Hits(), 1);
  }
  EXPECT_EQ(ReadFile(Path()), before);
  // A text that a JSON file would change is not stored.
  s.CustomFolder = "/photos/\xFF\xFE";
  // The bytes FF FE are not valid UTF-8, so they could not come back unchanged. The whole record
  // is refused, not just this field; quality is 61 by now, yet the file below still has the old
  // bytes.
  EXPECT_FALSE(SaveExportSettings(s));
  EXPECT_EQ(ReadFile(Path()), before);
  // No application folder can be made: its place is taken by a file.
  TTempDir other;
  WriteFile(other.File("orvid"), "x");
  // Overrides the fixture's folder for the rest of this test. It is declared after other, so it is
  // destroyed before that folder.
  TScopedEnv profile("XDG_DATA_HOME", other.Path().c_str());
  EXPECT_FALSE(SaveExportSettings(DefaultExportSettings()));
  ExpectSameSettings(LoadExportSettings(), DefaultExportSettings());
}

TEST_F(ExportSettingsFile, AFolderInPlaceOfTheFileReadsAsDefaults) {
  // This creates a folder that is itself named "export.json".
  std::filesystem::create_directories(Path());
  ExpectSameSettings(LoadExportSettings(), DefaultExportSettings());
  EXPECT_FALSE(Exists(Path() + ".bad"));
  // The folder is not replaced by a file; the save just reports failure.
  EXPECT_FALSE(SaveExportSettings(DefaultExportSettings()));
}

}  // namespace
}  // namespace orvid
