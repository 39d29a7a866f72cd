#include "decode/URawSteps.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/UParallel.h"

// Every step keeps the library's own arithmetic (its integer shifts, its float sums in their order,
// its float-to-integer truncations) so that a photo's look does not change with the code that
// develops it. The project builds without contracted multiply-adds, which this relies on.

namespace orvid {

namespace {

using TPixel = std::uint16_t[4];

// The library's sRGB-to-XYZ matrix and D65 white, as it stores them (the white in single precision).
constexpr double kXyzRgb[3][3] = {
    {0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}};
constexpr float kD65White[3] = {0.95047f, 1.0f, 1.08883f};

// Output rows and columns a tile covers; each also reads five rows and columns of context on every
// side and computes up to three of them again, so a taller and wider tile wastes less.
constexpr int kTileRows = 96;
constexpr int kTileCols = 2048;
// Rolling rows kept of each stage: the newest stage row and the three the later stages still read.
constexpr int kSlots = 4;

std::atomic<std::uint64_t> gPicturesInterpolated{0};

// The CIE L* curve as a table of 16-bit values.
const float* CubeRootTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(0x10000);
    for (int i = 0; i < 0x10000; ++i) {
      const float r = static_cast<float>(i / 65535.0);
      t[i] = r > 0.008856 ? std::pow(r, 1.f / 3.0f) : 7.787f * r + 16.f / 116.0f;
    }
    return t;
  }();
  return table.data();
}

inline int Clip16(int v) { return std::max(0, std::min(v, 65535)); }

// The value bounded by the two neighbours it came from, whichever is the larger.
inline int Bounded(int v, int a, int b) { return std::max(std::min(a, b), std::min(v, std::max(a, b))); }

struct TAhdContext {
  TPixel* Image;
  int W, H;
  unsigned Filters;
  float XyzCam[3][3];
  const float* Cbrt;

  bool Bayer = false;  // a red-green / green-blue checkerboard in every row (the vector steps' case)

  int Fc(int row, int col) const { return FilterColour(Filters, row, col); }

  // Each row one green and one red or blue column, greens on a checkerboard, and the colours above
  // and below a green the other of red and blue than those beside it.
  bool IsBayer() const {
    for (int r = 0; r < 8; ++r) {
      const int g = Fc(r, 0) == 1 ? 0 : 1;
      const int rc = Fc(r, g ^ 1);
      if (Fc(r, g) != 1 || (rc != 0 && rc != 2)) return false;
      for (int dr : {-1, 1})
        if (Fc(r + 8 + dr, g) != 2 - rc || Fc(r + 8 + dr, g ^ 1) != 1) return false;
    }
    return true;
  }

  // L*a*b* of one pixel, in 1/64 units.
  void Lab(int r, int g, int b, std::int16_t& l, std::int16_t& la, std::int16_t& lb) const {
    float x = 0.5f, y = 0.5f, z = 0.5f;
    const float v[3] = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
    for (int c = 0; c < 3; ++c) {
      x += XyzCam[0][c] * v[c];
      y += XyzCam[1][c] * v[c];
      z += XyzCam[2][c] * v[c];
    }
    x = Cbrt[Clip16(static_cast<int>(x))];
    y = Cbrt[Clip16(static_cast<int>(y))];
    z = Cbrt[Clip16(static_cast<int>(z))];
    l = static_cast<std::int16_t>(static_cast<int>(64 * (116 * y - 16)));
    la = static_cast<std::int16_t>(static_cast<int>(64 * 500 * (x - y)));
    lb = static_cast<std::int16_t>(static_cast<int>(64 * 200 * (y - z)));
  }

