#include "develop/UDetailFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <type_traits>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "core/UEditParams.h"
#include "core/UParallel.h"
#include "develop/UPixelBufferPool.h"

// The row kernels, over Highway's vectors (core/UCpuLevels.h): the blur's taps, the bilateral
// filter's range weights and its sums. Each lane does a column's operations in the formula's
// order, so every target gives the same floats.
#ifndef ORVID_DEVELOP_DETAIL_FILTER_ROWS
#define ORVID_DEVELOP_DETAIL_FILTER_ROWS
namespace orvid::detail_kernels {

// Windows up to this many rows take their rows from a list on the stack.
constexpr int kMostListedTaps = 128;

// One row of the filter from its taps, in the window's order: tap t's neighbours `v[t]` and weights
// `w[t]` (column x at [x]).
struct TBilateralTaps {
  const float* const* v;
  const float* const* w;
  int taps;
  float* out;
  int n;
};

// The filter's task buffers: each row of neighbours from a 64-byte boundary at the tile's first
// column, and the ring's rows of weights, kWeightStride floats apart for the radii up to
// kMostStridedRadius, from one at column 0 of the tile. Most loads of a row then start on a boundary.
constexpr int kBilateralTile = 256;
constexpr int kMostStridedRadius = 8;
constexpr std::ptrdiff_t kWeightStride = kBilateralTile + 2 * kMostStridedRadius;

// One row of the filter for a radius R known when compiled: the window's neighbours and weights are
// then at fixed distances from a few rows, where the general form reads a pointer of each tap's.
// rows[ty + R] is row y + ty at the tile's first column; slots[ty + R] (ty <= 0) is offset 0 of row
// y + ty's weights in the ring, at the same column, the offsets ahead kWeightStride floats apart.
struct TBilateralRow {
  const float* rows[2 * kMostStridedRadius + 1];
  const float* slots[kMostStridedRadius + 1];
  float centre;  // the centre tap's weight
  float* out;
  int n;
};

// Offset (dy, dx) ahead's number in the order the task looks them up.
constexpr int AheadOffset(int R, int dy, int dx) { return dy == 0 ? dx - 1 : R + (dy - 1) * (2 * R + 1) + dx + R; }

}  // namespace orvid::detail_kernels
#endif  // ORVID_DEVELOP_DETAIL_FILTER_ROWS

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "develop/UDetailFilter.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "core/UVectorOps-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using namespace detail_kernels;

// The blur's taps over the columns of a vector: tap j's value of column x at src(j) + x, weighed by
// w[j], the products added in the taps' order.
template <class D, class TSource>
HWY_INLINE void TapsAt(D d, const TSource& src, const float* w, int taps, float* HWY_RESTRICT dst, std::ptrdiff_t x) {
  auto a = hn::Mul(hn::LoadU(d, src(0) + x), hn::Set(d, w[0]));
  for (int j = 1; j < taps; ++j) a = hn::Add(a, hn::Mul(hn::LoadU(d, src(j) + x), hn::Set(d, w[j])));
  hn::StoreU(a, d, dst + x);
}

// The taps over a row: runs of four vectors keep their sums in registers through all the taps, so
// that each tap's row pointer and weight serve four; the columns left over a vector at a time.
template <class TSource>
HWY_INLINE void Taps(const TSource& src, const float* w, int taps, float* HWY_RESTRICT dst, int width) {
  const hn::ScalableTag<float> d;
  const auto L = static_cast<std::ptrdiff_t>(hn::Lanes(d));
  std::ptrdiff_t x = 0;
  for (; x + 4 * L <= width; x += 4 * L) {
    const auto w0 = hn::Set(d, w[0]);
    const float* p = src(0) + x;
    auto a0 = hn::Mul(hn::LoadU(d, p), w0), a1 = hn::Mul(hn::LoadU(d, p + L), w0);
    auto a2 = hn::Mul(hn::LoadU(d, p + 2 * L), w0), a3 = hn::Mul(hn::LoadU(d, p + 3 * L), w0);
    for (int j = 1; j < taps; ++j) {
      const float* q = src(j) + x;
      const auto wj = hn::Set(d, w[j]);
      a0 = hn::Add(a0, hn::Mul(hn::LoadU(d, q), wj));
      a1 = hn::Add(a1, hn::Mul(hn::LoadU(d, q + L), wj));
      a2 = hn::Add(a2, hn::Mul(hn::LoadU(d, q + 2 * L), wj));
      a3 = hn::Add(a3, hn::Mul(hn::LoadU(d, q + 3 * L), wj));
    }
    hn::StoreU(a0, d, dst + x);
    hn::StoreU(a1, d, dst + x + L);
    hn::StoreU(a2, d, dst + x + 2 * L);
    hn::StoreU(a3, d, dst + x + 3 * L);
  }
  StepColumns(d, x, width, [&](auto dx, std::ptrdiff_t c) HWY_ATTR { TapsAt(dx, src, w, taps, dst, c); });
}

// One row of the blur's horizontal pass, the row's edge values repeated into `pad` (width + 2r floats).
void BlurRowH(const float* src, float* HWY_RESTRICT dst, float* HWY_RESTRICT pad, int width, const float* w, int r) {
  for (int i = 0; i < r; ++i) pad[i] = src[0];
  std::memcpy(pad + r, src, sizeof(float) * static_cast<std::size_t>(width));
  for (int i = 0; i < r; ++i) pad[r + width + i] = src[width - 1];
  const float* p = pad;
  Taps([p](int j) { return p + j; }, w, 2 * r + 1, dst, width);
}

// One row of the vertical pass over the horizontally blurred plane, the plane's edge rows repeated.
void BlurRowV(const float* tmp, float* HWY_RESTRICT dst, int width, int height, int y, const float* w, int r) {
  const auto row = [=](int j) {
    return tmp + static_cast<std::size_t>(std::clamp(y - r + j, 0, height - 1)) * static_cast<std::size_t>(width);
  };
  if (2 * r + 1 > kMostListedTaps) return Taps(row, w, 2 * r + 1, dst, width);
  const float* rows[kMostListedTaps];
  for (int j = 0; j <= 2 * r; ++j) rows[j] = row(j);
  Taps([&rows](int j) { return rows[j]; }, w, 2 * r + 1, dst, width);
}

// The table's entries at k, all k below `Vectors` vectors of entries (a power of two lanes each): a
// lane permute of each vector, those picked by k's bits above the lane's.
template <int Vectors, class D, class VU, class TIndices>
HWY_INLINE hn::Vec<D> HeadEntries(D d, const float* HWY_RESTRICT table, VU k, const TIndices& at) {
  if constexpr (Vectors == 1) {
    return hn::TableLookupLanes(hn::LoadU(d, table), at);
  } else {
    const hn::RebindToUnsigned<D> du;
    const auto half = static_cast<std::uint32_t>(Vectors / 2 * hn::Lanes(d));
    const auto lo = HeadEntries<Vectors / 2>(d, table, k, at);
    const auto hi = HeadEntries<Vectors / 2>(d, table + half, k, at);
    return hn::IfThenElse(hn::RebindMask(d, hn::TestBit(k, hn::Set(du, half))), hi, lo);
  }
}

// out[i] = range[min(round(|a[i] - b[i]|), 255)], rounded halves to even without a library call:
// adding 1.5 * 2^23 leaves the rounded value of 0 <= v < 2^22 in the low mantissa bits, and larger
// values and NaN give 255 or more. Most neighbours differ by few levels: a vector whose differences
// all lie within the table's first four, or eight, vectors of entries reads them by lane permutes of
// those, the others by permutes of the whole table where it is sixteen vectors, else by a gather.
void RangeRow(const float* HWY_RESTRICT a, const float* HWY_RESTRICT b, const float* HWY_RESTRICT range,
              float* HWY_RESTRICT out, int n) {
  const hn::ScalableTag<float> df;
  const hn::RebindToUnsigned<decltype(df)> du;
  const hn::RebindToSigned<decltype(df)> di;
  const auto N = static_cast<std::uint32_t>(hn::Lanes(df));
  // Lane permutes for the table's head where it is four vectors of a power of two lanes, and for
  // the whole table where that is sixteen.
  const bool head = (N & (N - 1)) == 0 && 4 * N <= 256, eight = 8 * N <= 256;
  StepColumnsToEnd(df, 0, n, [&](auto d, std::ptrdiff_t i) HWY_ATTR {
    const hn::RebindToUnsigned<decltype(d)> dk;
    const auto t = hn::Add(hn::Abs(hn::Sub(hn::LoadU(d, a + i), hn::LoadU(d, b + i))), hn::Set(d, 12582912.0f));
    const auto k = hn::Min(hn::Sub(hn::BitCast(dk, t), hn::Set(dk, 0x4B400000u)), hn::Set(dk, 255u));
    if constexpr (std::is_same_v<decltype(d), std::remove_const_t<decltype(df)>>) {
      if (head) {
        const auto at = hn::IndicesFromVec(df, hn::BitCast(di, hn::And(k, hn::Set(du, N - 1))));
        if (hn::AllTrue(du, hn::Lt(k, hn::Set(du, 4 * N)))) return hn::StoreU(HeadEntries<4>(df, range, k, at), df, out + i);
        if (eight && hn::AllTrue(du, hn::Lt(k, hn::Set(du, 8 * N))))
          return hn::StoreU(HeadEntries<8>(df, range, k, at), df, out + i);
        if (16 * N == 256) return hn::StoreU(HeadEntries<16>(df, range, k, at), df, out + i);
      }
    }
    hn::StoreU(hn::GatherIndex(d, range, hn::BitCast(hn::RebindToSigned<decltype(d)>(), k)), d, out + i);
  });
}

