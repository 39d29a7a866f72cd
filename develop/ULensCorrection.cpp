#include "develop/ULensCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/UCpuLevels.h"

#include "develop/UPerceptualWide.h"

namespace orvid {

namespace {

// Outside data decides the lengths; a table of another length would be read past its end.
std::vector<float> ValidOrEmpty(std::vector<float> table) {
  if (!LensTableValid(table)) table.clear();
  return table;
}

std::vector<float> ScaleLensTable(const std::vector<float>& table, double amount, bool asPower) {
  if (!LensTableValid(table) || std::fabs(amount) < 1e-9) return {};
  std::vector<float> out(kLensTableSize);
  for (int i = 0; i < kLensTableSize; ++i) {
    const double v = table[i];
    out[i] = static_cast<float>(asPower ? std::pow(std::max(v, 1e-4), amount) : (v - 1.0) * amount + 1.0);
  }
  return out;
}

std::vector<float> ChainDist(const std::vector<float>& a, const std::vector<float>& b) {
  const bool hasA = LensTableValid(a), hasB = LensTableValid(b);
  if (!hasA) return hasB ? b : std::vector<float>{};
  if (!hasB) return a;
  return SampleLensTable([&](double r) {
    const double kb = LensTableAt(b, r);
    return kb * LensTableAt(a, r * kb);
  });
}

std::vector<float> MultiplyLensTables(const std::vector<float>& a, const std::vector<float>& b) {
  const bool hasA = LensTableValid(a), hasB = LensTableValid(b);
  if (!hasA) return hasB ? b : std::vector<float>{};
  if (!hasB) return a;
  std::vector<float> out(kLensTableSize);
  for (int i = 0; i < kLensTableSize; ++i)
    out[i] = static_cast<float>(static_cast<double>(a[i]) * static_cast<double>(b[i]));
  return out;
}

void AppendTable(std::vector<float>& luts, const std::vector<float>& table, int& offset) {
  if (table.empty()) {
    offset = -1;
    return;
  }
  offset = static_cast<int>(luts.size());
  luts.insert(luts.end(), table.begin(), table.end());
}

// The row loops, compiled for each processor level: in chunks and passes, so that the roots and
// the positions run in loops the compiler vectorises and only the table reads go one by one. Every
// lane does ColorAt's and CorrectedToRaw's operations in their order, so the values are the same.
constexpr int kChunk = 256;

// Where LensTableLookup reads each radius of a row: the entry, the weight of the next one and
// whether it weighs them at all (else it gives the entry alone: the first for a radius at 0 or
// below or NaN, the last from the table's end on). A loop without branches, which the compiler
// vectorises; only the table reads then go one by one.
ORVID_LEVEL_BODY void LensTablePlaces(const double* r, int n, std::int32_t* entry, std::int32_t* between,
                                      double* weight) {
  for (int i = 0; i < n; ++i) {
    const double x = r[i] * kLensTableScale;
    const bool inside = x > 0 && x < kLensTableSize - 1;
    const double xi = inside ? x : 0.0;
    const auto k = static_cast<std::int32_t>(xi);
    const std::int32_t end = x >= kLensTableSize - 1 ? kLensTableSize - 1 : 0;
    entry[i] = inside ? k : end;
    between[i] = inside ? 1 : 0;
    weight[i] = xi - k;
  }
}

#if defined(ORVID_HAS_X86_LEVELS)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start some results from a value they leave undefined on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// LensTableLookup of eight radii, each lane by its operations: masks for its two ends, and each
// lane's entry and the next read as one pair.
ORVID_AVX512 inline void LensLookup8(const float* table, const double* r, double* out) {
  const __m512d x = _mm512_mul_pd(_mm512_loadu_pd(r), _mm512_set1_pd(kLensTableScale));
  const __mmask8 low = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_NGT_UQ);  // also NaN
  const __mmask8 top = _mm512_cmp_pd_mask(x, _mm512_set1_pd(kLensTableSize - 1), _CMP_GE_OQ);
  const __m256i i = _mm512_cvttpd_epi32(_mm512_maskz_mov_pd(static_cast<__mmask8>(~(low | top)), x));
  __m256 e0, e1;
  wide::GatherPairs8(table, i, e0, e1);
  const __m512d lo = _mm512_cvtps_pd(e0);
  const __m512d v =
      _mm512_add_pd(lo, _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(e1), lo), _mm512_sub_pd(x, _mm512_cvtepi32_pd(i))));
  const __m512d ends = _mm512_mask_blend_pd(top, v, _mm512_set1_pd(table[kLensTableSize - 1]));
  _mm512_storeu_pd(out, _mm512_mask_blend_pd(low, ends, _mm512_set1_pd(table[0])));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// LensTableLookup over a row: for one table, faster than the places and reads apart. Wide takes