  // The same for columns [c0, c1) of planar rows, four at a time. Clamping the float before the
  // truncation gives the index the truncation and clamp give; the L*a*b* values of the table's range
  // always fit 16 bits, so packing with saturation loses nothing.
  void LabRow(const std::uint16_t* const rgb[3], std::int16_t* const lab[3], int c0, int c1) const {
    int i = c0;
    const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), top = _mm_set1_ps(65535.0f);
    __m128 m[3][3];
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c) m[a][c] = _mm_set1_ps(XyzCam[a][c]);
    const __m128i z16 = _mm_setzero_si128();
    alignas(16) std::int32_t at[3][4];
    for (; i + 4 <= c1; i += 4) {
      __m128 v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rgb[c] + i)), z16));
      for (int a = 0; a < 3; ++a) {
        __m128 s = half;
        for (int c = 0; c < 3; ++c) s = _mm_add_ps(s, _mm_mul_ps(m[a][c], v[c]));
        _mm_store_si128(reinterpret_cast<__m128i*>(at[a]), _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(s, zero), top)));
      }
      const __m128 x = _mm_setr_ps(Cbrt[at[0][0]], Cbrt[at[0][1]], Cbrt[at[0][2]], Cbrt[at[0][3]]);
      const __m128 y = _mm_setr_ps(Cbrt[at[1][0]], Cbrt[at[1][1]], Cbrt[at[1][2]], Cbrt[at[1][3]]);
      const __m128 z = _mm_setr_ps(Cbrt[at[2][0]], Cbrt[at[2][1]], Cbrt[at[2][2]], Cbrt[at[2][3]]);
      const __m128 l =
          _mm_mul_ps(_mm_set1_ps(64.0f), _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(116.0f), y), _mm_set1_ps(16.0f)));
      const __m128 la = _mm_mul_ps(_mm_set1_ps(32000.0f), _mm_sub_ps(x, y));
      const __m128 lb = _mm_mul_ps(_mm_set1_ps(12800.0f), _mm_sub_ps(y, z));
      const __m128 out[3] = {l, la, lb};
      for (int c = 0; c < 3; ++c) {
        const __m128i q = _mm_cvttps_epi32(out[c]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lab[c] + i), _mm_packs_epi32(q, q));
      }
    }
    for (; i < c1; ++i) Lab(rgb[0][i], rgb[1][i], rgb[2][i], lab[0][i], lab[1][i], lab[2][i]);
  }
};

// The rolling rows of one tile, each a plane of one colour: each direction's (0 horizontal,
// 1 vertical) colours and L*a*b*, and the two homogeneity counts, for columns x0 - 3 up to x1 + 3.
struct TTileRows {
  int Span = 0;
  std::vector<std::uint16_t> Rgb;  // [direction][slot][colour][column]
  std::vector<std::int16_t> Lab;   // [direction][slot][L, a, b][column]
  std::vector<std::uint8_t> Homo;  // [direction][slot][column]
  // Each pixel's own value, for the five rows the green step reads; eight slots.
  std::vector<std::uint16_t> Mosaic;  // [slot][column]

  explicit TTileRows(int span)
      : Span(span),
        Rgb(static_cast<std::size_t>(2 * kSlots) * span * 3),
        Lab(static_cast<std::size_t>(2 * kSlots) * span * 3),
        Homo(static_cast<std::size_t>(2 * kSlots) * span),
        Mosaic(static_cast<std::size_t>(8) * span) {}
  std::uint16_t* MosaicAt(int row) { return &Mosaic[static_cast<std::size_t>(row & 7) * Span]; }
  std::size_t Plane(int d, int row, int c) const {
    return ((static_cast<std::size_t>(d) * kSlots + (row & (kSlots - 1))) * 3 + c) * Span;
  }
  std::uint16_t* RgbAt(int d, int row, int c) { return &Rgb[Plane(d, row, c)]; }
  std::int16_t* LabAt(int d, int row, int c) { return &Lab[Plane(d, row, c)]; }
  std::uint8_t* HomoAt(int d, int row) {
    return &Homo[(static_cast<std::size_t>(d) * kSlots + (row & (kSlots - 1))) * Span];
  }
};

