#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UEditParams.h"
#include "core/UEditState.h"
#include "core/UParallel.h"
#include "decode/ULensProfile.h"
#include "develop/UDetailFilter.h"
#include "develop/UGeometry.h"
#include "develop/ULookAssembly.h"
#include "develop/UPixelBufferPool.h"
#include "develop/USpots.h"
#include "develop/UWhiteBalance.h"
#include "export/ExportPictures.h"
#include "export/UColorOut.h"
#include "export/UExportRender.h"
#include "render/UViewRender.h"

namespace orvid {
namespace {

// A smooth picture with some texture: gradients across, a ripple, and a darker band.
ILinearImage TestImage(int w, int h) {
  auto img = TLinearImage::Create(w, h, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint16_t* p = img->Row(y) + 3 * static_cast<std::int64_t>(x);
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      const double ripple = 0.05 * std::sin(x * 0.21) * std::cos(y * 0.17);
      const double band = (y / 40) % 3 == 0 ? 0.6 : 1.0;
      p[0] = static_cast<std::uint16_t>(std::clamp((0.15 + 0.6 * fx + ripple) * band, 0.0, 1.0) * 65535);
      p[1] = static_cast<std::uint16_t>(std::clamp((0.2 + 0.5 * fy - ripple) * band, 0.0, 1.0) * 65535);
      p[2] = static_cast<std::uint16_t>(std::clamp((0.55 - 0.3 * fx + 0.2 * fy) * band, 0.0, 1.0) * 65535);
    }
  return img;
}

TExportSettings Settings8() {
  TExportSettings s;
  s.Format = efJpeg;
  return s;
}

// An 8-bit JPEG's settings reduced to `longSide` on its long side (0: full size).
TExportSettings Settings8ToLongSide(int longSide) {
  TExportSettings s = Settings8();
  if (longSide > 0) {
    s.Resize = true;
    s.ResizeMode = rmLongSide;
    s.LongSide = longSide;
  }
  return s;
}

TExportSettings Settings16() {
  TExportSettings s;
  s.Format = efTiff;
  s.BitDepth = 16;
  return s;
}

TExportBitmap Render(ILinearImage image, const IEditState& state, const TExportSettings& s,
                     const TExportProgress& progress = nullptr, const TStripLimits& limits = ExportStripLimits()) {
  return RenderExport(image, state, NeutralWhiteBalance(), s, nullptr, progress, "", limits);
}

IEditState LookAndGeometryEdit() {
  return EmptyEditState()->Apply({
      TEditChange::Number("g.exposure", 0.4),
      TEditChange::Number("g.contrast", 20),
      TEditChange::Number("g.saturation", 15),
      TEditChange::Number("g.vigAmount", -25),
      TEditChange::Number("g.angle", 3.5),
      TEditChange::Number("g.cropL", 0.1),
      TEditChange::Number("g.cropT", 0.08),
      TEditChange::Number("g.cropR", 0.85),
      TEditChange::Number("g.cropB", 0.9),
  });
}

using test::EveryDetailFilter;

// ---- pixel rules ---------------------------------------------------------------------------------

TEST(ExportRender, DitherHashAndBytes) {
  struct TCase {
    std::int64_t x, y;
    int c;
    std::uint32_t noise16;  // the low 16 bits of the hash
  };
  const TCase cases[] = {{0, 0, 0, 0}, {1, 0, 0, 5798}, {0, 1, 2, 22389}, {5999, 3999, 1, 3306}, {123, 456, 2, 49071}};
  for (const TCase& c : cases)
    EXPECT_EQ(DitherNoise(c.x, c.y, c.c), static_cast<float>(c.noise16) / 65536.0f) << c.x << "," << c.y;

  EXPECT_EQ(DitherByte(32768, 0, 0, 0), 127);
  EXPECT_EQ(DitherByte(32768, 0, 1, 2), 127);
  // A value between two bytes lands on either, depending only on the place.
  const std::uint8_t row[8] = {100, 100, 101, 101, 100, 100, 101, 100};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(DitherByte(257 * 100 + 128, x, 0, 0), row[x]) << x;
  for (int x = 0; x < 50; ++x) {
    EXPECT_EQ(DitherByte(65535, x, 7, 1), 255);
    EXPECT_EQ(DitherByte(0, x, 7, 1), 0);
    // The warning colour of 8-bit files.
    EXPECT_EQ(DitherByte(GamutWarnColor[0], x, 3, 0), 255);
    EXPECT_EQ(DitherByte(GamutWarnColor[1], x, 3, 1), 0);
    EXPECT_EQ(DitherByte(GamutWarnColor[2], x, 3, 2), 200);
  }
}

TEST(ExportRender, SixteenBitValuesMoveByWholeByteSteps) {
  struct TCase {
    std::uint16_t old;
    std::uint8_t byte;
    std::uint16_t expected;
  };
  const TCase cases[] = {
      {1000, 4, 1000},                     // the byte did not change: the value stays
      {1000, 5, 1257},                     // one step up, keeping the fraction 100 of 257
      {1000, 3, 743},                      // one step down
      {65535, 255, 65535}, {65535, 0, 0},  // 128 + 0 - 128
      {0, 255, 65535},                     // 128 + 65535 - 128
      {10, 255, 65535},                    // 138 + 65535 - 128 is clamped
      {65400, 0, 122},                     // 65528 mod 257 = 250, less 128
      {2560, 0, 0},                        // 2688 mod 257 = 118: below 0 after taking 128 away, clamped
      {128, 0, 128},                       // (128 + 128) div 257 = 0
      {129, 1, 129},
  };
  for (const TCase& c : cases) EXPECT_EQ(MoveWordToByte(c.old, c.byte), c.expected) << c.old << " " << int(c.byte);
  for (int v = 0; v <= 65535; v += 37)
    for (int b : {0, 17, 128, 255}) {
      const std::uint16_t moved = MoveWordToByte(static_cast<std::uint16_t>(v), static_cast<std::uint8_t>(b));
      if (moved > 0 && moved < 65535) {
        EXPECT_EQ((moved + 128) / 257, b) << v << " " << b;
      }
    }
}

TEST(ExportRender, BgraConversionRoundTrips) {
  TExportBitmap deep;
  InitExportBitmap(deep, 3, 2, 16);
  const std::uint16_t words[18] = {0,     128,   129,   1000, 65535, 30000, 5,     6,   7,
                                   40000, 40001, 40002, 257,  514,   771,   60000, 100, 32768};
  for (int i = 0; i < 18; ++i) {
    deep.Pixels[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
    deep.Pixels[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  std::vector<std::uint8_t> bgra(3 * 2 * 4);
  RowsToBgra(deep, 0, 2, bgra.data());
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(bgra[4 * p + 0], (words[3 * p + 2] + 128) / 257);
    EXPECT_EQ(bgra[4 * p + 1], (words[3 * p + 1] + 128) / 257);
    EXPECT_EQ(bgra[4 * p + 2], (words[3 * p] + 128) / 257);
    EXPECT_EQ(bgra[4 * p + 3], 255);
  }
  // Unchanged bytes give back the very words.
  const TPixelBytes before = deep.Pixels;
  BgraToRows(deep, 0, 2, bgra.data());
  EXPECT_EQ(deep.Pixels, before);
  // A changed red byte of the second row's first pixel moves that word only.
  bgra[3 * 4 + 2] = static_cast<std::uint8_t>(bgra[3 * 4 + 2] + 1);
  BgraToRows(deep, 1, 1, bgra.data() + 3 * 4);
  const std::uint16_t red = static_cast<std::uint16_t>(deep.Pixels[18] | (deep.Pixels[19] << 8));
  EXPECT_EQ(red, MoveWordToByte(words[9], static_cast<std::uint8_t>((words[9] + 128) / 257 + 1)));

  TExportBitmap flat;
  InitExportBitmap(flat, 2, 1, 8);
  flat.Pixels = {10, 20, 30, 40, 50, 60};
  std::vector<std::uint8_t> b8(8);
  RowsToBgra(flat, 0, 1, b8.data());
  EXPECT_EQ(b8, (std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255}));
  b8[0] = 99;
  BgraToRows(flat, 0, 1, b8.data());
  EXPECT_EQ(flat.Pixels, (std::vector<std::uint8_t>{10, 20, 99, 40, 50, 60}));
}

TEST(ExportRender, OutputSharpeningTable) {
  struct TCase {
    TOutputSharpen kind;
    double amounts[3];
    double radius, masking;
  };
  const TCase cases[] = {
      {shScreen, {30, 50, 75}, 0.7, 20},
      {shPrintMatte, {45, 70, 100}, 1.2, 25},
      {shPrintGloss, {35, 55, 80}, 0.9, 25},
      {shNone, {0, 0, 0}, 1.0, 0},
  };
  for (const TCase& c : cases)
    for (int a = 0; a < 3; ++a) {
      double amount = -1, radius = -1, masking = -1;
      OutputSharpening(c.kind, static_cast<TSharpenAmount>(a), amount, radius, masking);
      EXPECT_EQ(amount, c.amounts[a]) << int(c.kind) << " " << a;
      EXPECT_EQ(radius, c.radius);
      EXPECT_EQ(masking, c.masking);
    }
}

// ---- detail in strips ----------------------------------------------------------------------------

TEST(ExportRender, StripPlanFollowsThePictureSizeAndTheBudget) {
  TDetailSettings sharpen = DefaultDetailSettings();
  sharpen.SharpAmount = 50;
  sharpen.SharpRadius = 1;
  const TDetailBandRule rule = DetailBandRule(20000, sharpen, 1);
  ASSERT_EQ(rule.Align, 1);
  const int margin = 2 + rule.Margin;
  // A budget for strips of 1491 rows of 20000 pixels, their margins among them, and the rows
  // carried to the next strip.
  const auto budget = static_cast<std::int64_t>(DetailStripBytes(20000, 1491, margin, sharpen, 1));
  const TStripLimits limits{30000000, budget};

  EXPECT_TRUE(PlanDetailStrips(6000, 5000, sharpen, 1, limits).Whole);  // 30,000,000 pixels
  const TStripPlan over = PlanDetailStrips(6001, 5000, sharpen, 1, limits);
  EXPECT_FALSE(over.Whole);
  EXPECT_EQ(over.Margin, margin);
  EXPECT_LE(over.Bytes, static_cast<std::uint64_t>(budget));

  const TStripPlan wide = PlanDetailStrips(20000, 3000, sharpen, 1, limits);
  ASSERT_FALSE(wide.Whole);
  EXPECT_EQ(wide.Margin, margin);
  EXPECT_EQ(wide.Rows, 1491 - 2 * wide.Margin);
  EXPECT_EQ(wide.Tallest, 1491);
  EXPECT_EQ(wide.Bytes, static_cast<std::uint64_t>(budget));
  // What a strip holds: its BGRA rows and the rows carried over, and the filters' two planes of
  // floats (luminance and scratch).
  EXPECT_EQ(wide.Bytes, std::uint64_t{20000} * (4 * (1491 + margin) + 2 * 4 * 1491));
  // Whole: the picture's rows and planes.
  const TStripPlan whole = PlanDetailStrips(2000, 1000, sharpen, 1, limits);
  EXPECT_TRUE(whole.Whole);
  EXPECT_EQ(whole.Tallest, 1000);
  EXPECT_EQ(whole.Bytes, std::uint64_t{2000} * 1000 * (4 + 2 * 4));

  // Strips that would hold the whole picture anyway are not worth it: 50 rows a strip of which
  // 2 x 5 are margins.
  ASSERT_EQ(DetailBandRule(100, sharpen, 1).Margin, 3);
  const TStripLimits tiny{1000, static_cast<std::int64_t>(DetailStripBytes(100, 50, 5, sharpen, 1))};
  EXPECT_TRUE(PlanDetailStrips(100, 50, sharpen, 1, tiny).Whole);
  const TStripPlan few = PlanDetailStrips(100, 51, sharpen, 1, tiny);
  EXPECT_FALSE(few.Whole);
  EXPECT_EQ(few.Rows, 40);

  // Large blurs move the strips' starts onto their reduction grid.
  TDetailSettings clarity = DefaultDetailSettings();
  clarity.Clarity = 40;
  clarity.Dehaze = 30;
  const TDetailBandRule big = DetailBandRule(20000, clarity, 1);
  const TStripPlan aligned = PlanDetailStrips(20000, 20000, clarity, 1, limits);
  ASSERT_FALSE(aligned.Whole);
  ASSERT_GT(big.Align, 1);
  EXPECT_EQ(aligned.Margin % big.Align, 0);
  EXPECT_EQ(aligned.Rows % big.Align, 0);
  EXPECT_GE(aligned.Margin, big.Margin + 2);
  EXPECT_GE(aligned.Rows, aligned.Margin);
}

TEST(ExportRender, StripsGiveTheBytesOfOnePiece) {
  const IEditState edit = EveryDetailFilter();
  const TDetailSettings d = ReadDetailSettings(edit);
  const TStripLimits whole{std::numeric_limits<std::int64_t>::max(), 0};
  // A budget of a few hundred rows of 2000 pixels: several strips.
  const TStripLimits strips{0, static_cast<std::int64_t>(DetailStripBytes(2000, 700, 0, d, 1))};
  const ILinearImage image = TestImage(2000, 1500);
  for (const TExportSettings& s : {Settings8(), Settings16()}) {
    TExportBitmap base = Render(image, nullptr, s);
    const TStripPlan plan = PlanDetailStrips(2000, 1500, d, 1, strips);
    ASSERT_FALSE(plan.Whole);
    ASSERT_LT(plan.Rows, 1500 / 2);
    TExportBitmap a = base, b = base;
    ApplyDetailInStrips(a, d, 1, nullptr, whole);
    ApplyDetailInStrips(b, d, 1, nullptr, strips);
    EXPECT_NE(a.Pixels, base.Pixels);
    EXPECT_EQ(a.Pixels, b.Pixels) << s.BitDepth;
  }
}

// A photo of a run is filtered in strips about half as tall as a photo alone: at the run's peak
// they are held beside the next photo's develop.
TEST(ExportRender, APhotoOfARunIsFilteredInSmallerStrips) {
  TDetailSettings usual = DefaultDetailSettings();
  usual.SharpAmount = 50;
  usual.NoiseColor = 25;
  const TStripPlan alone = PlanDetailStrips(6000, 4000, usual, 1, ExportStripLimits());
  const TStripPlan inRun = PlanDetailStrips(6000, 4000, usual, 1, ExportStripLimits(10));
  ASSERT_FALSE(alone.Whole);
  ASSERT_FALSE(inRun.Whole);
  EXPECT_EQ(inRun.Margin, alone.Margin);
  EXPECT_LE(inRun.Rows * 10, alone.Rows * 6) << inRun.Rows << " rows in a run, " << alone.Rows << " alone";
  EXPECT_EQ(PlanDetailStrips(6000, 4000, usual, 1, ExportStripLimits(1)).Rows, alone.Rows);
}

TEST(ExportRender, StripsCappedByTheirMarginGiveTheSameBytes) {
  TDetailSettings sharpen = DefaultDetailSettings();
  sharpen.SharpAmount = 50;
  const int margin = 2 + DetailBandRule(3000, sharpen, 1).Margin;
  // The budget alone would allow 1491 rows less the margins; 32 margins is less, and never under
  // the least a strip keeps.
  const auto budget = static_cast<std::int64_t>(DetailStripBytes(3000, 1491, margin, sharpen, 1));
  const TStripPlan capped = PlanDetailStrips(3000, 4000, sharpen, 1, {0, budget, 32});
  ASSERT_FALSE(capped.Whole);
  EXPECT_EQ(capped.Rows, std::max(MinStripRows, 32 * margin));
  const TStripPlan few = PlanDetailStrips(3000, 4000, sharpen, 1, {0, budget, 1});
  EXPECT_EQ(few.Rows, MinStripRows);
  EXPECT_EQ(PlanDetailStrips(3000, 4000, sharpen, 1, {0, budget, 0}).Rows, 1491 - 2 * margin);

  // Many small strips through one kept buffer, its margins carried over: the bytes of one piece.
  TDetailSettings usual = sharpen;
  usual.NoiseColor = 25;
  const ILinearImage image = TestImage(500, 1300);
  for (const TDetailSettings& d : {ReadDetailSettings(EveryDetailFilter()), usual})
    for (const TExportSettings& s : {Settings8(), Settings16()}) {
      const TExportBitmap base = Render(image, nullptr, s);
      const TStripLimits small{0, std::int64_t{1} << 30, 1};
      const TStripPlan plan = PlanDetailStrips(500, 1300, d, 1, small);
      ASSERT_FALSE(plan.Whole);
      ASSERT_LT(plan.Rows, 1300 / 3);
      TExportBitmap a = base, b = base;
      ApplyDetailInStrips(a, d, 1, nullptr, {std::numeric_limits<std::int64_t>::max(), 0});
      ApplyDetailInStrips(b, d, 1, nullptr, small);
      EXPECT_NE(a.Pixels, base.Pixels);
      EXPECT_EQ(a.Pixels, b.Pixels) << s.BitDepth << " bits, margin " << plan.Margin;
    }
}

TEST(ExportRender, StripProgressCanStopBetweenStrips) {
  const TDetailSettings d = ReadDetailSettings(EveryDetailFilter());
  const TStripLimits strips{0, std::int64_t{36} * 600 * 300};
  TExportBitmap b = Render(TestImage(600, 900), nullptr, Settings8());
  std::vector<double> asked;
  auto progress = [&](double f) {
    asked.push_back(f);
    return asked.size() < 3;
  };
  EXPECT_THROW(ApplyDetailInStrips(b, d, 1, progress, strips), EExportCancelled);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], 0.85);
  EXPECT_GT(asked[1], 0.85);
  EXPECT_GT(asked[2], asked[1]);
  EXPECT_LT(asked[2], 0.9);

