#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/UErrors.h"

namespace orvid {

// Paths are UTF-8 byte strings, compared exactly: two names that differ only in letter case
// are two files.

bool FileExists(const std::string& path);       // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);
// Anything at the path takes the name: a folder, a dangling link too.
bool PathTaken(const std::string& path);
// The same, asked of the file system itself: a share's client (sshfs) goes on showing a name
// another client removed for a while, but cannot open what is gone.
bool PathTakenNow(const std::string& path);
std::optional<std::int64_t> FileSize(const std::string& path);
// Whether two paths lead to one file (links followed): the same device and inode.
bool SameFile(const std::string& a, const std::string& b);
// Whether two names (links not followed) show one regular file: the same device and inode, or,
// where a share's client gives two names of one file different inode numbers (sshfs without
// use_ino), the same device, size, time and bytes. Two names in the middle of a move by a hard
// link are one file; so are a file and a copy no byte and no time tells apart, which nothing is
// lost by taking for one.
bool OneFileUnderBothNames(const std::string& a, const std::string& b);

// What tells one regular file from another over its renames: its device and inode, its size and
// the time its bytes last changed (a rename changes none of them).
struct TFileStamp {
  std::uint64_t Device = 0, Inode = 0;
  std::int64_t Size = -1;  // -1: no regular file was there
  std::int64_t ChangedNs = 0;
  bool Known() const { return Size >= 0; }
};
// The stamp of the regular file under the name (links not followed); unknown when there is none.
TFileStamp FileStampOf(const std::string& path);
// Whether two stamps show one file: the same device, size and time, and the same inode where the
// file system keeps a file's inode over renames (`inodesHold`; a share's client may number a
// file's names apart).
bool SameStampedFile(const TFileStamp& a, const TFileStamp& b, bool inodesHold);

// Reads a whole file; raises EFileIoError when the system refuses to open, examine or read it
// (Missing() when nothing is there), EFileError when it is no regular file or is larger than maxBytes.
std::string ReadFileBytes(const std::string& path, std::uint64_t maxBytes = UINT64_C(1) << 31);
std::optional<std::string> TryReadFileBytes(const std::string& path, std::uint64_t maxBytes = UINT64_C(1) << 31);
// Reads a whole file in one pass, never more than maxBytes + 1 bytes of it: nothing when it holds
// more than maxBytes (also when it grew after it was opened). Raises EFileError when it cannot be read.
std::optional<std::string> ReadFileCapped(const std::string& path, std::uint64_t maxBytes);

// Flushes a folder's entries (names made, renamed or removed in it) to the disk; failures are
// ignored.
void SyncFolder(const std::string& dir);

// Creates the folder and its missing parents; raises EFileError on failure.
void ForceDirectories(const std::string& path);
// The same, each folder it makes in a folder of another user given to that user
// (FolderOwnerToGive), as the files the program makes there are.
void ForceDirectoriesAsTheirs(const std::string& path);

// (The no-replace move of a file is in core/UFileMoves.h.)
// Renames `from` over `to` in one step: readers find the old file or the new one, never neither;
// raises EFileError (both untouched) otherwise. Folders move the same way (over an empty folder).
void RenameFileOver(const std::string& from, const std::string& to);
// Swaps the names of two existing files or folders in one step. False, with errno set, when it
// fails; EINVAL, ENOSYS or ENOTSUP where the file system has no such step.
bool TryExchangePaths(const std::string& a, const std::string& b);

// Raises EFileError for a system call about `path` that failed with `error`: the message
// `what "path": the system's reason` (the log's), the error number as its cause.
[[noreturn]] void RaiseFileError(const std::string& what, const std::string& path, int error = errno);
// Inside the handler of `e`: raised again as it is, unless it is about a file whose path starts
// with `written` (a file written on the way to `target`), then about the target, the file the
// user knows; the English message keeps the other name for the log.
[[noreturn]] void RaiseAboutTarget(const EOrvidError& e, const std::string& written, const std::string& target);
// The system's error number an error carries; `otherwise` when it carries none.
int SystemErrorOf(const EOrvidError& e, int otherwise = EIO);

// The name a file that cannot have `path` gets beside it, the n-th (from 2) as a user sees
// numbered copies: "IMG_1 (2).jpg" for "IMG_1.jpg", "notes (3)" for "notes".
std::string NumberedNameBeside(const std::string& path, int n);

// Tries `place` on base, base + "-2", base + "-3", ... and returns the first name it took. `place`
// returns false with errno EEXIST for a name that is taken; any other failure, or a thousand
// taken names, raises EFileError starting with `what`. Damaged and quarantined copies are named
// so, and never replace an older one.
std::string PlaceUnderFreeName(const std::string& base, const std::function<bool(const std::string&)>& place,
                               const std::string& what);

// A file we write from its first byte, through the file layer (and its test seam). Written in
// blocks; one that is not finished is closed, and deleted when this object made it.
enum TNewFileOpen {
  nfExclusive,  // the name must be free: a file or a link of that name raises EFileError
  nfReplace,    // a file or link left under the name (an earlier try) is deleted first; a folder fails
  nfTruncate,   // an existing file is truncated and written (never through a link)
};
class TNewFile {
 public:
  explicit TNewFile(const std::string& path, unsigned mode = 0666, TNewFileOpen open = nfExclusive);
  ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;
  // Both raise EFileError with the system's reason.
  void Append(const void* data, std::size_t size);
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
  // Gives the file these permission bits (a replacement takes the old file's).
  void SetMode(unsigned mode);
  // Gives the file this owner and group where the process may: root gives a replacement back to
  // the old file's owner, anyone else keeps at least its group when it is one of theirs (with
  // `groupAlone` off: both or neither). A refusal is no failure. Before SetMode, which a change
  // of owner may clear bits of.
  void SetOwner(std::uint32_t uid, std::uint32_t gid, bool groupAlone = true);
  // Closes the file, first flushing it to the disk when asked (a device or pipe that cannot be
  // flushed is no failure). Raises EFileError; a file this object made is then deleted. A second
  // call does nothing.
  void Finish(bool flush);
  bool Finished() const { return fd_ < 0; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool made_ = true;
};

// The owner and group the program gives a file it makes in a folder of another user: the folder's
// (the program run as root among a user's photos makes files that are the user's, whose own later
// saves then go through). Nothing when the folder is the running user's or cannot be examined.
// Only root can give a file away: for anyone else the change is refused, which is no failure.
struct TFileOwnerIds {
  std::uint32_t Uid = 0, Gid = 0;
};
std::optional<TFileOwnerIds> FolderOwnerToGive(const std::string& dir);
// Gives a new file that is to take `target`'s name the owner it should have, where the process
// may: the owner, group and permission bits of the file it replaces, else, when there is none,
// FolderOwnerToGive of the target's folder.
void OwnLikeTarget(TNewFile& file, const std::string& target);

// A new file beside a target under a name nobody else uses (target + infix + random letters),
// made exclusively, so that two writers aiming at one target never write into one file. The safe
// write's temporaries use the infix ".tmp-", exported pictures ".part-". Raises EFileError.
std::unique_ptr<TNewFile> NewFileBeside(const std::string& target, const std::string& infix);

// The safe write of a file's bytes, the one way every file we own is written. The bytes go to a
// new file beside the target, created so that no file or link already there is written through;
// it gets the target's permissions, is flushed to disk (unless Flush is off, for caches) and then
// renamed over the target, so readers find the old or the new content whole, and two processes
// writing the same file leave one of their versions. A replacement keeps the old file's owner and
// group where the process may (a user's sidecar saved by the program run as root stays theirs);
// a new file in a folder of another user gets the folder's owner and group where the process may
// (a sidecar the program run as root makes among a user's photos is theirs).
// Raises EFileError about the target (never about the temporary); the target then keeps its
// previous content and the temporary file is gone.
enum TBackupMode { bmLeave, bmKeep, bmRemove };
struct TAtomicWrite {
  bool Flush = true;
  // bmKeep: the previous content stays as target + ".bak"; bmRemove: no ".bak" stays.
  TBackupMode Backup = bmLeave;
  // Runs once the bytes are written, before the rename; what it raises ends the write.
  std::function<void()> BeforeRename;
  // Empty: the temporary has a unique name (target + ".tmp-" + random letters). Otherwise it is
  // target + PartSuffix, the name readers and prunes know: a file or link left there by an
  // earlier try is replaced, a folder there fails the write.
  std::string PartSuffix;
  // A target that is a symbolic link: written where the link leads, the link staying (true), or
  // the link replaced by the file (false).
  bool FollowLinks = true;
  // A target the user may not write (IsReadOnlyMode) is kept and the write raises EFileError with
  // EACCES: a user who locks a file means it, though a rename over it needs only the folder's
  // permission. Cache files, which the program makes again at will, are replaced all the same.
  bool ReplaceReadOnly = false;
};
// The safe write fed in pieces: Append as the bytes come, then Commit. Dropped before Commit
// (or when Commit raises), it leaves the target as it was and no temporary.
class TAtomicFile {
 public:
  explicit TAtomicFile(const std::string& path, TAtomicWrite how = {});
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;
  void Append(const void* data, std::size_t size);
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
  void Commit();
  const std::string& Target() const { return target_; }

