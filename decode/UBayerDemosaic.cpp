#include "decode/UBayerDemosaic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "core/ULanes.h"
#include "core/UParallel.h"

// The loops below are written so that the compiler vectorises them: no branches on a pixel's
// colour (masks of the row's green columns instead), each pass over plain arrays. Every sum that
// meets mirrored neighbours adds them in pairs that a mirror or a transposition maps onto each
// other, so a mirrored or transposed mosaic gives exactly the mirrored or transposed picture.
//
// The stencils (green, the candidates, the homogeneity, the choice) are each written once, over a
// column or lanes of them (ORVID_LANE_LEVELS): the baseline runs them a column at a time, which the
// compiler vectorises; AVX2 and AVX-512 run them on eight and sixteen lanes, written out, as GCC 12
// vectorises each neighbour of a pixel as a load of its own (five of a row for green, nine for the
// candidates) and keeps a pointer for each, where clang loads a row once and shifts it. Every level
// gives the same values bit for bit (the levels test compares them): each column's operations are
// the same, in the same order, with no contraction. One value is reached another way, to the same
// bits: lanes take the homogeneity's differences from the left neighbour by shifting those from the
// right, which are the same differences negated, and abs and squaring undo that exactly.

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

}  // namespace

// The row kernels: out of line and of external linkage, reading rows through plain pointers and
// writing through restrict ones. The compiler then knows that what a loop writes overlaps nothing
// it reads, and specialises no kernel for its one caller (which cost clang 14 the vectorisation).
// Each runs at the processor's level (core/UCpuLevels.h). The stencils are templates over float or
// lanes (core/ULanes.h), each written once; a row narrower than a step goes a column at a time.
namespace bayer_kernels {

// Green along the row and along the column by the 5-tap filter (-1 2 2 2 -1) / 4 over the samples:
// the green neighbours' mean plus a quarter of the own colour's second difference, exact where
// the colour difference is smooth. Held within the two green neighbours' range: an estimate past
// them is overshoot at an edge (this raised the edge and text scenes' PSNR by 0.5 to 0.9 dB and
// cost the zone plate's finest rings 2 dB). Kept as the sample's difference from it, 0 on green.
struct TGreenRows {
  const float *up2, *up1, *m, *down1, *down2, *isGreen;
};
template <typename V>
ORVID_LEVEL_BODY void GreenRowOf(const TGreenRows& rows, int c0, int c1, float* __restrict kh,
                                 float* __restrict kv) {
  if constexpr (kWidth<V> > 1)
    if (c1 - c0 < kWidth<V>) return GreenRowOf<float>(rows, c0, c1, kh, kv);
  const float *u2 = rows.up2, *u1 = rows.up1, *d1 = rows.down1, *d2 = rows.down2, *isGreen = rows.isGreen;
  for (const TStepRun run : StepRuns<V>(c0, c1)) {
    TRow<V, 2, 2> m(rows.m, run.From);
    for (std::ptrdiff_t c = run.From; c < run.To; c += kWidth<V>) {
      m.Step(c);
      const V left = At<-1>(m), right = At<1>(m), here = At<0>(m);
      const V up = Load<V>(u1 + c), down = Load<V>(d1 + c);
      const V twice = here + here;
      const V gh = (left + right) * 0.5f + (twice - (At<-2>(m) + At<2>(m))) * 0.25f;
      const V gv = (up + down) * 0.5f + (twice - (Load<V>(u2 + c) + Load<V>(d2 + c))) * 0.25f;
      const V ghHeld = Min(Max(gh, Min(left, right)), Max(left, right));
      const V gvHeld = Min(Max(gv, Min(up, down)), Max(up, down));
      const auto onGreen = Load<V>(isGreen + c) > 0.5f;
      Store(kh + c, onGreen ? V{} : here - ghHeld);
      Store(kv + c, onGreen ? V{} : here - gvHeld);
    }
  }
}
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
template <typename V>
ORVID_LEVEL_BODY void CandidateRowOf(const TCandidateRows& rows, int c0, int c1, float* __restrict g,
                                     float* __restrict x, float* __restrict y) {
  if constexpr (kWidth<V> > 1)
    if (c1 - c0 < kWidth<V>) return CandidateRowOf<float>(rows, c0, c1, g, x, y);
  const float *m = rows.m, *isGreen = rows.isGreen;
  const V lo = Splat<V>(LoopBound(0.0f)), hi = Splat<V>(LoopBound(1.0f));
  for (const TStepRun run : StepRuns<V>(c0, c1)) {
    TRow<V, 1, 1> ku(rows.kUp, run.From), k(rows.k, run.From), kd(rows.kDown, run.From);
    for (std::ptrdiff_t c = run.From; c < run.To; c += kWidth<V>) {
      ku.Step(c);
      k.Step(c);
      kd.Step(c);
      const V here = Load<V>(m + c);
      const V gc = here - At<0>(k);
      const V across = (At<-1>(k) + At<1>(k)) * 0.5f;
      const V down = (At<0>(ku) + At<0>(kd)) * 0.5f;
      const V diagonal = ((At<-1>(ku) + At<1>(kd)) + (At<1>(ku) + At<-1>(kd))) * 0.25f;
      const auto onGreen = Load<V>(isGreen + c) > 0.5f;
      Store(g + c, Clamp(gc, lo, hi));
      Store(x + c, Clamp(onGreen ? gc + across : here, lo, hi));
      Store(y + c, Clamp(gc + (onGreen ? down : diagonal), lo, hi));
    }
  }
}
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

// A pixel's difference from a neighbour in lightness, |ΔL|, and in colour, Δa² + Δb².
template <typename V>
[[gnu::always_inline]] inline V LightnessDifference(V l, V l2) {
  return Abs(l - l2);
}
template <typename V>
[[gnu::always_inline]] inline V ColourDifference(V a, V b, V a2, V b2) {
  const V da = a - a2, db = b - b2;
  return da * da + db * db;
}

// One candidate's row at a step: its pixels' differences from their four neighbours. Lanes take
// the differences to the right once and shift them a lane for those to the left: a pixel's
// difference from its left neighbour is that neighbour's from its right one negated (a subtraction
// rounds the same either way round), and so the same after abs or squaring (or a NaN either way).
template <typename V>
struct TLabNeighbours {
  static constexpr int N = kWidth<V>;
  [[gnu::always_inline]] TLabNeighbours(const float* const (&lab)[3][3], std::ptrdiff_t from)
      : LUp(lab[0][0]), LDown(lab[0][2]), AUp(lab[1][0]), ADown(lab[1][2]), BUp(lab[2][0]), BDown(lab[2][2]),
        l(lab[0][1], from), a(lab[1][1], from), b(lab[2][1], from) {
    if constexpr (N > 1) {
      const auto x = [&lab, from](int channel, int t) { return lab[channel][1][from + t]; };
      RightL[N - 1] = LightnessDifference(x(0, -1), x(0, 0));
      RightC[N - 1] = ColourDifference(x(1, -1), x(2, -1), x(1, 0), x(2, 0));
    }
  }
  [[gnu::always_inline]] void Step(std::ptrdiff_t c) {
    l.Step(c);
    a.Step(c);
    b.Step(c);
    const V L = At<0>(l), A = At<0>(a), B = At<0>(b);
    if constexpr (N == 1) {
      LeftL = LightnessDifference(L, At<-1>(l));
      LeftC = ColourDifference(A, B, At<-1>(a), At<-1>(b));
    }
    const V lastL = RightL, lastC = RightC;
    RightL = LightnessDifference(L, At<1>(l));
    RightC = ColourDifference(A, B, At<1>(a), At<1>(b));
    if constexpr (N > 1) {
      LeftL = Window<N - 1, N>(lastL, RightL);
      LeftC = Window<N - 1, N>(lastC, RightC);
    }
    UpL = LightnessDifference(L, Load<V>(LUp + c));
    DownL = LightnessDifference(L, Load<V>(LDown + c));
    UpC = ColourDifference(A, B, Load<V>(AUp + c), Load<V>(BUp + c));
    DownC = ColourDifference(A, B, Load<V>(ADown + c), Load<V>(BDown + c));
  }
  const float *LUp, *LDown, *AUp, *ADown, *BUp, *BDown;  // the rows above and below
  TRow<V, N == 1 ? 1 : 0, 1> l, a, b;
  V LeftL, RightL{}, UpL, DownL, LeftC, RightC{}, UpC, DownC;
};

template <typename V>
ORVID_LEVEL_BODY void HomogeneityRowOf(const TLabRows& rows, int c0, int c1, float* __restrict diff) {
  if constexpr (kWidth<V> > 1)
    if (c1 - c0 < kWidth<V>) return HomogeneityRowOf<float>(rows, c0, c1, diff);
  const V one = Splat<V>(1.0f), zero{}, nan = Splat<V>(std::numeric_limits<float>::quiet_NaN());
  for (const TStepRun run : StepRuns<V>(c0, c1)) {
    TLabNeighbours<V> h(rows.at[0], run.From), v(rows.at[1], run.From);
    for (std::ptrdiff_t c = run.From; c < run.To; c += kWidth<V>) {
      h.Step(c);
      v.Step(c);
      const V epsL = Min(Max(h.LeftL, h.RightL), Max(v.UpL, v.DownL));
      const V epsC = Min(Max(h.LeftC, h.RightC), Max(v.UpC, v.DownC));
      // Both within the ball as one compare of dc, or of a NaN where dl is not: GCC 12 makes an and
      // of two compares one lane at a time.
      const auto in = [epsL, epsC, one, zero, nan](V dl, V dc)
                          __attribute__((always_inline)) { return (dl <= epsL ? dc : nan) <= epsC ? one : zero; };
      Store(diff + c, ((in(h.LeftL, h.LeftC) + in(h.RightL, h.RightC)) + (in(h.UpL, h.UpC) + in(h.DownL, h.DownC))) -
                          ((in(v.LeftL, v.LeftC) + in(v.RightL, v.RightC)) + (in(v.UpL, v.UpC) + in(v.DownL, v.DownC))));
    }
  }
}
ORVID_LANE_LEVELS(void, HomogeneityRow, (const TLabRows& rows, int c0, int c1, float* __restrict diff),
                  (rows, c0, c1, diff))

// The direction whose homogeneity summed over 3 x 3 is larger; on a tie, both averaged. The window
// is summed as the sums of its columns, which lanes take once a step and shift (the counts are
// whole numbers, so any order of adding gives the same sum, and a mirrored window the same too).
struct TChoiceRows {
  const float *diffUp, *diff, *diffDown;
  const float* cand[2][3];  // [row candidate, column candidate][R, G, B]
};
struct TColumnSums {
  const float *up, *mid, *down;
  template <typename V>
  [[gnu::always_inline]] V Of(std::ptrdiff_t x) const {
    return (Load<V>(up + x) + Load<V>(mid + x)) + Load<V>(down + x);
  }
};
template <typename V>
ORVID_LEVEL_BODY void ChooseRowOf(const TChoiceRows& rows, int c0, int c1, float* __restrict out) {
  if constexpr (kWidth<V> > 1)
    if (c1 - c0 < kWidth<V>) return ChooseRowOf<float>(rows, c0, c1, out);
  const float *rh = rows.cand[0][0], *gh = rows.cand[0][1], *bh = rows.cand[0][2];
  const float *rv = rows.cand[1][0], *gv = rows.cand[1][1], *bv = rows.cand[1][2];
  const V one = Splat<V>(1.0f), zero{}, half = Splat<V>(0.5f);
  for (const TStepRun run : StepRuns<V>(c0, c1)) {
    // Shuffled at eight lanes too: a column's sum costs three loads.
    TRow<V, 1, 1, TColumnSums, (kWidth<V> > 1)> sums({rows.diffUp, rows.diff, rows.diffDown}, run.From);
    for (std::ptrdiff_t c = run.From; c < run.To; c += kWidth<V>) {
      sums.Step(c);
      const V s = (At<-1>(sums) + At<0>(sums)) + At<1>(sums);
      const V wh = s > 0.0f ? one : s < 0.0f ? zero : half;
      const V wv = 1.0f - wh;
      StoreInterleaved(out + 3 * (c - c0), Load<V>(rh + c) * wh + Load<V>(rv + c) * wv,
                       Load<V>(gh + c) * wh + Load<V>(gv + c) * wv, Load<V>(bh + c) * wh + Load<V>(bv + c) * wv);
    }
  }
}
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
      HomogeneityRow(rows, 4, W - 4, homDiff + (q % 3) * P);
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
