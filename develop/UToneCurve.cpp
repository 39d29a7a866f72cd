/*
 * Turns a handful of control points into a smooth tone curve, and covers the curve's stored text,
 * its edits and its lookup table. Text from an edit passes through CurveFromJson into
 * NormalizeCurve, which sorts and spaces the points. TSpline then computes one tangent per point
 * and evaluates cubic pieces between neighbours. The edit functions keep the order and spacing of
 * a normalised curve, so their results can be evaluated without normalising again.
 */
#include "develop/UToneCurve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/UClamp.h"
#include "core/UEditParams.h"
#include "core/UJson.h"
#include "core/UNumText.h"
#include "develop/UPerceptual.h"

namespace orvid {
namespace {

int Sign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// Three-point end slope, limited so that the ends keep the shape of the data.
double EndSlope(double a, double b, double p, double q) {
  // Coinciding X (only in points that were never normalised) must not divide by zero.
  if (!(a + b > 0.0)) return p;
  // A parabola through the three end points gives the first guess: a and p are the width and slope
  // of the end interval, b and q those of the next. With a = b = 0.5, p = 1 and q = -5 it is 4,
  // which the limit below cuts to 3.
  double e = ((2.0 * a + b) * p - a * q) / (a + b);
  if (Sign(e) != Sign(p))
    e = 0.0;
  else if (Sign(p) != Sign(q) && std::fabs(e) > 3.0 * std::fabs(p))
    e = 3.0 * p;
  return e;
}

// The points and their tangents, computed once per curve.
class TSpline {
 public:
  // Holds a reference to the points, not a copy, so the curve must outlive the spline and stay
  // unchanged while it is in use.
  explicit TSpline(const TCurve& points) : p_(points), m_(points.size(), 0.0) {
    const std::size_t n = p_.size();
    if (n < 2) return;
    std::vector<double> h(n - 1), s(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
      h[k] = p_[k + 1].X - p_[k].X;
      s[k] = h[k] != 0.0 ? (p_[k + 1].Y - p_[k].Y) / h[k] : 0.0;
    }
    if (n == 2) {
      m_[0] = m_[1] = s[0];
      return;
    }
    // Inner tangents are weighted harmonic means of the two neighbouring slopes, which lean
    // towards the flatter side and so prevent overshoot. Equal widths with slopes 0.5 and 1.5 give
    // 0.75, not 1. At a peak, a dip or beside a flat piece the tangent is 0.
    for (std::size_t j = 1; j + 1 < n; ++j) {
      if (s[j - 1] * s[j] <= 0.0) {
        m_[j] = 0.0;
      } else {
        const double w1 = 2.0 * h[j] + h[j - 1];
        const double w2 = h[j] + 2.0 * h[j - 1];
        m_[j] = (w1 + w2) / (w1 / s[j - 1] + w2 / s[j]);
      }
    }
    // Both ends need two intervals; the return for n == 2 above guarantees them, so n - 3 cannot
    // wrap.
    m_[0] = EndSlope(h[0], h[1], s[0], s[1]);
    m_[n - 1] = EndSlope(h[n - 2], h[n - 3], s[n - 2], s[n - 3]);
  }

  double Eval(double x) const {
    const std::size_t n = p_.size();
    if (n < 2) return Clamp01(x);
    if (!(x > p_[0].X)) return Clamp01(p_[0].Y);  // also NaN
    if (x >= p_[n - 1].X) return Clamp01(p_[n - 1].Y);
    // x[lo] <= x < x[hi] holds throughout, so the interval is never empty.
    std::size_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      if (x >= p_[mid].X)
        lo = mid;
      else
        hi = mid;
    }
    const double h = p_[hi].X - p_[lo].X;
    const double t = (x - p_[lo].X) / h;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // Cubic Hermite form: tangents are scaled by h because t runs 0..1 over the interval. At t =
    // 0.5 it is the mean of both Y plus h / 8 times the difference of the tangents.
    const double y = (2.0 * t3 - 3.0 * t2 + 1.0) * p_[lo].Y + (t3 - 2.0 * t2 + t) * h * m_[lo] +
                     (-2.0 * t3 + 3.0 * t2) * p_[hi].Y + (t3 - t2) * h * m_[hi];
    return Clamp01(y);
  }

