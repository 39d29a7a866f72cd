#include "export/UJpegWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "core/UCpuLevels.h"
#include "core/UErrors.h"
#include "core/UParallel.h"
#include "develop/UPixelBufferPool.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "export/UJpegWriter.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Bit k set where coefficient k of the block is not zero: each vector's lanes compared with zero,
// their bits packed in lane order after the vectors' before.
std::uint64_t NonZeroCoefs(const std::int16_t* HWY_RESTRICT b) {
  const hn::CappedTag<std::int16_t, 64> d;
  // The bytes of a vector's bits, read back as written (a wider read would wait for the write).
  constexpr std::size_t kBytes = (hn::MaxLanes(d) + 7) / 8;
  const std::size_t n = hn::Lanes(d);
  std::uint64_t m = 0;
  for (std::size_t k = 0; k < 64; k += n) {
    std::uint8_t bits[8] = {};
    hn::StoreMaskBits(d, hn::Ne(hn::LoadU(d, b + k), hn::Zero(d)), bits);
    std::uint64_t set = 0;
    std::memcpy(&set, bits, kBytes);
    m |= set << k;
  }
  return m;
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

HWY_EXPORT(NonZeroCoefs);

namespace {

// Zigzag position -> natural (row-major) index.
constexpr std::uint8_t kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Annex K.1 and K.2 quantisers, natural order.
constexpr std::uint8_t kLumaBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t kChromaBase[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                          24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                          99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Annex K.3 to K.6 Huffman tables.
constexpr std::uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

THuffSpec StandardSpec(int table) {
  THuffSpec s;
  const std::uint8_t* bits = table == 0   ? kDcLumaBits
                             : table == 1 ? kDcChromaBits
                             : table == 2 ? kAcLumaBits
                                          : kAcChromaBits;
  std::copy(bits, bits + 16, s.Bits.begin());
  if (table < 2)
    s.Values.assign(kDcValues, kDcValues + 12);
  else if (table == 2)
    s.Values.assign(kAcLumaValues, kAcLumaValues + 162);
  else
    s.Values.assign(kAcChromaValues, kAcChromaValues + 162);
  return s;
}

// Scale factors of the AAN DCT: 1, then cos(k pi / 16) x sqrt(2).
constexpr double kAanScale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                 1.0, 0.785694958, 0.541196100, 0.275899379};

struct TQuantTable {
  std::uint8_t Values[64];  // natural order
  float Reciprocal[64];     // natural order; folds in the DCT's output scale
  // Reciprocal[n] as a double, eight times over (once for each of the eight blocks transformed
  // together), so the quantiser runs down one straight array.
  double Wide[64 * 8];
};

TQuantTable MakeQuantTable(const std::uint8_t* base, int quality) {
  const int q = std::clamp(quality, 1, 100);
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  TQuantTable t;
  for (int i = 0; i < 64; ++i) {
    const int v = std::clamp((base[i] * scale + 50) / 100, 1, 255);
    t.Values[i] = static_cast<std::uint8_t>(v);
    t.Reciprocal[i] = static_cast<float>(1.0 / (v * kAanScale[i / 8] * kAanScale[i % 8] * 8.0));
    for (int b = 0; b < 8; ++b) t.Wide[i * 8 + b] = t.Reciprocal[i];
  }
  return t;
}

// The coefficients of a whole component, not cleared (the transform writes every block). A large
// array starts on huge pages: the transform touches each page once, and with 4 KiB pages taking
// them from the system costs more than the transform itself.
class TCoefArray {
 public:
  TCoefArray() = default;
  explicit TCoefArray(std::size_t count)
      : bytes_(BytesFor(count)), data_(static_cast<std::int16_t*>(PixelBufferPool().Take(bytes_))) {}
  ~TCoefArray() { reset(); }
  TCoefArray(const TCoefArray&) = delete;
  TCoefArray& operator=(const TCoefArray&) = delete;
  TCoefArray& operator=(TCoefArray&& other) noexcept {
    reset();
    std::swap(bytes_, other.bytes_);
    std::swap(data_, other.data_);
    return *this;
  }
  std::int16_t* get() const { return data_; }
  void reset() noexcept {
    if (data_ != nullptr) PixelBufferPool().Give(data_, bytes_);
    data_ = nullptr;
  }
  // The bytes of an array of `count` coefficients.
  static std::size_t BytesFor(std::size_t count) { return TPixelBufferPool::BlockFor(count * sizeof(std::int16_t)); }

 private:
  std::size_t bytes_ = 0;
  std::int16_t* data_ = nullptr;
};

// One colour component: 0 Y, 1 Cb, 2 Cr.
struct TComponent {
  // 64 a block in zigzag order, blocks row by row, BlocksW a row. Not cleared when allocated: the
  // transform writes every block, and the first touch of its pages then happens in parallel.
  TCoefArray Coefs;
  std::int32_t BlocksW = 0;
  std::int32_t BlocksH = 0;
  std::int32_t UsedW = 0;  // blocks the picture covers: a one-component scan runs over these
  std::int32_t UsedH = 0;
  std::int32_t HV = 0x11;
  bool Luma = false;
};

struct TScan {
  std::vector<int> Comps;
  int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

struct TScanContext {
  const TComponent* Comps = nullptr;  // three
  int McuCols = 0;
  int McuRows = 0;
  bool Progressive = false;
};

struct THuffTable {
  std::uint16_t Code[256];
  std::uint8_t Size[256];
  // For a baseline scan, whose symbols are followed by (symbol & 15) bits: the code shifted past
  // those bits, and the length of both above bit 32, so a symbol and its bits are one OR.
  std::uint64_t Joined[256];
};

// Annex C: canonical codes in order of length, then of the values' order.
THuffTable MakeHuffTable(const THuffSpec& spec) {
  THuffTable t{};
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < spec.Bits[len - 1] && k < spec.Values.size(); ++i, ++k) {
      const int sym = spec.Values[k];
      t.Code[sym] = static_cast<std::uint16_t>(code);
      t.Size[sym] = static_cast<std::uint8_t>(len);
      t.Joined[sym] = (std::uint64_t(len + (sym & 15)) << 32) | (std::uint64_t{code} << (sym & 15));
      ++code;
    }
    code <<= 1;
  }
  return t;
}

// Counts of one row, in table order (0 DC luma, 1 DC chroma, 2 AC luma, 3 AC chroma). A row holds
// at most a few million symbols, so 32 bits suffice; the sum over rows is 64-bit.
using TFreqs = std::array<std::array<std::uint32_t, 257>, 4>;
using TFreqSums = std::array<std::array<std::uint64_t, 257>, 4>;

// A row's coded bytes, in runs of its encode (TPooledRuns).
using TCodedRow = std::span<const std::uint8_t>;

// Room kept free before each block: the most one block (with a pending end-of-band run and its
// correction bits) can give, twice over for stuffed bytes, with margin.
constexpr std::size_t kBlockRoom = 2048;

// Entropy-coded output of one row. Data grows by doubling and is not cleared: only the first
// Count bytes are ever read.
struct TBitWriter {
  std::unique_ptr<std::uint8_t[]> Data;
  std::size_t Capacity = 0;
  std::size_t Count = 0;
  std::uint64_t Accumulator = 0;  // pending bits at the low end (and stale ones above them)
  int Free = 64;                  // 64 less the pending bits, at least 1

  void Start() {
    if (!Data) {
      Capacity = 4096;
      Data.reset(new std::uint8_t[Capacity]);
    }
    Count = 0;
    Accumulator = 0;
    Free = 64;
  }

  void Reserve() {
    if (Capacity - Count >= kBlockRoom) [[likely]]
      return;
    Grow();
  }
  [[gnu::noinline]] void Grow() {
    const std::size_t grown = std::max(2 * Capacity, Count + kBlockRoom);
    std::unique_ptr<std::uint8_t[]> d(new std::uint8_t[grown]);
    std::memcpy(d.get(), Data.get(), Count);
    Data = std::move(d);
    Capacity = grown;
  }
};

// Where the block coders put symbols and bits: counted (Gather) or written.
template <bool Gather>
struct TOut;

// Counting: a symbol adds one to its count; raw bits do nothing.
template <>
struct TOut<true> {
  TFreqs& F;
  explicit TOut(TFreqs& freqs, const THuffTable*, TBitWriter*) : F(freqs) {}
  void Done() {}
  void Symbol(int t, int sym) { ++F[t][sym]; }
  void SymbolBits(int t, int sym, std::uint32_t, int) { ++F[t][sym]; }
  void Raw(std::uint32_t, int) {}
  void RawArray(const std::uint8_t*, int) {}
};

// The bit writer's state held in locals while a block is coded, so that a byte stored (which may
// alias anything) does not force it to be read again: bits fill a 64-bit word and leave it 64 at a time, and a cheap test
// finds the rare word with a 0xFF byte, which then goes out byte by byte with a 0x00 after each 0xFF.
template <>
struct TOut<false> {
  const THuffTable* T;
  TBitWriter* W;
  std::uint8_t* P;
  std::uint64_t Acc;
  int Free;

  TOut(TFreqs&, const THuffTable* tables, TBitWriter* w) : T(tables), W(w) {
    w->Reserve();
    P = w->Data.get() + w->Count;
    Acc = w->Accumulator;
    Free = w->Free;
  }
  void Done() {
    W->Count = static_cast<std::size_t>(P - W->Data.get());
    W->Accumulator = Acc;
    W->Free = Free;
  }

  // value < 2^n, n <= 32. The bits that do not fit go on in a fresh word; those of value already
  // written stay above them in Acc, and are shifted out before they could be written again.
  void Put(std::uint64_t value, int n) {
    if (n < Free) {
      Acc = (Acc << n) | value;
      Free -= n;
      return;
    }
    const int over = n - Free;
    Out64((Acc << Free) | (value >> over));
    Acc = value;
    Free = 64 - over;
  }
  void Out64(std::uint64_t w) {
    const std::uint64_t x = ~w;  // a 0xFF byte of w is a zero byte of x
    if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
      const std::uint64_t big = __builtin_bswap64(w);
      std::memcpy(P, &big, 8);
      P += 8;
    } else {
      for (int shift = 56; shift >= 0; shift -= 8) OutByte(static_cast<std::uint8_t>(w >> shift));
    }
  }
  void OutByte(std::uint8_t b) {
    *P++ = b;
    if (b == 0xFF) *P++ = 0;
  }
  // One-bits up to a whole byte, then every pending byte.
  void Pad() {
    const int fill = Free % 8;  // 64 - Free pending bits
    if (fill != 0) Put((1u << fill) - 1, fill);
    for (int shift = 64 - Free - 8; shift >= 0; shift -= 8) OutByte(static_cast<std::uint8_t>(Acc >> shift));
    Free = 64;
  }
  // Room for one more block; the buffer may move.
  void Room() {
    const auto count = static_cast<std::size_t>(P - W->Data.get());
    if (W->Capacity - count >= kBlockRoom) [[likely]]
      return;
    W->Count = count;
    W->Grow();
    P = W->Data.get() + count;
  }
  // An entry of THuffTable::Joined and the bits that follow its symbol.
  void PutJoined(std::uint64_t e, std::uint32_t bits) { Put(static_cast<std::uint32_t>(e) | bits, static_cast<int>(e >> 32)); }
  // A baseline symbol and the (sym & 15) bits that follow it (bits < 2^(sym & 15)).
  void Joined(int t, int sym, std::uint32_t bits) {
    const std::uint64_t e = T[t].Joined[sym];
    Put(static_cast<std::uint32_t>(e) | bits, static_cast<int>(e >> 32));
  }

  void Symbol(int t, int sym) { Put(T[t].Code[sym], T[t].Size[sym]); }
  // A symbol's code followed by the low n bits of value.
  void SymbolBits(int t, int sym, std::uint32_t value, int n) {
    const std::uint64_t v = value & ((std::uint64_t{1} << n) - 1);
    Put((std::uint64_t{T[t].Code[sym]} << n) | v, T[t].Size[sym] + n);
  }
  void Raw(std::uint32_t value, int n) { Put(value & ((std::uint64_t{1} << n) - 1), n); }
  // Bits held one a byte, packed 24 at a time.
  void RawArray(const std::uint8_t* bits, int n) {
    while (n > 0) {
      const int take = std::min(n, 24);
      std::uint32_t v = 0;
      for (int i = 0; i < take; ++i) v = (v << 1) | bits[i];
      Put(v, take);
      bits += take;
      n -= take;
    }
  }
};

