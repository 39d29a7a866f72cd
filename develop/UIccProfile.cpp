/*
 * Decodes ICC profile bytes into tone curves, a colourant matrix and a description.
 * ParseDisplayProfile walks the tag table, hands curve and description tags to ReadIccCurve and
 * ReadIccDescription, and accepts the profile only when all three colourants and curves were found
 * and the matrix can be inverted. ReadIccOutline walks the same table but mainly notes which tags
 * are listed, so it can also describe profiles the parser refuses. TIccCurve::Eval later turns an
 * encoded value into linear light by the kind the reader stored.
 */
#include "develop/UIccProfile.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/UClamp.h"
#include "core/UByteReader.h"
#include "core/UText.h"
#include "develop/UPerceptual.h"

namespace orvid {
namespace {

// Signed 16.16 fixed point: 0x00010000 reads as 1.0 and 0xFFFF8000 as -0.5.
double S15Fixed16(const TByteReader& r, std::uint64_t offset) { return r.I32At(offset) / 65536.0; }

// The four bytes are not trimmed, so names compared with the result must keep their padding, as in
// "RGB " and "XYZ ".
std::string Signature(const TByteReader& r, std::uint64_t offset) {
  auto b = r.BytesAt(offset, 4);
  return std::string(reinterpret_cast<const char*>(b.data()), 4);
}

// A tag window inside the profile, or false when the tag points outside it.
bool TagWindow(const TByteReader& whole, std::int64_t offset, std::int64_t size, TByteReader& tag) {
  // Negative values are refused before the casts, which would turn them into huge unsigned
  // numbers.
  if (offset < 0 || size < 0 || !whole.Has(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(size)))
    return false;
  tag = whole.Sub(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(size));
  return true;
}

// A base at or below 0 never reaches std::pow, which could give infinity for a negative exponent
// or NaN for a negative base.
double Pow(double x, double g) { return x <= 0 ? (g == 0 ? 1.0 : 0.0) : std::pow(x, g); }

}  // namespace

double TIccCurve::Eval(double encoded) const {
  const double x = Clamp01(encoded);
  double y = x;
  switch (Kind) {
    case icIdentity:
      y = x;
      break;
    case icGamma:
      y = Pow(x, Gamma);
      break;
    case icTable: {
      const std::size_t n = Table.size();
      // Sizes 0 and 1 are handled first, because n is unsigned and n - 2 would wrap around.
      if (n == 0) {
        y = x;
      } else if (n == 1) {
        y = Table[0];
      } else {
        // The entries are spread evenly over 0..1. With n = 5 and x = 0.3, p is 1.2, so the result
        // lies 0.2 of the way from entry 1 to entry 2. At x = 1 the index is held at n - 2 and the
        // weight becomes 1, which gives the last entry without reading past it.
        const double p = x * static_cast<double>(n - 1);
        const std::size_t i = std::min(static_cast<std::size_t>(p), n - 2);
        y = Table[i] + (Table[i + 1] - Table[i]) * (p - static_cast<double>(i));
      }
      break;
    }
    case icParametric: {
      const double g = P[0], a = P[1], b = P[2], c = P[3], d = P[4], e = P[5], f = P[6];
      switch (ParamType) {
        case 0:
          y = Pow(x, g);
          break;
        case 1:
          // The power part starts where a * x + b crosses 0, at x = -b / a; a is tested first to
          // avoid dividing by 0.
          y = (a != 0 && x >= -b / a) ? Pow(std::max(0.0, a * x + b), g) : 0;
          break;
        case 2:
          y = (a != 0 && x >= -b / a) ? Pow(std::max(0.0, a * x + b), g) + c : c;
          break;
        case 3:
          // Below d the curve is a straight line. With c = 1 / 12.92 and d = 0.04045, x = 0.02
          // gives about 0.00155.
          y = x >= d ? Pow(std::max(0.0, a * x + b), g) : c * x;
          break;
        default:
          y = x >= d ? Pow(std::max(0.0, a * x + b), g) + e : c * x + f;
          break;
      }
      break;
    }
  }
  return Clamp01(y);
}

// The curve is reset first and may be partly filled when the result is false, so callers must go
// by the result.
bool ReadIccCurve(std::span<const std::uint8_t> data, std::int64_t offset, std::int64_t size, TIccCurve& curve) {
  curve = TIccCurve{};
  // Twelve bytes cover the type name, four skipped bytes and the count or function type, so the
  // fixed reads below stay within the tag.
  if (size < 12) return false;
  const TByteReader whole(data, true);
  TByteReader tag;
  if (!TagWindow(whole, offset, size, tag)) return false;
  const std::string type = Signature(tag, 0);
  if (type == "curv") {
    const std::uint32_t n = tag.U32At(8);
    // The count is checked against the tag's size before it sizes the table, so a wrong count
    // cannot ask for a huge allocation.
    if (!tag.Has(12, n, 2)) return false;
    if (n == 0) {
      curve.Kind = icIdentity;
      return true;
    }
    if (n == 1) {
      curve.Kind = icGamma;
      // A lone entry is a gamma in 8.8 fixed point, not a table value: 0x0233 is 563 / 256, about
      // 2.2.
      curve.Gamma = tag.U16At(12) / 256.0;
      return curve.Gamma > 0;
    }
    curve.Kind = icTable;
    curve.Table.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) curve.Table[i] = tag.U16At(12 + 2ull * i) / 65535.0;
    return true;
  }
  if (type == "para") {
    // Parameters stored for each function type. They fill P from the front, so type 1 sets g, a
    // and b and leaves the rest at 0.
    static const int kCounts[5] = {1, 3, 4, 5, 7};
    const int t = tag.U16At(8);
    if (t > 4) return false;
    const int m = kCounts[t];
    if (size < 4 * m + 12) return false;
    curve.Kind = icParametric;
    curve.ParamType = t;
    for (int i = 0; i < m; ++i) curve.P[static_cast<std::size_t>(i)] = S15Fixed16(tag, 12 + 4ull * static_cast<unsigned>(i));
    return curve.P[0] > 0;
  }
  return false;
}

