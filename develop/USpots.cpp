/*
 * Makes spots, converts them to and from JSON, measures distances to their shapes, and tells for a
 * photo position which spot covers it, where its source lies and with what weight and gains.
 * SpotShape turns fractions into pixels, and distances are measured there. The TSpotStage
 * constructor converts the spots that show, then indexes the segments of long paths and lays a
 * grid over the spots' boxes; its queries just read these. Sample goes from grid cell to box to
 * distance and takes the last covering spot of the list, so later spots lie on top. Both indexes
 * merely narrow the search and have to give the result of a full scan.
 */
#include "develop/USpots.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/UClamp.h"
#include "core/UJson.h"
#include "core/UNumText.h"
#include "develop/UGpuLookDesc.h"

namespace orvid {

namespace {

// Squared distance from (x, y) to the segment p[0], p[1] -> p[2], p[3]. The stage's indexed search
// calls this same function, so both give the same bits.
inline double SegmentDistance2(const double* p, double x, double y) {
  const double ax = p[0];
  const double ay = p[1];
  const double abx = p[2] - ax;
  const double aby = p[3] - ay;
  const double l2 = abx * abx + aby * aby;
  double t = 0;
  // t is where the nearest point lies along the segment, held to its ends: for (0, 0) to (10, 0)
  // and the point (13, 4), 1.3 becomes 1 and the result is 9 + 16 = 25. Segments shorter than 1e-6
  // count as their first point, which avoids dividing by almost nothing.
  if (!(l2 < 1e-12)) t = std::clamp(((x - ax) * abx + (y - ay) * aby) / l2, 0.0, 1.0);
  const double dx = x - (ax + t * abx);
  const double dy = y - (ay + t * aby);
  return dx * dx + dy * dy;
}

inline double PointDistance(double px, double py, double x, double y) {
  const double dx = x - px;
  const double dy = y - py;
  return std::sqrt(dx * dx + dy * dy);
}

// A segment whose distance cannot be measured (not-a-number) never counts as the nearest.
double PathDistance(const std::vector<double>& pts, double x, double y) {
  const std::size_t n = pts.size() / 2;
  // Squares are compared and a single root is taken at the end. Without a measurable segment the
  // result is infinity, so nothing counts as covered.
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double d2 = SegmentDistance2(pts.data() + 2 * i, x, y);
    if (d2 < best) best = d2;
  }
  return std::sqrt(best);
}

// Puts the spot's centre in the middle of its path's box and moves the source by the same amount,
// so the shift from target to source stays. With X 0.2, SX 0.3 and a middle of 0.25, SX becomes
// 0.35.
void CentreOnPath(TSpot& spot) {
  const std::size_t n = spot.Points.size() / 2;
  if (n < 1) return;
  double minX = spot.Points[0], maxX = minX, minY = spot.Points[1], maxY = minY;
  for (std::size_t i = 1; i < n; ++i) {
    minX = std::min(minX, spot.Points[2 * i]);
    maxX = std::max(maxX, spot.Points[2 * i]);
    minY = std::min(minY, spot.Points[2 * i + 1]);
    maxY = std::max(maxY, spot.Points[2 * i + 1]);
  }
  const double mx = (minX + maxX) / 2;
  const double my = (minY + maxY) / 2;
  spot.SX += mx - spot.X;
  spot.SY += my - spot.Y;
  spot.X = mx;
  spot.Y = my;
}

double NumberOr(const TJson& object, const char* key, double fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  return JsonToDouble(*it).value_or(fallback);
}

// The number format shared by the engine's small JSON texts: up to 5 decimals, trailing zeros cut.
// Entries of all segment lists of one stage (2 bytes each).
constexpr std::size_t kSegmentEntryBudget = 4u << 20;

// Five decimals are fine enough for positions: a step of 0.00001 is 0.06 pixels in a photo 6000
// wide.
TJsonWriteOptions SpotJsonOptions() {
  TJsonWriteOptions o;
  o.Indent = -1;
  o.FormatFloat = [](double v) { return FormatFixedTrim(v, 5); };
  return o;
}

}  // namespace

