// Lossless-JPEG DNGs as a failing card or disk leaves them, through the RAW file wrapper: opening
// one reads no tile, and its develop is refused, with the cause, for every stream that cannot be
// decoded whole.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "decode/ULibRaw.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using test::TDngOptions;
using test::TDngPart;

void FlipBit(std::string& file, std::size_t at, int bit) { file[at] = static_cast<char>(file[at] ^ (1 << bit)); }

// The offset of a marker's first byte within a part.
std::size_t MarkerAt(const std::string& file, const TDngPart& part, int marker) {
  const std::string m = {'\xFF', static_cast<char>(marker)};
  const std::size_t at = file.find(m, part.offset);
  return at < part.offset + part.size ? at : std::string::npos;
}

const TDngPart& PartAt(const std::vector<TDngPart>& parts, const std::string& place) {
  if (place == "start") return parts.front();
  if (place == "middle") return parts[parts.size() / 2];
  return parts.back();
}

struct TDamage {
  std::string Kind;
  std::function<void(std::string& file, const TDngPart& part)> Damage;
};

// Damage that leaves no stream decodable whole; each at the start, in the middle and in the last
// tile, of a tiled picture and of one in a single strip.
std::vector<TDamage> Damages() {
  return {
      {"4 KB of zeros over the header", [](std::string& f, const TDngPart& p) {
         std::fill(f.begin() + p.offset, f.begin() + p.offset + 4096, '\0');
       }},
      {"1 KB of zeros in the coded data", [](std::string& f, const TDngPart& p) {
         std::fill(f.begin() + p.offset + p.size / 3, f.begin() + p.offset + p.size / 3 + 1024, '\0');
       }},
      {"a flipped bit in the frame's height", [](std::string& f, const TDngPart& p) { FlipBit(f, MarkerAt(f, p, 0xC3) + 5, 1); }},
      {"start of scan gone", [](std::string& f, const TDngPart& p) {
         const std::size_t at = MarkerAt(f, p, 0xDA);
         f[at] = f[at + 1] = '\0';
       }},
      {"Huffman table gone", [](std::string& f, const TDngPart& p) {
         const std::size_t at = MarkerAt(f, p, 0xC4);
         f[at] = f[at + 1] = '\0';
       }},
      {"broken Huffman table", [](std::string& f, const TDngPart& p) {
         const std::size_t at = MarkerAt(f, p, 0xC4);
         f[at + 5 + 2] = static_cast<char>(f[at + 5 + 2] + 3);  // code counts the symbols no longer match
       }},
      {"end of image gone", [](std::string& f, const TDngPart& p) {
         const std::size_t at = f.rfind(std::string{'\xFF', '\xD9'}, p.offset + p.size - 1);
         f[at] = f[at + 1] = '\x55';
       }},
  };
}

TEST(LosslessDngDamage, NoDevelopOfAStreamThatCannotBeDecodedWhole) {
  test::TTempDir dir;
  const std::string path = dir.File("damaged.dng");
  for (const int tile : {128, 0}) {
    TDngOptions o = test::LosslessDngOptions(512, 384, tile);
    std::vector<TDngPart> parts;
    const std::string sound = test::BuildDng(o, parts);
    for (const TDamage& d : Damages())
      for (const std::string place : {"start", "middle", "last tile"}) {
        if (tile == 0 && place != "middle") continue;
        SCOPED_TRACE(d.Kind + " / " + place + (tile == 0 ? " / one strip" : " / tiles"));
        std::string file = sound;
        d.Damage(file, PartAt(parts, place));
        test::WriteFile(path, file);
        // Opening reads no tile: the file opens, and its facts are there.
        TRawFile raw(path, nullptr);
        EXPECT_EQ(raw.Metadata().Width, 512);
        std::string outcome = "done";
        for (const bool half : {false, true}) {
          TRawDevelopOptions options = TRawDevelopOptions::Default();
          options.Linear = true;
          options.OutputColor = 4;
          options.HalfSize = half;
          try {
            raw.DevelopLinear(options, nullptr);
            ADD_FAILURE() << "a picture from damaged data";
          } catch (const ERawError& e) {
            EXPECT_EQ(e.FCode, ERawError::kDamagedCode) << e.what();
            EXPECT_EQ(e.Cause(), TErrorCause::RawLibrary(kRawCodeDamaged));
            EXPECT_EQ(e.File(), path);
            EXPECT_EQ(std::string(e.what()).rfind(kRawDataDamagedText, 0), 0u) << e.what();
            outcome = e.what();
          }
        }
        std::cout << "| " << d.Kind << " | " << place << " | " << (tile == 0 ? "strip" : "tiles") << " | "
                  << outcome << " |\n";
      }
  }
}

}  // namespace
}  // namespace orvid
