#include "export/UColorOut.h"

#include <algorithm>
#include <cmath>

#include "core/UClamp.h"
#include "develop/UPerceptualWide.h"
#include "export/UByteSink.h"

#if defined(ORVID_HAS_X86_LEVELS)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace orvid {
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

// Distances from the grey axis up to 0.8 are left alone by the gamut compression; the rest of
// the way to the edge is this share of the brightest channel.
constexpr float kEdgeShare = 0.2f;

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
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < 3; ++row) FColumns[4 * c + row] = FM[3 * row + c];
    FScaleLanes[c] = FScale[c];
    FCompressMask[c] = FCompressChannel[c] ? 0xFFFFFFFFu : 0u;
  }
}

// The per-pixel steps. The vector form works on the three channels of a pixel at once (one
// division for three) and has no branch whose outcome depends on the colour; the scalar form is
// the same arithmetic one channel at a time. Both give identical values.
#if defined(ORVID_HAS_X86_LEVELS)
// The permutes of sixteen interleaved pixels into channels and of their words back. Channel c of
// pixel i is float 3 i + c of the 48: First takes those of the first 32 (others at 0), Second
// keeps those and takes the rest from the last 16.
struct TSplit16 {
  alignas(64) std::int32_t First[3][16];
  alignas(64) std::int32_t Second[3][16];
};
constexpr TSplit16 MakeSplit16() {
  TSplit16 s{};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16; ++i) {
      const int e = 3 * i + c;
      s.First[c][i] = e < 32 ? e : 0;
      s.Second[c][i] = e < 32 ? i : 16 + (e - 32);
    }
  return s;
}
constexpr TSplit16 kSplit16 = MakeSplit16();

// Word k of the 48 is channel k % 3 of pixel k / 3, from red and green in one vector (0 .. 31)
// and blue in the other (32 .. 47).
struct TJoin16 {
  alignas(64) std::uint16_t Pick[2][32];
};
constexpr TJoin16 MakeJoin16() {
  TJoin16 j{};
  for (int k = 0; k < 64; ++k) {
    const int i = k / 3, c = k % 3;
    j.Pick[k / 32][k % 32] = static_cast<std::uint16_t>(k >= 48 ? 0 : c == 0 ? i : c == 1 ? 16 + i : 32 + i);
  }
  return j;
}
constexpr TJoin16 kJoin16 = MakeJoin16();
#endif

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
      const float s = o.FScaleLanes[c];
      const float w = kEdgeShare * a - v;
      const float u = Clamp01(w / (w + s * a));
      const float shaped = Interpolate(o.FCurvePairs, u * static_cast<float>(TOutputTransform::CurveSteps));
      if (o.FCompressMask[c] != 0 && w > 0.0f) t[c] = a * (kEdgeShare - s * shaped);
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

