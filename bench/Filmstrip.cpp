// The filmstrip with 10,000 keys on a 2560-px strip: a new list, a full paint with every visible
// thumbnail loaded, one scroll step; and, from a warm thumbnail disk cache, the time from a new
// list of 1000 photos until every visible thumbnail is painted. The strip paints into an image
// on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QImage>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchQtMain.h"
#include "bench/BenchThumbs.h"
#include "controls/UFilmstrip.h"
#include "core/UMainQueue.h"

namespace {

constexpr int kStripW = 2560;
constexpr int kKeys = 10000;
constexpr int kMaxSide = 256;

using orvid::bench::PhotoLikePicture;

std::vector<std::string> Keys(const std::string& folder, int n, const std::string& ext) {
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) keys.push_back(folder + "/IMG_" + std::to_string(10000 + i) + ext);
  return keys;
}

// Runs what the workers queued until the condition holds.
template <class TDone>
void PumpUntil(orvid::TManualMainQueue& queue, TDone done) {
  while (!done()) {
    if (queue.RunDue() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

bool VisibleReady(const orvid::TFilmstrip& strip) {
  int first = 0, last = -1;
  strip.VisibleRange(first, last);
  for (int i = first; i <= last; ++i)
    if (strip.ThumbState(i) != orvid::tsReady) return false;
  return true;
}

// A strip of 10,000 keys whose thumbnails (256 x 171) come from memory.
struct TStripRig {
  orvid::TManualMainQueue Queue;
  orvid::IBgraPicture Thumb = PhotoLikePicture(kMaxSide, 171);
  orvid::TFilmstrip Strip{nullptr, &Queue,
                          [this](const std::string& key, int, bool, const orvid::IRawCancelToken&) {
                            auto r = std::make_shared<orvid::TThumbnailResult>();
                            r->Path = key;
                            r->Surface = Thumb;
                            return r;
                          }};
  std::vector<std::string> KeyList = Keys("/photos", kKeys, ".jpg");
  QImage Target;

  TStripRig() {
    Strip.SetBounds(0, 0, kStripW, Strip.PreferredHeight());
    Target = QImage(kStripW, static_cast<int>(Strip.PreferredHeight()), QImage::Format_RGB32);
  }
};

void BM_SetFiles10000(benchmark::State& state) {
  TStripRig rig;
  rig.Strip.SetLoading(0, 256ll << 20, false);
  for (auto _ : state) {
    rig.Strip.SetFiles(rig.KeyList);
    state.PauseTiming();
    rig.Queue.Clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetFiles10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaintFullStrip(benchmark::State& state) {
  TStripRig rig;
  rig.Strip.SetFiles(rig.KeyList);
  rig.Strip.ScrollTo(160 * 5000);
  PumpUntil(rig.Queue, [&] { return VisibleReady(rig.Strip); });
  orvid::TPhotoMarks marks;
  marks.Rating = 3;
  marks.Color = orvid::mcGreen;
  marks.Status = orvid::rsApproved;
  int first = 0, last = -1;
  rig.Strip.VisibleRange(first, last);
  for (int i = first; i <= last; ++i) rig.Strip.SetMarks(rig.Strip.PathAt(i), marks);
  rig.Strip.SelectIndex(first + 3, false);
  for (auto _ : state) {
    rig.Strip.render(&rig.Target);
    benchmark::DoNotOptimize(rig.Target.constBits());
  }
  state.counters["items"] = last - first + 1;
}
BENCHMARK(BM_PaintFullStrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of the scroll bar: the new wishes for both loaders (and the repaint request).
void BM_ScrollStep(benchmark::State& state) {
  TStripRig rig;
  rig.Strip.SetLoading(0, 256ll << 20, false);
  rig.Strip.SetFiles(rig.KeyList);
  double x = 160 * 5000;
  rig.Strip.ScrollTo(x);
  int step = 0;
  for (auto _ : state) {
    x += (step++ % 2 == 0) ? 160 : -160;
    rig.Strip.ScrollTo(x);
  }
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From SetFiles until the strip has painted every visible thumbnail, with the real loader
// (3 workers) reading the warm disk cache.
void BM_VisibleAfterSetFiles1000(benchmark::State& state) {
  const std::vector<std::string>& keys = orvid::bench::CachedThumbnailPhotos(kMaxSide);
  orvid::TManualMainQueue queue;
  orvid::TFilmstrip strip(nullptr, &queue);
  strip.SetBounds(0, 0, kStripW, strip.PreferredHeight());
  strip.SetLoading(3, 256ll << 20, true);
  QImage target(kStripW, static_cast<int>(strip.PreferredHeight()), QImage::Format_RGB32);
  for (auto _ : state) {
    strip.SetFiles(keys);
    PumpUntil(queue, [&] { return VisibleReady(strip); });
    strip.render(&target);
    benchmark::DoNotOptimize(target.constBits());
    state.PauseTiming();
    strip.SetFiles({});
    queue.Clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VisibleAfterSetFiles1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return orvid::bench::RunQtBenchmarks(argc, argv); }
