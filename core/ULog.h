#pragma once
#include <string>
#include <vector>

namespace orvid {

// The application log: "orvid.log" and one older "orvid.1.log" in the folder "logs" of the
// application folder. Any thread may write; writing never raises and a failed line is dropped.
std::string LogFolder();
std::string LogFileName();

constexpr long long kLogSizeLimit = 524288;

void WriteLogLine(int level, const std::string& source, const std::string& text);
void LogInfo(const std::string& source, const std::string& text);
void LogWarn(const std::string& source, const std::string& text);
void LogError(const std::string& source, const std::string& text);

// The last `count` lines, oldest first, from "orvid.1.log" then "orvid.log".
std::vector<std::string> LogTail(int count);

// Closes the open log file; the next line opens it again (process end, tests).
void LogClose();

// The line as written for a time stamp text, without taking the lock (exposed for tests).
std::string FormatLogLine(const std::string& stamp, int level, const std::string& source, const std::string& text);

}  // namespace orvid
