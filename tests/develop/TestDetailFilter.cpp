#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UParallel.h"
#include "core/UEditState.h"
#include "develop/UDetailFilter.h"
#include "develop/UPixelBufferPool.h"
#include "fixtures/HeapPeak.h"

using namespace orvid;

namespace {

struct TPicture {
  int w = 0, h = 0;
  std::ptrdiff_t pitch = 0;
  std::vector<std::uint8_t> bytes;
  std::uint8_t* data() { return bytes.data(); }
  std::uint8_t* px(int x, int y) { return bytes.data() + y * pitch + 4 * x; }
  const std::uint8_t* px(int x, int y) const { return bytes.data() + y * pitch + 4 * x; }
};

std::uint32_t Next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Gradients, a few hard edges and noise; alpha varies too. `grey` makes blue = green = red.
TPicture MakePicture(int w, int h, bool grey = false, int padBytes = 0, std::uint32_t seed = 7) {
  TPicture p;
  p.w = w;
  p.h = h;
  p.pitch = 4 * w + padBytes;
  p.bytes.assign(static_cast<std::size_t>(p.pitch) * h, 0xA5);
  std::uint32_t s = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = p.px(x, y);
      const int edge = ((x / 17 + y / 23) % 2) * 90;
      for (int c = 0; c < 3; ++c) {
        const int base = (x * (2 + c) + y * (3 - c)) % 140 + edge;
        const int noise = static_cast<int>(Next(s) % 25) - 12;
        q[c] = static_cast<std::uint8_t>(std::clamp(base + noise, 0, 255));
      }
      if (grey) q[0] = q[2] = q[1];
      q[3] = static_cast<std::uint8_t>(Next(s));
    }
  return p;
}

TPicture Uniform(int w, int h, std::uint8_t v) {
  TPicture p;
  p.w = w;
  p.h = h;
  p.pitch = 4 * w;
  p.bytes.assign(static_cast<std::size_t>(p.pitch) * h, v);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.px(x, y)[3] = 200;
  return p;
}

void Apply(TPicture& p, const TDetailSettings& s, double scale = 1.0) {
  ApplyDetail(p.data(), p.pitch, p.w, p.h, s, scale);
}

TDetailSettings With(void (*set)(TDetailSettings&)) {
  TDetailSettings s = DefaultDetailSettings();
  set(s);
  return s;
}

// One case per filter, each at a strength that changes a picture clearly, and all of them together.
struct TFilterCase {
  const char* name;
  TDetailSettings s;
};

std::vector<TFilterCase> FilterCases() {
  return {
      {"sharpen", With([](TDetailSettings& s) { s.SharpAmount = 150; s.SharpRadius = 2.2; })},
      {"sharpenMasked", With([](TDetailSettings& s) { s.SharpAmount = 100; s.SharpMasking = 40; })},
      {"noiseLum", With([](TDetailSettings& s) { s.NoiseLum = 45; })},
      {"noiseLumWide", With([](TDetailSettings& s) { s.NoiseLum = 90; })},
      {"noiseColor", With([](TDetailSettings& s) { s.NoiseColor = 80; })},
      {"noiseLumSharpen", With([](TDetailSettings& s) { s.NoiseLum = 20; s.SharpAmount = 60; })},
      {"noiseLumTextureSharpen", With([](TDetailSettings& s) { s.NoiseLum = 70; s.Texture = 40; s.SharpAmount = 30; })},
      {"texture", With([](TDetailSettings& s) { s.Texture = 100; })},
      {"textureNeg", With([](TDetailSettings& s) { s.Texture = -70; })},
      {"clarity", With([](TDetailSettings& s) { s.Clarity = 100; })},
      {"clarityNeg", With([](TDetailSettings& s) { s.Clarity = -100; })},
      {"dehaze", With([](TDetailSettings& s) { s.Dehaze = 80; })},
      {"dehazeNeg", With([](TDetailSettings& s) { s.Dehaze = -60; })},
      {"all", With([](TDetailSettings& s) {
         s.SharpAmount = 120; s.SharpRadius = 1.4; s.SharpMasking = 20; s.NoiseLum = 70; s.NoiseColor = 50;
         s.Texture = 40; s.Clarity = 60; s.Dehaze = 35;
       })},
  };
}

// Y plane of a picture as the filters see it.
std::vector<float> LumaPlane(TPicture& p) {
  std::vector<float> y(static_cast<std::size_t>(p.w) * p.h);
  for (int j = 0; j < p.h; ++j)
    for (int i = 0; i < p.w; ++i) {
      const std::uint8_t* q = p.px(i, j);
      y[static_cast<std::size_t>(j) * p.w + i] = static_cast<float>(0.299 * q[2] + 0.587 * q[1] + 0.114 * q[0]);
    }
  return y;
}

std::vector<float> RandomPlane(int w, int h, std::uint32_t seed) {
  std::vector<float> v(static_cast<std::size_t>(w) * h);
  std::uint32_t s = seed;
  for (float& f : v) f = static_cast<float>(Next(s) % 25600) / 100.0f;
  return v;
}