  // Nothing to filter: not even asked.
  asked.clear();
  ApplyDetailInStrips(b, DefaultDetailSettings(), 1, progress, strips);
  EXPECT_TRUE(asked.empty());
}

// ---- the render ----------------------------------------------------------------------------------

TEST(ExportRender, SameBytesForAnyThreadCountAndOnASecondRender) {
  const ILinearImage image = TestImage(640, 420);
  const IEditState edit = LookAndGeometryEdit()->Apply({
      TEditChange::Number("g.sharpAmount", 40),
      TEditChange::Number("g.noiseColor", 25),
      TEditChange::Number("g.grainAmount", 30),
  });
  TExportSettings s = Settings8();
  s.Sharpen = shScreen;
  TPixelBytes first;
  for (int threads : {1, 2, 8}) {
    TParallelLimit limit(threads);
    const TExportBitmap b = Render(image, edit, s);
    if (first.empty())
      first = b.Pixels;
    else
      EXPECT_EQ(b.Pixels, first) << threads << " threads";
  }
  EXPECT_EQ(Render(image, edit, s).Pixels, first);
}

// The largest difference of an exported 8-bit picture's channels from what the view renderer draws
// of the same edit.
int WorstAgainstView(const ILinearImage& image, const IEditState& edit, const IGeometry& geometry,
                     const TExportBitmap& b) {
  const IDevelopLookRef look =
      BuildDevelopLook(edit, {}, image->Width(), image->Height(), NeutralWhiteBalance(), 0);
  std::vector<std::uint8_t> view(static_cast<std::size_t>(b.Width) * b.Height * 4);
  RenderLinearView(image, 1, 0, 0, view.data(), b.Width * 4, b.Width, b.Height, 0xFF000000u, look, geometry);
  int worst = 0;
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int e = b.Row(y)[3 * x + c];
        const int v = view[(static_cast<std::size_t>(y) * b.Width + x) * 4 + 2 - c];
        worst = std::max(worst, std::abs(e - v));
      }
  return worst;
}

