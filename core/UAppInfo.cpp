/*
 * Gives out the version numbers compiled in from the build's macros, and tells web links from
 * other texts. AppVersionText and AppBuildNumber both read through AppFileVersion, so the macros
 * are taken up in one place.
 */
#include "core/UAppInfo.h"

#include "OrvidVersion.h"
#include "core/UText.h"

namespace orvid {
namespace {

// Takes long long so that a value too large for int is still compared whole, not narrowed first.
constexpr bool InRange(long long v) { return v >= 0 && v <= 65535; }
static_assert(InRange(ORVID_VERSION_MAJOR) && InRange(ORVID_VERSION_MINOR) && InRange(ORVID_VERSION_RELEASE) &&
                  InRange(ORVID_VERSION_BUILD),
              "every part of the version and the build number must lie from 0 to 65535");

}  // namespace

bool AppFileVersion(int& major, int& minor, int& release, int& build) {
  major = ORVID_VERSION_MAJOR;
  minor = ORVID_VERSION_MINOR;
  release = ORVID_VERSION_RELEASE;
  build = ORVID_VERSION_BUILD;
  return true;
}

std::string FormatVersionText(int major, int minor, int release) {
  std::string text = std::to_string(major) + "." + std::to_string(minor);
  // A release of 0 is left out: 1, 1, 0 gives "1.1".
  if (release != 0) text.append(".").append(std::to_string(release));
  return text;
}

std::string AppVersionText() {
  int major = 0, minor = 0, release = 0, build = 0;
  return AppFileVersion(major, minor, release, build) ? FormatVersionText(major, minor, release) : std::string();
}

int AppBuildNumber() {
  int major = 0, minor = 0, release = 0, build = 0;
  return AppFileVersion(major, minor, release, build) ? build : 0;
}

bool IsWebLink(std::string_view text) { return StartsWithAZ(text, "https://") || StartsWithAZ(text, "http://"); }

}  // namespace orvid
