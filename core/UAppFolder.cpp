#include "core/UAppFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UText.h"

namespace orvid {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

[[noreturn]] void Raise(const std::string& what, const std::string& path) {
  throw EFileError(what + " \"" + path + "\": " + std::strerror(errno));
}

void WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Raise("Cannot write", path);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string UserProfileFolder() {
  std::string profile = Env("USERPROFILE");
  if (!profile.empty()) return profile;
  std::string data = Env("XDG_DATA_HOME");
  if (!data.empty()) return data;
  std::string home = Env("HOME");
  if (home.empty()) home = "/tmp";
  return JoinPath(JoinPath(home, ".local"), "share");
}

std::string AppDataFolder() { return JoinPath(UserProfileFolder(), "orvid"); }

void SaveTextAtomic(const std::string& fileName, const std::string& content, bool keepBackup, bool withBom) {
  TAtomicWrite how;
  how.Backup = keepBackup ? bmKeep : bmRemove;
  WriteFileAtomic(fileName, {withBom ? std::string_view("\xEF\xBB\xBF") : std::string_view(), content}, how);
}

TNewFile::TNewFile(const std::string& path, unsigned mode) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd_ < 0) Raise("Cannot create", path);
}

TNewFile::~TNewFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

void TNewFile::Append(const void* data, std::size_t size) {
  if (fd_ < 0) throw EFileError("Cannot write \"" + path_ + "\": the file is closed");
  WriteAll(fd_, static_cast<const char*>(data), size, path_);
}

void TNewFile::Finish(bool flush) {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  const bool synced = !flush || ::fsync(fd) == 0;
  const int error = synced ? 0 : errno;
  if (::close(fd) != 0 || !synced) {
    if (error != 0) errno = error;
    const int failure = errno;
    ::unlink(path_.c_str());
    errno = failure;
    Raise("Cannot write", path_);
  }
}

void SavePartFile(const std::string& fileName, std::string_view bytes, bool flush) {
  const std::string dir = ExtractFileDir(fileName);
  if (!dir.empty()) ForceDirectories(dir);
  const std::string part = fileName + ".part";
  // What an earlier try left makes way; a folder of that name does not, and fails the write.
  struct stat st {};
  if (::lstat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(part.c_str());
  TNewFile file(part);
  file.Append(bytes.data(), bytes.size());
  file.Finish(flush);
  if (::rename(part.c_str(), fileName.c_str()) != 0) {
    const int error = errno;
    ::unlink(part.c_str());
    errno = error;
    Raise("Cannot replace", fileName);
  }
  if (flush) SyncFolder(dir);
}

void WriteNewFile(const std::string& fileName, std::string_view bytes) {
  TNewFile file(fileName);
  file.Append(bytes.data(), bytes.size());
  file.Finish(false);
}

bool QuarantineFile(const std::string& fileName) {
  try {
    WriteFileUnderFreeName(fileName + ".bad", ReadFileBytes(fileName));
    return true;
  } catch (...) {
    return false;
  }
}

std::string CleanFileName(const std::string& name, const std::string& fallback) {
  std::string s = Trim(name);
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '\\' || c == '|')
      c = '-';
  }
  s = Trim(s);
  while (!s.empty() && s.back() == '.') s.pop_back();
  if (Utf16Length(s) > 60) s = Trim(TruncateUtf16(s, 60));
  return s.empty() ? fallback : s;
}

}  // namespace orvid
