/*
 * Builds mask lists, writes them as compact JSON and reads them back. MasksToJson passes each
 * component down to AppendComponent and AppendStroke, which all append to one string;
 * MasksFromJson walks a parsed tape and lets ReadComponent and ReadStroke clamp or drop what they
 * find. Both directions must agree on the key names, so a key changed in the writer has to change
 * in the reader too. A growing brush stroke takes a shorter path: MasksToJson records where its
 * point list ends, and AppendStrokePoints then inserts there. That offset holds only while nothing
 * else changes the text before it.
 */
#include "develop/UMasks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/UBase64.h"
#include "core/UJson.h"
#include "core/UJsonTape.h"
#include "core/UNumText.h"

namespace orvid {

// ---------------------------------------------------------------------------------------------
// Model
// ---------------------------------------------------------------------------------------------

TMaskComponent MakeLinearComponent(double X1, double Y1, double X2, double Y2, TMaskOp Op) {
  TMaskComponent c;
  c.Kind = TMaskKind::mkLinear;
  c.Op = Op;
  c.X1 = X1;
  c.Y1 = Y1;
  c.X2 = X2;
  c.Y2 = Y2;
  return c;
}

TMaskComponent MakeRadialComponent(double CX, double CY, double RX, double RY, TMaskOp Op) {
  TMaskComponent c;
  c.Kind = TMaskKind::mkRadial;
  c.Op = Op;
  // The centre is kept in X1 and Y1, the fields a linear mask uses for its first point; the JSON
  // calls them cx and cy for this kind.
  c.X1 = CX;
  c.Y1 = CY;
  c.RX = RX;
  c.RY = RY;
  c.Angle = 0;
  c.Feather = 0.5;
  return c;
}

// The bounds are stored as given. Range and order are imposed on reading: Lo 0.6 with Hi 0.2 comes
// back from JSON as 0.6 and 0.6.
TMaskComponent MakeLuminosityComponent(double Lo, double Hi, double Fall, TMaskOp Op) {
  TMaskComponent c;
  c.Kind = TMaskKind::mkLuminosity;
  c.Op = Op;
  c.X1 = Lo;
  c.X2 = Hi;
  c.Feather = Fall;
  return c;
}

// X2 holds the hue range and Y1 the least saturation, so neither is a coordinate here. The hue is
// not wrapped until it is read back, when -30 becomes 330.
TMaskComponent MakeColorComponent(double Hue, double Range, double MinSat, double Fall, TMaskOp Op) {
  TMaskComponent c;
  c.Kind = TMaskKind::mkColor;
  c.Op = Op;
  c.X1 = Hue;
  c.X2 = Range;
  c.Y1 = MinSat;
  c.Feather = Fall;
  return c;
}

TBrushStroke MakeBrushStroke(TBrushShape Shape, double Radius, double Feather, bool Erase, double X, double Y) {
  TBrushStroke s;
  s.Shape = Shape;
  s.Radius = Radius;
  s.Feather = Feather;
  s.Erase = Erase;
  // One point is enough for the stroke to survive a round trip; ReadStroke drops a stroke that has
  // none.
  s.Points = {X, Y};
  return s;
}

TMaskComponent MakeBrushComponent(const TBrushStroke& Stroke, TMaskOp Op) {
  TMaskComponent c;
  c.Kind = TMaskKind::mkBrush;
  c.Op = Op;
  c.Strokes.push_back(Stroke);
  return c;
}

TMaskComponent MakeSubjectComponent(std::int32_t W, std::int32_t H, std::span<const std::uint8_t> Coverage,
                                    TMaskOp Op) {
  TMaskComponent c;
  c.Kind = TMaskKind::mkSubject;
  c.Op = Op;
  c.DataW = W;
  c.DataH = H;
  // Coverage must hold exactly W * H bytes. The size is not checked here, but ReadComponent drops
  // a subject component whose map decodes to any other length.
  c.Data = EncodeSubjectMap(Coverage);
  return c;
}

TMask MakeMask(std::int32_t Id, const TMaskComponent& Component) {
  TMask m;
  m.Id = Id;
  m.Invert = false;
  // A default TMask has density 0, so full strength has to be set explicitly.
  m.Density = 1;
  m.Components.push_back(Component);
  return m;
}

int IndexOfMask(const TMaskList& Masks, std::int32_t Id) {
  for (std::size_t i = 0; i < Masks.size(); ++i)
    if (Masks[i].Id == Id) return static_cast<int>(i);
  return -1;
}

std::int32_t NextMaskId(const TMaskList& Masks) {
  // Starting from 0 gives id 1 for an empty list. With ids 3 and 7 the result is 8; gaps are not
  // refilled.
  std::int32_t largest = 0;
  for (const TMask& m : Masks) largest = std::max(largest, m.Id);
  // Tested before adding, because signed overflow is undefined behaviour.
  if (largest < std::numeric_limits<std::int32_t>::max()) return largest + 1;
  // One more would overflow: a list holds at most a few dozen masks, so a small id is free.
  for (std::int32_t id = 1;; ++id)
    if (IndexOfMask(Masks, id) < 0) return id;
}

// ---------------------------------------------------------------------------------------------
// Subject map text
// ---------------------------------------------------------------------------------------------

std::string EncodeSubjectMap(std::span<const std::uint8_t> Coverage) {
  // The bytes 0, 0, 0, 255 become the pairs (0, 3) and (255, 1), that is four bytes before Base64.
  if (Coverage.empty()) return {};
  std::vector<std::uint8_t> pairs;
  std::size_t i = 0;
  while (i < Coverage.size()) {
    const std::uint8_t v = Coverage[i];
    // A run length has to fit one byte, so a longer stretch is split: 300 equal bytes give runs of
    // 255 and 45.
    std::size_t run = 1;
    while (run < 255 && i + run < Coverage.size() && Coverage[i + run] == v) ++run;
    pairs.push_back(v);
    pairs.push_back(static_cast<std::uint8_t>(run));
    i += run;
  }
  return EncodeBase64(pairs);
}

bool DecodeSubjectMap(std::string_view Text, std::int64_t Expected, std::vector<std::uint8_t>& Bytes) {
  // Cleared first and filled only at the very end, so every failing return leaves the caller with
  // no bytes.
  Bytes.clear();
  if (Text.empty() || Expected <= 0) return false;
  const auto pairs = DecodeBase64(Text);
  // An odd byte count means a value without its run length.
  if (!pairs || pairs->size() % 2 != 0) return false;
  // Every run holds at most 255 bytes, so a text too short for Expected fails before any allocation.
  if (static_cast<std::int64_t>(pairs->size() / 2) * 255 < Expected) return false;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(Expected));
  for (std::size_t i = 0; i < pairs->size(); i += 2) {
    const std::uint8_t value = (*pairs)[i];
    const std::uint8_t run = (*pairs)[i + 1];
    // An empty run is refused, and an overlong one is caught before it is inserted, so the output
    // never outgrows its reservation. With Expected 4, the pairs (0, 3) and (255, 2) fail at the
    // second, since 3 + 2 > 4.
    if (run < 1 || static_cast<std::int64_t>(out.size()) + run > Expected) return false;
    out.insert(out.end(), run, value);
  }
  // The runs may also end too early; a partly filled map is not accepted.
  if (static_cast<std::int64_t>(out.size()) != Expected) return false;
  Bytes = std::move(out);
  return true;
}

