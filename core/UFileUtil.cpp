/*
 * Reads, writes, names, compares and deletes files over the calls of the seam. A whole-file write
 * runs through three layers: WriteFileAtomic drives a TAtomicFile, which writes a TNewFile beside
 * the target and renames it over the target in Commit, so a reader finds the old content or the
 * new. Until that rename, a failure leaves the target as it was and the destructors delete the
 * temporary. Failures travel as exceptions that carry the system's error number, so errno has to
 * be taken before any clean-up call can change it. The maker and the recognisers of temporary
 * names share the same constants and must change together.
 */
#include "core/UFileUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/UFileSeam.h"

namespace orvid {

namespace {

// ---- helpers ----

std::string Errno(const std::string& what, const std::string& path) {
  // errno is read here, so a caller with a descriptor to close builds the message before closing
  // it.
  return what + " \"" + path + "\": " + std::strerror(errno);
}

// The error of the failed call (errno) for the file at path.
[[noreturn]] void Raise(const std::string& what, const std::string& path) { RaiseFileError(what, path, errno); }

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  if (SysWriteAll(fd, bytes, path) != 0) Raise("Cannot write", path);
}

// The safe write's temporary: the target, this and kTemporaryDigits lower-case hex digits.
constexpr std::string_view kTemporaryInfix = ".tmp-";
// NewFileBeside makes names of this length and IsNameBeside accepts no other: "a.jpg" gets a
// temporary such as "a.jpg.tmp-0123456789ab". With another value, leftovers of the old length
// would no longer be recognised.
constexpr std::size_t kTemporaryDigits = 12;
// mkdtemp's part of a private folder's name.
constexpr std::size_t kPrivateFolderChars = 6;

std::unique_ptr<TNewFile> NewTemporaryBeside(const std::string& target) {
  return NewFileBeside(target, std::string(kTemporaryInfix));
}

// The previous content of a target as target + ".bak": a second name for it where the file system
// allows, so the target itself never goes missing; a failure leaves the save going on.
void KeepBackup(const std::string& target) {
  const std::string bak = target + ".bak";
  // link(2) fails on a taken name, so the previous backup has to go first; having none is fine.
  SysUnlink(bak);
  // Both names now lead to the same file. The later rename moves only the target's name to the new
  // file, and the old content stays under ".bak".
  if (SysLink(target, bak) == 0) return;
  try {
    // Without hard links the content is copied, through a temporary of its own.
    WriteFileAtomic(bak, {ReadFileBytes(target)});
  } catch (const EFileError&) {
  }
}

// No system call has failed here; EACCES is given as the cause so that SystemErrorOf has a number
// to answer.
[[noreturn]] void RaiseReadOnly(const std::string& path) {
  throw EFileError("Cannot replace the read-only file \"" + path + "\"", TErrorCause::System(EACCES), path);
}

bool IsReadOnlyStat(const struct stat& st) {
  return S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode, st.st_uid, st.st_gid, TFileUser::Current());
}

// The owner a new file that takes a name should have: that of the file it replaces (`old`), else
// the folder's where it is another user's.
void GiveOwner(TNewFile& file, const struct stat* old, const std::string& dir) {
  if (old != nullptr) {
    // A target that exists but is no regular file passes on neither owner nor mode.
    if (S_ISREG(old->st_mode)) {
      // The owner goes before the mode, because a change of owner can clear the set-user-ID and
      // set-group-ID bits.
      file.SetOwner(old->st_uid, old->st_gid);
      file.SetMode(old->st_mode);
    }
  } else if (const std::optional<TFileOwnerIds> owner = FolderOwnerToGive(dir)) {
    // With false, a refused change of owner is not followed by a try at the group alone.
    file.SetOwner(owner->Uid, owner->Gid, false);
  }
}

}  // namespace

// Draws random names until one can be created, at most 64 of them (tries 0 to 63).
std::unique_ptr<TNewFile> NewFileBeside(const std::string& target, const std::string& infix) {
  for (int tries = 0;; ++tries) {
    const std::string temp = target + infix + RandomHexDigits(kTemporaryDigits);
    try {
      return std::make_unique<TNewFile>(temp);
    } catch (const EFileError&) {
      struct stat st {};
      // Only a name that is taken is worth another draw. If nothing is there, the creation failed
      // for another reason, such as a missing folder or a full disk, and that error goes on to the
      // caller.
      if (tries >= 63 || StatNoFollow(temp, st) != 0) throw;
    }
  }
}

