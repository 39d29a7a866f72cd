#include "export/UColorOut.h"

#include <algorithm>
#include <cmath>

#include "core/UClamp.h"
#include "develop/UPerceptual.h"
#include "export/UByteSink.h"

#ifndef ORVID_EXPORT_COLOR_OUT_LANES
#define ORVID_EXPORT_COLOR_OUT_LANES
namespace orvid {
// Distances from the grey axis up to 0.8 are left alone by the gamut compression; the rest of
// the way to the edge is this share of the brightest channel.
constexpr float kEdgeShare = 0.2f;
// What the row kernel reads of a transform.
struct TOutputLanes {
  const float* M;  // the matrix, row by row
  bool Compress;
  const float* Scale;           // each channel's compression scale
  const bool* CompressChannel;  // whether the channel is compressed
  const float* CurvePairs;      // the compression curve as pairs
  const float* TablePairs;      // the transfer table as pairs
};
}  // namespace orvid
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "export/UColorOut.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "core/UVectorOps-inl.h"
#include "develop/UPerceptualWide-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// std::max(a, b) in every lane: a < b ? b : a, NaN and signed zeros alike.
template <class D>
HWY_INLINE hn::Vec<D> MaxLanes(hn::Vec<D> a, hn::Vec<D> b) {
  return hn::IfThenElse(hn::Lt(a, b), b, a);
}

// Linear interpolation in a pair table at t, each lane at least 0 and at most the table's steps.
template <class D>
HWY_INLINE hn::Vec<D> InterpolateLanes(D d, const float* HWY_RESTRICT pairs, hn::Vec<D> t) {
  const hn::RebindToSigned<D> di;
  const auto whole = hn::ConvertTo(di, t);  // truncates, as the cast to int
  const auto f = hn::Sub(t, hn::ConvertTo(d, whole));
  hn::Vec<D> entry, step;
  TablePairs(d, pairs, whole, entry, step);
  return hn::Add(entry, hn::Mul(step, f));
}

// A vector of pixels a step, each channel by the arithmetic of TOutputPixel's one-pixel form, in
// its order. Returns the pixels done; the rest take the one-pixel form.
std::int64_t ConvertPixels(const TOutputLanes& o, const float* HWY_RESTRICT rgb, std::uint16_t* HWY_RESTRICT out,
                           std::int64_t count) {
  const hn::ScalableTag<float> d;
  const hn::RebindToSigned<decltype(d)> di;
  const hn::Rebind<std::uint16_t, decltype(d)> dw;
  const auto lanes = static_cast<std::int64_t>(hn::Lanes(d));
  const auto zero = hn::Zero(d), edge = hn::Set(d, kEdgeShare), half = hn::Set(d, 0.5f);
  const auto curveSteps = hn::Set(d, static_cast<float>(TOutputTransform::CurveSteps));
  const auto tableSteps = hn::Set(d, static_cast<float>(TOutputTransform::TableSteps));
  const float* m = o.M;
  std::int64_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    hn::Vec<decltype(d)> r, g, b;
    hn::LoadInterleaved3(d, rgb + 3 * i, r, g, b);
    hn::Vec<decltype(d)> t[3];
    for (int c = 0; c < 3; ++c)
      t[c] = hn::Add(hn::Add(hn::Mul(hn::Set(d, m[3 * c]), r), hn::Mul(hn::Set(d, m[3 * c + 1]), g)),
                     hn::Mul(hn::Set(d, m[3 * c + 2]), b));
    if (o.Compress) {
      const auto a = MaxLanes<decltype(d)>(t[0], MaxLanes<decltype(d)>(t[1], t[2]));
      const auto live = hn::Gt(a, hn::Set(d, 1e-7f));
      // A channel's new value depends only on itself and a, so each is replaced in place.
      for (int c = 0; c < 3; ++c) {
        if (!o.CompressChannel[c]) continue;
        const auto s = hn::Set(d, o.Scale[c]);
        const auto w = hn::Sub(hn::Mul(edge, a), t[c]);
        const auto take = hn::And(live, hn::Gt(w, zero));
        // Most pixels lie well inside the gamut: where no lane is compressed, its curve is not read.
        if (hn::AllFalse(d, take)) continue;
        const auto u = Clamp01Lanes(d, hn::Div(w, hn::Add(w, hn::Mul(s, a))));
        const auto shaped = InterpolateLanes(d, o.CurvePairs, hn::Mul(u, curveSteps));
        t[c] = hn::IfThenElse(take, hn::Mul(a, hn::Sub(edge, hn::Mul(s, shaped))), t[c]);
      }
    }
    hn::Vec<decltype(dw)> words[3];
    for (int c = 0; c < 3; ++c) {
      const auto e = InterpolateLanes(d, o.TablePairs, hn::Mul(Clamp01Lanes(d, t[c]), tableSteps));
      // 0.5 .. 65535.5 truncated: within the words' range, so the saturating narrowing keeps them.
      words[c] = hn::DemoteTo(dw, hn::ConvertTo(di, hn::Add(e, half)));
    }
    hn::StoreInterleaved3(words[0], words[1], words[2], dw, out + 3 * i);
  }
  return i;
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

