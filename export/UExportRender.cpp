#include "export/UExportRender.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "core/UParallel.h"
#include "decode/ULensProfile.h"
#include "develop/UGeometry.h"
#include "develop/ULookAssembly.h"
#include "develop/UMemoryRoom.h"
#include "develop/UPixelBufferPool.h"
#include "export/UColorOut.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "export/UExportRender.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The places' coordinates, a vector of them, and the indices and weights of their taps.
using DPos = hn::ScalableTag<double>;
using DIndex = hn::Rebind<std::int32_t, DPos>;
using DWeight = hn::Rebind<float, DPos>;

// The taps of one axis at the places p = x * k - 0.5 (AxisTapOf, below, for one place): with
// f = floor(p) held to -1 .. n - 1 (NaN to -1), the first index is max(f, 0), the second
// min(f + 1, n - 1), and the weight p held to 0 .. n - 1 less the first index. Inside the level
// these are AxisTapOf's indices and weight; outside, both indices are the nearest edge's and the
// weight is 0, as there.
struct TAxis {
  hn::Vec<DPos> K, Last;
  hn::Vec<DIndex> LastIndex;
  TAxis(double k, int n)
      : K(hn::Set(DPos(), k)), Last(hn::Set(DPos(), n - 1)), LastIndex(hn::Set(DIndex(), n - 1)) {}

  HWY_INLINE void Taps(const double* HWY_RESTRICT x, hn::Vec<DIndex>& first, hn::Vec<DIndex>& second,
                       hn::Vec<DWeight>& weight) const {
    const DPos dp;
    const DIndex di;
    const auto below = hn::Set(dp, -1.0);
    const auto p = hn::Sub(hn::Mul(hn::LoadU(dp, x), K), hn::Set(dp, 0.5));
    const auto held = hn::Min(hn::Max(hn::IfThenElse(hn::Eq(p, p), p, below), below), Last);
    const auto f = hn::DemoteTo(di, hn::Floor(held));
    first = hn::Max(f, hn::Zero(di));
    second = hn::Min(hn::Add(f, hn::Set(di, 1)), LastIndex);
    weight = hn::DemoteTo(DWeight(), hn::Sub(hn::Max(held, hn::Zero(dp)), hn::PromoteTo(dp, first)));
  }
};

// The taps of `count` places along one axis at pos[i] * k - 0.5; returns the places done, a
// vector of them a step (the rest are for AxisTapOf).
int AxisTapsRow(const double* HWY_RESTRICT pos, int count, double k, int n, std::int32_t* HWY_RESTRICT first,
                std::int32_t* HWY_RESTRICT second, float* HWY_RESTRICT weight) {
  const DIndex di;
  const DWeight dw;
  const int step = static_cast<int>(hn::Lanes(di));
  const TAxis axis(k, n);
  int i = 0;
  for (; i + step <= count; i += step) {
    hn::Vec<DIndex> i0, i1;
    hn::Vec<DWeight> t;
    axis.Taps(pos + i, i0, i1, t);
    hn::StoreU(i0, di, first + i);
    hn::StoreU(i1, di, second + i);
    hn::StoreU(t, dw, weight + i);
  }
  return i;
}

// Both axes' taps of the places (xs[i], ys[i]) as the offsets of the first word (row times stride
// plus column times 3) and of the word below it in the second row, the step to the second column (3,
// or 0 at an edge) and the two weights; for a level whose words can be counted in 32 bits. Returns
// the places done, as AxisTapsRow.
int OffsetTapsRow(const double* HWY_RESTRICT xs, const double* HWY_RESTRICT ys, int count, double kx, double ky,
                  int lw, int lh, std::int32_t stride, std::int32_t* HWY_RESTRICT offset,
                  std::int32_t* HWY_RESTRICT step, std::int32_t* HWY_RESTRICT below, float* HWY_RESTRICT tx,
                  float* HWY_RESTRICT ty) {
  const DIndex di;
  const DWeight dw;
  const int lanes = static_cast<int>(hn::Lanes(di));
  const TAxis across(kx, lw), down(ky, lh);
  const auto strideV = hn::Set(di, stride);
  int i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::Vec<DIndex> x0, x1, y0, y1;
    hn::Vec<DWeight> wx, wy;
    across.Taps(xs + i, x0, x1, wx);
    down.Taps(ys + i, y0, y1, wy);
    const auto dx = hn::Sub(x1, x0);
    const auto o = hn::Add(hn::Mul(y0, strideV), hn::Add(hn::Add(x0, x0), x0));
    hn::StoreU(o, di, offset + i);
    hn::StoreU(hn::Add(hn::Add(dx, dx), dx), di, step + i);
    hn::StoreU(hn::Add(o, hn::Mul(hn::Sub(y1, y0), strideV)), di, below + i);
    hn::StoreU(wx, dw, tx + i);
    hn::StoreU(wy, dw, ty + i);
  }
  return i;
}

