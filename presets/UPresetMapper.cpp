/*
 * Collects converted settings into an edit snapshot and supplies the number, colour and curve
 * arithmetic the conversion needs. A reader offers values through Put, Add, PutJson and Own; an
 * accepted key is remembered once in order of arrival, its value goes to a number map or a JSON
 * map, and the counters grow alongside. A later offer for a key replaces the earlier one, so the
 * order of a reader's calls decides the outcome. MakeImportedPreset comes last, since it copies
 * the state as it stands then. Curves are filtered, thinned and formatted before they reach the
 * mapper.
 */
#include "presets/UPresetMapper.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/UEditKeys.h"
#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {

namespace {

// Values this close to the default count as the default.
constexpr double kDefaultTolerance = 0.0005;
// A curve keeps at most this many points.
constexpr std::size_t kMaxCurvePoints = 16;

// Removes interior points, least deviating first (the lowest index on equal deviations), until
// `keep` remain. An indexed heap keeps this O(n log n) for the huge curves a hostile file holds;
// each deviation is computed from the point's current neighbours exactly as a plain scan would.
void ReducePoints(std::vector<double>& xs, std::vector<double>& ys, std::size_t keep) {
  // Both vectors must have the same length with x strictly rising, or the division in deviation
  // could meet a zero; the caller's filter sees to that. The end points never enter the heap, so
  // keep has to be at least 2.
  const std::size_t n = xs.size();
  if (n <= keep) return;
  std::vector<std::size_t> prev(n), next(n), heap, where(n, SIZE_MAX);
  std::vector<double> dev(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // prev and next form a linked list over the original indices, so a removal costs two writes
    // and nothing is shifted until the end. prev[0] wraps around but is never read.
    prev[i] = i - 1;
    next[i] = i + 1;
  }
  auto deviation = [&](std::size_t j) {
    // Vertical distance from the straight line between the neighbours: for (0,0), (0.5,0.7), (1,1)
    // t is 0.5, the line gives 0.5 and the deviation is 0.2.
    const std::size_t a = prev[j], b = next[j];
    const double t = (xs[j] - xs[a]) / (xs[b] - xs[a]);
    return std::fabs(ys[j] - (ys[a] + t * (ys[b] - ys[a])));
  };
  auto less = [&](std::size_t a, std::size_t b) { return dev[a] < dev[b] || (dev[a] == dev[b] && a < b); };
  // Every move in the heap goes through here to keep where in step; the re-sort of a neighbour
  // below starts from where[k].
  auto place = [&](std::size_t at, std::size_t item) {
    heap[at] = item;
    where[item] = at;
  };
  auto up = [&](std::size_t at) {
    const std::size_t item = heap[at];
    while (at > 0) {
      const std::size_t parent = (at - 1) / 2;
      if (!less(item, heap[parent])) break;
      place(at, heap[parent]);
      at = parent;
    }
    place(at, item);
  };
  auto down = [&](std::size_t at) {
    const std::size_t item = heap[at];
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= heap.size()) break;
      if (child + 1 < heap.size() && less(heap[child + 1], heap[child])) ++child;
      if (!less(heap[child], item)) break;
      place(at, heap[child]);
      at = child;
    }
    place(at, item);
  };
  heap.reserve(n - 2);
  for (std::size_t j = 1; j + 1 < n; ++j) {
    dev[j] = deviation(j);
    heap.push_back(j);
    where[j] = heap.size() - 1;
  }
  for (std::size_t at = heap.size() / 2; at-- > 0;) down(at);
  std::vector<bool> gone(n, false);
  std::size_t left = n;
  while (left > keep) {
    const std::size_t j = heap[0];
    const std::size_t last = heap.back();
    heap.pop_back();
    where[j] = SIZE_MAX;
    if (!heap.empty() && last != j) {
      place(0, last);
      down(0);
    }
    gone[j] = true;
    --left;
    const std::size_t a = prev[j], b = next[j];
    next[a] = b;
    prev[b] = a;
    // Removing j changes the line under its two neighbours only, so just these are recomputed. A
    // smaller deviation can move only towards the root, a larger one only away from it.
    for (const std::size_t k : {a, b}) {
      if (where[k] == SIZE_MAX) continue;  // an end point
      const double old = dev[k];
      dev[k] = deviation(k);
      if (dev[k] < old)
        up(where[k]);
      else
        down(where[k]);
    }
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!gone[i]) {
      xs[out] = xs[i];
      ys[out] = ys[i];
      ++out;
    }
  xs.resize(out);
  ys.resize(out);
}

}  // namespace

bool TMapper::TLessAZ::operator()(const std::string& a, const std::string& b) const {
  return CompareTextAZ(a, b) < 0;
}

void TMapper::OwnGroupOf(const std::string& key) {
  TEditGroup group;
  if (EditGroupOfKey(key, group)) FGroups.Include(group);
}

void TMapper::AddKey(const std::string& key) {
  // FKeySet is never shrunk, so a key whose value was erased keeps its place and returns to it
  // when it is put again.
  if (FKeySet.insert(key).second) FKeys.push_back(key);
}

void TMapper::Put(const std::string& key, double value, bool approximate, double defaultValue, double minimum,
                  double maximum) {
  // Comes before the checks below, so the group is owned even when the value is then dropped.
  OwnGroupOf(key);
  // A value that is no number (an overflow of a hostile file) would become a NaN or an
  // infinity in the preset: it is dropped like a value at the default.
  if (!std::isfinite(value)) return;
  if (value < minimum) value = minimum;
  if (value > maximum) value = maximum;
  if (std::fabs(value - defaultValue) < kDefaultTolerance) {
    // An earlier value is removed too: the last offer wins, even when it says default. The key
    // stays in FKeys, and Snapshot passes over it.
    FValues.erase(key);
    return;
  }
  if (!FValues.count(key)) AddKey(key);
  FValues[key] = value;
  if (approximate)
    ++FApprox;
  else
    ++FConverted;
}