HWY_EXPORT(ConvertPixels);

namespace {

struct TChroma {
  double x, y;
};

struct TSpaceDef {
  TChroma Red, Green, Blue, White;
};

constexpr TChroma kD65{0.3127, 0.329};
constexpr TChroma kD50{0.3457, 0.3585};

constexpr TSpaceDef kSpaces[OutputSpaceCount] = {
    {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65},              // sRGB
    {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, kD65},             // Display P3
    {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, kD65},              // Adobe RGB (1998)
    {{0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, kD50},  // ProPhoto RGB
};

constexpr TMatrix3 kBradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};

constexpr double kAdobeGamma = 563.0 / 256.0;     // 2.19921875
constexpr double kProPhotoGamma = 461.0 / 256.0;  // 1.80078125

const TSpaceDef& Def(TOutputSpace space) { return kSpaces[space < OutputSpaceCount ? space : osSrgb]; }

bool IsD50(const TChroma& w) { return std::abs(w.x - kD50.x) <= 1e-6 && std::abs(w.y - kD50.y) <= 1e-6; }

// The XYZ of a white given as xy; a D50 white is the profile connection white itself, so that
// every space's white lands exactly on the white the profile declares.
TVector3 WhiteXyz(const TChroma& w) {
  if (IsD50(w)) return IccD50;
  return {w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y};
}

TMatrix3 Diagonal(const TVector3& v) { return {{{v[0], 0, 0}, {0, v[1], 0}, {0, 0, v[2]}}}; }

// The compression curve x / (1 + x^p)^(1/p) of x in 0..infinity, tabulated over u = x / (1 + x)
// in 0..1, so that one table of a few kilobytes serves every channel and every space. Stored as
// pairs (entry, step to the next); the pair after the last entry repeats it with step 0.
const float* CompressionCurve() {
  static const std::vector<float> pairs = [] {
    constexpr int n = TOutputTransform::CurveSteps;
    std::vector<double> t(n + 1);
    for (int i = 0; i < n; ++i) {
      const double u = static_cast<double>(i) / n;
      const double x = u / (1.0 - u);
      // Written for large x as (1 + x^-p)^(-1/p) so that it cannot overflow.
      t[i] = x <= 1.0 ? x / std::pow(1.0 + std::pow(x, 1.2), 1.0 / 1.2) : std::pow(1.0 + std::pow(x, -1.2), -1.0 / 1.2);
    }
    t[n] = 1.0;
    std::vector<float> p(2 * (n + 1));
    for (int i = 0; i <= n; ++i) {
      p[2 * i] = static_cast<float>(t[i]);
      p[2 * i + 1] = i < n ? static_cast<float>(t[i + 1]) - static_cast<float>(t[i]) : 0.0f;
    }
    return p;
  }();
  return pairs.data();
}

// Built with the program, so that no transform pays for it.
[[maybe_unused]] const float* const kCurveAtStart = CompressionCurve();

// ---- ICC building ---------------------------------------------------------------------------

std::uint32_t S15Fixed16(double v) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::nearbyint(v * 65536.0)));
}

void WriteSignature(TByteSink& out, const char (&sig)[5]) { out.Write(sig, 4); }

void WriteText7(TByteSink& out, std::string_view text) {
  for (const char c : text) out.WriteByte(static_cast<std::uint8_t>(c) & 0x7F);
}

std::vector<std::uint8_t> DescTag(std::string_view name) {
  TMemorySink out;
  WriteSignature(out, "desc");
  out.WriteU32BE(0);
  out.WriteU32BE(static_cast<std::uint32_t>(name.size() + 1));
  WriteText7(out, name);
  // Terminator, Unicode language and count, ScriptCode code, count and its 67-byte field.
  const std::uint8_t zeros[79] = {};
  out.Write(zeros, sizeof zeros);
  return out.Take();
}

// The profile is generated from public colourant data; the notice says so in exactly 26 characters.
constexpr std::string_view kCopyright = "Public domain. Use freely.";
static_assert(kCopyright.size() == 26);

