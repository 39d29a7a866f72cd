/*
 * Computes how strongly a mask covers an image point, from 0 to the mask's density. The
 * constructor turns each component into a part with lengths in image pixels, reciprocals
 * precomputed and coverage maps already drawn or decoded, so that queries only read. ValuePixel
 * and ValueSpan fold the parts in list order, then apply the inversion and last the density, and a
 * change to one has to be made in the other too. GpuDescribe hands the same parts and numbers to a
 * look description, whose reader has to repeat that arithmetic.
 */
#include "develop/UMaskEval.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "develop/UMaskBrush.h"

namespace orvid {

namespace {

// Projects the point on the line from A along D: t is 0 at A and 1 at the far end, so coverage
// falls from 1 to 0. With A = (0, 0), D = (100, 0) and X = 25, t is 0.25 and the result
// SmoothStep01(0.75).
inline double LinearValue(const TMaskEvaluator::TPart& p, double X, double Y) {
  // Zero marks a line without usable length. Without this test t would be 0 and the whole image
  // covered.
  if (p.InvLen2 == 0) return 0;
  const double t = ((X - p.AX) * p.DX + (Y - p.AY) * p.DY) * p.InvLen2;
  if (t <= 0) return 1;
  if (t >= 1) return 0;
  return SmoothStep01(1 - t);
}

// LinearValue along a span, for a part whose InvLen2 is not 0: the same operations, with selects for
// its branches, so that each level's copy is vectorised.
ORVID_LEVEL_BODY void LinearSpanBody(double ax, double ay, double dx, double dy, double inv, const float* x,
                                     const float* y, int n, double* out) {
  for (int i = 0; i < n; ++i) {
    const double t = ((static_cast<double>(x[i]) - ax) * dx + (static_cast<double>(y[i]) - ay) * dy) * inv;
    const double s = SmoothStep01(1 - t);
    // The smooth value is computed for every t and dropped by the selects outside 0..1.
    out[i] = t <= 0 ? 1.0 : t >= 1 ? 0.0 : s;
  }
}
ORVID_LEVELS(void, LinearSpan,
             (double ax, double ay, double dx, double dy, double inv, const float* x, const float* y, int n,
              double* out),
             (ax, ay, dx, dy, inv, x, y, n, out))

inline double RadialValue(const TMaskEvaluator::TPart& p, double X, double Y) {
  // Turns the offset into the ellipse's own axes and scales it by the radii, so d is 1 on the edge
  // whatever the shape. With RX 50 px, no rotation and a point 40 px to the right, d is 0.8; an
  // Inner of 0.5 then gives SmoothStep01(0.4).
  const double ex = X - p.CX, ey = Y - p.CY;
  const double lx = (ex * p.Cos + ey * p.Sin) * p.InvRX;
  const double ly = (-ex * p.Sin + ey * p.Cos) * p.InvRY;
  const double d = std::sqrt(lx * lx + ly * ly);
  if (d <= p.Inner) return 1;
  if (d >= 1) return 0;
  return SmoothStep01(1 - (d - p.Inner) / (1 - p.Inner));
}

// Bilinear read of a coverage map; the arguments are plain values so span loops keep them in
// registers.
inline double MapValueAt(const float* map, int W, int H, float sx, float sy, float X, float Y) {
  // Map values sit at pixel centres, hence the half: a scaled coordinate of 0.5 reads value 0
  // exactly.
  const float fx = X * sx - 0.5f, fy = Y * sy - 0.5f;
  // Also refuses NaN before anything becomes an index.
  if (!(fx >= -1.0f && fy >= -1.0f && fx < static_cast<float>(W) && fy < static_cast<float>(H))) return 0;
  // floor() by truncation: fx and fy lie in [-1, map size) here.
  int mx = static_cast<int>(fx), my = static_cast<int>(fy);
  // Truncation rounds towards zero, so negative fractions need one step down: -0.25 truncates to
  // 0, becomes -1 here, and wx is then 0.75.
  mx -= static_cast<float>(mx) > fx;
  my -= static_cast<float>(my) > fy;
  const float wx = fx - static_cast<float>(mx), wy = fy - static_cast<float>(my);
  // At the border both neighbours clamp to the edge value, so the rim repeats it and no index
  // leaves the map.
  const int x0 = mx < 0 ? 0 : mx, x1 = mx + 1 < W ? mx + 1 : W - 1;
  const int y0 = my < 0 ? 0 : my, y1 = my + 1 < H ? my + 1 : H - 1;
  const float* r0 = map + static_cast<std::size_t>(y0) * W;
  const float* r1 = map + static_cast<std::size_t>(y1) * W;
  const float top = (1 - wx) * r0[x0] + wx * r0[x1];
  const float bottom = (1 - wx) * r1[x0] + wx * r1[x1];
  return (1 - wy) * top + wy * bottom;
}

// Narrows to float just as ValueSpan does, so both read the map with the same precision.
inline double MapValue(const TMaskEvaluator::TPart& p, double X, double Y) {
  return MapValueAt(p.Map.data(), p.MapW, p.MapH, static_cast<float>(p.MapSX), static_cast<float>(p.MapSY),
                    static_cast<float>(X), static_cast<float>(Y));
}

inline double LumValue(const TMaskEvaluator::TPart& p, double lum) {
  double rise;
  if (p.LumLo <= 0 || lum >= p.LumLo) rise = 1;
  else if (lum <= p.LumLo - p.LumFall) rise = 0;
  else rise = SmoothStep01((lum - (p.LumLo - p.LumFall)) / p.LumFall);
  double fall;
  // A top limit at the end of the scale leaves the range open, so values brighter than LumHi stay
  // covered.
  if (p.LumHi >= 0.999 || lum <= p.LumHi) fall = 1;
  else if (lum >= p.LumHi + p.LumFall) fall = 0;
  else fall = 1 - SmoothStep01((lum - p.LumHi) / p.LumFall);
  return rise * fall;
}

inline double ColorValue(const TMaskEvaluator::TPart& p, double hue, double sat) {
  // Hue is a circle in degrees, so the shorter way round counts: 350 against 10 differs by 340,
  // which becomes 20.
  double dist = std::fabs(hue - p.ColHue);
  if (dist > 180) dist = 360 - dist;
  double v;
  if (dist <= p.ColRange) v = 1;
  else if (dist >= p.ColRange + p.ColFall) v = 0;
  else v = 1 - SmoothStep01((dist - p.ColRange) / p.ColFall);
  // Weak colours fade out over 0.1 above the limit: with ColSat 0.2, a sat of 0.25 is halfway. A
  // limit of 0 skips this, so greys pass on their hue alone.
  if (p.ColSat > 0 && sat < p.ColSat + 0.1) {
    if (sat <= p.ColSat) v = 0;
    else v = v * SmoothStep01((sat - p.ColSat) / 0.1);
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

// Keeps the result in 0..1 when both inputs are. For a = 0.5 and v = 0.5, adding gives 0.75,
// subtracting and intersecting 0.25.
inline double Combine(TMaskOp op, double a, double v) {
  switch (op) {
    case TMaskOp::moSubtract: return a * (1 - v);
    case TMaskOp::moIntersect: return a * v;
    default: return a + v - a * v;
  }
}

}  // namespace

// AWidth and AHeight set the units: later X and Y must be pixels of an image of this size, or
// shapes and maps land elsewhere.
TMaskEvaluator::TMaskEvaluator(const TMask& AMask, double AWidth, double AHeight, std::string_view ACacheKey) {
  FInvert = AMask.Invert;
  FDensity = Clamp<double>(AMask.Density, 0.0, 1.0);
  const double W = AWidth, H = AHeight;
  std::int64_t budget = BrushWorkBound(W, H);  // shared by the mask's brush components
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
        // A line shorter than 0.001 px counts as having no length, which also avoids dividing by
        // zero.
        p.InvLen2 = l2 < 1e-6 ? 0 : 1 / l2;
        // Catches NaN, which fails the comparison above and would otherwise reach every pixel.
        if (!std::isfinite(p.InvLen2)) p.InvLen2 = 0;
        break;
      }
      case TMaskKind::mkRadial: {
        p.CX = c.X1 * W;
        p.CY = c.Y1 * H;
        const double a = c.Angle * std::numbers::pi / 180;
        p.Cos = std::cos(a);
        p.Sin = std::sin(a);
        // The floor of 0.001 px keeps the reciprocal finite for a radius of zero.
        p.InvRX = 1 / std::max(c.RX * W, 0.001);
        p.InvRY = 1 / std::max(c.RY * W, 0.001);
        // The least feather keeps 1 - Inner, a divisor in RadialValue, above zero.
        p.Inner = 1 - std::max(c.Feather, 0.002);
        break;
      }
      case TMaskKind::mkBrush: {
        // The component's index keeps brushes of one mask apart in the cache: key "m7" and index 2
        // give "m7.2".
        const std::string key = ACacheKey.empty() ? std::string() : std::string(ACacheKey) + "." + std::to_string(i);
        TBrushMap m = BrushMapFor(c.Strokes, W, H, key, budget);
        p.MapW = m.W;
        p.MapH = m.H;
        p.Map = std::move(m.Data);
        // From image to map pixels: an image 2560 wide has a map 1280 wide, so the scale is 0.5.
        p.MapSX = p.MapW / W;
        p.MapSY = p.MapH / H;
        break;
      }
      case TMaskKind::mkLuminosity:
        p.LumLo = c.X1;
        p.LumHi = c.X2;
        // The constant keeps a slope, and so a nonzero divisor, at feather 0.
        p.LumFall = c.Feather * 0.3 + 0.02;
        FNeedsLum = true;
        break;
      case TMaskKind::mkColor:
        p.ColHue = c.X1;
        p.ColRange = c.X2;
        p.ColFall = c.X2 * c.Feather + 4;
        p.ColSat = c.Y1;
        FNeedsColor = true;
        break;
      case TMaskKind::mkSubject: {
        std::vector<std::uint8_t> bytes;
        // One factor is widened first so that the product is formed in 64 bits.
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
          // The op still matters at value 0: an intersect clears the coverage, while add and
          // subtract leave it as it was.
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
    // The first part sets the coverage and its op is ignored; a leading subtract would otherwise
    // act on nothing.
    a = i == 0 ? v : Combine(FParts[i].Op, a, v);
  }
  // Inversion comes before density: a = 0.25 inverted at density 0.5 gives 0.375. A mask without
  // parts gives 0, or the full density when inverted.
  const double r = FInvert ? 1 - a : a;
  return static_cast<float>(r * FDensity);
}

// The fold of ValuePixel with the loops swapped: each part runs over a chunk of pixels before the
// next part starts. Lum, Hue and Sat may be null; X, Y and Out need Count values.
void TMaskEvaluator::ValueSpan(const float* X, const float* Y, const float* Lum, const float* Hue, const float* Sat,
                               float* Out, int Count) const {
  constexpr int kChunk = 256;
  double acc[kChunk];
  for (int base = 0; base < Count; base += kChunk) {
    const int n = std::min(kChunk, Count - base);
    const float* x = X + base;
    const float* y = Y + base;
    // Otherwise the first part fills acc, which starts uninitialised.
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
        case TMaskKind::mkLinear:
          // LinearSpan has no test for this case and would return full coverage.
          if (p.InvLen2 == 0) {
            run([](int) { return 0.0; });
          } else {
            double v[kChunk];
            LinearSpan(p.AX, p.AY, p.DX, p.DY, p.InvLen2, x, y, n, v);
            run([&v](int i) { return v[i]; });
          }
          break;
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
          // Lum is indexed from the start of the span, unlike x and y, which are already moved to
          // the chunk. Without it, each pixel counts as 0.5.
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

// Builds and checks everything in local variables before appending, so a refusal changes nothing
// in ADesc but Why.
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
    // These op numbers, the kind numbers below and the order of the values in P form the layout
    // the description's reader relies on.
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
        // The last value is where this part's map will start in MapData: with 1000 values there
        // already and a first map of 200, the second starts at 1200.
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
  // Has to be taken before the parts are appended, while the size is still the index of the first
  // one.
  m.CompFirst = static_cast<std::int32_t>(ADesc.Comps.size());
  m.CompCount = static_cast<std::int32_t>(FParts.size());
  m.LookIndex = ALookIndex;
  m.Flags = (FInvert ? GpuMaskInverted : 0) | (AShow ? GpuMaskShown : 0);
  m.Density = static_cast<float>(FDensity);
  ADesc.Masks.push_back(m);
  ADesc.Comps.insert(ADesc.Comps.end(), comps.begin(), comps.end());
  ADesc.MapData.reserve(ADesc.MapData.size() + mapValues);
  // Appends the maps in the order in which the offsets were counted above; another order would
  // make parts read each other's maps.
  for (const TPart& p : FParts)
    if (p.Kind == TMaskKind::mkBrush || p.Kind == TMaskKind::mkSubject)
      ADesc.MapData.insert(ADesc.MapData.end(), p.Map.begin(), p.Map.end());
  // The flags are only ever raised, so what earlier masks need is kept.
  if (FNeedsLum) ADesc.NeedsLum = true;
  if (FNeedsColor) ADesc.NeedsColor = true;
  return true;
}

}  // namespace orvid