TEST(ExportRender, FullSizeAgreesWithTheViewRenderer) {
  const int w = 480, h = 320;
  const ILinearImage image = TestImage(w, h);
  const IEditState edit = LookAndGeometryEdit();
  const TExportBitmap b = Render(image, edit, Settings8());

  const IGeometry geometry = CreateGeometry(w, h, ReadGeometrySettings(edit), false);
  ASSERT_TRUE(geometry);
  ASSERT_EQ(b.Width, geometry->OutputWidth());
  ASSERT_EQ(b.Height, geometry->OutputHeight());
  EXPECT_LE(WorstAgainstView(image, edit, geometry, b), 3);
}

// Spots under a turned crop: each span of a row looks for the spots that may cover it from the box
// of its source points. Spots at the right edge and near the middle of rows whose width is no
// multiple of the span's steps, against the view renderer, which tries every point: a spot that a
// span's box misses leaves its pixels far from the view's.
TEST(ExportRender, TurnedCropWithSpotsAgreesWithTheViewRenderer) {
  const int w = 603, h = 331;
  const ILinearImage image = TestImage(w, h);
  const TSpots spots = {MakeSpot(0.93, 0.5, 0.3, 0.5, 0.04, 0.2, TSpotMode::smClone),
                        MakeSpot(0.52, 0.3, 0.1, 0.8, 0.03, 0.2, TSpotMode::smClone)};
  const IEditState edit = LookAndGeometryEdit()->Apply({
      TEditChange::Number("g.cropR", 0.99),
      TEditChange::Json(std::string(kSpotsKey), SpotsToJson(spots)),
  });
  const IGeometry geometry = CreateGeometry(w, h, ReadGeometrySettings(edit), false);
  ASSERT_TRUE(geometry && geometry->Spots() && !geometry->OnlyShifts());
  // The span's box is a kernel of each target.
  ForEachCpuTarget([&](const char* target) {
    const TExportBitmap b = Render(image, edit, Settings8());
    ASSERT_EQ(b.Width, geometry->OutputWidth());
    ASSERT_NE(b.Width % 4, 0);
    EXPECT_LE(WorstAgainstView(image, edit, geometry, b), 3) << target;
  });
  const TExportBitmap b = Render(image, edit, Settings8());
  // The spots change the picture: without them, their pixels are far from these.
  const TExportBitmap bare = Render(image, LookAndGeometryEdit()->Apply({TEditChange::Number("g.cropR", 0.99)}),
                                    Settings8());
  ASSERT_EQ(bare.Width, b.Width);
  int changed = 0;
  for (int y = 0; y < b.Height; ++y)
    for (int k = 0; k < 3 * b.Width; ++k) changed += std::abs(b.Row(y)[k] - bare.Row(y)[k]) > 8 ? 1 : 0;
  EXPECT_GT(changed, 300);
}

