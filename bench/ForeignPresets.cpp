// Reading other programs' presets: a typical XMP preset, a batch of them, and files written to
// hurt (each must end within a second).
#include <benchmark/benchmark.h>

#include <limits>
#include <string>
#include <vector>

#include "presets/ForeignPresetTexts.h"
#include "presets/UPresetReaders.h"

namespace {

using namespace orvid;
using namespace orvid::test;

// Upper size of the Hostile texts, 8 MiB or 8,388,608 bytes; Filled and the blank-line case
// measure against it.
constexpr std::size_t kBig = std::size_t(8) << 20;

// A preset as a camera-raw program saves one: some forty settings, a name, a group and a curve.
std::string TypicalXmp(int i) {
  std::string attrs;
  const char* names[] = {"Exposure2012", "Contrast2012", "Highlights2012", "Shadows2012", "Whites2012", "Blacks2012",
                         "Texture", "Clarity2012", "Dehaze", "Vibrance", "Saturation", "GrainAmount", "Sharpness",
                         "LuminanceSmoothing", "SplitToningShadowHue", "SplitToningShadowSaturation",
                         "ColorGradeMidtoneHue", "ColorGradeMidtoneSat", "PostCropVignetteAmount", "ParametricDarks"};
  // Values run from -10 to 29 and shift with i, so neighbouring presets differ: for i = 1, k = 6
  // it is 43 % 40 - 10 = -7.
  for (int k = 0; k < 20; ++k) attrs += std::string(" crs:") + names[k] + "=\"" + std::to_string((k * 7 + i) % 40 - 10) + "\"\n";
  for (const char* c : {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"})
    attrs += std::string(" crs:HueAdjustment") + c + "=\"" + std::to_string(i % 9) + "\" crs:SaturationAdjustment" + c +
             "=\"-5\"\n";
  attrs += " crs:ProcessVersion=\"11.0\" crs:WhiteBalance=\"As Shot\" crs:HasSettings=\"True\"";
  return XmpText(attrs, XmpAlt("Name", "Preset " + std::to_string(i)) + XmpAlt("Group", "Film") +
                            XmpCurve("ToneCurvePV2012", {{0, 0}, {64, 56}, {128, 132}, {192, 200}, {255, 255}}) +
                            XmpCurve("ToneCurvePV2012Red", {{0, 0}, {255, 255}}));
}

void ReadOne(benchmark::State& state) {
  const std::string text = TypicalXmp(1);
  TImportedPreset p;
  std::string group;
  for (auto _ : state) {
    ReadXmpPreset(text, "F", p, group);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(ReadOne)->Unit(benchmark::kMicrosecond);

// One iteration reads the whole batch, so the time shown is for 5000 presets; the texts are built
// before the loop and not timed.
void FiveThousand(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back(TypicalXmp(i));
  TImportedPreset p;
  std::string group;
  for (auto _ : state)
    for (const std::string& t : texts) {
      ReadXmpPreset(t, "F", p, group);
      benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(FiveThousand)->Unit(benchmark::kMillisecond);

// Repeats unit between head and tail while the total stays within kBig, so the result falls short
// of it by less than one unit. The unit must not be empty, or the loop would not end.
std::string Filled(const std::string& head, const std::string& unit, const std::string& tail) {
  std::string s = head;
  while (s.size() + unit.size() + tail.size() <= kBig) s += unit;
  return s + tail;
}

// Builds one text by case number, then gives it to all four readers in each iteration, whatever
// format it imitates.
void Hostile(benchmark::State& state, int which) {
  std::string text;
  switch (which) {
    case 0: text = Filled(XmpText("").substr(0, 300), "<crs:ToneCurvePV2012>", ""); break;
    case 1: text = Filled(XmpText("").substr(0, 300), "</crs:ToneCurvePV2012>", ""); break;
    case 2:
      // The 200 bytes held back leave room for the text around the blanks, keeping the total below
      // kBig.
      text = "s = {\n\tvalue = {\n\t\tsettings = {\n\t\t\tExposure2012 =" + std::string(kBig - 200, ' ') + "1\n}}}\n";
      break;
    case 3: {
      std::string deep;
      // Each dict is the value of the one before and none is closed here, so a recursive reader
      // would go 10,000 levels deep.
      for (int i = 0; i < 10000; ++i) deep += "<dict><key>k</key>";
      text = OnpText({{PlistDoc(deep), "D"}});
      break;
    }
    case 4: {
      std::string many = "\t\t\tToneCurvePV2012 = {\n";
      // The first number restarts after 255, so points repeat and run backwards: i = 256 gives "0,
      // 62".
      for (int i = 0; i < 400000; ++i) many += "\t\t\t\t" + std::to_string(i % 256) + ", " + std::to_string(i % 97) + ",\n";
      text = TemplateText(many + "\t\t\t},\n");
      break;
    }
    // Two attribute names repeated through one huge tag, with a non-number and a value beyond the
    // range of double.
    case 5: text = Filled(XmpText("").substr(0, 300) + "<rdf:Description ", "crs:a=\"nan\" crs:b=\"1e999\" ", ">"); break;
    case 6: text = Filled("<SL>", "<E K=\"x\" V=\"", ""); break;
    // The unit is 21 bytes, which Base64 turns into 28 characters without padding, so the repeats
    // join into one valid string of nearly 900,000 nested arrays.
    case 7: text = Filled("{\"settings\": {\"a\": {\"data\": \"", Base64Of("<array><array><array>"), "\"}}}"); break;
  }
  TImportedPreset p;
  std::vector<TImportedPreset> presets;
  std::string s;
  for (auto _ : state) {
    // A reader may reject the text by throwing; the readers after it are then skipped for that
    // iteration.
    try {
      ReadXmpPreset(text, "F", p, s);
      ReadLrTemplate(text, "F", p);
      ReadCostyle(text, "F", p);
      ReadOn1Json(text, "F", presets, s);
    } catch (const std::exception&) {
    }
  }
}
// The name only labels the result; the number is passed as which and must match its case above.
BENCHMARK_CAPTURE(Hostile, UnclosedCurveTags, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, ClosingCurveTags, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, BlankTemplateLine, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, DeepPlist, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, CurvePoints400k, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, BadNumbers, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, UnclosedStyleValues, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, On1Data, 7)->Unit(benchmark::kMillisecond);

}  // namespace
