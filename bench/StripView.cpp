#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "panels/UStripView.h"

// The shown list of a 10,000-photo folder with its facts, two search words and the date order:
// it is worked out again after every pause in typing.

namespace {

struct TFolder {
  std::vector<std::string> paths;
  std::vector<orvid::TPhotoFacts> facts;
};

TFolder MakeFolder(int count) {
  static const char* cameras[] = {"Canon EOS R5", "NIKON Z 6_2", "FUJIFILM X-T4", "SONY ILCE-7M3"};
  static const char* lenses[] = {"RF 50mm F1.8 STM", "NIKKOR Z 24-70mm f/4 S", "XF35mmF2 R WR", "FE 85mm F1.8"};
  static const char* tags[] = {"Été", "Family", "Beach", "Montréal", "Street", "Night"};
  TFolder f;
  for (int i = 0; i < count; ++i) {
    f.paths.push_back("/photos/2024/trip/IMG_" + std::to_string(10000 + i) + (i % 3 ? ".CR3" : ".jpg"));
    if (i % 50 == 0) f.paths.push_back(f.paths.back() + "|2");
  }
  for (std::size_t i = 0; i < f.paths.size(); ++i) {
    orvid::TPhotoFacts facts;
    facts.Camera = cameras[i % 4];
    facts.Lens = lenses[(i / 3) % 4];
    facts.Marks.Rating = static_cast<int>(i % 6);
    if (i % 7 != 0) facts.DateTaken = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 10:00:00";
    facts.Marks.Tags = {tags[i % 6], tags[(i / 6) % 6]};
    f.facts.push_back(std::move(facts));
  }
  return f;
}

void BM_ApplyStripView(benchmark::State& state) {
  const TFolder folder = MakeFolder(10000);
  orvid::TStripView view;
  view.Search = state.range(0) ? "ÉTÉ canon" : "canon 50mm";
  view.Sort = orvid::ssDate;
  view.Descending = true;
  std::size_t shown = 0;
  for (auto _ : state) {
    const auto order = orvid::ApplyStripView(view, folder.paths, folder.facts);
    shown = order.size();
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["shown"] = static_cast<double>(shown);
}
// 0: plain words over plain and accented facts; 1: an accented word as well.
BENCHMARK(BM_ApplyStripView)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
