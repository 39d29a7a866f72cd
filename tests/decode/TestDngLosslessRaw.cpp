#include <gtest/gtest.h>

#include <libraw/libraw.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/UParallel.h"
#include "decode/UDngLosslessRaw.h"
#include "decode/ULibRaw.h"
#include "decode/UTiffWalker.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using test::BuildDng;
using test::LosslessDngOptions;
using test::TDngOptions;
using test::TDngPart;
using test::TTempDir;
using test::WriteFile;

// The values of a mosaic of width x height pixels of `spp` values each, rows one after the other.
using TMosaic = std::vector<std::uint16_t>;

// While one lives, a block the C library hands out holds the same byte throughout until it is
// written (glibc's M_PERTURB); a block larger than the address sanitiser's pools (128 KiB) is fresh
// zero pages there. Values the RAW library never writes are then one value throughout, never
// values some decode before it left in a block it was given (our own decode of the same file,
// say, which would read as the library's).
class TFreshMemory {
 public:
  TFreshMemory() { ::mallopt(M_PERTURB, 0x5A); }
  ~TFreshMemory() { ::mallopt(M_PERTURB, 0); }
  TFreshMemory(const TFreshMemory&) = delete;
  TFreshMemory& operator=(const TFreshMemory&) = delete;
};

// What the RAW library's unpack gives for the file: its raw picture (one value a pixel, or the
// first `spp` of its 3 or 4 a pixel), raw_pitch bytes a row, in fresh memory. Empty when it cannot
// unpack it.
TMosaic LibRawUnpack(const std::string& path, int spp, int& width, int& height) {
  const TLibRawApi& api = LibRawApi();
  libraw_data_t* h = api.init(0);
  TMosaic out;
  bool unpacked = false;
  if (api.open_file(h, path.c_str()) == 0) {
    const TFreshMemory fresh;
    unpacked = api.unpack(h) == 0;
  }
  if (unpacked) {
    width = h->sizes.raw_width;
    height = h->sizes.raw_height;
    const libraw_rawdata_t& d = h->rawdata;
    const int per = d.raw_image != nullptr ? 1 : d.color3_image != nullptr ? 3 : d.color4_image != nullptr ? 4 : 0;
    const auto* base = reinterpret_cast<const std::uint8_t*>(
        d.raw_image != nullptr ? static_cast<const void*>(d.raw_image)
        : d.color3_image != nullptr ? static_cast<const void*>(d.color3_image)
                                    : static_cast<const void*>(d.color4_image));
    if (per >= spp && base != nullptr)
      for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(base + std::size_t(y) * h->sizes.raw_pitch);
        for (int x = 0; x < width; ++x)
          for (int s = 0; s < spp; ++s) out.push_back(row[std::size_t(x) * per + s]);
      }
  }
  api.close(h);
  return out;
}

// The size of the raw picture the RAW library finds at its open.
bool LibRawSize(const std::string& path, int& width, int& height) {
  const TLibRawApi& api = LibRawApi();
  libraw_data_t* h = api.init(0);
  const bool opened = api.open_file(h, path.c_str()) == 0;
  width = h->sizes.raw_width;
  height = h->sizes.raw_height;
  api.close(h);
  return opened && width > 0 && height > 0;
}

// Ours: the layout found for the size, then every part decoded (rows `pad` values longer than
// the picture's, the padding left as it was: 0xABCD).
TMosaic OurUnpack(const std::string& path, int width, int height, int pad = 3,
                  const std::function<bool()>& cancelled = {}, TDecodeEnd* end = nullptr) {
  const std::optional<TDngLosslessRaw> raw = FindDngLosslessRaw(path, width, height);
  if (!raw) throw std::runtime_error("no lossless DNG layout found");
  const std::ptrdiff_t values = std::ptrdiff_t(width) * raw->SamplesPerPixel;
  std::vector<std::uint16_t> padded(static_cast<std::size_t>((values + pad) * height), 0xABCD);
  const TDecodeEnd e = DecodeDngLosslessRaw(*raw, path, padded.data(), values + pad, cancelled);
  if (end != nullptr) *end = e;
  TMosaic out;
  for (int y = 0; y < height; ++y) {
    const auto row = padded.begin() + (values + pad) * y;
    out.insert(out.end(), row, row + values);
    EXPECT_TRUE(std::all_of(row + values, row + values + pad, [](int v) { return v == 0xABCD; }));
  }
  return out;
}