TSpot MakeSpot(double x, double y, double sx, double sy, double radius, double feather, TSpotMode mode) {
  TSpot s;
  s.X = x;
  s.Y = y;
  s.SX = sx;
  s.SY = sy;
  // Radius and feather are brought into range here, which the JSON reader relies on; positions are
  // taken as given and may lie off the photo.
  s.Radius = std::clamp(radius, kMinSpotRadius, kMaxSpotRadius);
  s.Feather = std::clamp(feather, 0.0, 1.0);
  s.Opacity = 1;
  s.Mode = mode;
  s.Gain = kIdentitySpotGain;
  return s;
}

TSpot MakeStrokeSpot(const std::vector<double>& points, double dx, double dy, double radius, double feather,
                     TSpotMode mode) {
  // Without one whole point the result is a round spot in the middle of the photo whose source is
  // the spot itself.
  if (points.size() < 2) return MakeSpot(0.5, 0.5, 0.5, 0.5, radius, feather, mode);
  // The source starts as an offset from the first point; CentreOnPath below then moves both ends
  // to the middle, which keeps dx and dy.
  TSpot s = MakeSpot(points[0], points[1], points[0] + dx, points[1] + dy, radius, feather, mode);
  // Points beyond the limit are cut from the end of the stroke, and an odd last number is dropped.
  const std::size_t n = std::min<std::size_t>(kMaxSpotPathPoints, points.size() / 2);
  s.Points.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(2 * n));
  CentreOnPath(s);
  return s;
}

// Moves the target and its path while the source stays where it is, so the shift between them
// changes. The gains are left as they were.
void OffsetSpot(TSpot& spot, double dx, double dy) {
  spot.X += dx;
  spot.Y += dy;
  for (std::size_t i = 0; i + 1 < spot.Points.size(); i += 2) {
    spot.Points[i] += dx;
    spot.Points[i + 1] += dy;
  }
}

TShape SpotShape(const TSpot& spot, double scaleX, double scaleY) {
  TShape s;
  s.CX = spot.X * scaleX;
  s.CY = spot.Y * scaleY;
  // The radius follows the width alone, so spots are round in pixels even when the two scales
  // differ. The minimum of 0.5 also lets others divide by R.
  s.R = std::max(0.5, spot.Radius * scaleX);
  const std::size_t n = spot.Points.size() / 2;
  s.Pts.resize(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s.Pts[2 * i] = spot.Points[2 * i] * scaleX;
    s.Pts[2 * i + 1] = spot.Points[2 * i + 1] * scaleY;
  }
  // The length by which gain coordinates are divided: R for a round spot, and for a path half the
  // diagonal of its points' box if that is more. Points spanning 60 by 80 with R 10 give 50.
  s.Reach = s.R;
  if (n == 0) {
    s.MinX = s.CX - s.R;
    s.MaxX = s.CX + s.R;
    s.MinY = s.CY - s.R;
    s.MaxY = s.CY + s.R;
    return s;
  }
  double minX = s.Pts[0], maxX = minX, minY = s.Pts[1], maxY = minY;
  for (std::size_t i = 1; i < n; ++i) {
    minX = std::min(minX, s.Pts[2 * i]);
    maxX = std::max(maxX, s.Pts[2 * i]);
    minY = std::min(minY, s.Pts[2 * i + 1]);
    maxY = std::max(maxY, s.Pts[2 * i + 1]);
  }
  s.Reach = std::max(s.R, 0.5 * std::sqrt((maxX - minX) * (maxX - minX) + (maxY - minY) * (maxY - minY)));
  // The box holds every point within R of the path, so testing the box before the distance loses
  // no covered pixel.
  s.MinX = minX - s.R;
  s.MaxX = maxX + s.R;
  s.MinY = minY - s.R;
  s.MaxY = maxY + s.R;
  return s;
}

