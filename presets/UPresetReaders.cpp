/*
 * Turns the text of three foreign preset formats into imported presets: Camera Raw XMP, Lightroom
 * templates and Capture One styles. Each reader first looks for telltale words and returns false
 * without them, then gathers raw settings, maps them onto edit keys through a fresh TMapper and
 * builds the preset from it. The XMP and template readers fill the same TCrs and share
 * MapCameraRawSettings, while Capture One properties go through MapCostyle. Within both mappings a
 * later write replaces an earlier one, so the order of the blocks matters. Some settings without a
 * counterpart are only named through Ignore.
 */
#include "presets/UPresetReaders.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/UText.h"
#include "presets/UPresetMapper.h"
#include "presets/UTextPattern.h"

namespace orvid {

namespace {

// The eight colours of the mixer, in its order.
constexpr std::array<const char*, 8> kMixColors = {"Red", "Orange", "Yellow", "Green",
                                                   "Aqua", "Blue", "Purple", "Magenta"};

bool Contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// \s of the patterns.
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number, or True and False (any letter case) as 1 and 0.
std::optional<double> SettingValue(std::string_view text) {
  // Text that is neither a number nor a truth value, such as a profile name, gives nullopt, which
  // the callers treat as no setting.
  if (const std::optional<double> v = ParseImportNumber(text)) return v;
  if (SameTextAZ(text, "true")) return 1.0;
  if (SameTextAZ(text, "false")) return 0.0;
  return std::nullopt;
}

// Returns pos itself when no word starts there, and the text's size when the word runs to the end,
// so a caller must check the bound before it reads the character at the result.
std::size_t WordEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsWordChar(text[pos])) ++pos;
  return pos;
}

// ---- Camera Raw mapping

// A setting and the key it maps to; the key's row gives its range and default.
struct TCrsRow {
  const char* Setting;
  const char* Key;
  bool Approx;
};

constexpr TCrsRow kCrsRows[] = {
    {"Exposure2012", "g.exposure", false},
    {"Contrast2012", "g.contrast", false},
    {"Highlights2012", "g.highlights", false},
    {"Shadows2012", "g.shadows", false},
    {"Whites2012", "g.whites", false},
    {"Blacks2012", "g.blacks", false},
    {"Texture", "g.texture", false},
    {"Clarity2012", "g.clarity", false},
    {"Dehaze", "g.dehaze", false},
    {"Vibrance", "g.vibrance", false},
    {"Saturation", "g.saturation", false},
    {"GrainAmount", "g.grainAmount", true},
    {"GrainSize", "g.grainSize", true},
    {"Sharpness", "g.sharpAmount", false},
    {"SharpenRadius", "g.sharpRadius", false},
    {"SharpenEdgeMasking", "g.sharpMasking", false},
    {"LuminanceSmoothing", "g.noiseLum", false},
    {"ColorNoiseReduction", "g.noiseColor", false},
};

// The split toning rows must stay before the colour grading ones, as several share a key, such as
// g.gradeShadowsHue: where a preset has both, the later row's value replaces the earlier, or
// clears it when it equals the default.
constexpr TCrsRow kGradeRows[] = {
    {"SplitToningShadowHue", "g.gradeShadowsHue", true},
    {"SplitToningShadowSaturation", "g.gradeShadowsSat", true},
    {"SplitToningHighlightHue", "g.gradeHighlightsHue", true},
    {"SplitToningHighlightSaturation", "g.gradeHighlightsSat", true},
    {"SplitToningBalance", "g.gradeBalance", true},
    {"ColorGradeShadowHue", "g.gradeShadowsHue", true},
    {"ColorGradeShadowSat", "g.gradeShadowsSat", true},
    {"ColorGradeMidtoneHue", "g.gradeMidtonesHue", true},
    {"ColorGradeMidtoneSat", "g.gradeMidtonesSat", true},
    {"ColorGradeHighlightHue", "g.gradeHighlightsHue", true},
    {"ColorGradeHighlightSat", "g.gradeHighlightsSat", true},
    {"ColorGradeGlobalHue", "g.gradeGlobalHue", true},
    {"ColorGradeGlobalSat", "g.gradeGlobalSat", true},
    {"ColorGradeShadowLum", "g.gradeShadowsLum", true},
    {"ColorGradeMidtoneLum", "g.gradeMidtonesLum", true},
    {"ColorGradeHighlightLum", "g.gradeHighlightsLum", true},
    {"ColorGradeGlobalLum", "g.gradeGlobalLum", true},
    {"ColorGradeBlending", "g.gradeBlend", true},
};