// The number comes as an argument, not from errno, so a caller may clean up between the failure
// and this call.
void RaiseFileError(const std::string& what, const std::string& path, int error) {
  throw EFileError(what + " \"" + path + "\": " + std::strerror(error), TErrorCause::System(error), path);
}

// Retells an error about a temporary as one about the target the caller asked for, keeping message
// and cause. It must be called from within a catch handler: an error about another file is passed
// on by the bare throw. `written` is compared as a prefix, so "a.txt.tmp-" is enough when the
// random digits are not known.
void RaiseAboutTarget(const EOrvidError& e, const std::string& written, const std::string& target) {
  if (e.File().empty() || !e.File().starts_with(written)) throw;
  throw EFileError(e.what(), e.Cause(), target);
}

int SystemErrorOf(const EOrvidError& e, int otherwise) {
  return e.Cause().Kind == TCauseKind::ckSystem && e.Cause().Code != 0 ? e.Cause().Code : otherwise;
}

// Nothing is to be given when the folder cannot be examined or already belongs to the effective
// user, since a new file gets that owner anyway.
std::optional<TFileOwnerIds> FolderOwnerToGive(const std::string& dir) {
  struct stat folder {};
  if (SysStat(dir.empty() ? "." : dir, folder) != 0 || folder.st_uid == ::geteuid()) return std::nullopt;
  return TFileOwnerIds{static_cast<std::uint32_t>(folder.st_uid), static_cast<std::uint32_t>(folder.st_gid)};
}

void OwnLikeTarget(TNewFile& file, const std::string& target) {
  struct stat old {};
  GiveOwner(file, SysStat(target, old) == 0 ? &old : nullptr, ExtractFileDir(target));
}

// Syncing a file does not cover its name, which is an entry of the folder; this makes a rename
// last through a power cut. A failure is ignored, as the rename itself has already happened.
void SyncFolder(const std::string& dir) {
  const std::string folder = dir.empty() ? "." : dir;
  const int fd = SysOpen(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    SysFsync(fd, folder);
    SysClose(fd, folder);
  }
}

// Each round yields up to 16 digits: 12 take the first 12 of one round, 20 take 16 and then 4.
std::string RandomHexDigits(std::size_t digits) {
  static std::atomic<std::uint64_t> counter{0};
  std::string out;
  while (out.size() < digits) {
    std::uint64_t r = 0;
    // GRND_NONBLOCK makes the call fail rather than wait while the system has no randomness yet;
    // clock and process number then stand in.
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
      r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<std::uint64_t>(::getpid()) << 40);
    // The counter sets two calls apart even when the clock shows them the same time. The
    // multiplication carries its small value into the high digits, which are the ones kept when
    // fewer than 16 are wanted.
    r ^= counter.fetch_add(1) * UINT64_C(0x9E3779B97F4A7C15);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(r));
    out.append(text, std::min<std::size_t>(16, digits - out.size()));
  }
  return out;
}

// True for an empty text; a caller that needs a certain length checks it itself.
bool IsLowerHexDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return SysStat(path, st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return SysStat(path, st) == 0 && S_ISDIR(st.st_mode);
}

// Links are not followed, so a link whose target is gone still takes its name, while FileExists
// answers false for it.
bool PathTaken(const std::string& path) {
  struct stat st {};
  return StatNoFollow(path, st) == 0;
}

bool PathTakenNow(const std::string& path) {
  // The name is opened rather than examined. O_NONBLOCK keeps a named pipe without a writer from
  // holding up the call, and O_NOCTTY keeps a terminal from becoming the program's controlling
  // one.
  const int fd = SysOpen(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    SysClose(fd, path);
    return true;
  }
  // A link, or what cannot be opened, is there all the same.
  return errno != ENOENT && errno != ENOTDIR;
}