// The coder of one restart interval. Gather counts symbols instead of writing them; everything
// else runs the same, so the counts match the written data exactly. A task reuses one coder for
// its rows, with Reset between them.
template <bool Gather>
struct TRowCoder {
  TBitWriter Writer;                   // not used when counting
  TFreqs Freqs{};                      // only when counting
  const THuffTable* Tables = nullptr;  // four
  int Pred[3] = {0, 0, 0};
  std::uint32_t EobRun = 0;
  int EobBitCount = 0;
  std::uint8_t EobBits[1024];  // held-back correction bits; flushed once past 937
  std::uint8_t BlockBits[64];

  void Reset() {
    if constexpr (Gather)
      Freqs = {};
    else
      Writer.Start();
    Pred[0] = Pred[1] = Pred[2] = 0;
    EobRun = 0;
    EobBitCount = 0;
  }
  TOut<Gather> Out() { return TOut<Gather>(Freqs, Tables, &Writer); }

  // The pending end-of-band run and the correction bits held back with it.
  void EmitEobRun(TOut<Gather>& o, int acTable) {
    if (EobRun > 0) {
      const int n = std::bit_width(EobRun) - 1;
      o.SymbolBits(acTable, n << 4, EobRun, n);
      EobRun = 0;
    }
    o.RawArray(EobBits, EobBitCount);
    EobBitCount = 0;
  }

  // Ends the row: the pending run of a one-component scan and padding to a whole byte. The row's
  // bytes (none when counting) are the writer's until the next Reset.
  std::span<const std::uint8_t> Finish(bool single, int acTable) {
    TOut<Gather> o = Out();
    if (single) EmitEobRun(o, acTable);
    if constexpr (!Gather) o.Pad();
    o.Done();
    if constexpr (Gather) return {};
    else return {Writer.Data.get(), Writer.Count};
  }
};

constexpr int BitCount(int magnitude) { return std::bit_width(static_cast<unsigned>(magnitude)); }

// A value's bit count s in bits 16 and up, and the s bits a symbol is followed by below: the
// value itself, or for a negative one the value less one.
constexpr std::uint32_t MagnitudeOf(int v) {
  const int s = BitCount(v < 0 ? -v : v);
  return static_cast<std::uint32_t>(s) << 16 |
         (static_cast<std::uint32_t>(v < 0 ? v - 1 : v) & ((std::uint32_t{1} << s) - 1));
}

// MagnitudeOf of -2048..2047, which holds every value 8-bit samples give.
struct TMagnitudes {
  std::uint32_t Of[4096];
  constexpr TMagnitudes() : Of() {
    for (int v = -2048; v < 2048; ++v) Of[v + 2048] = MagnitudeOf(v);
  }
};
constexpr TMagnitudes kMagnitudes;

inline std::uint32_t Magnitude(int v) {
  if (static_cast<unsigned>(v + 2048) < 4096u) [[likely]]
    return kMagnitudes.Of[v + 2048];
  return MagnitudeOf(v);
}

// Bit k set when coefficient k of the block is not zero once its magnitude is shifted right by
// al. The compare and the packing of the flags vectorise; the flags of eight coefficients become
// eight bits by one multiplication.
inline std::uint64_t PackFlags(const std::uint8_t* z) {
  std::uint64_t m = 0;
  for (int g = 0; g < 8; ++g) {
    std::uint64_t x;
    std::memcpy(&x, z + 8 * g, 8);
    m |= ((x * 0x0102040810204080ull) >> 56) << (8 * g);
  }
  return m;
}

inline std::uint64_t NonZeroMask(const std::int16_t* b) { return HWY_DYNAMIC_DISPATCH(NonZeroCoefs)(b); }

inline std::uint64_t NonZeroMask(const std::int16_t* b, int al) {
  std::uint8_t z[64];
  const int limit = 1 << al;  // |v| >> al is not zero when |v| reaches 2^al
  for (int k = 0; k < 64; ++k) z[k] = b[k] >= limit || b[k] <= -limit;
  return PackFlags(z);
}

// Bits ss..se.
inline std::uint64_t BandMask(int ss, int se) {
  const std::uint64_t upTo = se >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (se + 1)) - 1;
  return upTo & ~((std::uint64_t{1} << ss) - 1);
}

// A baseline block from its DC, the positions of its non-zero AC coefficients (bits 1..63 of nz)
// and next(k), which gives the coefficient at position k, asked in increasing order.
template <bool G, class TNext>
inline void CodeBaselineCoefs(TRowCoder<G>& rc, int dc, std::uint64_t nz, TNext next, int& pred, int dcT, int acT) {
  TOut<G> o = rc.Out();
  if constexpr (!G) {
    // Writing: each symbol and its bits in one step from the joined codes.
    const std::uint32_t d = Magnitude(dc - pred);
    pred = dc;
    o.Joined(dcT, static_cast<int>(d >> 16), d & 0xFFFF);
    int last = 0;
    while (nz != 0) {
      const int k = std::countr_zero(nz);
      nz &= nz - 1;
      int r = k - last - 1;
      while (r > 15) {
        o.Joined(acT, 0xF0, 0);
        r -= 16;
      }
      const std::uint32_t m = Magnitude(next(k));
      o.Joined(acT, (r << 4) + static_cast<int>(m >> 16), m & 0xFFFF);
      last = k;
    }
    if (last < 63) o.Joined(acT, 0x00, 0);
    o.Done();
    return;
  }
  const int diff = dc - pred;
  pred = dc;
  const int ds = BitCount(diff < 0 ? -diff : diff);
  o.SymbolBits(dcT, ds, static_cast<std::uint32_t>(diff < 0 ? diff - 1 : diff), ds);
  // Runs of zeros come from the distance between set bits, so zeros cost nothing.
  int last = 0;
  while (nz != 0) {
    const int k = std::countr_zero(nz);
    nz &= nz - 1;
    int r = k - last - 1;
    while (r > 15) {
      o.Symbol(acT, 0xF0);
      r -= 16;
    }
    const int v = next(k);
    const int s = BitCount(v < 0 ? -v : v);
    o.SymbolBits(acT, (r << 4) + s, static_cast<std::uint32_t>(v < 0 ? v - 1 : v), s);
    last = k;
  }
  if (last < 63) o.Symbol(acT, 0x00);
  o.Done();
}