// Straightforward Gaussian with clamped neighbours, in double, for comparison.
std::vector<double> ReferenceBlur(const std::vector<double>& src, int w, int h, double sigma) {
  if (sigma < 0.3) return src;
  const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-(i * i) / (2 * sigma * sigma));
  for (double& v : k) v /= sum;
  std::vector<double> t(src.size()), out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double a = 0;
      for (int i = -r; i <= r; ++i) a += src[y * w + std::clamp(x + i, 0, w - 1)] * k[i + r];
      t[y * w + x] = a;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double a = 0;
      for (int i = -r; i <= r; ++i) a += t[std::clamp(y + i, 0, h - 1) * w + x] * k[i + r];
      out[y * w + x] = a;
    }
  return out;
}

std::vector<double> ToDouble(const std::vector<float>& v) { return {v.begin(), v.end()}; }

double MaxDiff(const std::vector<float>& a, const std::vector<double>& b) {
  double m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

int MaxByteDiff(const TPicture& a, const TPicture& b) {
  int m = 0;
  for (std::size_t i = 0; i < a.bytes.size(); ++i) m = std::max(m, std::abs(a.bytes[i] - b.bytes[i]));
  return m;
}

}  // namespace

TEST(DetailSettings, DefaultsIdentityAndSameness) {
  const TDetailSettings d = DefaultDetailSettings();
  EXPECT_EQ(d.SharpRadius, 1.0);
  EXPECT_EQ(d.SharpAmount + d.SharpMasking + d.NoiseLum + d.NoiseColor + d.Texture + d.Clarity + d.Dehaze, 0.0);
  EXPECT_TRUE(DetailIsIdentity(d));
  EXPECT_TRUE(SameDetailSettings(d, DefaultDetailSettings()));

  struct TCase {
    void (*set)(TDetailSettings&);
    bool identity;
  } cases[] = {
      {[](TDetailSettings& s) { s.SharpAmount = -5; }, true},
      {[](TDetailSettings& s) { s.NoiseLum = -1; s.NoiseColor = -1; }, true},
      {[](TDetailSettings& s) { s.SharpRadius = 3; s.SharpMasking = 100; }, true},  // no amount: nothing
      {[](TDetailSettings& s) { s.SharpAmount = 0.01; }, false},
      {[](TDetailSettings& s) { s.NoiseColor = 1; }, false},
      {[](TDetailSettings& s) { s.Texture = -0.5; }, false},
      {[](TDetailSettings& s) { s.Clarity = 1e-9; }, false},
      {[](TDetailSettings& s) { s.Dehaze = -100; }, false},
  };
  for (const TCase& c : cases) {
    const TDetailSettings s = With(c.set);
    EXPECT_EQ(DetailIsIdentity(s), c.identity);
    EXPECT_EQ(SameDetailSettings(s, d), SameDetailSettings(d, s));
    EXPECT_FALSE(SameDetailSettings(s, d));
  }
}

TEST(ApplyDetail, IdentityAndTinyBuffersAreLeftAlone) {
  TPicture p = MakePicture(40, 30, false, 12);
  const TPicture before = p;
  Apply(p, DefaultDetailSettings());
  EXPECT_EQ(p.bytes, before.bytes);

  TDetailSettings all = FilterCases().back().s;
  for (auto [w, h] : {std::pair{2, 100}, std::pair{100, 2}, std::pair{1, 1}}) {
    TPicture t = MakePicture(w, h);
    const TPicture orig = t;
    Apply(t, all);
    EXPECT_EQ(t.bytes, orig.bytes) << w << "x" << h;
  }
  ApplyDetail(nullptr, 400, 100, 100, all, 1.0);
}

TEST(ApplyDetail, DehazeReferenceValues) {
  struct TCase {
    double amount;
    std::uint8_t in, out;
  } cases[] = {
      {100, 240, 240}, {100, 120, 80}, {-100, 0, 120}, {-100, 240, 240},
      {50, 120, 103},  // t = 1 - 0.25 x 120 / 240 = 0.875; -120 / 0.875 + 240 = 102.86
      {-30, 100, 121},  // 100 x 0.85 + 240 x 0.15 = 121
  };
  for (const TCase& c : cases) {
    TPicture p = Uniform(120, 70, c.in);
    TDetailSettings s = DefaultDetailSettings();
    s.Dehaze = c.amount;
    Apply(p, s);
    const std::uint8_t expected = c.out;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        for (int ch = 0; ch < 4; ++ch)
          ASSERT_EQ(p.px(x, y)[ch], ch == 3 ? 200 : expected) << c.amount << " " << int(c.in);
  }
}