// ---------------------------------------------------------------------------------------------
// JSON writer
// ---------------------------------------------------------------------------------------------

namespace {

void AppendNumber(std::string& out, double v) {
  // A value that is not finite has no JSON form; it is written as 0 rather than as a broken text.
  if (std::isfinite(v)) AppendFixedTrim(out, v, 5);
  else out += '0';
}

// The comma comes first, so the object must already have a member. That is why AppendStroke writes
// "sh" by hand and AppendComponent writes "k" and "op" before calling this. The key is not escaped
// and must be plain text.
void AppendKeyNumber(std::string& out, const char* key, double v) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendNumber(out, v);
}

// MatchKind compares against these same words when reading, so changing one makes masks already
// saved with it lose those components.
const char* KindWord(TMaskKind k) {
  switch (k) {
    case TMaskKind::mkLinear: return "linear";
    case TMaskKind::mkRadial: return "radial";
    case TMaskKind::mkBrush: return "brush";
    case TMaskKind::mkLuminosity: return "lum";
    case TMaskKind::mkColor: return "col";
    case TMaskKind::mkSubject: return "subj";
  }
  return "";
}

// MatchOp repeats these words for reading, and it also falls back to add.
const char* OpWord(TMaskOp op) {
  switch (op) {
    case TMaskOp::moSubtract: return "sub";
    case TMaskOp::moIntersect: return "int";
    default: return "add";
  }
}