 private:
  const TCurve& p_;
  std::vector<double> m_;
};

}  // namespace

// These names are the keys ReadCurve looks up in the edit state, so renaming one loses the curves
// already stored under it.
const char* CurveKey(TCurveChannel channel) {
  switch (channel) {
    case ccLuma: return "curveLuma";
    case ccRgb: return "curveRgb";
    case ccRed: return "curveR";
    case ccGreen: return "curveG";
    case ccBlue: return "curveB";
  }
  return "curveLuma";
}

TCurve IdentityCurve() { return {{0.0, 0.0}, {1.0, 1.0}}; }

// Looks at the points, not the shape: a third point on the diagonal makes this false although the
// values are the same.
bool IsIdentityCurve(const TCurve& points) {
  return points.size() == 2 && std::fabs(points[0].X) <= 1e-6 && std::fabs(points[0].Y) <= 1e-6 &&
         std::fabs(points[1].X - 1.0) <= 1e-6 && std::fabs(points[1].Y - 1.0) <= 1e-6;
}

TCurve NormalizeCurve(const TCurve& points) {
  if (points.size() < 2) return IdentityCurve();
  // The cut comes before the sort, so the first 16 points in input order survive, not the 16
  // lowest X.
  TCurve r(points.begin(), points.begin() + std::min<std::size_t>(points.size(), MaxCurvePoints));
  for (const TCurvePoint& p : r)
    if (std::isnan(p.X) || std::isnan(p.Y)) return IdentityCurve();
  for (TCurvePoint& p : r) {
    p.X = Clamp01(p.X);
    p.Y = Clamp01(p.Y);
  }
  // Stable: points with equal X keep their order.
  for (std::size_t i = 1; i < r.size(); ++i) {
    const TCurvePoint p = r[i];
    std::size_t j = i;
    while (j > 0 && r[j - 1].X > p.X) {
      r[j] = r[j - 1];
      --j;
    }
    r[j] = p;
  }
  // The forward pass pushes crowded points right: 0.5, 0.5, 0.505 become 0.5, 0.51, 0.52.
  const std::size_t n = r.size();
  for (std::size_t i = 1; i < n; ++i)
    if (r[i].X < r[i - 1].X + MinCurveGap) r[i].X = r[i - 1].X + MinCurveGap;
  // If that ran past 1, the last point returns to 1 and the others are pushed left as needed:
  // 0.995, 1 becomes 0.99, 1.
  if (r[n - 1].X > 1.0) {
    r[n - 1].X = 1.0;
    for (std::size_t i = n - 1; i-- > 0;)
      if (r[i].X > r[i + 1].X - MinCurveGap) r[i].X = r[i + 1].X - MinCurveGap;
  }
  if (r[0].X < 0.0) return IdentityCurve();
  return r;
}

std::string CurveToJson(const TCurve& points) {
  if (points.size() < 2 || IsIdentityCurve(points)) return {};
  std::string out = "[";
  double lastX = 0;  // as written
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    std::string x = FormatFixed(points[i].X, 4);
    double written = 0;
    // The spacing test needs the value a reader will get, so the text is parsed back. X of 0.10005
    // and 0.11005 may round to 0.1001 and 0.1100, only 0.0099 apart.
    std::from_chars(x.data(), x.data() + x.size(), written);
    // Points a gap apart can round to less than a gap apart; read back, the later one would move
    // and the text change on the next save. It is written a gap after the one before instead.
    if (i > 0 && points[i].X - points[i - 1].X >= MinCurveGap - 1e-9 && written < lastX + MinCurveGap - 1e-9) {
      x = FormatFixed(lastX + MinCurveGap, 4);
      std::from_chars(x.data(), x.data() + x.size(), written);
    }
    lastX = written;
    out += x;
    out += ',';
    out += FormatFixed(points[i].Y, 4);
    out += ']';
  }
  out += ']';
  // Points within the written precision of the straight line read back as no curve: written as none,
  // so that saving again writes the same text.
  if (IsIdentityCurve(CurveFromJson(out))) return {};
  return out;
}

