#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

#include "decode/ULibRaw.h"
#include "decode/ULosslessJpegCheck.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

using namespace orvid;
using namespace orvid::test;

namespace {

// The damage table's picture: 512 x 384 in twelve tiles of 128 (or one strip, for a tile of 0).
TDngOptions LosslessDng(int tile, int components = 2, int bits = 16) {
  return LosslessDngOptions(512, 384, tile, components, bits);
}

// The sensor values the library decodes, through its own calls.
std::vector<std::uint16_t> LibraryRawValues(const std::string& path, int& width, int& height) {
  const TLibRawApi& api = LibRawApi();
  libraw_data_t* h = api.init(0);
  std::vector<std::uint16_t> out;
  if (api.open_file(h, path.c_str()) == 0 && api.unpack(h) == 0 && h->rawdata.raw_image != nullptr) {
    width = h->sizes.raw_width;
    height = h->sizes.raw_height;
    const std::uint16_t* p = h->rawdata.raw_image;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.push_back(p[static_cast<std::size_t>(y) * h->sizes.raw_pitch / 2 + x]);
  }
  api.close(h);
  return out;
}

// One tile of the twelve of the fixtures, and a little.
constexpr double kOneTile = 0.09;

TRawDevelopOptions Quick() {
  TRawDevelopOptions o = TRawDevelopOptions::Default();
  o.HalfSize = true;
  o.Demosaic = 0;
  o.Linear = true;
  o.OutputColor = 4;
  return o;
}

// What became of a file: refused (with the cause), or a picture and the share of its sensor
// values that differ from what the file was made of by more than 2 % of the range.
struct TOutcome {
  bool Refused = false;
  bool AtOpen = false;
  TErrorCause Cause;
  std::string Message;
  double WrongShare = 0;
  std::string Text() const {
    std::ostringstream s;
    if (Refused)
      s << "refused at " << (AtOpen ? "open" : "develop") << " (" << Message << ")";
    else
      s << "done, " << int(WrongShare * 1000 + 0.5) / 10.0 << " % of the sensor values wrong";
    return s.str();
  }
};

TOutcome Outcome(const std::string& path, const std::vector<std::uint16_t>& sound) {
  TOutcome out;
  out.AtOpen = true;
  try {
    TRawFile file(path, nullptr);
    out.AtOpen = false;
    file.Develop(Quick());
  } catch (const ERawError& e) {
    out.Refused = true;
    out.Cause = e.Cause();
    out.Message = e.what();
    return out;
  }
  int w = 0, h = 0;
  const std::vector<std::uint16_t> got = LibraryRawValues(path, w, h);
  std::size_t wrong = sound.size() - std::min(got.size(), sound.size());
  for (std::size_t i = 0; i < std::min(got.size(), sound.size()); ++i)
    if (std::abs(int(got[i]) - int(sound[i])) > 1310) ++wrong;
  out.WrongShare = double(wrong) / double(sound.size());
  return out;
}

void FlipBit(std::string& file, std::size_t at, int bit) { file[at] = static_cast<char>(file[at] ^ (1 << bit)); }

// The offset of a marker's first byte within a part.
std::size_t MarkerAt(const std::string& file, const TDngPart& part, int marker) {
  const std::string m = {'\xFF', static_cast<char>(marker)};
  const std::size_t at = file.find(m, part.offset);
  return at < part.offset + part.size ? at : std::string::npos;
}

// One kind of damage at one place.
struct TDamageCase {
  std::string Kind;
  std::string Place;
  bool Refused;  // what must become of it
  std::function<void(std::string& file, const std::vector<TDngPart>& parts)> Damage;
};

const TDngPart& PartAt(const std::vector<TDngPart>& parts, const std::string& place) {
  if (place == "start") return parts.front();
  if (place == "middle") return parts[parts.size() / 2];
  return parts.back();
}

std::vector<TDamageCase> DamageTable() {
  std::vector<TDamageCase> cases;
  for (const std::string place : {"start", "middle", "last tile"}) {
    // A failing card or disk: a block of 4 KB reads back as zeros. At the start it takes the
    // JPEG header; elsewhere it falls in the coded data.
    cases.push_back({"4 KB of zeros", place, true, [place](std::string& f, const std::vector<TDngPart>& parts) {
                       const TDngPart& p = PartAt(parts, place);
                       const std::size_t at = place == "start" ? p.offset : p.offset + p.size / 3;
                       std::fill(f.begin() + at, f.begin() + at + 4096, '\0');
                     }});
    // One bit: in the frame's height at the start, in the coded data elsewhere.
    cases.push_back({"1 flipped bit", place, place == "start", [place](std::string& f, const std::vector<TDngPart>& parts) {
                       const TDngPart& p = PartAt(parts, place);
                       if (place == "start")
                         FlipBit(f, MarkerAt(f, p, 0xC3) + 5, 1);
                       else
                         FlipBit(f, p.offset + p.size / 2, 3);
                     }});
    // A few bits close together in the coded data: they change values, the stream still decodes.
    cases.push_back({"5 flipped bits", place, false, [place](std::string& f, const std::vector<TDngPart>& parts) {
                       const TDngPart& p = PartAt(parts, place);
                       const std::size_t at = place == "start" ? p.offset + 200 : p.offset + p.size / 2;
                       for (int i = 0; i < 5; ++i) FlipBit(f, at + 7 * i, (3 * i) % 8);
                     }});
    cases.push_back({"start of scan gone", place, true, [place](std::string& f, const std::vector<TDngPart>& parts) {
                       const std::size_t at = MarkerAt(f, PartAt(parts, place), 0xDA);
                       f[at] = f[at + 1] = '\0';
                     }});
    // Code counts that no longer match the table's symbols.
    cases.push_back({"broken Huffman table", place, true, [place](std::string& f, const std::vector<TDngPart>& parts) {
                       const std::size_t at = MarkerAt(f, PartAt(parts, place), 0xC4);
                       f[at + 5 + 2] = static_cast<char>(f[at + 5 + 2] + 3);  // codes of 3 bits
                     }});
  }
  return cases;
}

}  // namespace