#if defined(ORVID_HAS_X86_LEVELS)
  static __m128 ClampUnit(__m128 v) {  // Clamp01 in each lane: maxps gives its second operand for NaN: 0
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  }

  // Pair-table interpolation of three lanes at t (lanes within 0 .. the table's steps).
  static __m128 Interpolate(const float* pairs, __m128 t) {
    alignas(16) std::int32_t i[4];
    const __m128i whole = _mm_cvttps_epi32(t);
    _mm_store_si128(reinterpret_cast<__m128i*>(i), whole);
    const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(whole));
    const __m128 p0 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(pairs + 2 * i[0]));
    const __m128 p1 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(pairs + 2 * i[1]));
    const __m128 p2 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(pairs + 2 * i[2]));
    const __m128 p01 = _mm_unpacklo_ps(p0, p1);                             // e0 e1 s0 s1
    const __m128 entry = _mm_shuffle_ps(p01, p2, _MM_SHUFFLE(0, 0, 1, 0));  // e0 e1 e2 e2
    const __m128 step = _mm_shuffle_ps(p01, p2, _MM_SHUFFLE(1, 1, 3, 2));   // s0 s1 s2 s2
    return _mm_add_ps(entry, _mm_mul_ps(step, f));
  }

  static __m128 CompressVector(const TOutputTransform& o, __m128 t) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, t);
    const float a = std::max(lanes[0], std::max(lanes[1], lanes[2]));
    if (!(a > 1e-7f)) return t;
    const __m128 va = _mm_set1_ps(a);
    const __m128 s = _mm_load_ps(o.FScaleLanes.data());
    const __m128 edge = _mm_set1_ps(kEdgeShare);
    const __m128 w = _mm_sub_ps(_mm_mul_ps(edge, va), t);
    const __m128 u = ClampUnit(_mm_div_ps(w, _mm_add_ps(w, _mm_mul_ps(s, va))));
    const __m128 shaped =
        Interpolate(o.FCurvePairs, _mm_mul_ps(u, _mm_set1_ps(static_cast<float>(TOutputTransform::CurveSteps))));
    const __m128 compressed = _mm_mul_ps(va, _mm_sub_ps(edge, _mm_mul_ps(s, shaped)));
    const __m128 take = _mm_and_ps(_mm_cmpgt_ps(w, _mm_setzero_ps()),
                                   _mm_load_ps(reinterpret_cast<const float*>(o.FCompressMask.data())));
    return _mm_or_ps(_mm_and_ps(take, compressed), _mm_andnot_ps(take, t));
  }

  static void ConvertVector(const TOutputTransform& o, float r, float g, float b, std::uint16_t* out) {
    const float* cols = o.FColumns.data();
    __m128 t = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(cols), _mm_set1_ps(r)), _mm_mul_ps(_mm_load_ps(cols + 4), _mm_set1_ps(g))),
        _mm_mul_ps(_mm_load_ps(cols + 8), _mm_set1_ps(b)));
    if (o.FCompress) t = CompressVector(o, t);
    const __m128 e = Interpolate(
        o.FTablePairs.data(), _mm_mul_ps(ClampUnit(t), _mm_set1_ps(static_cast<float>(TOutputTransform::TableSteps))));
    alignas(16) std::int32_t v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), _mm_cvttps_epi32(_mm_add_ps(e, _mm_set1_ps(0.5f))));
    out[0] = static_cast<std::uint16_t>(v[0]);
    out[1] = static_cast<std::uint16_t>(v[1]);
    out[2] = static_cast<std::uint16_t>(v[2]);
  }
#endif