void PutRow(const TCrs& crs, TMapper& m, const TCrsRow& row) {
  // An absent setting makes no call and so claims no group; one that is present at its default
  // still does, through Put.
  if (const std::optional<double> v = crs.Has(row.Setting)) m.Put(row.Key, *v, row.Approx);
}

bool AnyNonZero(const TCrs& crs, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return crs.NonZero(n); });
}

// ---- Lightroom template lines

// `^\s*(\w+)\s*=\s*(.+?),?\s*$` on one line, read by hand: the lazy group before the optional
// comma is quadratic in PCRE on a long blank run. The rest of the line loses its trailing blanks,
// then one comma, unless that would leave nothing.
bool MatchTemplateScalar(std::string_view line, std::string_view& name, std::string_view& value) {
  // The line "  Exposure2012 = 0.50," gives the name Exposure2012 and the value 0.50. Both results
  // are views into the line, and the name may be set even when false is returned.
  std::size_t p = 0;
  while (p < line.size() && IsPatternSpace(line[p])) ++p;
  const std::size_t nameEnd = WordEnd(line, p);
  if (nameEnd == p) return false;
  name = line.substr(p, nameEnd - p);
  p = nameEnd;
  while (p < line.size() && IsPatternSpace(line[p])) ++p;
  if (p >= line.size() || line[p] != '=') return false;
  ++p;
  while (p < line.size() && IsPatternSpace(line[p])) ++p;
  std::size_t end = line.size();
  while (end > p && IsPatternSpace(line[end - 1])) --end;
  if (end == p) return false;
  // A lone comma stays as the value, since the pattern's group needs a character. A blank in front
  // of a removed comma stays as well, so the caller trims once more.
  if (line[end - 1] == ',' && end - 1 > p) --end;
  value = line.substr(p, end - p);
  return true;
}

bool EndsWithAZ(std::string_view text, std::string_view suffix) {
  // The length is compared first, as the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && SameTextAZ(text.substr(text.size() - suffix.size()), suffix);
}

// ---- Capture One

using TProps = std::unordered_map<std::string, std::string>;

std::optional<double> PropNumber(const TProps& props, const std::string& key) {
  const auto it = props.find(key);
  if (it == props.end()) return std::nullopt;
  // Absent and unreadable properties both come back as nullopt, so neither reaches the mapper.
  return ParseImportNumber(it->second);
}