// eight radii a step by LensLookup8 (the AVX-512 level).
template <bool Wide>
ORVID_LEVEL_BODY void LensLookupRowOf(const float* table, const double* r, double* out, int n) {
  int i = 0;
#if defined(ORVID_HAS_X86_LEVELS)
  if constexpr (Wide)
    for (; i + 8 <= n; i += 8) LensLookup8(table, r + i, out + i);
#endif
  for (; i < n; ++i) out[i] = LensTableLookup(table, r[i]);
}

// The places of a row through the distortion, as CorrectedToRawAt gives them, scaled by 1 / zoom and
// normalised by 1 / norm.
template <bool Wide>
ORVID_LEVEL_BODY void LensDistortRowOf(double cx, double cy, double perZoom, double perNorm, const float* dist,
                                       int count, double* x, double* y) {
  double dx[kChunk], dy[kChunk], k[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    double* px = x + start;
    double* py = y + start;
    for (int i = 0; i < n; ++i) {
      dx[i] = (px[i] - cx) * perZoom;
      dy[i] = (py[i] - cy) * perZoom;
      k[i] = std::sqrt(dx[i] * dx[i] + dy[i] * dy[i]) * perNorm;
    }
    if (dist)
      LensLookupRowOf<Wide>(dist, k, k, n);
    else
      for (int i = 0; i < n; ++i) k[i] = 1.0;
    for (int i = 0; i < n; ++i) {
      px[i] = cx + dx[i] * k[i];
      py[i] = cy + dy[i] * k[i];
    }
  }
}
#if defined(ORVID_HAS_X86_LEVELS)
ORVID_LEVELS_RUNNING(void, LensDistortRow,
                     (double cx, double cy, double perZoom, double perNorm, const float* dist, int count, double* x,
                      double* y),
                     (cx, cy, perZoom, perNorm, dist, count, x, y), LensDistortRowOf<true>, LensDistortRowOf<false>,
                     LensDistortRowOf<false>)
#else
[[gnu::noinline]] void LensDistortRow(double cx, double cy, double perZoom, double perNorm, const float* dist,
                                      int count, double* x, double* y) {
  LensDistortRowOf<false>(cx, cy, perZoom, perNorm, dist, count, x, y);
}
#endif

// Four entries a step, as TLensCorrection keeps its colour tables side by side.
typedef float TFour __attribute__((vector_size(4 * sizeof(float))));
typedef double TFourD __attribute__((vector_size(4 * sizeof(double))));

struct TColorTables {
  double CX, CY, PerNorm;
  // Red, blue and vignetting of each entry side by side, then a fourth unused float.
  const float* Joint;
};

#if defined(ORVID_HAS_X86_LEVELS)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start some results from a value they leave undefined on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The four floats of four entries in one vector, entry k at float offset at[k].
ORVID_AVX512 inline __m512 FourEntries(const float* joint, const std::int32_t* at) {
  __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(joint + at[0]));
  v = _mm512_insertf32x4(v, _mm_loadu_ps(joint + at[1]), 1);
  v = _mm512_insertf32x4(v, _mm_loadu_ps(joint + at[2]), 2);
  return _mm512_insertf32x4(v, _mm_loadu_ps(joint + at[3]), 3);
}

