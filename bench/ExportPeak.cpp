// The memory one photo's export holds at its peak, measured, set against what the export asks for
// before it begins (ExportPeakOf). Each export runs in a child process of its own: its peak of
// resident memory over what it held before (the kernel's high-water mark, reset first; "rss-all" is
// the whole mark) and its peak of live heap bytes (glibc's figures, read every 200 microseconds on a
// thread of its own).
//
//   build-bench/bench/orvid_bench_ExportPeak [--cases=NAME,...] [--cgroup=DIR --limit=MB [--cache=MB]]
//
// A case is a photo size and a format: dng24-jpeg, dng24-png16, dng24-tiff16, dng8-jpeg,
// dng8-png16, dng8-tiff16, dng100-jpeg, dng100-png16 (24, 8 and 100 MP DNGs with noise in their
// data and the typical export edit), and image files of 15000 x 15000 with noise, as TIFF, JPEG
// and PNG: tif15k-jpeg, jpg15k-jpeg, png15k-jpeg, tif15k-tiff16, tif15k-png16. Without --cases
// the 24 and 8 MP ones run.
//
// With --cgroup (a memory control group's folder, v1 or v2, that this process may write) each child
// joins that group with its limit set to --limit MiB, reads the photo and --cache MiB of another file
// twice (so that the group's file cache is mostly on the active list, as a photo read again makes
// it), says the room it reads, and exports: the line tells whether the photo was exported, refused
// with its message, or the process was killed.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchImages.h"
#include "core/UDopFile.h"
#include "core/UHugePages.h"
#include "core/UMachine.h"
#include "develop/UMemoryRoom.h"
#include "develop/UPixelBufferPool.h"
#include "export/UExporter.h"
#include "export/UJpegWriter.h"
#include "export/UPngWriter.h"
#include "export/UTiffWriter.h"
#include "fixtures/ExportPeakOf.h"
#include "fixtures/TiffBuilder.h"

namespace {

namespace fs = std::filesystem;
constexpr double kMiB = 1024.0 * 1024.0;

// The photo's file: a DNG, or an image file of 8 bits a channel.
enum class TSource { Dng, Tiff, Jpeg, Png };

struct TCase {
  const char* Name;
  TSource Source;
  int Width, Height;
  orvid::TExportFormat Format;
  int Bits;
  bool ByDefault;
};
constexpr TSource kDng = TSource::Dng;
const TCase kCases[] = {
    {"dng24-jpeg", kDng, 6000, 4000, orvid::efJpeg, 8, true},
    {"dng24-png16", kDng, 6000, 4000, orvid::efPng, 16, true},
    {"dng24-tiff16", kDng, 6000, 4000, orvid::efTiff, 16, true},
    {"dng8-jpeg", kDng, 3464, 2309, orvid::efJpeg, 8, true},
    {"dng8-png16", kDng, 3464, 2309, orvid::efPng, 16, true},
    {"dng8-tiff16", kDng, 3464, 2309, orvid::efTiff, 16, true},
    {"dng100-jpeg", kDng, 12240, 8160, orvid::efJpeg, 8, false},
    {"dng100-png16", kDng, 12240, 8160, orvid::efPng, 16, false},
    {"tif15k-jpeg", TSource::Tiff, 15000, 15000, orvid::efJpeg, 8, false},
    {"jpg15k-jpeg", TSource::Jpeg, 15000, 15000, orvid::efJpeg, 8, false},
    {"png15k-jpeg", TSource::Png, 15000, 15000, orvid::efJpeg, 8, false},
    {"tif15k-tiff16", TSource::Tiff, 15000, 15000, orvid::efTiff, 16, false},
    {"tif15k-png16", TSource::Tiff, 15000, 15000, orvid::efPng, 16, false},
};

const char* Extension(TSource source) {
  switch (source) {
    case TSource::Tiff: return ".tif";
    case TSource::Jpeg: return ".jpg";
    case TSource::Png: return ".png";
    default: return ".dng";
  }
}

std::string gCgroup;
long gLimitMiB = 0;
long gCacheMiB = 0;

// An 8-bit picture of w x h: a gradient with noise of a few levels, as a photo has.
orvid::TExportBitmap NoisyPicture(int w, int h) {
  orvid::TExportBitmap b;
  orvid::InitExportBitmapUnset(b, w, h, 8);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.Row(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const int base = 40 + (x * 120 / w) + (y * 60 / h) + c * 10;
        row[3 * x + c] = static_cast<std::uint8_t>(base + static_cast<int>(seed >> 29));
      }
  }
  return b;
}

