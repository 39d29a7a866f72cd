/*
 * Turns the export choices into values the rest of the program can use: it reads and writes them
 * as JSON, repairs out-of-range values, and works out output sizes and file names. One list of
 * keys, VisitExportSettings, is run with a reader or a writer, so both directions share the same
 * names and order. Loading goes from file to JSON to fields and ends in NormalizeExportSettings,
 * while saving writes the fields as they are after checking their text. The functions keep no
 * state between calls; what lasts is the export.json file in the application's data folder.
 */
#include "export/UExportSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/UAppFolder.h"
#include "core/UCivilDate.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/ULocalizer.h"
#include "core/UNumText.h"
#include "core/UText.h"
#include "export/UExportStore.h"

namespace orvid {
namespace {

// How far a scale may lie from an exact value and still count as it: 1.0000005 is taken for 1 and
// gets no suffix in ScaleSuffix.
constexpr double kScaleTolerance = 1e-6;
// Integers read from JSON are clamped into this range before they are rounded.
constexpr double kJsonIntLimit = 2147483000.0;

std::int32_t ClampInt(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::clamp(v, lo, hi); }

// NaN and infinities take the default; then the range.
double ClampDouble(double v, double lo, double hi, double fallback) {
  // Tested before the clamp because std::clamp hands a NaN back unchanged: every comparison with
  // it is false.
  if (!std::isfinite(v)) v = fallback;
  return std::clamp(v, lo, hi);
}

// Nearest integer, halves to even, never below 1; the caller keeps v within int range.
int RoundSide(double v) { return std::max(1, static_cast<int>(std::nearbyint(v))); }

// ---- JSON reading and writing -------------------------------------------------------------------

// Any JSON number, clamped and rounded (37.5 gives 38); anything else gives nothing.
std::optional<std::int64_t> JsonNumberAsInt(const TJson& v) {
  // The unsigned case comes first and is clamped while still unsigned. A value above the int64
  // range, converted before the clamp, would turn negative and end at the low limit instead of the
  // high one.
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    return static_cast<std::int64_t>(std::min<std::uint64_t>(u, static_cast<std::uint64_t>(kJsonIntLimit)));
  }
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    return std::clamp<std::int64_t>(i, -static_cast<std::int64_t>(kJsonIntLimit),
                                    static_cast<std::int64_t>(kJsonIntLimit));
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // NaN has to leave here, since converting it to an integer is undefined. Infinities may go on:
    // the clamp brings them to the limits. Halves go to the even neighbour, so 36.5 gives 36.
    if (std::isnan(d)) return std::nullopt;
    return static_cast<std::int64_t>(std::nearbyint(std::clamp(d, -kJsonIntLimit, kJsonIntLimit)));
  }
  return std::nullopt;
}

// Reads the members of one JSON object into fields; a member that is missing or unusable leaves
// the field as it was (the default).
class TFieldReader {
 public:
  explicit TFieldReader(const TJson& object) : object_(object) {}

