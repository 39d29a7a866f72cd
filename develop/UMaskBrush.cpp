#include "develop/UMaskBrush.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/UClamp.h"

namespace orvid {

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
  x = Clamp<double>(s.Points[2 * k] * MW, g.MinX, g.MaxX);
  y = Clamp<double>(s.Points[2 * k + 1] * MH, g.MinY, g.MaxY);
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
        g = SmoothStep01(1 - (d - inner) / fe);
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

// Takes the work of drawing a stroke whose first `drawn` points are drawn already out of the
// budget, point by point: the first stamp when none is, then each segment. Returns the number of
// points whose drawing fits (all of them when the whole stroke does); the budget keeps what is left.
std::size_t TakeStrokeWork(const TBrushStroke& s, std::int32_t MW, std::int32_t MH, std::size_t drawn,
                           std::int64_t& budget) {
  const TStrokeGeom g = GeomOf(s, MW, MH);
  if (!g.Drawable || drawn >= g.Count) return g.Count;
  const std::int64_t cost = StampCost(g, MW, MH);
  if (drawn == 0) {
    if (cost > budget) return 0;
    budget -= cost;
  }
  const std::size_t from = drawn == 0 ? 0 : drawn - 1;
  double px, py;
  PointOf(s, g, MW, MH, from, px, py);
  for (std::size_t k = from + 1; k < g.Count; ++k) {
    double qx, qy;
    PointOf(s, g, MW, MH, k, qx, qy);
    const std::int64_t segment = StampsOnSegment(px, py, qx, qy, g.Step) * cost;
    if (segment > budget) return k;
    budget -= segment;
    px = qx;
    py = qy;
  }
  return g.Count;
}

// Cuts the strokes where their drawing would pass the budget: the strokes before the cut stay
// whole, the stroke at the cut keeps the points drawn before it, the rest goes. The cut depends
// only on the strokes up to it, so a stroke painted point by point is cut at the same place as
// the finished one. Returns true with the shortened list in `out` when something was cut.
bool LimitWork(std::span<const TBrushStroke> strokes, std::int32_t MW, std::int32_t MH, std::int64_t& budget,
               std::vector<TBrushStroke>& out) {
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    const TBrushStroke& s = strokes[i];
    const std::size_t count = s.Points.size() / 2;
    const std::size_t keep = TakeStrokeWork(s, MW, MH, 0, budget);  // points kept of this stroke
    if (keep >= count) continue;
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

std::int64_t BrushWorkBound(double SW, double SH) {
  std::int32_t MW, MH;
  BrushMapSize(SW, SH, MW, MH);
  return kBrushWorkPerMapPixel * MW * MH;
}

std::int64_t BrushWorkLeft(std::span<const TBrushStroke> Strokes, double SW, double SH, std::int64_t Budget) {
  std::int32_t MW, MH;
  BrushMapSize(SW, SH, MW, MH);
  for (const TBrushStroke& s : Strokes)
    if (TakeStrokeWork(s, MW, MH, 0, Budget) < s.Points.size() / 2) return -1;
  return Budget;
}

std::int64_t BrushWorkLeft(const TMask& Mask, double SW, double SH) {
  std::int64_t budget = BrushWorkBound(SW, SH);
  for (const TMaskComponent& c : Mask.Components) {
    if (c.Kind != TMaskKind::mkBrush) continue;
    budget = BrushWorkLeft(c.Strokes, SW, SH, budget);
    if (budget < 0) return -1;
  }
  return budget;
}

bool TakeBrushWork(const TBrushStroke& Stroke, std::size_t Drawn, double SW, double SH, std::int64_t& Budget) {
  std::int32_t MW, MH;
  BrushMapSize(SW, SH, MW, MH);
  std::int64_t left = Budget;
  if (TakeStrokeWork(Stroke, MW, MH, Drawn, left) < Stroke.Points.size() / 2) return false;
  Budget = left;
  return true;
}

TBrushMap BrushMapFor(std::span<const TBrushStroke> Strokes, double SW, double SH, std::string_view Key) {
  std::int64_t budget = BrushWorkBound(SW, SH);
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

}  // namespace orvid