// A lens that bends the picture past its edges and moves red and blue apart, on a row whose width is
// no multiple of the sampling's steps: each channel at its own places, edge pixels and the row's
// last columns alike, against the view renderer, which samples each point on its own.
TEST(ExportRender, ALensThatMovesRedAndBlueAgreesWithTheViewRendererToTheEdges) {
  const int w = 397, h = 263;
  const ILinearImage image = TestImage(w, h);
  const IEditState edit = EmptyEditState()->Apply({
      TEditChange::Number("g.angle", 2),
      TEditChange::Number("g.lensManDist", -60),
      TEditChange::Number("g.lensManCaR", 100),
      TEditChange::Number("g.lensManCaB", -100),
      TEditChange::Number("g.lensManVig", 50),
  });
  // A photo without a lens profile of its own: the manual corrections alone.
  const std::string photo = "no-such-photo.dng";
  const IGeometry geometry = CreateGeometry(w, h, LensGeometrySettings(photo, edit, {}, w, h), false);
  ASSERT_TRUE(geometry && geometry->Lens() && geometry->Lens()->ShiftsColor());
  // The taps of the places are a kernel of each target.
  ForEachCpuTarget([&](const char* target) {
    ILinearImage source = image;
    const TExportBitmap b = RenderExport(source, edit, NeutralWhiteBalance(), Settings8(), nullptr, nullptr, photo);
    ASSERT_EQ(b.Width, geometry->OutputWidth());
    ASSERT_NE(b.Width % 8, 0);
    EXPECT_LE(WorstAgainstView(image, edit, geometry, b), 3) << target;
  });
}

// A crop without a turn and spots only move the picture: outside the spot each pixel is the
// uncropped export's pixel at the crop's corner, to the bit; under the spot's full weight, the pixel
// its copy comes from.
TEST(ExportRender, ACropAndSpotsAloneGiveTheShiftedPixels) {
  const int w = 400, h = 300;
  const ILinearImage image = TestImage(w, h);
  const TSpots spots = {MakeSpot(0.5, 0.5, 0.3, 0.5, 0.03, 0.5, TSpotMode::smClone)};
  const IEditState edit = EmptyEditState()->Apply({
      TEditChange::Number("g.cropL", 0.25),
      TEditChange::Number("g.cropT", 0.2),
      TEditChange::Number("g.cropR", 0.75),
      TEditChange::Number("g.cropB", 0.9),
      TEditChange::Json(std::string(kSpotsKey), SpotsToJson(spots)),
  });
  const IGeometry g = CreateGeometry(w, h, ReadGeometrySettings(edit), false);
  ASSERT_TRUE(g && g->OnlyShifts() && g->Spots());
  const int left = 100, top = 60, dx = -80;
  ASSERT_EQ(g->CropPx().L, left);
  ASSERT_EQ(g->CropPx().T, top);
  const TExportBitmap plain = Render(image, nullptr, Settings16());
  const TExportBitmap cropped = Render(image, edit, Settings16());
  ASSERT_EQ(cropped.Width, 200);
  ASSERT_EQ(cropped.Height, 210);
  int covered = 0, full = 0;
  for (int y = 0; y < cropped.Height; ++y)
    for (int x = 0; x < cropped.Width; ++x) {
      double cx, cy;
      float weight, gr, gg, gb;
      const std::uint8_t* got = cropped.Row(y) + 6 * x;
      if (!g->Spots()->Sample(x + left + 0.5, y + top + 0.5, cx, cy, weight, gr, gg, gb)) {
        ASSERT_TRUE(std::equal(got, got + 6, plain.Row(y + top) + 6 * (x + left))) << x << "," << y;
        continue;
      }
      ++covered;
      if (weight < 1) continue;
      ++full;
      const std::uint8_t* copy = plain.Row(y + top) + 6 * (x + left + dx);
      for (int c = 0; c < 3; ++c) {
        const int a = got[2 * c] | got[2 * c + 1] << 8, b = copy[2 * c] | copy[2 * c + 1] << 8;
        EXPECT_LE(std::abs(a - b), 1) << x << "," << y << " channel " << c;
      }
    }
  EXPECT_GT(covered, full);
  EXPECT_GT(full, 100);
}

