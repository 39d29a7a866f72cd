#include "core/URenameClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/URenameRun.h"

namespace orvid {
namespace {

// The claim's text: this head, the beat line (rewritten in place: "beat", sixteen hex digits of
// a counter, the holder's eight hex digits, "G" while the group goes back, "D" once it is, "L"
// when the holder holds a lock on the claim or else "-", and the boot it runs in or dashes),
// then the name the group's photo goes to, in the claim's folder, and a line end.
constexpr std::string_view kHead = "orvid rename claim\n";
constexpr std::string_view kBeatField = "beat ";
constexpr std::size_t kCountDigits = 16, kOwnerDigits = 8, kBootChars = 36;
constexpr std::size_t kBeatLineSize =
    kBeatField.size() + kCountDigits + 1 + kOwnerDigits + 1 + 1 + 1 + 1 + 1 + kBootChars + 1;
constexpr std::size_t kBeatAt = kHead.size();
constexpr std::string_view kEnd = ".claim";
constexpr std::uint64_t kMaxClaimBytes = 4096;
// File names are at most this long on the file systems we meet.
constexpr std::size_t kMaxName = 255;

std::int64_t ClockMs() {
  timespec t{};
  ::clock_gettime(CLOCK_BOOTTIME, &t);
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::int64_t WatchMs() {
  const TRunTiming t = RunTiming();
  return t.Beat.count() * t.Watch;
}

std::string BeatLine(std::uint64_t count, const std::string& owner, char state, bool lockProof) {
  char digits[kCountDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(count));
  const std::string& boot = RenameBootId();
  const bool proof = lockProof && boot.size() == kBootChars;
  return std::string(kBeatField) + digits + " " + owner + " " + state + " " + (proof ? "L" : "-") + " " +
         (proof ? boot : std::string(kBootChars, '-')) + "\n";
}

struct TClaimText {
  std::uint64_t Count = 0;
  std::string Owner;
  bool Done = false;
  std::string Boot;  // the holder's boot when a free lock on the claim tells it is gone; else empty
  std::string Photo;  // a name in the claim's folder
};

std::optional<TClaimText> ParseClaim(std::string_view text) {
  if (!text.starts_with(kHead) || text.size() < kBeatAt + kBeatLineSize + 2 || !text.ends_with('\n'))
    return std::nullopt;
  const std::string_view line = text.substr(kBeatAt, kBeatLineSize);
  if (!line.starts_with(kBeatField) || line.back() != '\n') return std::nullopt;
  TClaimText claim;
  const std::string_view count = line.substr(kBeatField.size(), kCountDigits);
  if (!IsLowerHexDigits(count)) return std::nullopt;
  claim.Count = std::stoull(std::string(count), nullptr, 16);
  std::size_t at = kBeatField.size() + kCountDigits;
  if (line[at] != ' ') return std::nullopt;
  claim.Owner = std::string(line.substr(at + 1, kOwnerDigits));
  at += 1 + kOwnerDigits;
  if (!IsLowerHexDigits(claim.Owner) || line[at] != ' ' || (line[at + 1] != 'G' && line[at + 1] != 'D'))
    return std::nullopt;
  claim.Done = line[at + 1] == 'D';
  at += 2;
  if (line[at] != ' ' || (line[at + 1] != 'L' && line[at + 1] != '-') || line[at + 2] != ' ') return std::nullopt;
  if (line[at + 1] == 'L') claim.Boot = std::string(line.substr(at + 3, kBootChars));
  claim.Photo = std::string(text.substr(kBeatAt + kBeatLineSize, text.size() - kBeatAt - kBeatLineSize - 1));
  if (claim.Photo.empty() || claim.Photo.find('/') != std::string::npos || claim.Photo == "." || claim.Photo == "..")
    return std::nullopt;
  return claim;
}

// The claim's bytes: 0; ENOENT when none is there; else the error.
int ReadClaim(const std::string& path, std::string& text) {
  try {
    const std::optional<std::string> bytes = ReadFileCapped(path, kMaxClaimBytes);
    if (!bytes) return EFBIG;
    text = *bytes;
    return 0;
  } catch (const EFileError&) {
    return PathTakenNow(path) ? EIO : ENOENT;
  }
}

std::string ClaimText(const std::string& owner, const std::string& photo, bool lockProof) {
  return std::string(kHead) + BeatLine(0, owner, 'G', lockProof) + ExtractFileName(photo) + "\n";
}

// What a lock on a claim tells of its holder.
enum THolder { hoUnknown, hoAlive, hoGone };

// Asks the lock of the claim at `path`, read as `seen`. On a local file system a held lock is a
// live holder of this machine. A free one tells its holder is gone only where the holder said it
// locked the claim in this boot (one on another client may hold no lock this machine sees); the
// claim is then opened and locked in `fd`, while it is still what was read.
THolder AskHolder(const std::string& path, const std::string& seen, const std::optional<TClaimText>& text,
                  bool local, int& fd) {
  fd = -1;
  if (!local) return hoUnknown;
  const int at = SysOpen(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return hoUnknown;
  const TFileLock lock = SysLockFile(at, path);
  if (lock == flBusy) {
    SysClose(at, path);
    return hoAlive;
  }
  std::string now;
  struct stat opened {}, named {};
  if (lock == flHeld && text && !text->Done && !text->Boot.empty() && text->Boot == RenameBootId() &&
      ::fstat(at, &opened) == 0 && StatNoFollow(path, named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino && ReadClaim(path, now) == 0 && now == seen) {
    fd = at;
    return hoGone;
  }
  SysClose(at, path);
  return hoUnknown;
}

// 64-bit FNV-1a, for a photo's name too long to stand in its claim's name.
std::string NameDigest(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(h));
  return digits;
}

bool SleepFor(std::int64_t ms, const std::atomic<bool>* stop) {
  const std::int64_t until = ClockMs() + ms;
  while (ClockMs() < until) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(20, until - ClockMs())));
  }
  return stop == nullptr || !stop->load(std::memory_order_relaxed);
}

}  // namespace