  // The pointer leads into the JSON object itself, so it is good only while that object lives
  // unchanged.
  const TJson* Find(const char* key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  // The narrowing cast cannot overflow, because JsonNumberAsInt stays within 2147483000 either
  // way, below the int32 maximum of 2147483647.
  void Int(const char* key, std::int32_t& field) const {
    if (const TJson* v = Find(key))
      if (const auto i = JsonNumberAsInt(*v)) field = static_cast<std::int32_t>(*i);
  }

  template <typename E>
  void Enum(const char* key, E& field, int count) const {
    // The range is checked after rounding: with a count of 3, 1.6 selects 2, while 2.6 rounds to 3
    // and leaves the field alone.
    if (const TJson* v = Find(key))
      if (const auto i = JsonNumberAsInt(*v); i && *i >= 0 && *i < count) field = static_cast<E>(*i);
  }

  // `olderKey`, when given, is read first and the current key over it.
  void Bool(const char* key, bool& field, const char* olderKey = nullptr) const {
    // A current key that is present but not a boolean does not undo the older one: "webpLossless":
    // true beside "lossless": 1 leaves the field true.
    if (olderKey) Bool(olderKey, field);
    if (const TJson* v = Find(key); v && v->is_boolean()) field = v->get<bool>();
  }

  void Double(const char* key, double& field) const {
    if (const TJson* v = Find(key))
      if (const auto d = JsonToDouble(*v)) field = *d;
  }

  void Text(const char* key, std::string& field) const {
    const TJson* v = Find(key);
    if (!v) return;
    // A number is accepted where text is expected and becomes its digits, so an author given as
    // 2024 reads as "2024". Booleans, null, arrays and objects leave the field alone.
    if (v->is_string()) {
      field = v->get<std::string>();
    } else if (v->is_number_unsigned()) {
      field = std::to_string(v->get<std::uint64_t>());
    } else if (v->is_number_integer()) {
      field = FormatInt(v->get<std::int64_t>());
    } else if (v->is_number_float() && std::isfinite(v->get<double>())) {
      field = FormatShortestPlain(v->get<double>());
    }
  }

  // Only the low 24 bits are a colour; an exact integer keeps them whatever its size.
  void Color(const char* key, std::uint32_t& field) const {
    const TJson* v = Find(key);
    if (!v) return;
    if (v->is_number_unsigned()) {
      field = static_cast<std::uint32_t>(v->get<std::uint64_t>() & 0xFFFFFF);
    } else if (const auto i = JsonNumberAsInt(*v)) {
      // Negative integers and floats arrive here already clamped and rounded. The step through
      // uint64 makes a negative wrap in a defined way: -1 gives 0xFFFFFF.
      field = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i) & 0xFFFFFF);
    }
  }

  // An array replaces the list; its entries that are no number are left out.
  void Doubles(const char* key, std::vector<double>& field) const {
    if (const TJson* v = Find(key); v && v->is_array()) {
      // An empty array, or one without numbers, leaves the list empty rather than at its default.
      // For the scales, ValidScales later turns that into a single 1.0.
      field.clear();
      for (const TJson& e : *v)
        if (const auto d = JsonToDouble(e)) field.push_back(*d);
    }
  }

  // A nested object is read from its defaults, the same fields through `visit`.
  template <typename T, typename Visit>
  void Object(const char* key, T& field, Visit visit) const {
    if (const TJson* v = Find(key); v && v->is_object()) {
      T read{};
      TFieldReader nested(*v);
      visit(nested, read);
      field = std::move(read);
    }
  }

 private:
  // Held by reference: the JSON value must outlive the reader, and for a nested reader that value
  // is a member of the outer one.
  const TJson& object_;
};

// Writes fields as the members of one JSON object, in the order they are visited.
class TFieldWriter {
 public:
  // The methods take the same arguments as TFieldReader's, even those not needed for writing, so
  // that one visit function compiles against either class. A new kind of field needs a method in
  // both.
  explicit TFieldWriter(TJson& object) : object_(object) {}

  void Int(const char* key, std::int32_t field) { object_[key] = field; }
  template <typename E>
  void Enum(const char* key, E field, int) {
    // Enumerations are stored by number. Reordering an enumeration's values would therefore change
    // what files already saved mean; new values belong at the end.
    object_[key] = static_cast<int>(field);
  }
  // The older key is accepted but not written, so a file that used it holds only the current key
  // after the next save.
  void Bool(const char* key, bool field, const char* = nullptr) { object_[key] = field; }
  void Double(const char* key, double field) { object_[key] = field; }
  void Text(const char* key, const std::string& field) { object_[key] = field; }
  void Color(const char* key, std::uint32_t field) { object_[key] = field; }
  void Doubles(const char* key, const std::vector<double>& field) {
    TJson a = TJson::array();
    for (const double v : field) a.push_back(v);
    object_[key] = std::move(a);
  }
  template <typename T, typename Visit>
  void Object(const char* key, const T& field, Visit visit) {
    TJson o = TJson::object();
    TFieldWriter nested(o);
    visit(nested, field);
    object_[key] = std::move(o);
  }

 private:
  TJson& object_;
};