template <bool G>
inline void CodeBaselineBlock(TRowCoder<G>& rc, const std::int16_t* b, int& pred, int dcT, int acT) {
  CodeBaselineCoefs(rc, b[0], NonZeroMask(b) & ~std::uint64_t{1}, [b](int k) { return int{b[k]}; }, pred, dcT, acT);
}

template <bool G>
inline void CodeDcFirstBlock(TRowCoder<G>& rc, const std::int16_t* b, int& pred, int dcT, int al) {
  TOut<G> o = rc.Out();
  const int v = b[0] >> al;  // arithmetic: rounds towards minus infinity
  const int diff = v - pred;
  pred = v;
  const int s = BitCount(diff < 0 ? -diff : diff);
  o.SymbolBits(dcT, s, static_cast<std::uint32_t>(diff < 0 ? diff - 1 : diff), s);
  o.Done();
}

template <bool G>
inline void CodeDcRefineBlock(TRowCoder<G>& rc, const std::int16_t* b, int al) {
  TOut<G> o = rc.Out();
  o.Raw(static_cast<std::uint32_t>(b[0] >> al) & 1u, 1);
  o.Done();
}

template <bool G>
inline void CodeAcFirstBlock(TRowCoder<G>& rc, const std::int16_t* b, int acT, int ss, int se, int al) {
  TOut<G> o = rc.Out();
  std::uint64_t nz = NonZeroMask(b, al) & BandMask(ss, se);
  int last = ss - 1;
  while (nz != 0) {
    const int k = std::countr_zero(nz);
    nz &= nz - 1;
    int r = k - last - 1;
    if (rc.EobRun > 0) rc.EmitEobRun(o, acT);
    while (r > 15) {
      o.Symbol(acT, 0xF0);
      r -= 16;
    }
    const int v = b[k];
    const int m = (v < 0 ? -v : v) >> al;
    const int s = BitCount(m);
    o.SymbolBits(acT, (r << 4) + s, static_cast<std::uint32_t>(v < 0 ? ~m : m), s);
    last = k;
  }
  if (last < se && ++rc.EobRun == 0x7FFF) rc.EmitEobRun(o, acT);
  o.Done();
}

template <bool G>
inline void CodeAcRefineBlock(TRowCoder<G>& rc, const std::int16_t* b, int acT, int ss, int se, int al) {
  TOut<G> o = rc.Out();
  int a[64];
  int eob = 0;
  for (int k = ss; k <= se; ++k) {
    const int v = b[k];
    a[k] = (v < 0 ? -v : v) >> al;
    if (a[k] == 1) eob = k;
  }
  int r = 0;
  int held = 0;  // correction bits of this block not yet written
  for (int k = ss; k <= se; ++k) {
    if (a[k] == 0) {
      ++r;
      continue;
    }
    while (r > 15 && k <= eob) {
      rc.EmitEobRun(o, acT);
      o.Symbol(acT, 0xF0);
      r -= 16;
      o.RawArray(rc.BlockBits, held);
      held = 0;
    }
    if (a[k] > 1) {  // already non-zero in an earlier scan: one correction bit
      rc.BlockBits[held++] = static_cast<std::uint8_t>(a[k] & 1);
      continue;
    }
    rc.EmitEobRun(o, acT);
    o.SymbolBits(acT, (r << 4) + 1, b[k] > 0 ? 1u : 0u, 1);
    o.RawArray(rc.BlockBits, held);
    held = 0;
    r = 0;
  }
  if (r > 0 || held > 0) {
    ++rc.EobRun;
    std::memcpy(rc.EobBits + rc.EobBitCount, rc.BlockBits, static_cast<std::size_t>(held));
    rc.EobBitCount += held;
    if (rc.EobRun == 0x7FFF || rc.EobBitCount > 937) rc.EmitEobRun(o, acT);
  }
  o.Done();
}

enum class TCoderKind { Baseline, DcFirst, DcRefine, AcFirst, AcRefine };

// What the row tasks of one scan read.
struct TScanJob {
  const TScanContext* X = nullptr;
  const TScan* S = nullptr;
  TCoderKind Kind = TCoderKind::Baseline;
  const THuffTable* Tables = nullptr;  // four; null in a counting pass
};

// The blocks of one MCU row of a component: Base is the first block of its (first) block row,
// Stride the blocks a block row; a 2x2 component keeps its second block row Stride blocks on.
struct TBlockView {
  const std::int16_t* Base = nullptr;
  int Stride = 0;
};

template <bool G, TCoderKind K>
inline void CodeInterleavedBlock(TRowCoder<G>& rc, const TScanJob& job, const std::int16_t* b, int ci) {
  const bool luma = job.X->Comps[ci].Luma;
  if constexpr (K == TCoderKind::Baseline)
    CodeBaselineBlock(rc, b, rc.Pred[ci], luma ? 0 : 1, luma ? 2 : 3);
  else if constexpr (K == TCoderKind::DcFirst)
    CodeDcFirstBlock(rc, b, rc.Pred[ci], luma ? 0 : 1, job.S->Al);
  else
    CodeDcRefineBlock(rc, b, job.S->Al);
}

// Calls f(block, component) for MCUs 0..count-1 of the views, each component of the scan in order
// with its blocks: the order blocks are coded in.
template <class F>
inline void ForEachMcuBlock(const TScanJob& job, const TBlockView* views, int count, F&& f) {
  for (int m = 0; m < count; ++m)
    for (const int ci : job.S->Comps) {
      const TBlockView& v = views[ci];
      if (job.X->Comps[ci].HV == 0x22) {
        const std::int16_t* top = v.Base + static_cast<std::size_t>(2 * m) * 64;
        const std::int16_t* bottom = top + static_cast<std::size_t>(v.Stride) * 64;
        f(top, ci);
        f(top + 64, ci);
        f(bottom, ci);
        f(bottom + 64, ci);
      } else {
        f(v.Base + static_cast<std::size_t>(m) * 64, ci);
      }
    }
}

template <bool G, TCoderKind K>
void CodeMcus(TRowCoder<G>& rc, const TScanJob& job, const TBlockView* views, int count) {
  ForEachMcuBlock(job, views, count,
                  [&](const std::int16_t* b, int ci) { CodeInterleavedBlock<G, K>(rc, job, b, ci); });
}

template <bool G, TCoderKind K>
void CodeRowBlocks(TRowCoder<G>& rc, const TScanJob& job, int row) {
  const TScanContext& x = *job.X;
  if constexpr (K == TCoderKind::Baseline || K == TCoderKind::DcFirst || K == TCoderKind::DcRefine) {
    TBlockView views[3];
    for (const int ci : job.S->Comps) {
      const TComponent& c = x.Comps[ci];
      const std::size_t blockRow = static_cast<std::size_t>(c.HV == 0x22 ? 2 * row : row);
      views[ci] = {c.Coefs.get() + blockRow * static_cast<std::size_t>(c.BlocksW) * 64, c.BlocksW};
    }
    CodeMcus<G, K>(rc, job, views, x.McuCols);
  } else {
    const TComponent& c = x.Comps[job.S->Comps[0]];
    const int acT = c.Luma ? 2 : 3;
    const std::int16_t* b = c.Coefs.get() + static_cast<std::size_t>(row) * static_cast<std::size_t>(c.BlocksW) * 64;
    for (int i = 0; i < c.UsedW; ++i, b += 64) {
      if constexpr (K == TCoderKind::AcFirst)
        CodeAcFirstBlock(rc, b, acT, job.S->Ss, job.S->Se, job.S->Al);
      else
        CodeAcRefineBlock(rc, b, acT, job.S->Ss, job.S->Se, job.S->Al);
    }
  }
}

// Codes one row of the scan from a fresh start; the bytes go to `out`, a run of `store` (not when
// counting).
template <bool G>
void CodeRow(TRowCoder<G>& rc, const TScanJob& job, int row, TPooledRuns* store, TCodedRow* out) {
  rc.Reset();
  switch (job.Kind) {
    case TCoderKind::Baseline:
      CodeRowBlocks<G, TCoderKind::Baseline>(rc, job, row);
      break;
    case TCoderKind::DcFirst:
      CodeRowBlocks<G, TCoderKind::DcFirst>(rc, job, row);
      break;
    case TCoderKind::DcRefine:
      CodeRowBlocks<G, TCoderKind::DcRefine>(rc, job, row);
      break;
    case TCoderKind::AcFirst:
      CodeRowBlocks<G, TCoderKind::AcFirst>(rc, job, row);
      break;
    case TCoderKind::AcRefine:
      CodeRowBlocks<G, TCoderKind::AcRefine>(rc, job, row);
      break;
  }
  const bool single = job.S->Comps.size() == 1;
  const std::span<const std::uint8_t> bytes = rc.Finish(single, single && job.X->Comps[job.S->Comps[0]].Luma ? 2 : 3);
  if constexpr (!G) *out = store->Copy(bytes);
}