std::string RenameClaimPath(const std::string& photoOld, const std::string& mark) {
  const std::string name = ExtractFileName(photoOld);
  std::string claim = mark + "." + name + std::string(kEnd);
  if (claim.size() > kMaxName) claim = mark + "." + NameDigest(name) + std::string(kEnd);
  return JoinPath(ExtractFileDir(photoOld), claim);
}

bool IsRenameClaimName(std::string_view name) {
  return name.size() > kRenameRunMarkSize + 1 + kEnd.size() && IsRenameRunMark(name.substr(0, kRenameRunMarkSize)) &&
         name[kRenameRunMarkSize] == '.' && name.ends_with(kEnd);
}

std::unique_ptr<TGroupClaim> TGroupClaim::Take(const std::string& photoOld, const std::string& mark,
                                               const std::function<std::string()>& decide, int patience,
                                               const std::atomic<bool>* stop) {
  try {
    const std::string path = RenameClaimPath(photoOld, mark);
    const std::string folder = ExtractFileDir(photoOld);
    std::unique_ptr<TGroupClaim> claim(new TGroupClaim);
    claim->path_ = path;
    claim->owner_ = RandomHexDigits(kOwnerDigits);
    const bool local = OnLocalFileSystem(folder);
    const std::int64_t firstSeen = ClockMs();
    for (;;) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return nullptr;
      const int fd = SysOpenFresh(path, 0600);
      if (fd >= 0) {
        claim->fd_ = fd;
        // Locked before anything is decided, so that a party of this machine sees its maker live.
        claim->lockProof_ = local && SysLockFile(fd, path) == flHeld;
        claim->photo_ = decide ? decide() : std::string();
        if (claim->photo_.empty() || ExtractFileDir(claim->photo_) != folder) {
          SysClose(fd, path);
          claim->fd_ = -1;
          SysUnlink(path);
          return nullptr;
        }
        if (SysWriteAll(fd, ClaimText(claim->owner_, claim->photo_, claim->lockProof_), path) != 0 || SysFlush(fd, path) != 0) {
          SysClose(fd, path);
          claim->fd_ = -1;
          SysUnlink(path);
          return nullptr;
        }
        SyncFolder(folder);
        claim->fresh_ = true;
        claim->StartBeating();
        return claim;
      }
      if (errno != EEXIST) return nullptr;
      // Another party's claim: followed, waited for while it beats, taken over once it does not.
      std::string seen;
      int error = ReadClaim(path, seen);
      if (error == ENOENT) continue;
      if (error != 0) return nullptr;
      std::int64_t since = ClockMs();
      bool gone = false;
      int heldFd = -1;
      for (;;) {
        const std::optional<TClaimText> text = ParseClaim(seen);
        if (text && text->Done) {
          claim->photo_ = JoinPath(folder, text->Photo);
          claim->record_ = true;
          return claim;
        }
        // A holder its free lock proves gone (a stopped run, or a party of this process that is
        // over) is taken over at once; a claim whose maker lives while it decides is not cleared.
        const THolder holder = AskHolder(path, seen, text, local, heldFd);
        if (holder == hoGone) break;
        if (ClockMs() - since >= WatchMs() && (text || holder != hoAlive)) break;
        if (ClockMs() - firstSeen >= patience * WatchMs()) return nullptr;
        if (!SleepFor(RunTiming().Beat.count(), stop)) return nullptr;
        std::string now;
        error = ReadClaim(path, now);
        if (error == ENOENT) {
          gone = true;
          break;
        }
        if (error != 0) return nullptr;
        if (now != seen) {
          seen = std::move(now);
          since = ClockMs();
        }
      }
      if (gone) continue;
      // No beat for a whole watch, or its holder proven gone.
      const std::optional<TClaimText> text = ParseClaim(seen);
      if (!text && heldFd >= 0) {
        SysClose(heldFd, path);
        heldFd = -1;
      }
      if (!text) {
        // Its maker stopped before it recorded anything: nothing moved under it. It goes, while it
        // is still what was seen, and the claim is made afresh.
        const std::string aside = path + "." + RandomHexDigits(kOwnerDigits) + ".gone";
        if (SysRename(path, aside) != 0) continue;
        std::string moved;
        if (ReadClaim(aside, moved) == 0 && moved == seen) SysUnlink(aside);
        else TryMoveWithPolicy(aside, path, TMovePolicy{});
        continue;
      }
      if (heldFd >= 0) {
        claim->fd_ = heldFd;
        claim->lockProof_ = true;
      } else {
        claim->fd_ = SysOpen(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (claim->fd_ < 0) {
          if (errno == ENOENT) continue;
          return nullptr;
        }
        claim->lockProof_ = local && SysLockFile(claim->fd_, path) == flHeld;
      }
      claim->count_ = text->Count + 1;
      claim->photo_ = JoinPath(folder, text->Photo);
      if (!claim->WriteBeat('G')) return nullptr;
      claim->StartBeating();
      return claim;
    }
  } catch (...) {
    return nullptr;
  }
}

