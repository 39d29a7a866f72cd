/*
 * Reads colours from a linear image at full-resolution positions and uses them to propose a spot's
 * source and to fit the gains that adapt that source to its target. Both tasks turn the spot into
 * a pixel shape and sample a ring just outside it, as the inside holds the blemish. FindSpotSource
 * shifts the ring and the inner points together to each candidate place and returns the cheapest
 * without changing the spot. FitSpotGains reads the source stored in the spot, so a new source has
 * to be stored before the gains are fitted.
 */
#include "develop/USpotHeal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace orvid {

namespace {

// The full-resolution size; an image that does not know it stands for itself.
void NativeSize(const TLinearImage& image, double& nw, double& nh) {
  nw = image.NativeWidth() > 0 ? image.NativeWidth() : image.Width();
  nh = image.NativeHeight() > 0 ? image.NativeHeight() : image.Height();
}

bool HasPixels(const ILinearImage& image) { return image && image->Width() > 0 && image->Height() > 0; }

// A gamma-like brightness of linear values, for comparing places.
double SearchLuma(const ILinearImage& image, double x, double y) {
  double r, g, b;
  SampleLinearRgb(image, x, y, r, g, b);
  // The root spreads the shadows: linear 0.01 and 0.04 become 0.1 and 0.2. Negative sums are cut
  // to 0 first, as they have no root.
  return std::sqrt(std::max(0.0, 0.3 * r + 0.6 * g + 0.1 * b));
}

void Circle(std::vector<TPt>& out, double cx, double cy, double radius, int count) {
  for (int i = 0; i < count; ++i) {
    const double a = 2 * std::numbers::pi * i / count;
    out.push_back({cx + std::cos(a) * radius, cy + std::sin(a) * radius});
  }
}

}  // namespace

void SampleLinearRgb(const ILinearImage& image, double x, double y, double& r, double& g, double& b) {
  r = g = b = 0;
  if (!HasPixels(image)) return;
  const int w = image->Width();
  const int h = image->Height();
  double nw, nh;
  NativeSize(*image, nw, nh);
  // Pixel centres lie at half positions. In a level 1000 wide of a photo 2000 wide, x = 11 maps to
  // 5.5 - 0.5 = 5, exactly the centre of pixel 5.
  double fx = x * w / nw - 0.5;
  double fy = y * h / nh - 0.5;
  // Beyond one pixel outside the edge every read clamps to the edge anyway; this also keeps a
  // position that is not a number away from the integer conversion.
  if (!(fx >= -1)) fx = -1;
  if (fx > w) fx = w;
  if (!(fy >= -1)) fy = -1;
  if (fy > h) fy = h;
  const double flx = std::floor(fx);
  const double fly = std::floor(fy);
  const double tx = fx - flx;
  const double ty = fy - fly;
  const int x0 = static_cast<int>(flx);
  const int y0 = static_cast<int>(fly);
  // At an edge both neighbours clamp to the same pixel, so the difference between them is 0 and
  // the edge colour continues outwards.
  const int xa = std::clamp(x0, 0, w - 1);
  const int xb = std::clamp(x0 + 1, 0, w - 1);
  const std::uint16_t* row0 = image->Row(std::clamp(y0, 0, h - 1));
  const std::uint16_t* row1 = image->Row(std::clamp(y0 + 1, 0, h - 1));
  double out[3];
  for (int c = 0; c < 3; ++c) {
    // In this form a flat area reads back exactly, whatever the weights.
    const double p00 = row0[3 * xa + c], p10 = row0[3 * xb + c];
    const double p01 = row1[3 * xa + c], p11 = row1[3 * xb + c];
    const double top = p00 + (p10 - p00) * tx;
    const double bottom = p01 + (p11 - p01) * tx;
    out[c] = (top + (bottom - top) * ty) / 65535.0;
  }
  r = out[0];
  g = out[1];
  b = out[2];
}

