#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "develop/UGeometry.h"
#include "bench/BenchImages.h"
#include "develop/ULinearImage.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

using orvid::bench::SyntheticImage;

// A straightened, perspective-corrected photo with a barrel-distortion lens, shown on the whole
// canvas so that every one of the 24 MP output pixels is mapped.
orvid::IGeometry BenchGeometry(bool withLens) {
  orvid::TGeometrySettings s;
  s.Angle = 3;
  s.PerspV = 12;
  s.FlipH = true;
  if (withLens) {
    orvid::TLensModel m;
    m.Dist = orvid::SampleLensTable([](double r) { return 1.0 - 0.04 * r * r; });
    m.CenterX = 0.01;
    s.Lens = orvid::CreateLensCorrection(m, kW, kH);
  }
  return orvid::CreateGeometry(kW, kH, s, true);
}

// Bilinear read of one 16-bit RGB pixel at a continuous position (pixel centres at i + 0.5);
// outside the image gives black.
inline void SampleBilinear(const orvid::TLinearImage& img, double x, double y, float* out) {
  const double fx = x - 0.5, fy = y - 0.5;
  if (!(fx >= 0 && fy >= 0 && fx < img.Width() - 1 && fy < img.Height() - 1)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  const float ax = static_cast<float>(fx - ix), ay = static_cast<float>(fy - iy);
  const std::uint16_t* p0 = img.Row(iy) + ix * 3;
  const std::uint16_t* p1 = p0 + img.Stride();
  for (int c = 0; c < 3; ++c) {
    const float top = p0[c] + (p0[c + 3] - static_cast<float>(p0[c])) * ax;
    const float bottom = p1[c] + (p1[c + 3] - static_cast<float>(p1[c])) * ax;
    out[c] = (top + (bottom - top) * ay) * (1.0f / 65535.0f);
  }
}

// Output-to-source mapping of every output pixel and a bilinear read there, one thread; items are
// output pixels.
void BM_MapAndSample(benchmark::State& state) {
  const bool withLens = state.range(0) != 0;
  const orvid::ILinearImage src = SyntheticImage(kW, kH);
  const orvid::IGeometry g = BenchGeometry(withLens);
  const int ow = g->OutputWidth(), oh = g->OutputHeight();
  std::vector<double> sx(ow), sy(ow);
  std::vector<float> row(static_cast<std::size_t>(ow) * 3);
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (int y = 0; y < oh; ++y) {
      g->OutputRowToSource(0.5, y + 0.5, ow, sx.data(), sy.data());
      for (int x = 0; x < ow; ++x) SampleBilinear(*src, sx[x], sy[x], row.data() + 3 * x);
      benchmark::DoNotOptimize(row.data());
    }
    pixels += static_cast<std::int64_t>(ow) * oh;
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_MapAndSample)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mapping alone, through the per-pixel call and through the row call.
void BM_MapOnly(benchmark::State& state) {
  const bool rowCall = state.range(0) != 0;
  const orvid::IGeometry g = BenchGeometry(true);
  const int ow = g->OutputWidth(), oh = g->OutputHeight();
  std::vector<double> sx(ow), sy(ow);
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (int y = 0; y < oh; ++y) {
      if (rowCall)
        g->OutputRowToSource(0.5, y + 0.5, ow, sx.data(), sy.data());
      else
        for (int x = 0; x < ow; ++x) g->OutputToSource(x + 0.5, y + 0.5, sx[x], sy[x]);
      benchmark::DoNotOptimize(sx.data());
      benchmark::DoNotOptimize(sy.data());
    }
    pixels += static_cast<std::int64_t>(ow) * oh;
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_MapOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