TEST(ApplyDetail, GreyStaysGreyAndAlphaIsKept) {
  for (const TFilterCase& c : FilterCases()) {
    TPicture p = MakePicture(90, 60, true, 8);
    const TPicture before = p;
    Apply(p, c.s, 1.3);
    // Colour noise has nothing to smooth on a grey picture.
    EXPECT_EQ(p.bytes != before.bytes, std::string(c.name) != "noiseColor") << c.name;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        const std::uint8_t* q = p.px(x, y);
        ASSERT_TRUE(q[0] == q[1] && q[1] == q[2]) << c.name << " at " << x << "," << y;
        ASSERT_EQ(q[3], const_cast<TPicture&>(before).px(x, y)[3]) << c.name;
      }
    // Row padding is not the picture's.
    for (int y = 0; y < p.h; ++y)
      for (std::ptrdiff_t b = 4 * p.w; b < p.pitch; ++b) ASSERT_EQ(p.bytes[y * p.pitch + b], 0xA5) << c.name;
  }
}

TEST(ApplyDetail, SameResultForOneThreadAndMany) {
  for (const TFilterCase& c : FilterCases()) {
    TPicture many = MakePicture(150, 110);
    TPicture one = many;
    Apply(many, c.s, 0.8);
    {
      TParallelLimit limit(1);
      Apply(one, c.s, 0.8);
    }
    EXPECT_EQ(one.bytes, many.bytes) << c.name;
  }
}

TEST(ApplyDetail, AKeptWorkspaceGivesTheSameBytes) {
  // One workspace through pictures large, then smaller, then larger again: its planes hold what
  // the last call left, and every step must overwrite them before reading.
  TDetailWorkspace workspace;
  struct TSize {
    int w, h;
  };
  for (const TSize size : {TSize{160, 120}, TSize{90, 70}, TSize{200, 130}})
    for (const TFilterCase& c : FilterCases()) {
      TPicture fresh = MakePicture(size.w, size.h);
      TPicture kept = fresh;
      Apply(fresh, c.s, 0.9);
      ApplyDetail(kept.data(), kept.pitch, kept.w, kept.h, c.s, 0.9, workspace);
      ASSERT_EQ(kept.bytes, fresh.bytes) << c.name << " " << size.w << "x" << size.h;
    }
}

namespace {

// The luminance plane of a picture's bytes, summed in thousandths as the filters take it.
std::vector<float> LumaInThousandths(const TPicture& p) {
  std::vector<float> luma(static_cast<std::size_t>(p.w) * p.h);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const std::uint8_t* q = p.px(x, y);
      luma[static_cast<std::size_t>(y) * p.w + x] =
          (299.0f * static_cast<float>(q[2]) + 587.0f * static_cast<float>(q[1]) + 114.0f * static_cast<float>(q[0])) /
          1000.0f;
    }
  return luma;
}

// The picture with its luminance `luma` replaced by `l`, each pixel's colour differences put back.
TPicture WithLuminance(const TPicture& p, const std::vector<float>& luma, const std::vector<float>& l) {
  TPicture out = p;
  const auto byteOf = [](float v) { return static_cast<std::uint8_t>(std::nearbyint(std::clamp(v, 0.0f, 255.0f))); };
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      std::uint8_t* q = out.px(x, y);
      const std::size_t i = static_cast<std::size_t>(y) * p.w + x;
      const float cb = static_cast<float>(q[0]) - luma[i], cr = static_cast<float>(q[2]) - luma[i];
      q[0] = byteOf(l[i] + cb);
      q[1] = byteOf(l[i] - (0.299f * cr + 0.114f * cb) / 0.587f);
      q[2] = byteOf(l[i] + cr);
    }
  return out;
}

}  // namespace

// Noise reduction on the luminance alone takes the luminance straight from the bytes as it
// filters: the bytes are still those of the luminance plane filtered, with each pixel's colour
// differences put back, across tiles of columns, tasks of rows and rows with padding between them.
TEST(ApplyDetail, LuminanceNoiseAloneGivesTheBytesOfItsPlanes) {
  struct TCase {
    int w, h, pad;
    double noise;
  };
  for (const TCase& c : {TCase{300, 70, 8, 20}, TCase{17, 5, 0, 70}, TCase{257, 40, 4, 100}, TCase{3, 3, 0, 5}}) {
    TPicture p = MakePicture(c.w, c.h, false, c.pad, 3 + c.w);
    const std::vector<float> luma = LumaInThousandths(p);
    std::vector<float> smooth;
    Bilateral(luma, smooth, c.w, c.h, c.noise > 60 ? 3 : 2, c.noise * 30 / 100 + 4);
    const TPicture expected = WithLuminance(p, luma, smooth);
    TDetailSettings s = DefaultDetailSettings();
    s.NoiseLum = c.noise;
    ForEachCpuTarget([&](const char* target) {
      TPicture out = p;
      ApplyDetail(out.data(), out.pitch, out.w, out.h, s, 1.0);
      EXPECT_EQ(out.bytes, expected.bytes) << c.w << " x " << c.h << " " << target;
    });
  }
}