// The filter's sums over a row from a pointer of each tap's: runs of two vectors, to overlap their
// chains of sums; the columns left over a vector at a time.
template <class D>
HWY_INLINE void BilateralTapsAt(D d, const TBilateralTaps& a, std::ptrdiff_t x) {
  auto nu = hn::Zero(d), de = hn::Zero(d);
  for (int t = 0; t < a.taps; ++t) {
    const auto wt = hn::LoadU(d, a.w[t] + x);
    nu = hn::Add(nu, hn::Mul(hn::LoadU(d, a.v[t] + x), wt));
    de = hn::Add(de, wt);
  }
  hn::StoreU(hn::Div(nu, de), d, a.out + x);
}
void BilateralTaps(const TBilateralTaps& a) {
  const hn::ScalableTag<float> d;
  const auto L = static_cast<std::ptrdiff_t>(hn::Lanes(d));
  std::ptrdiff_t x = 0;
  for (; x + 2 * L <= a.n; x += 2 * L) {
    auto nu0 = hn::Zero(d), de0 = hn::Zero(d), nu1 = hn::Zero(d), de1 = hn::Zero(d);
    for (int t = 0; t < a.taps; ++t) {
      const float* v = a.v[t] + x;
      const float* w = a.w[t] + x;
      const auto w0 = hn::LoadU(d, w), w1 = hn::LoadU(d, w + L);
      nu0 = hn::Add(nu0, hn::Mul(hn::LoadU(d, v), w0));
      de0 = hn::Add(de0, w0);
      nu1 = hn::Add(nu1, hn::Mul(hn::LoadU(d, v + L), w1));
      de1 = hn::Add(de1, w1);
    }
    hn::StoreU(hn::Div(nu0, de0), d, a.out + x);
    hn::StoreU(hn::Div(nu1, de1), d, a.out + x + L);
  }
  StepColumns(d, x, a.n, [&](auto dx, std::ptrdiff_t c) HWY_ATTR { BilateralTapsAt(dx, a, c); });
}

// Tap T onward of the window of radius R at column x, the taps in the window's order.
template <int R, int T, class D, class V>
HWY_INLINE void BilateralTapOf(D d, const TBilateralRow& a, std::ptrdiff_t x, V& nu, V& de) {
  constexpr int ty = T / (2 * R + 1) - R, tx = T % (2 * R + 1) - R;
  V wt;
  if constexpr (ty == 0 && tx == 0)
    wt = hn::Set(d, a.centre);
  else if constexpr (ty > 0 || (ty == 0 && tx > 0))
    wt = hn::LoadU(d, a.slots[R] + AheadOffset(R, ty, tx) * kWeightStride + x);
  else  // the pair as the neighbour behind sees it, from there
    wt = hn::LoadU(d, a.slots[R + ty] + AheadOffset(R, -ty, -tx) * kWeightStride + tx + x);
  nu = hn::Add(nu, hn::Mul(hn::LoadU(d, a.rows[R + ty] + tx + x), wt));
  de = hn::Add(de, wt);
  if constexpr (T + 1 < (2 * R + 1) * (2 * R + 1)) BilateralTapOf<R, T + 1>(d, a, x, nu, de);
}

// The row for a radius R: a vector a step, the last one ending at the row's last column.
template <int R>
HWY_INLINE void BilateralRowOf(const TBilateralRow& a) {
  StepColumnsToEnd(hn::ScalableTag<float>(), 0, a.n, [&](auto d, std::ptrdiff_t x) HWY_ATTR {
    auto nu = hn::Zero(d), de = hn::Zero(d);
    BilateralTapOf<R, 0>(d, a, x, nu, de);
    hn::StoreU(hn::Div(nu, de), d, a.out + x);
  });
}
void BilateralRow2(const TBilateralRow& a) { BilateralRowOf<2>(a); }
void BilateralRow3(const TBilateralRow& a) { BilateralRowOf<3>(a); }

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

namespace {

using namespace detail_kernels;
HWY_EXPORT(BlurRowH);
HWY_EXPORT(BlurRowV);
HWY_EXPORT(RangeRow);
HWY_EXPORT(BilateralTaps);
HWY_EXPORT(BilateralRow2);
HWY_EXPORT(BilateralRow3);

// Larger sigmas would only come from a caller's mistake; they would make kernels of absurd size.
constexpr double kMaxSigma = 100000.0;


// Rounds 0 <= v < 2^22 to the nearest integer, halves to even, without a library call: adding 1.5 * 2^23
// leaves the rounded value in the low mantissa bits. Larger values and NaN give 255 or more.
inline unsigned RoundIndex(float v) {
  const float t = v + 12582912.0f;
  return std::bit_cast<std::uint32_t>(t) - 0x4B400000u;
}

std::int64_t RowGrain(int width) { return std::max<std::int64_t>(1, 16384 / std::max(1, width)); }

std::size_t PlaneSize(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h); }

void CheckPlane(const std::vector<float>& src, int w, int h) {
  if (w < 1 || h < 1 || src.size() < PlaneSize(w, h)) throw std::invalid_argument("plane smaller than its size");
}

int BlurReach(double sigma) {
  if (!(sigma >= 0.3)) return 0;
  return std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
}

int LargeFactor(double sigma) { return static_cast<int>(std::floor(sigma / 3.0)); }

int BlurLargeReach(double sigma) {
  const int f = LargeFactor(sigma);
  if (f < 2) return BlurReach(sigma);
  return f * (BlurReach(sigma / f) + 2);
}

// Normalised Gaussian taps for offsets -r..r.
struct TKernel {
  int r = 0;
  std::vector<float> w;
};

TKernel MakeKernel(double sigma) {
  if (!(sigma <= kMaxSigma)) throw std::invalid_argument("blur sigma out of range");
  TKernel k;
  k.r = BlurReach(sigma);
  k.w.resize(static_cast<std::size_t>(2 * k.r + 1));
  float sum = 0;
  for (int i = -k.r; i <= k.r; ++i) {
    const float w = static_cast<float>(std::exp(-(static_cast<double>(i) * i) / (2.0 * sigma * sigma)));
    k.w[static_cast<std::size_t>(i + k.r)] = w;
    sum += w;
  }
  for (float& w : k.w) w /= sum;
  return k;
}

// One row of the horizontal pass (`pad` holds width + 2r floats), and one of the vertical pass
// over the horizontally blurred plane.
void BlurRowH(const float* src, float* __restrict dst, float* __restrict pad, int width, const TKernel& k) {
  HWY_DYNAMIC_DISPATCH(BlurRowH)(src, dst, pad, width, k.w.data(), k.r);
}
void BlurRowV(const float* tmp, float* __restrict dst, int width, int height, int y, const TKernel& k) {
  HWY_DYNAMIC_DISPATCH(BlurRowV)(tmp, dst, width, height, y, k.w.data(), k.r);
}

// Rows [b, e) of a plane `height` rows tall: the rows a step works on, all or those some later
// rows need.
struct TRowSpan {
  int b = 0, e = 0;
  // The rows within `reach` of these, inside the plane.
  TRowSpan Grown(int reach, int height) const { return {std::max(0, b - reach), std::min(height, e + reach)}; }
  std::int64_t Count() const { return e - b; }
};

