// Preset import and packs: hostile archives (time and memory), a large import, its saving, and
// writing a pack. Memory is the peak resident size above the resident size before each run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/Names.h"
#include "fixtures/ZipBuilder.h"
#include "presets/UBuiltInPresets.h"
#include "presets/UPresetImport.h"
#include "presets/UPresetPack.h"
#include "presets/UPresets.h"

namespace {

using namespace orvid;
using test::TZipBuilder;
using test::TZipItem;
namespace fs = std::filesystem;

// A private application folder, temporary folder and work folder for the run, removed at exit.
struct TBenchFolders {
  std::string Path;
  TBenchFolders() {
    std::string pattern = (fs::temp_directory_path() / "orvid-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    Path = pattern;
    fs::create_directories(Path + "/tmp");
    ::setenv("XDG_DATA_HOME", Path.c_str(), 1);
    ::setenv("TMPDIR", (Path + "/tmp").c_str(), 1);
  }
  ~TBenchFolders() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = Path + "/" + name;
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
};

TBenchFolders& Folders() {
  static TBenchFolders f;
  return f;
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

// Starts a new peak: the kernel's high-water mark goes back to the present size.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string PresetText(int i) {
  TPreset p = BuiltInPreset(i % kBuiltInPresetCount);
  p.Category = TPresetCategory::pcCustom;
  p.Name = "Look " + std::to_string(i);
  p.NameKey.clear();
  return PresetToJson(p);
}

std::string HostileArchive(int kind) {
  const std::string preset = PresetText(1);
  TZipItem item;
  item.Name = "x.ovpreset";
  item.Data = preset;
  switch (kind) {
    case 0:  // lying size
      item.StatedSize = 10;
      return TZipBuilder().Item(item).Build();
    case 1:  // 1 GiB of zeros stated as 1 KiB
      item.Data = std::string(std::size_t(1) << 30, '\0');
      item.StatedSize = 1024;
      return TZipBuilder().Item(item).Build();
    case 2:  // CRC mismatch
      item.StatedCrc = 1;
      return TZipBuilder().Item(item).Build();
    case 3:  // names that lead out
      return TZipBuilder()
          .Add("../x.ovpreset", preset)
          .Add("/x.ovpreset", preset)
          .Add("C:x.ovpreset", preset)
          .Add("a\\..\\x.ovpreset", preset)
          .Build();
    case 4: {  // four deep
      std::string z = TZipBuilder().Add("p.ovpreset", preset).Build();
      for (int i = 0; i < 5; ++i) z = TZipBuilder().Stored("deeper.zip", z).Build();
      return z;
    }
    case 5: {  // 100,001 entries
      TZipBuilder b;
      for (int i = 0; i <= 100000; ++i) b.Stored(std::to_string(i) + ".xmp", "");
      return b.Build();
    }
    case 6: {  // the directory cut short
      const std::string good = TZipBuilder().Add("a.ovpreset", preset).Add("b.ovpreset", preset).Build();
      return good.substr(0, good.find("PK\x01\x02") + 30) + good.substr(good.size() - 22);
    }
    case 8: {  // uses up the 2 GiB with texts that fail at their first byte: inflation and disk alone
      TZipBuilder b;
      b.Add("big.zip", std::string(kMaxNestedArchiveBytes, '\0'));
      const std::string eight(kMaxImportFileBytes, 'x');
      for (int i = 0; i < 80; ++i) b.Add(orvid::test::Numbered("p", i, ".ovpreset"), eight);
      return b.Build();
    }
    default: {  // uses up the 2 GiB: a nested 1,500 MiB entry and 8 MiB preset entries, all honest
      TZipBuilder b;
      b.Add("big.zip", std::string(kMaxNestedArchiveBytes, '\0'));
      const std::string eight(kMaxImportFileBytes, ' ');
      for (int i = 0; i < 80; ++i) b.Add(orvid::test::Numbered("p", i, ".ovpreset"), eight);
      return b.Build();
    }
  }
}

const char* kHostileNames[] = {"lying size", "bomb", "crc", "names out", "four deep", "100001 entries",
                               "cut directory", "whole budget, blank texts", "whole budget, failing texts"};

void BM_HostileArchive(benchmark::State& state) {
  const std::string file = Folders().Write("hostile.zip", HostileArchive(static_cast<int>(state.range(0))));
  state.SetLabel(kHostileNames[state.range(0)]);
  long peakAbove = 0;
  for (auto _ : state) {
    const long before = StatusKb("VmRSS");
    ResetPeak();
    const TImportResult r = ImportPresets(file);
    peakAbove = std::max(peakAbove, StatusKb("VmHWM") - before);
    benchmark::DoNotOptimize(r.Unreadable.size());
  }
  state.counters["peak_MB_above"] = static_cast<double>(peakAbove) / 1024.0;
}
BENCHMARK(BM_HostileArchive)->DenseRange(0, 8)->Unit(benchmark::kMillisecond)->Iterations(1);

const std::string& FiveThousand() {
  static const std::string file = [] {
    TZipBuilder b;
    for (int i = 0; i < 5000; ++i) b.Add("Pack " + std::to_string(i / 100) + "/p" + std::to_string(i) + ".ovpreset", PresetText(i));
    return Folders().Write("five-thousand.zip", b.Build());
  }();
  return file;
}

void BM_Import5000(benchmark::State& state) {
  const std::string file = FiveThousand();
  for (auto _ : state) {
    const TImportResult r = ImportPresets(file);
    if (r.Collections.empty() || r.Collections[0].Presets.size() != 5000) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_Import5000)->Unit(benchmark::kMillisecond);

// Saving into an empty presets folder, and replacing a collection of 5,000 files that is there.
void BM_Save5000(benchmark::State& state) {
  const TImportResult r = ImportPresets(FiveThousand());
  const bool replace = state.range(0) != 0;
  for (auto _ : state) {
    if (!replace) {
      state.PauseTiming();
      std::error_code ec;
      fs::remove_all(PresetsFolder(), ec);
      state.ResumeTiming();
    }
    std::int32_t skipped = 0;
    if (SaveImportResult(r, skipped) != 5000) state.SkipWithError("wrong count");
  }
  state.SetLabel(replace ? "replacing" : "new");
}
BENCHMARK(BM_Save5000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WritePack1000(benchmark::State& state) {
  std::vector<TPreset> presets;
  for (int i = 0; i < 1000; ++i) {
    TPreset p = BuiltInPreset(i % kBuiltInPresetCount);
    p.Category = TPresetCategory::pcCustom;
    p.Name = "Look " + std::to_string(i % 300);  // repeated names take the -n suffixes
    presets.push_back(std::move(p));
  }
  const std::string target = Folders().Path + "/pack.ovpresets";
  for (auto _ : state) WritePresetPack(target, "Bench", presets);
}
BENCHMARK(BM_WritePack1000)->Unit(benchmark::kMillisecond);

}  // namespace