// An unreadable description comes back empty instead of as a failure, so ParseDisplayProfile can
// still accept the profile.
std::string ReadIccDescription(std::span<const std::uint8_t> data, std::int64_t offset, std::int64_t size) {
  if (size < 12) return "";
  try {
    const TByteReader whole(data, true);
    TByteReader tag;
    if (!TagWindow(whole, offset, size, tag)) return "";
    const std::string type = Signature(tag, 0);
    std::string text;
    if (type == "desc") {
      // The stored count is cut to the bytes left after the 12-byte start; size is at least 12
      // here, so the subtraction cannot go negative.
      const std::uint64_t count = std::min<std::uint64_t>(tag.U32At(8), static_cast<std::uint64_t>(size - 12));
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t b = tag.U8At(12 + i);
        if (b == 0) break;
        AppendUtf8(text, b);
      }
    } else if (type == "mluc") {
      // Only the first record is read, whatever its language. Its length and start are at 20 and
      // 24, hence the 28 bytes.
      if (tag.U32At(8) == 0 || size < 28) return "";
      const std::uint32_t length = tag.U32At(20);
      const std::uint32_t start = tag.U32At(24);
      // The record's string is located from the tag's start but may lie anywhere in the profile.
      const std::uint64_t absolute = static_cast<std::uint64_t>(offset) + start;
      // The length is in bytes and a unit takes two, so an odd last byte is dropped: 7 bytes give
      // 3 units.
      const std::uint64_t units = length / 2;
      if (!whole.Has(absolute, units, 2)) return "";
      std::u16string wide;
      for (std::uint64_t i = 0; i < units; ++i) wide += static_cast<char16_t>(whole.U16At(absolute + 2 * i));
      text = Utf16ToUtf8(wide);
    } else {
      return "";
    }
    return Trim(text);
  } catch (const EReadError&) {
    return "";
  }
}

