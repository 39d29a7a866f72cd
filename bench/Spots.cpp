// Speed of the spot stage on a 24 MP photo (6000 x 4000), one thread, in pixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "develop/USpotHeal.h"
#include "develop/USpots.h"

using namespace orvid;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

TSpots RoundSpots(int count) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  TSpots spots;
  for (int i = 0; i < count; ++i) {
    TSpot s = MakeSpot(u(rng), u(rng), u(rng), u(rng), 0.01 + 0.01 * u(rng), 0.5,
                       i % 2 ? TSpotMode::smHeal : TSpotMode::smClone);
    s.Gain = {1.1f, 0.1f, -0.1f, 1, 0, 0, 0.9f, 0, 0.1f};
    spots.push_back(s);
  }
  return spots;
}

// A wandering stroke of 400 points across the middle of the photo (a fifth of its width with the
// short step).
TSpot BrushedSpot(double step = 0.0015) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> pts;
  double x = 0.2, y = 0.5;
  for (int i = 0; i < 400; ++i) {
    x += step + step * 0.66 * u(rng);
    y += 0.004 * u(rng);
    pts.push_back(x);
    pts.push_back(y);
  }
  return MakeStrokeSpot(pts, 0, 0.1, 0.01, 0.5, TSpotMode::smHeal);
}

// Every pixel centre of [x0, x1) x [y0, y1) through Sample.
void SampleArea(benchmark::State& state, const TSpotStage& stage, int x0, int y0, int x1, int y1) {
  for (auto _ : state) {
    float sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        double cx, cy;
        float w, gr, gg, gb;
        if (stage.Sample(x + 0.5, y + 0.5, cx, cy, w, gr, gg, gb)) sum += w * gr;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x1 - x0) * (y1 - y0));
}

void BM_Round200(benchmark::State& state) {
  const ISpotStage stage = CreateSpotStage(RoundSpots(200), kWidth, kHeight);
  SampleArea(state, *stage, 0, 0, kWidth, kHeight);
}

// Only the pixels of the stroke's box, where every pixel needs a distance to the path.
void BM_Brushed400Box(benchmark::State& state) {
  const ISpotStage stage = CreateSpotStage({BrushedSpot()}, kWidth, kHeight);
  const TShape& sh = stage->Spots()[0].Shape;
  SampleArea(state, *stage, static_cast<int>(sh.MinX), static_cast<int>(sh.MinY), static_cast<int>(sh.MaxX),
             static_cast<int>(sh.MaxY));
}

// The same box measured against every segment, for comparison.
void BM_Brushed400BoxEverySegment(benchmark::State& state) {
  const TShape sh = SpotShape(BrushedSpot(), kWidth, kHeight);
  const int x0 = static_cast<int>(sh.MinX), y0 = static_cast<int>(sh.MinY);
  const int x1 = static_cast<int>(sh.MaxX), y1 = static_cast<int>(sh.MaxY);
  for (auto _ : state) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += ShapeDistance(sh, x + 0.5, y + 0.5) < sh.R;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x1 - x0) * (y1 - y0));
}

// A textured 24 MP photo for the source search and the gain fit.
ILinearImage Photo() {
  static const ILinearImage image = [] {
    auto p = TLinearImage::Create(kWidth, kHeight, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      std::uint16_t* row = p->Row(y);
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          row[3 * x + c] = static_cast<std::uint16_t>(20000 + ((x / 37 + y / 23 + c) % 5) * 6000 + (x * y) % 997);
    }
    return ILinearImage(std::move(p));
  }();
  return image;
}

// Time of one call, as the spots section makes it when a spot is dropped.
void BM_FindSourceRound(benchmark::State& state) {
  const ILinearImage image = Photo();
  const TSpot spot = MakeSpot(0.4, 0.5, 0.4, 0.5, 0.015, 0.5, TSpotMode::smHeal);
  for (auto _ : state) {
    double sx, sy;
    benchmark::DoNotOptimize(FindSpotSource(image, spot, sx, sy));
  }
}

void BM_FindSourceBrushed400(benchmark::State& state) {
  const ILinearImage image = Photo();
  const TSpot spot = BrushedSpot(0.0005);
  for (auto _ : state) {
    double sx, sy;
    benchmark::DoNotOptimize(FindSpotSource(image, spot, sx, sy));
  }
}

void BM_FitGainsBrushed400(benchmark::State& state) {
  const ILinearImage image = Photo();
  TSpot spot = BrushedSpot(0.0005);
  for (auto _ : state) {
    FitSpotGains(image, spot);
    benchmark::DoNotOptimize(spot.Gain);
  }
}

}  // namespace

BENCHMARK(BM_FindSourceRound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindSourceBrushed400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitGainsBrushed400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Round200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Brushed400Box)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Brushed400BoxEverySegment)->Unit(benchmark::kMillisecond);