// What the file was made of, as a decoder must give it back: less the bits a point transform
// dropped, through the linearization table.
TMosaic Expected(const TDngOptions& o) {
  TMosaic out = o.pixels;
  for (std::uint16_t& v : out) {
    v = static_cast<std::uint16_t>((v >> o.jpegCoding.pointTransform) << o.jpegCoding.pointTransform);
    if (!o.linearization.empty()) v = o.linearization[std::min<std::size_t>(v, o.linearization.size() - 1)];
  }
  return out;
}

std::size_t Differences(const TMosaic& a, const TMosaic& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// The forms of lossless DNG the fixtures make, each with whether the RAW library 0.20 decodes
// it to the values it was made of.
struct TForm {
  std::string name;
  TDngOptions options;
  bool libRawDecodes = true;
};

TDngOptions Tiled(int width, int height, int tile, int comps = 2, int bits = 16) {
  return LosslessDngOptions(width, height, tile, comps, bits);
}

std::vector<TForm> Forms() {
  std::vector<TForm> forms;
  forms.push_back({"tiles of 64, two components", Tiled(256, 192, 64)});
  forms.push_back({"tiles over the right and bottom edges", Tiled(250, 180, 64)});
  forms.push_back({"one strip", Tiled(250, 180, 0)});
  for (int comps = 1; comps <= 4; ++comps)
    forms.push_back({"components: " + std::to_string(comps), Tiled(240, 96, 48, comps, 14)});
  for (int p = 1; p <= 7; ++p) {
    TDngOptions o = Tiled(200, 130, 64, 2, 16);
    o.jpegCoding.predictor = p;
    forms.push_back({"predictor " + std::to_string(p), o});
  }
  for (int bits : {8, 10, 12, 15}) forms.push_back({"precision " + std::to_string(bits), Tiled(160, 96, 32, 2, bits)});
  {
    TDngOptions o = Tiled(190, 75, 48);
    o.jpegTileLength = 32;
    forms.push_back({"tiles of 48 x 32 over the edges", o});
    o = Tiled(101, 67, 33, 1, 12);
    o.jpegTileLength = 17;
    forms.push_back({"odd tiles of 33 x 17, one component", o});
  }
  {
    TDngOptions o = Tiled(256, 128, 64);
    o.jpegCoding.restartRows = 4;
    forms.push_back({"restart markers every 4 rows", o});
    o.jpegCoding.restartRows = 1;
    o.jpegCoding.fillBytes = 2;
    o.jpegCoding.tablePerComponent = true;
    forms.push_back({"a restart every row, fill bytes, a table each", o});
  }
  {
    TDngOptions o = Tiled(192, 128, 64, 2, 12);
    for (int i = 0; i < 3000; ++i) o.linearization.push_back(static_cast<std::uint16_t>(i * i / 200));
    forms.push_back({"a linearization table shorter than the values", o});
  }
  {
    TDngOptions o = Tiled(96, 64, 32, 3, 16);
    o.samplesPerPixel = 3;
    o.pixels = test::DngNoisyGradient(96 * 3, 64, 16);
    forms.push_back({"LinearRaw, three values a pixel", o});
  }
  {
    TDngOptions o = Tiled(128, 96, 64);
    o.jpegCoding.pointTransform = 2;
    forms.push_back({"point transform of 2 bits", o, false});
  }
  {
    TDngOptions o = Tiled(128, 96, 64, 1);
    o.jpegFoldRows = 2;
    forms.push_back({"frames two tile rows wide", o});
  }
  // Plain values, 16 bits in either byte order, with a linearization table.
  for (const bool big : {false, true}) {
    TDngOptions o;
    o.width = 250;
    o.height = 180;
    o.bigEndian = big;
    o.pixels = test::DngNoisyGradient(o.width, o.height, 16);
    forms.push_back({std::string("uncompressed, ") + (big ? "big-endian" : "little-endian"), o});
    for (int i = 0; i < 3000; ++i) o.linearization.push_back(static_cast<std::uint16_t>(i * i / 200));
    o.pixels = test::DngNoisyGradient(o.width, o.height, 12);
    forms.push_back({std::string("uncompressed with a linearization table, ") + (big ? "big-endian" : "little-endian"), o});
  }
  {
    // The library's block for them is larger than the sanitiser's pools (TFreshMemory).
    TDngOptions o = Tiled(256, 300, 0);
    o.jpegStripRows = 80;
    forms.push_back({"four strips", o, false});
    o.jpegFullLastStrip = true;
    forms.push_back({"four strips, the last coded at the full height", o, false});
  }
  return forms;
}

// Every valid form decodes to what the RAW library's unpack gives, and to the values it was made
// of; where the library cannot decode a form, to those values.
TEST(DngLosslessRaw, DecodesEveryFormAsTheRawLibraryDoes) {
  TTempDir dir;
  const std::string path = dir.File("form.dng");
  for (const TForm& f : Forms()) {
    SCOPED_TRACE(f.name);
    WriteFile(path, BuildDng(f.options));
    const TDngOptions& o = f.options;
    const TMosaic ours = OurUnpack(path, o.width, o.height);
    EXPECT_EQ(Differences(ours, Expected(o)), 0u);
    int w = 0, h = 0;
    const TMosaic theirs = LibRawUnpack(path, o.samplesPerPixel, w, h);
    const std::size_t libRawWrong = Differences(theirs, Expected(o));
    std::cout << "| " << f.name << " | ours: " << (Differences(ours, Expected(o)) == 0 ? "equal" : "DIFFERENT")
              << " | RAW library: "
              << (theirs.empty() ? "cannot unpack" : libRawWrong == 0 ? "equal" : "differs in " + std::to_string(libRawWrong))
              << " |\n";
    if (f.libRawDecodes) {
      EXPECT_EQ(w, o.width);
      EXPECT_EQ(h, o.height);
      EXPECT_EQ(Differences(ours, theirs), 0u);
    } else {
      // Said so, and checked: the library does not give these values.
      EXPECT_NE(libRawWrong, 0u);
    }
  }
}

// A picture in several strips is decoded whole, the last strip coded at the rows left or at the
// full strip height. The RAW library 0.20 decodes its first strip only: it never writes the rows
// of the others, which keep what its fresh memory held, one value throughout.
TEST(DngLosslessRaw, SeveralStripsAreDecodedWhole) {
  TTempDir dir;
  const std::string path = dir.File("strips.dng");
  for (const bool fullLast : {false, true}) {
    SCOPED_TRACE(fullLast ? "last strip at the full height" : "last strip at the rows left");
    TDngOptions o = Tiled(256, 300, 0);
    o.jpegStripRows = 80;
    o.jpegFullLastStrip = fullLast;
    std::vector<TDngPart> parts;
    WriteFile(path, BuildDng(o, parts));
    ASSERT_EQ(parts.size(), 4u);
    const std::optional<TDngLosslessRaw> raw = FindDngLosslessRaw(path, 256, 300);
    ASSERT_TRUE(raw);
    EXPECT_FALSE(raw->Tiled);
    EXPECT_EQ(raw->Parts.size(), 4u);
    EXPECT_EQ(raw->PartHeight, 80u);
    EXPECT_EQ(Differences(OurUnpack(path, 256, 300), Expected(o)), 0u);
    int w = 0, h = 0;
    const TMosaic theirs = LibRawUnpack(path, 1, w, h);
    ASSERT_EQ(theirs.size(), Expected(o).size());
    const auto second = theirs.begin() + 256 * 80;
    EXPECT_TRUE(std::equal(theirs.begin(), second, Expected(o).begin()));
    EXPECT_TRUE(std::all_of(second, theirs.end(), [&](std::uint16_t v) { return v == *second; }))
        << "the library wrote rows past its first strip";
  }
}

// One thread or all: the same mosaic, and for damage in two tiles the same first cause.
// A strip of whole rows of plain 16-bit values is read straight into a mosaic whose rows it
// fills (no room between them): the same values as through a buffer, in either byte order.
TEST(DngLosslessRaw, UncompressedStripIntoWholeMosaicRows) {
  TTempDir dir;
  for (const bool big : {false, true})
    for (const bool table : {false, true}) {
      TDngOptions o;
      o.width = 250;
      o.height = 180;
      o.bigEndian = big;
      if (table)
        for (int i = 0; i < 3000; ++i) o.linearization.push_back(static_cast<std::uint16_t>(i * i / 200));
      o.pixels = test::DngNoisyGradient(o.width, o.height, table ? 12 : 16);
      const std::string path = dir.File(std::string(big ? "big" : "little") + (table ? "-table" : "") + ".dng");
      WriteFile(path, BuildDng(o));
      for (const int threads : {1, 8}) {
        const TParallelLimit limit(threads);
        EXPECT_EQ(Differences(OurUnpack(path, o.width, o.height, 0), Expected(o)), 0u)
            << (big ? "big" : "little") << "-endian, table " << table << ", " << threads << " threads";
      }
    }
}

TEST(DngLosslessRaw, SameMosaicForAnyNumberOfThreads) {
  TTempDir dir;
  const std::string path = dir.File("threads.dng");
  const TDngOptions o = Tiled(512, 384, 32);
  std::vector<TDngPart> parts;
  std::string file = BuildDng(o, parts);
  ASSERT_EQ(parts.size(), 192u);
  WriteFile(path, file);
  TMosaic one;
  {
    const TParallelLimit single(1);
    one = OurUnpack(path, 512, 384);
  }
  EXPECT_EQ(Differences(one, Expected(o)), 0u);
  for (int threads : {3, 8}) {
    const TParallelLimit limit(threads);
    EXPECT_TRUE(OurUnpack(path, 512, 384) == one) << threads << " threads";
  }
  // Tiles are decoded two at a time where there are enough of them: a damaged tile is named as
  // well when it is the first of two or the second.
  const std::string sound = file;
  struct TDamage {
    std::vector<std::size_t> tiles;
    std::size_t named;
  };
  for (const TDamage& d : {TDamage{{150, 40}, 40}, TDamage{{97, 151}, 97}}) {
    file = sound;
    for (const std::size_t tile : d.tiles)
      std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(parts[tile].offset + parts[tile].size / 2), 64, '\0');
    WriteFile(path, file);
    for (int threads : {1, 8}) {
      const TParallelLimit limit(threads);
      try {
        OurUnpack(path, 512, 384);
        ADD_FAILURE() << "decoded";
      } catch (const ELosslessJpegError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("tile " + std::to_string(d.named) + ": ", 0), 0u) << e.what();
        EXPECT_EQ(e.File(), path);
      }
    }
  }
}