std::vector<std::uint8_t> TextTag(std::string_view text) {
  TMemorySink out;
  WriteSignature(out, "text");
  out.WriteU32BE(0);
  WriteText7(out, text);
  out.WriteByte(0);
  return out.Take();
}

std::vector<std::uint8_t> XyzTag(double x, double y, double z) {
  TMemorySink out;
  WriteSignature(out, "XYZ ");
  out.WriteU32BE(0);
  out.WriteU32BE(S15Fixed16(x));
  out.WriteU32BE(S15Fixed16(y));
  out.WriteU32BE(S15Fixed16(z));
  return out.Take();
}

std::vector<std::uint8_t> CurveTag(TOutputSpace space) {
  TMemorySink out;
  WriteSignature(out, "curv");
  out.WriteU32BE(0);
  if (space == osAdobeRgb || space == osProPhoto) {
    out.WriteU32BE(1);
    out.WriteU16BE(space == osAdobeRgb ? 563 : 461);  // u8Fixed8
  } else {
    constexpr int kEntries = 1024;
    out.WriteU32BE(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      const double v = std::nearbyint(65535.0 * DecodeTransfer(space, static_cast<double>(i) / (kEntries - 1)));
      out.WriteU16BE(static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)));
    }
  }
  return out.Take();
}

}  // namespace

double EncodeTransfer(TOutputSpace space, double x) {
  if (!(x > 0.0)) return 0.0;
  if (x >= 1.0) return 1.0;
  switch (space) {
    case osAdobeRgb:
      return std::pow(x, 1.0 / kAdobeGamma);
    case osProPhoto:
      return std::pow(x, 1.0 / kProPhotoGamma);
    default:
      return PerceptualEncode(x);  // the sRGB curve below 1
  }
}

double DecodeTransfer(TOutputSpace space, double x) {
  if (!(x > 0.0)) return 0.0;
  if (x >= 1.0) return 1.0;
  switch (space) {
    case osAdobeRgb:
      return std::pow(x, kAdobeGamma);
    case osProPhoto:
      return std::pow(x, kProPhotoGamma);
    default:
      return PerceptualDecode(x);
  }
}

std::string_view SpaceName(TOutputSpace space) {
  switch (space) {
    case osDisplayP3:
      return "Display P3";
    case osAdobeRgb:
      return "Adobe RGB (1998)";
    case osProPhoto:
      return "ProPhoto RGB";
    default:
      return "sRGB";
  }
}

TMatrix3 RgbToXyz(TOutputSpace space) {
  const TSpaceDef& d = Def(space);
  TMatrix3 primaries{};
  const TChroma cols[3] = {d.Red, d.Green, d.Blue};
  for (int c = 0; c < 3; ++c) {
    primaries[0][c] = cols[c].x / cols[c].y;
    primaries[1][c] = 1.0;
    primaries[2][c] = (1.0 - cols[c].x - cols[c].y) / cols[c].y;
  }
  // Scales that make RGB (1, 1, 1) the white.
  return MatMul(primaries, Diagonal(MatSolve(primaries, WhiteXyz(d.White))));
}

TMatrix3 RgbToXyzD50(TOutputSpace space) {
  const TSpaceDef& d = Def(space);
  const TMatrix3 m = RgbToXyz(space);
  if (IsD50(d.White)) return m;
  const TVector3 coneWhite = MatApply(kBradford, WhiteXyz(d.White));
  const TVector3 coneD50 = MatApply(kBradford, IccD50);
  const TMatrix3 adapt = MatMul(
      MatInverse(kBradford),
      MatMul(Diagonal({coneD50[0] / coneWhite[0], coneD50[1] / coneWhite[1], coneD50[2] / coneWhite[2]}), kBradford));
  return MatMul(adapt, m);
}

TMatrix3 WorkingToOutputMatrix(TOutputSpace space) {
  if (space == osProPhoto) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  return MatMul(MatInverse(RgbToXyzD50(space)), RgbToXyzD50(osProPhoto));
}