// The box of the places (xs[i], ys[i]), n of them and at least one, as x0, y0, x1, y1; true when
// every place is finite (else the box is not used). A vector of places a step, each lane with its
// own bounds: where every place is finite the box is the same in any order (only the sign of a
// zero bound may differ, which no comparison sees).
bool SpanBox(const double* HWY_RESTRICT xs, const double* HWY_RESTRICT ys, int n, double* HWY_RESTRICT box) {
  const DPos dp;
  const int lanes = static_cast<int>(hn::Lanes(dp));
  double x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
  bool finite = true;
  int i = 0;
  if (n >= lanes) {
    auto lx0 = hn::Set(dp, xs[0]), lx1 = lx0, ly0 = hn::Set(dp, ys[0]), ly1 = ly0;
    auto finiteLanes = hn::Eq(lx0, lx0);
    for (; i + lanes <= n; i += lanes) {
      const auto x = hn::LoadU(dp, xs + i), y = hn::LoadU(dp, ys + i);
      // x - x is 0 for a finite x, NaN for an infinite one or NaN.
      finiteLanes = hn::And(finiteLanes, hn::And(hn::Eq(hn::Sub(x, x), hn::Zero(dp)), hn::Eq(hn::Sub(y, y), hn::Zero(dp))));
      lx0 = hn::Min(lx0, x);
      lx1 = hn::Max(lx1, x);
      ly0 = hn::Min(ly0, y);
      ly1 = hn::Max(ly1, y);
    }
    finite = hn::AllTrue(dp, finiteLanes);
    x0 = hn::GetLane(hn::MinOfLanes(dp, lx0));
    x1 = hn::GetLane(hn::MaxOfLanes(dp, lx1));
    y0 = hn::GetLane(hn::MinOfLanes(dp, ly0));
    y1 = hn::GetLane(hn::MaxOfLanes(dp, ly1));
  }
  for (; i < n; ++i) {
    finite = finite && std::isfinite(xs[i]) && std::isfinite(ys[i]);
    x0 = std::min(x0, xs[i]);
    x1 = std::max(x1, xs[i]);
    y0 = std::min(y0, ys[i]);
    y1 = std::max(y1, ys[i]);
  }
  box[0] = x0;
  box[1] = y0;
  box[2] = x1;
  box[3] = y1;
  return finite;
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

HWY_EXPORT(AxisTapsRow);
HWY_EXPORT(OffsetTapsRow);
HWY_EXPORT(SpanBox);

namespace {

// Columns handled together: the row buffers stay on the stack and in the first-level cache.
constexpr int kSpan = 256;
constexpr float kWordScale = 1.0f / 65535.0f;
// Rows between two progress reports.
constexpr int kProgressRows = 64;
// The bytes of a strip's row of BGRA pixels.
constexpr std::uint64_t kStripPixelBytes = 4;

// Where one axis samples: the two neighbouring level pixels and the weight of the second.
struct TTap {
  std::int32_t I0 = 0;
  std::int32_t I1 = 0;
  float T = 0;
};

inline std::int32_t ClampIndex(double v, int n) { return ClampToInt(v, 0, n - 1); }

// The tap of level coordinate p (pixel centres at i + 0.5 already taken off); indices clamped to
// the level. A position that is not finite reads the nearest edge pixel.
inline TTap AxisTap(double p, int n) {
  // Inside the level, where nearly every tap falls: the integer part is the floor, and both
  // indices are in range.
  if (p >= 0.0 && p < n - 1) {
    const auto i = static_cast<std::int32_t>(p);
    return {i, i + 1, static_cast<float>(p - i)};
  }
  if (!std::isfinite(p)) {
    const std::int32_t i = p > 0 ? n - 1 : 0;
    return {i, i, 0.0f};
  }
  const double f = std::floor(p);
  return {ClampIndex(f, n), ClampIndex(f + 1.0, n), static_cast<float>(p - f)};
}

// What every row task of one render reads; written before the loop starts.
struct TRender {
  int W = 0;
  int H = 0;
  double ZX = 1;
  double ZY = 1;
  double OW = 1;
  double OH = 1;
  float Aspect = 1;
  float ViewZoom = 1;
  const TGeometry* Geometry = nullptr;
  const IDevelopLook* Look = nullptr;
  const IOutputStage* Output = nullptr;
  const TLensCorrection* Lens = nullptr;
  const TSpotStage* Spots = nullptr;
  const TOutputTransform* Transform = nullptr;
  const TOutputTransform* Check = nullptr;
  std::atomic<std::int32_t>* GamutCounter = nullptr;

  // The pyramid level sampled, and its pixels per source pixel.
  const std::uint16_t* Px = nullptr;
  int LW = 0;
  int LH = 0;
  std::int64_t Stride = 0;
  double KX = 1;
  double KY = 1;

  // The geometry only moves the picture by (ShiftX, ShiftY): sampled as without one, from the
  // column taps.
  bool Shifted = false;
  double ShiftX = 0;
  double ShiftY = 0;
  // The lens moves red or blue away from green.
  bool LensShifts = false;

  // Each column's output position (x + 0.5) / ZX, and that over OW for the output stage: the same
  // on every row.
  std::vector<double> Us;
  std::vector<float> Uo;

  // Without a geometry, or with one that only shifts: each column's horizontal tap, and whether every one falls on a pixel
  // centre (weight 0), as at full size.
  std::vector<TTap> ColTaps;
  bool CentredTaps = false;
  // Each column's first tap is the one before's plus one, as at full size.
  bool RunningTaps = false;

  int Bits = 8;  // of the output
  const TExportProgress* Progress = nullptr;
  std::atomic<std::int64_t> RowsReported{0};
  std::atomic<bool> Cancelled{false};
};

inline float Bilinear(const TRender& r, const TTap& tx, const TTap& ty, int c) {
  const std::uint16_t* r0 = r.Px + ty.I0 * r.Stride;
  const std::uint16_t* r1 = r.Px + ty.I1 * r.Stride;
  const std::int64_t a = std::int64_t{tx.I0} * 3 + c;
  const std::int64_t b = std::int64_t{tx.I1} * 3 + c;
  const float top = static_cast<float>(r0[a]) + (static_cast<float>(r0[b]) - static_cast<float>(r0[a])) * tx.T;
  const float bottom = static_cast<float>(r1[a]) + (static_cast<float>(r1[b]) - static_cast<float>(r1[a])) * tx.T;
  return (top + (bottom - top) * ty.T) * kWordScale;
}

inline float SampleChannel(const TRender& r, double sx, double sy, int c) {
  return Bilinear(r, AxisTap(sx * r.KX - 0.5, r.LW), AxisTap(sy * r.KY - 0.5, r.LH), c);
}

// The three channels at source point (x, y): red and blue at the lens's own places when it
// separates them, all three times its vignetting gain.
inline void SampleSource(const TRender& r, double x, double y, float& red, float& green, float& blue) {
  const TTap tx = AxisTap(x * r.KX - 0.5, r.LW);
  const TTap ty = AxisTap(y * r.KY - 0.5, r.LH);
  green = Bilinear(r, tx, ty, 1);
  if (r.Lens) {
    double xr, yr, xb, yb;
    float gain = 1.0f;
    r.Lens->ColorAt(x, y, xr, yr, xb, yb, gain);
    red = SampleChannel(r, xr, yr, 0) * gain;
    green *= gain;
    blue = SampleChannel(r, xb, yb, 2) * gain;
  } else {
    red = Bilinear(r, tx, ty, 0);
    blue = Bilinear(r, tx, ty, 2);
  }
}

// AxisTap's taps for level coordinate p, apart: the first and second index and the weight. Outside
// the level (and for a position that is not finite) both indices are the nearest edge's, where
// AxisTap's weight does not count: a pixel weighed against itself keeps its value for any finite
// weight.
[[gnu::always_inline]] inline void AxisTapOf(double p, int n, std::int32_t& first, std::int32_t& second,
                                             float& weight) {
  const bool inside = p >= 0.0 && p < n - 1;
  const double q = inside ? p : 0.0;
  const auto j = static_cast<std::int32_t>(q);
  const std::int32_t edge = p > 0 ? n - 1 : 0;
  first = inside ? j : edge;
  second = inside ? j + 1 : edge;
  weight = inside ? static_cast<float>(q - j) : 0.0f;
}

// AxisTapOf at pos[i] * k - 0.5 along a row.
void AxisTaps(const double* pos, int count, double k, int n, std::int32_t* first, std::int32_t* second,
              float* weight) {
  for (int i = HWY_DYNAMIC_DISPATCH(AxisTapsRow)(pos, count, k, n, first, second, weight); i < count; ++i)
    AxisTapOf(pos[i] * k - 0.5, n, first[i], second[i], weight[i]);
}

// OffsetTapsRow's taps of every place.
void OffsetTaps(const double* xs, const double* ys, int count, double kx, double ky, int lw, int lh,
                std::int32_t stride, std::int32_t* offset, std::int32_t* step, std::int32_t* below, float* tx,
                float* ty) {
  for (int i = HWY_DYNAMIC_DISPATCH(OffsetTapsRow)(xs, ys, count, kx, ky, lw, lh, stride, offset, step, below, tx, ty);
       i < count; ++i) {
    std::int32_t x0, x1, y0, y1;
    AxisTapOf(xs[i] * kx - 0.5, lw, x0, x1, tx[i]);
    AxisTapOf(ys[i] * ky - 0.5, lh, y0, y1, ty[i]);
    offset[i] = y0 * stride + x0 * 3;
    step[i] = (x1 - x0) * 3;
    below[i] = offset[i] + (y1 - y0) * stride;
  }
}

// The taps of one channel's places along a span: where the level's words can be counted in 32 bits,
// as the offsets of each place's first word in its two rows and the step to the second column, so
// that each read is one load; else as the indices.
struct TSpanTaps {
  std::int32_t X0[kSpan], X1[kSpan], Y0[kSpan], Y1[kSpan];
  float TX[kSpan], TY[kSpan];
  std::int32_t Offset[kSpan], Step[kSpan], Below[kSpan];

  // Every word of the level has an offset that fits in 32 bits.
  static bool Offsets(const TRender& r) { return std::int64_t{r.LH} * r.Stride <= INT32_MAX; }

  ORVID_LEVEL_BODY void Make(const TRender& r, const double* xs, const double* ys, int n) {
    if (Offsets(r)) {
      OffsetTaps(xs, ys, n, r.KX, r.KY, r.LW, r.LH, static_cast<std::int32_t>(r.Stride), Offset, Step, Below, TX,
                 TY);
      return;
    }
    AxisTaps(xs, n, r.KX, r.LW, X0, X1, TX);
    AxisTaps(ys, n, r.KY, r.LH, Y0, Y1, TY);
  }
  // Channel c of the pixel at place i, as Bilinear reads it.
  [[gnu::always_inline]] float At(const TRender& r, int i, int c) const {
    return Bilinear(r, TTap{X0[i], X1[i], TX[i]}, TTap{Y0[i], Y1[i], TY[i]}, c);
  }
  // The three channels at each place of the span from their offsets, as Bilinear reads them, times
  // the gain, one plane a channel; in two passes: the twelve words of each place read one by one
  // (gathers take longer than plain reads of scattered 16-bit words), all three channels in one loop
  // so that the reads of a place's nearby pixels go out together, then each channel's blend in a
  // plain loop of whole lanes, with Bilinear's operations in its order.
  ORVID_LEVEL_BODY static void ReadThree(const TRender& r, const TSpanTaps& red, const TSpanTaps& green,
                                         const TSpanTaps& blue, const float* gain, int n, float (*out)[kSpan]) {
    // Each row's two words of a place in one: the first column's low, the second's high.
    std::uint32_t w[3][2][kSpan];
    const TSpanTaps* taps[3] = {&red, &green, &blue};
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        const TSpanTaps& t = *taps[c];
        // The offsets are never negative: read as unsigned, they widen without an instruction.
        const std::uint16_t* q = r.Px + c;
        const auto o = static_cast<std::uint32_t>(t.Offset[i]), b = static_cast<std::uint32_t>(t.Below[i]);
        const auto step = static_cast<std::uint32_t>(t.Step[i]);
        w[c][0][i] = q[o] | std::uint32_t{q[o + step]} << 16;
        w[c][1][i] = q[b] | std::uint32_t{q[b + step]} << 16;
      }
    for (int c = 0; c < 3; ++c) {
      const TSpanTaps& t = *taps[c];
      const std::uint32_t *upper = w[c][0], *lower = w[c][1];
      float* o = out[c];
      for (int i = 0; i < n; ++i) {
        const float w00 = static_cast<float>(static_cast<std::int32_t>(upper[i] & 0xFFFF));
        const float w01 = static_cast<float>(static_cast<std::int32_t>(upper[i] >> 16));
        const float w10 = static_cast<float>(static_cast<std::int32_t>(lower[i] & 0xFFFF));
        const float w11 = static_cast<float>(static_cast<std::int32_t>(lower[i] >> 16));
        const float tx = t.TX[i];
        const float top = w00 + (w01 - w00) * tx;
        const float bottom = w10 + (w11 - w10) * tx;
        o[i] = (top + (bottom - top) * t.TY[i]) * kWordScale * gain[i];
      }
    }
  }
};

inline void PutWord(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t GetWord(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The dither's hash of (x, y, c) is the XOR of three products cut to 32 bits, so each part is
// taken once: per column, per row and per channel.
inline std::uint32_t HashColumn(std::int64_t x) { return static_cast<std::uint32_t>(x * 73856093); }
inline std::uint32_t HashRow(std::int64_t y) { return static_cast<std::uint32_t>(y * 19349663); }
inline std::uint32_t HashChannel(int c) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(c) * 83492791); }

inline float NoiseOf(std::uint32_t h) {
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return static_cast<float>(h & 0xFFFF) / 65536.0f;
}

inline std::uint8_t DitherOf(std::uint16_t value, std::uint32_t h) {
  const float t = static_cast<float>(value) * 255.0f / 65535.0f + NoiseOf(h);
  return t >= 256.0f ? 255 : static_cast<std::uint8_t>(t);
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// `n` pixels of 16-bit words from column x0 of row y to dithered bytes: RGB, or with Bgra the BGRA
// pixels of the detail filters' bands, each built as one word: one store a pixel, in a loop of
// whole lanes.
template <bool Bgra>
ORVID_LEVEL_BODY void DitherRowOf(const std::uint16_t* words, int n, std::int64_t x0, std::int64_t y,
                                  std::uint8_t* out) {
  const std::uint32_t hy = HashRow(y);
  const std::uint32_t hc[3] = {HashChannel(0) ^ hy, HashChannel(1) ^ hy, HashChannel(2) ^ hy};
  for (int i = 0; i < n; ++i) {
    const std::uint32_t hx = HashColumn(x0 + i);
    if constexpr (Bgra) {
      const std::uint32_t red = DitherOf(words[3 * i], hx ^ hc[0]);
      const std::uint32_t green = DitherOf(words[3 * i + 1], hx ^ hc[1]);
      const std::uint32_t blue = DitherOf(words[3 * i + 2], hx ^ hc[2]);
      const std::uint32_t v = kLittleEndian ? 0xFF000000u | red << 16 | green << 8 | blue
                                            : blue << 24 | green << 16 | red << 8 | 0xFFu;
      std::memcpy(out + 4 * static_cast<std::ptrdiff_t>(i), &v, 4);
    } else {
      for (int c = 0; c < 3; ++c) out[3 * i + c] = DitherOf(words[3 * i + c], hx ^ hc[c]);
    }
  }
}
ORVID_LEVEL_BODY void DitherRowBody(const std::uint16_t* words, int n, std::int64_t x0, std::int64_t y,
                                    std::uint8_t* out) {
  DitherRowOf<false>(words, n, x0, y, out);
}
ORVID_LEVEL_BODY void DitherRowBgraBody(const std::uint16_t* words, int n, std::int64_t x0, std::int64_t y,
                                        std::uint8_t* out) {
  DitherRowOf<true>(words, n, x0, y, out);
}
ORVID_LEVELS(void, DitherRow,
             (const std::uint16_t* words, int n, std::int64_t x0, std::int64_t y, std::uint8_t* out),
             (words, n, x0, y, out))
ORVID_LEVELS(void, DitherRowBgra,
             (const std::uint16_t* words, int n, std::int64_t x0, std::int64_t y, std::uint8_t* out),
             (words, n, x0, y, out))

// The spots of a span whose source points are (sxs[i], sys[i]) within the box x0 .. x1, y0 .. y1:
// only tried where the box meets a spot's, at the points between the boxes that meet it.
ORVID_LEVEL_BODY void MixSpotsInBox(const TRender& r, int n, const double* sxs, const double* sys, double x0, double y0,
                                    double x1, double y1, float* rgb) {
  double from, to;
  if (!r.Spots->MayCover(x0, y0, x1, y1, from, to)) return;
  for (int i = 0; i < n; ++i)
    if (sxs[i] >= from && sxs[i] <= to)
      MixSpot(*r.Spots, sxs[i], sys[i], rgb + 3 * i, [&r](double cx, double cy, float& red, float& green, float& blue) {
        SampleSource(r, cx, cy, red, green, blue);
      });
}

// The same for points anywhere: the box is the span's, and a point that is not finite has every
// spot tried.
ORVID_LEVEL_BODY void MixSpotsOnSpan(const TRender& r, int n, const double* sxs, const double* sys, float* rgb) {
  if (n < 1) return;
  double box[4];
  const bool finite = HWY_DYNAMIC_DISPATCH(SpanBox)(sxs, sys, n, box);
  const double x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
  if (finite) {
    MixSpotsInBox(r, n, sxs, sys, x0, y0, x1, y1, rgb);
    return;
  }
  for (int i = 0; i < n; ++i)
    MixSpot(*r.Spots, sxs[i], sys[i], rgb + 3 * i, [&r](double cx, double cy, float& red, float& green, float& blue) {
      SampleSource(r, cx, cy, red, green, blue);
    });
}

// Source positions and samples of a span of one row: straight from the column taps made once per
// render when the geometry only shifts the picture (or there is none), else through the geometry,
// with lens colour and spots.
ORVID_LEVEL_BODY void SampleSpanBody(const TRender& r, int s, int n, double v, const TTap& rowTap, float* rgb,
                                     float* xs, float* ys) {
  const double* us = r.Us.data() + s;
  if (!r.Geometry || r.Shifted) {
    const TTap* taps = r.ColTaps.data() + s;
    const float sy = static_cast<float>(v + r.ShiftY);
    if (r.CentredTaps && rowTap.T == 0.0f && r.RunningTaps) {
      // Weights of 0 leave Bilinear its first pixel's value exactly; the columns follow each other,
      // so the span's words are one run.
      const std::uint16_t* q = r.Px + rowTap.I0 * r.Stride + std::int64_t{taps[0].I0} * 3;
      for (int k = 0; k < 3 * n; ++k) rgb[k] = static_cast<float>(q[k]) * kWordScale;
    } else if (r.CentredTaps && rowTap.T == 0.0f) {
      const std::uint16_t* row = r.Px + rowTap.I0 * r.Stride;
      for (int i = 0; i < n; ++i) {
        const std::uint16_t* q = row + std::int64_t{taps[i].I0} * 3;
        float* p = rgb + 3 * i;
        p[0] = static_cast<float>(q[0]) * kWordScale;
        p[1] = static_cast<float>(q[1]) * kWordScale;
        p[2] = static_cast<float>(q[2]) * kWordScale;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        float* p = rgb + 3 * i;
        p[0] = Bilinear(r, taps[i], rowTap, 0);
        p[1] = Bilinear(r, taps[i], rowTap, 1);
        p[2] = Bilinear(r, taps[i], rowTap, 2);
      }
    }
    for (int i = 0; i < n; ++i) {
      xs[i] = static_cast<float>(us[i] + r.ShiftX);
      ys[i] = sy;
    }
    if (r.Spots && n > 0) {
      // The points run along one row, left to right.
      double sxs[kSpan], sys[kSpan];
      for (int i = 0; i < n; ++i) {
        sxs[i] = us[i] + r.ShiftX;
        sys[i] = v + r.ShiftY;
      }
      MixSpotsInBox(r, n, sxs, sys, sxs[0], sys[0], sxs[n - 1], sys[0], rgb);
    }
    return;
  }
  double sxs[kSpan], sys[kSpan];
  r.Geometry->OutputPointsToSource(us, v, n, sxs, sys);
  if (r.Lens) {
    float gain[kSpan];
    if (r.LensShifts) {
      // Red and blue each at the lens's own places for them.
      double xr[kSpan], yr[kSpan], xb[kSpan], yb[kSpan];
      r.Lens->ColorRow(n, sxs, sys, xr, yr, xb, yb, gain);
      TSpanTaps red, green, blue;
      red.Make(r, xr, yr, n);
      green.Make(r, sxs, sys, n);
      blue.Make(r, xb, yb, n);
      if (TSpanTaps::Offsets(r)) {
        float channel[3][kSpan];
        TSpanTaps::ReadThree(r, red, green, blue, gain, n, channel);
        for (int i = 0; i < n; ++i) {
          float* p = rgb + 3 * i;
          p[0] = channel[0][i];
          p[1] = channel[1][i];
          p[2] = channel[2][i];
        }
      } else
        for (int i = 0; i < n; ++i) {
          float* p = rgb + 3 * i;
          p[0] = red.At(r, i, 0) * gain[i];
          p[1] = green.At(r, i, 1) * gain[i];
          p[2] = blue.At(r, i, 2) * gain[i];
        }
    } else {
      // Without colour tables the three places are green's: one read, times the gain.
      r.Lens->GainRow(n, sxs, sys, gain);
      for (int i = 0; i < n; ++i) {
        float* p = rgb + 3 * i;
        const TTap tx = AxisTap(sxs[i] * r.KX - 0.5, r.LW);
        const TTap ty = AxisTap(sys[i] * r.KY - 0.5, r.LH);
        p[0] = Bilinear(r, tx, ty, 0) * gain[i];
        p[1] = Bilinear(r, tx, ty, 1) * gain[i];
        p[2] = Bilinear(r, tx, ty, 2) * gain[i];
      }
    }
  } else {
    for (int i = 0; i < n; ++i) {
      float* p = rgb + 3 * i;
      const TTap tx = AxisTap(sxs[i] * r.KX - 0.5, r.LW);
      const TTap ty = AxisTap(sys[i] * r.KY - 0.5, r.LH);
      p[0] = Bilinear(r, tx, ty, 0);
      p[1] = Bilinear(r, tx, ty, 1);
      p[2] = Bilinear(r, tx, ty, 2);
    }
  }
  if (r.Spots) MixSpotsOnSpan(r, n, sxs, sys, rgb);
  for (int i = 0; i < n; ++i) {
    xs[i] = static_cast<float>(sxs[i]);
    ys[i] = static_cast<float>(sys[i]);
  }
}
ORVID_LEVELS(void, SampleSpan,
             (const TRender& r, int s, int n, double v, const TTap& rowTap, float* rgb, float* xs, float* ys),
             (r, s, n, v, rowTap, rgb, xs, ys))

// Row y's pixels in `row`: 8-bit RGB, 16-bit RGB words or, with `bgra` (8 bits only), BGRA bytes.
ORVID_LEVEL_BODY void RenderRowBody(TRender& r, int y, std::uint8_t* row, bool bgra) {
  if (r.Cancelled.load(std::memory_order_relaxed)) return;
  const double v = (y + 0.5) / r.ZY;
  const TTap rowTap = AxisTap((v + r.ShiftY) * r.KY - 0.5, r.LH);
  float rgb[3 * kSpan], xs[kSpan], ys[kSpan], vo[kSpan];
  std::uint16_t words[3 * kSpan];
  bool warn[kSpan];
  if (r.Output) std::fill(vo, vo + kSpan, static_cast<float>(v / r.OH));
  const bool deep = r.Bits == 16;
  std::int32_t outside = 0;
  for (int s = 0; s < r.W; s += kSpan) {
    const int n = std::min(kSpan, r.W - s);
    SampleSpan(r, s, n, v, rowTap, rgb, xs, ys);
    if (r.Look) r.Look->ProcessRowAt(xs, ys, rgb, n, r.ViewZoom);
    if (r.Output) r.Output->ProcessOutputRow(r.Uo.data() + s, vo, r.Aspect, rgb, n);
    if (r.Check)
      for (int i = 0; i < n; ++i) {
        warn[i] = r.Check->OutOfGamut(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        outside += warn[i] ? 1 : 0;
      }
    r.Transform->ConvertRow(rgb, words, n);
    if (r.Check)
      for (int i = 0; i < n; ++i)
        if (warn[i]) std::copy(GamutWarnColor, GamutWarnColor + 3, words + 3 * i);
    if (deep) {
      std::uint8_t* o = row + static_cast<std::size_t>(s) * 6;
      for (int k = 0; k < 3 * n; ++k) PutWord(o + 2 * k, words[k]);
    } else if (bgra) {
      DitherRowBgra(words, n, s, y, row + static_cast<std::size_t>(s) * 4);
    } else {
      DitherRow(words, n, s, y, row + static_cast<std::size_t>(s) * 3);
    }
  }
  if (outside > 0 && r.GamutCounter) r.GamutCounter->fetch_add(outside, std::memory_order_relaxed);
  if (y % kProgressRows == 0 && r.Progress && *r.Progress) {
    const std::int64_t done = r.RowsReported.fetch_add(kProgressRows, std::memory_order_relaxed) + kProgressRows;
    if (!(*r.Progress)(std::min(0.8, static_cast<double>(done) * 0.8 / r.H)))
      r.Cancelled.store(true, std::memory_order_relaxed);
  }
}
ORVID_LEVELS(void, RenderRow, (TRender& r, int y, std::uint8_t* row, bool bgra), (r, y, row, bgra))

std::int64_t RoundUp(std::int64_t v, std::int64_t step) { return (v + step - 1) / step * step; }

// A block of the pixel-buffer pool (large ones on huge pages, so first touches fault rarely).
struct TByteBuffer {
  void* Data = nullptr;
  std::size_t Size = 0;
  TByteBuffer() = default;
  TByteBuffer(const TByteBuffer&) = delete;
  TByteBuffer& operator=(const TByteBuffer&) = delete;
  ~TByteBuffer() {
    if (Data != nullptr) PixelBufferPool().Give(Data, Size);
  }
  void Release() {
    if (Data != nullptr) PixelBufferPool().Give(Data, Size);
    Data = nullptr;
    Size = 0;
  }
  // Room for `bytes`, uninitialised; kept when it is large enough.
  std::uint8_t* Reserve(std::size_t bytes) {
    if (bytes > Size) {
      if (Data != nullptr) PixelBufferPool().Give(Data, Size);
      Data = nullptr;
      Size = 0;
      Data = PixelBufferPool().Take(bytes);
      Size = bytes;
    }
    return static_cast<std::uint8_t*>(Data);
  }
};

// What the detail passes of one render reuse from strip to strip and pass to pass: the strip buffer
// and the filters' planes, each allocated (and its pages touched) once.
struct TDetailScratch {
  TByteBuffer Strip;
  TDetailWorkspace Planes;
};

void CheckCancel(const TExportProgress& progress, double fraction) {
  if (progress && !progress(fraction)) throw EExportCancelled();
}

std::int64_t RowGrain(int width) { return std::max<std::int64_t>(1, 16384 / std::max(1, width)); }

}  // namespace

// 288 MiB keeps the filters' memory (the strip's BGRA rows and the filters' planes, about 20 bytes
// a pixel with colour noise reduction) under what the RAW develop before them took. Pictures over
// 4 MP go in strips of 32 margins: 24 MP with the usual sharpening and noise reduction then works in
// about 40 MB rather than 480 MB of fresh pages, for some 6 % of rows filtered twice. In a run of
// several photos the next one's develop holds its buffers beside these strips, at the run's peak:
// there strips of 16 margins, about 25 MB, for some 12 % of rows filtered twice. Margins of dehaze
// and clarity make strips costly, so those stay as large as the budget allows.
TStripLimits ExportStripLimits(int photosInRun) {
  constexpr std::int64_t kBudget = std::int64_t{288} << 20;
  return {std::int64_t{4} << 20, kBudget, photosInRun > 1 ? 16 : 32};
}

std::uint16_t MoveWordToByte(std::uint16_t old, std::uint8_t byte) {
  const int v = old;
  if ((v + 128) / 257 == byte) return old;
  return static_cast<std::uint16_t>(std::clamp((v + 128) % 257 + 257 * byte - 128, 0, 65535));
}

float DitherNoise(std::int64_t x, std::int64_t y, int channel) {
  return NoiseOf(HashColumn(x) ^ HashRow(y) ^ HashChannel(channel));
}

std::uint8_t DitherByte(std::uint16_t value, std::int64_t x, std::int64_t y, int channel) {
  return DitherOf(value, HashColumn(x) ^ HashRow(y) ^ HashChannel(channel));
}

void OutputSharpening(TOutputSharpen kind, TSharpenAmount amount, double& outAmount, double& outRadius,
                      double& outMasking) {
  struct TRow {
    double Amount[3];
    double Radius;
    double Masking;
  };
  static constexpr TRow kTable[OutputSharpenCount] = {
      {{0, 0, 0}, 1.0, 0},       // shNone
      {{30, 50, 75}, 0.7, 20},   // shScreen
      {{45, 70, 100}, 1.2, 25},  // shPrintMatte
      {{35, 55, 80}, 0.9, 25},   // shPrintGloss
  };
  const TRow& r = kTable[static_cast<int>(kind) < OutputSharpenCount ? kind : shNone];
  outAmount = r.Amount[static_cast<int>(amount) < SharpenAmountCount ? amount : saStandard];
  outRadius = r.Radius;
  outMasking = r.Masking;
}

TDetailSettings OutputSharpenSettings(const TExportSettings& settings) {
  TDetailSettings sharpen = DefaultDetailSettings();
  double amount = 0, radius = 1, masking = 0;
  OutputSharpening(settings.Sharpen, settings.SharpenAmount, amount, radius, masking);
  if (amount <= 0) return sharpen;
  sharpen.SharpAmount = amount;
  sharpen.SharpRadius = radius;
  sharpen.SharpMasking = masking;
  return sharpen;
}

void ExportSizeFor(int sourceWidth, int sourceHeight, const IEditState& state, const TExportSettings& settings,
                   int& outWidth, int& outHeight, double& outScale) {
  int w = sourceWidth, h = sourceHeight;
  if (state) {
    if (const IGeometry g = CreateGeometry(sourceWidth, sourceHeight, ReadGeometrySettings(state), false)) {
      w = g->OutputWidth();
      h = g->OutputHeight();
    }
  }
  ComputeOutputSize(w, h, settings, outWidth, outHeight, outScale);
  outWidth = std::max(1, outWidth);
  outHeight = std::max(1, outHeight);
}

namespace {

// One row of 8-bit RGB to BGRA and back: byte shuffles the baseline level has no instruction for.
// A BGRA pixel is built and taken apart as one word: one store a pixel, in a loop of whole lanes.
ORVID_LEVEL_BODY void RgbRowToBgraBody(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, int w) {
  if constexpr (kLittleEndian) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = 0xFF000000u | std::uint32_t{s[3 * x]} << 16 | std::uint32_t{s[3 * x + 1]} << 8 |
                              std::uint32_t{s[3 * x + 2]};
      std::memcpy(d + 4 * static_cast<std::ptrdiff_t>(x), &v, 4);
    }
    return;
  }
  for (int x = 0; x < w; ++x, s += 3, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 255;
  }
}
ORVID_LEVELS(void, RgbRowToBgra, (const std::uint8_t* __restrict s, std::uint8_t* __restrict d, int w), (s, d, w))

ORVID_LEVEL_BODY void BgraRowToRgbBody(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, int w) {
  for (int x = 0; x < w; ++x, s += 4, d += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}
ORVID_LEVELS(void, BgraRowToRgb, (const std::uint8_t* __restrict s, std::uint8_t* __restrict d, int w), (s, d, w))

}  // namespace

void RowsToBgra(const TExportBitmap& bitmap, int first, int count, std::uint8_t* buffer) {
  const int w = bitmap.Width;
  const bool deep = bitmap.Bits == 16;
  ParallelRows(
      count,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t i = b; i < e; ++i) {
          const std::uint8_t* s = bitmap.Row(first + static_cast<int>(i));
          std::uint8_t* d = buffer + static_cast<std::size_t>(i) * static_cast<std::size_t>(w) * 4;
          if (deep) {
            for (int x = 0; x < w; ++x, s += 6, d += 4) {
              d[0] = static_cast<std::uint8_t>((GetWord(s + 4) + 128) / 257);
              d[1] = static_cast<std::uint8_t>((GetWord(s + 2) + 128) / 257);
              d[2] = static_cast<std::uint8_t>((GetWord(s) + 128) / 257);
              d[3] = 255;
            }
          } else {
            RgbRowToBgra(s, d, w);
          }
        }
      },
      RowGrain(w));
}