// Eight 16-bit words as two vectors of 32-bit integers.
inline __m128i Lo32(__m128i v) { return _mm_unpacklo_epi16(v, _mm_setzero_si128()); }
inline __m128i Hi32(__m128i v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }
inline __m128i Load8(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(std::uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// 32-bit integers clamped to [0, 65535], packed to words less 32768 (ordered as signed words).
inline __m128i PackBiased(__m128i lo, __m128i hi) {
  const __m128i bias = _mm_set1_epi32(32768);
  return _mm_packs_epi32(_mm_sub_epi32(lo, bias), _mm_sub_epi32(hi, bias));
}
inline __m128i Unbias(__m128i v) { return _mm_xor_si128(v, _mm_set1_epi16(-32768)); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// Lanes of eight columns from col that hold a green, for a row whose greens are on columns of
// parity greenParity.
inline __m128i GreenLanes(int col, int greenParity) {
  const __m128i odd = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
  return ((col & 1) != greenParity) ? odd : _mm_xor_si128(odd, _mm_set1_epi16(-1));
}

// Each pixel's own value of one row, in a row of its own.
void MosaicRow(const TAhdContext& k, TTileRows& t, int row, int c0, int c1, int bx0) {
  std::uint16_t* out = t.MosaicAt(row);
  const TPixel* line = k.Image + static_cast<std::ptrdiff_t>(row) * k.W;
  const int even = k.Fc(row, 0), odd = k.Fc(row, 1);
  int col = c0;
  if (col & 1) {
    out[col - bx0] = line[col][odd];
    ++col;
  }
  for (; col + 1 < c1; col += 2) {
    out[col - bx0] = line[col][even];
    out[col + 1 - bx0] = line[col + 1][odd];
  }
  if (col < c1) out[col - bx0] = line[col][even];
}

// The green step on a Bayer row, eight columns at a time from the mosaic rows; the greens it also
// writes at the green sites are never read (the colour step sets them). Columns left over go to the
// step for one column.
int GreenRowBayer(TTileRows& t, int row, int c0, int c1, int bx0) {
  const std::uint16_t* m[5];
  for (int r = 0; r < 5; ++r) m[r] = t.MosaicAt(row - 2 + r);
  std::uint16_t* outH = t.RgbAt(0, row, 1);
  std::uint16_t* outV = t.RgbAt(1, row, 1);
  const __m128i flip = _mm_set1_epi16(-32768);
  int col = c0;
  for (; col + 8 <= c1; col += 8) {
    const int i = col - bx0;
    const __m128i centre = Load8(m[2] + i);
    // Horizontal: the greens beside, the own colour two away.
    const __m128i left = Load8(m[2] + i - 1), right = Load8(m[2] + i + 1);
    const __m128i left2 = Load8(m[2] + i - 2), right2 = Load8(m[2] + i + 2);
    // Vertical: the same from the rows above and below.
    const __m128i up = Load8(m[1] + i), down = Load8(m[3] + i);
    const __m128i up2 = Load8(m[0] + i), down2 = Load8(m[4] + i);
    const auto estimate = [&](__m128i a, __m128i b, __m128i a2, __m128i b2) {
      const auto half = [&](__m128i (*widen)(__m128i)) {
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(widen(a), widen(centre)), widen(b));
        return _mm_srai_epi32(_mm_sub_epi32(_mm_sub_epi32(_mm_slli_epi32(sum, 1), widen(a2)), widen(b2)), 2);
      };
      const __m128i v = PackBiased(half(Lo32), half(Hi32));
      const __m128i ab = _mm_xor_si128(a, flip), bb = _mm_xor_si128(b, flip);
      return Unbias(_mm_max_epi16(_mm_min_epi16(ab, bb), _mm_min_epi16(v, _mm_max_epi16(ab, bb))));
    };
    Store8(outH + i, estimate(left, right, left2, right2));
    Store8(outV + i, estimate(up, down, up2, down2));
  }
  return col;
}

// The colour step on a Bayer row in one direction, eight columns at a time. Returns the first column
// not done.
int ColourRowBayer(const TAhdContext& k, TTileRows& t, int d, int row, int c0, int c1, int bx0) {
  const int greenParity = k.Fc(row, 0) == 1 ? 0 : 1;
  const int rc = k.Fc(row, greenParity ^ 1), oc = 2 - rc;
  const std::uint16_t* m = t.MosaicAt(row);
  const std::uint16_t* mu = t.MosaicAt(row - 1);
  const std::uint16_t* md = t.MosaicAt(row + 1);
  std::uint16_t* g = t.RgbAt(d, row, 1);
  const std::uint16_t* gu = t.RgbAt(d, row - 1, 1);
  const std::uint16_t* gd = t.RgbAt(d, row + 1, 1);
  std::uint16_t* own = t.RgbAt(d, row, rc);
  std::uint16_t* other = t.RgbAt(d, row, oc);
  const __m128i one = _mm_set1_epi32(1);
  int col = c0;
  for (; col + 8 <= c1; col += 8) {
    const int i = col - bx0;
    const __m128i mc = Load8(m + i), gc = Load8(g + i);
    const __m128i ml = Load8(m + i - 1), mr = Load8(m + i + 1), gl = Load8(g + i - 1), gr = Load8(g + i + 1);
    const __m128i muc = Load8(mu + i), mdc = Load8(md + i), guc = Load8(gu + i), gdc = Load8(gd + i);
    const __m128i mul = Load8(mu + i - 1), mur = Load8(mu + i + 1), mdl = Load8(md + i - 1), mdr = Load8(md + i + 1);
    const __m128i gul = Load8(gu + i - 1), gur = Load8(gu + i + 1), gdl = Load8(gd + i - 1), gdr = Load8(gd + i + 1);
    __m128i across[2], upDown[2], diagonal[2];
    int h = 0;
    for (__m128i (*widen)(__m128i) : {Lo32, Hi32}) {
      const __m128i base = widen(mc);
      // At a green: beside from the colour differences across, above and below from those up and down.
      across[h] = _mm_add_epi32(
          base,
          _mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(widen(ml), widen(mr)), _mm_add_epi32(widen(gl), widen(gr))), 1));
      upDown[h] = _mm_add_epi32(
          base, _mm_srai_epi32(
                    _mm_sub_epi32(_mm_add_epi32(widen(muc), widen(mdc)), _mm_add_epi32(widen(guc), widen(gdc))), 1));
      // At a red or blue: the other of the two from the four diagonals.
      const __m128i raw = _mm_add_epi32(_mm_add_epi32(widen(mul), widen(mur)), _mm_add_epi32(widen(mdl), widen(mdr)));
      const __m128i greens =
          _mm_add_epi32(_mm_add_epi32(widen(gul), widen(gur)), _mm_add_epi32(widen(gdl), widen(gdr)));
      diagonal[h] = _mm_add_epi32(widen(gc), _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(raw, greens), one), 2));
      ++h;
    }
    const __m128i greenLane = GreenLanes(col, greenParity);
    Store8(own + i, Select(greenLane, Unbias(PackBiased(across[0], across[1])), mc));
    Store8(other + i,
           Select(greenLane, Unbias(PackBiased(upDown[0], upDown[1])), Unbias(PackBiased(diagonal[0], diagonal[1]))));
    Store8(g + i, Select(greenLane, mc, gc));
  }
  return col;
}

