#pragma once
#include <cstdint>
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

}  // namespace orvid