// A copy of the picture that holds its pixels only in `box`, and far-off values elsewhere.
ILinearImage FilledOnlyIn(const ILinearImage& image, const TPixelBox& box) {
  auto copy = TLinearImage::Create(image->Width(), image->Height(), image->NativeWidth(), image->NativeHeight());
  for (int y = 0; y < image->Height(); ++y)
    for (int x = 0; x < image->Width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const bool in = x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
        copy->Row(y)[3 * x + c] = in ? image->Row(y)[3 * x + c] : static_cast<std::uint16_t>((x + y + c) % 2 * 65535);
      }
  copy->SetFilled(box);
  return copy;
}

// Where an export reads only part of the picture, the part it names is all it reads: a picture
// filled only there gives every file's bytes, through a crop, a turn, quarter turns and mirrors, a
// perspective, a lens that moves red and blue apart, spots that copy from outside the crop and the
// halvings of a smaller size. A render that would read more refuses the picture.
TEST(ExportRender, APictureFilledOnlyWhereTheExportReadsGivesItsBytes) {
  const ILinearImage small = TestImage(603, 331);
  const TSpots farSpots = {MakeSpot(0.6, 0.5, 0.1, 0.8, 0.04, 0.2, TSpotMode::smClone),
                           MakeSpot(0.45, 0.35, 0.85, 0.15, 0.03, 0.5, TSpotMode::smHeal)};
  const IEditState crop = EmptyEditState()->Apply({
      TEditChange::Number("g.cropL", 0.3),
      TEditChange::Number("g.cropT", 0.25),
      TEditChange::Number("g.cropR", 0.7),
      TEditChange::Number("g.cropB", 0.65),
  });
  const IEditState lens = crop->Apply({
      TEditChange::Number("g.angle", 2),
      TEditChange::Number("g.lensManDist", -60),
      TEditChange::Number("g.lensManCaR", 100),
      TEditChange::Number("g.lensManCaB", -100),
      TEditChange::Number("g.lensManVig", 50),
  });
  // Red and blue lie a few pixels from green only far from the centre of a large picture.
  const int bigW = 3200, bigH = 2000;
  const ILinearImage big = TestImage(bigW, bigH);
  const IEditState corner = lens->Apply({
      TEditChange::Number("g.angle", 0),
      TEditChange::Number("g.lensManDist", 0),
      TEditChange::Number("g.cropL", 0.02),
      TEditChange::Number("g.cropT", 0.03),
      TEditChange::Number("g.cropR", 0.12),
      TEditChange::Number("g.cropB", 0.13),
  });
  const struct {
    const char* Name;
    IEditState Edit;
    TExportSettings Settings;
    bool Big = false;
  } cases[] = {
      {"lens, far corner of a large picture", corner, Settings16(), true},
      {"crop", crop, Settings16()},
      {"turned crop", LookAndGeometryEdit(), Settings8()},
      {"turned crop, smaller", LookAndGeometryEdit(), Settings8ToLongSide(120)},
      {"crop, much smaller", crop, Settings8ToLongSide(40)},
      {"quarter turn and mirror", crop->Apply({TEditChange::Number("g.rot90", 1), TEditChange::Number("g.flipH", 1),
                                               TEditChange::Number("g.angle", -4)}),
       Settings16()},
      {"perspective", crop->Apply({TEditChange::Number("g.perspV", 40), TEditChange::Number("g.perspH", -25)}),
       Settings8()},
      {"lens", lens, Settings8()},
      {"spots copied from afar", crop->Apply({TEditChange::Json(std::string(kSpotsKey), SpotsToJson(farSpots))}),
       Settings16()},
      {"lens and spots", lens->Apply({TEditChange::Json(std::string(kSpotsKey), SpotsToJson(farSpots))}),
       Settings16()},
  };
  const std::string photo = "no-such-photo.dng";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const ILinearImage image = c.Big ? big : small;
    const int w = image->Width(), h = image->Height();
    const std::optional<TPixelBox> box = ExportReadBox(w, h, c.Edit, c.Settings, photo);
    ASSERT_TRUE(box.has_value());
    ASSERT_TRUE((TPixelBox{0, 0, w, h}.Contains(*box)));
    EXPECT_LT(std::int64_t{box->Right - box->Left} * (box->Bottom - box->Top), std::int64_t{w} * h * 9 / 10);
    ILinearImage whole = image;
    const TExportBitmap expected =
        RenderExport(whole, c.Edit, NeutralWhiteBalance(), c.Settings, nullptr, nullptr, photo);
    ILinearImage part = FilledOnlyIn(image, *box);
    const TExportBitmap got = RenderExport(part, c.Edit, NeutralWhiteBalance(), c.Settings, nullptr, nullptr, photo);
    ASSERT_EQ(got.Width, expected.Width);
    ASSERT_EQ(got.Height, expected.Height);
    EXPECT_TRUE(got.Pixels == expected.Pixels);
    // One pixel less on any side is not enough for this render.
    for (int side = 0; side < 4; ++side) {
      TPixelBox less = *box;
      (side == 0 ? less.Left : side == 1 ? less.Top : side == 2 ? less.Right : less.Bottom) += side < 2 ? 1 : -1;
      ILinearImage fewer = FilledOnlyIn(image, less);
      EXPECT_THROW(RenderExport(fewer, c.Edit, NeutralWhiteBalance(), c.Settings, nullptr, nullptr, photo),
                   EOrvidError)
          << "side " << side;
    }
  }
  // Without a geometry, and with one that keeps the whole picture, every pixel is read.
  EXPECT_FALSE(ExportReadBox(603, 331, nullptr, Settings8(), photo).has_value());
  const IEditState turned = EmptyEditState()->Apply({TEditChange::Number("g.rot90", 1)});
  EXPECT_FALSE(ExportReadBox(603, 331, turned, Settings8(), photo).has_value());
}

