/*
 * Turns an ON1 preset document into imported presets. ReadOn1Json walks the JSON settings, undoes
 * the base64 around each one's data and hands the text to TPlistParser, which builds a TPlist
 * tree. Visit then goes down that tree in document order and gives each enabled filter to
 * MapFilter, which translates its parameters into calls on a TMapper, and the filled mapper
 * becomes the preset. Settings without usable data are skipped, while a malformed property list
 * raises EReadError out of the whole read.
 */
#include "presets/UOn1Presets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/UBase64.h"
#include "core/UByteReader.h"
#include "core/UErrors.h"
#include "core/UJson.h"
#include "core/UText.h"
#include "presets/UPresetMapper.h"
#include "presets/UPresetReaders.h"

namespace orvid {

namespace {

// The cast keeps the bytes of UTF-8 letters, negative where char is signed, from counting as
// blanks; control characters do count.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Base64 as files wrap it: blanks and line breaks dropped before the strict decoder.
std::optional<std::vector<std::uint8_t>> DecodeWrappedBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != '\r' && c != '\t' && c != ' ') clean += c;
  return DecodeBase64(clean);
}

// Recursive descent over a view of the text, which must outlive the parser; the nodes keep copies,
// so the tree does not depend on it. pos_ stays at or below the text's size, because string_view's
// compare and substr throw beyond it.
class TPlistParser {
 public:
  explicit TPlistParser(std::string_view text) : text_(text) {}

  std::unique_ptr<TPlist> Document() {
    for (;;) {
      SkipBlanks();
      if (At("<?")) {
        MovePast("?>", pos_ + 2);
      } else if (At("<!DOCTYPE")) {
        MovePast(">", pos_ + 9);
      } else {
        break;
      }
    }
    // The first tag after the prolog is taken as the wrapper whatever its name, and the value is
    // what follows it. Nothing after that value is read.
    std::string_view root;
    if (!ReadTag(root)) return nullptr;
    return ReadValue();
  }

 private:
  [[noreturn]] static void Fail(const std::string& message) { throw EReadError("plist: " + message); }

  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  bool At(std::string_view s) const { return text_.compare(pos_, s.size(), s) == 0; }
  // Without a match the position goes to the end of the text, so the loop in Document ends there
  // instead of finding the same opening again.
  void MovePast(std::string_view s, std::size_t from) {
    const std::size_t hit = text_.find(s, std::min(from, text_.size()));
    pos_ = hit == std::string_view::npos ? text_.size() : hit + s.size();
  }

