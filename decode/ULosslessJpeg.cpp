#include "decode/ULosslessJpeg.h"

#include <cstring>
#include <memory>

// The bits, the tables and the row bodies: once, before the row decoders of each target.
#ifndef ORVID_DECODE_LOSSLESS_JPEG_BODIES
#define ORVID_DECODE_LOSSLESS_JPEG_BODIES
namespace orvid {
namespace {

enum : std::uint8_t {
  kSof3 = 0xC3, kDht = 0xC4, kDac = 0xCC, kRst0 = 0xD0, kRst7 = 0xD7, kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA,
  kDqt = 0xDB, kDnl = 0xDC, kDri = 0xDD, kApp0 = 0xE0, kApp15 = 0xEF, kCom = 0xFE,
};

[[noreturn]] void Fail(const std::string& why) { throw ELosslessJpegError(why); }

std::string At(std::size_t pos) { return " at byte " + std::to_string(pos); }

std::string MarkerName(std::uint8_t marker) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("marker FF") + kHex[marker >> 4] + kHex[marker & 15];
}

std::string Number(std::int64_t n) { return std::to_string(n); }

// A category's extra bits as the difference they stand for (F.2.2.1, EXTEND).
inline int Extend(std::uint32_t bits, int category) {
  return bits < (1u << (category - 1)) ? static_cast<int>(bits) - (1 << category) + 1 : static_cast<int>(bits);
}

// Whether one of the eight bytes is 0xFF (a stuffed byte or a marker follows).
inline bool HasFF(std::uint64_t x) {
  const std::uint64_t y = ~x;
  return ((y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull) != 0;
}

// The entropy-coded bits of one restart interval, high bit first, through a 64-bit buffer whose
// top `bits` bits are the next ones. A stuffed 0xFF 0x00 gives 0xFF; a marker ends the data, and
// past the data the buffer is fed zero bytes, counted, so that running past the end is known
// once the interval is done (or a row is). The slow paths take and give it by value; the row loops
// keep what they change of it in registers (THotBits).
struct TBits {
  const TByteReader* bytes = nullptr;
  const std::uint8_t* data = nullptr;  // the bytes as one span of the reader's
  std::uint64_t acc = 0;
  int bits = 0;
  std::size_t pos = 0;  // the next byte not in the buffer
  std::size_t end = 0;  // where the data stop: the end of the bytes, or a marker once one is met
  bool marker = false;  // the data stopped at a marker
  std::int64_t fed = 0;  // zero bytes fed past the data

  void Start(std::size_t from) {
    data = bytes->BytesAt(0, bytes->Size()).data();
    acc = 0;
    bits = 0;
    pos = from;
    end = bytes->Size();
    marker = false;
    fed = 0;
  }

  // Bits left that came from the data (negative once the zeros fed past them were used).
  std::int64_t RealBits() const { return bits - 8 * fed; }
  // The byte the next bit comes from.
  std::size_t BytePos() const { return BytePosOf(pos, RealBits()); }
  static std::size_t BytePosOf(std::size_t pos, std::int64_t realBits) {
    return realBits <= 0 ? pos : pos - static_cast<std::size_t>((realBits + 7) / 8);
  }
};

// Byte by byte: at a stuffed byte, a marker, or the end of the data.
void RefillByBytes(TBits& b) {
  const TByteReader& r = *b.bytes;
  while (b.bits <= 56) {
    std::uint8_t byte = 0;
    if (b.pos < b.end) {
      byte = r.U8At(b.pos);
      if (byte == 0xFF) {
        const std::uint8_t next = b.pos + 1 < b.end ? r.U8At(b.pos + 1) : 0xFF;
        if (next == 0x00) {
          b.pos += 2;
        } else {
          // A marker (or fill bytes before one), or a lone 0xFF at the very end.
          b.end = b.pos;
          b.marker = b.pos + 1 < r.Size();
          byte = 0;
          ++b.fed;
        }
      } else {
        ++b.pos;
      }
    } else {
      ++b.fed;
    }
    b.acc |= std::uint64_t(byte) << (56 - b.bits);
    b.bits += 8;
  }
}

// Out of the row loops, so that they keep their values in registers.
__attribute__((noinline)) TBits RefilledByBytes(TBits b) {
  RefillByBytes(b);
  return b;
}

// The data ran out (or met a marker at `end`) before what was decoded of them.
[[noreturn]] __attribute__((noinline)) void FailAtEnd(const TByteReader& r, bool marker, std::size_t end) {
  if (marker) {
    std::size_t p = end;
    while (p + 2 < r.Size() && r.U8At(p + 1) == 0xFF) ++p;  // fill bytes
    Fail("a " + MarkerName(r.U8At(p + 1)) + " inside the coded data" + At(end));
  }
  Fail("the coded data end" + At(end) + " before the frame's rows");
}

using TTable = TLosslessJpegDecoder::TTable;
constexpr int kFastBits = TLosslessJpegDecoder::kFastBits;

// The category and length (category x 256 + length) of the code at the top of `acc` when it is
// longer than the fast lookup; 0 when the table has no such code.
__attribute__((noinline)) int SlowCode(std::uint64_t acc, const TTable& t) {
  const std::uint32_t window = static_cast<std::uint32_t>(acc >> 48);
  int length = 1;
  std::int32_t code = static_cast<std::int32_t>(window >> 15);
  while (code > t.MaxCode[length]) {
    if (++length > 16) return 0;
    code = static_cast<std::int32_t>(window >> (16 - length));
  }
  return t.Values[t.ValuePos[length] + code - t.MinCode[length]] * 256 + length;
}

// A code the table lacks (`code` 0), or of a category beyond 16; or, where the bits it was read
// from ran past the data, the end of the data.
[[noreturn]] __attribute__((noinline)) void FailCode(int code, const TByteReader& r, bool marker, std::size_t end,
                                                    std::size_t pos, std::int64_t realBits) {
  if (realBits < (code == 0 ? 16 : (code & 31))) FailAtEnd(r, marker, end);
  const std::size_t at = TBits::BytePosOf(pos, realBits);
  if (code == 0) Fail("a code the Huffman table lacks" + At(at));
  Fail("a difference category of " + Number(code >> 8) + " (beyond 16)" + At(at));
}

// What of the bits a row loop changes, in registers: the buffer, and where the next bytes are,
// with the last position from which eight bytes lie inside the data (-1: none). The rest stays
// in the TBits, which the slow paths are given once these are put back.
struct THotBits {
  std::uint64_t acc;
  int bits;
  std::ptrdiff_t pos;
  std::ptrdiff_t last;
  const std::uint8_t* data;

  explicit THotBits(const TBits& b)
      : acc(b.acc), bits(b.bits), pos(static_cast<std::ptrdiff_t>(b.pos)), last(LastOf(b)), data(b.data) {}
  static std::ptrdiff_t LastOf(const TBits& b) { return static_cast<std::ptrdiff_t>(b.end) - 8; }
  void PutBack(TBits& b) const {
    b.acc = acc;
    b.bits = bits;
    b.pos = static_cast<std::size_t>(pos);
  }

  // At least 57 bits in the buffer, as TBits::Refill.
  __attribute__((always_inline)) inline void Refill(TBits& b) {
    if (pos <= last) {
      std::uint64_t x;
      std::memcpy(&x, data + pos, 8);
      x = __builtin_bswap64(x);
      if (!HasFF(x)) {
        // The whole bytes that fit below the bits held: (63 - bits) / 8, bits being below 32.
        acc |= x >> bits;
        pos += static_cast<unsigned>(bits ^ 63) >> 3;
        bits |= 56;
        return;
      }
    }
    PutBack(b);
    b = RefilledByBytes(b);
    *this = THotBits(b);
  }
};

// The next difference (H.1.2.2), modulo 2^16: a code of the table, then its category's extra
// bits where they did not come with the lookup. The code and its extra bits leave the buffer in
// one shift, so that the next lookup waits on no more than that; extra bits not in the lookup are
// taken from the buffer as it was.
__attribute__((always_inline)) inline int DecodeDifference(THotBits& h, TBits& b, const TTable& t) {
  if (h.bits < 32) h.Refill(b);
  std::int32_t e = t.Fast[h.acc >> (64 - kFastBits)];
  if (__builtin_expect(e == 0, 0)) {
    const int code = SlowCode(h.acc, t);
    if (code == 0 || (code >> 8) > 16) {
      h.PutBack(b);
      FailCode(code, *b.bytes, b.marker, b.end, b.pos, b.RealBits());
    }
    const int length = code & 31, category = code >> 8;
    // As the lookup has it: category 16 stands for 32768 with no extra bits.
    e = category == 16  ? static_cast<std::int32_t>(0x80000000u | static_cast<std::uint32_t>(length))
        : category == 0 ? length
                        : length << 16 | category << 8 | (length + category);
  }
  const std::uint64_t before = h.acc;
  const int taken = e & 31;
  h.acc <<= taken;
  h.bits -= taken;
  if (__builtin_expect((e & 0x1F00) == 0, 1)) return e >> 16;
  const int category = (e >> 8) & 31;
  // EXTEND with no branch (its outcome is a photo's noise): extra bits whose first is 0 stand for
  // a negative difference.
  const std::uint64_t rest = before << (e >> 16);
  const std::uint32_t extra = static_cast<std::uint32_t>(rest >> (64 - category));
  const std::uint32_t negative = ~static_cast<std::uint32_t>(static_cast<std::int64_t>(rest) >> 63);
  return static_cast<int>(extra) - static_cast<int>(((1u << category) - 1) & negative);
}

// One row of kComps interleaved components with predictor kPredictor (Table H.1). The first
// sample of each component is predicted from the one above it, or from `initial` on a row that
// starts the scan or a restart interval (prev null; such a row is decoded with predictor 1).
// Samples are kept shifted left by the point transform; predictions use them unshifted. Rows of
// no point transform (as good as all) have their own copy, which shifts nothing and leaves the
// check of the samples' bits to the caller: the row holds them as they were decoded.
template <int kPredictor, int kComps, bool kShifted>
__attribute__((always_inline)) inline void DecodeRowBody(TBits& state, const TTable* const* tables, std::uint16_t* cur,
                                                         const std::uint16_t* prev, int width, int pointTransform,
                                                         int initial, unsigned& seenOut) {
  const int shift = kShifted ? pointTransform : 0;
  THotBits h(state);
  unsigned seen = 0;
  int ra[kComps];
  const TTable* table[kComps];
#pragma GCC unroll 4
  for (int c = 0; c < kComps; ++c) table[c] = tables[c];
#pragma GCC unroll 4
  for (int c = 0; c < kComps; ++c) {
    const int px = prev != nullptr ? prev[c] >> shift : initial;
    const unsigned v = static_cast<unsigned>(px + DecodeDifference(h, state, *table[c])) & 0xFFFFu;
    if constexpr (kShifted) seen |= v;
    ra[c] = static_cast<int>(v);
    cur[c] = static_cast<std::uint16_t>(v << shift);
  }
  for (int x = 1; x < width; ++x) {
    std::uint16_t* out = cur + x * kComps;
    const std::uint16_t* up = kPredictor == 1 ? nullptr : prev + x * kComps;
#pragma GCC unroll 4
    for (int c = 0; c < kComps; ++c) {
      int px;
      if constexpr (kPredictor == 1) {
        px = ra[c];
      } else {
        const int rb = up[c] >> shift;
        const int rc = up[c - kComps] >> shift;
        if constexpr (kPredictor == 2) px = rb;
        else if constexpr (kPredictor == 3) px = rc;
        else if constexpr (kPredictor == 4) px = ra[c] + rb - rc;
        else if constexpr (kPredictor == 5) px = ra[c] + ((rb - rc) >> 1);
        else if constexpr (kPredictor == 6) px = rb + ((ra[c] - rc) >> 1);
        else px = (ra[c] + rb) >> 1;
      }
      // A sum of samples and differences modulo 2^16: predictor 1 (no other takes ra but as a
      // sample) leaves it to the store to drop the bits above.
      constexpr unsigned kKept = kPredictor == 1 && !kShifted ? ~0u : 0xFFFFu;
      const unsigned v =
          (static_cast<unsigned>(px) + static_cast<unsigned>(DecodeDifference(h, state, *table[c]))) & kKept;
      if constexpr (kShifted) seen |= v;
      ra[c] = static_cast<int>(v);
      out[c] = static_cast<std::uint16_t>(v << shift);
    }
  }
  seenOut = seen;
  h.PutBack(state);
}

// One of two rows decoded together: its stream's bits and tables, the row and the one before it.
struct TPairedRow {
  TBits* bits;
  const TTable* const* tables;
  std::uint16_t* cur;
  const std::uint16_t* prev;
};

// Rows of two streams of one layout, predictor 1 and no point transform (as DNG writers code their
// tiles), neither starting an interval, sample by sample in turn. Each stream's next lookup waits
// on its last one; the other stream's work fills that wait. The samples' bits are for the caller
// to check, as for one row.
template <int kComps>
__attribute__((always_inline)) inline void DecodeRowPairBody(TPairedRow& a, TPairedRow& b, int width) {
  THotBits ha(*a.bits), hb(*b.bits);
  // In locals, which the slow paths' calls leave alone.
  std::uint16_t* const curA = a.cur;
  std::uint16_t* const curB = b.cur;
  unsigned raA[kComps], raB[kComps];
  const TTable* tableA[kComps];
  const TTable* tableB[kComps];
#pragma GCC unroll 4
  for (int c = 0; c < kComps; ++c) {
    tableA[c] = a.tables[c];
    tableB[c] = b.tables[c];
    raA[c] = a.prev[c];
    raB[c] = b.prev[c];
  }
  // The row's first samples are predicted from those above, the rest from those before; the
  // store drops the bits above 16.
  for (int x = 0; x < width; ++x) {
    std::uint16_t* outA = curA + x * kComps;
    std::uint16_t* outB = curB + x * kComps;
#pragma GCC unroll 4
    for (int c = 0; c < kComps; ++c) {
      raA[c] += static_cast<unsigned>(DecodeDifference(ha, *a.bits, *tableA[c]));
      raB[c] += static_cast<unsigned>(DecodeDifference(hb, *b.bits, *tableB[c]));
      outA[c] = static_cast<std::uint16_t>(raA[c]);
      outB[c] = static_cast<std::uint16_t>(raB[c]);
    }
  }
  ha.PutBack(*a.bits);
  hb.PutBack(*b.bits);
}

using TRowDecoder = void (*)(TBits&, const TTable* const*, std::uint16_t*, const std::uint16_t*, int, int, int,
                              unsigned&);
using TPairDecoder = void (*)(TPairedRow&, TPairedRow&, int);

// By point transform (none, some), predictor and components: TOf<..>::kFn. Pairs are decoded for
// predictor 1 with no point transform alone; the pair decoder of any other is null.
template <template <int, int, bool> class TOf, class TFn>
struct TDecoderTable {
  template <int kPredictor, bool kShifted>
  static constexpr TFn kOf[4] = {TOf<kPredictor, 1, kShifted>::kFn, TOf<kPredictor, 2, kShifted>::kFn,
                                 TOf<kPredictor, 3, kShifted>::kFn, TOf<kPredictor, 4, kShifted>::kFn};
  static constexpr const TFn* kAll[2][7] = {
      {kOf<1, false>, kOf<2, false>, kOf<3, false>, kOf<4, false>, kOf<5, false>, kOf<6, false>, kOf<7, false>},
      {kOf<1, true>, kOf<2, true>, kOf<3, true>, kOf<4, true>, kOf<5, true>, kOf<6, true>, kOf<7, true>}};
  static TFn Of(bool shifted, int predictor, int components) {
    return kAll[shifted ? 1 : 0][predictor - 1][components - 1];
  }
};

}  // namespace
}  // namespace orvid
#endif  // ORVID_DECODE_LOSSLESS_JPEG_BODIES

