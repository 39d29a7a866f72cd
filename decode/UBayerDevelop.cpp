#include "decode/UBayerDevelop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"
#include "core/UParallel.h"
#include "decode/UBayerDemosaic.h"
#include "develop/UPixelBufferPool.h"

namespace orvid {

namespace {

// Output tiles of the full-size develop; each reads TBayerDemosaic::kBorder more on every side.
constexpr int kTileRows = kBayerTileRows;
constexpr int kTileCols = kBayerTileColumns;

// The sRGB curve from linear 16-bit values to 8 bits.
const std::uint8_t* SrgbBytes() {
  static const std::array<std::uint8_t, 65536> table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (int i = 0; i < 65536; ++i)
      t[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(std::lround(std::clamp(PerceptualEncode(i / 65535.0), 0.0, 1.0) * 255.0));
    return t;
  }();
  return table.data();
}

// Camera colours to the output's as 16-bit values, `count` pixels of three. The bounds of the
// clamp come through LoopBound, so that each level clamps with min and max.
ORVID_LEVEL_BODY void CameraToWordsBody(const float (&m)[3][3], const float* __restrict in,
                                        std::uint16_t* __restrict values, int count) {
  const float lo = LoopBound(0.0f), hi = LoopBound(1.0f);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      const float o = Clamp(m[k][0] * in[3 * i] + m[k][1] * in[3 * i + 1] + m[k][2] * in[3 * i + 2], lo, hi);
      values[3 * i + k] = static_cast<std::uint16_t>(o * 65535.0f + 0.5f);
    }
}
ORVID_LEVELS(void, CameraToWords,
             (const float (&m)[3][3], const float* __restrict in, std::uint16_t* __restrict values, int count),
             (m, in, values, count))

// Everything a tile needs, made once per develop: the black and the scale of each photosite of
// the repeating Rows x Cols block, the colour matrix and the picture's geometry.
struct TPlan {
  const TBayerSource* Source = nullptr;
  int Rows = 2, Cols = 2;          // the block over which black and colour repeat
  std::vector<float> Black;        // Rows x Cols
  std::vector<float> Scale;        // Rows x Cols: multiplier over the white range
  float Matrix[3][3] = {};         // camera colours to the output's
  int Bits = 16;
  int OutW = 0, OutH = 0;          // the picture as written, upright
  int PicW = 0, PicH = 0;          // the picture before it is turned (half size or full)
  std::uint8_t* Out = nullptr;
  std::ptrdiff_t OutPitch = 0;

  // The value of the picture's photosite (r, c), both inside it, scaled to 0..1.
  float Value(int r, int c) const {
    float v;
    FillRow(r, c, 1, &v);
    return v;
  }

  // n values of the picture's row r from column c on, all inside it, scaled to 0..1.
  void FillRow(int r, int c, int n, float* out) const {
    const TBayerSource& s = *Source;
    const std::uint16_t* v = s.Values + static_cast<std::ptrdiff_t>(s.Top + r) * s.Pitch + (s.Left + c);
    const float* black = Black.data() + static_cast<std::ptrdiff_t>(r % Rows) * Cols;
    const float* scale = Scale.data() + static_cast<std::ptrdiff_t>(r % Rows) * Cols;
    const float lo = LoopBound(0.0f), hi = LoopBound(1.0f);
    if (Cols == 2) {
      // Two photosites a step, each with its own black and scale, held in registers rather than
      // read through an index into the pair: a loop of plain operations.
      const float b0 = black[c & 1], b1 = black[(c + 1) & 1], k0 = scale[c & 1], k1 = scale[(c + 1) & 1];
      int i = 0;
      for (; i + 1 < n; i += 2) {
        out[i] = Clamp((v[i] - b0) * k0, lo, hi);
        out[i + 1] = Clamp((v[i + 1] - b1) * k1, lo, hi);
      }
      if (i < n) out[i] = Clamp((v[i] - b0) * k0, lo, hi);
      return;
    }
    for (int i = 0, j = c % Cols; i < n; ++i, j = j + 1 == Cols ? 0 : j + 1)
      out[i] = Clamp((v[i] - black[j]) * scale[j], lo, hi);
  }