// Links are followed, so a link and its target are the same file; if either cannot be examined the
// answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return SysStat(a, sa) == 0 && SysStat(b, sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TFileStamp FileStampOf(const std::string& path) {
  struct stat st {};
  TFileStamp stamp;
  // A link, a folder or a missing file leaves the stamp at its defaults.
  if (StatNoFollow(path, st) != 0 || !S_ISREG(st.st_mode)) return stamp;
  stamp.Device = static_cast<std::uint64_t>(st.st_dev);
  stamp.Inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.Size = static_cast<std::int64_t>(st.st_size);
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  stamp.ChangedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// Two unknown stamps never match. Where inode numbers do not hold, device, size and time decide
// alone.
bool SameStampedFile(const TFileStamp& a, const TFileStamp& b, bool inodesHold) {
  return a.Known() && b.Known() && a.Device == b.Device && a.Size == b.Size && a.ChangedNs == b.ChangedNs &&
         (!inodesHold || a.Inode == b.Inode);
}

// Equal inode numbers on one device settle it. Different ones do not, because a share's client may
// number each name on its own; then size, time and finally the bytes decide, cheapest test first.
bool OneFileUnderBothNames(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (StatNoFollow(a, sa) != 0 || StatNoFollow(b, sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
      sa.st_dev != sb.st_dev)
    return false;
  if (sa.st_ino == sb.st_ino) return true;
  if (sa.st_size != sb.st_size || sa.st_mtim.tv_sec != sb.st_mtim.tv_sec || sa.st_mtim.tv_nsec != sb.st_mtim.tv_nsec)
    return false;
  // Every byte, a piece at a time: a photo is tens of megabytes.
  const int fa = SysOpen(a, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fa < 0) return false;
  const int fb = SysOpen(b, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fb < 0) {
    SysClose(fa, a);
    return false;
  }
  constexpr std::size_t kPiece = 1 << 20;
  std::string x(kPiece, '\0'), y(kPiece, '\0');
  // Reads until the buffer is full or the file ends. A single read may return less than asked, and
  // the pieces of the two files would then no longer line up.
  const auto fill = [](int fd, std::string& into, const std::string& path) -> ssize_t {
    std::size_t got = 0;
    while (got < into.size()) {
      const ssize_t n = SysRead(fd, into.data() + got, into.size() - got, path);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
  };
  bool same = true;
  for (;;) {
    const ssize_t na = fill(fa, x, a), nb = fill(fb, y, b);
    if (na < 0 || nb < 0 || na != nb || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(na)) != 0) {
      same = false;
      break;
    }
    // A piece that is not full was the last. A file of exactly 1 MiB takes a second round in which
    // both pieces are empty and count as equal.
    if (static_cast<std::size_t>(na) < kPiece) break;
  }
  SysClose(fa, a);
  SysClose(fb, b);
  return same;
}

std::optional<std::int64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (SysStat(path, st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// Answers nullopt only for a file larger than maxBytes; other failures throw. Reading up to one
// byte past the limit is what tells a file of exactly maxBytes from a larger one.
std::optional<std::string> ReadFileCapped(const std::string& path, std::uint64_t maxBytes) {
  const int fd = SysOpen(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw EFileIoError(Errno("Cannot open", path), error, path);
  }
  struct stat st {};
  if (SysFstat(fd, &st, path) != 0) {
    const int error = errno;
    // The message is built before the close, which may change errno.
    const std::string msg = Errno("Cannot examine", path);
    SysClose(fd, path);
    throw EFileIoError(msg, error, path);
  }
  if (!S_ISREG(st.st_mode)) {
    SysClose(fd, path);
    throw EFileError("Not a readable file \"" + path + "\"", S_ISDIR(st.st_mode) ? TErrorCause::System(EISDIR) : TErrorCause{}, path);
  }
  // The size only sizes the buffer: the cap holds whatever the file does while it is read.
  const std::uint64_t cap = maxBytes < UINT64_MAX ? maxBytes + 1 : maxBytes;
  std::string data;
  // One byte more than the size lets an unchanged file meet its end without growing the buffer:
  // 100 bytes get a buffer of 101, and the second read answers 0. With maxBytes 1000, a file of
  // 5000 bytes gets 1001, fills them and is refused.
  data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, cap)));
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (got >= cap) break;
      // Reached when the file gives more than its size told. A size of 0, as files in /proc show,
      // starts with 1 byte and grows to 65538 if the cap allows.
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::uint64_t(got) * 2 + 65536)));
    }
    const ssize_t n = SysRead(fd, data.data() + got, data.size() - got, path);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      const std::string msg = Errno("Cannot read", path);
      SysClose(fd, path);
      throw EFileIoError(msg, error, path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  SysClose(fd, path);
  if (got > maxBytes) return std::nullopt;
  data.resize(got);
  return data;
}

