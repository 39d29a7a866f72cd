#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "develop/UColorGrade.h"
#include "develop/UMaskBrush.h"
#include "develop/UMaskEval.h"
#include "develop/UPerceptual.h"

namespace {

using namespace orvid;

constexpr int kW = 6000, kH = 4000;

TMask MaskOf(int kind) {
  switch (kind) {
    case 0: return MakeMask(1, MakeLinearComponent(0.2, 0.1, 0.7, 0.9, TMaskOp::moAdd));
    case 1: {
      TMaskComponent c = MakeRadialComponent(0.5, 0.5, 0.3, 0.2, TMaskOp::moAdd);
      c.Angle = 25;
      return MakeMask(1, c);
    }
    case 2: {
      TBrushStroke s = MakeBrushStroke(TBrushShape::bsCircle, 0.05, 0.5, false, 0.1, 0.1);
      s.Points.insert(s.Points.end(), {0.5, 0.4, 0.9, 0.8});
      return MakeMask(1, MakeBrushComponent(s, TMaskOp::moAdd));
    }
    case 3: {
      std::vector<std::uint8_t> cov(512 * 341);
      for (std::size_t i = 0; i < cov.size(); ++i) cov[i] = static_cast<std::uint8_t>((i / 700) * 37);
      return MakeMask(1, MakeSubjectComponent(512, 341, cov, TMaskOp::moAdd));
    }
    case 4: return MakeMask(1, MakeLuminosityComponent(0.2, 0.6, 0.4, TMaskOp::moAdd));
    default: return MakeMask(1, MakeColorComponent(120, 20, 0.12, 0.5, TMaskOp::moAdd));
  }
}

// Strength of every pixel of a 24 MP photo, row by row at the pixel centres, on one thread.
// Luminance, hue and saturation vary along the row as the caller would pass them.
void BM_MaskSpan(benchmark::State& state) {
  const TMaskEvaluator e(MaskOf(static_cast<int>(state.range(0))), kW, kH, "");
  std::vector<float> X(kW), Y(kW), L(kW), Hue(kW), Sat(kW), out(kW);
  for (int x = 0; x < kW; ++x) {
    X[x] = x + 0.5f;
    L[x] = static_cast<float>(x % 100) / 100.0f;
    Hue[x] = static_cast<float>(x % 360);
    Sat[x] = static_cast<float>(x % 50) / 50.0f;
  }
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      std::fill(Y.begin(), Y.end(), y + 0.5f);
      e.ValueSpan(X.data(), Y.data(), L.data(), Hue.data(), Sat.data(), out.data(), kW);
      benchmark::DoNotOptimize(out.data());
    }
    pixels += static_cast<std::int64_t>(kW) * kH;
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_MaskSpan)
    ->ArgName("kind")
    ->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Colour-range and luminosity masks with what the caller computes per pixel: the perceptual
// luminance, and hue and saturation from the pixel's colour.
void BM_MaskColourWithPixelHueSat(benchmark::State& state) {
  const TMaskEvaluator e(MaskOf(static_cast<int>(state.range(0))), kW, kH, "");
  std::vector<float> X(kW), Y(kW), L(kW), Hue(kW), Sat(kW), out(kW), rgb(3 * kW);
  for (int x = 0; x < kW; ++x) {
    X[x] = x + 0.5f;
    rgb[3 * x] = static_cast<float>(x % 97) / 97.0f;
    rgb[3 * x + 1] = static_cast<float>(x % 89) / 89.0f;
    rgb[3 * x + 2] = static_cast<float>(x % 83) / 83.0f;
  }
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      std::fill(Y.begin(), Y.end(), y + 0.5f);
      for (int x = 0; x < kW; ++x) {
        const float r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
        if (e.NeedsLum()) L[x] = ToPerceptual(Luminance(r, g, b));
        if (e.NeedsColor()) {
          const THueSat hs = PixelHueSat(r, g, b);
          Hue[x] = static_cast<float>(hs.Hue);
          Sat[x] = static_cast<float>(hs.Sat);
        }
      }
      e.ValueSpan(X.data(), Y.data(), L.data(), Hue.data(), Sat.data(), out.data(), kW);
      benchmark::DoNotOptimize(out.data());
    }
    pixels += static_cast<std::int64_t>(kW) * kH;
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_MaskColourWithPixelHueSat)->ArgName("kind")->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the per-pixel call.
void BM_MaskPixel(benchmark::State& state) {
  const TMaskEvaluator e(MaskOf(static_cast<int>(state.range(0))), kW, kH, "");
  std::vector<float> out(kW);
  std::int64_t pixels = 0;
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x)
        out[x] = e.ValuePixel(x + 0.5f, y + 0.5f, (x % 100) / 100.0f, static_cast<float>(x % 360), (x % 50) / 50.0f);
      benchmark::DoNotOptimize(out.data());
    }
    pixels += static_cast<std::int64_t>(kW) * kH;
  }
  state.SetItemsProcessed(pixels);
}
BENCHMARK(BM_MaskPixel)->ArgName("kind")->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<double> Path(int points) {
  std::vector<double> p;
  for (int k = 0; k < points; ++k) {
    p.push_back(0.1 + 0.8 * k / points);
    p.push_back(0.5 + 0.3 * ((k % 20) < 10 ? (k % 10) / 10.0 : 1 - (k % 10) / 10.0));
  }
  return p;
}