// The one list of the watermark's keys, for reading (IO = TFieldReader, W = TWatermarkSettings)
// and for writing (TFieldWriter, const TWatermarkSettings): the order is the order written.
template <typename IO, typename W>
void VisitWatermark(IO& io, W& w) {
  // These names are the stored format. After renaming a key here, files saved with the former name
  // read as the default, unless the former name is passed as an older key as "lossless" does.
  io.Bool("on", w.Enabled);
  io.Enum("kind", w.Kind, WatermarkKindCount);
  io.Text("text", w.Text);
  io.Text("image", w.ImagePath);
  io.Text("font", w.FontName);
  io.Bool("bold", w.Bold);
  io.Bool("italic", w.Italic);
  io.Double("size", w.SizePct);
  io.Int("opacity", w.Opacity);
  io.Color("color", w.ColorRgb);
  io.Bool("shadow", w.Shadow);
  io.Enum("place", w.Place, WatermarkPlaceCount);
  io.Enum("direction", w.Direction, WatermarkDirectionCount);
  io.Double("margin", w.MarginPct);
  io.Bool("tiled", w.Tiled);
}

// The one list of "export.json"'s keys, as VisitWatermark; "watermark" is written last.
template <typename IO, typename S>
void VisitExportSettings(IO& io, S& s) {
  // ScaleFactor is deliberately absent from what is stored: a value set by a caller is not
  // written, and settings read from JSON start with its default.
  io.Enum("format", s.Format, ExportFormatCount);
  io.Int("quality", s.Quality);
  io.Bool("maxSize", s.MaxSizeOn);
  io.Int("maxSizeKB", s.MaxSizeKB);
  io.Enum("chroma", s.Chroma, JpegChromaCount);
  io.Bool("jpegOptimize", s.JpegOptimize);
  io.Bool("jpegProgressive", s.JpegProgressive);
  io.Bool("lossless", s.Lossless, "webpLossless");
  io.Int("avifSpeed", s.AvifSpeed);
  io.Int("avifDepth", s.AvifDepth);
  io.Int("jxlEffort", s.JxlEffort);
  io.Int("bits", s.BitDepth);
  io.Int("pngLevel", s.PngLevel);
  io.Enum("tiffCompression", s.TiffCompression, TiffCompressionCount);
  io.Int("gifColors", s.GifColors);
  io.Enum("gifDither", s.GifDither, GifDitherCount);
  io.Bool("gifAnimated", s.GifAnimated);
  io.Int("gifDelay", s.GifDelayMs);
  io.Bool("gifLoop", s.GifLoop);
  io.Enum("space", s.Space, OutputSpaceCount);
  io.Enum("intent", s.Intent, RenderIntentCount);
  io.Bool("embedProfile", s.EmbedProfile);
  io.Bool("resize", s.Resize);
  io.Enum("resizeMode", s.ResizeMode, ResizeModeCount);
  io.Int("longSide", s.LongSide);
  io.Int("shortSide", s.ShortSide);
  io.Int("fitWidth", s.FitWidth);
  io.Int("fitHeight", s.FitHeight);
  io.Double("percent", s.Percent);
  io.Double("megapixels", s.Megapixels);
  io.Doubles("scales", s.Scales);
  io.Enum("sharpen", s.Sharpen, OutputSharpenCount);
  io.Enum("sharpenAmount", s.SharpenAmount, SharpenAmountCount);
  io.Int("dpi", s.Dpi);
  io.Enum("metadata", s.Metadata, ExportMetadataCount);
  io.Text("author", s.Author);
  io.Text("copyright", s.Copyright);
  io.Enum("folder", s.Folder, ExportFolderCount);
  io.Text("subfolder", s.Subfolder);
  io.Text("customFolder", s.CustomFolder);
  io.Text("nameTemplate", s.NameTemplate);
  io.Enum("conflict", s.Conflict, ExportConflictCount);
  io.Bool("openFolder", s.OpenFolderAtEnd);
  io.Int("filterStatuses", s.FilterStatuses);
  io.Int("filterColors", s.FilterColors);
  io.Int("filterRating", s.FilterMinRating);
  io.Object("watermark", s.Watermark, [](auto& nested, auto& w) { VisitWatermark(nested, w); });
}

