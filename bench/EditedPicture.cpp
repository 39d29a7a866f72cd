/*
 * Times the way from the linear 24 MP photo to a stored JPEG in growing stages: the bare view
 * render with a ready look, the edited picture made from an edit state, that picture plus JPEG
 * encoding, and a complete store on disk. Each benchmark runs once on one thread and once on all
 * cores, so the stages can be compared at equal thread counts.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchImages.h"
#include "core/UParallel.h"
#include "decode/UJpegCodec.h"
#include "develop/ULookAssembly.h"
#include "render/UDevelopedCache.h"
#include "render/UEditedPicture.h"
#include "render/UViewRender.h"

namespace {

constexpr int kW = orvid::bench::kPhotoW;
constexpr int kH = orvid::bench::kPhotoH;
constexpr int kLong = 2048;

const orvid::ILinearImage& Source() { return orvid::bench::Photo24MP(); }

// Gives null for argument 0, which leaves the thread count unlimited. The caller has to keep the
// result in a variable for the whole run, because the limit object is destroyed with the pointer.
std::unique_ptr<orvid::TParallelLimit> Limit(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  return threads > 0 ? std::make_unique<orvid::TParallelLimit>(threads) : nullptr;
}

// The edited picture at 2048 with the typical edit. Arg: threads (0 = all cores).
void BM_EditedPicture(benchmark::State& state) {
  const auto limit = Limit(state);
  orvid::IBgraPicture picture;
  for (auto _ : state) {
    orvid::RenderEditedPicture(Source(), orvid::bench::TypicalEditState(), orvid::NeutralWhiteBalance(), kLong,
                               picture);
    benchmark::DoNotOptimize(picture.get());
  }
}
// Real time is needed for the all-cores run, since the library's default processor time covers
// only the main thread.
BENCHMARK(BM_EditedPicture)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame drawn by the view renderer alone, with the look built once.
void BM_BareViewRender(benchmark::State& state) {
  const auto limit = Limit(state);
  const orvid::IDevelopLookRef look =
      orvid::BuildDevelopLook(orvid::bench::TypicalEditState(), {}, kW, kH, orvid::NeutralWhiteBalance(), 0);
  const double zoom = double(kLong) / kW;
  // 2048 * 2 / 3 = 1365.3, rounded down: the height of a 3:2 frame at this width.
  const int h = 1365;
  std::vector<std::uint8_t> out(std::size_t(kLong) * h * 4);
  for (auto _ : state) {
    orvid::RenderLinearView(Source(), zoom, 0, 0, out.data(), kLong * 4, kLong, h, 0xFF1E1E1Eu, look);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BareViewRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The edited picture and its JPEG encoding, nothing written.
void BM_RenderAndEncode(benchmark::State& state) {
  const auto limit = Limit(state);
  orvid::IBgraPicture picture;
  for (auto _ : state) {
    orvid::RenderEditedPicture(Source(), orvid::bench::TypicalEditState(), orvid::NeutralWhiteBalance(), kLong,
                               picture);
    const auto jpeg = orvid::EncodeJpeg(*picture, orvid::kDevelopedQuality);
    benchmark::DoNotOptimize(jpeg.data());
  }
}
BENCHMARK(BM_RenderAndEncode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole developed-JPEG store into a temporary application folder; the JPEG is forgotten after
// each store so the next one writes again.
void BM_StoreDeveloped(benchmark::State& state) {
  const auto limit = Limit(state);
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "orvid-bench-developed";
  std::filesystem::create_directories(root);
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  const std::string photo = (root / "photo.dng").string();
  // The pixels come from Source(), so this file only has to exist at the photo's path. The
  // temporary stream closes at the end of the statement, before the first store.
  std::ofstream(photo) << "photo";
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvid::StoreDeveloped(photo, orvid::bench::TypicalEditState(), Source(),
                                                   orvid::NeutralWhiteBalance()));
    state.PauseTiming();
    // Forgotten with the timer stopped, so the clean-up does not count as store time.
    orvid::ForgetDeveloped(photo);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_StoreDeveloped)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