// The fixture's lossless JPEG is what cameras write: the library decodes every layout to exactly
// the values it was made of.
TEST(LosslessJpegDng, FixturesDecodeToTheirValues) {
  TTempDir dir;
  struct TLayout {
    const char* name;
    TDngOptions options;
  };
  const TLayout layouts[] = {
      {"tiles of 128, two components", LosslessDng(128)},
      {"tiles of 128, one component", LosslessDng(128, 1)},
      {"tiles of 96 over the edge", LosslessDng(96)},
      {"one strip", LosslessDng(0)},
      {"14 bits", LosslessDng(128, 2, 14)},
      {"12 bits", LosslessDng(128, 2, 12)},
      {"tiles padded past their end", [] {
         TDngOptions o = LosslessDng(128);
         o.jpegPadding = 200;
         return o;
       }()},
  };
  for (const TLayout& l : layouts) {
    SCOPED_TRACE(l.name);
    const std::string path = dir.File("layout.dng");
    WriteFile(path, BuildDng(l.options));
    int w = 0, h = 0;
    const std::vector<std::uint16_t> values = LibraryRawValues(path, w, h);
    ASSERT_EQ(w, l.options.width);
    ASSERT_EQ(h, l.options.height);
    EXPECT_TRUE(values == l.options.pixels);
    // Nothing valid is refused, and the develop is whole.
    TRawFile file(path, nullptr);
    EXPECT_EQ(file.Metadata().DecoderName, "lossless_dng_load_raw()");
    EXPECT_TRUE(file.Develop(Quick())->HasValidBitmap());
  }
}

