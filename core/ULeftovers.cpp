#include "core/ULeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "core/UFileUtil.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// Sidecar names end so; the safe write of a backup adds ".bak" to them.
constexpr std::string_view kSidecarEnds[] = {".dop", ".xmp", ".dop.bak", ".xmp.bak"};

// The file the sweep makes to see whom a folder shows the program's new files under: this name,
// the infix and twelve hex digits. One a stop left is a leftover in every place.
constexpr std::string_view kProbeName = ".orvid";
constexpr std::string_view kProbeInfix = ".probe-";

bool IsProbeName(std::string_view name) {
  return IsNameBeside(name, kProbeInfix) && name.substr(0, name.rfind(kProbeInfix)) == kProbeName;
}

// The owner the folder shows a file the program makes there under: a share that maps owners
// (NFS with root squash, CIFS mounted with uid=, sshfs logged in as someone else) shows it under
// another user than the program's. Nothing when no file can be made there.
std::optional<std::uint32_t> NewFileOwner(const std::string& folder) {
  try {
    const std::unique_ptr<TNewFile> probe =
        NewFileBeside(JoinPath(folder, std::string(kProbeName)), std::string(kProbeInfix));
    struct stat st {};
    if (StatNoFollow(probe->Path(), st) == 0) return static_cast<std::uint32_t>(st.st_uid);
  } catch (const EFileError&) {
  }
  return std::nullopt;
}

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
  // Never what another user made: an entry is the program's when it shows the program's user,
  // or, where the folder shows the program's new files under another owner, that one (found
  // out only when an entry that would go shows someone else).
  const uid_t me = ::geteuid();
  std::optional<std::optional<std::uint32_t>> shownAs;
  const auto ours = [&](const struct stat& st) {
    if (st.st_uid == me) return true;
    if (!shownAs) shownAs = NewFileOwner(folder);
    return shownAs->has_value() && **shownAs == st.st_uid;
  };
  for (const std::string& name : names) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    // Never through a link.
    if (StatNoFollow(path, st) != 0) continue;
    const bool old = static_cast<std::int64_t>(st.st_mtim.tv_sec) < before;
    if (S_ISREG(st.st_mode)) {
      if (!old) continue;
      if (IsReservationNoteName(name)) {
        if (ours(st) && ClearLeftReservation(path)) ++removed;
      } else if ((IsProbeName(name) || (place.IsFile && place.IsFile(name))) && ours(st) &&
                 ::unlink(path.c_str()) == 0) {
        ++removed;
      }
    } else if (S_ISDIR(st.st_mode)) {
      if (place.IsFolder && place.IsFolder(name)) {
        if (old && ours(st)) {
          std::error_code ec;
          if (fs::remove_all(path, ec) > 0 && !ec) ++removed;
        }
      } else if (place.Recursive && !(top && std::find(place.Skip.begin(), place.Skip.end(), name) != place.Skip.end()) &&
                 ours(st)) {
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
