#include "decode/UBayerDemosaic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "core/UParallel.h"

// No branches on a pixel's colour (masks of the row's green columns instead), each pass over plain
// arrays. Every sum that meets mirrored neighbours adds them in pairs that a mirror or a
// transposition maps onto each other, so a mirrored or transposed mosaic gives exactly the mirrored
// or transposed picture.
//
// The stencils (green, the candidates, the homogeneity, the choice) are kernels over Highway's
// vectors (core/UCpuLevels.h), each written once for a vector of columns: a row runs in whole
// vectors, its last one ending at the row's last column (computing a few columns twice, to the same
// values), and a row narrower than a vector one column at a time through the same formula. Every
// target gives the same values bit for bit (the levels test compares them): each column's
// operations are the same, in the same order, with no contraction, and the minima, maxima and
// clamps are the selects of core/UClamp.h, which take NaN the same way everywhere.

#ifndef ORVID_DECODE_BAYER_DEMOSAIC_ROWS
#define ORVID_DECODE_BAYER_DEMOSAIC_ROWS
namespace orvid::bayer_kernels {

// The rows each stencil reads.
struct TGreenRows {
  const float *up2, *up1, *m, *down1, *down2, *isGreen;
};
struct TCandidateRows {
  const float *m, *kUp, *k, *kDown, *isGreen;
};
struct TLabRows {
  // [row candidate, column candidate][L, a, b][above, this, below]
  const float* at[2][3][3];
};
struct TChoiceRows {
  const float *diffUp, *diff, *diffDown;
  const float* cand[2][3];  // [row candidate, column candidate][R, G, B]
};

}  // namespace orvid::bayer_kernels
#endif  // ORVID_DECODE_BAYER_DEMOSAIC_ROWS

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decode/UBayerDemosaic.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "core/UVectorOps-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using bayer_kernels::TCandidateRows;
using bayer_kernels::TChoiceRows;
using bayer_kernels::TGreenRows;
using bayer_kernels::TLabRows;

// Min, Max and Clamp as core/UClamp.h gives them for one value: the first on a tie or a NaN, and a
// NaN clamped to lo.
template <class V>
HWY_INLINE V MinOf(V a, V b) {
  return hn::IfThenElse(hn::Lt(b, a), b, a);
}
template <class V>
HWY_INLINE V MaxOf(V a, V b) {
  return hn::IfThenElse(hn::Lt(a, b), b, a);
}
template <class V>
HWY_INLINE V ClampOf(V v, V lo, V hi) {
  v = hn::IfThenElse(hn::Gt(v, lo), v, lo);
  return hn::IfThenElse(hn::Lt(v, hi), v, hi);
}

// Green along the row and along the column by the 5-tap filter (-1 2 2 2 -1) / 4 over the samples:
// the green neighbours' mean plus a quarter of the own colour's second difference, exact where
// the colour difference is smooth. Held within the two green neighbours' range: an estimate past
// them is overshoot at an edge (this raised the edge and text scenes' PSNR by 0.5 to 0.9 dB and
// cost the zone plate's finest rings 2 dB). Kept as the sample's difference from it, 0 on green.
void GreenRow(const TGreenRows& rows, int c0, int c1, float* HWY_RESTRICT kh, float* HWY_RESTRICT kv) {
  const float *m = rows.m, *u2 = rows.up2, *u1 = rows.up1, *d1 = rows.down1, *d2 = rows.down2;
  const float* isGreen = rows.isGreen;
  StepColumnsToEnd(hn::ScalableTag<float>(), c0, c1, [&](auto d, std::ptrdiff_t c) HWY_ATTR {
    const auto left = hn::LoadU(d, m + c - 1), right = hn::LoadU(d, m + c + 1), here = hn::LoadU(d, m + c);
    const auto up = hn::LoadU(d, u1 + c), down = hn::LoadU(d, d1 + c);
    const auto half = hn::Set(d, 0.5f), quarter = hn::Set(d, 0.25f);
    const auto twice = hn::Add(here, here);
    const auto gh = hn::Add(hn::Mul(hn::Add(left, right), half),
                            hn::Mul(hn::Sub(twice, hn::Add(hn::LoadU(d, m + c - 2), hn::LoadU(d, m + c + 2))), quarter));
    const auto gv = hn::Add(hn::Mul(hn::Add(up, down), half),
                            hn::Mul(hn::Sub(twice, hn::Add(hn::LoadU(d, u2 + c), hn::LoadU(d, d2 + c))), quarter));
    const auto ghHeld = MinOf(MaxOf(gh, MinOf(left, right)), MaxOf(left, right));
    const auto gvHeld = MinOf(MaxOf(gv, MinOf(up, down)), MaxOf(up, down));
    const auto onGreen = hn::Gt(hn::LoadU(d, isGreen + c), half);
    hn::StoreU(hn::IfThenZeroElse(onGreen, hn::Sub(here, ghHeld)), d, kh + c);
    hn::StoreU(hn::IfThenZeroElse(onGreen, hn::Sub(here, gvHeld)), d, kv + c);
  });
}