// Green at the red and blue sites of one row, from the row (horizontal) and from the column (vertical).
void GreenRow(const TAhdContext& k, TTileRows& t, int row, int c0, int c1, int bx0) {
  if (k.Bayer) c0 = GreenRowBayer(t, row, c0, c1, bx0);
  const int W = k.W;
  // The sites of the row's other colour, on the columns the library takes them from.
  const int parity = k.Fc(row, 0) & 1;
  const int first = c0 + ((c0 & 1) != parity);
  if (first >= c1) return;
  const int c = k.Fc(row, first);
  std::uint16_t* outH = t.RgbAt(0, row, 1);
  std::uint16_t* outV = t.RgbAt(1, row, 1);
  const TPixel* line = k.Image + static_cast<std::ptrdiff_t>(row) * W;
  for (int col = first; col < c1; col += 2) {
    const TPixel* pix = line + col;
    int val = ((pix[-1][1] + pix[0][c] + pix[1][1]) * 2 - pix[-2][c] - pix[2][c]) >> 2;
    outH[col - bx0] = static_cast<std::uint16_t>(Bounded(val, pix[-1][1], pix[1][1]));
    val = ((pix[-W][1] + pix[0][c] + pix[W][1]) * 2 - pix[-2 * W][c] - pix[2 * W][c]) >> 2;
    outV[col - bx0] = static_cast<std::uint16_t>(Bounded(val, pix[-W][1], pix[W][1]));
  }
}