void MapCostyle(const TProps& props, TMapper& m) {
  struct TRow {
    const char* Prop;
    const char* Key;
    double Sign, Divisor;
  };
  static constexpr TRow kRows[] = {
      {"Contrast", "g.contrast", 1, 1},         {"Brightness", "g.exposure", 1, 50},
      {"Saturation", "g.saturation", 1, 1},     {"Clarity", "g.clarity", 1, 1},
      {"ClarityStructure", "g.texture", 1, 1},  {"ShadowRecovery", "g.shadows", 1, 1},
      {"HighlightRecovery", "g.highlights", -1, 1},
  };
  // HighlightRecovery 40 becomes -40 on g.highlights, and Brightness 25 becomes 25 / 50 = 0.5 on
  // g.exposure; Put then holds each within its key's range.
  for (const TRow& r : kRows)
    if (const std::optional<double> v = PropNumber(props, r.Prop)) m.Put(r.Key, r.Sign * (*v / r.Divisor), true);

  static constexpr std::array<std::pair<const char*, const char*>, 4> kCurves = {{
      {"GradationCurveY", "g.curveLuma"},
      {"GradationCurveRed", "g.curveR"},
      {"GradationCurveGreen", "g.curveG"},
      {"GradationCurveBlue", "g.curveB"},
  }};
  for (const auto& [prop, key] : kCurves) {
    const auto it = props.find(prop);
    if (it == props.end()) continue;
    std::vector<double> points;
    // The text has the form "0,0;0.5,0.6;1,1". A part that is not two numbers is dropped whole,
    // which keeps x and y alternating as PutCurve expects.
    for (const std::string& pair : SplitText(it->second, ';')) {
      const std::vector<std::string> xy = SplitText(pair, ',');
      if (xy.size() != 2) continue;
      const std::optional<double> x = ParseImportNumber(xy[0]), y = ParseImportNumber(xy[1]);
      if (!x || !y) continue;
      points.push_back(*x);
      points.push_back(*y);
    }
    // Called even when no point could be read, so the property's presence is enough to own the
    // curve group. The scale is 1 because the coordinates are taken as fractions already.
    PutCurve(m, key, points, 1);
  }

  static constexpr std::array<std::pair<const char*, const char*>, 4> kBalance = {{
      {"ColorBalanceShadow", "Shadows"},
      {"ColorBalanceMidtone", "Midtones"},
      {"ColorBalanceHighlight", "Highlights"},
      {"ColorBalance", "Global"},
  }};
  for (const auto& [prop, zone] : kBalance) {
    const auto it = props.find(prop);
    if (it == props.end()) continue;
    const std::vector<std::string> parts = SplitText(it->second, ';');
    if (parts.size() < 3) continue;
    const std::optional<double> r = ParseImportNumber(parts[0]), g = ParseImportNumber(parts[1]),
                                b = ParseImportNumber(parts[2]);
    if (!r || !g || !b) continue;
    const double mx = std::max({*r, *g, *b});
    // The division below needs a positive maximum; a triple of zeros or less sets nothing and does
    // not claim the group.
    if (!(mx > 0)) continue;
    m.Own(TEditGroup::egGrading);
    double hue = 0, sat = 0;
    // For "1;0.9;0.8" delta is 0.2, which gives hue 30 and saturation 0.2, put below as 20.
    // Scaling by the maximum makes the helper's fixed test for grey relative to the size of the
    // triple.
    RgbToHueSat(*r / mx, *g / mx, *b / mx, hue, sat);
    // Under one per cent a hue carries little meaning, so neither key is written, although the
    // group is owned by now.
    if (sat * 100 >= 1) {
      m.Put(std::string("g.grade") + zone + "Hue", hue, true);
      m.Put(std::string("g.grade") + zone + "Sat", sat * 100, true);
    }
  }

  if (const std::optional<double> bw = PropNumber(props, "BwEnabled"); bw && *bw > 0.5) {
    m.Own(TEditGroup::egMixer);
    // Taking all eight colours to -100 replaces what the saturation of the mixer would be; the
    // sliders that follow touch luminance only.
    for (const char* c : kMixColors) m.Put(std::string("g.mix") + c + "Sat", -100, true);
    auto slider = [&](const char* prop, std::initializer_list<std::pair<const char*, double>> keys) {
      if (const std::optional<double> v = PropNumber(props, prop))
        for (const auto& [key, factor] : keys) m.Put(key, *v * factor, true);
    };
    slider("BwRed", {{"g.mixRedLum", 1}});
    // Orange has no slider of its own here and follows yellow at half strength: BwYellow 40 gives
    // yellow 40 and orange 20. Purple follows magenta in full.
    slider("BwYellow", {{"g.mixYellowLum", 1}, {"g.mixOrangeLum", 0.5}});
    slider("BwGreen", {{"g.mixGreenLum", 1}});
    slider("BwCyan", {{"g.mixAquaLum", 1}});
    slider("BwBlue", {{"g.mixBlueLum", 1}});
    slider("BwMagenta", {{"g.mixMagentaLum", 1}, {"g.mixPurpleLum", 1}});
    auto toning = [&](const char* satProp, const char* hueProp, const std::string& zone) {
      const std::optional<double> sat = PropNumber(props, satProp), hue = PropNumber(props, hueProp);
      // Without a positive saturation and a hue, the zone keeps what the colour balance gave it.
      // Otherwise both of its values are replaced, so this has to run after that block.
      if (!sat || !(*sat > 0) || !hue) return;
      m.Put("g.grade" + zone + "Hue", *hue, true);
      m.Put("g.grade" + zone + "Sat", *sat, true);
    };
    toning("BwDarkSaturation", "BwDarkHue", "Shadows");
    toning("BwLightSaturation", "BwLightHue", "Highlights");
  }

  // Granularity counts only beside an amount, and is halved: 50 gives a size of 25.
  if (const std::optional<double> amount = PropNumber(props, "FilmGrainAmount")) {
    m.Put("g.grainAmount", *amount, true);
    if (const std::optional<double> size = PropNumber(props, "FilmGrainGranularity"))
      m.Put("g.grainSize", *size / 2, true);
  }

  // These are noted by presence alone, even when the value is zero.
  if (props.count("Vignetting")) m.Ignore("vignette");
  if (props.count("ColorCorrections")) m.Ignore("colorRanges");
  if (props.count("WhiteBalanceTemperature")) m.Ignore("whiteBalance");
}

}  // namespace