// ParallelRows over the rows of `rows`: body(b, e) gets the plane's own row numbers.
template <class TBody>
void ParallelSpan(const TRowSpan& rows, const TBody& body, std::int64_t grain) {
  ParallelRows(rows.Count(), [&](std::int64_t b, std::int64_t e) { body(rows.b + b, rows.b + e); }, grain);
}

void BlurPassH(const float* src, float* tmp, int width, const TRowSpan& rows, const TKernel& k) {
  ParallelSpan(
      rows,
      [&](std::int64_t b, std::int64_t e) {
        std::vector<float> pad(static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(k.r));
        for (std::int64_t y = b; y < e; ++y) {
          const std::size_t o = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
          BlurRowH(src + o, tmp + o, pad.data(), width, k);
        }
      },
      RowGrain(width));
}

// The vertical pass of a blur whose horizontal pass is in `tmp`, handing each blurred row of `rows`
// to combine(y, blurredRow). It reads the rows of tmp within the kernel's reach of them.
template <class TCombine>
void BlurCombineVertical(const float* tmp, int width, int height, const TKernel& k, const TRowSpan& rows,
                         const TCombine& combine) {
  ParallelSpan(
      rows,
      [&](std::int64_t b, std::int64_t e) {
        std::vector<float> row(static_cast<std::size_t>(width));
        for (std::int64_t y = b; y < e; ++y) {
          BlurRowV(tmp, row.data(), width, height, static_cast<int>(y), k);
          combine(static_cast<int>(y), row.data());
        }
      },
      RowGrain(width));
}

// How far a blur of `sigma` reads from a row, as BlurCombine blurs.
int CombineReach(double sigma) { return sigma >= 0.3 ? BlurReach(sigma) : 0; }

// Blurs `plane` and hands each blurred row of `rows` to combine(y, blurredRow), which may rewrite row y of
// `plane`: only the horizontal pass reads `plane` (the rows within CombineReach of them), and it is
// finished before any row is combined. `tmp` has room for a plane.
template <class TCombine>
void BlurCombine(float* plane, float* tmp, int width, int height, double sigma, const TRowSpan& rows,
                 const TCombine& combine) {
  if (!(sigma >= 0.3)) {
    // The blur is a copy.
    ParallelSpan(
        rows,
        [&](std::int64_t b, std::int64_t e) {
          std::vector<float> row(static_cast<std::size_t>(width));
          for (std::int64_t y = b; y < e; ++y) {
            const float* src = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            std::copy(src, src + width, row.begin());
            combine(static_cast<int>(y), row.data());
          }
        },
        RowGrain(width));
    return;
  }
  const TKernel k = MakeKernel(sigma);
  BlurPassH(plane, tmp, width, rows.Grown(k.r, height), k);
  BlurCombineVertical(tmp, width, height, k, rows, combine);
}

// Bilinear enlargement taps of one axis: for output index x, the two reduced indices and the weight of the
// second. The weight depends only on x mod F, so a band starting at a multiple of F gets the very same taps.
struct TEnlargeAxis {
  std::vector<int> i0, i1;
  std::vector<float> w;
};

void EnlargeTap(int x, int f, int reduced, int& i0, int& i1, float& w) {
  const int q = x / f;
  const int m = x % f;
  // (x + 0.5) / F - 0.5 = q + frac, with frac in (-0.5, 0.5).
  const double frac = (m + 0.5) / f - 0.5;
  int x0 = q;
  double wt = frac;
  if (frac < 0) {
    x0 = q - 1;
    wt = frac + 1.0;
  }
  i0 = std::clamp(x0, 0, reduced - 1);
  i1 = std::clamp(x0 + 1, 0, reduced - 1);
  w = static_cast<float>(wt);
}

TEnlargeAxis MakeEnlargeAxis(int n, int f, int reduced) {
  TEnlargeAxis a;
  a.i0.resize(static_cast<std::size_t>(n));
  a.i1.resize(static_cast<std::size_t>(n));
  a.w.resize(static_cast<std::size_t>(n));
  for (int x = 0; x < n; ++x) EnlargeTap(x, f, reduced, a.i0[x], a.i1[x], a.w[x]);
  return a;
}

// The reduced, blurred image of a large blur, ready to be enlarged row by row.
struct TLargeBlur {
  int f = 1;
  int lw = 0, lh = 0;
  std::vector<float> small;
  TEnlargeAxis ax;
};

// Means of F x F blocks; `cell(x, y)` gives a source value with x < width, y < height.
template <class TCell>
TLargeBlur ReduceAndBlur(int width, int height, int f, double sigma, const TCell& cell) {
  TLargeBlur lb;
  lb.f = f;
  lb.lw = static_cast<int>((static_cast<std::int64_t>(width) + f - 1) / f);
  lb.lh = static_cast<int>((static_cast<std::int64_t>(height) + f - 1) / f);
  std::vector<float> reduced(PlaneSize(lb.lw, lb.lh));
  const double area = static_cast<double>(f) * f;
  ParallelRows(lb.lh, [&](std::int64_t jb, std::int64_t je) {
    std::vector<double> col(static_cast<std::size_t>(width));
    for (std::int64_t j = jb; j < je; ++j) {
      std::fill(col.begin(), col.end(), 0.0);
      for (int dy = 0; dy < f; ++dy) {
        const int y = static_cast<int>(std::min<std::int64_t>(j * f + dy, height - 1));
        for (int x = 0; x < width; ++x) col[static_cast<std::size_t>(x)] += cell(x, y);
      }
      float* out = reduced.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(lb.lw);
      for (int i = 0; i < lb.lw; ++i) {
        double sum = 0;
        for (int dx = 0; dx < f; ++dx) {
          const int x = static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(i) * f + dx, width - 1));
          sum += col[static_cast<std::size_t>(x)];
        }
        out[i] = static_cast<float>(sum / area);
      }
    }
  });
  Blur(reduced, lb.small, lb.lw, lb.lh, sigma / f);
  lb.ax = MakeEnlargeAxis(width, f, lb.lw);
  return lb;
}

void EnlargeRow(const TLargeBlur& lb, int y, float* __restrict out, int width) {
  int y0, y1;
  float wy;
  EnlargeTap(y, lb.f, lb.lh, y0, y1, wy);
  const float* r0 = lb.small.data() + static_cast<std::size_t>(y0) * static_cast<std::size_t>(lb.lw);
  const float* r1 = lb.small.data() + static_cast<std::size_t>(y1) * static_cast<std::size_t>(lb.lw);
  const int* i0 = lb.ax.i0.data();
  const int* i1 = lb.ax.i1.data();
  const float* wx = lb.ax.w.data();
  const float vy = 1.0f - wy;
  for (int x = 0; x < width; ++x) {
    const float top = r0[i0[x]] * (1.0f - wx[x]) + r0[i1[x]] * wx[x];
    const float bottom = r1[i0[x]] * (1.0f - wx[x]) + r1[i1[x]] * wx[x];
    out[x] = top * vy + bottom * wy;
  }
}

// Large blur of `plane`, handing each blurred row to combine(y, blurredRow) like BlurCombine.
template <class TCombine>
void BlurLargeCombine(float* plane, float* tmp, int width, int height, double sigma, const TCombine& combine) {
  const int f = LargeFactor(sigma);
  if (f < 2) {
    BlurCombine(plane, tmp, width, height, sigma, TRowSpan{0, height}, combine);
    return;
  }
  const float* src = plane;
  const TLargeBlur lb = ReduceAndBlur(width, height, f, sigma, [&](int x, int y) {
    return static_cast<double>(src[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]);
  });
  ParallelRows(
      height,
      [&](std::int64_t b, std::int64_t e) {
        std::vector<float> row(static_cast<std::size_t>(width));
        for (std::int64_t y = b; y < e; ++y) {
          EnlargeRow(lb, static_cast<int>(y), row.data(), width);
          combine(static_cast<int>(y), row.data());
        }
      },
      RowGrain(width));
}

inline std::uint8_t* RowPtr(std::uint8_t* buffer, std::ptrdiff_t pitch, std::int64_t y) {
  return buffer + static_cast<std::ptrdiff_t>(y) * pitch;
}