// Red and blue of one row in each direction, from the colour differences to green, and their L*a*b*.
void ColourRow(const TAhdContext& k, TTileRows& t, int row, int c0, int c1, int bx0) {
  const int W = k.W;
  const TPixel* line = k.Image + static_cast<std::ptrdiff_t>(row) * W;
  for (int d = 0; d < 2; ++d) {
    std::uint16_t* const planes[3] = {t.RgbAt(d, row, 0), t.RgbAt(d, row, 1), t.RgbAt(d, row, 2)};
    const std::uint16_t* g = planes[1];
    const std::uint16_t* up = t.RgbAt(d, row - 1, 1);
    const std::uint16_t* down = t.RgbAt(d, row + 1, 1);
    const int first = k.Bayer ? ColourRowBayer(k, t, d, row, c0, c1, bx0) : c0;
    for (int col = first; col < c1; ++col) {
      const TPixel* pix = line + col;
      const TPixel* above = pix - W;
      const TPixel* below = pix + W;
      const int i = col - bx0;
      int c = 2 - k.Fc(row, col);
      int val;
      if (c == 1) {
        c = k.Fc(row + 1, col);
        const int t1 = 2 - c;
        val = pix[0][1] + ((pix[-1][t1] + pix[1][t1] - g[i - 1] - g[i + 1]) >> 1);
        planes[t1][i] = static_cast<std::uint16_t>(Clip16(val));
        val = pix[0][1] + ((above[0][c] + below[0][c] - up[i] - down[i]) >> 1);
      } else {
        val = g[i] + ((above[-1][c] + above[1][c] + below[-1][c] + below[1][c] - up[i - 1] - up[i + 1] - down[i - 1] -
                       down[i + 1] + 1) >>
                      2);
      }
      planes[c][i] = static_cast<std::uint16_t>(Clip16(val));
      c = k.Fc(row, col);
      planes[c][i] = pix[0][c];
    }
    const std::uint16_t* const rgb[3] = {planes[0], planes[1], planes[2]};
    std::int16_t* const lab[3] = {t.LabAt(d, row, 0), t.LabAt(d, row, 1), t.LabAt(d, row, 2)};
    k.LabRow(rgb, lab, c0 - bx0, c1 - bx0);
  }
}

// How many of each direction's four neighbours lie within the smaller of the two directions' spreads.
struct THomogeneityRow {
  const std::int16_t* Lab[2][3][3];  // [direction][row above, row, row below][L, a, b]
  std::uint8_t* Out[2];

  void At(int i) const {
    unsigned ldiff[2][4], abdiff[2][4];
    for (int d = 0; d < 2; ++d) {
      const int at[4][2] = {{1, i - 1}, {1, i + 1}, {0, i}, {2, i}};
      for (int n = 0; n < 4; ++n) {
        const int r = at[n][0], j = at[n][1];
        ldiff[d][n] = static_cast<unsigned>(std::abs(Lab[d][1][0][i] - Lab[d][r][0][j]));
        // Squares of differences wrap at 32 bits, as the library's do.
        const unsigned da = static_cast<unsigned>(Lab[d][1][1][i] - Lab[d][r][1][j]);
        const unsigned db = static_cast<unsigned>(Lab[d][1][2][i] - Lab[d][r][2][j]);
        abdiff[d][n] = da * da + db * db;
      }
    }
    const unsigned leps = std::min(std::max(ldiff[0][0], ldiff[0][1]), std::max(ldiff[1][2], ldiff[1][3]));
    const unsigned abeps = std::min(std::max(abdiff[0][0], abdiff[0][1]), std::max(abdiff[1][2], abdiff[1][3]));
    for (int d = 0; d < 2; ++d) {
      int n = 0;
      for (int m = 0; m < 4; ++m) n += static_cast<int>(ldiff[d][m] <= leps) & static_cast<int>(abdiff[d][m] <= abeps);
      Out[d][i] = static_cast<std::uint8_t>(n);
    }
  }