bool ParseDisplayProfile(std::span<const std::uint8_t> data, TIccDisplayProfile& profile) {
  profile = TIccDisplayProfile{};
  try {
    const TByteReader r(data, true);
    if (r.Size() < 132 || Signature(r, 36) != "acsp" || Signature(r, 16) != "RGB ") return false;
    const std::int32_t n = r.I32At(128);
    if (n <= 0 || !r.Has(132, static_cast<std::uint64_t>(n), 12)) return false;
    bool colourant[3] = {false, false, false};
    bool curve[3] = {false, false, false};
    static const char* kXyz[3] = {"rXYZ", "gXYZ", "bXYZ"};
    static const char* kTrc[3] = {"rTRC", "gTRC", "bTRC"};
    for (std::int32_t i = 0; i < n; ++i) {
      // An entry is 12 bytes of name, offset and size, after the 128-byte header and the 4-byte
      // count; entry 2 begins at 156.
      const std::uint64_t entry = 132 + 12ull * static_cast<unsigned>(i);
      const std::string sig = Signature(r, entry);
      const std::int64_t offset = r.I32At(entry + 4);
      const std::int64_t size = r.I32At(entry + 8);
      TByteReader tag;
      // A tag outside the data is skipped. If it was a needed one, its flag stays false and the
      // check after the loop refuses the profile.
      if (!TagWindow(r, offset, size, tag)) continue;
      for (int k = 0; k < 3; ++k) {
        if (sig == kXyz[k]) {
          if (size < 20 || Signature(tag, 0) != "XYZ ") return false;
          // Colourant k fills column k of the row-ordered matrix: green's X, Y and Z go to places
          // 1, 4 and 7.
          profile.RgbToXyz[static_cast<std::size_t>(k)] = S15Fixed16(tag, 8);
          profile.RgbToXyz[static_cast<std::size_t>(3 + k)] = S15Fixed16(tag, 12);
          profile.RgbToXyz[static_cast<std::size_t>(6 + k)] = S15Fixed16(tag, 16);
          colourant[k] = true;
        } else if (sig == kTrc[k]) {
          if (!ReadIccCurve(data, offset, size, profile.Curves[static_cast<std::size_t>(k)])) return false;
          curve[k] = true;
        }
      }
      if (sig == "desc") profile.Description = ReadIccDescription(data, offset, size);
    }
    for (int k = 0; k < 3; ++k)
      if (!colourant[k] || !curve[k]) return false;
    const auto& m = profile.RgbToXyz;
    // Colourants lying in one plane give a determinant near 0, and XYZ could then not be turned
    // back into RGB.
    const double det = Determinant({{{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}}});
    return std::fabs(det) > 1e-6;
  } catch (...) {
    return false;
  }
}

TIccOutline ReadIccOutline(std::span<const std::uint8_t> data) {
  TIccOutline outline;
  try {
    const TByteReader r(data, true);
    if (r.Size() < 132 || Signature(r, 36) != "acsp") return outline;
    const std::int32_t n = r.I32At(128);
    if (n <= 0 || !r.Has(132, static_cast<std::uint64_t>(n), 12)) return outline;
    // Set before the tags are read, so a later read error still leaves the data recognised as a
    // profile.
    outline.IsProfile = true;
    outline.DeviceClass = Signature(r, 12);
    outline.ColorSpace = Signature(r, 16);
    static const char* kMatrixTags[6] = {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"};
    static const char* kTableTags[6] = {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2"};
    bool matrix[6] = {};
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint64_t entry = 132 + 12ull * static_cast<unsigned>(i);
      const std::string sig = Signature(r, entry);
      // Being listed is enough here: the offsets and contents of these tags are not checked.
      for (int k = 0; k < 6; ++k) {
        if (sig == kMatrixTags[k]) matrix[k] = true;
        if (sig == kTableTags[k]) outline.HasTables = true;
      }
      if (sig == "desc") outline.Description = ReadIccDescription(data, r.I32At(entry + 4), r.I32At(entry + 8));
    }
    outline.HasMatrix = std::all_of(std::begin(matrix), std::end(matrix), [](bool found) { return found; });
  } catch (...) {
    // What was read stays.
  }
  return outline;
}

}  // namespace orvid