void BgraToRows(TExportBitmap& bitmap, int first, int count, const std::uint8_t* buffer) {
  const int w = bitmap.Width;
  const bool deep = bitmap.Bits == 16;
  ParallelRows(
      count,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t i = b; i < e; ++i) {
          std::uint8_t* d = bitmap.Row(first + static_cast<int>(i));
          const std::uint8_t* s = buffer + static_cast<std::size_t>(i) * static_cast<std::size_t>(w) * 4;
          if (deep) {
            for (int x = 0; x < w; ++x, s += 4, d += 6) {
              PutWord(d, MoveWordToByte(GetWord(d), s[2]));
              PutWord(d + 2, MoveWordToByte(GetWord(d + 2), s[1]));
              PutWord(d + 4, MoveWordToByte(GetWord(d + 4), s[0]));
            }
          } else {
            BgraRowToRgb(s, d, w);
          }
        }
      },
      RowGrain(w));
}

std::uint64_t DetailStripBytes(int width, int rows, int carryRows, const TDetailSettings& settings, double zoom) {
  const std::uint64_t rowBytes = kStripPixelBytes * static_cast<std::uint64_t>(std::max(0, width));
  return rowBytes * static_cast<std::uint64_t>(std::max(0, rows) + std::max(0, carryRows)) +
         DetailWorkBytes(width, rows, settings, zoom);
}

