#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/UMainQueue.h"
#include "decode/UJpegCodec.h"
#include "bench/BenchThumbs.h"
#include "fixtures/TiffBuilder.h"
#include "render/UThumbnailCache.h"
#include "render/UThumbnailLoader.h"

// Thumbnails from each source: the disk cache through the loader's workers to a main-thread
// handler, one cache hit next to a bare decode of the same JPEG bytes, a 24 MP JPEG file, and a
// DNG's embedded 1620 x 1080 JPEG.

namespace {

constexpr int kMaxSide = 256;
constexpr int kCached = 1000;

using orvid::bench::PhotoLikePicture;

const std::vector<std::string>& CachedPhotos() { return orvid::bench::CachedThumbnailPhotos(kMaxSide); }
const orvid::bench::TBenchFolder& Folder() { return orvid::bench::BenchFolder(); }

void Write(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

// 3 workers make every cached thumbnail; the queue is pumped until the handler saw them all.
void BM_LoaderDeliversCachedThumbnails(benchmark::State& state) {
  const std::vector<std::string>& keys = CachedPhotos();
  for (auto _ : state) {
    orvid::TManualMainQueue queue;
    int delivered = 0;
    orvid::TThumbnailLoader loader(3, kMaxSide, &queue);
    loader.SetDiskCache(true);
    loader.SetOnResult([&](const orvid::TThumbnailResult& r) { delivered += r.Surface ? 1 : 0; });
    loader.SetWanted(keys);
    while (delivered < kCached) {
      if (queue.RunDue() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  state.counters["thumbs/s"] = benchmark::Counter(double(kCached) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoaderDeliversCachedThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

// One cache hit: name, read, checks, decode.
void BM_CacheHit(benchmark::State& state) {
  const std::string& key = CachedPhotos().front();
  for (auto _ : state) {
    orvid::IBgraPicture picture;
    int rotation = 0, kind = 0;
    if (!orvid::LoadCachedThumbnail(key, nullptr, kMaxSide, picture, rotation, kind)) state.SkipWithError("miss");
    benchmark::DoNotOptimize(picture.get());
  }
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

// The same JPEG bytes decoded from memory, nothing else.
void BM_BareDecodeOfTheCachedJpeg(benchmark::State& state) {
  const std::string name = orvid::ThumbnailFileName(CachedPhotos().front(), nullptr, kMaxSide);
  std::ifstream in(name, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::span<const std::uint8_t> jpeg(file.data() + orvid::kThumbnailHeaderBytes,
                                           file.size() - orvid::kThumbnailHeaderBytes);
  for (auto _ : state) {
    orvid::IBgraPicture picture = orvid::DecodeJpeg(jpeg, kMaxSide);
    benchmark::DoNotOptimize(picture.get());
  }
}
BENCHMARK(BM_BareDecodeOfTheCachedJpeg)->Unit(benchmark::kMicrosecond);

void RunJob(benchmark::State& state, const std::string& key) {
  const orvid::IRawCancelToken token = std::make_shared<orvid::TRawCancelToken>();
  for (auto _ : state) {
    auto result = orvid::MakeThumbnail(key, kMaxSide, false, token);
    if (!result || !result->Surface) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(result.get());
  }
}

const std::vector<std::uint8_t>& Jpeg24Mp() {
  static const std::vector<std::uint8_t> jpeg = orvid::EncodeJpeg(*PhotoLikePicture(6000, 4000), 90);
  return jpeg;
}

// A 24 MP camera-like JPEG (4:2:0, quality 90) to a 256 px thumbnail, disk cache off.
void BM_ThumbnailOf24MpJpeg(benchmark::State& state) {
  static const std::string key = [] {
    const std::string path = Folder().Path + "/photos/big.jpg";
    Write(path, Jpeg24Mp().data(), Jpeg24Mp().size());
    return path;
  }();
  state.counters["MB"] = double(Jpeg24Mp().size()) / 1e6;
  RunJob(state, key);
}
BENCHMARK(BM_ThumbnailOf24MpJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under it: the same bytes decoded from memory at 256 px by the codec, nothing else.
void BM_BareDecodeOf24MpJpeg(benchmark::State& state) {
  for (auto _ : state) {
    orvid::IBgraPicture picture = orvid::DecodeJpeg(Jpeg24Mp(), kMaxSide);
    benchmark::DoNotOptimize(picture.get());
  }
}
BENCHMARK(BM_BareDecodeOf24MpJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// A DNG whose embedded preview is a 1620 x 1080 camera-like JPEG, disk cache off.
void BM_ThumbnailOfDngPreview(benchmark::State& state) {
  static const std::string key = [] {
    const std::vector<std::uint8_t> preview = orvid::EncodeJpeg(*PhotoLikePicture(1620, 1080), 90);
    orvid::test::TDngOptions o;
    o.width = 96;  // the preview's proportions, so that it fits
    o.height = 64;
    o.previews = {{true, 1620, 1080}};
    o.previewJpegs = {std::string(preview.begin(), preview.end())};
    const std::string dng = orvid::test::BuildDng(o);
    const std::string path = Folder().Path + "/photos/preview.dng";
    Write(path, dng.data(), dng.size());
    return path;
  }();
  RunJob(state, key);
}
BENCHMARK(BM_ThumbnailOfDngPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
