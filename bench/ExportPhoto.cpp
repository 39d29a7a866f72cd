// The export of 24 MP DNGs to full-size JPEG files at quality 90, set against darktable-cli on the
// same photos: one photo, and a batch of ten as the export dialog's worker runs it. The sides take
// turns (Orvid's photo, darktable-cli's photo, Orvid's batch, darktable-cli's batch, three rounds)
// so that a change in the machine's load reaches both; each run is a process of its own, so wait4
// gives its wall time, its processor time (user and kernel), its page faults and its peak memory.
// Pin both sides to the same cores with taskset (children inherit it):
//
//   taskset -c 0-3 build-bench/bench/orvid_bench_ExportPhoto [--in_flight=N] [--reads_ahead=N] [--form=dng|ljpeg|orf|edited]
//
// --in_flight sets how many photos of the batch are in flight at once (the program takes it from
// the cores and the memory it has; 1 is one photo after the other), --reads_ahead how many more
// photos may have their sensor data read meanwhile (the program's choice likewise). --form
// chooses the photos: uncompressed 24 MP DNGs (the default), 24 MP DNGs of lossless-JPEG tiles of
// 256, or 20 MP Olympus ORFs in the camera's own compression. --form=edited sets the uncompressed
// DNGs with no sidecar against the same photos with an edit on every tab (white balance, tone,
// a curve, colour grading, sharpening and noise reduction, a turned 16:9 crop with a lens profile,
// a gradient mask, two heal spots), and against each tab's edit alone: one photo and the batch,
// with the stage times of one photo. --export_once[=VARIANT] exports the first photo once in this
// process (for a profiler), VARIANT naming the edit of --form=edited ("plain", "edited" or a tab).
//
// The last lines set the medians against each other: wall time, memory, processor seconds per
// wall second (how many cores were busy) and page faults per photo.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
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
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

#include "bench/BenchChild.h"
#include "bench/BenchImages.h"
#include "bench/BenchMain.h"
#include "core/UDopFile.h"
#include "core/UEditParams.h"
#include "decode/ULensfun.h"
#include "develop/UGeometry.h"
#include "develop/UMasks.h"
#include "develop/USpots.h"
#include "develop/UToneCurve.h"
#include "core/UMachine.h"
#include "export/UDevelopAhead.h"
#include "export/UExporter.h"
#include "export/ui/UExportThread.h"
#include "fixtures/RawLayoutBuilder.h"
#include "fixtures/TiffBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 10;
int gInFlight = 0;  // 0: as the program decides
int gReadsAhead = -1;  // below 0: as the program decides
enum class TForm { Dng, LosslessDng, Orf, Edited };
TForm gForm = TForm::Dng;