// `pointsEnd`, when given, receives where the point list's closing bracket goes.
void AppendStroke(std::string& out, const TBrushStroke& s, std::size_t* pointsEnd = nullptr) {
  out += "{\"sh\":";
  // The shape is stored as its enum number, so the order of TBrushShape is part of the text
  // format.
  out += std::to_string(static_cast<int>(s.Shape));
  AppendKeyNumber(out, "r", s.Radius);
  AppendKeyNumber(out, "f", s.Feather);
  // Written only when set; ReadStroke takes a missing "e" as 0.
  if (s.Erase) out += ",\"e\":1";
  out += ",\"p\":[";
  for (std::size_t i = 0; i < s.Points.size(); ++i) {
    if (i) out += ',';
    AppendNumber(out, s.Points[i]);
  }
  // Taken before the bracket is appended, so the current size is the index the bracket will get.
  if (pointsEnd != nullptr) *pointsEnd = out.size();
  out += "]}";
}

// `spot`, when given, is filled for the stroke it names (spot->Stroke) of this component.
void AppendComponent(std::string& out, const TMaskComponent& c, TStrokeSpot* spot = nullptr) {
  out += "{\"k\":\"";
  out += KindWord(c.Kind);
  out += "\",\"op\":\"";
  out += OpWord(c.Op);
  out += '"';
  switch (c.Kind) {
    case TMaskKind::mkLinear:
      AppendKeyNumber(out, "x1", c.X1);
      AppendKeyNumber(out, "y1", c.Y1);
      AppendKeyNumber(out, "x2", c.X2);
      AppendKeyNumber(out, "y2", c.Y2);
      break;
    case TMaskKind::mkRadial:
      AppendKeyNumber(out, "cx", c.X1);
      AppendKeyNumber(out, "cy", c.Y1);
      AppendKeyNumber(out, "rx", c.RX);
      AppendKeyNumber(out, "ry", c.RY);
      AppendKeyNumber(out, "a", c.Angle);
      AppendKeyNumber(out, "f", c.Feather);
      break;
    case TMaskKind::mkBrush:
      out += ",\"s\":[";
      for (std::size_t i = 0; i < c.Strokes.size(); ++i) {
        if (i) out += ',';
        // The mask and component were already matched by MasksToJson; only the stroke index is
        // left to compare. A Stroke of -1 matches nothing.
        const bool named = spot != nullptr && spot->Stroke == static_cast<int>(i);
        AppendStroke(out, c.Strokes[i], named ? &spot->End : nullptr);
      }
      out += ']';
      break;
    case TMaskKind::mkLuminosity:
      AppendKeyNumber(out, "lo", c.X1);
      AppendKeyNumber(out, "hi", c.X2);
      AppendKeyNumber(out, "f", c.Feather);
      break;
    case TMaskKind::mkColor:
      AppendKeyNumber(out, "hue", c.X1);
      AppendKeyNumber(out, "r", c.X2);
      AppendKeyNumber(out, "s", c.Y1);
      AppendKeyNumber(out, "f", c.Feather);
      break;
    case TMaskKind::mkSubject:
      out += ",\"w\":" + std::to_string(c.DataW);
      out += ",\"h\":" + std::to_string(c.DataH);
      out += ",\"d\":";
      // Base64 needs no escapes; a text that is not Base64 still stays valid JSON.
      AppendJsonString(out, c.Data, true);
      break;
  }
  out += '}';
}

}  // namespace

