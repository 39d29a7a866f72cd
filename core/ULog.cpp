/*
 * Appends time-stamped lines to a log file and bounds its size by renaming a full file to a single
 * older one. A line is formatted before the lock is taken; under the lock the file is opened on
 * demand, rotated when the line would not fit, and written. The shared state keeps the descriptor,
 * its path and the byte count together. A failed open, rotation or write drops the line and leaves
 * the stream closed, so the next line starts by opening it again.
 */
#include "core/ULog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/UAppFolder.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UText.h"

namespace orvid {
namespace {

struct TLogState {
  std::mutex lock;
  int fd = -1;
  // Read from the file at opening, then raised by each line written, so the limit check needs no
  // system call.
  long long size = 0;
  std::string path;  // the file the open stream belongs to
};

TLogState& State() {
  static TLogState* state = new TLogState();  // outlives every static destructor that may log
  return *state;
}

std::string NowStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  // The part below a second: 1700000000123 ms gives 123.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm {};
  localtime_r(&t, &tm);
  char buf[80];  // room for any values of the fields: never cut
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void CloseStream(TLogState& s) {
  if (s.fd >= 0) SysClose(s.fd, s.path);
  s.fd = -1;
  s.size = 0;
}

bool Rotate(TLogState& s, const std::string& current) {
  // An open descriptor would follow the renamed file, and later lines would land in the older log.
  // The stream stays closed on return, so the caller has to open it again.
  CloseStream(s);
  const std::string older = JoinPath(ExtractFileDir(current), "orvid.1.log");
  // The first rotation finds no older file, which is no failure.
  if (SysUnlink(older) != 0 && errno != ENOENT) return false;
  return SysRename(current, older) == 0;
}

bool OpenStream(TLogState& s, const std::string& current) {
  ForceDirectories(ExtractFileDir(current));
  s.fd = SysOpen(current, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (s.fd < 0) return false;
  struct stat st {};
  if (SysFstat(s.fd, &st, current) != 0) {
    CloseStream(s);
    return false;
  }
  s.size = static_cast<long long>(st.st_size);
  s.path = current;
  return true;
}

}  // namespace

std::string LogFolder() { return JoinPath(AppDataFolder(), "logs"); }
std::string LogFileName() { return JoinPath(LogFolder(), "orvid.log"); }

std::string FormatLogLine(const std::string& stamp, int level, const std::string& source, const std::string& text) {
  static const char* kLevels[] = {"INFO", "WARN", "ERROR"};
  // Levels out of range are clamped: -1 gives INFO, 7 gives ERROR.
  const char* word = kLevels[level < 0 ? 0 : (level > 2 ? 2 : level)];
  // The pair goes first: replaced singly, "\r\n" would leave two separators instead of one. Each
  // entry stays on one line, which LogTail relies on.
  std::string body = ReplaceAll(text, "\r\n", " | ");
  body = ReplaceAll(body, "\n", " | ");
  body = ReplaceAll(body, "\r", " | ");
  return stamp + " " + word + " " + source + ": " + body + "\r\n";
}

void WriteLogLine(int level, const std::string& source, const std::string& text) {
  std::string line;
  std::string current;
  try {
    line = FormatLogLine(NowStamp(), level, source, text);
    current = LogFileName();
  } catch (...) {
    return;
  }
  TLogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  try {
    const auto len = static_cast<long long>(line.size());
    // The log's path may have changed since the stream was opened; the line belongs in the current
    // one.
    if (s.fd >= 0 && s.path != current) CloseStream(s);
    // With 524200 bytes written, a line of 88 still fits exactly, while one of 100 rotates first.
    if (s.fd >= 0 && s.size + len > kLogSizeLimit) {
      if (!Rotate(s, current)) return;
    }
    if (s.fd < 0) {
      if (!OpenStream(s, current)) return;
      // A file left by an earlier run may be nearly full already. An empty one is not rotated, as
      // that would gain no room.
      if (s.size + len > kLogSizeLimit && s.size > 0) {
        if (!Rotate(s, current) || !OpenStream(s, current)) {
          CloseStream(s);
          return;
        }
      }
    }
    // A single line larger than the limit is written alone into a fresh file.
    if (SysWriteAll(s.fd, line, current) != 0) {
      // Part of the line may have been written; reopening reads the true size again.
      CloseStream(s);
      return;
    }
    s.size += len;
  } catch (...) {
    CloseStream(s);
  }
}

void LogInfo(const std::string& source, const std::string& text) { WriteLogLine(0, source, text); }
void LogWarn(const std::string& source, const std::string& text) { WriteLogLine(1, source, text); }
void LogError(const std::string& source, const std::string& text) { WriteLogLine(2, source, text); }

std::vector<std::string> LogTail(int count) {
  std::vector<std::string> lines;
  if (count <= 0) return lines;
  TLogState& s = State();
  // Held over both reads, so that no rotation in this process moves lines between the files
  // meanwhile.
  std::lock_guard<std::mutex> g(s.lock);
  try {
    const std::string folder = LogFolder();
    for (const char* name : {"orvid.1.log", "orvid.log"}) {
      auto data = TryReadFileBytes(JoinPath(folder, name));
      if (!data) continue;
      std::size_t start = 0;
      while (start < data->size()) {
        std::size_t end = data->find('\n', start);
        // A last line without an ending is still taken, and start then passes the size and ends
        // the loop.
        if (end == std::string::npos) end = data->size();
        std::string line = data->substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
      }
    }
  } catch (...) {
  }
  // Cuts from the front, where the oldest are: of 5 lines with a count of 2, the first 3 go.
  if (lines.size() > static_cast<std::size_t>(count))
    lines.erase(lines.begin(), lines.end() - count);
  return lines;
}

void LogClose() {
  TLogState& s = State();
  std::lock_guard<std::mutex> g(s.lock);
  CloseStream(s);
}

}  // namespace orvid