  // Eight columns from i at once, where every a and b difference fits 16 bits (false, nothing
  // written, where one does not). L* lies in [0, 6400], so its differences always fit; a sum of two
  // squares of 16-bit differences stays below 2^31, so signed compares order them.
  bool Eight(int i) const {
    const auto load = [](const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto max32 = [](__m128i x, __m128i y) {
      const __m128i gt = _mm_cmpgt_epi32(x, y);
      return _mm_or_si128(_mm_and_si128(gt, x), _mm_andnot_si128(gt, y));
    };
    const auto min32 = [](__m128i x, __m128i y) {
      const __m128i gt = _mm_cmpgt_epi32(x, y);
      return _mm_or_si128(_mm_and_si128(gt, y), _mm_andnot_si128(gt, x));
    };
    __m128i ld[2][4], abLo[2][4], abHi[2][4];
    __m128i overflow = _mm_setzero_si128();
    for (int d = 0; d < 2; ++d) {
      const __m128i lc = load(Lab[d][1][0] + i), ac = load(Lab[d][1][1] + i), bc = load(Lab[d][1][2] + i);
      const int at[4][2] = {{1, i - 1}, {1, i + 1}, {0, i}, {2, i}};
      for (int n = 0; n < 4; ++n) {
        const int r = at[n][0], j = at[n][1];
        const __m128i dl = _mm_sub_epi16(lc, load(Lab[d][r][0] + j));
        ld[d][n] = _mm_max_epi16(dl, _mm_sub_epi16(_mm_setzero_si128(), dl));
        const __m128i an = load(Lab[d][r][1] + j), bn = load(Lab[d][r][2] + j);
        const __m128i da = _mm_sub_epi16(ac, an), db = _mm_sub_epi16(bc, bn);
        overflow = _mm_or_si128(overflow, _mm_xor_si128(da, _mm_subs_epi16(ac, an)));
        overflow = _mm_or_si128(overflow, _mm_xor_si128(db, _mm_subs_epi16(bc, bn)));
        const __m128i lo = _mm_unpacklo_epi16(da, db), hi = _mm_unpackhi_epi16(da, db);
        abLo[d][n] = _mm_madd_epi16(lo, lo);
        abHi[d][n] = _mm_madd_epi16(hi, hi);
      }
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(overflow, _mm_setzero_si128())) != 0xFFFF) return false;
    const __m128i leps = _mm_min_epi16(_mm_max_epi16(ld[0][0], ld[0][1]), _mm_max_epi16(ld[1][2], ld[1][3]));
    const __m128i epsLo = min32(max32(abLo[0][0], abLo[0][1]), max32(abLo[1][2], abLo[1][3]));
    const __m128i epsHi = min32(max32(abHi[0][0], abHi[0][1]), max32(abHi[1][2], abHi[1][3]));
    __m128i count[2];
    for (int d = 0; d < 2; ++d) {
      count[d] = _mm_setzero_si128();
      for (int n = 0; n < 4; ++n) {
        const __m128i overL = _mm_cmpgt_epi16(ld[d][n], leps);
        const __m128i overAb = _mm_packs_epi32(_mm_cmpgt_epi32(abLo[d][n], epsLo), _mm_cmpgt_epi32(abHi[d][n], epsHi));
        // Each neighbour within both spreads adds one (a mask of -1 taken away).
        count[d] = _mm_sub_epi16(count[d], _mm_andnot_si128(_mm_or_si128(overL, overAb), _mm_set1_epi16(-1)));
      }
    }
    for (int d = 0; d < 2; ++d)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Out[d] + i), _mm_packus_epi16(count[d], count[d]));
    return true;
  }
};

void HomogeneityRow(TTileRows& t, int row, int c0, int c1, int bx0) {
  THomogeneityRow h;
  for (int d = 0; d < 2; ++d) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) h.Lab[d][r][c] = t.LabAt(d, row - 1 + r, c);
    h.Out[d] = t.HomoAt(d, row);
  }
  int i = c0 - bx0;
  const int end = c1 - bx0;
  for (; i + 8 <= end; i += 8)
    if (!h.Eight(i))
      for (int j = i; j < i + 8; ++j) h.At(j);
  for (; i < end; ++i) h.At(i);
}

