#pragma once
#include <cstdint>
#include <functional>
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
std::optional<std::int64_t> FileSize(const std::string& path);

// Reads a whole file; raises EFileError when it cannot be read or is larger than maxBytes.
std::string ReadFileBytes(const std::string& path, std::uint64_t maxBytes = UINT64_C(1) << 31);
std::optional<std::string> TryReadFileBytes(const std::string& path, std::uint64_t maxBytes = UINT64_C(1) << 31);

// Creates the folder and its missing parents; raises EFileError on failure.
void ForceDirectories(const std::string& path);

// Renames `from` to `to` only when `to` does not exist, atomically where the file system allows;
// raises EFileError (the target untouched) otherwise.
void MoveFileNoReplace(const std::string& from, const std::string& to);
bool TryMoveFileNoReplace(const std::string& from, const std::string& to);

// Deletes a file; true when it is gone afterwards.
bool DeleteFileIfExists(const std::string& path);

// Deletes every entry directly in the folder whose name is longer than prefix + suffix and starts
// with prefix and ends with suffix. True when all of them are gone (a missing folder has none);
// false at the first one that cannot be deleted (a folder among them) or when the folder cannot
// be read.
bool DeleteMatchingFiles(const std::string& dir, const std::string& prefix, const std::string& suffix);

// Writes a cache file (a picture the program can make again): the bytes go to fileName + ".part",
// made afresh and never through a link; `beforeRename` runs once they are written; then the
// ".part" takes the final name. There is no flush: a damaged cache file reads as a miss. Creates
// the folder. Raises EFileError (or what `beforeRename` raises); no ".part" stays behind.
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

}  // namespace orvid