// The reads and weighing of the colour row below for eight radii, each lane by the same
// operations: the eight entries' red and blue taken apart into one vector and their vignetting
// into another, widened to double, and weighed where `between` says so.
ORVID_AVX512 inline void JointReads8(const float* joint, const std::int32_t* entry, const std::int32_t* between,
                                     const double* weight, double* a, double* b, float* gain) {
  const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entry));
  const __m256i bt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(between));
  alignas(32) std::int32_t at[2][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at[0]), _mm256_slli_epi32(e, 2));
  _mm256_store_si256(reinterpret_cast<__m256i*>(at[1]), _mm256_slli_epi32(_mm256_add_epi32(e, bt), 2));
  // Keeps the compiler from turning the reads back into lane extracts.
  __asm__("" : "+m"(at));
  // Float 4 k + c of the two vectors is channel c of entry k (k < 4 in the first).
  const __m512i redBlue = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
  const __m512i vignetting = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 2, 6, 10, 14, 18, 22, 26, 30);
  __m512d red[2], blue[2], vig[2];
  for (int s = 0; s < 2; ++s) {
    const __m512 lo = FourEntries(joint, at[s]), hi = FourEntries(joint, at[s] + 4);
    const __m512 rb = _mm512_permutex2var_ps(lo, redBlue, hi);
    red[s] = _mm512_cvtps_pd(_mm512_castps512_ps256(rb));
    blue[s] = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(rb), 1)));
    vig[s] = _mm512_cvtps_pd(_mm512_castps512_ps256(_mm512_permutex2var_ps(lo, vignetting, hi)));
  }
  const __mmask8 weigh = _mm512_cmpneq_epi64_mask(_mm512_cvtepi32_epi64(bt), _mm512_setzero_si512());
  const __m512d w = _mm512_loadu_pd(weight);
  // e0 + (e1 - e0) w where the radius lies between two entries, e0 elsewhere.
  const auto weighed = [&](__m512d e0, __m512d e1) ORVID_AVX512 {
    return _mm512_mask_add_pd(e0, weigh, e0, _mm512_mul_pd(_mm512_sub_pd(e1, e0), w));
  };
  _mm512_storeu_pd(a, weighed(red[0], red[1]));
  _mm512_storeu_pd(b, weighed(blue[0], blue[1]));
  _mm256_storeu_ps(gain, _mm512_cvtpd_ps(weighed(vig[0], vig[1])));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The three lookups of a radius share its place in the tables, and the three entries are read and
