/*
 * Finds the program's folders and writes its files. The folder functions build on each other:
 * AppDataFolder extends UserProfileFolder, which falls back to /tmp when HOME is missing too. The
 * writers only choose options and leave the work to the shared file helpers, whose exceptions pass
 * through, except in QuarantineFile, which turns them into false.
 */
#include "core/UAppFolder.h"

#include <cstdlib>
#include <filesystem>

#include "core/UErrors.h"
#include "core/UFileMoves.h"
#include "core/UFileUtil.h"
#include "core/UText.h"

namespace orvid {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string UserProfileFolder() {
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
  // The mark goes in as a piece of its own, ahead of the content, so the text need not be copied
  // to prepend it.
  WriteFileAtomic(fileName, {withBom ? std::string_view("\xEF\xBB\xBF") : std::string_view(), content}, how);
}

void SavePartFile(const std::string& fileName, std::string_view bytes, bool flush) {
  TAtomicWrite how;
  how.Flush = flush;
  how.PartSuffix = ".part";
  how.FollowLinks = false;
  WriteFileAtomic(fileName, {bytes}, how);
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
    // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would pass for
    // control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '\\' || c == '|')
      c = '-';
  }
  s = Trim(s);
  while (!s.empty() && s.back() == '.') s.pop_back();
  // Trimmed again because the cut may fall just after a blank.
  if (Utf16Length(s) > 60) s = Trim(TruncateUtf16(s, 60));
  return s.empty() ? fallback : s;
}

}  // namespace orvid
