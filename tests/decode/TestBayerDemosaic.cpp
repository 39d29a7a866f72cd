#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UParallel.h"
#include "decode/UBayerDemosaic.h"
#include "decode/ULibRaw.h"
#include "fixtures/BayerScenes.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using test::TRgbScene;

struct TPhase {
  const char* name;
  std::uint8_t cell[2][2];
};
constexpr TPhase kPhases[4] = {
    {"RGGB", {{0, 1}, {1, 2}}}, {"BGGR", {{2, 1}, {1, 0}}}, {"GRBG", {{1, 0}, {2, 1}}}, {"GBRG", {{1, 2}, {0, 1}}}};

// The scenes' camera colours taken as linear sRGB, to CIE XYZ (D65).
constexpr float kSrgbToXyz[3][3] = {
    {0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9505f}};

TBayerCell CellOf(const std::uint8_t (&c)[2][2]) { return TBayerCell{{{c[0][0], c[0][1]}, {c[1][0], c[1][1]}}}; }

struct TPicture {
  int w = 0, h = 0;
  std::vector<float> rgb;
  float At(int x, int y, int k) const { return rgb[(static_cast<std::size_t>(y) * w + x) * 3 + k]; }
};

TPicture Ours(const std::vector<float>& mosaic, int w, int h, const std::uint8_t (&cell)[2][2]) {
  const TBayerDemosaic d(CellOf(cell), kSrgbToXyz);
  TPicture p{w, h, std::vector<float>(static_cast<std::size_t>(w) * h * 3)};
  DemosaicPicture(d, mosaic.data(), w, w, h, p.rgb.data(), 3 * static_cast<std::ptrdiff_t>(w));
  return p;
}

// LibRaw's AHD develop of the scene's DNG in its raw camera colours, linear, at the data's scale.
TPicture LibRawAhd(const std::vector<std::uint16_t>& values, int w, int h, const std::uint8_t (&cell)[2][2],
                   const std::string& path) {
  test::TDngOptions o;
  o.width = w;
  o.height = h;
  o.pixels = values;
  o.bayerCell = {cell[0][0], cell[0][1], cell[1][0], cell[1][1]};
  o.asShotNeutral = {1, 1, 1};
  o.blackLevel = 0;
  o.whiteLevel = 65535;
  test::WriteFile(path, test::BuildDng(o));
  const TLibRawApi& api = LibRawApi();
  libraw_data_t* raw = api.init(0);
  EXPECT_NE(raw, nullptr);
  TPicture p{w, h, {}};
  if (raw == nullptr) return p;
  EXPECT_EQ(api.open_file(raw, path.c_str()), 0);
  EXPECT_EQ(api.unpack(raw), 0);
  api.set_demosaic(raw, 3);
  api.set_output_color(raw, 0);
  for (int i = 0; i < 4; ++i) api.set_user_mul(raw, i, 1.0f);
  api.set_gamma(raw, 0, 1.0f);
  api.set_gamma(raw, 1, 1.0f);
  api.set_output_bps(raw, 16);
  api.set_no_auto_bright(raw, 1);
  api.set_highlight(raw, 0);
  raw->params.half_size = 0;
  // The white level stays 65535 even where the data come near it, so that values keep their scale.
  raw->params.adjust_maximum_thr = 0.0f;
  EXPECT_EQ(api.dcraw_process(raw), 0);
  int error = 0;
  libraw_processed_image_t* image = api.dcraw_make_mem_image(raw, &error);
  EXPECT_NE(image, nullptr);
  if (image != nullptr) {
    EXPECT_EQ(image->colors, 3);
    EXPECT_EQ(image->bits, 16);
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    if (image->width == w && image->height == h && image->colors == 3 && image->bits == 16) {
      std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * h * 3);
      std::memcpy(v.data(), image->data, v.size() * sizeof(std::uint16_t));
      p.rgb.resize(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) p.rgb[i] = v[i] / 65535.0f;
    }
    api.dcraw_clear_mem(image);
  }
  api.close(raw);
  return p;
}