TEST(ExportRender, SizeFollowsTheEditAndTheSettings) {
  const ILinearImage image = TestImage(300, 200);
  const IEditState turned = EmptyEditState()->Apply({
      TEditChange::Number("g.rot90", 1),
      TEditChange::Number("g.cropL", 0.1),
      TEditChange::Number("g.cropT", 0.2),
      TEditChange::Number("g.cropR", 0.7),
      TEditChange::Number("g.cropB", 0.9),
  });
  struct TCase {
    IEditState state;
    bool resize;
    int longSide;
  };
  const TCase cases[] = {{nullptr, false, 0}, {turned, false, 0}, {turned, true, 100}, {nullptr, true, 150}};
  for (const TCase& c : cases) {
    TExportSettings s = Settings8();
    s.Resize = c.resize;
    s.LongSide = c.longSide;
    int w = 0, h = 0;
    double scale = 0;
    ExportSizeFor(300, 200, c.state, s, w, h, scale);
    const TExportBitmap b = Render(image, c.state, s);
    EXPECT_EQ(b.Width, w);
    EXPECT_EQ(b.Height, h);
    EXPECT_EQ(b.Bits, 8);
    EXPECT_EQ(b.Pixels.size(), static_cast<std::size_t>(w) * h * 3);
  }
  int w = 0, h = 0;
  double scale = 0;
  ExportSizeFor(300, 200, turned, Settings8(), w, h, scale);
  // The crop is taken of the turned picture, 200 wide and 300 high.
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 210);
}

TEST(ExportRender, PixelsAreTheConvertedValuesInSixteenBitsOrDithered) {
  // A flat grey photo without edit: every pixel is the output conversion of that grey.
  auto img = TLinearImage::Create(40, 30, 40, 30);
  std::fill(img->Pixels(), img->Pixels() + 40 * 30 * 3, std::uint16_t{20000});
  for (const TOutputSpace space : {osSrgb, osProPhoto}) {
    TExportSettings s = Settings16();
    s.Space = space;
    const TExportBitmap b = Render(img, nullptr, s);
    ASSERT_EQ(b.Bits, 16);
    std::uint16_t expected[3];
    TOutputTransform(space, riRelative)
        .Convert(20000 / 65535.0f, 20000 / 65535.0f, 20000 / 65535.0f, expected[0], expected[1], expected[2]);
    for (std::size_t i = 0; i < b.Pixels.size() / 2; ++i)
      ASSERT_EQ(b.Pixels[2 * i] | (b.Pixels[2 * i + 1] << 8), expected[i % 3]) << i;

    s.BitDepth = 8;
    const TExportBitmap d = Render(img, nullptr, s);
    ASSERT_EQ(d.Bits, 8);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(d.Row(y)[3 * x + c], DitherByte(expected[c], x, y, c)) << x << "," << y;
  }
}

TEST(ExportRender, ProgressEverySixtyFourRowsAndCancelAfterTheLoop) {
  const ILinearImage image = TestImage(100, 300);
  {
    std::mutex lock;
    std::vector<double> asked;
    auto progress = [&](double f) {
      std::lock_guard<std::mutex> guard(lock);
      asked.push_back(f);
      return true;
    };
    Render(image, nullptr, Settings8(), progress);
    // Rows 0, 64, 128, 192 and 256, then 0.9 at the end.
    ASSERT_EQ(asked.size(), 6u);
    std::sort(asked.begin(), asked.end() - 1);
    EXPECT_DOUBLE_EQ(asked[0], 64 * 0.8 / 300);
    EXPECT_DOUBLE_EQ(asked[3], 256 * 0.8 / 300);
    EXPECT_DOUBLE_EQ(asked[4], 0.8);  // 320 rows reported: at most 0.8
    EXPECT_EQ(asked[5], 0.9);
  }
  {
    // One thread: row 0 asks and is told to stop; no later row does anything.
    TParallelLimit one(1);
    int calls = 0;
    auto stop = [&](double) {
      ++calls;
      return false;
    };
    EXPECT_THROW(Render(image, nullptr, Settings8(), stop), EExportCancelled);
    EXPECT_EQ(calls, 1);
  }
}

TEST(ExportRender, ReleasesTheImageAndRefusesOneWithoutSize) {
  ILinearImage image = TestImage(60, 40);
  const std::weak_ptr<const TLinearImage> watch = image;
  const TExportBitmap b = RenderExport(image, nullptr, NeutralWhiteBalance(), Settings8(), nullptr, nullptr, "");
  EXPECT_EQ(image, nullptr);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(b.Width, 60);

  ILinearImage none;
  try {
    RenderExport(none, nullptr, NeutralWhiteBalance(), Settings8(), nullptr, nullptr, "");
    FAIL();
  } catch (const EOrvidError& e) {
    EXPECT_STREQ(e.what(), "Export: the photo has no size");
  }
  ILinearImage sizeless = TLinearImage::Create(4, 4, 0, 4);
  EXPECT_THROW(RenderExport(sizeless, nullptr, NeutralWhiteBalance(), Settings8(), nullptr, nullptr, ""), EOrvidError);
}

// ---- rows in strips ------------------------------------------------------------------------------

TEST(ExportRender, OnlyAPlainJpegRendersInStrips) {
  const IEditState sharpened = EmptyEditState()->Apply({TEditChange::Number("g.sharpAmount", 40)});
  const IEditState noise = EmptyEditState()->Apply({TEditChange::Number("g.noiseColor", 25)});
  struct TCase {
    const char* what;
    IEditState edit;
    void (*change)(TExportSettings&);
    bool strips;
  };
  const TCase cases[] = {
      {"plain JPEG", nullptr, [](TExportSettings&) {}, true},
      {"look and geometry", LookAndGeometryEdit(), [](TExportSettings&) {}, true},
      {"resized, 4:2:0, progressive", nullptr,
       [](TExportSettings& s) {
         s.Resize = true;
         s.ResizeMode = rmLongSide;
         s.LongSide = 300;
         s.Chroma = jcHalf;
         s.JpegProgressive = true;
       },
       true},
      {"the edit's sharpening", sharpened, [](TExportSettings&) {}, true},
      {"the edit's noise reduction", noise, [](TExportSettings&) {}, true},
      {"every detail filter", EveryDetailFilter(), [](TExportSettings&) {}, true},
      {"the edit's sharpening and output sharpening", sharpened, [](TExportSettings& s) { s.Sharpen = shScreen; },
       false},
      {"output sharpening", nullptr, [](TExportSettings& s) { s.Sharpen = shScreen; }, false},
      {"watermark", nullptr,
       [](TExportSettings& s) {
         s.Watermark.Enabled = true;
         s.Watermark.Text = "(c)";
       },
       false},
      {"watermark without text", nullptr, [](TExportSettings& s) { s.Watermark.Enabled = true; }, true},
      {"size limit", nullptr,
       [](TExportSettings& s) {
         s.MaxSizeOn = true;
         s.MaxSizeKB = 100;
       },
       false},
      {"gamut warning", nullptr, [](TExportSettings& s) { s.GamutWarn = true; }, false},
      {"PNG", nullptr, [](TExportSettings& s) { s.Format = efPng; }, false},
      {"TIFF", nullptr, [](TExportSettings& s) { s = Settings16(); }, false},
  };
  for (const TCase& c : cases) {
    TExportSettings s = Settings8();
    c.change(s);
    EXPECT_EQ(ExportRendersInStrips(c.edit, s), c.strips) << c.what;
  }
}

