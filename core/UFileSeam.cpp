/*
 * Thin wrappers around the system's file calls let tests inject errors and imitate a network
 * share. Most ask InjectedFault first and, on a fault, return -1 with errno set without making the
 * call, so a caller handles it like a real failure. The stat wrappers pass their results through
 * ShowOwner, which may swap the inode number and owner. The hooks share one mutex, and an atomic
 * flag beside each spares calls the lock while no hook is set.
 */
#include "core/UFileSeam.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace orvid {
namespace {

// A static inside a function is built at first use, so the lock and the hooks below also work for
// calls made while other files' globals are still being initialised.
std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}

// Only a shortcut: the setter stores it while holding HookLock, so a reader that sees true and
// then takes the lock finds the hook already in place.
std::atomic<bool> gFaultHookSet{false};

TFileFaultHook& FaultHook() {
  static TFileFaultHook hook;
  return hook;
}

std::atomic<bool> gOwnerHookSet{false};

TFileOwnerHook& OwnerHook() {
  static TFileOwnerHook hook;
  return hook;
}

std::atomic<bool> gInodeHookSet{false};

TFileInodeHook& InodeHook() {
  static TFileInodeHook hook;
  return hook;
}

std::atomic<bool> gClientHookSet{false};

TFileClientHook& ClientHook() {
  static TFileClientHook hook;
  return hook;
}

// Whether a test plays a second client of a share for this path.
bool SecondClient(const std::string& path) {
  if (!gClientHookSet.load(std::memory_order_acquire)) return false;
  // The hook is copied under the lock and called after its release. The mutex is not recursive, so
  // a hook that itself used these wrappers or a setter would otherwise deadlock.
  TFileClientHook hook;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    hook = ClientHook();
  }
  // The hook may have been cleared between the flag check and the copy, and calling an empty
  // std::function throws.
  return hook && hook(path);
}

// File systems whose locks every process of this machine meets. A folder of one of them that a
// server exports to other machines is still not reached by their locks: a run's note says whether
// it was written from such a folder, and only then does a free lock tell anything.
constexpr unsigned long kLocalFileSystems[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC, 0x2FC12FC1 /* zfs */,
    F2FS_SUPER_MAGIC, 0x3153464A /* jfs */, REISERFS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC, MSDOS_SUPER_MAGIC,
    0x2011BAB0 /* exfat */, 0x5346544E /* ntfs */, 0x7366746E /* ntfs3 */, RAMFS_MAGIC, NILFS_SUPER_MAGIC};

// The owner and inode number as the test's share shows them.
void ShowOwner(struct stat& st, const std::string& path) {
  if (gInodeHookSet.load(std::memory_order_acquire)) {
    TFileInodeHook hook;
    {
      std::lock_guard<std::mutex> guard(HookLock());
      hook = InodeHook();
    }
    if (hook) st.st_ino = static_cast<ino_t>(hook(path, static_cast<std::uint64_t>(st.st_ino)));
  }
  // Leaves before the owner step only; the inode number above has been dealt with by now.
  if (!gOwnerHookSet.load(std::memory_order_acquire)) return;
  TFileOwnerHook hook;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    hook = OwnerHook();
  }
  if (hook) st.st_uid = static_cast<uid_t>(hook(path, static_cast<std::uint32_t>(st.st_uid)));
}

}  // namespace

// An empty hook switches injection off. A call that copied the old hook just before may still run
// it after this returns.
void SetFileFaultHook(TFileFaultHook hook) {
  std::lock_guard<std::mutex> guard(HookLock());
  // The flag is taken before the move, because a moved-from std::function may or may not still
  // test as set.
  gFaultHookSet.store(static_cast<bool>(hook), std::memory_order_release);
  FaultHook() = std::move(hook);
}

void SetFileOwnerHook(TFileOwnerHook hook) {
  std::lock_guard<std::mutex> guard(HookLock());
  gOwnerHookSet.store(static_cast<bool>(hook), std::memory_order_release);
  OwnerHook() = std::move(hook);
}

void SetFileInodeHook(TFileInodeHook hook) {
  std::lock_guard<std::mutex> guard(HookLock());
  gInodeHookSet.store(static_cast<bool>(hook), std::memory_order_release);
  InodeHook() = std::move(hook);
}

void SetFileClientHook(TFileClientHook hook) {
  std::lock_guard<std::mutex> guard(HookLock());
  gClientHookSet.store(static_cast<bool>(hook), std::memory_order_release);
  ClientHook() = std::move(hook);
}

// True means the caller must fail now, with errno already set; a hook answering 0 lets the real
// call go ahead.
bool InjectedFault(TFileCall call, const std::string& path) {
  if (!gFaultHookSet.load(std::memory_order_acquire)) return false;
  TFileFaultHook hook;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    hook = FaultHook();
  }
  const int error = hook ? hook(call, path) : 0;
  if (error == 0) return false;
  errno = error;
  return true;
}