TCurve CurveFromJson(std::string_view text) {
  if (text.empty()) return IdentityCurve();
  const std::optional<TJson> doc = TryParseJson(text);
  if (!doc || !doc->is_array()) return IdentityCurve();
  TCurve points;
  points.reserve(doc->size());
  // One malformed item rejects the whole curve, as dropping just that point would give a different
  // shape.
  for (const TJson& item : *doc) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_number() || !item[1].is_number())
      return IdentityCurve();
    points.push_back({item[0].get<double>(), item[1].get<double>()});
  }
  return NormalizeCurve(points);
}

// Builds the spline anew on each call; for many values CurveToLut computes the tangents once.
double EvalCurve(const TCurve& points, double x) { return TSpline(points).Eval(x); }

void CurveToLut(const TCurve& points, std::span<float> out, int n) {
  if (n <= 0) return;
  if (out.size() < static_cast<std::size_t>(n) + 1) throw std::invalid_argument("Curve table too small");
  const TSpline spline(points);
  for (int i = 0; i <= n; ++i) out[i] = static_cast<float>(spline.Eval(static_cast<double>(i) / n));
}

TCurve InsertCurvePoint(const TCurve& points, double x, double y, int& index) {
  index = -1;
  if (points.size() >= MaxCurvePoints || points.size() < 2 || std::isnan(x) || std::isnan(y)) return points;
  x = Clamp01(x);
  y = Clamp01(y);
  // Refuses a point too close in X to an existing one, so the result keeps the smallest gap
  // without moving its neighbours.
  for (const TCurvePoint& p : points)
    if (std::fabs(p.X - x) < MinCurveGap) return points;
  std::size_t at = 0;
  while (at < points.size() && points[at].X < x) ++at;
  TCurve r = points;
  r.insert(r.begin() + static_cast<std::ptrdiff_t>(at), TCurvePoint{x, y});
  index = static_cast<int>(at);
  return r;
}

TCurve MoveCurvePoint(const TCurve& points, int index, double x, double y) {
  const int n = static_cast<int>(points.size());
  if (index < 0 || index >= n) return points;
  TCurve r = points;
  const double lo = index == 0 ? 0.0 : points[index - 1].X + MinCurveGap;
  const double hi = index == n - 1 ? 1.0 : points[index + 1].X - MinCurveGap;
  // Between neighbours at 0.2 and 0.6 a drag to 0.9 stops at 0.59. If they are less than two gaps
  // apart, hi falls below lo, which std::clamp does not allow; the max then puts the point at lo.
  // A NaN leaves its coordinate as it was.
  if (!std::isnan(x)) r[index].X = std::clamp(x, lo, std::max(lo, hi));
  if (!std::isnan(y)) r[index].Y = Clamp01(y);
  return r;
}

TCurve PickCurvePoint(const TCurve& points, double x, double tolerance, int& index) {
  index = -1;
  if (std::isnan(x)) return points;
  x = Clamp01(x);
  double bestDist = 0.0;
  // Only inner points can be picked. On equal distance the later one wins.
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const double d = std::fabs(points[i].X - x);
    if (d <= tolerance && (index < 0 || d <= bestDist)) {
      index = static_cast<int>(i);
      bestDist = d;
    }
  }
  if (index >= 0) return points;
  // Nothing in reach: a new point is placed on the curve itself. This can still be refused with
  // index -1, for instance at 16 points or right beside an end point.
  return InsertCurvePoint(points, x, EvalCurve(points, x), index);
}

TCurve DeleteCurvePoint(const TCurve& points, int index) {
  const int n = static_cast<int>(points.size());
  // The end points cannot be deleted, so at least two points remain.
  if (index <= 0 || index >= n - 1) return points;
  TCurve r = points;
  r.erase(r.begin() + index);
  return r;
}

TCurve ReadCurve(const IEditState& state, std::string_view scope, TCurveChannel channel) {
  if (!state) return IdentityCurve();
  return CurveFromJson(state->Text(ParamKey(scope, CurveKey(channel))));
}

double CurveChannelValue(TCurveChannel channel, float r, float g, float b) {
  float v = 0.0f;
  switch (channel) {
    case ccRed: v = r; break;
    case ccGreen: v = g; break;
    case ccBlue: v = b; break;
    case ccLuma:
    case ccRgb: v = Luminance(r, g, b); break;
  }
  // Negative values are raised to 0 before the perceptual conversion, and results above 1 are
  // limited after it.
  return Clamp01(ToPerceptual(std::max(v, 0.0f)));
}

}  // namespace orvid