// The row decoders, compiled for each target: those of AVX2 and up shift by BMI2's instructions,
// which take their count from any register and set no flags (most of a difference's work is
// shifts by counts from the lookup).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "decode/ULosslessJpeg.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {

template <int kPredictor, int kComps, bool kShifted>
void DecodeRowWith(TBits& state, const TTable* const* tables, std::uint16_t* cur, const std::uint16_t* prev,
                   int width, int pointTransform, int initial, unsigned& seenOut) {
  DecodeRowBody<kPredictor, kComps, kShifted>(state, tables, cur, prev, width, pointTransform, initial, seenOut);
}

template <int kComps>
void DecodePairWith(TPairedRow& a, TPairedRow& b, int width) {
  DecodeRowPairBody<kComps>(a, b, width);
}

template <int kPredictor, int kComps, bool kShifted>
struct TRowOf {
  static constexpr TRowDecoder kFn = DecodeRowWith<kPredictor, kComps, kShifted>;
};
template <int kPredictor, int kComps, bool kShifted>
struct TPairOf {
  static constexpr TPairDecoder kFn = kShifted || kPredictor != 1 ? nullptr : DecodePairWith<kComps>;
};

TRowDecoder RowDecoderOf(bool shifted, int predictor, int components) {
  return TDecoderTable<TRowOf, TRowDecoder>::Of(shifted, predictor, components);
}