// Rows asked in any order and grouping are the rows of the whole picture, for any number of
// threads; the source goes once the last row is rendered, and the progress is asked as for the
// whole picture.
TEST(ExportRender, RowsInStripsAreThePicturesRows) {
  struct TCase {
    const char* what;
    IEditState edit;
    int longSide;  // 0: full size
  };
  const TCase cases[] = {{"plain", nullptr, 0},
                         {"look and geometry", LookAndGeometryEdit(), 0},
                         {"reduced", LookAndGeometryEdit(), 250}};
  for (const TCase& c : cases) {
    const TExportSettings s = Settings8ToLongSide(c.longSide);
    ASSERT_TRUE(ExportRendersInStrips(c.edit, s)) << c.what;
    const TExportBitmap whole = Render(TestImage(500, 330), c.edit, s);
    for (const int threads : {1, 4}) {
      TParallelLimit limit(threads);
      ILinearImage image = TestImage(500, 330);
      const std::weak_ptr<const TLinearImage> watch = image;
      std::atomic<int> asked{0};
      double last = 0;
      const TExportProgress progress = [&](double f) {
        ++asked;
        last = f;
        return true;
      };
      TExportRows rows(image, c.edit, NeutralWhiteBalance(), s, progress, "");
      EXPECT_EQ(image, nullptr);
      ASSERT_EQ(rows.Width(), whole.Width) << c.what;
      ASSERT_EQ(rows.Height(), whole.Height) << c.what;
      TPixelBytes pixels(whole.Pixels.size());
      // From the bottom up, seven rows at a time (the top strip shorter).
      const int h = rows.Height();
      for (int end = h; end > 0; end -= 7) {
        const int first = std::max(0, end - 7);
        EXPECT_FALSE(watch.expired()) << c.what;
        rows.Render(first, end - first, pixels.data() + static_cast<std::size_t>(first) * whole.RowBytes());
      }
      EXPECT_TRUE(watch.expired()) << c.what;
      EXPECT_GT(rows.RowsSeconds(), 0) << c.what;
      EXPECT_TRUE(pixels == whole.Pixels) << c.what << ", " << threads << " threads";
      EXPECT_EQ(asked.load(), (h + 63) / 64 + 1) << c.what;
      EXPECT_EQ(last, 0.9) << c.what;
    }
  }
}

TEST(ExportRender, RowsInStripsStopWhenTheProgressSaysSo) {
  // Told to stop at row 0: that call raises, and so does any later one.
  {
    ILinearImage image = TestImage(100, 300);
    TExportRows rows(image, nullptr, NeutralWhiteBalance(), Settings8(), [](double) { return false; }, "");
    std::vector<std::uint8_t> out(100 * 3 * 16);
    EXPECT_THROW(rows.Render(0, 16, out.data()), EExportCancelled);
    EXPECT_THROW(rows.Render(16, 16, out.data()), EExportCancelled);
  }
  // Told to stop only at the end, after the last row.
  {
    ILinearImage image = TestImage(100, 20);
    TExportRows rows(image, nullptr, NeutralWhiteBalance(), Settings8(), [](double f) { return f < 0.85; }, "");
    std::vector<std::uint8_t> out(100 * 3 * 20);
    rows.Render(0, 10, out.data());
    EXPECT_THROW(rows.Render(10, 10, out.data()), EExportCancelled);
  }
  ILinearImage none;
  EXPECT_THROW(TExportRows(none, nullptr, NeutralWhiteBalance(), Settings8(), nullptr, ""), EOrvidError);
}

// With the edit's detail filters the rows come a filtered band at a time, each band rendered with
// the rows of its filters' reach around it: the bytes of the whole filtered picture for any number
// of threads and any band height (bands shorter than the reach, a picture shorter than it), the
// source let go of after the last band, the progress asked as for the whole picture.
TEST(ExportRender, BandsOfFilteredRowsAreThePicturesRows) {
  const IEditState usual = LookAndGeometryEdit()->Apply({TEditChange::Number("g.sharpAmount", 40),
                                                         TEditChange::Number("g.noiseColor", 25)});
  const IEditState every = EveryDetailFilter();
  // Strips of at most their margin: several bands even on small pictures.
  const TStripLimits small{0, std::int64_t{1} << 30, 1};
  struct TCase {
    const char* what;
    IEditState edit;
    int w, h;
    int longSide;  // 0: full size
  };
  const TCase cases[] = {
      {"every filter", every, 300, 700, 0},
      {"sharpening and colour noise, turned and cropped", usual, 320, 900, 0},
      {"reduced", usual, 600, 800, 260},
      {"shorter than the reach", EmptyEditState()->Apply({TEditChange::Number("g.sharpAmount", 40),
                                                          TEditChange::Number("g.noiseColor", 25)}),
       300, 7, 0},
  };
  for (const TCase& c : cases) {
    const TExportSettings s = Settings8ToLongSide(c.longSide);
    ASSERT_TRUE(ExportRendersInStrips(c.edit, s)) << c.what;
    const TExportBitmap whole = Render(TestImage(c.w, c.h), c.edit, s);
    ASSERT_NE(whole.Pixels, Render(TestImage(c.w, c.h), nullptr, s).Pixels) << c.what;
    int margin = 0, align = 1, planned = 0;
    {
      ILinearImage image = TestImage(c.w, c.h);
      TExportRows rows(image, c.edit, NeutralWhiteBalance(), s, nullptr, "", small);
      planned = rows.BandRows();
      ASSERT_GT(planned, 0) << c.what;
      EXPECT_EQ(planned % 16, 0) << c.what;
      int w = 0, h = 0;
      double zoom = 1;
      ExportSizeFor(c.w, c.h, c.edit, s, w, h, zoom);
      const TBandPlan plan = PlanExportBands(w, h, ReadDetailSettings(c.edit), zoom, small);
      EXPECT_EQ(plan.Rows, planned) << c.what;
      margin = plan.Margin;
      align = plan.Align;
    }
    if (c.h < 100) {
      ASSERT_GT(margin, whole.Height) << c.what;
    } else {
      ASSERT_LT(planned, whole.Height) << c.what;
    }
    // The plan's bands, one row of alignment, bands cut in the middle of the reach and just past
    // it.
    const int step = std::max(align, 1);
    const int heights[] = {planned, step, (margin / 2 + step - 1) / step * step,
                           (margin + margin / 3 + step - 1) / step * step};
    for (const int band : heights)
      for (const int threads : {0, 1, 3}) {
        std::optional<TParallelLimit> limit;
        if (threads > 0) limit.emplace(threads);
        ILinearImage image = TestImage(c.w, c.h);
        const std::weak_ptr<const TLinearImage> watch = image;
        double last = 0;
        const TExportProgress progress = [&last](double f) {
          last = f;
          return true;
        };
        TExportRows rows(image, c.edit, NeutralWhiteBalance(), s, progress, "", small);
        ASSERT_EQ(rows.Width(), whole.Width) << c.what;
        ASSERT_EQ(rows.Height(), whole.Height) << c.what;
        const int h = rows.Height();
        TPixelBytes pixels(whole.Pixels.size());
        for (int y = 0; y < h; y += band) {
          const int e = std::min(y + band, h);
          // Held until its last row is rendered, which a band above may do in its lower margin; a
          // reduced export samples a smaller level and lets go of the full size at once.
          if (c.longSide == 0 && y + band + margin < h) {
            EXPECT_FALSE(watch.expired()) << c.what;
          }
          rows.MakeBand(y, e - y);
          // Within the band from the bottom up, five rows at a time.
          for (int end = e; end > y; end -= 5) {
            const int first = std::max(y, end - 5);
            rows.Render(first, end - first, pixels.data() + static_cast<std::size_t>(first) * whole.RowBytes());
          }
        }
        EXPECT_TRUE(watch.expired()) << c.what;
        EXPECT_GT(rows.RowsSeconds(), 0) << c.what;
        EXPECT_EQ(last, 0.9) << c.what;
        EXPECT_TRUE(pixels == whole.Pixels) << c.what << ", bands of " << band << " rows (margin " << margin
                                            << "), " << threads << " threads";
      }
  }
}

