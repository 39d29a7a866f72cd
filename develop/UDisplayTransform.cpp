/*
 * Turns pixels into the 8-bit values of one display in two stages: a 3 x 3 matrix to
 * display-linear light, then one 65537-entry byte table per channel. A display is either the
 * shared sRGB one or built from a parsed ICC profile, whose curves are inverted to fill the
 * tables. FinishTables has to run after the tables are filled, since the row conversion picks its
 * tables by what it records. Rendered rows arrive as working RGB floats, while ConvertSrgb takes
 * finished sRGB bytes and reuses the same tables with a matrix of its own.
 */
#include "develop/UDisplayTransform.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/UCpuLevels.h"
#include "core/UFileUtil.h"
#include "core/UParallel.h"

namespace orvid {
namespace {

// Pixels in one unit of parallel work in ConvertSrgb; at four bytes each that is 256 KiB.
constexpr std::int64_t kConvertBlock = 65536;

TMatrix3 FromRows(const std::array<double, 9>& m) {
  return {{{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}}};
}

// Matrix products are worked out in doubles and rounded to float once, here.
TDisplayMatrix ToSingles(const TMatrix3& m) {
  TDisplayMatrix out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[static_cast<std::size_t>(i * 3 + j)] = static_cast<float>(m[i][j]);
  return out;
}

std::uint8_t ToByte(double v) {
  const double r = std::nearbyint(v * 255.0);
  // The negated test sends NaN to 0 along with everything that rounds to 0 or less, so the cast
  // below sees only 1 to 254. An input of 0.5 gives 127.5, which rounds to the even 128.
  if (!(r > 0)) return 0;
  return r >= 255 ? 255 : static_cast<std::uint8_t>(r);
}

const TMatrix3& SrgbDisplayMatrix() {
  // The right-hand matrix acts first: working RGB to XYZ, then XYZ to linear sRGB.
  static const TMatrix3 m = MatMul(XyzD50ToSrgb, ProPhotoToXyzD50);
  return m;
}

std::vector<std::uint8_t> SrgbGammaTable() {
  std::vector<std::uint8_t> t(DisplayTableSize);
  for (int j = 0; j < DisplayTableSize; ++j) t[static_cast<std::size_t>(j)] = ToByte(LinearToSrgb(j / 65536.0));
  return t;
}

// The profile's path: the key without its two trailing fields (size and time stamp), so a "|"
// inside the path itself does not cut it short.
std::string PathOfKey(const std::string& key) {
  std::size_t end = key.size();
  for (int field = 0; field < 2; ++field) {
    // The search restarts just before the last bar found. For a|b|10|20 the first pass cuts off 20
    // and the second 10, leaving a|b.
    const std::size_t bar = key.rfind('|', end == 0 ? 0 : end - 1);
    if (bar == std::string::npos) return key.substr(0, end);
    end = bar;
  }
  return key.substr(0, end);
}

}  // namespace

// Negative input takes the straight branch, so pow never gets a negative base.
double LinearToSrgb(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; }
double SrgbToLinear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

const float* SrgbDecodeTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(SrgbToLinear(i / 255.0));
    return t;
  }();
  return table.data();
}

std::shared_ptr<const TDisplay> CreateSrgbDisplay() {
  std::shared_ptr<TDisplay> d(new TDisplay());
  d->srgb_ = true;
  d->name_ = "sRGB";
  d->tables_.M = ToSingles(SrgbDisplayMatrix());
  const auto gamma = SrgbGammaTable();
  for (auto& g : d->tables_.Gamma) g = gamma;
  d->srgbToDisplay_ = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  d->FinishTables();
  return d;
}

IDisplayTransform SrgbDisplay() {
  static const IDisplayTransform display = CreateSrgbDisplay();
  return display;
}

namespace {
// Made before any render so the first one pays nothing.
[[maybe_unused]] const bool builtAtStart = (SrgbDecodeTable(), SrgbDisplay(), true);
}  // namespace

TDisplayMatrix ProfileToWorkingMatrix(const std::array<double, 9>& rgbToXyz) {
  // Profile RGB goes to XYZ first, and from there through the inverse of the working matrix.
  return ToSingles(MatMul(MatInverse(ProPhotoToXyzD50), FromRows(rgbToXyz)));
}