// ---- The picture pipeline ----

// The state of one EncodeJpeg call shared with its row tasks.
struct TEncodeState {
  const std::uint8_t* Pixels = nullptr;  // the whole picture, or null when Rows gives it
  const TJpegRows* Rows = nullptr;
  const TJpegBands* Bands = nullptr;  // when set, Rows gives only the rows of the band last made
  int Width = 0;
  int Height = 0;
  bool Half = false;  // 4:2:0
  int McuW = 8;
  int McuH = 8;
  int McuCols = 0;
  int McuRows = 0;
  TQuantTable LumaQ;
  TQuantTable ChromaQ;
  TComponent Comps[3];
};

// The MCUs and blocks of a picture of width x height, 4:2:0 with `half`.
void LayOut(TEncodeState& st, int width, int height, bool half) {
  st.Width = width;
  st.Height = height;
  st.Half = half;
  st.McuW = st.McuH = st.Half ? 16 : 8;
  st.McuCols = (st.Width + st.McuW - 1) / st.McuW;
  st.McuRows = (st.Height + st.McuH - 1) / st.McuH;
  for (int ci = 0; ci < 3; ++ci) {
    TComponent& c = st.Comps[ci];
    c.Luma = ci == 0;
    c.BlocksW = st.McuCols;
    c.BlocksH = st.McuRows;
    c.UsedW = st.McuCols;
    c.UsedH = st.McuRows;
    if (st.Half) {
      if (ci == 0) {
        c.HV = 0x22;
        c.BlocksW = 2 * st.McuCols;
        c.BlocksH = 2 * st.McuRows;
        c.UsedW = (st.Width + 7) / 8;
        c.UsedH = (st.Height + 7) / 8;
      } else {
        c.UsedW = ((st.Width + 1) / 2 + 7) / 8;
        c.UsedH = ((st.Height + 1) / 2 + 7) / 8;
      }
    }
  }
}

// A row task transforms 8 MCUs at a time, so its samples stay in the first-level cache.
constexpr int kChunkMcus = 8;
constexpr int kChunkMaxPx = kChunkMcus * 16;

struct alignas(64) TTransformScratch {
  float Y[16 * kChunkMaxPx];  // lines x chunk width
  float Cb[16 * kChunkMaxPx];
  float Cr[16 * kChunkMaxPx];
  float Cb2[8 * 64];  // box-averaged chroma of a 4:2:0 chunk
  float Cr2[8 * 64];
  float Work[64 * 8];  // eight blocks, coefficient-major, block-minor
};

// Where a chunk's blocks go: Base is the chunk's first block, Stride the blocks a block row.
struct TBlockOut {
  std::int16_t* Base = nullptr;
  int Stride = 0;
};

// The kernels below are inlined into TransformChunk, which is compiled for the wider x86-64 levels
// too (core/UCpuLevels.h): the three-byte pixels need their shuffles, and the double-precision
// steps gain most from wide vectors.
#define ORVID_INLINE [[gnu::always_inline]] inline

ORVID_INLINE void ConvertPixels(const std::uint8_t* __restrict rgb, int n, float* __restrict y, float* __restrict cb,
                                float* __restrict cr) {
  for (int i = 0; i < n; ++i) {
    const double r = rgb[3 * i];
    const double g = rgb[3 * i + 1];
    const double b = rgb[3 * i + 2];
    y[i] = static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b - 128.0);
    cb[i] = static_cast<float>(-0.168736 * r - 0.331264 * g + 0.5 * b);
    cr[i] = static_cast<float>(0.5 * r - 0.418688 * g - 0.081312 * b);
  }
}

// One pass of the AAN forward DCT over eight blocks at once (one block a lane): sample k of line
// i of every block is at w[i * Next + k * Step], eight lanes from there.
template <int Step, int Next>
ORVID_INLINE void DctPass(float* __restrict w) {
  constexpr float c707 = 0.707106781f, c382 = 0.382683433f, c541 = 0.541196100f, c1306 = 1.306562965f;
  for (int i = 0; i < 8; ++i) {
    float* __restrict q = w + i * Next;
    for (int l = 0; l < 8; ++l) {
      const float d0 = q[l], d1 = q[l + Step], d2 = q[l + 2 * Step], d3 = q[l + 3 * Step];
      const float d4 = q[l + 4 * Step], d5 = q[l + 5 * Step], d6 = q[l + 6 * Step], d7 = q[l + 7 * Step];
      const float tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
      const float tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
      float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
      q[l] = tmp10 + tmp11;
      q[l + 4 * Step] = tmp10 - tmp11;
      const float z1 = (tmp12 + tmp13) * c707;
      q[l + 2 * Step] = tmp13 + z1;
      q[l + 6 * Step] = tmp13 - z1;
      tmp10 = tmp4 + tmp5;
      tmp11 = tmp5 + tmp6;
      tmp12 = tmp6 + tmp7;
      const float z5 = (tmp10 - tmp12) * c382;
      const float z2 = c541 * tmp10 + z5;
      const float z4 = c1306 * tmp12 + z5;
      const float z3 = tmp11 * c707;
      const float z11 = tmp7 + z3, z13 = tmp7 - z3;
      q[l + 5 * Step] = z13 + z2;
      q[l + 3 * Step] = z13 - z2;
      q[l + Step] = z11 + z4;
      q[l + 7 * Step] = z11 - z4;
    }
  }
}

// Blocks 0..count-1 of a strip of eight side by side (8 lines of `stride` samples) through the DCT
// (rows, then columns; its output scale is folded into the reciprocals) and the quantiser into
// dst, 64 coefficients a block in zigzag order.
ORVID_INLINE void TransformBlocks(const float* __restrict plane, int stride, const TQuantTable& q,
                                  std::int16_t* __restrict dst, int count, float* __restrict work) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      float* __restrict out = work + (8 * r + c) * 8;
      const float* in = plane + r * stride + c;
      for (int b = 0; b < 8; ++b) out[b] = in[8 * b];
    }
  DctPass<8, 64>(work);
  DctPass<64, 8>(work);
  std::int16_t natural[64 * 8];  // coefficient-major, block-minor
  for (int i = 0; i < 64 * 8; ++i)
    natural[i] =
        static_cast<std::int16_t>(static_cast<int>(static_cast<double>(work[i]) * q.Wide[i] + 16384.5) - 16384);
  std::int16_t quantised[64 * 8];  // zigzag-major, block-minor
  for (int k = 0; k < 64; ++k) std::memcpy(quantised + k * 8, natural + kNatural[k] * 8, sizeof(std::int16_t) * 8);
  // Read along the rows, stored across: eight blocks' coefficients transposed a row at a time.
  if (count == 8) {
    for (int k = 0; k < 64; ++k)
      for (int b = 0; b < 8; ++b) dst[b * 64 + k] = quantised[k * 8 + b];
  } else {
    for (int k = 0; k < 64; ++k)
      for (int b = 0; b < count; ++b) dst[b * 64 + k] = quantised[k * 8 + b];
  }
}

// MCUs 8 chunk .. 8 chunk + 7 of one MCU row (fewer at the right edge) into out[0..2].
ORVID_LEVEL_BODY void TransformChunkBody(const TEncodeState& st, int mcuRow, const std::uint8_t* lines, int chunk,
                                        const TBlockOut* out, TTransformScratch& s) {
  const int px = kChunkMcus * st.McuW;
  const int x0 = chunk * px;
  const int mcus = std::min(kChunkMcus, st.McuCols - chunk * kChunkMcus);
  const int real = std::min(px, st.Width - x0);
  for (int l = 0; l < st.McuH; ++l) {
    float* yl = s.Y + l * px;
    float* cbl = s.Cb + l * px;
    float* crl = s.Cr + l * px;
    const int y = mcuRow * st.McuH + l;
    if (y >= st.Height) {  // below the picture: the last line again
      std::memcpy(yl, yl - px, sizeof(float) * static_cast<std::size_t>(px));
      std::memcpy(cbl, cbl - px, sizeof(float) * static_cast<std::size_t>(px));
      std::memcpy(crl, crl - px, sizeof(float) * static_cast<std::size_t>(px));
      continue;
    }
    const std::uint8_t* src = lines + (static_cast<std::size_t>(l) * st.Width + x0) * 3;
    ConvertPixels(src, real, yl, cbl, crl);
    for (int i = real; i < px; ++i) {  // right of the picture: the last column again
      yl[i] = yl[real - 1];
      cbl[i] = cbl[real - 1];
      crl[i] = crl[real - 1];
    }
  }
  if (!st.Half) {
    TransformBlocks(s.Y, px, st.LumaQ, out[0].Base, mcus, s.Work);
    TransformBlocks(s.Cb, px, st.ChromaQ, out[1].Base, mcus, s.Work);
    TransformBlocks(s.Cr, px, st.ChromaQ, out[2].Base, mcus, s.Work);
    return;
  }
  // 4:2:0: sixteen Y blocks across, two block rows; chroma averaged over 2 x 2 samples.
  for (int by = 0; by < 2; ++by)
    for (int h = 0; h < 2; ++h) {
      const int count = std::clamp(2 * mcus - 8 * h, 0, 8);
      if (count == 0) continue;
      TransformBlocks(s.Y + by * 8 * px + h * 64, px, st.LumaQ,
                      out[0].Base + (static_cast<std::size_t>(by) * out[0].Stride + 8 * h) * 64, count, s.Work);
    }
  const float* planes[2] = {s.Cb, s.Cr};
  float* halves[2] = {s.Cb2, s.Cr2};
  for (int p = 0; p < 2; ++p) {
    const float* in = planes[p];
    float* o = halves[p];
    for (int r = 0; r < 8; ++r) {
      const float* a = in + 2 * r * px;
      const float* b = a + px;
      for (int j = 0; j < 64; ++j) o[r * 64 + j] = (a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) * 0.25f;
    }
    TransformBlocks(o, 64, st.ChromaQ, out[1 + p].Base, mcus, s.Work);
  }
}
ORVID_LEVELS(void, TransformChunk,
             (const TEncodeState& st, int mcuRow, const std::uint8_t* lines, int chunk, const TBlockOut* out,
              TTransformScratch& s),
             (st, mcuRow, lines, chunk, out, s))