TStripPlan PlanDetailStrips(int width, int height, const TDetailSettings& settings, double zoom,
                            const TStripLimits& limits) {
  TStripPlan plan;
  plan.Tallest = height;
  plan.Bytes = DetailStripBytes(width, height, 0, settings, zoom);
  if (static_cast<std::int64_t>(width) * height <= limits.WholePixels) return plan;
  // The filters' own reach: a strip with this much context gives the bytes of the whole picture.
  const TDetailBandRule rule = DetailBandRule(width, settings, zoom);
  const std::int64_t align = std::max(1, rule.Align);
  const std::int64_t margin = RoundUp(2 + std::int64_t{rule.Margin}, align);
  // The most rows a strip keeps whose strip (with both margins, and the rows carried over) stays
  // within the budget.
  const auto budget = static_cast<std::uint64_t>(std::max<std::int64_t>(0, limits.BudgetBytes));
  const auto fits = [&](std::int64_t kept) {
    const std::int64_t rows = std::min<std::int64_t>(kept + 2 * margin, height);
    const auto carried = static_cast<int>(std::min<std::int64_t>(margin, height));
    return DetailStripBytes(width, static_cast<int>(rows), carried, settings, zoom) <= budget;
  };
  std::int64_t lo = 0, hi = height;
  while (lo < hi) {
    const std::int64_t mid = (lo + hi + 1) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid - 1;
  }
  std::int64_t rows = std::max<std::int64_t>(1, lo);
  if (limits.RowsPerMargin > 0)
    rows = std::min(rows, std::max<std::int64_t>(MinStripRows, std::int64_t{limits.RowsPerMargin} * margin));
  rows = RoundUp(std::max(rows, margin), align);
  if (2 * margin + rows >= height) return plan;
  plan.Whole = false;
  plan.Margin = static_cast<int>(margin);
  plan.Rows = static_cast<int>(rows);
  plan.Tallest = static_cast<int>(std::min<std::int64_t>(height, rows + 2 * margin));
  plan.Bytes = DetailStripBytes(width, plan.Tallest, plan.Margin, settings, zoom);
  return plan;
}