#if defined(ORVID_HAS_X86_LEVELS)
  // Pair-table interpolation of eight lanes at t (lanes within 0 .. the table's steps).
  ORVID_AVX2 static __m256 Interpolate8(const float* pairs, __m256 t) {
    const __m256i whole = _mm256_cvttps_epi32(t);
    const __m256 f = _mm256_sub_ps(t, _mm256_cvtepi32_ps(whole));
    __m256 entry, step;
    wide::GatherPairs8(pairs, _mm256_add_epi32(whole, whole), entry, step);
    return _mm256_add_ps(entry, _mm256_mul_ps(step, f));
  }

  ORVID_AVX2 static __m256 ClampUnit8(__m256 v) {  // as ClampUnit: NaN gives 0
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  }

  // Eight pixels, channel by channel, by the arithmetic of the one-pixel forms. std::max(x, y) is
  // (x < y ? y : x), which is maxps with its operands swapped, NaN and signed zeros alike.
  ORVID_AVX2 static void Convert8(const TOutputTransform& o, const float* rgb, std::uint16_t* out) {
    __m256 r, g, b;
    wide::Load8(rgb, r, g, b);
    const auto& m = o.FM;
    __m256 t[3];
    for (int c = 0; c < 3; ++c)
      t[c] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(m[3 * c]), r),
                                         _mm256_mul_ps(_mm256_set1_ps(m[3 * c + 1]), g)),
                           _mm256_mul_ps(_mm256_set1_ps(m[3 * c + 2]), b));
    if (o.FCompress) {
      const __m256 a = _mm256_max_ps(_mm256_max_ps(t[2], t[1]), t[0]);
      const __m256 live = _mm256_cmp_ps(a, _mm256_set1_ps(1e-7f), _CMP_GT_OQ);
      const __m256 edge = _mm256_set1_ps(kEdgeShare);
      const __m256 curveSteps = _mm256_set1_ps(static_cast<float>(TOutputTransform::CurveSteps));
      // A channel's new value depends only on itself and a, so each is replaced in place.
      for (int c = 0; c < 3; ++c) {
        if (o.FCompressMask[c] == 0) continue;
        const __m256 s = _mm256_set1_ps(o.FScaleLanes[c]);
        const __m256 w = _mm256_sub_ps(_mm256_mul_ps(edge, a), t[c]);
        const __m256 take = _mm256_and_ps(live, _mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_GT_OQ));
        // Most pixels lie well inside the gamut: where no lane is compressed, its curve is not read.
        if (_mm256_movemask_ps(take) == 0) continue;
        const __m256 u = ClampUnit8(_mm256_div_ps(w, _mm256_add_ps(w, _mm256_mul_ps(s, a))));
        const __m256 shaped = Interpolate8(o.FCurvePairs, _mm256_mul_ps(u, curveSteps));
        const __m256 compressed = _mm256_mul_ps(a, _mm256_sub_ps(edge, _mm256_mul_ps(s, shaped)));
        t[c] = _mm256_blendv_ps(t[c], compressed, take);
      }
    }
    const __m256 steps = _mm256_set1_ps(static_cast<float>(TOutputTransform::TableSteps));
    __m128i words[3];
    for (int c = 0; c < 3; ++c) {
      const __m256 e = Interpolate8(o.FTablePairs.data(), _mm256_mul_ps(ClampUnit8(t[c]), steps));
      // The low 16 bits of each, as the cast to a word takes them, then packed without saturating.
      const __m256i v = _mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(e, _mm256_set1_ps(0.5f))),
                                         _mm256_set1_epi32(0xFFFF));
      words[c] = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    }
    StoreWords8(words, out);
  }

  // Eight pixels' words, a channel a vector, interleaved into 24 words: each 16 bytes of the
  // output takes its words from the three channels by a shuffle of each.
  ORVID_AVX2 static void StoreWords8(const __m128i (&w)[3], std::uint16_t* out) {
    // Byte pairs of word k of the channel, or -1 -1 (zero) where another channel's word goes.
#define ORVID_W(k) static_cast<char>(2 * (k)), static_cast<char>(2 * (k) + 1)
#define ORVID_Z -1, -1
    const __m128i r0 = _mm_setr_epi8(ORVID_W(0), ORVID_Z, ORVID_Z, ORVID_W(1), ORVID_Z, ORVID_Z, ORVID_W(2), ORVID_Z);
    const __m128i g0 = _mm_setr_epi8(ORVID_Z, ORVID_W(0), ORVID_Z, ORVID_Z, ORVID_W(1), ORVID_Z, ORVID_Z, ORVID_W(2));
    const __m128i b0 = _mm_setr_epi8(ORVID_Z, ORVID_Z, ORVID_W(0), ORVID_Z, ORVID_Z, ORVID_W(1), ORVID_Z, ORVID_Z);
    const __m128i r1 = _mm_setr_epi8(ORVID_Z, ORVID_W(3), ORVID_Z, ORVID_Z, ORVID_W(4), ORVID_Z, ORVID_Z, ORVID_W(5));
    const __m128i g1 = _mm_setr_epi8(ORVID_Z, ORVID_Z, ORVID_W(3), ORVID_Z, ORVID_Z, ORVID_W(4), ORVID_Z, ORVID_Z);
    const __m128i b1 = _mm_setr_epi8(ORVID_W(2), ORVID_Z, ORVID_Z, ORVID_W(3), ORVID_Z, ORVID_Z, ORVID_W(4), ORVID_Z);
    const __m128i r2 = _mm_setr_epi8(ORVID_Z, ORVID_Z, ORVID_W(6), ORVID_Z, ORVID_Z, ORVID_W(7), ORVID_Z, ORVID_Z);
    const __m128i g2 = _mm_setr_epi8(ORVID_W(5), ORVID_Z, ORVID_Z, ORVID_W(6), ORVID_Z, ORVID_Z, ORVID_W(7), ORVID_Z);
    const __m128i b2 = _mm_setr_epi8(ORVID_Z, ORVID_W(5), ORVID_Z, ORVID_Z, ORVID_W(6), ORVID_Z, ORVID_Z, ORVID_W(7));
#undef ORVID_W
#undef ORVID_Z
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), PickWords(w, r0, g0, b0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), PickWords(w, r1, g1, b1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), PickWords(w, r2, g2, b2));
  }
  ORVID_AVX2 static __m128i PickWords(const __m128i (&w)[3], __m128i r, __m128i g, __m128i b) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w[0], r), _mm_shuffle_epi8(w[1], g)), _mm_shuffle_epi8(w[2], b));
  }

  ORVID_AVX2 static void ConvertWide(const TOutputTransform& o, const float* rgb, std::uint16_t* out,
                                     std::int64_t count) {
    for (std::int64_t i = 0; i < count; i += 8) Convert8(o, rgb + 3 * i, out + 3 * i);
  }

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start some results from a value they leave undefined on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // Sixteen lanes of Interpolate8, each half's pairs read as Interpolate8 reads them (a gather
  // instruction is faster on some processors with AVX-512 and far slower on others).
  ORVID_AVX512 static __m512 Interpolate16(const float* pairs, __m512 t) {
    const __m512i whole = _mm512_cvttps_epi32(t);
    const __m512 f = _mm512_sub_ps(t, _mm512_cvtepi32_ps(whole));
    const __m512i twice = _mm512_add_epi32(whole, whole);
    __m256 entry[2], step[2];
    wide::GatherPairs8(pairs, _mm512_castsi512_si256(twice), entry[0], step[0]);
    wide::GatherPairs8(pairs, _mm512_extracti64x4_epi64(twice, 1), entry[1], step[1]);
    return _mm512_add_ps(Join16(entry[0], entry[1]), _mm512_mul_ps(Join16(step[0], step[1]), f));
  }

  ORVID_AVX512 static __m512 Join16(__m256 lo, __m256 hi) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
  }

  // Convert8 for sixteen pixels, by the same operations in the same order.
  ORVID_AVX512 static void Convert16(const TOutputTransform& o, const float* rgb, std::uint16_t* out) {
    const __m512 p0 = _mm512_loadu_ps(rgb), p1 = _mm512_loadu_ps(rgb + 16), p2 = _mm512_loadu_ps(rgb + 32);
    __m512 ch[3];
    for (int c = 0; c < 3; ++c) {
      const __m512 low = _mm512_permutex2var_ps(p0, _mm512_load_si512(kSplit16.First[c]), p1);
      ch[c] = _mm512_permutex2var_ps(low, _mm512_load_si512(kSplit16.Second[c]), p2);
    }
    const __m512 r = ch[0], g = ch[1], b = ch[2];
    const auto& m = o.FM;
    __m512 t[3];
    for (int c = 0; c < 3; ++c)
      t[c] = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(m[3 * c]), r),
                                         _mm512_mul_ps(_mm512_set1_ps(m[3 * c + 1]), g)),
                           _mm512_mul_ps(_mm512_set1_ps(m[3 * c + 2]), b));
    if (o.FCompress) {
      const __m512 a = _mm512_max_ps(_mm512_max_ps(t[2], t[1]), t[0]);
      const __mmask16 live = _mm512_cmp_ps_mask(a, _mm512_set1_ps(1e-7f), _CMP_GT_OQ);
      const __m512 edge = _mm512_set1_ps(kEdgeShare);
      const __m512 curveSteps = _mm512_set1_ps(static_cast<float>(TOutputTransform::CurveSteps));
      for (int c = 0; c < 3; ++c) {
        if (o.FCompressMask[c] == 0) continue;
        const __m512 s = _mm512_set1_ps(o.FScaleLanes[c]);
        const __m512 w = _mm512_sub_ps(_mm512_mul_ps(edge, a), t[c]);
        const __mmask16 take = _mm512_mask_cmp_ps_mask(live, w, _mm512_setzero_ps(), _CMP_GT_OQ);
        if (take == 0) continue;
        const __m512 u = _mm512_min_ps(_mm512_max_ps(_mm512_div_ps(w, _mm512_add_ps(w, _mm512_mul_ps(s, a))),
                                                     _mm512_setzero_ps()),
                                       _mm512_set1_ps(1.0f));
        const __m512 shaped = Interpolate16(o.FCurvePairs, _mm512_mul_ps(u, curveSteps));
        const __m512 compressed = _mm512_mul_ps(a, _mm512_sub_ps(edge, _mm512_mul_ps(s, shaped)));
        t[c] = _mm512_mask_blend_ps(take, t[c], compressed);
      }
    }
    const __m512 steps = _mm512_set1_ps(static_cast<float>(TOutputTransform::TableSteps));
    __m256i words[3];
    for (int c = 0; c < 3; ++c) {
      const __m512 clamped = _mm512_min_ps(_mm512_max_ps(t[c], _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
      const __m512 e = Interpolate16(o.FTablePairs.data(), _mm512_mul_ps(clamped, steps));
      // The low 16 bits of each, as the cast to a word takes them.
      words[c] = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(_mm512_add_ps(e, _mm512_set1_ps(0.5f))));
    }
    const __m512i rg = _mm512_inserti64x4(_mm512_castsi256_si512(words[0]), words[1], 1);
    const __m512i bb = _mm512_castsi256_si512(words[2]);
    _mm512_storeu_si512(out, _mm512_permutex2var_epi16(rg, _mm512_load_si512(kJoin16.Pick[0]), bb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi16(rg, _mm512_load_si512(kJoin16.Pick[1]), bb)));
  }

  // Sixteen pixels a step, then eight.
  ORVID_AVX512 static void ConvertWide16(const TOutputTransform& o, const float* rgb, std::uint16_t* out,
                                         std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 16 <= count; i += 16) Convert16(o, rgb + 3 * i, out + 3 * i);
    if (i < count) Convert8(o, rgb + 3 * i, out + 3 * i);
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

  static void Convert(const TOutputTransform& o, float r, float g, float b, std::uint16_t* out) {
#if defined(ORVID_HAS_X86_LEVELS)
    ConvertVector(o, r, g, b, out);
#else
    ConvertScalar(o, r, g, b, out);
#endif
  }
};

void TOutputTransform::Convert(float r, float g, float b, std::uint16_t& outR, std::uint16_t& outG,
                               std::uint16_t& outB) const {
  std::uint16_t out[3];
  TOutputPixel::Convert(*this, r, g, b, out);
  outR = out[0];
  outG = out[1];
  outB = out[2];
}

void TOutputTransform::ConvertRow(const float* rgb, std::uint16_t* out, std::int64_t count) const {
#if defined(ORVID_HAS_X86_LEVELS)
  const std::int64_t wide = wide::WidePixels(count);
  if (wide > 0) {
    if (CpuLevel() >= TCpuLevel::Avx512)
      TOutputPixel::ConvertWide16(*this, rgb, out, wide);
    else
      TOutputPixel::ConvertWide(*this, rgb, out, wide);
  }
  rgb += 3 * wide;
  out += 3 * wide;
  count -= wide;
#endif
  for (std::int64_t i = 0; i < count; ++i, rgb += 3, out += 3)
    TOutputPixel::Convert(*this, rgb[0], rgb[1], rgb[2], out);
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
