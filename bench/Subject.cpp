// Speed of subject detection on a 24 MP photo (6000 x 4000), one thread: it runs on a click.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "develop/USubject.h"

using namespace orvid;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A warm disc on a noisy, graded background: every step of the detection has work to do.
ILinearImage Scene() {
  auto img = TLinearImage::Create(kWidth, kHeight, kWidth, kHeight);
  std::uint32_t state = 777;
  for (int y = 0; y < kHeight; ++y) {
    std::uint16_t* p = img->Row(y);
    for (int x = 0; x < kWidth; ++x, p += 3) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 24) * 8;
      const double dx = x - 3300.0, dy = y - 1900.0;
      const bool disc = dx * dx + dy * dy < 1100.0 * 1100.0;
      const int base = 3000 + y * 2;
      p[0] = static_cast<std::uint16_t>((disc ? 40000 : base) + noise);
      p[1] = static_cast<std::uint16_t>((disc ? 26000 : base + 500) + noise);
      p[2] = static_cast<std::uint16_t>((disc ? 14000 : base + 900) + noise);
    }
  }
  return img;
}

void BM_DetectSubject(benchmark::State& st) {
  const ILinearImage img = Scene();
  for (auto _ : st) {
    TSubjectResult r;
    benchmark::DoNotOptimize(DetectSubject(img, r));
    benchmark::DoNotOptimize(r.Coverage.data());
  }
  st.counters["found"] = [&] {
    TSubjectResult r;
    return DetectSubject(img, r) ? 1.0 : 0.0;
  }();
}
BENCHMARK(BM_DetectSubject)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one pass over the full image: averaging into the grid.
void BM_ImageToLabGrid(benchmark::State& st) {
  const ILinearImage img = Scene();
  std::vector<float> l, a, b;
  for (auto _ : st) {
    ImageToLabGrid(*img, 320, 213, l, a, b);
    benchmark::DoNotOptimize(l.data());
  }
}
BENCHMARK(BM_ImageToLabGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