TDisplayMatrix SrgbToWorkingMatrix() { return ToSingles(MatInverse(SrgbDisplayMatrix())); }

// Identity and pure gamma curves are inverted directly, others by bisection. The ends are pinned
// to 0 and 1 whatever the curve holds there, and NaN gives 0.
double InverseCurve(const TIccCurve& curve, double y) {
  if (!(y > 0)) return 0;
  if (y >= 1) return 1;
  if (curve.Kind == icIdentity) return y;
  if (curve.Kind == icGamma) return std::pow(y, 1.0 / curve.Gamma);
  double lo = 0;
  double hi = 1;
  // Forty halvings narrow the interval to 2^-40. On equality hi moves down, so on a flat stretch
  // the result is the lowest encoded value that reaches y.
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    if (y > curve.Eval(mid)) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

bool IsSrgbCurve(const TIccCurve& curve) {
  for (int i = 1; i <= 63; ++i) {
    const double t = i / 64.0;
    if (std::fabs(curve.Eval(t) - SrgbToLinear(t)) > 0.002) return false;
  }
  return true;
}

IDisplayTransform DisplayFromProfile(const TIccDisplayProfile& profile, const std::string& key) {
  const TMatrix3 p = MatMul(MatInverse(FromRows(profile.RgbToXyz)), ProPhotoToXyzD50);
  const TMatrix3& s = SrgbDisplayMatrix();
  const bool srgbCurves = std::all_of(profile.Curves.begin(), profile.Curves.end(), IsSrgbCurve);
  bool srgbMatrix = true;
  // An entry that is NaN fails the <= test and so counts as different from sRGB.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!(std::fabs(p[i][j] - s[i][j]) <= 0.003)) srgbMatrix = false;
  if (srgbCurves && srgbMatrix) return SrgbDisplay();

  std::shared_ptr<TDisplay> d(new TDisplay());
  d->srgb_ = false;
  d->name_ = profile.Description.empty() ? ExtractFileName(PathOfKey(key)) : profile.Description;
  d->key_ = key;
  d->tables_.M = ToSingles(p);
  // With sRGB curves but other primaries only the matrix differs: the byte tables are copied from
  // the sRGB display and gpuLut_ stays empty.
  if (srgbCurves) {
    d->tables_.Gamma = SrgbDisplay()->Tables()->Gamma;
  } else {
    for (std::size_t c = 0; c < 3; ++c) {
      auto& table = d->tables_.Gamma[c];
      table.resize(DisplayTableSize);
      for (int j = 0; j < DisplayTableSize; ++j)
        table[static_cast<std::size_t>(j)] = ToByte(InverseCurve(profile.Curves[c], j / 65536.0));
    }
    // Indexing by the sRGB encoding gives the dark tones more of the entries than even steps of
    // light would: entry 2048 stands for light of about 0.214, not 0.5.
    d->gpuLut_.resize(3 * GpuLutSize);
    for (std::size_t c = 0; c < 3; ++c)
      for (int j = 0; j < GpuLutSize; ++j)
        d->gpuLut_[c * GpuLutSize + static_cast<std::size_t>(j)] =
            static_cast<float>(InverseCurve(profile.Curves[c], SrgbToLinear(j / 4096.0)));
  }
  // Linear sRGB back to working RGB, then on to the display's linear RGB, for ConvertSrgb.
  d->srgbToDisplay_ = MatMul(p, MatInverse(s));
  d->FinishTables();
  return d;
}

void TDisplay::ConvertSrgb(std::uint8_t* pixels, std::int64_t count) const {
  if (srgb_ || pixels == nullptr || count <= 0) return;
  const float* decode = SrgbDecodeTable();
  // Rounded up, so 65537 pixels make two blocks; the end of the last one is cut back to count
  // below.
  const std::int64_t blocks = (count + kConvertBlock - 1) / kConvertBlock;
  ParallelRows(blocks, [&](std::int64_t b0, std::int64_t b1) {
    const std::int64_t end = std::min(count, b1 * kConvertBlock);
    for (std::int64_t i = b0 * kConvertBlock; i < end; ++i) {
      std::uint8_t* px = pixels + i * 4;
      // All three channels are read before one is written, because the conversion is in place.
      const double r = decode[px[2]];
      const double g = decode[px[1]];
      const double b = decode[px[0]];
      for (int c = 0; c < 3; ++c) {
        const auto& row = srgbToDisplay_[static_cast<std::size_t>(c)];
        const float v = static_cast<float>(row[0] * r + row[1] * g + row[2] * b);
        // Bytes are blue, green, red: channel c (red first) goes to byte 2 - c.
        px[2 - c] = tables_.Gamma[static_cast<std::size_t>(c)][static_cast<std::size_t>(DisplayIndex(v))];
      }
    }
  });
}

namespace {

// Pixels converted together: their table indices stay on the stack.
constexpr int kDisplayChunk = 256;

// The row conversion in two passes per chunk: the matrix and the table indices (plain float
// arithmetic the compiler vectorises, with the same operations in the same order as ToDisplay,
// so every index and byte agrees with it), then the table reads, packed into one 32-bit store
// per pixel (blue, green, red, 255 in memory order).
ORVID_LEVEL_BODY void DisplayRowBody(const TDisplayMatrix& matrix, const std::uint8_t* gr, const std::uint8_t* gg,
                                     const std::uint8_t* gb, const float* rgb, std::uint8_t* bgra,
                                     std::int64_t count) {
  // The packed word below holds blue in its lowest byte, which comes first in memory only on a
  // little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  const TDisplayMatrix m = matrix;
  alignas(32) std::int32_t ir[kDisplayChunk], ig[kDisplayChunk], ib[kDisplayChunk];
  for (std::int64_t base = 0; base < count; base += kDisplayChunk) {
    // The last chunk may be short: 600 pixels go as 256, 256 and 88.
    const int n = static_cast<int>(std::min<std::int64_t>(kDisplayChunk, count - base));
    const float* __restrict p = rgb + 3 * base;
    for (int i = 0; i < n; ++i) {
      const float r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
      ir[i] = DisplayIndex(m[0] * r + m[1] * g + m[2] * b);
      ig[i] = DisplayIndex(m[3] * r + m[4] * g + m[5] * b);
      ib[i] = DisplayIndex(m[6] * r + m[7] * g + m[8] * b);
    }
    std::uint8_t* o = bgra + 4 * base;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t v = std::uint32_t{gb[ib[i]]} | std::uint32_t{gg[ig[i]]} << 8 |
                              std::uint32_t{gr[ir[i]]} << 16 | 0xFF000000u;
      std::memcpy(o + 4 * i, &v, 4);
    }
  }
}

ORVID_LEVELS(void, DisplayRow,
             (const TDisplayMatrix& m, const std::uint8_t* gr, const std::uint8_t* gg, const std::uint8_t* gb,
              const float* rgb, std::uint8_t* bgra, std::int64_t count),
             (m, gr, gg, gb, rgb, bgra, count))

}  // namespace