double ShapeDistance(const TShape& shape, double x, double y) {
  const std::size_t n = shape.Pts.size() / 2;
  if (n == 0) return PointDistance(shape.CX, shape.CY, x, y);
  // A single point makes no segment, and PathDistance would answer infinity for it.
  if (n == 1) return PointDistance(shape.Pts[0], shape.Pts[1], x, y);
  return PathDistance(shape.Pts, x, y);
}

// Builds the whole shape anew on each call; to measure many points, make the shape once and call
// ShapeDistance.
double SpotDistance(const TSpot& spot, double x, double y, double scaleX, double scaleY) {
  return ShapeDistance(SpotShape(spot, scaleX, scaleY), x, y);
}

std::string SpotsToJson(const TSpots& spots) {
  if (spots.empty()) return {};
  TJson list = TJson::array();
  for (const TSpot& s : spots) {
    TJson o = TJson::object();
    o["x"] = s.X;
    o["y"] = s.Y;
    o["sx"] = s.SX;
    o["sy"] = s.SY;
    o["r"] = s.Radius;
    o["f"] = s.Feather;
    // Left out at full opacity, which is what the reader assumes when "o" is missing.
    if (std::abs(s.Opacity - 1) > 1e-6) o["o"] = s.Opacity;
    // A clone writes no gains, as Sample leaves them at 1 for it.
    if (s.Mode == TSpotMode::smClone) {
      o["m"] = "c";
    } else {
      o["m"] = "h";
      TJson g = TJson::array();
      for (float v : s.Gain) g.push_back(static_cast<double>(v));
      o["g"] = std::move(g);
    }
    if (s.Points.size() > 1) {
      TJson p = TJson::array();
      for (double v : s.Points) p.push_back(v);
      o["p"] = std::move(p);
    }
    list.push_back(std::move(o));
  }
  return WriteJson(list, SpotJsonOptions());
}

TSpots SpotsFromJson(std::string_view text) {
  TSpots spots;
  if (text.empty()) return spots;
  const std::optional<TJson> doc = TryParseJson(text);
  if (!doc || !doc->is_array()) return spots;
  for (const TJson& e : *doc) {
    // Counts accepted spots, so entries that are not objects take no place.
    if (static_cast<int>(spots.size()) >= kMaxSpots) break;
    if (!e.is_object()) continue;
    // Starts as a heal spot with identity gains; an "m" other than "c" leaves it one.
    TSpot s = MakeSpot(NumberOr(e, "x", 0.5), NumberOr(e, "y", 0.5), NumberOr(e, "sx", 0.5), NumberOr(e, "sy", 0.5),
                       NumberOr(e, "r", 0.015), NumberOr(e, "f", 0.5), TSpotMode::smHeal);
    s.Opacity = std::clamp(NumberOr(e, "o", 1.0), 0.0, 1.0);
    const auto m = e.find("m");
    if (m != e.end() && m->is_string() && m->get_ref<const std::string&>() == "c") s.Mode = TSpotMode::smClone;
    const auto g = e.find("g");
    // A list of any other length is ignored as a whole, since its numbers could not be assigned to
    // channels.
    if (g != e.end() && g->is_array() && g->size() == 9) {
      for (std::size_t i = 0; i < 9; ++i) {
        // A number beyond the range of a float keeps the identity value, like a non-number.
        const std::optional<double> v = JsonToDouble((*g)[i]);
        if (v && std::abs(*v) <= FLT_MAX) s.Gain[i] = static_cast<float>(*v);
      }
    }
    const auto p = e.find("p");
    if (p != e.end() && p->is_array()) {
      // The centre stays as read from "x" and "y" and is not worked out again from the path.
      const std::size_t n = std::min<std::size_t>(kMaxSpotPathPoints, p->size() / 2);
      if (n >= 1) {
        s.Points.resize(2 * n);
        // An unreadable coordinate becomes 0 rather than being left out, which would shift the
        // later numbers and swap x with y.
        for (std::size_t i = 0; i < 2 * n; ++i) s.Points[i] = JsonToDouble((*p)[i]).value_or(0.0);
      }
    }
    spots.push_back(std::move(s));
  }
  return spots;
}