TBandPlan PlanExportBands(int width, int height, const TDetailSettings& settings, double zoom,
                          const TStripLimits& limits) {
  TBandPlan plan;
  if (DetailIsIdentity(settings) || width < 1 || height < 1) return plan;
  const TDetailBandRule rule = DetailBandRule(width, settings, zoom);
  plan.Align = std::max(1, rule.Align);
  plan.Margin = static_cast<int>(RoundUp(2 + std::int64_t{rule.Margin}, plan.Align));
  // The encoder takes whole rows of blocks (16 rows at most) a band.
  const std::int64_t step = std::lcm(std::int64_t{plan.Align}, std::int64_t{16});
  const TStripPlan strips = PlanDetailStrips(width, height, settings, zoom, limits);
  plan.Rows = static_cast<int>(RoundUp(strips.Whole ? height : strips.Rows, step));
  const auto rows = static_cast<int>(std::min<std::int64_t>(height, std::int64_t{plan.Rows} + 2 * plan.Margin));
  const auto carried = static_cast<int>(std::min<std::int64_t>(height, 2 * std::int64_t{plan.Margin}));
  plan.Bytes = DetailStripBytes(width, rows, carried, settings, zoom);
  // A band's BGRA pixel and a plane's float take the same bytes: one block size serves both.
  static_assert(kStripPixelBytes == sizeof(float));
  plan.BlockBytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows) * kStripPixelBytes;
  plan.Blocks = 1 + DetailPlaneCount(settings, zoom);
  return plan;
}