// The stream the file is read through, telling which bytes were read.
class TWatchedStream final : public TMetaStream {
 public:
  explicit TWatchedStream(const std::string& bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;

 protected:
  bool DoRead(std::uint64_t pos, std::uint64_t count, std::uint8_t* out) override {
    if (pos > bytes_.size() || count > bytes_.size() - pos) return false;
    reads.emplace_back(pos, pos + count);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos), count, out);
    return true;
  }

 private:
  std::string bytes_;
};

// Finding the layout reads the directories and no byte of any tile.
TEST(DngLosslessRaw, FindingTheLayoutReadsNoTile) {
  for (const int tile : {64, 0}) {
    SCOPED_TRACE(tile == 0 ? "one strip" : "tiles");
    TDngOptions o = Tiled(250, 180, tile);
    o.previews = {{true, 160, 120}};
    o.linearization = {0, 10, 20, 30};
    std::vector<TDngPart> parts;
    TWatchedStream stream(BuildDng(o, parts));
    const std::optional<TDngLosslessRaw> raw = FindDngLosslessRaw(stream, 250, 180);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->Tiled, tile != 0);
    EXPECT_EQ(raw->Parts.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(raw->Parts[i].Offset, parts[i].offset);
      EXPECT_EQ(raw->Parts[i].Bytes, parts[i].size);
    }
    EXPECT_EQ(raw->Linearization, o.linearization);
    EXPECT_FALSE(stream.reads.empty());
    for (const auto& [from, to] : stream.reads)
      for (const TDngPart& p : parts)
        EXPECT_TRUE(to <= p.offset || from >= p.offset + p.size) << "read " << from << ".." << to;
  }
}

