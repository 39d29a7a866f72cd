/*
 * Runs known Base64 pairs through encoder and decoder in both directions, then feeds the decoder
 * malformed text that it must refuse.
 */
#include <gtest/gtest.h>

#include "core/UBase64.h"

namespace orvid {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, StandardVectorsBothWays) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(EncodeBase64(Bytes(plain)), coded);
    EXPECT_EQ(DecodeBase64(coded), Bytes(plain)) << coded;
  }
  // The bits regroup into the six-bit values 62, 63, 62, 63, so both symbols outside letters and
  // digits appear.
  const std::vector<std::uint8_t> high = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(EncodeBase64(high), "+/+/");
  EXPECT_EQ(DecodeBase64("+/+/"), high);
}

TEST(Base64, RefusesWhatIsNotOneCleanLine) {
  // Covers missing or misplaced padding, white space, joined texts and the URL-safe symbols.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9", "Zg==Zg==", "=Zg=", "Zm9-", "Zm9_"})
    EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

}  // namespace
}  // namespace orvid
