#include <gtest/gtest.h>

#include "app/UWebLink.h"

namespace orvid {
namespace {

TEST(WebLink, RefusesAnythingButWebAddresses) {
  for (const char* text : {"", "/etc/passwd", "file:///etc/passwd", "ftp://example.org/", "javascript:alert(1)",
                           "https://", "http:// example.org", "https://exa mple.org/", " https://example.org"})
    EXPECT_FALSE(OpenWebLink(text)) << text;
}

}  // namespace
}  // namespace orvid