 private:
  std::string target_;
  TAtomicWrite how_;
  bool existed_ = false;
  std::unique_ptr<TNewFile> file_;
  bool committed_ = false;
};
void WriteFileAtomic(const std::string& path, std::initializer_list<std::string_view> parts,
                     const TAtomicWrite& how = {});
// Where a path leads once the symbolic links at its end are followed (the path itself when it
// is none, or when nothing is there); raises EFileError for a loop of links.
std::string FollowFileLinks(const std::string& path);

// A name NewFileBeside gives with this infix: a target's name, the infix and twelve lower-case
// hexadecimal digits.
bool IsNameBeside(std::string_view name, std::string_view infix);
// Random lower-case hexadecimal digits, as names beside a file and tokens take them.
std::string RandomHexDigits(std::size_t digits);
bool IsLowerHexDigits(std::string_view text);
// A name the safe write gives its temporary file (IsNameBeside with ".tmp-"). What such a name
// holds after its writer has gone is a leftover.
bool IsSafeWriteTemporaryName(std::string_view name);
// The name TPrivateFolder makes under its prefix: the prefix and six letters or digits.
bool IsPrivateFolderName(std::string_view name, std::string_view prefix);

// Who the program runs as, for telling which files it may write.
struct TFileUser {
  std::uint32_t Uid = 0;              // the effective user
  std::uint32_t Gid = 0;              // the effective group
  std::vector<std::uint32_t> Groups;  // the supplementary groups
  static TFileUser Current();
};
// Whether a file of this mode and owner is read-only for the user: the write bit of the class
// that applies (owner, else group, else other) is off. Root, whom the bits never stop, counts a
// file with no write bit at all as read-only, as a read-only attribute stops an administrator too.
bool IsReadOnlyMode(std::uint32_t mode, std::uint32_t owner, std::uint32_t group, const TFileUser& user);
// A regular file (links followed) that is read-only for the running user; false when none is there.
bool IsReadOnlyFile(const std::string& path);
// Raises EFileError (EACCES, the file named) when IsReadOnlyFile.
void RefuseReadOnlyFile(const std::string& path);

// Deletes a file; true when it is gone afterwards.
bool DeleteFileIfExists(const std::string& path);
// Deletes a file, or a folder with everything in it (links are deleted, never followed); true
// when nothing is left of it.
bool DeleteTree(const std::string& path);

// Deletes every entry directly in the folder whose name is longer than prefix + suffix and starts
// with prefix and ends with suffix, but the one named `keep`. True when all of them are gone (a
// missing folder has none); false at the first one that cannot be deleted (a folder among them)
// or when the folder cannot be read.
bool DeleteMatchingFiles(const std::string& dir, const std::string& prefix, const std::string& suffix,
                         const std::string& keep = {});

// Writes a cache file (a picture the program can make again) through the safe write: the bytes
// go to fileName + ".part" (an older one replaced, never followed as a link); `beforeRename`
// runs once they are written; then the ".part" takes the final name. There is no flush: a
// damaged cache file reads as a miss. Creates the folder. Raises EFileError (or what
// `beforeRename` raises); no ".part" stays behind.
void SaveCacheFile(const std::string& fileName, std::span<const std::uint8_t> bytes,
                   const std::function<void()>& beforeRename = {});

// Full paths of the regular files (or links to one) directly in a folder, in no particular order.
// A missing or unreadable folder, or an error part way, ends the listing with what was found.
std::vector<std::string> ListFolderFiles(const std::string& dir);

// Folder part, file part and joining of UTF-8 paths.
std::string ExtractFileDir(const std::string& path);
std::string ExtractFileName(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
// The extension with its dot (".CR2"), or empty; a dot that starts the name is not one.
std::string ExtractFileExt(const std::string& path);

// A folder of our own, made by mkdtemp under parent (mode 0700, a name nobody can guess),
// removed with everything in it when the object goes. Raises EFileError when it cannot be made.
class TPrivateFolder {
 public:
  TPrivateFolder(const std::string& parent, const std::string& prefix);
  ~TPrivateFolder();
  TPrivateFolder(const TPrivateFolder&) = delete;
  TPrivateFolder& operator=(const TPrivateFolder&) = delete;
  const std::string& Path() const { return path_; }
  // The folder is someone else's now: it is not removed.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// The folder `below` (plain names joined by "/", no "." or "..") inside the open folder `root`,
// reached without following a symbolic link on the way or at its end, so never outside root:
// an open descriptor of it (the caller closes it), or -1 with errno (ELOOP or EXDEV where a link
// is in the way, ENOTDIR, ENOENT, EINVAL for a part that is no plain name). One call where the
// kernel resolves a path so, else one name at a time.
int OpenFolderBeneath(int root, std::string_view below);

// $TMPDIR (or TMP, TEMP, TEMPDIR) when it names a folder, else /tmp.
std::string TemporaryRoot();

}  // namespace orvid