// Ten Bayer photos with texture and noise in their sensor data (each its own noise), and a sidecar
// holding the typical export edit; written once, removed at exit.
struct TBenchPhotos {
  std::string Dir;
  std::vector<std::string> Paths;
  explicit TBenchPhotos(int count = kBatch) {
    Dir = (fs::temp_directory_path() / ("orvid-export-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(Dir + "/in");
    orvid::test::TDngOptions o;
    // The Olympus sensor of 20 MP.
    o.width = gForm == TForm::Orf ? 5184 : orvid::bench::kPhotoW;
    o.height = gForm == TForm::Orf ? 3888 : orvid::bench::kPhotoH;
    o.blackLevel = 256;
    o.whiteLevel = gForm == TForm::Orf ? 4095 : 16383;
    o.previews = {{true, 160, 120}};
    o.losslessJpeg = gForm == TForm::LosslessDng;
    o.jpegTile = 256;
    o.jpegBits = 14;
    std::vector<float> signal(static_cast<std::size_t>(o.width) * o.height);
    for (int y = 0; y < o.height; ++y)
      for (int x = 0; x < o.width; ++x) {
        const double u = static_cast<double>(x) / o.width, v = static_cast<double>(y) / o.height;
        double s = 0.25 + 0.35 * u * (1 - v) + 0.08 * std::sin(x * 0.21) * std::cos(y * 0.17);
        if ((x / 300 + y / 300) % 2 == 0) s *= 0.6;  // edges
        signal[static_cast<std::size_t>(y) * o.width + x] = static_cast<float>(s);
      }
    o.pixels.resize(signal.size());
    for (int i = 0; i < count; ++i) {
      std::uint32_t state = 77u + 1000u * static_cast<std::uint32_t>(i);
      for (std::size_t p = 0; p < signal.size(); ++p) {
        state = state * 1664525u + 1013904223u;
        const double s = signal[p] + (static_cast<double>(state >> 20) / 4096.0 - 0.5) * 0.02;
        o.pixels[p] = static_cast<std::uint16_t>(o.blackLevel + std::clamp(s, 0.0, 1.0) * (o.whiteLevel - o.blackLevel));
      }
      char name[32];
      std::snprintf(name, sizeof name, "/in/photo_%02d.%s", i, gForm == TForm::Orf ? "orf" : "dng");
      Paths.push_back(Dir + name);
      using orvid::test::TRawLayout;
      std::ofstream(Paths.back(), std::ios::binary)
          << (gForm == TForm::Orf ? orvid::test::BuildLayoutRaw(
                                        TRawLayout::OlympusCompressed, o.width, o.height,
                                        orvid::test::LayoutData(TRawLayout::OlympusCompressed, o.width, o.height, o.pixels),
                                        true, true)
                                  : orvid::test::BuildDng(o));
      if (gForm != TForm::Edited) orvid::WriteDopEdit(Paths.back(), orvid::bench::ExportEditState());
    }
    // The photos reach the disk before the first run: their write-back would otherwise take the
    // kernel's time in the middle of whichever run comes first.
    ::sync();
    // Our runs are children forked from here: the heap that made the photos goes back to the
    // system first, or their memory would be pages shared with this process, each first write to
    // one a copy instead of a fresh page (a cost a started program never pays).
    ::malloc_trim(0);
  }
  ~TBenchPhotos() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // An empty folder for one run's files.
  std::string FreshOut(const std::string& name) const {
    const std::string out = Dir + "/" + name;
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    return out;
  }
};

const TBenchPhotos& Photos() {
  static const TBenchPhotos photos;
  return photos;
}

// What wait4 tells of one run.
struct TRun {
  double Wall = 0;  // seconds
  double Cpu = 0;   // user + kernel seconds
  double Sys = 0;   // kernel seconds
  double Faults = 0;  // minor page faults
  double PeakMiB = 0;
};

TRun RunOf(double wall, const rusage& usage) {
  TRun r;
  r.Wall = wall;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  r.Sys = seconds(usage.ru_stime);
  r.Cpu = seconds(usage.ru_utime) + r.Sys;
  r.Faults = static_cast<double>(usage.ru_minflt);
  r.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

// Every run of each side and kind ("Orvid/photo", "darktable-cli/batch", ...).
std::map<std::string, std::vector<TRun>> gRuns;

// What our child process reports.
struct TChildReport {
  int Failed = -1;  // photos not exported
  char Message[200] = {};
  orvid::TExportStageTimes Times;
};

// `work` in a child process (the parent never starts the thread pool, so the child starts it
// afresh, as the program does); false with the message when it failed.
bool RunOurs(const std::function<TChildReport()>& work, TRun& run, std::string& message,
             orvid::TExportStageTimes* times = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  TChildReport r;
  int status = 0;
  rusage usage{};
  const bool got = orvid::bench::RunInChild(work, r, status, &usage);
  run = RunOf(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage);
  if (got && times != nullptr) *times = r.Times;
  if (!got || r.Failed != 0) {
    message = got ? r.Message : "the child gave no report";
    return false;
  }
  return true;
}

orvid::TExportSettings OurSettings(const std::string& out) {
  orvid::TExportSettings s = orvid::DefaultExportSettings();
  s.Format = orvid::efJpeg;
  s.Quality = 90;
  s.Folder = orvid::xfCustom;
  s.CustomFolder = out;
  s.Conflict = orvid::xcOverwrite;
  return s;
}

void Report(benchmark::State& state, const std::string& name, const TRun& run, int photos) {
  state.SetIterationTime(run.Wall);
  gRuns[name].push_back(run);
  state.counters["cpu_s"] = run.Cpu;
  state.counters["sys_s"] = run.Sys;
  state.counters["cores_busy"] = run.Cpu / run.Wall;
  state.counters["faults_per_photo"] = run.Faults / photos;
  state.counters["peak_MiB"] = run.PeakMiB;
}

// One photo's export, in the child RunOurs starts.
TChildReport ExportPhotoInChild(const std::string& path, const orvid::TExportSettings& s) {
  TChildReport r;
  const orvid::TExportOutcome out = orvid::ExportPhoto(path, 1, 1, s, {}, {}, nullptr, &r.Times);
  r.Failed = out.Kind == orvid::okDone ? 0 : 1;
  std::snprintf(r.Message, sizeof r.Message, "%s", out.Message.c_str());
  return r;
}

// The batch as the export dialog starts it, in the child RunOurs starts: its worker thread over
// the ten photos.
TChildReport ExportBatchInChild(const std::vector<std::string>& paths, const orvid::TExportSettings& s) {
  TChildReport r;
  orvid::TExportRunner runner = orvid::DefaultExportRunner();
  runner.InFlight = gInFlight;
  runner.ReadsAhead = gReadsAhead;
  orvid::TExportThread worker(paths, s, runner);
  worker.Start();
  worker.WaitFor();
  const std::vector<orvid::TExportOutcome> outcomes = worker.Outcomes();
  r.Failed = static_cast<int>(paths.size() - outcomes.size());
  for (const orvid::TExportOutcome& o : outcomes)
    if (o.Kind != orvid::okDone) {
      ++r.Failed;
      std::snprintf(r.Message, sizeof r.Message, "%s", o.Message.c_str());
    }
  if (r.Failed != 0 && r.Message[0] == 0) std::snprintf(r.Message, sizeof r.Message, "photos missing");
  return r;
}

void BM_OrvidPhoto(benchmark::State& state) {
  const TBenchPhotos& photos = Photos();
  const orvid::TExportSettings s = OurSettings(photos.FreshOut("orvid-photo"));
  for (auto _ : state) {
    TRun run;
    std::string message;
    orvid::TExportStageTimes times;
    if (!RunOurs([&] { return ExportPhotoInChild(photos.Paths.front(), s); }, run, message, &times)) {
      state.SkipWithError(message.c_str());
      return;
    }
    Report(state, "Orvid/photo", run, 1);
    // Where one photo's time went, in the child.
    state.counters["decode_ms"] = times.Decode * 1000;
    state.counters["develop_ms"] = times.Develop * 1000;
    state.counters["rows_ms"] = times.Render.Rows * 1000;
    state.counters["detail_ms"] = times.Render.Detail * 1000;
    state.counters["encode_ms"] = times.Encode * 1000;
    state.counters["write_ms"] = times.Write * 1000;
  }
}

void BM_OrvidBatch(benchmark::State& state) {
  const TBenchPhotos& photos = Photos();
  const orvid::TExportSettings s = OurSettings(photos.FreshOut("orvid-batch"));
  for (auto _ : state) {
    TRun run;
    std::string message;
    if (!RunOurs([&] { return ExportBatchInChild(photos.Paths, s); }, run, message)) {
      state.SkipWithError(message.c_str());
      return;
    }
    Report(state, "Orvid/batch", run, kBatch);
  }
}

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

// darktable-cli exporting the photos the same way: full size, JPEG quality 90, high quality
// processing, a configuration folder and library of its own; all photos of a batch in one run.
void RunDarktable(benchmark::State& state, const std::string& name, const std::vector<std::string>& inputs) {
  const std::string cli = FindDarktableCli();
  if (cli.empty()) {
    state.SkipWithError("darktable-cli is not installed: no comparison in this run");
    return;
  }
  const TBenchPhotos& photos = Photos();
  const std::string config = photos.Dir + "/darktable-config";
  fs::create_directories(config);
  for (auto _ : state) {
    const std::string out = photos.FreshOut("darktable-" + std::to_string(inputs.size()));
    // The destination first (a pattern with each photo's name), then the photos.
    std::vector<std::string> args = {cli, out + "/$(FILE_NAME)"};
    for (const std::string& in : inputs) {
      args.push_back("--import");
      args.push_back(in);
    }
    for (const char* a : {"--out-ext", "jpg", "--width", "0", "--height", "0", "--hq", "true", "--core", "--configdir"})
      args.push_back(a);
    args.push_back(config);
    for (const char* a : {"--library", ":memory:", "--conf", "plugins/imageio/format/jpeg/quality=90"}) args.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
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
    const TRun run = RunOf(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage);
    std::size_t written = 0;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".jpg") ++written;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || written != inputs.size()) {
      state.SkipWithError("darktable-cli did not export the photos");
      return;
    }
    Report(state, name, run, static_cast<int>(inputs.size()));
  }
}

void BM_DarktablePhoto(benchmark::State& state) { RunDarktable(state, "darktable-cli/photo", {Photos().Paths.front()}); }
void BM_DarktableBatch(benchmark::State& state) { RunDarktable(state, "darktable-cli/batch", Photos().Paths); }

// ---- The edited photo ----

// The first rectilinear lens of the lensfun data with a distortion calibration, as a profile text,
// and the focal length of that calibration; empty without the data. Looked up in a child: reading
// the data starts the thread pool, which the parent must not have when it forks the exports, and
// each export reads the data itself, as a program's first export does.
std::string LensProfileText(double& focal) {
  struct TFound {
    char Id[1024];
    double Focal;
  };
  TFound found{};
  int status = 0;
  const bool got = orvid::bench::RunInChild(
      [] {
        TFound f{};
        const orvid::TLensfunDb* db = orvid::LensfunDatabase();
        if (db == nullptr) return f;
        for (const orvid::TLfLens* lens : db->LensesFor(orvid::TLfCamera{}, false)) {
          if (lens->LensType != "rectilinear") continue;
          for (const orvid::TLfCalib& c : lens->Calibs)
            if (c.Kind == orvid::lckDist && c.Focal > 0 && c.Model != "none" && lens->Id().size() < sizeof f.Id) {
              std::snprintf(f.Id, sizeof f.Id, "%s", lens->Id().c_str());
              f.Focal = c.Focal;
              return f;
            }
        }
        return f;
      },
      found, status);
  if (!got || found.Id[0] == 0) return {};
  focal = found.Focal;
  return "lf:" + std::string(found.Id);
}

// One tab's edit, as the window makes it.
struct TTabEdit {
  const char* Name;
  std::vector<orvid::TEditChange> Changes;
};

std::vector<TTabEdit> MakeTabEdits() {
  using orvid::TEditChange;
  std::vector<TTabEdit> tabs;
  tabs.push_back({"base",
                  {TEditChange::Number("g.wbKelvin", 6200), TEditChange::Number("g.exposure", 0.4),
                   TEditChange::Number("g.highlights", -40), TEditChange::Number("g.shadows", 35)}});
  tabs.push_back({"curve",
                  {TEditChange::Text("g.curveLuma", orvid::CurveToJson({{0, 0}, {0.25, 0.2}, {0.75, 0.82}, {1, 1}}))}});
  tabs.push_back({"color",
                  {TEditChange::Number("g.gradeShadowsHue", 210), TEditChange::Number("g.gradeShadowsSat", 25),
                   TEditChange::Number("g.gradeHighlightsHue", 45), TEditChange::Number("g.gradeHighlightsSat", 20)}});
  tabs.push_back({"detail", {TEditChange::Number("g.sharpAmount", 60), TEditChange::Number("g.noiseLum", 20)}});
  // The 16:9 crop the shape picker makes around the turned picture, and the lens profile.
  orvid::TGeometrySettings g;
  g.Angle = 2.5;
  g.Aspect = 4;
  const double w = orvid::bench::kPhotoW, h = orvid::bench::kPhotoH;
  const orvid::TRectD r = orvid::CropForAspect(orvid::bench::kPhotoW, orvid::bench::kPhotoH, g,
                                               orvid::AspectRatioOf(4, w, h));
  std::vector<TEditChange> geometry = {TEditChange::Number("g.angle", 2.5), TEditChange::Number("g.cropAspect", 4),
                                       TEditChange::Number("g.cropL", r.L / w), TEditChange::Number("g.cropT", r.T / h),
                                       TEditChange::Number("g.cropR", r.R / w), TEditChange::Number("g.cropB", r.B / h)};
  double focal = 0;
  const std::string lens = LensProfileText(focal);
  if (!lens.empty()) {
    geometry.push_back(TEditChange::Text("g.lensProfile", lens));
    geometry.push_back(TEditChange::Number("g.lensFocal", focal));
  } else {
    std::fprintf(stderr, "no lensfun data: the geometry edit has no lens profile\n");
  }
  tabs.push_back({"geometry", geometry});
  orvid::TMask mask = orvid::MakeMask(1, orvid::MakeLinearComponent(0.5, 0.0, 0.5, 0.45, orvid::TMaskOp::moAdd));
  tabs.push_back({"masks",
                  {TEditChange::Text(std::string(orvid::kMasksKey), orvid::MasksToJson({mask})),
                   TEditChange::Number(orvid::ParamKey(orvid::MaskScope(1), "exposure"), -1.2)}});
  const orvid::TSpots spots = {
      orvid::MakeSpot(0.3, 0.6, 0.34, 0.6, 0.02, 0.5, orvid::TSpotMode::smHeal),
      orvid::MakeSpot(0.7, 0.3, 0.7, 0.36, 0.015, 0.5, orvid::TSpotMode::smHeal)};
  tabs.push_back({"retouch", {TEditChange::Text(std::string(orvid::kSpotsKey), orvid::SpotsToJson(spots))}});
  return tabs;
}

const std::vector<TTabEdit>& TabEdits() {
  static const std::vector<TTabEdit> tabs = MakeTabEdits();
  return tabs;
}

// "plain" (no sidecar), "edited" (every tab) or a tab's name.
orvid::IEditState VariantState(const std::string& variant) {
  if (variant == "plain") return nullptr;
  std::vector<orvid::TEditChange> changes;
  for (const TTabEdit& t : TabEdits())
    if (variant == "edited" || variant == t.Name) changes.insert(changes.end(), t.Changes.begin(), t.Changes.end());
  return orvid::EmptyEditState()->Apply(changes);
}

// Every photo's sidecar as the variant has it.
void SetSidecars(const std::string& variant, const TBenchPhotos& photos = Photos()) {
  const orvid::IEditState state = VariantState(variant);
  for (const std::string& photo : photos.Paths) {
    std::error_code ec;
    fs::remove(orvid::DopPath(photo), ec);
    if (state) orvid::WriteDopEdit(photo, state);
  }
  ::sync();
}

// Stage times of each variant's one-photo runs.
std::map<std::string, std::vector<orvid::TExportStageTimes>> gStages;
// The FNV-1a digest of each variant's exported file, to tell a change of the bytes.
std::map<std::string, std::uint64_t> gDigests;

std::uint64_t DigestOfJpegIn(const std::string& folder) {
  std::uint64_t digest = 14695981039346656037ull;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".jpg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i)
        digest = (digest ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
      if (!in) break;
    }
  }
  return digest;
}