constexpr int kMargin = 8;

double Psnr(const TPicture& p, const TRgbScene& s) { return test::ScenePsnr(p.rgb, s, kMargin); }
test::TSceneArtefacts Artefacts(const TPicture& p, const TRgbScene& s) { return test::SceneArtefacts(p.rgb, s, kMargin); }

// Ours against LibRaw's AHD on every scene in every phase: PSNR no more than 0.1 dB below it, and
// zipper and maze no more than 5 % (plus 1e-4 for the scenes where both are next to nothing) above it.
TEST(BayerDemosaic, TruthAgainstTheScenesAndLibRawsAhd) {
  test::TTempDir dir;
  std::string table = "scene      phase  PSNR ours  PSNR LibRaw  zipper ours  zipper LibRaw  maze ours  maze LibRaw\n";
  for (const TRgbScene& scene : test::DemosaicTestScenes())
    for (const TPhase& phase : kPhases) {
      SCOPED_TRACE(scene.name + " " + phase.name);
      const std::vector<std::uint16_t> values = test::MosaicOf(scene, phase.cell);
      const TPicture ours = Ours(test::MosaicFloats(values), scene.width, scene.height, phase.cell);
      const TPicture theirs = LibRawAhd(values, scene.width, scene.height, phase.cell, dir.File("scene.dng"));
      ASSERT_EQ(theirs.rgb.size(), ours.rgb.size());
      const double psnrOurs = Psnr(ours, scene), psnrTheirs = Psnr(theirs, scene);
      const test::TSceneArtefacts a = Artefacts(ours, scene), b = Artefacts(theirs, scene);
      char line[200];
      std::snprintf(line, sizeof line, "%-10s %-5s  %9.2f  %11.2f  %11.5f  %13.5f  %9.5f  %11.5f\n", scene.name.c_str(),
                    phase.name, psnrOurs, psnrTheirs, a.zipper, b.zipper, a.maze, b.maze);
      table += line;
      EXPECT_GE(psnrOurs, psnrTheirs - 0.1);
      EXPECT_LE(a.zipper, b.zipper * 1.05 + 1e-4);
      EXPECT_LE(a.maze, b.maze * 1.05 + 1e-4);
    }
  std::printf("%s", table.c_str());
}

// A picture padded by the border with its mirror image (row -k is row k), written independently
// of the unit's own mirroring.
std::vector<float> Padded(const std::vector<float>& mosaic, int w, int h, int border) {
  const auto reflect = [](int k, int n) {
    while (k < 0 || k >= n) k = k < 0 ? -k : 2 * (n - 1) - k;
    return k;
  };
  const int pw = w + 2 * border;
  std::vector<float> out(static_cast<std::size_t>(pw) * (h + 2 * border));
  for (int y = 0; y < h + 2 * border; ++y)
    for (int x = 0; x < pw; ++x)
      out[static_cast<std::size_t>(y) * pw + x] =
          mosaic[static_cast<std::size_t>(reflect(y - border, h)) * w + reflect(x - border, w)];
  return out;
}