// The more homogeneous direction's colours, or both averaged when they tie; only the missing colours
// are written, the pixel's own is the same in both.
void CombineRow(const TAhdContext& k, TTileRows& t, int row, int c0, int c1, int bx0) {
  const std::uint8_t* h[2][3];
  for (int d = 0; d < 2; ++d)
    for (int r = 0; r < 3; ++r) h[d][r] = t.HomoAt(d, row - 1 + r);
  const std::uint16_t* a[3] = {t.RgbAt(0, row, 0), t.RgbAt(0, row, 1), t.RgbAt(0, row, 2)};
  const std::uint16_t* b[3] = {t.RgbAt(1, row, 0), t.RgbAt(1, row, 1), t.RgbAt(1, row, 2)};
  TPixel* line = k.Image + static_cast<std::ptrdiff_t>(row) * k.W;
  const int even = k.Fc(row, 0), odd = k.Fc(row, 1);
  int col = c0;
  // Eight columns at a time: the counts summed as bytes (at most 36), the colours chosen by masks.
  for (; col + 8 <= c1; col += 8) {
    const int i = col - bx0;
    __m128i hm[2];
    for (int d = 0; d < 2; ++d) {
      hm[d] = _mm_setzero_si128();
      for (int r = 0; r < 3; ++r)
        for (int j = -1; j <= 1; ++j)
          hm[d] = _mm_add_epi8(hm[d], _mm_loadl_epi64(reinterpret_cast<const __m128i*>(h[d][r] + i + j)));
    }
    const __m128i gt = _mm_cmpgt_epi8(hm[0], hm[1]), lt = _mm_cmpgt_epi8(hm[1], hm[0]);
    const __m128i pickA = _mm_unpacklo_epi8(gt, gt), pickB = _mm_unpacklo_epi8(lt, lt);
    alignas(16) std::uint16_t out[3][8];
    for (int c = 0; c < 3; ++c) {
      const __m128i va = Load8(a[c] + i), vb = Load8(b[c] + i);
      const __m128i mean = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(va, 1), _mm_srli_epi16(vb, 1)),
                                         _mm_and_si128(_mm_and_si128(va, vb), _mm_set1_epi16(1)));
      _mm_store_si128(reinterpret_cast<__m128i*>(out[c]), Select(pickA, va, Select(pickB, vb, mean)));
    }
    for (int j = 0; j < 8; ++j) {
      std::uint16_t* pix = line[col + j];
      const int own = ((col + j) & 1) ? odd : even;
      for (int c = 0; c < 3; ++c)
        if (c != own) pix[c] = out[c][j];
    }
  }
  for (; col < c1; ++col) {
    const int i = col - bx0;
    int hm[2];
    for (int d = 0; d < 2; ++d) {
      hm[d] = 0;
      for (int r = 0; r < 3; ++r) hm[d] += h[d][r][i - 1] + h[d][r][i] + h[d][r][i + 1];
    }
    const int pickB = hm[1] > hm[0], pickA = hm[0] > hm[1], tie = hm[0] == hm[1];
    std::uint16_t* pix = line[col];
    const int own = k.Fc(row, col);
    for (int c = 0; c < 3; ++c)
      if (c != own)
        pix[c] = static_cast<std::uint16_t>(pickA * a[c][i] + pickB * b[c][i] + tie * ((a[c][i] + b[c][i]) >> 1));
  }
}

// One tile of output rows [y0, y1) and columns [x0, x1): each stage a row ahead of the next.
void InterpolateTile(const TAhdContext& k, TTileRows& t, int y0, int y1, int x0, int x1) {
  const int bx0 = x0 - 5;
  if (k.Bayer)
    for (int row = y0 - 5; row < y0 - 1; ++row) MosaicRow(k, t, row, x0 - 5, x1 + 5, bx0);
  for (int row = y0 - 3; row <= y1 + 2; ++row) {
    if (k.Bayer) MosaicRow(k, t, row + 2, x0 - 5, x1 + 5, bx0);
    GreenRow(k, t, row, x0 - 3, x1 + 3, bx0);
    if (row - 1 >= y0 - 2) ColourRow(k, t, row - 1, x0 - 2, x1 + 2, bx0);
    if (row - 2 >= y0 - 1) HomogeneityRow(t, row - 2, x0 - 1, x1 + 1, bx0);
    if (row - 3 >= y0) CombineRow(k, t, row - 3, x0, x1, bx0);
  }
}

