#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvid {

// What the machine offers the program: its processors and its memory, as Linux tells them.

// A small text file whole (a /proc or /sys entry); empty when it cannot be read.
std::string ReadSmallFile(const char* path);

// The value of the first "key : value" line of a /proc text whose key is `key`, without the
// blanks around it; empty when there is none.
std::string_view ProcValue(std::string_view text, std::string_view key);

// A figure of /proc/meminfo in bytes ("16318508 kB"); false when missing.
bool MemInfoBytes(std::string_view meminfo, std::string_view key, double& bytes);

// The processors this process may run on (its affinity, as `taskset` sets it); at least 1.
int UsableCores();

// The memory the kernel could hand out without swapping (MemAvailable, else MemFree on kernels
// before 3.14); -1 when it cannot be read.
std::int64_t AvailableMemoryBytes();

// Reads a small file whole by its path; empty when it cannot.
using TSmallFileReader = std::function<std::string(const std::string& path)>;

// The memory this process's control groups still let it take: for its group (cgroup v2, or the
// memory controller's under v1) and each group above it up to the root of the mount, the group's
// limit less what the group uses, less its file cache (active and inactive: the kernel drops both
// before it fails an allocation); the least of these. -1 when no group sets a limit or none can be
// read. `cgroup` and `mountinfo` are the texts of /proc/self/cgroup and /proc/self/mountinfo.
std::int64_t CgroupMemoryRoomBytes(std::string_view cgroup, std::string_view mountinfo, const TSmallFileReader& read);
std::int64_t CgroupMemoryRoomBytes();

// The memory the process can still take: what the kernel could hand out, or less where a control
// group's limit leaves less; -1 when neither can be read.
std::int64_t ProcessMemoryRoomBytes();

}  // namespace orvid
