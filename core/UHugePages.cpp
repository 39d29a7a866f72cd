#include "core/UHugePages.h"

#include <gnu/libc-version.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/UMachine.h"

namespace orvid {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// Set for the second start only: what GLIBC_TUNABLES was before the first ("-" when it was not
// set, else "=" and the text). Its presence also means the restart happened: never a third start.
constexpr const char* kBefore = "ORVID_TUNABLES_BEFORE";

int LeadingNumber(std::string_view& text) {
  int n = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc()) return -1;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return n;
}

}  // namespace

std::optional<std::string> ProgramTunables(const char* current, bool hugePages) {
  const std::string_view text = current != nullptr ? current : "";
  const auto named = [text](std::string_view name) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find(':', start), text.size());
      const std::string_view item = text.substr(start, end - start);
      if (item.substr(0, item.find('=')) == name) return true;
      start = end + 1;
    }
    return false;
  };
  std::string result(text);
  const auto add = [&](std::string_view name, const std::string& value) {
    if (named(name)) return;
    if (!result.empty()) result += ':';
    result.append(name).append("=").append(value);
  };
  if (hugePages) add(HugePageTunable, "1");
  add(MmapThresholdTunable, std::to_string(ProgramMmapThreshold));
  add(TrimThresholdTunable, std::to_string(ProgramTrimThreshold));
  if (result == text) return std::nullopt;
  return result;
}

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
  if (!GlibcKnowsHugePageTunable(gnu_get_libc_version())) return std::nullopt;
  return ProgramTunables(current, HugePageAdviceUsable());
}

void StartWithMallocTunables(char** argv) {
  if (const char* before = std::getenv(kBefore)) {
    // The second start: the user's own environment back, for everything started from here.
    const std::string saved = before;
    if (saved.starts_with("=")) setenv(kTunables, saved.c_str() + 1, 1);
    else if (saved == "-") unsetenv(kTunables);
    unsetenv(kBefore);
    return;
  }
  if (argv == nullptr || argv[0] == nullptr || getauxval(AT_SECURE) != 0) return;
  const char* current = std::getenv(kTunables);
  const std::optional<std::string> tunables = ProgramTunablesHere(current);
  if (!tunables) return;
  const std::string saved = current != nullptr ? "=" + std::string(current) : std::string("-");
  if (setenv(kBefore, saved.c_str(), 1) == 0 && setenv(kTunables, tunables->c_str(), 1) == 0)
    execv("/proc/self/exe", argv);
  // No second start: on as before.
  if (saved == "-") unsetenv(kTunables);
  else setenv(kTunables, saved.c_str() + 1, 1);
  unsetenv(kBefore);
}

}  // namespace orvid
