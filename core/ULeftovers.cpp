#include "core/ULeftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/UFileMoves.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UNameReservation.h"

namespace orvid {
namespace {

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
    if (!givenKnown_) {
      given_ = FolderOwnerToGive(folder_);
      givenKnown_ = true;
    }
    return given_ && st.st_uid == given_->Uid;
  }

 private:
  // Found out once an entry that may go is met.
  std::uint32_t Shown() {
    if (!shownKnown_) {
      struct stat here {};
      const dev_t device = SysStat(folder_, here) == 0 ? here.st_dev : 0;
      auto it = shown_.find(device);
      if (it == shown_.end()) it = shown_.emplace(device, NewFileOwner(folder_).value_or(::geteuid())).first;
      shownOwner_ = it->second;
      shownKnown_ = true;
    }
    return shownOwner_;
  }

  const std::string& folder_;
  TShownOwners& shown_;
  bool shownKnown_ = false;
  std::uint32_t shownOwner_ = 0;
  bool givenKnown_ = false;
  std::optional<TFileOwnerIds> given_;
};

// Removes the folder's leftovers, going into its subfolders when asked; false once told to stop.
bool ClearFolder(const TLeftoverPlace& place, const std::string& folder, bool top, std::int64_t before,
                 const std::atomic<bool>* stop, TShownOwners& shown, int& removed, TRunsSeen& seen) {
  // What holds a name goes first: the reservations of stopped moves, and what sweeps moved aside
  // from them; then the runs a stop cut short, which may need those names; then the rest.
  std::vector<std::string> reservations, asides, runs, others;
  std::vector<TFolderEntry> entries;
  SysListFolder(folder, entries);
  for (TFolderEntry& e : entries) {
    std::string& name = e.Name;
    if (IsReservationNoteName(name)) reservations.push_back(std::move(name));
    else if (IsReservationAsideName(name)) asides.push_back(std::move(name));
    else if (place.IsRunEntry && place.SettleRuns && place.IsRunEntry(name)) runs.push_back(std::move(name));
    else others.push_back(std::move(name));
  }
  std::sort(reservations.begin(), reservations.end());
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
  // An aside whose note is gone (the move withdrew it while the sweep looked) is judged by its own
  // bytes, whoever made the note: a reservation's token goes, anything else goes back.
  for (const std::string& name : asides) {
    if (stopped()) return false;
    const std::string note = AsideNote(name);
    if (std::binary_search(reservations.begin(), reservations.end(), note)) continue;
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    if (fileOf(path, st) && ClearLeftAside(path)) ++removed;
  }
  // Whatever they are: the runs' look names what is no regular file, and moves nothing on its say.
  std::vector<TRunEntry> found;
  for (const std::string& name : runs) {
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    if (StatNoFollow(path, st) == 0) found.push_back({path, ours.Made(st)});
  }
  if (!found.empty()) {
    if (stopped()) return false;
    TRunsSeen settled = place.SettleRuns(folder, found, stop);
    removed += static_cast<int>(settled.Settled.size()) + settled.Cleared;
    seen.Add(std::move(settled));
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
      if (old && leftFile && ours.Left(st) && SysUnlink(path) == 0) ++removed;
    } else if (S_ISDIR(st.st_mode)) {
      if (leftFolder) {
        if (old && ours.Made(st) && DeleteTree(path)) ++removed;
      } else if (place.Recursive && !(top && std::find(place.Skip.begin(), place.Skip.end(), name) != place.Skip.end()) &&
                 ours.Made(st)) {
        if (!ClearFolder(place, path, false, before, stop, shown, removed, seen)) return false;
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

void TRunsSeen::Add(TRunsSeen other) {
  Going += other.Going;
  Cleared += other.Cleared;
  for (TRunOutcome& outcome : other.Settled) Settled.push_back(std::move(outcome));
  for (TForeignRun& run : other.Foreign) Foreign.push_back(std::move(run));
  for (TLeftUnderPassing& left : other.Left) Left.push_back(std::move(left));
  for (TBadRunEntry& bad : other.Bad) Bad.push_back(std::move(bad));
}

bool RunsHoldPhoto(const TRunsSeen& runs, const std::string& path) {
  for (const TForeignRun& run : runs.Foreign)
    for (const TForeignPhoto& photo : run.Photos) {
      if (photo.Old == path || photo.New == path) return true;
      for (const TRunFileAt& file : photo.Files)
        if (file.Old == path || file.Now == path) return true;
    }
  return false;
}

int ClearLeftovers(const TLeftoverPlace& place, std::int64_t before, const std::atomic<bool>* stop, TRunsSeen* runs) {
  int removed = 0;
  TRunsSeen seen;
  try {
    TShownOwners shown;
    if (!place.Path.empty()) ClearFolder(place, place.Path, true, before, stop, shown, removed, seen);
  } catch (...) {
    // What is left goes next time.
  }
  if (runs != nullptr) runs->Add(std::move(seen));
  return removed;
}

// ---- TLeftoverSweeper ----

namespace {

// A place where a run still goes is looked at again after this.
constexpr std::chrono::seconds kRunLookAgain{2};

bool SamePlace(const TLeftoverPlace& a, const TLeftoverPlace& b) {
  return a.Path == b.Path && a.Recursive == b.Recursive;
}

}  // namespace

TLeftoverSweeper::TLeftoverSweeper(TRunsNotice notice) : notice_(std::move(notice)) {}

TLeftoverSweeper::~TLeftoverSweeper() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    waiting_.clear();
    later_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TLeftoverSweeper::Sweep(TLeftoverPlace place) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) return;
    for (const TLeftoverPlace& p : waiting_)
      if (SamePlace(p, place)) return;
    // Looked at now rather than later.
    std::erase_if(later_, [&](const TLater& l) { return SamePlace(l.Place, place); });
    waiting_.push_back(std::move(place));
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
  }
  changed_.notify_all();
}