// Compact and plain ASCII; doubles in their shortest exact form, so a file read and written
// again keeps its bytes.
TJsonWriteOptions CompactAsciiOptions() {
  TJsonWriteOptions o;
  o.Indent = -1;
  o.EscapeNonAscii = true;
  o.FormatFloat = [](double d) { return FormatShortestPlain(d); };
  return o;
}

// The test of a usable file: its root must be an object. Loading and saving pass the same test to
// the store, so both agree on which content counts as damaged.
bool ExportSettingsShape(const TJson& doc) { return doc.is_object(); }

// ---- Dates --------------------------------------------------------------------------------------

std::string DateText(double date) {
  // 2958466 is 10000-01-01; beyond it (or NaN) there is no date to show, so today is used.
  TCivilDate d{};
  // The whole part counts days from 1899-12-30 and the fraction is the time of day, dropped by
  // floor: 45292.75 gives 20240101. Checking the range first also keeps the cast to an integer
  // defined. Zero and negative dates take today as well.
  if (date > 0 && date < 2958466.0) {
    d = CivilFromDays(static_cast<std::int64_t>(std::floor(date)) - kDaysFrom1899To1970);
  } else {
    // Today means the local calendar day. localtime_r fills the caller's struct instead of a
    // shared one, so threads do not overwrite each other's result. Its years count from 1900 and
    // its months from 0, hence the additions below.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    d = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.Year, d.Month, d.Day);
  return buf;
}

// Pads the number to as many digits as the count has, at least two, so names of one run sort in
// order: 7 of 120 gives "007" and 7 of 5 gives "07". A longer number is not cut: 1234 of 10 stays
// "1234".
std::string SequenceText(int sequence, int count) {
  const int total = std::max(count, 1);
  int width = 0;
  for (int c = total; c > 0; c /= 10) ++width;
  width = std::max(width, 2);
  // Widened to 64 bits before abs, because the lowest int has no positive counterpart in 32 bits.
  // The minus sign is put in front afterwards and does not count towards the width: -3 of 10 gives
  // "-03".
  const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(sequence));
  std::string digits = std::to_string(magnitude);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return sequence < 0 ? "-" + digits : digits;
}

}  // namespace

TWatermarkSettings DefaultWatermarkSettings() { return TWatermarkSettings{}; }

TExportSettings DefaultExportSettings() { return TExportSettings{}; }