TGroupClaim::~TGroupClaim() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (beater_.joinable()) beater_.join();
  if (fd_ >= 0) SysClose(fd_, path_);
}

bool TGroupClaim::WriteBeat(char state) {
  // The holder's own claim only: one that another party took over is left to it.
  std::string text;
  if (ReadClaim(path_, text) != 0) return false;
  const std::optional<TClaimText> now = ParseClaim(text);
  if (!now || (now->Owner != owner_ && state != 'G') || now->Done) return false;
  if (now->Owner != owner_ && count_ <= now->Count) return false;
  const std::string line = BeatLine(count_++, owner_, state, lockProof_);
  if (SysWriteAllAt(fd_, line, static_cast<std::int64_t>(kBeatAt), path_) != 0 || SysFlush(fd_, path_) != 0)
    return false;
  std::string back;
  return ReadClaim(path_, back) == 0 && back.size() >= kBeatAt + kBeatLineSize &&
         back.compare(kBeatAt, kBeatLineSize, line) == 0;
}

void TGroupClaim::StartBeating() {
  beater_ = std::thread([this] {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_ && !lost_) {
      changed_.wait_for(guard, RunTiming().Beat, [&] { return stop_; });
      if (stop_) break;
      const bool proof = lockProof_;
      guard.unlock();
      std::string text;
      bool ours = true;
      if (ReadClaim(path_, text) == 0) {
        const std::optional<TClaimText> now = ParseClaim(text);
        ours = now && now->Owner == owner_ && !now->Done;
        if (ours) {
          const std::string line = BeatLine(count_++, owner_, 'G', proof);
          if (SysWriteAllAt(fd_, line, static_cast<std::int64_t>(kBeatAt), path_) == 0) SysFlush(fd_, path_);
        }
      } else if (!PathTakenNow(path_)) {
        ours = false;
      }
      guard.lock();
      if (!ours) lost_ = true;
    }
  });
}