// The same values for any tiling and any number of threads, for pictures of odd size, smaller than
// a tile and down to a single cell.
TEST(BayerDemosaic, SameValuesForAnyTilingAndThreadCount) {
  struct TCase {
    int w, h;
    const char* scene;
    std::vector<std::pair<int, int>> tiles;
  };
  // The first spans several of DemosaicPicture's tiles, so that threads share the work.
  const std::vector<TCase> cases = {
      {kBayerTileColumns + 21, kBayerTileRows + 7, "zoneplate", {{64, 128}, {500, 201}}},
      {301, 203, "text", {{16, 16}, {37, 23}, {301, 203}}},
      {20, 14, "text", {{1, 1}, {3, 5}, {20, 14}}},
      {3, 5, "text", {{1, 1}, {2, 3}}},
      {2, 2, "text", {{1, 1}, {2, 2}}},
  };
  constexpr int B = TBayerDemosaic::kBorder;
  for (const TCase& c : cases)
    for (const TPhase& phase : {kPhases[0], kPhases[2]}) {
      SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " " + phase.name);
      const TRgbScene scene = test::DemosaicTestScene(c.scene, c.w, c.h);
      const std::vector<float> mosaic = test::MosaicFloats(test::MosaicOf(scene, phase.cell));
      TPicture all = Ours(mosaic, c.w, c.h, phase.cell);
      TPicture one;
      {
        TParallelLimit limit(1);
        one = Ours(mosaic, c.w, c.h, phase.cell);
      }
      EXPECT_EQ(std::memcmp(all.rgb.data(), one.rgb.data(), all.rgb.size() * sizeof(float)), 0);
      const std::vector<float> padded = Padded(mosaic, c.w, c.h, B);
      const std::ptrdiff_t pitch = c.w + 2 * B;
      const TBayerDemosaic d(CellOf(phase.cell), kSrgbToXyz);
      for (const auto& [tw, th] : c.tiles) {
        SCOPED_TRACE("tiles of " + std::to_string(tw) + " x " + std::to_string(th));
        std::vector<float> out(all.rgb.size(), -1.0f);
        std::vector<float> scratch(TBayerDemosaic::ScratchFloats(tw, th));
        for (int r = 0; r < c.h; r += th)
          for (int col = 0; col < c.w; col += tw)
            d.Tile(padded.data() + r * pitch + col, pitch, r, col, std::min(tw, c.w - col), std::min(th, c.h - r),
                   out.data() + (static_cast<std::size_t>(r) * c.w + col) * 3, 3 * c.w, scratch.data());
        EXPECT_EQ(std::memcmp(out.data(), all.rgb.data(), out.size() * sizeof(float)), 0);
      }
      for (float v : all.rgb) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
}

// A flat field stays exactly flat in every phase and at every size.
TEST(BayerDemosaic, FlatFieldStaysFlat) {
  for (const TPhase& phase : kPhases)
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{2, 2}, {7, 3}, {300, 70}}) {
      const std::vector<float> mosaic(static_cast<std::size_t>(w) * h, 0.37f);
      for (float v : Ours(mosaic, w, h, phase.cell).rgb) ASSERT_EQ(v, 0.37f) << phase.name << " " << w << " x " << h;
    }
}

// A photosite that is not a number (a caller that failed to clip) spreads no NaN: every value
// of the picture stays within 0..1, in every phase.
TEST(BayerDemosaic, ANaNPhotositeGivesNoNaN) {
  constexpr int w = 40, h = 30;
  for (const TPhase& phase : kPhases) {
    std::vector<float> mosaic(static_cast<std::size_t>(w) * h, 0.5f);
    for (int i = 0; i < 4; ++i) mosaic[static_cast<std::size_t>(h / 2 + i / 2) * w + w / 2 + i % 2] = std::nanf("");
    for (float v : Ours(mosaic, w, h, phase.cell).rgb) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << phase.name << " " << v;
  }
}

// Every target gives the scalar target's values bit for bit (the export's levels test sees
// them only through 8- and 16-bit encoders): pictures narrower than a vector, rows that end in part
// of one, a picture wider than a tile, and photosites a caller failed to clip (NaN, infinities,
// values past 0..1, -0) among the scene's.
TEST(BayerDemosaic, EveryTargetGivesTheScalarValues) {
  struct TCase {
    int w, h;
    bool unclipped;
  };
  const TCase cases[] = {{2, 2, false},  {9, 5, true},   {20, 14, false}, {21, 14, true},
                         {45, 23, true}, {67, 9, false}, {kBayerTileColumns + 37, 30, true}};
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float odd[] = {std::nanf(""), inf, -inf, -0.25f, 1.75f, -0.0f};
  for (const TCase& c : cases)
    for (const TPhase& phase : {kPhases[0], kPhases[3]}) {
      SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " " + phase.name +
                   (c.unclipped ? " unclipped" : ""));
      std::vector<float> mosaic =
          test::MosaicFloats(test::MosaicOf(test::DemosaicTestScene("zoneplate", c.w, c.h), phase.cell));
      if (c.unclipped)
        for (std::size_t i = 0; i < mosaic.size(); i += 11) mosaic[i] = odd[i / 11 % std::size(odd)];
      std::vector<float> scalar;
      {
        const TCpuTargetCap cap(CpuTargets().back());
        scalar = Ours(mosaic, c.w, c.h, phase.cell).rgb;
      }
      ForEachCpuTarget([&](const char* target) {
        const std::vector<float> out = Ours(mosaic, c.w, c.h, phase.cell).rgb;
        EXPECT_EQ(std::memcmp(out.data(), scalar.data(), out.size() * sizeof(float)), 0) << target;
      });
    }
}