// ---- stage ----

TSpotStage::TSpotStage(const TSpots& spots, double width, double height) {
  FSpots.reserve(spots.size());
  for (const TSpot& s : spots) {
    const double opacity = std::clamp(s.Opacity, 0.0, 1.0);
    // Spots that would not show are dropped, so positions in FSpots can differ from those in
    // `spots`. The negated test also drops an opacity that is not a number.
    if (!(opacity > 0)) continue;
    TPxSpot p;
    p.Shape = SpotShape(s, width, height);
    p.DX = (s.SX - s.X) * width;
    p.DY = (s.SY - s.Y) * height;
    // The part of the radius with full weight: feather 0.3 leaves 0.7 of it, and the rest fades
    // out.
    p.Inner = 1 - std::clamp(s.Feather, 0.0, 1.0);
    p.Opacity = static_cast<float>(opacity);
    p.Heal = s.Mode == TSpotMode::smHeal;
    p.Gain = s.Gain;
    FSpots.push_back(std::move(p));
  }

  // Brushed spots with more than a few segments get their segments listed per cell, within a
  // budget of entries for the whole stage; a spot beyond it measures every segment (same result).
  FSegments.resize(FSpots.size());
  // Shared by reference, so spots earlier in the list draw on it first.
  std::size_t budget = kSegmentEntryBudget;
  for (std::size_t i = 0; i < FSpots.size(); ++i) BuildSegmentIndex(i, budget);

  BuildGrid(width, height);
}