TPairDecoder PairDecoderOf(bool shifted, int predictor, int components) {
  return TDecoderTable<TPairOf, TPairDecoder>::Of(shifted, predictor, components);
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {
namespace {

HWY_EXPORT(RowDecoderOf);
HWY_EXPORT(PairDecoderOf);

// The row decoder of the target the kernels run at (core/UCpuLevels.h).
TRowDecoder RowDecoder(bool shifted, int predictor, int components) {
  return HWY_DYNAMIC_DISPATCH(RowDecoderOf)(shifted, predictor, components);
}

// Null for streams of another predictor than 1, or of a point transform.
TPairDecoder PairDecoder(bool shifted, int predictor, int components) {
  return HWY_DYNAMIC_DISPATCH(PairDecoderOf)(shifted, predictor, components);
}

// The bits of a row's samples together, as they were decoded.
unsigned RowBits(const std::uint16_t* row, std::int64_t values) {
  // In 16 bits, which vectorise with no widening.
  std::uint16_t seen = 0;
  for (std::int64_t i = 0; i < values; ++i) seen = static_cast<std::uint16_t>(seen | row[i]);
  return seen;
}

// Builds a table, all zeros before, from its code counts by length and its values (Annex C,
// F.2.2.3).
void BuildTable(TTable& t, const TByteReader& counts, const TByteReader& values, int number) {
  std::int32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    const int n = counts.U8At(static_cast<std::uint64_t>(length - 1));
    t.MaxCode[length] = -1;
    if (n > 0) {
      t.ValuePos[length] = k;
      t.MinCode[length] = code;
      code += n;
      t.MaxCode[length] = code - 1;
      k += n;
    }
    if (code > (1 << length))
      Fail("Huffman table " + Number(number) + " has more codes than its lengths allow");
    code <<= 1;
  }
  for (int i = 0; i < k; ++i) t.Values[i] = values.U8At(static_cast<std::uint64_t>(i));
  for (int length = 1; length <= kFastBits; ++length) {
    for (std::int32_t c = t.MinCode[length]; c <= t.MaxCode[length]; ++c) {
      const int category = t.Values[t.ValuePos[length] + c - t.MinCode[length]];
      if (category > 16) continue;  // found, and refused, by the slow path
      const int rest = kFastBits - length;
      const int extra = category == 16 ? 0 : category;
      for (int e = 0; e < (1 << rest); ++e) {
        std::uint32_t entry;
        if (extra <= rest) {
          const int diff = category == 0    ? 0
                           : category == 16 ? 32768
                                            : Extend(static_cast<std::uint32_t>(e) >> (rest - extra), category);
          entry = (static_cast<std::uint32_t>(diff) & 0xFFFFu) << 16 | static_cast<std::uint32_t>(length + extra);
        } else {
          entry = static_cast<std::uint32_t>(length) << 16 | static_cast<std::uint32_t>(category) << 8 |
                  static_cast<std::uint32_t>(length + extra);
        }
        t.Fast[(c << rest) | e] = static_cast<std::int32_t>(entry);
      }
    }
  }
  t.Defined = true;
}

}  // namespace

TLosslessJpegDecoder::TLosslessJpegDecoder(const TByteReader& bytes) : bytes_(bytes) {
  bytes_.SetBigEndian(true);
  ReadHeaders();
}

void TLosslessJpegDecoder::ReadHeaders() {
  const TByteReader& r = bytes_;
  if (r.Size() < 2 || r.U8At(0) != 0xFF || r.U8At(1) != kSoi) Fail("no start-of-image marker at byte 0");
  std::size_t pos = 2;
  bool frame = false;
  for (;;) {
    if (!r.Has(pos, 2)) Fail("the stream ends in its headers" + At(pos));
    if (r.U8At(pos) != 0xFF) Fail("a byte where a marker was due" + At(pos));
    while (r.Has(pos + 1, 1) && r.U8At(pos + 1) == 0xFF) ++pos;  // fill bytes
    if (!r.Has(pos, 2)) Fail("the stream ends in its headers" + At(pos));
    const std::uint8_t m = r.U8At(pos + 1);
    const std::size_t at = pos;
    if (m == 0x00 || m == 0x01 || (m >= kRst0 && m <= kEoi)) Fail("a " + MarkerName(m) + " out of place" + At(at));
    if (!r.Has(pos + 2, 2)) Fail("the stream ends in its headers" + At(pos));
    const std::uint16_t length = r.U16At(pos + 2);
    if (length < 2 || !r.Has(pos + 2, length)) Fail("a " + MarkerName(m) + " segment of a broken length" + At(at));
    const TByteReader segment = r.Sub(pos + 4, length - 2u);
    pos += 2u + length;
    if (m == kSof3) {
      if (frame) Fail("a second frame" + At(at));
      ReadFrame(segment);
      frame = true;
    } else if (m >= 0xC0 && m <= 0xCF && m != kDht && m != 0xC8 && m != kDac) {
      Fail("a frame of another kind than lossless Huffman (" + MarkerName(m) + ")" + At(at));
    } else if (m == kDht) {
      ReadTables(segment);
    } else if (m == kDri) {
      if (segment.Size() != 2) Fail("a restart interval segment of a broken length" + At(at));
      frame_.RestartInterval = segment.U16At(0);
    } else if (m == kSos) {
      if (!frame) Fail("a scan before its frame" + At(at));
      ReadScan(segment);
      dataStart_ = pos;
      if (frame_.RestartInterval % frame_.Width != 0)
        Fail("a restart interval of " + Number(frame_.RestartInterval) + " samples, not whole rows of " +
             Number(frame_.Width));
      return;
    } else if (m == kDnl) {
      Fail("a " + MarkerName(m) + " out of place" + At(at));
    } else if (!((m >= kApp0 && m <= kApp15) || m == kCom || m == kDqt || m == kDac)) {
      Fail("an unknown " + MarkerName(m) + At(at));
    }
  }
}

void TLosslessJpegDecoder::ReadFrame(const TByteReader& s) {
  if (s.Size() < 6) Fail("a frame header too short");
  TLosslessJpegFrame& f = frame_;
  f.Precision = s.U8At(0);
  f.Height = s.U16At(1);
  f.Width = s.U16At(3);
  f.Components = s.U8At(5);
  if (s.Size() != 6u + 3u * f.Components) Fail("a frame header of a broken length");
  if (f.Precision < 2 || f.Precision > 16) Fail("a frame of precision " + Number(f.Precision));
  if (f.Height == 0) Fail("a frame without its height");
  if (f.Width == 0) Fail("a frame of width 0");
  if (f.Components < 1 || f.Components > 4) Fail("a frame of " + Number(f.Components) + " components");
  for (int i = 0; i < f.Components; ++i) {
    componentIds_[i] = s.U8At(6u + 3u * i);
    if (s.U8At(7u + 3u * i) != 0x11) Fail("component " + Number(i) + " with sampling factors other than 1");
    for (int j = 0; j < i; ++j)
      if (componentIds_[j] == componentIds_[i]) Fail("two components of one number in the frame");
  }
}

void TLosslessJpegDecoder::ReadTables(const TByteReader& s) {
  std::uint64_t p = 0;
  while (p < s.Size()) {
    const std::uint8_t which = s.U8At(p);
    const int kind = which >> 4, number = which & 15;
    if (kind > 1 || number > 3) Fail("a Huffman table of class " + Number(kind) + " number " + Number(number));
    if (!s.Has(p + 1, 16)) Fail("a Huffman table that runs past its segment");
    const TByteReader counts = s.Sub(p + 1, 16);
    std::uint64_t total = 0;
    for (int i = 0; i < 16; ++i) total += counts.U8At(static_cast<std::uint64_t>(i));
    if (total > 256) Fail("a Huffman table of more than 256 codes");
    if (!s.Has(p + 17, total)) Fail("a Huffman table that runs past its segment");
    // Tables of the other class serve the DCT processes only.
    if (kind == 0) {
      tables_[number] = std::make_unique<TTable>();
      BuildTable(*tables_[number], counts, s.Sub(p + 17, total), number);
    }
    p += 17 + total;
  }
}

void TLosslessJpegDecoder::ReadScan(const TByteReader& s) {
  if (s.Size() < 1) Fail("a scan header too short");
  const int n = s.U8At(0);
  if (s.Size() != 4u + 2u * n) Fail("a scan header of a broken length");
  if (n != frame_.Components)
    Fail("a scan of " + Number(n) + " of the frame's " + Number(frame_.Components) + " components");
  for (int j = 0; j < n; ++j) {
    if (s.U8At(1u + 2u * j) != componentIds_[j]) Fail("a scan whose components are not the frame's");
    const int table = s.U8At(2u + 2u * j) >> 4;
    if (table > 3 || !tables_[table] || !tables_[table]->Defined)
      Fail("a scan that uses Huffman table " + Number(table) + ", which is not defined");
    scanTables_[j] = table;
  }
  const int predictor = s.U8At(1u + 2u * n);
  const int transform = s.U8At(3u + 2u * n) & 15;
  if (predictor == 0) Fail("predictor 0, which only a hierarchical frame may use");
  if (predictor > 7) Fail("predictor " + Number(predictor));
  if (transform >= frame_.Precision)
    Fail("a point transform of " + Number(transform) + " bits at precision " + Number(frame_.Precision));
  frame_.Predictor = predictor;
  frame_.PointTransform = transform;
}

namespace {

// A scan being decoded into its rows: its bits, and what lies between rows (a restart marker, the
// check of the samples' bits) and after the last.
class TScan {
 public:
  TScan(const TByteReader& bytes, const TLosslessJpegFrame& frame, std::size_t dataStart, TLosslessJpegRows& rows)
      : bytes_(bytes),
        f_(frame),
        rows_(rows),
        rowsPerInterval_(frame.RestartInterval == 0 ? frame.Height : frame.RestartInterval / frame.Width),
        valueBits_(frame.Precision - frame.PointTransform) {
    Bits.bytes = &bytes_;
    Bits.Start(dataStart);
  }

  // The first value of each component on a row that starts an interval.
  int Initial() const { return 1 << (valueBits_ - 1); }

  // Row y is next: reads the restart marker due before it and sets Cur. Whether the row starts an
  // interval, and so is decoded from Initial() with predictor 1 (with no row before it).
  bool Begin(int y) {
    const bool starts = y % rowsPerInterval_ == 0;
    if (starts && y > 0) {
      const int due = (y / rowsPerInterval_ - 1) & 7;
      const std::size_t at = Bits.marker ? Bits.end : Bits.pos;
      const int m = MarkerAfter(" where restart marker " + Number(due) + " was due");
      if (m != kRst0 + due) {
        if (m < 0) Fail("the data end" + At(at) + " where restart marker " + Number(due) + " was due");
        if (m >= kRst0 && m <= kRst7)
          Fail("restart marker " + Number(m - kRst0) + " where " + Number(due) + " was due" + At(at));
        Fail("a " + MarkerName(static_cast<std::uint8_t>(m)) + " where restart marker " + Number(due) +
             " was due" + At(at));
      }
      Bits.Start(Bits.pos);
    }
    Cur = rows_.Row(y);
    return starts;
  }

  // Row y is decoded, its samples' bits together in `seen` where the point transform shifted them.
  void End(int y, unsigned seen) {
    if (Bits.RealBits() < 0) FailAtEnd(*Bits.bytes, Bits.marker, Bits.end);
    if (f_.PointTransform == 0 && valueBits_ < 16) seen = RowBits(Cur, f_.RowValues());
    if (valueBits_ < 16 && (seen >> valueBits_) != 0)
      Fail("a sample beyond the frame's precision in row " + Number(y) + At(Bits.BytePos()));
    rows_.RowDone(y, Cur);
    Prev = Cur;
  }

  // After the last row: the end of the image, or of the bytes.
  void Finish() {
    const std::size_t at = Bits.marker ? Bits.end : Bits.pos;
    const int m = MarkerAfter(" where the image was due to end");
    if (m >= 0 && m != kEoi)
      Fail("a " + MarkerName(static_cast<std::uint8_t>(m)) + " after the coded data" + At(at));
  }

  TBits Bits;
  std::uint16_t* Cur = nullptr;
  const std::uint16_t* Prev = nullptr;

 private:
  // After the coded data of an interval: no more than the bits that fill its last byte, then
  // (past any fill bytes) the marker that follows, or the end of the bytes (-1). `due` tells
  // what was to follow.
  int MarkerAfter(const std::string& due) {
    if (Bits.RealBits() < 0) FailAtEnd(*Bits.bytes, Bits.marker, Bits.end);
    if (Bits.RealBits() >= 8) Fail("coded data left over" + At(Bits.BytePos()) + due);
    std::size_t p = Bits.marker ? Bits.end : Bits.pos;
    if (p >= bytes_.Size()) return -1;
    if (bytes_.U8At(p) != 0xFF) Fail("coded data left over" + At(p) + due);
    while (p + 1 < bytes_.Size() && bytes_.U8At(p + 1) == 0xFF) ++p;
    if (p + 1 >= bytes_.Size()) return -1;
    const std::uint8_t m = bytes_.U8At(p + 1);
    if (m == 0x00) Fail("coded data left over" + At(p) + due);
    Bits.pos = p + 2;
    return m;
  }

  const TByteReader& bytes_;
  const TLosslessJpegFrame& f_;
  TLosslessJpegRows& rows_;
  int rowsPerInterval_;
  int valueBits_;
};

}  // namespace

void TLosslessJpegDecoder::ScanTables(const TTable* (&tables)[4]) const {
  for (int c = 0; c < 4; ++c) tables[c] = c < frame_.Components ? tables_[scanTables_[c]].get() : nullptr;
}

void TLosslessJpegDecoder::Decode(TLosslessJpegRows& rows) {
  const TLosslessJpegFrame& f = frame_;
  const TTable* tables[4];
  ScanTables(tables);
  const bool shifted = f.PointTransform != 0;
  const TRowDecoder first = RowDecoder(shifted, 1, f.Components);
  const TRowDecoder next = RowDecoder(shifted, f.Predictor, f.Components);
  TScan scan(bytes_, f, dataStart_, rows);
  const int initial = scan.Initial();
  for (int y = 0; y < f.Height; ++y) {
    unsigned seen = 0;
    if (scan.Begin(y))
      first(scan.Bits, tables, scan.Cur, nullptr, f.Width, f.PointTransform, initial, seen);
    else
      next(scan.Bits, tables, scan.Cur, scan.Prev, f.Width, f.PointTransform, initial, seen);
    scan.End(y, seen);
  }
  scan.Finish();
}

void TLosslessJpegDecoder::DecodeTogether(TLosslessJpegDecoder& a, TLosslessJpegRows& rowsA,
                                          TLosslessJpegDecoder& b, TLosslessJpegRows& rowsB) {
  const TLosslessJpegFrame& f = a.frame_;
  const TLosslessJpegFrame& g = b.frame_;
  const bool shifted = f.PointTransform != 0;
  const TPairDecoder pair = PairDecoder(shifted, f.Predictor, f.Components);
  if (pair == nullptr || f.Width != g.Width || f.Height != g.Height || f.Components != g.Components ||
      f.Precision != g.Precision || f.Predictor != g.Predictor || f.PointTransform != g.PointTransform ||
      f.RestartInterval != g.RestartInterval) {
    a.Decode(rowsA);
    b.Decode(rowsB);
    return;
  }
  const TTable* tablesA[4];
  const TTable* tablesB[4];
  a.ScanTables(tablesA);
  b.ScanTables(tablesB);
  const TRowDecoder first = RowDecoder(shifted, 1, f.Components);
  TScan scanA(a.bytes_, f, a.dataStart_, rowsA);
  TScan scanB(b.bytes_, g, b.dataStart_, rowsB);
  const int initial = scanA.Initial();
  for (int y = 0; y < f.Height; ++y) {
    // The two have their intervals alike: rows that start one are decoded each alone.
    const bool starts = scanA.Begin(y);
    scanB.Begin(y);
    unsigned seenA = 0, seenB = 0;
    if (starts) {
      first(scanA.Bits, tablesA, scanA.Cur, nullptr, f.Width, f.PointTransform, initial, seenA);
      first(scanB.Bits, tablesB, scanB.Cur, nullptr, f.Width, f.PointTransform, initial, seenB);
    } else {
      TPairedRow rowA{&scanA.Bits, tablesA, scanA.Cur, scanA.Prev};
      TPairedRow rowB{&scanB.Bits, tablesB, scanB.Cur, scanB.Prev};
      pair(rowA, rowB, f.Width);
    }
    scanA.End(y, seenA);
    scanB.End(y, seenB);
  }
  scanA.Finish();
  scanB.Finish();
}

std::vector<std::uint16_t> DecodeLosslessJpeg(std::span<const std::uint8_t> bytes, TLosslessJpegFrame* frame) {
  TLosslessJpegDecoder decoder{TByteReader(bytes, true)};
  const TLosslessJpegFrame& f = decoder.Frame();
  constexpr std::int64_t kMaxValues = std::int64_t(1) << 28;
  if (f.RowValues() * f.Height > kMaxValues) Fail("a frame of more than 2^28 samples");
  std::vector<std::uint16_t> out(static_cast<std::size_t>(f.RowValues() * f.Height));
  struct TRows : TLosslessJpegRows {
    std::uint16_t* base;
    std::int64_t step;
    std::uint16_t* Row(int y) override { return base + y * step; }
  } rows;
  rows.base = out.data();
  rows.step = f.RowValues();
  decoder.Decode(rows);
  if (frame != nullptr) *frame = f;
  return out;
}

}  // namespace orvid

#endif  // HWY_ONCE
