#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/UParallel.h"
#include "decode/ULibRaw.h"
#include "fixtures/RawLayoutBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

using namespace orvid;
using namespace orvid::test;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Sensor values of a red-green-green-blue mosaic: each 2 x 2 block holds one red, one blue and
// twice the same green, drawn at random between 1/64 and 1/4 of the value range (room for the
// library's white balance before anything clips).
std::vector<std::uint16_t> BlockValues(int width, int height, int bits, std::uint32_t seed) {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(width) * height);
  const std::uint32_t low = 1u << (bits - 6), span = (1u << (bits - 2)) - low;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) {
      const auto r = static_cast<std::uint16_t>(low + next() % span);
      const auto g = static_cast<std::uint16_t>(low + next() % span);
      const auto b = static_cast<std::uint16_t>(low + next() % span);
      v[static_cast<std::size_t>(y) * width + x] = r;
      v[static_cast<std::size_t>(y) * width + x + 1] = g;
      v[static_cast<std::size_t>(y + 1) * width + x] = g;
      v[static_cast<std::size_t>(y + 1) * width + x + 1] = b;
    }
  return v;
}

// One RAW file of each layout the library reads with Compression = 1, and what it must decode to.
struct TLayoutFile {
  std::string Name;
  std::string Decoder;
  std::string Bytes;
  std::vector<std::uint16_t> Values;
};

TLayoutFile LayoutFile(TRawLayout layout) {
  const TRawLayoutFacts& facts = LayoutFacts(layout);
  TLayoutFile f{facts.Name, facts.Decoder, {}, BlockValues(kWidth, kHeight, facts.ValueBits, 7)};
  f.Bytes = BuildLayoutRaw(layout, kWidth, kHeight, LayoutData(layout, kWidth, kHeight, f.Values));
  return f;
}

TLayoutFile DngFile(int bits) {
  TDngOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.bitsPerSample = bits;
  o.whiteLevel = static_cast<std::uint16_t>((1u << bits) - 1);
  o.pixels = BlockValues(kWidth, kHeight, bits, 11);
  return {bits == 12 ? "DNG 12-bit packed" : "DNG 16-bit", "packed_dng_load_raw()", BuildDng(o), o.pixels};
}

std::vector<TLayoutFile> LayoutFiles() {
  std::vector<TLayoutFile> files;
  for (const TRawLayout layout : AllRawLayouts()) files.push_back(LayoutFile(layout));
  files.push_back(DngFile(12));
  files.push_back(DngFile(16));
  return files;
}

// Least-squares line through (x, y); the largest distance of a point from it, and its slope.
struct TFit {
  double Slope = 0, Worst = 0, Span = 0;
};
TFit FitLine(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  TFit f;
  f.Slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double intercept = (sy - f.Slope * sx) / n;
  for (std::size_t i = 0; i < x.size(); ++i) f.Worst = std::max(f.Worst, std::fabs(y[i] - f.Slope * x[i] - intercept));
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  f.Span = *hi - *lo;
  return f;
}

}  // namespace

