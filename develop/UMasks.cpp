#include "develop/UMasks.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <unordered_map>

#include "core/UBase64.h"
#include "core/UJson.h"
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
  c.X1 = CX;
  c.Y1 = CY;
  c.RX = RX;
  c.RY = RY;
  c.Angle = 0;
  c.Feather = 0.5;
  return c;
}

TMaskComponent MakeLuminosityComponent(double Lo, double Hi, double Fall, TMaskOp Op) {
  TMaskComponent c;
  c.Kind = TMaskKind::mkLuminosity;
  c.Op = Op;
  c.X1 = Lo;
  c.X2 = Hi;
  c.Feather = Fall;
  return c;
}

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
  c.Data = EncodeSubjectMap(Coverage);
  return c;
}

TMask MakeMask(std::int32_t Id, const TMaskComponent& Component) {
  TMask m;
  m.Id = Id;
  m.Invert = false;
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
  std::int32_t largest = 0;
  for (const TMask& m : Masks) largest = std::max(largest, m.Id);
  if (largest < std::numeric_limits<std::int32_t>::max()) return largest + 1;
  // One more would overflow: a list holds at most a few dozen masks, so a small id is free.
  for (std::int32_t id = 1;; ++id)
    if (IndexOfMask(Masks, id) < 0) return id;
}

// ---------------------------------------------------------------------------------------------
// Subject map text
// ---------------------------------------------------------------------------------------------

std::string EncodeSubjectMap(std::span<const std::uint8_t> Coverage) {
  if (Coverage.empty()) return {};
  std::vector<std::uint8_t> pairs;
  std::size_t i = 0;
  while (i < Coverage.size()) {
    const std::uint8_t v = Coverage[i];
    std::size_t run = 1;
    while (run < 255 && i + run < Coverage.size() && Coverage[i + run] == v) ++run;
    pairs.push_back(v);
    pairs.push_back(static_cast<std::uint8_t>(run));
    i += run;
  }
  return EncodeBase64(pairs);
}

bool DecodeSubjectMap(std::string_view Text, std::int64_t Expected, std::vector<std::uint8_t>& Bytes) {
  Bytes.clear();
  if (Text.empty() || Expected <= 0) return false;
  const auto pairs = DecodeBase64(Text);
  if (!pairs || pairs->size() % 2 != 0) return false;
  // Every run holds at most 255 bytes, so a text too short for Expected fails before any allocation.
  if (static_cast<std::int64_t>(pairs->size() / 2) * 255 < Expected) return false;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(Expected));
  for (std::size_t i = 0; i < pairs->size(); i += 2) {
    const std::uint8_t value = (*pairs)[i];
    const std::uint8_t run = (*pairs)[i + 1];
    if (run < 1 || static_cast<std::int64_t>(out.size()) + run > Expected) return false;
    out.insert(out.end(), run, value);
  }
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
  out += std::isfinite(v) ? FormatFixedTrim(v, 5) : std::string("0");
}

void AppendKeyNumber(std::string& out, const char* key, double v) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendNumber(out, v);
}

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

const char* OpWord(TMaskOp op) {
  switch (op) {
    case TMaskOp::moSubtract: return "sub";
    case TMaskOp::moIntersect: return "int";
    default: return "add";
  }
}

void AppendStroke(std::string& out, const TBrushStroke& s) {
  out += "{\"sh\":";
  out += std::to_string(static_cast<int>(s.Shape));
  AppendKeyNumber(out, "r", s.Radius);
  AppendKeyNumber(out, "f", s.Feather);
  if (s.Erase) out += ",\"e\":1";
  out += ",\"p\":[";
  for (std::size_t i = 0; i < s.Points.size(); ++i) {
    if (i) out += ',';
    AppendNumber(out, s.Points[i]);
  }
  out += "]}";
}