// The photo of a case, with the typical export edit in its sidecar: a DNG of w x h as noisy as a
// photo, or an image file written by the export's own encoders.
void WritePhoto(const std::string& path, TSource source, int w, int h) {
  if (source == TSource::Dng) {
    std::ofstream(path, std::ios::binary) << orvid::test::BuildDng(orvid::test::NoisyDngOptions(w, h));
  } else {
    {
      const orvid::TExportBitmap picture = NoisyPicture(w, h);
      orvid::TFileSink sink(path);
      if (source == TSource::Tiff) orvid::EncodeTiff(picture, {}, orvid::tcNone, sink);
      else if (source == TSource::Jpeg) orvid::EncodeJpeg(picture, {}, 90, orvid::jcHalf, sink, 0);
      else orvid::EncodePng(picture, {}, 1, sink);
      sink.Finish();
    }
    // Nothing of the picture stays in the parent that the children would share.
    orvid::PixelBufferPool().Clear();
    malloc_trim(0);
  }
  orvid::WriteDopEdit(path, orvid::bench::ExportEditState());
}

long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

std::int64_t LiveHeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Reads a file twice through the cache, from the disk the first time.
void ReadTwice(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(1 << 20);
  for (int pass = 0; pass < 2; ++pass) {
    lseek(fd, 0, SEEK_SET);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
  }
  close(fd);
}

