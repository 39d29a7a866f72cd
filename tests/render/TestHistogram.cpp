#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/UHistogram.h"

namespace orvid {
namespace {

// A picture of one colour, 4 bytes a pixel, `pad` spare bytes at the end of each row.
struct TPicture {
  int Width, Height;
  std::int64_t Stride;
  std::vector<std::uint8_t> Bytes;
  TPicture(int w, int h, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, int pad = 0)
      : Width(w), Height(h), Stride(4 * static_cast<std::int64_t>(w) + pad), Bytes(Stride * h, 0xEE) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &Bytes[y * Stride + 4 * x];
        p[0] = b0;
        p[1] = b1;
        p[2] = b2;
        p[3] = 0x11;  // never read
      }
  }
  THistogram Count(bool redFirst, std::int64_t limit = kHistogramSamples) const {
    THistogram h;
    h.R[7] = 99;  // counting starts from a clear histogram
    ComputeHistogram(Bytes.data(), Width, Height, Stride, redFirst, h, limit);
    return h;
  }
};

TEST(Histogram, ChannelsAndLuminance) {
  struct TCase {
    std::uint8_t r, g, b;
    int luminance;
  };
  const TCase cases[] = {{255, 0, 0, 54}, {0, 255, 0, 182}, {0, 0, 255, 19}, {255, 255, 255, 255}, {0, 0, 0, 0},
                         {128, 128, 128, 128}};
  for (const TCase& c : cases) {
    for (const bool redFirst : {true, false}) {
      const TPicture pic = redFirst ? TPicture(3, 2, c.r, c.g, c.b, 5) : TPicture(3, 2, c.b, c.g, c.r, 5);
      const THistogram h = pic.Count(redFirst);
      EXPECT_EQ(h.Samples, 6u);
      EXPECT_EQ(h.R[c.r], 6u) << int(c.r);
      EXPECT_EQ(h.G[c.g], 6u);
      EXPECT_EQ(h.B[c.b], 6u);
      EXPECT_EQ(h.L[c.luminance], 6u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      if (c.r != 7) {
        EXPECT_EQ(h.R[7], 0u);
      }
    }
  }
}

TEST(Histogram, SamplingGrid) {
  struct TCase {
    int w, h;
    std::int64_t limit;
    std::uint32_t samples;
  };
  const TCase cases[] = {
      {1000, 800, kHistogramSamples, 800000},  // at the limit: every pixel (step 1)
      {1000, 801, kHistogramSamples, 500 * 401},  // just over: step 2
      {400, 600, 24000, 100 * 150},           // 240000 / 24000 = 10: step ceil(3.16) = 4
      {10, 10, 0, 100},                       // no limit: every pixel
      {10, 10, -5, 100},
      {10, 10, 1, 1},                         // step 10: the first pixel only
  };
  for (const TCase& c : cases) {
    const TPicture pic(c.w, c.h, 10, 20, 30);
    EXPECT_EQ(pic.Count(false, c.limit).Samples, c.samples) << c.w << "x" << c.h << " limit " << c.limit;
  }
}

TEST(Histogram, SampledPixelsAreOnTheGrid) {
  // Step 2: rows and columns 0, 2, 4 are read; mark only odd ones bright.
  TPicture pic(1000, 801, 0, 0, 0);
  for (int y = 0; y < pic.Height; ++y)
    for (int x = 0; x < pic.Width; ++x)
      if (x % 2 == 1 || y % 2 == 1) pic.Bytes[y * pic.Stride + 4 * x + 1] = 200;
  const THistogram h = pic.Count(false);
  EXPECT_EQ(h.G[0], h.Samples);
  EXPECT_EQ(h.G[200], 0u);
}

TEST(Histogram, NothingToCount) {
  const TPicture pic(4, 4, 1, 2, 3);
  THistogram h;
  h.R[1] = 5;
  ComputeHistogram(nullptr, 4, 4, 16, false, h, 100);
  EXPECT_EQ(h.Samples, 0u);
  EXPECT_EQ(h.R[1], 0u);
  ComputeHistogram(pic.Bytes.data(), 0, 4, 16, false, h, 100);
  EXPECT_EQ(h.Samples, 0u);
  ComputeHistogram(pic.Bytes.data(), 4, -1, 16, false, h, 100);
  EXPECT_EQ(h.Samples, 0u);
  // A stride shorter than a row is not trusted: nothing is read.
  ComputeHistogram(pic.Bytes.data(), 4, 4, 15, false, h, 100);
  EXPECT_EQ(h.Samples, 0u);
  ComputeHistogram(pic.Bytes.data(), 4, 4, -16, false, h, 100);
  EXPECT_EQ(h.Samples, 0u);
  ComputeHistogram(pic.Bytes.data(), 4, 4, 16, false, h, 100);
  EXPECT_EQ(h.Samples, 16u);
}

TEST(Histogram, DisplayCurves) {
  // White: every count in bin 255; bin 253 holds a ninth of it after smoothing and sets the
  // scale, so bins 253 to 255 reach the top.
  THistogram white;
  white.R[255] = white.G[255] = white.B[255] = white.L[255] = 900;
  white.Samples = 900;
  const THistogramCurves w = HistogramCurves(white);
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(w[c][253], 1);
    EXPECT_FLOAT_EQ(w[c][254], 1);
    EXPECT_FLOAT_EQ(w[c][255], 1);
    EXPECT_FLOAT_EQ(w[c][252], 0);
  }
  // A peak in the middle: the smoothing weights 1 2 3 2 1 over 9, scaled by the peak.
  THistogram mid;
  mid.G[100] = 90;
  mid.Samples = 90;
  const THistogramCurves m = HistogramCurves(mid);
  EXPECT_FLOAT_EQ(m[1][100], 1);
  EXPECT_FLOAT_EQ(m[1][99], 2.0f / 3);
  EXPECT_FLOAT_EQ(m[1][102], 1.0f / 3);
  EXPECT_FLOAT_EQ(m[1][103], 0);
  EXPECT_FLOAT_EQ(m[0][100], 0);
  // Clipped shadows do not flatten the rest: bin 0 smooths to 120 but only its ninth in bin 2
  // (20) competes with the peak (30); bin 0 is drawn capped.
  mid.G[0] = 180;
  const THistogramCurves clipped = HistogramCurves(mid);
  EXPECT_FLOAT_EQ(clipped[1][100], 1);
  EXPECT_FLOAT_EQ(clipped[1][0], 1);
  EXPECT_FLOAT_EQ(clipped[1][2], 2.0f / 3);
  // No samples: flat.
  const THistogramCurves none = HistogramCurves(THistogram());
  EXPECT_FLOAT_EQ(none[3][0], 0);
}

}  // namespace
}  // namespace orvid
