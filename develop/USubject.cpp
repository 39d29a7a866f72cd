/*
 * Finds a photo's main subject from colour, position and detail, and returns it as a small soft
 * coverage mask. DetectSubject drives the other functions: the image is averaged into a coarse Lab
 * grid, the border colours become background clusters, and each cell is rated by how far its
 * colour lies from them. That rating seeds three rounds of fitting subject and background colour
 * models and smoothing the resulting probabilities. The final mask is then cleaned, size-checked
 * and softened. Every plane and mask is row-major, with cell (x, y) at y * gw + x, and no state
 * outlives a call.
 */
#include "develop/USubject.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/UClamp.h"

namespace orvid {

namespace {

// Bounds the longer grid side, so the work after the averaging step does not grow with the photo.
constexpr int kMaxGridSide = 320;
// Both the smallest grid side and the smallest image side DetectSubject accepts. Together these
// mean that a detection grid is never finer than its image, so each of its cells receives pixels.
constexpr int kMinSide = 16;

// Squared colour distance; lightness counts 0.6.
inline float Dist2(float l0, float a0, float b0, float l1, float a1, float b1) {
  // The factor is applied before squaring, so lightness weighs 0.36 in the sum: a difference of 10
  // in L adds 36, the same difference in a or b adds 100.
  const float dl = 0.6f * (l0 - l1), da = a0 - a1, db = b0 - b1;
  return dl * dl + da * da + db * db;
}
inline float Dist2(const TLabColor& c, const TCluster& k) { return Dist2(c.L, c.A, c.B, k.L, k.A, k.B); }
inline float Dist2(const TLabColor& c, const TLabColor& k) { return Dist2(c.L, c.A, c.B, k.L, k.A, k.B); }

// The CIE Lab curve: a cube root, with a straight line near black where the root's slope would run
// to infinity. Zero gives 16/116, which makes L exactly 0 up to rounding.
double LabF(double t) {
  t = std::max(t, 0.0);
  return t > 0.008856451679035631 ? std::cbrt(t) : (903.2962962962963 * t + 16.0) / 116.0;
}

// The 8 neighbours in their fixed order.
constexpr std::array<std::array<int, 2>, 8> kNeighbours = {
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

TLabColor CellColor(std::span<const float> l, std::span<const float> a, std::span<const float> b, std::size_t i) {
  return {l[i], a[i], b[i]};
}

}  // namespace

// One scale serves both sides and never enlarges: 6000 x 4000 gives 320 x 213. The minimum can
// change the proportions of a narrow photo: 3200 x 100 gives 320 x 16. The innermost 1 prevents a
// division by zero for an empty image.
void SubjectGridSize(int w, int h, int& gw, int& gh) {
  const double s = std::min(1.0, static_cast<double>(kMaxGridSide) / std::max(std::max(w, h), 1));
  gw = std::max(kMinSide, static_cast<int>(std::nearbyint(w * s)));
  gh = std::max(kMinSide, static_cast<int>(std::nearbyint(h * s)));
}

// Averages the linear values first and converts the mean to Lab afterwards, holding sums for just
// one row of cells at a time. The planes are zeroed up front, so an image without pixels leaves
// them at 0.
void ImageToLabGrid(const TLinearImage& image, int gw, int gh, std::vector<float>& l, std::vector<float>& a,
                    std::vector<float>& b) {
  const std::size_t n = static_cast<std::size_t>(gw) * gh;
  l.assign(n, 0.0f);
  a.assign(n, 0.0f);
  b.assign(n, 0.0f);
  const int w = image.Width(), h = image.Height();
  if (w <= 0 || h <= 0 || gw <= 0 || gh <= 0) return;

  // Column x belongs to cell x * gw div w; start[c] is the first column of cell c.
  std::vector<int> start(static_cast<std::size_t>(gw) + 1);
  // Rounding c * w / gw up gives the first column whose cell is c. With w = 10 and gw = 4 the
  // starts are 0, 3, 5, 8, 10. The extra last entry equals w and closes the final cell.
  for (int c = 0; c <= gw; ++c)
    start[static_cast<std::size_t>(c)] =
        static_cast<int>(std::min<std::int64_t>(w, (static_cast<std::int64_t>(c) * w + gw - 1) / gw));
  std::vector<std::uint64_t> sum(static_cast<std::size_t>(gw) * 3);

  // Converts the finished sums into row gy of the planes, then clears them for the next row of
  // cells. A cell that received no pixels keeps its 0.
  auto flush = [&](int gy, std::int64_t rows) {
    for (int c = 0; c < gw; ++c) {
      const std::int64_t count = rows * (start[static_cast<std::size_t>(c) + 1] - start[static_cast<std::size_t>(c)]);
      const std::size_t i = static_cast<std::size_t>(gy) * gw + c;
      std::uint64_t* s = &sum[static_cast<std::size_t>(c) * 3];
      if (count > 0) {
        // Averages and scales 0 .. 65535 to 0 .. 1 in a single factor.
        const double k = 1.0 / (static_cast<double>(count) * 65535.0);
        const double r = s[0] * k, g = s[1] * k, bl = s[2] * k;
        // The rows of this matrix sum very nearly to the white point 0.9642, 1, 0.8249 divided out
        // below, so equal channels come out neutral: 1, 1, 1 gives L 100 with a and b close to 0.
        const double x = 0.7977604897 * r + 0.1351858372 * g + 0.0313493496 * bl;
        const double y = 0.2880711282 * r + 0.7118432178 * g + 0.000085654 * bl;
        const double z = 0.8251046025 * bl;
        const double fx = LabF(x / 0.9642), fy = LabF(y), fz = LabF(z / 0.8249);
        l[i] = static_cast<float>(116.0 * fy - 16.0);
        a[i] = static_cast<float>(500.0 * (fx - fy));
        b[i] = static_cast<float>(200.0 * (fy - fz));
      }
      s[0] = s[1] = s[2] = 0;
    }
  };

  int gy = 0;
  std::int64_t rows = 0;
  for (int y = 0; y < h; ++y) {
    // cy never decreases as y grows, so a change means that the previous row of cells is complete
    // and can be flushed.
    const int cy = static_cast<int>(static_cast<std::int64_t>(y) * gh / h);
    if (cy != gy) {
      flush(gy, rows);
      gy = cy;
      rows = 0;
    }
    ++rows;
    const std::uint16_t* p = image.Row(y);
    for (int c = 0; c < gw; ++c) {
      const int x0 = start[static_cast<std::size_t>(c)], x1 = start[static_cast<std::size_t>(c) + 1];
      std::uint64_t sr = 0, sg = 0, sb = 0;
      for (const std::uint16_t* q = p + 3 * static_cast<std::int64_t>(x0); q < p + 3 * static_cast<std::int64_t>(x1);
           q += 3) {
        sr += q[0];
        sg += q[1];
        sb += q[2];
      }
      std::uint64_t* s = &sum[static_cast<std::size_t>(c) * 3];
      s[0] += sr;
      s[1] += sg;
      s[2] += sb;
    }
  }
  // The last row of cells sees no further change of cy, so it has to be flushed here.
  flush(gy, rows);
}

// Blurs in place, rows first and then columns, giving a square window of side 2 * radius + 1.
// Beyond an edge the edge value repeats, so a flat plane keeps its level: 0, 0, 9 with radius 1
// becomes 0, 3, 6.
void BoxBlur(std::span<float> plane, int gw, int gh, int radius) {
  if (radius <= 0 || gw <= 0 || gh <= 0) return;
  const float inv = 1.0f / static_cast<float>(2 * radius + 1);
  std::vector<float> line(static_cast<std::size_t>(std::max(gw, gh)));
  auto pass = [&](int count, int lines, std::size_t step, std::size_t lineStep) {
    for (int j = 0; j < lines; ++j) {
      float* base = plane.data() + static_cast<std::size_t>(j) * lineStep;
      // Works from a copy of the line, because the results overwrite the plane and would otherwise
      // feed into the sums of later cells.
      for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = base[static_cast<std::size_t>(i) * step];
      for (int i = 0; i < count; ++i) {
        float s = 0.0f;
        for (int k = -radius; k <= radius; ++k)
          s += line[static_cast<std::size_t>(std::clamp(i + k, 0, count - 1))];
        base[static_cast<std::size_t>(i) * step] = s * inv;
      }
    }
  };
  pass(gw, gh, 1, static_cast<std::size_t>(gw));
  pass(gh, gw, static_cast<std::size_t>(gw), 1);
}

// Takes every k-th set cell in row order, so the same mask gives the same samples. maxCount sets
// the stride and is not an exact cap: 11999 set cells with maxCount 6000 give k = 1 and return all
// 11999.
std::vector<TLabColor> SampleColors(std::span<const std::uint8_t> mask, std::span<const float> l,
                                    std::span<const float> a, std::span<const float> b, int maxCount) {
  std::vector<TLabColor> out;
  std::int64_t n = 0;
  for (std::uint8_t m : mask) n += m ? 1 : 0;
  if (n == 0 || maxCount <= 0) return out;
  const std::int64_t k = std::max<std::int64_t>(1, n / maxCount);
  out.reserve(static_cast<std::size_t>(n / k + 1));
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    if (seen % k == 0) out.push_back(CellColor(l, a, b, i));
    ++seen;
  }
  return out;
}

// K-means without random numbers, so equal input gives equal clusters. Returns at most min(k,
// samples) clusters, and none for empty input. Each carries the spread and log weight that the two
// scoring functions below rely on.
std::vector<TCluster> ClusterColors(std::span<const TLabColor> samples, int k) {
  std::vector<TCluster> out;
  const std::size_t n = samples.size();
  if (n == 0 || k <= 0) return out;
  const std::size_t kk = std::min(static_cast<std::size_t>(k), n);

  // Seeding: the sample nearest the mean, then each time the sample farthest from all centres.
  double ml = 0, ma = 0, mb = 0;
  for (const TLabColor& s : samples) {
    ml += s.L;
    ma += s.A;
    mb += s.B;
  }
  const TLabColor mean{static_cast<float>(ml / n), static_cast<float>(ma / n), static_cast<float>(mb / n)};
  std::size_t first = 0;
  float bestD = std::numeric_limits<float>::max();
  for (std::size_t i = 0; i < n; ++i) {
    const float d = Dist2(samples[i], mean);
    if (d < bestD) {
      bestD = d;
      first = i;
    }
  }
  std::vector<TLabColor> centres = {samples[first]};
  std::vector<float> dmin(n);
  for (std::size_t i = 0; i < n; ++i) dmin[i] = Dist2(samples[i], centres[0]);
  // dmin holds each sample's distance to its nearest centre, so only the newest centre needs
  // measuring. If all samples are alike, a centre is repeated; the strict comparison below then
  // never assigns a sample to the repeat, and it is dropped at the end.
  while (centres.size() < kk) {
    std::size_t far = 0;
    for (std::size_t i = 1; i < n; ++i)
      if (dmin[i] > dmin[far]) far = i;
    centres.push_back(samples[far]);
    for (std::size_t i = 0; i < n; ++i) dmin[i] = std::min(dmin[i], Dist2(samples[i], centres.back()));
  }

  std::vector<int> assign(n);
  std::vector<std::int64_t> count(kk);
  std::vector<std::array<double, 3>> acc(kk);
  for (int round = 0; round < 8; ++round) {
    std::fill(count.begin(), count.end(), 0);
    std::fill(acc.begin(), acc.end(), std::array<double, 3>{0, 0, 0});
    for (std::size_t i = 0; i < n; ++i) {
      int best = 0;
      float bd = Dist2(samples[i], centres[0]);
      for (std::size_t c = 1; c < kk; ++c) {
        const float d = Dist2(samples[i], centres[c]);
        if (d < bd) {
          bd = d;
          best = static_cast<int>(c);
        }
      }
      assign[i] = best;
      ++count[static_cast<std::size_t>(best)];
      acc[static_cast<std::size_t>(best)][0] += samples[i].L;
      acc[static_cast<std::size_t>(best)][1] += samples[i].A;
      acc[static_cast<std::size_t>(best)][2] += samples[i].B;
    }
    // A cluster that won no samples keeps its old centre, which avoids dividing by zero and lets
    // it win samples in a later round.
    for (std::size_t c = 0; c < kk; ++c)
      if (count[c] > 0)
        centres[c] = {static_cast<float>(acc[c][0] / count[c]), static_cast<float>(acc[c][1] / count[c]),
                      static_cast<float>(acc[c][2] / count[c])};
  }

  // Uses the assignment of the last round, the same one count describes, measured against the
  // centres as finally moved.
  std::vector<double> spread(kk, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    spread[static_cast<std::size_t>(assign[i])] += Dist2(samples[i], centres[static_cast<std::size_t>(assign[i])]);
  for (std::size_t c = 0; c < kk; ++c) {
    if (count[c] == 0) continue;
    TCluster cl;
    cl.L = centres[c].L;
    cl.A = centres[c].A;
    cl.B = centres[c].B;
    // The deviation per channel, hence the 3: a spread of 30000 over 100 samples gives 10. The
    // floor of 4 keeps a perfectly flat colour from getting sigma 0, which would break the
    // divisions by it.
    cl.Sigma = static_cast<float>(std::max(4.0, std::sqrt(spread[c] / (3.0 * count[c]))));
    cl.LogW = static_cast<float>(std::log(static_cast<double>(count[c]) / n));
    // Log of weight over sigma cubed, the part of a Gaussian's log density that does not depend on
    // the colour. The constant shared by all clusters is left out, as it cancels when two scores
    // are subtracted.
    cl.LogNorm = static_cast<float>(cl.LogW - 3.0 * std::log(static_cast<double>(cl.Sigma)));
    cl.InvSigma2 = static_cast<float>(1.0 / (static_cast<double>(cl.Sigma) * cl.Sigma));
    out.push_back(cl);
  }
  return out;
}

// Removes clusters whose share of the samples is below minWeight, without rescaling the weights of
// the rest. If none would remain, all are kept, so a non-empty model stays non-empty.
std::vector<TCluster> DropLightClusters(std::span<const TCluster> clusters, float minWeight) {
  std::vector<TCluster> out;
  for (const TCluster& c : clusters)
    if (std::exp(c.LogW) >= minWeight) out.push_back(c);
  if (out.empty()) out.assign(clusters.begin(), clusters.end());
  return out;
}

// Keeps the clusters that spread along the border: those found on at least two sides, or holding a
// third of all border cells. A colour touching a single side, such as a person cut off by the
// bottom edge, is thereby left out unless it is that large.
std::vector<TCluster> BackgroundClusters(std::span<const TCluster> clusters, std::span<const float> l,
                                         std::span<const float> a, std::span<const float> b, int gw, int gh,
                                         int border) {
  const std::size_t k = clusters.size();
  if (k == 0) return {};
  // Cells per side (top, bottom, left, right) and cluster.
  std::vector<std::array<std::int64_t, 4>> held(k, {0, 0, 0, 0});
  std::array<std::int64_t, 4> sideCells{0, 0, 0, 0};
  std::int64_t total = 0;
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      if (!(x < border || y < border || x >= gw - border || y >= gh - border)) continue;
      // Assigns a corner cell to its nearest side so that it counts once. Ties go to the earlier
      // entry: (0, 0) counts as top.
      const int dist[4] = {y, gh - 1 - y, x, gw - 1 - x};
      int side = 0;
      for (int s = 1; s < 4; ++s)
        if (dist[s] < dist[side]) side = s;
      const TLabColor c = CellColor(l, a, b, static_cast<std::size_t>(y) * gw + x);
      std::size_t best = 0;
      float bd = Dist2(c, clusters[0]);
      for (std::size_t j = 1; j < k; ++j) {
        const float d = Dist2(c, clusters[j]);
        if (d < bd) {
          bd = d;
          best = j;
        }
      }
      ++held[best][static_cast<std::size_t>(side)];
      ++sideCells[static_cast<std::size_t>(side)];
      ++total;
    }
  std::vector<TCluster> out;
  for (std::size_t j = 0; j < k; ++j) {
    int sides = 0;
    std::int64_t all = 0;
    for (std::size_t s = 0; s < 4; ++s) {
      all += held[j][s];
      // A side counts once the cluster holds a twelfth of its cells, 100 of 1200 for instance.
      // Without the first test, a side with no cells would count for every cluster.
      if (sideCells[s] > 0 && held[j][s] * 12 >= sideCells[s]) ++sides;
    }
    if (sides >= 2 || (total > 0 && all * 3 >= total)) out.push_back(clusters[j]);
  }
  // Callers need some background model, so when no cluster qualifies all of them are used.
  if (out.empty()) out.assign(clusters.begin(), clusters.end());
  return out;
}

// Distance in units of each cluster's own sigma, ignoring its weight; a widely spread cluster
// therefore reaches further. An empty list gives the largest float.
float NearestClusterDistance(std::span<const TCluster> clusters, const TLabColor& c) {
  float best = std::numeric_limits<float>::max();
  for (const TCluster& k : clusters) best = std::min(best, std::sqrt(Dist2(c, k)) / k.Sigma);
  return best;
}

// Log density of the best single cluster, not the sum over the mixture. Here weight and spread
// both count, unlike in the distance above.
float BestClusterScore(std::span<const TCluster> clusters, const TLabColor& c) {
  float best = std::numeric_limits<float>::lowest();
  for (const TCluster& k : clusters) best = std::max(best, k.LogNorm - 0.5f * Dist2(c, k) * k.InvSigma2);
  return best;
}

// Otsu's method: tries each split of a 64-bin histogram over 0 .. 1 and takes the one that best
// separates the means of the two groups, weighted by their sizes.
float OtsuThreshold(std::span<const float> values) {
  std::array<std::int64_t, 64> hist{};
  for (float v : values) {
    // NaN and values below 0 land in the first bin.
    const float f = v * 64.0f;
    // The upper bound is tested first, so infinity and large values reach bin 63 without being
    // cast to int, which would be undefined.
    const int bin = f >= 63.0f ? 63 : (f > 0.0f ? static_cast<int>(f) : 0);
    ++hist[static_cast<std::size_t>(bin)];
  }
  const std::int64_t n = static_cast<std::int64_t>(values.size());
  double sumAll = 0;
  for (int i = 0; i < 64; ++i) sumAll += static_cast<double>(i) * hist[static_cast<std::size_t>(i)];
  std::int64_t w0 = 0;
  double sum0 = 0;
  int chosen = -1;
  double best = -1.0;
  for (int i = 0; i < 64; ++i) {
    w0 += hist[static_cast<std::size_t>(i)];
    sum0 += static_cast<double>(i) * hist[static_cast<std::size_t>(i)];
    if (w0 == 0) continue;
    const std::int64_t w1 = n - w0;
    if (w1 == 0) break;
    const double m0 = sum0 / w0, m1 = (sumAll - sum0) / w1;
    const double measure = static_cast<double>(w0) * static_cast<double>(w1) * (m0 - m1) * (m0 - m1);
    // The first of equal splits wins: with values in bins 10 and 50 only, each split from 10 to 49
    // measures the same, and the result is 11/64.
    if (measure > best) {
      best = measure;
      chosen = i;
    }
  }
  // Values that all share one bin, or no values at all, offer no split; the result is then 33/64.
  if (chosen < 0) chosen = 32;
  return static_cast<float>(chosen + 1) / 64.0f;
}

// Drops minor regions first and fills holes second, so a small region dropped inside a hole is
// filled along with it. Regions join through sides, not corners. Inputs shorter than the grid
// leave the mask untouched.
void CleanSubjectMask(TGridMask& mask, std::span<const float> probability, int gw, int gh) {
  const std::size_t n = static_cast<std::size_t>(gw) * gh;
  if (gw <= 0 || gh <= 0 || mask.size() < n || probability.size() < n) return;
  auto neighbours4 = [gw, gh](std::size_t i, auto&& visit) {
    const int x = static_cast<int>(i % gw), y = static_cast<int>(i / gw);
    if (x > 0) visit(i - 1);
    if (x + 1 < gw) visit(i + 1);
    if (y > 0) visit(i - gw);
    if (y + 1 < gh) visit(i + gw);
  };

  // Label the regions in row order of their first cell.
  std::vector<std::int32_t> label(n, -1);
  std::vector<std::int64_t> cells;
  std::vector<double> mass;
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < n; ++i) {
    if (!mask[i] || label[i] >= 0) continue;
    const auto id = static_cast<std::int32_t>(cells.size());
    cells.push_back(0);
    mass.push_back(0.0);
    // Cells are labelled when pushed rather than when popped, so none enters the stack twice.
    label[i] = id;
    stack.push_back(i);
    while (!stack.empty()) {
      const std::size_t c = stack.back();
      stack.pop_back();
      ++cells.back();
      mass.back() += probability[c];
      neighbours4(c, [&](std::size_t q) {
        if (mask[q] && label[q] < 0) {
          label[q] = id;
          stack.push_back(q);
        }
      });
    }
  }