// What the filters hold beside the picture, as an export asks for it before it filters: within a
// little of the most heap they take, for each step alone and all together. (Planes under the
// pool's huge-page blocks: glibc counts an aligned block's padding as in use.)
TEST(ApplyDetail, TheFiltersHoldWhatTheirFigureSays) {
  const TPicture source = MakePicture(1000, 1000);
  for (const TFilterCase& c : FilterCases()) {
    TPicture p = source;
    PixelBufferPool().Clear();
    std::int64_t held = 0;
    {
      const test::THeapPeak meter;
      Apply(p, c.s, 1.0);
      held = meter.PeakBytes();
    }
    PixelBufferPool().Clear();
    const auto figure = static_cast<std::int64_t>(DetailWorkBytes(p.w, p.h, c.s, 1.0));
    EXPECT_NEAR(static_cast<double>(held), static_cast<double>(figure),
                std::max(0.15 * static_cast<double>(figure), double{1 << 20}))
        << c.name;
  }
}

TEST(ApplyDetail, BandsGiveTheWholePictureResult) {
  // Width 700 gives the dehaze veil a reduction of 7 and clarity at scale 0.5 one of 5, so bands must start
  // on multiples of 35; a row pitch with padding and bands that end mid-block are covered too.
  for (const TFilterCase& c : FilterCases()) {
    for (double scale : {0.5, 1.7}) {
      TPicture whole = MakePicture(700, 260, false, 16, 3);
      TPicture banded = whole;
      Apply(whole, c.s, scale);
      ApplyDetailInBands(banded.data(), banded.pitch, banded.w, banded.h, c.s, scale, 37);
      ASSERT_EQ(banded.bytes, whole.bytes) << c.name << " at scale " << scale;
    }
  }
  const TDetailBandRule rule = DetailBandRule(700, FilterCases().back().s, 0.5);
  EXPECT_EQ(rule.Align, 35);
  EXPECT_GT(rule.Margin, 35);
}

// A caller that keeps only some rows gets in them the bytes of the whole call: every step makes all
// the rows the next one reads. The workspace's planes hold NaN first, which a row a step reads but
// no step before it made carries into the bytes, however little its weight.
TEST(ApplyDetail, KeptRowsGetTheBytesOfTheWholeCall) {
  struct TKeep {
    int first, end;
  };
  const TPicture source = MakePicture(130, 90, false, 8, 11);
  std::vector<TFilterCase> cases = FilterCases();
  // Both noise filters: the luminance then comes from a plane, not straight from the bytes, and its
  // steps reach further than the colour's.
  cases.push_back({"noiseBothTextureSharpen", With([](TDetailSettings& s) {
                     s.NoiseLum = 50; s.NoiseColor = 5; s.Texture = 30; s.SharpAmount = 50;
                   })});
  for (const TFilterCase& c : cases) {
    TPicture whole = source;
    Apply(whole, c.s, 1.0);
    for (const TKeep keep : {TKeep{0, 90}, TKeep{0, 1}, TKeep{0, 17}, TKeep{40, 41}, TKeep{33, 60}, TKeep{70, 90},
                             TKeep{89, 90}, TKeep{-5, 200}}) {
      TDetailWorkspace workspace;
      const std::size_t count = static_cast<std::size_t>(source.w) * static_cast<std::size_t>(source.h);
      for (int i = 0; i < TDetailWorkspace::kBlocks; ++i)
        std::fill_n(workspace.Plane(i, count), count, std::numeric_limits<float>::quiet_NaN());
      TPicture part = source;
      ApplyDetail(part.data(), part.pitch, part.w, part.h, c.s, 1.0, workspace, keep.first, keep.end);
      for (int y = std::max(0, keep.first); y < std::min(part.h, keep.end); ++y)
        ASSERT_EQ(0, std::memcmp(part.px(0, y), whole.px(0, y), 4 * static_cast<std::size_t>(part.w)))
            << c.name << ", rows " << keep.first << " to " << keep.end << ", row " << y;
    }
    // Nothing kept, nothing done.
    TDetailWorkspace workspace;
    TPicture none = source;
    ApplyDetail(none.data(), none.pitch, none.w, none.h, c.s, 1.0, workspace, 50, 50);
    EXPECT_EQ(none.bytes, source.bytes) << c.name;
  }
}

TEST(ApplyDetail, StepsMatchTheirBuildingBlocks) {
  // Texture: Y += clamp(k (Y - Blur(Y)), -60, 60) with the public Blur; no colour noise, so Cb and Cr come
  // from the bytes.
  TPicture p = MakePicture(80, 64);
  TPicture expected = p;
  std::vector<float> y = LumaPlane(p);
  std::vector<float> b;
  Blur(y, b, p.w, p.h, 0.8 * 3);
  const float k = static_cast<float>(-55.0 / 100 * 1.2);
  for (int j = 0; j < p.h; ++j)
    for (int i = 0; i < p.w; ++i) {
      const std::size_t n = static_cast<std::size_t>(j) * p.w + i;
      const float l0 = y[n];
      const float l = l0 + std::clamp(k * (l0 - b[n]), -60.0f, 60.0f);
      std::uint8_t* q = expected.px(i, j);
      const float cb = q[0] - l0, cr = q[2] - l0;
      const float g = l - (0.299f * cr + 0.114f * cb) / 0.587f;
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
      q[0] = byte(l + cb);
      q[1] = byte(g);
      q[2] = byte(l + cr);
    }
  TDetailSettings s = DefaultDetailSettings();
  s.Texture = -55;
  Apply(p, s, 0.8);
  EXPECT_EQ(p.bytes, expected.bytes);
}