// A linearization table of another number type than SHORT is taken into 16 bits.
TEST(DngLosslessRaw, LinearizationEntriesOfOtherTypes) {
  TDngOptions o = Tiled(64, 64, 64);
  o.linearization = {7};
  const std::string sound = BuildDng(o);
  // The entry (tag 50712, SHORT, one value 7) as FLOAT or LONG values.
  const std::string entry("\x18\xC6\x03\x00\x01\x00\x00\x00\x07\x00", 10);
  const std::size_t at = sound.find(entry);
  ASSERT_NE(at, std::string::npos);
  struct TCase {
    const char* name;
    std::string typeAndValue;  // type, count, value
    std::uint16_t taken;
  };
  const TCase cases[] = {
      {"not a number", std::string("\x0B\x00\x01\x00\x00\x00\x00\x00\xC0\x7F", 10), 0},
      {"a negative float", std::string("\x0B\x00\x01\x00\x00\x00\x00\x00\xA0\xC0", 10), 0},
      {"past 16 bits", std::string("\x04\x00\x01\x00\x00\x00\x70\x11\x01\x00", 10), 65535},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = sound;
    f.replace(at + 2, 10, c.typeAndValue);
    TWatchedStream stream(f);
    const std::optional<TDngLosslessRaw> raw = FindDngLosslessRaw(stream, 64, 64);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->Linearization, std::vector<std::uint16_t>{c.taken});
  }
}

