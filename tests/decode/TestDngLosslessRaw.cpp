#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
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

// What the RAW library's unpack gives for the file: its raw picture (one value a pixel, or the
// first `spp` of its 3 or 4 a pixel), raw_pitch bytes a row. Empty when it cannot unpack it.
TMosaic LibRawUnpack(const std::string& path, int spp, int& width, int& height) {
  const TLibRawApi& api = LibRawApi();
  libraw_data_t* h = api.init(0);
  TMosaic out;
  if (api.open_file(h, path.c_str()) == 0 && api.unpack(h) == 0) {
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
  {
    TDngOptions o = Tiled(256, 150, 0);
    o.jpegStripRows = 40;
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

}  // namespace
}  // namespace orvid