void TLeftoverSweeper::Do(std::function<void(const std::atomic<bool>* stop)> job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) return;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
  }
  changed_.notify_all();
}

int TLeftoverSweeper::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return (waiting_.empty() && jobs_.empty() && !busy_) || stop_; });
  return removed_;
}

void TLeftoverSweeper::Execute() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    const auto due = [&] {
      const auto now = std::chrono::steady_clock::now();
      for (auto it = later_.begin(); it != later_.end(); ++it) {
        if (it->Due > now) continue;
        if (std::none_of(waiting_.begin(), waiting_.end(), [&](const TLeftoverPlace& p) { return SamePlace(p, it->Place); }))
          waiting_.push_back(std::move(it->Place));
        later_.erase(it);
        return true;
      }
      return false;
    };
    while (!stop_ && waiting_.empty() && jobs_.empty() && !due()) {
      if (later_.empty()) {
        changed_.wait(guard);
      } else {
        auto next = later_.front().Due;
        for (const TLater& l : later_) next = std::min(next, l.Due);
        changed_.wait_until(guard, next);
      }
    }
    if (stop_) return;
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      guard.unlock();
      try {
        job(&stop_);
      } catch (...) {
        // Nothing may leave the thread.
      }
      guard.lock();
      busy_ = false;
      changed_.notify_all();
      continue;
    }
    TLeftoverPlace place = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    guard.unlock();
    int removed = 0;
    TRunsSeen runs;
    try {
      const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
      removed = ClearLeftovers(place, now - kLeftoverAgeSeconds, &stop_, &runs);
      // Told when something was put right, or what the runs show changed (a run ended, fell
      // silent, a file moved, a name was taken or freed).
      std::string shown;
      for (const TForeignRun& run : runs.Foreign) {
        shown += run.Note + (run.Silent ? " silent\n" : "\n");
        for (const TForeignPhoto& photo : run.Photos)
          for (const TRunFileAt& file : photo.Files) shown += file.Now + "\n";
      }
      for (const TLeftUnderPassing& left : runs.Left) shown += left.Passing + "\t" + left.Old + "\n";
      for (const TBadRunEntry& bad : runs.Bad) shown += bad.Path + "\t" + bad.Why + "\n";
      shown += runs.Going > 0 ? "going" : "";
      const bool changed = std::exchange(told_[place.Path], shown) != shown;
      if (notice_ && (!runs.Settled.empty() || changed) && !stop_) notice_(place.Path, runs);
    } catch (...) {
      // Nothing may leave the thread.
    }
    guard.lock();
    busy_ = false;
    removed_ += removed;
    if (runs.Going > 0 && !stop_) later_.push_back({std::chrono::steady_clock::now() + kRunLookAgain, std::move(place)});
    changed_.notify_all();
  }
}

}  // namespace orvid