void BM_VariantPhoto(benchmark::State& state, const std::string& variant) {
  SetSidecars(variant);
  const std::string out = Photos().FreshOut("variant-photo");
  const orvid::TExportSettings s = OurSettings(out);
  for (auto _ : state) {
    TRun run;
    std::string message;
    orvid::TExportStageTimes times;
    if (!RunOurs([&] { return ExportPhotoInChild(Photos().Paths.front(), s); }, run, message, &times)) {
      state.SkipWithError(message.c_str());
      return;
    }
    Report(state, variant + "/photo", run, 1);
    gStages[variant].push_back(times);
    gDigests[variant] = DigestOfJpegIn(out);
  }
}

void BM_VariantBatch(benchmark::State& state, const std::string& variant) {
  SetSidecars(variant);
  const orvid::TExportSettings s = OurSettings(Photos().FreshOut("variant-batch"));
  for (auto _ : state) {
    TRun run;
    std::string message;
    if (!RunOurs([&] { return ExportBatchInChild(Photos().Paths, s); }, run, message)) {
      state.SkipWithError(message.c_str());
      return;
    }
    Report(state, variant + "/batch", run, kBatch);
  }
}

std::vector<std::string> Variants() {
  std::vector<std::string> v = {"plain", "edited"};
  for (const TTabEdit& t : TabEdits()) v.push_back(t.Name);
  return v;
}

