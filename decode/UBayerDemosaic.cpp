#include "decode/UBayerDemosaic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "core/UParallel.h"

// The loops below are written so that the compiler vectorises them: no branches on a pixel's
// colour (masks of the row's green columns instead), each pass over plain arrays. Every sum that
// meets mirrored neighbours adds them in pairs that a mirror or a transposition maps onto each
// other, so a mirrored or transposed mosaic gives exactly the mirrored or transposed picture.
//
// The stencils (green, the candidates, the homogeneity, the choice) have a hand-written path as
// well, for AVX2 and AVX-512 (ORVID_LANE_LEVELS): GCC 12 vectorises each neighbour of a pixel as a
// load of its own (five of a row for green, nine for the candidates) and keeps a pointer for each,
// where clang loads a row once and shifts it. The lanes, in the compilers' vector extensions, read
// each row through one pointer, and at AVX-512 once a step, its neighbours taken by shuffles from
// this step's load and the last one. Their arithmetic is the body's, operation for operation; the
// baseline runs the body, and the levels tests compare the two byte for byte.

namespace orvid {

namespace {

constexpr int kB = TBayerDemosaic::kBorder;

// CIE L*a*b*'s f(t) = t^(1/3) above (6/29)^3, linear below.
constexpr float kLabKnee = 216.0f / 24389.0f;
constexpr float kLabSlope = 24389.0f / 27.0f / 116.0f;
constexpr float kLabOffset = 16.0f / 116.0f;

// The cube root of t >= kLabKnee: a first guess of t^(-1/3) from the float's bits (exponent and
// mantissa divided by -3), two Newton steps for the inverse cube root (no division), then
// t * (t^(-1/3))^2, within 2.5e-5 of the true root. In dark fine texture the two candidates' L*a*b*
// differ little, and the homogeneity counts turned on errors of one step's 0.5 %.
inline float CubeRoot(float t) {
  const float third = static_cast<float>(std::bit_cast<std::int32_t>(t)) * (1.0f / 3.0f);
  float y = std::bit_cast<float>(0x54a23000 - static_cast<std::int32_t>(third));
  const float t3 = t * (1.0f / 3.0f);
  y = y * (4.0f / 3.0f - t3 * (y * y * y));
  y = y * (4.0f / 3.0f - t3 * (y * y * y));
  return t * (y * y);
}

// Of a tristimulus value; a negative one (a colour outside what the camera's matrix maps to real
// colours) is taken as 0.
inline float LabF(float t) {
  t = Max(t, 0.0f);
  const float root = CubeRoot(Max(t, kLabKnee));
  const float line = t * kLabSlope + kLabOffset;
  return t > kLabKnee ? root : line;
}

#if defined(ORVID_HAS_X86_LEVELS)

// N floats, one a lane. Every function that takes or gives lanes is always inlined: one called
// from a kernel compiled for AVX2 or AVX-512 but itself compiled for the baseline would be passed
// them in other registers than it reads (a build without optimisation calls what it may).
template <int N>
struct TLanesOf {
  typedef float Type __attribute__((vector_size(N * sizeof(float))));
};
template <int N>
using TLanes = typename TLanesOf<N>::Type;

template <int N>
[[gnu::always_inline]] inline TLanes<N> LoadLanes(const float* p) {
  TLanes<N> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int N>
[[gnu::always_inline]] inline void StoreLanes(float* p, TLanes<N> v) {
  std::memcpy(p, &v, sizeof v);
}

template <int S, int N, int... I>
[[gnu::always_inline]] inline TLanes<N> WindowOf(TLanes<N> a, TLanes<N> b, std::integer_sequence<int, I...>) {
  return __builtin_shufflevector(a, b, (I + S)...);
}
// The N lanes from lane S on of a followed by b (0 <= S <= N).
template <int S, int N>
[[gnu::always_inline]] inline TLanes<N> Window(TLanes<N> a, TLanes<N> b) {
  return WindowOf<S, N>(a, b, std::make_integer_sequence<int, N>{});
}

// A row read for steps of N columns: At<t>(row) is columns c + t .. c + t + N - 1 of the step at c
// (-Left <= t <= R). With sixteen lanes each step loads the row once, R columns ahead, and takes
// each neighbour by one shuffle from this load and the last; the first step's last load holds only
// the columns it needs, so nothing is read that the body does not read. With eight, a shuffle
// across the vector's two halves takes two instructions, and a load of each neighbour is faster
// (with either compiler).
template <int N, int Left, int R>
struct TRowLanes {
  static_assert(Left + R <= N);
  static constexpr bool kShuffled = N > 8;
  [[gnu::always_inline]] TRowLanes(const float* row, std::ptrdiff_t c0) : Row(row), Now{} {
    if constexpr (kShuffled)
      for (int t = -Left; t < R; ++t) Now[N - R + t] = row[c0 + t];
  }
  [[gnu::always_inline]] void Step(std::ptrdiff_t c) {
    C = c;
    if constexpr (kShuffled) {
      Last = Now;
      Now = LoadLanes<N>(Row + c + R);
    }
  }
  const float* Row;
  std::ptrdiff_t C = 0;
  TLanes<N> Last, Now;
};
template <int T, int N, int Left, int R>
[[gnu::always_inline]] inline TLanes<N> At(const TRowLanes<N, Left, R>& row) {
  static_assert(-Left <= T && T <= R);
  if constexpr (TRowLanes<N, Left, R>::kShuffled)
    return Window<N + T - R, N>(row.Last, row.Now);
  else
    return LoadLanes<N>(row.Row + row.C + T);
}

// The columns c0 .. c1 - 1 (at least N of them) in runs of whole steps: the steps from c0 on, and
// for the columns they leave over one more step that ends at c1. It computes a few columns again,
// to the same values, which costs less than a tail of single columns.
struct TStepRun {
  std::ptrdiff_t From, To;
};
struct TStepRuns {
  TStepRun Run[2];
  int Count;
  const TStepRun* begin() const { return Run; }
  const TStepRun* end() const { return Run + Count; }
};
template <int N>
[[gnu::always_inline]] inline TStepRuns StepRuns(std::ptrdiff_t c0, std::ptrdiff_t c1) {
  const std::ptrdiff_t whole = c0 + (c1 - c0) / N * N;
  return {{{c0, whole}, {c1 - N, c1}}, whole < c1 ? 2 : 1};
}

// |v|, as std::abs gives it: the sign bit cleared (by the builtin: std::bit_cast is a function).
template <int N>
[[gnu::always_inline]] inline TLanes<N> Abs(TLanes<N> v) {
  using TBits = decltype(v < v);
  return __builtin_bit_cast(TLanes<N>, __builtin_bit_cast(TBits, v) & 0x7fffffff);
}

// x² + y².
template <int N>
[[gnu::always_inline]] inline TLanes<N> SumOfSquares(TLanes<N> x, TLanes<N> y) {
  return x * x + y * y;
}

// The three interleaved blocks of N pixels (R, G, B each) that r, g and b give: block J, lane i is
// channel (J N + i) % 3 of pixel (J N + i) / 3. Two shuffles a block: red and green, then blue.
constexpr int RedGreenLane(int n, int block, int i) {
  const int e = block * n + i;
  return e % 3 == 1 ? n + e / 3 : e / 3;
}
constexpr int BlueLane(int n, int block, int i) {
  const int e = block * n + i;
  return e % 3 == 2 ? n + e / 3 : i;
}
template <int J, int N, int... I>
[[gnu::always_inline]] inline TLanes<N> InterleavedOf(TLanes<N> r, TLanes<N> g, TLanes<N> b,
                                                       std::integer_sequence<int, I...>) {
  const TLanes<N> rg = __builtin_shufflevector(r, g, RedGreenLane(N, J, I)...);
  return __builtin_shufflevector(rg, b, BlueLane(N, J, I)...);
}
template <int N>
[[gnu::always_inline]] inline void StoreInterleaved(float* out, TLanes<N> r, TLanes<N> g, TLanes<N> b) {
  constexpr auto lanes = std::make_integer_sequence<int, N>{};
  StoreLanes<N>(out, InterleavedOf<0, N>(r, g, b, lanes));
  StoreLanes<N>(out + N, InterleavedOf<1, N>(r, g, b, lanes));
  StoreLanes<N>(out + 2 * N, InterleavedOf<2, N>(r, g, b, lanes));
}
#endif

}  // namespace

// The row kernels: out of line and of external linkage, reading rows through plain pointers and
// writing through restrict ones. The compiler then knows that what a loop writes overlaps nothing
// it reads, and specialises no kernel for its one caller (which cost clang 14 the vectorisation).
// Each runs at the processor's level (core/UCpuLevels.h).
namespace bayer_kernels {

// Green along the row and along the column by the 5-tap filter (-1 2 2 2 -1) / 4 over the samples:
// the green neighbours' mean plus a quarter of the own colour's second difference, exact where
// the colour difference is smooth. Held within the two green neighbours' range: an estimate past
// them is overshoot at an edge (this raised the edge and text scenes' PSNR by 0.5 to 0.9 dB and
// cost the zone plate's finest rings 2 dB). Kept as the sample's difference from it, 0 on green.
struct TGreenRows {
  const float *up2, *up1, *m, *down1, *down2, *isGreen;
};
ORVID_LEVEL_BODY void GreenRowBody(const TGreenRows& rows, int c0, int c1, float* __restrict kh, float* __restrict kv) {
  const float *u2 = rows.up2, *u1 = rows.up1, *m = rows.m, *d1 = rows.down1, *d2 = rows.down2;
  const float* isGreen = rows.isGreen;
  for (std::ptrdiff_t c = c0; c < c1; ++c) {
    const float left = m[c - 1], right = m[c + 1], up = u1[c], down = d1[c];
    const float twice = m[c] + m[c];
    const float gh = (left + right) * 0.5f + (twice - (m[c - 2] + m[c + 2])) * 0.25f;
    const float gv = (up + down) * 0.5f + (twice - (u2[c] + d2[c])) * 0.25f;
    const float ghHeld = Min(Max(gh, Min(left, right)), Max(left, right));
    const float gvHeld = Min(Max(gv, Min(up, down)), Max(up, down));
    const bool onGreen = isGreen[c] > 0.5f;
    kh[c] = onGreen ? 0.0f : m[c] - ghHeld;
    kv[c] = onGreen ? 0.0f : m[c] - gvHeld;
  }
}
#if defined(ORVID_HAS_X86_LEVELS)
template <int N>
[[gnu::always_inline]] inline void GreenRowLanes(const TGreenRows& rows, int c0, int c1, float* __restrict kh,
                                                 float* __restrict kv) {
  if (c1 - c0 < N) return GreenRowBody(rows, c0, c1, kh, kv);
  using V = TLanes<N>;
  for (const TStepRun run : StepRuns<N>(c0, c1)) {
    TRowLanes<N, 2, 2> m(rows.m, run.From);
    for (std::ptrdiff_t c = run.From; c < run.To; c += N) {
      m.Step(c);
      const V left = At<-1>(m), right = At<1>(m), here = At<0>(m);
      const V up = LoadLanes<N>(rows.up1 + c), down = LoadLanes<N>(rows.down1 + c);
      const V twice = here + here;
      const V gh = (left + right) * 0.5f + (twice - (At<-2>(m) + At<2>(m))) * 0.25f;
      const V gv = (up + down) * 0.5f + (twice - (LoadLanes<N>(rows.up2 + c) + LoadLanes<N>(rows.down2 + c))) * 0.25f;
      const V ghHeld = Min(Max(gh, Min(left, right)), Max(left, right));
      const V gvHeld = Min(Max(gv, Min(up, down)), Max(up, down));
      const auto onGreen = LoadLanes<N>(rows.isGreen + c) > 0.5f;
      StoreLanes<N>(kh + c, onGreen ? V{} : here - ghHeld);
      StoreLanes<N>(kv + c, onGreen ? V{} : here - gvHeld);
    }
  }
}
#endif
ORVID_LANE_LEVELS(void, GreenRow,
                  (const TGreenRows& rows, int c0, int c1, float* __restrict kh, float* __restrict kv),
                  (rows, c0, c1, kh, kv))

// One candidate's row: green is the estimate (the sample on a green site, where k is 0); the row's
// own colour x and the other colour y are green plus the colour difference interpolated from the
// nearest sites of that colour (the two beside a green site for x, the two above and below it for
// y, the four diagonal ones on an x site). A value beyond the data's range is overshoot (the scene
// lies within it): clipped here, so that the homogeneity is measured on what the pixel will show.
struct TCandidateRows {
  const float *m, *kUp, *k, *kDown, *isGreen;
};
ORVID_LEVEL_BODY void CandidateRowBody(const TCandidateRows& rows, int c0, int c1, float* __restrict g,
                                       float* __restrict x, float* __restrict y) {
  const float *m = rows.m + c0, *ku = rows.kUp + c0, *k = rows.k + c0, *kd = rows.kDown + c0,
              *isGreen = rows.isGreen + c0;
  g += c0;
  x += c0;
  y += c0;
  const float lo = LoopBound(0.0f), hi = LoopBound(1.0f);
  const std::ptrdiff_t n = c1 - c0;
  for (std::ptrdiff_t c = 0; c < n; ++c) {
    const float gc = m[c] - k[c];
    const float across = (k[c - 1] + k[c + 1]) * 0.5f;
    const float down = (ku[c] + kd[c]) * 0.5f;
    const float diagonal = ((ku[c - 1] + kd[c + 1]) + (ku[c + 1] + kd[c - 1])) * 0.25f;
    const bool onGreen = isGreen[c] > 0.5f;
    g[c] = Clamp(gc, lo, hi);
    x[c] = Clamp(onGreen ? gc + across : m[c], lo, hi);
    y[c] = Clamp(gc + (onGreen ? down : diagonal), lo, hi);
  }
}
#if defined(ORVID_HAS_X86_LEVELS)
template <int N>
[[gnu::always_inline]] inline void CandidateRowLanes(const TCandidateRows& rows, int c0, int c1, float* __restrict g,
                                                     float* __restrict x, float* __restrict y) {
  if (c1 - c0 < N) return CandidateRowBody(rows, c0, c1, g, x, y);
  using V = TLanes<N>;
  const V lo = V{} + LoopBound(0.0f), hi = V{} + LoopBound(1.0f);
  for (const TStepRun run : StepRuns<N>(c0, c1)) {
    TRowLanes<N, 1, 1> ku(rows.kUp, run.From), k(rows.k, run.From), kd(rows.kDown, run.From);
    for (std::ptrdiff_t c = run.From; c < run.To; c += N) {
      ku.Step(c);
      k.Step(c);
      kd.Step(c);
      const V m = LoadLanes<N>(rows.m + c);
      const V gc = m - At<0>(k);
      const V across = (At<-1>(k) + At<1>(k)) * 0.5f;
      const V down = (At<0>(ku) + At<0>(kd)) * 0.5f;
      const V diagonal = ((At<-1>(ku) + At<1>(kd)) + (At<1>(ku) + At<-1>(kd))) * 0.25f;
      const auto onGreen = LoadLanes<N>(rows.isGreen + c) > 0.5f;
      StoreLanes<N>(g + c, Clamp(gc, lo, hi));
      StoreLanes<N>(x + c, Clamp(onGreen ? gc + across : m, lo, hi));
      StoreLanes<N>(y + c, Clamp(gc + (onGreen ? down : diagonal), lo, hi));
    }
  }
}
#endif
ORVID_LANE_LEVELS(void, CandidateRow,
                  (const TCandidateRows& rows, int c0, int c1, float* __restrict g, float* __restrict x,
                   float* __restrict y),
                  (rows, c0, c1, g, x, y))

struct TMatrix {
  float m[3][3];
};

ORVID_LEVEL_BODY void LabRowBody(const TMatrix& matrix, const float* r, const float* g, const float* b, int c0, int c1,
                                 float* __restrict l, float* __restrict a, float* __restrict bb) {
  const TMatrix M = matrix;
  for (std::ptrdiff_t c = c0; c < c1; ++c) {
    const float fx = LabF((M.m[0][0] * r[c] + M.m[0][1] * g[c]) + M.m[0][2] * b[c]);
    const float fy = LabF((M.m[1][0] * r[c] + M.m[1][1] * g[c]) + M.m[1][2] * b[c]);
    const float fz = LabF((M.m[2][0] * r[c] + M.m[2][1] * g[c]) + M.m[2][2] * b[c]);
    l[c] = 116.0f * fy - 16.0f;
    a[c] = 500.0f * (fx - fy);
    bb[c] = 200.0f * (fy - fz);
  }
}
ORVID_LEVELS(void, LabRow,
             (const TMatrix& matrix, const float* r, const float* g, const float* b, int c0, int c1,
              float* __restrict l, float* __restrict a, float* __restrict bb),
             (matrix, r, g, b, c0, c1, l, a, bb))

// The homogeneity of both candidates at one row: the count of a pixel's four neighbours within
// the adaptive epsilon-ball of its own candidate, the ball's radii in lightness and in colour being
// the smaller of the two candidates' largest differences along their own direction. Written as
// the row candidate's count minus the column candidate's.
struct TLabRows {
  // [row candidate, column candidate][L, a, b][above, this, below]
  const float* at[2][3][3];
};
// The neighbours to the left and right are at offsets the caller passes (-1 and 1): with constant
// offsets the compiler carries a row's differences over from one pixel to the next, which keeps it
// from vectorising the loop.
ORVID_LEVEL_BODY void HomogeneityRowBody(const TLabRows& rows, std::ptrdiff_t left, std::ptrdiff_t right, int c0,
                                         int c1, float* __restrict diff) {
  const float *hlu = rows.at[0][0][0], *hl = rows.at[0][0][1], *hld = rows.at[0][0][2];
  const float *hau = rows.at[0][1][0], *ha = rows.at[0][1][1], *had = rows.at[0][1][2];
  const float *hbu = rows.at[0][2][0], *hb = rows.at[0][2][1], *hbd = rows.at[0][2][2];
  const float *vlu = rows.at[1][0][0], *vl = rows.at[1][0][1], *vld = rows.at[1][0][2];
  const float *vau = rows.at[1][1][0], *va = rows.at[1][1][1], *vad = rows.at[1][1][2];
  const float *vbu = rows.at[1][2][0], *vb = rows.at[1][2][1], *vbd = rows.at[1][2][2];
  const auto sq = [](float x, float y) { return x * x + y * y; };
  for (std::ptrdiff_t c = c0; c < c1; ++c) {
    const float hL0 = std::abs(hl[c] - hl[c + left]), hL1 = std::abs(hl[c] - hl[c + right]);
    const float hL2 = std::abs(hl[c] - hlu[c]), hL3 = std::abs(hl[c] - hld[c]);
    const float vL0 = std::abs(vl[c] - vl[c + left]), vL1 = std::abs(vl[c] - vl[c + right]);
    const float vL2 = std::abs(vl[c] - vlu[c]), vL3 = std::abs(vl[c] - vld[c]);
    const float hC0 = sq(ha[c] - ha[c + left], hb[c] - hb[c + left]),
                hC1 = sq(ha[c] - ha[c + right], hb[c] - hb[c + right]);
    const float hC2 = sq(ha[c] - hau[c], hb[c] - hbu[c]), hC3 = sq(ha[c] - had[c], hb[c] - hbd[c]);
    const float vC0 = sq(va[c] - va[c + left], vb[c] - vb[c + left]),
                vC1 = sq(va[c] - va[c + right], vb[c] - vb[c + right]);
    const float vC2 = sq(va[c] - vau[c], vb[c] - vbu[c]), vC3 = sq(va[c] - vad[c], vb[c] - vbd[c]);
    const float epsL = Min(Max(hL0, hL1), Max(vL2, vL3));
    const float epsC = Min(Max(hC0, hC1), Max(vC2, vC3));
    const auto in = [epsL, epsC](float dl, float dc) { return ((dl <= epsL) & (dc <= epsC)) ? 1.0f : 0.0f; };
    diff[c] = ((in(hL0, hC0) + in(hL1, hC1)) + (in(hL2, hC2) + in(hL3, hC3))) -
              ((in(vL0, vC0) + in(vL1, vC1)) + (in(vL2, vC2) + in(vL3, vC3)));
  }
}
#if defined(ORVID_HAS_X86_LEVELS)
// A pixel's difference from its left neighbour is the one of that neighbour from its right
// neighbour, negated, and so the same after abs or squaring (or a NaN either way, which no count
// takes): each row's differences to the right are taken once and shifted for those to the left.
template <int N>
[[gnu::always_inline]] inline void HomogeneityRowLanes(const TLabRows& rows, std::ptrdiff_t left, std::ptrdiff_t right,
                                                       int c0, int c1, float* __restrict diff) {
  if (left != -1 || right != 1 || c1 - c0 < N) return HomogeneityRowBody(rows, left, right, c0, c1, diff);
  using V = TLanes<N>;
  const V one = V{} + 1.0f, zero = V{}, nan = V{} + std::numeric_limits<float>::quiet_NaN();
  const float *hlu = rows.at[0][0][0], *hld = rows.at[0][0][2], *hau = rows.at[0][1][0], *had = rows.at[0][1][2];
  const float *hbu = rows.at[0][2][0], *hbd = rows.at[0][2][2], *vlu = rows.at[1][0][0], *vld = rows.at[1][0][2];
  const float *vau = rows.at[1][1][0], *vad = rows.at[1][1][2], *vbu = rows.at[1][2][0], *vbd = rows.at[1][2][2];
  for (const TStepRun run : StepRuns<N>(c0, c1)) {
    const std::ptrdiff_t from = run.From;
    TRowLanes<N, 0, 1> hl(rows.at[0][0][1], from), ha(rows.at[0][1][1], from), hb(rows.at[0][2][1], from);
    TRowLanes<N, 0, 1> vl(rows.at[1][0][1], from), va(rows.at[1][1][1], from), vb(rows.at[1][2][1], from);
    // The differences to the right of this step's pixels, and in the last lane of each, those of
    // the pixel before them.
    V hLr{}, hCr{}, vLr{}, vCr{};
    {
      const auto l = [from](const float* row) { return row[from - 1] - row[from]; };
      hLr[N - 1] = std::abs(l(rows.at[0][0][1]));
      hCr[N - 1] = l(rows.at[0][1][1]) * l(rows.at[0][1][1]) + l(rows.at[0][2][1]) * l(rows.at[0][2][1]);
      vLr[N - 1] = std::abs(l(rows.at[1][0][1]));
      vCr[N - 1] = l(rows.at[1][1][1]) * l(rows.at[1][1][1]) + l(rows.at[1][2][1]) * l(rows.at[1][2][1]);
    }
    for (std::ptrdiff_t c = from; c < run.To; c += N) {
      hl.Step(c);
      ha.Step(c);
      hb.Step(c);
      vl.Step(c);
      va.Step(c);
      vb.Step(c);
      const V hlc = At<0>(hl), hac = At<0>(ha), hbc = At<0>(hb);
      const V vlc = At<0>(vl), vac = At<0>(va), vbc = At<0>(vb);
      const V hLlast = hLr, hClast = hCr, vLlast = vLr, vClast = vCr;
      hLr = Abs<N>(hlc - At<1>(hl));
      hCr = SumOfSquares<N>(hac - At<1>(ha), hbc - At<1>(hb));
      vLr = Abs<N>(vlc - At<1>(vl));
      vCr = SumOfSquares<N>(vac - At<1>(va), vbc - At<1>(vb));
      const V hL0 = Window<N - 1, N>(hLlast, hLr), hL1 = hLr;
      const V hL2 = Abs<N>(hlc - LoadLanes<N>(hlu + c)), hL3 = Abs<N>(hlc - LoadLanes<N>(hld + c));
      const V vL0 = Window<N - 1, N>(vLlast, vLr), vL1 = vLr;
      const V vL2 = Abs<N>(vlc - LoadLanes<N>(vlu + c)), vL3 = Abs<N>(vlc - LoadLanes<N>(vld + c));
      const V hC0 = Window<N - 1, N>(hClast, hCr), hC1 = hCr;
      const V hC2 = SumOfSquares<N>(hac - LoadLanes<N>(hau + c), hbc - LoadLanes<N>(hbu + c));
      const V hC3 = SumOfSquares<N>(hac - LoadLanes<N>(had + c), hbc - LoadLanes<N>(hbd + c));
      const V vC0 = Window<N - 1, N>(vClast, vCr), vC1 = vCr;
      const V vC2 = SumOfSquares<N>(vac - LoadLanes<N>(vau + c), vbc - LoadLanes<N>(vbu + c));
      const V vC3 = SumOfSquares<N>(vac - LoadLanes<N>(vad + c), vbc - LoadLanes<N>(vbd + c));
      const V epsL = Min(Max(hL0, hL1), Max(vL2, vL3));
      const V epsC = Min(Max(hC0, hC1), Max(vC2, vC3));
      // Both within the ball as one compare of dc, or of a NaN where dl is not: GCC 12 makes the
      // body's and of two compares one lane at a time.
      const auto in = [epsL, epsC, one, zero, nan](V dl, V dc)
                          __attribute__((always_inline)) { return (dl <= epsL ? dc : nan) <= epsC ? one : zero; };
      StoreLanes<N>(diff + c, ((in(hL0, hC0) + in(hL1, hC1)) + (in(hL2, hC2) + in(hL3, hC3))) -
                                  ((in(vL0, vC0) + in(vL1, vC1)) + (in(vL2, vC2) + in(vL3, vC3))));
    }
  }
}
#endif
ORVID_LANE_LEVELS(void, HomogeneityRow,
                  (const TLabRows& rows, std::ptrdiff_t left, std::ptrdiff_t right, int c0, int c1,
                   float* __restrict diff),
                  (rows, left, right, c0, c1, diff))

// The direction whose homogeneity summed over 3 x 3 is larger; on a tie, both averaged.
struct TChoiceRows {
  const float *diffUp, *diff, *diffDown;
  const float* cand[2][3];  // [row candidate, column candidate][R, G, B]
};
ORVID_LEVEL_BODY void ChooseRowBody(const TChoiceRows& rows, int c0, int c1, float* __restrict out) {
  const float *su = rows.diffUp, *sm = rows.diff, *sd = rows.diffDown;
  const float *rh = rows.cand[0][0], *gh = rows.cand[0][1], *bh = rows.cand[0][2];
  const float *rv = rows.cand[1][0], *gv = rows.cand[1][1], *bv = rows.cand[1][2];
  for (std::ptrdiff_t c = c0; c < c1; ++c) {
    const float s =
        ((su[c - 1] + su[c]) + su[c + 1]) + ((sm[c - 1] + sm[c]) + sm[c + 1]) + ((sd[c - 1] + sd[c]) + sd[c + 1]);
    const float wh = s > 0.0f ? 1.0f : s < 0.0f ? 0.0f : 0.5f;
    const float wv = 1.0f - wh;
    float* o = out + 3 * (c - c0);
    o[0] = rh[c] * wh + rv[c] * wv;
    o[1] = gh[c] * wh + gv[c] * wv;
    o[2] = bh[c] * wh + bv[c] * wv;
  }
}
#if defined(ORVID_HAS_X86_LEVELS)
// The window's sum as the sums of its columns, added: the counts are whole numbers, so any order
// of adding gives the body's sum exactly.
template <int N>
[[gnu::always_inline]] inline void ChooseRowLanes(const TChoiceRows& rows, int c0, int c1, float* __restrict out) {
  if (c1 - c0 < N) return ChooseRowBody(rows, c0, c1, out);
  using V = TLanes<N>;
  const float *su = rows.diffUp, *sm = rows.diff, *sd = rows.diffDown;
  const auto column = [su, sm, sd](std::ptrdiff_t c) __attribute__((always_inline)) {
    return (LoadLanes<N>(su + c) + LoadLanes<N>(sm + c)) + LoadLanes<N>(sd + c);
  };
  const float *rh = rows.cand[0][0], *gh = rows.cand[0][1], *bh = rows.cand[0][2];
  const float *rv = rows.cand[1][0], *gv = rows.cand[1][1], *bv = rows.cand[1][2];
  const V one = V{} + 1.0f, zero = V{}, half = V{} + 0.5f;
  for (const TStepRun run : StepRuns<N>(c0, c1)) {
    // The sums of columns c - 1 .. c + N, in the last lanes of the last step's and in this step's.
    V now{};
    for (int i = 0; i < 2; ++i) now[N - 2 + i] = (su[run.From - 1 + i] + sm[run.From - 1 + i]) + sd[run.From - 1 + i];
    for (std::ptrdiff_t c = run.From; c < run.To; c += N) {
      const V last = now;
      now = column(c + 1);
      const V s = (Window<N - 2, N>(last, now) + Window<N - 1, N>(last, now)) + now;
      const V wh = s > 0.0f ? one : s < 0.0f ? zero : half;
      const V wv = 1.0f - wh;
      StoreInterleaved<N>(out + 3 * (c - c0), LoadLanes<N>(rh + c) * wh + LoadLanes<N>(rv + c) * wv,
                          LoadLanes<N>(gh + c) * wh + LoadLanes<N>(gv + c) * wv,
                          LoadLanes<N>(bh + c) * wh + LoadLanes<N>(bv + c) * wv);
    }
  }
}
#endif
ORVID_LANE_LEVELS(void, ChooseRow, (const TChoiceRows& rows, int c0, int c1, float* __restrict out),
                  (rows, c0, c1, out))

}  // namespace bayer_kernels

using namespace bayer_kernels;

TBayerDemosaic::TBayerDemosaic(TBayerCell cell, const float (&cameraToXyz)[3][3]) : cell_(cell) {
  bool bayer = true;
  for (int r = 0; r < 2; ++r) {
    const int a = cell.Colour[r][0], b = cell.Colour[r][1];
    bayer = bayer && (a == 1) != (b == 1) && a <= 2 && b <= 2;
  }
  // The greens on a diagonal, red and blue in different rows.
  bayer = bayer && (cell.Colour[0][0] == 1) == (cell.Colour[1][1] == 1) &&
          cell.Colour[0][0] + cell.Colour[0][1] != cell.Colour[1][0] + cell.Colour[1][1];
  if (!bayer) throw std::invalid_argument("the demosaic takes a Bayer cell of one red, two greens and one blue");
  static constexpr float kWhite[3] = {0.95047f, 1.0f, 1.08883f};  // D65
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) toXyz_[i][j] = cameraToXyz[i][j] / kWhite[i];
}

std::size_t TBayerDemosaic::ScratchFloats(int w, int h) {
  const std::size_t P = (static_cast<std::size_t>(w) + 2 * kB + 7) / 8 * 8;
  // Rings of three rows of green's two estimates, the homogeneity's difference, both candidates'
  // L*a*b* and R, G, B, and the two green masks.
  return 47 * P;
}

void TBayerDemosaic::Tile(const float* in, std::ptrdiff_t inPitch, int firstRow, int firstCol, int w, int h, float* out,
                          std::ptrdiff_t outPitch, float* scratch) const {
  if (w <= 0 || h <= 0) return;
  const int W = w + 2 * kB, H = h + 2 * kB;
  const std::ptrdiff_t P = (static_cast<std::ptrdiff_t>(W) + 7) / 8 * 8;
  // Everything in rings of three rows, so that a tile's working set is a few dozen rows.
  // The sample minus green's estimate along the row and along the column (0 on green): [direction][slot].
  float* const k = scratch;
  const auto kAt = [&](int d, int r) { return k + (3 * d + r % 3) * P; };
  float* const homDiff = k + 6 * P;  // homogeneity of the row candidate minus the column's: [slot]
  // Both candidates' L*a*b*: [candidate * 3 + channel][slot].
  float* const lab = homDiff + 3 * P;
  const auto labAt = [&](int d, int channel, int r) { return lab + ((3 * d + channel) * 3 + r % 3) * P; };
  // Both candidates' R, G, B: [slot][candidate * 3 + channel].
  float* const cand = lab + 18 * P;
  const auto candAt = [&](int r) { return cand + (r % 3) * 6 * P; };
  float* const masks = cand + 18 * P;  // 1 on the green columns of an even and of an odd picture row
  int own[2];                          // the other colour (0 red, 2 blue) of an even and of an odd row
  for (int p = 0; p < 2; ++p) {
    const int greenCol = cell_.Colour[p][0] == 1 ? 0 : 1;
    own[p] = cell_.Colour[p][1 - greenCol];
    for (int c = 0; c < W; ++c) masks[p * P + c] = ((firstCol - kB + c) & 1) == greenCol ? 1.0f : 0.0f;
  }
  const auto parity = [firstRow](int r) { return (firstRow - kB + r) & 1; };
  const auto green = [&](int r) {
    const float* m = in + r * inPitch;
    GreenRow({m - 2 * inPitch, m - inPitch, m, m + inPitch, m + 2 * inPitch, masks + parity(r) * P}, 2, W - 2,
             kAt(0, r), kAt(1, r));
  };
  const TMatrix M{{{toXyz_[0][0], toXyz_[0][1], toXyz_[0][2]},
                   {toXyz_[1][0], toXyz_[1][1], toXyz_[1][2]},
                   {toXyz_[2][0], toXyz_[2][1], toXyz_[2][2]}}};

  // Row by row: green a row ahead, both candidates and their L*a*b*, the homogeneity a row behind
  // and the choice two rows behind.
  green(2);
  green(3);
  for (int r = 3; r < H - 3; ++r) {
    green(r + 1);
    const int p = parity(r);
    float* const rgb = candAt(r);
    for (int d = 0; d < 2; ++d) {
      float* const c = rgb + 3 * d * P;
      CandidateRow({in + r * inPitch, kAt(d, r - 1), kAt(d, r), kAt(d, r + 1), masks + p * P}, 3, W - 3, c + P,
                   own[p] == 0 ? c : c + 2 * P, own[p] == 0 ? c + 2 * P : c);
      LabRow(M, c, c + P, c + 2 * P, 3, W - 3, labAt(d, 0, r), labAt(d, 1, r), labAt(d, 2, r));
    }
    if (r >= 5) {
      const int q = r - 1;
      TLabRows rows;
      for (int d = 0; d < 2; ++d)
        for (int channel = 0; channel < 3; ++channel)
          for (int i = 0; i < 3; ++i) rows.at[d][channel][i] = labAt(d, channel, q - 1 + i);
      HomogeneityRow(rows, -1, 1, 4, W - 4, homDiff + (q % 3) * P);
    }
    if (r >= kB + 2) {
      const int q = r - 2;
      TChoiceRows rows{homDiff + ((q - 1) % 3) * P, homDiff + (q % 3) * P, homDiff + ((q + 1) % 3) * P, {}};
      for (int d = 0; d < 2; ++d)
        for (int channel = 0; channel < 3; ++channel) rows.cand[d][channel] = candAt(q) + (3 * d + channel) * P;
      ChooseRow(rows, kB, W - kB, out + (q - kB) * outPitch);
    }
  }
}

void DemosaicPicture(const TBayerDemosaic& d, const float* mosaic, std::ptrdiff_t pitch, int w, int h, float* out,
                     std::ptrdiff_t outPitch) {
  if (w < 2 || h < 2) throw std::invalid_argument("a Bayer picture is at least 2 x 2 photosites");
  constexpr int B = TBayerDemosaic::kBorder;
  const int tilesAcross = (w + kBayerTileColumns - 1) / kBayerTileColumns;
  const int tilesDown = (h + kBayerTileRows - 1) / kBayerTileRows;
  ParallelRows(static_cast<std::int64_t>(tilesAcross) * tilesDown, [&](std::int64_t begin, std::int64_t end) {
    const std::size_t scratchSize = TBayerDemosaic::ScratchFloats(kBayerTileColumns, kBayerTileRows);
    const std::ptrdiff_t padPitch = kBayerTileColumns + 2 * B;
    const std::size_t padSize = static_cast<std::size_t>(padPitch) * (kBayerTileRows + 2 * B);
    const std::unique_ptr<float[]> buffer(new float[scratchSize + padSize]);
    float* const scratch = buffer.get();
    float* const padded = scratch + scratchSize;
    for (std::int64_t i = begin; i < end; ++i) {
      const int r0 = static_cast<int>(i / tilesAcross) * kBayerTileRows;
      const int c0 = static_cast<int>(i % tilesAcross) * kBayerTileColumns;
      const int th = std::min(kBayerTileRows, h - r0), tw = std::min(kBayerTileColumns, w - c0);
      float* const o = out + r0 * outPitch + 3 * static_cast<std::ptrdiff_t>(c0);
      if (r0 >= B && c0 >= B && r0 + th + B <= h && c0 + tw + B <= w) {
        d.Tile(mosaic + (r0 - B) * pitch + (c0 - B), pitch, r0, c0, tw, th, o, outPitch, scratch);
        continue;
      }
      // A tile at the picture's edge reads a mirrored copy.
      const int inside0 = std::max(0, B - c0), inside1 = std::min(tw + 2 * B, w - c0 + B);
      for (int r = 0; r < th + 2 * B; ++r) {
        const float* src = mosaic + MirroredIndex(r0 - B + r, h) * pitch;
        float* dst = padded + r * padPitch;
        for (int c = 0; c < inside0; ++c) dst[c] = src[MirroredIndex(c0 - B + c, w)];
        if (inside1 > inside0) std::copy(src + c0 - B + inside0, src + c0 - B + inside1, dst + inside0);
        for (int c = std::max(inside0, inside1); c < tw + 2 * B; ++c) dst[c] = src[MirroredIndex(c0 - B + c, w)];
      }
      d.Tile(padded, padPitch, r0, c0, tw, th, o, outPitch, scratch);
    }
  });
}

}  // namespace orvid