// The lines of one row of MCUs a row task transforms (those inside the picture): straight from the
// picture, or asked of the row source into the task's own buffer, so no whole picture need exist.
class TMcuLines {
 public:
  // The buffer is left unset: the row source writes every byte of the lines it is asked for.
  explicit TMcuLines(const TEncodeState& st)
      : st_(st),
        buffer_(st.Pixels == nullptr
                    ? new std::uint8_t[static_cast<std::size_t>(st.McuH) * static_cast<std::size_t>(st.Width) * 3]
                    : nullptr) {}
  const std::uint8_t* Of(int mcuRow) {
    const int first = mcuRow * st_.McuH;
    if (st_.Pixels != nullptr) return st_.Pixels + static_cast<std::size_t>(first) * static_cast<std::size_t>(st_.Width) * 3;
    (*st_.Rows)(first, std::min(st_.McuH, st_.Height - first), buffer_.get());
    return buffer_.get();
  }

 private:
  const TEncodeState& st_;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// Runs body over every row of MCUs on the pool: at once, or band by band where the row source
// makes its rows a band at a time (each band made before its rows are asked for).
void ForEachMcuRow(const TEncodeState& st, const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (st.Bands == nullptr || st.Bands->Rows < 1) {
    ParallelRows(st.McuRows, body);
    return;
  }
  const int per = std::max(1, st.Bands->Rows / st.McuH);
  for (int m = 0; m < st.McuRows; m += per) {
    const int end = std::min(m + per, st.McuRows);
    const int first = m * st.McuH;
    st.Bands->Make(first, std::min(end * st.McuH, st.Height) - first);
    ParallelRows(end - m, [&](std::int64_t b, std::int64_t e) { body(m + b, m + e); });
  }
}

// Blocks a chunk spans across in a component (two for each 4:2:0 Y MCU).
int ChunkBlocksAcross(const TComponent& c) { return kChunkMcus * (c.HV == 0x22 ? 2 : 1); }

// The row tasks' shared set-up: a transform scratch and one chunk of blocks of each component.
struct TJpegChunkBlocks {
  std::unique_ptr<TTransformScratch> Scratch = std::make_unique<TTransformScratch>();
  std::vector<std::int16_t> Local[3];
  TBlockOut Outs[3];
  TBlockView Views[3];

  explicit TJpegChunkBlocks(const TEncodeState& st) {
    for (int ci = 0; ci < 3; ++ci) {
      const TComponent& c = st.Comps[ci];
      const int across = ChunkBlocksAcross(c);
      Local[ci].assign(static_cast<std::size_t>(across) * (c.HV == 0x22 ? 2 : 1) * 64, 0);
      Outs[ci] = {Local[ci].data(), across};
      Views[ci] = {Local[ci].data(), across};
    }
  }
  // MCUs in the chunk.
  static int Mcus(const TEncodeState& st, int chunk) { return std::min(kChunkMcus, st.McuCols - chunk * kChunkMcus); }
};

int JpegChunkCount(const TEncodeState& st) { return (st.McuCols + kChunkMcus - 1) / kChunkMcus; }

// What a row task works with, kept for the next task once it is done: the pool hands out many
// small tasks, and each making its buffers anew (and the system clearing their fresh pages) cost
// as much as their work. Freed with the pool, when the encoding is over.
template <class T>
class TTaskStates {
 public:
  explicit TTaskStates(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}

  // A state for one task, given back when the lease ends (also when the task raises).
  class TLease {
   public:
    TLease(TTaskStates& owner, std::unique_ptr<T> state) : owner_(owner), state_(std::move(state)) {}
    ~TLease() { owner_.Give(std::move(state_)); }
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    T& operator*() const { return *state_; }
    T* operator->() const { return state_.get(); }

   private:
    TTaskStates& owner_;
    std::unique_ptr<T> state_;
  };

  TLease Take() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<T> state = std::move(free_.back());
        free_.pop_back();
        return TLease(*this, std::move(state));
      }
    }
    return TLease(*this, make_());
  }

 private:
  void Give(std::unique_ptr<T> state) noexcept {
    if (!state) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
      free_.push_back(std::move(state));
    } catch (...) {  // no room to keep it: let it go
    }
  }

  std::function<std::unique_ptr<T>()> make_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

// A baseline scan with standard tables straight from the picture, by rows of MCUs on every core:
// each row task transforms a chunk into blocks of its own and codes them at once.
void TransformAndCodeRows(const TEncodeState& st, const TScanJob& job, TPooledRuns& store, TCodedRow* rows) {
  struct TTask {
    TJpegChunkBlocks Blocks;
    TMcuLines Lines;
    TRowCoder<false> Coder;
    explicit TTask(const TEncodeState& s) : Blocks(s), Lines(s) {}
  };
  TTaskStates<TTask> states([&st] { return std::make_unique<TTask>(st); });
  ForEachMcuRow(st, [&](std::int64_t begin, std::int64_t end) {
    const auto task = states.Take();
    TJpegChunkBlocks& blocks = task->Blocks;
    TMcuLines& lines = task->Lines;
    TRowCoder<false>* rc = &task->Coder;
    rc->Tables = job.Tables;
    for (std::int64_t row = begin; row < end; ++row) {
      rc->Reset();
      const std::uint8_t* px = lines.Of(static_cast<int>(row));
      for (int chunk = 0; chunk < JpegChunkCount(st); ++chunk) {
        TransformChunk(st, static_cast<int>(row), px, chunk, blocks.Outs, *blocks.Scratch);
        CodeMcus<false, TCoderKind::Baseline>(*rc, job, blocks.Views, TJpegChunkBlocks::Mcus(st, chunk));
      }
      rows[row] = store.Copy(rc->Finish(false, 0));
    }
  });
}

// The blocks of one row of MCUs in coding order, kept between counting and writing with only
// their non-zero coefficients: a baseline scan's tables need the symbols of the whole picture
// before its first row is written. Both lie in a run of the encode's kept runs, which takes the
// row's coded bytes in turn where they fit.
struct TKeptRow {
  const std::uint64_t* Masks = nullptr;  // a block's non-zero AC coefficients as bits 1..63
  const std::int16_t* Values = nullptr;  // a block's DC, then its non-zero ACs in zigzag order
  std::uint8_t* Run = nullptr;
  std::size_t RunBytes = 0;
};

// A kept block written with the joined codes of its DC and AC tables; v is past its DC and comes
// back past its last value.
inline void WriteKeptBlock(TOut<false>& o, const std::uint64_t* dc, const std::uint64_t* ac, int diff, std::uint64_t nz,
                           const std::int16_t*& v) {
  const std::uint32_t d = Magnitude(diff);
  o.PutJoined(dc[d >> 16], d & 0xFFFF);
  // The zeros before each coefficient are the zero bits below it once the mask is shifted past
  // the one before; the block ends with an end-of-block code unless its last coefficient is set.
  const bool endCode = (nz >> 63) == 0;
  nz >>= 1;
  while (nz != 0) {
    auto r = static_cast<unsigned>(std::countr_zero(nz));
    nz = nz >> r >> 1;
    for (; r > 15; r -= 16) o.PutJoined(ac[0xF0], 0);
    const std::uint32_t m = Magnitude(*v++);
    o.PutJoined(ac[(r << 4) + (m >> 16)], m & 0xFFFF);
  }
  if (endCode) o.PutJoined(ac[0x00], 0);
}