int SysOpen(const std::string& path, int flags, mode_t mode) {
  return InjectedFault(fcOpen, path) ? -1 : ::open(path.c_str(), flags, mode);
}

// `name` is resolved against the folder descriptor, while `path` serves only to tell the hook
// which file is meant. The other calls relative to a folder do the same.
int SysOpenAt(int folder, const std::string& name, int flags, const std::string& path) {
  return InjectedFault(fcOpen, path) ? -1 : ::openat(folder, name.c_str(), flags);
}

int SysDup(int fd) { return ::dup(fd); }

// After -1 for a valid descriptor the close must not be repeated: its number may already belong to
// a file another thread has opened.
int SysClose(int fd, const std::string& path) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  const int result = ::close(fd);
  if (result != 0) return result;
  // A refused close (a share that reports a lost write there) still releases the descriptor.
  return InjectedFault(fcClose, path) ? -1 : 0;
}

// O_EXCL makes the call fail with EEXIST when anything has the name, even a dangling symbolic
// link, so an existing file is never opened or cut short. The process's umask still narrows
// `mode`.
int SysOpenFresh(const std::string& path, unsigned mode) {
  return SysOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

// Success is told by the descriptor, not by `error`: a folder gives -1 with EISDIR, but a pipe or
// device gives -1 with `error` 0.
int SysOpenRegular(const std::string& path, int& error) {
  error = 0;
  // Without O_NONBLOCK, opening a pipe that has no writer would wait; O_NOCTTY keeps a terminal
  // from becoming the process's controlling one.
  const int fd = SysOpen(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st {};
  // The type is read from the open descriptor, so a file renamed over the path meanwhile cannot
  // make the check and the later reads concern different files.
  if (SysFstat(fd, &st, path) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : 0;
  } else {
    // Reads of a regular file never wait anyway; blocking again for those that look at the flag.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  SysClose(fd, path);
  // Closing may have changed errno, so the reason found above is put back.
  errno = error;
  return -1;
}

int SysFstat(int fd, struct stat* st, const std::string& path) {
  if (InjectedFault(fcStat, path) || ::fstat(fd, st) != 0) return -1;
  ShowOwner(*st, path);
  return 0;
}

ssize_t SysRead(int fd, void* data, std::size_t size, const std::string& path) {
  return InjectedFault(fcRead, path) ? -1 : ::read(fd, data, size);
}

ssize_t SysWrite(int fd, const void* data, std::size_t size, const std::string& path) {
  return InjectedFault(fcWrite, path) ? -1 : ::write(fd, data, size);
}

// A write may take only part: if 4 of 10 bytes go out, the next round offers the other 6 and asks
// the hook again. On -1 the pieces written so far stay in the file.
int SysWriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = SysWrite(fd, bytes.data(), bytes.size(), path);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes at a given place without moving the descriptor's own position. If 4 of 10 bytes go out at
// offset 100, the next round writes 6 at 104.
int SysWriteAllAt(int fd, std::string_view bytes, std::int64_t offset, const std::string& path) {
  while (!bytes.empty()) {
    if (InjectedFault(fcWrite, path)) return -1;
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

int SysFsync(int fd, const std::string& path) { return InjectedFault(fcSync, path) ? -1 : ::fsync(fd); }

// EINVAL and ENOTSUP say that this file or folder cannot be synced at all, and count as done;
// other errors, such as EIO, are still failures.
int SysFlush(int fd, const std::string& path) {
  return SysFsync(fd, path) != 0 && errno != EINVAL && errno != ENOTSUP ? -1 : 0;
}

int SysRename(const std::string& from, const std::string& to) {
  return InjectedFault(fcRename, to) ? -1 : ::rename(from.c_str(), to.c_str());
}

int SysLink(const std::string& from, const std::string& to) {
  return InjectedFault(fcLink, to) ? -1 : ::link(from.c_str(), to.c_str());
}

int SysRenameNoReplace(const std::string& from, const std::string& to) {
  // The hook is asked twice, so a test that fails plain renames stops this one too, while
  // fcRenameNoReplace alone leaves SysRename working.
  if (InjectedFault(fcRenameNoReplace, to) || InjectedFault(fcRename, to)) return -1;
#ifdef SYS_renameat2
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */));
#else
  // ENOSYS is among the errors on which TryMoveFileNoReplace goes on to a hard link.
  errno = ENOSYS;
  return -1;
#endif
}

int SysRenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to, const std::string& path) {
  return InjectedFault(fcRename, path) ? -1 : ::renameat(fromFolder, from.c_str(), toFolder, to.c_str());
}

// Swaps two existing names in one step, so neither is missing in between. The hook is told of `b`
// only.
int SysExchange(const std::string& a, const std::string& b) {
  if (InjectedFault(fcExchange, b)) return -1;
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2u /* RENAME_EXCHANGE */));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int SysOpenBeneath(int root, const std::string& below, int flags) {
  if (InjectedFault(fcOpenBeneath, below)) return -1;
#ifdef SYS_openat2
  // The kernel reads this by layout: three 64-bit fields in this order, with the size passed
  // along. Mode 0 suits flags that open something existing.
  struct {
    std::uint64_t flags, mode, resolve;
  } how{static_cast<std::uint64_t>(flags), 0, 0x08 /* RESOLVE_BENEATH */ | 0x04 /* RESOLVE_NO_SYMLINKS */};
  // The kernel itself refuses a path that climbs out of `root` or is absolute, and one with a
  // symbolic link in any part, so no separate check can be outrun by a rename.
  return static_cast<int>(::syscall(SYS_openat2, root, below.c_str(), &how, sizeof how));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int SysStat(const std::string& path, struct stat& st) {
  if (InjectedFault(fcStatPath, path) || ::stat(path.c_str(), &st) != 0) return -1;
  ShowOwner(st, path);
  return 0;
}

// A symbolic link is described itself, not what it points to, so a dangling link still counts as
// present; SysStat would fail on it.
int StatNoFollow(const std::string& path, struct stat& st) {
  if (InjectedFault(fcStatPath, path) || ::lstat(path.c_str(), &st) != 0) return -1;
  ShowOwner(st, path);
  return 0;
}

int StatNoFollowAt(int folder, const std::string& name, struct stat& st, const std::string& path) {
  if (InjectedFault(fcStatPath, path) || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  ShowOwner(st, path);
  return 0;
}

int SysUnlink(const std::string& path) { return InjectedFault(fcDelete, path) ? -1 : ::unlink(path.c_str()); }

int SysMakeFolder(const std::string& path, unsigned mode) {
  return InjectedFault(fcMakeFolder, path) ? -1 : ::mkdir(path.c_str(), static_cast<mode_t>(mode));
}

int SysRemoveFolder(const std::string& path) { return InjectedFault(fcDelete, path) ? -1 : ::rmdir(path.c_str()); }

// `path` must end in "XXXXXX". Those six characters are overwritten in place, so on success it
// holds the new folder's name at the same length.
int SysMakeTempFolder(std::string& path) {
  if (InjectedFault(fcMakeFolder, path)) return -1;
  return ::mkdtemp(path.data()) == nullptr ? -1 : 0;
}

int SysReadLink(const std::string& path, std::string& target) {
  if (InjectedFault(fcStatPath, path)) return -1;
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return -1;
    // readlink neither ends the text with a zero nor reports a cut, so a full buffer may hold only
    // part. A target of exactly 256 bytes is therefore read again with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return 0;
    }
    // Twelve doublings lead from 256 bytes to this limit of 1 MiB; a target that still fills the
    // buffer is given up.
    if (buffer.size() >= (std::size_t{1} << 20)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int SysFchmod(int fd, unsigned mode, const std::string& path) {
  return InjectedFault(fcOwner, path) ? -1 : ::fchmod(fd, static_cast<mode_t>(mode));
}

int SysFchown(int fd, std::uint32_t uid, std::uint32_t gid, const std::string& path) {
  return InjectedFault(fcOwner, path) ? -1 : ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

int SysLchown(const std::string& path, std::uint32_t uid, std::uint32_t gid) {
  return InjectedFault(fcOwner, path) ? -1 : ::lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

// Entries are appended to what the caller passes in, and those read before an error stay there.
// The type is the file system's hint and may be DT_UNKNOWN.
int SysListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
  if (InjectedFault(fcList, folder)) return -1;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return -1;
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared before each call
    // tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = -1;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), e->d_type});
  }
  const int error = errno;
  ::closedir(d);
  errno = error;
  return result;
}

// The lock belongs to the open file description: closing another descriptor of the same file does
// not drop it, and a second open in this process meets it as busy. The descriptor must be open for
// writing.
TFileLock SysLockFile(int fd, const std::string& path) {
  // The imitated second client is told it holds the lock although none was taken, as on a share
  // where locks do not reach other machines.
  if (SecondClient(path)) return flHeld;
  // Zero start and length cover the whole file however far it grows, and this kind of lock
  // requires the zero process id.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return flHeld;
  // Only these two errors mean that someone else holds it; anything else says nothing about other
  // holders.
  return errno == EAGAIN || errno == EACCES ? flBusy : flNone;
}

// Doubt counts as not local: a failed statfs or an unlisted type gives false, so locks are not
// relied on there.
bool OnLocalFileSystem(const std::string& folder) {
  if (SecondClient(folder)) return false;
  struct statfs fs {};
  if (::statfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return false;
  // The field's type differs between platforms and may be signed; the cast lets values with the
  // top bit set match the unsigned table.
  const auto type = static_cast<unsigned long>(fs.f_type);
  for (const unsigned long local : kLocalFileSystems)
    if (type == local) return true;
  return false;
}

}  // namespace orvid
