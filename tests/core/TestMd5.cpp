/*
 * Compares Md5Hex, which gives 32 lower-case hex digits, with known digests of fixed texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/UMd5.h"

namespace orvid {
namespace {

TEST(Md5, Rfc1321Vectors) {
  struct Case {
    std::string text;
    const char* hex;
  };
  // Most of these texts fit one 64-byte block; those of 62 and 80 characters need two once the
  // padding is added.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.text), c.hex) << '"' << c.text << '"';
}

// Lengths around the padding boundaries (55, 56, 63, 64, 65 bytes) and bytes above 127.
TEST(Md5, PaddingBoundariesAndHighBytes) {
  struct Case {
    std::string text;
    const char* hex;
  };
  // The text is followed by one marker byte and an 8-byte length, filled up to a multiple of 64:
  // 55 + 9 = 64 still ends in one block, 56 needs a second. The last text is 5 bytes long; t is no
  // hex digit, so it ends the escape before it.
  const Case cases[] = {
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {"\xC3\xA9t\xC3\xA9", "deaf6a1e9612a4d8c221e68ee23d58d2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.text), c.hex) << c.text.size() << " bytes";
}

}  // namespace
}  // namespace orvid