// Divides the spot's box into cells and lists for each the segments that can come within R of a
// point in it. An early return leaves the spot's index empty, which Distance recognises by CellsX
// being 0.
void TSpotStage::BuildSegmentIndex(std::size_t spot, std::size_t& budget) {
  const TShape& sh = FSpots[spot].Shape;
  const std::size_t n = sh.Pts.size() / 2;
  // Up to 8 segments are quicker to measure than to look up, and segment numbers have to fit the
  // 16 bits of an entry.
  if (n < 9 || n - 1 > 65535) return;
  const double bw = sh.MaxX - sh.MinX;
  const double bh = sh.MaxY - sh.MinY;
  // Infinite or not-a-number values would make the conversions to cell numbers below undefined.
  if (!std::isfinite(sh.MinX) || !std::isfinite(sh.MinY) || !std::isfinite(bw) || !std::isfinite(bh) ||
      !std::isfinite(sh.R))
    return;
  for (double v : sh.Pts)
    if (!std::isfinite(v)) return;
  // The largest of three lower bounds: half a radius, a size giving about 4096 cells in all, and
  // one giving about 1024 along a side. A box of 1600 by 400 with R 20 yields 10, 12.5 and 1.6, so
  // cells of 12.5 and a grid of 129 by 33.
  const double cell = std::max({sh.R / 2, std::sqrt(bw * bh / 4096), std::max(bw, bh) / 1024});
  TSegmentIndex idx;
  idx.X0 = sh.MinX;
  idx.Y0 = sh.MinY;
  idx.InvCell = 1 / cell;
  idx.CellsX = static_cast<std::int32_t>(bw * idx.InvCell) + 1;
  idx.CellsY = static_cast<std::int32_t>(bh * idx.InvCell) + 1;
  // Bounds widened by `reach` can lie outside the box, hence the clamp at both ends.
  const auto cellX = [&](double x) {
    return std::clamp(static_cast<std::int32_t>(std::floor((x - idx.X0) * idx.InvCell)), 0, idx.CellsX - 1);
  };
  const auto cellY = [&](double y) {
    return std::clamp(static_cast<std::int32_t>(std::floor((y - idx.Y0) * idx.InvCell)), 0, idx.CellsY - 1);
  };
  // A point of a cell lies within half the cell's diagonal of its centre; a pixel of slack covers
  // rounding.
  const double reach = sh.R + cell * std::numbers::sqrt2 / 2 + 1;
  // A segment left out of a cell is therefore farther than R from all its points. The lists are
  // complete for distances below R and promise nothing beyond it.
  const double reach2 = reach * reach;
  const std::size_t cells = static_cast<std::size_t>(idx.CellsX) * static_cast<std::size_t>(idx.CellsY);
  std::vector<std::vector<std::uint16_t>> lists(cells);
  std::size_t entries = 0;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double* p = sh.Pts.data() + 2 * k;
    const std::int32_t x0 = cellX(std::min(p[0], p[2]) - reach), x1 = cellX(std::max(p[0], p[2]) + reach);
    const std::int32_t y0 = cellY(std::min(p[1], p[3]) - reach), y1 = cellY(std::max(p[1], p[3]) + reach);
    for (std::int32_t cy = y0; cy <= y1; ++cy)
      for (std::int32_t cx = x0; cx <= x1; ++cx) {
        const double mx = idx.X0 + (cx + 0.5) * cell;
        const double my = idx.Y0 + (cy + 0.5) * cell;
        if (!(SegmentDistance2(p, mx, my) <= reach2)) continue;
        lists[static_cast<std::size_t>(cy) * idx.CellsX + cx].push_back(static_cast<std::uint16_t>(k));
        // Gives up before anything is taken from the budget, so a later spot with fewer entries
        // can still get its index.
        if (++entries > budget) return;
      }
  }
  budget -= entries;
  // The lists are joined end to end: cell c owns the entries from CellStart[c] up to, but not
  // including, CellStart[c + 1].
  idx.CellStart.assign(cells + 1, 0);
  idx.Segments.reserve(entries);
  for (std::size_t c = 0; c < cells; ++c) {
    idx.Segments.insert(idx.Segments.end(), lists[c].begin(), lists[c].end());
    idx.CellStart[c + 1] = static_cast<std::int32_t>(idx.Segments.size());
  }
  FSegments[spot] = std::move(idx);
}