// 0.299 R + 0.587 G + 0.114 B as a Single. The sum in thousandths is an exact integer below 2^24 (so each
// product and sum is exact in float too, which vectorises better than integer products), and its correctly
// rounded quotient by 1000 is the same Single as the sum computed in Double and then rounded: n / 1000
// never lies within a Double's error of a point halfway between two Singles.
inline float LumaOf(int b, int g, int r) {
  return (299.0f * static_cast<float>(r) + 587.0f * static_cast<float>(g) + 114.0f * static_cast<float>(b)) /
         1000.0f;
}

// The byte range of a loop, its bounds taken once (LoopBound).
struct TByteRange {
  float Lo = LoopBound(0.0f), Hi = LoopBound(255.0f);
};

// Nearest integer, halves to even, clamped to 0..255 (NaN gives 0), without a branch or library call.
inline std::uint32_t ByteOf(float v, const TByteRange& range) { return RoundIndex(Clamp(v, range.Lo, range.Hi)); }

// A BGRA pixel as one word, read and written whole: loops over words vectorise to plain loads and
// stores, where three bytes of every four would be strided ones.
struct TBgraWord {
  static constexpr bool kLittle = std::endian::native == std::endian::little;
  static constexpr int kBlue = kLittle ? 0 : 24, kGreen = kLittle ? 8 : 16, kRed = kLittle ? 16 : 8;
  static constexpr std::uint32_t kAlpha = kLittle ? 0xFF000000u : 0x000000FFu;
  std::uint32_t w;
  static TBgraWord At(const std::uint8_t* row, int x) {
    TBgraWord p;
    std::memcpy(&p.w, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
    return p;
  }
  int Blue() const { return static_cast<int>((w >> kBlue) & 255); }
  int Green() const { return static_cast<int>((w >> kGreen) & 255); }
  int Red() const { return static_cast<int>((w >> kRed) & 255); }
  float Luma() const { return LumaOf(Blue(), Green(), Red()); }
};

// Row conversions between BGRA bytes and the planes. Cb = B - Y and Cr = R - Y; when a row has no Cb and
// Cr planes they are taken from its bytes, which only the final conversion writes.
ORVID_LEVEL_BODY void BytesToPlanesBody(const std::uint8_t* __restrict p, float* __restrict y, float* __restrict cb,
                                        float* __restrict cr, int width) {
  if (cb == nullptr) {
    for (int x = 0; x < width; ++x) y[x] = TBgraWord::At(p, x).Luma();
    return;
  }
  for (int x = 0; x < width; ++x) {
    const TBgraWord px = TBgraWord::At(p, x);
    const float l = px.Luma();
    y[x] = l;
    cb[x] = static_cast<float>(px.Blue()) - l;
    cr[x] = static_cast<float>(px.Red()) - l;
  }
}
ORVID_LEVELS(void, BytesToPlanes,
             (const std::uint8_t* __restrict p, float* __restrict y, float* __restrict cb, float* __restrict cr,
              int width),
             (p, y, cb, cr, width))

// blue = Y + Cb, red = Y + Cr and green = Y - (0.299 Cr + 0.114 Cb) / 0.587, which is
// (Y - 0.299 red - 0.114 blue) / 0.587 rearranged so that Cb = Cr = 0 gives green = Y exactly: a grey
// pixel stays grey. Alpha is kept.
inline void StorePixel(std::uint8_t* __restrict row, int x, std::uint32_t alpha, float l, float cb, float cr,
                       const TByteRange& range) {
  const float blue = l + cb;
  const float red = l + cr;
  const float green = l - (0.299f * cr + 0.114f * cb) / 0.587f;
  const std::uint32_t w = alpha | ByteOf(blue, range) << TBgraWord::kBlue |
                          ByteOf(green, range) << TBgraWord::kGreen | ByteOf(red, range) << TBgraWord::kRed;
  std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &w, 4);
}

ORVID_LEVEL_BODY void PlanesToBytesBody(std::uint8_t* __restrict p, const float* __restrict y,
                                        const float* __restrict cb, const float* __restrict cr, int width) {
  const TByteRange range;
  for (int x = 0; x < width; ++x)
    StorePixel(p, x, TBgraWord::At(p, x).w & TBgraWord::kAlpha, y[x], cb[x], cr[x], range);
}
ORVID_LEVELS(void, PlanesToBytes,
             (std::uint8_t* __restrict p, const float* __restrict y, const float* __restrict cb,
              const float* __restrict cr, int width),
             (p, y, cb, cr, width))

ORVID_LEVEL_BODY void LumaToBytesBody(std::uint8_t* __restrict p, const float* __restrict y, int width) {
  const TByteRange range;
  for (int x = 0; x < width; ++x) {
    const TBgraWord px = TBgraWord::At(p, x);
    const float l0 = px.Luma();
    StorePixel(p, x, px.w & TBgraWord::kAlpha, y[x], static_cast<float>(px.Blue()) - l0,
               static_cast<float>(px.Red()) - l0, range);
  }
}
ORVID_LEVELS(void, LumaToBytes, (std::uint8_t* __restrict p, const float* __restrict y, int width), (p, y, width))

// Sharpening without a threshold, as the last step, and the row's conversion back to bytes with its
// colour differences taken from them, in one pass: the sharpened luminance is not stored.
ORVID_LEVEL_BODY void SharpenLumaToBytesBody(std::uint8_t* __restrict p, const float* __restrict yr,
                                             const float* __restrict bl, int width, float amount) {
  const TByteRange range;
  const float limit = LoopBound(80.0f);
  for (int x = 0; x < width; ++x) {
    const float l = yr[x] + Clamp(amount * (yr[x] - bl[x]), -limit, limit);
    const TBgraWord px = TBgraWord::At(p, x);
    const float l0 = px.Luma();
    StorePixel(p, x, px.w & TBgraWord::kAlpha, l, static_cast<float>(px.Blue()) - l0,
               static_cast<float>(px.Red()) - l0, range);
  }
}
ORVID_LEVELS(void, SharpenLumaToBytes,
             (std::uint8_t* __restrict p, const float* __restrict yr, const float* __restrict bl, int width,
              float amount),
             (p, yr, bl, width, amount))

// Sharpening with an edge threshold: the smooth step t = (|d| - lo) / (hi - lo), clamped to 0..1, is 0
// exactly when |d| <= lo and 1 exactly when |d| >= hi, so no branch is needed.
ORVID_LEVEL_BODY void SharpenMaskedRowBody(float* __restrict yr, const float* __restrict bl, int width, float amount,
                                           float lo, float span) {
  const float limit = LoopBound(80.0f);
  for (int x = 0; x < width; ++x) {
    const float d = yr[x] - bl[x];
    const float f = SmoothStep01((std::fabs(d) - lo) / span);
    yr[x] += Clamp(amount * d * f, -limit, limit);
  }
}
ORVID_LEVELS(void, SharpenMaskedRow,
             (float* __restrict yr, const float* __restrict bl, int width, float amount, float lo, float span),
             (yr, bl, width, amount, lo, span))

double DehazeSigma(int width) { return std::max(8.0, width * 0.03); }

double ColorNoiseSigma(const TDetailSettings& s, double scale) {
  return Clamp<double>(scale, 0.5, 1.5) * (s.NoiseColor * 4 / 100 + 1) * 0.7;
}
int LumNoiseRadius(const TDetailSettings& s) { return s.NoiseLum > 60 ? 3 : 2; }
double TextureSigma(double scale) { return Clamp<double>(scale * 3, 0.8, 14); }
double ClaritySigma(double scale) { return Clamp<double>(scale * 30, 4, 120); }
// The sharpening blur in native pixels, scaled to the picture, at least half a pixel.
constexpr double kMinSharpSigma = 0.5;
double SharpSigma(const TDetailSettings& s, double scale) {
  return Clamp<double>(s.SharpRadius * scale, kMinSharpSigma, 9);
}

// Non-finite fields count as their default; colour noise, whose blur radius grows with it, stops at 100.
TDetailSettings Sanitised(const TDetailSettings& in) {
  const TDetailSettings def = DefaultDetailSettings();
  auto fix = [](double v, double d) { return std::isfinite(v) ? v : d; };
  TDetailSettings s;
  s.SharpAmount = fix(in.SharpAmount, def.SharpAmount);
  s.SharpRadius = fix(in.SharpRadius, def.SharpRadius);
  s.SharpMasking = fix(in.SharpMasking, def.SharpMasking);
  s.NoiseLum = fix(in.NoiseLum, def.NoiseLum);
  s.NoiseColor = std::min(fix(in.NoiseColor, def.NoiseColor), EditKey("noiseColor").Max);
  s.Texture = fix(in.Texture, def.Texture);
  s.Clarity = fix(in.Clarity, def.Clarity);
  s.Dehaze = fix(in.Dehaze, def.Dehaze);
  return s;
}