// Only the raw pictures of lossless-JPEG DNGs are ours; the library keeps everything else.
TEST(DngLosslessRaw, FindsOnlyTheRawOfDngsOurDecoderTakes) {
  TTempDir dir;
  const std::string path = dir.File("file");
  const auto patched = [](std::string f, const std::string& from, const std::string& to) {
    const std::size_t at = f.find(from);
    if (at == std::string::npos) throw std::logic_error("nothing to patch");
    return f.replace(at, from.size(), to);
  };
  const std::string lossless = BuildDng(Tiled(128, 96, 64));
  TDngOptions uncompressed;
  uncompressed.width = 128;
  uncompressed.height = 96;
  struct TCase {
    const char* name;
    std::string bytes;
    int width, height;
    bool ours;
  };
  const std::vector<TCase> cases = {
      {"a lossless DNG", lossless, 128, 96, true},
      {"another size", lossless, 128, 94, false},
      {"an uncompressed DNG", BuildDng(uncompressed), 128, 96, true},
      {"uncompressed values of 12 bits, packed", [] {
         TDngOptions o;
         o.width = 128;
         o.height = 96;
         o.bitsPerSample = 12;
         return BuildDng(o);
       }(), 128, 96, false},
      // DNGVersion (50706, BYTE x 4) made DNGBackwardVersion: a TIFF like a DNG, but none.
      {"no DNG version", patched(lossless, std::string("\x12\xC6\x01\x00", 4), std::string("\x13\xC6\x01\x00", 4)), 128,
       96, false},
      // PhotometricInterpretation CFA made RGB.
      {"RGB", patched(lossless, std::string("\x06\x01\x03\x00\x01\x00\x00\x00\x23\x80", 10),
                      std::string("\x06\x01\x03\x00\x01\x00\x00\x00\x02\x00", 10)),
       128, 96, false},
      // NewSubFileType 0 made 1: a reduced picture.
      {"a preview's directory", patched(lossless, std::string("\xFE\x00\x04\x00\x01\x00\x00\x00\x00\x00", 10),
                                        std::string("\xFE\x00\x04\x00\x01\x00\x00\x00\x01\x00", 10)),
       128, 96, false},
      // A CR2's header at the size of its one directory with a size (its JPEG compression is 6).
      {"a Canon CR2", test::ReadFile(std::string(ORVID_TEST_DATA) + "/CanonRaw.cr2"), 1536, 1024, false},
      {"a Kodak RAW", test::ReadFile(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw"), 0, 0, false},
      {"not a TIFF", "II*", 128, 96, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.bytes);
    int width = c.width, height = c.height;
    if (width == 0) {
      // Other makers' files at the size the library gives their raw picture.
      ASSERT_TRUE(LibRawSize(path, width, height));
    }
    EXPECT_EQ(FindDngLosslessRaw(path, width, height).has_value(), c.ours);
  }
  EXPECT_FALSE(FindDngLosslessRaw(dir.File("missing.dng"), 128, 96));
}

// The TileByteCounts values of the parts, as a little-endian file holds them.
std::string TileByteCounts(const std::vector<TDngPart>& parts) {
  std::string out;
  for (const TDngPart& p : parts)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(p.size >> (8 * i)));
  return out;
}

// Where the file holds the parts' byte counts: one strip's in its directory entry, else an array.
std::size_t ByteCountsAt(const std::string& file, const std::vector<TDngPart>& parts) {
  const std::string entry = parts.size() == 1 ? std::string("\x17\x01\x04\x00\x01\x00\x00\x00", 8) : "";
  const std::size_t at = file.find(entry + TileByteCounts(parts));
  if (at == std::string::npos) throw std::logic_error("no byte counts");
  return at + entry.size();
}

std::uint32_t Next(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

std::string Refusal(const std::string& path, int width, int height, TErrorCause* cause = nullptr) {
  try {
    OurUnpack(path, width, height);
  } catch (const ELosslessJpegError& e) {
    if (cause != nullptr) *cause = e.Cause();
    return e.what();
  }
  return "";
}

// A directory whose parts cannot make the picture still opens (its embedded pictures can show);
// the decode refuses it, before reading any tile where the directory shows it.
TEST(DngLosslessRaw, LayoutsThatCannotMakeThePicture) {
  TTempDir dir;
  const std::string path = dir.File("layout.dng");
  {
    // A real camera file's directory, stripped of its tiles and all but one tile offset.
    WriteFile(path, test::ReadFile(std::string(ORVID_TEST_DATA) + "/metadata/DNG.dng"));
    const std::optional<TDngLosslessRaw> raw = FindDngLosslessRaw(path, 3516, 2328);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->PartWidth, 256u);
    EXPECT_EQ(raw->PartHeight, 240u);
    EXPECT_EQ(raw->PartsNeeded(), 140u);
    std::vector<std::uint16_t> mosaic(std::size_t(3516) * 2328);
    try {
      DecodeDngLosslessRaw(*raw, path, mosaic.data(), 3516, {});
      ADD_FAILURE() << "decoded";
    } catch (const ELosslessJpegError& e) {
      EXPECT_STREQ(e.what(), "the picture's directory lists 1 tiles where 140 are needed");
      EXPECT_EQ(e.Cause(), TErrorCause::RawLibrary(kRawCodeIncomplete));
    }
  }
  std::vector<TDngPart> parts;
  const std::string sound = BuildDng(Tiled(256, 192, 64), parts);
  {
    // The seventh tile's byte count made to reach past the end of the file.
    std::string f = sound;
    f.replace(ByteCountsAt(f, parts) + 6 * 4, 4, "\xFF\xFF\xFF\x7F", 4);
    WriteFile(path, f);
    TErrorCause cause;
    EXPECT_EQ(Refusal(path, 256, 192, &cause), "tile 6: past the end of the file");
    EXPECT_EQ(cause, TErrorCause::RawLibrary(kRawCodeDataEnd));
  }
  {
    // Tile sizes of nothing and of more than a frame can hold.
    const std::string tileWidth("\x42\x01\x04\x00\x01\x00\x00\x00\x40\x00\x00\x00", 12);
    std::string f = sound;
    const std::size_t at = f.find(tileWidth);
    ASSERT_NE(at, std::string::npos);
    f[at + 8] = 0;
    WriteFile(path, f);
    EXPECT_EQ(Refusal(path, 256, 192), "a tile of no size");
    f[at + 10] = 0x10;
    WriteFile(path, f);
    EXPECT_EQ(Refusal(path, 256, 192), "a tile larger than a lossless JPEG frame can be");
  }
}

// A cancel asked before or between the tiles ends the decode as cancelled.
TEST(DngLosslessRaw, Cancel) {
  TTempDir dir;
  const std::string path = dir.File("cancel.dng");
  WriteFile(path, BuildDng(Tiled(256, 192, 32)));
  const std::optional<TDngLosslessRaw> raw = FindDngLosslessRaw(path, 256, 192);
  ASSERT_TRUE(raw);
  std::vector<std::uint16_t> mosaic(256 * 192, 0xABCD);
  EXPECT_EQ(DecodeDngLosslessRaw(*raw, path, mosaic.data(), 256, [] { return true; }), TDecodeEnd::Cancelled);
  EXPECT_TRUE(std::all_of(mosaic.begin(), mosaic.end(), [](int v) { return v == 0xABCD; }));
  std::atomic<int> asked{0};
  EXPECT_EQ(DecodeDngLosslessRaw(*raw, path, mosaic.data(), 256, [&] { return ++asked > 5; }), TDecodeEnd::Cancelled);
  EXPECT_LT(asked.load(), 48);
  EXPECT_EQ(DecodeDngLosslessRaw(*raw, path, mosaic.data(), 256, [] { return false; }), TDecodeEnd::Done);
}

// What became of a damaged file: refused (why), or decoded with how many values wrong.
struct TOutcome {
  bool Refused = false;
  std::string Why;
  std::size_t Wrong = 0;
  std::string Text() const {
    return Refused ? "refused: " + Why : "done, " + std::to_string(Wrong) + " values wrong";
  }
};

TOutcome Outcome(const std::string& path, const TDngOptions& o) {
  TOutcome out;
  try {
    out.Wrong = Differences(OurUnpack(path, o.width, o.height), Expected(o));
  } catch (const ELosslessJpegError& e) {
    out.Refused = true;
    out.Why = e.what();
  }
  return out;
}

void FlipBit(std::string& file, std::size_t at, int bit) { file[at] = static_cast<char>(file[at] ^ (1 << bit)); }

// The first byte of marker m inside a part.
std::size_t MarkerIn(const std::string& file, const TDngPart& part, int m) {
  const std::size_t at = file.find(std::string{'\xFF', static_cast<char>(m)}, part.offset);
  if (at >= part.offset + part.size) throw std::logic_error("no such marker in the part");
  return at;
}

// Damage that turns marker m of a part into two zero bytes.
std::function<bool(std::string&, const TDngPart&, const std::vector<TDngPart>&)> MarkerLost(int m) {
  return [m](std::string& f, const TDngPart& p, const std::vector<TDngPart>&) {
    const std::size_t at = MarkerIn(f, p, m);
    f[at] = f[at + 1] = '\0';
    return true;
  };
}

// The damage a failing card, disk or transfer does, each kind at the start, in the middle and in
// the last tile of a tiled DNG, and in a DNG of one strip: none of these streams can be decoded
// whole, and each is refused with the cause and the part it lies in.
TEST(DngLosslessRaw, DamagedStreamsAreRefused) {
  TTempDir dir;
  const std::string path = dir.File("damaged.dng");
  struct TKind {
    const char* name;
    bool restarts;  // on a file with restart markers
    // Damages part p of the file; false when the file's layout is what shows it.
    std::function<bool(std::string& f, const TDngPart& p, const std::vector<TDngPart>& parts)> damage;
  };
  const std::vector<TKind> kinds = {
      {"1 KB of zeros in the coded data", false,
       [](std::string& f, const TDngPart& p, const auto&) {
         std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(p.offset + p.size / 3), 1024, '\0');
         return true;
       }},
      {"zeros over the header", false,
       [](std::string& f, const TDngPart& p, const auto&) {
         std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(p.offset), 64, '\0');
         return true;
       }},
      {"a flipped bit in the frame's height", false,
       [](std::string& f, const TDngPart& p, const auto&) {
         FlipBit(f, MarkerIn(f, p, 0xC3) + 5, 1);
         return true;
       }},
      {"start of image lost", false, MarkerLost(0xD8)},
      {"Huffman table lost", false, MarkerLost(0xC4)},
      {"start of scan lost", false, MarkerLost(0xDA)},
      {"restart marker lost", true, MarkerLost(0xD2)},
      {"end of image lost", false, MarkerLost(0xD9)},
      {"broken Huffman table", false,
       [](std::string& f, const TDngPart& p, const auto&) {
         const std::size_t at = MarkerIn(f, p, 0xC4) + 5 + 2;  // codes of 3 bits
         f[at] = static_cast<char>(f[at] + 3);
         return true;
       }},
      {"the part's byte count halved", false,
       [](std::string& f, const TDngPart& p, const std::vector<TDngPart>& parts) {
         const std::size_t counts = ByteCountsAt(f, parts);
         const std::size_t i = static_cast<std::size_t>(&p - parts.data());
         const std::uint32_t half = static_cast<std::uint32_t>(p.size / 2);
         for (int b = 0; b < 4; ++b) f[counts + 4 * i + b] = static_cast<char>(half >> (8 * b));
         return true;
       }},
      // A stream that decodes whole, of half the rows the part holds.
      {"a sound JPEG of half the part's rows", false,
       [](std::string& f, const TDngPart& p, const std::vector<TDngPart>& parts) {
         const int columns = parts.size() == 1 ? 128 : 32, rows = parts.size() == 1 ? 96 : 32;
         const std::string half =
             test::EncodeLosslessJpeg(std::vector<std::uint16_t>(std::size_t(columns) * rows * 2, 1234), columns, rows,
                                      2, 16);
         f.replace(p.offset, half.size(), half);
         const std::size_t i = static_cast<std::size_t>(&p - parts.data());
         const std::size_t counts = ByteCountsAt(f, parts);
         for (int b = 0; b < 4; ++b) f[counts + 4 * i + b] = static_cast<char>(half.size() >> (8 * b));
         return true;
       }},
      {"the file cut in the part", false,
       [](std::string& f, const TDngPart& p, const auto&) {
         f.resize(p.offset + p.size / 2);
         return false;
       }},
  };
  const TDngOptions tiled = Tiled(256, 192, 64), strip = Tiled(256, 192, 0);
  struct TFile {
    const char* name;
    TDngOptions options;
  };
  for (const TFile& form : {TFile{"tiled", tiled}, TFile{"one strip", strip}}) {
    for (const bool restarts : {false, true}) {
      TDngOptions o = form.options;
      if (restarts) o.jpegCoding.restartRows = 8;
      std::vector<TDngPart> parts;
      const std::string sound = BuildDng(o, parts);
      for (const TKind& k : kinds) {
        if (k.restarts != restarts) continue;
        for (const std::size_t i : std::set<std::size_t>{0, parts.size() / 2, parts.size() - 1}) {
          const std::string place = parts.size() == 1 ? "the strip" : "tile " + std::to_string(i);
          SCOPED_TRACE(std::string(form.name) + ", " + k.name + ", " + place);
          std::string f = sound;
          const bool inPart = k.damage(f, parts[i], parts);
          WriteFile(path, f);
          const TOutcome out = Outcome(path, o);
          std::cout << "| " << form.name << " | " << k.name << " | " << place << " | " << out.Text() << " |\n";
          EXPECT_TRUE(out.Refused) << out.Text();
          if (inPart && out.Refused) {
            EXPECT_EQ(out.Why.rfind((parts.size() == 1 ? "strip " : "tile ") + std::to_string(i) + ": ", 0), 0u)
                << out.Why;
          }
        }
      }
    }
  }
}