// Places candidates beside each segment and round both ends without regard to the rest of the
// path, then removes those too near to any part of it. The result can be empty, which both callers
// handle.
std::vector<TPt> RingPoints(const TShape& shape, double k) {
  std::vector<TPt> raw;
  const std::size_t n = shape.Pts.size() / 2;
  const double d = k * shape.R;
  if (n < 2) {
    const double cx = n == 1 ? shape.Pts[0] : shape.CX;
    const double cy = n == 1 ? shape.Pts[1] : shape.CY;
    Circle(raw, cx, cy, d, 32);
  } else {
    const double* p = shape.Pts.data();
    double len = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) len += std::hypot(p[2 * i + 2] - p[2 * i], p[2 * i + 3] - p[2 * i + 1]);
    // Half a radius between samples, or more on a long path to limit their number: with R 10 and
    // length 960 the step is 20 rather than 5.
    const double step = std::max(0.5 * shape.R, len / 48);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const double ax = p[2 * i], ay = p[2 * i + 1];
      const double dx = p[2 * i + 2] - ax, dy = p[2 * i + 3] - ay;
      const double g = std::hypot(dx, dy);
      // A segment without length has no direction to take a normal from.
      if (!(g >= 1e-9)) continue;
      double divisions = std::nearbyint(g / step);  // halves to even
      if (!(divisions >= 1)) divisions = 1;
      divisions = std::min(divisions, 4096.0);
      const int h = static_cast<int>(divisions);
      // The direction turned by a right angle and scaled to length d: for (3, 4) and d = 10 it is
      // (-8, 6).
      const double nx = -dy * d / g;
      const double ny = dx * d / g;
      // Stops short of the segment's end, where the next segment starts; the last end gets its
      // circle below.
      for (int j = 0; j < h; ++j) {
        const double t = static_cast<double>(j) / h;
        const double x = ax + t * dx, y = ay + t * dy;
        raw.push_back({x + nx, y + ny});
        raw.push_back({x - nx, y - ny});
      }
    }
    Circle(raw, p[0], p[1], d, 16);
    Circle(raw, p[2 * n - 2], p[2 * n - 1], d, 16);
  }
  std::vector<TPt> ring;
  ring.reserve(raw.size());
  // The slack of 0.05 radii keeps points that rounding puts slightly under distance d. With R 20
  // and k 1.15 they lie at 23 and are dropped below 22.
  const double least = shape.R * (k - 0.05);
  for (const TPt& q : raw)
    if (ShapeDistance(shape, q.X, q.Y) >= least) ring.push_back(q);
  return ring;
}

std::vector<TPt> InnerPoints(const TShape& shape) {
  std::vector<TPt> out;
  const std::size_t n = shape.Pts.size() / 2;
  if (n >= 2) {
    // Whole-number division, so long paths give 48 to 95 points: 95 are all taken, 96 become 48.
    const std::size_t every = n <= 48 ? 1 : n / 48;
    for (std::size_t i = 0; i < n; i += every) out.push_back({shape.Pts[2 * i], shape.Pts[2 * i + 1]});
    return out;
  }
  const double cx = n == 1 ? shape.Pts[0] : shape.CX;
  const double cy = n == 1 ? shape.Pts[1] : shape.CY;
  // The radius changes from point to point while the angle advances, so the three rings are each
  // spread round the whole circle.
  for (int i = 0; i < 32; ++i) {
    const double a = 2 * std::numbers::pi * i / 32 + 0.3;
    const double r = shape.R * (0.3 + 0.3 * (i % 3));
    out.push_back({cx + std::cos(a) * r, cy + std::sin(a) * r});
  }
  return out;
}

void FitPlane(std::span<const double> u, std::span<const double> v, std::span<const double> z, double& a, double& b,
              double& c) {
  const std::size_t n = std::min({u.size(), v.size(), z.size()});
  double su = 0, sv = 0, suu = 0, svv = 0, suv = 0, sz = 0, suz = 0, svz = 0;
  for (std::size_t i = 0; i < n; ++i) {
    su += u[i];
    sv += v[i];
    suu += u[i] * u[i];
    svv += v[i] * v[i];
    suv += u[i] * v[i];
    sz += z[i];
    suz += u[i] * z[i];
    svz += v[i] * z[i];
  }
  const double nn = static_cast<double>(n);
  // Normal equations [n su sv; su suu suv; sv suv svv] (a b c) = (sz suz svz), by Cramer's rule.
  const auto det3 = [](double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
                       double m22) {
    return m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20) + m02 * (m10 * m21 - m11 * m20);
  };
  const double det = det3(nn, su, sv, su, suu, suv, sv, suv, svv);
  // Points on one line give a determinant of 0 and go to the constant below, as does a determinant
  // that is not a number.
  if (n >= 3 && std::abs(det) > 1e-9) {
    a = det3(sz, su, sv, suz, suu, suv, svz, suv, svv) / det;
    b = det3(nn, sz, sv, su, suz, suv, sv, svz, svv) / det;
    c = det3(nn, su, sz, su, suu, suz, sv, suv, svz) / det;
    // A nearly singular system can still overflow; such a plane is no better than a constant.
    if (std::abs(a) <= FLT_MAX && std::abs(b) <= FLT_MAX && std::abs(c) <= FLT_MAX) return;
  }
  // Without points the constant is 1, which as a gain changes nothing.
  a = n == 0 ? 1.0 : sz / nn;
  b = 0;
  c = 0;
}