// Lists for each cell of a grid the spots whose boxes touch it. The window is the photo with one
// photo size added on each side; boxes are clipped to it, so a spot placed far away cannot stretch
// the grid and coarsen its cells.
void TSpotStage::BuildGrid(double width, double height) {
  FWinX0 = -width;
  FWinX1 = 2 * width;
  FWinY0 = -height;
  FWinY1 = 2 * height;
  struct TBox {
    double X0, Y0, X1, Y1;
  };
  std::vector<TBox> boxes(FSpots.size());
  std::vector<bool> inGrid(FSpots.size(), false);
  double gx0 = std::numeric_limits<double>::infinity(), gy0 = gx0;
  double gx1 = -gx0, gy1 = -gx0;
  for (std::size_t i = 0; i < FSpots.size(); ++i) {
    const TShape& sh = FSpots[i].Shape;
    const TBox b{std::max(sh.MinX, FWinX0), std::max(sh.MinY, FWinY0), std::min(sh.MaxX, FWinX1),
                 std::min(sh.MaxY, FWinY1)};
    // Written so that a box with a not-a-number side, which covers nothing, stays out.
    if (!(b.X0 <= b.X1 && b.Y0 <= b.Y1 && sh.MinX <= sh.MaxX && sh.MinY <= sh.MaxY)) continue;
    boxes[i] = b;
    inGrid[i] = true;
    gx0 = std::min(gx0, b.X0);
    gy0 = std::min(gy0, b.Y0);
    gx1 = std::max(gx1, b.X1);
    gy1 = std::max(gy1, b.Y1);
  }
  if (!(gx0 <= gx1)) return;  // nothing inside the window
  FGridX0 = gx0;
  FGridY0 = gy0;
  FGridX1 = gx1;
  FGridY1 = gy1;
  const double ex = gx1 - gx0;
  const double ey = gy1 - gy0;
  // About 4096 cells in all and at most about 1024 along a side: an area of 4000 by 3000 gets
  // cells of 54.1 pixels, 74 by 56 of them.
  double cell = std::max(std::sqrt(ex * ey / 4096), std::max(ex, ey) / 1024);
  // Boxes that shrink to a single point leave no extent, and the division below needs a cell size
  // above 0.
  if (!(cell > 0)) cell = 1;
  FInvCell = 1 / cell;
  FCellsX = static_cast<std::int32_t>(ex * FInvCell) + 1;
  FCellsY = static_cast<std::int32_t>(ey * FInvCell) + 1;
  // Clipped boxes never start before the grid, so just the upper end needs a limit.
  const auto cellX = [&](double x) { return std::min(FCellsX - 1, static_cast<std::int32_t>((x - FGridX0) * FInvCell)); };
  const auto cellY = [&](double y) { return std::min(FCellsY - 1, static_cast<std::int32_t>((y - FGridY0) * FInvCell)); };
  const std::size_t cells = static_cast<std::size_t>(FCellsX) * static_cast<std::size_t>(FCellsY);
  // The lists are made in two passes over the same cells: the first counts, the second fills. Both
  // have to visit identical cells, or entries would land in a neighbour's range.
  std::vector<std::int32_t> count(cells, 0);
  for (std::size_t i = 0; i < FSpots.size(); ++i) {
    if (!inGrid[i]) continue;
    for (std::int32_t cy = cellY(boxes[i].Y0); cy <= cellY(boxes[i].Y1); ++cy)
      for (std::int32_t cx = cellX(boxes[i].X0); cx <= cellX(boxes[i].X1); ++cx)
        ++count[static_cast<std::size_t>(cy) * FCellsX + cx];
  }
  FCellStart.assign(cells + 1, 0);
  // Running sums turn counts into starts: counts of 2, 0 and 1 give 0, 2, 2, 3.
  for (std::size_t c = 0; c < cells; ++c) FCellStart[c + 1] = FCellStart[c] + count[c];
  FCellSpots.resize(static_cast<std::size_t>(FCellStart.back()));
  std::vector<std::int32_t> fill(FCellStart.begin(), FCellStart.end() - 1);
  // Going through the spots in order leaves each cell's list ascending, which Sample needs to find
  // the topmost spot first.
  for (std::size_t i = 0; i < FSpots.size(); ++i) {
    if (!inGrid[i]) continue;
    for (std::int32_t cy = cellY(boxes[i].Y0); cy <= cellY(boxes[i].Y1); ++cy)
      for (std::int32_t cx = cellX(boxes[i].X0); cx <= cellX(boxes[i].X1); ++cx)
        FCellSpots[fill[static_cast<std::size_t>(cy) * FCellsX + cx]++] = static_cast<std::int32_t>(i);
  }
}

