#include "app/UProblemReport.h"

#include <QRegularExpression>
#include <QString>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "app/UOsVersion.h"
#include "core/UAppFolder.h"
#include "core/UAppInfo.h"
#include "core/ULog.h"
#include "render/gpu/UGlDeviceInfo.h"

namespace orvid {
namespace {

constexpr const char* kProfileMark = "%USERPROFILE%";
// A name between separators: none of \ / : * ? " < > | CR LF.
constexpr const char* kNameChars = R"([^\\/:*?"<>|\r\n])";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of the first "key : value" line of a /proc text whose key is `key`.
std::string_view ProcValue(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && Trim(line.substr(0, colon)) == key) return Trim(line.substr(colon + 1));
    start = end + 1;
  }
  return {};
}

// A figure of /proc/meminfo in bytes ("16318508 kB"); false when missing.
bool MemInfoBytes(std::string_view meminfo, std::string_view key, double& bytes) {
  const std::string_view value = ProcValue(meminfo, key);
  unsigned long long kib = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
  if (error != std::errc() || end == value.data()) return false;
  bytes = static_cast<double>(kib) * 1024.0;
  return true;
}

// One decimal with a point, whatever the C locale says.
std::string OneDecimal(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return error == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

// Every occurrence of the folder, whole (not the start of a longer name), without regard to case.
QString ReplaceFolder(QString text, const QString& folder) {
  const QRegularExpression pattern(QRegularExpression::escape(folder) + R"((?![\w.\-]))",
                                   QRegularExpression::CaseInsensitiveOption);
  return text.replace(pattern, QString::fromLatin1(kProfileMark));
}

}  // namespace

std::string ReportProfileFolder() { return Env("HOME"); }

std::string AnonymisePath(const std::string& text, const std::string& profile) {
  QString result = QString::fromStdString(text);
  QString folder = QString::fromStdString(profile.empty() ? ReportProfileFolder() : profile);
  if (folder.size() > 3) {
    if (folder.endsWith('\\') || folder.endsWith('/')) folder.chop(1);
    result = ReplaceFolder(result, folder);
    result = ReplaceFolder(result, QString(folder).replace('\\', '/'));
  }
  const QString name = QString::fromLatin1(kNameChars);
  // Drive letters, network shares and the profile mark, with backslashes.
  static const QRegularExpression windows(
      R"((?:[A-Za-z]:|\\\\)" + name + R"(+|%USERPROFILE%)\\(?:)" + name + R"(+\\)*)");
  result.replace(windows, QStringLiteral("\u2026\\"));
  // Absolute POSIX paths: a "/" that starts a word, or the profile mark, then the folders. A
  // folder name neither starts nor ends with a blank, so "a / b" and "x.jpg to /y" stay apart.
  const QString folderName = R"((?:[^\s\\/:*?"<>|](?:)" + name + R"(*[^\s\\/:*?"<>|])?))";
  static const QRegularExpression posix(R"((?:%USERPROFILE%/(?:)" + folderName + R"(/)*|(?<![^\s"'(\[{<=,;])/(?:)" +
                                        folderName + R"(/)+))");
  result.replace(posix, QStringLiteral("\u2026/"));
  return result.toStdString();
}

std::string ProcessorTextOf(std::string_view cpuinfo, int threads) {
  std::string name(ProcValue(cpuinfo, "model name"));
  if (name.empty()) name = "unknown";
  return name + ", " + std::to_string(threads) + " threads";
}

std::string ProcessorText() {
  long threads = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (threads < 1) threads = static_cast<long>(std::thread::hardware_concurrency());
  return ProcessorTextOf(ReadSmallFile("/proc/cpuinfo"), static_cast<int>(threads));
}

std::string MemoryTextOf(std::string_view meminfo) {
  double total = 0, available = 0;
  if (!MemInfoBytes(meminfo, "MemTotal", total)) return "unknown";
  // Kernels before 3.14 lack MemAvailable: free memory is the nearest figure they give.
  if (!MemInfoBytes(meminfo, "MemAvailable", available) && !MemInfoBytes(meminfo, "MemFree", available))
    return "unknown";
  constexpr double kGiB = 1073741824.0;
  return OneDecimal(total / kGiB) + " GB, " + OneDecimal(available / kGiB) + " GB free";
}

std::string MemoryText() { return MemoryTextOf(ReadSmallFile("/proc/meminfo")); }

std::string GraphicsCardLine(const std::string& renderer, const std::string& version) {
  std::string line = renderer;
  if (!version.empty()) line += ", OpenGL " + version;
  if (IsSoftwareRenderer(renderer)) line += ", software renderer";
  return line;
}

std::vector<std::string> GraphicsCardsText() {
  std::string renderer, version;
  if (!ReadGlDeviceInfo(renderer, version)) return {};
  return {GraphicsCardLine(renderer, version)};
}

std::string BuildProblemReport(const std::vector<std::string>& facts, int logLines) {
  std::string report;
  auto line = [&report](const std::string& text) { report += text + "\r\n"; };
  line("Orvid problem report");
  line(std::string(20, '-'));
  line("What I was doing: (please write it here)");
  line("");
  std::string version = AppVersionText();
  if (version.empty()) version = "unknown";
  if (AppBuildNumber() > 0) version += " (build " + std::to_string(AppBuildNumber()) + ")";
  line("Orvid: " + version);
  line("OS: " + OsVersionText());
  line("Processor: " + ProcessorText());
  line("Memory: " + MemoryText());
  for (const std::string& card : GraphicsCardsText()) line("Graphics card: " + card);
  for (const std::string& fact : facts) line(AnonymisePath(fact));
  line("");
  // Where the log lives, with only the profile folder hidden, when it is the usual place.
  std::string header = "Last lines of the log:";
  const std::string logFile = LogFileName();
  const std::string logFolder = logFile.substr(0, logFile.find_last_of('/') + 1);
  if (logFolder == AppDataFolder() + "/logs/") {
    std::string profile = ReportProfileFolder();
    while (profile.size() > 1 && profile.back() == '/') profile.pop_back();
    if (profile.size() > 3 && logFile.compare(0, profile.size() + 1, profile + "/") == 0)
      header = "Last lines of the log (" + std::string(kProfileMark) + logFile.substr(profile.size()) + "):";
  }
  line(header);
  for (const std::string& text : LogTail(logLines)) line("  " + AnonymisePath(text));
  return report;
}

}  // namespace orvid