namespace {

void DetailInStrips(TExportBitmap& bitmap, const TDetailSettings& settings, double zoom,
                    const TExportProgress& progress, const TStripLimits& limits, TDetailScratch& scratch) {
  if (DetailIsIdentity(settings)) return;
  CheckCancel(progress, 0.85);
  const int W = bitmap.Width, H = bitmap.Height;
  if (W < 1 || H < 1) return;
  const std::size_t rowBytes = static_cast<std::size_t>(W) * kStripPixelBytes;
  const TStripPlan plan = PlanDetailStrips(W, H, settings, zoom, limits);
  RequireRoom(W, H, plan.Bytes);
  if (plan.Whole) {
    std::uint8_t* buf = scratch.Strip.Reserve(rowBytes * static_cast<std::size_t>(H));
    RowsToBgra(bitmap, 0, H, buf);
    ApplyDetail(buf, static_cast<std::ptrdiff_t>(rowBytes), W, H, settings, zoom, scratch.Planes);
    BgraToRows(bitmap, 0, H, buf);
    return;
  }
  // One buffer serves every strip: each strip's result goes back at once, and the rows of it that the
  // next strip needs unfiltered, as its upper margin, are kept aside first. Buffer and planes are
  // sized for the tallest strip (one with both margins) up front, so their pages are touched once.
  scratch.Strip.Reserve(rowBytes * static_cast<std::size_t>(plan.Tallest));
  for (int i = 0; i < DetailPlaneCount(settings, zoom); ++i)
    scratch.Planes.Plane(i, static_cast<std::size_t>(W) * static_cast<std::size_t>(plan.Tallest));
  std::vector<std::uint8_t> carry;
  for (int y = 0; y < H;) {
    const int e = std::min(y + plan.Rows, H);
    const int top = std::max(0, y - plan.Margin);
    const int bottom = std::min(e + plan.Margin, H);
    std::uint8_t* buf = scratch.Strip.Reserve(rowBytes * static_cast<std::size_t>(bottom - top));
    if (y > top) std::memcpy(buf, carry.data(), static_cast<std::size_t>(y - top) * rowBytes);
    std::uint8_t* kept = buf + static_cast<std::size_t>(y - top) * rowBytes;
    RowsToBgra(bitmap, y, bottom - y, kept);
    if (e < H) {
      const int next = std::max(0, e - plan.Margin);
      carry.assign(buf + static_cast<std::size_t>(next - top) * rowBytes,
                   buf + static_cast<std::size_t>(e - top) * rowBytes);
    }
    ApplyDetail(buf, static_cast<std::ptrdiff_t>(rowBytes), W, bottom - top, settings, zoom, scratch.Planes, y - top,
                e - top);
    BgraToRows(bitmap, y, e - y, kept);
    y = e;
    CheckCancel(progress, 0.85 + 0.05 * y / H);
  }
}

}  // namespace

void ApplyDetailInStrips(TExportBitmap& bitmap, const TDetailSettings& settings, double zoom,
                         const TExportProgress& progress, const TStripLimits& limits) {
  TDetailScratch scratch;
  DetailInStrips(bitmap, settings, zoom, progress, limits, scratch);
}

namespace {

using TClock = std::chrono::steady_clock;
double Seconds(TClock::time_point from) { return std::chrono::duration<double>(TClock::now() - from).count(); }

// What a render of a picture of SW x SH makes and through which geometry, before it reads a pixel.
struct TRenderPlan {
  TExportSettings S;
  IEditState Edit;
  IGeometry Geometry;
  int W = 1;
  int H = 1;
  double ZX = 1;
  double ZY = 1;
  double OW = 1;
  double OH = 1;
  double Zoom = 1;
};

TRenderPlan PlanRender(int sw, int sh, const IEditState& state, const TExportSettings& settings,
                       const std::string& photoKey) {
  TRenderPlan p;
  p.S = NormalizeExportSettings(settings);
  p.Edit = state ? state : EmptyEditState();
  double scale = 1;
  ExportSizeFor(sw, sh, p.Edit, p.S, p.W, p.H, scale);
  p.Geometry = CreateGeometry(sw, sh, LensGeometrySettings(photoKey, p.Edit, {}, sw, sh), false);
  p.OW = p.Geometry ? p.Geometry->OutputWidth() : sw;
  p.OH = p.Geometry ? p.Geometry->OutputHeight() : sh;
  p.ZX = p.W / std::max(1.0, p.OW);
  p.ZY = p.H / std::max(1.0, p.OH);
  p.Zoom = std::max(p.ZX, p.ZY);
  return p;
}

// The bounds of the places a render reads.
struct TReadBounds {
  double X0 = HUGE_VAL;
  double Y0 = HUGE_VAL;
  double X1 = -HUGE_VAL;
  double Y1 = -HUGE_VAL;
  bool Finite = true;

  void Add(const double* xs, const double* ys, int n) {
    for (int i = 0; i < n; ++i) {
      Finite = Finite && std::isfinite(xs[i]) && std::isfinite(ys[i]);
      X0 = std::min(X0, xs[i]);
      X1 = std::max(X1, xs[i]);
      Y0 = std::min(Y0, ys[i]);
      Y1 = std::max(Y1, ys[i]);
    }
  }
};

// Points of the outline of x0 .. x1, y0 .. y1, at most a unit apart, in runs of at most kSpan that
// share their y (`row(xs, y, n)`) or their x (`column(x, ys, n)`).
template <class TRow, class TColumn>
void WalkOutline(double x0, double y0, double x1, double y1, const TRow& row, const TColumn& column) {
  double at[kSpan];
  const auto walk = [&at](double from, double to, const auto& take) {
    const std::int64_t steps = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(to - from)));
    for (std::int64_t i = 0; i <= steps;) {
      int n = 0;
      for (; n < kSpan && i <= steps; ++n, ++i) at[n] = i == steps ? to : from + (to - from) * i / steps;
      take(at, n);
    }
  };
  walk(x0, x1, [&](const double* xs, int n) {
    row(xs, y0, n);
    row(xs, y1, n);
  });
  walk(y0, y1, [&](const double* ys, int n) {
    column(x0, ys, n);
    column(x1, ys, n);
  });
}

// The pixels of a picture of sw x sh, developed at its full size, that a render of `plan` reads:
// every tap of the level it samples at every output pixel, with the lens's red and blue and the
// spots' copies, spread back to the full size through the halvings. The geometry maps the output
// one to one (a turn, a perspective, a lens whose radii rise), so the bounds of the places of the
// outline of the output pixels' centres bound those of all of them. The outline is walked a pixel
// at a time; two pixels more on every side take in what its image bends out between two steps, a
// tiny fraction of a pixel for a lens. Where the mapping is not one to one, or a place is not
// finite, the whole picture.
TPixelBox ReadBox(const TRenderPlan& plan, int sw, int sh) {
  const TPixelBox whole{0, 0, sw, sh};
  const TGeometry* g = plan.Geometry.get();
  if (g == nullptr) return whole;
  const ILensCorrection& lens = g->Lens();
  const TLensCorrection* shifts = lens && lens->ShiftsColor() ? lens.get() : nullptr;
  if (lens && !lens->MapsOneToOne()) return whole;

  TReadBounds green, all;
  double sx[kSpan], sy[kSpan], xr[kSpan], yr[kSpan], xb[kSpan], yb[kSpan], u[kSpan];
  float gain[kSpan];
  const auto colours = [&](const double* xs, const double* ys, int n) {
    all.Add(xs, ys, n);
    if (shifts == nullptr) return;
    shifts->ColorRow(n, xs, ys, xr, yr, xb, yb, gain);
    all.Add(xr, yr, n);
    all.Add(xb, yb, n);
  };
  WalkOutline(
      0.5 / plan.ZX, 0.5 / plan.ZY, (plan.W - 0.5) / plan.ZX, (plan.H - 0.5) / plan.ZY,
      [&](const double* xs, double y, int n) {
        g->OutputPointsToSource(xs, y, n, sx, sy);
        green.Add(sx, sy, n);
        colours(sx, sy, n);
      },
      [&](double x, const double* ys, int n) {
        for (int i = 0; i < n; ++i) g->OutputToSource(x, ys[i], sx[i], sy[i]);
        green.Add(sx, sy, n);
        colours(sx, sy, n);
      });
  if (!green.Finite) return whole;
  // A spot covering a place reads the picture as far from it as the spot's copy lies.
  if (const ISpotStage& spots = g->Spots())
    for (const TPxSpot& p : spots->Spots()) {
      const double x0 = std::max(p.Shape.MinX, green.X0), x1 = std::min(p.Shape.MaxX, green.X1);
      const double y0 = std::max(p.Shape.MinY, green.Y0), y1 = std::min(p.Shape.MaxY, green.Y1);
      if (!(x0 <= x1 && y0 <= y1)) continue;
      WalkOutline(
          x0 + p.DX, y0 + p.DY, x1 + p.DX, y1 + p.DY,
          [&](const double* xs, double y, int n) {
            std::fill(u, u + n, y);
            colours(xs, u, n);
          },
          [&](double x, const double* ys, int n) {
            std::fill(u, u + n, x);
            colours(u, ys, n);
          });
    }
  if (!all.Finite) return whole;

  // The level sampled, as TLinearPyramid::PickLevel picks it from a base at scale 1.
  std::vector<std::pair<int, int>> sides{{sw, sh}};
  for (double scale = 1; TLinearPyramid::Halves(plan.Zoom, scale, sides.back().first, sides.back().second);
       scale /= 2)
    sides.emplace_back(HalfSide(sides.back().first), HalfSide(sides.back().second));
  const auto [lw, lh] = sides.back();
  // A place p reads the level's pixels floor(p k - 0.5) and one past it (AxisTap), clamped to it.
  constexpr int kPad = 2;
  const auto span = [](double lo, double hi, double k, int n, int& first, int& last) {
    const double a = std::floor(lo * k - 0.5) - kPad, b = std::floor(hi * k - 0.5) + 1 + kPad;
    first = static_cast<int>(std::clamp(a, 0.0, n - 1.0));
    last = static_cast<int>(std::clamp(b, 0.0, n - 1.0));
  };
  int left = 0, right = 0, top = 0, bottom = 0;
  span(all.X0, all.X1, static_cast<double>(lw) / sw, lw, left, right);
  span(all.Y0, all.Y1, static_cast<double>(lh) / sh, lh, top, bottom);
  // Each halving's pixel is the mean of the two by two block under it (the last one's of an odd
  // side: itself twice).
  for (std::size_t k = sides.size() - 1; k > 0; --k) {
    left *= 2;
    top *= 2;
    right = std::min(2 * right + 1, sides[k - 1].first - 1);
    bottom = std::min(2 * bottom + 1, sides[k - 1].second - 1);
  }
  return {left, top, right + 1, bottom + 1};
}

}  // namespace