  // The main region has the greatest summed probability, so a confident region can beat a larger
  // doubtful one.
  int main = -1;
  for (std::size_t r = 0; r < mass.size(); ++r)
    if (mass[r] > 0.0 && (main < 0 || mass[r] > mass[static_cast<std::size_t>(main)])) main = static_cast<int>(r);
  const double mainMass = main >= 0 ? mass[static_cast<std::size_t>(main)] : 0.0;
  // On a 320 x 213 grid this is 454 cells. A secondary region needs this size as well as a quarter
  // of the main region's mass.
  const std::int64_t minCells = static_cast<std::int64_t>(n / 150);
  std::vector<std::uint8_t> keep(mass.size(), 0);
  for (std::size_t r = 0; r < mass.size(); ++r)
    keep[r] = static_cast<int>(r) == main || (mass[r] >= 0.25 * mainMass && cells[r] >= minCells);
  for (std::size_t i = 0; i < n; ++i)
    if (mask[i] && !keep[static_cast<std::size_t>(label[i])]) mask[i] = 0;

  // Fill holes: background the edge cannot reach becomes subject.
  std::vector<std::uint8_t> outside(n, 0);
  // The flood also moves through sides only, so it cannot slip through a diagonal gap in a
  // subject's outline.
  for (std::size_t i = 0; i < n; ++i) {
    const int x = static_cast<int>(i % gw), y = static_cast<int>(i / gw);
    const bool edge = x == 0 || y == 0 || x == gw - 1 || y == gh - 1;
    if (!edge || mask[i] || outside[i]) continue;
    outside[i] = 1;
    stack.push_back(i);
    while (!stack.empty()) {
      const std::size_t c = stack.back();
      stack.pop_back();
      neighbours4(c, [&](std::size_t q) {
        if (!mask[q] && !outside[q]) {
          outside[q] = 1;
          stack.push_back(q);
        }
      });
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!mask[i] && !outside[i]) mask[i] = 1;
}

// Returns false for a missing or small image, a weak rating, too few samples for a colour model,
// or an implausible area. The result is reset first and filled only after the last check, so a
// failure leaves it in its default state.
bool DetectSubject(const ILinearImage& image, TSubjectResult& result) {
  result = TSubjectResult{};
  if (!image || image->Width() < kMinSide || image->Height() < kMinSide) return false;
  int gw = 0, gh = 0;
  SubjectGridSize(image->Width(), image->Height(), gw, gh);
  const std::size_t n = static_cast<std::size_t>(gw) * gh;
  std::vector<float> l, a, b;
  ImageToLabGrid(*image, gw, gh, l, a, b);
  // Smooths out noise before anything reads the colours; the clusters, gradient and affinities
  // below all use these blurred planes.
  BoxBlur(l, gw, gh, 1);
  BoxBlur(a, gw, gh, 1);
  BoxBlur(b, gw, gh, 1);
  auto cell = [&](std::size_t i) { return CellColor(l, a, b, i); };

  // Background colours from the border.
  const int nb = static_cast<int>(std::nearbyint(0.05 * std::min(gw, gh)));
  // Five percent of the shorter side but at least 2 cells: 213 gives 11. The band selected below
  // must match the one tested in BackgroundClusters, so that clusters are judged on the cells they
  // were sampled from.
  const int border = nb > 1 ? nb : 2;
  TGridMask sel(n, 0);
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x)
      sel[static_cast<std::size_t>(y) * gw + x] = x < border || y < border || x >= gw - border || y >= gh - border;
  const std::vector<TCluster> background =
      BackgroundClusters(ClusterColors(SampleColors(sel, l, a, b, 6000), 5), l, a, b, gw, gh, border);
  if (background.empty()) return false;

