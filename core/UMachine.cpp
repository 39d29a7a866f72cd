#include "core/UMachine.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

namespace {

bool ParseBytes(std::string_view text, std::int64_t& value) {
  text = TrimmedView(text);
  unsigned long long v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size() || v > static_cast<unsigned long long>(INT64_MAX))
    return false;
  value = static_cast<std::int64_t>(v);
  return true;
}

bool Has(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The value of a "key value" line of a control group's memory.stat; false when missing.
bool StatValue(std::string_view stat, std::string_view key, std::int64_t& value) {
  for (const std::string& line : SplitText(stat, '\n')) {
    const std::vector<std::string> f = SplitText(line, ' ');
    if (f.size() == 2 && f[0] == key && ParseBytes(f[1], value)) return true;
  }
  value = 0;
  return false;
}

// The file cache of a group, which the kernel drops (writing back what is dirty) before it fails
// an allocation: both lists of it, the active as much as the inactive: pages read twice are
// active, and those are given back too. Without the lists, the whole cache less shared memory,
// which lives in the cache but can only go to swap. v1's "total_" figures count the groups below.
std::int64_t FileCacheBytes(std::string_view stat, bool v2) {
  const std::string prefix = v2 ? "" : "total_";
  std::int64_t active = 0, inactive = 0, cache = 0, shared = 0;
  const bool hasActive = StatValue(stat, prefix + "active_file", active);
  const bool hasInactive = StatValue(stat, prefix + "inactive_file", inactive);
  if (hasActive || hasInactive) return active + inactive;
  if (!StatValue(stat, v2 ? "file" : "total_cache", cache)) return 0;
  StatValue(stat, prefix + "shmem", shared);
  return std::max<std::int64_t>(0, cache - shared);
}

// Version 1 writes "no limit" as the largest multiple of a page it can hold.
constexpr std::int64_t kNoCgroupLimit = std::int64_t{1} << 60;

// Where the control group at `path` (as /proc/self/cgroup names it) lies, under a mount of its
// hierarchy (v2, or v1's with the memory controller), and that mount's folder. False when no
// mount holds it.
bool GroupFolder(std::string_view mountinfo, std::string_view path, bool v2, std::string& mount, std::string& folder) {
  for (const std::string& line : SplitText(mountinfo, '\n')) {
    // "id parent device root mount options [optional fields] - type source super-options"
    const std::vector<std::string> f = SplitText(line, ' ');
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || f.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const std::string& root = f[3];
    if (v2 ? type != "cgroup2" : type != "cgroup" || !Has(SplitText(dash[3], ','), "memory")) continue;
    // The group's path as seen from the mount's root.
    std::string_view rest = path;
    if (root != "/") {
      if (rest.substr(0, root.size()) != root || (rest.size() > root.size() && rest[root.size()] != '/')) continue;
      rest.remove_prefix(root.size());
    }
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    mount = f[4];
    folder = mount + std::string(rest);
    return true;
  }
  return false;
}

}  // namespace

std::int64_t CgroupMemoryRoomBytes(std::string_view cgroup, std::string_view mountinfo, const TSmallFileReader& read) {
  std::int64_t room = -1;
  for (const std::string& line : SplitText(cgroup, '\n')) {
    // "hierarchy:controllers:path"; v2's hierarchy is 0, without controllers.
    const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const bool v2 = line.compare(0, a, "0") == 0 && controllers.empty();
    if (!v2 && !Has(SplitText(controllers, ','), "memory")) continue;
    std::string mount, folder;
    if (!GroupFolder(mountinfo, std::string_view(line).substr(b + 1), v2, mount, folder)) continue;
    // The group and every one above it: a parent's limit holds for its children too.
    for (;;) {
      std::int64_t limit = 0, used = 0;
      if (ParseBytes(read(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes")), limit) && limit < kNoCgroupLimit &&
          ParseBytes(read(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes")), used)) {
        const std::int64_t cache = FileCacheBytes(read(folder + "/memory.stat"), v2);
        const std::int64_t left = std::max<std::int64_t>(0, limit - std::max<std::int64_t>(0, used - cache));
        room = room < 0 ? left : std::min(room, left);
      }
      const std::size_t slash = folder.rfind('/');
      if (folder.size() <= mount.size() || slash == std::string::npos || slash < mount.size()) break;
      folder.resize(slash);
    }
  }
  return room;
}

std::int64_t CgroupMemoryRoomBytes() {
  return CgroupMemoryRoomBytes(ReadSmallFile("/proc/self/cgroup"), ReadSmallFile("/proc/self/mountinfo"),
                               [](const std::string& path) { return ReadSmallFile(path.c_str()); });
}

std::int64_t ProcessMemoryRoomBytes() {
  const std::int64_t available = AvailableMemoryBytes(), group = CgroupMemoryRoomBytes();
  if (available < 0 || group < 0) return std::max(available, group);
  return std::min(available, group);
}

std::int64_t AvailableMemoryBytes() {
  const std::string meminfo = ReadSmallFile("/proc/meminfo");
  double bytes = 0;
  if (!MemInfoBytes(meminfo, "MemAvailable", bytes) && !MemInfoBytes(meminfo, "MemFree", bytes)) return -1;
  return static_cast<std::int64_t>(bytes);
}

}  // namespace orvid
