#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

// The plain English text a user sends to support: version, system, processor, memory, graphics,
// the caller's facts and the last log lines, with folders and the profile path cut out. Lines
// end in CR LF. Never fails: what cannot be read becomes "unknown" or is left out.
std::string BuildProblemReport(const std::vector<std::string>& facts, int logLines);

// The user's home folder as the report hides it: $HOME; empty when it is not set.
std::string ReportProfileFolder();

// The text with the profile folder (empty: ReportProfileFolder) replaced by "%USERPROFILE%" and
// every path cut to its last part: "C:\Users\anna\Pictures\IMG_1.CR2" and "\\nas\share\x.dng"
// become "…\IMG_1.CR2" and "…\x.dng"; "/home/anna/raw/x.nef" and "/media/disk/y.dng" become
// "…/x.nef" and "…/y.dng".
std::string AnonymisePath(const std::string& text, const std::string& profile = {});

// "<model name>, <n> threads", "unknown" standing for a name that cannot be read.
std::string ProcessorText();
std::string ProcessorTextOf(std::string_view cpuinfo, int threads);
// "<total> GB, <available> GB free" with one decimal and a point whatever the locale; "unknown"
// when the figures cannot be read.
std::string MemoryText();
std::string MemoryTextOf(std::string_view meminfo);
// One line per OpenGL device: its renderer, the OpenGL version and, for a software rasteriser,
// that it is one. No line without a device.
std::vector<std::string> GraphicsCardsText();
std::string GraphicsCardLine(const std::string& renderer, const std::string& version);

}  // namespace orvid
