// Preset store, built-in installation and blending: what the presets browser and the start do.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchProfile.h"
#include "core/UFileUtil.h"
#include "develop/UColorGrade.h"
#include "presets/UBuiltInPresets.h"
#include "presets/UPresetBlend.h"
#include "presets/UPresets.h"

namespace {

using namespace orvid;
namespace fs = std::filesystem;

using bench::TBenchProfile;

// Built at the first call and kept until the process exits, so the benchmarks that call it share
// one profile, along with whatever presets an earlier one saved there.
TBenchProfile& Profile() {
  static TBenchProfile p;
  return p;
}

void BM_LoadPresets(benchmark::State& state) {
  // Called only to make the profile exist before the presets below are saved.
  Profile();
  // 5,000 imported presets in 50 collections, each file a built-in preset under another name.
  [[maybe_unused]] static const bool made = [] {
    // Runs once per process: the benchmark library may call this function several times while it
    // settles the iteration count, and the static initialiser keeps the files from being written
    // again.
    for (int c = 0; c < 50; ++c)
      for (int i = 0; i < 100; ++i) {
        // Each folder starts one built-in further on: Pack 0 begins with number 0, Pack 1 with
        // number 1. The names Look 0 to Look 99 recur in every folder, so only the Pack part keeps
        // the paths apart.
        TPreset p = BuiltInPreset((c + i) % kBuiltInPresetCount);
        p.Category = TPresetCategory::pcImported;
        p.Import.Format = "Lightroom XMP";
        p.Import.Converted = 20;
        p.Name = "Look " + std::to_string(i);
        p.FileName = PresetCategoryFolder(TPresetCategory::pcImported) + "/Pack " + std::to_string(c) + "/Look " +
                     std::to_string(i) + ".ovpreset";
        SavePreset(p);
      }
    return true;
  }();
  for (auto _ : state) {
    const auto list = LoadPresets(TPresetCategory::pcImported);
    // Holds only while the imported category contains nothing but the 50 x 100 files made above.
    if (list.size() != 5000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_LoadPresets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallBuiltInPresetsUpToDate(benchmark::State& state) {
  Profile();
  // An untimed first call, so that the loop measures repeat calls on presets already installed.
  InstallBuiltInPresets();
  for (auto _ : state) InstallBuiltInPresets();
}
BENCHMARK(BM_InstallBuiltInPresetsUpToDate)->Unit(benchmark::kMillisecond)->UseRealTime();

// A photo of 40 settings and a preset of 60 values across tone, colour, grading, mixer and curve.
void BM_BlendPreset(benchmark::State& state) {
  TEditState::TMap photo;
  auto num = [](double v) { return TEditValue{TEditValueKind::evNumber, v, {}}; };
  const char* tone[] = {"exposure", "contrast", "highlights", "shadows", "whites", "blacks", "vibrance", "saturation",
                        "texture", "clarity", "dehaze", "sharpAmount", "noiseLum", "vigAmount"};
  for (int i = 0; i < 14; ++i) photo[std::string("g.") + tone[i]] = num(i % 2 ? 12 : -0.5);
  photo["g.wbKelvin"] = num(5200);
  photo["g.wbTint"] = num(8);
  photo["g.curveLuma"] = TEditValue{TEditValueKind::evJson, 0, "[[0,0.05],[0.4,0.38],[1,1]]"};
  for (int b = 0; b < MixerBandCount; ++b) photo["g." + MixerKey(static_cast<TMixerBand>(b), "Sat")] = num(b * 3);
  for (TGradeZone z : kGradeZones) {
    photo["g." + GradeKey(z, "Hue")] = num(200);
    photo["g." + GradeKey(z, "Sat")] = num(15);
  }
  photo["masks"] = TEditValue{TEditValueKind::evJson, 0, R"([{"id":1,"c":[]}])"};
  // Tops the map up to 40 entries, or adds none if it already has them. There are 14 tone names to
  // draw on, so the keys set above must number at least 26.
  for (int i = 0; photo.size() < 40; ++i) photo[std::string("m1.") + tone[i]] = num(1);
  const IEditState current = TEditState::Make(photo);

  TEditSnapshot preset;
  preset.Groups = MakeEditGroups({TEditGroup::egTone, TEditGroup::egColor, TEditGroup::egGrading,
                                  TEditGroup::egMixer, TEditGroup::egCurve, TEditGroup::egWhiteBalance});
  auto add = [&](std::string key, TEditValue v) { preset.Values.push_back({std::move(key), std::move(v)}); };
  for (int i = 0; i < 8; ++i) add(std::string("g.") + tone[i], num(i * 5 - 10));
  add("g.wbKelvin", num(6500));
  // Four points against the photo's three, so the two luma curves differ in length; the photo has
  // no curveR at all.
  add("g.curveLuma", TEditValue{TEditValueKind::evJson, 0, "[[0,0],[0.25,0.21],[0.75,0.79],[1,1]]"});
  add("g.curveR", TEditValue{TEditValueKind::evJson, 0, "[[0,0.02],[1,0.98]]"});
  for (int b = 0; b < MixerBandCount; ++b)
    for (const char* c : {"Hue", "Sat", "Lum"}) add("g." + MixerKey(static_cast<TMixerBand>(b), c), num(b * 4 - 12));
  for (TGradeZone z : kGradeZones)
    for (const char* c : {"Hue", "Sat", "Lum"}) add("g." + GradeKey(z, c), num(c[0] == 'H' ? 40 : 10));
  add("g.gradeBlend", num(60));
  add("g.gradeBalance", num(-5));
  // The same top-up to 60, again with 14 names at most, so at least 46 values must come before it.
  for (int i = 0; preset.Values.size() < 60; ++i) add(std::string("m1.") + tone[i], num(3));
  for (auto _ : state) benchmark::DoNotOptimize(BlendPreset(current, preset, 0.5, false));
  // Reports the real count, which would exceed 60 if the values above already did.
  state.counters["values"] = static_cast<double>(preset.Values.size());
}
BENCHMARK(BM_BlendPreset)->Unit(benchmark::kMicrosecond);

}  // namespace