// With noise reduction on the luminance alone, the tasks of its filter blur their rows across for
// the texture or sharpening step after it: the bytes are still those of the public filter and blur,
// one step after the other on whole planes, with each pixel's colour differences put back.
TEST(ApplyDetail, NoiseThenABlurredStepGivesTheBytesOfItsBlocks) {
  struct TCase {
    int w, h;
    double noise, texture, sharp, scale;
  };
  for (const TCase& c : {TCase{300, 90, 20, 0, 60, 1.0}, TCase{70, 40, 70, 40, 30, 1.0}, TCase{257, 33, 45, -35, 0, 1.3},
                         TCase{9, 7, 20, 0, 150, 2.0}}) {
    TPicture p = MakePicture(c.w, c.h, false, 12, 5 + c.w);
    const std::size_t count = static_cast<std::size_t>(c.w) * c.h;
    const std::vector<float> luma = LumaInThousandths(p);
    std::vector<float> l, blurred;
    Bilateral(luma, l, c.w, c.h, c.noise > 60 ? 3 : 2, c.noise * 30 / 100 + 4);
    if (c.texture != 0) {
      Blur(l, blurred, c.w, c.h, std::clamp(c.scale * 3, 0.8, 14.0));
      const float k = static_cast<float>(c.texture / 100 * 1.2);
      for (std::size_t i = 0; i < count; ++i) l[i] += std::clamp(k * (l[i] - blurred[i]), -60.0f, 60.0f);
    }
    if (c.sharp > 0) {
      Blur(l, blurred, c.w, c.h, std::clamp(c.scale, 0.5, 9.0));
      const float amount = static_cast<float>(c.sharp / 100);
      for (std::size_t i = 0; i < count; ++i) l[i] += std::clamp(amount * (l[i] - blurred[i]), -80.0f, 80.0f);
    }
    const TPicture expected = WithLuminance(p, luma, l);
    TDetailSettings s = DefaultDetailSettings();
    s.NoiseLum = c.noise;
    s.Texture = c.texture;
    s.SharpAmount = c.sharp;
    ForEachCpuTarget([&](const char* target) {
      TPicture out = p;
      ApplyDetail(out.data(), out.pitch, out.w, out.h, s, c.scale);
      EXPECT_EQ(out.bytes, expected.bytes) << c.w << " x " << c.h << " " << target;
    });
  }
}

TEST(ApplyDetail, LimitsOfEachStep) {
  // Sparse mid-grey dots on a dark ground: unbounded, each step would lift the dots by far more than its
  // limit (texture and clarity 60 levels, sharpening 80).
  struct TCase {
    const char* name;
    TDetailSettings s;
    int limit;
  } cases[] = {
      {"texture", With([](TDetailSettings& s) { s.Texture = 100; }), 60},
      {"clarity", With([](TDetailSettings& s) { s.Clarity = 100; }), 60},
      {"sharpen", With([](TDetailSettings& s) { s.SharpAmount = 150; s.SharpRadius = 3; }), 80},
  };
  for (const TCase& c : cases) {
    TPicture p = Uniform(96, 96, 20);
    for (int y = 6; y < p.h; y += 12)
      for (int x = 6; x < p.w; x += 12) std::fill_n(p.px(x, y), 3, 140);
    const TPicture before = p;
    Apply(p, c.s, 1.0);
    EXPECT_EQ(MaxByteDiff(p, before), c.limit) << c.name;
    EXPECT_EQ(p.px(30, 30)[1], 140 + c.limit) << c.name;
  }
}

TEST(ApplyDetail, SharpeningOnFlatAndMaskedPictures) {
  TDetailSettings s = DefaultDetailSettings();
  s.SharpAmount = 100;
  TPicture flat = Uniform(50, 40, 133);
  const TPicture flatBefore = flat;
  Apply(flat, s);
  EXPECT_EQ(flat.bytes, flatBefore.bytes);

  // A faint grey pattern of 6 levels: its high-pass detail stays below 7 levels, which full masking spares.
  TPicture faint = Uniform(60, 60, 0);
  for (int y = 0; y < faint.h; ++y)
    for (int x = 0; x < faint.w; ++x) std::fill_n(faint.px(x, y), 3, ((x / 3 + y / 5) % 2) ? 106 : 100);
  std::vector<std::uint8_t> unmasked;
  for (double masking : {0.0, -20.0, 100.0}) {
    TPicture p = faint;
    s.SharpMasking = masking;
    Apply(p, s);
    EXPECT_EQ(p.bytes == faint.bytes, masking == 100) << masking;
    if (masking == 0) unmasked = p.bytes;
    if (masking < 0) {
      EXPECT_EQ(p.bytes, unmasked);  // a negative threshold masks nothing
    }
  }
}