struct TActiveSteps {
  bool lumNoise, colorNoise, sharpen, texture, clarity, dehaze;
  bool AnyPlane() const { return lumNoise || colorNoise || sharpen || texture || clarity; }
  // The planes of the workspace the steps take: luminance and scratch, and Cb and Cr when colour
  // noise changes them.
  int Planes() const { return !AnyPlane() ? 0 : colorNoise ? 4 : 2; }
};

TActiveSteps ActiveSteps(const TDetailSettings& s, double scale) {
  TActiveSteps a;
  a.lumNoise = s.NoiseLum > 0 && scale >= 0.4;
  a.colorNoise = s.NoiseColor > 0;
  a.sharpen = s.SharpAmount > 0;
  a.texture = s.Texture != 0;
  a.clarity = s.Clarity != 0;
  a.dehaze = s.Dehaze != 0;
  return a;
}

}  // namespace

TDetailPlan PlanDetail(const TDetailSettings& settings, double AScale, int AWidth) {
  TDetailPlan p;
  p.Settings = Sanitised(settings);
  if (DetailIsIdentity(p.Settings)) return p;
  const TDetailSettings& s = p.Settings;
  const TActiveSteps a = ActiveSteps(s, AScale);
  p.LumNoise = a.lumNoise;
  p.ColorNoise = a.colorNoise;
  p.Sharpen = a.sharpen;
  p.Texture = a.texture;
  p.Clarity = a.clarity;
  p.Dehaze = a.dehaze;
  p.ColorNoiseSigma = ColorNoiseSigma(s, AScale);
  p.LumNoiseRadius = LumNoiseRadius(s);
  p.LumNoiseRangeSigma = s.NoiseLum * 30 / 100 + 4;
  p.TextureSigma = TextureSigma(AScale);
  p.ClaritySigma = ClaritySigma(AScale);
  p.SharpSigma = SharpSigma(s, AScale);
  p.DehazeSigma = DehazeSigma(AWidth);
  return p;
}

TDetailSettings DefaultDetailSettings() { return TDetailSettings{}; }

bool DetailIsIdentity(const TDetailSettings& s) {
  return s.SharpAmount <= 0 && s.NoiseLum <= 0 && s.NoiseColor <= 0 && s.Texture == 0 && s.Clarity == 0 &&
         s.Dehaze == 0;
}

bool SameDetailSettings(const TDetailSettings& a, const TDetailSettings& b) {
  return a.SharpAmount == b.SharpAmount && a.SharpRadius == b.SharpRadius && a.SharpMasking == b.SharpMasking &&
         a.NoiseLum == b.NoiseLum && a.NoiseColor == b.NoiseColor && a.Texture == b.Texture &&
         a.Clarity == b.Clarity && a.Dehaze == b.Dehaze;
}

TDetailSettings ReadDetailSettings(const IEditState& state, std::span<const std::string> disabled) {
  TDetailSettings s = DefaultDetailSettings();
  if (!state) return s;
  using TField = TParamField<TDetailSettings, double>;
  static constexpr TField kFields[] = {
      {"sharpAmount", &TDetailSettings::SharpAmount}, {"sharpRadius", &TDetailSettings::SharpRadius},
      {"sharpMasking", &TDetailSettings::SharpMasking}, {"noiseLum", &TDetailSettings::NoiseLum},
      {"noiseColor", &TDetailSettings::NoiseColor},    {"texture", &TDetailSettings::Texture},
      {"clarity", &TDetailSettings::Clarity},          {"dehaze", &TDetailSettings::Dehaze},
  };
  static_assert(MapsEveryRowOnce({kDetailParams, kPresenceParams}, kFields));
  for (const TField& f : kFields) {
    const TEditParamDef& def = *FindEditParam(f.Name);
    if (std::find(disabled.begin(), disabled.end(), def.SectionId) != disabled.end()) continue;
    s.*f.Member = KeyNum(state, kGlobalScope, def.Name);
  }
  return s;
}

void Blur(const std::vector<float>& ASource, std::vector<float>& AResult, int AWidth, int AHeight, double ASigma) {
  CheckPlane(ASource, AWidth, AHeight);
  const std::size_t n = PlaneSize(AWidth, AHeight);
  if (!(ASigma >= 0.3)) {
    AResult.assign(ASource.begin(), ASource.begin() + static_cast<std::ptrdiff_t>(n));
    return;
  }
  const TKernel k = MakeKernel(ASigma);
  std::vector<float> tmp(n);
  BlurPassH(ASource.data(), tmp.data(), AWidth, TRowSpan{0, AHeight}, k);
  AResult.assign(n, 0.0f);
  ParallelRows(
      AHeight,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t y = b; y < e; ++y)
          BlurRowV(tmp.data(), AResult.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(AWidth),
                   AWidth, AHeight, static_cast<int>(y), k);
      },
      RowGrain(AWidth));
}

void BlurLarge(const std::vector<float>& ASource, std::vector<float>& AResult, int AWidth, int AHeight,
               double ASigma) {
  CheckPlane(ASource, AWidth, AHeight);
  if (!(ASigma <= kMaxSigma)) throw std::invalid_argument("blur sigma out of range");
  const int f = LargeFactor(ASigma);
  if (f < 2) {
    Blur(ASource, AResult, AWidth, AHeight, ASigma);
    return;
  }
  const float* src = ASource.data();
  const TLargeBlur lb = ReduceAndBlur(AWidth, AHeight, f, ASigma, [&](int x, int y) {
    return static_cast<double>(src[static_cast<std::size_t>(y) * static_cast<std::size_t>(AWidth) + x]);
  });
  AResult.assign(PlaneSize(AWidth, AHeight), 0.0f);
  ParallelRows(
      AHeight,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t y = b; y < e; ++y)
          EnlargeRow(lb, static_cast<int>(y),
                     AResult.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(AWidth), AWidth);
      },
      RowGrain(AWidth));
}

