/*
 * Decides which glibc malloc settings the process needs and applies them, at the price of one
 * restart for the setting that glibc reads only at process start. StartWithMallocTunables drives
 * it: the first start saves the user's GLIBC_TUNABLES in a marker variable, extends it and
 * executes the program again; the second start finds the marker and restores the user's text. Both
 * ways lead to the mallopt calls, which leave out what the user named.
 */
#include "core/UHugePages.h"

#include <gnu/libc-version.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/UMachine.h"

// glibc's own mallopt: the thresholds are its malloc's, also where a sanitizer's allocator stands
// in front of it and takes the plain name (and ignores them); otherwise the same function.
extern "C" int __libc_mallopt(int param, int value);

namespace orvid {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// Set for the second start only: what GLIBC_TUNABLES was before the first ("-" when it was not
// set, else "=" and the text). Its presence also means the restart happened: never a third start.
constexpr const char* kBefore = "ORVID_TUNABLES_BEFORE";

// Takes the number off the front of text: "2.36" gives 2 and leaves ".36". Without a number it
// returns -1 and leaves text as it was.
int LeadingNumber(std::string_view& text) {
  int n = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc()) return -1;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return n;
}

void SetMallocOptions(const char* tunables) {
  for (const TMallocOption& o : ProgramMallocOptions(tunables)) __libc_mallopt(o.Param, o.Value);
}

}  // namespace

// Compares whole names, so a tunable whose name merely begins with this one does not count. An
// item without "=" is taken as a name too.
bool NamesTunable(std::string_view tunables, std::string_view name) {
  std::size_t start = 0;
  while (start < tunables.size()) {
    const std::size_t end = std::min(tunables.find(':', start), tunables.size());
    const std::string_view item = tunables.substr(start, end - start);
    if (item.substr(0, item.find('=')) == name) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> ProgramTunables(const char* current, bool hugePages) {
  const std::string_view text = current != nullptr ? current : "";
  if (!hugePages || NamesTunable(text, HugePageTunable)) return std::nullopt;
  std::string result(text);
  // The user's items stay in front: "a=1" becomes "a=1:glibc.malloc.hugetlb=1".
  if (!result.empty()) result += ':';
  return result.append(HugePageTunable).append("=1");
}

std::vector<TMallocOption> ProgramMallocOptions(const char* current) {
  const std::string_view text = current != nullptr ? current : "";
  std::vector<TMallocOption> options;
  if (!NamesTunable(text, MmapThresholdTunable))
    options.push_back({M_MMAP_THRESHOLD, static_cast<int>(ProgramMmapThreshold)});
  if (!NamesTunable(text, TrimThresholdTunable))
    options.push_back({M_TRIM_THRESHOLD, static_cast<int>(ProgramTrimThreshold)});
  return options;
}

// The kernel lists every mode and brackets the active one, so the brackets must be part of the
// search. An empty text gives false.
bool HugePagesOnAdvice(std::string_view enabledText) {
  return enabledText.find("[always]") != std::string_view::npos ||
         enabledText.find("[madvise]") != std::string_view::npos;
}

bool GlibcKnowsHugePageTunable(std::string_view version) {
  const int major = LeadingNumber(version);
  if (major < 0 || version.empty() || version.front() != '.') return false;
  version.remove_prefix(1);
  const int minor = LeadingNumber(version);
  return major > 2 || (major == 2 && minor >= 35);
}

bool HugePageAdviceUsable() {
  return GlibcKnowsHugePageTunable(gnu_get_libc_version()) &&
         HugePagesOnAdvice(ReadSmallFile("/sys/kernel/mm/transparent_hugepage/enabled"));
}

std::optional<std::string> ProgramTunablesHere(const char* current) {
  return ProgramTunables(current, HugePageAdviceUsable());
}

std::string RestartPath(const char* link) {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink(link, path.data(), path.size());
  // readlink cuts a long path without an error, so a completely filled buffer may hold only part
  // of it and is not used.
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return link;
  path.resize(static_cast<std::size_t>(n));
  struct stat running {}, named {};
  if (::stat(link, &running) != 0 || ::stat(path.c_str(), &named) != 0 || running.st_dev != named.st_dev ||
      running.st_ino != named.st_ino)
    return link;
  return path;
}

void StartWithMallocTunables(char** argv) {
  if (const char* before = std::getenv(kBefore)) {
    // The second start: the user's own environment back, for everything started from here.
    const std::string saved = before;
    // The leading "=" tells a variable that was set but empty ("=") from one that was not set
    // ("-").
    if (saved.starts_with("=")) setenv(kTunables, saved.c_str() + 1, 1);
    else if (saved == "-") unsetenv(kTunables);
    // A copy of the program started from here would otherwise take itself for a second start.
    unsetenv(kBefore);
  } else if (argv != nullptr && argv[0] != nullptr && getauxval(AT_SECURE) == 0) {
    const char* current = std::getenv(kTunables);
    if (const std::optional<std::string> tunables = ProgramTunablesHere(current)) {
      // Copied before setenv below replaces the variable, as current points into the environment.
      const std::string saved = current != nullptr ? std::string("=").append(current) : std::string("-");
      // The marker is set first, and without it there is no execv; otherwise the new process could
      // restart again and again.
      if (setenv(kBefore, saved.c_str(), 1) == 0 && setenv(kTunables, tunables->c_str(), 1) == 0)
        execv(RestartPath().c_str(), argv);
      // No second start: on as before.
      if (saved == "-") unsetenv(kTunables);
      else setenv(kTunables, saved.c_str() + 1, 1);
      unsetenv(kBefore);
    }
  }
  // By now GLIBC_TUNABLES reads as the user left it on each path, so thresholds named there are
  // respected.
  SetMallocOptions(std::getenv(kTunables));
}

}  // namespace orvid
