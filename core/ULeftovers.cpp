#include "core/ULeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/UFileUtil.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// Sidecar names end so; the safe write of a backup adds ".bak" to them.
constexpr std::string_view kSidecarEnds[] = {".dop", ".xmp", ".dop.bak", ".xmp.bak"};

// Removes the folder's leftovers, going into its subfolders when asked; false once told to stop.
bool ClearFolder(const TLeftoverPlace& place, const std::string& folder, bool top, std::int64_t before,
                 const std::atomic<bool>* stop, int& removed) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  const uid_t me = ::getuid();
  for (const std::string& name : names) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    // Never through a link, and never what another user made.
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != me) continue;
    const bool old = static_cast<std::int64_t>(st.st_mtim.tv_sec) < before;
    if (S_ISREG(st.st_mode)) {
      if (!old) continue;
      if (IsReservationNoteName(name)) {
        if (ClearLeftReservation(path)) ++removed;
      } else if (place.IsFile && place.IsFile(name) && ::unlink(path.c_str()) == 0) {
        ++removed;
      }
    } else if (S_ISDIR(st.st_mode)) {
      if (place.IsFolder && place.IsFolder(name)) {
        if (old) {
          std::error_code ec;
          if (fs::remove_all(path, ec) > 0 && !ec) ++removed;
        }
      } else if (place.Recursive && !(top && std::find(place.Skip.begin(), place.Skip.end(), name) != place.Skip.end())) {
        if (!ClearFolder(place, path, false, before, stop, removed)) return false;
      }
    }
  }
  return true;
}

}  // namespace

bool IsSidecarTemporaryName(std::string_view name) {
  if (!IsSafeWriteTemporaryName(name)) return false;
  const std::string_view target = name.substr(0, name.rfind(".tmp-"));
  return std::any_of(std::begin(kSidecarEnds), std::end(kSidecarEnds),
                     [&](std::string_view end) { return target.size() > end.size() && target.ends_with(end); });
}

int ClearLeftovers(const TLeftoverPlace& place, std::int64_t before, const std::atomic<bool>* stop) {
  int removed = 0;
  try {
    if (!place.Path.empty()) ClearFolder(place, place.Path, true, before, stop, removed);
  } catch (...) {
    // What is left goes next time.
  }
  return removed;
}

// ---- TLeftoverSweeper ----

TLeftoverSweeper::~TLeftoverSweeper() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TLeftoverSweeper::Sweep(TLeftoverPlace place) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) return;
    for (const TLeftoverPlace& p : waiting_)
      if (p.Path == place.Path && p.Recursive == place.Recursive) return;
    waiting_.push_back(std::move(place));
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
  }
  changed_.notify_all();
}

int TLeftoverSweeper::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return (waiting_.empty() && !busy_) || stop_; });
  return removed_;
}

void TLeftoverSweeper::Execute() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return !waiting_.empty() || stop_; });
    if (stop_) return;
    TLeftoverPlace place = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    guard.unlock();
    int removed = 0;
    try {
      const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
      removed = ClearLeftovers(place, now - kLeftoverAgeSeconds, &stop_);
    } catch (...) {
      // Nothing may leave the thread.
    }
    guard.lock();
    busy_ = false;
    removed_ += removed;
    changed_.notify_all();
  }
}

}  // namespace orvid