// One candidate's row: green is the estimate (the sample on a green site, where k is 0); the row's
// own colour x and the other colour y are green plus the colour difference interpolated from the
// nearest sites of that colour (the two beside a green site for x, the two above and below it for
// y, the four diagonal ones on an x site). A value beyond the data's range is overshoot (the scene
// lies within it): clipped here, so that the homogeneity is measured on what the pixel will show.
void CandidateRow(const TCandidateRows& rows, int c0, int c1, float* HWY_RESTRICT g, float* HWY_RESTRICT x,
                  float* HWY_RESTRICT y) {
  const float *m = rows.m, *ku = rows.kUp, *k = rows.k, *kd = rows.kDown, *isGreen = rows.isGreen;
  StepColumnsToEnd(hn::ScalableTag<float>(), c0, c1, [&](auto d, std::ptrdiff_t c) HWY_ATTR {
    const auto lo = hn::Zero(d), hi = hn::Set(d, 1.0f);
    const auto here = hn::LoadU(d, m + c);
    const auto gc = hn::Sub(here, hn::LoadU(d, k + c));
    const auto across = hn::Mul(hn::Add(hn::LoadU(d, k + c - 1), hn::LoadU(d, k + c + 1)), hn::Set(d, 0.5f));
    const auto down = hn::Mul(hn::Add(hn::LoadU(d, ku + c), hn::LoadU(d, kd + c)), hn::Set(d, 0.5f));
    const auto diagonal = hn::Mul(hn::Add(hn::Add(hn::LoadU(d, ku + c - 1), hn::LoadU(d, kd + c + 1)),
                                          hn::Add(hn::LoadU(d, ku + c + 1), hn::LoadU(d, kd + c - 1))),
                                  hn::Set(d, 0.25f));
    const auto onGreen = hn::Gt(hn::LoadU(d, isGreen + c), hn::Set(d, 0.5f));
    hn::StoreU(ClampOf(gc, lo, hi), d, g + c);
    hn::StoreU(ClampOf(hn::IfThenElse(onGreen, hn::Add(gc, across), here), lo, hi), d, x + c);
    hn::StoreU(ClampOf(hn::Add(gc, hn::IfThenElse(onGreen, down, diagonal)), lo, hi), d, y + c);
  });
}

// The homogeneity of both candidates at one row: the count of a pixel's four neighbours within
// the adaptive epsilon-ball of its own candidate, the ball's radii in lightness and in colour being
// the smaller of the two candidates' largest differences along their own direction. Written as
// the row candidate's count minus the column candidate's.
//
// One candidate's differences at a pixel from its four neighbours, in lightness |dL| and in colour
// da^2 + db^2.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void LabNeighbours(D d, const float* const (&lab)[3][3], std::ptrdiff_t c, V& leftL, V& rightL, V& upL,
                              V& downL, V& leftC, V& rightC, V& upC, V& downC) {
  const auto lightness = [](V l, V l2) HWY_ATTR { return hn::Abs(hn::Sub(l, l2)); };
  const auto colour = [](V a, V b, V a2, V b2) HWY_ATTR {
    const V da = hn::Sub(a, a2), db = hn::Sub(b, b2);
    return hn::Add(hn::Mul(da, da), hn::Mul(db, db));
  };
  const float *l = lab[0][1], *a = lab[1][1], *b = lab[2][1];
  const V L = hn::LoadU(d, l + c), A = hn::LoadU(d, a + c), B = hn::LoadU(d, b + c);
  leftL = lightness(L, hn::LoadU(d, l + c - 1));
  rightL = lightness(L, hn::LoadU(d, l + c + 1));
  upL = lightness(L, hn::LoadU(d, lab[0][0] + c));
  downL = lightness(L, hn::LoadU(d, lab[0][2] + c));
  leftC = colour(A, B, hn::LoadU(d, a + c - 1), hn::LoadU(d, b + c - 1));
  rightC = colour(A, B, hn::LoadU(d, a + c + 1), hn::LoadU(d, b + c + 1));
  upC = colour(A, B, hn::LoadU(d, lab[1][0] + c), hn::LoadU(d, lab[2][0] + c));
  downC = colour(A, B, hn::LoadU(d, lab[1][2] + c), hn::LoadU(d, lab[2][2] + c));
}