TEST(ApplyDetail, LuminanceNoiseIsSkippedWhenZoomedOut) {
  TDetailSettings s = DefaultDetailSettings();
  s.NoiseLum = 50;
  for (auto [scale, changes] : {std::pair{0.5, true}, std::pair{0.4, true}, std::pair{0.25, false}}) {
    TPicture p = MakePicture(60, 50);
    const TPicture before = p;
    Apply(p, s, scale);
    EXPECT_EQ(p.bytes != before.bytes, changes) << scale;
  }
}

TEST(ApplyDetail, NonsenseSettingsAndScalesDoNotBreakIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // None of these may crash or trip the sanitizers.
  const TDetailSettings cases[] = {
      With([](TDetailSettings& s) { s.Texture = std::numeric_limits<double>::quiet_NaN(); }),
      With([](TDetailSettings& s) { s.SharpAmount = 100; s.SharpRadius = std::numeric_limits<double>::quiet_NaN(); }),
      With([](TDetailSettings& s) { s.NoiseColor = 1e12; }),
      With([](TDetailSettings& s) { s.NoiseLum = 1e9; s.Dehaze = -1e9; s.Clarity = 1e9; }),
  };
  for (const TDetailSettings& s : cases)
    for (double scale : {nan, inf, -1.0, 0.0, 1e6}) {
      TPicture p = MakePicture(40, 40);
      Apply(p, s, scale);
    }
  TPicture p = MakePicture(40, 40);
  const TPicture before = p;
  Apply(p, With([](TDetailSettings& s) { s.Texture = std::numeric_limits<double>::quiet_NaN(); }), 1.0);
  EXPECT_EQ(p.bytes, before.bytes);
}

TEST(DetailBlocks, BlurMatchesAStraightforwardGaussian) {
  const int w = 37, h = 23;
  const std::vector<float> src = RandomPlane(w, h, 11);
  for (double sigma : {0.1, 0.3, 0.7, 1.0, 2.5, 9.0, 14.0}) {
    std::vector<float> out;
    Blur(src, out, w, h, sigma);
    ASSERT_EQ(out.size(), src.size());
    EXPECT_LT(MaxDiff(out, ReferenceBlur(ToDouble(src), w, h, sigma)), 2e-3) << sigma;
  }
  std::vector<float> copy;
  Blur(src, copy, w, h, 0.29);
  EXPECT_EQ(copy, src);
}

TEST(DetailBlocks, BlurLargeWorksOnAReducedImage) {
  const int w = 53, h = 41;
  const std::vector<float> src = RandomPlane(w, h, 5);
  // Below sigma 6 it is the plain blur.
  for (double sigma : {4.0, 5.9}) {
    std::vector<float> a, b;
    BlurLarge(src, a, w, h, sigma);
    Blur(src, b, w, h, sigma);
    EXPECT_EQ(a, b) << sigma;
  }
  // Otherwise: block means of F x F (edge blocks repeat the last row and column), blurred, then enlarged
  // bilinearly, written out straightforwardly here.
  for (double sigma : {6.0, 10.0, 24.0}) {
    const int f = static_cast<int>(std::floor(sigma / 3));
    const int lw = (w + f - 1) / f, lh = (h + f - 1) / f;
    std::vector<double> small(lw * lh);
    for (int j = 0; j < lh; ++j)
      for (int i = 0; i < lw; ++i) {
        double s = 0;
        for (int dy = 0; dy < f; ++dy)
          for (int dx = 0; dx < f; ++dx) s += src[std::min(j * f + dy, h - 1) * w + std::min(i * f + dx, w - 1)];
        small[j * lw + i] = s / (f * f);
      }
    small = ReferenceBlur(small, lw, lh, sigma / f);
    std::vector<double> expected(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double sx = (x + 0.5) / f - 0.5, sy = (y + 0.5) / f - 0.5;
        const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
        const double fx = sx - x0, fy = sy - y0;
        auto at = [&](int i, int j) { return small[std::clamp(j, 0, lh - 1) * lw + std::clamp(i, 0, lw - 1)]; };
        expected[y * w + x] = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                              (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
      }
    std::vector<float> out;
    BlurLarge(src, out, w, h, sigma);
    EXPECT_LT(MaxDiff(out, expected), 2e-3) << sigma;
  }
}

TEST(DetailBlocks, BilateralMatchesItsDefinition) {
  const int w = 31, h = 19;
  const std::vector<float> src = RandomPlane(w, h, 9);
  for (auto [r, rs] : {std::pair{2, 4.0}, std::pair{2, 19.0}, std::pair{3, 34.0}}) {
    const double m = 0.6 * r + 0.2;
    std::vector<double> expected(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double c = src[y * w + x];
        double num = 0, den = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            const float vf = src[std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1)];
            const double v = vf;
            // The difference of two plane values, as the plane's floats give it.
            const double d = std::min(std::nearbyint(std::fabs(vf - static_cast<float>(c))), 255.0f);
            const double wt = std::exp(-(dx * dx + dy * dy) / (2 * m * m)) * std::exp(-d * d / (2 * rs * rs));
            num += v * wt;
            den += wt;
          }
        expected[y * w + x] = num / den;
      }
    std::vector<float> out;
    Bilateral(src, out, w, h, r, rs);
    EXPECT_LT(MaxDiff(out, expected), 1e-3) << r << " " << rs;
  }
}