// weighed together, each lane as LensTableLookup does it. The end entries are taken as they are, not
// weighed against themselves: that could turn -0 into 0 and an infinite entry into NaN. Wide reads
// eight radii a step by JointReads8 (the AVX-512 level).
template <bool Wide>
ORVID_LEVEL_BODY void LensColorRowOf(const TColorTables& t, int count, const double* rx, const double* ry,
                                     double* xr, double* yr, double* xb, double* yb, float* gain) {
  const double cx = t.CX, cy = t.CY, perNorm = t.PerNorm;
  double radius[kChunk], a[kChunk], b[kChunk], weight[kChunk];
  std::int32_t entry[kChunk], between[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    const double* px = rx + start;
    const double* py = ry + start;
    for (int i = 0; i < n; ++i) {
      const double dx = px[i] - cx, dy = py[i] - cy;
      radius[i] = std::sqrt(dx * dx + dy * dy) * perNorm;
    }
    LensTablePlaces(radius, n, entry, between, weight);
    int i = 0;
#if defined(ORVID_HAS_X86_LEVELS)
    if constexpr (Wide)
      for (; i + 8 <= n; i += 8)
        JointReads8(t.Joint, entry + i, between + i, weight + i, a + i, b + i, gain + start + i);
#endif
    for (; i < n; ++i) {
      TFour f0, f1;
      std::memcpy(&f0, t.Joint + 4 * std::int64_t{entry[i]}, sizeof f0);
      std::memcpy(&f1, t.Joint + 4 * std::int64_t{entry[i] + between[i]}, sizeof f1);
      const TFourD e0 = __builtin_convertvector(f0, TFourD);
      const TFourD e1 = __builtin_convertvector(f1, TFourD);
      const TFourD v = between[i] ? e0 + (e1 - e0) * weight[i] : e0;
      a[i] = v[0];
      b[i] = v[1];
      gain[start + i] = static_cast<float>(v[2]);
    }
    // Red and blue in loops of their own: with all four rows written in one, the compiler has
    // more places to check apart than it will and leaves the loop scalar.
    for (int i = 0; i < n; ++i) {
      const double dx = px[i] - cx, dy = py[i] - cy;
      xr[start + i] = cx + dx * a[i];
      yr[start + i] = cy + dy * a[i];
    }
    for (int i = 0; i < n; ++i) {
      const double dx = px[i] - cx, dy = py[i] - cy;
      xb[start + i] = cx + dx * b[i];
      yb[start + i] = cy + dy * b[i];
    }
  }
}
#if defined(ORVID_HAS_X86_LEVELS)
ORVID_LEVELS_RUNNING(void, LensColorRow,
                     (const TColorTables& t, int count, const double* rx, const double* ry, double* xr, double* yr,
                      double* xb, double* yb, float* gain),
                     (t, count, rx, ry, xr, yr, xb, yb, gain), LensColorRowOf<true>, LensColorRowOf<false>,
                     LensColorRowOf<false>)
#else
[[gnu::noinline]] void LensColorRow(const TColorTables& t, int count, const double* rx, const double* ry, double* xr,
                                    double* yr, double* xb, double* yb, float* gain) {
  LensColorRowOf<false>(t, count, rx, ry, xr, yr, xb, yb, gain);
}
#endif

}  // namespace

bool LensTableValid(const std::vector<float>& table) { return table.size() == static_cast<std::size_t>(kLensTableSize); }

double LensTableAt(const std::vector<float>& table, double r) {
  if (!LensTableValid(table)) return 1.0;
  return LensTableLookup(table.data(), r);
}

std::vector<float> SampleLensTable(const std::function<double(double)>& f) {
  std::vector<float> out(kLensTableSize);
  for (int i = 0; i < kLensTableSize; ++i) out[i] = static_cast<float>(f(i * kLensTableStep));
  return out;
}

TLensModel ScaleLensModel(const TLensModel& model, double distortionAmount, double colorAmount,
                          double vignettingAmount) {
  TLensModel out;
  out.Dist = ScaleLensTable(model.Dist, distortionAmount, false);
  out.TcaR = ScaleLensTable(model.TcaR, colorAmount, false);
  out.TcaB = ScaleLensTable(model.TcaB, colorAmount, false);
  out.Vig = ScaleLensTable(model.Vig, vignettingAmount, true);
  out.CenterX = model.CenterX;
  out.CenterY = model.CenterY;
  return out;
}

TLensModel CombinedLensModel(const TLensModel& a, const TLensModel& b) {
  TLensModel out = a;
  out.Dist = ChainDist(a.Dist, b.Dist);
  out.TcaR = MultiplyLensTables(a.TcaR, b.TcaR);
  out.TcaB = MultiplyLensTables(a.TcaB, b.TcaB);
  out.Vig = MultiplyLensTables(a.Vig, b.Vig);
  return out;
}

