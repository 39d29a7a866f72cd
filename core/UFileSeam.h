#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace orvid {

// The system calls of core's file units (the file layer, the moves and reservations, the rename
// run, the sweep of leftovers, the log, the sidecars, the folder swap), each behind a seam where a
// test can make it fail, hold it up or show another owner, as a failing disk or a share would.
// Those units call these, never the system.

// The kinds of call a test can make fail. fcRename is asked for every rename to a path,
// fcRenameNoReplace first for the no-replace form alone (to play a file system without it);
// fcOpenBeneath for the opening of a folder without following links in one call (to play a
// kernel without it). fcStat is the examining of an open file, fcStatPath of a name; fcOwner a
// change of owner or permission bits.
enum TFileCall {
  fcOpen, fcStat, fcRead, fcWrite, fcSync, fcRename, fcLink, fcExchange, fcDelete, fcRenameNoReplace, fcOpenBeneath,
  fcStatPath, fcList, fcMakeFolder, fcOwner, fcClose
};
// While a hook is set, the file layer asks it before each call of these kinds (with the path the
// call or its open file is about); an answer other than 0 makes that call fail with that error
// number.
using TFileFaultHook = std::function<int(TFileCall call, const std::string& path)>;
void SetFileFaultHook(TFileFaultHook hook);  // an empty hook ends it
// While a hook is set, the owner the file layer sees of a file it examines (to tell whether the
// program made it) is what the hook makes of the owner the system shows, as a share that maps
// owners shows files under another user (NFS with root squash, CIFS mounted with uid=, sshfs
// logged in as someone else).
using TFileOwnerHook = std::function<std::uint32_t(const std::string& path, std::uint32_t owner)>;
void SetFileOwnerHook(TFileOwnerHook hook);  // an empty hook ends it
// While a hook is set, the inode number the file layer sees of a file it examines is what the
// hook makes of the one the system shows, as a share's client that numbers each name on its own
// shows two names of one file under two numbers (sshfs without use_ino).
using TFileInodeHook = std::function<std::uint64_t(const std::string& path, std::uint64_t inode)>;
void SetFileInodeHook(TFileInodeHook hook);  // an empty hook ends it
// While a hook is set, a path it answers true for is reached as a second client of a share
// reaches it: a lock on the file is granted whatever another process holds, and its folder does
// not count as a local file system (locks on a share are not seen by its other clients and the
// server; measured on sshfs).
using TFileClientHook = std::function<bool(const std::string& path)>;
void SetFileClientHook(TFileClientHook hook);  // an empty hook ends it

// True, with errno set, when a test asked this call to fail.
bool InjectedFault(TFileCall call, const std::string& path);

// The calls. Each returns what the system call returns (-1 with errno on failure).
int SysOpen(const std::string& path, int flags, mode_t mode = 0);
// openat(2) of a name in an open folder; `path` names it for the seam.
int SysOpenAt(int folder, const std::string& name, int flags, const std::string& path);
int SysDup(int fd);
// close(2): the descriptor is released whatever it answers.
int SysClose(int fd, const std::string& path = {});
// A file made afresh, for writing: neither a file left under the name nor a link planted there is
// written through.
int SysOpenFresh(const std::string& path, unsigned mode);
// A regular file (a link to one followed) opened for reading: its descriptor, or -1 with `error`
// the system's error number (EISDIR for a folder) or 0 for something that is no file at all (a
// named pipe, a device), which is never opened for reading and so never waited on.
int SysOpenRegular(const std::string& path, int& error);
int SysFstat(int fd, struct stat* st, const std::string& path);
ssize_t SysRead(int fd, void* data, std::size_t size, const std::string& path);
ssize_t SysWrite(int fd, const void* data, std::size_t size, const std::string& path);
// Every byte, or -1 with errno.
int SysWriteAll(int fd, std::string_view bytes, const std::string& path);
// Every byte at that offset of the file (pwrite), or -1 with errno.
int SysWriteAllAt(int fd, std::string_view bytes, std::int64_t offset, const std::string& path);
int SysFsync(int fd, const std::string& path);
// fsync where a file that cannot be synced (a pipe, a device: EINVAL or ENOTSUP) is no failure:
// nothing written is lost.
int SysFlush(int fd, const std::string& path);
int SysRename(const std::string& from, const std::string& to);
int SysLink(const std::string& from, const std::string& to);
int SysRenameNoReplace(const std::string& from, const std::string& to);
// renameat(2) between two open folders; `path` (the target) names it for the seam.
int SysRenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to, const std::string& path);
// Swaps two names in one step (renameat2 with RENAME_EXCHANGE); ENOSYS where there is no such call.
int SysExchange(const std::string& a, const std::string& b);
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: a path below a folder, no link followed.
int SysOpenBeneath(int root, const std::string& below, int flags);
// stat(2) and lstat(2), the owner as the seam shows it.
int SysStat(const std::string& path, struct stat& st);
int StatNoFollow(const std::string& path, struct stat& st);
// fstatat(2) of a name in an open folder, no link followed; `path` names it for the seam.
int StatNoFollowAt(int folder, const std::string& name, struct stat& st, const std::string& path);
int SysUnlink(const std::string& path);
int SysMakeFolder(const std::string& path, unsigned mode);
int SysRemoveFolder(const std::string& path);
// mkdtemp(3) on the template (its last six characters "XXXXXX"), which takes the name made.
int SysMakeTempFolder(std::string& path);
// The target of a symbolic link; -1 with errno when the path is none or cannot be read.
int SysReadLink(const std::string& path, std::string& target);
int SysFchmod(int fd, unsigned mode, const std::string& path);
int SysFchown(int fd, std::uint32_t uid, std::uint32_t gid, const std::string& path);
int SysLchown(const std::string& path, std::uint32_t uid, std::uint32_t gid);

// The entries of a folder but "." and "..", in the order the system gives them, with their type
// as readdir(3) tells it (DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN, ...). 0, or -1 with errno when the
// folder cannot be opened or read to its end (what was read is kept).
struct TFolderEntry {
  std::string Name;
  unsigned char Type = 0;
};
int SysListFolder(const std::string& folder, std::vector<TFolderEntry>& entries);

// A write lock on a whole open file, of the open file (another descriptor of this process meets
// it too): held; held by someone else; or none, where the file system keeps no locks.
enum TFileLock { flHeld, flBusy, flNone };
TFileLock SysLockFile(int fd, const std::string& path);
// Whether the folder lies on a file system of this machine's own disks or memory, where a lock
// reaches every process that opens the file. Shares (NFS, SMB, sshfs and other FUSE file
// systems) and anything not known answer false: a lock there proves nothing to another client.
bool OnLocalFileSystem(const std::string& folder);

}  // namespace orvid