// The vector targets take runs of whole vectors and leave the rest of a row to single columns or a
// last vector: every width, with differences beyond the table's end and values far out of the byte
// range, gives the scalar target's very floats at every target.
TEST(DetailBlocks, BilateralGivesTheSameFloatsAtEveryTarget) {
  const int h = 9;
  for (int w : {1, 2, 7, 16, 31, 32, 33, 47, 64, 95, 130}) {
    std::vector<float> src = RandomPlane(w, h, 5 + w);
    for (std::size_t i = 0; i < src.size(); i += 7) src[i] = i % 2 ? 900.5f : -300.25f;
    // Differences no 32-bit integer holds, and one that overflows to infinity.
    for (std::size_t i = 3; i < src.size(); i += 11) src[i] = i % 3 == 0 ? 1.0e7f : i % 3 == 1 ? -5.0e9f : 3.0e38f;
    for (const auto& radius : {std::pair{2, 10.0}, std::pair{3, 34.0}}) {
      const int r = radius.first;
      const double rs = radius.second;
      std::vector<float> scalar, out;
      {
        const TCpuTargetCap cap(CpuTargets().back());
        Bilateral(src, scalar, w, h, r, rs);
      }
      ForEachCpuTarget([&](const char* target) {
        Bilateral(src, out, w, h, r, rs);
        ASSERT_EQ(out.size(), scalar.size());
        EXPECT_EQ(std::memcmp(out.data(), scalar.data(), out.size() * sizeof(float)), 0)
            << "width " << w << " radius " << r << " " << target;
      });
    }
  }
}

// The filter looks each pair's range weight up once, for the pixel ahead, and works in tiles of
// columns and tasks of rows, each with its own margins: against a lookup per tap in float, in the
// window's order, every bit agrees, across tiles' and tasks' edges, for every radius, one thread or
// many, and at every target.
TEST(DetailBlocks, BilateralGivesTheFloatsOfALookupPerTap) {
  const auto reference = [](const std::vector<float>& src, int w, int h, int r, double rs) {
    float range[256];
    for (int d = 0; d < 256; ++d) range[d] = static_cast<float>(std::exp(-static_cast<double>(d) * d / (2 * rs * rs)));
    const double m = 0.6 * r + 0.2;
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float c = src[static_cast<std::size_t>(y) * w + x];
        float nu = 0, de = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            const float sp = static_cast<float>(std::exp(-static_cast<double>(dx * dx + dy * dy) / (2 * m * m)));
            const float v = src[static_cast<std::size_t>(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
            const float d = std::min(std::nearbyint(std::fabs(v - c)), 255.0f);
            const float wt = sp * range[static_cast<int>(d)];
            nu = nu + v * wt;
            de = de + wt;
          }
        out[static_cast<std::size_t>(y) * w + x] = nu / de;
      }
    return out;
  };
  // Noise takes every difference; a smooth plane keeps runs of neighbours within 32, or 128,
  // levels of each other, with a few far apart.
  enum TPlaneKind { kNoise, kSmooth, kSteps };
  struct TCase {
    int w, h, r;
    double rs;
    TPlaneKind kind;
  };
  const TCase cases[] = {{1, 1, 2, 10, kNoise},    {3, 2, 2, 10, kNoise},     {255, 5, 2, 10, kNoise},
                         {256, 40, 2, 4, kNoise},  {257, 70, 2, 19, kNoise},  {513, 33, 3, 34, kNoise},
                         {300, 9, 0, 10, kNoise},  {40, 37, 1, 7, kNoise},    {70, 12, 5, 50, kNoise},
                         {9, 100, 3, 34, kNoise},  {300, 40, 2, 10, kSmooth}, {300, 40, 3, 34, kSteps}};
  for (const TCase& c : cases) {
    std::vector<float> src = RandomPlane(c.w, c.h, 17 + c.w + c.h);
    if (c.kind == kNoise) {
      for (std::size_t i = 0; i < src.size(); i += 11) src[i] = i % 2 ? 900.5f : -300.25f;
    } else {
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          float& v = src[static_cast<std::size_t>(y) * c.w + x];
          const float step = c.kind == kSteps ? static_cast<float>((x / 37 + y / 13) % 3) * 50.0f : 0.0f;
          v = 60.0f + 0.3f * x + 0.2f * y + step + v / 40.0f;
        }
      src[src.size() / 2] = 255.0f;
    }
    const std::vector<float> expected = reference(src, c.w, c.h, c.r, c.rs);
    std::vector<float> out;
    for (int threads : {1, 0})
      ForEachCpuTarget([&](const char* target) {
        std::unique_ptr<TParallelLimit> limit = threads > 0 ? std::make_unique<TParallelLimit>(threads) : nullptr;
        Bilateral(src, out, c.w, c.h, c.r, c.rs);
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0)
            << c.w << " x " << c.h << " radius " << c.r << " threads " << threads << " " << target;
      });
  }
}

