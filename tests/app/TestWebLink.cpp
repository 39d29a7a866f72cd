/*
 * Checks that OpenWebLink hands http and https addresses to the browser and returns false for
 * other text, with a fake browser recording what was opened.
 */
#include <gtest/gtest.h>

#include "app/UWebLink.h"
#include "uikit/FakeBrowser.h"

namespace orvid {
namespace {

TEST(WebLink, OpensWebAddressesAndRefusesAnythingElse) {
  test::TBrowser browser;
  for (const char* text : {"", "/etc/passwd", "file:///etc/passwd", "ftp://example.org/", "javascript:alert(1)",
                           "https://", "http:// example.org", "https://exa mple.org/", " https://example.org"})
    EXPECT_FALSE(OpenWebLink(text)) << text;
  EXPECT_TRUE(browser.opened.isEmpty()) << browser.opened.join(" ").toStdString();

  // Web addresses reach the browser as they were given, one each.
  const char* const good[] = {"https://example.org/", "http://example.org/path?q=1&r=2#top",
                              "HTTPS://Example.org/Case", "http://localhost:8080/"};
  for (const char* text : good) EXPECT_TRUE(OpenWebLink(text)) << text;
  // Stops the test on a wrong count, since the indexing below needs four entries.
  ASSERT_EQ(browser.opened.size(), 4);
  EXPECT_EQ(browser.opened[0].toStdString(), "https://example.org/");
  EXPECT_EQ(browser.opened[1].toStdString(), "http://example.org/path?q=1&r=2#top");
  // Scheme and host arrive in lower case, while the path keeps its capital C.
  EXPECT_EQ(browser.opened[2].toStdString(), "https://example.org/Case");
  EXPECT_EQ(browser.opened[3].toStdString(), "http://localhost:8080/");
}

}  // namespace
}  // namespace orvid