// The variants in turns, so that a change in the machine's load reaches all of them.
void RegisterEditedRounds(int rounds) {
  for (int r = 1; r <= rounds; ++r)
    for (const std::string& variant : Variants()) {
      const std::string suffix = "/" + variant + "/round:" + std::to_string(r);
      benchmark::RegisterBenchmark(("Photo" + suffix).c_str(), BM_VariantPhoto, variant)
          ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
      benchmark::RegisterBenchmark(("Batch" + suffix).c_str(), BM_VariantBatch, variant)
          ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    }
}

// The rounds, each side in turn.
void RegisterRounds(int rounds) {
  for (int r = 1; r <= rounds; ++r) {
    const std::string round = "/round:" + std::to_string(r);
    for (const auto& [name, fn] :
         std::vector<std::pair<std::string, void (*)(benchmark::State&)>>{{"OrvidPhoto", BM_OrvidPhoto},
                                                                           {"DarktablePhoto", BM_DarktablePhoto},
                                                                           {"OrvidBatch", BM_OrvidBatch},
                                                                           {"DarktableBatch", BM_DarktableBatch}})
      benchmark::RegisterBenchmark((name + round).c_str(), fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double MedianOf(const std::vector<TRun>& runs, double TRun::*field) {
  std::vector<double> v;
  for (const TRun& r : runs) v.push_back(r.*field);
  return Median(v);
}

// Both sides' medians set against each other, with the goals.
void PrintRatios(const char* kind, int photos, double wallGoal, double memoryGoal) {
  const std::vector<TRun>& ours = gRuns["Orvid/" + std::string(kind)];
  const std::vector<TRun>& theirs = gRuns["darktable-cli/" + std::string(kind)];
  if (ours.empty()) return;
  const double wall = MedianOf(ours, &TRun::Wall), cpu = MedianOf(ours, &TRun::Cpu), sys = MedianOf(ours, &TRun::Sys);
  const double faults = MedianOf(ours, &TRun::Faults) / photos, peak = MedianOf(ours, &TRun::PeakMiB);
  std::printf("%s (%d): Orvid %.0f ms, %.2f CPU-s (%.0f %% in the kernel), %.2f cores busy, %.0f page faults a photo, "
              "peak %.0f MiB\n",
              kind, photos, wall * 1000, cpu, 100 * sys / cpu, cpu / wall, faults, peak);
  if (theirs.empty()) {
    std::printf("  no darktable-cli run to compare with\n");
    return;
  }
  const double theirWall = MedianOf(theirs, &TRun::Wall), theirPeak = MedianOf(theirs, &TRun::PeakMiB);
  std::printf("  darktable-cli %.0f ms, %.2f CPU-s, %.0f page faults a photo, peak %.0f MiB\n", theirWall * 1000,
              MedianOf(theirs, &TRun::Cpu), MedianOf(theirs, &TRun::Faults) / photos, theirPeak);
  char goal[32] = "no goal";
  if (wallGoal > 0) std::snprintf(goal, sizeof goal, "goal <= %.3g x", wallGoal);
  std::printf("  Orvid / darktable-cli (medians of %zu and %zu): wall %.3f x (%s); peak memory %.3f x (goal <= %.2f x)\n",
              ours.size(), theirs.size(), wall / theirWall, goal, peak / theirPeak, memoryGoal);
}

// The stage times of one photo (medians over the rounds), a line per variant.
void PrintStages(const std::string& variant) {
  const std::vector<orvid::TExportStageTimes>& all = gStages[variant];
  if (all.empty()) return;
  const auto median = [&](auto field) {
    std::vector<double> v;
    for (const orvid::TExportStageTimes& t : all) v.push_back(field(t) * 1000);
    return Median(v);
  };
  const std::vector<TRun>& runs = gRuns[variant + "/photo"];
  std::printf("  %-8s wall %5.0f ms, %.2f cores busy, peak %4.0f MiB | decode %4.0f  develop %4.0f  rows %4.0f  "
              "detail %4.0f  encode %4.0f  write %3.0f ms | bytes %016llx\n",
              variant.c_str(), MedianOf(runs, &TRun::Wall) * 1000, MedianOf(runs, &TRun::Cpu) / MedianOf(runs, &TRun::Wall),
              MedianOf(runs, &TRun::PeakMiB), median([](const auto& t) { return t.Decode; }),
              median([](const auto& t) { return t.Develop; }), median([](const auto& t) { return t.Render.Rows; }),
              median([](const auto& t) { return t.Render.Detail; }), median([](const auto& t) { return t.Encode; }),
              median([](const auto& t) { return t.Write; }), static_cast<unsigned long long>(gDigests[variant]));
}

// The edited photo and each tab's edit set against the plain photo.
void PrintEdited() {
  std::printf("one photo, medians (stage times in the child):\n");
  for (const std::string& v : Variants()) PrintStages(v);
  for (const char* kind : {"photo", "batch"}) {
    const std::vector<TRun>& plain = gRuns["plain/" + std::string(kind)];
    if (plain.empty()) continue;
    const double base = MedianOf(plain, &TRun::Wall);
    const char* what = std::strcmp(kind, "photo") == 0 ? "one photo" : "batch of 10";
    std::printf("%s: plain %.0f ms, %.0f MiB peak\n", what, base * 1000, MedianOf(plain, &TRun::PeakMiB));
    const std::vector<TRun>& edited = gRuns["edited/" + std::string(kind)];
    if (!edited.empty())
      std::printf("edited / plain wall %.3f (%s, %.0f ms; goal <= 1.5 x)\n", MedianOf(edited, &TRun::Wall) / base, what,
                  MedianOf(edited, &TRun::Wall) * 1000);
    for (const TTabEdit& t : TabEdits()) {
      const std::vector<TRun>& runs = gRuns[std::string(t.Name) + "/" + kind];
      if (runs.empty()) continue;
      std::printf("tab %s adds %.3f (%s, %.0f ms; goal <= 0.25)\n", t.Name, MedianOf(runs, &TRun::Wall) / base - 1,
                  what, MedianOf(runs, &TRun::Wall) * 1000);
    }
    // Processor seconds say the same with less of the machine's load in them.
    const double baseCpu = MedianOf(plain, &TRun::Cpu);
    std::printf("  in processor seconds: plain %.2f", baseCpu);
    if (!edited.empty()) std::printf(", edited / plain %.3f", MedianOf(edited, &TRun::Cpu) / baseCpu);
    for (const TTabEdit& t : TabEdits()) {
      const std::vector<TRun>& runs = gRuns[std::string(t.Name) + "/" + kind];
      if (!runs.empty()) std::printf(", %s adds %.3f", t.Name, MedianOf(runs, &TRun::Cpu) / baseCpu - 1);
    }
    std::printf("\n");
  }
}

// One export of the first photo in this process, with no child and no rounds, for a profiler
// (valgrind's callgrind, say): its stage times and the digest of its file. `variant` names an
// edit of --form=edited, or "" for the form's own sidecar.
int ExportOnce(const std::string& variant) {
  const TBenchPhotos photos(1);
  if (gForm == TForm::Edited) SetSidecars(variant, photos);
  const std::string out = photos.FreshOut("once");
  orvid::TExportStageTimes t;
  const auto start = std::chrono::steady_clock::now();
  const orvid::TExportOutcome done = orvid::ExportPhoto(photos.Paths.front(), 1, 1, OurSettings(out), {}, {}, nullptr, &t);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (done.Kind != orvid::okDone) {
    std::fprintf(stderr, "the export failed: %s\n", done.Message.c_str());
    return 1;
  }
  std::printf("%s: %.0f ms | decode %.0f  develop %.0f  rows %.0f  detail %.0f  encode %.0f  write %.0f ms | "
              "%lld bytes %016llx\n",
              variant.empty() ? "photo" : variant.c_str(), wall * 1000, t.Decode * 1000, t.Develop * 1000,
              t.Render.Rows * 1000, t.Render.Detail * 1000, t.Encode * 1000, t.Write * 1000,
              static_cast<long long>(done.Bytes), static_cast<unsigned long long>(DigestOfJpegIn(out)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvid::StartWithMallocTunables(argv);
  int kept = 1;
  std::optional<std::string> once;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--in_flight=", 12) == 0)
      gInFlight = std::max(0, std::atoi(argv[i] + 12));
    else if (std::strncmp(argv[i], "--reads_ahead=", 14) == 0)
      gReadsAhead = std::max(0, std::atoi(argv[i] + 14));
    else if (std::strcmp(argv[i], "--form=ljpeg") == 0)
      gForm = TForm::LosslessDng;
    else if (std::strcmp(argv[i], "--form=orf") == 0)
      gForm = TForm::Orf;
    else if (std::strcmp(argv[i], "--form=edited") == 0)
      gForm = TForm::Edited;
    else if (std::strcmp(argv[i], "--export_once") == 0)
      once = "";
    else if (std::strncmp(argv[i], "--export_once=", 14) == 0)
      once = argv[i] + 14;
    else if (std::strcmp(argv[i], "--form=dng") != 0)
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (once) return ExportOnce(*once);
  if (gForm == TForm::Edited)
    RegisterEditedRounds(3);
  else
    RegisterRounds(3);
  double before[3] = {0, 0, 0};
  getloadavg(before, 3);
  if (!orvid::bench::RunNamedBenchmarks(argc, argv)) return 1;
  double after[3] = {0, 0, 0};
  getloadavg(after, 3);
  std::printf("\nbuilt by %s, %s\n", orvid::bench::BuildCompiler(), orvid::bench::BuildFlags());
  const int inFlight = gInFlight > 0 ? gInFlight : orvid::ExportPhotosInFlight();
  std::printf("%s: %d cores, %d photos in flight, %d read ahead, load %.1f before and %.1f after\n",
              gForm == TForm::Orf           ? "20 MP compressed ORFs"
              : gForm == TForm::LosslessDng ? "24 MP lossless-JPEG DNGs"
              : gForm == TForm::Edited      ? "24 MP DNGs, plain and edited"
                                            : "24 MP DNGs",
              orvid::UsableCores(), inFlight, gReadsAhead >= 0 ? gReadsAhead : orvid::ExportReadsAhead(inFlight),
              before[0], after[0]);
  if (gForm == TForm::Edited) {
    PrintEdited();
    return 0;
  }
  // An ORF's one photo is mostly the library's unpack on one core: its time has no goal.
  const bool orf = gForm == TForm::Orf;
  PrintRatios("photo", 1, orf ? 0 : 0.07, orf ? 0.35 : 0.30);
  PrintRatios("batch", kBatch, orf ? 0.12 : 0.055, orf ? 0.35 : 0.30);
  return 0;
}