std::optional<TPixelBox> ExportReadBox(int width, int height, const IEditState& state,
                                       const TExportSettings& settings, const std::string& photoKey) {
  const TPixelBox box = ReadBox(PlanRender(width, height, state, settings, photoKey), width, height);
  if (box == TPixelBox{0, 0, width, height}) return std::nullopt;
  return box;
}

namespace {

// One render's rows ready to run: the TRender and everything its pointers reach. It holds the
// level sampled until Release.
struct TRenderSetup {
  TExportSettings S;
  IEditState Edit;
  IGeometry Geometry;
  IDevelopLookRef Look;
  std::optional<TOutputTransform> Transform;
  std::optional<TOutputTransform> Check;
  ILinearImage Level;
  double Zoom = 1;
  TRender R;

  // Takes the caller's reference to `image` (cleared here).
  TRenderSetup(ILinearImage& image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
               const TExportSettings& settings, const TExportProgress& progress, const std::string& photoKey);
  void Release() { Level.reset(); }
};

TRenderSetup::TRenderSetup(ILinearImage& image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
                           const TExportSettings& settings, const TExportProgress& progress,
                           const std::string& photoKey) {
  ILinearImage source = std::move(image);
  image.reset();
  if (!source || source->NativeWidth() <= 0 || source->NativeHeight() <= 0 || source->Width() < 1 ||
      source->Height() < 1)
    throw EOrvidError("Export: the photo has no size");
  const int SW = source->NativeWidth(), SH = source->NativeHeight();
  TRenderPlan plan = PlanRender(SW, SH, state, settings, photoKey);
  // A picture developed only where an export reads it serves this render only if it reads no more.
  if (!source->FilledWhole() &&
      (source->Width() != SW || source->Height() != SH || !source->Filled().Contains(ReadBox(plan, SW, SH))))
    throw EOrvidError("Export: the photo was developed for another export");
  S = std::move(plan.S);
  Edit = std::move(plan.Edit);
  Geometry = std::move(plan.Geometry);
  const int W = plan.W, H = plan.H;
  TRender& r = R;
  r.W = W;
  r.H = H;
  r.OW = plan.OW;
  r.OH = plan.OH;
  r.ZX = plan.ZX;
  r.ZY = plan.ZY;
  Zoom = plan.Zoom;
  r.Aspect = static_cast<float>(r.OW / std::max(1.0, r.OH));
  r.ViewZoom = static_cast<float>(Zoom);

  Look = BuildDevelopLook(Edit, {}, SW, SH, whiteBalance, 0);
  r.Look = Look.get();
  r.Output = dynamic_cast<const IOutputStage*>(Look.get());
  r.Geometry = Geometry.get();
  if (Geometry) {
    const ILensCorrection& lens = Geometry->Lens();
    r.Lens = lens && lens->HasColor() ? lens.get() : nullptr;
    r.LensShifts = r.Lens && r.Lens->ShiftsColor();
    r.Spots = Geometry->Spots().get();
    if (Geometry->OnlyShifts()) {
      r.Shifted = true;
      r.ShiftX = Geometry->CropPx().L;
      r.ShiftY = Geometry->CropPx().T;
    }
  }
  r.Bits = ExportBitDepth(S);
  Transform.emplace(S.Space, S.Intent);
  r.Transform = &*Transform;
  if (S.GamutWarn) {
    const TOutputSpace gamutSpace = static_cast<int>(S.GamutSpace) < OutputSpaceCount ? S.GamutSpace : osSrgb;
    Check.emplace(gamutSpace, riRelative);
    r.Check = &*Check;
    r.GamutCounter = S.GamutCounter;
  }
  r.Progress = &progress;

  // The pyramid lets go of the levels not sampled (the full-size source among them) as it goes.
  Level = TLinearPyramid(std::move(source)).PickLevel(Zoom);
  r.Px = Level->Pixels();
  r.LW = Level->Width();
  r.LH = Level->Height();
  r.Stride = Level->Stride();
  r.KX = static_cast<double>(r.LW) / SW;
  r.KY = static_cast<double>(r.LH) / SH;
  r.Us.resize(static_cast<std::size_t>(W));
  r.Uo.resize(static_cast<std::size_t>(W));
  for (int x = 0; x < W; ++x) {
    r.Us[static_cast<std::size_t>(x)] = (x + 0.5) / r.ZX;
    r.Uo[static_cast<std::size_t>(x)] = static_cast<float>(r.Us[static_cast<std::size_t>(x)] / r.OW);
  }
  if (!Geometry || r.Shifted) {
    r.ColTaps.resize(static_cast<std::size_t>(W));
    for (int x = 0; x < W; ++x)
      r.ColTaps[static_cast<std::size_t>(x)] = AxisTap(((x + 0.5) / r.ZX + r.ShiftX) * r.KX - 0.5, r.LW);
    r.CentredTaps = std::all_of(r.ColTaps.begin(), r.ColTaps.end(), [](const TTap& t) { return t.T == 0.0f; });
    r.RunningTaps = true;
    for (std::size_t x = 1; x < r.ColTaps.size(); ++x)
      r.RunningTaps = r.RunningTaps && r.ColTaps[x].I0 == r.ColTaps[x - 1].I0 + 1;
  }
}

}  // namespace

TExportBitmap RenderExport(ILinearImage& image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
                           const TExportSettings& settings, const TTextRasterizer& rasterizer,
                           const TExportProgress& progress, const std::string& photoKey, const TStripLimits& limits,
                           TRenderTimes* times) {
  auto start = TClock::now();
  // The caller's reference goes now; ours goes once the rows are done.
  TRenderSetup setup(image, state, whiteBalance, settings, progress, photoKey);
  const TExportSettings& S = setup.S;
  const IEditState& edit = setup.Edit;
  TRender& r = setup.R;
  const double zoom = setup.Zoom;
  TExportBitmap bitmap;
  // Every row below writes all its bytes.
  InitExportBitmapUnset(bitmap, r.W, r.H, r.Bits);
  ParallelRows(r.H, [&r, &bitmap](std::int64_t b, std::int64_t e) {
    for (std::int64_t y = b; y < e; ++y) RenderRow(r, static_cast<int>(y), bitmap.Row(static_cast<int>(y)), false);
  });
  setup.Release();
  if (r.Cancelled.load()) throw EExportCancelled();
  if (times != nullptr) times->Rows += Seconds(start);

  start = TClock::now();
  {
    TDetailScratch scratch;
    DetailInStrips(bitmap, ReadDetailSettings(edit), zoom, progress, limits, scratch);
    DetailInStrips(bitmap, OutputSharpenSettings(S), 1, progress, limits, scratch);
  }
  CheckCancel(progress, 0.9);
  if (times != nullptr) times->Detail += Seconds(start);
  start = TClock::now();
  if (S.Watermark.Enabled) ApplyWatermark(bitmap, S.Watermark, rasterizer);
  if (times != nullptr) times->Watermark += Seconds(start);
  return bitmap;
}

