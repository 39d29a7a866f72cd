#include "develop/UMonitorProfile.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

#include "core/UFileUtil.h"
#include "develop/UIccProfile.h"

namespace orvid {
namespace {

std::mutex gFinderLock;
TMonitorProfileFinder gFinder;

// Monitor profiles are small; anything larger is not one.
constexpr std::uint64_t kMaxProfileBytes = 64u << 20;

// The profile file of the path read and parsed: msNoProfile, msUnreadable, msUnsupported or
// msNotDisplay, or msProfile for a usable one (sRGB or not); `description` as far as it was read.
std::uint8_t ReadMonitorProfile(const std::string& path, TIccDisplayProfile& profile, std::string& description) {
  description.clear();
  if (path.empty() || !FileExists(path)) return msNoProfile;
  const auto bytes = TryReadFileBytes(path, kMaxProfileBytes);
  if (!bytes) return msUnreadable;
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (ParseDisplayProfile(data, profile)) {
    description = profile.Description;
    return msProfile;
  }
  // Why it cannot be used, in the words the user is told.
  const TIccOutline outline = ReadIccOutline(data);
  description = outline.Description;
  if (!outline.IsProfile) return msUnreadable;
  if (outline.DeviceClass != "mntr" || outline.ColorSpace != "RGB ") return msNotDisplay;
  return outline.HasTables && !outline.HasMatrix ? msUnsupported : msUnreadable;
}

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
  char stamp[80];  // room for any values of the fields: never cut
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000));
  return path + "|" + std::to_string(static_cast<long long>(st.st_size)) + "|" + stamp;
}

IDisplayTransform LoadMonitorTransform(TWindowHandle window, std::uint8_t& status) {
  TIccDisplayProfile profile;
  std::string description;
  status = ReadMonitorProfile(MonitorProfilePath(window), profile, description);
  if (status != msProfile) return SrgbDisplay();
  IDisplayTransform display = DisplayFromProfile(profile, MonitorProfileKey(window));
  status = display->IsSrgb() ? msSrgb : msProfile;
  return display;
}

const char* MonitorStatusKey(std::uint8_t status) {
  switch (status) {
    case msUnreadable: return "display.unreadable";
    case msUnsupported: return "display.unsupported";
    case msNotDisplay: return "display.notDisplay";
    case msProfile: return "display.profile";
    case msOff: return "display.off";
    default: return "display.srgb";
  }
}

std::string MonitorProfileFact(TWindowHandle window) {
  TIccDisplayProfile profile;
  std::string description;
  const std::uint8_t status = ReadMonitorProfile(MonitorProfilePath(window), profile, description);
  if (status == msNoProfile) return "";
  if (status == msUnreadable && description.empty()) return "cannot be read: shown as sRGB";
  // X11's profile lives in a file of ours whose name says nothing: the profile names itself.
  std::string fact = description.empty() ? "unnamed profile" : description;
  switch (status) {
    case msUnreadable: return fact + " (cannot be read: shown as sRGB)";
    case msUnsupported: return fact + " (made of tables only: shown as sRGB)";
    case msNotDisplay: return fact + " (not an RGB display profile: shown as sRGB)";
    default: return fact;
  }
}

}  // namespace orvid