  // Writes n pixels of the unturned picture's row r from column c on, from camera colours: the
  // values first, in runs the compiler vectorises, then to where the turn puts them.
  void PutRow(int r, int c, int n, const float* rgb) const {
    constexpr int kRun = 256;
    std::uint16_t values[3 * kRun];
    for (int done = 0; done < n; done += kRun) {
      const int count = std::min(kRun, n - done);
      CameraToWords(Matrix, rgb + 3 * static_cast<std::ptrdiff_t>(done), values, count);
      Place(r, c + done, count, values);
    }
  }

  // Puts n pixels of 16-bit values of the unturned picture's row r from column c on.
  void Place(int r, int c, int n, const std::uint16_t* values) const {
    // Where the pixel (r, c) goes, and how far apart the row's next pixels go, in bytes.
    const int flip = Source->Flip;
    const std::ptrdiff_t pixel = Bits == 8 ? 3 : 6;
    const int r0 = (flip & 2) != 0 ? PicH - 1 - r : r;
    const int c0 = (flip & 1) != 0 ? PicW - 1 - c : c;
    const std::ptrdiff_t along = (flip & 1) != 0 ? -1 : 1;
    std::uint8_t* at;
    std::ptrdiff_t step;
    if ((flip & 4) != 0) {
      at = Out + static_cast<std::ptrdiff_t>(c0) * OutPitch + r0 * pixel;
      step = along * OutPitch;
    } else {
      at = Out + static_cast<std::ptrdiff_t>(r0) * OutPitch + c0 * pixel;
      step = along * pixel;
    }
    if (Bits == 8) {
      const std::uint8_t* curve = SrgbBytes();
      for (int i = 0; i < n; ++i, at += step)
        for (int k = 0; k < 3; ++k) at[k] = curve[values[3 * i + k]];
    } else if (step == pixel) {
      std::memcpy(at, values, static_cast<std::size_t>(n) * 6);
    } else {
      for (int i = 0; i < n; ++i, at += step) std::memcpy(at, values + 3 * i, 6);
    }
  }
};

int ColourOf(const TBayerSource& s, int r, int c) { return s.Colour[r & 1][c & 1]; }

// The black level of the picture's photosite (r, c) before any scaling.
double BlackAt(const TBayerSource& s, int r, int c) {
  double b = double(s.Black) + s.ChannelBlack[ColourOf(s, r, c)];
  if (s.PatternRows > 0 && s.PatternCols > 0)
    b += s.Pattern[static_cast<std::size_t>((r % s.PatternRows) * s.PatternCols + c % s.PatternCols)];
  return b;
}

int RepeatRows(const TBayerSource& s) { return std::lcm(2, s.PatternRows > 0 ? s.PatternRows : 1); }
int RepeatCols(const TBayerSource& s) { return std::lcm(2, s.PatternCols > 0 ? s.PatternCols : 1); }

double LowestBlack(const TBayerSource& s) {
  double lowest = BlackAt(s, 0, 0);
  for (int r = 0; r < RepeatRows(s); ++r)
    for (int c = 0; c < RepeatCols(s); ++c) lowest = std::min(lowest, BlackAt(s, r, c));
  return lowest;
}

// The width of the window the pile of clipped cells is first looked for in: a sensor's clip spreads
// over a few units and differs a little between the colours.
int ClipSpread(int range) { return std::max(1, range / kClipSpreadShare); }

// One pass over the picture's photosites, less their blacks: how many 2 x 2 cells (each holding
// every colour of the filter) have their darkest photosite at each value from Floor up to the
// range, and the brightest of those darkest of each row pair; a cell darker than Floor cannot be
// part of a clip the white would follow.
struct TClipScan {
  int Floor = 0;
  std::vector<std::int64_t> Cells;  // by darkest photosite less Floor
  std::vector<int> PairTop;         // by row pair
};

// A row pair's photosites less their blacks: writes each cell's darkest to `darkest` and returns
// the brightest of those.
ORVID_LEVEL_BODY int CellsOfPairBody(const std::uint16_t* __restrict a, const std::uint16_t* __restrict b,
                                     const int* __restrict blackA, const int* __restrict blackB, int cells,
                                     int* __restrict darkest) {
  int most = std::numeric_limits<int>::min();
  for (int i = 0; i < cells; ++i) {
    const int a0 = a[2 * i] - blackA[2 * i], a1 = a[2 * i + 1] - blackA[2 * i + 1];
    const int b0 = b[2 * i] - blackB[2 * i], b1 = b[2 * i + 1] - blackB[2 * i + 1];
    const int low = std::min(std::min(a0, a1), std::min(b0, b1));
    most = std::max(most, low);
    darkest[i] = low;
  }
  return most;
}
ORVID_LEVELS(int, CellsOfPair,
             (const std::uint16_t* __restrict a, const std::uint16_t* __restrict b, const int* __restrict blackA,
              const int* __restrict blackB, int cells, int* __restrict darkest),
             (a, b, blackA, blackB, cells, darkest))

// Of the cells of a row pair whose darkest photosite lies in lo .. hi, the least photosite at each
// place of the cell (row, column: 0 0, 0 1, 1 0, 1 1), less its black, taken into `least`.
ORVID_LEVEL_BODY void LeastOfPairBody(const std::uint16_t* __restrict a, const std::uint16_t* __restrict b,
                                      const int* __restrict blackA, const int* __restrict blackB, int cells, int lo,
                                      int hi, int* __restrict least) {
  // A cell outside lo .. hi is lifted past every value a photosite can have: one select a cell,
  // which the compilers vectorise, rather than one for each photosite.
  constexpr int kLift = 1 << 30;
  int l0 = least[0], l1 = least[1], l2 = least[2], l3 = least[3];
  for (int i = 0; i < cells; ++i) {
    const int a0 = a[2 * i] - blackA[2 * i], a1 = a[2 * i + 1] - blackA[2 * i + 1];
    const int b0 = b[2 * i] - blackB[2 * i], b1 = b[2 * i + 1] - blackB[2 * i + 1];
    const int low = std::min(std::min(a0, a1), std::min(b0, b1));
    const int lift = ((low >= lo) & (low <= hi)) ? 0 : kLift;
    l0 = std::min(l0, a0 + lift);
    l1 = std::min(l1, a1 + lift);
    l2 = std::min(l2, b0 + lift);
    l3 = std::min(l3, b1 + lift);
  }
  least[0] = l0;
  least[1] = l1;
  least[2] = l2;
  least[3] = l3;
}
ORVID_LEVELS(void, LeastOfPair,
             (const std::uint16_t* __restrict a, const std::uint16_t* __restrict b, const int* __restrict blackA,
              const int* __restrict blackB, int cells, int lo, int hi, int* __restrict least),
             (a, b, blackA, blackB, cells, lo, hi, least))

// The black of every photosite of a row, for each row of the repeating block, and the rows of
// photosites of the picture.
struct TClipRows {
  const TBayerSource& S;
  int Repeat;
  std::vector<int> Blacks;
  explicit TClipRows(const TBayerSource& s) : S(s), Repeat(RepeatRows(s)) {
    Blacks.resize(static_cast<std::size_t>(Repeat) * s.Width);
    for (int r = 0; r < Repeat; ++r)
      for (int c = 0; c < s.Width; ++c)
        Blacks[static_cast<std::size_t>(r) * s.Width + c] = static_cast<int>(std::min(BlackAt(s, r, c), 65536.0));
  }
  const std::uint16_t* Row(int r) const { return S.Values + static_cast<std::ptrdiff_t>(S.Top + r) * S.Pitch + S.Left; }
  const int* BlackRow(int r) const { return Blacks.data() + static_cast<std::ptrdiff_t>(r % Repeat) * S.Width; }
};

TClipScan ScanForClip(const TClipRows& rows, int range) {
  const TBayerSource& s = rows.S;
  TClipScan scan;
  scan.Floor = static_cast<int>(std::int64_t{range} * 3 / 4) - ClipSpread(range);
  // Photosites less their blacks lie below 65536, whatever the range.
  const int end = std::min(range, 65536);
  const std::size_t bins = static_cast<std::size_t>(std::max(0, end - scan.Floor));
  scan.Cells.assign(bins, 0);
  scan.PairTop.assign(static_cast<std::size_t>(s.Height / 2), std::numeric_limits<int>::min());
  if (bins == 0) return scan;
  const int cells = s.Width / 2;
  std::mutex lock;
  ParallelRows(
      s.Height / 2,
      [&](std::int64_t b, std::int64_t e) {
        std::vector<int> darkest(static_cast<std::size_t>(cells));
        std::vector<std::int64_t> found;
        for (int pair = static_cast<int>(b); pair < e; ++pair) {
          const int r = 2 * pair;
          const int top = CellsOfPair(rows.Row(r), rows.Row(r + 1), rows.BlackRow(r), rows.BlackRow(r + 1), cells,
                                      darkest.data());
          scan.PairTop[static_cast<std::size_t>(pair)] = top;
          if (top < scan.Floor) continue;
          if (found.empty()) found.assign(bins, 0);
          for (int i = 0; i < cells; ++i) {
            const int low = darkest[static_cast<std::size_t>(i)];
            if (low >= scan.Floor && low < end) ++found[static_cast<std::size_t>(low - scan.Floor)];
          }
        }
        if (found.empty()) return;
        const std::lock_guard<std::mutex> guard(lock);
        for (std::size_t i = 0; i < bins; ++i) scan.Cells[i] += found[i];
      },
      32);
  return scan;
}

// The least of each colour (red, green, blue), less its black, in the cells whose darkest
// photosite lies in lo .. hi; the maximum int for a colour no such cell holds.
std::array<int, 3> LeastOfCells(const TClipRows& rows, const TClipScan& scan, int lo, int hi) {
  const TBayerSource& s = rows.S;
  const int cells = s.Width / 2;
  std::array<int, 4> least;
  least.fill(std::numeric_limits<int>::max());
  std::mutex lock;
  ParallelRows(
      s.Height / 2,
      [&](std::int64_t b, std::int64_t e) {
        int mine[4];
        std::fill(std::begin(mine), std::end(mine), std::numeric_limits<int>::max());
        for (int pair = static_cast<int>(b); pair < e; ++pair) {
          if (scan.PairTop[static_cast<std::size_t>(pair)] < lo) continue;
          const int r = 2 * pair;
          LeastOfPair(rows.Row(r), rows.Row(r + 1), rows.BlackRow(r), rows.BlackRow(r + 1), cells, lo, hi, mine);
        }
        const std::lock_guard<std::mutex> guard(lock);
        for (int k = 0; k < 4; ++k) least[static_cast<std::size_t>(k)] = std::min(least[static_cast<std::size_t>(k)], mine[k]);
      },
      32);
  std::array<int, 3> colour;
  colour.fill(std::numeric_limits<int>::max());
  for (int k = 0; k < 4; ++k) {
    if (least[static_cast<std::size_t>(k)] > 65535) continue;  // no cell in lo .. hi
    const int c = s.Colour[k / 2][k % 2] == 3 ? 1 : s.Colour[k / 2][k % 2];
    colour[static_cast<std::size_t>(c)] = std::min(colour[static_cast<std::size_t>(c)], least[static_cast<std::size_t>(k)]);
  }
  return colour;
}

// The value of the histogram's cells, from bin `from` up to `to`, at or below which `share` of
// their `count` cells lie.
int BinAtShare(const std::vector<std::int64_t>& bins, std::size_t from, std::size_t to, std::int64_t count,
               double share) {
  const double rank = share * double(count);
  std::int64_t seen = 0;
  for (std::size_t i = from; i < to; ++i) {
    seen += bins[i];
    if (double(seen) >= rank && seen > 0) return static_cast<int>(i);
  }
  return static_cast<int>(to) - 1;
}

}  // namespace