void TDisplay::FinishTables() {
  // Channels with equal curves read one table: a third of the cache the row kernel needs.
  for (std::size_t c = 0; c < 3; ++c) {
    // Each channel starts with its own table and moves to the lowest equal one: equal red and
    // green with a different blue give 0, 0, 2.
    rowTable_[c] = static_cast<std::uint8_t>(c);
    for (std::size_t k = 0; k < c; ++k)
      if (tables_.Gamma[k] == tables_.Gamma[c]) {
        rowTable_[c] = static_cast<std::uint8_t>(k);
        break;
      }
  }
}

void TDisplay::ToDisplayRow(const float* rgb, std::uint8_t* bgra, std::int64_t count) const {
  // Equal tables hold the same bytes, so sharing one does not change the result. DisplayIndex can
  // return 65536, so a table must have all its 65537 entries.
  const std::uint8_t* const gr = tables_.Gamma[rowTable_[0]].data();
  const std::uint8_t* const gg = tables_.Gamma[rowTable_[1]].data();
  const std::uint8_t* const gb = tables_.Gamma[rowTable_[2]].data();
  DisplayRow(tables_.M, gr, gg, gb, rgb, bgra, count);
}

void TDisplay::ToDisplayRowReference(const float* rgb, std::uint8_t* bgra, std::int64_t count) const {
  for (std::int64_t i = 0; i < count; ++i) {
    ToDisplay(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], bgra[4 * i + 2], bgra[4 * i + 1], bgra[4 * i]);
    // ToDisplay writes only the three colours, so the fourth byte is set here.
    bgra[4 * i + 3] = 255;
  }
}

}  // namespace orvid
