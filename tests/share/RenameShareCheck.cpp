// Batch renames on a real share reached by two clients (scripts/share-check.sh mounts one server
// folder twice with sshfs): one client renames, the other shows the folder as the window does.
// No test of CTest's: it needs the mounts.
//
//   orvid_rename_share_check make  <folder> <photos>
//   orvid_rename_share_check run   <folder> <photos> <pause ms>   waits that long at every second
//                                                               call of the file layer
//   orvid_rename_share_check show  <folder>                      puts right what a stop left, lists
//   orvid_rename_share_check check <folder> <photos>             0 when every photo is whole
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/UPhotoFolder.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"

namespace orvid {
namespace {

std::string Numbered(const char* stem, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%02d", stem, i);
  return text;
}

// Each photo: the picture, its ".dop" and its ".xmp"; the second also a virtual copy's sidecar.
// Every file holds its own first name, so that a file under a wrong name shows.
std::vector<std::string> FilesOf(const std::string& stem, int i) {
  const std::string photo = Numbered(stem.c_str(), i) + ".dng";
  std::vector<std::string> files = {photo, photo + ".dop", Numbered(stem.c_str(), i) + ".xmp"};
  if (i == 2) files.push_back(photo + ".v2.dop");
  return files;
}

int Make(const std::string& folder, int photos) {
  ForceDirectories(folder);
  for (int i = 1; i <= photos; ++i)
    for (const std::string& name : FilesOf("p", i)) WriteFileAtomic(JoinPath(folder, name), {name});
  return 0;
}

int Run(const std::string& folder, int photos, int pauseMs) {
  int calls = 0;
  if (pauseMs > 0)
    SetFileFaultHook([&](TFileCall, const std::string&) {
      // The run's own calls, not its beat's.
      static const std::thread::id runner = std::this_thread::get_id();
      if (std::this_thread::get_id() == runner && calls++ % 2 == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      return 0;
    });
  TRenamePlan plan;
  for (int i = 1; i <= photos; ++i)
    plan.Items.push_back({JoinPath(folder, Numbered("p", i) + ".dng"), JoinPath(folder, Numbered("new_", i) + ".dng")});
  TRenameFailure failure;
  const bool done = ExecuteRenamePlan(plan, failure);
  SetFileFaultHook({});
  if (done) {
    std::printf("renamed\n");
    return 0;
  }
  std::printf("failed%s: %s; %zu renamed, %zu kept, %zu stuck\n", failure.StoodDown ? " (stood down)" : "",
              failure.Failure.Message.c_str(), failure.Renamed.size(), failure.Kept.size(), failure.Stuck.size());
  return 1;
}

int Show(const std::string& folder) {
  TRunsSeen runs;
  ClearLeftovers(RenameRunPlace(folder), static_cast<std::int64_t>(std::time(nullptr)) - kLeftoverAgeSeconds, nullptr,
                 &runs);
  const std::vector<std::string> photos = ListPhotoFiles(folder, true);
  std::printf("going %d, put right %zu, cleared %d, photos listed %zu\n", runs.Going, runs.Settled.size(),
              runs.Cleared, photos.size());
  return 0;
}

// Every photo under its old name or its new one with its own sidecars, all of them the same way,
// nothing else in the folder.
int Check(const std::string& folder, int photos) {
  std::map<std::string, std::string> found;
  for (const std::string& path : ListFolderFiles(folder)) found[ExtractFileName(path)] = ReadFileBytes(path);
  std::map<std::string, std::string> before, after;
  for (int i = 1; i <= photos; ++i) {
    const std::vector<std::string> old = FilesOf("p", i), renamed = FilesOf("new_", i);
    for (std::size_t k = 0; k < old.size(); ++k) {
      before[old[k]] = old[k];
      after[renamed[k]] = old[k];
    }
  }
  if (found == before) {
    std::printf("whole: old names\n");
    return 0;
  }
  if (found == after) {
    std::printf("whole: new names\n");
    return 0;
  }
  std::printf("NOT WHOLE:");
  for (const auto& [name, bytes] : found) std::printf(" %s=%s", name.c_str(), bytes.substr(0, 40).c_str());
  std::printf("\n");
  return 2;
}

}  // namespace
}  // namespace orvid

int main(int argc, char** argv) {
  using namespace orvid;
  const std::string what = argc > 1 ? argv[1] : "";
  try {
    if (what == "make" && argc == 4) return Make(argv[2], std::atoi(argv[3]));
    if (what == "run" && argc == 5) return Run(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (what == "show" && argc == 3) return Show(argv[2]);
    if (what == "check" && argc == 4) return Check(argv[2], std::atoi(argv[3]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
  std::fprintf(stderr, "usage: %s make|run|show|check <folder> ...\n", argv[0]);
  return 64;
}