// Exact when the result is below R. Farther away an indexed spot may give too large a value or
// infinity, as its cell leaves out distant segments; this serves Sample, which just asks whether
// the distance is under R.
double TSpotStage::Distance(std::size_t spot, double x, double y) const {
  const TShape& sh = FSpots[spot].Shape;
  const TSegmentIndex& idx = FSegments[spot];
  if (idx.CellsX == 0) return ShapeDistance(sh, x, y);
  // The caller has checked that (x, y) lies in the box.
  const std::int32_t cx = std::min(idx.CellsX - 1, static_cast<std::int32_t>((x - idx.X0) * idx.InvCell));
  const std::int32_t cy = std::min(idx.CellsY - 1, static_cast<std::int32_t>((y - idx.Y0) * idx.InvCell));
  const std::size_t c = static_cast<std::size_t>(cy) * idx.CellsX + cx;
  double best = std::numeric_limits<double>::infinity();
  for (std::int32_t k = idx.CellStart[c]; k < idx.CellStart[c + 1]; ++k) {
    const double d2 = SegmentDistance2(sh.Pts.data() + 2 * static_cast<std::size_t>(idx.Segments[k]), x, y);
    if (d2 < best) best = d2;
  }
  return std::sqrt(best);
}

bool TSpotStage::MayCover(double x0, double y0, double x1, double y1) const {
  double from, to;
  return MayCover(x0, y0, x1, y1, from, to);
}

// Tells whether a rectangle can meet a spot, and between which x positions. False is certain,
// while true may be a false alarm, since boxes are compared and not shapes.
bool TSpotStage::MayCover(double x0, double y0, double x1, double y1, double& from, double& to) const {
  from = -std::numeric_limits<double>::infinity();
  to = std::numeric_limits<double>::infinity();
  // Inside the window, a point off the grid's box is covered by none.
  const bool inWindow = x0 >= FWinX0 && x1 <= FWinX1 && y0 >= FWinY0 && y1 <= FWinY1;
  // The grid knows nothing of places outside the window, so the answer is a cautious yes with an
  // unbounded span. Coordinates that are not numbers also end here.
  if (!inWindow) return true;
  if (x1 < FGridX0 || x0 > FGridX1 || y1 < FGridY0 || y0 > FGridY1) return false;
  // Sample only covers a point inside a spot's box: the boxes that meet this one bound the points.
  bool any = false;
  // Starts as an inverted span, so the first box that meets the rectangle sets both ends.
  double lo = to, hi = from;
  for (const TPxSpot& p : FSpots) {
    const TShape& sh = p.Shape;
    if (x1 < sh.MinX || x0 > sh.MaxX || y1 < sh.MinY || y0 > sh.MaxY) continue;
    any = true;
    lo = std::min(lo, sh.MinX);
    hi = std::max(hi, sh.MaxX);
  }
  if (any) {
    from = lo;
    to = hi;
  }
  return any;
}

bool TSpotStage::Sample(double x, double y, double& cx, double& cy, float& weight, float& gr, float& gg,
                        float& gb) const {
  // The results for an uncovered point: its own position, no weight and neutral gains. A caller
  // that blends regardless changes nothing.
  cx = x;
  cy = y;
  weight = 0;
  gr = gg = gb = 1;

  const auto tryCover = [&](std::size_t i) {
    const TPxSpot& p = FSpots[i];
    const TShape& sh = p.Shape;
    // Besides saving work, this keeps the cell numbers in Distance from going negative.
    if (!(x >= sh.MinX && x <= sh.MaxX && y >= sh.MinY && y <= sh.MaxY)) return false;
    const double d = Distance(i, x, y) / sh.R;
    if (!(d < 1)) return false;
    double w = 1;
    // With feather 0.5 a point at 0.75 radii is halfway through the fade and gets half the weight.
    // Without feather Inner is 1 and d is below 1, so the division by zero cannot be reached.
    if (d > p.Inner) {
      w = 1 - SmoothStep01((d - p.Inner) / (1 - p.Inner));
    }
    weight = static_cast<float>(w * p.Opacity);
    cx = x + p.DX;
    cy = y + p.DY;
    if (p.Heal) {
      // Centre and Reach as in FitSpotGains, so the fitted planes are read in the coordinates they
      // were made in. The clamp holds gains from a steep plane or from the text between 0.1 and
      // 10.
      const double u = (x - sh.CX) / sh.Reach;
      const double v = (y - sh.CY) / sh.Reach;
      const auto& g = p.Gain;
      gr = static_cast<float>(std::clamp(g[0] + g[1] * u + g[2] * v, 0.1, 10.0));
      gg = static_cast<float>(std::clamp(g[3] + g[4] * u + g[5] * v, 0.1, 10.0));
      gb = static_cast<float>(std::clamp(g[6] + g[7] * u + g[8] * v, 0.1, 10.0));
    }
    return true;
  };

  if (x >= FWinX0 && x <= FWinX1 && y >= FWinY0 && y <= FWinY1) {
    if (!(x >= FGridX0 && x <= FGridX1 && y >= FGridY0 && y <= FGridY1)) return false;
    const std::int32_t gx = std::min(FCellsX - 1, static_cast<std::int32_t>((x - FGridX0) * FInvCell));
    const std::int32_t gy = std::min(FCellsY - 1, static_cast<std::int32_t>((y - FGridY0) * FInvCell));
    const std::size_t c = static_cast<std::size_t>(gy) * FCellsX + gx;
    // Read from the back, so the spot latest in the list wins. The search ends at the first hit,
    // and overlapping spots are not blended with each other.
    for (std::int32_t k = FCellStart[c + 1]; k > FCellStart[c]; --k)
      if (tryCover(static_cast<std::size_t>(FCellSpots[k - 1]))) return true;
    return false;
  }
  // Far outside the photo (or not a number): every spot is tried.
  for (std::size_t i = FSpots.size(); i > 0; --i)
    if (tryCover(i - 1)) return true;
  return false;
}