TLensCorrection::TLensCorrection(TLensModel model, int width, int height) : FW(width), FH(height) {
  model.Dist = ValidOrEmpty(std::move(model.Dist));
  model.TcaR = ValidOrEmpty(std::move(model.TcaR));
  model.TcaB = ValidOrEmpty(std::move(model.TcaB));
  model.Vig = ValidOrEmpty(std::move(model.Vig));
  FModel = std::move(model);

  FNorm = std::max(1.0, std::hypot(static_cast<double>(width), static_cast<double>(height)) / 2.0);
  FPerNorm = 1.0 / FNorm;
  FCX = width / 2.0 + FModel.CenterX * FNorm;
  FCY = height / 2.0 + FModel.CenterY * FNorm;
  FHasColor = !FModel.TcaR.empty() || !FModel.TcaB.empty() || !FModel.Vig.empty();
  if (FHasColor) {
    // A missing table reads as 1, as LensTableAt gives it.
    FJoint.assign(4 * static_cast<std::size_t>(kLensTableSize), 1.0f);
    const std::vector<float>* tables[3] = {&FModel.TcaR, &FModel.TcaB, &FModel.Vig};
    for (int c = 0; c < 3; ++c)
      if (!tables[c]->empty())
        for (int i = 0; i < kLensTableSize; ++i) FJoint[4 * static_cast<std::size_t>(i) + c] = (*tables[c])[i];
  }

  FZoom = 1.0;
  if (!FModel.Dist.empty() && BorderFits(5.0) && !BorderFits(0.2)) {
    double lo = 0.2, hi = 5.0;
    for (int step = 0; step < 50; ++step) {
      const double mid = (lo + hi) / 2.0;
      if (BorderFits(mid))
        hi = mid;
      else
        lo = mid;
    }
    FZoom = hi;
  }
}

void TLensCorrection::CorrectedToRawAt(double zoom, double x, double y, double& rx, double& ry) const {
  const double perZoom = 1.0 / zoom;
  const double dx = (x - FCX) * perZoom;
  const double dy = (y - FCY) * perZoom;
  const double k = LensTableAt(FModel.Dist, std::sqrt(dx * dx + dy * dy) * FPerNorm);
  rx = FCX + dx * k;
  ry = FCY + dy * k;
}

bool TLensCorrection::BorderFits(double zoom) const {
  const double w = FW, h = FH;
  auto inside = [&](double x, double y) {
    double rx = 0, ry = 0;
    CorrectedToRawAt(zoom, x, y, rx, ry);
    return rx >= -0.01 && rx <= w + 0.01 && ry >= -0.01 && ry <= h + 0.01;
  };
  for (int i = 0; i <= 64; ++i) {
    const double a = i / 64.0;
    if (!inside(a * w, 0) || !inside(a * w, h) || !inside(0, a * h) || !inside(w, a * h)) return false;
  }
  return true;
}

bool TLensCorrection::MapsOneToOne() const {
  for (const std::vector<float>* table : {&FModel.Dist, &FModel.TcaR, &FModel.TcaB}) {
    if (table->empty()) continue;
    const std::vector<float>& t = *table;
    // Between two entries the value is linear in the radius, so the slope of the radius times it
    // is linear too: it rises where that slope is above 0 at both ends. Past the last entry the
    // value stays.
    for (int i = 0; i + 1 < kLensTableSize; ++i) {
      const double e0 = t[static_cast<std::size_t>(i)], e1 = t[static_cast<std::size_t>(i) + 1];
      const double d = (e1 - e0) * kLensTableScale;
      if (!(e0 + i * kLensTableStep * d > 0) || !(e1 + (i + 1) * kLensTableStep * d > 0)) return false;
    }
  }
  return true;
}

void TLensCorrection::CorrectedToRaw(double x, double y, double& rx, double& ry) const {
  CorrectedToRawAt(FZoom, x, y, rx, ry);
}

void TLensCorrection::CorrectedToRawRow(int count, double* x, double* y) const {
  LensDistortRow(FCX, FCY, 1.0 / FZoom, FPerNorm, FModel.Dist.empty() ? nullptr : FModel.Dist.data(), count, x, y);
}

