#include <benchmark/benchmark.h>

#include <string>

#include "core/UEditState.h"
#include "decode/ULensProfile.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
const std::string kId = "/nonexistent/bench/IMG_0001.CR2";

orvid::IEditState ManualState(double distortion) {
  return orvid::EmptyEditState()->Apply({orvid::TEditChange::Number("g.lensManDist", distortion),
                                         orvid::TEditChange::Number("g.lensManVig", 30),
                                         orvid::TEditChange::Number("g.lensManCaR", 10)});
}

// The viewer, thumbnails and export asking again for a correction already made.
void BM_CorrectionCached(benchmark::State& st) {
  const orvid::IEditState s = ManualState(20);
  orvid::PhotoLensCorrection(kId, s, kW, kH);
  for (auto _ : st) benchmark::DoNotOptimize(orvid::PhotoLensCorrection(kId, s, kW, kH));
}
BENCHMARK(BM_CorrectionCached);

// A slider drag: every value is a new key, so the model and its correction are built each time.
void BM_CorrectionNewKey(benchmark::State& st) {
  int i = 0;
  for (auto _ : st) {
    st.PauseTiming();
    const orvid::IEditState s = ManualState(-100 + (i++ % 2000) * 0.1);
    st.ResumeTiming();
    benchmark::DoNotOptimize(orvid::PhotoLensCorrection(kId, s, kW, kH));
  }
}
BENCHMARK(BM_CorrectionNewKey)->Unit(benchmark::kMicrosecond);

}  // namespace