std::vector<std::uint8_t> BuildIccProfile(TOutputSpace space) {
  const TMatrix3 m = RgbToXyzD50(space);
  struct TTag {
    const char* Sig;
    std::vector<std::uint8_t> Data;
  };
  const TTag tags[] = {
      {"desc", DescTag(SpaceName(space))},
      {"cprt", TextTag(kCopyright)},
      {"wtpt", XyzTag(IccD50[0], IccD50[1], IccD50[2])},
      {"rXYZ", XyzTag(m[0][0], m[1][0], m[2][0])},
      {"gXYZ", XyzTag(m[0][1], m[1][1], m[2][1])},
      {"bXYZ", XyzTag(m[0][2], m[1][2], m[2][2])},
      {"rTRC", CurveTag(space)},
  };
  constexpr std::uint32_t kEntryCount = 9;  // gTRC and bTRC share the data of rTRC
  constexpr std::uint32_t kFirstData = 128 + 4 + 12 * kEntryCount;
  auto padded = [](std::size_t n) { return static_cast<std::uint32_t>((n + 3) & ~std::size_t(3)); };

  std::uint32_t offsets[7];
  std::uint32_t total = kFirstData;
  for (int i = 0; i < 7; ++i) {
    offsets[i] = total;
    total += padded(tags[i].Data.size());
  }

  TMemorySink out;
  // Header.
  out.WriteU32BE(total);
  out.WriteU32BE(0);  // preferred CMM
  out.WriteU32BE(0x02100000);
  out.Write(std::string_view("mntrRGB XYZ "));
  for (const std::uint16_t v : {2026, 11, 10, 0, 0, 0}) out.WriteU16BE(v);
  out.Write(std::string_view("acsp"));
  const std::uint8_t zeros[44] = {};
  out.Write(zeros, 28);  // platform, flags, manufacturer, model, attributes, rendering intent
  for (const double v : IccD50) out.WriteU32BE(S15Fixed16(v));
  out.Write(std::string_view("Orvd"));
  out.Write(zeros, 44);  // no profile ID
  // Tag table.
  out.WriteU32BE(kEntryCount);
  for (int i = 0; i < 7; ++i) {
    out.Write(std::string_view(tags[i].Sig, 4));
    out.WriteU32BE(offsets[i]);
    out.WriteU32BE(static_cast<std::uint32_t>(tags[i].Data.size()));
  }
  for (const char* sig : {"gTRC", "bTRC"}) {
    out.Write(std::string_view(sig, 4));
    out.WriteU32BE(offsets[6]);
    out.WriteU32BE(static_cast<std::uint32_t>(tags[6].Data.size()));
  }
  // Tag data, each padded to a multiple of 4.
  for (const TTag& t : tags) {
    out.Write(t.Data);
    out.Write(zeros, padded(t.Data.size()) - t.Data.size());
  }
  return out.Take();
}

TOutputTransform::TOutputTransform(TOutputSpace space, TRenderIntent intent)
    : FSpace(space < OutputSpaceCount ? space : osSrgb) {
  const TMatrix3 m = WorkingToOutputMatrix(FSpace);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) FM[i * 3 + j] = static_cast<float>(m[i][j]);

  FCompress = intent == riPerceptual && FSpace != osProPhoto;
  if (FCompress) {
    FCurvePairs = CompressionCurve();
    // How far the working cube's surface reaches from the grey axis in each output channel.
    constexpr int kSteps = 32;
    std::array<double, 3> limit{0, 0, 0};
    for (int face = 0; face < 6; ++face) {
      const int fixed = face % 3;
      const int c1 = (fixed + 1) % 3;
      const int c2 = (fixed + 2) % 3;
      for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j) {
          TVector3 p{};
          p[fixed] = face / 3;
          p[c1] = static_cast<double>(i) / kSteps;
          p[c2] = static_cast<double>(j) / kSteps;
          const TVector3 t = MatApply(m, p);
          const double a = std::max({t[0], t[1], t[2]});
          if (a <= 1e-6) continue;
          for (int c = 0; c < 3; ++c) limit[c] = std::max(limit[c], (a - t[c]) / a);
        }
    }
    for (int c = 0; c < 3; ++c) {
      const double l = limit[c] * 1.01;
      FLimit[c] = static_cast<float>(l);
      FCompressChannel[c] = FLimit[c] > 1.0001f;
      // The curve's scale that maps a distance of l exactly onto 1, the edge of the gamut.
      FScale[c] = FCompressChannel[c]
                      ? static_cast<float>((l - 0.8) / std::pow(std::pow(0.2 / (l - 0.8), -1.2) - 1.0, 1.0 / 1.2))
                      : 1.0f;
    }
  }

  FTable.resize(TableSteps + 2);
  for (int i = 0; i <= TableSteps; ++i) {
    const double v = std::nearbyint(65535.0 * EncodeTransfer(FSpace, static_cast<double>(i) / TableSteps));
    FTable[i] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
  }
  FTable[TableSteps + 1] = FTable[TableSteps];

  FTablePairs.resize(2 * (TableSteps + 1));
  for (int i = 0; i <= TableSteps; ++i) {
    FTablePairs[2 * i] = FTable[i];
    FTablePairs[2 * i + 1] = static_cast<float>(FTable[i + 1]) - static_cast<float>(FTable[i]);
  }
}

