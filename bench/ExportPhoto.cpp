#include <benchmark/benchmark.h>

#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

#include "bench/BenchImages.h"
#include "bench/BenchMain.h"
#include "core/UDopFile.h"
#include "export/UExporter.h"
#include "fixtures/TiffBuilder.h"

namespace {

namespace fs = std::filesystem;

// A 24 MP Bayer DNG with texture and noise in its sensor data, and a sidecar holding the typical
// export edit; written once, removed at exit.
struct TBenchPhoto {
  std::string Dir;
  std::string Path;
  TBenchPhoto() {
    Dir = (fs::temp_directory_path() / ("orvid-export-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(Dir + "/out");
    orvid::test::TDngOptions o;
    o.width = orvid::bench::kPhotoW;
    o.height = orvid::bench::kPhotoH;
    o.blackLevel = 256;
    o.whiteLevel = 16383;
    o.previews = {{true, 160, 120}};
    o.pixels.resize(static_cast<std::size_t>(o.width) * o.height);
    std::uint32_t state = 77;
    for (int y = 0; y < o.height; ++y)
      for (int x = 0; x < o.width; ++x) {
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(x) / o.width, v = static_cast<double>(y) / o.height;
        double s = 0.25 + 0.35 * u * (1 - v) + 0.08 * std::sin(x * 0.21) * std::cos(y * 0.17);
        if ((x / 300 + y / 300) % 2 == 0) s *= 0.6;  // edges
        s += (static_cast<double>(state >> 20) / 4096.0 - 0.5) * 0.02;
        const double value = 256 + std::clamp(s, 0.0, 1.0) * (16383 - 256);
        o.pixels[static_cast<std::size_t>(y) * o.width + x] = static_cast<std::uint16_t>(value);
      }
    Path = Dir + "/bench.dng";
    std::ofstream(Path, std::ios::binary) << orvid::test::BuildDng(o);
    orvid::WriteDopEdit(Path, orvid::bench::ExportEditState());
  }
  ~TBenchPhoto() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

const TBenchPhoto& Photo() {
  static const TBenchPhoto photo;
  return photo;
}

// Wall seconds and peak MiB of every run of each side, for the ratio printed at the end.
struct TRuns {
  std::vector<double> Wall, PeakMiB;
  void Add(double wall, double peakMiB) {
    Wall.push_back(wall);
    PeakMiB.push_back(peakMiB);
  }
};
TRuns gOurs, gDarktable;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What the child reports.
struct TChildReport {
  int Kind = -1;
  char Message[200] = {};
  orvid::TExportStageTimes Times;
  long PeakKiB = 0;  // VmHWM at the end
};

long VmHwmKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The whole export of the DNG to a full-size JPEG at quality 90 in a child process, so that wait4
// gives the wall time and the peak memory of the export alone. The parent never starts the thread
// pool, so the child starts it afresh.
void BM_ExportPhoto(benchmark::State& state) {
  const TBenchPhoto& photo = Photo();
  orvid::TExportSettings s = orvid::DefaultExportSettings();
  s.Format = orvid::efJpeg;
  s.Quality = 90;
  s.Folder = orvid::xfCustom;
  s.CustomFolder = photo.Dir + "/out";
  s.Conflict = orvid::xcOverwrite;
  TChildReport last;
  long peak = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      TChildReport r;
      const orvid::TExportOutcome out = orvid::ExportPhoto(photo.Path, 1, 1, s, {}, {}, nullptr, &r.Times);
      r.Kind = out.Kind;
      std::snprintf(r.Message, sizeof r.Message, "%s", out.Message.c_str());
      r.PeakKiB = VmHwmKiB();
      (void)!write(fds[1], &r, sizeof r);
      _exit(0);
    }
    close(fds[1]);
    TChildReport r;
    const bool got = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    if (!got || r.Kind != orvid::okDone) {
      state.SkipWithError(got ? r.Message : "the child gave no report");
      return;
    }
    last = r;
    peak = usage.ru_maxrss;
    gOurs.Add(wall, static_cast<double>(peak) / 1024.0);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["develop_s"] = last.Times.Develop;
  state.counters["rows_s"] = last.Times.Render.Rows;
  state.counters["detail_s"] = last.Times.Render.Detail;
  state.counters["watermark_s"] = last.Times.Render.Watermark;
  state.counters["encode_s"] = last.Times.Encode;
  state.counters["write_s"] = last.Times.Write;
}
BENCHMARK(BM_ExportPhoto)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// darktable-cli on PATH, or empty.
std::string FindDarktableCli() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/darktable-cli";
    struct stat st{};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

// The same DNG exported by darktable-cli the same way: full size, JPEG quality 90, high quality
// processing, a configuration folder and library of its own. Wall time and peak memory of its
// process come from wait4 as for ours.
void BM_DarktableExport(benchmark::State& state) {
  const std::string cli = FindDarktableCli();
  if (cli.empty()) {
    state.SkipWithError("darktable-cli is not installed: no comparison in this run");
    return;
  }
  const TBenchPhoto& photo = Photo();
  const std::string config = photo.Dir + "/darktable-config";
  const std::string out = photo.Dir + "/out/darktable.jpg";
  fs::create_directories(config);
  std::vector<std::string> args = {cli,      photo.Path, out,       "--width", "0",
                                   "--height", "0",        "--hq",    "true",   "--core",
                                   "--configdir", config,  "--library", ":memory:", "--conf",
                                   "plugins/imageio/format/jpeg/quality=90"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  long peak = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(out, ec);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int err = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
      state.SkipWithError(("darktable-cli could not be started: " + std::string(std::strerror(err))).c_str());
      return;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(out)) {
      state.SkipWithError("darktable-cli did not export the photo");
      return;
    }
    peak = usage.ru_maxrss;
    gDarktable.Add(wall, static_cast<double>(peak) / 1024.0);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_DarktableExport)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

// Both sides' medians set against each other, with the goals: our wall time at most 0.2 x
// darktable-cli's (0.15 x the stretch), our peak memory at most 0.5 x.
void PrintRatios() {
  if (gOurs.Wall.empty() || gDarktable.Wall.empty()) {
    std::printf("No ratio: %s\n", gOurs.Wall.empty() ? "our export did not run" : "darktable-cli did not run");
    return;
  }
  const double wall = Median(gOurs.Wall), theirWall = Median(gDarktable.Wall);
  const double peak = Median(gOurs.PeakMiB), theirPeak = Median(gDarktable.PeakMiB);
  std::printf("Orvid / darktable-cli (medians): wall %.0f / %.0f ms = %.3f x (goal <= 0.2 x, stretch 0.15 x); "
              "peak memory %.1f / %.1f MiB = %.3f x (goal <= 0.5 x)\n",
              wall * 1000, theirWall * 1000, wall / theirWall, peak, theirPeak, peak / theirPeak);
}

}  // namespace

int main(int argc, char** argv) {
  orvid::StartWithHugePageMalloc(argv);
  if (!orvid::bench::RunNamedBenchmarks(argc, argv)) return 1;
  PrintRatios();
  return 0;
}