  // Rates how unlike the background each cell is: a distance of 1.5 sigmas maps to 0, 3 to 0.5 and
  // 4.5 to 1 before the smoothstep.
  std::vector<float> prior(n);
  for (std::size_t i = 0; i < n; ++i)
    prior[i] = SmoothStep01((NearestClusterDistance(background, cell(i)) - 1.5f) / 3.0f);

  // Detail: the blurred gradient of lightness, against its 90th percentile.
  std::vector<float> grad(n, 0.0f);
  // Central differences need both neighbours, so the outermost cells keep 0 until the blur spreads
  // nearby detail into them.
  for (int y = 1; y + 1 < gh; ++y)
    for (int x = 1; x + 1 < gw; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * gw + x;
      const float dx = l[i + 1] - l[i - 1], dy = l[i + gw] - l[i - gw];
      grad[i] = std::sqrt(dx * dx + dy * dy);
    }
  BoxBlur(grad, gw, gh, 4);
  // nth_element reorders its input, hence the copy; grad must keep its cell order. A percentile is
  // less swayed than the maximum by a few very sharp edges.
  std::vector<float> sorted = grad;
  const std::size_t at = std::min(n - 1, 9 * n / 10);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  const float g90 = sorted[at];

  float most = 0.0f;
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * gw + x;
      // A Gaussian about the grid's middle with a deviation of 0.35 of each side; halfway down the
      // left edge it has fallen to about 0.36.
      const float u = (static_cast<float>(x) - (gw - 1) / 2.0f) / (0.35f * gw);
      const float v = (static_cast<float>(y) - (gh - 1) / 2.0f) / (0.35f * gh);
      const float centre = std::exp(-0.5f * (u * u + v * v));
      // Detail at or above roughly the 90th percentile counts in full. The 0.001 keeps a
      // featureless image from dividing by zero.
      const float edge = std::sqrt(std::min(1.0f, grad[i] / (g90 + 0.001f)));
      // Position and detail can only lower the rating, to no less than 0.4 * 0.55 = 0.22 of its
      // value, so an off-centre or plain subject can still be found.
      prior[i] = prior[i] * (0.6f * centre + 0.4f) * (0.45f * edge + 0.55f);
      most = std::max(most, prior[i]);
    }
  // Below this no cell stands out, and the scaling that follows would lift mere noise to full
  // strength. Scaling the peak to 1 also makes the ratings fill the threshold's 0 .. 1 histogram.
  if (!(most >= 0.15f)) return false;
  for (float& p : prior) p /= most;
  const float t = OtsuThreshold(prior);

  // Starting sets for the colour models. Ratings from half the threshold up to it join neither, so
  // doubtful cells do not blur the models: with t = 0.4, those from 0.2 to 0.4.
  TGridMask subject(n), back(n);
  for (std::size_t i = 0; i < n; ++i) {
    subject[i] = prior[i] > t;
    back[i] = prior[i] < 0.5f * t;
  }

  // Affinity of each cell to its neighbours by colour; 0 outside the grid.
  std::vector<std::array<float, 8>> weight(n);
  for (int y = 0; y < gh; ++y)
    for (int x = 0; x < gw; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * gw + x;
      for (std::size_t k = 0; k < 8; ++k) {
        const int qx = x + kNeighbours[k][0], qy = y + kNeighbours[k][1];
        if (qx < 0 || qy < 0 || qx >= gw || qy >= gh) {
          weight[i][k] = 0.0f;
          continue;
        }
        const std::size_t q = static_cast<std::size_t>(qy) * gw + qx;
        // Equal colours give 1 and a squared distance of 200 gives 0.37, so smoothing stops at
        // colour edges. Colours do not change between rounds, so this is computed once.
        weight[i][k] = std::exp(-Dist2(l[i], a[i], b[i], l[q], a[q], b[q]) / 200.0f);
      }
    }

  std::vector<float> p(n), next(n);
  // Each round fits both colour models to the cells the previous round was sure of; the first uses
  // the starting sets. p is declared outside because the final mask is cut from the last round's
  // values.
  for (int round = 0; round < 3; ++round) {
    const std::vector<TLabColor> fore = SampleColors(subject, l, a, b, 8000);
    if (fore.size() < 20) return false;
    const std::vector<TCluster> foreModel = DropLightClusters(ClusterColors(fore, 4), 0.03f);
    const std::vector<TLabColor> rest = SampleColors(back, l, a, b, 8000);
    if (rest.size() < 20) return false;
    const std::vector<TCluster> backModel = DropLightClusters(ClusterColors(rest, 5), 0.03f);

    for (std::size_t i = 0; i < n; ++i) {
      const TLabColor c = cell(i);
      // Log odds of subject against background, nudged by the first rating so that similar colours
      // are still told apart by it. A score difference of 1 with prior 0.7 and t = 0.4 gives 1.66,
      // a probability of 0.84. The clamp keeps one cell from becoming near certain.
      const float z = std::clamp(
          BestClusterScore(foreModel, c) - BestClusterScore(backModel, c) + 2.2f * (prior[i] - t), -12.0f, 12.0f);
      p[i] = 1.0f / (1.0f + std::exp(-z));
    }
    for (int pass = 0; pass < 5; ++pass) {
      for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * gw + x;
          // The cell itself has weight 1: at 0.1 among eight like-coloured neighbours at 0.9 it
          // becomes 7.3 / 9 = 0.81.
          float num = p[i], den = 1.0f;
          for (std::size_t k = 0; k < 8; ++k) {
            const float w = weight[i][k];
            if (w == 0.0f) continue;
            const std::size_t q = static_cast<std::size_t>(y + kNeighbours[k][1]) * gw +
                                  static_cast<std::size_t>(x + kNeighbours[k][0]);
            num += w * p[q];
            den += w;
          }
          next[i] = num / den;
        }
      // Each pass reads only the previous pass's values and writes to next, so the scan order has
      // no influence.
      p.swap(next);
    }
    for (std::size_t i = 0; i < n; ++i) {
      // The gap from 0.4 to 0.6 again keeps uncertain cells out of the next fit.
      subject[i] = p[i] > 0.6f;
      back[i] = p[i] < 0.4f;
    }
  }

  TGridMask mask(n);
  for (std::size_t i = 0; i < n; ++i) mask[i] = p[i] > 0.5f;
  CleanSubjectMask(mask, p, gw, gh);
  std::int64_t inside = 0;
  // Adding the entries counts cells because the mask holds only 0 and 1, a rule CleanSubjectMask
  // keeps.
  for (std::uint8_t m : mask) inside += m;
  const double area = static_cast<double>(inside) / static_cast<double>(n);
  // Checked after cleaning, as dropped regions and filled holes change the area.
  if (!(area >= 0.015 && area <= 0.85)) return false;

  std::vector<float> soft(n);
  for (std::size_t i = 0; i < n; ++i) soft[i] = mask[i] ? 1.0f : 0.0f;
  // Two passes turn a straight hard edge into a four-cell ramp of 1/9, 3/9, 6/9 and 8/9, stored as
  // 28, 85, 170 and 227. Area still describes the hard mask.
  BoxBlur(soft, gw, gh, 1);
  BoxBlur(soft, gw, gh, 1);
  result.W = gw;
  result.H = gh;
  result.Coverage.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    result.Coverage[i] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(soft[i] * 255.0f), 0.0f, 255.0f));
  result.Area = area;
  return true;
}

}  // namespace orvid