// Repairs a copy and rejects nothing. The order matters: the format is settled first because the
// bit depth, the animation and the scales depend on it.
TExportSettings NormalizeExportSettings(const TExportSettings& settings) {
  TExportSettings s = settings;
  if (static_cast<int>(s.Format) >= ExportFormatCount) s.Format = efJpeg;
  s.Quality = ClampInt(s.Quality, 1, 100);
  s.MaxSizeKB = ClampInt(s.MaxSizeKB, 10, 100000);
  // A depth of 16 survives only in a format that offers it; after a switch to another format the
  // value itself becomes 8 and does not return by switching back.
  if (s.BitDepth != 16 || !FormatOffersHighBitDepth(s.Format)) s.BitDepth = 8;
  s.PngLevel = ClampInt(s.PngLevel, 1, 9);
  s.AvifSpeed = ClampInt(s.AvifSpeed, 0, 10);
  if (s.AvifDepth != 8 && s.AvifDepth != 10 && s.AvifDepth != 12) s.AvifDepth = 10;
  s.JxlEffort = ClampInt(s.JxlEffort, 1, 9);
  s.GifColors = ClampInt(s.GifColors, 2, 256);
  s.GifDelayMs = ClampInt(s.GifDelayMs, 20, 60000);
  if (s.Format != efGif) s.GifAnimated = false;
  s.LongSide = ClampInt(s.LongSide, 16, 65000);
  s.ShortSide = ClampInt(s.ShortSide, 16, 65000);
  s.FitWidth = ClampInt(s.FitWidth, 16, 65000);
  s.FitHeight = ClampInt(s.FitHeight, 16, 65000);
  s.Percent = ClampDouble(s.Percent, 1.0, 100.0, 50.0);
  s.Megapixels = ClampDouble(s.Megapixels, 0.05, 400.0, 12.0);
  s.Dpi = ClampInt(s.Dpi, 1, 2400);
  s.Scales = ValidScales(s);
  // Has to follow ValidScales, which would otherwise put the chosen scales back: an animated GIF
  // is made at one scale only.
  if (s.Format == efGif && s.GifAnimated) s.Scales = {1.0};
  if (!(std::isfinite(s.ScaleFactor) && s.ScaleFactor > 0)) s.ScaleFactor = 1.0;

  TWatermarkSettings& w = s.Watermark;
  w.SizePct = ClampDouble(w.SizePct, 0.5, 40.0, 4.0);
  w.Opacity = ClampInt(w.Opacity, 0, 100);
  w.MarginPct = ClampDouble(w.MarginPct, 0.0, 25.0, 3.0);
  w.ColorRgb &= 0xFFFFFF;
  if (w.FontName.empty()) w.FontName = kWatermarkDefaultFont;
  if (static_cast<int>(w.Kind) >= WatermarkKindCount) w.Kind = wkText;
  if (static_cast<int>(w.Place) >= WatermarkPlaceCount) w.Place = wpBottomRight;
  if (static_cast<int>(w.Direction) >= WatermarkDirectionCount) w.Direction = wdHorizontal;
  // A watermark with nothing to draw is switched off. Only the content of its own kind counts, so
  // an image watermark without a path is off even when a text is filled in. Kind must already be
  // repaired here, as it picks the field.
  if (Trim(w.Kind == wkText ? w.Text : w.ImagePath).empty()) w.Enabled = false;

  if (s.NameTemplate.empty()) s.NameTemplate = "{name}";
  if (s.Subfolder.empty()) s.Subfolder = "Export";
  // Five status bits and eight colour bits, the same ranges that ExportFilterAccepts tests:
  // statuses 0 to 4 and labels 0 to 7.
  s.FilterStatuses &= 0x1F;
  s.FilterColors &= 0xFF;
  s.FilterMinRating = ClampInt(s.FilterMinRating, 0, 5);

  // Enumerations set by callers from outside their range fall back to their defaults.
  const TExportSettings d;
  if (static_cast<int>(s.Space) >= OutputSpaceCount) s.Space = d.Space;
  if (static_cast<int>(s.Intent) >= RenderIntentCount) s.Intent = d.Intent;
  if (static_cast<int>(s.Chroma) >= JpegChromaCount) s.Chroma = d.Chroma;
  if (static_cast<int>(s.TiffCompression) >= TiffCompressionCount) s.TiffCompression = d.TiffCompression;
  if (static_cast<int>(s.GifDither) >= GifDitherCount) s.GifDither = d.GifDither;
  if (static_cast<int>(s.Sharpen) >= OutputSharpenCount) s.Sharpen = d.Sharpen;
  if (static_cast<int>(s.SharpenAmount) >= SharpenAmountCount) s.SharpenAmount = d.SharpenAmount;
  if (static_cast<int>(s.Folder) >= ExportFolderCount) s.Folder = d.Folder;
  if (static_cast<int>(s.Conflict) >= ExportConflictCount) s.Conflict = d.Conflict;
  if (static_cast<int>(s.Metadata) >= ExportMetadataCount) s.Metadata = d.Metadata;
  if (static_cast<int>(s.ResizeMode) >= ResizeModeCount) s.ResizeMode = d.ResizeMode;
  return s;
}

