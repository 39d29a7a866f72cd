/*
 * Checks the helpers for UTF-8 text: lengths and cuts counted in UTF-16 units, conversion, repair
 * of malformed bytes, case folding, trimming, ordering, replacing and splitting. Non-ASCII text is
 * spelt as hex escapes, which fixes the exact bytes. Conversion, repair and ordering are held to
 * one rule: a malformed byte counts as U+FFFD. The tests share no state.
 */
#include <gtest/gtest.h>

#include "core/UText.h"

namespace orvid {

TEST(Text, Utf16LengthAndTruncationNeverSplitACodePoint) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, e-acute, emoji (2 units), z
  EXPECT_EQ(Utf16Length(s), 5u);
  struct Case {
    std::size_t units;
    // The units add up as 1 + 1 + 2 + 1. A limit of 3 would cut the emoji in half, so the result
    // falls back to the 2-unit text; a limit past the end returns everything.
    std::string expect;
  } cases[] = {{0, ""}, {1, "a"}, {2, "a\xC3\xA9"}, {3, "a\xC3\xA9"}, {4, "a\xC3\xA9\xF0\x9F\x98\x80"}, {9, s}};
  for (const auto& c : cases) EXPECT_EQ(TruncateUtf16(s, c.units), c.expect) << c.units;
}

TEST(Text, Utf8Utf16RoundTripAndMalformedBytes) {
  const std::string s = "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\xB7";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf8ToUtf16("\xFF"), std::u16string(1, u'\xFFFD'));
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), std::u16string(2, u'\xFFFD'));  // truncated sequence
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), std::u16string(2, u'\xFFFD'));  // overlong slash
}

TEST(Text, ValidUtf8ReplacesEachMalformedByte) {
  // Ends with a genuine U+FFFD, which is valid and must pass unchanged.
  const std::string good = "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\xB7 \xEF\xBF\xBD";
  EXPECT_EQ(ToValidUtf8(good), good);
  EXPECT_EQ(ToValidUtf8("plain"), "plain");
  // The literals are split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(ToValidUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(ToValidUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUtf8("\xC0\xAF/"), "\xEF\xBF\xBD\xEF\xBF\xBD/");
  // The explicit length keeps the embedded zero byte, where a plain literal would end.
  EXPECT_EQ(ToValidUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Text, CaseFoldingTouchesOnlyAToZ) {
  EXPECT_EQ(LowerAZ("ABC\xC3\x89xyz"), "abc\xC3\x89xyz");  // E-acute stays
  EXPECT_TRUE(SameTextAZ("Red", "rED"));
  EXPECT_FALSE(SameTextAZ("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"));
  // By raw bytes "Banana" would come first, since B is 0x42 and a is 0x61; folding reverses that.
  EXPECT_LT(CompareTextAZ("apple", "Banana"), 0);
  EXPECT_TRUE(StartsWithAZ("-LANG=fr", "-lang="));
  EXPECT_FALSE(StartsWithAZ("-lan", "-lang="));
}

TEST(Text, TrimRemovesControlCharactersAndBlanks) {
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
}

TEST(Text, Utf16OrdinalOrderDiffersFromByteOrderAboveBmp) {
  // In UTF-8 bytes the emoji sorts after U+FF21; as UTF-16 it is a surrogate (0xD83D) and sorts first.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string fullwidth = "\xEF\xBC\xA1";
  EXPECT_GT(emoji.compare(fullwidth), 0);
  EXPECT_LT(CompareUtf16Ordinal(emoji, fullwidth), 0);
  // This order neither folds case nor reads numbers: B precedes a, and "m10" precedes "m2" because
  // 1 is below 2.
  EXPECT_LT(CompareUtf16Ordinal("B", "a"), 0);
  EXPECT_LT(CompareUtf16Ordinal("m10.x", "m2.x"), 0);
  EXPECT_EQ(CompareUtf16Ordinal("x", "x"), 0);
  EXPECT_LT(CompareUtf16Ordinal("x", "xy"), 0);
  // The same after a common beginning, and where the beginning ends inside a character.
  EXPECT_LT(CompareUtf16Ordinal("g." + emoji, "g." + fullwidth), 0);
  EXPECT_LT(CompareUtf16Ordinal("", "a"), 0);
  // By bytes the shorter text would sort first as a prefix. The lone lead byte has to be compared
  // as U+FFFD instead, so skipping equal bytes must not stop inside a character.
  EXPECT_GT(CompareUtf16Ordinal("\xC3", "\xC3\xA9"), 0);  // U+FFFD after U+00E9
  EXPECT_GT(CompareUtf16Ordinal("\xC3\xA9x", "\xC3\xA9"), 0);
}

TEST(Text, ReplaceAndSplit) {
  EXPECT_EQ(ReplaceAll("a\r\nb\nc", "\n", "|"), "a\r|b|c");
  // Two separators in a row yield an empty piece rather than being merged.
  EXPECT_EQ(SplitText("a||b", '|'), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace orvid