bool FindSpotSource(const ILinearImage& image, const TSpot& spot, double& sx, double& sy) {
  // Set before any check, so each early return leaves the spot's own source in the results.
  sx = spot.SX;
  sy = spot.SY;
  if (!HasPixels(image)) return false;
  double nw, nh;
  NativeSize(*image, nw, nh);
  const TShape shape = SpotShape(spot, nw, nh);
  const double bw = shape.MaxX - shape.MinX;
  const double bh = shape.MaxY - shape.MinY;
  if (!(bw <= nw / 2 && bh <= nh / 2)) return false;

  const std::vector<TPt> ring = RingPoints(shape, 1.15);
  const std::vector<TPt> inner = InnerPoints(shape);
  if (ring.empty()) return false;
  std::vector<double> target(ring.size());
  for (std::size_t k = 0; k < ring.size(); ++k) target[k] = SearchLuma(image, ring[k].X, ring[k].Y);

  const double factors[3] = {1.1, 1.6, 2.3};
  const double margin = 0.2 * shape.R;
  bool found = false;
  double bestCost = 0, bestX = 0, bestY = 0;
  std::vector<double> lumas(ring.size());
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 16; ++j) {
      const double theta = 2 * std::numbers::pi * j / 16;
      // The extent of the shape's box along this direction. A shift of 1.1 times that clears the
      // box: for 20 by 20 at 45 degrees e is 28.3 and the shift is 22 each way, so source and
      // target boxes do not overlap.
      const double e = std::abs(std::cos(theta)) * bw + std::abs(std::sin(theta)) * bh;
      const double ox = std::cos(theta) * e * factors[i];
      const double oy = std::sin(theta) * e * factors[i];
      // The ring reaches 0.15 radii beyond the box, so the margin of 0.2 keeps its samples inside
      // the photo, where no edge clamping can fake a match.
      if (shape.MinX + ox - margin < 0 || shape.MinY + oy - margin < 0 || shape.MaxX + ox + margin > nw ||
          shape.MaxY + oy + margin > nh)
        continue;
      double mismatch = 0, mean = 0;
      for (std::size_t k = 0; k < ring.size(); ++k) {
        lumas[k] = SearchLuma(image, ring[k].X + ox, ring[k].Y + oy);
        const double diff = lumas[k] - target[k];
        mismatch += diff * diff;
        mean += lumas[k];
      }
      mismatch /= static_cast<double>(ring.size());
      mean /= static_cast<double>(ring.size());
      // How far the candidate's inside strays from the mean of its own ring. Detail there, which
      // would be copied into the spot, makes the place dearer.
      double flatness = 0;
      for (const TPt& q : inner) {
        const double diff = SearchLuma(image, q.X + ox, q.Y + oy) - mean;
        flatness += diff * diff;
      }
      flatness /= std::max<double>(1, static_cast<double>(inner.size()));
      // Farther places pay 5% and 10% more: 0.0097 at the middle distance costs 0.0102 and loses
      // to 0.0100 at the nearest.
      const double cost = (mismatch + flatness) * (1 + 0.05 * i);
      if (!found || cost < bestCost) {
        found = true;
        bestCost = cost;
        bestX = ox;
        bestY = oy;
      }
    }
  }
  if (!found) return false;
  sx = spot.X + bestX / nw;
  sy = spot.Y + bestY / nh;
  return true;
}

void FitSpotGains(const ILinearImage& image, TSpot& spot) {
  spot.Gain = kIdentitySpotGain;
  if (!HasPixels(image)) return;
  double nw, nh;
  NativeSize(*image, nw, nh);
  const TShape shape = SpotShape(spot, nw, nh);
  const std::vector<TPt> ring = RingPoints(shape, 1.1);
  const double ox = (spot.SX - spot.X) * nw;
  const double oy = (spot.SY - spot.Y) * nh;
  std::vector<double> u(ring.size()), v(ring.size());
  std::vector<double> ratio[3];
  for (auto& r : ratio) r.resize(ring.size());
  for (std::size_t k = 0; k < ring.size(); ++k) {
    double t[3], s[3];
    SampleLinearRgb(image, ring[k].X, ring[k].Y, t[0], t[1], t[2]);
    SampleLinearRgb(image, ring[k].X + ox, ring[k].Y + oy, s[0], s[1], s[2]);
    // The same coordinates as in TSpotStage::Sample, which evaluates these planes; a change to one
    // has to be made in both.
    u[k] = (ring[k].X - shape.CX) / shape.Reach;
    v[k] = (ring[k].Y - shape.CY) / shape.Reach;
    // The small addend avoids a division by zero and draws the ratio of two near-black samples
    // towards 1. The clamp stops single points from tilting the plane: 0.5 over 0 gives 5001 and
    // counts as 4.
    for (int c = 0; c < 3; ++c) ratio[c][k] = std::clamp((t[c] + 0.0001) / (s[c] + 0.0001), 0.25, 4.0);
  }
  for (int c = 0; c < 3; ++c) {
    double a, b, cc;
    FitPlane(u, v, ratio[c], a, b, cc);
    spot.Gain[3 * c] = static_cast<float>(a);
    spot.Gain[3 * c + 1] = static_cast<float>(b);
    spot.Gain[3 * c + 2] = static_cast<float>(cc);
  }
}

}  // namespace orvid