namespace {

// The bilateral filter by pairs. The range weight of a pixel and its neighbour depends only on
// |a - b|, which is the same seen from either of them (IEEE subtraction is exact under a change of
// sign), so each pair's is looked up once: for every pixel, the pairs with its neighbours ahead
// (below, or to the right on its own row), and a pixel's neighbours behind take theirs from the
// pixel ahead of them. A tap's weight is then its spatial weight times that range weight, the very
// product a table of both would hold, and the sums take the taps in the window's order: the floats
// are those of a lookup per tap, with half the lookups. The spatial weights of an offset and its
// opposite are the same float, so each offset's table holds that product already, the very float
// the filter would otherwise multiply for every tap of every pixel.

// Bilateral of an AWidth x AHeight plane into rows `span` of plane `dst`; the arguments are checked.
// rows(y, c, n, out) puts the plane's values of row y, columns c .. c + n - 1 (all inside it), in out;
// it is asked for the rows within ARadius of the span. Each task ends with after(b, e) once its rows
// [b, e) of dst are written.
template <class TRows, class TAfter>
void BilateralPlane(const TRows& rows, float* dst, int AWidth, int AHeight, int ARadius, double ARangeSigma,
                    const TRowSpan& span, const TAfter& after) {
  const int r = ARadius;
  const int side = 2 * r + 1;
  const int taps = side * side;
  const double m = 0.6 * r + 0.2;
  float range[256];
  for (int d = 0; d < 256; ++d)
    range[d] = static_cast<float>(std::exp(-static_cast<double>(d) * d / (2 * ARangeSigma * ARangeSigma)));
  std::vector<float> sp(static_cast<std::size_t>(taps));
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      sp[static_cast<std::size_t>((dy + r) * side + dx + r)] =
          static_cast<float>(std::exp(-static_cast<double>(dx * dx + dy * dy) / (2 * m * m)));
  // The offsets ahead, (dy, dx) with dy > 0, or dy = 0 and dx > 0: half the window but its centre.
  // ahead[(dy + r) * side + dx + r] is an offset's number, -1 for the others.
  std::vector<int> aheadDy, aheadDx, ahead(static_cast<std::size_t>(taps), -1);
  for (int dy = 0; dy <= r; ++dy)
    for (int dx = dy == 0 ? 1 : -r; dx <= r; ++dx) {
      ahead[static_cast<std::size_t>((dy + r) * side + dx + r)] = static_cast<int>(aheadDy.size());
      aheadDy.push_back(dy);
      aheadDx.push_back(dx);
    }
  const int F = static_cast<int>(aheadDy.size());
  // Offset f's weights, its spatial weight times each range weight.
  std::vector<float> weights(static_cast<std::size_t>(F) * 256);
  for (int f = 0; f < F; ++f) {
    const float s = sp[static_cast<std::size_t>((aheadDy[static_cast<std::size_t>(f)] + r) * side +
                                                aheadDx[static_cast<std::size_t>(f)] + r)];
    for (int d = 0; d < 256; ++d) weights[static_cast<std::size_t>(f) * 256 + static_cast<std::size_t>(d)] = s * range[d];
  }
  const auto table = [&](int f) { return weights.data() + static_cast<std::size_t>(f) * 256; };

  // Tiles of columns, so that a task's rows of pairs' weights stay in the cache. Tasks take 8 to 16
  // rows: each looks up the pairs of the r rows above its own as well, and an export's band of a few
  // hundred rows still ends with the cores evenly busy.
  const int W = AWidth, H = AHeight;
  const bool known = r == 2 || r == 3;
  ParallelSpan(
      span,
      [&](std::int64_t b64, std::int64_t e64) {
        const int b = static_cast<int>(b64), e = static_cast<int>(e64);
        const int tile = std::min(kBilateralTile, W);
        // The task's rows [b - r, e + r) of the tile's columns and 2 r beyond on either side, the
        // picture's edge pixels repeated past it; yRow(y) + 2 r, the tile's first column, on a boundary.
        const int yRows = e - b + 2 * r;
        const auto roundUp = [](std::ptrdiff_t v) { return (v + 15) / 16 * 16; };
        const std::ptrdiff_t yStride = roundUp(tile + 4 * r);
        const std::ptrdiff_t yLead = roundUp(2 * r) - 2 * r;
        // The pairs' weights of the last r + 1 rows in a ring: row y's F offsets, each over the
        // tile's columns and r beyond on either side; wRow(y, f) + r on a boundary.
        const std::ptrdiff_t wStride = r <= kMostStridedRadius ? kWeightStride : roundUp(tile + 2 * r);
        const std::ptrdiff_t wLead = roundUp(r) - r;
        // Floats from a 64-byte boundary on, uninitialised: the vectors' loads that can start on one do.
        const auto aligned = [](std::unique_ptr<float[]>& block, std::ptrdiff_t count) {
          block.reset(new float[static_cast<std::size_t>(count + 16)]);
          const auto misfit = reinterpret_cast<std::uintptr_t>(block.get()) / sizeof(float) % 16;
          return block.get() + (16 - misfit) % 16;
        };
        std::unique_ptr<float[]> yBlock, wBlock;
        float* const ys = aligned(yBlock, yLead + yRows * yStride);
        float* const ws = aligned(wBlock, wLead + static_cast<std::ptrdiff_t>(r + 1) * F * wStride);
        const std::unique_ptr<float[]> centre(new float[static_cast<std::size_t>(tile)]);
        const float centreWeight = sp[static_cast<std::size_t>(taps / 2)] * range[0];
        std::fill(centre.get(), centre.get() + tile, centreWeight);
        std::vector<const float*> v(static_cast<std::size_t>(taps)), w(static_cast<std::size_t>(taps));
        const auto yRow = [&](int y) { return ys + yLead + static_cast<std::ptrdiff_t>(y - (b - r)) * yStride; };
        const auto wSlot = [&](int y) {
          const int slot = (y - (b - r)) % (r + 1);
          return ws + wLead + static_cast<std::ptrdiff_t>(slot) * F * wStride;
        };
        const auto wRow = [&](int y, int f) { return wSlot(y) + static_cast<std::ptrdiff_t>(f) * wStride; };
        for (int x0 = 0; x0 < W; x0 += tile) {
          const int x1 = std::min(W, x0 + tile);
          const int n = x1 - x0;
          const int c0 = x0 - 2 * r;  // the column of each row's first value
          const int last = x1 + 2 * r;
          const int lo = std::max(c0, 0), hi = std::min(last, W);
          for (int y = b - r; y < e + r; ++y) {
            float* d = yRow(y);
            rows(std::clamp(y, 0, H - 1), lo, hi - lo, d + (lo - c0));
            for (int c = c0; c < lo; ++c) d[c - c0] = d[lo - c0];
            for (int c = hi; c < last; ++c) d[c - c0] = d[hi - 1 - c0];
          }
          for (int y = b - r; y < e; ++y) {
            // A row above the task's gives only the offsets that reach into the task's rows.
            for (int f = 0; f < F; ++f) {
              if (y + aheadDy[static_cast<std::size_t>(f)] < b) continue;
              const float* a = yRow(y) + r;
              HWY_DYNAMIC_DISPATCH(RangeRow)(a, yRow(y + aheadDy[static_cast<std::size_t>(f)]) + r + aheadDx[static_cast<std::size_t>(f)],
                       table(f), wRow(y, f), n + 2 * r);
            }
            if (y < b) continue;
            float* const out = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + x0;
            if (known) {
              TBilateralRow row{};
              for (int ty = -r; ty <= r; ++ty) row.rows[ty + r] = yRow(y + ty) + 2 * r;
              for (int ty = -r; ty <= 0; ++ty) row.slots[ty + r] = wSlot(y + ty) + r;
              row.centre = centreWeight;
              row.out = out;
              row.n = n;
              if (r == 2)
                HWY_DYNAMIC_DISPATCH(BilateralRow2)(row);
              else
                HWY_DYNAMIC_DISPATCH(BilateralRow3)(row);
              continue;
            }
            for (int ty = -r; ty <= r; ++ty)
              for (int tx = -r; tx <= r; ++tx) {
                const int t = (ty + r) * side + tx + r;
                v[static_cast<std::size_t>(t)] = yRow(y + ty) + 2 * r + tx;
                if (ty == 0 && tx == 0)
                  w[static_cast<std::size_t>(t)] = centre.get();
                else if (const int f = ahead[static_cast<std::size_t>(t)]; f >= 0)
                  w[static_cast<std::size_t>(t)] = wRow(y, f) + r;
                else  // the pair as the neighbour behind sees it, from there
                  w[static_cast<std::size_t>(t)] = wRow(y + ty, ahead[static_cast<std::size_t>(taps - 1 - t)]) + r + tx;
              }
            HWY_DYNAMIC_DISPATCH(BilateralTaps)(TBilateralTaps{v.data(), w.data(), taps, out, n});
          }
        }
        after(b, e);
      },
      std::max<std::int64_t>(16, RowGrain(AWidth)));
}

}  // namespace

void Bilateral(const std::vector<float>& ASource, std::vector<float>& AResult, int AWidth, int AHeight, int ARadius,
               double ARangeSigma) {
  CheckPlane(ASource, AWidth, AHeight);
  if (ARadius < 0 || ARadius > 64) throw std::invalid_argument("bilateral radius out of range");
  if (!(ARangeSigma > 0)) throw std::invalid_argument("bilateral range sigma must be positive");
  AResult.assign(PlaneSize(AWidth, AHeight), 0.0f);
  const float* src = ASource.data();
  const std::size_t w = static_cast<std::size_t>(AWidth);
  BilateralPlane(
      [src, w](int y, int c, int n, float* out) {
        std::memcpy(out, src + static_cast<std::size_t>(y) * w + static_cast<std::size_t>(c),
                    sizeof(float) * static_cast<std::size_t>(n));
      },
      AResult.data(), AWidth, AHeight, ARadius, ARangeSigma, TRowSpan{0, AHeight}, [](int, int) {});
}

