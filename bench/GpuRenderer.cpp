/*
 * Renders one fixed view of the 24 MP photo on the GPU and on the CPU and times both, so the two
 * figures are for the same frame. One scene, built on first use, feeds both benchmarks and the
 * image comparison. The GPU benchmark first saves both frames and their difference, then draws one
 * untimed frame as a check, and only then starts its timed loop. Pixels are 4 bytes in BGRA order
 * with no padding between rows.
 */
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchGpu.h"
#include "bench/BenchImages.h"
#include "develop/ULookAssembly.h"
#include "develop/ULinearImage.h"
#include "render/UViewRender.h"
#include "render/gpu/UGpuRenderer.h"

namespace {

constexpr int kW = orvid::bench::kPhotoW;
constexpr int kH = orvid::bench::kPhotoH;
constexpr int kViewW = 1920;
constexpr int kViewH = 1080;
constexpr std::uint32_t kBack = 0xFF202020u;

struct TScene {
  orvid::ILinearImage Level;
  orvid::IDevelopLookRef Look;
  double Zoom = 1, OX = 0, OY = 0;
};

// The 24 MP photo fitted into a 1920 x 1080 view from the pyramid level a viewer would pick, with
// the shared typical edit.
const TScene& Scene() {
  static const TScene scene = [] {
    TScene s;
    // The smaller ratio lets the whole photo fit. With a 6000 x 4000 photo the ratios are 0.32 and
    // 0.27; 0.27 gives a picture 1620 wide, so OX is 150 on each side and OY is 0.
    s.Zoom = std::min(double(kViewW) / kW, double(kViewH) / kH);
    orvid::TLinearPyramid pyramid(orvid::bench::Photo24MP());
    s.Level = pyramid.PickLevel(s.Zoom);
    s.Look = orvid::BuildDevelopLook(orvid::bench::TypicalEditState(), {}, kW, kH, orvid::NeutralWhiteBalance(), 0);
    s.OX = (kViewW - kW * s.Zoom) / 2;
    s.OY = (kViewH - kH * s.Zoom) / 2;
    return s;
  }();
  return scene;
}

orvid::TGpuRenderer& Gpu() { return orvid::bench::SharedGpu(); }

void WritePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& bgra) {
  FILE* fp = std::fopen(path.string().c_str(), "wb");
  if (fp == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error inside libpng jumps back here with a nonzero value, so writing is abandoned but the
  // cleanup below still runs.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, fp);
    png_set_IHDR(png, info, kViewW, kViewH, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The buffer holds blue first while PNG stores red first; libpng swaps them as each row is
    // written.
    png_set_bgr(png);
    for (int y = 0; y < kViewH; ++y)
      png_write_row(png, const_cast<png_bytep>(bgra.data() + std::size_t(y) * kViewW * 4));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(fp);
}

// Both frames of the same run and their difference times 32, in ORVID_BENCH_OUT (else the working
// folder), for a person to compare.
void SaveFrames() {
  // The benchmark library may enter the benchmark function several times while it settles on an
  // iteration count. The flag is set before the work, so a refused frame is not tried again
  // either.
  static bool saved = false;
  if (saved) return;
  saved = true;
  const TScene& s = Scene();
  std::vector<std::uint8_t> cpu(std::size_t(kViewW) * kViewH * 4), gpu(cpu.size()), diff(cpu.size());
  orvid::RenderLinearView(s.Level, s.Zoom, s.OX, s.OY, cpu.data(), kViewW * 4, kViewW, kViewH, kBack, s.Look);
  if (!Gpu().Render(s.Level, s.Zoom, s.OX, s.OY, gpu.data(), kViewW * 4, kViewW, kViewH, kBack, s.Look, nullptr,
                    nullptr))
    return;
  int worst = 0;
  std::int64_t over2 = 0;
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    const int d = std::abs(int(cpu[i]) - int(gpu[i]));
    worst = std::max(worst, d);
    over2 += d > 2 ? 1 : 0;
    // Small differences are made visible: 1 level becomes 32, 3 become 96, and 8 or more saturate
    // at 255. Alpha is forced to 255 so that the picture is opaque.
    diff[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(std::min(255, d * 32));
  }
  const char* env = std::getenv("ORVID_BENCH_OUT");
  // An empty variable counts as unset.
  const std::filesystem::path dir = env != nullptr && env[0] != '\0' ? env : ".";
  WritePng(dir / "gpu-frame.png", gpu);
  WritePng(dir / "cpu-frame.png", cpu);
  WritePng(dir / "gpu-cpu-difference-x32.png", diff);
  std::fprintf(stderr, "largest difference between the frames: %d levels; %lld of %lld channels differ by more than 2\n",
               worst, static_cast<long long>(over2), static_cast<long long>(cpu.size() / 4 * 3));
}

// The frame on the card, read back into memory; the source texture is uploaded before timing.
void BM_GpuFrame(benchmark::State& state) {
  const TScene& s = Scene();
  SaveFrames();
  orvid::TGpuRenderer& gpu = Gpu();
  std::vector<std::uint8_t> view(std::size_t(kViewW) * kViewH * 4);
  // Whether the renderer accepts the frame is tested here only; the timed loop ignores the result.
  if (!gpu.Render(s.Level, s.Zoom, s.OX, s.OY, view.data(), kViewW * 4, kViewW, kViewH, kBack, s.Look, nullptr,
                  nullptr)) {
    state.SkipWithError("the GPU renderer refused the frame");
    return;
  }
  double wait = 0, copy = 0;
  for (auto _ : state) {
    gpu.Render(s.Level, s.Zoom, s.OX, s.OY, view.data(), kViewW * 4, kViewW, kViewH, kBack, s.Look, nullptr, nullptr);
    // These figures describe the latest Render, so they are added up after each call and divided
    // by the iterations below to give a mean per frame.
    wait += gpu.LastWaitMs();
    copy += gpu.LastCopyMs();
    benchmark::DoNotOptimize(view.data());
  }
  state.counters["LastWaitMs"] = wait / static_cast<double>(state.iterations());
  state.counters["LastCopyMs"] = copy / static_cast<double>(state.iterations());
  state.SetLabel(gpu.AdapterName());
  state.SetItemsProcessed(state.iterations() * std::int64_t{kViewW} * kViewH);
}
BENCHMARK(BM_GpuFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame on the CPU, all cores.
void BM_CpuFrame(benchmark::State& state) {
  const TScene& s = Scene();
  std::vector<std::uint8_t> view(std::size_t(kViewW) * kViewH * 4);
  for (auto _ : state) {
    orvid::RenderLinearView(s.Level, s.Zoom, s.OX, s.OY, view.data(), kViewW * 4, kViewW, kViewH, kBack, s.Look);
    benchmark::DoNotOptimize(view.data());
  }
  // One item is one output pixel, as in the GPU benchmark, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * std::int64_t{kViewW} * kViewH);
}
BENCHMARK(BM_CpuFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