// Finds one factor for both sides, and for modes that name a side also that side's exact length.
// With a long side of 2000, 6000 x 4000 gives a factor of 1/3, a width of exactly 2000 and a
// height of 1333. Source sides below 1 count as 1, which keeps the divisions defined.
void ComputeOutputSize(int srcWidth, int srcHeight, const TExportSettings& settings, int& outWidth, int& outHeight,
                       double& outScale) {
  const int w = std::max(1, srcWidth);
  const int h = std::max(1, srcHeight);
  outWidth = w;
  outHeight = h;
  outScale = 1.0;
  const double sf = std::isfinite(settings.ScaleFactor) ? settings.ScaleFactor : 1.0;

  if (!settings.Resize) {
    // Without a resize the scale factor works alone and can only shrink. At 0.5, a width of 6001
    // becomes 3000, since 3000.5 rounds to the even side.
    if (sf > 0 && sf < 1) {
      outScale = sf;
      outWidth = RoundSide(w * sf);
      outHeight = RoundSide(h * sf);
    }
    return;
  }

  // Repeats the range of NormalizeExportSettings, so settings that were not normalized still give
  // a usable size.
  auto target = [](std::int32_t v) { return static_cast<double>(std::clamp<std::int32_t>(v, 16, 65000)); };
  double f = 1.0;
  double fixedW = 0, fixedH = 0;  // 0: that side follows the proportions
  switch (settings.ResizeMode) {
    case rmShortSide:
      f = target(settings.ShortSide) / std::min(w, h);
      (w <= h ? fixedW : fixedH) = target(settings.ShortSide);
      break;
    case rmFitBox: {
      const double fw = target(settings.FitWidth) / w;
      const double fh = target(settings.FitHeight) / h;
      f = std::min(fw, fh);
      // The side with the smaller factor is the one that touches the box and gets its exact
      // length. For 6000 x 4000 in 1920 x 1080 the factors are 0.32 and 0.27, so the height is
      // fixed at 1080 and the width follows as 1620.
      if (fh >= fw)
        fixedW = target(settings.FitWidth);
      else
        fixedH = target(settings.FitHeight);
      break;
    }
    case rmPercent:
      f = ClampDouble(settings.Percent, 1.0, 100.0, 50.0) / 100.0;
      break;
    case rmMegapixels:
      // The square root is there because the factor applies to both sides: 24 megapixels down to
      // 12 gives 0.7071, so 6000 x 4000 becomes 4243 x 2828. The sides are multiplied as doubles
      // because their product can exceed an int.
      f = std::sqrt(ClampDouble(settings.Megapixels, 0.05, 400.0, 12.0) * 1e6 /
                    (static_cast<double>(w) * static_cast<double>(h)));
      break;
    // A mode outside the enumeration is treated as the long side.
    case rmLongSide:
    default:
      f = target(settings.LongSide) / std::max(w, h);
      (w >= h ? fixedW : fixedH) = target(settings.LongSide);
      break;
  }
  // Unlike the branch without a resize, a factor above 1 counts here: a long side of 2000 at
  // factor 2 asks for 4000, still bounded by the source below. A fixed side that rounds to 0 is
  // ignored further down, and the proportional size, at least 1, stands.
  if (sf > 0 && sf != 1.0) {
    f *= sf;
    fixedW = std::nearbyint(fixedW * sf);
    fixedH = std::nearbyint(fixedH * sf);
  }
  if (!(f < 1.0)) return;  // never enlarged
  // The factor is reported unrounded, so it can differ slightly from outWidth / w or outHeight /
  // h.
  outScale = f;
  outWidth = RoundSide(w * f);
  outHeight = RoundSide(h * f);
  // f < 1 keeps a fixed side below the source's, so it fits an int.
  if (fixedW > 0) outWidth = static_cast<int>(fixedW);
  if (fixedH > 0) outHeight = static_cast<int>(fixedH);
}

// Walks the table rather than the chosen list, so the result has the table's order and exact
// values, and entries chosen twice appear once. NaN matches nothing, and an empty outcome becomes
// the single scale 1.0.
std::vector<double> ValidScales(const TExportSettings& settings) {
  std::vector<double> out;
  for (const double t : ScaleTable) {
    const bool chosen = std::any_of(settings.Scales.begin(), settings.Scales.end(),
                                    [t](double s) { return std::abs(s - t) <= kScaleTolerance; });
    if (chosen) out.push_back(t);
  }
  if (out.empty()) out.push_back(1.0);
  return out;
}

// Full size has no suffix, and 0.5 gives "@0.5x". Fifteen digits keep the binary rounding tail of
// a decimal scale out of the file name.
std::string ScaleSuffix(double scale) {
  if (std::abs(scale - 1.0) <= kScaleTolerance) return "";
  return std::string("@").append(FormatGeneral(scale, 15)).append("x");
}