void AppendComponent(std::string& out, const TMaskComponent& c) {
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
        AppendStroke(out, c.Strokes[i]);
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
  if (Masks.empty()) return {};
  std::string out = "[";
  for (std::size_t i = 0; i < Masks.size(); ++i) {
    const TMask& m = Masks[i];
    if (i) out += ',';
    out += "{\"id\":" + std::to_string(m.Id);
    if (!m.Name.empty()) {
      out += ",\"name\":";
      AppendJsonString(out, m.Name, true);
    }
    if (m.Invert) out += ",\"inv\":1";
    if (std::fabs(m.Density - 1) > 1e-6) AppendKeyNumber(out, "d", m.Density);
    out += ",\"c\":[";
    for (std::size_t k = 0; k < m.Components.size(); ++k) {
      if (k) out += ',';
      AppendComponent(out, m.Components[k]);
    }
    out += "]}";
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------------------------
// JSON reader
// ---------------------------------------------------------------------------------------------

namespace {

// Deep enough for the mask list (7 levels); anything deeper is not a mask list.
constexpr int kMaskJsonDepth = 16;

const TJson* Member(const TJson& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

double ReadNumber(const TJson& obj, const char* key, double def) {
  const TJson* v = Member(obj, key);
  if (!v) return def;
  return JsonToDouble(*v).value_or(def);
}

std::string ReadText(const TJson& obj, const char* key) {
  const TJson* v = Member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Nearest integer, halves to even.
double RoundEven(double v) { return std::nearbyint(v); }

bool MatchKind(const std::string& word, TMaskKind& kind) {
  static constexpr TMaskKind kKinds[] = {TMaskKind::mkLinear,     TMaskKind::mkRadial, TMaskKind::mkBrush,
                                         TMaskKind::mkLuminosity, TMaskKind::mkColor,  TMaskKind::mkSubject};
  for (TMaskKind k : kKinds)
    if (word == KindWord(k)) {
      kind = k;
      return true;
    }
  return false;
}

TMaskOp MatchOp(const std::string& word) {
  if (word == "sub") return TMaskOp::moSubtract;
  if (word == "int") return TMaskOp::moIntersect;
  return TMaskOp::moAdd;
}

double WrapHue(double hue) {
  double h = hue - 360.0 * std::floor(hue / 360.0);
  // Rounding can land exactly on 360 (a tiny negative hue) or, for huge values, outside.
  if (!(h >= 0.0 && h < 360.0)) {
    h = std::fmod(hue, 360.0);
    if (h < 0) h += 360.0;
    if (!(h >= 0.0 && h < 360.0)) h = 0.0;
  }
  return h;
}

bool ReadStroke(const TJson& o, TBrushStroke& s) {
  const double sh = RoundEven(ReadNumber(o, "sh", 0));
  s.Shape = (sh >= 0 && sh <= 2) ? static_cast<TBrushShape>(static_cast<int>(sh)) : TBrushShape::bsCircle;
  s.Radius = std::clamp(ReadNumber(o, "r", 0.03), 0.0005, 1.0);
  s.Feather = std::clamp(ReadNumber(o, "f", 0.5), 0.0, 1.0);
  s.Erase = ReadNumber(o, "e", 0) != 0;
  s.Points.clear();
  if (const TJson* p = Member(o, "p"); p && p->is_array()) {
    for (const TJson& n : *p) {
      if (s.Points.size() >= static_cast<std::size_t>(kMaxStrokeNumbers)) break;
      if (const auto d = JsonToDouble(n)) s.Points.push_back(*d);
    }
    if (s.Points.size() % 2 != 0) s.Points.pop_back();
  }
  return s.Points.size() >= 2;
}

bool ReadComponent(const TJson& o, TMaskComponent& c) {
  c = TMaskComponent{};
  if (!MatchKind(ReadText(o, "k"), c.Kind)) return false;
  c.Op = MatchOp(ReadText(o, "op"));
  switch (c.Kind) {
    case TMaskKind::mkLinear:
      c.X1 = ReadNumber(o, "x1", 0.5);
      c.Y1 = ReadNumber(o, "y1", 0.3);
      c.X2 = ReadNumber(o, "x2", 0.5);
      c.Y2 = ReadNumber(o, "y2", 0.7);
      return true;
    case TMaskKind::mkRadial:
      c.X1 = ReadNumber(o, "cx", 0.5);
      c.Y1 = ReadNumber(o, "cy", 0.5);
      c.RX = std::clamp(ReadNumber(o, "rx", 0.2), 0.001, 4.0);
      c.RY = std::clamp(ReadNumber(o, "ry", 0.2), 0.001, 4.0);
      c.Angle = ReadNumber(o, "a", 0);
      c.Feather = std::clamp(ReadNumber(o, "f", 0.5), 0.0, 1.0);
      return true;
    case TMaskKind::mkBrush:
      if (const TJson* s = Member(o, "s"); s && s->is_array()) {
        for (const TJson& e : *s) {
          if (c.Strokes.size() >= static_cast<std::size_t>(kMaxBrushStrokes)) break;
          if (!e.is_object()) continue;
          TBrushStroke stroke;
          if (ReadStroke(e, stroke)) c.Strokes.push_back(std::move(stroke));
        }
      }
      return true;
    case TMaskKind::mkLuminosity:
      c.X1 = std::clamp(ReadNumber(o, "lo", 0), 0.0, 1.0);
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
      if (!(w >= 1 && w <= kMaxSubjectMapSide && h >= 1 && h <= kMaxSubjectMapSide)) return false;
      c.DataW = static_cast<std::int32_t>(w);
      c.DataH = static_cast<std::int32_t>(h);
      c.Data = ReadText(o, "d");
      std::vector<std::uint8_t> bytes;
      return DecodeSubjectMap(c.Data, std::int64_t(c.DataW) * c.DataH, bytes);
    }
  }
  return false;
}

}  // namespace

TMaskList MasksFromJson(std::string_view Text) {
  TMaskList list;
  if (Text.empty()) return list;
  const std::optional<TJson> doc = TryParseJson(Text, kMaskJsonDepth);
  if (!doc || !doc->is_array()) return list;
  for (const TJson& e : *doc) {
    if (list.size() >= static_cast<std::size_t>(kMaxMasks)) break;
    if (!e.is_object()) continue;
    const double id = RoundEven(ReadNumber(e, "id", 0));
    // An id past the 32-bit range cannot name a scope; it is dropped like a non-positive one.
    if (!(id > 0 && id <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) continue;
    TMask m;
    m.Id = static_cast<std::int32_t>(id);
    m.Name = ReadText(e, "name");
    m.Invert = ReadNumber(e, "inv", 0) != 0;
    m.Density = std::clamp(ReadNumber(e, "d", 1), 0.0, 1.0);
    if (const TJson* c = Member(e, "c"); c && c->is_array()) {
      for (const TJson& ce : *c) {
        if (m.Components.size() >= static_cast<std::size_t>(kMaxMaskComponents)) break;
        if (!ce.is_object()) continue;
        TMaskComponent comp;
        if (ReadComponent(ce, comp)) m.Components.push_back(std::move(comp));
      }
    }
    list.push_back(std::move(m));
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// Brush rasteriser
// ---------------------------------------------------------------------------------------------

namespace {

constexpr double kMaxMapSide = 1280.0;

// What drawing needs of one stroke on one map; everything that does not depend on the stamp.
struct TStrokeGeom {
  bool Drawable = false;
  double R = 0;     // tip radius in map pixels
  double Step = 0;  // between stamps
  double Fe = 0;    // feather, at least 0.002
  double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
  std::size_t Count = 0;  // points
};

double ClampNaNLow(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;  // NaN too
  return v > hi ? hi : v;
}

TStrokeGeom GeomOf(const TBrushStroke& s, std::int32_t MW, std::int32_t MH) {
  TStrokeGeom g;
  const double r = s.Radius * MW;
  g.R = r > 0.5 ? r : 0.5;
  g.Fe = s.Feather > 0.002 ? s.Feather : 0.002;
  g.Count = s.Points.size() / 2;
  // A radius too large to place stamps with is not drawn (only code, never the reader, makes one).
  g.Drawable = g.Count > 0 && g.R < 1e12;
  g.Step = std::max(0.25 * g.R, 0.7);
  g.MinX = -1 - g.R;
  g.MaxX = MW + g.R + 1;
  g.MinY = -1 - g.R;
  g.MaxY = MH + g.R + 1;
  return g;
}

inline void PointOf(const TBrushStroke& s, const TStrokeGeom& g, std::int32_t MW, std::int32_t MH, std::size_t k,
                    double& x, double& y) {
  x = ClampNaNLow(s.Points[2 * k] * MW, g.MinX, g.MaxX);
  y = ClampNaNLow(s.Points[2 * k + 1] * MH, g.MinY, g.MaxY);
}

// Stamps on the segment from a to b, without a itself.
inline std::int64_t StampsOnSegment(double ax, double ay, double bx, double by, double step) {
  const double dx = bx - ax, dy = by - ay;
  const double L = std::sqrt(dx * dx + dy * dy);
  return static_cast<std::int64_t>(std::ceil(L / step));  // L is bounded by the clamped map area
}

// Pixels one stamp can touch, as drawing bounds them, plus the fixed cost of placing a stamp
// (which is what many tiny stamps mostly cost).
inline std::int64_t StampCost(const TStrokeGeom& g, std::int32_t MW, std::int32_t MH) {
  const double side = std::ceil(2 * g.R) + 4;
  const double w = std::min(side, static_cast<double>(MW));
  const double h = std::min(side, static_cast<double>(MH));
  return static_cast<std::int64_t>(w) * static_cast<std::int64_t>(h) + 32;
}

template <TBrushShape Shape>
void StampShape(float* map, std::int32_t MW, std::int32_t MH, double cx, double cy, double r, double fe, bool erase) {
  const double x0d = std::max(0.0, std::floor(cx - r - 1));
  const double x1d = std::min(static_cast<double>(MW - 1), std::ceil(cx + r + 1));
  const double y0d = std::max(0.0, std::floor(cy - r - 1));
  const double y1d = std::min(static_cast<double>(MH - 1), std::ceil(cy + r + 1));
  if (!(x0d <= x1d && y0d <= y1d)) return;
  const int x0 = static_cast<int>(x0d), x1 = static_cast<int>(x1d);
  const int y0 = static_cast<int>(y0d), y1 = static_cast<int>(y1d);
  const double inner = 1 - fe;
  const double r2 = r * r * (1 + 1e-6);
  for (int y = y0; y <= y1; ++y) {
    const double dy = y + 0.5 - cy;
    float* row = map + static_cast<std::size_t>(y) * MW;
    int xa = x0, xb = x1;
    if constexpr (Shape == TBrushShape::bsCircle) {
      // Only the chord of this row can be inside; the margin keeps every pixel with d < 1.
      const double rest = r2 - dy * dy;
      if (rest <= 0) continue;
      const double hw = std::sqrt(rest);
      xa = std::max(x0, static_cast<int>(std::max(std::floor(cx - 0.5 - hw), x0d)));
      xb = std::min(x1, static_cast<int>(std::min(std::ceil(cx - 0.5 + hw), x1d)));
    }
    for (int x = xa; x <= xb; ++x) {
      const double dx = x + 0.5 - cx;
      double d;
      if constexpr (Shape == TBrushShape::bsCircle) {
        d = std::sqrt(dx * dx + dy * dy) / r;
      } else if constexpr (Shape == TBrushShape::bsSquare) {
        d = std::max(std::fabs(dx), std::fabs(dy)) / r;
      } else {
        d = std::max({dy, 0.8660254037844386 * dx - 0.5 * dy, -0.8660254037844386 * dx - 0.5 * dy}) / (0.5 * r);
      }
      if (!(d < 1)) continue;
      double g = 1;
      if (d > inner) {
        const double t = 1 - (d - inner) / fe;
        g = t * t * (3 - 2 * t);
      }
      const double m = row[x];
      row[x] = static_cast<float>(erase ? m * (1 - g) : m + g - m * g);
    }
  }
}

void Stamp(float* map, std::int32_t MW, std::int32_t MH, TBrushShape shape, double cx, double cy, double r, double fe,
           bool erase) {
  switch (shape) {
    case TBrushShape::bsSquare: StampShape<TBrushShape::bsSquare>(map, MW, MH, cx, cy, r, fe, erase); break;
    case TBrushShape::bsTriangle: StampShape<TBrushShape::bsTriangle>(map, MW, MH, cx, cy, r, fe, erase); break;
    default: StampShape<TBrushShape::bsCircle>(map, MW, MH, cx, cy, r, fe, erase); break;
  }
}

// Draws the whole stroke, or, to continue a stroke already drawn up to point `from`, only the
// segments after that point (the point itself is on the map already, even when it is point 0).
void DrawStroke(TBrushMap& m, const TBrushStroke& s, std::size_t from, bool whole) {
  const TStrokeGeom g = GeomOf(s, m.W, m.H);
  if (!g.Drawable || from >= g.Count) return;
  float* data = m.Data.data();
  double px, py;
  PointOf(s, g, m.W, m.H, from, px, py);
  if (whole) Stamp(data, m.W, m.H, s.Shape, px, py, g.R, g.Fe, s.Erase);
  for (std::size_t k = from + 1; k < g.Count; ++k) {
    double qx, qy;
    PointOf(s, g, m.W, m.H, k, qx, qy);
    const std::int64_t c = StampsOnSegment(px, py, qx, qy, g.Step);
    for (std::int64_t j = 1; j <= c; ++j) {
      const double sx = px + (qx - px) * static_cast<double>(j) / static_cast<double>(c);
      const double sy = py + (qy - py) * static_cast<double>(j) / static_cast<double>(c);
      Stamp(data, m.W, m.H, s.Shape, sx, sy, g.R, g.Fe, s.Erase);
    }
    px = qx;
    py = qy;
  }
}

TBrushMap EmptyMap(std::int32_t W, std::int32_t H) {
  TBrushMap m;
  m.W = W;
  m.H = H;
  m.Data.assign(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0.0f);
  return m;
}

// Cuts the strokes where their drawing would pass the budget: the strokes before the cut stay
// whole, the stroke at the cut keeps the points drawn before it, the rest goes. The cut depends
// only on the strokes up to it, so a stroke painted point by point is cut at the same place as
// the finished one. Returns true with the shortened list in `out` when something was cut.
bool LimitWork(std::span<const TBrushStroke> strokes, std::int32_t MW, std::int32_t MH, std::int64_t& budget,
               std::vector<TBrushStroke>& out) {
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const TBrushStroke& s = strokes[i];
    const TStrokeGeom g = GeomOf(s, MW, MH);
    if (!g.Drawable) continue;
    const std::int64_t cost = StampCost(g, MW, MH);
    std::size_t keep = g.Count;  // points kept of this stroke
    if (cost > budget) {
      keep = 0;
    } else {
      budget -= cost;
      double px, py;
      PointOf(s, g, MW, MH, 0, px, py);
      for (std::size_t k = 1; k < g.Count; ++k) {
        double qx, qy;
        PointOf(s, g, MW, MH, k, qx, qy);
        const std::int64_t segment = StampsOnSegment(px, py, qx, qy, g.Step) * cost;
        if (segment > budget) {
          keep = k;
          break;
        }
        budget -= segment;
        px = qx;
        py = qy;
      }
    }
    if (keep == g.Count) continue;
    out.assign(strokes.begin(), strokes.begin() + static_cast<std::ptrdiff_t>(i));
    if (keep > 0) {
      TBrushStroke part = s;
      part.Points.resize(2 * keep);
      out.push_back(std::move(part));
    }
    budget = 0;
    return true;
  }
  return false;
}

struct TBrushCache {
  std::mutex Lock;
  std::unordered_map<std::string, TBrushCacheEntry> Entries;
};

TBrushCache& Cache() {
  static TBrushCache cache;
  return cache;
}

std::optional<TBrushCacheEntry> Lookup(std::string_view key) {
  TBrushCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.Lock);
  const auto it = c.Entries.find(std::string(key));
  if (it == c.Entries.end()) return std::nullopt;
  return it->second;
}

bool SameStrokes(const std::vector<TBrushStroke>& held, std::span<const TBrushStroke> strokes) {
  if (held.size() != strokes.size()) return false;
  for (std::size_t i = 0; i < held.size(); ++i)
    if (!(held[i] == strokes[i])) return false;
  return true;
}

bool SameTip(const TBrushStroke& a, const TBrushStroke& b) {
  return a.Shape == b.Shape && a.Erase == b.Erase && a.Radius == b.Radius && a.Feather == b.Feather;
}

bool HasSize(const std::shared_ptr<const TBrushMap>& m, std::int32_t W, std::int32_t H) {
  return m && m->W == W && m->H == H && m->Data.size() == static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
}

}  // namespace

void BrushMapSize(double SW, double SH, std::int32_t& W, std::int32_t& H) {
  // Sizes come from the caller's image; anything not positive and finite counts as one pixel.
  if (!(SW > 0 && SW < 1e15)) SW = 1;
  if (!(SH > 0 && SH < 1e15)) SH = 1;
  const double s = std::min(1.0, kMaxMapSide / std::max(SW, SH));
  W = static_cast<std::int32_t>(std::max(1.0, std::ceil(SW * s)));
  H = static_cast<std::int32_t>(std::max(1.0, std::ceil(SH * s)));
}

TBrushMap BrushMapFor(std::span<const TBrushStroke> Strokes, double SW, double SH, std::string_view Key) {
  std::int64_t budget = kBrushWorkBound;
  return BrushMapFor(Strokes, SW, SH, Key, budget);
}

TBrushMap BrushMapFor(std::span<const TBrushStroke> Strokes, double SW, double SH, std::string_view Key,
                      std::int64_t& Budget) {
  std::int32_t MW, MH;
  BrushMapSize(SW, SH, MW, MH);
  std::vector<TBrushStroke> bounded;
  std::span<const TBrushStroke> list = Strokes;
  if (LimitWork(Strokes, MW, MH, Budget, bounded)) list = bounded;

  const std::size_t n = list.size();
  const std::span<const TBrushStroke> settled = list.first(n > 0 ? n - 1 : 0);
  const TBrushStroke* last = n > 0 ? &list[n - 1] : nullptr;

  if (Key.empty()) {
    TBrushMap m = EmptyMap(MW, MH);
    for (const TBrushStroke& s : list) DrawStroke(m, s, 0, true);
    return m;
  }

  // Settled strokes: reuse what the cache already drew of them. Stored maps are never changed,
  // so one that is complete is read in place rather than copied.
  std::shared_ptr<const TBrushMap> settledMap;
  {
    std::size_t held = 0;
    std::shared_ptr<const TBrushMap> start;
    if (const auto e = Lookup(Key)) {
      if (e->SourceW == SW && e->SourceH == SH && HasSize(e->Map, MW, MH) && e->Strokes &&
          e->Strokes->size() <= settled.size() &&
          std::equal(e->Strokes->begin(), e->Strokes->end(), settled.begin())) {
        start = e->Map;
        held = e->Strokes->size();
      }
    }
    if (start && held == settled.size()) {
      settledMap = start;
    } else {
      TBrushMap m = start ? *start : EmptyMap(MW, MH);
      for (std::size_t i = held; i < settled.size(); ++i) DrawStroke(m, settled[i], 0, true);
      settledMap = std::make_shared<const TBrushMap>(std::move(m));
      TBrushCacheEntry entry;
      entry.SourceW = SW;
      entry.SourceH = SH;
      entry.Strokes = std::make_shared<const std::vector<TBrushStroke>>(settled.begin(), settled.end());
      entry.Map = settledMap;
      entry.HasLast = false;
      TBrushCache& c = Cache();
      std::lock_guard<std::mutex> guard(c.Lock);
      if (c.Entries.size() > 8) c.Entries.clear();
      c.Entries[std::string(Key)] = std::move(entry);
    }
  }
  if (!last) return *settledMap;

  // The last stroke: add only its new segments to the map of its earlier points.
  const auto e = Lookup(Key);
  const bool holdsSettled = e && e->Strokes && SameStrokes(*e->Strokes, settled);
  TBrushMap result;
  if (holdsSettled && e->HasLast && e->Last && SameTip(*e->Last, *last) && e->Last->Points.size() >= 2 &&
      last->Points.size() >= e->Last->Points.size() &&
      std::equal(e->Last->Points.begin(), e->Last->Points.end(), last->Points.begin()) && HasSize(e->LastMap, MW, MH)) {
    result = *e->LastMap;
    DrawStroke(result, *last, e->Last->Points.size() / 2 - 1, false);
  } else {
    result = *settledMap;
    DrawStroke(result, *last, 0, true);
  }
  if (holdsSettled) {
    TBrushCacheEntry entry = *e;
    entry.HasLast = true;
    entry.Last = std::make_shared<const TBrushStroke>(*last);
    entry.LastMap = std::make_shared<const TBrushMap>(result);
    TBrushCache& c = Cache();
    std::lock_guard<std::mutex> guard(c.Lock);
    // Another thread may have emptied the cache meanwhile; the bound of 9 entries still holds.
    const std::string key(Key);
    if (!c.Entries.contains(key) && c.Entries.size() > 8) c.Entries.clear();
    c.Entries[key] = std::move(entry);
  }
  return result;
}

std::size_t BrushCacheCount() {
  TBrushCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.Lock);
  return c.Entries.size();
}

void ClearBrushCache() {
  TBrushCache& c = Cache();
  std::lock_guard<std::mutex> guard(c.Lock);
  c.Entries.clear();
}

// ---------------------------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------------------------

namespace {

inline double Smooth(double t) { return t * t * (3 - 2 * t); }

inline double LinearValue(const TMaskEvaluator::TPart& p, double X, double Y) {
  if (p.InvLen2 == 0) return 0;
  const double t = ((X - p.AX) * p.DX + (Y - p.AY) * p.DY) * p.InvLen2;
  if (t <= 0) return 1;
  if (t >= 1) return 0;
  return Smooth(1 - t);
}

inline double RadialValue(const TMaskEvaluator::TPart& p, double X, double Y) {
  const double ex = X - p.CX, ey = Y - p.CY;
  const double lx = (ex * p.Cos + ey * p.Sin) * p.InvRX;
  const double ly = (-ex * p.Sin + ey * p.Cos) * p.InvRY;
  const double d = std::sqrt(lx * lx + ly * ly);
  if (d <= p.Inner) return 1;
  if (d >= 1) return 0;
  return Smooth(1 - (d - p.Inner) / (1 - p.Inner));
}

// Bilinear read of a coverage map; the arguments are plain values so span loops keep them in
// registers.
inline double MapValueAt(const float* map, int W, int H, float sx, float sy, float X, float Y) {
  const float fx = X * sx - 0.5f, fy = Y * sy - 0.5f;
  // Also refuses NaN before anything becomes an index.
  if (!(fx >= -1.0f && fy >= -1.0f && fx < static_cast<float>(W) && fy < static_cast<float>(H))) return 0;
  // floor() by truncation: fx and fy lie in [-1, map size) here.
  int mx = static_cast<int>(fx), my = static_cast<int>(fy);
  mx -= static_cast<float>(mx) > fx;
  my -= static_cast<float>(my) > fy;
  const float wx = fx - static_cast<float>(mx), wy = fy - static_cast<float>(my);
  const int x0 = mx < 0 ? 0 : mx, x1 = mx + 1 < W ? mx + 1 : W - 1;
  const int y0 = my < 0 ? 0 : my, y1 = my + 1 < H ? my + 1 : H - 1;
  const float* r0 = map + static_cast<std::size_t>(y0) * W;
  const float* r1 = map + static_cast<std::size_t>(y1) * W;
  const float top = (1 - wx) * r0[x0] + wx * r0[x1];
  const float bottom = (1 - wx) * r1[x0] + wx * r1[x1];
  return (1 - wy) * top + wy * bottom;
}

inline double MapValue(const TMaskEvaluator::TPart& p, double X, double Y) {
  return MapValueAt(p.Map.data(), p.MapW, p.MapH, static_cast<float>(p.MapSX), static_cast<float>(p.MapSY),
                    static_cast<float>(X), static_cast<float>(Y));
}

inline double LumValue(const TMaskEvaluator::TPart& p, double lum) {
  double rise;
  if (p.LumLo <= 0 || lum >= p.LumLo) rise = 1;
  else if (lum <= p.LumLo - p.LumFall) rise = 0;
  else rise = Smooth((lum - (p.LumLo - p.LumFall)) / p.LumFall);
  double fall;
  if (p.LumHi >= 0.999 || lum <= p.LumHi) fall = 1;
  else if (lum >= p.LumHi + p.LumFall) fall = 0;
  else fall = 1 - Smooth((lum - p.LumHi) / p.LumFall);
  return rise * fall;
}

inline double ColorValue(const TMaskEvaluator::TPart& p, double hue, double sat) {
  double dist = std::fabs(hue - p.ColHue);
  if (dist > 180) dist = 360 - dist;
  double v;
  if (dist <= p.ColRange) v = 1;
  else if (dist >= p.ColRange + p.ColFall) v = 0;
  else v = 1 - Smooth((dist - p.ColRange) / p.ColFall);
  if (p.ColSat > 0 && sat < p.ColSat + 0.1) {
    if (sat <= p.ColSat) v = 0;
    else v = v * Smooth((sat - p.ColSat) / 0.1);
  }
  return v;
}

inline double PartValue(const TMaskEvaluator::TPart& p, double X, double Y, double lum, double hue, double sat) {
  switch (p.Kind) {
    case TMaskKind::mkLinear: return LinearValue(p, X, Y);
    case TMaskKind::mkRadial: return RadialValue(p, X, Y);
    case TMaskKind::mkBrush:
    case TMaskKind::mkSubject: return MapValue(p, X, Y);
    case TMaskKind::mkLuminosity: return LumValue(p, lum);
    case TMaskKind::mkColor: return ColorValue(p, hue, sat);
  }
  return 0;
}

inline double Combine(TMaskOp op, double a, double v) {
  switch (op) {
    case TMaskOp::moSubtract: return a * (1 - v);
    case TMaskOp::moIntersect: return a * v;
    default: return a + v - a * v;
  }
}

}  // namespace

TMaskEvaluator::TMaskEvaluator(const TMask& AMask, double AWidth, double AHeight, std::string_view ACacheKey) {
  FInvert = AMask.Invert;
  FDensity = ClampNaNLow(AMask.Density, 0.0, 1.0);
  const double W = AWidth, H = AHeight;
  std::int64_t budget = kBrushWorkBound;  // shared by the mask's brush components
  FParts.reserve(AMask.Components.size());
  for (std::size_t i = 0; i < AMask.Components.size(); ++i) {
    const TMaskComponent& c = AMask.Components[i];
    TPart p;
    p.Kind = c.Kind;
    p.Op = c.Op;
    switch (c.Kind) {
      case TMaskKind::mkLinear: {
        p.AX = c.X1 * W;
        p.AY = c.Y1 * H;
        p.DX = (c.X2 - c.X1) * W;
        p.DY = (c.Y2 - c.Y1) * H;
        const double l2 = p.DX * p.DX + p.DY * p.DY;
        p.InvLen2 = l2 < 1e-6 ? 0 : 1 / l2;
        if (!std::isfinite(p.InvLen2)) p.InvLen2 = 0;
        break;
      }
      case TMaskKind::mkRadial: {
        p.CX = c.X1 * W;
        p.CY = c.Y1 * H;
        const double a = c.Angle * std::numbers::pi / 180;
        p.Cos = std::cos(a);
        p.Sin = std::sin(a);
        p.InvRX = 1 / std::max(c.RX * W, 0.001);
        p.InvRY = 1 / std::max(c.RY * W, 0.001);
        p.Inner = 1 - std::max(c.Feather, 0.002);
        break;
      }
      case TMaskKind::mkBrush: {
        const std::string key = ACacheKey.empty() ? std::string() : std::string(ACacheKey) + "." + std::to_string(i);
        TBrushMap m = BrushMapFor(c.Strokes, W, H, key, budget);
        p.MapW = m.W;
        p.MapH = m.H;
        p.Map = std::move(m.Data);
        p.MapSX = p.MapW / W;
        p.MapSY = p.MapH / H;
        break;
      }
      case TMaskKind::mkLuminosity:
        p.LumLo = c.X1;
        p.LumHi = c.X2;
        p.LumFall = c.Feather * 0.3 + 0.02;
        needsLum_ = true;
        break;
      case TMaskKind::mkColor:
        p.ColHue = c.X1;
        p.ColRange = c.X2;
        p.ColFall = c.X2 * c.Feather + 4;
        p.ColSat = c.Y1;
        needsColor_ = true;
        break;
      case TMaskKind::mkSubject: {
        std::vector<std::uint8_t> bytes;
        if (DecodeSubjectMap(c.Data, std::int64_t(c.DataW) * c.DataH, bytes)) {
          p.Map.resize(bytes.size());
          for (std::size_t k = 0; k < bytes.size(); ++k) p.Map[k] = static_cast<float>(bytes[k]) / 255.0f;
          p.MapW = c.DataW;
          p.MapH = c.DataH;
          p.MapSX = c.DataW / W;
          p.MapSY = c.DataH / H;
        } else {
          // A map that does not decode adds nothing but keeps its op.
          p = TPart{};
          p.Kind = TMaskKind::mkLinear;
          p.Op = c.Op;
        }
        break;
      }
    }
    FParts.push_back(std::move(p));
  }
}

float TMaskEvaluator::ValuePixel(float X, float Y, float ALum, float AHue, float ASat) const {
  double a = 0;
  for (std::size_t i = 0; i < FParts.size(); ++i) {
    const double v = PartValue(FParts[i], X, Y, ALum, AHue, ASat);
    a = i == 0 ? v : Combine(FParts[i].Op, a, v);
  }
  const double r = FInvert ? 1 - a : a;
  return static_cast<float>(r * FDensity);
}

void TMaskEvaluator::ValueSpan(const float* X, const float* Y, const float* Lum, const float* Hue, const float* Sat,
                               float* Out, int Count) const {
  constexpr int kChunk = 256;
  double acc[kChunk];
  for (int base = 0; base < Count; base += kChunk) {
    const int n = std::min(kChunk, Count - base);
    const float* x = X + base;
    const float* y = Y + base;
    if (FParts.empty()) std::fill(acc, acc + n, 0.0);
    for (std::size_t pi = 0; pi < FParts.size(); ++pi) {
      const TPart& p = FParts[pi];
      const bool first = pi == 0;
      const TMaskOp op = p.Op;
      // One kind per loop, so the loop body has no switch.
      auto run = [&](auto value) {
        if (first) {
          for (int i = 0; i < n; ++i) acc[i] = value(i);
        } else if (op == TMaskOp::moSubtract) {
          for (int i = 0; i < n; ++i) acc[i] = Combine(TMaskOp::moSubtract, acc[i], value(i));
        } else if (op == TMaskOp::moIntersect) {
          for (int i = 0; i < n; ++i) acc[i] = Combine(TMaskOp::moIntersect, acc[i], value(i));
        } else {
          for (int i = 0; i < n; ++i) acc[i] = Combine(TMaskOp::moAdd, acc[i], value(i));
        }
      };
      switch (p.Kind) {
        case TMaskKind::mkLinear: run([&](int i) { return LinearValue(p, x[i], y[i]); }); break;
        case TMaskKind::mkRadial: run([&](int i) { return RadialValue(p, x[i], y[i]); }); break;
        case TMaskKind::mkBrush:
        case TMaskKind::mkSubject: {
          const float* map = p.Map.data();
          const int mw = p.MapW, mh = p.MapH;
          const float sx = static_cast<float>(p.MapSX), sy = static_cast<float>(p.MapSY);
          run([=](int i) { return MapValueAt(map, mw, mh, sx, sy, x[i], y[i]); });
          break;
        }
        case TMaskKind::mkLuminosity:
          run([&](int i) { return LumValue(p, Lum ? static_cast<double>(Lum[base + i]) : 0.5); });
          break;
        case TMaskKind::mkColor:
          run([&](int i) {
            return ColorValue(p, Hue ? static_cast<double>(Hue[base + i]) : 0.0,
                              Sat ? static_cast<double>(Sat[base + i]) : 0.0);
          });
          break;
        default: run([](int) { return 0.0; }); break;
      }
    }
    float* out = Out + base;
    for (int i = 0; i < n; ++i) {
      const double r = FInvert ? 1 - acc[i] : acc[i];
      out[i] = static_cast<float>(r * FDensity);
    }
  }
}

bool TMaskEvaluator::GpuDescribe(TGpuLookDesc& ADesc, std::int32_t ALookIndex, bool AShow) const {
  if (ADesc.Masks.size() >= static_cast<std::size_t>(kMaxGpuMasks)) {
    ADesc.Why = TGpuReason::grTooMuch;
    return false;
  }
  std::vector<TGpuCompCfg> comps;
  comps.reserve(FParts.size());
  std::size_t mapValues = 0;
  for (const TPart& p : FParts) {
    TGpuCompCfg c;
    c.Op = p.Op == TMaskOp::moSubtract ? 1 : p.Op == TMaskOp::moIntersect ? 2 : 0;
    auto set = [&c](std::initializer_list<double> values) {
      std::size_t i = 0;
      for (double v : values) c.P[i++] = static_cast<float>(v);
    };
    switch (p.Kind) {
      case TMaskKind::mkLinear:
        c.Kind = 0;
        set({p.AX, p.AY, p.DX, p.DY, p.InvLen2});
        break;
      case TMaskKind::mkRadial:
        c.Kind = 1;
        set({p.CX, p.CY, p.Cos, p.Sin, p.InvRX, p.InvRY, p.Inner});
        break;
      case TMaskKind::mkLuminosity:
        c.Kind = 2;
        set({p.LumLo, p.LumHi, p.LumFall});
        break;
      case TMaskKind::mkBrush:
      case TMaskKind::mkSubject:
        c.Kind = 3;
        set({p.MapSX, p.MapSY, static_cast<double>(p.MapW), static_cast<double>(p.MapH),
             static_cast<double>(ADesc.MapData.size() + mapValues)});
        mapValues += p.Map.size();
        break;
      case TMaskKind::mkColor:
        c.Kind = 4;
        set({p.ColHue, p.ColRange, p.ColFall, p.ColSat});
        break;
      default:
        ADesc.Why = TGpuReason::grError;
        return false;
    }
    comps.push_back(c);
  }
  if (ADesc.MapData.size() + mapValues > kMaxGpuMapValues) {
    ADesc.Why = TGpuReason::grTooMuch;
    return false;
  }
  TGpuMaskCfg m;
  m.CompFirst = static_cast<std::int32_t>(ADesc.Comps.size());
  m.CompCount = static_cast<std::int32_t>(FParts.size());
  m.LookIndex = ALookIndex;
  m.Flags = (FInvert ? GpuMaskInverted : 0) | (AShow ? GpuMaskShown : 0);
  m.Density = static_cast<float>(FDensity);
  ADesc.Masks.push_back(m);
  ADesc.Comps.insert(ADesc.Comps.end(), comps.begin(), comps.end());
  ADesc.MapData.reserve(ADesc.MapData.size() + mapValues);
  for (const TPart& p : FParts)
    if (p.Kind == TMaskKind::mkBrush || p.Kind == TMaskKind::mkSubject)
      ADesc.MapData.insert(ADesc.MapData.end(), p.Map.begin(), p.Map.end());
  if (needsLum_) ADesc.NeedsLum = true;
  if (needsColor_) ADesc.NeedsColor = true;
  return true;
}

}  // namespace orvid
