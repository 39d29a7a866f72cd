#include "develop/UMonitorProfile.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

#include "core/UFileUtil.h"

namespace orvid {
namespace {

std::mutex gFinderLock;
TMonitorProfileFinder gFinder;

// Monitor profiles are small; anything larger is not one.
constexpr std::uint64_t kMaxProfileBytes = 64u << 20;

}  // namespace

void SetMonitorProfileFinder(TMonitorProfileFinder finder) {
  std::lock_guard<std::mutex> g(gFinderLock);
  gFinder = std::move(finder);
}

std::string MonitorProfilePath(TWindowHandle window) {
  if (const char* env = std::getenv("ORVID_TEST_DISPLAY_PROFILE"); env != nullptr && *env != '\0') return env;
  if (window == 0) return "";
  TMonitorProfileFinder finder;
  {
    std::lock_guard<std::mutex> g(gFinderLock);
    finder = gFinder;
  }
  if (!finder) return "";
  try {
    return finder(window);
  } catch (...) {
    return "";
  }
}

std::string MonitorProfileKey(TWindowHandle window) {
  const std::string path = MonitorProfilePath(window);
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  std::tm tm {};
  const std::time_t seconds = st.st_mtim.tv_sec;
  gmtime_r(&seconds, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000));
  return path + "|" + std::to_string(static_cast<long long>(st.st_size)) + "|" + stamp;
}

IDisplayTransform LoadMonitorTransform(TWindowHandle window, std::uint8_t& status) {
  status = msNoProfile;
  const std::string path = MonitorProfilePath(window);
  if (path.empty() || !FileExists(path)) return SrgbDisplay();
  const auto bytes = TryReadFileBytes(path, kMaxProfileBytes);
  if (!bytes) {
    status = msUnreadable;
    return SrgbDisplay();
  }
  TIccDisplayProfile profile;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  if (!ParseDisplayProfile({data, bytes->size()}, profile)) {
    status = msUnsupported;
    return SrgbDisplay();
  }
  IDisplayTransform display = DisplayFromProfile(profile, MonitorProfileKey(window));
  status = display->IsSrgb() ? msSrgb : msProfile;
  return display;
}

const char* MonitorStatusKey(std::uint8_t status) {
  switch (status) {
    case msUnsupported: return "display.unsupported";
    case msProfile: return "display.profile";
    case msOff: return "display.off";
    default: return "display.srgb";
  }
}

}  // namespace orvid
