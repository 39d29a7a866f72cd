#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvid {

// The per-user data folder: $XDG_DATA_HOME when set and not empty, else ~/.local/share.
std::string UserProfileFolder();
// The folder of the running program file (without a trailing separator); empty when the system
// does not tell.
std::string ProgramFolder();
// The profile folder joined with "orvid". Not created here; each writer creates what it needs.
std::string AppDataFolder();

// Writes a text file through the safe write (WriteFileAtomic): a crash, a failed write or a second
// copy of the program never leaves a half file, and readers always find F whole.
// With keepBackup the previous content stays in F + ".bak"; without it any F + ".bak" is removed.
// The file keeps the permissions it had. Raises EFileError when any step fails; the target then
// still holds its previous content and no temporary file stays.
void SaveTextAtomic(const std::string& fileName, const std::string& content, bool keepBackup, bool withBom);

// The safe write of files handed to the user (packs): the bytes go to F + ".part", made afresh
// (an older ".part" is replaced, never followed as a link), which is then renamed over F; F keeps
// its old content until that rename. With flush the data and the folder entry reach the disk
// first. Raises EFileError; no ".part" stays behind.
void SavePartFile(const std::string& fileName, std::string_view bytes, bool flush);

// A new file (TNewFile) with the bytes, without a flush.
void WriteNewFile(const std::string& fileName, std::string_view bytes);

// Copies F to F + ".bad", or when that name is taken to F + ".bad-2", ".bad-3", ...: an older
// copy is never overwritten, and one holding the same bytes is not made twice. Never raises; true
// when the copy exists.
bool QuarantineFile(const std::string& fileName);

// A file-name-safe form of a user-given name, or the fallback when nothing is left.
std::string CleanFileName(const std::string& name, const std::string& fallback);

}  // namespace orvid