std::optional<double> TCrs::Has(const std::string& name) const {
  const auto it = Scalars.find(name);
  if (it == Scalars.end()) return std::nullopt;
  return it->second;
}

bool TCrs::NonZero(const std::string& name) const {
  const std::optional<double> v = Has(name);
  // An absent setting counts as zero, and the small margin keeps rounding residue from being taken
  // for a real setting.
  return v && std::abs(*v) > 0.0005;
}

void MapCameraRawSettings(const TCrs& crs, TMapper& m) {
  for (const TCrsRow& row : kCrsRows) PutRow(crs, m, row);
  for (const char* c : kMixColors) {
    const std::string color = c;
    // The strings behind c_str() are temporaries that live until the full expression ends, which
    // covers the call. Storing the row in a variable first would leave its pointers dangling.
    PutRow(crs, m, {("HueAdjustment" + color).c_str(), ("g.mix" + color + "Hue").c_str(), true});
    PutRow(crs, m, {("SaturationAdjustment" + color).c_str(), ("g.mix" + color + "Sat").c_str(), true});
    PutRow(crs, m, {("LuminanceAdjustment" + color).c_str(), ("g.mix" + color + "Lum").c_str(), true});
  }

  // Has to follow the per-colour rows: -100 replaces any SaturationAdjustment put above, and a
  // GrayMixer value replaces the colour's LuminanceAdjustment.
  if (const std::optional<double> gray = crs.Has("ConvertToGrayscale"); gray && *gray > 0.5) {
    for (const char* c : kMixColors) {
      const std::string color = c;
      m.Put("g.mix" + color + "Sat", -100, true);
      if (const std::optional<double> v = crs.Has("GrayMixer" + color)) m.Put("g.mix" + color + "Lum", *v, true);
    }
  }

  for (const TCrsRow& row : kGradeRows) PutRow(crs, m, row);

  static constexpr std::array<std::pair<const char*, const char*>, 4> kCurves = {{
      {"ToneCurvePV2012", "g.curveLuma"},
      {"ToneCurvePV2012Red", "g.curveR"},
      {"ToneCurvePV2012Green", "g.curveG"},
      {"ToneCurvePV2012Blue", "g.curveB"},
  }};
  // Points run from 0 to 255, so 128 becomes about 0.502. A curve that is present but lies on the
  // diagonal adds no value, yet the curve group is still owned.
  for (const auto& [name, key] : kCurves)
    if (const auto it = crs.Curves.find(name); it != crs.Curves.end()) PutCurve(m, key, it->second, 255);

  // From here on only the report is fed and no edit value changes. Amounts are tested for nonzero,
  // so a setting written out as 0 is not listed as ignored.
  if (AnyNonZero(crs, {"PostCropVignetteAmount", "VignetteAmount"})) m.Ignore("vignette");
  if (crs.HasLut) m.Ignore("lut");
  if (crs.HasLocal) m.Ignore("local");
  if (AnyNonZero(crs, {"ParametricShadows", "ParametricDarks", "ParametricLights", "ParametricHighlights"}))
    m.Ignore("parametric");
  if (AnyNonZero(crs, {"RedHue", "RedSaturation", "GreenHue", "GreenSaturation", "BlueHue", "BlueSaturation",
                       "ShadowTint"}))
    m.Ignore("calibration");
  if (AnyNonZero(crs, {"IncrementalTemperature", "IncrementalTint"})) m.Ignore("whiteBalance");
  if (AnyNonZero(crs, {"DefringePurpleAmount", "DefringeGreenAmount", "LensManualDistortionAmount", "AutoLateralCA"}))
    m.Ignore("lens");
}