// The rows' bands take the pool's blocks their plan names, and no other block from the first band
// to the last, so that blocks kept for them (while a next photo develops) are the ones taken again.
TEST(ExportRender, BandsTakeTheBlocksTheirPlanNames) {
  const TStripLimits limits{0, std::int64_t{1} << 30, 4};
  for (const bool colourNoise : {false, true}) {
    IEditState edit = EmptyEditState()->Apply({TEditChange::Number("g.sharpAmount", 40)});
    if (colourNoise) edit = edit->Apply({TEditChange::Number("g.noiseColor", 25)});
    ILinearImage image = TestImage(4096, 600);
    int w = 0, h = 0;
    double zoom = 1;
    ExportSizeFor(4096, 600, edit, Settings8(), w, h, zoom);
    const TBandPlan plan = PlanExportBands(w, h, ReadDetailSettings(edit), zoom, limits);
    ASSERT_EQ(plan.Blocks, 1 + DetailPlaneCount(ReadDetailSettings(edit), zoom));
    ASSERT_LT(plan.Rows, h);
    const auto bytes = static_cast<std::size_t>(plan.BlockBytes);
    TPixelBufferPool& pool = PixelBufferPool();
    ASSERT_GE(bytes, pool.MinBytes());
    pool.Clear();
    std::vector<void*> blocks;
    for (int i = 0; i < plan.Blocks; ++i) blocks.push_back(pool.Take(bytes));
    for (void* block : blocks) pool.Give(block, bytes);
    ASSERT_EQ(pool.KeptCount(), plan.Blocks);
    TExportRows rows(image, edit, NeutralWhiteBalance(), Settings8(), nullptr, "", limits);
    EXPECT_EQ(pool.KeptCount(), 0) << colourNoise;
    // A band that outgrew its block would give it back for a larger one.
    for (int y = 0; y + plan.Rows < h; y += plan.Rows) {
      rows.MakeBand(y, plan.Rows);
      EXPECT_EQ(pool.KeptCount(), 0) << colourNoise << ", the band at " << y;
    }
    pool.Clear();
  }
}

// A band asked out of turn or rows outside the band made are refused; a stop while a band renders
// raises, and so does every later band.
TEST(ExportRender, BandsStopWhenTheProgressSaysSoAndComeInTurn) {
  const IEditState edit = EmptyEditState()->Apply({TEditChange::Number("g.sharpAmount", 40)});
  const TStripLimits small{0, std::int64_t{1} << 30, 1};
  {
    ILinearImage image = TestImage(200, 600);
    TExportRows rows(image, edit, NeutralWhiteBalance(), Settings8(), nullptr, "", small);
    const int band = rows.BandRows();
    ASSERT_GT(band, 0);
    ASSERT_LT(band, 600);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(200) * 3 * band);
    EXPECT_THROW(rows.MakeBand(band, band), EOrvidError);
    rows.MakeBand(0, band);
    EXPECT_THROW(rows.Render(band, 1, out.data()), EOrvidError);
    EXPECT_THROW(rows.MakeBand(0, band), EOrvidError);
    EXPECT_THROW(rows.MakeBand(band, 601 - band), EOrvidError);
    rows.Render(0, band, out.data());
  }
  {
    ILinearImage image = TestImage(200, 600);
    int asked = 0;
    TExportRows rows(image, edit, NeutralWhiteBalance(), Settings8(), [&asked](double) { return ++asked < 2; }, "",
                     small);
    const int band = rows.BandRows();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(200) * 3 * band);
    EXPECT_THROW(rows.MakeBand(0, band), EExportCancelled);
    EXPECT_THROW(rows.Render(0, 1, out.data()), EExportCancelled);
    EXPECT_THROW(rows.MakeBand(0, band), EExportCancelled);
  }
}

TEST(ExportRender, GamutPreviewCountsTheOutOfGamutShare) {
  // Left half a ProPhoto green no sRGB screen can show, right half grey.
  auto img = TLinearImage::Create(400, 200, 400, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) {
      std::uint16_t* p = img->Row(y) + 3 * x;
      if (x < 200) {
        p[0] = 0;
        p[1] = 40000;
        p[2] = 0;
      } else {
        p[0] = p[1] = p[2] = 20000;
      }
    }
  struct TCase {
    TOutputSpace space;
    double percent;
  };
  for (const TCase c : {TCase{osSrgb, 50}, TCase{osAdobeRgb, 50}, TCase{osProPhoto, 0}}) {
    TExportSettings s = Settings8();
    s.Space = c.space;
    s.Sharpen = shScreen;  // the preview switches it off
    double percent = -1;
    const TExportBitmap b = GamutPreview(img, nullptr, NeutralWhiteBalance(), s, 200, "", percent);
    ASSERT_EQ(b.Width, 200);
    ASSERT_EQ(b.Height, 100);
    EXPECT_DOUBLE_EQ(percent, c.percent) << int(c.space);
    const std::uint8_t* left = b.Row(50) + 3 * 20;
    const std::uint8_t* right = b.Row(50) + 3 * 180;
    if (c.percent > 0) {
      EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{255, 0, 200}));
    }
    EXPECT_NE((std::vector<int>{right[0], right[1], right[2]}), (std::vector<int>{255, 0, 200}));
  }
}

}  // namespace
}  // namespace orvid