  // Gives what stands between the angle brackets, attributes and slashes included: <string/> gives
  // "string/". When no tag comes next it returns false, having moved over blanks only. The tag is
  // a view into the text, so it stays valid while the position moves on.
  bool ReadTag(std::string_view& tag) {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != '<') return false;
    const std::size_t close = text_.find('>', pos_ + 1);
    const std::size_t end = close == std::string_view::npos ? text_.size() : close;
    tag = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = close == std::string_view::npos ? text_.size() : close + 1;
    return true;
  }

  // Takes everything up to the closing tag unparsed and steps past that tag: after <real>, the
  // text 0.5</real> gives "0.5". With no closing tag the rest of the text is the content.
  std::string_view ReadContent(std::string_view name) {
    const std::string closing = "</" + std::string(name) + ">";
    const std::size_t hit = text_.find(closing, pos_);
    const std::size_t end = hit == std::string_view::npos ? text_.size() : hit;
    const std::string_view content = text_.substr(pos_, end - pos_);
    pos_ = hit == std::string_view::npos ? text_.size() : hit + closing.size();
    return content;
  }

  // Null means only that no tag came next; a tag of an unknown name raises. Lists come back here
  // through ReadList for each of their values.
  std::unique_ptr<TPlist> ReadValue() {
    std::string_view tag;
    if (!ReadTag(tag)) return nullptr;
    if (tag == "dict" || tag == "array") {
      // Counts the lists open at this moment, not all lists, so siblings cost nothing and the 65th
      // level raises. The limit keeps this recursion, Visit's and the tree's destruction from
      // exhausting the stack. A raise leaves the count as it is, since the parser goes away with
      // it.
      if (++depth_ > kMaxPlistDepth) Fail("too deeply nested");
      auto node = ReadList(tag == "dict");
      --depth_;
      return node;
    }
    if (tag == "string") {
      auto node = std::make_unique<TPlist>(TPlistKind::pkString);
      node->Text = XmlUnescape(ReadContent(tag));
      return node;
    }
    if (tag == "string/") return std::make_unique<TPlist>(TPlistKind::pkString);
    if (tag == "integer" || tag == "real") {
      auto node = std::make_unique<TPlist>(TPlistKind::pkNumber);
      // A number that cannot be parsed becomes 0 and does not fail the document.
      node->Number = ParseImportNumber(ReadContent(tag)).value_or(0.0);
      return node;
    }
    if (tag == "data") {
      auto node = std::make_unique<TPlist>(TPlistKind::pkData);
      // Data that does not decode leaves Bytes empty, which PlistColor later refuses as shorter
      // than 12 bytes.
      if (auto bytes = DecodeWrappedBase64(ReadContent(tag))) node->Bytes = std::move(*bytes);
      return node;
    }
    if (tag == "true/" || tag == "false/") {
      auto node = std::make_unique<TPlist>(TPlistKind::pkBool);
      // A boolean is kept as a number so that Flag can read both kinds the same way.
      node->Number = tag == "true/" ? 1 : 0;
      return node;
    }
    // The tag goes into a message the user reads: a hostile one is cut short.
    constexpr std::size_t kShown = 64;
    Fail("unknown tag " + std::string(tag.substr(0, kShown)) + (tag.size() > kShown ? "..." : ""));
  }

  // A dict (keys and values) or an array (values), up to its closing tag.
  std::unique_ptr<TPlist> ReadList(bool dict) {
    auto node = std::make_unique<TPlist>(dict ? TPlistKind::pkDict : TPlistKind::pkArray);
    const std::string_view closing = dict ? "</dict>" : "</array>";
    for (;;) {
      // Text that ends before the closing tag cannot keep this loop running: ReadTag or ReadValue
      // finds nothing and the list raises.
      SkipBlanks();
      if (At(closing)) {
        pos_ += closing.size();
        return node;
      }
      if (dict) {
        std::string_view tag;
        if (!ReadTag(tag) || tag != "key") Fail("a key was expected");
        // The key goes in before its value, but a value that fails raises and discards the node,
        // so a finished dict has as many keys as items.
        node->Keys.push_back(XmlUnescape(ReadContent(tag)));
      }
      std::unique_ptr<TPlist> value = ReadValue();
      if (!value) Fail("a value was expected");
      node->Items.push_back(std::move(value));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// ---- the filter stack

constexpr std::array<const char*, 8> kMixColors = {"Red", "Orange", "Yellow", "Green",
                                                   "Aqua", "Blue", "Purple", "Magenta"};

// When the colour is missing or unusable, hue and sat keep what the caller had in them.
bool ColorHueSat(const TPlist& params, std::string_view key, double& hue, double& sat) {
  double r = 0, g = 0, b = 0;
  if (!PlistColor(params.Get(key), r, g, b)) return false;
  RgbToHueSat(r, g, b, hue, sat);
  return true;
}

// Translates one filter by its class name. Most parameters are fractions scaled by 100, so a
// contrast of 0.25 is passed as 25, while exposure is passed unscaled. A missing parameter, or one
// that is not a number, reads as 0 unless the call names another default. What has no counterpart
// here is reported through Ignore under a short reason.
void MapFilter(const std::string& cls, const TPlist& p, TMapper& m) {
  // Ranges and defaults are the keys' rows.
  auto add = [&](const char* key, double value) { m.Add(key, value); };
  auto put = [&](const std::string& key, double value) { m.Put(key, value, true); };
  auto r = [&](const char* key, double def = 0) { return p.Real(key, def); };
  auto ignoreWhiteBalance = [&](const char* temp, const char* tint) {
    // Reported only when temperature or tint is off zero, so a filter that leaves white balance
    // alone adds no notice.
    if (r(temp) != 0 || r(tint) != 0) m.Ignore("whiteBalance");
  };
  auto tone = [&](const char* zone, const char* colorKey, double amount) {
    double hue = 0, sat = 0;
    if (!ColorHueSat(p, colorKey, hue, sat)) return;
    put(std::string("g.grade") + zone + "Hue", hue);
    // The amount of the tone weakens its saturation and not its hue: a saturation of 0.5 at amount
    // 0.4 gives 20.
    put(std::string("g.grade") + zone + "Sat", sat * amount * 100);
  };
  auto grain = [&](double amount, const char* sizeKey) {
    put("g.grainAmount", amount * 100);
    // A missing size counts as 1 and gives 35; a size of 0.5 gives 17.5.
    put("g.grainSize", r(sizeKey, 1) * 35);
  };

  // These two are passed over on purpose without a notice; without this branch they would reach
  // the last one and be reported as effects.
  if (cls == "ONCoreFilterBlendingOptions" || cls == "ONCoreFilterBlackAndWhiteChannelMixer") {
  } else if (cls == "ONCoreFilterToneEnhancer") {
    add("g.contrast", r("ToneEnhancerContrast") * 100);
    add("g.highlights", r("ToneEnhancerHilites") * 100);
    add("g.shadows", r("ToneEnhancerShadows") * 100);
    add("g.whites", r("ToneEnhancerWhites") * 100);
    add("g.blacks", r("ToneEnhancerBlacks") * 100);
    add("g.exposure", r("ToneEnhancerExposure"));
    add("g.clarity", r("ToneEnhancerClarity") * 100);
    add("g.texture", r("ToneEnhancerDetail") * 100);
  } else if (cls == "ONCoreFilterColorEnhancer") {
    add("g.saturation", r("ColorEnhancerSaturation") * 100);
    add("g.vibrance", r("ColorEnhancerVibrance") * 100);
    ignoreWhiteBalance("ColorEnhancerTemp", "ColorEnhancerTint");
    // Any entry with a shift off zero is enough for the notice. An entry that is not a dict
    // answers 0 to all three and so adds none.
    if (const TPlist* hsb = p.Get("ColorEnhancerHSB"); hsb && hsb->Kind == TPlistKind::pkArray)
      for (const auto& item : hsb->Items)
        if (item->Real("ColorEnhancerSat", 0) != 0 || item->Real("ColorEnhancerHue", 0) != 0 ||
            item->Real("ColorEnhancerBrightness", 0) != 0)
          m.Ignore("colorRanges");
  } else if (cls == "ONCoreFilterDynamicContrast") {
    add("g.texture", r("DynamicContrastSmall") * 100);
    // Two contrast sizes share one slider, so their mean is taken: 0.4 and 0.2 give (0.4 + 0.2) *
    // 50 = 30.
    add("g.clarity", (r("DynamicContrastMedium") + r("DynamicContrastLarge")) * 50);
    add("g.highlights", r("DynamicContrastHilites") * 100);
    add("g.shadows", r("DynamicContrastShadows") * 100);
    add("g.whites", r("DynamicContrastWhites") * 100);
    add("g.blacks", r("DynamicContrastBlacks") * 100);
    add("g.vibrance", r("DynamicContrastVibrance") * 100);
  } else if (cls == "ONCoreFilterAdjustmentNew") {
    add("g.exposure", r("AdjustmentRawExposure"));
    add("g.contrast", r("AdjustmentRawContrast") * 100);
    add("g.whites", r("AdjustmentRawWhites") * 100);
    add("g.blacks", r("AdjustmentRawBlacks") * 100);
    add("g.shadows", r("AdjustmentRawShadows") * 100);
    add("g.highlights", r("AdjustmentRawHilites") * 100);
    add("g.dehaze", r("AdjustmentRawDehaze") * 100);
    add("g.saturation", r("AdjustmentRawSaturation") * 100);
    add("g.vibrance", r("AdjustmentRawVibrance") * 100);
    add("g.texture", r("AdjustmentRawStructure") * 100);
    ignoreWhiteBalance("AdjustmentRawTemp", "AdjustmentRawTint");
  } else if (cls == "ONCoreFilterBlackAndWhite") {
    m.Own(TEditGroup::egMixer);
    add("g.contrast", r("BlackAndWhiteContrast") * 100);
    add("g.highlights", r("BlackAndWhiteHilites") * 100);
    add("g.shadows", r("BlackAndWhiteShadows") * 100);
    add("g.whites", r("BlackAndWhiteWhites") * 100);
    add("g.blacks", r("BlackAndWhiteBlacks") * 100);
    add("g.texture", r("BlackAndWhiteDetail") * 100);
    // A tone owns the grading group through its hue, which is put whenever the colour is one.
    if (const double amount = r("BlackAndWhiteShadowAmount"); amount > 0) tone("Shadows", "BlackAndWhiteShadowColor", amount);
    if (const double amount = r("BlackAndWhiteHiliteAmount"); amount > 0) tone("Highlights", "BlackAndWhiteHiliteColor", amount);
    // Colour is removed by setting the saturation of all eight mixer colours to -100, whatever the
    // filter's parameters say.
    for (const char* c : kMixColors) put(std::string("g.mix") + c + "Sat", -100);
    if (const double amount = r("BlackAndWhiteGrainAmount"); amount > 0) grain(amount, "BlackAndWhiteGrainSize");
  } else if (cls == "ONCoreFilterBlackAndWhiteColorResponse") {
    m.Own(TEditGroup::egMixer);
    // The filter has six colours and the mixer eight, so the missing two borrow from a neighbour:
    // orange takes half of yellow, purple all of magenta. Yellow at 0.4 gives yellow 40 and orange
    // 20.
    for (const char* c : {"Red", "Yellow", "Green", "Aqua", "Blue", "Magenta"}) {
      const std::string color = c;
      const double v = r(("BlackAndWhiteColorResponse" + color).c_str());
      put("g.mix" + color + "Lum", v * 100);
      if (color == "Yellow") put("g.mixOrangeLum", v * 50);
      if (color == "Magenta") put("g.mixPurpleLum", v * 100);
    }
  } else if (cls == "ONCoreFilterSplitTone") {
    m.Own(TEditGroup::egGrading);
    tone("Shadows", "SplitToneShadowColor", r("SplitToneShadowAmount"));
    tone("Highlights", "SplitToneHiliteColor", r("SplitToneHiliteAmount"));
    // The source's middle is 0.5 and ours is 0: 0.75 gives 50, 0 gives -100, and a missing balance
    // stays neutral.
    put("g.gradeBalance", (r("SplitToneBalance", 0.5) - 0.5) * 200);
  } else if (cls == "ONCoreFilterDenoiseAI") {
    m.Own(TEditGroup::egDetail);
    put("g.noiseLum", r("LumaAmount") * 100);
    put("g.noiseColor", r("ColorAmount") * 100);
    // Sharpening is put only when it is above zero, unlike the two noise amounts, which are put
    // even at 0.
    if (const double sharpen = r("SharpenAmount"); sharpen > 0) put("g.sharpAmount", sharpen * 100);
  } else if (cls == "ONCoreFilterGlow") {
    m.Ignore("glow");
  } else if (cls == "ONCoreFilterFilmGrain") {
    grain(r("FilmGrainAmount"), "FilmGrainSize");
  } else if (cls == "ONCoreFilterVignette") {
    m.Ignore("vignette");
  } else if (cls == "ONCoreFilterTexturizer" || cls == "ONCoreFilterBorders") {
    m.Ignore("textures");
  } else if (cls == "ONCoreFilterColorTable") {
    m.Ignore("lut");
  } else if (cls == "ONCoreFilterSpotColor") {
    m.Ignore("colorRanges");
  } else if (cls == "ONCoreFilterMaskBug") {
    m.Ignore("local");
  } else {
    // A class not known here is still reported, so that the preset does not silently lose a
    // filter.
    m.Ignore("effects");
  }
}

// The nesting is bounded by the parser's depth limit.
void Visit(const TPlist& node, bool enabled, TMapper& m) {
  if (node.Kind == TPlistKind::pkArray) {
    for (const auto& item : node.Items) Visit(*item, enabled, m);
  } else if (node.Kind == TPlistKind::pkDict) {
    // A disabled dict takes everything below it out, whatever the flags further down say. A dict
    // without the flag counts as enabled.
    enabled = enabled && node.Flag("enabled", true);
    if (!enabled) return;
    const std::string cls = node.Str("FilterClass");
    const TPlist* params = node.Get("FilterParams");
    // A dict lacking the class or the parameters is only a container, so the search goes on in its
    // values. Once a filter is found its parameters are not searched for further filters.
    if (cls.empty() || params == nullptr) {
      for (const auto& item : node.Items) Visit(*item, enabled, m);
    } else {
      MapFilter(cls, *params, m);
    }
  }
}

// The pointer leads into the given object, so it holds only while that document lives unchanged.
const TJson* Member(const TJson& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A missing member and one that is not a string both give the empty string, which the callers
// treat as no name.
std::string StringMember(const TJson& object, const char* name) {
  const TJson* v = Member(object, name);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

const TPlist* TPlist::Get(std::string_view key) const {
  if (Kind != TPlistKind::pkDict) return nullptr;
  // Both lengths bound the search because the two lists are public and nothing in the class keeps
  // them equal.
  for (std::size_t i = 0; i < Keys.size() && i < Items.size(); ++i)
    if (SameTextAZ(Keys[i], key)) return Items[i].get();
  return nullptr;
}

// A boolean is not taken for a number here and gives the default; Flag is the one that accepts
// both.
double TPlist::Real(std::string_view key, double defaultValue) const {
  const TPlist* item = Get(key);
  return item && item->Kind == TPlistKind::pkNumber ? item->Number : defaultValue;
}

bool TPlist::Flag(std::string_view key, bool defaultValue) const {
  const TPlist* item = Get(key);
  if (item && (item->Kind == TPlistKind::pkNumber || item->Kind == TPlistKind::pkBool)) return item->Number != 0;
  return defaultValue;
}

std::string TPlist::Str(std::string_view key) const {
  const TPlist* item = Get(key);
  return item && item->Kind == TPlistKind::pkString ? item->Text : std::string();
}

std::unique_ptr<TPlist> ParsePlist(std::string_view text) { return TPlistParser(text).Document(); }

bool PlistColor(const TPlist* node, double& r, double& g, double& b) {
  if (node == nullptr || node->Kind != TPlistKind::pkData || node->Bytes.size() < 12) return false;
  const TByteReader in(std::span<const std::uint8_t>(node->Bytes), false);
  const double cr = in.F32At(0), cg = in.F32At(4), cb = in.F32At(8);
  // A NaN or an infinity would reach the preset as a hue.
  if (!std::isfinite(cr) || !std::isfinite(cg) || !std::isfinite(cb)) return false;
  // The outputs are written only after every check has passed, so a refused colour leaves the
  // caller's values untouched.
  r = cr;
  g = cg;
  b = cb;
  return true;
}

void MapOn1Filters(const TPlist& root, TMapper& mapper) { Visit(root, true, mapper); }

// True when at least one preset was read. The collection can be filled even when the result is
// false, because the categories are read before the settings.
bool ReadOn1Json(std::string_view text, const std::string& fallbackName, std::vector<TImportedPreset>& presets,
                 std::string& collection) {
  presets.clear();
  collection.clear();
  const std::optional<TJson> doc = TryParseJson(text);
  if (!doc || !doc->is_object()) return false;
  if (const TJson* categories = Member(*doc, "categories"); categories && categories->is_object())
    for (const auto& [key, value] : categories->items()) {
      // The first category with a name wins; those without one are passed over.
      if (!collection.empty()) break;
      if (value.is_object()) collection = StringMember(value, "name");
    }
  const TJson* settings = Member(*doc, "settings");
  if (!settings || !settings->is_object()) return false;
  for (const auto& [key, value] : settings->items()) {
    const TJson* data = Member(value, "data");
    if (!data || !data->is_string()) continue;
    std::string name;
    if (const TJson* metadata = Member(value, "metadata")) name = StringMember(*metadata, "name");
    if (name.empty()) name = fallbackName;
    const std::optional<std::vector<std::uint8_t>> bytes = DecodeWrappedBase64(data->get_ref<const std::string&>());
    if (!bytes) continue;
    // The parser only views this text, so it needs a variable that lives through the parse.
    const std::string plist =
        BytesToText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    const std::unique_ptr<TPlist> root = ParsePlist(plist);
    if (!root) continue;
    // A new mapper for each setting keeps one preset's values and notices out of the next.
    TMapper mapper;
    MapOn1Filters(*root, mapper);
    presets.push_back(MakeImportedPreset(mapper, "ON1", name));
  }
  return !presets.empty();
}

}  // namespace orvid