bool TGroupClaim::Redecide(const std::string& photo) {
  if (!fresh_ || Lost() || ExtractFileDir(photo) != ExtractFileDir(path_)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // A new text under the claim's name in one step; the beat goes on into it.
  std::unique_ptr<TNewFile> text;
  try {
    text = NewFileBeside(path_, ".tmp-");
    text->Append(std::string(kHead) + BeatLine(count_++, owner_, 'G', false) + ExtractFileName(photo) + "\n");
    text->Finish(true);
  } catch (const EFileError&) {
    return false;
  }
  const std::string written = text->Path();
  // Locked before it takes the name, so that no party of this machine finds it free meanwhile;
  // said in its beat line only once held.
  const int fd = SysOpen(written, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  const bool proof = fd >= 0 && OnLocalFileSystem(ExtractFileDir(path_)) && SysLockFile(fd, written) == flHeld;
  if (proof && (SysWriteAllAt(fd, BeatLine(count_++, owner_, 'G', true), static_cast<std::int64_t>(kBeatAt),
                              written) != 0 ||
                SysFlush(fd, written) != 0)) {
    SysClose(fd, written);
    SysUnlink(written);
    return false;
  }
  if (SysRename(written, path_) != 0) {
    if (fd >= 0) SysClose(fd, written);
    SysUnlink(written);
    return false;
  }
  if (fd >= 0) {
    if (fd_ >= 0) SysClose(fd_, path_);
    fd_ = fd;
  }
  lockProof_ = proof;
  photo_ = photo;
  return true;
}

bool TGroupClaim::Lost() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lost_;
}

void TGroupClaim::Done() {
  if (record_ || fd_ < 0) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (beater_.joinable()) beater_.join();
  std::lock_guard<std::mutex> guard(lock_);
  if (!lost_ && !WriteBeat('D')) lost_ = true;
  SyncFolder(ExtractFileDir(path_));
}

bool ClearRenameClaim(const std::string& path, bool aged) {
  if (!aged) return false;
  std::string text;
  if (ReadClaim(path, text) != 0) return false;
  const std::optional<TClaimText> claim = ParseClaim(text);
  // A claim still going whose group has a file under a passing name is that group's: it is taken
  // over by whoever puts the group back, not cleared.
  if (claim && !claim->Done) {
    const std::string folder = ExtractFileDir(path);
    const std::string name = ExtractFileName(path);
    const std::string mark = name.substr(0, kRenameRunMarkSize);
    for (const std::string& file : ListFolderFiles(folder)) {
      const std::string fileName = ExtractFileName(file);
      if (IsRenameRunPassingName(fileName) && fileName.find(mark) != std::string::npos) return false;
    }
  }
  // Gone only while it is still what was read: a party that took it since keeps it.
  const std::string aside = path + "." + RandomHexDigits(kOwnerDigits) + ".gone";
  if (SysRename(path, aside) != 0) return false;
  std::string moved;
  if (ReadClaim(aside, moved) == 0 && moved == text) return SysUnlink(aside) == 0;
  TryMoveWithPolicy(aside, path, TMovePolicy{});
  return false;
}

}  // namespace orvid