std::string ReadFileBytes(const std::string& path, std::uint64_t maxBytes) {
  std::optional<std::string> data = ReadFileCapped(path, maxBytes);
  if (!data) throw EFileError("File too large \"" + path + "\"");
  return std::move(*data);
}

// A file over the limit gives nullopt too, just like one that cannot be read.
std::optional<std::string> TryReadFileBytes(const std::string& path, std::uint64_t maxBytes) {
  try {
    return ReadFileBytes(path, maxBytes);
  } catch (const EFileError&) {
    return std::nullopt;
  }
}

// Follows links at the last name only and accepts a final target that does not exist, so a write
// through a dangling link creates the file it points to.
std::string FollowFileLinks(const std::string& path) {
  std::string p = path;
  // The limit ends a circle of links.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (StatNoFollow(p, st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string link;
    if (SysReadLink(p, link) != 0 || link.empty()) Raise("Cannot follow the link", p);
    // A relative target counts from the folder of the link: "/a/b" pointing to "../c" gives
    // "/a/../c".
    p = link.front() == '/' ? link : JoinPath(ExtractFileDir(p), link);
  }
  throw EFileError("Too many symbolic links at \"" + path + "\"");
}

TNewFile::TNewFile(const std::string& path, unsigned mode, TNewFileOpen open) : path_(path) {
  if (open == nfTruncate) {
    // The file may have been there before, so an abandoned or failed write must not delete it.
    made_ = false;
    fd_ = SysOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  } else {
    if (open == nfReplace) {
      // What an earlier try left makes way; a folder of that name does not, and fails the write.
      struct stat st {};
      if (StatNoFollow(path, st) == 0 && !S_ISDIR(st.st_mode)) SysUnlink(path);
    }
    fd_ = SysOpenFresh(path, mode);
  }
  if (fd_ < 0) Raise("Cannot create", path);
}

// An open descriptor means that Finish was not reached: the file is incomplete and is deleted if
// made_ holds. After Finish nothing happens here.
TNewFile::~TNewFile() {
  if (fd_ < 0) return;
  SysClose(fd_, path_);
  if (made_) SysUnlink(path_);
}

void TNewFile::Append(const void* data, std::size_t size) {
  if (fd_ < 0) throw EFileError("Cannot write \"" + path_ + "\": the file is already closed");
  WriteAll(fd_, std::string_view(static_cast<const char*>(data), size), path_);
}

void TNewFile::SetMode(unsigned mode) {
  // The mask drops the file type, since GiveOwner passes a whole st_mode: 0100644 becomes 0644. A
  // refusal is ignored.
  if (fd_ >= 0) SysFchmod(fd_, mode & 07777, path_);
}

void TNewFile::SetOwner(std::uint32_t uid, std::uint32_t gid, bool groupAlone) {
  struct stat st {};
  if (fd_ < 0 || SysFstat(fd_, &st, path_) != 0 || (st.st_uid == uid && st.st_gid == gid)) return;
  // An ordinary user may not give a file away but may set a group they belong to, so the group is
  // tried alone; -1 leaves the owner as it is.
  if (SysFchown(fd_, uid, gid, path_) != 0 && groupAlone && st.st_gid != gid)
    SysFchown(fd_, static_cast<std::uint32_t>(-1), gid, path_);
}

void TNewFile::Finish(bool flush) {
  if (fd_ < 0) return;
  const int fd = fd_;
  // Cleared first, so that neither a second Finish nor the destructor closes the descriptor again.
  fd_ = -1;
  const char* what = nullptr;
  if (flush && SysFlush(fd, path_) != 0) what = "Cannot flush";
  int error = what != nullptr ? errno : 0;
  // Some file systems, NFS among them, report a failed write only at the close. An earlier flush
  // error takes precedence.
  if (SysClose(fd, path_) != 0 && what == nullptr) {
    what = "Cannot write";
    error = errno;
  }
  if (what == nullptr) return;
  // The destructor no longer deletes the file once fd_ is cleared, so it is done here. The unlink
  // may change errno, hence the saved number is put back for Raise.
  if (made_) SysUnlink(path_);
  errno = error;
  Raise(what, path_);
}