bool ExportRendersInStrips(const IEditState& state, const TExportSettings& settings) {
  (void)state;
  const TExportSettings S = NormalizeExportSettings(settings);
  return S.Format == efJpeg && !SizeLimitApplies(S) && !S.GamutWarn && !S.Watermark.Enabled &&
         ExportBitDepth(S) == 8 && DetailIsIdentity(OutputSharpenSettings(S));
}

struct TExportRows::TImpl {
  TClock::time_point Start = TClock::now();
  const TExportProgress Progress;  // a copy: the rows may be asked for after the caller's is gone
  TRenderSetup Setup;
  std::atomic<std::int64_t> RowsLeft;
  std::atomic<double> RowsSeconds{0};

  // The edit's detail filters on bands: the band last made is buffer rows [Top, Top + its height)
  // as BGRA, filtered in [First, End); Carry holds the unfiltered rows [CarryTop, Rendered) that the
  // next band begins with.
  TDetailSettings Detail;
  TBandPlan Plan;
  TByteBuffer Band;
  std::unique_ptr<TDetailWorkspace> Planes = std::make_unique<TDetailWorkspace>();
  std::vector<std::uint8_t> Carry;
  int CarryTop = 0;
  int Rendered = 0;
  int Top = 0;
  int First = 0;
  int End = 0;
  double DetailSeconds = 0;
  double RenderSeconds = 0;  // the set-up's and the bands' rows'

  TImpl(ILinearImage& image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
        const TExportSettings& settings, const TExportProgress& progress, const std::string& photoKey)
      : Progress(progress), Setup(image, state, whiteBalance, settings, Progress, photoKey), RowsLeft(Setup.R.H) {}

  std::size_t RowBytes() const { return static_cast<std::size_t>(Setup.R.W) * kStripPixelBytes; }
  void MakeBand(int first, int count);
};

void TExportRows::TImpl::MakeBand(int first, int count) {
  TRender& r = Setup.R;
  const int W = r.W, H = r.H;
  if (first != End || count < 1 || count > H - first || first % Plan.Align != 0)
    throw EOrvidError("Export: a band out of turn");
  const int M = Plan.Margin;
  const int e = first + count;
  const int top = std::max(0, first - M);
  const int bottom = std::min(e + M, H);
  const std::size_t rowBytes = RowBytes();
  std::uint8_t* buf = Band.Reserve(rowBytes * static_cast<std::size_t>(bottom - top));
  // The rows above that the band before rendered, then the new ones.
  if (Rendered > top)
    std::memcpy(buf, Carry.data() + static_cast<std::size_t>(top - CarryTop) * rowBytes,
                static_cast<std::size_t>(Rendered - top) * rowBytes);
  const int from = std::max(Rendered, top);
  const auto renderStart = TClock::now();
  ParallelRows(
      bottom - from,
      [&](std::int64_t b, std::int64_t en) {
        for (std::int64_t i = b; i < en; ++i) {
          const int y = from + static_cast<int>(i);
          RenderRow(r, y, buf + static_cast<std::size_t>(y - top) * rowBytes, true);
        }
      },
      RowGrain(W));
  RenderSeconds += Seconds(renderStart);
  if (r.Cancelled.load()) throw EExportCancelled();
  Rendered = bottom;
  if (Rendered == H) Setup.Release();
  if (e < H) {
    // The next band's upper margin and the rows below it rendered already, still unfiltered.
    CarryTop = std::max(0, e - M);
    Carry.assign(buf + static_cast<std::size_t>(CarryTop - top) * rowBytes,
                 buf + static_cast<std::size_t>(bottom - top) * rowBytes);
  }
  const auto start = TClock::now();
  ApplyDetail(buf, static_cast<std::ptrdiff_t>(rowBytes), W, bottom - top, Detail, Setup.Zoom, *Planes, first - top,
              e - top);
  DetailSeconds += Seconds(start);
  Top = top;
  First = first;
  End = e;
  if (e == H) {
    Planes.reset();
    Carry = {};
    RowsSeconds.store(RenderSeconds);
    CheckCancel(Progress, 0.9);
  }
}

TExportRows::TExportRows(ILinearImage& image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
                         const TExportSettings& settings, const TExportProgress& progress,
                         const std::string& photoKey, const TStripLimits& limits)
    : impl_(std::make_unique<TImpl>(image, state, whiteBalance, settings, progress, photoKey)) {
  TImpl& m = *impl_;
  if (m.Setup.R.Bits != 8) throw EOrvidError("Export: rows in strips are 8 bit");
  m.RenderSeconds = Seconds(m.Start);
  m.Detail = ReadDetailSettings(m.Setup.Edit);
  const int W = m.Setup.R.W, H = m.Setup.R.H;
  m.Plan = PlanExportBands(W, H, m.Detail, m.Setup.Zoom, limits);
  if (m.Plan.Rows > 0) {
    RequireRoom(W, H, m.Plan.Bytes);
    // The buffer and planes of the tallest band, their pages touched once.
    const auto block = static_cast<std::size_t>(m.Plan.BlockBytes);
    m.Band.Reserve(block);
    for (int i = 0; i + 1 < m.Plan.Blocks; ++i) m.Planes->Plane(i, block / sizeof(float));
  }
}

TExportRows::~TExportRows() = default;

int TExportRows::Width() const { return impl_->Setup.R.W; }
int TExportRows::Height() const { return impl_->Setup.R.H; }
int TExportRows::BandRows() const { return impl_->Plan.Rows; }
double TExportRows::RowsSeconds() const { return impl_->RowsSeconds.load(); }
double TExportRows::DetailSeconds() const { return impl_->RowsSeconds.load() > 0 ? impl_->DetailSeconds : 0; }

void TExportRows::MakeBand(int first, int count) {
  if (impl_->Plan.Rows > 0) impl_->MakeBand(first, count);
}

void TExportRows::Render(int first, int count, std::uint8_t* out) {
  TImpl& m = *impl_;
  TRender& r = m.Setup.R;
  const std::size_t rowBytes = static_cast<std::size_t>(r.W) * 3;
  if (m.Plan.Rows > 0) {
    if (r.Cancelled.load()) throw EExportCancelled();
    if (first < m.First || count < 0 || count > m.End - first) throw EOrvidError("Export: rows outside the band");
    const std::uint8_t* band = static_cast<const std::uint8_t*>(m.Band.Data);
    for (int i = 0; i < count; ++i)
      BgraRowToRgb(band + static_cast<std::size_t>(first + i - m.Top) * m.RowBytes(),
                   out + static_cast<std::size_t>(i) * rowBytes, r.W);
    // The task that takes the last rows gives the band back.
    if (m.RowsLeft.fetch_sub(count) == count) m.Band.Release();
    return;
  }
  for (int i = 0; i < count; ++i) RenderRow(r, first + i, out + static_cast<std::size_t>(i) * rowBytes, false);
  if (r.Cancelled.load()) throw EExportCancelled();
  // The task that renders the last rows lets go of the source: nobody samples it any more.
  if (m.RowsLeft.fetch_sub(count) == count) {
    m.Setup.Release();
    m.RowsSeconds.store(Seconds(m.Start));
    CheckCancel(m.Progress, 0.9);
  }
}

TExportBitmap GamutPreview(ILinearImage image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
                           const TExportSettings& settings, int longSide, const std::string& photoKey,
                           double& outPercent) {
  outPercent = 0;
  std::atomic<std::int32_t> counter{0};
  TExportSettings s = settings;
  s.Format = efPng;
  s.BitDepth = 8;
  s.GamutSpace = settings.Space;
  s.Space = osSrgb;
  s.GamutWarn = true;
  s.GamutCounter = &counter;
  s.Resize = true;
  s.ResizeMode = rmLongSide;
  s.LongSide = longSide;
  s.Scales = {1.0};
  s.ScaleFactor = 1.0;
  s.Sharpen = shNone;
  s.Watermark.Enabled = false;
  TExportBitmap bitmap = RenderExport(image, state, whiteBalance, s, nullptr, nullptr, photoKey);
  const std::int64_t pixels = std::max<std::int64_t>(1, static_cast<std::int64_t>(bitmap.Width) * bitmap.Height);
  outPercent = counter.load() * 100.0 / static_cast<double>(pixels);
  return bitmap;
}

}  // namespace orvid
#endif  // HWY_ONCE
