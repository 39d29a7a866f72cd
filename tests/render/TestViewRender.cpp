/*
 * Checks the view renderer byte for byte against Reference, a slow renderer that works out one
 * pixel at a time from the same rules. Noise supplies repeatable images, Render calls the code
 * under test, and ExpectSame compares the two pictures. Around that comparison stand tests with
 * answers known beforehand: plain display conversion, edges, a marked pixel, unusable input,
 * buffer limits and extreme look values. Changing a sampling or rounding rule in the renderer
 * means changing Reference with it, or the comparisons fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/UParallel.h"
#include "develop/UDevelopLook.h"
#include "develop/UDisplayTransform.h"
#include "develop/UGeometry.h"
#include "develop/ULookAssembly.h"
#include "develop/ULensCorrection.h"
#include "develop/USpots.h"
#include "render/UViewRender.h"

namespace orvid {
namespace {

constexpr std::uint32_t kBack = 0x00123456;  // alpha left 0 on purpose: the renderer makes it FF
// Brings a 16-bit word to the range 0 to 1, with 65535 as 1.
constexpr float kWord = 1.0f / 65535.0f;

// A w x h image of varied words standing for a photo of nw x nh native pixels.
ILinearImage Noise(int w, int h, int nw = -1, int nh = -1, std::uint32_t seed = 7) {
  // A negative native side means the image's own side. Zero is passed on as it is, which the test
  // of empty input needs.
  auto img = TLinearImage::Create(w, h, nw >= 0 ? nw : w, nh >= 0 ? nh : h);
  std::uint32_t state = seed;
  for (std::int64_t i = 0; i < std::int64_t{w} * h * 3; ++i) {
    // Unsigned arithmetic wraps by definition, so a seed gives the same image everywhere. The
    // upper 16 bits are used because the low bits of such a generator repeat after few steps.
    state = state * 1664525u + 1013904223u;
    img->Pixels()[i] = static_cast<std::uint16_t>(state >> 16);
  }
  return img;
}

// Four bytes per pixel in the order blue, green, red, alpha, without gaps between rows. The fill
// of 0xAB gives away pixels nobody wrote, as a rendered one has alpha 0xFF.
struct TPicture {
  int W = 0, H = 0;
  std::vector<std::uint8_t> Bytes;
  TPicture(int w, int h, std::uint8_t fill = 0xAB) : W(w), H(h), Bytes(std::size_t(w) * h * 4, fill) {}
  const std::uint8_t* At(int x, int y) const { return Bytes.data() + (std::size_t(y) * W + x) * 4; }
  std::uint8_t* Data() { return Bytes.data(); }
};

TPicture Render(const ILinearImage& img, double zoom, double ox, double oy, int w, int h,
                const IDevelopLookRef& look = nullptr, const IGeometry& geo = nullptr,
                const IDisplayTransform& display = nullptr) {
  TPicture out(w, h);
  RenderLinearView(img, zoom, ox, oy, out.Data(), std::int64_t{w} * 4, w, h, kBack, look, geo, display);
  return out;
}

// kBack in memory order, with alpha raised to 0xFF.
bool IsBack(const std::uint8_t* p) { return p[0] == 0x56 && p[1] == 0x34 && p[2] == 0x12 && p[3] == 0xFF; }

// ---- A per-pixel renderer written straight from the rules, to hold the row kernels to ----

struct TRefTap {
  // The two neighbouring indices and the weight of the second in 256ths; the first gets 256 - W.
  int I0, I1, W;
};

TRefTap RefTap(double u, int n, bool nearest) {
  // Clamps as a double before the cast, since converting a value too large for int is undefined.
  auto clampi = [n](double v) { return static_cast<int>(std::min<double>(std::max<double>(v, 0), n - 1)); };
  if (nearest) {
    const int i = clampi(std::floor(u));
    return {i, i, 0};
  }
  // Pixel centres lie at half positions. For u = 2.75, f is 2.25, so pixels 2 and 3 are mixed with
  // weight 64 for the second. For u = 0.25 both indices clamp to 0 and the edge pixel repeats.
  const double f = u - 0.5;
  const double i = std::floor(f);
  const int w = static_cast<int>(std::min(256.0, std::max(0.0, std::nearbyint((f - i) * 256))));
  return {clampi(i), clampi(i + 1), w};
}

// Mixes along the row first, then between rows, and drops the fraction each time; another order or
// rounding would give other bytes. Words 100 and 201 with weight 64 give 32064 >> 8 = 125. The
// largest product, 65535 * 256, fits in 32 bits.
std::uint32_t RefSample(const TLinearImage& img, double u, double v, bool nearest, int c) {
  const TRefTap tx = RefTap(u, img.Width(), nearest);
  const TRefTap ty = RefTap(v, img.Height(), nearest);
  auto px = [&](int x, int y) -> std::uint32_t { return img.Row(y)[x * 3 + c]; };
  const std::uint32_t top = (px(tx.I0, ty.I0) * (256 - tx.W) + px(tx.I1, ty.I0) * tx.W) >> 8;
  const std::uint32_t bottom = (px(tx.I0, ty.I1) * (256 - tx.W) + px(tx.I1, ty.I1) * tx.W) >> 8;
  return (top * (256 - ty.W) + bottom * ty.W) >> 8;
}

// Takes red and blue at the places the lens shifts them to and green at the point itself.
// Positions are in native pixels, and sx and sy bring them to the image's own.
void RefSource(const TLinearImage& img, const TLensCorrection* lens, double sx, double sy, double x, double y,
               bool nearest, float rgb[3]) {
  float gain = 1;
  double xr = x, yr = y, xb = x, yb = y;
  if (lens) lens->ColorAt(x, y, xr, yr, xb, yb, gain);
  rgb[0] = static_cast<float>(RefSample(img, xr * sx, yr * sy, nearest, 0)) * gain * kWord;
  rgb[1] = static_cast<float>(RefSample(img, x * sx, y * sy, nearest, 1)) * gain * kWord;
  rgb[2] = static_cast<float>(RefSample(img, xb * sx, yb * sy, nearest, 2)) * gain * kWord;
}

TPicture Reference(const ILinearImage& img, double zoom, double ox, double oy, int w, int h,
                   const IDevelopLookRef& look, const IGeometry& geo) {
  TPicture out(w, h);
  const IDisplayTransform display = SrgbDisplay();
  // Image pixels per native pixel: a 32 wide level of a 64 wide photo gives 0.5.
  const double sx = double(img->Width()) / img->NativeWidth(), sy = double(img->Height()) / img->NativeHeight();
  // Nearest sampling starts when an image pixel covers four view pixels. With sx at 0.5 that is
  // zoom 2, while zoom 1.5 gives 3 and stays bilinear.
  const bool nearest = zoom / sx >= 4;
  const double pw = geo ? geo->OutputWidth() : img->NativeWidth();
  const double ph = geo ? geo->OutputHeight() : img->NativeHeight();
  // Borrowed from the geometry, which outlives the loop; null when there is no colour correction
  // to apply.
  const TLensCorrection* lens = geo && geo->Lens() && geo->Lens()->HasColor() ? geo->Lens().get() : nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* o = out.Data() + (std::size_t(y) * w + x) * 4;
      const double px = (x + 0.5 - ox) / zoom, py = (y + 0.5 - oy) / zoom;
      // Decided at the pixel's centre, with the left and top limits included and the right and
      // bottom ones not.
      const bool painted = x + 0.5 >= ox && x + 0.5 < ox + pw * zoom && y + 0.5 >= oy && y + 0.5 < oy + ph * zoom;
      double srcX = px, srcY = py;
      if (painted && geo) geo->OutputToSource(px, py, srcX, srcY);
      // Half a native pixel beyond the photo still counts as covered; the clamped taps repeat the
      // edge there.
      if (!painted || srcX < -0.5 || srcY < -0.5 || srcX > img->NativeWidth() + 0.5 ||
          srcY > img->NativeHeight() + 0.5) {
        o[0] = 0x56, o[1] = 0x34, o[2] = 0x12, o[3] = 0xFF;
        continue;
      }
      float rgb[3];
      RefSource(*img, lens, sx, sy, srcX, srcY, nearest, rgb);
      double cx, cy;
      float wt, gr, gg, gb;
      // The replacement is sampled through the same lens shifts, scaled by its gains and blended
      // by wt. With 0.2 here, 0.5 there, gain 1.2 and wt 0.5 the result is 0.2 + (0.6 - 0.2) * 0.5
      // = 0.4. It comes before the look, so the look treats repaired and untouched pixels alike.
      if (geo && geo->Spots() && geo->Spots()->Sample(srcX, srcY, cx, cy, wt, gr, gg, gb)) {
        float s[3];
        RefSource(*img, lens, sx, sy, cx, cy, nearest, s);
        rgb[0] = rgb[0] + (s[0] * gr - rgb[0]) * wt;
        rgb[1] = rgb[1] + (s[1] * gg - rgb[1]) * wt;
        rgb[2] = rgb[2] + (s[2] * gb - rgb[2]) * wt;
      }
      // The look gets the source position, so grain stays with the photo when the frame is turned
      // or cropped.
      if (look)
        look->ProcessAt(static_cast<float>(srcX), static_cast<float>(srcY), rgb[0], rgb[1], rgb[2],
                        static_cast<float>(zoom));
      // Runs after the look's own step and gets the place in the output frame as fractions, plus
      // its aspect ratio. The cast of a null look gives null, so no separate check is needed.
      if (auto* stage = dynamic_cast<const IOutputStage*>(look.get()))
        stage->ProcessOutput(static_cast<float>(px / pw), static_cast<float>(py / ph),
                             static_cast<float>(pw / std::max(ph, 1.0)), rgb[0], rgb[1], rgb[2]);
      std::uint8_t r, g, b;
      display->ToDisplay(rgb[0], rgb[1], rgb[2], r, g, b);
      o[0] = b, o[1] = g, o[2] = r, o[3] = 0xFF;
    }
  return out;
}

// Exposure, contrast, saturation, a curve and grain (which depends on the position and the zoom).
IDevelopLookRef TypicalLook(bool grain) {
  // Mixes settings that depend on the pixel's value alone with grain, which also needs the right
  // position and zoom for each pixel.
  TLookSettings s;
  s.Exposure = 0.4;
  s.Contrast = 25;
  s.Saturation = 20;
  s.Curves[ccLuma] = {{0, 0}, {0.4, 0.5}, {1, 1}};
  if (grain) s.GrainAmount = 40;
  return CreateDevelopLook(s);
}

// The typical look framed by a creative vignette, which works in the output frame.
IDevelopLookRef VignettedLook() {
  TVignetteSettings v;
  v.Amount = -0.45f;
  v.Midpoint = 0.3f;
  v.Roundness = 0.2f;
  v.Highlights = 0.1f;
  return std::make_shared<TFramedLook>(TypicalLook(true), v);
}

// Puts a turn, a crop, lens tables and a healing spot into one geometry, so that a step left out
// or done in another order changes the bytes.
IGeometry TurnedCroppedLensSpots(int w, int h) {
  TGeometrySettings s;
  s.Rot90 = 1;
  s.Angle = 3.5;
  s.HasCrop = true;
  s.Crop = {0.05, 0.1, 0.9, 0.95};
  TLensModel m;
  m.Dist = SampleLensTable([](double r) { return 1.0 + 0.04 * r * r; });
  // Red and blue get different factors, so the three channels are read from three different
  // places.
  m.TcaR = SampleLensTable([](double) { return 1.004; });
  m.TcaB = SampleLensTable([](double) { return 0.997; });
  m.Vig = SampleLensTable([](double r) { return 1.0 + 0.3 * r * r; });
  s.Lens = CreateLensCorrection(m, w, h);
  s.Spots = {MakeSpot(0.3, 0.4, 0.7, 0.6, 0.08, 0.5, TSpotMode::smHeal)};
  // Unequal gains, so that mixing up the channels in the spot's blend would show.
  s.Spots.back().Gain = {1.2f, 0, 0, 0.9f, 0, 0, 1, 0, 0};
  return CreateGeometry(w, h, s, false);
}

// Stops after five differing pixels to keep the log readable. The size check leaves this helper
// alone, not the test that called it.
void ExpectSame(const TPicture& a, const TPicture& b, const std::string& what) {
  ASSERT_EQ(a.Bytes.size(), b.Bytes.size()) << what;
  int bad = 0;
  for (int y = 0; y < a.H && bad < 5; ++y)
    for (int x = 0; x < a.W && bad < 5; ++x)
      if (std::memcmp(a.At(x, y), b.At(x, y), 4) != 0) {
        ++bad;
        ADD_FAILURE() << what << ": pixel " << x << "," << y;
      }
}

TEST(ViewRender, IdentityAtZoomOneIsTheDisplayConversionOfTheSource) {
  const ILinearImage img = Noise(37, 23);
  // At zoom 1 from origin 0 the sample points are pixel centres, so the second tap has weight 0: x
  // = 5 gives u = 5.5 and f = 5. Each source word therefore arrives unmixed.
  const TPicture out = Render(img, 1, 0, 0, 37, 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const std::uint16_t* p = img->Row(y) + x * 3;
      std::uint8_t r, g, b;
      SrgbDisplay()->ToDisplay(p[0] * kWord, p[1] * kWord, p[2] * kWord, r, g, b);
      const std::uint8_t* o = out.At(x, y);
      ASSERT_EQ(o[0], b) << x << "," << y;
      ASSERT_EQ(o[1], g) << x << "," << y;
      ASSERT_EQ(o[2], r) << x << "," << y;
      ASSERT_EQ(o[3], 255);
    }
  // No display means the shared sRGB display.
  ExpectSame(out, Render(img, 1, 0, 0, 37, 23, nullptr, nullptr, SrgbDisplay()), "explicit sRGB");
}

// Nine views with six variants each make 54 comparisons. The pairs around four times magnification
// check that both renderers change from bilinear to nearest at the same point.
TEST(ViewRender, RowsMatchThePerPixelRulesAtAnyZoomAndOrigin) {
  struct TCase {
    const char* name;
    int w, h, nw, nh;  // image and native size
    double zoom, ox, oy;
    int dw, dh;
  } cases[] = {
      {"zoom 1", 64, 48, 64, 48, 1, 0, 0, 64, 48},
      {"zoomed out, fractional origin", 64, 48, 64, 48, 0.37, 3.2, -1.7, 40, 30},
      {"magnified, bilinear", 64, 48, 64, 48, 2.5, -20.25, 7.5, 90, 70},
      {"magnified exactly four times: nearest", 64, 48, 64, 48, 4, -11.3, -9.9, 50, 40},
      {"just under four times: bilinear", 64, 48, 64, 48, 3.99, -11.3, -9.9, 50, 40},
      {"pyramid level, nearest from scale", 32, 24, 64, 48, 2, -5.5, -3.25, 60, 50},
      {"pyramid level, bilinear", 32, 24, 64, 48, 1.5, 1.75, 2.5, 60, 50},
      {"picture wider than the view", 64, 48, 64, 48, 1.3, -30.6, -12.1, 33, 21},
      {"picture far off to one side", 64, 48, 64, 48, 1, 500, -900, 20, 20},
  };
  const IDevelopLookRef looks[] = {nullptr, TypicalLook(true), VignettedLook()};
  for (const TCase& c : cases) {
    const ILinearImage img = Noise(c.w, c.h, c.nw, c.nh);
    // Variants 0 to 2 go through the looks without geometry, 3 to 5 repeat them with it; variant 4
    // is the typical look with geometry.
    for (int variant = 0; variant < 6; ++variant) {
      const IDevelopLookRef l = looks[variant % 3];
      // Built for the native size, not the image's, since geometry works in native pixels even for
      // a pyramid level.
      const IGeometry g = variant >= 3 ? TurnedCroppedLensSpots(c.nw, c.nh) : nullptr;
      const std::string what = std::string(c.name) + (variant % 3 == 1 ? " + look" : variant % 3 == 2 ? " + vignette" : "") +
                               (g ? " + geometry" : "");
      ExpectSame(Render(img, c.zoom, c.ox, c.oy, c.dw, c.dh, l, g), Reference(img, c.zoom, c.ox, c.oy, c.dw, c.dh, l, g),
                 what);
    }
  }
}

TEST(ViewRender, PaintedColumnsFollowPixelCentres) {
  // Native width 100 at zoom 1 from 10.3: centres 10.5 .. 109.5 lie inside.
  const ILinearImage img = Noise(100, 4);
  const TPicture out = Render(img, 1, 10.3, 0, 130, 4);
  // The picture ends at 10.3 + 100 = 110.3, so column 109 is the last one painted. Noise cannot be
  // foreseen, but the fixed seed makes the outcome repeatable.
  for (int x = 0; x < 130; ++x) EXPECT_EQ(IsBack(out.At(x, 2)), x < 10 || x >= 110) << x;
}

// One red pixel on black is followed through a turn. The expected place comes from SourceToOutput,
// the inverse of the mapping the render needs, so the two directions check each other.
TEST(ViewRender, QuarterTurnPutsAMarkedPixelWhereTheGeometrySays) {
  auto img = TLinearImage::Create(8, 6, 8, 6);
  std::fill(img->Pixels(), img->Pixels() + 8 * 6 * 3, std::uint16_t{0});
  std::uint16_t* mark = img->Row(1) + 2 * 3;
  mark[0] = 65535;  // pure red at (2, 1)
  TGeometrySettings s;
  s.Rot90 = 1;
  const IGeometry geo = CreateGeometry(8, 6, s, false);
  ASSERT_TRUE(geo);
  ASSERT_EQ(geo->OutputWidth(), 6);
  ASSERT_EQ(geo->OutputHeight(), 8);
  double ox, oy;
  // Asks for the pixel's centre, so that rounding at a border cannot move the answer to a
  // neighbour.
  geo->SourceToOutput(2.5, 1.5, ox, oy);
  const int mx = static_cast<int>(std::floor(ox)), my = static_cast<int>(std::floor(oy));
  for (double zoom : {1.0, 4.0}) {  // 4: nearest, so the mark stays sharp
    const int dw = static_cast<int>(6 * zoom), dh = static_cast<int>(8 * zoom);
    const TPicture out = Render(img, zoom, 0, 0, dw, dh, nullptr, geo);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        // Whole division brings a view pixel back to its frame pixel: at zoom 4, columns 8 to 11
        // belong to column 2.
        const bool inMark = x / static_cast<int>(zoom) == mx && y / static_cast<int>(zoom) == my;
        EXPECT_EQ(out.At(x, y)[2] > 0, inMark) << "zoom " << zoom << " at " << x << "," << y;
      }
  }
}

TEST(ViewRender, NothingToDrawGivesTheBackground) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* name;
    ILinearImage img;
    double zoom, ox, oy;
  } cases[] = {
      {"no image", nullptr, 1, 0, 0},
      {"empty image", TLinearImage::Create(0, 0, 0, 0), 1, 0, 0},
      {"native size 0", Noise(4, 4, 0, 4), 1, 0, 0},
      {"zoom 0", Noise(4, 4), 0, 0, 0},
      {"negative zoom", Noise(4, 4), -2, 0, 0},
      {"NaN zoom", Noise(4, 4), nan, 0, 0},
      {"infinite zoom", Noise(4, 4), inf, 0, 0},
      {"NaN origin", Noise(4, 4), 1, nan, 0},
      {"infinite origin", Noise(4, 4), 1, 0, -inf},
  };
  const IGeometry geo = TurnedCroppedLensSpots(4, 4);
  for (const TCase& c : cases)
    for (const IGeometry& g : {IGeometry{}, geo}) {
      // Render starts from a buffer of 0xAB, so the check also shows that the background is really
      // written when there is nothing to draw.
      const TPicture out = Render(c.img, c.zoom, c.ox, c.oy, 9, 7, TypicalLook(true), g);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_TRUE(IsBack(out.At(x, y))) << c.name << (g ? " with geometry" : "");
    }
}

TEST(ViewRender, DestinationIsCheckedAndOnlyItsRectangleWritten) {
  const ILinearImage img = Noise(6, 5);
  std::vector<std::uint8_t> buf(40 * 5, 0xAB);
  // An empty or negative view is no error: the call returns and the buffer keeps its fill.
  for (int size : {0, -3}) {
    RenderLinearView(img, 1, 0, 0, buf.data(), 40, size, 5, kBack);
    RenderLinearView(img, 1, 0, 0, buf.data(), 40, 6, size, kBack);
  }
  for (std::uint8_t b : buf) ASSERT_EQ(b, 0xAB);
  // Six pixels need 24 bytes, so a pitch of 23 would make the rows overlap.
  EXPECT_THROW(RenderLinearView(img, 1, 0, 0, buf.data(), 23, 6, 5, kBack), std::invalid_argument);
  EXPECT_THROW(RenderLinearView(img, 1, 0, 0, nullptr, 40, 6, 5, kBack), std::invalid_argument);
  // A pitch wider than the row leaves the gap alone.
  RenderLinearView(img, 1, 0, 0, buf.data(), 40, 8, 5, kBack);
  // Eight pixels fill bytes 0 to 31 of a 40-byte row, and bytes 32 to 39 must keep their fill.
  for (int y = 0; y < 5; ++y) {
    for (int x = 32; x < 40; ++x) EXPECT_EQ(buf[std::size_t(y) * 40 + x], 0xAB);
    EXPECT_EQ(buf[std::size_t(y) * 40 + 3], 0xFF);  // alpha of the first pixel
  }
}

// A look that sets every pixel of picture column i to one value of a table, and remembers the zoom.
class TTableLook final : public IDevelopLook {
 public:
  explicit TTableLook(std::vector<float> values) : values_(std::move(values)) {}
  // Left empty because the table needs a position; the tests count on the renderer calling a
  // variant that passes one.
  void Process(float&, float&, float&) const override {}
  void ProcessAt(float x, float, float& r, float& g, float& b, float zoom) const override {
    // The cast drops the fraction, so a centre at 3.5 reads entry 3. There is no range check: x
    // must be at least 0 and below the table's size.
    r = g = b = values_[static_cast<std::size_t>(x)];
    zoom_ = zoom;
  }
  void ProcessRow(float*, std::int64_t) const override {}
  void ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count, float zoom) const override {
    for (std::int64_t i = 0; i < count; ++i) ProcessAt(xs[i], ys[i], rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], zoom);
  }
  // Mutable because the look's methods are const, and atomic because rows may be rendered on
  // several threads.
  mutable std::atomic<float> zoom_{0};

 private:
  std::vector<float> values_;
};

// Infinities, NaN and huge values come out of the look in known columns, and must give the same
// bytes as a direct ToDisplay call, both with and without geometry.
TEST(ViewRender, LookValuesOutsideTheTableReachItsEnds) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values = {nan, inf, -inf, 2.0f, 1.0f, 0.0f, -0.5f, 0.5f, 3e38f, -3e38f};
  const int n = static_cast<int>(values.size());
  auto look = std::make_shared<TTableLook>(values);
  const TDisplayTables& t = *SrgbDisplay()->Tables();
  TGeometrySettings whole;  // a crop of the whole canvas: the geometry path without moving a pixel
  whole.HasCrop = true;
  whole.Crop = {0, 0, 1, 1};
  for (const IGeometry& g : {IGeometry{}, CreateGeometry(n, 2, whole, false)}) {
    const TPicture out = Render(Noise(n, 2), 1, 0, 0, n, 2, look, g);
    for (int x = 0; x < n; ++x) {
      std::uint8_t r, gg, b;
      SrgbDisplay()->ToDisplay(values[x], values[x], values[x], r, gg, b);
      EXPECT_EQ(out.At(x, 1)[2], r) << x;
      EXPECT_EQ(out.At(x, 1)[1], gg) << x;
      EXPECT_EQ(out.At(x, 1)[0], b) << x;
    }
    EXPECT_EQ(out.At(0, 0)[2], t.Gamma[0][0]);       // NaN indexes 0
    EXPECT_EQ(out.At(3, 0)[1], t.Gamma[1][65536]);   // 2.0 clips at the top
    EXPECT_EQ(out.At(6, 0)[1], t.Gamma[1][0]);       // negative at the bottom
  }
  // Four columns at zoom 2.5 reach x = 3.5 / 2.5 = 1.4 at most, well inside the table.
  Render(Noise(n, 2), 2.5, 0, 0, 4, 4, look);
  EXPECT_FLOAT_EQ(look->zoom_.load(), 2.5f);  // the render's own zoom reaches the look
}

TEST(ViewRender, SourcePointsTheGeometryCannotPlaceAreBackground) {
  const ILinearImage img = Noise(20, 16);
  // A lens table of NaN places no point at all.
  TGeometrySettings s;
  TLensModel bad;
  // With this table the mapped positions are NaN as well, and they must end as background instead
  // of being used as indices.
  bad.Dist = std::vector<float>(kLensTableSize, std::numeric_limits<float>::quiet_NaN());
  s.Lens = CreateLensCorrection(bad, 20, 16);
  const IGeometry geo = CreateGeometry(20, 16, s, false);
  ASSERT_TRUE(geo);
  const TPicture out = Render(img, 1, 0, 0, 20, 16, TypicalLook(true), geo);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_TRUE(IsBack(out.At(x, y))) << x << "," << y;

  // Straightened: the corners of the output frame fall outside the photo.
  TGeometrySettings turn;
  turn.Angle = 20;
  turn.HasCrop = true;  // a crop of the whole canvas keeps the uncovered corners in the frame
  turn.Crop = {0, 0, 1, 1};
  const IGeometry wide = CreateGeometry(20, 16, turn, true);
  ASSERT_TRUE(wide);
  const TPicture t = Render(img, 1, 0, 0, wide->OutputWidth(), wide->OutputHeight(), nullptr, wide);
  EXPECT_TRUE(IsBack(t.At(0, 0)));
  // The middle of the frame is still covered, so the corner's background comes from the turn and
  // not from an empty render.
  EXPECT_FALSE(IsBack(t.At(wide->OutputWidth() / 2, wide->OutputHeight() / 2)));
  ExpectSame(t, Reference(img, 1, 0, 0, wide->OutputWidth(), wide->OutputHeight(), nullptr, wide), "straightened");
}

// Rows may be shared out among threads, and the output must not depend on how. Lens, spots, grain
// and vignette are switched on because they depend on position.
TEST(ViewRender, SameBytesForAnyThreadCount) {
  const ILinearImage img = Noise(300, 200);
  const IGeometry geo = TurnedCroppedLensSpots(300, 200);
  const IDevelopLookRef look = VignettedLook();
  for (const IGeometry& g : {IGeometry{}, geo}) {
    // A placeholder, so that the picture outlives the inner block, which confines the limit of one
    // thread to the first render.
    TPicture one(0, 0);
    {
      TParallelLimit limit(1);
      one = Render(img, 0.83, 4.2, -3.1, 260, 190, look, g);
    }
    ExpectSame(Render(img, 0.83, 4.2, -3.1, 260, 190, look, g), one, g ? "geometry" : "linear");
  }
}

}  // namespace
}  // namespace orvid
