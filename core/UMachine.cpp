#include "core/UMachine.h"

#include <sched.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/UText.h"

namespace orvid {

std::string ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view ProcValue(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && TrimmedView(line.substr(0, colon)) == key)
      return TrimmedView(line.substr(colon + 1));
    start = end + 1;
  }
  return {};
}

bool MemInfoBytes(std::string_view meminfo, std::string_view key, double& bytes) {
  const std::string_view value = ProcValue(meminfo, key);
  unsigned long long kib = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
  if (error != std::errc() || end == value.data()) return false;
  bytes = static_cast<double>(kib) * 1024.0;
  return true;
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

std::int64_t AvailableMemoryBytes() {
  const std::string meminfo = ReadSmallFile("/proc/meminfo");
  double bytes = 0;
  if (!MemInfoBytes(meminfo, "MemAvailable", bytes) && !MemInfoBytes(meminfo, "MemFree", bytes)) return -1;
  return static_cast<std::int64_t>(bytes);
}

}  // namespace orvid