// Pictures in several strips: the frame of each fills its rows, the last one coded either at the
// rows left or at the full strip height. A frame of another height is a damaged header.
TEST(LosslessJpegDng, StripFramesFillTheirRows) {
  TTempDir dir;
  const std::string path = dir.File("strips.dng");
  struct TCase {
    const char* name;
    bool fullLastStrip;
    int shortStrip;  // the strip whose frame loses a row (-1: none)
    bool sound;
  };
  const TCase cases[] = {
      {"last strip at the rows left", false, -1, true},
      {"last strip at the full height", true, -1, true},
      {"a middle strip one row short", false, 1, false},
      {"the last strip one row short", false, 3, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDngOptions o = LosslessDng(0);
    o.jpegStripRows = 100;
    o.jpegFullLastStrip = c.fullLastStrip;
    std::vector<TDngPart> parts;
    std::string file = BuildDng(o, parts);
    ASSERT_EQ(parts.size(), 4u);
    if (c.shortStrip >= 0) {
      const std::size_t height = MarkerAt(file, parts[static_cast<std::size_t>(c.shortStrip)], 0xC3) + 6;
      file[height] = static_cast<char>(file[height] - 1);
    }
    WriteFile(path, file);
    TJpegParts judged;
    std::string why;
    EXPECT_EQ(LosslessJpegHeadersSound(path, "lossless_dng_load_raw()", 512, 384, judged, &why), c.sound) << why;
    EXPECT_EQ(judged.Checked(), c.sound);
  }
}

// The damage a failing card or disk does to the picture data of a lossless-JPEG DNG: every stream
// that cannot be decoded whole is refused with its cause, at the open when its header shows it.
TEST(LosslessJpegDng, DamagedStreamsAreRefused) {
  TTempDir dir;
  std::vector<TDngPart> parts;
  const std::string sound = BuildDng(LosslessDng(128), parts);
  ASSERT_EQ(parts.size(), 12u);
  const std::string path = dir.File("damaged.dng");
  const std::vector<std::uint16_t> soundPixels = LosslessDng(128).pixels;

  std::vector<TDamageCase> cases = DamageTable();
  // Data that were never compressed, under a tag that says they were.
  TDngOptions flat;
  flat.width = 512;
  flat.height = 384;
  flat.rawCompression = 7;
  flat.pixels = LosslessDng(128).pixels;
  cases.push_back({"uncompressed, tagged lossless JPEG", "whole picture", true,
                   [flat](std::string& f, const std::vector<TDngPart>&) { f = BuildDng(flat); }});
  // One JPEG for the whole picture, damaged in its middle.
  std::vector<TDngPart> stripParts;
  const std::string strip = BuildDng(LosslessDng(0), stripParts);
  cases.push_back({"4 KB of zeros (one strip)", "middle", true, [&](std::string& f, const std::vector<TDngPart>&) {
                     f = strip;
                     std::fill(f.begin() + stripParts[0].offset + stripParts[0].size / 2,
                               f.begin() + stripParts[0].offset + stripParts[0].size / 2 + 4096, '\0');
                   }});

  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.Kind + " / " + c.Place);
    std::string file = sound;
    c.Damage(file, parts);
    WriteFile(path, file);
    const TOutcome o = Outcome(path, soundPixels);
    std::cout << "| " << c.Kind << " | " << c.Place << " | " << o.Text() << " |\n";
    if (c.Refused) {
      EXPECT_TRUE(o.Refused) << o.Text();
      if (o.Refused && o.Message.rfind(kRawDataDamagedText, 0) == 0) {
        EXPECT_EQ(o.Cause, TErrorCause::RawLibrary(kRawCodeDamaged));
      }
    } else {
      // A change of values only: at most the rest of one tile of twelve.
      EXPECT_TRUE(o.Refused || o.WrongShare < kOneTile) << o.Text();
    }
  }
}

// Single bits flipped all over the picture data (96 places, headers among them): each either
// refused, or a picture of which at most one tile is wrong (the decoder found its way again). A
// flip in a tile's header made the library leave that tile and all after it black.
TEST(LosslessJpegDng, FlippedBitsNeverLeaveAPictureMostlyGone) {
  TTempDir dir;
  std::vector<TDngPart> parts;
  const std::string sound = BuildDng(LosslessDng(128), parts);
  const std::string path = dir.File("flipped.dng");
  const std::vector<std::uint16_t> soundPixels = LosslessDng(128).pixels;
  const std::size_t first = parts.front().offset;
  const std::size_t span = parts.back().offset + parts.back().size - first;
  int refusedAtOpen = 0, refusedAtDevelop = 0, unchanged = 0, changed = 0;
  constexpr int kFlips = 96;
  for (int i = 0; i < kFlips; ++i) {
    const std::size_t at = first + span * std::size_t(i) / kFlips + std::size_t(i) * 37 % 101;
    std::string file = sound;
    FlipBit(file, at, i % 8);
    WriteFile(path, file);
    const TOutcome o = Outcome(path, soundPixels);
    EXPECT_TRUE(o.Refused || o.WrongShare < kOneTile) << "bit " << i % 8 << " at " << at << ": " << o.Text();
    if (o.Refused)
      (o.AtOpen ? refusedAtOpen : refusedAtDevelop)++;
    else
      (o.WrongShare == 0 ? unchanged : changed)++;
  }
  std::cout << kFlips << " flips: refused at open " << refusedAtOpen << ", at develop " << refusedAtDevelop
            << ", done unchanged " << unchanged << ", done with values changed " << changed << "\n";
}