// Settles the target and its folder first, then refuses a read-only file before anything is
// written. The temporary lies in the target's own folder because a rename cannot cross file
// systems.
TAtomicFile::TAtomicFile(const std::string& path, TAtomicWrite how)
    : target_(how.FollowLinks ? FollowFileLinks(path) : path), how_(std::move(how)) {
  const std::string dir = ExtractFileDir(target_);
  if (!dir.empty()) ForceDirectories(dir);
  struct stat old {};
  // Without FollowLinks a link at the name is examined itself, as it is the link that the rename
  // will replace.
  existed_ = (how_.FollowLinks ? SysStat(target_, old) : StatNoFollow(target_, old)) == 0;
  // A rename needs write permission on the folder, not on the file, so the system itself would let
  // a read-only file be replaced.
  if (existed_ && !how_.ReplaceReadOnly && IsReadOnlyStat(old)) RaiseReadOnly(target_);
  try {
    if (!how_.PartSuffix.empty()) {
      // The part file has a fixed name, so an earlier try may have left one; nfReplace clears it
      // away. The other branch draws a fresh name instead.
      file_ = std::make_unique<TNewFile>(target_ + how_.PartSuffix, 0666, nfReplace);
    } else {
      file_ = NewTemporaryBeside(target_);
    }
  } catch (const EFileError& e) {
    RaiseAboutTarget(e, target_ + (how_.PartSuffix.empty() ? std::string(kTemporaryInfix) : how_.PartSuffix), target_);
  }
  GiveOwner(*file_, existed_ ? &old : nullptr, dir);
}

void TAtomicFile::Append(const void* data, std::size_t size) {
  try {
    file_->Append(data, size);
  } catch (const EFileError& e) {
    RaiseAboutTarget(e, file_->Path(), target_);
  }
}

TAtomicFile::~TAtomicFile() {
  if (committed_) return;
  const std::string temp = file_->Path();
  file_.reset();
  // Needed when Finish succeeded but a later step of Commit failed: TNewFile then regards its file
  // as complete and leaves it.
  SysUnlink(temp);
}

// The order matters: the content is complete, and flushed if asked, before the name changes, so a
// crash cannot leave the target's name on unwritten data. A second call does nothing.
void TAtomicFile::Commit() {
  if (committed_) return;
  try {
    file_->Finish(how_.Flush);
  } catch (const EFileError& e) {
    RaiseAboutTarget(e, file_->Path(), target_);
  }
  // An exception from the hook gives up the save with target and backup untouched.
  if (how_.BeforeRename) how_.BeforeRename();
  if (existed_ && how_.Backup == bmKeep) KeepBackup(target_);
  if (SysRename(file_->Path(), target_) != 0) Raise("Cannot replace", target_);
  // From here on the temporary's name is gone and the destructor must leave it alone.
  committed_ = true;
  const std::string dir = ExtractFileDir(target_);
  if (how_.Flush) SyncFolder(dir);
  // The old backup goes only once the new content is in place.
  if (how_.Backup == bmRemove) SysUnlink(target_ + ".bak");
}

void WriteFileAtomic(const std::string& path, std::initializer_list<std::string_view> parts, const TAtomicWrite& how) {
  TAtomicFile file(path, how);
  for (std::string_view part : parts) file.Append(part);
  file.Commit();
}

std::string NumberedNameBeside(const std::string& path, int n) {
  const std::string ext = ExtractFileExt(path);
  return path.substr(0, path.size() - ext.size()) + " (" + std::to_string(n) + ")" + ext;
}

// Tries "x", "x-2" and so on up to "x-1000". `place` must create the name itself and answer false
// with errno EEXIST when it is taken; testing and creating in one step leaves no gap for another
// process.
std::string PlaceUnderFreeName(const std::string& base, const std::function<bool(const std::string&)>& place,
                               const std::string& what) {
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    // Cleared so that an EEXIST left by an earlier call does not pass for a taken name. A refusal
    // that sets no errno is reported as EIO.
    errno = 0;
    if (place(name)) return name;
    if (errno != EEXIST) {
      const int error = errno == 0 ? EIO : errno;
      throw EFileError(what + ": " + std::strerror(error), TErrorCause::System(error), base);
    }
  }
  throw EFileError(what + ": " + std::strerror(EEXIST), TErrorCause::System(EEXIST), base);
}

