#include "core/ULeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UNameReservation.h"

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

// The owner each file system shows the program's new files under, found once for each.
using TShownOwners = std::map<dev_t, std::uint32_t>;

// Tells the entries of one folder that the program made from those of other users. A share that
// maps owners shows all the program's files under one user and the server's own files under
// theirs, the program's user among them: only the one it shows the program's files under counts.
// The program run as root gives the files it makes in another user's folder to that user, so its
// leftover files there are the folder owner's.
class TOurs {
 public:
  TOurs(const std::string& folder, TShownOwners& shown) : folder_(folder), shown_(shown) {}

  // Any entry of ours (notes, folders, leftovers).
  bool Made(const struct stat& st) { return st.st_uid == Shown(); }
  // A leftover file of ours.
  bool Left(const struct stat& st) {
    if (Made(st)) return true;
    if (Shown() != ::geteuid() || ::geteuid() != 0) return false;
    if (!given_) given_ = FolderOwnerToGive(folder_);
    return given_->has_value() && st.st_uid == (*given_)->Uid;
  }

 private:
  // Found out once an entry that may go is met.
  std::uint32_t Shown() {
    if (!shownOwner_) {
      struct stat here {};
      const dev_t device = ::stat(folder_.c_str(), &here) == 0 ? here.st_dev : 0;
      auto it = shown_.find(device);
      if (it == shown_.end()) it = shown_.emplace(device, NewFileOwner(folder_).value_or(::geteuid())).first;
      shownOwner_ = it->second;
    }
    return *shownOwner_;
  }

  const std::string& folder_;
  TShownOwners& shown_;
  std::optional<std::uint32_t> shownOwner_;
  std::optional<std::optional<TFileOwnerIds>> given_;
};

// Removes the folder's leftovers, going into its subfolders when asked; false once told to stop.
bool ClearFolder(const TLeftoverPlace& place, const std::string& folder, bool top, std::int64_t before,
                 const std::atomic<bool>* stop, TShownOwners& shown, int& removed) {
  // What holds a name goes first: the reservations of stopped moves; then the runs a stop cut
  // short, which may need those names; then the rest.
  std::vector<std::string> reservations, runs, others;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (IsReservationNoteName(name)) reservations.push_back(name);
      else if (place.IsRunNote && place.PutRunRight && place.IsRunNote(name)) runs.push_back(name);
      else others.push_back(name);
    }
    ::closedir(d);
  }
  TOurs ours(folder, shown);
  const auto stopped = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  // A regular file, never through a link.
  const auto fileOf = [&](const std::string& path, struct stat& st) {
    return StatNoFollow(path, st) == 0 && S_ISREG(st.st_mode);
  };
  for (const std::string& name : reservations) {
    if (stopped()) return false;
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    if (fileOf(path, st) && st.st_mtim.tv_sec < before && ours.Made(st) && ClearLeftReservation(path)) ++removed;
  }
  for (const std::string& name : runs) {
    if (stopped()) return false;
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    if (fileOf(path, st) && ours.Made(st) && place.PutRunRight(path, before)) ++removed;
  }
  for (const std::string& name : others) {
    if (stopped()) return false;
    const bool leftFile = IsProbeName(name) || (place.IsFile && place.IsFile(name));
    const bool leftFolder = place.IsFolder && place.IsFolder(name);
    // Only what may go or be gone into is examined: a folder of photos holds thousands of files.
    if (!leftFile && !leftFolder && !place.Recursive) continue;
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    if (StatNoFollow(path, st) != 0) continue;
    const bool old = static_cast<std::int64_t>(st.st_mtim.tv_sec) < before;
    if (S_ISREG(st.st_mode)) {
      if (old && leftFile && ours.Left(st) && ::unlink(path.c_str()) == 0) ++removed;
    } else if (S_ISDIR(st.st_mode)) {
      if (leftFolder) {
        if (old && ours.Made(st)) {
          std::error_code ec;
          if (fs::remove_all(path, ec) > 0 && !ec) ++removed;
        }
      } else if (place.Recursive && !(top && std::find(place.Skip.begin(), place.Skip.end(), name) != place.Skip.end()) &&
                 ours.Made(st)) {
        if (!ClearFolder(place, path, false, before, stop, shown, removed)) return false;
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
    TShownOwners shown;
    if (!place.Path.empty()) ClearFolder(place, place.Path, true, before, stop, shown, removed);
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