std::vector<double> ReadXmpCurvePoints(std::string_view content) {
  // Static, so the pattern is built on the first call and reused afterwards.
  static const TTextPattern point(R"re(<rdf:li>\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*</rdf:li>)re");
  std::vector<double> out;
  point.ForEach(content, [&](const TTextPattern::TMatch& m) {
    const std::optional<double> x = ParseImportNumber(m.Group(1)), y = ParseImportNumber(m.Group(2));
    // The pair is dropped as a whole; leaving out just one number would swap x and y for all the
    // points after it.
    if (!x || !y) return;
    out.push_back(*x);
    out.push_back(*y);
  });
  return out;
}

// The names are copies, but the contents are views into text, so the caller must keep text alive
// while it uses them.
std::vector<std::pair<std::string, std::string_view>> FindXmpCurves(std::string_view text) {
  // Same matches as <crs:(ToneCurvePV2012\w*)>(.*?)</crs:\1>, found in linear time: the closing
  // tags are indexed by name first, so an opening without one costs a look-up, not a scan.
  static constexpr std::string_view kOpen = "<crs:ToneCurvePV2012";
  static constexpr std::string_view kClose = "</crs:ToneCurvePV2012";
  std::unordered_map<std::string_view, std::vector<std::size_t>> closings;
  for (std::size_t p = text.find(kClose); p != std::string_view::npos; p = text.find(kClose, p + 1)) {
    // 6 is the length of "</crs:", and the 15 below that of "ToneCurvePV2012", which the search
    // has matched already; WordEnd then takes in a suffix such as Red.
    const std::size_t nameBegin = p + 6;
    const std::size_t nameEnd = WordEnd(text, nameBegin + 15);
    if (nameEnd < text.size() && text[nameEnd] == '>')
      closings[text.substr(nameBegin, nameEnd - nameBegin)].push_back(p);
  }
  std::vector<std::pair<std::string, std::string_view>> out;
  if (closings.empty()) return out;
  std::size_t from = 0;
  for (std::size_t p = text.find(kOpen, from); p != std::string_view::npos; p = text.find(kOpen, from)) {
    // A failed opening resumes the search one character further on; only a complete match jumps
    // past its content.
    from = p + 1;
    // With "<crs:ToneCurvePV2012Red>" at position 0, the name spans 5 up to 23 and the content
    // begins at 24.
    const std::size_t nameBegin = p + 5;
    const std::size_t nameEnd = WordEnd(text, nameBegin + 15);
    if (nameEnd >= text.size() || text[nameEnd] != '>') continue;
    const std::string_view name = text.substr(nameBegin, nameEnd - nameBegin);
    const auto it = closings.find(name);
    if (it == closings.end()) continue;
    const std::size_t contentBegin = nameEnd + 1;
    // The positions were gathered from left to right and are therefore sorted, so the binary
    // search gives the nearest closing tag behind the opening, just as a lazy match would.
    const auto close = std::lower_bound(it->second.begin(), it->second.end(), contentBegin);
    if (close == it->second.end()) continue;
    out.emplace_back(std::string(name), text.substr(contentBegin, *close - contentBegin));
    // 7 stands for "</crs:" and the final ">". Going on behind the closing tag keeps an opening
    // inside the content from matching on its own.
    from = *close + 7 + name.size();
  }
  return out;
}