// The per-pixel steps, one channel at a time; the row kernel above does the same arithmetic in
// every lane.
struct TOutputPixel {
  // Linear interpolation in a pair table at t, which is at least 0 and at most the table's steps.
  static float Interpolate(const float* pairs, float t) {
    const int i = static_cast<int>(t);
    const float f = t - static_cast<float>(i);
    return pairs[2 * i] + pairs[2 * i + 1] * f;
  }

  // With d = (a - v) / a a channel's distance from grey: w = 0.2 a - v > 0 exactly when d > 0.8;
  // x = (d - 0.8) / s and u = x / (1 + x) = w / (w + s a); the new distance 0.8 + s curve(x)
  // makes the channel a (0.2 - s curve(x)).
  static void CompressScalar(const TOutputTransform& o, float* t) {
    const float a = std::max(t[0], std::max(t[1], t[2]));
    if (!(a > 1e-7f)) return;
    for (int c = 0; c < 3; ++c) {
      const float v = t[c];
      const float s = o.FScale[c];
      const float w = kEdgeShare * a - v;
      const float u = Clamp01(w / (w + s * a));
      const float shaped = Interpolate(o.FCurvePairs, u * static_cast<float>(TOutputTransform::CurveSteps));
      if (o.FCompressChannel[c] && w > 0.0f) t[c] = a * (kEdgeShare - s * shaped);
    }
  }

  static std::uint16_t EncodeScalar(const TOutputTransform& o, float v) {
    // Clamping first gives exactly the ends: the table's first entry is 0 and its last 65535.
    const float e = Interpolate(o.FTablePairs.data(), Clamp01(v) * static_cast<float>(TOutputTransform::TableSteps));
    return static_cast<std::uint16_t>(e + 0.5f);
  }

  static void ConvertScalar(const TOutputTransform& o, float r, float g, float b, std::uint16_t* out) {
    const auto& m = o.FM;
    float t[3] = {(m[0] * r + m[1] * g) + m[2] * b, (m[3] * r + m[4] * g) + m[5] * b, (m[6] * r + m[7] * g) + m[8] * b};
    if (o.FCompress) CompressScalar(o, t);
    for (int c = 0; c < 3; ++c) out[c] = EncodeScalar(o, t[c]);
  }

  static TOutputLanes Lanes(const TOutputTransform& o) {
    return {o.FM.data(), o.FCompress, o.FScale.data(), o.FCompressChannel.data(), o.FCurvePairs, o.FTablePairs.data()};
  }
};

void TOutputTransform::Convert(float r, float g, float b, std::uint16_t& outR, std::uint16_t& outG,
                               std::uint16_t& outB) const {
  std::uint16_t out[3];
  TOutputPixel::ConvertScalar(*this, r, g, b, out);
  outR = out[0];
  outG = out[1];
  outB = out[2];
}

void TOutputTransform::ConvertRow(const float* rgb, std::uint16_t* out, std::int64_t count) const {
  const std::int64_t done = HWY_DYNAMIC_DISPATCH(ConvertPixels)(TOutputPixel::Lanes(*this), rgb, out, count);
  for (std::int64_t i = done; i < count; ++i) TOutputPixel::ConvertScalar(*this, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], out + 3 * i);
}

void TOutputTransform::ConvertScalar(float r, float g, float b, std::uint16_t out[3]) const {
  TOutputPixel::ConvertScalar(*this, r, g, b, out);
}

void TOutputTransform::Compress(float& r, float& g, float& b) const {
  if (!FCompress) return;
  float t[3] = {r, g, b};
  TOutputPixel::CompressScalar(*this, t);
  r = t[0];
  g = t[1];
  b = t[2];
}

std::uint16_t TOutputTransform::Encode(float v) const { return TOutputPixel::EncodeScalar(*this, v); }

bool TOutputTransform::OutOfGamut(float r, float g, float b) const {
  const float t0 = FM[0] * r + FM[1] * g + FM[2] * b;
  const float t1 = FM[3] * r + FM[4] * g + FM[5] * b;
  const float t2 = FM[6] * r + FM[7] * g + FM[8] * b;
  if (std::min(t0, std::min(t1, t2)) < -0.002f) return true;
  return std::max(t0, std::max(t1, t2)) > 1.002f && std::max(r, std::max(g, b)) <= 1.0f;
}

}  // namespace orvid
#endif  // HWY_ONCE