bool BayerSourceUsable(const TBayerSource& s) {
  if (s.Values == nullptr || s.Width < 2 || s.Height < 2 || s.Left < 0 || s.Top < 0 || s.RawWidth <= 0 ||
      s.RawHeight <= 0 || s.Pitch < s.RawWidth || s.Left + s.Width > s.RawWidth || s.Top + s.Height > s.RawHeight)
    return false;
  // One red, one blue and two greens, the greens on a diagonal.
  int count[4] = {0, 0, 0, 0};
  for (const auto& row : s.Colour)
    for (std::uint8_t c : row) {
      if (c > 3) return false;
      ++count[c];
    }
  const bool greensDiagonal = (s.Colour[0][0] == 1 || s.Colour[0][0] == 3) == (s.Colour[1][1] == 1 || s.Colour[1][1] == 3);
  if (count[0] != 1 || count[2] != 1 || count[1] + count[3] != 2 || !greensDiagonal) return false;
  if (s.PatternRows < 0 || s.PatternCols < 0 || s.PatternRows > 64 || s.PatternCols > 64 ||
      s.Pattern.size() < static_cast<std::size_t>(s.PatternRows) * s.PatternCols)
    return false;
  for (float m : s.Multipliers)
    if (!(m > 0) || !std::isfinite(m)) return false;
  return double(s.White) > LowestBlack(s) + 1;
}