namespace {

// Makes the folder and its missing parents, each one it makes in a folder of another user given
// to that user when asked.
void MakeFolders(const std::string& path, bool theirs) {
  if (path.empty() || DirectoryExists(path)) return;
  const std::string parent = ExtractFileDir(path);
  // Parents come first. The comparison ends the recursion at "/", whose ExtractFileDir is "/"
  // again.
  if (!parent.empty() && parent != path) MakeFolders(parent, theirs);
  if (SysMakeFolder(path, 0777) != 0) {
    if (errno == EEXIST) {
      // Another process may have made the folder since the check above, which is as good as making
      // it here.
      if (DirectoryExists(path)) return;
      // A file where the folder goes: the path is no folder.
      errno = ENOTDIR;
    }
    Raise("Cannot create folder", path);
  }
  // A refused change is no failure.
  if (theirs)
    if (const std::optional<TFileOwnerIds> owner = FolderOwnerToGive(parent)) SysLchown(path, owner->Uid, owner->Gid);
}

}  // namespace

void ForceDirectories(const std::string& path) { MakeFolders(path, false); }

void ForceDirectoriesAsTheirs(const std::string& path) { MakeFolders(path, true); }

void RenameFileOver(const std::string& from, const std::string& to) {
  if (SysRename(from, to) != 0) Raise("Cannot move \"" + from + "\" to", to);
}

bool TryExchangePaths(const std::string& a, const std::string& b) { return SysExchange(a, b) == 0; }

bool IsNameBeside(std::string_view name, std::string_view infix) {
  // At least one character must stand before the infix: "a.tmp-0123456789ab" has 18 characters and
  // passes, the same without the "a" has 17 and does not.
  if (name.size() <= infix.size() + kTemporaryDigits) return false;
  return name.substr(name.size() - kTemporaryDigits - infix.size(), infix.size()) == infix &&
         IsLowerHexDigits(name.substr(name.size() - kTemporaryDigits));
}

bool IsSafeWriteTemporaryName(std::string_view name) { return IsNameBeside(name, kTemporaryInfix); }

TFileUser TFileUser::Current() {
  TFileUser user;
  user.Uid = ::geteuid();
  user.Gid = ::getegid();
  // Asked twice: first for the number of groups, then for the groups. If the second call fails,
  // the list stays empty.
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) user.Groups.push_back(groups[static_cast<std::size_t>(i)]);
  }
  return user;
}

// The first class that fits decides alone, as in the system's own check: mode 0464 is read-only
// for its owner although the group may write. For root, whom the system lets write regardless, a
// file counts as read-only when no write bit is set at all.
bool IsReadOnlyMode(std::uint32_t mode, std::uint32_t owner, std::uint32_t group, const TFileUser& user) {
  if (user.Uid == 0) return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (owner == user.Uid) return (mode & S_IWUSR) == 0;
  if (group == user.Gid || std::find(user.Groups.begin(), user.Groups.end(), group) != user.Groups.end())
    return (mode & S_IWGRP) == 0;
  return (mode & S_IWOTH) == 0;
}

// A missing file is not read-only, so RefuseReadOnlyFile lets a new name pass.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  return SysStat(path, st) == 0 && IsReadOnlyStat(st);
}

void RefuseReadOnlyFile(const std::string& path) {
  if (IsReadOnlyFile(path)) RaiseReadOnly(path);
}

// mkdtemp replaces its six X with letters and digits, so the name is the prefix and exactly six of
// those.
bool IsPrivateFolderName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kPrivateFolderChars || !name.starts_with(prefix)) return false;
  const std::string_view made = name.substr(prefix.size());
  return std::all_of(made.begin(), made.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// True means that the name is gone, whether or not it was there before.
bool DeleteFileIfExists(const std::string& path) {
  if (SysUnlink(path) == 0) return true;
  return errno == ENOENT;
}

bool DeleteTree(const std::string& path) {
  struct stat st {};
  if (StatNoFollow(path, st) != 0) return errno == ENOENT;
  // A link is deleted as a link; what it points to is not entered.
  if (!S_ISDIR(st.st_mode)) return SysUnlink(path) == 0 || errno == ENOENT;
  std::vector<TFolderEntry> entries;
  bool whole = SysListFolder(path, entries) == 0;
  // The call stands before `whole` so that it runs even after a failure: as much as possible is
  // deleted, and the answer still tells that something stayed.
  for (const TFolderEntry& e : entries) whole = DeleteTree(JoinPath(path, e.Name)) && whole;
  return (SysRemoveFolder(path) == 0 || errno == ENOENT) && whole;
}

bool DeleteMatchingFiles(const std::string& dir, const std::string& prefix, const std::string& suffix,
                         const std::string& keep) {
  std::vector<TFolderEntry> entries;
  // A missing folder holds nothing to delete and counts as success.
  if (SysListFolder(dir, entries) != 0) return errno == ENOENT && entries.empty();
  for (const TFolderEntry& e : entries) {
    const std::string& name = e.Name;
    // Something must stand between prefix and suffix, so a name made of just those two is kept.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix) ||
        name == keep)
      continue;
    if (SysUnlink(JoinPath(dir, name)) != 0 && errno != ENOENT) return false;
  }
  return true;
}