// Codes a kept row, the bit writer's state held for the whole row; its bytes are the coder's.
std::span<const std::uint8_t> WriteKeptRow(TRowCoder<false>& rc, const TScanJob& job, const TKeptRow& kept) {
  rc.Reset();
  struct TUse {
    int Blocks;
    const std::uint64_t* Dc;
    const std::uint64_t* Ac;
  } use[3];
  for (int ci = 0; ci < 3; ++ci) {
    const TComponent& c = job.X->Comps[ci];
    use[ci] = {c.HV == 0x22 ? 4 : 1, job.Tables[c.Luma ? 0 : 1].Joined, job.Tables[c.Luma ? 2 : 3].Joined};
  }
  const std::uint64_t* mask = kept.Masks;
  const std::int16_t* v = kept.Values;
  int pred[3] = {0, 0, 0};
  TOut<false> o = rc.Out();
  for (int m = 0; m < job.X->McuCols; ++m)
    for (int ci = 0; ci < 3; ++ci)
      for (int n = use[ci].Blocks; n > 0; --n) {
        o.Room();
        const int dc = *v++;
        WriteKeptBlock(o, use[ci].Dc, use[ci].Ac, dc - pred[ci], *mask++, v);
        pred[ci] = dc;
      }
  o.Done();
  return rc.Finish(false, 0);
}

// The counting pass of a baseline scan with built tables: each row task transforms its rows, keeps
// their blocks in kept[row], a run of `store`, and counts their symbols into freqs[row] as it keeps
// them: the same symbols WriteKeptRow writes.
void TransformAndKeepRows(const TEncodeState& st, const TScanJob& job, TPooledRuns& store, TKeptRow* kept,
                          TFreqs* freqs) {
  // Room for a whole row of blocks with every coefficient, then copied to its exact size; left
  // unset, as only what a row wrote is copied.
  std::size_t rowBlocks = 0;
  for (const TComponent& c : st.Comps) rowBlocks += static_cast<std::size_t>(c.BlocksW) * (c.HV == 0x22 ? 2 : 1);
  struct TTask {
    TJpegChunkBlocks Blocks;
    TMcuLines Lines;
    std::unique_ptr<std::uint64_t[]> Masks;
    std::unique_ptr<std::int16_t[]> Values;
    TTask(const TEncodeState& s, std::size_t blocks)
        : Blocks(s), Lines(s), Masks(new std::uint64_t[blocks]), Values(new std::int16_t[blocks * 64]) {}
  };
  TTaskStates<TTask> states([&st, rowBlocks] { return std::make_unique<TTask>(st, rowBlocks); });
  ForEachMcuRow(st, [&](std::int64_t begin, std::int64_t end) {
    const auto task = states.Take();
    TJpegChunkBlocks& blocks = task->Blocks;
    TMcuLines& lines = task->Lines;
    for (std::int64_t row = begin; row < end; ++row) {
      std::uint64_t* mask = task->Masks.get();
      std::int16_t* value = task->Values.get();
      TFreqs& f = freqs[row];
      f = {};
      std::uint32_t* dcCounts[3];
      std::uint32_t* acCounts[3];
      for (int ci = 0; ci < 3; ++ci) {
        dcCounts[ci] = f[st.Comps[ci].Luma ? 0 : 1].data();
        acCounts[ci] = f[st.Comps[ci].Luma ? 2 : 3].data();
      }
      int pred[3] = {0, 0, 0};
      const std::uint8_t* px = lines.Of(static_cast<int>(row));
      for (int chunk = 0; chunk < JpegChunkCount(st); ++chunk) {
        TransformChunk(st, static_cast<int>(row), px, chunk, blocks.Outs, *blocks.Scratch);
        ForEachMcuBlock(job, blocks.Views, TJpegChunkBlocks::Mcus(st, chunk), [&](const std::int16_t* b, int ci) {
          std::uint32_t* ac = acCounts[ci];
          std::uint64_t nz = NonZeroMask(b) & ~std::uint64_t{1};
          *mask++ = nz;
          *value++ = b[0];
          ++dcCounts[ci][Magnitude(b[0] - pred[ci]) >> 16];
          pred[ci] = b[0];
          int last = 0;
          while (nz != 0) {
            const int k = std::countr_zero(nz);
            nz &= nz - 1;
            const int v = b[k];
            *value++ = static_cast<std::int16_t>(v);
            int r = k - last - 1;
            for (; r > 15; r -= 16) ++ac[0xF0];
            ++ac[(r << 4) + static_cast<int>(Magnitude(v) >> 16)];
            last = k;
          }
          if (last < 63) ++ac[0x00];
        });
      }
      const std::size_t masks = static_cast<std::size_t>(mask - task->Masks.get());
      const std::size_t values = static_cast<std::size_t>(value - task->Values.get());
      std::uint8_t* run = store.Room(masks * sizeof(std::uint64_t) + values * sizeof(std::int16_t));
      std::memcpy(run, task->Masks.get(), masks * sizeof(std::uint64_t));
      std::memcpy(run + masks * sizeof(std::uint64_t), task->Values.get(), values * sizeof(std::int16_t));
      kept[row] = {reinterpret_cast<const std::uint64_t*>(run),
                   reinterpret_cast<const std::int16_t*>(run + masks * sizeof(std::uint64_t)), run,
                   masks * sizeof(std::uint64_t) + values * sizeof(std::int16_t)};
    }
  });
}

// The writing pass: each kept row coded with the built tables. Its bytes take the place of what was
// kept of it where they fit (they take about half of it; more only for blocks far noisier than any
// 8-bit picture's), else a run of `store`.
void CodeKeptRows(const TEncodeState& st, const TScanJob& job, const TKeptRow* kept, TPooledRuns& store,
                  TCodedRow* rows) {
  TTaskStates<TRowCoder<false>> coders([] { return std::make_unique<TRowCoder<false>>(); });
  ParallelRows(st.McuRows, [&](std::int64_t begin, std::int64_t end) {
    const auto rc = coders.Take();
    rc->Tables = job.Tables;
    for (std::int64_t row = begin; row < end; ++row) {
      const TKeptRow& k = kept[row];
      const std::span<const std::uint8_t> coded = WriteKeptRow(*rc, job, k);
      if (coded.size() <= k.RunBytes) {
        if (!coded.empty()) std::memcpy(k.Run, coded.data(), coded.size());
        rows[row] = {k.Run, coded.size()};
      } else {
        rows[row] = store.Copy(coded);
      }
    }
  });
}

// ---- File layout ----

void Marker(TByteSink& s, std::uint8_t code) {
  s.WriteByte(0xFF);
  s.WriteByte(code);
}

void Segment(TByteSink& s, std::uint8_t code, std::size_t payload) {
  Marker(s, code);
  s.WriteU16BE(static_cast<std::uint16_t>(payload + 2));
}

constexpr std::size_t kIccChunk = 65519;
constexpr std::size_t kMaxSegmentPayload = 65533;

void WriteHeaders(TByteSink& s, const TEncodeInfo& info, const TEncodeState& st, bool progressive) {
  Marker(s, 0xD8);
  Segment(s, 0xE0, 14);
  s.Write(std::string_view("JFIF\0", 5));
  s.WriteByte(1);
  s.WriteByte(1);
  if (info.Dpi < 1) {
    s.WriteByte(0);
    s.WriteU16BE(1);
    s.WriteU16BE(1);
  } else {
    const auto d = static_cast<std::uint16_t>(std::min(info.Dpi, 65535));
    s.WriteByte(1);
    s.WriteU16BE(d);
    s.WriteU16BE(d);
  }
  s.WriteByte(0);
  s.WriteByte(0);

  if (!info.Exif.empty() && info.Exif.size() + 6 <= kMaxSegmentPayload) {
    Segment(s, 0xE1, info.Exif.size() + 6);
    s.Write(std::string_view("Exif\0\0", 6));
    s.Write(info.Exif);
  }

  if (!info.IccProfile.empty()) {
    const std::size_t n = (info.IccProfile.size() + kIccChunk - 1) / kIccChunk;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = i * kIccChunk;
      const std::size_t len = std::min(kIccChunk, info.IccProfile.size() - at);
      Segment(s, 0xE2, 14 + len);
      s.Write(std::string_view("ICC_PROFILE\0", 12));
      s.WriteByte(static_cast<std::uint8_t>(i + 1));
      s.WriteByte(static_cast<std::uint8_t>(n));
      s.Write(info.IccProfile.data() + at, len);
    }
  }

  Segment(s, 0xDB, 130);
  s.WriteByte(0x00);
  for (int k = 0; k < 64; ++k) s.WriteByte(st.LumaQ.Values[kNatural[k]]);
  s.WriteByte(0x01);
  for (int k = 0; k < 64; ++k) s.WriteByte(st.ChromaQ.Values[kNatural[k]]);

  Segment(s, progressive ? 0xC2 : 0xC0, 15);
  s.WriteByte(8);
  s.WriteU16BE(static_cast<std::uint16_t>(st.Height));
  s.WriteU16BE(static_cast<std::uint16_t>(st.Width));
  s.WriteByte(3);
  for (int ci = 0; ci < 3; ++ci) {
    s.WriteByte(static_cast<std::uint8_t>(ci + 1));
    s.WriteByte(static_cast<std::uint8_t>(st.Comps[ci].HV));
    s.WriteByte(ci == 0 ? 0 : 1);
  }
}

