#include "app/UProblemReport.h"

#include <QRegularExpression>
#include <QString>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "app/UOsVersion.h"
#include "core/UAppFolder.h"
#include "core/UAppInfo.h"
#include "core/ULog.h"
#include "core/UMachine.h"
#include "render/gpu/UGlDeviceInfo.h"

namespace orvid {
namespace {

// How the user's home folder shows, as a Linux shell writes it.
constexpr const char* kHomeMark = "~";
// A name between separators: none of \ / : * ? " < > | CR LF.
constexpr const char* kNameChars = R"([^\\/:*?"<>|\r\n])";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// One decimal with a point, whatever the C locale says.
std::string OneDecimal(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return error == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

// Every occurrence of the folder, whole (not the start of a longer name, nor the end of a longer
// path), without regard to case.
QString ReplaceFolder(QString text, const QString& folder) {
  const QRegularExpression pattern(R"((?<![\w.\-/\\]))" + QRegularExpression::escape(folder) + R"((?![\w.\-]))",
                                   QRegularExpression::CaseInsensitiveOption);
  return text.replace(pattern, QString::fromLatin1(kHomeMark));
}

}  // namespace

std::string ReportHomeFolder() { return Env("HOME"); }

std::string AnonymisePath(const std::string& text, const std::string& home) {
  QString result = QString::fromStdString(text);
  QString folder = QString::fromStdString(home.empty() ? ReportHomeFolder() : home);
  if (folder.size() > 3) {
    if (folder.endsWith('\\') || folder.endsWith('/')) folder.chop(1);
    result = ReplaceFolder(result, folder);
    result = ReplaceFolder(result, QString(folder).replace('\\', '/'));
  }
  const QString name = QString::fromLatin1(kNameChars);
  // Drive letters, network shares and the home mark, with backslashes.
  static const QRegularExpression windows(
      R"((?:[A-Za-z]:|\\\\)" + name + R"(+|(?<![^\s"'(\[{<=,;])~)\\(?:)" + name + R"(+\\)*)");
  result.replace(windows, QStringLiteral("\u2026\\"));
  // Absolute POSIX paths: a "/" or the home mark that starts a word, then the folders. A folder
  // name neither starts nor ends with a blank, nor ends with a home mark after one, so "a / b",
  // "x.jpg to /y" and "x.jpg or ~/y" stay apart.
  const QString folderName = R"((?:[^\s\\/:*?"<>|](?:)" + name + R"(*[^\s\\/:*?"<>|])?(?<!\s~)))";
  static const QRegularExpression posix(R"((?<![^\s"'(\[{<=,;])(?:~/(?:)" + folderName + R"(/)*|/(?:)" + folderName +
                                        R"(/)+))");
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
  // Where the log lives, with only the home folder hidden, when it is the usual place.
  std::string header = "Last lines of the log:";
  const std::string logFile = LogFileName();
  const std::string logFolder = logFile.substr(0, logFile.find_last_of('/') + 1);
  if (logFolder == AppDataFolder() + "/logs/") {
    std::string home = ReportHomeFolder();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.size() > 3 && logFile.compare(0, home.size() + 1, home + "/") == 0)
      header = "Last lines of the log (" + std::string(kHomeMark) + logFile.substr(home.size()) + "):";
  }
  line(header);
  for (const std::string& text : LogTail(logLines)) line("  " + AnonymisePath(text));
  return report;
}

}  // namespace orvid