void SaveCacheFile(const std::string& fileName, std::span<const std::uint8_t> bytes,
                   const std::function<void()>& beforeRename) {
  TAtomicWrite how;
  // Nothing is forced to disk, but the rename still keeps other readers from seeing half a file.
  how.Flush = false;
  // A fixed name means that a crash leaves at most one part file for each cache file, and the next
  // save clears it.
  how.PartSuffix = ".part";
  how.FollowLinks = false;
  how.ReplaceReadOnly = true;
  how.BeforeRename = beforeRename;
  WriteFileAtomic(fileName, {std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())}, how);
}

std::vector<std::string> ListFolderFiles(const std::string& dir) {
  std::vector<std::string> out;
  if (dir.empty()) return out;
  std::vector<TFolderEntry> entries;
  SysListFolder(dir, entries);
  for (const TFolderEntry& e : entries) {
    std::string full = JoinPath(dir, e.Name);
    // Some file systems tell no type, and a link may lead to a file; only those two need the extra
    // stat.
    if (e.Type == DT_REG || ((e.Type == DT_UNKNOWN || e.Type == DT_LNK) && FileExists(full))) out.push_back(std::move(full));
  }
  return out;
}

// "a/b" gives "a", "/a" gives "/", and "a" gives "", which SyncFolder and FolderOwnerToGive read
// as the current folder.
std::string ExtractFileDir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ExtractFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // A slash put after an empty folder would turn a relative name into one at the root.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The dot is sought in the last name only: "a.b/c" has no extension, "a.tar.gz" has ".gz", and a
// leading dot as in ".profile" starts none.
std::string ExtractFileExt(const std::string& path) {
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

int OpenFolderBeneath(int root, std::string_view below) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const std::string path(below);
  const int fd = SysOpenBeneath(root, path, kFlags);
  // ENOSYS is a kernel without the call, EPERM can come from a sandbox filter; these and EINVAL
  // lead to the walk below. Any other error is the answer.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL)) return fd;
  // A kernel without that call: one name at a time, none of them a link, none leading up.
  int at = SysDup(root);
  for (std::size_t start = 0; at >= 0;) {
    const std::size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    // An empty part comes from a leading, trailing or doubled slash or an empty path, and ".."
    // would lead out of the root.
    if (part.empty() || part == "." || part == "..") {
      SysClose(at);
      errno = EINVAL;
      return -1;
    }
    // O_NOFOLLOW guards only the last name of a path, which is why each step opens a single name.
    const int next = SysOpenAt(at, part, kFlags | O_NOFOLLOW, path);
    const int error = errno;
    // The walk works on a duplicate of root, so this closes only descriptors of its own and the
    // caller keeps root. For "a/b" the duplicate is closed once "a" is open, and "a" once "b" is.
    SysClose(at);
    errno = error;
    at = next;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return at;
}

TPrivateFolder::TPrivateFolder(const std::string& parent, const std::string& prefix) {
  std::string name = JoinPath(parent, prefix + std::string(kPrivateFolderChars, 'X'));
  if (SysMakeTempFolder(name) != 0) Raise("Cannot create the folder", name);
  // Set only once the folder exists; the destructor takes an empty path_ to mean that there is
  // nothing to delete.
  path_ = std::move(name);
}

TPrivateFolder::~TPrivateFolder() {
  if (!path_.empty()) DeleteTree(path_);
}

// The library takes the folder from the environment (TMPDIR first) and reports an error if it is
// no folder; "/tmp" is used then.
std::string TemporaryRoot() {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : root.string();
}

}  // namespace orvid