// The blur's vector targets keep runs of four vectors' sums in registers: every width, and windows
// taller than the picture, give the scalar target's very floats at every target.
TEST(DetailBlocks, BlurGivesTheSameFloatsAtEveryTarget) {
  const int h = 11;
  for (int w : {1, 3, 16, 31, 32, 33, 70, 130})
    for (double sigma : {0.5, 1.0, 2.5, 9.0}) {
      const std::vector<float> src = RandomPlane(w, h, 3 + w);
      std::vector<float> scalar, out;
      {
        const TCpuTargetCap cap(CpuTargets().back());
        Blur(src, scalar, w, h, sigma);
      }
      ForEachCpuTarget([&](const char* target) {
        Blur(src, out, w, h, sigma);
        ASSERT_EQ(out.size(), scalar.size());
        EXPECT_EQ(std::memcmp(out.data(), scalar.data(), out.size() * sizeof(float)), 0)
            << "width " << w << " sigma " << sigma << " " << target;
      });
    }
}

TEST(DetailBlocks, BadPlaneSizesAreRefused) {
  std::vector<float> src(10), out;
  EXPECT_THROW(Blur(src, out, 4, 4, 1.0), std::invalid_argument);
  EXPECT_THROW(BlurLarge(src, out, 5, 2, 1e9), std::invalid_argument);
  EXPECT_THROW(Bilateral(src, out, 0, 3, 2, 10), std::invalid_argument);
  EXPECT_THROW(Bilateral(src, out, 2, 2, 2, 0), std::invalid_argument);
  // Rows closer together than a row's bytes would overrun the buffer.
  TPicture p = MakePicture(20, 10);
  TDetailSettings sharp = DefaultDetailSettings();
  sharp.SharpAmount = 50;
  EXPECT_THROW(ApplyDetail(p.data(), 4 * 20 - 4, 20, 10, sharp, 1.0), std::invalid_argument);
  EXPECT_THROW(ApplyDetailInBands(p.data(), 4 * 20 - 4, 20, 10, sharp, 1.0, 16), std::invalid_argument);
}

TEST(DetailSettings, ReadFromTheEditState) {
  const IEditState state = EmptyEditState()->Apply({
      TEditChange::Number("g.sharpAmount", 70),
      TEditChange::Number("g.sharpRadius", 10),  // above its range
      TEditChange::Number("g.sharpMasking", -4),  // below its range
      TEditChange::Number("g.noiseLum", 30),
      TEditChange::Text("g.noiseColor", "40"),  // not a number: the default
      TEditChange::Number("g.texture", -250),
      TEditChange::Number("g.clarity", 35),
      TEditChange::Number("g.dehaze", 12.5),
      TEditChange::Number("m1.sharpAmount", 150),  // a mask's value is not the photo's
  });
  const TDetailSettings all = ReadDetailSettings(state);
  EXPECT_EQ(all.SharpAmount, 70);
  EXPECT_EQ(all.SharpRadius, 3);
  EXPECT_EQ(all.SharpMasking, 0);
  EXPECT_EQ(all.NoiseLum, 30);
  EXPECT_EQ(all.NoiseColor, 0);
  EXPECT_EQ(all.Texture, -100);
  EXPECT_EQ(all.Clarity, 35);
  EXPECT_EQ(all.Dehaze, 12.5);

  EXPECT_TRUE(SameDetailSettings(ReadDetailSettings(nullptr), DefaultDetailSettings()));
  EXPECT_TRUE(SameDetailSettings(ReadDetailSettings(EmptyEditState()), DefaultDetailSettings()));

  // Each disabled section falls back to its defaults; the others are read as before.
  struct TCase {
    std::vector<std::string> disabled;
    TDetailSettings expected;
  } cases[] = {
      {{"presence"}, [&] { TDetailSettings s = all; s.Texture = s.Clarity = s.Dehaze = 0; return s; }()},
      {{"sharpen"}, [&] { TDetailSettings s = all; s.SharpAmount = 0; s.SharpRadius = 1; s.SharpMasking = 0; return s; }()},
      {{"noise", "Presence"}, [&] { TDetailSettings s = all; s.NoiseLum = s.NoiseColor = 0; return s; }()},
      {{"sharpen", "noise", "presence"}, DefaultDetailSettings()},
  };
  for (const TCase& c : cases)
    EXPECT_TRUE(SameDetailSettings(ReadDetailSettings(state, c.disabled), c.expected)) << c.disabled.front();
}