bool ReadXmpPreset(std::string_view text, const std::string& fallbackName, TImportedPreset& preset,
                   std::string& group) {
  // Cleared before any return, so a refused text cannot leave a previous file's group in the
  // caller's string.
  group.clear();
  if (!Contains(text, "camera-raw-settings")) return false;
  const std::size_t open = text.find("<rdf:Description");
  if (open == std::string_view::npos) return false;
  const std::size_t close = text.find('>', open);
  if (close == std::string_view::npos) return false;
  // Only the opening tag of the first description is searched for settings, so attributes on
  // descriptions nested inside it are not mistaken for global ones.
  const std::string_view attributes = text.substr(open, close - open + 1);

  TCrs crs;
  static const TTextPattern attribute(R"re(\bcrs:(\w+)="([^"]*)")re");
  attribute.ForEach(attributes, [&](const TTextPattern::TMatch& m) {
    // Text values are passed over, and a name that occurs twice keeps its last readable value.
    if (const std::optional<double> v = SettingValue(m.Group(2))) crs.Scalars[std::string(m.Group(1))] = *v;
  });
  // The profile implies black and white, so it sets the value MapCameraRawSettings tests. This
  // must follow the attribute pass, because an explicit ConvertToGrayscale, even False, takes
  // precedence.
  if (Contains(text, R"(crs:Name="Adobe Monochrome")") && !crs.Has("ConvertToGrayscale"))
    crs.Scalars["ConvertToGrayscale"] = 1;
  crs.HasLut = Contains(text, "crs:RGBTable=\"") || Contains(text, "crs:LookTable=\"");
  crs.HasLocal = Contains(text, "CorrectionMasks") || Contains(text, "GradientBasedCorrections") ||
                 Contains(text, "MaskGroupBasedCorrections") || Contains(text, "PaintBasedCorrections");
  for (const auto& [name, content] : FindXmpCurves(text)) crs.Curves[name] = ReadXmpCurvePoints(content);

  static const TTextPattern namePattern(R"re(<crs:Name>\s*<rdf:Alt>\s*<rdf:li[^>]*>([^<]*)</rdf:li>)re",
                                        TTextPattern::DotAll);
  static const TTextPattern groupPattern(R"re(<crs:Group>\s*<rdf:Alt>\s*<rdf:li[^>]*>([^<]*)</rdf:li>)re",
                                         TTextPattern::DotAll);
  TTextPattern::TMatch m;
  std::string name;
  if (namePattern.First(text, m)) name = Trim(XmlUnescape(m.Group(1)));
  // Tested after unescaping and trimming, so a name made of blanks also falls back. The group has
  // no fallback and stays empty.
  if (name.empty()) name = fallbackName;
  if (groupPattern.First(text, m)) group = Trim(XmlUnescape(m.Group(1)));

  TMapper mapper;
  MapCameraRawSettings(crs, mapper);
  preset = MakeImportedPreset(mapper, "Lightroom XMP", name);
  return true;
}

bool ReadLrTemplate(std::string_view text, const std::string& fallbackName, TImportedPreset& preset) {
  // The word "settings" alone is too common to identify a template, so one of three more specific
  // names is required as well.
  if (!Contains(text, "settings") ||
      !(Contains(text, "Exposure2012") || Contains(text, "Contrast2012") || Contains(text, "ProcessVersion")))
    return false;
  std::string clean(text);
  clean.erase(std::remove(clean.begin(), clean.end(), '\r'), clean.end());

  static const TTextPattern titlePattern(R"re(^\s*title\s*=\s*"([^"]*)")re");
  static const TTextPattern tablePattern(R"re(^\s*(\w+)\s*=\s*\{)re");
  static const TTextPattern numberPattern(R"re(-?\d+(?:\.\d+)?)re");

  TCrs crs;
  // The brace level before the current line: 1 in the outer table, where the title stands, 3 among
  // the settings, and 4 or more inside a table such as a curve.
  long long depth = 0;
  std::string tableKey, title;
  std::vector<double> numbers;
  const std::string_view all = clean;
  std::size_t begin = 0;
  // A last line without a newline is read too; begin then moves past the size, which ends the
  // loop.
  while (begin <= all.size()) {
    std::size_t end = all.find('\n', begin);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(begin, end - begin);
    begin = end + 1;

    const long long opens = std::count(line.begin(), line.end(), '{');
    const long long closes = std::count(line.begin(), line.end(), '}');
    TTextPattern::TMatch m;
    if (depth == 1 && title.empty() && titlePattern.First(line, m)) title = std::string(m.Group(1));
    if (depth == 3 && tableKey.empty()) {
      std::string_view name, value;
      // Tables are tried before scalars, as MatchTemplateScalar would also accept "Name = {" with
      // the brace as its value.
      if (tablePattern.First(line, m)) {
        tableKey = std::string(m.Group(1));
        numbers.clear();
        if (EndsWithAZ(tableKey, "Corrections")) crs.HasLocal = true;
      } else if (MatchTemplateScalar(line, name, value)) {
        // Quoted strings give no value and are dropped here.
        if (const std::optional<double> v = SettingValue(Trim(value))) crs.Scalars[std::string(name)] = *v;
      }
    } else if (!tableKey.empty()) {
      // Numbers are gathered from any open table, but only those of a curve are used.
      numberPattern.ForEach(line, [&](const TTextPattern::TMatch& n) {
        if (const std::optional<double> v = ParseImportNumber(n.Group(0))) numbers.push_back(*v);
      });
    }
    // Applied after the line was read, so a line that opens a table is still judged at the outer
    // level. "ToneCurvePV2012 = {" is met at depth 3 and raises it to 4; the closing "}," brings
    // it back to 3 and the curve is stored below.
    depth += opens - closes;
    if (!tableKey.empty() && depth <= 3) {
      if (StartsWithAZ(tableKey, "ToneCurvePV2012")) crs.Curves[tableKey] = numbers;
      // An empty key marks that no table is open; without this, the settings after the first table
      // would be read as its numbers.
      tableKey.clear();
    }
  }
  crs.HasLut = Contains(clean, "RGBTable");

  TMapper mapper;
  MapCameraRawSettings(crs, mapper);
  preset = MakeImportedPreset(mapper, "Lightroom lrtemplate", title.empty() ? fallbackName : title);
  return true;
}

bool ReadCostyle(std::string_view text, const std::string& fallbackName, TImportedPreset& preset) {
  if (!Contains(text, "<SL")) return false;
  static const TTextPattern element(R"re(<E K="([^"]+)" V="([^"]*)"\s*/>)re");
  TProps props;
  // K has to stand directly before V for an element to match, and a repeated K keeps its last V.
  element.ForEach(text, [&](const TTextPattern::TMatch& m) { props[std::string(m.Group(1))] = std::string(m.Group(2)); });
  std::string name;
  // Only the name is unescaped, since the mapping reads the other properties as numbers or number
  // lists, or just asks whether they exist.
  if (const auto it = props.find("Name"); it != props.end()) name = Trim(XmlUnescape(it->second));
  if (name.empty()) name = fallbackName;
  TMapper mapper;
  MapCostyle(props, mapper);
  preset = MakeImportedPreset(mapper, "Capture One", name);
  return true;
}

}  // namespace orvid