void BayerDevelopSize(const TBayerSource& s, bool halfSize, int& width, int& height) {
  width = halfSize ? (s.Width + 1) / 2 : s.Width;
  height = halfSize ? (s.Height + 1) / 2 : s.Height;
  if ((s.Flip & 4) != 0) std::swap(width, height);
}

double BayerWhiteRange(const TBayerSource& s) {
  const double full = double(s.White) - LowestBlack(s);
  if (s.WhiteStated || !(full >= 2)) return full;
  const int range = static_cast<int>(std::min(full, double(1 << 30)));
  const TClipRows rows(s);
  const TClipScan scan = ScanForClip(rows, range);
  const std::vector<std::int64_t>& bins = scan.Cells;
  const std::size_t n = bins.size();
  if (n == 0) return full;
  // Where the cells pile up: the window of ClipSpread values that holds the most of them.
  const std::size_t width = static_cast<std::size_t>(ClipSpread(range));
  std::int64_t inWindow = 0, most = 0;
  std::size_t peak = 0;
  for (std::size_t i = 0; i < n; ++i) {
    inWindow += bins[i];
    if (i >= width) inWindow -= bins[i - width];
    if (inWindow > most) {
      most = inWindow;
      peak = i + 1 >= width ? i + 1 - width : 0;
    }
  }
  if (most < kClipBlocks) return full;
  // The pile's middle and its spread, over two windows on either side of that one: a clip's cells
  // scatter by less than 1 / kClipNoiseShare of its level; an unclipped area equal in every colour
  // (which is rare: the white balance scales the colours apart) by more, with a photo's noise.
  const std::size_t from = peak >= 2 * width ? peak - 2 * width : 0, to = std::min(n, peak + 3 * width);
  std::int64_t count = 0;
  for (std::size_t i = from; i < to; ++i) count += bins[i];
  const int q25 = BinAtShare(bins, from, to, count, 0.25), q50 = BinAtShare(bins, from, to, count, 0.5),
            q75 = BinAtShare(bins, from, to, count, 0.75);
  const double middle = scan.Floor + q50, spread = (q75 - q25) / 1.349;
  if (spread * kClipNoiseShare > middle) return full;
  // The bottom of the pile: its lowest cells within five spreads below its middle, so that each of
  // them comes out white.
  std::size_t bottom = static_cast<std::size_t>(std::max<double>(double(from), std::ceil(q50 - 5 * spread)));
  while (bottom < to && bins[bottom] == 0) ++bottom;
  // Each colour's least in the pile, at its multiplier: the white is the lowest of them, so that
  // every colour of the pile reaches it where the colours clip apart, and no colour that clips
  // above the others is cut below its own clip.
  const std::array<int, 3> least =
      LeastOfCells(rows, scan, scan.Floor + static_cast<int>(bottom), scan.Floor + static_cast<int>(to) - 1);
  const float lowest = *std::min_element(std::begin(s.Multipliers), std::end(s.Multipliers));
  const float multiplier[3] = {s.Multipliers[0], std::min(s.Multipliers[1], s.Multipliers[3]), s.Multipliers[2]};
  double white = full;
  for (int k = 0; k < 3; ++k)
    if (least[static_cast<std::size_t>(k)] != std::numeric_limits<int>::max())
      white = std::min(white, double(least[static_cast<std::size_t>(k)]) * (multiplier[k] / lowest));
  return white;
}