void HomogeneityRow(const TLabRows& rows, int c0, int c1, float* HWY_RESTRICT diff) {
  StepColumnsToEnd(hn::ScalableTag<float>(), c0, c1, [&](auto d, std::ptrdiff_t c) HWY_ATTR {
    using V = hn::Vec<decltype(d)>;
    V hLeftL, hRightL, hUpL, hDownL, hLeftC, hRightC, hUpC, hDownC;
    V vLeftL, vRightL, vUpL, vDownL, vLeftC, vRightC, vUpC, vDownC;
    LabNeighbours(d, rows.at[0], c, hLeftL, hRightL, hUpL, hDownL, hLeftC, hRightC, hUpC, hDownC);
    LabNeighbours(d, rows.at[1], c, vLeftL, vRightL, vUpL, vDownL, vLeftC, vRightC, vUpC, vDownC);
    const V epsL = MinOf(MaxOf(hLeftL, hRightL), MaxOf(vUpL, vDownL));
    const V epsC = MinOf(MaxOf(hLeftC, hRightC), MaxOf(vUpC, vDownC));
    const V one = hn::Set(d, 1.0f);
    const auto in = [&](V dl, V dc) HWY_ATTR {
      return hn::IfThenElseZero(hn::And(hn::Le(dl, epsL), hn::Le(dc, epsC)), one);
    };
    const V hIn = hn::Add(hn::Add(in(hLeftL, hLeftC), in(hRightL, hRightC)), hn::Add(in(hUpL, hUpC), in(hDownL, hDownC)));
    const V vIn = hn::Add(hn::Add(in(vLeftL, vLeftC), in(vRightL, vRightC)), hn::Add(in(vUpL, vUpC), in(vDownL, vDownC)));
    hn::StoreU(hn::Sub(hIn, vIn), d, diff + c);
  });
}

// The direction whose homogeneity summed over 3 x 3 is larger; on a tie, both averaged. The window
// is summed as the sums of its columns (the counts are whole numbers, so any order of adding gives
// the same sum, and a mirrored window the same too). Pixels out interleaved, R, G, B.
void ChooseRow(const TChoiceRows& rows, int c0, int c1, float* HWY_RESTRICT out) {
  const float *rh = rows.cand[0][0], *gh = rows.cand[0][1], *bh = rows.cand[0][2];
  const float *rv = rows.cand[1][0], *gv = rows.cand[1][1], *bv = rows.cand[1][2];
  StepColumnsToEnd(hn::ScalableTag<float>(), c0, c1, [&](auto d, std::ptrdiff_t c) HWY_ATTR {
    const auto column = [&](std::ptrdiff_t x) HWY_ATTR {
      return hn::Add(hn::Add(hn::LoadU(d, rows.diffUp + x), hn::LoadU(d, rows.diff + x)),
                     hn::LoadU(d, rows.diffDown + x));
    };
    const auto s = hn::Add(hn::Add(column(c - 1), column(c)), column(c + 1));
    const auto zero = hn::Zero(d), one = hn::Set(d, 1.0f);
    const auto wh = hn::IfThenElse(hn::Gt(s, zero), one, hn::IfThenElse(hn::Lt(s, zero), zero, hn::Set(d, 0.5f)));
    const auto wv = hn::Sub(one, wh);
    const auto mix = [&](const float* a, const float* b) HWY_ATTR {
      return hn::Add(hn::Mul(hn::LoadU(d, a + c), wh), hn::Mul(hn::LoadU(d, b + c), wv));
    };
    hn::StoreInterleaved3(mix(rh, rv), mix(gh, gv), mix(bh, bv), d, out + 3 * (c - c0));
  });
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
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

// The row kernels at the target the kernels run at (core/UCpuLevels.h), and the L*a*b* row, a
// plain loop compiled for each level (ORVID_LEVELS).
HWY_EXPORT(GreenRow);
HWY_EXPORT(CandidateRow);
HWY_EXPORT(HomogeneityRow);
HWY_EXPORT(ChooseRow);

namespace bayer_kernels {

void GreenRow(const TGreenRows& rows, int c0, int c1, float* __restrict kh, float* __restrict kv) {
  HWY_DYNAMIC_DISPATCH(GreenRow)(rows, c0, c1, kh, kv);
}
void CandidateRow(const TCandidateRows& rows, int c0, int c1, float* __restrict g, float* __restrict x,
                  float* __restrict y) {
  HWY_DYNAMIC_DISPATCH(CandidateRow)(rows, c0, c1, g, x, y);
}
void HomogeneityRow(const TLabRows& rows, int c0, int c1, float* __restrict diff) {
  HWY_DYNAMIC_DISPATCH(HomogeneityRow)(rows, c0, c1, diff);
}
void ChooseRow(const TChoiceRows& rows, int c0, int c1, float* __restrict out) {
  HWY_DYNAMIC_DISPATCH(ChooseRow)(rows, c0, c1, out);
}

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
#endif  // HWY_ONCE