// A user paints a 200-point stroke over three earlier ones: one map per new point, as each
// point rebuilds the look. Arg 1 uses the raster cache, 0 draws everything each time.
void BM_BrushPainting(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  std::vector<TBrushStroke> strokes;
  for (int s = 0; s < 3; ++s) {
    TBrushStroke st = MakeBrushStroke(TBrushShape::bsCircle, 0.03, 0.5, false, 0, 0);
    st.Points = Path(200);
    for (std::size_t i = 1; i < st.Points.size(); i += 2) st.Points[i] -= 0.1 * (s + 1);
    strokes.push_back(st);
  }
  const std::vector<double> path = Path(200);
  for (auto _ : state) {
    ClearBrushCache();
    std::vector<TBrushStroke> now = strokes;
    now.push_back(MakeBrushStroke(TBrushShape::bsCircle, 0.03, 0.5, false, path[0], path[1]));
    for (std::size_t n = 4; n <= path.size(); n += 2) {
      now.back().Points.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
      TBrushMap m = BrushMapFor(now, kW, kH, cached ? "m1.0" : "");
      benchmark::DoNotOptimize(m.Data.data());
    }
  }
}
BENCHMARK(BM_BrushPainting)->ArgName("cached")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A hostile sidecar: 400 strokes of 3000 points zig-zagging across the photo with the smallest
// tip. The work bound cuts it; this is what one such mask costs to build.
void BM_BrushHostileMask(benchmark::State& state) {
  TMaskComponent c;
  c.Kind = TMaskKind::mkBrush;
  for (int s = 0; s < kMaxBrushStrokes; ++s) {
    TBrushStroke st;
    st.Shape = TBrushShape::bsCircle;
    st.Radius = 0.0005;
    st.Feather = 0.5;
    for (int k = 0; k < kMaxStrokeNumbers / 2; ++k) {
      st.Points.push_back(k % 2 ? 1.0 : 0.0);
      st.Points.push_back((k % 97) / 97.0);
    }
    c.Strokes.push_back(st);
  }
  TMask m;
  m.Id = 1;
  m.Density = 1;
  for (int i = 0; i < kMaxMaskComponents; ++i) m.Components.push_back(c);
  for (auto _ : state) {
    TMaskEvaluator e(m, kW, kH, "");
    benchmark::DoNotOptimize(e.Parts().data());
  }
}
BENCHMARK(BM_BrushHostileMask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Strokes across the photo as the brush tool paints them slowly (a point every 0.15 of the tip's
// radius), one photo-width each, until the mask's work bound is full. Arg: the tip's radius in
// thousandths of the width (200 is the largest tip, 30 the default). The counter "widths" is how
// many photo-widths of painting the bound holds; the time is drawing all of it, as a thumbnail
// or an export of the photo does (the viewer redraws only the new part while painting).
void BM_BrushBoundFull(benchmark::State& state) {
  const double radius = static_cast<double>(state.range(0)) / 1000;
  TMaskComponent c;
  c.Kind = TMaskKind::mkBrush;
  std::int64_t left = BrushWorkBound(kW, kH);
  for (int w = 0;; ++w) {
    TBrushStroke st = MakeBrushStroke(TBrushShape::bsCircle, radius, 0.5, false, 0, 0);
    st.Points.clear();
    for (double x = 0; x <= 1 + 1e-9; x += 0.15 * radius) {
      st.Points.push_back(w % 2 ? 1 - x : x);
      st.Points.push_back(0.05 + 0.3 * (w % 7) / 6.0);
    }
    if (!TakeBrushWork(st, 0, kW, kH, left)) break;
    c.Strokes.push_back(std::move(st));
  }
  TMask m = MakeMask(1, c);
  for (auto _ : state) {
    TMaskEvaluator e(m, kW, kH, "");
    benchmark::DoNotOptimize(e.Parts().data());
  }
  state.counters["widths"] = static_cast<double>(c.Strokes.size());
}
BENCHMARK(BM_BrushBoundFull)->ArgName("radius_permille")->Arg(200)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
