// Speed of the spot stage on a 24 MP photo (6000 x 4000), one thread, in pixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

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

// A wandering stroke of 400 points across the middle of the photo.
TSpot BrushedSpot() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> pts;
  double x = 0.2, y = 0.5;
  for (int i = 0; i < 400; ++i) {
    x += 0.0015 + 0.001 * u(rng);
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

}  // namespace

BENCHMARK(BM_Round200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Brushed400Box)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Brushed400BoxEverySegment)->Unit(benchmark::kMillisecond);