void TMapper::Add(const std::string& key, double value, double minimum, double maximum) {
  const auto it = FValues.find(key);
  // The running sum is clamped at each call, so order can matter: in a range of -100..100, adding
  // 80, 50 and -30 gives 100 and then 70, not 100.
  Put(key, (it != FValues.end() ? it->second : 0.0) + value, true, 0.0, minimum, maximum);
}

namespace {
const TEditKeyDef& RowOf(const std::string& key) {
  const TEditKeyDef* row = EditKeyRow(key);
  if (row == nullptr) throw std::logic_error("no edit key row for " + key);
  return *row;
}
}  // namespace

void TMapper::Put(const std::string& key, double value, bool approximate) {
  const TEditKeyDef& row = RowOf(key);
  Put(key, value, approximate, row.Default, row.Min, row.Max);
}

void TMapper::Add(const std::string& key, double value) {
  const TEditKeyDef& row = RowOf(key);
  Add(key, value, row.Min, row.Max);
}

void TMapper::PutJson(const std::string& key, const std::string& json, bool approximate) {
  OwnGroupOf(key);
  if (!FJson.count(key)) AddKey(key);
  FJson[key] = json;
  if (approximate)
    ++FApprox;
  else
    ++FConverted;
}

void TMapper::Ignore(const std::string& word) { FIgnored.insert(word); }

std::optional<double> TMapper::Number(const std::string& key) const {
  const auto it = FValues.find(key);
  if (it == FValues.end()) return std::nullopt;
  return it->second;
}

TEditSnapshot TMapper::Snapshot() const {
  TEditSnapshot snap;
  snap.Groups = FGroups;
  for (const std::string& key : FKeys) {
    TSnapshotValue v;
    v.Key = key;
    // JSON is looked up first, so it wins for a key that was also given a number.
    if (const auto j = FJson.find(key); j != FJson.end()) {
      v.Value.Kind = TEditValueKind::evJson;
      v.Value.Text = j->second;
    } else if (const auto n = FValues.find(key); n != FValues.end()) {
      v.Value.Kind = TEditValueKind::evNumber;
      v.Value.Num = n->second;
    } else {
      continue;
    }
    snap.Values.push_back(std::move(v));
  }
  return snap;
}

TImportedPreset MakeImportedPreset(const TMapper& mapper, const std::string& format, const std::string& name) {
  TImportedPreset p;
  p.Name = name;
  p.Snapshot = mapper.Snapshot();
  p.Info.Format = format;
  p.Info.Converted = mapper.Converted();
  p.Info.Approximated = mapper.Approximated();
  p.Info.Ignored = mapper.IgnoredWords();
  // Judged by values alone: a mapper that only owns groups still gives a skipped preset.
  p.Skipped = !mapper.HasValues();
  return p;
}

std::optional<std::string> CurvePointsToJson(const std::vector<double>& points, double scale) {
  if (points.size() < 4 || !(scale > 0)) return std::nullopt;
  std::vector<double> xs, ys;
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
    const double x = std::clamp(points[i] / scale, 0.0, 1.0);
    const double y = std::clamp(points[i + 1] / scale, 0.0, 1.0);
    // Infinities were clamped to 0 or 1 above, but a NaN passes through clamp and has to be caught
    // here.
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    // The gap also exceeds the last of the four decimals written below, so two kept points cannot
    // print the same x.
    if (!xs.empty() && !(x > xs.back() + kDefaultTolerance)) continue;
    xs.push_back(x);
    ys.push_back(y);
  }
  if (xs.size() < 2) return std::nullopt;
  bool identity = true;
  // At scale 255 the margin is 0.51, about half a level, so a curve that is one whole level off is
  // kept.
  for (std::size_t i = 0; i < xs.size() && identity; ++i) identity = std::fabs(xs[i] - ys[i]) <= 0.002;
  if (identity) return std::nullopt;
  ReducePoints(xs, ys, kMaxCurvePoints);
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    out += FormatFixedTrim(xs[i], 4);
    out += ',';
    out += FormatFixedTrim(ys[i], 4);
    out += ']';
  }
  out += ']';
  return out;
}

void PutCurve(TMapper& mapper, const std::string& key, const std::vector<double>& points, double scale) {
  mapper.Own(TEditGroup::egCurve);
  if (const std::optional<std::string> json = CurvePointsToJson(points, scale)) mapper.PutJson(key, *json, false);
}

// For (1, 0.5, 0) delta is 1, so hue is 30 and saturation 1; (1, 0, 0.5) gives -30, wrapped to
// 330. A grey has no hue and reports 0.
void RgbToHueSat(double r, double g, double b, double& hue, double& saturation) {
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  const double delta = mx - mn;
  saturation = mx > 0 ? delta / mx : 0.0;
  if (delta <= 1e-9) {
    hue = 0;
  } else if (r == mx) {
    hue = 60 * (g - b) / delta;
  } else if (g == mx) {
    hue = 60 * ((b - r) / delta + 2);
  } else {
    hue = 60 * ((r - g) / delta + 4);
  }
  if (hue < 0) hue += 360;
}

std::optional<double> ParseImportNumber(std::string_view text) {
  std::string t = Trim(text);
  std::string_view v = t;
  if (v.empty()) return std::nullopt;
  if (v[0] == '+') v.remove_prefix(1);
  // Hexadecimal ("0x10") is no decimal number; from_chars would read its "0" alone anyway.
  const std::optional<double> d = ParseDouble(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

}  // namespace orvid