// The tables a scan codes with, in table order.
std::array<bool, 4> TablesUsed(const TScanContext& x, const TScan& scan) {
  std::array<bool, 4> used{};
  if (scan.Ss == 0 && scan.Ah >= 1) return used;  // DC refinement: raw bits only
  for (const int ci : scan.Comps) {
    const bool luma = x.Comps[ci].Luma;
    if (scan.Ss == 0) used[luma ? 0 : 1] = true;
    if (!x.Progressive || scan.Ss > 0) used[luma ? 2 : 3] = true;
  }
  return used;
}

TCoderKind KindOf(const TScanContext& x, const TScan& scan) {
  if (scan.Comps.size() > 1) {
    if (!x.Progressive) return TCoderKind::Baseline;
    return scan.Ah == 0 ? TCoderKind::DcFirst : TCoderKind::DcRefine;
  }
  return scan.Ah == 0 ? TCoderKind::AcFirst : TCoderKind::AcRefine;
}

// One scan, coded and ready to be written.
struct TScanOutput {
  TScan Scan;
  std::array<bool, 4> Used{};
  THuffSpec Specs[4];
  bool WriteTables = false;
  int UnitsPerRow = 0;
  std::vector<TCodedRow> Rows;

  std::size_t Bytes() const {
    std::size_t n = 64 + 2 * Rows.size();  // segments and restart markers, roughly
    for (const THuffSpec& spec : Specs) n += spec.Values.size();
    for (const TCodedRow& row : Rows) n += row.size();
    return n;
  }
};

// Table segments (when the scan writes them), restart interval, scan header, then the rows with a
// restart marker between each two.
void EmitScan(TByteSink& s, const TScanContext& x, const TScanOutput& o) {
  if (o.WriteTables)
    for (int t = 0; t < 4; ++t) {
      if (!o.Used[t]) continue;
      Segment(s, 0xC4, 17 + o.Specs[t].Values.size());
      s.WriteByte(static_cast<std::uint8_t>((t >= 2 ? 0x10 : 0x00) | (t & 1)));
      s.Write(o.Specs[t].Bits.data(), 16);
      s.Write(o.Specs[t].Values);
    }
  Segment(s, 0xDD, 2);
  s.WriteU16BE(static_cast<std::uint16_t>(o.UnitsPerRow));
  Segment(s, 0xDA, 4 + 2 * o.Scan.Comps.size());
  s.WriteByte(static_cast<std::uint8_t>(o.Scan.Comps.size()));
  for (const int ci : o.Scan.Comps) {
    s.WriteByte(static_cast<std::uint8_t>(ci + 1));
    s.WriteByte(x.Comps[ci].Luma ? 0x00 : 0x11);
  }
  s.WriteByte(static_cast<std::uint8_t>(o.Scan.Ss));
  s.WriteByte(static_cast<std::uint8_t>(o.Scan.Se));
  s.WriteByte(static_cast<std::uint8_t>(o.Scan.Ah * 16 + o.Scan.Al));
  for (std::size_t r = 0; r < o.Rows.size(); ++r) {
    s.Write(o.Rows[r]);
    if (r + 1 < o.Rows.size()) Marker(s, static_cast<std::uint8_t>(0xD0 + r % 8));
  }
}

// The tables built from the counts of every row, summed in row order, for the tables the scan uses.
void BuildOptimalSpecs(const std::vector<TFreqs>& freqs, TScanOutput& o) {
  TFreqSums sums{};
  for (const TFreqs& f : freqs)
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 257; ++i) sums[t][i] += f[t][i];
  for (int t = 0; t < 4; ++t)
    if (o.Used[t]) o.Specs[t] = OptimalHuffSpec(sums[t]);
}

// One progressive scan over the stored coefficients: the counting pass and table building, then
// every row coded in parallel.
TScanOutput CodeScan(const TScanContext& x, const TScan& scan, TPooledRuns& store) {
  TScanOutput o;
  o.Scan = scan;
  const bool interleaved = scan.Comps.size() > 1;
  const TComponent& c0 = x.Comps[scan.Comps[0]];
  const int rows = interleaved ? x.McuRows : c0.UsedH;
  o.UnitsPerRow = interleaved ? x.McuCols : c0.UsedW;
  o.Used = TablesUsed(x, scan);
  o.WriteTables = true;

  TScanJob job{&x, &o.Scan, KindOf(x, scan), nullptr};
  std::vector<TFreqs> freqs(static_cast<std::size_t>(rows));
  ParallelRows(rows, [&](std::int64_t begin, std::int64_t end) {
    auto rc = std::make_unique<TRowCoder<true>>();
    for (std::int64_t r = begin; r < end; ++r) {
      CodeRow(*rc, job, static_cast<int>(r), nullptr, nullptr);
      freqs[static_cast<std::size_t>(r)] = rc->Freqs;
    }
  });
  BuildOptimalSpecs(freqs, o);
  THuffTable tables[4]{};
  for (int t = 0; t < 4; ++t)
    if (o.Used[t]) tables[t] = MakeHuffTable(o.Specs[t]);
  job.Tables = tables;

  o.Rows.resize(static_cast<std::size_t>(rows));
  ParallelRows(rows, [&](std::int64_t begin, std::int64_t end) {
    auto rc = std::make_unique<TRowCoder<false>>();
    rc->Tables = tables;
    for (std::int64_t r = begin; r < end; ++r)
      CodeRow(*rc, job, static_cast<int>(r), &store, &o.Rows[static_cast<std::size_t>(r)]);
  });
  return o;
}

const std::vector<TScan>& ProgressiveScript() {
  static const std::vector<TScan> script = {
      {{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2},       {{2}, 1, 63, 0, 1}, {{1}, 1, 63, 0, 1}, {{0}, 6, 63, 0, 2},
      {{0}, 1, 63, 2, 1},      {{0, 1, 2}, 0, 0, 1, 0}, {{2}, 1, 63, 1, 0}, {{1}, 1, 63, 1, 0}, {{0}, 1, 63, 1, 0},
  };
  return script;
}

}  // namespace

THuffSpec OptimalHuffSpec(const std::array<std::uint64_t, 257>& counts) {
  std::array<std::uint64_t, 257> freq = counts;
  freq[256] = 1;  // reserves the all-ones code
  int codeSize[257] = {};
  int others[257];
  std::fill(std::begin(others), std::end(others), -1);
  for (;;) {
    int c1 = -1;
    std::uint64_t v = ~std::uint64_t{0};
    for (int i = 0; i <= 256; ++i)
      if (freq[i] != 0 && freq[i] <= v) {
        v = freq[i];
        c1 = i;
      }
    int c2 = -1;
    v = ~std::uint64_t{0};
    for (int i = 0; i <= 256; ++i)
      if (freq[i] != 0 && freq[i] <= v && i != c1) {
        v = freq[i];
        c2 = i;
      }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    ++codeSize[c1];
    while (others[c1] >= 0) {
      c1 = others[c1];
      ++codeSize[c1];
    }
    others[c1] = c2;
    ++codeSize[c2];
    while (others[c2] >= 0) {
      c2 = others[c2];
      ++codeSize[c2];
    }
  }
  // A code can grow as long as the number of symbols; lengths past 16 are folded down.
  int bits[258] = {};
  int maxLen = 0;
  for (int i = 0; i <= 256; ++i)
    if (codeSize[i] > 0) {
      ++bits[codeSize[i]];
      maxLen = std::max(maxLen, codeSize[i]);
    }
  for (int i = maxLen; i > 16; --i)
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  int last = 16;
  while (last > 0 && bits[last] == 0) --last;
  if (last > 0) --bits[last];  // drops the reserved symbol

  THuffSpec spec;
  std::size_t total = 0;
  for (int i = 1; i <= 16; ++i) {
    spec.Bits[i - 1] = static_cast<std::uint8_t>(bits[i]);
    total += static_cast<std::size_t>(bits[i]);
  }
  for (int len = 1; len <= maxLen && spec.Values.size() < total; ++len)
    for (int sym = 0; sym < 256 && spec.Values.size() < total; ++sym)
      if (codeSize[sym] == len) spec.Values.push_back(static_cast<std::uint8_t>(sym));
  return spec;
}

namespace {

// A block's coded bytes in a photo's noise: about 5 at quality 50, 17 at 90, 23 at 95 and 40 at
// 100, where the quantisation keeps nearly every coefficient.
double CodedBytesPerBlock(int quality) {
  const double q = std::clamp(quality, 1, 100) / 100.0;
  const double q4 = q * q * q * q, q32 = std::pow(q4, 8);
  return 4 + 20 * q4 + 16 * q32;
}

// A block kept between the passes of built tables: the mask of its coefficients (8 bytes) and its
// values, about two bytes for each coded byte.
double KeptBytesPerBlock(int quality) { return 8 + 2 * CodedBytesPerBlock(quality); }

std::uint64_t BlocksOf(const TEncodeState& st) {
  std::uint64_t blocks = 0;
  for (const TComponent& c : st.Comps)
    blocks += static_cast<std::uint64_t>(c.BlocksW) * static_cast<std::uint64_t>(c.BlocksH);
  return blocks;
}

}  // namespace