void Dehaze(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight, double AAmount) {
  if (ABuffer == nullptr || AWidth < 1 || AHeight < 1 || !std::isfinite(AAmount) || AAmount == 0) return;
  const float s = static_cast<float>(std::fabs(AAmount) / 100);
  if (AAmount < 0) {
    const float h = s * 0.5f;
    const float keep = 1.0f - h;
    const float add = 240.0f * h;
    ParallelRows(
        AHeight,
        [&](std::int64_t b, std::int64_t e) {
          const TByteRange range;
          for (std::int64_t y = b; y < e; ++y) {
            std::uint8_t* p = RowPtr(ABuffer, APitch, y);
            for (int x = 0; x < AWidth; ++x, p += 4)
              for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(ByteOf(p[c] * keep + add, range));
          }
        },
        RowGrain(AWidth));
    return;
  }

  // The veil: a large blur of the darkest channel, reduced straight from the bytes.
  const double sigma = DehazeSigma(AWidth);
  auto dark = [&](int x, int y) {
    const std::uint8_t* p = RowPtr(ABuffer, APitch, y) + 4 * static_cast<std::ptrdiff_t>(x);
    return static_cast<double>(std::min({p[0], p[1], p[2]}));
  };
  // sigma >= 8, so the reduction factor is at least 2.
  const TLargeBlur lb = ReduceAndBlur(AWidth, AHeight, LargeFactor(sigma), sigma, dark);
  const float k = s * 0.5f;
  ParallelRows(
      AHeight,
      [&](std::int64_t b, std::int64_t e) {
        std::vector<float> veil(static_cast<std::size_t>(AWidth));
        const TByteRange range;
        const float thinnest = LoopBound(0.4f), clear = LoopBound(1.0f);
        for (std::int64_t y = b; y < e; ++y) {
          EnlargeRow(lb, static_cast<int>(y), veil.data(), AWidth);
          std::uint8_t* p = RowPtr(ABuffer, APitch, y);
          for (int x = 0; x < AWidth; ++x, p += 4) {
            const float t = Clamp(1.0f - k * veil[static_cast<std::size_t>(x)] / 240.0f, thinnest, clear);
            for (int c = 0; c < 3; ++c)
              p[c] = static_cast<std::uint8_t>(ByteOf((p[c] - 240.0f) / t + 240.0f, range));
          }
        }
      },
      RowGrain(AWidth));
}

TDetailWorkspace::~TDetailWorkspace() {
  for (TBlock& b : FBlocks)
    if (b.Data != nullptr) PixelBufferPool().Give(b.Data, b.Bytes);
}

float* TDetailWorkspace::Plane(int index, std::size_t count) {
  TBlock& b = FBlocks.at(static_cast<std::size_t>(index));
  const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(float);
  if (bytes > b.Bytes) {
    if (b.Data != nullptr) PixelBufferPool().Give(b.Data, b.Bytes);
    b = {};
    b.Data = PixelBufferPool().Take(bytes);
    b.Bytes = bytes;
  }
  return static_cast<float*>(b.Data);
}

void ApplyDetail(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight,
                 const TDetailSettings& settings, double AScale) {
  TDetailWorkspace workspace;
  ApplyDetail(ABuffer, APitch, AWidth, AHeight, settings, AScale, workspace);
}

void ApplyDetail(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight,
                 const TDetailSettings& settings, double AScale, TDetailWorkspace& workspace) {
  ApplyDetail(ABuffer, APitch, AWidth, AHeight, settings, AScale, workspace, 0, AHeight);
}

void ApplyDetail(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight,
                 const TDetailSettings& settings, double AScale, TDetailWorkspace& workspace, int AKeepFirst,
                 int AKeepEnd) {
  if (ABuffer == nullptr || AWidth < 3 || AHeight < 3) return;
  const TDetailSettings s = Sanitised(settings);
  if (DetailIsIdentity(s)) return;
  if (std::abs(APitch) < 4 * static_cast<std::ptrdiff_t>(AWidth))
    throw std::invalid_argument("row pitch shorter than a row");
  TRowSpan keep{std::clamp(AKeepFirst, 0, AHeight), std::clamp(AKeepEnd, 0, AHeight)};
  if (keep.b >= keep.e) return;
  const TActiveSteps a = ActiveSteps(s, AScale);

  if (a.dehaze) Dehaze(ABuffer, APitch, AWidth, AHeight, s.Dehaze);
  if (!a.AnyPlane()) return;

  const int w = AWidth;
  const int h = AHeight;
  const std::size_t sw = static_cast<std::size_t>(w);
  const std::int64_t grain = RowGrain(w);
  auto rowOf = [&](float* plane, int y) { return plane + static_cast<std::size_t>(y) * sw; };

  // The rows each step makes: the kept ones for the last, for each step before it the rows the next
  // one reads. Clarity's large blur reads them all.
  if (a.clarity) keep = {0, h};
  const TRowSpan textureRows = a.sharpen ? keep.Grown(CombineReach(SharpSigma(s, AScale)), h) : keep;
  const TRowSpan noiseRows = a.texture ? textureRows.Grown(CombineReach(TextureSigma(AScale)), h) : textureRows;
  const TRowSpan lumaRows = a.lumNoise ? noiseRows.Grown(LumNoiseRadius(s), h) : noiseRows;
  const TRowSpan chromaRows = a.colorNoise ? keep.Grown(CombineReach(ColorNoiseSigma(s, AScale)), h) : keep;
  const TRowSpan planeRows{std::min(lumaRows.b, chromaRows.b), std::max(lumaRows.e, chromaRows.e)};

  // Cb and Cr get planes only when colour noise changes them; otherwise they are taken from the bytes again
  // at the end, which the steps in between leave alone. Every row of a plane that a step reads is written
  // before.
  const std::size_t n = PlaneSize(w, h);
  float* Y = workspace.Plane(0, n);
  float* tmp = workspace.Plane(1, n);
  float* Cb = a.Planes() > 2 ? workspace.Plane(2, n) : nullptr;
  float* Cr = a.Planes() > 2 ? workspace.Plane(3, n) : nullptr;
  // With noise reduction alone on the luminance, only its filter reads the luminance as it comes
  // from the bytes: the filter takes it from them as it goes, and no plane of it is made.
  const bool lumaFromBytes = a.lumNoise && !a.colorNoise;
  if (!lumaFromBytes)
    ParallelSpan(
        planeRows,
        [&](std::int64_t b, std::int64_t e) {
          for (std::int64_t y = b; y < e; ++y) {
            const int r = static_cast<int>(y);
            BytesToPlanes(RowPtr(ABuffer, APitch, y), rowOf(Y, r), a.colorNoise ? rowOf(Cb, r) : nullptr,
                          a.colorNoise ? rowOf(Cr, r) : nullptr, w);
          }
        },
        grain);

  if (a.colorNoise) {
    const double sigma = ColorNoiseSigma(s, AScale);
    for (float* plane : {Cb, Cr})
      BlurCombine(plane, tmp, w, h, sigma, keep,
                  [&](int y, const float* blurred) { std::copy_n(blurred, w, rowOf(plane, y)); });
  }

  // The blur of the step after the noise filter, when it is texture's or sharpening's: with the
  // luminance taken from the bytes, the filter's tasks blur their own rows across as they finish
  // them, into the plane no step uses yet, while the rows are still in the cache.
  TKernel aheadKernel;
  bool blurredAhead = false;
  if (lumaFromBytes && (a.texture || (a.sharpen && !a.clarity))) {
    aheadKernel = MakeKernel(a.texture ? TextureSigma(AScale) : SharpSigma(s, AScale));
    blurredAhead = true;
  }

  // The scratch plane takes the smoothed luminance; the old one is scratch from then on.
  if (a.lumNoise) {
    const int radius = LumNoiseRadius(s);
    const double rangeSigma = s.NoiseLum * 30 / 100 + 4;
    if (lumaFromBytes)
      BilateralPlane(
          [&](int y, int c, int count, float* out) {
            BytesToPlanes(RowPtr(ABuffer, APitch, y) + 4 * static_cast<std::ptrdiff_t>(c), out, nullptr, nullptr,
                          count);
          },
          tmp, w, h, radius, rangeSigma, noiseRows, [&](int b, int e) {
            if (!blurredAhead) return;
            std::vector<float> pad(sw + 2 * static_cast<std::size_t>(aheadKernel.r));
            for (int y = b; y < e; ++y) BlurRowH(rowOf(tmp, y), rowOf(Y, y), pad.data(), w, aheadKernel);
          });
    else
      BilateralPlane([&](int y, int c, int count, float* out) { std::copy_n(rowOf(Y, y) + c, count, out); }, tmp, w,
                     h, radius, rangeSigma, noiseRows, [](int, int) {});
    std::swap(Y, tmp);
  }
  // The blur of Y as the next Gaussian step takes it, combined row by row; its horizontal pass may
  // be done already.
  const auto blurCombine = [&](double sigma, const TRowSpan& rows, const auto& combine) {
    if (blurredAhead) {
      blurredAhead = false;
      BlurCombineVertical(tmp, w, h, aheadKernel, rows, combine);
    } else {
      BlurCombine(Y, tmp, w, h, sigma, rows, combine);
    }
  };

  // Back to bytes, row by row. The last step that changes Y does it right after its own row, while the
  // row is still in the cache; it writes only that row's bytes, which no other task reads in that pass.
  auto toBytes = [&](int y) {
    if (a.colorNoise)
      PlanesToBytes(RowPtr(ABuffer, APitch, y), rowOf(Y, y), rowOf(Cb, y), rowOf(Cr, y), w);
    else
      LumaToBytes(RowPtr(ABuffer, APitch, y), rowOf(Y, y), w);
  };
  enum { kNoisePass, kTexturePass, kClarityPass, kSharpenPass } last = kNoisePass;
  if (a.texture) last = kTexturePass;
  if (a.clarity) last = kClarityPass;
  if (a.sharpen) last = kSharpenPass;

  if (a.texture) {
    const float k = static_cast<float>(s.Texture / 100 * 1.2);
    blurCombine(TextureSigma(AScale), textureRows, [&](int y, const float* __restrict bl) {
      float* __restrict yr = rowOf(Y, y);
      const float limit = LoopBound(60.0f);
      for (int x = 0; x < w; ++x) yr[x] += Clamp(k * (yr[x] - bl[x]), -limit, limit);
      if (last == kTexturePass) toBytes(y);
    });
  }

  if (a.clarity) {
    const float k = static_cast<float>(s.Clarity / 100);
    BlurLargeCombine(Y, tmp, w, h, ClaritySigma(AScale), [&](int y, const float* __restrict bl) {
      float* __restrict yr = rowOf(Y, y);
      const float zero = LoopBound(0.0f), limit = LoopBound(60.0f);
      for (int x = 0; x < w; ++x) {
        const float v = yr[x];
        const float q = (v - 128.0f) / 128.0f;
        const float wt = std::max(1.0f - q * q, zero);
        yr[x] = v + Clamp(k * (v - bl[x]) * wt, -limit, limit);
      }
      if (last == kClarityPass) toBytes(y);
    });
  }

  if (a.sharpen) {
    const float amount = static_cast<float>(s.SharpAmount / 100);
    const float m = static_cast<float>(s.SharpMasking / 100 * 14);
    const float lo = 0.5f * m;
    const float hi = 1.5f * m;
    blurCombine(SharpSigma(s, AScale), keep, [&](int y, const float* __restrict bl) {
      float* __restrict yr = rowOf(Y, y);
      // No threshold (a masking below 0 puts every difference above it): sharpen everywhere.
      if (m <= 0 && !a.colorNoise) {
        SharpenLumaToBytes(RowPtr(ABuffer, APitch, y), yr, bl, w, amount);
        return;
      }
      if (m <= 0) {
        const float limit = LoopBound(80.0f);
        for (int x = 0; x < w; ++x) yr[x] += Clamp(amount * (yr[x] - bl[x]), -limit, limit);
      } else {
        SharpenMaskedRow(yr, bl, w, amount, lo, hi - lo);
      }
      toBytes(y);
    });
  }

  if (last == kNoisePass)
    ParallelSpan(
        keep,
        [&](std::int64_t b, std::int64_t e) {
          for (std::int64_t y = b; y < e; ++y) toBytes(static_cast<int>(y));
        },
        grain);
}

