/*
 * Checks how version numbers become text and which strings pass as web links, against fixed tables
 * and the program's own version numbers.
 */
#include <gtest/gtest.h>

#include "core/UAppInfo.h"

namespace orvid {
namespace {

TEST(AppInfo, VersionText) {
  EXPECT_EQ(FormatVersionText(1, 1, 0), "1.1");
  // A zero middle number stays, while the case above drops a zero release: 1, 1, 0 gives "1.1".
  EXPECT_EQ(FormatVersionText(2, 0, 3), "2.0.3");
  int major = -1, minor = -1, release = -1, build = -1;
  ASSERT_TRUE(AppFileVersion(major, minor, release, build));
  EXPECT_EQ(AppVersionText(), FormatVersionText(major, minor, release));
  EXPECT_EQ(AppBuildNumber(), build);
  EXPECT_GE(build, 0);
}

TEST(AppInfo, OnlyWebLinksAreOpened) {
  for (const char* yes : {"https://example.org/", "HTTPS://EXAMPLE.ORG", "http://example.org/a?b=c"})
    EXPECT_TRUE(IsWebLink(yes)) << yes;
  for (const char* no : {"", "file:///etc/passwd", "/etc/passwd", "ftp://example.org", " https://example.org",
                         "https:/example.org", "javascript:alert(1)", "mailto:a@b.c"})
    EXPECT_FALSE(IsWebLink(no)) << no;
}

}  // namespace
}  // namespace orvid