// The fixtures themselves, checked with the library alone: it picks the decoder each layout is
// made for and decodes exactly the values the file was built from.
TEST(RawLayouts, TheLibraryReadsEachLayoutAsBuilt) {
  TTempDir dir;
  const TLibRawApi& api = LibRawApi();
  for (const TLayoutFile& f : LayoutFiles()) {
    SCOPED_TRACE(f.Name);
    const std::string path = dir.File("layout.raw");
    WriteFile(path, f.Bytes);
    libraw_data_t* h = api.init(0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(api.open_file(h, path.c_str()), 0);
    libraw_decoder_info_t info{};
    ASSERT_EQ(api.get_decoder_info(h, &info), 0);
    EXPECT_STREQ(info.decoder_name, f.Decoder.c_str());
    ASSERT_EQ(api.unpack(h), 0);
    ASSERT_EQ(h->sizes.raw_width, kWidth);
    ASSERT_EQ(h->sizes.raw_height, kHeight);
    ASSERT_NE(h->rawdata.raw_image, nullptr);
    const std::size_t pitch = h->sizes.raw_pitch / 2;
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        wrong += h->rawdata.raw_image[y * pitch + x] != f.Values[static_cast<std::size_t>(y) * kWidth + x];
    EXPECT_EQ(wrong, 0);
    api.close(h);
  }
}

// Each layout opens, names the library's decoder, and develops to its own values: at half size in
// the camera's colours every output pixel is one 2 x 2 block, so each channel must lie on a line
// through the block's values of that colour (the library scales them by its black, white and
// balance, nothing else).
TEST(RawLayouts, EachLayoutOpensAndDevelopsToThePictureItHolds) {
  TTempDir dir;
  for (const TLayoutFile& f : LayoutFiles()) {
    SCOPED_TRACE(f.Name);
    const std::string path = dir.File("layout.raw");
    WriteFile(path, f.Bytes);
    try {
      TRawFile file(path, nullptr);
      EXPECT_EQ(file.Metadata().DecoderName, f.Decoder);
      TRawDevelopOptions options = TRawDevelopOptions::Default();
      options.HalfSize = true;
      options.Linear = true;
      options.OutputColor = 0;
      options.UseCameraWB = false;
      const TRawPicture picture = file.Develop(options);
      ASSERT_TRUE(picture->HasValidBitmap());
      ASSERT_EQ(picture->Width(), kWidth / 2);
      ASSERT_EQ(picture->Height(), kHeight / 2);
      const auto* out = reinterpret_cast<const std::uint16_t*>(picture->DataPointer());
      // Red at the block's top left, green beside it, blue at its bottom right.
      const int at[3][2] = {{0, 0}, {0, 1}, {1, 1}};
      for (int c = 0; c < 3; ++c) {
        std::vector<double> built, developed;
        for (int y = 0; y < kHeight / 2; ++y)
          for (int x = 0; x < kWidth / 2; ++x) {
            built.push_back(f.Values[static_cast<std::size_t>(2 * y + at[c][0]) * kWidth + 2 * x + at[c][1]]);
            developed.push_back(out[(static_cast<std::size_t>(y) * (kWidth / 2) + x) * 3 + c]);
          }
        const TFit fit = FitLine(built, developed);
        EXPECT_GT(fit.Slope, 0) << "channel " << c;
        EXPECT_LE(fit.Worst, 2 + 0.002 * fit.Span) << "channel " << c << ", span " << fit.Span;
      }
    } catch (const ERawError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

namespace {

// What opening and developing the file gave: "opened", or our code for the error.
struct TOutcome {
  bool Opened = false;
  int OpenCode = 0, DevelopCode = 0;
  std::string Text;
};

TOutcome OpenAndDevelop(const std::string& path) {
  TOutcome o;
  try {
    TRawFile file(path, nullptr);
    o.Opened = true;
    file.Develop(TRawDevelopOptions::Default());
  } catch (const ERawError& e) {
    (o.Opened ? o.DevelopCode : o.OpenCode) = e.FCode;
    o.Text = e.what();
    EXPECT_EQ(e.Cause(), TErrorCause::RawLibrary(e.FCode)) << e.what();
    EXPECT_EQ(e.File(), path);
  }
  return o;
}

}  // namespace

// Damaged files of each layout fail as what they are. Cut in their picture data, the file ends
// before the data its directory lists; a directory that lists fewer bytes than the library's
// decoder reads (the rest of the file other data) is incomplete; and where the directory does
// not say how long the data are, the decode itself runs into the end of the file.
TEST(RawLayouts, DamagedLayoutsFailAsWhatTheyAre) {
  TTempDir dir;
  const std::string path = dir.File("damaged.raw");
  for (const TLayoutFile& f : LayoutFiles()) {
    SCOPED_TRACE(f.Name);
    WriteFile(path, f.Bytes.substr(0, f.Bytes.size() - 1000));
    const TOutcome cut = OpenAndDevelop(path);
    EXPECT_EQ(cut.OpenCode, ERawError::kFileEndsCode) << cut.Text;
    EXPECT_EQ(cut.Text.rfind(kRawDataEndText, 0), 0u) << cut.Text;
  }
  // One row short, the file as long as before. (Compressed data cannot be measured: the Olympus
  // file's decode would go on into the other data.)
  for (const TRawLayout layout : AllRawLayouts()) {
    if (layout == TRawLayout::OlympusCompressed) continue;
    SCOPED_TRACE(LayoutFacts(layout).Name);
    const TLayoutFile f = LayoutFile(layout);
    const std::string data = LayoutData(layout, kWidth, kHeight, f.Values);
    const std::size_t row = data.size() / kHeight;
    WriteFile(path, BuildLayoutRaw(layout, kWidth, kHeight, data.substr(0, data.size() - row)) + std::string(row, 'U'));
    const TOutcome shorter = OpenAndDevelop(path);
    EXPECT_EQ(shorter.OpenCode, ERawError::kIncompleteCode) << shorter.Text;
  }
  // No byte count, cut: the library reports an input/output error (12-bit packed data) or the
  // end of the file through its callback (16-bit words).
  for (const TRawLayout layout : {TRawLayout::OlympusPacked12, TRawLayout::Flat16}) {
    SCOPED_TRACE(LayoutFacts(layout).Name);
    const TLayoutFile f = LayoutFile(layout);
    const std::string data = LayoutData(layout, kWidth, kHeight, f.Values);
    WriteFile(path, BuildLayoutRaw(layout, kWidth, kHeight, data.substr(0, data.size() / 2), false));
    const TOutcome unmeasured = OpenAndDevelop(path);
    EXPECT_TRUE(unmeasured.Opened);
    EXPECT_EQ(unmeasured.DevelopCode, ERawError::kFileEndsCode) << unmeasured.Text;
    EXPECT_EQ(unmeasured.Text, kRawDataEndText);
  }
}
