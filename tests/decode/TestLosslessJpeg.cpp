/*
 * Checks the lossless JPEG decoder against streams made by the encoder of the test fixtures.
 * Generators produce repeatable samples, EncodeLosslessJpeg codes them, and the decoded values
 * must equal the originals, less the low bits that a point transform drops. Damaged streams are
 * made by patching bytes at offsets found from the markers, and must raise ELosslessJpegError.
 * Some tests repeat the work at each processor level through ForEachCpuTarget, decode two streams
 * at once, or supply their own row buffers through TLosslessJpegRows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/UCpuLevels.h"
#include "decode/ULosslessJpeg.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using test::EncodeLosslessJpeg;
using test::TLosslessJpegCoding;

// A xorshift generator: the same seed gives the same samples on every run. The state must not
// start at zero, because zero maps to itself for ever.
std::uint32_t Next(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Samples of a photo's kind (a gradient with noise) with rare jumps anywhere in the range, and,
// at 16 bits, a jump of exactly half the range (the difference category 16).
std::vector<std::uint16_t> Samples(int columns, int rows, int comps, int precision, std::uint32_t seed = 7) {
  const int top = (1 << precision) - 1;
  std::vector<std::uint16_t> out(static_cast<std::size_t>(columns) * rows * comps);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // x counts single values and not pixels, so a row is columns * comps wide and the components
    // of a pixel lie side by side.
    const int x = static_cast<int>(i % (static_cast<std::size_t>(columns) * comps));
    const int y = static_cast<int>(i / (static_cast<std::size_t>(columns) * comps));
    // The three slopes add up to at most 7/8 of the range: at 12 bits 511 + 2047 + 1023 = 3581,
    // before noise of -4 to 4. At very low precisions the noise outweighs them and the clamp below
    // is needed: at 2 bits top is 3.
    int v = top / 8 + (top / 2) * x / (columns * comps) + (top / 4) * y / rows + static_cast<int>(Next(state) % 9) - 4;
    // About one sample in 41 is replaced by any value from 0 to top, which brings in large
    // differences.
    if (Next(state) % 41 == 0) v = static_cast<int>(Next(state) % (top + 1u));
    out[i] = static_cast<std::uint16_t>(std::clamp(v, 0, top));
  }
  if (precision == 16 && out.size() > 2) {
    // Both values belong to the same component of neighbouring pixels: with two components,
    // indices 1 and 3. The second is predicted from the first, from the left in the first row or
    // from above when there is one column, and the difference is 32768.
    out[1] = 0;
    out[1 + comps] = 32768;
  }
  return out;
}

// Mostly flat samples with ever rarer jumps of every size: codes up to 16 bits long.
std::vector<std::uint16_t> Spiky(int columns, int rows) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(columns) * rows, 1000);
  std::uint32_t state = 99;
  for (std::uint16_t& v : out) {
    // Each further step has a chance of one half, so category k turns up about once in 2^(k+1)
    // samples, and the rare ones receive the long Huffman codes.
    int category = 0;
    while (category < 15 && Next(state) % 2 == 0) ++category;
    // Category k is the number of bits in the difference: 5 gives 1016, which is 16 above the flat
    // level and needs five bits. The highest, 15, gives 17384.
    if (category > 0) v = static_cast<std::uint16_t>(1000 + (1 << (category - 1)));
  }
  return out;
}

// Views the string's bytes without copying them. A null frame means the caller does not want the
// header's facts.
std::vector<std::uint16_t> Decode(const std::string& stream, TLosslessJpegFrame* frame = nullptr) {
  return DecodeLosslessJpeg(
      std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()), frame);
}

// Works on its own copy and clears the bits a point transform loses: with 2 bits, 13 becomes 12.
// With 0 bits nothing changes.
std::vector<std::uint16_t> WithoutLowBits(std::vector<std::uint16_t> v, int bits) {
  for (std::uint16_t& s : v) s = static_cast<std::uint16_t>((s >> bits) << bits);
  return v;
}

// The first byte of the first marker `m` in the stream.
std::size_t MarkerAt(const std::string& s, int m, std::size_t from = 0) {
  // A plain byte search, which does not parse segments; pass `from` to start past the headers. A
  // missing marker throws logic_error, which the tests do not catch as a refusal, so a damage that
  // finds nothing to patch fails its test.
  const std::size_t at = s.find(std::string{'\xFF', static_cast<char>(m)}, from);
  if (at == std::string::npos) throw std::logic_error("no such marker");
  return at;
}

// The length field of the first segment `m`.
int SegmentLength(const std::string& s, int m) {
  // Big-endian, and it counts its own two bytes but not the marker, so a whole segment takes 2
  // more than this. The casts matter because char may be signed.
  const std::size_t at = MarkerAt(s, m);
  return (std::uint8_t(s[at + 2]) << 8) | std::uint8_t(s[at + 3]);
}

// The codes of the first Huffman table.
int CodeCount(const std::string& s) {
  // The 16 counts, one for each code length, follow the marker (2 bytes), the length (2) and the
  // table's class and number (1).
  const std::size_t counts = MarkerAt(s, 0xC4) + 5;
  int total = 0;
  for (int i = 0; i < 16; ++i) total += std::uint8_t(s[counts + i]);
  return total;
}

// Where the coded data start: past the scan header.
std::size_t DataStart(const std::string& s) {
  const std::size_t sos = MarkerAt(s, 0xDA);
  return sos + 2 + ((std::uint8_t(s[sos + 2]) << 8) | std::uint8_t(s[sos + 3]));
}

TEST(LosslessJpeg, DecodesEveryFormToTheValuesCoded) {
  struct TCase {
    const char* name;
    int columns, rows, comps, precision;
    TLosslessJpegCoding coding;
  };
  // Each entry holds a copy of the coding, so c can be changed further after it has been pushed.
  std::vector<TCase> cases;
  for (int p = 1; p <= 7; ++p) {
    TLosslessJpegCoding c;
    c.predictor = p;
    cases.push_back({"predictor, two components", 40, 23, 2, 16, c});
    cases.push_back({"predictor, three components", 17, 9, 3, 12, c});
  }
  // Predictor and component count run along with the precision: 9 bits uses predictor 3 and 2
  // components.
  for (int bits = 2; bits <= 16; ++bits) {
    TLosslessJpegCoding c;
    c.predictor = bits % 7 + 1;
    cases.push_back({"precision", 21, 11, bits % 4 + 1, bits, c});
  }
  {
    TLosslessJpegCoding c;
    c.predictor = 5;
    c.pointTransform = 2;
    cases.push_back({"point transform", 33, 12, 2, 14, c});
    // Restarts every 3 of 31 rows make 11 intervals with 10 markers between them. Markers are
    // numbered 0 to 7, so the last two are 0 and 1 again.
    c.predictor = 4;
    c.restartRows = 3;
    c.pointTransform = 0;
    cases.push_back({"restart markers past the eighth", 20, 31, 2, 16, c});
    c.restartRows = 1;
    c.tablePerComponent = true;
    c.fillBytes = 3;
    cases.push_back({"a table each, fill bytes, a restart every row", 12, 10, 4, 10, c});
    // Back to the defaults. The missing end marker then stays in force for the one-column and
    // one-row cases as well.
    c = {};
    c.endMarker = false;
    cases.push_back({"no end marker where the bytes end", 30, 5, 1, 8, c});
    // Predictor 7 averages the left and upper neighbours; with one column there is no left one,
    // with one row no upper one, so the decoder has to use its edge rules.
    c.predictor = 7;
    cases.push_back({"one column", 1, 30, 2, 16, c});
    cases.push_back({"one row", 50, 1, 2, 16, c});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.coding.predictor) + ", " +
                 std::to_string(c.precision) + " bits, " + std::to_string(c.comps) + " components");
    const std::vector<std::uint16_t> samples = Samples(c.columns, c.rows, c.comps, c.precision);
    TLosslessJpegFrame frame;
    const std::vector<std::uint16_t> got =
        Decode(EncodeLosslessJpeg(samples, c.columns, c.rows, c.comps, c.precision, c.coding), &frame);
    EXPECT_EQ(frame.Width, c.columns);
    EXPECT_EQ(frame.Height, c.rows);
    EXPECT_EQ(frame.Components, c.comps);
    EXPECT_EQ(frame.Predictor, c.coding.predictor);
    // Compared as a bool, so that a mismatch does not print whole pictures.
    EXPECT_TRUE(got == WithoutLowBits(samples, c.coding.pointTransform));
  }
}

// Codes longer than the first lookup are found code by code.
TEST(LosslessJpeg, LongCodes) {
  const std::vector<std::uint16_t> samples = Spiky(64, 64);
  const std::string stream = EncodeLosslessJpeg(samples, 64, 64, 1, 16);
  const std::size_t dht = MarkerAt(stream, 0xC4);
  // The byte at dht + 4 + length counts the codes of that length; the last one that is not zero
  // gives the longest code.
  int longest = 0;
  for (int length = 1; length <= 16; ++length)
    if (stream[dht + 4 + length] != 0) longest = length;
  // Guards the premise: if every code fitted the first lookup, the decode below would pass without
  // touching the path for longer codes.
  ASSERT_GT(longest, TLosslessJpegDecoder::kFastBits);
  EXPECT_TRUE(Decode(stream) == samples);
}

// The length of the code of `category` in the first Huffman table; 0 when it has none.
int CodeLength(const std::string& s, int category) {
  const std::size_t counts = MarkerAt(s, 0xC4) + 5;
  // The symbols follow the 16 counts, ordered by code length, so one running index serves all
  // lengths.
  std::size_t value = counts + 16;
  for (int length = 1; length <= 16; ++length)
    for (int i = 0; i < std::uint8_t(s[counts + length - 1]); ++i, ++value)
      if (std::uint8_t(s[value]) == category) return length;
  return 0;
}

// A difference of half the range (category 16, no extra bits after its code) up and back down,
// its code too long for the first lookup, between codes of every other kind.
TEST(LosslessJpeg, HalfRangeDifferenceOfALongCode) {
  constexpr int kSide = 128;
  std::vector<std::uint16_t> samples = Spiky(kSide, kSide);
  // Row 37, column 50. Both neighbours are set to the flat level, so the sample stands exactly
  // 32768 above them. Differences count modulo 65536, which makes the step down the same category
  // as the step up.
  const int at = 37 * kSide + 50;
  samples[at - 1] = samples[at + 1] = 1000;
  samples[at] = 1000 + 32768;
  const std::string stream = EncodeLosslessJpeg(samples, kSide, kSide, 1, 16);
  // Spiky stops at category 15, so 16 is rare here and should get a long code; this makes sure
  // that it did.
  ASSERT_GT(CodeLength(stream, 16), TLosslessJpegDecoder::kFastBits);
  EXPECT_TRUE(Decode(stream) == samples);
}

// Every stream that cannot be decoded whole raises, and says why.
TEST(LosslessJpeg, RefusesWhatCannotBeDecodedWhole) {
  // The damages rely on these figures: two components, 12 bits, and for the restarted stream three
  // intervals of 4 rows, which put markers D0 and D1 into the data.
  const int columns = 32, rows = 12;
  const std::vector<std::uint16_t> samples = Samples(columns, rows, 2, 12);
  TLosslessJpegCoding restarts;
  restarts.restartRows = 4;
  const std::string sound = EncodeLosslessJpeg(samples, columns, rows, 2, 12);
  const std::string restarted = EncodeLosslessJpeg(samples, columns, rows, 2, 12, restarts);
  const auto set = [](std::string& s, std::size_t at, int v) { s[at] = static_cast<char>(v); };
  struct TCase {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* says;
    bool withRestarts = false;
  };
  // Offsets from the frame marker C3: 4 is the precision, 5 and 6 the height, 10 and 13 the
  // numbers of the two components, 11 the first one's sampling factors. The scan header ends with
  // three bytes, the predictor first and the point transform in the last, hence DataStart - 3 and
  // - 1.
  const std::vector<TCase> cases = {
      {"no start of image", [&](std::string& s) { s[0] = s[1] = 0; }, "no start-of-image"},
      {"a DCT frame", [&](std::string& s) { set(s, MarkerAt(s, 0xC3) + 1, 0xC1); }, "another kind"},
      {"precision 1", [&](std::string& s) { set(s, MarkerAt(s, 0xC3) + 4, 1); }, "precision 1"},
      {"precision 17", [&](std::string& s) { set(s, MarkerAt(s, 0xC3) + 4, 17); }, "precision 17"},
      {"no height", [&](std::string& s) { set(s, MarkerAt(s, 0xC3) + 5, 0); set(s, MarkerAt(s, 0xC3) + 6, 0); },
       "without its height"},
      {"sampling factors 2", [&](std::string& s) { set(s, MarkerAt(s, 0xC3) + 11, 0x21); }, "sampling factors"},
      {"two components of one number", [&](std::string& s) { set(s, MarkerAt(s, 0xC3) + 13, 1); }, "one number"},
      {"a second frame", [&](std::string& s) {
         // Marker 2 bytes, fixed fields 8, and 3 for each of two components: the 16 bytes of the
         // frame are inserted again just before the scan.
         const std::size_t f = MarkerAt(s, 0xC3);
         s.insert(MarkerAt(s, 0xDA), s.substr(f, 2 + 8 + 3 * 2));
       }, "second frame"},
      {"start of scan gone", [&](std::string& s) { s[MarkerAt(s, 0xDA) + 1] = 0; }, "FF00 out of place"},
      {"Huffman table gone", [&](std::string& s) { s.erase(MarkerAt(s, 0xC4), 2 + SegmentLength(s, 0xC4)); },
       "not defined"},
      {"a table the scan does not use", [&](std::string& s) { set(s, MarkerAt(s, 0xDA) + 6, 0x10); },
       "Huffman table 1, which is not defined"},
      {"more codes than lengths allow", [&](std::string& s) {
         // All codes move to length 1, where there is room for two at most. Their total stays the
         // same, so the segment's length still fits and the code lengths are what gets refused.
         const std::size_t counts = MarkerAt(s, 0xC4) + 5;
         const int total = CodeCount(s);
         for (int i = 0; i < 16; ++i) set(s, counts + i, i == 0 ? total : 0);
       }, "more codes than its lengths allow"},
      {"a table past its segment", [&](std::string& s) { set(s, MarkerAt(s, 0xC4) + 5 + 15, 40); },
       "runs past its segment"},
      {"a category beyond 16", [&](std::string& s) {
         // The counts stay valid and each symbol becomes 17, one past the largest difference
         // category.
         const std::size_t values = MarkerAt(s, 0xC4) + 5 + 16;
         for (int i = 0; i < CodeCount(s); ++i) set(s, values + i, 17);
       }, "beyond 16"},
      {"a scan of one component", [&](std::string& s) {
         // The length drops from 10 to 8 and the count to 1, and the second component's two bytes
         // go. The header stays consistent in itself and disagrees with the frame alone.
         const std::size_t sos = MarkerAt(s, 0xDA);
         set(s, sos + 3, 8);
         set(s, sos + 4, 1);
         s.erase(sos + 7, 2);
       }, "a scan of 1 of the frame's 2"},
      {"predictor 0", [&](std::string& s) { set(s, DataStart(s) - 3, 0); }, "predictor 0"},
      {"predictor 8", [&](std::string& s) { set(s, DataStart(s) - 3, 8); }, "predictor 8"},
      {"point transform of the precision", [&](std::string& s) { set(s, DataStart(s) - 1, 12); }, "point transform"},
      {"a restart marker in the headers", [&](std::string& s) { s.insert(2, "\xFF\xD0", 2); }, "FFD0 out of place"},
      // 64 one bits: longer than any code, and no code is all ones.
      {"a code the table lacks", [&](std::string& s) {
         // A zero byte after FF marks it as data, so these 16 bytes read as eight bytes of ones
         // and not as markers.
         std::string ones;
         for (int i = 0; i < 8; ++i) ones += std::string("\xFF\x00", 2);
         s.replace(DataStart(s) + 10, ones.size(), ones);
       }, "a code the Huffman table lacks"},
      {"cut in the coded data", [&](std::string& s) { s.resize(DataStart(s) + (s.size() - DataStart(s)) / 2); },
       "coded data end"},
      {"an end marker inside the coded data", [&](std::string& s) { s.insert(DataStart(s) + 40, "\xFF\xD9", 2); },
       "FFD9 inside the coded data"},
      {"coded data left over", [&](std::string& s) { s.insert(s.size() - 2, "\x12\x34", 2); }, "left over"},
      {"a scan where the image ends", [&](std::string& s) { s[s.size() - 1] = '\xDA'; }, "FFDA after the coded data"},
      {"a sample beyond the precision", [&](std::string& s) { set(s, MarkerAt(s, 0xC3) + 4, 8); }, "precision"},
      {"restart interval of part of a row", [&](std::string& s) { set(s, MarkerAt(s, 0xDD) + 5, 33); },
       "not whole rows", true},
      {"restart marker gone", [&](std::string& s) { s.erase(MarkerAt(s, 0xD1, DataStart(s)), 2); }, "where restart marker 1 was due",
       true},
      {"restart markers out of sequence", [&](std::string& s) { s[MarkerAt(s, 0xD1, DataStart(s)) + 1] = '\xD2'; },
       "restart marker 2 where 1 was due", true},
      {"the data end at a restart", [&](std::string& s) { s.resize(MarkerAt(s, 0xD0, DataStart(s))); },
       "where restart marker 0 was due", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Damage is done to a copy, so the cases do not affect one another, and outside the try, so an
    // error in patching is not taken for a refusal.
    std::string s = c.withRestarts ? restarted : sound;
    c.damage(s);
    try {
      Decode(s);
      ADD_FAILURE() << "decoded";
    } catch (const ELosslessJpegError& e) {
      // The message has to name the expected reason; a stream refused for something else fails
      // here.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_EQ(e.Cause(), TErrorCause::RawLibrary(kRawCodeDamaged));
    }
  }
  // The restarted stream decodes when left alone, so the refusals above come from the damage.
  EXPECT_TRUE(Decode(restarted) == samples);
}

// The row loops of every processor level decode the same samples: differences whose extra bits
// come with the lookup and those that do not (noise of every size), codes longer than the lookup,
// every predictor and number of components, with and without a point transform; and a sample
// beyond the precision is found in its row.
// Noise of up to 2^11 at 14 bits: categories of every size up to 12.
std::vector<std::uint16_t> Noise(int columns, int rows, int comps, std::uint32_t seed) {
  const int top = (1 << 14) - 1;
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(columns) * rows * comps);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The spread is drawn anew for each sample, from 1 to 2048. At 2048 the values run from 6976
    // to 9023, well inside 14 bits.
    const int noise = 1 << (Next(state) % 12);
    const int v = 8000 + static_cast<int>(Next(state) % static_cast<std::uint32_t>(noise)) - noise / 2;
    samples[i] = static_cast<std::uint16_t>(std::clamp(v, 0, top));
  }
  return samples;
}

TEST(LosslessJpeg, EveryTargetDecodesTheSameSamples) {
  struct TStream {
    std::string name, bytes;
    std::vector<std::uint16_t> samples;
  };
  std::vector<TStream> streams;
  for (int comps = 1; comps <= 4; ++comps)
    for (int p = 1; p <= 7; ++p)
      for (const int shift : {0, 2}) {
        // Two bits of shift and the odd width of 37 apply to all component counts; the seed
        // differs with component count and predictor.
        const int columns = 37, rows = 9;
        const std::vector<std::uint16_t> samples =
            Noise(columns, rows, comps, 11u * comps + static_cast<std::uint32_t>(p));
        TLosslessJpegCoding c;
        c.predictor = p;
        c.pointTransform = shift;
        c.tablePerComponent = comps % 2 == 0;
        streams.push_back({"noise, predictor " + std::to_string(p) + ", " + std::to_string(comps) +
                               " components, shift " + std::to_string(shift),
                           EncodeLosslessJpeg(samples, columns, rows, comps, 14, c), WithoutLowBits(samples, shift)});
      }
  // The 64 x 64 values are coded as 32 columns of two components, the same 4096 samples in the
  // same order.
  const std::vector<std::uint16_t> spiky = Spiky(64, 64);
  streams.push_back({"long codes", EncodeLosslessJpeg(spiky, 32, 64, 2, 16), spiky});
  // The streams are coded once, outside the loop, so each target gets identical bytes.
  ForEachCpuTarget([&](const char* target) {
    SCOPED_TRACE(target);
    for (const TStream& s : streams) {
      SCOPED_TRACE(s.name);
      EXPECT_TRUE(Decode(s.bytes) == s.samples);
    }
    // Coded at 16 bits, whose first prediction is 32768, and read at 12, whose first is 2048:
    // every sample comes out 30720 lower, and the one coded at 30720 + 5000 lies beyond 12 bits.
    for (int comps = 1; comps <= 4; ++comps) {
      SCOPED_TRACE(std::to_string(comps) + " components beyond the precision");
      std::vector<std::uint16_t> samples(static_cast<std::size_t>(20) * 8 * comps, 30720 + 1000);
      // The last component of column 7 in row 5; with two components that is index 215.
      samples[static_cast<std::size_t>(5 * 20 * comps + 7 * comps + comps - 1)] = 30720 + 5000;
      std::string bytes = EncodeLosslessJpeg(samples, 20, 8, comps, 16);
      // Rewrites the precision in the frame header and leaves the coded differences as they are.
      bytes[MarkerAt(bytes, 0xC3) + 4] = 12;
      try {
        Decode(bytes);
        ADD_FAILURE() << "decoded";
      } catch (const ELosslessJpegError& e) {
        // The space after the 5 keeps a longer row number from matching.
        EXPECT_NE(std::string(e.what()).find("a sample beyond the frame's precision in row 5 "), std::string::npos)
            << e.what();
      }
      // The other side of the limit: 4095 is the largest value 12 bits can hold and must be
      // accepted.
      samples[static_cast<std::size_t>(5 * 20 * comps + 7 * comps + comps - 1)] = 30720 + 4095;
      bytes = EncodeLosslessJpeg(samples, 20, 8, comps, 16);
      bytes[MarkerAt(bytes, 0xC3) + 4] = 12;
      std::vector<std::uint16_t> lower = samples;
      for (std::uint16_t& v : lower) v = static_cast<std::uint16_t>(v - 30720);
      EXPECT_TRUE(Decode(bytes) == lower);
    }
  });
}

// Rows into one vector.
struct TIntoVector : TLosslessJpegRows {
  // Sized once from the frame and not resized later, so the pointers given out by Row stay valid
  // during the decode.
  std::vector<std::uint16_t> out;
  std::int64_t step = 0;
  explicit TIntoVector(const TLosslessJpegFrame& f)
      : out(static_cast<std::size_t>(f.RowValues() * f.Height)), step(f.RowValues()) {}
  std::uint16_t* Row(int y) override { return out.data() + y * step; }
};

// Hands over a pointer to the string's bytes; the callers keep the string alive until decoding is
// finished.
TLosslessJpegDecoder DecoderOf(const std::string& stream) {
  return TLosslessJpegDecoder{TByteReader(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size())};
}

// Two streams decoded together give each its own samples at every target: streams of one layout
// sample by sample in turn (rows that start an interval each alone), others one after the other.
// Where either is damaged, the two are refused.
TEST(LosslessJpeg, TwoStreamsDecodedTogetherGiveEachItsOwnSamples) {
  struct TStream {
    std::string bytes;
    std::vector<std::uint16_t> samples;
  };
  const auto stream = [](int columns, int rows, int comps, std::uint32_t seed, const TLosslessJpegCoding& c) {
    const std::vector<std::uint16_t> samples = Noise(columns, rows, comps, seed);
    return TStream{EncodeLosslessJpeg(samples, columns, rows, comps, 14, c), WithoutLowBits(samples, c.pointTransform)};
  };
  struct TPair {
    std::string name;
    TStream a, b;
  };
  std::vector<TPair> pairs;
  for (int comps = 1; comps <= 4; ++comps)
    for (int p = 1; p <= 7; ++p)
      for (const int shift : {0, 2}) {
        TLosslessJpegCoding c;
        c.predictor = p;
        c.pointTransform = shift;
        c.tablePerComponent = comps % 2 == 0;
        // Predictors 3 and 6 also get restarts every 4 rows, which split the 11 rows into 4, 4 and
        // 3.
        c.restartRows = p % 3 == 0 ? 4 : 0;
        // The partner stream uses seed + 500: same layout, different samples, so output that lands
        // in the wrong picture is noticed.
        const std::uint32_t seed = 13u * comps + static_cast<std::uint32_t>(p);
        pairs.push_back({"predictor " + std::to_string(p) + ", " + std::to_string(comps) + " components, shift " +
                             std::to_string(shift) + (c.restartRows != 0 ? ", restarts" : ""),
                         stream(29, 11, comps, seed, c), stream(29, 11, comps, seed + 500, c)});
      }
  // The next three pairs differ in predictor, width or height, so they do not share one layout.
  TLosslessJpegCoding four, six;
  four.predictor = 4;
  six.predictor = 6;
  pairs.push_back({"other predictors", stream(29, 11, 2, 1, four), stream(29, 11, 2, 2, six)});
  pairs.push_back({"other widths", stream(29, 11, 2, 3, four), stream(31, 11, 2, 4, four)});
  pairs.push_back({"other heights", stream(29, 12, 2, 5, four), stream(29, 11, 2, 6, four)});
  const std::vector<std::uint16_t> spiky = Spiky(64, 64);
  // Equal in size and components but not in precision, 16 bits against 14, with codes beyond the
  // first lookup on one side.
  pairs.push_back({"long codes", {EncodeLosslessJpeg(spiky, 32, 64, 2, 16), spiky},
                   stream(32, 64, 2, 7, four)});
  ForEachCpuTarget([&](const char* target) {
    SCOPED_TRACE(target);
    for (const TPair& p : pairs) {
      SCOPED_TRACE(p.name);
      TLosslessJpegDecoder a = DecoderOf(p.a.bytes), b = DecoderOf(p.b.bytes);
      // The buffers take their size from Frame(), which therefore has to be available before any
      // row is decoded.
      TIntoVector rowsA(a.Frame()), rowsB(b.Frame());
      TLosslessJpegDecoder::DecodeTogether(a, rowsA, b, rowsB);
      EXPECT_TRUE(rowsA.out == p.a.samples);
      EXPECT_TRUE(rowsB.out == p.b.samples);
    }
    // Zeros over the middle of one stream's coded data: a code the table lacks, or samples that
    // end early.
    const TPair& p = pairs.front();
    for (const bool first : {true, false}) {
      SCOPED_TRACE(first ? "the first damaged" : "the second damaged");
      std::string damaged = first ? p.a.bytes : p.b.bytes;
      // The change begins 20 bytes into the coded data and leaves the headers whole, so both
      // decoders can be built and the error has to come from DecodeTogether.
      std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(DataStart(damaged) + 20), 40, '\xFF');
      TLosslessJpegDecoder a = DecoderOf(first ? damaged : p.a.bytes), b = DecoderOf(first ? p.b.bytes : damaged);
      TIntoVector rowsA(a.Frame()), rowsB(b.Frame());
      EXPECT_THROW(TLosslessJpegDecoder::DecodeTogether(a, rowsA, b, rowsB), ELosslessJpegError);
    }
  });
}

// Rows go where the caller says, each one finished before the next is asked for.
TEST(LosslessJpeg, RowsGoWhereTheCallerSays) {
  const std::vector<std::uint16_t> samples = Samples(10, 6, 2, 16);
  const std::string stream = EncodeLosslessJpeg(samples, 10, 6, 2, 16, {.predictor = 4});
  TLosslessJpegDecoder decoder{TByteReader(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size())};
  struct TRows : TLosslessJpegRows {
    // A row has 20 values and a band 40. Row y is written to the second half of its band, so row 2
    // fills 100 to 119 and 80 to 99 must stay zero.
    std::vector<std::uint16_t> out = std::vector<std::uint16_t>(20 * 6 * 2);  // every other row band used
    std::vector<int> done;
    std::uint16_t* Row(int y) override {
      // When row y is asked for, exactly the rows 0 to y - 1 must have been reported as done.
      EXPECT_EQ(static_cast<int>(done.size()), y);
      return out.data() + y * 40 + 20;
    }
    void RowDone(int y, const std::uint16_t* row) override {
      // RowDone must pass the very address that Row gave out for this row, not a buffer of the
      // decoder's own.
      EXPECT_EQ(row, out.data() + y * 40 + 20);
      done.push_back(y);
    }
  } rows;
  decoder.Decode(rows);
  EXPECT_EQ(rows.done.size(), 6u);
  // Checks both halves of each band: the samples arrived in the second, and nothing was written
  // before the start of the row.
  for (int y = 0; y < 6; ++y) {
    EXPECT_TRUE(std::equal(samples.begin() + y * 20, samples.begin() + y * 20 + 20, rows.out.begin() + y * 40 + 20));
    EXPECT_TRUE(std::all_of(rows.out.begin() + y * 40, rows.out.begin() + y * 40 + 20, [](int v) { return v == 0; }));
  }
}

}  // namespace
}  // namespace orvid