// The method is symmetric: a scene mirrored or transposed, mosaiced under the filter mirrored or
// transposed with it, gives exactly the mirrored or transposed picture. This carries each phase over
// to the other three (a photosite's colour taken from the wrong place of the cell breaks it), and the
// transposition checks that rows and columns are treated alike.
TEST(BayerDemosaic, MirrorsAndTranspositionGiveMirroredPictures) {
  const TRgbScene scene = test::DemosaicTestScene("edges", 96, 70);
  struct TMove {
    const char* name;
    bool columns, rows, transpose;
  };
  for (const TMove& move : {TMove{"columns", true, false, false}, TMove{"rows", false, true, false},
                            TMove{"transposed", false, false, true}})
    for (const TPhase& phase : kPhases) {
      SCOPED_TRACE(std::string(phase.name) + " " + move.name);
      std::uint8_t moved[2][2];
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
          // Even sizes: mirroring flips the parity of the mirrored axis.
          const int sr = move.transpose ? c : move.rows ? 1 - r : r;
          const int sc = move.transpose ? r : move.columns ? 1 - c : c;
          moved[r][c] = phase.cell[sr][sc];
        }
      const TRgbScene other = test::Mirrored(scene, move.columns, move.rows, move.transpose);
      const TPicture a =
          Ours(test::MosaicFloats(test::MosaicOf(scene, phase.cell)), scene.width, scene.height, phase.cell);
      const TPicture b = Ours(test::MosaicFloats(test::MosaicOf(other, moved)), other.width, other.height, moved);
      int differing = 0;
      for (int y = 0; y < other.height; ++y)
        for (int x = 0; x < other.width; ++x) {
          int sx = move.transpose ? y : x, sy = move.transpose ? x : y;
          if (move.columns) sx = scene.width - 1 - sx;
          if (move.rows) sy = scene.height - 1 - sy;
          for (int k = 0; k < 3; ++k) differing += b.At(x, y, k) != a.At(sx, sy, k);
        }
      EXPECT_EQ(differing, 0);
    }
}

TEST(BayerDemosaic, RefusesWhatIsNoBayerPicture) {
  const std::uint8_t twoReds[2][2] = {{0, 1}, {1, 0}};
  const std::uint8_t greenRow[2][2] = {{1, 1}, {0, 2}};
  const std::uint8_t greensInAColumn[2][2] = {{1, 0}, {1, 2}};
  const std::uint8_t fourth[2][2] = {{0, 1}, {1, 3}};
  for (const auto* cell : {&twoReds, &greenRow, &greensInAColumn, &fourth})
    EXPECT_THROW(TBayerDemosaic(CellOf(*cell), kSrgbToXyz), std::invalid_argument);
  const TBayerDemosaic d(CellOf(kPhases[0].cell), kSrgbToXyz);
  std::vector<float> mosaic(16, 0.5f), out(48);
  EXPECT_THROW(DemosaicPicture(d, mosaic.data(), 8, 8, 1, out.data(), 24), std::invalid_argument);
  EXPECT_THROW(DemosaicPicture(d, mosaic.data(), 1, 1, 8, out.data(), 3), std::invalid_argument);
}

}  // namespace
}  // namespace orvid