// Appends one block of fixed length per spot, all blocks in a row, followed by the path points of
// all spots. `offset` is where the first block starts.
void TSpotStage::GpuData(std::vector<float>& luts, std::int32_t& offset, std::int32_t& count) const {
  offset = static_cast<std::int32_t>(luts.size());
  count = static_cast<std::int32_t>(FSpots.size());
  luts.resize(luts.size() + GpuSpotBlockLength * FSpots.size(), 0.0f);
  for (std::size_t i = 0; i < FSpots.size(); ++i) {
    const TPxSpot& p = FSpots[i];
    const TShape& sh = p.Shape;
    const std::size_t n = sh.Pts.size() / 2;
    // Taken anew for each spot, because the push_back at the end of the loop may move the vector's
    // memory. For the same reason the block is filled before any point is appended.
    float* b = luts.data() + offset + GpuSpotBlockLength * i;
    b[0] = static_cast<float>(n);
    // Where this spot's points will start, counted from the beginning of `luts` and not from
    // `offset`.
    b[1] = static_cast<float>(luts.size());
    b[2] = static_cast<float>(sh.CX);
    b[3] = static_cast<float>(sh.CY);
    b[4] = static_cast<float>(sh.R);
    b[5] = static_cast<float>(sh.Reach);
    b[6] = static_cast<float>(p.DX);
    b[7] = static_cast<float>(p.DY);
    b[8] = static_cast<float>(p.Inner);
    b[9] = p.Opacity;
    b[10] = p.Heal ? 1.0f : 0.0f;
    b[11] = static_cast<float>(sh.MinX);
    b[12] = static_cast<float>(sh.MinY);
    b[13] = static_cast<float>(sh.MaxX);
    b[14] = static_cast<float>(sh.MaxY);
    for (int k = 0; k < 9; ++k) b[15 + k] = p.Gain[k];
    for (std::size_t k = 0; k < 2 * n; ++k) luts.push_back(static_cast<float>(sh.Pts[k]));
  }
}

ISpotStage CreateSpotStage(const TSpots& spots, double width, double height) {
  // The negated tests also turn away sizes that are not numbers. Callers get null when there is
  // nothing to heal.
  if (spots.empty() || !(width > 0) || !(height > 0)) return nullptr;
  return std::make_shared<const TSpotStage>(spots, width, height);
}

}  // namespace orvid