TEncoderBytes JpegEncoderBytes(int width, int height, int quality, TJpegChroma chroma, unsigned options) {
  TEncodeState st;
  LayOut(st, std::clamp(width, 1, 65500), std::clamp(height, 1, 65500), chroma == jcHalf);
  const bool progressive = (options & JpegOptionProgressive) != 0;
  const bool optimize = progressive || (options & JpegOptionOptimize) != 0;
  const auto blocks = static_cast<double>(BlocksOf(st));
  std::uint64_t coefs = 0;
  for (const TComponent& c : st.Comps)
    coefs += TCoefArray::BytesFor(static_cast<std::size_t>(c.BlocksW) * static_cast<std::size_t>(c.BlocksH) * 64);
  TEncoderBytes bytes;
  bytes.File = static_cast<std::uint64_t>(blocks * CodedBytesPerBlock(quality)) + 4096;
  // Every scan's coded rows are held until the file is written, in the block of runs that Encode
  // takes for them; with built tables they mostly take the place of the kept blocks in theirs.
  const auto runs = [](double b) { return std::uint64_t{TPixelBufferPool::BlockFor(static_cast<std::size_t>(b))}; };
  if (progressive) bytes.Held = runs(blocks * CodedBytesPerBlock(quality)) + coefs;  // every coefficient too
  else if (optimize) bytes.Held = bytes.File + runs(blocks * KeptBytesPerBlock(quality));
  else bytes.Held = runs(blocks * CodedBytesPerBlock(quality));
  // Each task's scratch, blocks and row coder with its row's bytes (measured: some 128 KiB), and
  // with built tables a row of blocks with room for every coefficient.
  std::uint64_t task = std::uint64_t{128} << 10;
  if (optimize && !progressive)
    for (const TComponent& c : st.Comps)
      task += static_cast<std::uint64_t>(c.BlocksW) * (c.HV == 0x22 ? 2 : 1) * (8 + 64 * sizeof(std::int16_t));
  bytes.Held += static_cast<std::uint64_t>(ParallelThreads()) * task;
  return bytes;
}

namespace {

void CheckJpegSize(int width, int height, const TEncodeInfo& info) {
  if (width > 65500 || height > 65500) throw EOrvidError("JPEG: the picture is too large for the format");
  // The chunk count and number are one byte each.
  if (info.IccProfile.size() > 255 * kIccChunk) throw EOrvidError("JPEG: the ICC profile is too large for the format");
}

// The picture of `st` (its pixels or its row source set) as a complete file.
void Encode(std::unique_ptr<TEncodeState> st, const TEncodeInfo& info, int quality, TByteSink& stream,
            unsigned options) {
  const bool progressive = (options & JpegOptionProgressive) != 0;
  const bool optimize = progressive || (options & JpegOptionOptimize) != 0;
  st->LumaQ = MakeQuantTable(kLumaBase, quality);
  st->ChromaQ = MakeQuantTable(kChromaBase, quality);
  TScanContext x{st->Comps, st->McuCols, st->McuRows, progressive};
  const TScan baseline{{0, 1, 2}, 0, 63, 0, 0};

  // Every scan's coded rows until the file is written, and a baseline scan's kept blocks, whose
  // runs then take their rows' coded bytes (the others only go where those do not fit).
  const auto blocks = static_cast<double>(BlocksOf(*st));
  TPooledRuns codedRuns(optimize && !progressive ? TPooledRuns::BlockBytes
                                                 : static_cast<std::size_t>(blocks * CodedBytesPerBlock(quality)));
  TPooledRuns keptRuns(optimize && !progressive ? static_cast<std::size_t>(blocks * KeptBytesPerBlock(quality)) : 0);
  std::vector<TScanOutput> scans;
  if (!progressive) {
    // One baseline scan. Built tables need the symbols of the whole picture before the first row
    // is written; in between, only each block's non-zero coefficients are kept, not the whole
    // picture's coefficient arrays.
    TScanOutput& o = scans.emplace_back();
    o.Scan = baseline;
    o.Used = {true, true, true, true};
    o.WriteTables = true;
    o.UnitsPerRow = st->McuCols;
    TScanJob job{&x, &o.Scan, TCoderKind::Baseline, nullptr};
    std::vector<TKeptRow> kept;
    if (optimize) {
      kept.resize(static_cast<std::size_t>(st->McuRows));
      std::vector<TFreqs> freqs(static_cast<std::size_t>(st->McuRows));
      TransformAndKeepRows(*st, job, keptRuns, kept.data(), freqs.data());
      BuildOptimalSpecs(freqs, o);
    } else {
      for (int t = 0; t < 4; ++t) o.Specs[t] = StandardSpec(t);
    }
    THuffTable tables[4];
    for (int t = 0; t < 4; ++t) tables[t] = MakeHuffTable(o.Specs[t]);
    job.Tables = tables;
    o.Rows.resize(static_cast<std::size_t>(st->McuRows));
    if (optimize)
      CodeKeptRows(*st, job, kept.data(), codedRuns, o.Rows.data());
    else
      TransformAndCodeRows(*st, job, codedRuns, o.Rows.data());
  } else {
    // The ten scans each read the coefficients in their own order: they are kept whole.
    const int chunks = JpegChunkCount(*st);
    for (TComponent& c : st->Comps)
      c.Coefs = TCoefArray(static_cast<std::size_t>(c.BlocksW) * static_cast<std::size_t>(c.BlocksH) * 64);
    struct TTask {
      TTransformScratch Scratch;
      TMcuLines Lines;
      explicit TTask(const TEncodeState& s) : Lines(s) {}
    };
    TTaskStates<TTask> states([&st] { return std::make_unique<TTask>(*st); });
    ForEachMcuRow(*st, [&](std::int64_t begin, std::int64_t end) {
      const auto task = states.Take();
      TTransformScratch* scratch = &task->Scratch;
      TMcuLines& lines = task->Lines;
      for (std::int64_t row = begin; row < end; ++row) {
        const std::uint8_t* px = lines.Of(static_cast<int>(row));
        for (int chunk = 0; chunk < chunks; ++chunk) {
          TBlockOut outs[3];
          for (int ci = 0; ci < 3; ++ci) {
            TComponent& c = st->Comps[ci];
            const std::size_t blockRow = static_cast<std::size_t>(c.HV == 0x22 ? 2 * row : row);
            const std::size_t first = blockRow * static_cast<std::size_t>(c.BlocksW) +
                                      static_cast<std::size_t>(chunk) * static_cast<std::size_t>(ChunkBlocksAcross(c));
            outs[ci] = {c.Coefs.get() + first * 64, c.BlocksW};
          }
          TransformChunk(*st, static_cast<int>(row), px, chunk, outs, *scratch);
        }
      }
    });
    for (const TScan& scan : ProgressiveScript()) scans.push_back(CodeScan(x, scan, codedRuns));
    for (TComponent& c : st->Comps) c.Coefs.reset();
  }

  // Every byte is known now: a memory sink makes room once.
  std::uint64_t bytes = 1024 + info.Exif.size() + info.IccProfile.size() + info.IccProfile.size() / kIccChunk * 18;
  for (const TScanOutput& o : scans) bytes += o.Bytes();
  stream.Expect(bytes);
  WriteHeaders(stream, info, *st, progressive);
  for (const TScanOutput& o : scans) EmitScan(stream, x, o);
  Marker(stream, 0xD9);
}

}  // namespace

void EncodeJpeg(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, TJpegChroma chroma,
                TByteSink& stream, unsigned options) {
  // A bitmap whose pixels do not fill its size is no 8-bit picture either.
  if (bitmap.Width < 1 || bitmap.Height < 1 || bitmap.Bits != 8 ||
      bitmap.Pixels.size() / 3 / static_cast<std::size_t>(bitmap.Width) != static_cast<std::size_t>(bitmap.Height) ||
      bitmap.Pixels.size() % (3 * static_cast<std::size_t>(bitmap.Width)) != 0)
    throw EOrvidError("JPEG: needs an 8 bit picture");
  CheckJpegSize(bitmap.Width, bitmap.Height, info);
  auto st = std::make_unique<TEncodeState>();
  LayOut(*st, bitmap.Width, bitmap.Height, chroma == jcHalf);
  st->Pixels = bitmap.Pixels.data();
  Encode(std::move(st), info, quality, stream, options);
}

void EncodeJpegRows(int width, int height, const TJpegRows& rows, const TEncodeInfo& info, int quality,
                    TJpegChroma chroma, TByteSink& stream, unsigned options, const TJpegBands& bands) {
  if (width < 1 || height < 1 || !rows) throw EOrvidError("JPEG: needs an 8 bit picture");
  CheckJpegSize(width, height, info);
  auto st = std::make_unique<TEncodeState>();
  LayOut(*st, width, height, chroma == jcHalf);
  st->Rows = &rows;
  if (bands.Rows > 0) {
    if (bands.Rows % st->McuH != 0 || !bands.Make) throw EOrvidError("JPEG: bands must be whole rows of blocks");
    st->Bands = &bands;
  }
  Encode(std::move(st), info, quality, stream, options);
}

}  // namespace orvid
#endif  // HWY_ONCE