// Single bits flipped at random over the tiles' bytes. Huffman codes carry no redundancy: most
// flips in the coded data make a stream that decodes whole, to other values (the RAW library
// decodes them to the same values), and only a few lose the count of samples or leave the
// precision. The figures go to the log; the share refused must not fall.
TEST(DngLosslessRaw, RandomFlippedBits) {
  TTempDir dir;
  const std::string path = dir.File("flipped.dng");
  for (const int bits : {16, 12}) {
    const TDngOptions o = Tiled(128, 64, 64, 2, bits);
    std::vector<TDngPart> parts;
    const std::string sound = BuildDng(o, parts);
    const std::size_t first = parts.front().offset, span = parts.back().offset + parts.back().size - first;
    constexpr int kFlips = 1000;
    int refused = 0, unchanged = 0, changed = 0;
    std::map<std::string, int> why;
    std::uint32_t state = 12345;
    for (int n = 0; n < kFlips; ++n) {
      std::string f = sound;
      const std::size_t at = first + Next(state) % span;
      FlipBit(f, at, static_cast<int>(Next(state) % 8));
      WriteFile(path, f);
      const TOutcome out = Outcome(path, o);
      if (out.Refused) {
        ++refused;
        // The cause without its place.
        std::string cause = out.Why.substr(out.Why.find(": ") + 2);
        cause = cause.substr(0, cause.find(" at byte"));
        for (const char* general : {"a frame of", "a marker", "a Huffman table", "Huffman table", "predictor",
                                    "a difference category", "a sample beyond"})
          if (cause.rfind(general, 0) == 0) cause = std::string(general) + " ...";
        ++why[cause];
      } else {
        (out.Wrong == 0 ? unchanged : changed)++;
      }
    }
    std::cout << bits << "-bit tiles, " << kFlips << " single-bit flips: refused " << refused << ", decoded unchanged "
              << unchanged << ", decoded with values changed " << changed << "\n";
    for (const auto& [cause, count] : why) std::cout << "  " << count << " x " << cause << "\n";
    // As measured (the flips and the files are the same each run): no check may stop catching
    // what it caught.
    EXPECT_GE(refused, bits == 16 ? 93 : 148);
  }
}

}  // namespace
}  // namespace orvid