TDetailBandRule DetailBandRule(int AWidth, const TDetailSettings& settings, double AScale) {
  TDetailBandRule rule;
  const TDetailSettings s = Sanitised(settings);
  if (DetailIsIdentity(s)) return rule;
  const TActiveSteps a = ActiveSteps(s, AScale);
  auto addLarge = [&](double sigma) {
    rule.Margin += BlurLargeReach(sigma);
    const int f = LargeFactor(sigma);
    if (f >= 2) rule.Align = std::lcm(rule.Align, f);
  };
  if (s.Dehaze > 0) addLarge(DehazeSigma(AWidth));  // added haze is per pixel
  if (a.AnyPlane()) {
    if (a.colorNoise) rule.Margin += BlurReach(ColorNoiseSigma(s, AScale));
    if (a.lumNoise) rule.Margin += LumNoiseRadius(s);
    if (a.texture) rule.Margin += BlurReach(TextureSigma(AScale));
    if (a.clarity) addLarge(ClaritySigma(AScale));
    if (a.sharpen) rule.Margin += BlurReach(SharpSigma(s, AScale));
  }
  return rule;
}

int DetailPlaneCount(const TDetailSettings& settings, double AScale) {
  const TDetailSettings s = Sanitised(settings);
  return DetailIsIdentity(s) ? 0 : ActiveSteps(s, AScale).Planes();
}

std::uint64_t DetailWorkBytes(int AWidth, int AHeight, const TDetailSettings& settings, double AScale) {
  const TDetailSettings s = Sanitised(settings);
  if (AWidth < 3 || AHeight < 3 || DetailIsIdentity(s)) return 0;
  const TActiveSteps a = ActiveSteps(s, AScale);
  // A large blur holds its reduced plane, the blurred one and the blur's scratch at once.
  const auto large = [&](double sigma) -> std::uint64_t {
    const int f = LargeFactor(sigma);
    if (f < 2) return 0;
    const std::uint64_t lw = (static_cast<std::uint64_t>(AWidth) + f - 1) / f;
    const std::uint64_t lh = (static_cast<std::uint64_t>(AHeight) + f - 1) / f;
    return 3 * lw * lh * sizeof(float);
  };
  // Dehaze runs before the planes are taken, clarity's blur beside them.
  const std::uint64_t dehaze = s.Dehaze > 0 ? large(DehazeSigma(AWidth)) : 0;
  if (!a.AnyPlane()) return dehaze;
  const std::uint64_t planes = static_cast<std::uint64_t>(a.Planes()) * PlaneSize(AWidth, AHeight) * sizeof(float);
  return std::max(dehaze, planes + (a.clarity ? large(ClaritySigma(AScale)) : 0));
}

void ApplyDetailInBands(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight,
                        const TDetailSettings& settings, double AScale, int ABandRows) {
  if (ABuffer == nullptr || AWidth < 3 || AHeight < 3) return;
  const TDetailBandRule rule = DetailBandRule(AWidth, settings, AScale);
  const int keep = std::max(ABandRows, 16);
  if (AHeight <= keep || DetailIsIdentity(Sanitised(settings))) {
    ApplyDetail(ABuffer, APitch, AWidth, AHeight, settings, AScale);
    return;
  }
  if (std::abs(APitch) < 4 * static_cast<std::ptrdiff_t>(AWidth))
    throw std::invalid_argument("row pitch shorter than a row");

  const std::size_t rowBytes = 4 * static_cast<std::size_t>(AWidth);
  auto bandStart = [&](int keptStart) {
    const int s = std::max(0, keptStart - rule.Margin);
    return s / rule.Align * rule.Align;
  };
  // Rows above the current band's kept rows have already been written back; their original bytes, which
  // the next band still needs as its upper margin, are kept here.
  std::vector<std::uint8_t> carry;
  int carryStart = 0;
  std::vector<std::uint8_t> band;
  TDetailWorkspace workspace;
  for (int k0 = 0; k0 < AHeight;) {
    int k1 = std::min(AHeight, k0 + keep);
    if (AHeight - k1 < 3) k1 = AHeight;  // no sliver of a last band
    const int s = bandStart(k0);
    const int e = std::min(AHeight, k1 + rule.Margin);
    band.resize(static_cast<std::size_t>(e - s) * rowBytes);
    for (int y = s; y < e; ++y) {
      const std::uint8_t* from = y < k0 ? carry.data() + static_cast<std::size_t>(y - carryStart) * rowBytes
                                        : RowPtr(ABuffer, APitch, y);
      std::memcpy(band.data() + static_cast<std::size_t>(y - s) * rowBytes, from, rowBytes);
    }
    if (k1 < AHeight) {
      const int next = bandStart(k1);
      carryStart = next;
      carry.assign(band.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(next - s) * rowBytes),
                   band.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k1 - s) * rowBytes));
    }
    ApplyDetail(band.data(), static_cast<std::ptrdiff_t>(rowBytes), AWidth, e - s, settings, AScale, workspace, k0 - s,
                k1 - s);
    for (int y = k0; y < k1; ++y)
      std::memcpy(RowPtr(ABuffer, APitch, y), band.data() + static_cast<std::size_t>(y - s) * rowBytes, rowBytes);
    k0 = k1;
  }
}

}  // namespace orvid
#endif  // HWY_ONCE