// The room as it was read before this change: the group's limit less its usage less only the
// inactive file cache (v1's figures or v2's).
double OldRoomMiB() {
  const bool v2 = fs::exists(gCgroup + "/memory.max");
  std::ifstream limitIn(gCgroup + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
  std::ifstream usageIn(gCgroup + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
  double limit = 0, usage = 0, inactive = 0;
  limitIn >> limit;
  usageIn >> usage;
  std::ifstream stat(gCgroup + "/memory.stat");
  std::string key;
  double value = 0;
  while (stat >> key >> value)
    if (key == (v2 ? "inactive_file" : "total_inactive_file")) inactive = value;
  return (limit - std::max(0.0, usage - inactive)) / kMiB;
}

struct TReport {
  int Kind = -1;
  char Message[160] = {};
  double RoomMiB = -1, OldRoomMiB = -1, RssPeakMiB = 0, RssTopMiB = 0, HeapPeakMiB = 0, Seconds = 0;
  orvid::TExportPeak Estimate;
};

TReport RunChild(const char* name, const std::string& photo, const std::string& filler,
                 const orvid::TExportSettings& settings) {
  TReport r;
  if (!gCgroup.empty()) {
    WriteText(gCgroup + "/cgroup.procs", std::to_string(getpid()));
    ReadTwice(photo);
    if (!filler.empty()) ReadTwice(filler);
    r.OldRoomMiB = OldRoomMiB();
  }
  r.Estimate = orvid::test::ExportPeakOf(photo, settings, 1);
  r.RoomMiB = static_cast<double>(orvid::MemoryRoomBytes()) / kMiB;
  // Told before the export: a process the system stops tells nothing after.
  if (!gCgroup.empty())
    std::printf("%-13s room read %.0f MiB (as read before: %.0f MiB), estimate %.0f MiB\n", name, r.RoomMiB,
                r.OldRoomMiB, static_cast<double>(r.Estimate.Peak()) / kMiB);
  std::fflush(stdout);
  malloc_trim(0);
  WriteText("/proc/self/clear_refs", "5");  // the high-water mark starts again from here
  const long rssBefore = StatusKiB("VmRSS:");
  const std::int64_t heapBefore = LiveHeapBytes();
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> heapPeak{heapBefore};
  std::thread sampler([&] {
    while (!done.load()) {
      heapPeak.store(std::max(heapPeak.load(), LiveHeapBytes()));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const orvid::TExportOutcome out = orvid::ExportPhoto(photo, 1, 1, settings, {}, {}, nullptr);
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  sampler.join();
  r.RssTopMiB = static_cast<double>(StatusKiB("VmHWM:")) / 1024.0;
  r.RssPeakMiB = r.RssTopMiB - static_cast<double>(rssBefore) / 1024.0;
  r.HeapPeakMiB = static_cast<double>(heapPeak.load() - heapBefore) / kMiB;
  r.Kind = out.Kind;
  std::snprintf(r.Message, sizeof r.Message, "%s", out.Message.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  orvid::StartWithMallocTunables(argv);
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--cases=", 0) == 0) {
      std::string list = a.substr(8);
      for (std::size_t p = 0; p <= list.size();) {
        const std::size_t e = std::min(list.find(',', p), list.size());
        wanted.push_back(list.substr(p, e - p));
        p = e + 1;
      }
    } else if (a.rfind("--cgroup=", 0) == 0) {
      gCgroup = a.substr(9);
    } else if (a.rfind("--limit=", 0) == 0) {
      gLimitMiB = std::atol(a.c_str() + 8);
    } else if (a.rfind("--cache=", 0) == 0) {
      gCacheMiB = std::atol(a.c_str() + 8);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  const std::string dir = (fs::temp_directory_path() / ("orvid-export-peak-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  std::string filler;
  if (gCacheMiB > 0) {
    filler = dir + "/filler.bin";
    std::ofstream out(filler, std::ios::binary);
    std::vector<char> block(1 << 20, 'x');
    for (long i = 0; i < gCacheMiB; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (!gCgroup.empty() && gLimitMiB > 0) {
    const bool v2 = fs::exists(gCgroup + "/memory.max");
    WriteText(gCgroup + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), std::to_string(gLimitMiB << 20));
  }
  std::printf("%-13s %8s %8s %8s %8s | %8s %8s %8s %8s %8s | %6s %6s | %s\n", "case", "rss", "rss-all", "heap",
              "estimate", "develop", "rows", "detail", "encode", "est/rss", "room", "old", "outcome");
  for (const TCase& c : kCases) {
    if (wanted.empty() ? !c.ByDefault : std::find(wanted.begin(), wanted.end(), c.Name) == wanted.end()) continue;
    const std::string photo = dir + "/" + c.Name + Extension(c.Source);
    WritePhoto(photo, c.Source, c.Width, c.Height);
    orvid::TExportSettings s = orvid::DefaultExportSettings();
    s.Format = c.Format;
    s.BitDepth = c.Bits;
    s.Quality = 90;
    s.Folder = orvid::xfCustom;
    s.CustomFolder = dir + "/out";
    s.Conflict = orvid::xcOverwrite;
    fs::create_directories(s.CustomFolder);
    ::sync();
    malloc_trim(0);
    std::fflush(stdout);  // the child starts with nothing of ours left to print
    TReport r;
    int status = 0;
    const bool got = orvid::bench::RunInChild([&] { return RunChild(c.Name, photo, filler, s); }, r, status);
    const orvid::TExportPeak& e = r.Estimate;
    const auto mib = [](std::uint64_t b) { return static_cast<double>(b) / kMiB; };
    std::string outcome;
    if (WIFSIGNALED(status)) outcome = std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    else if (!got) outcome = "no report";
    else if (r.Kind == orvid::okDone) outcome = "exported in " + std::to_string(r.Seconds).substr(0, 5) + " s";
    else outcome = std::string("refused: ") + r.Message;
    if (got)
      std::printf("%-13s %8.0f %8.0f %8.0f %8.0f | %8.0f %8.0f %8.0f %8.0f %8.2f | %6.0f %6.0f | %s\n", c.Name,
                  r.RssPeakMiB, r.RssTopMiB, r.HeapPeakMiB, mib(e.Peak()), mib(e.Develop), mib(e.Rows), mib(e.Detail),
                  mib(e.Encode),
                  r.RssPeakMiB > 0 ? mib(e.Peak()) / r.RssPeakMiB : 0.0, r.RoomMiB, r.OldRoomMiB, outcome.c_str());
    else
      std::printf("%-13s %s\n", c.Name, outcome.c_str());
    std::fflush(stdout);
    fs::remove(photo);
    fs::remove(fs::path(photo).concat(".dop"));
    fs::remove_all(s.CustomFolder);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