// Pixels within five of the edge take the average of each missing colour's neighbours in the 3 x 3
// around them.
void BorderRows(const TAhdContext& k, int y0, int y1) {
  constexpr unsigned kBorder = 5;
  const unsigned W = static_cast<unsigned>(k.W), H = static_cast<unsigned>(k.H);
  for (unsigned row = static_cast<unsigned>(y0); row < static_cast<unsigned>(y1); ++row)
    for (unsigned col = 0; col < W; ++col) {
      if (col == kBorder && row >= kBorder && row < H - kBorder && W - kBorder > kBorder) col = W - kBorder;
      unsigned sum[8] = {};
      for (unsigned y = row - 1; y != row + 2; ++y)
        for (unsigned x = col - 1; x != col + 2; ++x)
          if (y < H && x < W) {
            const unsigned f = static_cast<unsigned>(k.Fc(static_cast<int>(y), static_cast<int>(x)));
            sum[f] += k.Image[static_cast<std::size_t>(y) * W + x][f];
            sum[f + 4]++;
          }
      const unsigned f = static_cast<unsigned>(k.Fc(static_cast<int>(row), static_cast<int>(col)));
      for (unsigned c = 0; c < 3; ++c)
        if (c != f && sum[c + 4])
          k.Image[static_cast<std::size_t>(row) * W + col][c] = static_cast<std::uint16_t>(sum[c] / sum[c + 4]);
    }
}

}  // namespace

void ScaleRawValues(std::uint16_t (*pixels)[4], int width, int height, const float (&scale)[4],
                    const unsigned* cblack) {
  const bool pattern = cblack[4] && cblack[5];
  const bool black = cblack[0] || cblack[1] || cblack[2] || cblack[3];
  ParallelRows(
      height,
      [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t row = b; row < e; ++row) {
          TPixel* line = pixels + row * width;
          const unsigned* rowPattern = pattern ? cblack + 6 + row % cblack[4] * cblack[5] : nullptr;
          for (int col = 0; col < width; ++col)
            for (int c = 0; c < 4; ++c) {
              int val = line[col][c];
              if (pattern || black) {
                if (!val) continue;
                if (pattern) val -= static_cast<int>(rowPattern[col % cblack[5]]);
                val -= static_cast<int>(cblack[c]);
              }
              val = static_cast<int>(static_cast<float>(val) * scale[c]);
              line[col][c] = static_cast<std::uint16_t>(Clip16(val));
            }
        }
      },
      std::max(1, 16384 / std::max(1, width)));
}

std::uint64_t AhdPicturesInterpolated() { return gPicturesInterpolated.load(); }

void InterpolateAhd(const TBayerPicture& picture) {
  gPicturesInterpolated.fetch_add(1);
  TAhdContext k{};
  k.Image = picture.Pixels;
  k.W = picture.Width;
  k.H = picture.Height;
  k.Filters = picture.Filters;
  k.Cbrt = CubeRootTable();
  k.Bayer = k.IsBayer();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float sum = 0;
      for (int m = 0; m < 3; ++m) sum += kXyzRgb[i][m] * picture.CameraToRgb[m][j] / kD65White[i];
      k.XyzCam[i][j] = sum;
    }
  if (k.W <= 0 || k.H <= 0 || k.Image == nullptr) return;

  // The border first: it reads the own colours of pixels the tiles also only read.
  ParallelRows(
      k.H, [&](std::int64_t b, std::int64_t e) { BorderRows(k, static_cast<int>(b), static_cast<int>(e)); }, 64);

  // The inside, rows and columns 5 to size - 5, in tiles.
  const int y0 = 5, y1 = k.H - 5, x0 = 5, x1 = k.W - 5;
  if (y1 <= y0 || x1 <= x0) return;
  const int tileRows = (y1 - y0 + kTileRows - 1) / kTileRows;
  const int tileCols = (x1 - x0 + kTileCols - 1) / kTileCols;
  ParallelRows(
      static_cast<std::int64_t>(tileRows) * tileCols,
      [&](std::int64_t b, std::int64_t e) {
        TTileRows rows(kTileCols + 10);
        for (std::int64_t i = b; i < e; ++i) {
          const int ty = static_cast<int>(i / tileCols), tx = static_cast<int>(i % tileCols);
          const int ry0 = y0 + ty * kTileRows, cx0 = x0 + tx * kTileCols;
          InterpolateTile(k, rows, ry0, std::min(ry0 + kTileRows, y1), cx0, std::min(cx0 + kTileCols, x1));
        }
      },
      1);
}

}  // namespace orvid