// Makes one name component: separators become underscores, so "a/b" gives "a_b" and cannot lead
// into another folder. The result can be empty, as for "...", and ExpandNameTemplate has fallbacks
// for that.
std::string SanitizeFileName(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    // Without the unsigned type, bytes of 128 and above could be negative and count as control
    // characters, which would destroy UTF-8 letters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      c = '_';
  }
  s = Trim(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

std::string ExpandNameTemplate(std::string_view nameTemplate, std::string_view name, std::string_view model,
                               int sequence, int count, double date) {
  // One pass over the template: a replaced value is never searched again, so a photo whose name
  // holds "{seq}" keeps it as typed.
  static constexpr std::string_view kName = "{name}", kSeq = "{seq}", kDate = "{date}", kModel = "{model}";
  std::string out;
  std::size_t i = 0;
  while (i < nameTemplate.size()) {
    const std::string_view rest = nameTemplate.substr(i);
    if (StartsWithAZ(rest, kName)) {
      out += name;
      i += kName.size();
    } else if (StartsWithAZ(rest, kSeq)) {
      out += SequenceText(sequence, count);
      i += kSeq.size();
    } else if (StartsWithAZ(rest, kDate)) {
      out += DateText(date);
      i += kDate.size();
    } else if (StartsWithAZ(rest, kModel)) {
      // Cleaned on its own as well as with the whole name, because blanks and dots at the model's
      // edges could end up in the middle of the name, where the final pass leaves them.
      out += SanitizeFileName(model);
      i += kModel.size();
    } else {
      // Anything else is copied byte by byte, so an unknown placeholder such as "{foo}" stays in
      // the name as typed.
      out += nameTemplate[i++];
    }
  }
  std::string result = SanitizeFileName(out);
  // A template of just "{model}" for a photo without a model expands to nothing. The photo's own
  // name then steps in, and "photo" when that is empty after cleaning too.
  if (result.empty()) result = SanitizeFileName(name);
  if (result.empty()) result = "photo";
  return result;
}

TJson ExportSettingsToJsonValue(const TExportSettings& s) {
  TJson o = TJson::object();
  TFieldWriter w(o);
  VisitExportSettings(w, s);
  return o;
}

std::string ExportSettingsToJson(const TExportSettings& settings) {
  return WriteJson(ExportSettingsToJsonValue(settings), CompactAsciiOptions());
}

TExportSettings ExportSettingsFromJsonValue(const TJson& value) {
  TExportSettings s = DefaultExportSettings();
  if (!value.is_object()) return s;
  // The reader is const, so the visit function sees a const type and each TFieldReader method it
  // calls must be const.
  const TFieldReader r(value);
  VisitExportSettings(r, s);
  return NormalizeExportSettings(s);
}

TExportSettings ExportSettingsFromJson(std::string_view text) {
  const std::optional<TJson> doc = TryParseJson(text);
  return doc ? ExportSettingsFromJsonValue(*doc) : DefaultExportSettings();
}

// JSON text has to be valid UTF-8, but paths may hold other bytes. The list covers each field that
// the visit functions pass to Text; a new text field must be added here too.
bool ExportSettingsStorable(const TExportSettings& s) {
  for (const std::string* t : {&s.Watermark.Text, &s.Watermark.ImagePath, &s.Watermark.FontName, &s.Author,
                               &s.Copyright, &s.Subfolder, &s.CustomFolder, &s.NameTemplate})
    if (!IsValidUtf8(*t)) return false;
  return true;
}

std::string ExportSettingsPath() { return JoinPath(AppDataFolder(), "export.json"); }

// Any failure while reading ends in the defaults and is not reported to the caller.
TExportSettings LoadExportSettings() {
  try {
    const std::optional<TJson> doc = ReadStoredJson(ExportSettingsPath(), ExportSettingsShape);
    return doc ? ExportSettingsFromJsonValue(*doc) : DefaultExportSettings();
  } catch (...) {
    return DefaultExportSettings();
  }
}

bool SaveExportSettings(const TExportSettings& settings, TFailure* failure) {
  const std::string path = ExportSettingsPath();
  // Fills the caller's failure, which may be null, and returns false so that each early exit fits
  // in one statement.
  const auto failed = [&](TFailure why) {
    if (failure != nullptr) *failure = std::move(why);
    return false;
  };
  try {
    // Checked before the disk is touched, so settings that cannot be stored leave the existing
    // file as it is.
    if (!ExportSettingsStorable(settings))
      return failed({path, {}, "The settings hold a name or path that is not valid UTF-8 and cannot be stored"});
    // Has to come before the write, which replaces the file: afterwards a damaged file's content
    // could no longer be kept.
    if (!KeepDamagedStoredJson(path, ExportSettingsShape))
      return failed({path, {}, "The file could not be read, or no \".bad\" copy of its damaged content could be made"});
    SaveTextAtomic(path, ExportSettingsToJson(settings), false, true);
    return true;
  } catch (const std::exception& e) {
    return failed(FailureOf(e, path));
  } catch (...) {
    return failed({path, {}, "Unknown error"});
  }
}

int ExportBitDepth(const TExportSettings& s) {
  // The depth of the rendered picture, not of the file: AVIF at 10 or 12 bits is rendered in 16.
  // AVIF goes by AvifDepth and ignores BitDepth, so it is handled before the general test.
  if (s.Format == efAvif) return s.AvifDepth > 8 ? 16 : 8;
  if (FormatOffersHighBitDepth(s.Format)) return s.BitDepth == 16 ? 16 : 8;
  return 8;
}

// The chosen space stays in the settings and applies again once the format is no longer GIF.
TOutputSpace EffectiveOutputSpace(const TExportSettings& s) { return s.Format == efGif ? osSrgb : s.Space; }

// Lossless matters only for the formats grouped with it: left on from a WebP export, it does not
// disable the limit for JPEG or HEIC.
bool SizeLimitApplies(const TExportSettings& s) {
  if (!s.MaxSizeOn) return false;
  switch (s.Format) {
    case efJpeg:
    case efHeic:
      return true;
    case efWebp:
    case efAvif:
    case efJxl:
      return !s.Lossless;
    default:
      return false;
  }
}

std::string FormatKilobytes(std::int64_t kilobytes, std::string_view decimalSeparator) {
  // The switch to megabytes comes at 1000, not 1024, so the number stays within three digits. 1000
  // gives 10 tenths and shows as "1" without a decimal; 1500 gives 15 and shows as 1.5 with the
  // caller's separator.
  if (kilobytes < 1000) return LocFormat("export.sizeKB", FormatInt(kilobytes));
  // One decimal at most, halves rounded up; kilobytes x 10 / 1024 is exact in binary.
  const auto tenths = static_cast<std::int64_t>(std::floor(static_cast<double>(kilobytes) * 10.0 / 1024.0 + 0.5));
  std::string text = FormatInt(tenths / 10);
  if (tenths % 10 != 0) {
    text += decimalSeparator;
    text += static_cast<char>('0' + tenths % 10);
  }
  return LocFormat("export.sizeMB", text);
}

// True when the filter restricts nothing: all five status bits and all eight colour bits are set
// and there is no minimum rating.
bool ExportFilterIsOpen(const TExportSettings& s) {
  return (s.FilterStatuses & 0x1F) == 0x1F && (s.FilterColors & 0xFF) == 0xFF && s.FilterMinRating <= 0;
}

bool ExportFilterAccepts(const TExportSettings& s, int rating, int colorLabel, int reviewStatus) {
  if (rating < s.FilterMinRating) return false;
  // The range test must come before the shifts, as shifting by a negative or too large amount is
  // undefined. Each value then picks its own bit: FilterColors of 0x05 accepts labels 0 and 2.
  if (colorLabel < 0 || colorLabel > 7 || reviewStatus < 0 || reviewStatus > 4) return false;
  return (s.FilterColors >> colorLabel & 1) != 0 && (s.FilterStatuses >> reviewStatus & 1) != 0;
}

}  // namespace orvid