void TLensCorrection::RawToCorrected(double rx, double ry, double& x, double& y) const {
  const double ox = rx - FCX, oy = ry - FCY;
  const double c = std::sqrt(ox * ox + oy * oy) * FPerNorm;
  if (c < 1e-12) {
    x = FCX;
    y = FCY;
    return;
  }
  const double perZoom = 1.0 / FZoom;
  auto rawRadius = [&](double h) { return (h * perZoom) * LensTableAt(FModel.Dist, h * perZoom); };
  double e = 1.6;
  while (c > rawRadius(e) && e < 100) e *= 2;
  double lo = 0, hi = e, h = 0;
  for (int step = 0; step < 60; ++step) {
    h = (lo + hi) / 2.0;
    if (c > rawRadius(h))
      lo = h;
    else
      hi = h;
  }
  x = FCX + ox * h / c;
  y = FCY + oy * h / c;
}

void TLensCorrection::ColorAt(double rx, double ry, double& xr, double& yr, double& xb, double& yb,
                              float& gain) const {
  const double dx = rx - FCX, dy = ry - FCY;
  const double r = std::sqrt(dx * dx + dy * dy) * FPerNorm;
  const double a = LensTableAt(FModel.TcaR, r);
  const double b = LensTableAt(FModel.TcaB, r);
  xr = FCX + dx * a;
  yr = FCY + dy * a;
  xb = FCX + dx * b;
  yb = FCY + dy * b;
  gain = static_cast<float>(LensTableAt(FModel.Vig, r));
}

void TLensCorrection::ColorRow(int count, const double* rx, const double* ry, double* xr, double* yr, double* xb,
                               double* yb, float* gain) const {
  if (FJoint.empty()) {
    // No table: every place is green's own, as ColorAt gives it.
    for (int i = 0; i < count; ++i) {
      const double dx = rx[i] - FCX, dy = ry[i] - FCY;
      xr[i] = FCX + dx * 1.0;
      yr[i] = FCY + dy * 1.0;
      xb[i] = xr[i];
      yb[i] = yr[i];
      gain[i] = 1.0f;
    }
    return;
  }
  LensColorRow({FCX, FCY, FPerNorm, FJoint.data()}, count, rx, ry, xr, yr, xb, yb, gain);
}

void TLensCorrection::GainRow(int count, const double* rx, const double* ry, float* gain) const {
  const double cx = FCX, cy = FCY, perNorm = FPerNorm;
  const float* vig = LensTableValid(FModel.Vig) ? FModel.Vig.data() : nullptr;
  if (!vig) {
    std::fill(gain, gain + count, 1.0f);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const double dx = rx[i] - cx, dy = ry[i] - cy;
    gain[i] = static_cast<float>(LensTableLookup(vig, std::sqrt(dx * dx + dy * dy) * perNorm));
  }
}

void TLensCorrection::GpuData(std::vector<float>& luts, int& distOffset, int& tcaROffset, int& tcaBOffset,
                              int& vigOffset, float& cx, float& cy, float& norm, float& zoom) const {
  AppendTable(luts, FModel.Dist, distOffset);
  AppendTable(luts, FModel.TcaR, tcaROffset);
  AppendTable(luts, FModel.TcaB, tcaBOffset);
  AppendTable(luts, FModel.Vig, vigOffset);
  cx = static_cast<float>(FCX);
  cy = static_cast<float>(FCY);
  norm = static_cast<float>(FNorm);
  zoom = static_cast<float>(FZoom);
}

ILensCorrection CreateLensCorrection(const TLensModel& model, int width, int height) {
  if (model.IsEmpty() || width <= 0 || height <= 0) return nullptr;
  return std::make_shared<const TLensCorrection>(model, width, height);
}

}  // namespace orvid