bool DevelopBayer(const TBayerSource& s, const TBayerDevelopOptions& options, std::uint8_t* out,
                  std::ptrdiff_t outPitch, const std::function<bool()>& cancelled) {
  TPlan plan;
  plan.Source = &s;
  plan.Rows = RepeatRows(s);
  plan.Cols = RepeatCols(s);
  plan.Bits = options.Bits == 8 ? 8 : 16;
  plan.Out = out;
  plan.OutPitch = outPitch;
  plan.PicW = options.HalfSize ? (s.Width + 1) / 2 : s.Width;
  plan.PicH = options.HalfSize ? (s.Height + 1) / 2 : s.Height;
  BayerDevelopSize(s, options.HalfSize, plan.OutW, plan.OutH);

  // White balance: the smallest multiplier is 1, so that white clips in every colour at once.
  const float lowest = *std::min_element(std::begin(s.Multipliers), std::end(s.Multipliers));
  const double range = BayerWhiteRange(s);
  plan.Black.resize(static_cast<std::size_t>(plan.Rows) * plan.Cols);
  plan.Scale.resize(plan.Black.size());
  for (int r = 0; r < plan.Rows; ++r)
    for (int c = 0; c < plan.Cols; ++c) {
      const std::size_t k = static_cast<std::size_t>(r * plan.Cols + c);
      plan.Black[k] = static_cast<float>(BlackAt(s, r, c));
      plan.Scale[k] = static_cast<float>(s.Multipliers[ColourOf(s, r, c)] / lowest / range);
    }
  const TMatrix3 m = MatMul(options.SrgbToOutput, s.CameraToSrgb);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) plan.Matrix[i][j] = static_cast<float>(m[i][j]);

  std::atomic<bool> stopped{false};
  const auto stop = [&] {
    if (stopped.load(std::memory_order_relaxed)) return true;
    if (cancelled && cancelled()) stopped.store(true, std::memory_order_relaxed);
    return stopped.load(std::memory_order_relaxed);
  };

  if (options.HalfSize) {
    // Each cell's red, blue and the mean of its greens; a cell past an odd edge mirrors.
    ParallelRows(
        plan.PicH,
        [&](std::int64_t b, std::int64_t e) {
          if (stop()) return;
          for (int i = static_cast<int>(b); i < e; ++i)
            for (int j = 0; j < plan.PicW; ++j) {
              float sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
              for (int a = 0; a < 2; ++a)
                for (int d = 0; d < 2; ++d) {
                  const int r = MirroredIndex(2 * i + a, s.Height), c = MirroredIndex(2 * j + d, s.Width);
                  const int colour = ColourOf(s, r, c) == 3 ? 1 : ColourOf(s, r, c);
                  sum[colour] += plan.Value(r, c);
                  n[colour] += 1;
                }
              const float rgb[3] = {sum[0] / n[0], sum[1] / n[1], sum[2] / n[2]};
              plan.PutRow(i, j, 1, rgb);
            }
        },
        std::max(1, 8192 / std::max(1, plan.PicW)));
    return !stopped.load();
  }

  TBayerCell cell{};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) cell.Colour[r][c] = static_cast<std::uint8_t>(s.Colour[r][c] == 3 ? 1 : s.Colour[r][c]);
  // The homogeneity of the demosaic is measured in CIE L*a*b*, from the camera's colours by way of sRGB.
  static constexpr TMatrix3 kSrgbToXyz = {{{0.4124564, 0.3575761, 0.1804375},
                                           {0.2126729, 0.7151522, 0.0721750},
                                           {0.0193339, 0.1191920, 0.9503041}}};
  const TMatrix3 toXyz = MatMul(kSrgbToXyz, s.CameraToSrgb);
  float cameraToXyz[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) cameraToXyz[i][j] = static_cast<float>(toXyz[i][j]);
  const TBayerDemosaic demosaic(cell, cameraToXyz);
  constexpr int B = TBayerDemosaic::kBorder;
  // The box needed, in the unturned picture's rows and columns, and the tiles that meet it.
  int firstRow = 0, endRow = s.Height, firstCol = 0, endCol = s.Width;
  if (options.Needed) {
    const TPixelBox& box = *options.Needed;
    const bool swapped = (s.Flip & 4) != 0;
    const int r0 = swapped ? box.Left : box.Top, r1 = swapped ? box.Right : box.Bottom;
    const int c0 = swapped ? box.Top : box.Left, c1 = swapped ? box.Bottom : box.Right;
    firstRow = std::clamp((s.Flip & 2) != 0 ? s.Height - r1 : r0, 0, s.Height);
    endRow = std::clamp((s.Flip & 2) != 0 ? s.Height - r0 : r1, firstRow, s.Height);
    firstCol = std::clamp((s.Flip & 1) != 0 ? s.Width - c1 : c0, 0, s.Width);
    endCol = std::clamp((s.Flip & 1) != 0 ? s.Width - c0 : c1, firstCol, s.Width);
    if (firstRow == endRow || firstCol == endCol) return !stop();
  }
  const int tileLeft = firstCol / kTileCols, tileTop = firstRow / kTileRows;
  const int tilesAcross = (endCol + kTileCols - 1) / kTileCols - tileLeft;
  const int tilesDown = (endRow + kTileRows - 1) / kTileRows - tileTop;
  // A tile's buffers (2 MB) go from task to task rather than being made for each: the pool cuts
  // the picture into about one task a tile. They are runs of pooled blocks, uncleared: each task
  // writes what it reads of them, and fresh heap pages would each cost a fault.
  struct TTileBuffers {
    float* In;
    float* Rgb;
    float* Scratch;
  };
  const std::ptrdiff_t inPitch = kTileCols + 2 * B;
  const std::size_t inFloats = static_cast<std::size_t>((kTileRows + 2 * B) * inPitch);
  const std::size_t rgbFloats = static_cast<std::size_t>(kTileRows) * kTileCols * 3;
  const std::size_t scratchFloats = TBayerDemosaic::ScratchFloats(kTileCols, kTileRows);
  const std::size_t setBytes = (inFloats + rgbFloats + scratchFloats) * sizeof(float);
  // One block for the buffers of as many tasks as run at once.
  TPooledRuns runs(static_cast<std::size_t>(std::min<std::int64_t>(ParallelThreads(), std::int64_t{tilesAcross} * tilesDown)) *
                   setBytes);
  std::mutex buffersLock;
  std::vector<TTileBuffers> idle;
  const auto takeBuffers = [&] {
    {
      const std::lock_guard<std::mutex> hold(buffersLock);
      if (!idle.empty()) {
        const TTileBuffers got = idle.back();
        idle.pop_back();
        return got;
      }
    }
    auto* room = reinterpret_cast<float*>(runs.Room(setBytes));
    return TTileBuffers{room, room + inFloats, room + inFloats + rgbFloats};
  };
  ParallelRows(std::int64_t{tilesAcross} * tilesDown, [&](std::int64_t b, std::int64_t e) {
    TTileBuffers buffers = takeBuffers();
    const auto giveBack = [&] {
      const std::lock_guard<std::mutex> hold(buffersLock);
      idle.push_back(buffers);
    };
    for (std::int64_t t = b; t < e; ++t) {
      if (stop()) return;
      // The tile's part that is needed: a pixel depends only on the photosites within B of it, so
      // a part comes out as in the whole tile.
      const int tileY = (tileTop + static_cast<int>(t / tilesAcross)) * kTileRows;
      const int tileX = (tileLeft + static_cast<int>(t % tilesAcross)) * kTileCols;
      const int y0 = std::max(tileY, firstRow), x0 = std::max(tileX, firstCol);
      const int h = std::min(tileY + kTileRows, endRow) - y0, w = std::min(tileX + kTileCols, endCol) - x0;
      // The columns inside the picture in one go, those past its edges mirrored one by one.
      const int inFrom = std::max(0, x0 - B), inTo = std::min(s.Width, x0 + w + B);
      for (int y = 0; y < h + 2 * B; ++y) {
        const int r = MirroredIndex(y0 - B + y, s.Height);
        float* line = buffers.In + y * inPitch;
        plan.FillRow(r, inFrom, inTo - inFrom, line + (inFrom - (x0 - B)));
        for (int x = x0 - B; x < inFrom; ++x) line[x - (x0 - B)] = plan.Value(r, MirroredIndex(x, s.Width));
        for (int x = inTo; x < x0 + w + B; ++x) line[x - (x0 - B)] = plan.Value(r, MirroredIndex(x, s.Width));
      }
      demosaic.Tile(buffers.In, inPitch, y0, x0, w, h, buffers.Rgb, std::ptrdiff_t{kTileCols} * 3, buffers.Scratch);
      for (int y = 0; y < h; ++y)
        plan.PutRow(y0 + y, x0, w, buffers.Rgb + static_cast<std::ptrdiff_t>(y) * kTileCols * 3);
    }
    giveBack();
  });
  return !stopped.load();
}

}  // namespace orvid