std::string MasksToJson(const TMaskList& Masks) {
  // All indices are -1, so no stroke is matched and the offset goes unused.
  TStrokeSpot none;
  return MasksToJson(Masks, none);
}

std::string MasksToJson(const TMaskList& Masks, TStrokeSpot& Spot) {
  // Reset before anything else, so an offset from an earlier text cannot survive when the list is
  // empty or the named stroke does not exist.
  Spot.End = std::string::npos;
  if (Masks.empty()) return {};
  // Brush numbers take up to about nine bytes each; one allocation for a list of megabytes.
  std::size_t numbers = 0;
  for (const TMask& m : Masks)
    for (const TMaskComponent& c : m.Components)
      for (const TBrushStroke& s : c.Strokes) numbers += s.Points.size();
  std::string out;
  // Only an estimate: subject maps and long names are not counted, and the string grows if they
  // need more.
  out.reserve(256 * Masks.size() + 9 * numbers);
  out += '[';
  for (std::size_t i = 0; i < Masks.size(); ++i) {
    const TMask& m = Masks[i];
    if (i) out += ',';
    out += "{\"id\":" + std::to_string(m.Id);
    if (!m.Name.empty()) {
      out += ",\"name\":";
      AppendJsonString(out, m.Name, true);
    }
    if (m.Invert) out += ",\"inv\":1";
    // Full density is left out and read back as 1. The tolerance means 0.9999995 is left out as
    // well.
    if (std::fabs(m.Density - 1) > 1e-6) AppendKeyNumber(out, "d", m.Density);
    out += ",\"c\":[";
    for (std::size_t k = 0; k < m.Components.size(); ++k) {
      if (k) out += ',';
      const bool named = static_cast<int>(i) == Spot.Mask && static_cast<int>(k) == Spot.Comp;
      AppendComponent(out, m.Components[k], named ? &Spot : nullptr);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

std::string_view AppendStrokePoints(std::string& Text, TStrokeSpot& Spot, bool HadPoints,
                                    std::span<const double> Added) {
  // An offset past the end cannot belong to this text, so nothing is changed.
  if (Spot.End == std::string::npos || Spot.End > Text.size() || Added.empty()) return {};
  std::string piece;
  for (std::size_t i = 0; i < Added.size(); ++i) {
    // The first number needs a comma only after existing points: adding 0.3 and 0.4 to [0.1,0.2]
    // inserts ",0.3,0.4", while an empty list gets "0.3,0.4".
    if (i > 0 || HadPoints) piece += ',';
    AppendNumber(piece, Added[i]);
  }
  const std::size_t at = Spot.End;
  // Inserting at the bracket's index pushes the bracket to the right; End then moves by the same
  // length and points at it again, ready for the next call.
  Text.insert(at, piece);
  Spot.End += piece.size();
  // The view points into Text itself and is valid only until Text is next changed or destroyed.
  return std::string_view(Text).substr(at, piece.size());
}

// ---------------------------------------------------------------------------------------------
// JSON reader
// ---------------------------------------------------------------------------------------------

namespace {

// Deep enough for the mask list (7 levels); anything deeper is not a mask list.
constexpr int kMaskJsonDepth = 16;

double ReadNumber(const TJsonNode& obj, const char* key, double def) {
  return obj.Member(key).Number().value_or(def);
}

std::string ReadText(const TJsonNode& obj, const char* key) { return std::string(obj.Member(key).Text()); }

// Nearest integer, halves to even.
double RoundEven(double v) { return std::nearbyint(v); }

// A new kind must be added to kKinds as well as to KindWord, or it can be written but not read. On
// failure kind keeps its value.
bool MatchKind(std::string_view word, TMaskKind& kind) {
  static constexpr TMaskKind kKinds[] = {TMaskKind::mkLinear,     TMaskKind::mkRadial, TMaskKind::mkBrush,
                                         TMaskKind::mkLuminosity, TMaskKind::mkColor,  TMaskKind::mkSubject};
  for (TMaskKind k : kKinds)
    if (word == KindWord(k)) {
      kind = k;
      return true;
    }
  return false;
}

TMaskOp MatchOp(std::string_view word) {
  if (word == "sub") return TMaskOp::moSubtract;
  if (word == "int") return TMaskOp::moIntersect;
  return TMaskOp::moAdd;
}

double WrapHue(double hue) {
  // Brings the hue into 0 up to but not including 360: -30 gives 330 and 725 gives 5.
  double h = hue - 360.0 * std::floor(hue / 360.0);
  // Rounding can land exactly on 360 (a tiny negative hue) or, for huge values, outside.
  if (!(h >= 0.0 && h < 360.0)) {
    h = std::fmod(hue, 360.0);
    if (h < 0) h += 360.0;
    // Adding 360 to a tiny negative remainder can round to 360 again, which is the same hue as 0.
    // The negated test also turns NaN into 0.
    if (!(h >= 0.0 && h < 360.0)) h = 0.0;
  }
  return h;
}

bool ReadStroke(const TJsonNode& o, TBrushStroke& s) {
  const double sh = RoundEven(ReadNumber(o, "sh", 0));
  // The range is checked while the value is still a double, since converting one that does not fit
  // an int is undefined. Unknown shapes become circles.
  s.Shape = (sh >= 0 && sh <= 2) ? static_cast<TBrushShape>(static_cast<int>(sh)) : TBrushShape::bsCircle;
  s.Radius = std::clamp(ReadNumber(o, "r", 0.03), 0.0005, 1.0);
  s.Feather = std::clamp(ReadNumber(o, "f", 0.5), 0.0, 1.0);
  s.Erase = ReadNumber(o, "e", 0) != 0;
  s.Points.clear();
  if (const TJsonNode p = o.Member("p"); p.IsArray()) {
    // The array's own count is capped, so an oversized list cannot force a larger reservation than
    // will be used.
    s.Points.reserve(std::min(p.Count(), static_cast<std::size_t>(kMaxStrokeNumbers)));
    for (const TJsonNode n : p.Elements()) {
      if (s.Points.size() >= static_cast<std::size_t>(kMaxStrokeNumbers)) break;
      if (const auto d = n.Number()) s.Points.push_back(*d);
    }
    // Points are x, y pairs, so a leftover x is dropped. The limit of 6000 is even and never
    // splits a pair itself.
    if (s.Points.size() % 2 != 0) s.Points.pop_back();
  }
  return s.Points.size() >= 2;
}

bool ReadComponent(const TJsonNode& o, TMaskComponent& c) {
  // Clears what the caller passed in, so fields this kind does not read stay zero, as equality
  // between components expects.
  c = TMaskComponent{};
  if (!MatchKind(o.Member("k").Text(), c.Kind)) return false;
  c.Op = MatchOp(o.Member("op").Text());
  switch (c.Kind) {
    case TMaskKind::mkLinear:
      // Line ends are not clamped and may lie outside the picture.
      c.X1 = ReadNumber(o, "x1", 0.5);
      c.Y1 = ReadNumber(o, "y1", 0.3);
      c.X2 = ReadNumber(o, "x2", 0.5);
      c.Y2 = ReadNumber(o, "y2", 0.7);
      return true;
    case TMaskKind::mkRadial:
      c.X1 = ReadNumber(o, "cx", 0.5);
      c.Y1 = ReadNumber(o, "cy", 0.5);
      // The lower bound keeps both radii above zero, so they can be divided by.
      c.RX = std::clamp(ReadNumber(o, "rx", 0.2), 0.001, 4.0);
      c.RY = std::clamp(ReadNumber(o, "ry", 0.2), 0.001, 4.0);
      c.Angle = ReadNumber(o, "a", 0);
      c.Feather = std::clamp(ReadNumber(o, "f", 0.5), 0.0, 1.0);
      return true;
    case TMaskKind::mkBrush:
      if (const TJsonNode s = o.Member("s"); s.IsArray()) {
        c.Strokes.reserve(std::min(s.Count(), static_cast<std::size_t>(kMaxBrushStrokes)));
        for (const TJsonNode e : s.Elements()) {
          if (c.Strokes.size() >= static_cast<std::size_t>(kMaxBrushStrokes)) break;
          if (!e.IsObject()) continue;
          TBrushStroke stroke;
          if (ReadStroke(e, stroke)) c.Strokes.push_back(std::move(stroke));
        }
      }
      // A brush component is kept even when no stroke survived.
      return true;
    case TMaskKind::mkLuminosity:
      c.X1 = std::clamp(ReadNumber(o, "lo", 0), 0.0, 1.0);
      // The upper bound is raised to the lower one if needed: lo 0.6 with no "hi" would give 0.35
      // and becomes 0.6.
      c.X2 = std::max(std::clamp(ReadNumber(o, "hi", 0.35), 0.0, 1.0), c.X1);
      c.Feather = std::clamp(ReadNumber(o, "f", 0.4), 0.0, 1.0);
      return true;
    case TMaskKind::mkColor:
      c.X1 = WrapHue(ReadNumber(o, "hue", 0));
      c.X2 = std::clamp(ReadNumber(o, "r", 20), 1.0, 120.0);
      c.Y1 = std::clamp(ReadNumber(o, "s", 0.12), 0.0, 1.0);
      c.Feather = std::clamp(ReadNumber(o, "f", 0.5), 0.0, 1.0);
      return true;
    case TMaskKind::mkSubject: {
      // Range-checked as doubles before they become integers.
      const double w = RoundEven(ReadNumber(o, "w", 0));
      const double h = RoundEven(ReadNumber(o, "h", 0));
      // Bounding both sides limits the map to 512 * 512 = 262,144 bytes before the text is
      // decoded.
      if (!(w >= 1 && w <= kMaxSubjectMapSide && h >= 1 && h <= kMaxSubjectMapSide)) return false;
      c.DataW = static_cast<std::int32_t>(w);
      c.DataH = static_cast<std::int32_t>(h);
      c.Data = ReadText(o, "d");
      // Decoded only to prove that the text fits the size; the bytes are discarded and the
      // component keeps the text.
      std::vector<std::uint8_t> bytes;
      return DecodeSubjectMap(c.Data, std::int64_t(c.DataW) * c.DataH, bytes);
    }
  }
  return false;
}

}  // namespace

TMaskList MasksFromJson(std::string_view Text) {
  TJsonTape reader;
  return MasksFromJson(Text, reader);
}

TMaskList MasksFromJson(std::string_view Text, TJsonTape& Reader) {
  TMaskList list;
  if (Text.empty()) return list;
  // The list can hold hundreds of thousands of brush numbers: read without a document model.
  TJsonTape& doc = Reader;
  // Text that does not parse gives an empty list, which the caller cannot tell from a list without
  // masks.
  if (!doc.Parse(Text, kMaskJsonDepth) || !doc.Root().IsArray()) return list;
  for (const TJsonNode e : doc.Root().Elements()) {
    // Counts the masks kept, so dropped entries do not use up places.
    if (list.size() >= static_cast<std::size_t>(kMaxMasks)) break;
    if (!e.IsObject()) continue;
    // A missing id reads as 0 and the mask is dropped below. Repeated ids are kept, and
    // IndexOfMask then finds the first.
    const double id = RoundEven(ReadNumber(e, "id", 0));
    // An id past the 32-bit range cannot name a scope; it is dropped like a non-positive one.
    if (!(id > 0 && id <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) continue;
    TMask m;
    m.Id = static_cast<std::int32_t>(id);
    m.Name = ReadText(e, "name");
    m.Invert = ReadNumber(e, "inv", 0) != 0;
    m.Density = std::clamp(ReadNumber(e, "d", 1), 0.0, 1.0);
    if (const TJsonNode c = e.Member("c"); c.IsArray()) {
      for (const TJsonNode ce : c.Elements()) {
        if (m.Components.size() >= static_cast<std::size_t>(kMaxMaskComponents)) break;
        if (!ce.IsObject()) continue;
        TMaskComponent comp;
        // A component that cannot be read is dropped alone; the mask stays, even with no
        // components left.
        if (ReadComponent(ce, comp)) m.Components.push_back(std::move(comp));
      }
    }
    list.push_back(std::move(m));
  }
  return list;
}

}  // namespace orvid
